// Starting another user's process from a test, a benchmark or the
// simulator, as the system starts its own remote-shell commands.
//
// The rule.  A process of another user's is reachable by every process of
// that user on the machine: its /proc entries (environment, memory,
// descriptors), its signals, ptrace.  So:
//  - where a test needs only "a user other than root", it takes the run's
//    own user (run_user()): a uid in no password entry and held by no
//    process when the test picked it, which no process outside the run can
//    take (only root can), so nothing outside reaches what runs under it;
//  - where a test needs exactly nobody or www-data (the system runs
//    commands as them, and the attacks are theirs), the process starts
//    with nothing of root's: a fixed environment (environment(): PATH,
//    HOME, LANG, and only the variables the test names), a session
//    keyring of its own, "/" as its working directory, no controlling
//    terminal and a session of its own, standard input, output and error
//    that are pipes of its own or "/dev/null" and no other descriptor of
//    its starter's, and out of that user's reach while it holds root's
//    memory (the fork of a root test): the change of user makes it
//    undumpable until its exec; settings the test makes as that user
//    before the exec are made while its real and saved user are still
//    root's (see become()): dumpable then, for its /proc entries to be the
//    user's, but no process of that user may trace, read or signal it.
// Every starter follows it: become() in a forked child, the program
// as_user for a shell text (command()), run_capture.h's runs with a user.
// Header only.
#ifndef TESTS_SIM_OTHER_USER_H
#define TESTS_SIM_OTHER_USER_H

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "session_keyring.h"

namespace otheruser {

struct Ids {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;  // the supplementary groups; none by default
};

inline constexpr uid_t kNobodyId = 65534;

inline Ids nobody() { return {kNobodyId, kNobodyId, {}}; }

// The environment another user's process starts with: the only one it
// gets of its starter's.  A test adds the variables it names after
// become() (setenv, or an argument of as_user, or run_capture's env).
// (The array is the child's to change: unsetenv() moves its entries.)
inline char **environment() {
    static char path[] = "PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
    static char home[] = "HOME=/";
    static char lang[] = "LANG=C";
    static char *fixed[] = {path, home, lang, nullptr};
    return fixed;
}

// Whether some process shows `uid` as one of its user ids.
inline bool uid_in_use(uid_t uid) {
    DIR *d = opendir("/proc");
    if (d == nullptr) return true;
    bool used = false;
    const std::string want = std::to_string(uid);
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        FILE *f = std::fopen((std::string("/proc/") + e->d_name + "/status").c_str(), "re");
        if (f == nullptr) continue;
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::strncmp(line, "Uid:", 4) != 0) continue;
            char *p = line + 4;
            for (char *w; (w = strtok_r(p, " \t\n", &p)) != nullptr;) used = used || want == w;
            break;
        }
        std::fclose(f);
        if (used) break;
    }
    closedir(d);
    return used;
}

// The run's own user: a user and group id that no password or group entry
// names and no process holds, picked once per process (a test and the
// children it forks share it).  No process outside the run can take it;
// files it leaves show the bare number.
inline Ids run_user() {
    static const uid_t picked = [] {
        uid_t id = 1900000000u + static_cast<uid_t>(getpid()) % 1000000u * 37u;
        while (getpwuid(id) != nullptr || getgrgid(static_cast<gid_t>(id)) != nullptr || uid_in_use(id)) ++id;
        return id;
    }();
    return {picked, static_cast<gid_t>(picked), {}};
}

// The descriptors that become standard input, output and error; -1 stands
// for "/dev/null".  Each must be above 2.
struct Stdio {
    int in = -1, out = -1, err = -1;
};

// In a child just forked (one thread): a session of its own, `io` as
// descriptors 0-2, every other descriptor closed but those in `keep` (a
// pipe back to the test, say), environment() as its environment, a new
// session keyring, "/" as its working directory, `ids`' groups and group,
// then its user, real, effective and saved.  The
// change of user leaves the child undumpable until its exec: no process of
// that user may read or trace this copy of the starter's memory.
//
// `settle`, when given, runs as that user before the user's ids are whole:
// effective (and file system) user `ids.uid`, with root's permissions gone,
// but real and saved user root's, so that no process of that user may
// trace it, read its memory or signal it.  Meanwhile it is dumpable (its
// /proc entries, "oom_score_adj" say, are the user's to write); it is
// undumpable again before it takes the user's real and saved ids.
//
// The child dies with the thread that forked it (the request is made after
// the change of user, which clears it).  False when a step failed: the
// caller then _exits.
inline bool become(const Ids &ids, const Stdio &io = {}, std::initializer_list<int> keep = {},
                   const std::function<void()> &settle = {}) {
    pid_t parent = getppid();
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
    environ = environment();
    // A session keyring of its own: the starter's (a key root's test keeps
    // there) is not the user's to search.
    if (!keyring::join_new_session()) return false;
    // Nor is the starter's working directory the user's to reach (through
    // "/proc/PID/cwd" of this process, whatever the folders above it).
    if (chdir("/") != 0) return false;
    if (setgroups(ids.groups.size(), ids.groups.data()) != 0 || setresgid(ids.gid, ids.gid, ids.gid) != 0)
        return false;
    if (settle) {
        if (setresuid(0, ids.uid, 0) != 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent ||
            prctl(PR_SET_DUMPABLE, 1) != 0)
            return false;
        const pid_t self = getpid();
        settle();
        // Settings made in a child of its own (which then waits for this
        // one): its parent is the settling process now.
        if (getpid() != self) parent = getppid();
        if (prctl(PR_SET_DUMPABLE, 0) != 0) return false;
    }
    if (setresuid(ids.uid, ids.uid, ids.uid) != 0) return false;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return false;
    return true;
}

#ifdef CL_AS_USER_BIN
// The program as_user: `as_user --reuid=U --regid=G (--clear-groups |
// --groups=G1,G2...) [NAME=VALUE...] COMMAND [ARG...]`, users and groups
// by name or number; the command gets environment() and the variables
// named.
inline const char *program() { return CL_AS_USER_BIN; }

// The shell text that runs what follows it as `user` (and the group of the
// same name or number) with no supplementary group: "<as_user> --reuid=...
// --regid=... --clear-groups ".  Variables the command needs follow it as
// NAME=VALUE words: as_user passes none of its own environment on.
inline std::string command(const std::string &user = "65534", const std::string &group = "") {
    return std::string(program()) + " --reuid=" + user + " --regid=" + (group.empty() ? user : group) +
           " --clear-groups ";
}
#endif

}  // namespace otheruser

#endif
