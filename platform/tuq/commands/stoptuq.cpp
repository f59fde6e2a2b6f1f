// stoptuq -s Subsystem [-f | -c]: stops a subsystem, normally, forced, or by
// cancelling it (SIGTERM from the controller).  Returns once the subsystem
// has ended or its wait time is over.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cmdcommon.h"

namespace {
int usage(const char *prog) {
    std::fprintf(stderr, "Usage: %s -s Subsystem [-f | -c]\n", prog);
    return 1;
}
}  // namespace

int main(int argc, char **argv) {
    const char *prog = tuqcmd::base_name(argv[0]);
    const char *name = nullptr;
    int how = TUQ_STOP_NORMAL, kinds = 0;
    int opt;
    while ((opt = getopt(argc, argv, "s:fc")) != -1) {
        switch (opt) {
            case 's': name = optarg; break;
            case 'f': how = TUQ_STOP_FORCED; ++kinds; break;
            case 'c': how = TUQ_STOP_CANCEL; ++kinds; break;
            default: return usage(prog);
        }
    }
    if (!name || kinds > 1 || optind != argc) return usage(prog);
    std::string message;
    int rc = tuqcmd::request(name, 0, TUQ_ACT_STOP, how, 0, nullptr, &message);
    if (rc != 0) {
        tuqcmd::report(name, rc, message);
        return 1;
    }
    std::printf("The stop request of the %s subsystem has been completed.\n", name);
    return 0;
}
