// What the application-monitoring tests share, inside the test sandbox:
//  - a PID namespace of their own with its own /proc, so that the monitor
//    daemon counts only the processes of this test (tests run side by side
//    and start sleepers of the same names);
//  - the daemon installed at its path, the log directory;
//  - sleepers: copies of /bin/sleep under chosen names, run as nobody;
//  - method scripts;
//  - starting a program with an environment of its own and waiting for it
//    with a time limit.
#ifndef SENTINELD_TESTS_MONITOR_FIXTURE_H
#define SENTINELD_TESTS_MONITOR_FIXTURE_H

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "other_user.h"

namespace montest {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// The names the sleepers run under; the last is longer than the kernel's
// 15-character command name.
inline const char *const kSleeperA = "sntl_a";
inline const char *const kSleeperB = "sntl_b";
inline const char *const kSleeperLong = "sntl_twentychars_xyz";  // 20 characters
inline const char *const kSleeperDir = "/usr/local/sntl";
inline const char *const kMethodDir = "/usr/local/bin";

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    chmod(path.c_str(), mode);
}

// Enters a new PID namespace for every child from now on, with /proc
// showing that namespace.  Its first process reaps orphans and keeps the
// namespace alive until this process ends (then every process of it is
// killed).  Once per process; true on success.
inline bool enter_pid_namespace() {
    static int state = 0;  // 0 not yet, 1 done, -1 failed
    if (state != 0) return state > 0;
    state = -1;
    if (unshare(CLONE_NEWPID) != 0) return false;
    int ready[2];
    if (pipe(ready) != 0) return false;
    pid_t init = fork();
    if (init < 0) return false;
    if (init == 0) {
        // The parent lies outside the namespace (getppid() is 0 here), so
        // the death signal is all that ties the two together.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        char ok = mount("proc", CL_PROC_DIR, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0 ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        close(ready[1]);
        for (;;)
            if (waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) sleep(1);
    }
    close(ready[1]);
    char ok = 0;
    bool got = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    if (got) state = 1;
    return got;
}

