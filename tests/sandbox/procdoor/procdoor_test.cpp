// Another user of the machine steers nothing root does in the tests'
// private directories.  While a CTest run's node and cluster tests run,
// a watcher (procdoor_watcher.cpp), with nobody's ids for files and
// processes and a uid of its own that no process of nobody's reaches,
// outside every sandbox and simulated node enters their "/tmp", "/var/tmp", "/dev/shm" and working
// directories through "/proc/PID/root" and "/proc/PID/cwd" of each nobody
// process they start, and lays links, directories and programs at every
// fixed name the tests' sources use there.  The tests must still pass
// (each reports for itself), the watcher must have got into every test
// that started nobody's processes it can get into (else the race did not
// run), it must end by itself with status 0 and be the only writer of its
// report, and nothing root sees outside may have changed: root's canary
// file, the missing names beside it, nobody's directory outside; nor
// inside: the watcher's objects (each still the one it laid) and the names
// it watches (no entry of root's at one).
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
// the watcher, which waits on it, and a second one for itself: as root it
// counts the tests that started nobody's processes that nobody can enter
// (watch.h's Tally).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/ptrace.h>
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
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "door.h"
#include "watch.h"
#include "other_user.h"

namespace {

namespace fs = std::filesystem;
using procdoor::process_events;
using procdoor::Watcher;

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

// Folders of earlier runs that were killed: their holder is gone, and so
// is their CTest run.  A run that started at the same moment in this build
// has no holder yet: its CTest run, named in the folder's name, keeps it.
void sweep() {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(CL_BUILD_DIR, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("procdoor.", 0) != 0) continue;
        long run = 0;
        if (std::sscanf(name.c_str(), "procdoor.run.%ld", &run) == 1 && run > 0 &&
            kill(static_cast<pid_t>(run), 0) == 0)
            continue;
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

    const int own_events = process_events(err);
    if (own_events < 0) give_up(err);
    procdoor::Tally tally;
    tally.family = ctest;
    tally.user = kNobody;
    tally.unwatched = procdoor::programs_in(PROCDOOR_UNWATCHED);

    Watcher w;
    if (!w.start(events, {PROCDOOR_WATCHER_BIN, "3", std::to_string(ctest), PROCDOOR_NAMES, PROCDOOR_UNWATCHED, seen_as,
                          procdoor::kDoor, std::to_string(kNobody)}))
        give_up("the watcher did not start, or no uid of its own was free");
    close(events);
    std::ofstream(dir / "watcher") << w.pid << "\n";
    say("ready");
    close(ready);

    pollfd fds[3] = {{control, POLLIN, 0}, {run, POLLIN, 0}, {own_events, POLLIN, 0}};
    bool tally_ok = true;
    for (;;) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents || fds[1].revents) break;
        if (fds[2].revents && !(tally_ok = tally.read(own_events))) fds[2].fd = -1;
    }
    const int caller = fds[0].revents ? accept4(control, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    // The events of the last moments.
    for (pollfd more{own_events, POLLIN, 0}; tally_ok && poll(&more, 1, 0) > 0;) tally_ok = tally.read(own_events);
    const long ticks = cpu_ticks(w.pid);
    std::string report = w.stop(tally.processes());
    // Every test that started a process of nobody's that nobody can get
    // into: the watcher must have got into it.
    report += "nobody's processes in " + std::to_string(tally.tests.size()) + " tests\n";
    if (!tally_ok) report += "failed the holder's process events failed\n";
    report += tally.unreached(report);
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

// What a process of nobody's tries against the watcher, as nobody's own
// processes are open to it: each returns 0 when it got through, else the
// error it met.
struct Attack {
    const char *what;
    int (*run)(pid_t watcher);
};

int error_of(long rc) { return rc < 0 ? errno : 0; }

const Attack kAttacks[] = {
    {"takes its process events socket (pidfd_getfd)",
     [](pid_t w) {
         const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, w, 0));
         if (pidfd < 0) return errno;
         return error_of(syscall(SYS_pidfd_getfd, pidfd, 3, 0));
     }},
    {"opens its report's socket through /proc", [](pid_t w) {
         return error_of(open(("/proc/" + std::to_string(w) + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC));
     }},
    {"reads its memory", [](pid_t w) {
         return error_of(open(("/proc/" + std::to_string(w) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
     }},
    {"traces it", [](pid_t w) { return error_of(ptrace(PTRACE_SEIZE, w, nullptr, nullptr)); }},
    {"stops it", [](pid_t w) { return error_of(kill(w, SIGSTOP)); }},
    {"kills it", [](pid_t w) { return error_of(kill(w, SIGKILL)); }},
    {"starves it (nice 19)", [](pid_t w) { return error_of(setpriority(PRIO_PROCESS, static_cast<id_t>(w), 19)); }},
    {"starves it (SCHED_IDLE)", [](pid_t w) {
         sched_param none{};
         return error_of(sched_setscheduler(w, SCHED_IDLE, &none));
     }},
};

// A process of nobody's, on the machine, reaches nothing of the watcher
// while it watches: it can neither take the events socket from it, stop,
// kill or starve it, nor write its report in its place.
TEST(ProcDoor, NoProcessOfNobodysReachesTheWatcher) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const fs::path dir = run_dir(getppid());
    if (fs::exists(dir.string() + ".error")) GTEST_SKIP() << "the watch did not start (the next case says why)";
    std::ifstream in(dir / "watcher");
    pid_t watcher = 0;
    ASSERT_TRUE(in >> watcher) << "no watcher for this run (" << dir << "); run through CTest";
    auto state = [&] {
        const std::string stat = [&] {
            std::ifstream f("/proc/" + std::to_string(watcher) + "/stat");
            std::string line;
            std::getline(f, line);
            return line;
        }();
        const size_t paren = stat.rfind(") ");
        return paren == std::string::npos ? std::string("gone") : stat.substr(paren + 2, 1);
    };
    // Running or waiting: neither stopped nor ended.
    auto watching = [&] { return std::string("RSD").find(state()) != std::string::npos; };
    ASSERT_TRUE(watching()) << "the watcher's state at the start: " << state();
    for (const Attack &a : kAttacks) {
        SCOPED_TRACE(a.what);
        int result[2];
        ASSERT_EQ(pipe2(result, O_CLOEXEC), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!otheruser::become(otheruser::nobody(), {}, {result[1]})) _exit(1);
            const int err = a.run(watcher);
            if (write(result[1], &err, sizeof err) != sizeof err) _exit(1);
            _exit(0);
        }
        close(result[1]);
        int err = -1;
        const bool ran = read(result[0], &err, sizeof err) == sizeof err;
        close(result[0]);
        int status;
        waitpid(child, &status, 0);
        ASSERT_TRUE(ran) << "nobody's process did not get to the attack";
        EXPECT_NE(err, 0) << "nobody's process got through";
        EXPECT_TRUE(err == EPERM || err == EACCES) << std::strerror(err);
        if (err == 0 && std::string(a.what) == "stops it") kill(watcher, SIGCONT);
        EXPECT_TRUE(watching()) << "the watcher's state after the attack: " << state();
    }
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
    long entered = -1, nobodys_tests = -1;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("entered ", 0) == 0) entered = std::stol(line.substr(8));
        if (line.rfind("nobody's processes in ", 0) == 0) nobodys_tests = std::stol(line.substr(22));
        for (const char *bad : {"found ", "changed ", "appeared ", "failed "})
            if (line.rfind(bad, 0) == 0) ADD_FAILURE() << line;
    }
    ASSERT_GE(entered, 0) << "the watcher gave no report: " << report;
    ASSERT_GE(nobodys_tests, 0) << "the holder did not count nobody's processes: " << report;
    // The race ran: nobody got into a test's directories at least once (a
    // test whose nobody's processes it never got into failed above).  A
    // run of tests none of which starts a process of nobody's proves
    // nothing either way.
    if (entered == 0 && nobodys_tests == 0)
        GTEST_SKIP() << "no test of this run started a process of nobody's in a sandbox or node";
    EXPECT_GT(entered, 0) << "nobody's processes ran in " << nobodys_tests << " tests, the watcher got into none";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "start") == 0) return start();
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (rc == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
    return rc;
}
