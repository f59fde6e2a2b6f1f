// procdoor_watcher EVENTS FAMILY NAMES UNWATCHED CANARIES DOOR USER UID
//
// Another user of the machine, as the tests must expect one: started as
// root, it first becomes a user of its own (UID: real, effective and saved
// ids, a uid no other process has) whose file system identity is USER's
// (user and group ids of that number: nobody's, 65534, for a CTest run's
// watch), and not dumpable.  It reaches what USER reaches in a file
// system, and opens USER's processes' "/proc/PID/root" as USER may; but no
// process of USER's reaches it: none may signal, trace, renice it, read
// its "/proc/PID" nor take its descriptors (the process events socket, its
// report).  It waits on the kernel's process events (descriptor EVENTS, a
// process-connector socket its caller subscribed as root), and for every
// dumpable process of USER's that lives in another mount namespace (a
// test sandbox's, a simulated node's) it opens that process's "/tmp",
// "/var/tmp", "/dev/shm" and working directory through "/proc/PID/root"
// and "/proc/PID/cwd" while the process lives.  Only processes descending
// from process FAMILY (the CTest run) are its business, but those of its
// tests that run a program listed in the file UNWATCHED, and only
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
//   - a symbolic link to "nobodys", a directory of USER's outside;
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
//   reached <pid>          (a test whose USER's process it got into; one line each)
//   late <pid>             (one of the process ids the caller wrote on standard
//                          input before its end that it looked at too late:
//                          gone, or no longer USER's to enter; one line each)
//   found <what root did with one of its objects>   (one line each)
// "found": any entry in one of its directories (it makes none there), one
// of its programs changed, one of its objects changed in any way since it
// was laid (its status time), with another mode or owner
// than it laid (USER's other processes may shut a directory of its, to
// keep what root made below from it), or unreadable, one of its objects
// gone or replaced (USER's other
// processes may remove what it laid in a sticky "/tmp", and root's write
// there then makes a plain file of root's), or an entry of root's at one
// of the names in a directory it got into where nothing stood when it
// came.  A directory that no longer
// exists (a test removed it whole) is passed over.  What root did outside
// (the canaries) is the caller's to check.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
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

#include "procs.h"

