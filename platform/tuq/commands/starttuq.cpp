// starttuq -s Subsystem [-a Arguments] [-e Environment]: starts a subsystem.
#include <unistd.h>

#include <cstdio>

#include "cmdcommon.h"

namespace {
int usage(const char *prog) {
    std::fprintf(stderr, "Usage: %s -s Subsystem [-a Arguments] [-e Environment]\n", prog);
    return 1;
}
}  // namespace

int main(int argc, char **argv) {
    const char *prog = tuqcmd::base_name(argv[0]);
    const char *name = nullptr, *args = nullptr, *env = nullptr;
    int opt;
    // Each option takes the next word as its value even if that starts with '-', so "-a -v" passes
    // "-v" on to the subsystem.
    while ((opt = getopt(argc, argv, "s:a:e:")) != -1) {
        switch (opt) {
            case 's': name = optarg; break;
            case 'a': args = optarg; break;
            case 'e': env = optarg; break;
            default: return usage(prog);
        }
    }
    if (!name || optind != argc) return usage(prog);
    pid_t pid = 0;
    // args and env stay null when not given, which tuq_start accepts as nothing to add.
    int rc = tuq_start(name, env, args, &pid);
    if (rc != 0) {
        // A start yields only a code and no message from the subsystem, so the empty text makes
        // tuqerr print the code's own text.
        tuqcmd::report(name, rc, "");
        return 1;
    }
    std::printf("The %s subsystem has been started. Subsystem PID is %d.\n", name,
                static_cast<int>(pid));
    return 0;
}
