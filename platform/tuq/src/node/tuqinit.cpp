// tuqinit PROGRAM [ARG...]: runs PROGRAM (the subsystem controller) as the
// only child of the init of a new PID namespace, after the device classes
// have been filled from the node's interfaces (hwdev_sync).
//
// This process stays in the caller's namespace as the node's handle: it
// forwards SIGTERM, SIGINT and SIGHUP to the namespace's init as SIGTERM and
// ends with the init's status.  The init (PID 1 of the namespace) mounts a
// /proc of its namespace in a private mount namespace, starts PROGRAM, reaps
// every process that ends and, when PROGRAM ends, ends too, which ends every
// process left in the namespace.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "cluster_paths.h"

namespace {

// After a SIGTERM the controller has this long to end its subsystems.
constexpr int kTermGraceSec = 15;

[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "tuqinit: %s: %s\n", what, std::strerror(errno));
    _exit(127);
}

int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Mount events of this namespace must not reach the caller's namespace.
bool make_private() {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
    // Inside a chroot "/" is no mount point; /proc is the one that matters.
    return mount(nullptr, CL_PROC_DIR, nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The device classes are filled from the node's interfaces before anything
// of the node reads them.  A node without the program, or a failed run,
// still starts: the readers then report the missing class themselves.
void sync_devices() {
    if (access(CL_HWDEV_SYNC_PROG, X_OK) != 0) return;
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        execl(CL_HWDEV_SYNC_PROG, CL_HWDEV_SYNC_PROG, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "tuqinit: %s ended with status %d\n", CL_HWDEV_SYNC_PROG, exit_code(status));
}

[[noreturn]] void run_init(char **argv) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (mount("proc", CL_PROC_DIR, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        die("mount /proc");
    sync_devices();
    sigset_t mask, old;
    sigemptyset(&mask);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, &old);
    pid_t child = fork();
    if (child < 0) die("fork");
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        execv(argv[0], argv);
        die(argv[0]);
    }
    bool terminating = false;
    time_t term_at = 0;
    for (;;) {
        timespec tick{1, 0};
        siginfo_t si;
        int sig = sigtimedwait(&mask, &si, &tick);
        if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
            if (!terminating) kill(child, SIGTERM);
            terminating = true;
            term_at = time(nullptr);
        }
        for (;;) {
            int status;
            pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid <= 0) break;
            if (pid == child) _exit(exit_code(status));
        }
        if (terminating && time(nullptr) - term_at > kTermGraceSec) _exit(128 + SIGTERM);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: tuqinit /ABSOLUTE/PROGRAM [ARG...]\n");
        return 2;
    }
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) die("unshare");
    if (!make_private()) die("make mounts private");

    sigset_t mask, old;
    sigemptyset(&mask);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, &old);
    pid_t init = fork();
    if (init < 0) die("fork");
    if (init == 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        run_init(argv + 1);
    }
    for (;;) {
        siginfo_t si;
        int sig = sigwaitinfo(&mask, &si);
        if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) kill(init, SIGTERM);
        int status;
        pid_t pid = waitpid(init, &status, WNOHANG);
        if (pid == init) return exit_code(status);
        if (pid < 0 && errno != EINTR) return 127;
    }
}
