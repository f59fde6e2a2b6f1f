// inetentry_reload [-d]: removes and adds again the subsystem controller's
// network entries.  With -d a failure is reported (and a failed add exits
// 1); without it both failures pass silently.  Any other option: usage, 1.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "tuq.h"

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    std::string base = argv[0];
    base = base.substr(base.find_last_of('/') + 1);
    const char *prog = base.c_str();
    bool report = false;
    opterr = 0;
    for (int opt; (opt = getopt(argc, argv, "d")) != -1;) {
        if (opt != 'd') {
            std::fprintf(stderr, "Usage: %s\n", prog);
            return 1;
        }
        report = true;
    }
    int rc = tuqdelinet();
    if (rc < 0 && report)
        std::fprintf(stderr, "%s: Deleting inet entries from TUQ failed with RC: %d.\n", prog, rc);
    rc = tuqaddinet();
    if (rc < 0 && report) {
        std::fprintf(stderr, "%s: Adding inet entries from TUQ failed with RC: %d.\n", prog, rc);
        return 1;
    }
    return 0;
}
