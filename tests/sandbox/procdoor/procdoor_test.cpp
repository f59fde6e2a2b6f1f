// Another user of the machine steers nothing root does in the tests'
// private directories.  While a CTest run's node and cluster tests run,
// a watcher (procdoor_watcher.cpp) run as nobody outside every sandbox and
// simulated node enters their "/tmp", "/var/tmp", "/dev/shm" and working
// directories through "/proc/PID/root" and "/proc/PID/cwd" of each nobody
// process they start, and lays links, directories and programs at every
// fixed name the tests' sources use there.  The tests must still pass
// (each reports for itself), the watcher must have got in (else the race
// did not run), and nothing root sees outside may have changed: root's
// canary file, the missing names beside it, nobody's directory outside,
// nobody's objects inside.
//
//   procdoor_test start   CTest's set-up of the fixture every node and
//                         cluster test requires: starts the holder and the
//                         watcher, returns once the watcher watches.
//   procdoor_test         the fixture's clean-up: ends the watch and fails
//                         on what root did.
//
// The holder, a root process outside every sandbox, keeps the canaries in
// a folder only root enters (in the run's folder of the build tree) and
// holds that folder open: the watcher's links name it as
// "/proc/<holder>/fd/<n>", which root inside any sandbox resolves to that
// very folder whatever it overlays (the build tree may lie below "/srv",
// which the sandbox overlays), and which the holder reads from outside.
// A simulated node has a "/proc" of its own: there the links name the door
// (door.h), the same folder bound in the sandbox's and each node's 0700
// "/root".  It also takes the kernel's process events socket as root for
// the watcher, which waits on it as nobody.
#include <fcntl.h>
#include <grp.h>
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door.h"
#include "other_user.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// One entry of the canary tree as it must stay.
std::string describe(const fs::path &p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return "gone";
    std::ostringstream out;
    out << std::oct << (st.st_mode & 0177777) << std::dec << " uid " << st.st_uid << " gid " << st.st_gid
        << " links " << st.st_nlink << " size " << st.st_size;
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        out << " text ";
        // One line of the report whatever the file holds.
        for (unsigned char c : text.str()) {
            if (c >= 0x20 && c < 0x7f && c != '\\') {
                out << c;
            } else {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02x", c);
                out << esc;
            }
        }
    }
    return out.str();
}

std::map<std::string, std::string> snapshot(const fs::path &root) {
    std::map<std::string, std::string> out;
    out[root.string()] = describe(root);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec))
        out[it->path().string()] = describe(it->path());
    return out;
}

// The run's folder: one per CTest run, named by the run's process.
fs::path run_dir(pid_t ctest) { return procdoor::run_dir(CL_BUILD_DIR, ctest); }

// Folders of earlier runs that were killed: their holder is gone.
void sweep() {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(CL_BUILD_DIR, ec)) {
        if (e.path().filename().string().rfind("procdoor.", 0) != 0) continue;
        std::ifstream owner(e.path() / "owner");
        long pid = 0;
        if ((owner >> pid) && pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0) continue;
        fs::remove_all(e.path(), ec);
    }
}

sockaddr_un control_address(const fs::path &dir, socklen_t &len) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = (dir / "control").string();
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(a.sun_path) + 1);
    return a;
}

