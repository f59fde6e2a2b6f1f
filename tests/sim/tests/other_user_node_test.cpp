// Another user's processes as the tests, benchmarks and simulator start
// them (other_user.h), against a process of the same user: what each
// starts with, what of root's memory that user can read while it still
// holds it, and what a killed as_user leaves behind.  In the sandbox, as
// the run's own user (otheruser::run_user()).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/keyctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "other_user.h"
#include "run_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A variable root's shell exported, and a value in root's memory.
const char kRootsVariable[] = "ROOTS_OWN_TOKEN";
char g_roots_memory[64] = "roots-memory-";

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string comm(pid_t pid) {
    std::string c = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
}

// Waits until `pid`'s command name is `name`; false after a minute.
bool wait_for_comm(pid_t pid, const std::string &name) {
    for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
        if (comm(pid) == name) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Everything `fd` gives until its end, or until `ms` passed.
std::string read_all(int fd, int ms = 120000) {
    std::string out;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::set<std::string> lines(const std::string &text, char end = '\n') {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l, end);) out.insert(l);
    return out;
}

class OtherUser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(geteuid(), 0u) << "needs root";
        secret_ = std::string("root-") + std::to_string(getpid()) + "-" +
                  std::to_string(Clock::now().time_since_epoch().count());
        ASSERT_EQ(setenv(kRootsVariable, secret_.c_str(), 1), 0);
        std::snprintf(g_roots_memory, sizeof g_roots_memory, "roots-memory-%s", secret_.c_str());
    }
    void TearDown() override { unsetenv(kRootsVariable); }

    const otheruser::Ids ids_ = otheruser::run_user();
    std::string secret_;
};

// The ways of starting another user's program, each running `argv` (a
// program by its path) with the variable `named` (NAME=VALUE) set.
struct Starter {
    const char *name;
    std::function<runcap::Result(const std::vector<std::string> &argv, const std::string &named)> run;
};

std::vector<Starter> starters(const otheruser::Ids &ids) {
    auto with = [ids](std::function<void()> settle) {
        return [ids, settle](const std::vector<std::string> &argv, const std::string &named) {
            runcap::Options o;
            o.uid = static_cast<int>(ids.uid);
            o.env = {named};
            o.settle = settle;
            return runcap::run(argv, o);
        };
    };
    return {
        {"become() in a forked child",
         [ids](const std::vector<std::string> &argv, const std::string &named) {
             int out[2];
             runcap::Result r;
             if (pipe2(out, O_CLOEXEC) != 0) return r;
             std::vector<char *> args;
             for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
             args.push_back(nullptr);
             const pid_t pid = fork();
             if (pid == 0) {
                 if (!otheruser::become(ids, {-1, out[1], -1}) || putenv(const_cast<char *>(named.c_str())) != 0)
                     _exit(126);
                 execv(args[0], args.data());
                 _exit(127);
             }
             close(out[1]);
             r.out = read_all(out[0]);
             close(out[0]);
             int status = 0;
             if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
                 r.exited = true;
                 r.status = WEXITSTATUS(status);
             }
             return r;
         }},
        {"run_capture with a user", with({})},
        {"run_capture with a user and settings", with([] { umask(077); })},
        {"as_user in root's shell",
         [ids](const std::vector<std::string> &argv, const std::string &named) {
             std::string line = otheruser::command(std::to_string(ids.uid)) + named;
             for (const std::string &a : argv) line += " " + a;
             return runcap::run({"/bin/sh", "-c", line});
         }},
    };
}

// Each way of starting another user's program gives it the fixed
// environment and the variables the test named, nothing of root's.
TEST_F(OtherUser, EachStarterGivesTheFixedEnvironmentAndTheNamedVariablesOnly) {
    const std::string named = "NAMED_BY_THE_TEST=yes";
    std::set<std::string> want = {named};
    for (char **e = otheruser::environment(); *e != nullptr; ++e) want.insert(*e);
    for (const Starter &s : starters(ids_)) {
        SCOPED_TRACE(s.name);
        const runcap::Result r = s.run({"/usr/bin/env"}, named);
        ASSERT_TRUE(r.ok()) << r.out << r.err;
        EXPECT_EQ(lines(r.out), want) << r.out;
        EXPECT_EQ(r.out.find(secret_), std::string::npos) << r.out;
    }
}

