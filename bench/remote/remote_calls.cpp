// remote_calls BYTES node command [node command]...
//
// The reference of the commands that ask several nodes through the node
// communication daemons from one process (relocate_test, bundleoffer_show):
// the same remote calls, one after another in the order given, through the
// same client call (hostcmd_run) from one program that starts as those
// commands start (static).  Each answer is read into a buffer of BYTES
// bytes, as the command reads it.  Nothing else: no class read, nothing
// printed.  Exit 0 when every call ran and ended with 0, else 1 at the
// first that did not (a message on standard error); 2 for a wrong command
// line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nodelinkd_common.h"

int main(int argc, char **argv) {
    const int bytes = argc > 1 ? std::atoi(argv[1]) : 0;
    if (bytes <= 0 || argc < 4 || (argc - 2) % 2 != 0) {
        std::fprintf(stderr, "usage: remote_calls BYTES node command [node command]...\n");
        return 2;
    }
    std::vector<char> answer(static_cast<size_t>(bytes) + 1);
    for (int i = 2; i + 1 < argc; i += 2) {
        int size = bytes;
        int rc = hostcmd_run(argv[i], argv[i + 1], answer.data(), &size);
        if (rc != 0) {
            std::fprintf(stderr, "remote_calls: %s on %s ended with %d\n", argv[i + 1], argv[i], rc);
            return 1;
        }
    }
    return 0;
}
