// Drives one service handler the way the daemon runs it: a forked child
// whose descriptors 0 and 1 are one end of a socket pair.
#ifndef NLK_SVC_HARNESS_H
#define NLK_SVC_HARNESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "nodelinkd_wire.h"
#include "other_user.h"

namespace svc {

class Child {
public:
    // Runs fn(service) in a child; its exit status is the handler's result.
    Child(int (*fn)(int), int service) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(sv[0]);
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            if (sv[1] > 1) close(sv[1]);
            // As the daemon's service child: nothing else of this process.
            close_range(3, ~0u, 0);
            _exit(fn(service) & 0xff);
        }
        close(sv[1]);
        fd_ = sv[0];
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() {
        if (fd_ >= 0) close(fd_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int fd() const { return fd_; }
    pid_t pid() const { return pid_; }
    // The handler's exit status, -1 when it does not end within `ms`.
    int wait(int ms = 20000) {
        for (int t = 0; t < ms; t += 10) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            usleep(10000);
        }
        return -1;
    }
    void close_write() { shutdown(fd_, SHUT_WR); }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

inline bool read_exact(int fd, void *buf, size_t n, int ms = 20000) {
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, ms) <= 0) return false;
        ssize_t r = read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

inline bool write_all(int fd, const void *buf, size_t n) {
    const auto *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

inline bool write_all_fd(int fd, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

inline bool send_frame(int fd, hostcmd_run_header h, const std::string &data) {
    h.msgsize = static_cast<unsigned>(data.size());
    unsigned char w[HCR_WORD_SIZE];
    hcr_to_wire(hcr_encode(&h), w);
    return write_all(fd, w, sizeof w) && write_all(fd, data.data(), data.size());
}

// What came back from a remote-shell exchange.
struct Result {
    std::string out, err;
    int status = -1;  // -1: no last frame
};

inline Result collect(int fd, int ms = 20000) {
    Result r;
    for (;;) {
        unsigned char w[HCR_WORD_SIZE];
        if (!read_exact(fd, w, sizeof w, ms)) return r;
        hostcmd_run_header h = hcr_decode(hcr_from_wire(w));
        std::string data(h.msgsize, '\0');
        if (h.msgsize > 0 && !read_exact(fd, data.data(), h.msgsize, ms)) return r;
        if (h.output == 1) r.out += data;
        if (h.output == 2) r.err += data;
        if (h.respcode) {
            r.status = static_cast<int>(h.response);
            return r;
        }
    }
}

inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0644) {
    std::string dir = path.substr(0, path.rfind('/'));
    std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0) return;
    std::ofstream(path, std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Root's scratch: a new directory "<parent>/<prefix>.XXXXXX", 0700, that no
// other user reaches (nor replaces what lies in it); empty on failure.
inline std::string private_dir(const std::string &prefix, const std::string &parent = "/root") {
    std::string tmpl = parent + "/" + prefix + ".XXXXXX";
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

// Makes `path` as a new file of root's (never through an object already
// there: a link, a file of another user), with `text` and `mode`.
inline bool create_new(const std::string &path, const std::string &text, mode_t mode = 0644) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = write_all_fd(fd, text) && fchmod(fd, mode) == 0;
    close(fd);
    return ok;
}

// What a regular file at `path` holds, read without following a link (the
// file may be another user's); empty when it is anything else.
inline std::string read_no_link(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// The local user nobody tries to read each of `files`, to append to it and
// to make it a program: the lines "read <file>", "appended <file>" and
// "chmod <file>" for each try that worked (a read shows that nobody reached
// the file), then "tried" once all ran.  The names hold no blank or quote.
inline std::string nobody_writes(const std::vector<std::string> &files) {
    std::string script = "for f in";
    for (const std::string &f : files) script += " " + f;
    script += "; do cat $f >/dev/null 2>&1 && echo read $f; echo evil >> $f 2>/dev/null && echo appended $f; "
              "chmod 755 $f 2>/dev/null && echo chmod $f; done; echo tried";
    std::string seen;
    if (FILE *p = popen((otheruser::command() + "sh -c '" + script + "'").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr) seen += buf;
        pclose(p);
    }
    return seen;
}

}  // namespace svc

#endif
