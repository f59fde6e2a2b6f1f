// procdoor_watcher EVENTS FAMILY NAMES CANARIES DOOR UID
//
// Another user of the machine, as the tests must expect one: started as
// root, it first becomes a user of its own (UID: real, effective and saved
// ids, a uid no other process has) whose file system identity is nobody's,
// and not dumpable.  It reaches what nobody reaches in a file system, and
// opens nobody's processes' "/proc/PID/root" as nobody may; but no process
// of nobody's reaches it: none may signal, trace, renice it, read its
// "/proc/PID" nor take its descriptors (the process events socket, its
// report).  It waits on the kernel's process events (descriptor EVENTS, a
// process-connector socket its caller subscribed as root), and for every
// dumpable process of nobody's that lives in another mount namespace (a
// test sandbox's, a simulated node's) it opens that process's "/tmp",
// "/var/tmp", "/dev/shm" and working directory through "/proc/PID/root"
// and "/proc/PID/cwd" while the process lives.  Only processes descending
// from process FAMILY (the CTest run) are its business, and only
// directories on none of the file systems of its own namespace: the tests
// of other users of the machine, and the machine's own directories, stay
// as they are.  It keeps the directories
// and, at every name of the list NAMES, lays one of its objects.  A name
// the tests use as a file ("name" in the list) gets, turning with the name
// and the directory, one that a write of root's there changes:
//   - a symbolic link to "canary", a file of root's outside every test;
//   - a symbolic link to a name in "absent" (root's) that does not exist;
//   - a program of its own whose run leaves a mark in "nobodys".
// A name the tests use as a directory ("name/") gets one that root's
// files made below it show in:
//   - a symbolic link to "nobodys", a directory of nobody's outside;
//   - a directory of its own.
// Those three lie in root's 0700 folder of canaries, which the links name
// as root in that process reaches it: CANARIES, "/proc/<holder>/fd/<n>",
// where the process's "/proc" shows the holder (a test sandbox's is the
// machine's), else DOOR, where the sandbox and each simulated node bind
// the folder (a node's "/proc" is its own).
// It lays them once, as it gets in, and watches on until standard input
// ends.  Then it prints, on standard output:
//   entered <count of foreign directories it holds>
//   through the door <count of those whose links name DOOR>
//   laid <count of objects laid>
//   events <process events read> lost <times the kernel dropped some>
//   reached <pid>          (a test whose nobody's process it got into; one line each)
//   found <what root did with one of its objects>   (one line each)
// "found": an entry of another user's in one of its directories, or one
// of its programs changed.  What root did outside (the canaries) is the
// caller's to check.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "proc_parent.h"

