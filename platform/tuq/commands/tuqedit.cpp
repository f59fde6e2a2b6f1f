// tuqedit: defines, changes and removes subsystems of the subsystem table.
//
//   tuqedit -s Name -A -p Path [options]   define a subsystem
//   tuqedit -s Name [options]              change the given fields
//   tuqedit -s Name -R                     remove the definition
//
// Options: -a[Arguments] (attached, so that arguments may start with '-';
// -a alone clears them), -u Uid, -G Group, -i Stdin, -o Stdout, -e Stderr,
// -K (socket contact), -Q (message-queue contact, -q Key, -m Type),
// -S (signal contact, -n NormalSignal, -f ForcedSignal), -w WaitSeconds,
// -P Port (a TCP port the controller holds for the subsystem; 0: none).
// Changes take effect at the subsystem's next start; a port no longer
// named is let go at once while the subsystem is down.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "cmdcommon.h"
#include "table.h"
#include "tuq.h"
#include "tuq_subsys.h"

namespace {

const char *g_prog = "tuqedit";

int usage() {
    std::fprintf(stderr,
                 "Usage: %s -s Name [-A | -R] [-p Path] [-a[Arguments]] [-u Uid] [-G Group]\n"
                 "       [-i Stdin] [-o Stdout] [-e Stderr] [-K | -Q | -S] [-q Key] [-m Type]\n"
                 "       [-n Signal] [-f Signal] [-w Seconds] [-P Port]\n",
                 g_prog);
    return 1;
}

int fail(const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", g_prog, what.c_str());
    return 1;
}

bool number(const char *text, long lo, long hi, int32_t &out) {
    char *end;
    errno = 0;
    long v = std::strtol(text, &end, 0);
    if (errno || end == text || *end || v < lo || v > hi) return false;
    out = static_cast<int32_t>(v);
    return true;
}

template <size_t N>
bool set_text(char (&field)[N], const char *value) {
    if (std::strlen(value) >= N) return false;
    std::snprintf(field, N, "%s", value);
    return true;
}

// The controller, when one runs, looks at the definitions of the ports it
// holds at every request: this one lets it go of a port that the changed
// definition no longer names.  Nothing to do where none runs.
void tell_controller() { (void)tuqaddinet(); }

}  // namespace

int main(int argc, char **argv) {
    g_prog = tuqcmd::base_name(argv[0]);
    const char *name = nullptr;
    bool add = false, remove = false;
    std::optional<std::string> path, args, group, in, out, err;
    std::optional<int32_t> uid, contact, key, mtype, signorm, sigforce, waittime, port;

    int opt;
    int32_t v;
    while ((opt = getopt(argc, argv, "+s:ARp:a::u:G:i:o:e:KQSq:m:n:f:w:P:")) != -1) {
        switch (opt) {
            case 's': name = optarg; break;
            case 'A': add = true; break;
            case 'R': remove = true; break;
            case 'p': path = optarg; break;
            case 'a':
                if (optarg)
                    args = optarg;
                else if (optind < argc && argv[optind][0] != '-')
                    args = argv[optind++];
                else
                    args = "";
                break;
            case 'u':
                if (!number(optarg, 0, INT_MAX, v)) return fail("invalid user id");
                uid = v;
                break;
            case 'G': group = optarg; break;
            case 'i': in = optarg; break;
            case 'o': out = optarg; break;
            case 'e': err = optarg; break;
            case 'K': contact = TUQ_CONTACT_SOCKET; break;
            case 'Q': contact = TUQ_CONTACT_MSQ; break;
            case 'S': contact = TUQ_CONTACT_SIGNAL; break;
            case 'q':
                if (!number(optarg, INT_MIN, INT_MAX, v)) return fail("invalid queue key");
                key = v;
                break;
            case 'm':
                if (!number(optarg, 1, INT_MAX, v)) return fail("invalid message type");
                mtype = v;
                break;
            case 'n':
                if (!number(optarg, 0, 30, v)) return fail("invalid signal");
                signorm = v;
                break;
            case 'f':
                if (!number(optarg, 0, 30, v)) return fail("invalid signal");
                sigforce = v;
                break;
            case 'w':
                if (!number(optarg, 1, 120, v)) return fail("invalid wait time (1 to 120 seconds)");
                waittime = v;
                break;
            case 'P':
                if (!number(optarg, 0, tuqtable::kPortMax, v))
                    return fail("invalid port (1 to 65535, 0 for none)");
                port = v;
                break;
            default: return usage();
        }
    }
    if (!name || optind != argc || (add && remove)) return usage();
    if (!tuqtable::valid_name(name))
        return fail(std::string("invalid subsystem name: ") + name);

    if (remove) {
        int rc = tuqtable::remove(name);
        if (rc == TUQ_ENOSUBSYS) return fail(std::string("no subsystem ") + name);
        if (rc != 0) return fail("subsystem table: " + tuqtable::last_error());
        tell_controller();
        return 0;
    }

    TUQsubsys s{};
    if (add) {
        if (!path) return fail("a new subsystem needs its program (-p)");
        set_text(s.subsysname, name);
        s.contact = TUQ_CONTACT_SOCKET;
        s.waittime = TUQ_WAITTIME_DEFAULT;
    } else {
        int rc = tuqtable::get(name, &s);
        if (rc == 0) return fail(std::string("no subsystem ") + name);
        if (rc < 0) return fail("subsystem table: " + tuqtable::last_error());
    }
    if (path && ((*path)[0] != '/' || !set_text(s.path, path->c_str())))
        return fail("the program must be an absolute path of at most 199 characters");
    if (args && !set_text(s.cmdargs, args->c_str()))
        return fail("the arguments are longer than 199 characters");
    if (group && (!set_text(s.grpname, group->c_str()) || group->find(' ') != std::string::npos))
        return fail("invalid group name");
    if ((in && !set_text(s.standin, in->c_str())) || (out && !set_text(s.standout, out->c_str())) ||
        (err && !set_text(s.standerr, err->c_str())))
        return fail("a standard file name is longer than 199 characters");
    if (uid) s.uid = *uid;
    if (contact) s.contact = *contact;
    if (key) s.svrkey = *key;
    if (mtype) s.svrmtype = *mtype;
    if (signorm) s.signorm = *signorm;
    if (sigforce) s.sigforce = *sigforce;
    if (waittime) s.waittime = *waittime;

    int rc = add ? tuqtable::add(s) : tuqtable::change(s);
    if (rc == TUQ_EDEFINED) return fail(std::string("subsystem ") + name + " is already defined");
    if (rc == 0 && port) rc = tuqtable::set_port(name, *port);
    if (rc != 0) return fail("subsystem table: " + tuqtable::last_error());
    if (port) tell_controller();
    return 0;
}
