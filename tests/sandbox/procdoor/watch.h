// The procdoor watcher (procdoor_watcher.cpp) as root starts it: the
// kernel's process events subscribed for it, its user, its start, its
// report and its end; and root's own count of the tests it must get into.
// Header only.
#ifndef CL_TESTS_PROCDOOR_WATCH_H
#define CL_TESTS_PROCDOOR_WATCH_H

#include <fcntl.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "procs.h"
#include "session_keyring.h"

namespace procdoor {

// The watchers' users: a range of uids that no test uses.  Each watcher
// takes one that no process of the machine has and neither user nor group
// database names, so that no process of nobody's, nor another run's
// watcher, may signal it, trace it or take its descriptors.
inline constexpr uid_t kWatcherUids = 2147480001;
inline constexpr uid_t kWatcherUidCount = 1000;

// The user and group ids (real, effective, saved, file system) the
// processes of the machine have, but the process `but`'s.
inline std::set<unsigned long> ids_in_use(pid_t but = 0) {
    std::set<unsigned long> ids;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        if (std::atol(e.path().filename().c_str()) == but) continue;
        std::ifstream status(e.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Uid:", 0) != 0 && line.rfind("Gid:", 0) != 0) continue;
            std::istringstream fields(line.substr(4));
            for (unsigned long id; fields >> id;) ids.insert(id);
        }
    }
    return ids;
}

// A uid of the range that is free, looked for from a place of the
// caller's (runs that start at once look in different places); 0 when
// none is.
inline uid_t free_watcher_uid(unsigned from) {
    const std::set<unsigned long> used = ids_in_use();
    for (uid_t i = 0; i < kWatcherUidCount; ++i) {
        const uid_t uid = kWatcherUids + (from + i) % kWatcherUidCount;
        if (!used.count(uid) && getpwuid(uid) == nullptr && getgrgid(uid) == nullptr) return uid;
    }
    return 0;
}

// The kernel's process events, subscribed to: a socket only root may take.
inline int process_events(std::string &err) {
    int s = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR);
    sockaddr_nl a{};
    a.nl_family = AF_NETLINK;
    a.nl_groups = CN_IDX_PROC;
    alignas(nlmsghdr) char buf[NLMSG_SPACE(sizeof(cn_msg) + sizeof(proc_cn_mcast_op))] = {};
    auto *h = reinterpret_cast<nlmsghdr *>(buf);
    h->nlmsg_len = sizeof buf;
    h->nlmsg_type = NLMSG_DONE;
    h->nlmsg_pid = static_cast<__u32>(getpid());
    auto *msg = static_cast<cn_msg *>(NLMSG_DATA(h));
    msg->id.idx = CN_IDX_PROC;
    msg->id.val = CN_VAL_PROC;
    msg->len = sizeof(proc_cn_mcast_op);
    const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
    std::memcpy(msg->data, &op, sizeof op);
    // A large buffer: a busy machine forks in bursts.
    const int size = 8 << 20;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0 || send(s, buf, sizeof buf, 0) < 0) {
        err = std::string("the kernel's process events: ") + std::strerror(errno);
        if (s >= 0) close(s);
        return -1;
    }
    return s;
}

struct Watcher {
    pid_t pid = -1;
    uid_t uid = 0;      // its user
    int to = -1, from = -1;
    std::string forged;  // what came through the report's socket from elsewhere

