// Remote and preset commands over the daemon's remote-command frames.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "cfgbase_internal.h"
#include "cl_msgcat.h"
#include "cluster_paths.h"
#include "nodelinkd_common.h"

using cfgbase::Fd;
using cfgbase::msg16;

namespace {

constexpr const char *kWho = "rshexec";

int send_frame(int sock, const hostcmd_run_header &h, const void *data) {
    std::vector<unsigned char> buf(HCR_WORD_SIZE + h.msgsize);
    hcr_to_wire(hcr_encode(&h), buf.data());
    if (h.msgsize > 0) std::memcpy(buf.data() + HCR_WORD_SIZE, data, h.msgsize);
    return cfgbase::send_full(sock, buf.data(), buf.size());
}

// Restores the terminal settings of standard input when it goes.
class RawTerminal {
public:
    explicit RawTerminal(bool on) : on_(on) {
        if (on_) set_tty(&saved_, 0);
    }
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;
    ~RawTerminal() {
        if (on_) set_tty(&saved_, 1);
    }

private:
    bool on_;
    struct termios saved_ {};
};

// Where the output of the frames goes: the local descriptors, or the
// caller's buffer (what does not fit is dropped).
struct Sink {
    char *buf;
    int capacity;
    int stored = 0;

    bool put(unsigned fd, const char *data, size_t n) {
        if (buf == nullptr) {
            // Only standard output and error are the far side's to write:
            // any other descriptor of this process is not.
            if (fd != STDOUT_FILENO && fd != STDERR_FILENO) return n == 0;
            return cfgbase::send_full(static_cast<int>(fd), data, n) == 0;
        }
        size_t room = static_cast<size_t>(capacity - stored);
        size_t take = n < room ? n : room;
        std::memcpy(buf + stored, data, take);
        stored += static_cast<int>(take);
        return true;
    }
};

}  // namespace

extern "C" {

int rshexec(char *nodename, char *cmd, int flags, char *retbuf, int *size) {
    const char *term = std::getenv(CL_ENV_TERM);
    if (term != nullptr && std::strlen(term) > CL_MAX_TERM) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 20, "TERM environment variable is too long = %d\n",
                     static_cast<int>(std::strlen(term)));
        return -1;
    }
    const char *command = cmd != nullptr ? cmd : "";
    std::string line = term != nullptr ? std::string(term) + " " + command
                                       : std::string("dump ") + command;
    // A request line travels in one frame; the far side refuses anything
    // beyond 4096 bytes anyway, so this ends as a refused line does.
    if (line.size() > HCR_MAX_MSGSIZE) {
        std::fputs(msg16(22, "Communication error, see logfile\n"), stderr);
        errno = E2BIG;
        return -1;
    }

    Fd sock(cl_socket((flags & RSH_REXEC) != 0 ? REXEC : RSH));
    if (!sock.ok()) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 18, "%s: cannot open socket\n", kWho);
        return 1;
    }
    char node[CL_NODENAME_SIZE] = "";
    if (nodename != nullptr) std::strncpy(node, nodename, sizeof node - 1);
    int why = CL_REFUSED_UNSAID;
    if (cl_connect_why(sock.get(), node, &why) != 0) {
        // Always said: the result 1 is also a command's exit status.
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 19, "%s: cannot connect to node %s\n", kWho,
                     nodename != nullptr ? nodename : "");
        cl_connect_explain(kWho, nodename, why);
        return 1;
    }

    hostcmd_run_header first{};
    first.pseudo = (flags & RSH_TERMINAL) != 0 ? 1 : 0;
    first.msgsize = static_cast<unsigned>(line.size());
    if (send_frame(sock.get(), first, line.data()) != 0) return -1;

    Sink sink{retbuf, retbuf != nullptr && size != nullptr && *size > 0 ? *size : 0};
    bool have_status = false;
    int status = 0;
    {
        RawTerminal raw((flags & RSH_TERMINAL) != 0);
        bool forward_stdin = (flags & RSH_NO_STDIN) == 0;
        std::vector<char> data(HCR_MAX_MSGSIZE);
        for (;;) {
            pollfd pfd[2] = {{sock.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            // The remote command decides when it writes: no time-out here.
            int r = ::poll(pfd, forward_stdin ? 2 : 1, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                std::perror("select");
                break;
            }
            if (pfd[0].revents != 0) {
                unsigned char word[HCR_WORD_SIZE];
                if (cfgbase::read_full(sock.get(), word, sizeof word, -1) != 0) break;
                hostcmd_run_header h = hcr_decode(hcr_from_wire(word));
                // A begun frame's data is already on its way.
                if (h.msgsize > 0 && cfgbase::read_full(sock.get(), data.data(), h.msgsize,
                                                        cfgbase::answer_timeout_ms()) != 0)
                    break;
                if (!sink.put(h.output, data.data(), h.msgsize)) break;
                if (h.respcode != 0) {
                    status = static_cast<int>(h.response);
                    have_status = true;
                    break;
                }
            }
            if (forward_stdin && pfd[1].revents != 0) {
                ssize_t n;
                do n = ::read(STDIN_FILENO, data.data(), data.size());
                while (n < 0 && errno == EINTR);
                hostcmd_run_header h{};
                if (n > 0) {
                    h.msgsize = static_cast<unsigned>(n);
                } else {
                    h.input = 1;
                    forward_stdin = false;
                }
                // A far side that no longer reads (its command has ended)
                // may still have its output and status on the way: stop
                // forwarding and read on.
                if (send_frame(sock.get(), h, data.data()) != 0) forward_stdin = false;
            }
        }
    }
    if (retbuf != nullptr && size != nullptr) *size = sink.stored;
    if (!have_status) {
        std::fputs(msg16(22, "Communication error, see logfile\n"), stderr);
        // Which node, and which log: the connection's end is this node's
        // daemon's to see.
        char log[CL_DAEMON_LOG_PATH_SIZE];
        cl_daemon_log_path(log, sizeof log);
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 86, "%s: the connection to node %s ended before the command's exit "
                               "status came back: see the communication daemon's log %s on this node.\n",
                     kWho, nodename, log);
        return -1;
    }
    return status;
}

int hostcmd_run(char *node, char *cmd, char *buf, int *size) {
    return rshexec(node, cmd, 0, buf, size);
}

int hostpreset_run(char *node, char *cmd, char *buf, int *size) {
    return rshexec(node, cmd, RSH_REXEC, buf, size);
}

int set_tty(struct termios *oldtty, int restore) {
    if (restore != 0) return ::tcsetattr(STDIN_FILENO, TCSADRAIN, oldtty);
    struct termios tty {};
    int rc = ::tcgetattr(STDIN_FILENO, &tty);
    if (rc != 0) return rc;
    if (oldtty != nullptr) *oldtty = tty;
    tty.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    tty.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tty.c_iflag |= IGNPAR;
    tty.c_iflag &= ~static_cast<tcflag_t>(ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 0;
    return ::tcsetattr(STDIN_FILENO, TCSADRAIN, &tty);
}

}  // extern "C"
