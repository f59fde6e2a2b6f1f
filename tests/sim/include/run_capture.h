// Running a program from a test, a benchmark or the simulator: an argument
// vector with extra environment and a standard input, standard output and
// standard error captured, a time limit, the status decoded.  Header only;
// any thread (each call owns its pipes and its child).
#ifndef TESTS_SIM_RUN_CAPTURE_H
#define TESTS_SIM_RUN_CAPTURE_H

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "other_user.h"

namespace runcap {

struct Options {
    std::vector<std::string> env;  // NAME=VALUE set in the child's environment
                                   // (the caller's, or with uid other_user.h's
                                   // fixed one); a NAME alone removes it
    bool feed_input = false;       // false: standard input from /dev/null
    std::string input;             // with feed_input: written, then closed
    int timeout_ms = 60000;        // the child is killed (SIGKILL) after it
    int uid = -1;                  // >= 0: runs as that user and group id,
                                   // started as other_user.h starts one
    int gid = -1;                  // with uid: this group id instead
    std::function<void()> settle;  // with uid: run in the child as that
                                   // user, before the exec (settings of the
                                   // user's own: limits, mask, ...), while
                                   // its real and saved user are root's
                                   // (otheruser::become())
};

struct Result {
    std::string out, err;
    int status = -1;         // exit code, or 128 + signal; -1 not started
    bool exited = false;     // ended by exit (status is its code)
    int signal = 0;          // the signal that ended it
    bool timed_out = false;  // killed at the time limit
    bool ok() const { return exited && status == 0; }
};

// Runs argv: argv[0] with a '/' is executed as it is, else searched in
// PATH.  A program that cannot be started exits 127 (126 when the user
// cannot be taken); a child that outlives the limit is killed and reaped.
inline Result run(const std::vector<std::string> &argv, const Options &o = {}) {
    Result r;
    if (argv.empty()) return r;
    int out[2], err[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    if (pipe2(in, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        return r;
    }
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) close(fd);
        return r;
    }
    if (pid == 0) {
        // Another user's program gets none of the caller's session,
        // terminal, groups, descriptors, directory or environment, and
        // settles as that user while no process of that user can reach
        // this copy of the caller's memory (other_user.h).
        if (o.uid >= 0) {
            const gid_t gid = static_cast<gid_t>(o.gid >= 0 ? o.gid : o.uid);
            if (!otheruser::become({static_cast<uid_t>(o.uid), gid, {}}, {o.feed_input ? in[0] : -1, out[1], err[1]},
                                   {}, o.settle))
                _exit(126);
        } else {
            if (o.feed_input) {
                dup2(in[0], 0);
            } else {
                int null = open("/dev/null", O_RDONLY);
                if (null >= 0) dup2(null, 0);
            }
            dup2(out[1], 1);
            dup2(err[1], 2);
        }
        for (const std::string &e : o.env) {
            if (e.find('=') == std::string::npos)
                unsetenv(e.c_str());
            else
                putenv(const_cast<char *>(e.c_str()));
        }
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (argv[0].find('/') != std::string::npos)
            execv(args[0], args.data());
        else
            execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    close(in[0]);
    // The input goes in whole before the output is read: tests feed a few
    // lines, far less than a pipe holds.  A child that never reads it gets
    // EPIPE here, not a signal.
    if (o.feed_input) {
        struct sigaction ignore {}, old {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &old);
        for (size_t done = 0; done < o.input.size();) {
            ssize_t n = write(in[1], o.input.data() + done, o.input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        sigaction(SIGPIPE, &old, nullptr);
    }
    close(in[1]);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.timeout_ms);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        for (pollfd &p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            char buf[4096];
            ssize_t got = read(p.fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                close(p.fd);
                p.fd = -1;
                --open_count;
            } else {
                (&p == &fds[0] ? r.out : r.err).append(buf, static_cast<size_t>(got));
            }
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        r.exited = true;
        r.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
        r.status = 128 + r.signal;
    }
    return r;
}

}  // namespace runcap

#endif