// Each way starts the program in "/", whatever root's working directory:
// a folder of root's as another user's working directory is that user's to
// reach through "/proc/PID/cwd", whatever the modes of the folders above.
TEST_F(OtherUser, EachStarterStartsItsProgramInTheRootFolder) {
    char folder[] = "/root/working.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr) << std::strerror(errno);
    const int back = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(back, 0) << std::strerror(errno);
    ASSERT_EQ(chdir(folder), 0) << std::strerror(errno);
    for (const Starter &s : starters(ids_)) {
        SCOPED_TRACE(s.name);
        const runcap::Result r = s.run({"/bin/readlink", "/proc/self/cwd"}, "NAMED_BY_THE_TEST=yes");
        EXPECT_TRUE(r.ok()) << r.out << r.err;
        EXPECT_EQ(r.out, "/\n");
    }
    EXPECT_EQ(fchdir(back), 0);
    close(back);
    EXPECT_EQ(rmdir(folder), 0) << std::strerror(errno);
}

// A process of the same user racing for each starter's child while it
// holds root's memory (the fork of the test) reads none of it: not its
// memory, not its environment.  The control, the user's own program after
// the exec, shows the race reads what that user may read.
TEST_F(OtherUser, NoProcessOfTheUserReadsRootsMemoryInAStartersChild) {
    const pid_t test = getpid();
    // The racer: finds the process named `tag` among the user's, tries
    // its environment, its memory through /proc and process_vm_readv, and
    // names itself "raced"; one line per try: "<what> <0|errno> <0|1>"
    // (read, and whether it held root's token).
    auto race = [&](const std::string &tag, int report) {
        const auto until = Clock::now() + std::chrono::seconds(60);
        pid_t target = -1;
        while (target < 0 && Clock::now() < until) {
            std::vector<pid_t> found;
            if (DIR *d = opendir("/proc")) {
                while (const dirent *e = readdir(d))
                    if (e->d_name[0] >= '1' && e->d_name[0] <= '9' && comm(std::atoi(e->d_name)) == tag)
                        found.push_back(std::atoi(e->d_name));
                closedir(d);
            }
            if (found.size() == 1) target = found[0];
            else std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::string out = "found " + std::to_string(target > 0 ? 1 : 0) + "\n";
        if (target > 0) {
            const std::string base = "/proc/" + std::to_string(target);
            auto line = [&](const char *what, bool ok, int err, const std::string &got) {
                out += std::string(what) + " " + std::to_string(ok ? 0 : err) + " " +
                       (got.find(secret_) != std::string::npos ? "1" : "0") + "\n";
            };
            errno = 0;
            const int env = open((base + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
            std::string got;
            char buf[65536];
            int err = errno;
            ssize_t n = env >= 0 ? read(env, buf, sizeof buf) : -1;
            if (env >= 0 && n < 0) err = errno;
            if (n > 0) got.assign(buf, static_cast<size_t>(n));
            if (env >= 0) close(env);
            line("environ", n >= 0, err, got);
            errno = 0;
            const int mem = open((base + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
            err = errno;
            n = mem >= 0 ? pread(mem, buf, sizeof g_roots_memory, reinterpret_cast<off_t>(g_roots_memory)) : -1;
            if (mem >= 0 && n < 0) err = errno;
            got = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
            if (mem >= 0) close(mem);
            line("mem", n >= 0, err, got);
            iovec local{buf, sizeof g_roots_memory}, remote{g_roots_memory, sizeof g_roots_memory};
            errno = 0;
            n = process_vm_readv(target, &local, 1, &remote, 1, 0);
            err = errno;
            got = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
            line("vm", n >= 0, err, got);
        }
        prctl(PR_SET_NAME, "raced");
        const bool sent = write(report, out.data(), out.size()) == static_cast<ssize_t>(out.size());
        _exit(sent ? 0 : 1);
    };
    const struct {
        const char *name;
        // Starts the child named `tag`, which holds until the racer is done;
        // true once it ran to its end as it should.
        std::function<bool(const std::string &tag, pid_t racer)> start;
        bool readable;  // the control: the user's own program
    } rows[] = {
        {"run_capture, while the settings are made",
         [&](const std::string &tag, pid_t racer) {
             runcap::Options o;
             o.uid = static_cast<int>(ids_.uid);
             o.settle = [tag, racer] {
                 prctl(PR_SET_NAME, tag.c_str());
                 if (!wait_for_comm(racer, "raced")) _exit(125);
             };
             const runcap::Result r = runcap::run({"/bin/true"}, o);
             return r.ok();
         },
         false},
        {"become() in a forked child, before its exec",
         [&](const std::string &tag, pid_t racer) {
             const pid_t pid = fork();
             if (pid == 0) {
                 if (!otheruser::become(ids_)) _exit(126);
                 prctl(PR_SET_NAME, tag.c_str());
                 if (!wait_for_comm(racer, "raced")) _exit(125);
                 execl("/bin/true", "true", static_cast<char *>(nullptr));
                 _exit(127);
             }
             int status = 0;
             return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
         },
         false},
        {"the user's own program after the exec (control)",
         [&](const std::string &tag, pid_t racer) {
             const pid_t pid = fork();
             if (pid == 0) {
                 if (!otheruser::become(ids_)) _exit(126);
                 const std::string script = "printf %s " + tag + " > /proc/self/comm; until [ \"$(cat /proc/" +
                                            std::to_string(racer) + "/comm)\" = raced ]; do sleep 0.01; done";
                 execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
                 _exit(127);
             }
             int status = 0;
             return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
         },
         true},
    };
    int row = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string tag = "held-" + std::to_string(test % 10000) + "-" + std::to_string(row++);
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        const pid_t racer = fork();
        ASSERT_GE(racer, 0);
        if (racer == 0) {
            if (!otheruser::become(ids_, {}, {report[1]})) _exit(126);
            race(tag, report[1]);
        }
        close(report[1]);
        const bool ran = r.start(tag, racer);
        const std::string seen = read_all(report[0]);
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(racer, &status, 0), racer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
        EXPECT_TRUE(ran) << "the child did not run to its end\n" << seen;
        // The race ran: the racer found the child and tried all three.
        const std::set<std::string> got = lines(seen);
        ASSERT_TRUE(got.count("found 1")) << seen;
        int tried = 0;
        for (const std::string &l : got) {
            char what[16];
            int err = -1, secret = -1;
            if (std::sscanf(l.c_str(), "%15s %d %d", what, &err, &secret) != 3 || std::strcmp(what, "found") == 0)
                continue;
            ++tried;
            EXPECT_EQ(secret, 0) << "root's token read: " << l;
            if (!r.readable) {
                EXPECT_NE(err, 0) << "read: " << l;
            } else if (std::strcmp(what, "environ") == 0) {
                EXPECT_EQ(err, 0) << "the control's environment: " << l;
            }
        }
        EXPECT_EQ(tried, 3) << seen;
    }
}

// A killed as_user takes its command's process group with it: a child the
// command started in the background goes too.
TEST_F(OtherUser, AKilledAsUserEndsItsCommandsProcessGroup) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const std::string uid = std::to_string(ids_.uid);
    const pid_t as_user = fork();
    ASSERT_GE(as_user, 0);
    if (as_user == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) != 0 || dup2(out[1], 1) != 1) _exit(125);
        execl(otheruser::program(), "as_user", ("--reuid=" + uid).c_str(), ("--regid=" + uid).c_str(),
              "--clear-groups", "/bin/sh", "-c", "sleep 600 & echo $!; wait", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // The background child runs, as the user.
    std::string first;
    for (char c; first.find('\n') == std::string::npos && read(out[0], &c, 1) == 1;) first += c;
    close(out[0]);
    const pid_t child = std::atoi(first.c_str());
    const bool runs = child > 0 && wait_for_comm(child, "sleep");
    const std::string status = runs ? read_file("/proc/" + std::to_string(child) + "/status") : "";

    ASSERT_EQ(kill(as_user, SIGKILL), 0);
    ASSERT_EQ(waitpid(as_user, nullptr, 0), as_user);
    ASSERT_TRUE(runs) << "no background child: " << first;
    EXPECT_NE(status.find("\nUid:\t" + uid + "\t"), std::string::npos) << status;
    auto gone = [child] {
        const std::string state = read_file("/proc/" + std::to_string(child) + "/stat");
        return state.empty() || state.find(") Z ") != std::string::npos;
    };
    for (const auto until = Clock::now() + std::chrono::seconds(60); !gone() && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone()) << "the command's child outlived as_user";
    if (!gone()) kill(child, SIGKILL);
}

// A key root's test keeps in its session keyring stays root's: the child
// that become() makes another user's has a session keyring of its own and
// finds no such key.  The test joins a keyring of its own first, so the key
// goes with it.
TEST_F(OtherUser, BecomeLeavesRootsSessionKeyringBehind) {
    if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0)
        GTEST_SKIP() << "no session keyrings here: " << std::strerror(errno);
    const long key = syscall(SYS_add_key, "user", "roots-own-key", secret_.data(), secret_.size(),
                             KEY_SPEC_SESSION_KEYRING);
    ASSERT_GT(key, 0) << std::strerror(errno);
    // Root finds its own key where the child looks.
    ASSERT_EQ(syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", "roots-own-key", 0), key);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!otheruser::become(ids_, {-1, out[1], -1})) _exit(126);
        const long found = syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", "roots-own-key", 0);
        char line[64];
        const int n = std::snprintf(line, sizeof line, "%ld %d\n", found, found < 0 ? errno : 0);
        _exit(write(1, line, static_cast<size_t>(n)) == n ? 0 : 125);
    }
    close(out[1]);
    const std::string got = read_all(out[0]);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << got;
    EXPECT_EQ(got, "-1 " + std::to_string(ENOKEY) + "\n") << "the other user found root's key";
}

}  // namespace