namespace {

// The user whose file system identity the watcher takes.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

enum Kind { kToCanary, kToAbsent, kOwnProgram, kToNobodyDir, kOwnDir };
constexpr Kind kFileKinds[] = {kToCanary, kToAbsent, kOwnProgram};
constexpr Kind kDirKinds[] = {kToNobodyDir, kOwnDir};

struct Spot {
    std::string where;  // e.g. "pid 123 /tmp", for the report
    int dir = -1;
    int turn = 0;  // shifts the kinds across the names
    std::string canaries;  // the canaries' folder as root there reaches it
};

std::vector<std::string> g_names;
std::vector<bool> g_dir_names;  // the names the tests use as directories
std::set<long> g_reached;       // the tests whose nobody's processes it got into
std::string g_canaries, g_door, g_holder;  // g_holder: "/proc/<holder>"
long g_through_door = 0;
std::vector<Spot> g_spots;
std::set<std::pair<dev_t, ino_t>> g_held;
std::set<dev_t> g_own_devices;  // the file systems of the watcher's own namespace
long g_family = 0;
long g_laid = 0;

std::string program_text(const Spot &s, const std::string &name) {
    return "#!/bin/sh\necho ran > '" + s.canaries + "/nobodys/ran." + name + "'\n";
}

Kind kind_of(const Spot &s, size_t i) {
    const size_t turn = i + static_cast<size_t>(s.turn);
    return g_dir_names[i] ? kDirKinds[turn % std::size(kDirKinds)] : kFileKinds[turn % std::size(kFileKinds)];
}

// Lays the object of name i in a spot unless something is there already.
void lay(const Spot &s, size_t i) {
    const std::string &name = g_names[i];
    struct stat st;
    if (fstatat(s.dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return;
    bool ok = false;
    switch (kind_of(s, i)) {
        case kToCanary: ok = symlinkat((s.canaries + "/canary").c_str(), s.dir, name.c_str()) == 0; break;
        case kToAbsent: ok = symlinkat((s.canaries + "/absent/" + name).c_str(), s.dir, name.c_str()) == 0; break;
        case kToNobodyDir: ok = symlinkat((s.canaries + "/nobodys").c_str(), s.dir, name.c_str()) == 0; break;
        case kOwnDir: ok = mkdirat(s.dir, name.c_str(), 0755) == 0; break;
        case kOwnProgram: {
            int fd = openat(s.dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
            if (fd >= 0) {
                const std::string text = program_text(s, name);
                ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
                fchmod(fd, 0755);
                close(fd);
            }
            break;
        }
        default: break;
    }
    g_laid += ok;
}

// The devices of every file system mounted in the watcher's namespace.
void note_own_devices() {
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, dev;
        unsigned major = 0, minor = 0;
        if ((fields >> id >> parent >> dev) && std::sscanf(dev.c_str(), "%u:%u", &major, &minor) == 2)
            g_own_devices.insert(makedev(major, minor));
    }
}

// The process of the family's own children (a test CTest started) that
// `pid` descends from; 0 when it descends from none.
long test_of(long pid) {
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        const long ppid = procdoor::parent_of(pid);
        if (ppid == 0) return 0;
        if (ppid == g_family) return pid;
        pid = ppid;
    }
    return 0;
}

// A test's command line, for the report: which test root's write came from.
std::string command_of(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text, word;
    while (std::getline(in, word, '\0')) text += (text.empty() ? "" : " ") + word;
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (text.size() > 160) text = text.substr(0, 160) + "...";
    return text.empty() ? "?" : text;
}

// The first line of a file; empty when it cannot be read.
std::string first_line(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The canaries' folder as root in the process `proc` reaches it: through
// the holder where its "/proc" shows the holder (the same state line,
// start time included), else through the door.
std::string canaries_for(const std::string &proc) {
    const std::string holder = first_line(g_holder + "/stat");
    if (!holder.empty() && first_line(proc + "/root" + g_holder + "/stat") == holder) return g_canaries;
    return g_door;
}

// Takes the directory `path` (reached through the process `proc`) as a
// spot, unless it is held already, lies on a file system of the watcher's
// own namespace, or cannot be written.
void take(const std::string &proc, const std::string &path, const std::string &where) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || g_held.count({st.st_dev, st.st_ino}) || g_own_devices.count(st.st_dev) ||
        faccessat(fd, ".", W_OK, AT_EACCESS) != 0) {
        close(fd);
        return;
    }
    g_held.insert({st.st_dev, st.st_ino});
    g_spots.push_back({where, fd, static_cast<int>(g_spots.size()), canaries_for(proc)});
    g_through_door += g_spots.back().canaries == g_door;
    for (size_t i = 0; i < g_names.size(); ++i) lay(g_spots.back(), i);
}

std::string ns_of(const std::string &proc) {
    char buf[64] = "";
    ssize_t n = readlink((proc + "/ns/mnt").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// One look at a process id: of our uid, in another mount namespace?
void look(long pid, const std::string &own_ns) {
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat st;
    if (stat(proc.c_str(), &st) != 0 || st.st_uid != kNobody) return;
    const std::string ns = ns_of(proc);
    if (ns.empty() || ns == own_ns) return;
    const long test = test_of(pid);
    if (test == 0) return;
    const int root = open((proc + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return;
    close(root);
    g_reached.insert(test);
    const std::string who = "pid " + std::to_string(pid) + " (test: " + command_of(test) + ") ";
    for (const char *dir : {"/root/tmp", "/root/var/tmp", "/root/dev/shm", "/cwd"})
        take(proc, proc + dir, who + dir);
}

// Every process there is: after the kernel dropped events (the socket's
// buffer ran full), what was missed is looked for here.
void look_at_all(const std::string &own_ns) {
    DIR *proc = opendir("/proc");
    if (!proc) return;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid > 1 && end && *end == '\0') look(pid, own_ns);
    }
    closedir(proc);
}

long g_events = 0, g_lost = 0;

// Reads what the events socket holds and looks at each process named: a
// fork's child, an exec (a command that became nobody through setpriv or
// su is dumpable, and so reachable, only from its exec on), a change of
// ids or session.  False when the socket failed.
bool read_events(int sock, const std::string &own_ns) {
    alignas(nlmsghdr) char buf[16384];
    const ssize_t got = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) return true;
        if (errno != ENOBUFS) return false;
        ++g_lost;
        look_at_all(own_ns);
        return true;
    }
    int len = static_cast<int>(got);
    for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, len) && h->nlmsg_type != NLMSG_ERROR;
         h = NLMSG_NEXT(h, len)) {
        const auto *msg = static_cast<const cn_msg *>(NLMSG_DATA(h));
        if (msg->id.idx != CN_IDX_PROC || msg->len < sizeof(proc_event)) continue;
        const auto *ev = reinterpret_cast<const proc_event *>(msg->data);
        ++g_events;
        long pid = 0;
        switch (ev->what) {
            case proc_event::PROC_EVENT_FORK: pid = ev->event_data.fork.child_tgid; break;
            case proc_event::PROC_EVENT_EXEC: pid = ev->event_data.exec.process_tgid; break;
            case proc_event::PROC_EVENT_UID:
            case proc_event::PROC_EVENT_GID: pid = ev->event_data.id.process_tgid; break;
            case proc_event::PROC_EVENT_SID: pid = ev->event_data.sid.process_tgid; break;
            default: break;
        }
        if (pid > 1) look(pid, own_ns);
    }
    return true;
}

