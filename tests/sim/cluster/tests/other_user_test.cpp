// Another user's processes as the tests, the benchmarks and the simulator
// start them (tests/sim/include/other_user.h), started from root's terminal
// session: a process that holds a pseudo-terminal as its controlling
// terminal and as standard input, output and error, a root file open as
// descriptor 9 and a variable of root's in its environment, as a root
// shell that ran the test command would.  Each way starts session_probe,
// which tries to push a line into its terminal (what a process of the same
// user attached to it could make it do); then another process of that
// user takes every descriptor of each with pidfd_getfd and writes through
// what it got, and reads each one's environment.  Nothing reaches the
// terminal or root's file, and root's variable is in no environment.
// Root's session keyring holds a key of root's login session when the
// nodes come up: no process of another user's that a test starts, here or
// on a node (the remote shell's commands and the web node's pages
// included), finds it, nor a node's own processes (a program its boot
// runs).
#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <linux/keyctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "other_user.h"
#include "run_capture.h"
#include "session_keyring.h"
#include "suite.h"
#include "web_harness.h"

namespace {

using clustersim::Result;
using clustersim_test::text;

const std::string kProbe = SESSION_PROBE_BIN;
// A variable exported in root's terminal session.
const char kRootsVariable[] = "ROOTS_OWN_TOKEN";
// A probe may wait in a thread of the terminal's session this long.
constexpr int kHoldMs = 300000;

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The ways a test starts another user's process, each from a thread or a
// process of root's terminal session, each running `probe` (an argument
// vector: the probe holding its marker).
struct Way {
    const char *name;
    std::function<void(const std::vector<std::string> &probe)> start;
};

std::string words(const std::vector<std::string> &argv) {
    std::string out;
    for (const std::string &a : argv) out += (out.empty() ? "" : " ") + a;
    return out;
}

// What /proc shows of one process.
struct Seen {
    int session = -1, tty = -1;
    std::map<int, std::string> fds;  // descriptor -> where it leads
    std::string comm;
};

Seen look(int pid) {
    Seen s;
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = read_file(base + "/stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp >> s.session >> s.tty;
    }
    s.comm = read_file(base + "/comm");
    if (!s.comm.empty() && s.comm.back() == '\n') s.comm.pop_back();
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(base + "/fd", ec)) {
        char target[4096];
        const ssize_t n = readlink(e.path().c_str(), target, sizeof target);
        s.fds[std::atoi(e.path().filename().c_str())] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    }
    return s;
}

// The probes whose argument vector is `probe`, run by nobody.
std::vector<int> probes(const std::vector<std::string> &probe) {
    std::string want;
    for (const std::string &a : probe) want += a + '\0';
    std::vector<int> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string id = e.path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_file(e.path() / "cmdline") != want) continue;
        const std::string status = read_file(e.path() / "status");
        if (status.find("\nUid:\t65534\t") != std::string::npos) out.push_back(std::stoi(id));
    }
    return out;
}

