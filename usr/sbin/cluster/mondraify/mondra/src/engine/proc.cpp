// The engine's program runner.
#include "proc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cluster_paths.h"

namespace mondra_proc {

// Forks a child that sets up its descriptors and execs, while the parent reads the exec status,
// then the output to its end, and only then waits. Draining before waitpid keeps a child that
// writes more than the pipe holds from blocking forever. Both pipes are close-on-exec, so the
// program keeps only the copies dup2 made.
int run(const char *path, char *const argv[], const std::vector<std::string> &env, std::string *out, int exec_failure,
        bool *started, unsigned timeout_seconds, bool *executed) {
    *started = false;
    if (executed != nullptr) *executed = false;
    int p[2] = {-1, -1};
    if (out != nullptr && pipe2(p, O_CLOEXEC) != 0) return errno;
    // Closed by a successful exec: a byte on it says the exec failed.
    int x[2] = {-1, -1};
    if (executed != nullptr && pipe2(x, O_CLOEXEC) != 0) {
        // Saved first, since close may change errno.
        int e = errno;
        if (out != nullptr) {
            close(p[0]);
            close(p[1]);
        }
        return e;
    }
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        for (int fd : {p[0], p[1], x[0], x[1]})
            if (fd >= 0) close(fd);
        return e;
    }
    if (pid == 0) {
        // Standard input may be a connection (the remote role's): a program
        // never reads it.
        int null_fd = open(CL_DEV_NULL, O_RDWR);
        if (null_fd >= 0) dup2(null_fd, 0);
        if (out != nullptr) {
            dup2(p[1], 1);
            if (null_fd >= 0) dup2(null_fd, 2);
        }
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        // The alarm outlives exec: the program ends when its time is up.
        if (timeout_seconds > 0) {
            // An ignored signal stays ignored across exec, so without the default action the alarm
            // would not end the program.
            signal(SIGALRM, SIG_DFL);
            alarm(timeout_seconds);
        }
        execv(path, argv);
        if (x[1] >= 0) {
            char failed = 1;
            ssize_t ignored = write(x[1], &failed, 1);
            (void)ignored;
        }
        _exit(exec_failure);
    }
    *started = true;
    if (executed != nullptr) {
        // While the parent held this write end, the read below could never see end of file. A
        // successful exec gives n 0, a failed one delivers the byte and gives n 1.
        close(x[1]);
        char failed = 0;
        ssize_t n;
        while ((n = read(x[0], &failed, 1)) < 0 && errno == EINTR) {
        }
        *executed = n == 0;
        close(x[0]);
    }
    if (out != nullptr) {
        // Dropped for the same reason: the loop ends only when no writer is left.
        close(p[1]);
        out->clear();
        char buf[4096];
        for (ssize_t n; (n = read(p[0], buf, sizeof buf)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            out->append(buf, static_cast<size_t>(n));
        }
        close(p[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace mondra_proc
