// as_user: runs a command as another user from a shell text of a test (a
// node's command line, system(), popen()), in place of setpriv, which keeps
// the caller's session, terminal and descriptors.
//
//   as_user --reuid=USER --regid=GROUP (--clear-groups | --groups=G,...) [--] [NAME=VALUE...] COMMAND [ARG...]
//
// Users and groups by name or number.  The command runs through
// otheruser::become(): a session of its own without a controlling
// terminal, otheruser::environment() and the variables named before it
// (none of this program's own environment, which is its caller's), and
// pipes of this program's as standard input, output and
// error, which it passes on to and from its own (input only when it is not
// a terminal: a terminal stays root's, the command reads "/dev/null"), until
// the command and whatever it left holding them have closed them.  It ends
// as the command did: with its exit status, or by the same signal.  A
// signal that ends a shell's job (TERM, INT, HUP, QUIT) is passed on to the
// command's process group, as a terminal's would reach its job.  When this
// program is killed, a keeper it left behind (root's, in a session of its
// own) kills the command's whole process group: nothing the command
// started outlives it there.
// 126: the user cannot be taken; 127: the command cannot be run.
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "other_user.h"

namespace {

constexpr int kCannotBecome = 126;
constexpr int kCannotRun = 127;

int usage() {
    std::fprintf(stderr,
                 "usage: as_user --reuid=USER --regid=GROUP (--clear-groups | --groups=G,...) [--] [NAME=VALUE...] "
                 "COMMAND [ARG...]\n");
    return kCannotBecome;
}

bool number(const std::string &s, unsigned long &out) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::strtoul(s.c_str(), nullptr, 10);
    return true;
}

bool user_id(const std::string &s, uid_t &out) {
    unsigned long n;
    if (number(s, n)) {
        out = static_cast<uid_t>(n);
        return true;
    }
    const passwd *pw = getpwnam(s.c_str());
    if (pw == nullptr) return false;
    out = pw->pw_uid;
    return true;
}

bool group_id(const std::string &s, gid_t &out) {
    unsigned long n;
    if (number(s, n)) {
        out = static_cast<gid_t>(n);
        return true;
    }
    const group *gr = getgrnam(s.c_str());
    if (gr == nullptr) return false;
    out = gr->gr_gid;
    return true;
}