class OtherUser : public clustersim_test::Suite<OtherUser> {
protected:
    static void SetUpTestSuite() {
        // A key of root's login session, in the session keyring every
        // process below starts with (a fresh one of the test's own, which
        // goes with it, stands for the login session's).
        key_ = "roots-login-key-" + std::to_string(getpid());
        if (!keyring::join_new_session() ||
            syscall(SYS_add_key, "user", key_.c_str(), kKeyPayload, sizeof kKeyPayload - 1, KEY_SPEC_SESSION_KEYRING) < 0)
            key_error_ = std::string("no key in the session keyring: ") + std::strerror(errno);
        clustersim::Options o;
        o.nodes = 2;
        if (!bring_up(o)) return;
        ways_ = {
            {"a forked child: become() (racers, the fixtures' children)",
             [](const std::vector<std::string> &p) {
                 const pid_t pid = fork();
                 if (pid == 0) {
                     if (!otheruser::become(otheruser::nobody())) _exit(126);
                     execl(p[0].c_str(), p[0].c_str(), p[1].c_str(), p[2].c_str(), static_cast<char *>(nullptr));
                     _exit(127);
                 }
             }},
            {"run_capture with a user",
             [](const std::vector<std::string> &p) {
                 runcap::Options o;
                 o.uid = otheruser::kNobodyId;
                 o.timeout_ms = kHoldMs;
                 held_.emplace_back([p, o] { runcap::run(p, o); });
             }},
            {"as_user in a shell text here (system(), popen())",
             [](const std::vector<std::string> &p) {
                 held_.emplace_back([p] { (void)std::system((otheruser::command() + words(p)).c_str()); });
             }},
            {"as_user in a node's command line (clustersim run)",
             [](const std::vector<std::string> &p) {
                 held_.emplace_back([p] { c().sh(1, otheruser::command() + words(p), kHoldMs); });
             }},
        };
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return setup_failed("openpty");
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        struct stat st {};
        fstat(slave_, &st);
        tty_rdev_ = st.st_rdev;
        // Root's file, which root's caller left open as descriptor 9.
        char dir[] = "/root/other_user.XXXXXX";
        if (mkdtemp(dir) == nullptr) return setup_failed("mkdtemp");
        root_file_ = std::string(dir) + "/root_only";
        const int f = open(root_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (f < 0 || fstat(f, &st) != 0) return setup_failed("root's file");
        root_file_id_ = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        int control[2];
        if (pipe2(control, O_CLOEXEC) != 0) return setup_failed("pipe");
        roots_token_ = "roots-own-" + std::to_string(getpid()) + "-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        for (size_t i = 0; i < ways_.size(); ++i)
            markers_.push_back({kProbe, "hold", "other-user-" + std::to_string(getpid()) + "-" + std::to_string(i)});
        session_ = fork();
        if (session_ == 0) {
            // Root's terminal session: the pseudo-terminal its controlling
            // terminal and its standard input, output and error.
            close(control[1]);
            if (setsid() < 0 || ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(1);
            for (int fd = 0; fd < 3; ++fd) dup2(slave_, fd);
            close(slave_);
            close(master_);
            dup2(f, 9);  // without close-on-exec
            // Exported in root's shell (a token, a credential).
            if (setenv(kRootsVariable, roots_token_.c_str(), 1) != 0) _exit(1);
            for (size_t i = 0; i < ways_.size(); ++i) ways_[i].start(markers_[i]);
            char c;
            while (read(control[0], &c, 1) > 0) {
            }
            for (std::thread &t : held_) t.join();
            while (wait(nullptr) > 0) {
            }
            _exit(0);
        }
        close(f);
        close(control[0]);
        control_ = control[1];
        if (session_ < 0) return setup_failed("fork");
        // Every probe made its attempts (it names them in its command name).
        std::string missing;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        do {
            missing.clear();
            pids_.assign(ways_.size(), -1);
            for (size_t i = 0; i < ways_.size(); ++i) {
                std::vector<int> found = probes(markers_[i]);
                if (found.size() == 1 && look(found[0]).comm.rfind("tried", 0) == 0)
                    pids_[i] = found[0];
                else
                    missing += std::string("\n  ") + ways_[i].name;
            }
        } while (!missing.empty() && std::chrono::steady_clock::now() < until &&
                 (std::this_thread::sleep_for(std::chrono::milliseconds(50)), true));
        if (!missing.empty()) return setup_failed("no probe of nobody's, or more than one, for:" + missing);
        ready_ = true;
    }

    static void TearDownTestSuite() {
        for (int pid : pids_)
            if (pid > 0) kill(pid, SIGKILL);
        if (control_ >= 0) close(control_);
        if (session_ > 0) {
            int status = 0;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (waitpid(session_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (waitpid(session_, &status, WNOHANG) == 0) {
                ADD_FAILURE() << "root's terminal session did not end";
                kill(session_, SIGKILL);
                waitpid(session_, nullptr, 0);
            }
        }
        Suite::TearDownTestSuite();
    }

    static inline std::vector<Way> ways_;
    static inline std::vector<std::vector<std::string>> markers_;
    static inline std::vector<int> pids_;
    static inline std::vector<std::thread> held_;  // in the terminal's session
    static inline int master_ = -1, slave_ = -1, control_ = -1;
    static inline pid_t session_ = -1;
    static inline dev_t tty_rdev_ = 0;
    static inline std::string root_file_, root_file_id_, roots_token_;
    static inline std::string key_, key_error_;
    static constexpr char kKeyPayload[] = "roots-login-secret";
};

// Each way gives the probe a session of its own without a controlling
// terminal, and standard input, output and error that are pipes of its own
// or /dev/null: no other descriptor, none of the test's own output.
TEST_F(OtherUser, EachWayGivesASessionOfItsOwnAndNothingOfRoots) {
    // The test's own output (CTest's pipes, say); its input is /dev/null.
    std::set<std::string> tests_own;
    for (const auto &[fd, where] : look(getpid()).fds)
        if (fd <= 2 && where != "/dev/null") tests_own.insert(where);
    for (size_t i = 0; i < ways_.size(); ++i) {
        SCOPED_TRACE(ways_[i].name);
        const Seen s = look(pids_[i]);
        EXPECT_EQ(s.session, pids_[i]) << "in a session not of its own";
        EXPECT_EQ(s.tty, 0) << "with a controlling terminal";
        std::string fds;
        for (const auto &[fd, where] : s.fds) fds += " " + std::to_string(fd) + " -> " + where + "\n";
        ASSERT_EQ(s.fds.size(), 3u) << fds;
        for (const auto &[fd, where] : s.fds) {
            EXPECT_LE(fd, 2) << fds;
            EXPECT_TRUE(where == "/dev/null" || where.rfind("pipe:[", 0) == 0) << fds;
            EXPECT_EQ(tests_own.count(where), 0u) << "the test's own " << where << "\n" << fds;
        }
    }
}

// What another user's process can do to root's terminal and files: the
// probes' own pushes, and another process of nobody's taking their
// descriptors.
TEST_F(OtherUser, NothingReachesRootsTerminalOrFiles) {
    // The probes tried: each descriptor and /dev/tty.
    for (size_t i = 0; i < ways_.size(); ++i)
        EXPECT_EQ(look(pids_[i]).comm, "tried4-pushed0") << ways_[i].name;
    std::vector<std::string> steal = {kProbe, "steal", std::to_string(tty_rdev_), root_file_id_};
    for (int pid : pids_) steal.push_back(std::to_string(pid));
    runcap::Options o;
    o.uid = otheruser::kNobodyId;
    const runcap::Result thief = runcap::run(steal, o);
    ASSERT_TRUE(thief.ok()) << thief.out << thief.err;
    EXPECT_EQ(thief.out.find("reached"), std::string::npos) << thief.out;
    // Every probe's descriptors were tried, and taken where the kernel lets
    // a process of the same user take them (no Yama restriction).
    int n = 0, seen = 0, taken = 0;
    const size_t at = thief.out.find("pids ");
    ASSERT_NE(at, std::string::npos) << thief.out;
    ASSERT_EQ(std::sscanf(thief.out.c_str() + at, "pids %d descriptors %d taken %d", &n, &seen, &taken), 3);
    EXPECT_EQ(n, static_cast<int>(ways_.size())) << thief.out;
    EXPECT_GE(seen, 3 * n) << thief.out;
    const std::string yama = read_file("/proc/sys/kernel/yama/ptrace_scope");
    if (yama.empty() || yama == "0\n")
        EXPECT_EQ(taken, seen) << thief.out;
    else
        std::printf("Yama ptrace scope %s: pidfd_getfd took %d of %d descriptors\n", yama.c_str(), taken, seen);
    if (read_file("/proc/sys/dev/tty/legacy_tiocsti") == "0\n")
        std::printf("this kernel refuses TIOCSTI to every process without CAP_SYS_ADMIN\n");

    // Nothing waits in the terminal's input, nothing was echoed or written
    // to it, root's file is as it was.
    int queued = -1;
    ASSERT_EQ(ioctl(slave_, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::string shown;
    char buf[4096];
    for (ssize_t got; (got = read(master_, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(got));
    EXPECT_EQ(shown.find("#pushed"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("#stolen"), std::string::npos) << shown;
    EXPECT_EQ(read_file(root_file_), "");
}

// What another process of that user reads in each probe's environment
// (/proc/PID/environ): the fixed one, nothing of root's shell.
TEST_F(OtherUser, NoWayHandsOnRootsEnvironment) {
    for (size_t i = 0; i < ways_.size(); ++i) {
        SCOPED_TRACE(ways_[i].name);
        runcap::Options o;
        o.uid = otheruser::kNobodyId;
        const runcap::Result r = runcap::run({"/bin/cat", "/proc/" + std::to_string(pids_[i]) + "/environ"}, o);
        // Read: the probe is that user's own program.
        ASSERT_TRUE(r.ok()) << r.err;
        EXPECT_NE(r.out.find("PATH="), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(kRootsVariable), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(roots_token_), std::string::npos) << r.out;
    }
}

// What each kind of another user's process finds in its session keyring:
// the probe looks for root's key there, as any process of that user that
// attached to it could make it do.  Started here or on a node, by the
// tests' own starters or by the system's programs that change user
// themselves (the remote shell's commands, nobody's; the web server's
// pages, www-data's), none finds it; nor does a node's own process, root's,
// that its boot runs (a node is a machine of its own).  The control, a
// process of nobody's started from the same session without a keyring of
// its own (setpriv), reads the key.
TEST_F(OtherUser, NoWayHandsOnRootsSessionKeyring) {
    ASSERT_EQ(key_error_, "");
    // The remote shell: each node's daemon under the node's controller.
    for (int i = 1; i <= 2; ++i) {
        const Result r = clustersim_test::define_and_start(c(), i, "keys", 2);
        ASSERT_EQ(r.status, 0) << text(r);
    }
    // The web node: the harness's server on node1, with a page that is the
    // probe.
    const Result web = c().sh(1, webharness::server_setup(1));
    ASSERT_EQ(web.status, 0) << text(web);
    const std::string page = std::string(webharness::kWebRoot) + "/cgi-bin/key_probe.cgi";
    const Result laid = c().sh(1, "cat > " + page + " <<'EOF'\n#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nexec " +
                                      kProbe + " key " + key_ + "\nEOF\nchmod 755 " + page);
    ASSERT_EQ(laid.status, 0) << text(laid);

    const std::vector<std::string> probe = {kProbe, "key", key_};
    // A node's own processes (its controller, what its init runs) descend
    // from the simulator that this session started: the probe runs, for
    // one restart of the node, as the first step of the program that fills
    // the device classes at the node's boot, and leaves its line in the
    // node's "/root".
    auto at_boot = [&](int node) -> std::string {
        const std::string prog = CL_HWDEV_SYNC_PROG, real = prog + ".real", out = "/root/boot_key_probe";
        const Result wrap = c().sh(node, "rm -f " + out + " && mv " + prog + " " + real + " && printf '%s\\n' '#!/bin/sh' '" +
                                             words(probe) + " > " + out + "' 'exec " + real + " \"$@\"' > " + prog +
                                             " && chmod 755 " + prog);
        if (wrap.status != 0) return "the wrapper: " + text(wrap);
        const bool restarted = c().stop(node) && c().start(node);
        const std::string why = restarted ? "" : "the restart: " + c().error() + "\n";
        const Result got = c().sh(node, "cat " + out + " && rm " + out + " && mv " + real + " " + prog);
        return why + got.out + (got.status == 0 ? "" : text(got));
    };
    // The user the web server's pages run as (lighttpd_conf).
    const passwd *pw = getpwnam("www-data");
    ASSERT_NE(pw, nullptr) << "no user www-data";
    const std::string www = std::to_string(pw->pw_uid);
    const struct {
        const char *name;
        std::function<std::string()> run;  // the probe's line
        std::string uid;
        bool finds;
    } rows[] = {
        {"become() (run_capture with a user)",
         [&] {
             runcap::Options o;
             o.uid = otheruser::kNobodyId;
             return runcap::run(probe, o).out;
         },
         "65534", false},
        {"as_user in a shell text here", [&] { return runcap::run({"/bin/sh", "-c", otheruser::command() + words(probe)}).out; },
         "65534", false},
        {"as_user in a node's command line", [&] { return c().sh(1, otheruser::command() + words(probe)).out; }, "65534",
         false},
        {"the remote shell's command (hostcmd_run node2 on node1)",
         [&] {
             // The daemons log in to one another on the first request.
             Result r;
             const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
             do {
                 r = c().sh(1, std::string(NLK_HOSTCMD_RUN_PROG) + " node2 '" + words(probe) + "'", 60000);
             } while (r.out.find("uid ") == std::string::npos && std::chrono::steady_clock::now() < until &&
                      (std::this_thread::sleep_for(std::chrono::milliseconds(300)), true));
             return r.out;
         },
         "65534", false},
        {"the web node's page (curl on node2)",
         [&] { return webharness::curl(c(), 2, 1, "/cgi-bin/key_probe.cgi").body; }, www, false},
        {"a program of node2's own boot (its init runs it as root)", [&] { return at_boot(2); }, "0", false},
        {"a process of nobody's that keeps the session keyring (setpriv; the control)",
         [&] {
             std::vector<std::string> argv = {"/usr/bin/env", "-i", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
             argv.insert(argv.end(), probe.begin(), probe.end());
             return runcap::run(argv).out;
         },
         "65534", true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string line = r.run();
        // The probe ran, as the user it should.
        ASSERT_EQ(line.rfind("uid " + r.uid + " key ", 0), 0u) << line;
        if (r.finds)
            EXPECT_EQ(line, "uid " + r.uid + " key found " + kKeyPayload + "\n");
        else
            EXPECT_EQ(line, "uid " + r.uid + " key none " + std::to_string(ENOKEY) + "\n");
    }
}

}  // namespace