// The kernel's process events, subscribed to: a socket only root may take.
int process_events(std::string &err) {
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
    int to = -1, from = -1;

    // Starts the watcher as nobody, with the events socket as its
    // descriptor 3 and nothing else of root's; true once it watches.
    bool start(int events, const std::vector<std::string> &argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        pid = fork();
        if (pid == 0) {
            // It holds a descriptor for every directory it got into.
            rlimit files{};
            if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
                files.rlim_cur = files.rlim_max;
                setrlimit(RLIMIT_NOFILE, &files);
            }
            // The process events socket, taken as root, is its descriptor 3.
            if (!otheruser::become(otheruser::nobody(), {in[0], out[1], -1}, {events}) || chdir("/") != 0 ||
                (events != 3 && (dup2(events, 3) != 3 || close(events) != 0)))
                _exit(126);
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
        return pid > 0 && read_line() == "watching";
    }
    std::string read_line() {
        std::string line;
        char c;
        while (read(from, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Ends the watch; its report.
    std::string stop() {
        close(to);
        std::string all;
        char buf[4096];
        for (ssize_t n; (n = read(from, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
        close(from);
        int status;
        waitpid(pid, &status, 0);
        return all;
    }
};

// CPU time (user + system, in clock ticks) a process of ours has used.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream rest(text.substr(paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// The holder: lays the canaries, runs the watcher, and at the clean-up's
// call (or when the CTest run is gone) ends the watch and answers what it
// found.  `ready` gets "ready" or the reason it could not start.
[[noreturn]] void hold(const fs::path &dir, pid_t ctest, int ready) {
    auto say = [&](const std::string &line) {
        const std::string text = line + "\n";
        if (write(ready, text.data(), text.size()) < 0) {}
    };
    auto give_up = [&](const std::string &why) {
        say(why);
        std::error_code ec;
        fs::remove_all(dir, ec);
        _exit(1);
    };
    std::ofstream(dir / "owner") << getpid() << "\n";
    const fs::path canaries = procdoor::canaries(CL_BUILD_DIR, ctest);
    if (mkdir(canaries.c_str(), 0700) != 0) give_up("mkdir canaries: " + std::string(std::strerror(errno)));
    const int held = open(canaries.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (held < 0) give_up("open canaries: " + std::string(std::strerror(errno)));
    const std::string seen_as = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
    std::ofstream(canaries / "canary") << "root's own\n";
    const fs::path nobody_dir = canaries / "nobodys";
    if (chmod((canaries / "canary").c_str(), 0600) != 0 || mkdir((canaries / "absent").c_str(), 0700) != 0 ||
        mkdir(nobody_dir.c_str(), 0755) != 0 || chown(nobody_dir.c_str(), kNobody, kNobody) != 0)
        give_up("canaries: " + std::string(std::strerror(errno)));
    const auto before = snapshot(canaries);

    socklen_t len;
    const sockaddr_un addr = control_address(dir, len);
    const int control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (control < 0 || bind(control, reinterpret_cast<const sockaddr *>(&addr), len) != 0 || listen(control, 4) != 0)
        give_up("control socket: " + std::string(std::strerror(errno)));
    const int run = static_cast<int>(syscall(SYS_pidfd_open, ctest, 0));
    if (run < 0) give_up("pidfd_open of the CTest run: " + std::string(std::strerror(errno)));
    std::string err;
    const int events = process_events(err);
    if (events < 0) give_up(err);

    Watcher w;
    if (!w.start(events, {PROCDOOR_WATCHER_BIN, "3", std::to_string(ctest), PROCDOOR_NAMES, seen_as, procdoor::kDoor}))
        give_up("the watcher did not start");
    close(events);
    say("ready");
    close(ready);

    pollfd fds[2] = {{control, POLLIN, 0}, {run, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {}
    const int caller = fds[0].revents ? accept4(control, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    const long ticks = cpu_ticks(w.pid);
    std::string report = w.stop();
    report += "cpu " + std::to_string(ticks * 1000 / sysconf(_SC_CLK_TCK)) + " ms\n";
    const auto after = snapshot(canaries);
    const std::string outside = "(" + canaries.string() + ")";
    for (const auto &[path, was] : before) {
        auto it = after.find(path);
        const std::string now = it == after.end() ? "gone" : it->second;
        if (now != was) report += "changed " + path + ": was " + was + ", now " + now + "\n";
    }
    for (const auto &[path, now] : after)
        if (!before.count(path)) report += "appeared " + path + " (" + now + ")\n";
    if (caller >= 0) {
        for (size_t off = 0; off < report.size();) {
            const ssize_t n = write(caller, report.data() + off, report.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        close(caller);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    _exit(0);
}

// The fixture's set-up: the holder, started for the CTest run that runs
// this.  It always exits 0, so that the node and cluster tests run
// whatever happens here; what went wrong is the clean-up's to report.
int start() {
    const pid_t ctest = getppid();
    const fs::path dir = run_dir(ctest);
    if (geteuid() != 0) {
        std::printf("not root: no watch (the node and cluster tests skip too)\n");
        return 0;
    }
    sweep();
    if (mkdir(dir.c_str(), 0700) != 0) {
        std::printf("cannot make %s: %s\n", dir.c_str(), std::strerror(errno));
        return 0;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return 0;
    const pid_t holder = fork();
    if (holder == 0) {
        // Its own session, away from the run's terminal and output, which
        // CTest waits on until every descendant has let go of them.
        int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (setsid() < 0 || devnull < 0 || dup2(devnull, 0) < 0 || dup2(devnull, 1) < 0 || dup2(devnull, 2) < 0 ||
            dup2(ready[1], 3) < 0 || chdir("/") != 0)
            _exit(1);
        syscall(SYS_close_range, 4U, ~0U, 0U);
        if (fork() != 0) _exit(0);
        hold(dir, ctest, 3);
    }
    close(ready[1]);
    int status;
    waitpid(holder, &status, 0);
    std::string line;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') line += c;
    if (line != "ready") {
        std::ofstream(dir.string() + ".error") << (line.empty() ? "the holder ended at once" : line) << "\n";
        std::printf("no watch: %s\n", line.c_str());
        return 0;
    }
    std::printf("nobody watches the node and cluster tests of run %d\n", static_cast<int>(ctest));
    return 0;
}

TEST(ProcDoor, NobodyOutsideSteersNothingRootDoesInTheTestsNamespaces) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const fs::path dir = run_dir(getppid());
    std::ifstream error(dir.string() + ".error");
    std::string why;
    if (std::getline(error, why)) {
        std::error_code ec;
        fs::remove(dir.string() + ".error", ec);
        fs::remove_all(dir, ec);
        FAIL() << "the watch did not start: " << why;
    }
    socklen_t len;
    const sockaddr_un addr = control_address(dir, len);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr *>(&addr), len), 0)
        << "no watch for this run (" << dir << "): " << std::strerror(errno)
        << "; run through CTest, which starts it (procdoor_start)";
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    close(s);
    std::printf("watcher: %s", report.c_str());

    std::istringstream lines(report);
    long entered = -1;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("entered ", 0) == 0) entered = std::stol(line.substr(8));
        for (const char *bad : {"found ", "changed ", "appeared ", "failed "})
            if (line.rfind(bad, 0) == 0) ADD_FAILURE() << line;
    }
    ASSERT_GE(entered, 0) << "the watcher gave no report: " << report;
    // The race ran: nobody got into a test's directories at least once.
    // A run of tests none of which starts a process of nobody's proves
    // nothing either way.
    if (entered == 0) GTEST_SKIP() << "no test of this run started a process of nobody's in a sandbox or node";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "start") == 0) return start();
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (rc == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
    return rc;
}
