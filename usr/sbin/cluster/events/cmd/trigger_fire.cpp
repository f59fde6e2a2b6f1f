// trigger_fire [-i nodeName] [-o vyrdir] [-1] eventname [argument ...]
//
// Runs one cluster event (clev_call) and exits with its status: 0 to 255
// (a script ended by a signal gives 255); the library's code (1 to 9) when
// the event cannot be run; 1 for a usage error, a node that cannot be
// reached or a directory that cannot be selected.
//
// The definitions come from the local repository (-o, else the database's
// own choice: VYRDIR, else "/etc/kw/objrepos"), or with -i from a node's
// repository through its gvyrd (-o names the node's directory; without it
// the far server keeps its own default).  -1 appends the argument "-1".
//
// Messages name the program by its argument 0 as given, which is also the
// syslog identity; the "<directory>: <text>" messages of the database name
// the program instead when no -o was given.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cl_msgcat.h"
#include "cl_vyrget.h"
#include "clev.h"
#include "cluster_paths.h"
#include "dbprint.h"
#include "gvyr.h"
#include "vyr.h"

namespace {

// Levelled output: syslog only (local0), errors only.
constexpr int kSyslogFlags = 1;
constexpr int kLogOptions = 3;     // LOG_PID | LOG_CONS
constexpr int kLogFacility = 128;  // LOG_LOCAL0

int usage(const char *prog) {
    clmsg::print(stderr, CL_EVENTS_CAT, 103, 2, "Usage: %s [-i nodeName] [-o vyrdir] eventname [argument ...]\n",
                 prog);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    char fallback[] = "trigger_fire";
    char *prog = argc > 0 && argv[0] != nullptr ? argv[0] : fallback;
    dbprint_init(kSyslogFlags, 0, kLogOptions, kLogFacility, prog);
    dbprint_set_levels(0, 0, 0);

    char *node = nullptr, *dir = nullptr;
    bool minus_one = false;
    opterr = 0;
    int c;
    // POSIX order: the event's own arguments may look like options.
    while ((c = getopt(argc, argv, "+:i:o:1")) != -1) {
        switch (c) {
            case 'i': node = optarg; break;
            case 'o': dir = optarg; break;
            case '1': minus_one = true; break;
            default: return usage(prog);
        }
    }
    // The prefix of the database's messages.
    const char *where = dir != nullptr ? dir : prog;
    gvyr_t handle = nullptr;
    if (int status = clev_setup(prog, node, dir, &handle); status != 0) return status;

    char *name = optind < argc ? argv[optind] : nullptr;
    gvyrerrno = 0;
    vyrerrno = 0;
    int count = 0;
    ORVEXevent *event = clev_get(handle, name, &count);
    if (event == nullptr) {
        if (clev_errno != 0) {
            clev_perror(prog);
            return clev_errno;
        }
        if (clev_read_failed(where, handle, "\n") != 0) return 1;
    }

    std::vector<char *> args;
    for (int i = optind + 1; i < argc; ++i) args.push_back(argv[i]);
    char minus_one_word[] = "-1";
    if (minus_one) args.push_back(minus_one_word);
    args.push_back(nullptr);

    int result = 0;
    // The definition just read is the one run (a null name reads every
    // event, which is not one definition).
    const bool one = event != nullptr && name != nullptr && name[0] != '\0';
    int rc = clev_run(handle, name, one ? event : nullptr, args.data(), &result);
    std::free(event);
    if (rc != 0) {
        clev_perror(prog);
        return rc;
    }
    return result & 0xff;
}