    // Starts the watcher with the events socket as its descriptor 3 and
    // nothing else of root's (a session keyring of its own); `argv` up to
    // its USER (procdoor_watcher.cpp).  It is exec'd as root and makes
    // itself a user of its own (procdoor_watcher.cpp; the last argument,
    // added here):
    // never, not even for a moment, a process that nobody reaches.  True
    // once it watches, as the only process with its uid.
    // A watcher started at the same moment as another may take the same
    // uid: then it goes, and another uid is tried.
    bool start(int events, const std::vector<std::string> &argv) {
        for (unsigned tries = 0; tries < 5; ++tries) {
            uid = free_watcher_uid(static_cast<unsigned>(getpid()) * 7919U + tries * 104729U);
            if (uid == 0) return false;
            std::vector<std::string> with_uid = argv;
            with_uid.push_back(std::to_string(uid));
            if (start_once(events, with_uid)) return true;
            if (pid > 0) stop();
            pid = -1;
            forged.clear();
        }
        return false;
    }
    bool start_once(int events, const std::vector<std::string> &argv) {
        // Standard input a socket too: the question at the end is sent
        // without a SIGPIPE should the watcher be gone.
        int in[2], out[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 ||
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0)
            return false;
        // Each read of the report names its writer: only the watcher's counts.
        const int on = 1;
        if (setsockopt(out[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return false;
        pid = fork();
        if (pid == 0) {
            // It holds a descriptor for every directory it got into.
            rlimit files{};
            if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
                files.rlim_cur = files.rlim_max;
                setrlimit(RLIMIT_NOFILE, &files);
            }
            // Nothing of its starter's session keyring (root's login's)
            // either: a new, empty one, taken before anything is opened (a
            // descriptor keeps the credentials it was opened with).
            if (!keyring::join_new_session()) _exit(126);
            const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (setsid() < 0 || null < 0 || dup2(in[0], 0) != 0 || dup2(out[1], 1) != 1 || dup2(null, 2) != 2 ||
                dup2(events, 3) != 3 || syscall(SYS_close_range, 4U, ~0U, 0U) != 0 || chdir("/") != 0)
                _exit(126);
            umask(022);
            std::vector<char *> args;
            for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            char *env[] = {const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
            execve(args[0], args.data(), env);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to = in[1];
        from = out[0];
        return pid > 0 && read_line() == "watching" && !ids_in_use(pid).count(uid);
    }
    // Reads what the watcher wrote; what another process wrote there is
    // kept apart in `forged`.  False at the end.
    bool receive(std::string &into) {
        char buf[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n;
        while ((n = recvmsg(from, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {}
        if (n <= 0) return false;
        const cmsghdr *c = CMSG_FIRSTHDR(&msg);
        ucred cred{-1, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
        if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        if (cred.pid == pid && cred.uid == uid)
            into.append(buf, static_cast<size_t>(n));
        else
            forged += "pid " + std::to_string(cred.pid) + " uid " + std::to_string(cred.uid) + " wrote " +
                      std::to_string(n) + " bytes; ";
        return true;
    }
    std::string read_line() {
        std::string line;
        while (line.find('\n') == std::string::npos && receive(line)) {}
        return line.substr(0, line.find('\n'));
    }
    // Ends the watch; its report, with a "failed" line when the watcher did
    // not end by itself with status 0 or another process wrote in its place.
    // The processes `late_for` asks it whether it came too late for them.
    std::string stop(const std::vector<long> &late_for = {}) {
        std::string ask;
        for (long pid : late_for) ask += std::to_string(pid) + "\n";
        for (size_t off = 0; off < ask.size();) {
            const ssize_t n = send(to, ask.data() + off, ask.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        close(to);
        std::string all;
        while (receive(all)) {}
        close(from);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (WIFSIGNALED(status))
            all += "failed the watcher was killed by signal " + std::to_string(WTERMSIG(status)) + "\n";
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            all += "failed the watcher ended with status " + std::to_string(WEXITSTATUS(status)) + "\n";
        if (!forged.empty()) all += "failed the report's socket was written by another process: " + forged + "\n";
        return all;
    }
};

// The tests of a family (a CTest run) that started a process the
// watcher's user can get into (the user's own through and through,
// dumpable, alive, in a mount namespace of its own): root's own count,
// from its own subscription to the process events, to hold against the
// tests the watcher says it got into.  A process of the user's that no
// process of the user's may enter (a forked child that took the user's ids
// and never exec'd, one still root's by its real or saved id, a zombie)
// does not count: the watcher cannot get into it either.
struct Tally {
    long family = 0;
    uid_t user = 0;
    std::set<std::string> unwatched;  // the programs of the tests the watcher leaves alone
    std::string own_ns = ns_of("/proc/self");
    struct Test {
        std::string command;
        std::set<long> processes;  // those it counted
    };
    std::map<long, Test> tests;  // by the test's process
    EventCounts counts;

    void look(long pid) {
        const std::string proc = "/proc/" + std::to_string(pid);
        if (!enterable_by(proc, user)) return;
        const std::string ns = ns_of(proc);
        if (ns.empty() || ns == own_ns) return;
        const long test = test_of(pid, family);
        if (test == 0 || runs_one_of(test, unwatched)) return;
        Test &t = tests[test];
        if (t.command.empty()) t.command = command_of(test);
        t.processes.insert(pid);
    }
    // What the events socket holds; false when it failed.
    bool read(int sock) {
        return read_events(sock, counts, [this](long pid) { look(pid); });
    }
    // Every process it counted: what to ask the watcher at its end.
    std::vector<long> processes() const {
        std::vector<long> all;
        for (const auto &entry : tests) all.insert(all.end(), entry.second.processes.begin(), entry.second.processes.end());
        return all;
    }
    // Held against the watcher's report (asked with processes()): a
    // "failed" line for each test the watcher got into none of whose
    // processes, though it looked at one of them in time; a "late" line
    // for one whose every process was gone, or no longer enterable, by the
    // time the watcher looked (the machine's load, not the watcher's
    // fault: no process events went missing, it read each of them).
    std::string unreached(const std::string &report) const {
        std::set<long> reached, late;
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("reached ", 0) == 0) reached.insert(std::atol(line.c_str() + 8));
            if (line.rfind("late ", 0) == 0) late.insert(std::atol(line.c_str() + 5));
        }
        std::string out;
        for (const auto &[test, t] : tests) {
            if (reached.count(test)) continue;
            bool all_late = true;
            for (long pid : t.processes) all_late = all_late && late.count(pid);
            out += (all_late ? "late for test " : "failed test ") + std::to_string(test) + " (" + t.command + ")" +
                   (all_late ? ": each of its processes of the user's had ended before the watcher looked\n"
                             : " started processes of the user's the watcher never got into\n");
        }
        return out;
    }
};

}  // namespace procdoor

#endif
