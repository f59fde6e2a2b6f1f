// Starting another program: fork, exec from an argument vector, a pipe that
// reports a failed exec, a time limit.  See cl_run.h.
#include "cl_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "cluster_paths.h"

namespace clrun {

namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Milliseconds left until the deadline (-1: no deadline, 0: passed).
int left_ms(bool limited, Clock::time_point deadline) {
    if (!limited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Ends the child and everything it started that stayed in its process
// group (a shell's commands, their own children).
void kill_group(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// In the child: its own process group, descriptors, environment, exec; on
// failure the errno goes through the report pipe.  Only async-signal-safe
// calls and the environment updates, which the child owns.
[[noreturn]] void child(const std::vector<std::string> &argv, const Options &o, int out_w, int report_w,
                        int in_r, int err_w) {
    ::setpgid(0, 0);
    if (in_r >= 0) ::dup2(in_r, STDIN_FILENO);
    if (o.quiet || o.capture) {
        int null_fd = ::open(CL_DEV_NULL, O_WRONLY);
        if (null_fd >= 0) {
            if (o.quiet) ::dup2(null_fd, STDERR_FILENO);
            if (o.quiet && out_w < 0) ::dup2(null_fd, STDOUT_FILENO);
            ::close(null_fd);
        }
    }
    if (out_w >= 0) ::dup2(out_w, STDOUT_FILENO);
    if (err_w >= 0) ::dup2(err_w, STDERR_FILENO);
    for (const std::string &e : o.env) ::putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    int err = errno;
    ssize_t ignored = ::write(report_w, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

Started::Started(const std::vector<std::string> &argv, const Options &o) : options_(o) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        start_errno_ = ENOENT;
        return;
    }
    int report[2] = {-1, -1}, out[2] = {-1, -1}, in[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int *fd : {&report[0], &report[1], &out[0], &out[1], &in[0], &in[1], &err[0], &err[1]}) close_fd(*fd);
    };
    if (::pipe2(report, O_CLOEXEC) != 0 || (o.capture && ::pipe2(out, O_CLOEXEC) != 0) ||
        (o.hold_errors && !o.quiet && ::pipe2(err, O_CLOEXEC) != 0) ||
        // Standard input is a socket, not a pipe: send() with MSG_NOSIGNAL
        // reports a child that stopped reading as EPIPE instead of a SIGPIPE.
        (o.feed_input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)) {
        start_errno_ = errno;
        close_all();
        return;
    }
    deadline_ = Clock::now() + std::chrono::milliseconds(o.timeout_ms > 0 ? o.timeout_ms : 0);
    pid_ = ::fork();
    if (pid_ < 0) {
        start_errno_ = errno;
        close_all();
        return;
    }
    if (pid_ == 0) child(argv, o, out[1], report[1], in[1], err[1]);
    // Also here, so that the group exists before a time-out can end it,
    // whichever of the two runs first.
    ::setpgid(pid_, pid_);
    for (int *fd : {&report[1], &out[1], &in[1], &err[1]}) close_fd(*fd);
    if (in[0] >= 0) {
        ::shutdown(in[0], SHUT_RD);
        ::fcntl(in[0], F_SETFL, ::fcntl(in[0], F_GETFL) | O_NONBLOCK);
    }
    report_ = report[0];
    out_ = out[0];
    in_ = in[0];
    err_ = err[0];
}

Started::~Started() {
    if (pid_ > 0 && !finished_) {
        kill_group(pid_);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (int *fd : {&report_, &out_, &in_, &err_}) close_fd(*fd);
}

Result Started::finish() {
    Result r;
    if (finished_ || pid_ <= 0) {
        r.code = finished_ ? ECHILD : start_errno_;
        return r;
    }
    finished_ = true;
    const Options &o = options_;
    const bool limited = o.timeout_ms > 0;
    bool timed_out = false;
    std::size_t fed = 0;

    // The report pipe closes at the exec (or carries its errno); the output
    // pipes close when the child and whatever it started are done with them.
    int exec_errno = 0;
    for (;;) {
        int n = ::read(report_, &exec_errno, sizeof exec_errno);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<int>(sizeof exec_errno)) exec_errno = 0;
        break;
    }
    close_fd(report_);

    if (in_ >= 0 && exec_errno != 0) close_fd(in_);
    while (out_ >= 0 || in_ >= 0 || err_ >= 0) {
        if (in_ >= 0 && fed == o.input.size()) {
            close_fd(in_);  // end of the child's input
            continue;
        }
        int wait = left_ms(limited, deadline_);
        if (wait == 0) {
            timed_out = true;
            break;
        }
        pollfd p[3] = {{out_, POLLIN, 0}, {in_, POLLOUT, 0}, {err_, POLLIN, 0}};
        int ready = ::poll(p, 3, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        if (in_ >= 0 && p[1].revents != 0) {
            ssize_t n = ::send(in_, o.input.data() + fed, o.input.size() - fed, MSG_NOSIGNAL);
            if (n > 0) fed += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN) close_fd(in_);
        }
        char buf[4096];
        if (err_ >= 0 && p[2].revents != 0) {
            ssize_t n = ::read(err_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close_fd(err_);
            } else {
                for (ssize_t at = 0; at < n;) {
                    ssize_t w = ::write(STDERR_FILENO, buf + at, static_cast<std::size_t>(n - at));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) break;  // the caller's standard error is gone: the text is dropped
                    at += w;
                }
            }
        }
        if (out_ >= 0 && p[0].revents != 0) {
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close_fd(out_);
                continue;
            }
            if (r.out.size() < o.max_bytes)
                r.out.append(buf, std::min(static_cast<std::size_t>(n), o.max_bytes - r.out.size()));
        }
    }
    close_fd(out_);
    close_fd(in_);
    close_fd(err_);
    if (timed_out) kill_group(pid_);

    // Wait for the child within what is left of the limit: a pidfd says
    // when it ended; without one, short sleeps.
    int status = 0;
    int pidfd = timed_out ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    for (;;) {
        pid_t w = ::waitpid(pid_, &status, timed_out ? 0 : WNOHANG);
        if (w == pid_) break;
        if (w < 0 && errno != EINTR) break;
        if (w == 0) {
            int wait = left_ms(limited, deadline_);
            if (wait == 0) {
                timed_out = true;
                kill_group(pid_);
                continue;
            }
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                ::poll(&p, 1, wait);
            } else {
                ::usleep(1000);
            }
        }
    }
    close_fd(pidfd);

    if (exec_errno != 0) {
        r.how = Result::not_started;
        r.code = exec_errno;
    } else if (timed_out) {
        r.how = Result::timed_out;
        r.code = 0;
    } else if (WIFEXITED(status)) {
        r.how = Result::exited;
        r.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.how = Result::signalled;
        r.code = WTERMSIG(status);
    }
    return r;
}

Result run(const std::vector<std::string> &argv, const Options &o) { return Started(argv, o).finish(); }

Result shell(const char *fixed_command, const Options &o) {
    return run({CL_SHELL_PROG, "-c", fixed_command != nullptr ? fixed_command : ""}, o);
}

}  // namespace clrun
