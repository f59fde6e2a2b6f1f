// sentineld_bench SENTINELD
//
// One process-mode check of one name on a node holding 1,000 processes, as
// the monitor daemon makes it once a second for every monitored application
// on every node: a whole `sentineld -k -s app1` run (the check as a program
// of its own, its start included) side by side in one run with
//   - pgrep -c -u nobody -x sntl_a (what an administrator would run),
//   - the shell pipeline the daemon's design used: grep | cut for the owner,
//     then /bin/ps -el | awk | wc -l for the count, each through /bin/sh,
//   - /bin/true, a program's start,
// all in turn in every round, and the daemon's check in process (what the
// running daemon pays, no program start), reported beside them.  Goal: the
// check as a program no slower than pgrep as a program.
//
// Runs as root in the test sandbox (nothing written reaches the machine)
// with a PID namespace of its own, so that every command sees the same
// 1,000 processes: 999 sleepers under another name and one sntl_a, all as
// nobody.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../include/bench_verdict.h"
#include "cluster_paths.h"
#include "other_user.h"
#include "procscan.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 1000;
constexpr int kRounds = 101;

pid_t g_init = -1;

// Children from now on live in a PID namespace whose /proc this process's
// mount namespace shows.
bool enter_pid_namespace() {
    if (unshare(CLONE_NEWPID) != 0) return false;
    int ready[2];
    if (pipe(ready) != 0) return false;
    g_init = fork();
    if (g_init < 0) return false;
    if (g_init == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        char ok = mount("proc", CL_PROC_DIR, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0 ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        for (;;)
            if (waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) sleep(1);
    }
    close(ready[1]);
    char ok = 0;
    bool got = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    return got;
}

pid_t start_as_nobody(const std::string &path, const passwd &pw) {
    pid_t pid = fork();
    if (pid == 0) {
        // Nothing of the benchmark's own: not its session, terminal,
        // output, descriptors or directory.
        if (!otheruser::become({pw.pw_uid, pw.pw_gid, {}}) || chdir("/") != 0) _exit(126);
        execl(path.c_str(), path.c_str(), "3600", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Runs argv with env, output to /dev/null; the exit status.
int run(const std::vector<std::string> &args, const std::vector<std::string> &env) {
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Each of `once` run kRounds times, the functions in turn within a round,
// so that a burst of load falls on all of them; the medians in
// microseconds.
std::vector<double> interleaved_medians_us(const std::vector<std::function<void()>> &once) {
    std::vector<std::vector<double>> t(once.size());
    for (int i = 0; i < kRounds; ++i)
        for (size_t k = 0; k < once.size(); ++k) {
            auto a = Clock::now();
            once[k]();
            t[k].push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
        }
    std::vector<double> out;
    for (auto &v : t) {
        std::sort(v.begin(), v.end());
        out.push_back(v[v.size() / 2]);
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sentineld_bench SENTINELD\n");
        return 2;
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "sentineld_bench needs root; skipped\n");
        return 77;
    }
    const std::string daemon = fs::absolute(argv[1]).string();
    if (auto err = sandbox::enter(); !err.empty()) {
        std::fprintf(stderr, "cannot enter the sandbox: %s\n", err.c_str());
        return 1;
    }
    if (!enter_pid_namespace()) {
        std::fprintf(stderr, "cannot make a PID namespace: %s\n", std::strerror(errno));
        return 1;
    }
    passwd *found = getpwnam("nobody");
    if (found == nullptr) {
        std::fprintf(stderr, "no user nobody\n");
        return 1;
    }
    const passwd pw = *found;
    fs::create_directories("/var/orvex/log");
    fs::create_directories("/usr/local/sntl");
    fs::copy_file("/bin/sleep", "/usr/local/sntl/sntl_a", fs::copy_options::overwrite_existing);
    fs::copy_file("/bin/sleep", "/usr/local/sntl/sntl_other", fs::copy_options::overwrite_existing);

    // The namespace's first process and this bench's own children count
    // towards the 1,000.
    start_as_nobody("/usr/local/sntl/sntl_a", pw);
    for (int i = 2; i < kProcesses; ++i) start_as_nobody("/usr/local/sntl/sntl_other", pw);
    usleep(500000);
    long in_ns = 0;
    for (auto &e : fs::directory_iterator("/proc"))
        if (std::isdigit(static_cast<unsigned char>(e.path().filename().string()[0]))) ++in_ns;

    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "MONITOR_TYPE=process", "PROCESSES=sntl_a",
                                          "PROCESS_OWNER=nobody", "RESOURCE_GROUP=rg1"};
    long uid = 0, count = 0;
    int whole_rc = 0, pgrep_rc = 0, sh_rc = 0, true_rc = 0;
    const std::string uid_text = std::to_string(pw.pw_uid);
    const std::vector<double> med = interleaved_medians_us({
        [&] {
            uid = sentineld::passwd_file_uid(CL_PASSWD_FILE, "nobody");
            count = sentineld::count_instances(CL_PROC_DIR, uid, "sntl_a");
        },
        [&] { whole_rc = run({daemon, "-k", "-s", "app1"}, env); },
        [&] { pgrep_rc = run({"/usr/bin/pgrep", "-c", "-u", "nobody", "-x", "sntl_a"}, env); },
        [&] {
            run({"/bin/sh", "-c", "grep \"^nobody:\" /etc/passwd | cut -d\":\" -f3"}, env);
            sh_rc = run({"/bin/sh", "-c",
                         "/bin/ps -el | awk '$3 == \"" + uid_text + "\" && $14 == \"sntl_a\" { print $14 }' | wc -l"},
                        env);
        },
        [&] { true_rc = run({"/bin/true"}, env); },
    });
    const double inproc = med[0], whole = med[1], pgrep = med[2], pipeline = med[3], start = med[4];

    std::printf("processes in the namespace: %ld; sntl_a counted: %ld (uid %ld)\n", in_ns, count, uid);
    std::printf("median of %d checks, one name, all five in turn in every round:\n", kRounds);
    std::printf("  sentineld -k -s (a whole program)   %10.1f us   %6.2fx pgrep  (exit %d)\n", whole, whole / pgrep,
                whole_rc);
    std::printf("  pgrep -c -u nobody -x sntl_a        %10.1f us   %6.2fx  (exit %d)\n", pgrep, 1.0, pgrep_rc);
    std::printf("  grep|cut, then ps -el|awk|wc (sh)   %10.1f us   %6.2fx  (exit %d)\n", pipeline,
                pipeline / pgrep, sh_rc);
    std::printf("  /bin/true (a program's start)       %10.1f us   %6.2fx  (exit %d)\n", start, start / pgrep,
                true_rc);
    std::printf("  the daemon's check, in the daemon   %10.1f us   (what it costs the running daemon; no "
                "program start)\n",
                inproc);
    benchverdict::line(whole <= pgrep, "the check as a program %.2fx pgrep as a program (goal <= 1x)", whole / pgrep);
    kill(g_init, SIGKILL);
    return count == 1 && whole_rc == 17 && whole <= pgrep ? 0 : 1;
}
