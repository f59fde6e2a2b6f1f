// refresh -s Subsystem: asks a subsystem to read its configuration again.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cmdcommon.h"

namespace {
int usage(const char *prog) {
    std::fprintf(stderr, "Usage: %s -s Subsystem\n", prog);
    return 1;
}
}  // namespace

int main(int argc, char **argv) {
    const char *prog = tuqcmd::base_name(argv[0]);
    const char *name = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "s:")) != -1) {
        if (opt != 's') return usage(prog);
        name = optarg;
    }
    // -s is required and operands left over are refused; when -s is repeated, the last one counts.
    if (!name || optind != argc) return usage(prog);
    std::string message;
    // The null callback makes request() drop the packets, so only the final reply's message is
    // kept, for use in report() if the result is not 0.
    int rc = tuqcmd::request(name, 0, TUQ_ACT_REFRESH, 0, 0, nullptr, &message);
    if (rc != 0) {
        tuqcmd::report(name, rc, message);
        return 1;
    }
    std::printf("The refresh request of the %s subsystem has been completed.\n", name);
    return 0;
}
