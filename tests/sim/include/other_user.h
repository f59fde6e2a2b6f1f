// Starting another user's process from a test, a benchmark or the
// simulator, as the system starts its own remote-shell commands: in a
// session of its own with no controlling terminal, with standard input,
// output and error that are pipes of its own or "/dev/null", holding no
// other descriptor of its starter's.  A process of that user elsewhere on
// the machine may attach to it (same user, dumpable after its exec) or take
// its descriptors (pidfd_getfd): it finds no terminal to push input into
// and no file of root's.  Header only.
//
// Two ways in, both built on become():
//  - in a child just forked, become() before running the user's code or
//    exec'ing the user's program;
//  - in a shell text (a node's command line, system(), popen()), the
//    program as_user (command()), which takes setpriv's options, starts the
//    command through become() and passes its input and output on.
#ifndef TESTS_SIM_OTHER_USER_H
#define TESTS_SIM_OTHER_USER_H

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace otheruser {

struct Ids {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;  // the supplementary groups; none by default
};

inline constexpr uid_t kNobodyId = 65534;

inline Ids nobody() { return {kNobodyId, kNobodyId, {}}; }

// The descriptors that become standard input, output and error; -1 stands
// for "/dev/null".  Each must be above 2.
struct Stdio {
    int in = -1, out = -1, err = -1;
};

// In a child just forked (one thread): a session of its own, `io` as
// descriptors 0-2, every other descriptor closed but those in `keep` (a
// pipe back to the test, say), then `ids`' groups, group and user, real,
// effective and saved.  The child dies with the thread that forked it (the
// request is made after the change of user, which clears it).  False when
// a step failed: the caller then _exits.
inline bool become(const Ids &ids, const Stdio &io = {}, std::initializer_list<int> keep = {}) {
    const pid_t parent = getppid();
    if (setsid() < 0) return false;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return false;
    const int from[3] = {io.in < 0 ? null : io.in, io.out < 0 ? null : io.out, io.err < 0 ? null : io.err};
    for (int fd = 0; fd < 3; ++fd)
        if (dup2(from[fd], fd) != fd) return false;
    // Every descriptor above 2 goes, but the kept ones.
    std::vector<int> kept(keep.begin(), keep.end());
    std::sort(kept.begin(), kept.end());
    unsigned first = 3;
    for (int k : kept) {
        if (k < 3) continue;
        if (static_cast<unsigned>(k) > first && close_range(first, static_cast<unsigned>(k) - 1, 0) != 0) return false;
        first = static_cast<unsigned>(k) + 1;
    }
    if (close_range(first, ~0U, 0) != 0) return false;
    if (setgroups(ids.groups.size(), ids.groups.data()) != 0 || setresgid(ids.gid, ids.gid, ids.gid) != 0 ||
        setresuid(ids.uid, ids.uid, ids.uid) != 0)
        return false;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return false;
    return true;
}

#ifdef CL_AS_USER_BIN
// The program as_user: `as_user --reuid=U --regid=G (--clear-groups |
// --groups=G1,G2...) COMMAND [ARG...]`, users and groups by name or number.
inline const char *program() { return CL_AS_USER_BIN; }

// The shell text that runs what follows it as `user` (and the group of the
// same name or number) with no supplementary group: "<as_user> --reuid=...
// --regid=... --clear-groups ".
inline std::string command(const std::string &user = "65534", const std::string &group = "") {
    return std::string(program()) + " --reuid=" + user + " --regid=" + (group.empty() ? user : group) +
           " --clear-groups ";
}
#endif

}  // namespace otheruser

#endif