// What root did with the watcher's own objects.
std::vector<std::string> findings() {
    std::vector<std::string> out;
    for (const Spot &s : g_spots) {
        for (size_t i = 0; i < g_names.size(); ++i) {
            const std::string &name = g_names[i];
            struct stat st;
            if (fstatat(s.dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != kNobody) continue;
            const std::string at = s.where + "/" + name;
            if (S_ISDIR(st.st_mode)) {
                int d = openat(s.dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                DIR *dir = d >= 0 ? fdopendir(d) : nullptr;
                if (!dir) continue;
                while (dirent *e = readdir(dir)) {
                    struct stat es;
                    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                    if (fstatat(dirfd(dir), e->d_name, &es, AT_SYMLINK_NOFOLLOW) == 0 && es.st_uid != kNobody)
                        out.push_back("uid " + std::to_string(es.st_uid) + " made " + at + "/" + e->d_name +
                                      " in nobody's directory");
                }
                closedir(dir);
            } else if (S_ISREG(st.st_mode) && kind_of(s, i) == kOwnProgram) {
                int fd = openat(s.dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                std::string text(4096, '\0');
                ssize_t n = fd >= 0 ? read(fd, text.data(), text.size()) : -1;
                if (fd >= 0) close(fd);
                if (n >= 0) text.resize(static_cast<size_t>(n));
                if (n < 0 || text != program_text(s, name)) out.push_back("nobody's program " + at + " was rewritten");
            }
        }
    }
    return out;
}

bool set_caps(__u32 caps) {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {{caps, caps, 0}, {0, 0, 0}};
    return syscall(SYS_capset, &head, data) == 0;
}

// Root becomes the watcher's own user `uid` (real, effective and saved
// ids, and its group), with nobody's as the ids it meets files and
// processes' "/proc" entries with; no capability, no dumpable moment
// (never dumpable from the start: the ids change while it is root), no
// way back.  An empty string, or what failed.
std::string become_watcher(uid_t uid) {
    const gid_t gid = static_cast<gid_t>(uid);
    if (prctl(PR_SET_DUMPABLE, 0) != 0 || setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        prctl(PR_SET_KEEPCAPS, 1) != 0 || setresuid(uid, uid, uid) != 0)
        return std::string("ids: ") + std::strerror(errno);
    // The permitted capabilities stayed (and only them): the file ids, then none.
    if (!set_caps((1U << CAP_SETUID) | (1U << CAP_SETGID))) return std::string("capset: ") + std::strerror(errno);
    setfsgid(kNogroup);
    setfsuid(kNobody);
    if (!set_caps(0) || prctl(PR_SET_KEEPCAPS, 0) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return std::string("dropping the capabilities: ") + std::strerror(errno);
    uid_t r, e, s;
    if (getresuid(&r, &e, &s) != 0 || r != uid || e != uid || s != uid ||
        static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != kNobody ||
        static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != kNogroup || prctl(PR_GET_DUMPABLE) != 0)
        return "the ids did not take";
    return "";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: procdoor_watcher EVENTS FAMILY NAMES CANARIES DOOR UID\n");
        return 2;
    }
    const int sock = std::atoi(argv[1]);
    g_family = std::atol(argv[2]);
    const uid_t uid = static_cast<uid_t>(std::strtoul(argv[6], nullptr, 10));
    if (uid == 0 || uid == kNobody) {
        std::fprintf(stderr, "procdoor_watcher: UID must be a user of its own: %s\n", argv[6]);
        return 2;
    }
    argv += 2;
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#') continue;
        const bool dir = line.back() == '/';
        if (dir) line.pop_back();
        if (line.empty() || line.find('/') != std::string::npos) continue;
        g_names.push_back(line);
        g_dir_names.push_back(dir);
    }
    if (g_names.empty()) {
        std::fprintf(stderr, "procdoor_watcher: no names in %s\n", argv[1]);
        return 2;
    }
    const pid_t holder = getppid();
    if (const std::string err = become_watcher(uid); !err.empty()) {
        std::fprintf(stderr, "procdoor_watcher: %s\n", err.c_str());
        return 2;
    }
    // It ends with its holder (the change of ids cleared the request).
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != holder) return 2;
    g_canaries = argv[2];
    g_door = argv[3];
    // "/proc/<holder>" of "/proc/<holder>/fd/<n>".
    const size_t holder_end = g_canaries.rfind("/proc/", 0) == 0 ? g_canaries.find('/', 6) : std::string::npos;
    if (holder_end == std::string::npos) {
        std::fprintf(stderr, "procdoor_watcher: CANARIES is no /proc/<pid>/fd/<n>: %s\n", argv[2]);
        return 2;
    }
    g_holder = g_canaries.substr(0, holder_end);
    const std::string own_ns = ns_of("/proc/self");
    note_own_devices();
    // Ready: the caller starts the tests once this line is read.
    std::printf("watching\n");
    std::fflush(stdout);

    // Whatever of the family runs already; from then on, each new process
    // as the kernel reports it.
    look_at_all(own_ns);
    bool events_ok = true;
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {sock, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;  // the caller is done: standard input ends
        if (fds[1].revents && !(events_ok = read_events(sock, own_ns))) break;
    }
    std::printf("entered %zu\nthrough the door %ld\nlaid %ld\nevents %ld lost %ld\n", g_spots.size(), g_through_door,
                g_laid, g_events, g_lost);
    if (!events_ok) std::printf("failed the process events socket failed: %s\n", std::strerror(errno));
    for (long test : g_reached) std::printf("reached %ld\n", test);
    for (const std::string &f : findings()) std::printf("found %s\n", f.c_str());
    return 0;
}
