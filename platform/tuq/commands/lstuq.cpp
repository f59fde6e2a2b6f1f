// lstuq -a | -s Subsystem | -p PID [-l]: lists subsystems and their state.
//
//    Subsystem        Group            PID          Status
//    nodelinkdKW      cluster          4711         active
//
// With -l the subsystem's own long status follows (it starts with the lines
// above when the subsystem adds them); a subsystem that has none, or is not
// active, is listed as without -l.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdcommon.h"

namespace {

int usage(const char *prog) {
    std::fprintf(stderr, "Usage: %s {-a | -s Subsystem | -p PID} [-l]\n", prog);
    return 1;
}

// The controller's short status; 0 or its code.
int short_status(const char *name, pid_t pid) {
    // Room for the header and 20 records a call; a longer list arrives over several rounds of the
    // loop.
    std::vector<char> buf(TUQ_HDR_LEN + 20 * TUQ_STATCODE_LEN);
    int cont = TUQ_NEWREQUEST;
    do {
        short len = static_cast<short>(buf.size());
        int rc = tuqstat("", name, pid, &len, buf.data(), &cont);
        if (rc != 0) return rc;
        for (int off = TUQ_HDR_LEN; off + TUQ_STATCODE_LEN <= len; off += TUQ_STATCODE_LEN) {
            statcode s;
            memcpy(&s, buf.data() + off, sizeof s);
            // An undefined name is answered with a record and rc 0, so it is turned into an error
            // code here, before its packet is printed.
            if (s.objtype == TUQ_OBJ_SUBSYS && s.status == TUQ_ST_UNDEFINED) return TUQ_ENOSUBSYS;
        }
        tuqcmd::print_status_packet(buf.data(), len);
    } while (cont != TUQ_END);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *prog = tuqcmd::base_name(argv[0]);
    const char *name = "";
    pid_t pid = 0;
    bool all = false, long_form = false;
    int selectors = 0, opt;
    while ((opt = getopt(argc, argv, "as:p:l")) != -1) {
        switch (opt) {
            case 'a': all = true; ++selectors; break;
            case 's': name = optarg; ++selectors; break;
            case 'p': {
                char *end;
                long v = std::strtol(optarg, &end, 10);
                // Rejects trailing characters, as in "12x", and also an empty argument, which
                // strtol turns into 0.
                if (*end || v <= 0) return usage(prog);
                pid = static_cast<pid_t>(v);
                ++selectors;
                break;
            }
            case 'l': long_form = true; break;
            default: return usage(prog);
        }
    }
    // Exactly one of -a, -s and -p must be given. -l does not go with -a because the long status
    // is a request to a single subsystem.
    if (selectors != 1 || optind != argc || (all && long_form)) return usage(prog);
    // With -p there is no name to report under, so errors carry the program's name.
    const char *who = *name ? name : prog;

    if (long_form) {
        std::string message;
        bool printed = false;
        int rc = tuqcmd::request(name, pid, TUQ_ACT_STATUS, TUQ_STATUS_LONG, 0,
                                 [&](const char *packet, int len, int cont) {
                                     // Two kinds of packet are printed as they arrive: status
                                     // records, and plain text, whose length is bounded because it
                                     // may lack a NUL. The final packet is not printed here;
                                     // request() stores its text in message.
                                     if (cont == TUQ_STATCONTINUED) {
                                         tuqcmd::print_status_packet(packet, len);
                                         printed = true;
                                     } else if (cont == TUQ_CONTINUED && len > TUQ_RTNMSG_OFFSET) {
                                         const char *m = packet + TUQ_RTNMSG_OFFSET;
                                         std::printf("%.*s\n", static_cast<int>(strnlen(m, len - TUQ_RTNMSG_OFFSET)), m);
                                         printed = true;
                                     }
                                 },
                                 &message);
        if (rc == 0) return 0;
        // These two codes mean only that no long status is to be had, so control falls through to
        // the short listing. Any other code ends the command with the subsystem's message.
        if (rc != TUQ_ENOTSUPP && rc != TUQ_ENOTACTIVE) {
            tuqcmd::report(who, rc, message);
            return 1;
        }
        // Some output already came before the refusal; the short listing would show the subsystem
        // a second time.
        if (printed) return 0;
    }
    // For -a both the name and the pid are left empty, which asks the controller for every
    // subsystem.
    int rc = short_status(all ? "" : name, pid);
    if (rc != 0) {
        tuqcmd::report(who, rc, "");
        return 1;
    }
    return 0;
}
