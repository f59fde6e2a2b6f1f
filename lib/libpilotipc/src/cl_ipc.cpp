// Client of the cluster manager's IPC sockets.
#include "cl_ipc.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "cl_msgcat.h"
#include "cl_objects.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "nodelinkd_common.h"
#include "vyr.h"
#include "vyr_crit.h"

namespace {

// Sends one request to a cluster manager over a stream socket and brings back its answer. cl_ipc
// and cl_ipc_exec choose the socket path, cl_vt_ipc has its own, and all of them end in
// _cl_ipc_exec. That function checks the node, connects directly or through the relay daemon, then
// writes header and body and reads header and body. A failure on the way becomes a cl_ipc_error
// code, while a complete exchange returns the code found in the reply header. cl_ipc_perror turns
// either kind into a catalogue message on standard error.
constexpr int kMsgSet = 20;
constexpr size_t kComponentsStateSize = 324228;  // reply body of type 9
// Room for 32 characters and the terminating null; connect_relay cuts a longer name to that.
constexpr size_t kNodeNameSize = 33;

// Closes the request's socket on every path out of an exchange.
class Socket {
public:
    // -1 stands for no socket, so a failed socket() result can be stored as it is and the
    // destructor leaves it alone.
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor twice, and the second close could hit one that
    // another thread has just been given.
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// This node's name, or "" when the configuration has none.
std::string local_nodename() {
    const char *name = get_local_nodename();
    return name != nullptr ? std::string(name) : std::string();
}

// catgets hands back the given text when the catalogue lacks the message, so each default text
// must be complete by itself.
const char *msg(int number, const char *text) {
    return catgets(get_catd(CL_UTILITIES_CAT), kMsgSet, number, text);
}

// Waits until sock is ready for reading (or writing) before the deadline:
// 1 ready, 0 time-out, -1 error.
int wait_ready(int sock, bool for_write, time_t start, int timeout) {
    // The time left is worked out afresh on each pass, so a signal does not restart the limit:
    // with a time-out of 120 and 50 seconds gone, select waits at most 70 more.
    for (;;) {
        time_t elapsed = time(nullptr) - start;
        // Tested before select, so a time-out of 0 or below ends the wait even when the socket is
        // ready.
        if (elapsed >= timeout) return 0;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(sock, &set);
        timeval tv{static_cast<time_t>(timeout - elapsed), 0};
        int rc = select(sock + 1, for_write ? nullptr : &set, for_write ? &set : nullptr, nullptr,
                        &tv);
        if (rc > 0) return 1;
        if (rc == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Maps a cl_sock_read/cl_sock_write outcome to a result code.
int io_result(int rc) { return rc == 0 ? CLIPC_ERR_TOUT : CLIPC_ERR_CMCON; }

int connect_local(const char *socket_path, Socket &sock) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating null, so a length equal to the array's size is
    // already too long.
    if (socket_path == nullptr || std::strlen(socket_path) >= sizeof addr.sun_path)
        return CLIPC_ERR_CM;
    sock.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return CLIPC_ERR_SYSTEM;
    std::memcpy(addr.sun_path, socket_path, std::strlen(socket_path) + 1);
    if (connect(sock.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return CLIPC_ERR_CM;
    return CLIPC_ERR_OK;
}

// A request for another node goes to the local daemon, which hands it to
// the far daemon's relay child.
int connect_relay(const std::string &target, Socket &sock) {
    // Once connected, the relay carries the same header and body as a local socket, so
    // _cl_ipc_exec treats both alike. A daemon that cannot be reached and one that refuses the
    // node give the same code.
    sock.reset(cl_socket(IPC_NODELINKD));
    if (sock.get() < 0) return CLIPC_ERR_COMD;
    char node[kNodeNameSize] = {};
    std::snprintf(node, sizeof node, "%s", target.c_str());
    if (cl_connect(sock.get(), node) != 0) return CLIPC_ERR_COMD;
    return CLIPC_ERR_OK;
}

}  // namespace

extern "C" {

size_t cl_ipc_max_reply(int type) {
    return type == CLIPC_INACTIVECOMPONENTS ? kComponentsStateSize : CL_IPC_MAX_REPLY;
}

// A type without a case here counts as local only, so a new type stays on this node until it is
// listed.
int cl_ipc_remote_ok(int type) {
    switch (type) {
    case CLIPC_GETACTIVENODES:
    case CLIPC_LSSVCS:
    case CLIPC_RGINFO:
    case CLIPC_RGACTIONINFO:
    case CLIPC_INACTIVECOMPONENTS:
        return 1;
    default:
        return 0;
    }
}

int get_timeout(void) {
    int seconds = CL_IPC_DEFAULT_TIMEOUT;
    FILE *fp = std::fopen(CL_IPC_TIMEOUT_FILE, "r");
    if (fp != nullptr) {
        int value;
        // value is set only when a number was read; "abc" leaves the default of 120 in place.
        if (std::fscanf(fp, "%d", &value) == 1) seconds = value;
        std::fclose(fp);
    }
    return seconds > CL_IPC_MAX_TIMEOUT ? CL_IPC_MAX_TIMEOUT : seconds;
}

// The clock starts once for the whole size, so a peer that sends a few bytes at a time cannot
// stretch the limit. A size of 0 returns 1 without touching the socket.
int cl_sock_read(int sock, void *buf, int size, int timeout) {
    if (buf == nullptr || size < 0) return -1;
    time_t start = time(nullptr);
    auto *p = static_cast<char *>(buf);
    int done = 0;
    while (done < size) {
        int ready = wait_ready(sock, false, start, timeout);
        if (ready <= 0) return ready;
        ssize_t got = read(sock, p + done, static_cast<size_t>(size - done));
        // 0 means the peer closed while bytes were still owed, which is a failure and not a short
        // success.
        if (got <= 0) return -1;
        done += static_cast<int>(got);
    }
    return 1;
}

int cl_sock_write(int sock, void *buf, int size, int timeout) {
    if (buf == nullptr || size < 0) return -1;
    time_t start = time(nullptr);
    auto *p = static_cast<const char *>(buf);
    int done = 0;
    while (done < size) {
        int ready = wait_ready(sock, true, start, timeout);
        if (ready <= 0) return ready;
        size_t chunk = static_cast<size_t>(size - done);
        // The deadline is looked at again after each piece: 70000 bytes go out as 32768, 32768 and
        // 4464 when every send takes its piece whole.
        if (chunk > CL_IPC_WRITE_CHUNK) chunk = CL_IPC_WRITE_CHUNK;
        // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which by default ends
        // the process; with it, send just returns -1.
        ssize_t put = send(sock, p + done, chunk, MSG_NOSIGNAL);
        if (put <= 0) return -1;
        done += static_cast<int>(put);
    }
    return 1;
}

int get_node_id(char *node) {
    if (node == nullptr || *node == '\0') return 0;
    // The name is one quoted value: a name from a caller never adds terms.
    std::string criteria = vyr::crit_equal("name", node) + " and " + vyr::crit_equal("object", "VERBOSE_LOGGING");
    int count = 0;
    ORVEXnode *rows = clgetnode(criteria.data(), &count);
    int id = rows != nullptr && count > 0 ? static_cast<int>(rows->node_id) : 0;
    // The rows belong to this function, so the id is copied out before they are freed; free
    // accepts null.
    std::free(rows);
    return id;
}

// The reply's codes and the codes set here share one numbering, so a caller cannot tell from the
// value alone which side reported the failure.
int _cl_ipc_exec(int req_node_id, char *dest_node, int type, void *input, int insize,
                 void **output, int *outsize, const char *socket_path) {
    // Comes first because the reply's size is later stored through outsize without another test. A
    // null input with insize 0 is a valid request without a body.
    if (outsize == nullptr || insize < 0 || (insize > 0 && input == nullptr))
        return CLIPC_ERR_INVALID;
    bool local = true;
    std::string target;
    // Verb requests and simulated nodes skip the database: local stays true, dest_node is ignored
    // and req_node_id goes out as given, which is 0 from cl_ipc.
    if (type != CLIPC_VT_API && std::getenv(CL_ENV_SIMULATENODE) == nullptr) {
        vyr_initialize();
        std::string me = local_nodename();
        if (me.empty()) return CLIPC_ERR_VYR;
        target = dest_node != nullptr ? dest_node : me;
        // This node's own name is looked up too, and before any socket is opened, so an unknown
        // name is not mistaken for a connection failure.
        if (get_node_id(target.data()) < 1) return CLIPC_ERR_NODE_UNKNOWN;
        local = target == me;
        if (req_node_id == 0) {
            req_node_id = get_node_id(me.data());
            if (req_node_id == 0) return CLIPC_ERR_VYR;
        }
    }

    Socket sock;
    if (!local) {
        if (!cl_ipc_remote_ok(type)) return CLIPC_ERR_LOCAL_ONLY;
        if (int rc = connect_relay(target, sock); rc != CLIPC_ERR_OK) return rc;
    } else if (int rc = connect_local(socket_path, sock); rc != CLIPC_ERR_OK) {
        return rc;
    }

    // The limit is read once, but each of the up to four transfers gets it in full: at 120 seconds
    // they may take about 480 together.
    int timeout = get_timeout();
    cl_ipc_header hdr{CL_IPC_VERSION, static_cast<uint32_t>(type), req_node_id, 0,
                      static_cast<uint32_t>(insize)};
    int rc = cl_sock_write(sock.get(), &hdr, sizeof hdr, timeout);
    if (rc != 1) return io_result(rc);
    if (insize > 0) {
        rc = cl_sock_write(sock.get(), input, insize, timeout);
        if (rc != 1) return io_result(rc);
    }
    cl_ipc_header reply{};
    rc = cl_sock_read(sock.get(), &reply, sizeof reply, timeout);
    if (rc != 1) return io_result(rc);
    *outsize = static_cast<int>(reply.data_size);
    // Without an output pointer the body is left unread and the reply's code still counts.
    if (reply.data_size != 0 && output != nullptr) {
        // The peer's size is not trusted: a reply larger than its type can
        // hold is refused before anything is allocated.
        if (reply.data_size > cl_ipc_max_reply(type)) {
            *outsize = 0;
            return CLIPC_ERR_CMCON;
        }
        void *body = std::malloc(reply.data_size);
        if (body == nullptr) return CLIPC_ERR_SYSTEM;
        // The size check above keeps this at 1048576 or less, so the cast to int cannot overflow.
        rc = cl_sock_read(sock.get(), body, static_cast<int>(reply.data_size), timeout);
        // *outsize keeps the announced size here although *output was not set, so a non-zero
        // *outsize alone does not prove that there is a body.
        if (rc != 1) {
            std::free(body);
            return io_result(rc);
        }
        *output = body;
    }
    return reply.result;
}

int cl_ipc_exec(int req_node_id, char *dest_node, int type, void *input, int insize,
                void **output, int *outsize) {
    const char *simulate = std::getenv(CL_ENV_SIMULATENODE);
    int n = simulate != nullptr ? std::atoi(simulate) : 0;
    // With SIMULATENODE at 3 the path ends in ".3". With n at 0, CLIPC_SIMULATE_OP goes to ".0"
    // and other types use the plain socket.
    if (type == CLIPC_SIMULATE_OP || n != 0) {
        char path[sizeof(sockaddr_un::sun_path)];
        std::snprintf(path, sizeof path, CL_SIMULATED_SOCKET_FMT, CL_HA_IPC_SOCKET, n);
        return _cl_ipc_exec(req_node_id, dest_node, type, input, insize, output, outsize, path);
    }
    return _cl_ipc_exec(req_node_id, dest_node, type, input, insize, output, outsize,
                        CL_HA_IPC_SOCKET);
}

int cl_ipc(char *node, int type, void *input, int insize, void **output, int *outsize) {
    return cl_ipc_exec(0, node, type, input, insize, output, outsize);
}

// The null destination means this node; a type other than CLIPC_VT_API still passes through the
// node checks.
int cl_vt_ipc(char *, int type, void *input, int insize, void **output, int *outsize) {
    return _cl_ipc_exec(0, nullptr, type, input, insize, output, outsize, CL_HA_VT_IPC_SOCKET);
}

namespace {

// "Cluster IPC error: " and the message, through the catalogue's printer:
// the node's name may be anything a caller or a peer gave.
void report(const clmsg::Id &id, va_list ap) {
    const std::string line = clmsg::vformat(id, ap);
    // The line is already formatted, so it is printed through %s; a percent sign in a node name is
    // not read as a conversion.
    std::fprintf(stderr, "%s: %s", msg(1, "Cluster IPC error"), line.c_str());
    std::fflush(stderr);
}

void ipc_error(int number, const char *text, ...) __attribute__((format(printf, 2, 3)));
void ipc_error(int number, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    report({CL_UTILITIES_CAT, kMsgSet, number, text}, ap);
    va_end(ap);
}

}  // namespace

void log_error(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    report({CL_UTILITIES_CAT, kMsgSet, 0, format}, ap);
    va_end(ap);
}

void cl_ipc_perror(int result, char *node) {
    // Saved first, because the name look-up and the catalogue may change errno before the
    // CLIPC_ERR_SYSTEM case prints it.
    int saved_errno = errno;
    std::string name;
    if (node != nullptr) {
        name = node;
    } else {
        name = local_nodename();
        if (name.empty()) name = "localhost";
    }
    const char *n = name.c_str();
    // Message numbers are not result codes: codes 0 to 10 use the code plus 2, codes 11 and 12 the
    // code plus 3, and 13 is left for unknown codes.
    switch (result) {
    case CLIPC_ERR_OK:
        ipc_error(2, "No error occurred.\n");
        break;
    case CLIPC_ERR_FUNC:
        ipc_error(3, "The IPC handler function in the cluster manager on node %s failed.\n", n);
        break;
    case CLIPC_ERR_INVALID:
        ipc_error(4, "Invalid IPC request sent to node %s.\n", n);
        break;
    case CLIPC_ERR_VERSION:
        ipc_error(5, "Incompatible IPC version used by the cluster manager on node %s.\n", n);
        break;
    case CLIPC_ERR_CM:
        ipc_error(6, "Couldn't connect to the cluster manager on node %s.\n", n);
        break;
    case CLIPC_ERR_COMD:
        ipc_error(7, "Couldn't connect to nodelinkd on node %s.\n", n);
        break;
    case CLIPC_ERR_TOUT:
        // The seconds come from the time-out file as it is now, not from the exchange that failed.
        ipc_error(8, "The IPC connection to the cluster manager on node %s timed out after "
                         "%d seconds.\n",
                  n, get_timeout());
        break;
    case CLIPC_ERR_CMCON:
        ipc_error(9, "The IPC connection to the cluster manager on node %s failed.\n", n);
        break;
    case CLIPC_ERR_SYSTEM:
        ipc_error(10, "The following system error occurred while processing the IPC request "
                          "to node %s: %s\n",
                  n, std::strerror(saved_errno));
        break;
    case CLIPC_ERR_VYR:
        ipc_error(11, "An VYR error occurred while processing the IPC request to node %s.\n",
                  n);
        break;
    case CLIPC_ERR_NODE_UNKNOWN:
        ipc_error(12, "The target node %s is not known.\n", n);
        break;
    case CLIPC_ERR_LOCAL_ONLY:
        ipc_error(14, "The IPC request attempted can not be sent remotely to another "
                                "node.\n");
        break;
    case CLIPC_ERR_ST_INIT:
        ipc_error(15, "The cluster manager on node %s is in ST_INIT or NOT_CONFIGURED state "
                          "and cannot process the IPC request.\n",
                  n);
        break;
    default:
        ipc_error(13, "An unknown error occurred while processing the IPC request to node "
                          "%s.\n",
                  n);
        break;
    }
}

}  // extern "C"
