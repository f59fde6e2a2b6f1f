// bundlestate_show's entry point: the search takes the migration check's
// answer, which in this system is always "no migration".
#include "bundlestate.h"
#include "migcheck.h"

int main(int argc, char **argv) { return bundlestate::bundlestate_main(argc, argv, migration_check); }
