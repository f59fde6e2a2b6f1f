/*
 * Starts a node as a child process and stops it again, polling against a steady-clock deadline
 * both times. Only the process that booted a node can halt it, since waitpid reaps only the
 * caller's own children.
 */
#include "tuq_node.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tuq.h"

namespace {
using Clock = std::chrono::steady_clock;

// Polling interval while waiting for the controller or for tuqinit to end.
constexpr int kPollMs = 10;

bool wait_exit(pid_t pid, int timeout_ms, int &status) {
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return false;
        // Checked after waitpid, so a timeout of 0 still polls once.
        if (Clock::now() >= until) return false;
        usleep(kPollMs * 1000);
    }
}
}  // namespace

extern "C" pid_t tuq_node_boot(const char *init_prog, const char *mstr_prog, const char *log,
                               int timeout_ms) {
    if (!init_prog || !mstr_prog) return -1;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The node must not outlive its creator.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before the prctl sends no signal; the changed parent pid reveals it.
        if (getppid() != parent) _exit(127);
        if (log) {
            int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
        }
        execl(init_prog, init_prog, mstr_prog, static_cast<char *>(nullptr));
        _exit(127);
    }
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (tuqaddinet() == 0) return pid;
        int status;
        // This reaps the child, so its pid must not be signalled afterwards.
        if (waitpid(pid, &status, WNOHANG) == pid) return -1;
        if (Clock::now() >= until) break;
        usleep(kPollMs * 1000);
    }
    int status;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

extern "C" int tuq_node_halt(pid_t node, int timeout_ms) {
    if (node <= 0) return -1;
    int status;
    kill(node, SIGTERM);
    // The raw wait status is returned: exit code 3 arrives as 768.
    if (wait_exit(node, timeout_ms, status)) return status;
    // The init in tuqinit asks for SIGKILL when its parent dies, so killing the handle ends the
    // namespace too.
    kill(node, SIGKILL);
    if (waitpid(node, &status, 0) == node) return status;
    return -1;
}