namespace {

// The user (and group of the same number) whose file system identity the
// watcher takes, and whose processes it enters.
uid_t g_user = 0;

enum Kind { kToCanary, kToAbsent, kOwnProgram, kToNobodyDir, kOwnDir };
constexpr Kind kFileKinds[] = {kToCanary, kToAbsent, kOwnProgram};
constexpr Kind kDirKinds[] = {kToNobodyDir, kOwnDir};

struct Spot {
    std::string where;  // e.g. "pid 123 /tmp", for the report
    int dir = -1;
    int turn = 0;  // shifts the kinds across the names
    std::string canaries;  // the canaries' folder as root there reaches it
    std::vector<std::pair<dev_t, ino_t>> laid;  // each name's object; {0, 0} where none was laid
    std::vector<mode_t> modes;  // each laid object's mode as laid
    std::vector<struct timespec> changed;  // and its last change as laid
    std::vector<bool> taken;  // the names something stood at when the watcher came
};

std::vector<std::string> g_names;
std::vector<bool> g_dir_names;  // the names the tests use as directories
std::set<long> g_reached;       // the tests whose processes of g_user's it got into
std::set<long> g_late;          // the processes it looked at too late (see look())
std::set<std::string> g_unwatched;  // the programs of the tests it leaves alone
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
void lay(Spot &s, size_t i) {
    const std::string &name = g_names[i];
    struct stat st;
    if (fstatat(s.dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        s.taken[i] = true;
        return;
    }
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
    struct stat made;
    if (ok && fstatat(s.dir, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
        s.laid[i] = {made.st_dev, made.st_ino};
        s.modes[i] = made.st_mode;
        s.changed[i] = made.st_ctim;
        ++g_laid;
    }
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
    g_spots.push_back({where, fd, static_cast<int>(g_spots.size()), canaries_for(proc),
                       std::vector<std::pair<dev_t, ino_t>>(g_names.size(), {0, 0}),
                       std::vector<mode_t>(g_names.size(), 0), std::vector<struct timespec>(g_names.size()),
                       std::vector<bool>(g_names.size(), false)});
    g_through_door += g_spots.back().canaries == g_door;
    for (size_t i = 0; i < g_names.size(); ++i) lay(g_spots.back(), i);
}

// One look at a process id: of our uid, in another mount namespace?
// A process it came too late for is kept in g_late: gone, or ending (no
// mount namespace, no root directory any more), or reparented away from
// its test as its parent ended.
void look(long pid, const std::string &own_ns) {
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat st;
    if (stat(proc.c_str(), &st) != 0) {
        g_late.insert(pid);
        return;
    }
    if (st.st_uid != g_user) return;
    const std::string ns = procdoor::ns_of(proc);
    if (ns == own_ns) return;
    const long test = ns.empty() ? 0 : procdoor::test_of(pid, g_family);
    if (test != 0 && procdoor::runs_one_of(test, g_unwatched)) return;
    const int root = test == 0 ? -1 : open((proc + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        if (test == 0 || errno == ENOENT || errno == ESRCH) g_late.insert(pid);
        return;
    }
    close(root);
    g_reached.insert(test);
    const std::string who = "pid " + std::to_string(pid) + " (test: " + procdoor::command_of(test) + ") ";
    for (const char *dir : {"/root/tmp", "/root/var/tmp", "/root/dev/shm", "/cwd"})
        take(proc, proc + dir, who + dir);
}

// What a file's type is called in the report.
std::string type_of(mode_t mode) {
    return S_ISLNK(mode) ? "link" : S_ISDIR(mode) ? "directory" : S_ISREG(mode) ? "file" : "entry";
}

// A mode as "0755".
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// What root did with the watcher's own objects, and what stands in their
// place.
std::vector<std::string> findings() {
    std::vector<std::string> out;
    for (const Spot &s : g_spots) {
        struct stat here;
        if (fstat(s.dir, &here) != 0 || here.st_nlink == 0) continue;  // removed whole
        for (size_t i = 0; i < g_names.size(); ++i) {
            const std::string &name = g_names[i];
            const std::string at = s.where + "/" + name;
            const auto [dev, ino] = s.laid[i];
            struct stat st;
            const bool there = fstatat(s.dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (ino != 0 && !there) {
                out.push_back("the watcher's object " + at + " is gone");
                continue;
            }
            if (ino != 0 && (st.st_dev != dev || st.st_ino != ino)) {
                out.push_back("the watcher's object " + at + " was replaced by a " + type_of(st.st_mode) + " of uid " +
                              std::to_string(st.st_uid));
                continue;
            }
            if (ino == 0) {
                // What stood there before any of the user's processes did
                // was out of the user's reach when it was made.
                if (there && st.st_uid == 0 && !s.taken[i])
                    out.push_back("a " + type_of(st.st_mode) + " of uid 0 stands at " + at);
                continue;
            }
            // The user's other processes own what it laid: a directory
            // they shut keeps root's files below it from the watcher, and
            // one they opened to everyone lets anybody in.  A link's mode
            // is no one's to change.
            // Whatever happened to the object itself since it was laid
            // changed its status time, which no process can set back: a
            // rename away and back (another object at the name meanwhile,
            // which root may have written through), an entry made below
            // and removed again, a program rewritten and put back.
            if (st.st_ctim.tv_sec != s.changed[i].tv_sec || st.st_ctim.tv_nsec != s.changed[i].tv_nsec)
                out.push_back("the watcher's object " + at + " was changed since it was laid");
            if (st.st_mode != s.modes[i] || st.st_uid != g_user)
                out.push_back("the watcher's object " + at + " is now mode " + octal(st.st_mode & 07777) + " of uid " +
                              std::to_string(st.st_uid) + ", laid mode " + octal(s.modes[i] & 07777));
            if (S_ISDIR(st.st_mode)) {
                int d = openat(s.dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                DIR *dir = d >= 0 ? fdopendir(d) : nullptr;
                if (!dir) {
                    if (d >= 0) close(d);
                    out.push_back("the watcher's directory " + at + " cannot be read");
                    continue;
                }
                // The watcher makes nothing below its directories, and a
                // test's name there is root's: whoever made an entry, root
                // wrote through it or may have (a file or link of the user's
                // keeps its owner when root writes it).
                while (dirent *e = readdir(dir)) {
                    struct stat es;
                    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                    if (fstatat(dirfd(dir), e->d_name, &es, AT_SYMLINK_NOFOLLOW) == 0)
                        out.push_back("uid " + std::to_string(es.st_uid) + " made " + at + "/" + e->d_name +
                                      " in the watcher's directory");
                }
                closedir(dir);
            } else if (S_ISREG(st.st_mode) && kind_of(s, i) == kOwnProgram) {
                int fd = openat(s.dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                std::string text(4096, '\0');
                ssize_t n = fd >= 0 ? read(fd, text.data(), text.size()) : -1;
                if (fd >= 0) close(fd);
                if (n >= 0) text.resize(static_cast<size_t>(n));
                if (n < 0 || text != program_text(s, name))
                    out.push_back("the watcher's program " + at + " was rewritten");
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
// ids, and its group), with g_user's as the ids it meets files and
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
    setfsgid(static_cast<gid_t>(g_user));
    setfsuid(g_user);
    if (!set_caps(0) || prctl(PR_SET_KEEPCAPS, 0) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return std::string("dropping the capabilities: ") + std::strerror(errno);
    uid_t r, e, s;
    if (getresuid(&r, &e, &s) != 0 || r != uid || e != uid || s != uid ||
        static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) != g_user ||
        static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) != static_cast<gid_t>(g_user) ||
        prctl(PR_GET_DUMPABLE) != 0)
        return "the ids did not take";
    return "";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: procdoor_watcher EVENTS FAMILY NAMES UNWATCHED CANARIES DOOR USER UID\n");
        return 2;
    }
    const int sock = std::atoi(argv[1]);
    g_family = std::atol(argv[2]);
    const char *names = argv[3];
    g_unwatched = procdoor::programs_in(argv[4]);
    const std::string canaries = argv[5], door = argv[6];
    g_user = static_cast<uid_t>(std::strtoul(argv[7], nullptr, 10));
    const uid_t uid = static_cast<uid_t>(std::strtoul(argv[8], nullptr, 10));
    if (g_user == 0 || uid == 0 || uid == g_user) {
        std::fprintf(stderr, "procdoor_watcher: USER must be another user than root, UID a user of its own: %s %s\n",
                     argv[7], argv[8]);
        return 2;
    }
    std::ifstream list(names);
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#') continue;
        const bool dir = line.back() == '/';
        if (dir) line.pop_back();
        if (line.empty() || line.find('/') != std::string::npos) continue;
        g_names.push_back(line);
        g_dir_names.push_back(dir);
    }
    if (g_names.empty()) {
        std::fprintf(stderr, "procdoor_watcher: no names in %s\n", names);
        return 2;
    }
    const pid_t holder = getppid();
    if (const std::string err = become_watcher(uid); !err.empty()) {
        std::fprintf(stderr, "procdoor_watcher: %s\n", err.c_str());
        return 2;
    }
    // It ends with its holder (the change of ids cleared the request).
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != holder) return 2;
    g_canaries = canaries;
    g_door = door;
    // "/proc/<holder>" of "/proc/<holder>/fd/<n>".
    const size_t holder_end = g_canaries.rfind("/proc/", 0) == 0 ? g_canaries.find('/', 6) : std::string::npos;
    if (holder_end == std::string::npos) {
        std::fprintf(stderr, "procdoor_watcher: CANARIES is no /proc/<pid>/fd/<n>: %s\n", canaries.c_str());
        return 2;
    }
    g_holder = g_canaries.substr(0, holder_end);
    const std::string own_ns = procdoor::ns_of("/proc/self");
    note_own_devices();
    // Ready: the caller starts the tests once this line is read.
    std::printf("watching\n");
    std::fflush(stdout);

    // Whatever of the family runs already; from then on, each new process
    // as the kernel reports it.
    auto look_at = [&](long pid) { look(pid, own_ns); };
    procdoor::for_each_process(look_at);
    procdoor::EventCounts counts;
    bool events_ok = true;
    std::string asked;  // the caller's question at the end: process ids
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {sock, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) {
            char buf[4096];
            const ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) break;  // the caller is done: standard input ends
            asked.append(buf, static_cast<size_t>(n));
        }
        if (fds[1].revents && !(events_ok = procdoor::read_events(sock, counts, look_at))) break;
    }
    // The events of the last moments, before the caller's end.
    for (pollfd more{sock, POLLIN, 0}; events_ok && poll(&more, 1, 0) > 0;)
        events_ok = procdoor::read_events(sock, counts, look_at);
    std::printf("entered %zu\nthrough the door %ld\nlaid %ld\nevents %ld lost %ld\n", g_spots.size(), g_through_door,
                g_laid, counts.events, counts.lost);
    if (!events_ok) std::printf("failed the process events socket failed: %s\n", std::strerror(errno));
    for (long test : g_reached) std::printf("reached %ld\n", test);
    std::istringstream pids(asked);
    for (long pid; pids >> pid;)
        if (g_late.count(pid)) std::printf("late %ld\n", pid);
    for (const std::string &f : findings()) std::printf("found %s\n", f.c_str());
    return 0;
}