// Writes all of `n` bytes; false when the reader is gone.
bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    otheruser::Ids ids{0, 0, {}};
    bool have_user = false, have_group = false, have_groups = false;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.rfind("--reuid=", 0) == 0) {
            have_user = user_id(a.substr(8), ids.uid);
            if (!have_user) return usage();
        } else if (a.rfind("--regid=", 0) == 0) {
            have_group = group_id(a.substr(8), ids.gid);
            if (!have_group) return usage();
        } else if (a == "--clear-groups") {
            have_groups = true;
        } else if (a.rfind("--groups=", 0) == 0) {
            have_groups = true;
            std::string list = a.substr(9) + ",";
            for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
                gid_t g;
                if (!group_id(list.substr(at, comma - at), g)) return usage();
                ids.groups.push_back(g);
            }
        } else {
            return usage();
        }
    }
    // The variables named for the command.
    const int named = i;
    while (i < argc && std::strchr(argv[i], '=') != nullptr && argv[i][0] != '=') ++i;
    // Root's own ids are never taken by default: every id is named.
    if (!have_user || !have_group || !have_groups || i >= argc) return usage();

    // A terminal on standard input stays root's: the command reads /dev/null.
    const bool feed = isatty(STDIN_FILENO) == 0;
    // go: the command starts once the keeper holds its process group;
    // life: this program's end, as the keeper sees it (EOF without a byte:
    // killed).
    int in[2] = {-1, -1}, out[2], err[2], go[2], life[2];
    if ((feed && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        pipe2(go, O_CLOEXEC) != 0 || pipe2(life, O_CLOEXEC) != 0) {
        std::perror("as_user: pipe");
        return kCannotRun;
    }
    sigset_t passed, old;
    sigemptyset(&passed);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&passed, s);
    sigprocmask(SIG_BLOCK, &passed, &old);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("as_user: fork");
        return kCannotRun;
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (!otheruser::become(ids, {feed ? in[0] : -1, out[1], err[1]}, {go[0]})) _exit(kCannotBecome);
        for (int k = named; k < i; ++k)
            if (putenv(argv[k]) != 0) _exit(kCannotBecome);
        char c;
        ssize_t n;
        while ((n = read(go[0], &c, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) _exit(kCannotRun);
        close(go[0]);
        execvp(argv[i], argv + i);
        const int e = errno;
        std::fprintf(stderr, "as_user: %s: %s\n", argv[i], std::strerror(e));
        _exit(e == ENOENT ? kCannotRun : kCannotBecome);
    }
    // The keeper: root's, in a session of its own (a signal to this
    // program's process group does not reach it), holding nothing but its
    // end of `life`.  When this program ends without saying so, it was
    // killed: the command's process group goes with it.
    const pid_t keeper = fork();
    if (keeper == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (setsid() < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
            dup2(life[0], 3) < 0 || close_range(4, ~0U, 0) != 0) {
            kill(-child, SIGKILL);
            _exit(1);
        }
        char c;
        ssize_t n;
        while ((n = read(3, &c, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) kill(-child, SIGKILL);
        _exit(0);
    }
    close(life[0]);
    close(go[0]);
    if (keeper < 0) {
        std::perror("as_user: fork");
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return kCannotRun;
    }
    if (write(go[1], "g", 1) != 1) {
        std::perror("as_user: start");
        kill(child, SIGKILL);
    }
    close(go[1]);
    // The command's words and variables leave this program's command line
    // (what /proc shows of it): a secret among them stays the command's.
    for (int k = named; k < argc; ++k) std::memset(argv[k], 0, std::strlen(argv[k]));
    if (feed) close(in[0]);
    close(out[1]);
    close(err[1]);
    const int sigs = signalfd(-1, &passed, SFD_CLOEXEC);
    // A reader that went away is seen as EPIPE; the command then finds its
    // own pipe closed, as it would have found ours.
    signal(SIGPIPE, SIG_IGN);

    // fds: [0] our input (while it goes to the command), [1] the command's
    // input pipe (while a chunk waits), [2] and [3] its output and error,
    // [4] the signals passed on.
    std::string pending;
    bool input_open = feed;
    pollfd fds[5] = {{feed ? STDIN_FILENO : -1, POLLIN, 0},
                     {-1, POLLOUT, 0},
                     {out[0], POLLIN, 0},
                     {err[0], POLLIN, 0},
                     {sigs, POLLIN, 0}};
    while (fds[2].fd >= 0 || fds[3].fd >= 0) {
        fds[0].fd = input_open && pending.empty() ? STDIN_FILENO : -1;
        fds[1].fd = input_open && !pending.empty() ? in[1] : -1;
        if (poll(fds, 5, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buf[65536];
        if (fds[0].fd >= 0 && fds[0].revents != 0) {
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0) {
                pending.assign(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                input_open = false;
                close(in[1]);
            }
        }
        if (fds[1].fd >= 0 && fds[1].revents != 0) {
            ssize_t n = write(in[1], pending.data(), pending.size());
            if (n > 0) {
                pending.erase(0, static_cast<size_t>(n));
            } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
                // The command closed its input.
                input_open = false;
                close(in[1]);
            }
        }
        for (int k : {2, 3}) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !write_all(k == 2 ? STDOUT_FILENO : STDERR_FILENO, buf, static_cast<size_t>(n))) {
                close(fds[k].fd);
                fds[k].fd = -1;
            }
        }
        if (fds[4].fd >= 0 && fds[4].revents != 0) {
            signalfd_siginfo si;
            if (read(sigs, &si, sizeof si) == static_cast<ssize_t>(sizeof si))
                kill(-child, static_cast<int>(si.ssi_signo));
        }
    }
    if (input_open) close(in[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Ended by itself: the keeper leaves the command's group alone.
    if (write(life[1], "e", 1) == 1) {
        close(life[1]);
        while (waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Ended by a signal: so does this program, for the shell to see.
    const int sig = WTERMSIG(status);
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    return 128 + sig;
}
