// Requests on the daemon's local socket.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cfgbase_internal.h"
#include "cl_msgcat.h"
#include "cluster_paths.h"
#include "nodelinkd_common.h"

namespace cfgbase {

namespace {

// The daemon's network time-out (its option -t, default 5 s): it answers a
// request record at once, so this is ample for every plain answer.
constexpr int kAnswerTimeoutMs = 5000;
// Naming a node that is down makes the daemon log in first: at most two
// attempts, each an address search (about 3.2 s), a connect (3 s) and up
// to three reads of one network time-out.  Twice that with room to spare.
constexpr int kConnectTimeoutMs = 60000;

// Atomic because cl_set_daemon_timeouts may change these process-wide values while another thread
// is waiting on a request.
std::atomic<int> g_answer_ms{kAnswerTimeoutMs};
std::atomic<int> g_connect_ms{kConnectTimeoutMs};

}  // namespace

// catgets returns the given text when the catalogue lacks the message, so text must be a complete
// message in itself.
const char *msg16(int number, const char *text) {
    return catgets(get_catd(CL_UTILITIES_CAT), 16, number, const_cast<char *>(text));
}

int answer_timeout_ms() { return g_answer_ms.load(); }
int connect_timeout_ms() { return g_connect_ms.load(); }

// Returns 0 only once all len bytes are in; on -1 the buffer may be partly filled and the count is
// lost. The time-out applies to each wait for data, not to the whole read, so a slow sender can
// stretch the total. A negative time-out waits without limit.
int read_full(int fd, void *buf, size_t len, int timeout_ms) {
    auto *p = static_cast<char *>(buf);
    while (len > 0) {
        if (timeout_ms >= 0) {
            pollfd pfd{fd, POLLIN, 0};
            int r = ::poll(&pfd, 1, timeout_ms);
            if (r < 0) {
                // The wait starts again with the full time-out after a signal.
                if (errno == EINTR) continue;
                return -1;
            }
            if (r == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
        }
        ssize_t n = ::read(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            // End of stream before len bytes is an error with its own errno value, which
            // cl_socket_quiet relies on to recognise a refused service.
            errno = ECONNRESET;
            return -1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

int send_full(int fd, const void *buf, size_t len) {
    const auto *p = static_cast<const char *>(buf);
    while (len > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process.
        ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        // send works on sockets only; the remote-command code also writes to standard output and
        // error through here, which may be files or terminals.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// Clears the whole field first, so no stale bytes travel in a record that is sent as raw memory.
// The width must be at least 1. With width 4, "abcdef" is stored as "abc" and a terminator.
void fill_field(char *field, size_t width, const char *value) {
    std::memset(field, 0, width);
    if (value == nullptr) return;
    size_t n = ::strnlen(value, width - 1);
    std::memcpy(field, value, n);
}

}  // namespace cfgbase

using cfgbase::Fd;
using cfgbase::fill_field;
using cfgbase::msg16;

extern "C" {

// Zero or less brings back the default, so an unlimited wait cannot be set here.
void cl_set_daemon_timeouts(int answer_ms, int connect_ms) {
    cfgbase::g_answer_ms = answer_ms > 0 ? answer_ms : cfgbase::kAnswerTimeoutMs;
    cfgbase::g_connect_ms = connect_ms > 0 ? connect_ms : cfgbase::kConnectTimeoutMs;
}

// Opens a request in one exchange: a client record carrying the service number goes out, and a
// record of the same size must come back marked accepted. The caller then owns the returned
// descriptor. On failure the step that failed is named and errno tells why; on success failed_step
// is left untouched.
int cl_socket_quiet(int service, const char **failed_step) {
    const char *unused = nullptr;
    const char *&step = failed_step != nullptr ? *failed_step : unused;
    Fd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!sock.ok()) {
        step = "socket";
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed, so copying one byte less than the field keeps it terminated.
    std::strncpy(addr.sun_path, NLK_LOCAL_SOCKET, sizeof addr.sun_path - 1);
    if (::connect(sock.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        step = "connect";
        return -1;
    }
    client rec{};
    rec.type = static_cast<uint32_t>(service);
    if (cfgbase::send_full(sock.get(), &rec, sizeof rec) != 0) {
        step = "write";
        return -1;
    }
    if (cfgbase::read_full(sock.get(), &rec, sizeof rec, cfgbase::answer_timeout_ms()) != 0) {
        // The daemon refuses a service by closing the connection.
        if (errno == ECONNRESET) errno = ECONNREFUSED;
        step = "read";
        return -1;
    }
    if (rec.type != CL_CLIENT_ACCEPTED) {
        // Gives an explicit refusal the same errno as a connection the daemon simply closed.
        errno = ECONNREFUSED;
        step = "read";
        return -1;
    }
    return sock.release();
}

int cl_socket(int service) {
    const char *step = nullptr;
    int sock = cl_socket_quiet(service, &step);
    // Each failure path of cl_socket_quiet sets step, so it is not null here.
    if (sock < 0) std::perror(step);
    return sock;
}

int cl_connect(int sock, char *nodename) { return cl_connect_why(sock, nodename, nullptr); }

// Second exchange on a socket from cl_socket, asking the daemon to link it to a node. nodename is
// both input and output: it must have room for the longest name the reply field can hold, and
// cl_get_addr parses what comes back as an address.
int cl_connect_why(int sock, char *nodename, int *why) {
    int unused = 0;
    int &reason = why != nullptr ? *why : unused;
    // Set before anything can fail, so a broken exchange or an unlisted reply type leaves the
    // reason as unsaid.
    reason = CL_REFUSED_UNSAID;
    if (nodename == nullptr) return -1;
    client rec{};
    rec.type = CL_CONNECT_TYPE;
    fill_field(rec.nodename, sizeof rec.nodename, nodename);
    if (cfgbase::send_full(sock, &rec, sizeof rec) != 0) return -1;
    // Uses the longer connect time-out, since the daemon may have to log in to the node before it
    // answers.
    if (cfgbase::read_full(sock, &rec, sizeof rec, cfgbase::connect_timeout_ms()) != 0) return -1;
    if (rec.type != CL_CLIENT_ACCEPTED) {
        switch (rec.type) {
        case CL_CLIENT_SINGLE_SYSTEM:
        case CL_CLIENT_LOGIN_REFUSED:
        case CL_CLIENT_NOT_REACHED:
        case CL_CLIENT_NO_DEFINITION:
        case CL_CLIENT_NOT_DEFINED:
            reason = static_cast<int>(rec.type);
            break;
        default:
            break;
        }
        return -1;
    }
    // The reply may fill the field completely, so it is terminated before strlen runs over it. An
    // empty name leaves the caller's buffer as it was.
    rec.nodename[sizeof rec.nodename - 1] = '\0';
    if (rec.nodename[0] != '\0') std::memcpy(nodename, rec.nodename, std::strlen(rec.nodename) + 1);
    return 0;
}

// Prints nothing for a reason it does not know, including the unsaid one, so the caller has to
// report the failure itself.
void cl_connect_explain(const char *who, const char *nodename, int why) {
    const char *node = nodename != nullptr ? nodename : "";
    switch (why) {
    case CL_CLIENT_SINGLE_SYSTEM: {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 80, "%s: the communication daemon on this node works as a single system and serves no "
                               "other node: the cluster manager file %s was missing when it started.\n",
                     who, CL_PILOTD_PATH);
        struct stat st;
        // The hint to restart is given only if the missing file has appeared since the daemon
        // started.
        if (::stat(CL_PILOTD_PATH, &st) == 0)
            clmsg::print(stderr, CL_UTILITIES_CAT, 16, 81, "%s: the file is there now: restart the %s subsystem to reach node %s.\n", who,
                         NLK_SUBSYSTEM, node);
        break;
    }
    case CL_CLIENT_LOGIN_REFUSED: {
        char log[CL_DAEMON_LOG_PATH_SIZE];
        cl_daemon_log_path(log, sizeof log);
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 82, "%s: node %s was reached, but its communication daemon did not take this node's "
                               "login: the reason is in its log %s on node %s.\n",
                     who, node, log, node);
        break;
    }
    case CL_CLIENT_NOT_REACHED:
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 83, "%s: node %s was not reached: no connection to its communication daemon could be "
                               "opened.\n",
                     who, node);
        break;
    case CL_CLIENT_NO_DEFINITION:
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 84, "%s: node %s is unknown here: this node is not in a cluster "
                               "definition yet (its communication daemon read no node).\n",
                     who, node);
        break;
    case CL_CLIENT_NOT_DEFINED:
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 85, "%s: node %s is not a node of the cluster definition that this "
                               "node's communication daemon read.\n",
                     who, node);
        break;
    default:
        break;
    }
}

char *get_service_image(service_enum service) {
    static const char *const words[] = {
        "???",      "RSH",           "CONNECTION", "GETPING",  "REXEC",
        "GVYR",     "GVYRGET",       "FILE_TRANSFER", "MONDRA", "COLLVER",
        "KEYDISTR", "KEYREFR",       "ADD_TIMER",  "REMOVE_TIMER", "FILECOLL_NODELINKD",
        "IPC_NODELINKD"};
    int n = static_cast<int>(service);
    if (n < 0 || n >= static_cast<int>(sizeof words / sizeof words[0])) n = 0;
    return const_cast<char *>(words[n]);
}

char *get_types_image(int type) {
    // Same scheme for record types, with 0 to 12 as the valid range.
    static const char *const words[] = {"???",  "__OK__", "LOGIN", "LOGIN_OK", "CONNECT",
                                        "DATA", "PING",   "INFO",  "CLOSE",    "FAIL",
                                        "REJECT", "FIN",  "RECONFIG"};
    if (type < 0 || type >= static_cast<int>(sizeof words / sizeof words[0])) type = 0;
    return const_cast<char *>(words[type]);
}

// Loops over partial writes and prints its own error message, unlike send_full. A size of zero or
// less writes nothing and returns 0.
int WriteW(int sock, void *data, int size) {
    const auto *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(sock, p, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("write");
            return -1;
        }
        p += n;
        size -= static_cast<int>(n);
    }
    return 0;
}

int ReadW(int sock, void *buf, int size) {
    // A negative size would turn into a huge unsigned length in the call below.
    if (size <= 0) return 0;
    // The -1 means no time-out: this blocks until the data, an error or the end of the stream
    // arrives.
    return cfgbase::read_full(sock, buf, static_cast<size_t>(size), -1);
}

}  // extern "C"