// A started program; killed and reaped when dropped while still running.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(Child &&o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }
    Child &operator=(Child &&o) noexcept {
        reset();
        pid_ = o.pid_;
        status_ = o.status_;
        o.pid_ = -1;
        return *this;
    }
    ~Child() { reset(); }

    pid_t pid() const { return pid_; }
    // The raw wait status once it ended within `ms`; nothing when still running.
    std::optional<int> wait(int ms) {
        if (status_) return status_;
        if (pid_ < 0) return std::nullopt;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int st = 0;
            pid_t got = waitpid(pid_, &st, WNOHANG);
            if (got == pid_) {
                status_ = st;
                return status_;
            }
            if (got < 0 || std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The exit code (128 + signal when killed) within `ms`, else -1.
    int exit_code(int ms) {
        auto st = wait(ms);
        if (!st) return -1;
        return WIFEXITED(*st) ? WEXITSTATUS(*st) : 128 + WTERMSIG(*st);
    }
    bool running() { return !wait(0).has_value(); }
    void signal(int sig) const {
        if (pid_ > 0 && !status_) kill(pid_, sig);
    }
    void reset() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
        }
        pid_ = -1;
        status_.reset();
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct Spawn {
    std::vector<std::string> argv;
    Env env;                     // the whole environment
    std::string out, err;        // files for standard output and error ("" keeps them)
    bool close_stdin = false;
    uid_t uid = 0;               // run as this user when not 0, as other_user.h
    gid_t gid = 0;               // starts one (output, error and input /dev/null)
};

inline Child spawn(const Spawn &s) {
    std::vector<std::string> env_text;
    for (auto &[k, v] : s.env) env_text.push_back(k + "=" + v);
    // Built before the fork: the test double's thread may hold the
    // allocator's lock at that moment.
    std::vector<char *> argv, envp;
    for (auto &a : s.argv) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (auto &e : env_text) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (s.uid != 0) {
            // None of the test's session, terminal, descriptors (its output
            // included) or directory.
            if (!otheruser::become({s.uid, s.gid, {}}) || chdir("/") != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        setpgid(0, 0);  // a terminal's signals are not for it
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        if (!s.out.empty()) {
            int fd = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
        }
        if (!s.err.empty()) {
            int fd = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
        }
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (s.close_stdin) close(0);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return Child(pid);
}

inline passwd nobody() {
    passwd *pw = getpwnam("nobody");
    return pw != nullptr ? *pw : passwd{};
}

// The processes of the namespace (its /proc), each with its parent's id:
// 0 when the parent lies outside, as for the namespace's first process and
// the programs the test started.
inline std::map<pid_t, pid_t> processes() {
    std::map<pid_t, pid_t> out;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(CL_PROC_DIR, ec)) {
        const std::string id = e.path().filename().string();
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::istringstream status(read_file(std::string(CL_PROC_DIR) + "/" + id + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0) out[std::atoi(id.c_str())] = std::atoi(line.c_str() + 5);
    }
    return out;
}

// A sleeper of the given name, run as nobody; the test kills it at will.
inline Child start_sleeper(const std::string &name) {
    const std::string path = std::string(kSleeperDir) + "/" + name;
    if (!fs::exists(path)) {
        fs::create_directories(kSleeperDir);
        fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
        chmod(path.c_str(), 0755);
    }
    passwd pw = nobody();
    Spawn s;
    s.argv = {path, "3600"};
    s.uid = pw.pw_uid;
    s.gid = pw.pw_gid;
    // Running once the kernel shows one more process of the test's own
    // under the new command name.  /proc shows the namespace's ids, not
    // the ones the test's fork returns, so the processes are counted.
    auto named = [&] {
        int n = 0;
        for (auto &[pid, parent] : processes()) {
            const std::string comm = read_file(std::string(CL_PROC_DIR) + "/" + std::to_string(pid) + "/comm");
            if (parent == 0 && comm.rfind(name.substr(0, 15), 0) == 0) ++n;
        }
        return n;
    };
    const int before = named();
    Child c = spawn(s);
    for (int i = 0; i < 1000 && named() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (named() == before) ADD_FAILURE() << "sleeper " << name << " did not start";
    return c;
}

// Method scripts in /usr/local/bin:
//   exit_with.sh CODE        exits with CODE
//   hang.sh FILE             sleeps 5 s; a SIGTERM is recorded in FILE and
//                            ends it by that signal
//   args.sh FILE ...         writes its argument count and arguments to FILE
//   printvar.sh FILE         writes ${PROCESSES-unset} to FILE
inline void install_methods() {
    write_file(std::string(kMethodDir) + "/exit_with.sh", "#!/bin/sh\nexit \"$1\"\n", 0755);
    write_file(std::string(kMethodDir) + "/hang.sh",
               "#!/bin/sh\n"
               "trap 'echo TERM > \"$1\"; kill $pid; trap - TERM; kill -TERM $$' TERM\n"
               "sleep 5 & pid=$!\nwait $pid\nexit 0\n",
               0755);
    write_file(std::string(kMethodDir) + "/args.sh",
               "#!/bin/sh\nf=$1\nshift\n{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } > \"$f\"\n",
               0755);
    write_file(std::string(kMethodDir) + "/printvar.sh", "#!/bin/sh\necho \"${PROCESSES-unset}\" > \"$1\"\n",
               0755);
}

// Copies a built program to its installed path: a new file renamed over
// the old one, which a process of an earlier case may still be running.
inline void install_program(const std::string &from, const std::string &to) {
    fs::create_directories(fs::path(to).parent_path());
    const std::string fresh = to + ".new";
    fs::copy_file(from, fresh, fs::copy_options::overwrite_existing);
    chmod(fresh.c_str(), 0755);
    fs::rename(fresh, to);
}

// The environment every started program gets besides its own variables.
inline Env base_env() { return {{"PATH", "/usr/bin:/bin"}}; }

// The last line of a text ("" when empty).
inline std::string last_line(const std::string &text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Names in `dir` that start with `prefix`.
inline std::vector<std::string> entries(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto &e : fs::directory_iterator(dir, ec)) {
        std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) == 0) out.push_back(n);
    }
    return out;
}

// True once every process started by a program the test started has ended
// (the namespace's first process reaps those whose parent went): whatever
// they would do is done.  False when that is not seen within `ms`.
inline bool descendants_ended(int ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        bool ended = true;
        for (auto &[pid, parent] : processes())
            if (parent != 0) ended = false;
        if (ended) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Common set-up: namespace, daemon, log directory, methods.
inline void prepare_node() {
    ASSERT_TRUE(enter_pid_namespace()) << std::strerror(errno);
    fs::create_directories("/var/orvex/log");
    install_program(SENTINELD_BIN, CL_SENTINELD_PROG);
    install_methods();
}

}  // namespace montest

#endif
