// What the procdoor watcher (procdoor_watcher.cpp) and its proof
// (procdoor_test.cpp) read of the machine's processes, the same way: a
// process's parent, mount namespace, test and command line, whether
// another user may enter it, and the kernel's process events.  Header only.
#ifndef CL_TESTS_PROCDOOR_PROCS_H
#define CL_TESTS_PROCDOOR_PROCS_H

#include <dirent.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace procdoor {

// The parent's process id; 0 when the process is gone or its line unread.
inline long parent_of(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t paren = text.rfind(')');  // the command name may hold any byte
    if (paren == std::string::npos) return 0;
    std::istringstream rest(text.substr(paren + 1));
    std::string state;
    long ppid = 0;
    return (rest >> state >> ppid) ? ppid : 0;
}

// The mount namespace of the process at `proc` ("/proc/PID"); empty when
// it has none (gone, or ending).
inline std::string ns_of(const std::string &proc) {
    char buf[64] = "";
    const ssize_t n = readlink((proc + "/ns/mnt").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The child of `family` (a test the CTest run started) that `pid`
// descends from; 0 when it descends from none.
inline long test_of(long pid, long family) {
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        const long ppid = parent_of(pid);
        if (ppid == 0) return 0;
        if (ppid == family) return pid;
        pid = ppid;
    }
    return 0;
}

// The programs of the suites that are not watched, one a line in the file
// `path` (made by the build).
inline std::set<std::string> programs_in(const std::string &path) {
    std::set<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

// Whether the test process `test` runs one of `programs` (its first word).
inline bool runs_one_of(long test, const std::set<std::string> &programs) {
    std::ifstream in("/proc/" + std::to_string(test) + "/cmdline", std::ios::binary);
    std::string program;
    return std::getline(in, program, '\0') && programs.count(program);
}

// A process's command line on one line, for a report.
inline std::string command_of(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text, word;
    while (std::getline(in, word, '\0')) text += (text.empty() ? "" : " ") + word;
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (text.size() > 160) text = text.substr(0, 160) + "...";
    return text.empty() ? "?" : text;
}

// Whether the process at `proc` is one that `user` (and the group of the
// same number) may enter through its "/proc/PID/root", as the kernel
// judges it: real, effective and saved user and group all that user's,
// dumpable, and alive with its memory (no zombie).  "/proc/PID" itself
// always shows the effective user; "/proc/PID/status" shows it only while
// the process is dumpable and has its memory, else root.
inline bool enterable_by(const std::string &proc, uid_t user) {
    struct stat st;
    if (stat((proc + "/status").c_str(), &st) != 0 || st.st_uid != user) return false;
    std::ifstream status(proc + "/status");
    int whole = 0;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key, state;
        fields >> key;
        if (key == "State:" && (!(fields >> state) || state == "Z" || state == "X")) return false;
        if (key != "Uid:" && key != "Gid:") continue;
        unsigned long real = 0, effective = 0, saved = 0;
        if (!(fields >> real >> effective >> saved) || real != user || effective != user || saved != user) return false;
        ++whole;
    }
    return whole == 2;
}

// Calls `look(pid)` for every process there is.
template <class Look>
void for_each_process(Look look) {
    DIR *proc = opendir("/proc");
    if (!proc) return;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid > 1 && end && *end == '\0') look(pid);
    }
    closedir(proc);
}

struct EventCounts {
    long events = 0, lost = 0;
};

// Reads what the process events socket holds and calls `look(pid)` for
// each process named: a fork's child, an exec (a command that became
// another user through setpriv or su is dumpable, and so reachable, only
// from its exec on), a change of ids or session.  When the kernel dropped
// events (the socket's buffer ran full), `look` sees every process there
// is instead.  False when the socket failed.
template <class Look>
bool read_events(int sock, EventCounts &counts, Look look) {
    alignas(nlmsghdr) char buf[16384];
    const ssize_t got = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) return true;
        if (errno != ENOBUFS) return false;
        ++counts.lost;
        for_each_process(look);
        return true;
    }
    int len = static_cast<int>(got);
    for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, len) && h->nlmsg_type != NLMSG_ERROR;
         h = NLMSG_NEXT(h, len)) {
        const auto *msg = static_cast<const cn_msg *>(NLMSG_DATA(h));
        if (msg->id.idx != CN_IDX_PROC || msg->len < sizeof(proc_event)) continue;
        const auto *ev = reinterpret_cast<const proc_event *>(msg->data);
        ++counts.events;
        long pid = 0;
        switch (ev->what) {
            case proc_event::PROC_EVENT_FORK: pid = ev->event_data.fork.child_tgid; break;
            case proc_event::PROC_EVENT_EXEC: pid = ev->event_data.exec.process_tgid; break;
            case proc_event::PROC_EVENT_UID:
            case proc_event::PROC_EVENT_GID: pid = ev->event_data.id.process_tgid; break;
            case proc_event::PROC_EVENT_SID: pid = ev->event_data.sid.process_tgid; break;
            default: break;
        }
        if (pid > 1) look(pid);
    }
    return true;
}

}  // namespace procdoor

#endif
