// A test build of bundlestate_show whose migration check reports a
// node-by-node migration, so that the RPC fallback can be reached.  Never
// installed.
#include "bundlestate.h"

namespace {

int always_migrating(char *) { return 1; }

}  // namespace

int main(int argc, char **argv) { return bundlestate::bundlestate_main(argc, argv, always_migrating); }
