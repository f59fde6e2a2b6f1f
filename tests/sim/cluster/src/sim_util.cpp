/*
 * Wraps the system calls the simulator leans on: running and ending child processes under a time
 * limit, small file reads and writes, and single-message exchanges over a Unix socket that can
 * carry descriptors. System call failures come back as return values or text, so callers have to
 * test results. Time limits become deadlines on the steady clock, and run_program hands what is
 * left of its own to wait_child and falls back on end_child. Both message functions share the same
 * size and descriptor limits, so whatever one agrees to send the other has room for.
 */
#include "sim_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace clustersim {
namespace {
using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait forever"; a deadline already
// passed becomes one non-blocking check.
int remaining_ms(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Descriptors one message may carry.
constexpr size_t kMaxFds = 8;
constexpr size_t kMaxMessage = 8192;
}  // namespace

// When no candidate is executable the first is returned anyway, so the caller never gets null and
// the failed execv names a path in its error text.
const char *ip_command() {
    static const char *const kPlaces[] = {"/usr/sbin/ip", "/usr/bin/ip", "/sbin/ip", "/bin/ip"};
    for (const char *p : kPlaces)
        if (access(p, X_OK) == 0) return p;
    return kPlaces[0];
}

std::string bridge_name(int net) { return "br" + std::to_string(net); }
std::string hub_port(int node, int net) {
    return "n" + std::to_string(node) + "e" + std::to_string(net);
}

// Expects the status of a child that has ended, not one merely stopped. A child ended by SIGKILL
// (9) gives 128 + 9 = 137.
int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls with pauses that double from 500 us up to 16 ms, so a quick exit is noticed soon and a
// long wait costs little. The child is checked before the deadline, so a timeout of 0 still reaps
// one that has already ended. False means either a timeout or a waitpid failure; status is then
// meaningless.
bool wait_child(pid_t pid, int timeout_ms, int &status) {
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int pause_us = 500;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return false;
        if (Clock::now() >= until) return false;
        usleep(pause_us);
        if (pause_us < 10000) pause_us *= 2;
    }
}

int end_child(pid_t pid, int grace_ms, bool hard) {
    // kill treats 0 and negative numbers as process groups or all processes, so they must not
    // reach it.
    if (pid <= 0) return -1;
    int status;
    if (!hard) {
        kill(pid, SIGTERM);
        if (wait_child(pid, grace_ms, status)) return status;
    }
    kill(pid, SIGKILL);
    if (wait_child(pid, 10000, status)) return status;
    return -1;
}

int run_program(const std::vector<std::string> &argv, const std::string &input,
                std::string &err, int timeout_ms, void (*before_exec)(void *), void *arg) {
    int in[2], errp[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    Fd in_r(in[0]), in_w(in[1]);
    if (pipe2(errp, O_CLOEXEC) != 0) return -1;
    Fd err_r(errp[0]), err_w(errp[1]);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The signal mask survives fork and exec; without this the program would inherit whatever
        // signals the caller has blocked.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (before_exec) before_exec(arg);
        int null = open("/dev/null", O_WRONLY);
        // dup2 leaves close-on-exec off on the copies, so they stay open across execv while the
        // pipes' own ends close.
        if (dup2(in_r.get(), 0) < 0 || dup2(null, 1) < 0 || dup2(err_w.get(), 2) < 0) _exit(127);
        std::vector<char *> args;
        for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv failed: the reason travels through the error pipe into err, with
        // exit code 127.
        std::string why = errno_text("cannot run " + argv[0]);
        if (write(2, why.data(), why.size()) < 0) _exit(127);
        _exit(127);
    }
    in_r.reset();
    // The parent's copy of the write end has to go, or the read loop below would never see end of
    // file.
    err_w.reset();
    // The inputs are small (a few lines of `ip -batch`): the pipe holds them.
    if (!input.empty() &&
        write(in_w.get(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        err = "short write to " + argv[0];
    }
    // Closing the pipe is what tells a program reading standard input that the batch is complete.
    in_w.reset();
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pollfd p{err_r.get(), POLLIN, 0};
        int n = poll(&p, 1, remaining_ms(until));
        if (n < 0 && errno == EINTR) continue;
        // A timeout leaves the loop just as end of file does; wait_child then has 0 ms left, and a
        // program still running is killed and reported as 124.
        if (n <= 0) break;
        char buf[1024];
        ssize_t got = read(err_r.get(), buf, sizeof buf);
        if (got <= 0) break;
        err.append(buf, static_cast<size_t>(got));
    }
    int status;
    if (!wait_child(pid, remaining_ms(until), status)) {
        end_child(pid, 0, true);
        return 124;
    }
    return exit_code(status);
}

unsigned long long start_time(pid_t pid) {
    std::string s = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process name may itself contain blanks or parentheses, so counting starts after the last
    // ')'.
    size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    // Field 3 (state) is the first after the name; start time is field 22.
    for (int i = 3; i <= 22; ++i)
        if (!(rest >> field)) return 0;
    return std::strtoull(field.c_str(), nullptr, 10);
}

// A missing or unreadable file gives the same empty string as an empty one.
std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool write_file(const std::string &path, const std::string &text, int mode) {
    Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return false;
    return write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Reads errno when called, so call it before anything else can change errno.
std::string errno_text(const std::string &what) { return what + ": " + std::strerror(errno); }

std::string make_dirs(const std::string &path, int mode) {
    // For "/a/b" the passes create "/a" and then "/a/b": the last find returns npos, which makes
    // substr take the whole path and ends the loop.
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        std::string cur = path.substr(0, pos);
        if (mkdir(cur.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return errno_text("mkdir " + cur);
    }
    return {};
}

bool send_message(int fd, const std::string &text, const std::vector<int> &fds) {
    if (fds.size() > kMaxFds || text.size() > kMaxMessage) return false;
    iovec iov{const_cast<char *>(text.data()), text.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)] = {};
    if (!fds.empty()) {
        msg.msg_control = control;
        // The buffer length counts padding (CMSG_SPACE), while cmsg_len below does not (CMSG_LEN);
        // the receiver derives the descriptor count from the latter.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    for (;;) {
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<size_t>(n) == text.size();
        if (errno != EINTR) return false;
    }
}

// The timeout covers only the wait for a message. A closed peer returns false, and so does a
// truncated message, though its descriptors have by then been added to fds.
bool receive_message(int fd, std::string &text, std::vector<Fd> *fds, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    std::vector<char> buf(kMaxMessage);
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // With a 16-byte header, five descriptors give cmsg_len 36, and (36 - 16) / 4 = 5.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int got;
            std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
            // The kernel has already installed the descriptors in this process, so unwanted ones
            // must be closed or they leak.
            if (fds) fds->emplace_back(got);
            else close(got);
        }
    }
    text.assign(buf.data(), static_cast<size_t>(n));
    return (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
}

Fd connect_control(const std::string &state_dir, std::string &err) {
    std::string path = state_dir + "/" + kControlName;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // An equal length is refused too, because the copy below includes the terminating null byte.
    if (path.size() >= sizeof a.sun_path) {
        err = "state directory path too long: " + state_dir;
        return Fd();
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    Fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
        err = errno_text("socket");
        return Fd();
    }
    if (connect(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        err = errno_text("no simulated cluster in " + state_dir);
        return Fd();
    }
    return fd;
}

std::vector<std::string> words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace clustersim
