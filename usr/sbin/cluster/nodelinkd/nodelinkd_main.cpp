// nodelinkd: the node communication daemon.
#include <unistd.h>

#include "nodelinkd.h"

int main(int argc, char **argv) {
    // _exit: the node and timer threads may still be running; no static
    // object is torn down under them.  The logs are closed by then.
    _exit(nodelinkd_main(argc, argv));
}
