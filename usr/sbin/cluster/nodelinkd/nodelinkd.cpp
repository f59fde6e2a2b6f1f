// The daemon process: start-up, the main loop, local requests, controller
// callbacks and signal handlers.
//
// Only the main thread has the stop signals and SIGHUP unblocked; their
// handlers only set flags that the main loop acts on within a second.
#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "cluster_paths.h"
#include "cl_objects.h"
#include "dae.h"
#include "logging.h"
#include "nodelinkd.h"
#include "nodelinkd_node.h"
#include "nodelinkd_ring.h"
#include "nodelinkd_util.h"
#include "nodelinkd_services.h"
#include "nodelinkd_frame.h"
#include "nodelinkd_sec.h"
#include "port_holder.h"

namespace {

constexpr int kMain = NODELINKD_LOG;
constexpr int kDiag = NODELINKDDIAG_LOG;
constexpr int kAcceptBuffer = 110;
constexpr int kServiceShift = 16;
constexpr int kDaemonRequest = 256;  // "other" controller action of this daemon
constexpr int kDaeExitBase = 200;

int exit_status = 0;  // status of the orderly end through the main loop

void log_signal_if_caught() {
    if (caught_signal != 0) {
        log_printf(kMain, "Signal Nr=%d is caught, Exiting\n", static_cast<int>(caught_signal));
        caught_signal = 0;
    }
}

// ---- Signal handlers --------------------------------------------------------
void sighup(int) { hangup = 1; }

void sigctrl(int sig) {
    caught_signal = sig;
    finish_process = 1;
}

// ---- Controller callbacks -----------------------------------------------------
void normal_stop() {
    log_printf(kDiag, "normal_stop requested\n");
    finish_process = 1;
}

// Ends the daemon at once with its service children.  The logs are closed
// first; _exit leaves the other threads' objects alone.
[[noreturn]] void end_now_with_group(bool signal_group) {
    log_close(kDiag);
    if (signal_group) {
        signal(SIGTERM, SIG_IGN);
        kill(0, SIGTERM);
    }
    log_close(kMain);
    _exit(0);
}

void forced_stop() {
    log_printf(kDiag, "forced_stop requested\n");
    end_now_with_group(true);
}

void cancel_stop(int) {
    log_printf(kDiag, "cancel_stop requested\n");
    end_now_with_group(dae_process_is_the_daemon() != 0);
}

void begin_trace(int) {
    log_open(kDiag);
    log_printf(kDiag, "begin_trace requested\n");
}

void end_trace() {
    log_printf(kDiag, "end_trace requested\n");
    log_close(kDiag);
}

int refresh();

void refresh_config() {
    log_printf(kDiag, "refresh_config requested\n");
    if (log_is_open(kDiag)) {
        log_close(kDiag);
        log_open(kDiag);
    }
    log_close(kMain);
    log_open(kMain);
    if (refresh() != 0) {
        // A configuration that cannot be read ends the daemon (status 1)
        // through the main loop, so its end is logged like any other.
        exit_status = 1;
        finish_process = 1;
    }
}

void report_status() {
    dae_status_short();
    log_printf(kDiag, "report_status requested\n");
}

int other_request(int action, int parm1, int, char *, int) {
    if ((action & 0xffff) != kDaemonRequest) return 1;
    control_daemon(static_cast<int16_t>(parm1));
    return 0;
}

// ---- init and refresh -----------------------------------------------------------
int init() {
    log_printf(kDiag, "Init start\n");
    read_in_keys();
    int rc = read_config();
    if (rc == 0) log_printf(kDiag, "Init complete\n");
    return rc;
}

int refresh() {
    log_printf(kDiag, "Refresh start\n");
    int rc = read_config();
    if (rc == 0) log_printf(kDiag, "Refresh complete\n");
    return rc;
}

// ---- Sockets ----------------------------------------------------------------------
int tcp_port() {
    struct servent *s = getservbyname(NLK_SERVICE_NAME, NLK_SERVICE_PROTO);
    return s != nullptr ? ntohs(static_cast<uint16_t>(s->s_port)) : NLK_DEFAULT_TCP_PORT;
}

// The port bound to INADDR_ANY that `fd` listens on, or -1.
int listening_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || len < sizeof a || a.sin_family != AF_INET ||
        a.sin_addr.s_addr != htonl(INADDR_ANY))
        return -1;
    return ntohs(a.sin_port);
}

// The listening socket: the one the controller holds across restarts of
// the daemon when it hands one over for this port, else one of its own.
int open_tcp_socket() {
    if (int held = dae_listen_socket(); held >= 0) {
        if (listening_port(held) == nodelinkd_port) {
            Setsockopt(held, IPPROTO_TCP, TCP_NODELAY, 1);
            size_connection_buffers(held);
            // The daemon's own backlog, in place of the controller's.
            if (listen(held, NLK_LISTEN_BACKLOG) != 0) log_perror(kMain, "listen", __FILE__, __LINE__);
            return held;
        }
        log_printf(kMain, "The listening socket from the subsystem controller is not on port %d: not used\n",
                   nodelinkd_port);
        close(held);
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        log_perror(kMain, "socket", __FILE__, __LINE__);
        return -1;
    }
    Setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    // The controller, when a definition names the port, binds it as root
    // with SO_REUSEPORT alone: that bind lands beside this listener, and
    // beside the connections it accepted once they wait out their time,
    // only when they carry SO_REUSEPORT too.  So the controller holds the
    // port while this socket listens and hands it to the next start.  A
    // socket of another user lands beside this listener in no way, as
    // before (SO_REUSEPORT joins only sockets of one user).
    Setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, 1);
    Setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    // Accepted connections take their buffers from here, before the
    // handshake offers a window.
    size_connection_buffers(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(nodelinkd_port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        const int err = errno;
        log_perror(kMain, "bind", __FILE__, __LINE__);
        // The port is unprivileged: any process of the node may have taken
        // it while no daemon held it.
        if (err == EADDRINUSE) {
            bool cut = false;
            const std::vector<tuqport::Socket> on_port = tuqport::sockets(nodelinkd_port, cut);
            log_printf(kMain, "Port %d is taken: %s\n", nodelinkd_port,
                       tuqport::describe(tuqport::holders(on_port), "the daemon", cut).c_str());
        }
        close(fd);
        return -1;
    }
    // With SO_REUSEPORT a socket of root's lands beside a listener of
    // root's: a second daemon of the node would share the port with the
    // first (and take its local socket next).  It stops here, as the bind
    // stopped it before.  The kernel reports the listening sockets first:
    // however many connections another user keeps on the port, they are
    // among those read.
    std::vector<tuqport::Socket> listening;
    bool cut = false;
    for (const tuqport::Socket &s : tuqport::conflicting(tuqport::sockets(nodelinkd_port, cut), false))
        if (s.state == tuqport::kStateListen) listening.push_back(s);
    if (!listening.empty()) {
        log_printf(kMain, "Port %d is taken: %s\n", nodelinkd_port,
                   tuqport::describe(tuqport::holders(listening), "the daemon").c_str());
        close(fd);
        return -1;
    }
    if (listen(fd, NLK_LISTEN_BACKLOG) != 0) {
        log_perror(kMain, "listen", __FILE__, __LINE__);
        close(fd);
        return -1;
    }
    return fd;
}

int open_local_socket() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        log_perror(kMain, "socket", __FILE__, __LINE__);
        return -1;
    }
    unlink(NLK_LOCAL_SOCKET);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", NLK_LOCAL_SOCKET);
    socklen_t len = static_cast<socklen_t>(std::strlen(a.sun_path) + 2);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0) {
        log_perror(kMain, "bind", __FILE__, __LINE__);
        close(fd);
        return -1;
    }
    chmod(NLK_LOCAL_SOCKET, 0600);
    listen(fd, NLK_LISTEN_BACKLOG);
    return fd;
}

// Accepts one connection into an allocated int that the serving thread
// frees; null when accept fails.  `from`, when given, gets the source of an
// Internet connection.
int *accept_into_int(int listen_fd, sockaddr_in *from = nullptr) {
    alignas(sockaddr_in) char addr[kAcceptBuffer];
    socklen_t len = sizeof addr;
    int fd = accept(listen_fd, reinterpret_cast<sockaddr *>(addr), &len);
    if (fd < 0) {
        // A connection reset before it was taken, or no descriptor left:
        // the next pass may meet the same, so the line is counted.
        const int err = errno;
        const char *text = strerrordesc_np(err);
        log_refusal(nullptr, "%s (%s:%d): %s\n", "accept", __FILE__, __LINE__, text != nullptr ? text : "?");
        return nullptr;
    }
    if (from != nullptr) {
        *from = sockaddr_in{};
        if (len >= sizeof(sockaddr_in) && reinterpret_cast<sockaddr *>(addr)->sa_family == AF_INET)
            std::memcpy(from, addr, sizeof *from);
    }
    auto *p = static_cast<int *>(Malloc(sizeof(int)));
    if (p == nullptr) {
        close(fd);
        return nullptr;
    }
    *p = fd;
    return p;
}

// Closes an accepted connection that no thread serves.
void close_accepted(int *p) {
    close(*p);
    Free(p);
}

// ---- One local request ------------------------------------------------------------
bool peer_is_root(int sock) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    return getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == 0;
}

void serve_timer(int sock, int service) {
    ORVEXtimersvc rec;
    if (Read(sock, &rec, sizeof rec, NLK_LOCAL_TIMEOUT) != 0) return;
    int32_t rc;
    if (service == ADD_TIMER) {
        log_printf(kMain, "New timeout added = %.*s\n", static_cast<int>(sizeof rec.name), rec.name);
        lock_nodedata("Local connection Timer");
        rc = add_timer_to_queue(&rec);
        if (write(sock, &rc, sizeof rc) != static_cast<ssize_t>(sizeof rc))
            log_perror(kMain, "write", __FILE__, __LINE__);
        unlock_nodedata("Local connection Timer");
    } else {
        rc = remove_timer_from_queue(&rec);
        if (write(sock, &rc, sizeof rc) != static_cast<ssize_t>(sizeof rc))
            log_perror(kMain, "write", __FILE__, __LINE__);
    }
}

// Hands the connection to the node's thread; false when the node is not in
// the table (the caller then closes it).
bool hand_to_node(int sock, int service) {
    client req;
    if (Read(sock, &req, sizeof req, NLK_LOCAL_TIMEOUT) != 0) return false;
    if (req.type != CL_CONNECT_TYPE) {
        log_printf(kDiag, "%s: Command type must be CONNECT\n", "ERROR");
        return false;
    }
    char name[NLK_NODENAME_SIZE];
    std::snprintf(name, sizeof name, "%.*s", NLK_NODENAME_SIZE - 1, req.nodename);
    if (SSAA && std::strcmp(name, thisnode) != 0) {
        // Started without the cluster manager, the daemon knows every node
        // only by the loopback address: a request for another node would
        // run here and answer as if that node had.
        log_printf(kMain,
                   "%s: The cluster manager file %s was missing when the daemon started: it works as a single "
                   "system and serves no request for node %s\n",
                   "ERROR", CL_PILOTD_PATH, name);
        client answer{};
        answer.type = CL_CLIENT_SINGLE_SYSTEM;
        Write(sock, &answer, sizeof answer, NLK_LOCAL_TIMEOUT);
        return false;
    }
    lock_nodedata("Local connection");
    // Only a record under this node's own name: one that a peer's login
    // made under another (a temporary name the peer's discovery gave this
    // node) logs in under that name, which the peer no longer accepts once
    // its discovery is over.
    nodedata *node = nullptr;
    for (int i = 0; i < nr_nodes && nodes != nullptr && node == nullptr; ++i) {
        nodedata *n = nodes[i];
        if (n != nullptr && std::strcmp(n->nodename, NLK_LOCALNODE) != 0 &&
            std::strcmp(n->nodename, name) == 0 && std::strcmp(n->l_nodename, thisnode) == 0)
            node = n;
    }
    if (node == nullptr) {
        log_printf(kDiag, "%s: Cannot find node %s in the config\n", "ERROR", name);
        // The requester is told which: a node not defined, or a definition
        // without any node (this node is in none yet).
        client answer{};
        answer.type = defined_nodes == 0 ? CL_CLIENT_NO_DEFINITION : CL_CLIENT_NOT_DEFINED;
        unlock_nodedata("Local connection");
        Write(sock, &answer, sizeof answer, NLK_LOCAL_TIMEOUT);
        return false;
    }
    log_printf(kDiag, "Local Sock = %d\n", sock);
    atomic_inuse_inc(node);
    server msg{};
    msg.type = (static_cast<uint32_t>(service) << kServiceShift) | CONNECT;
    msg.nr = static_cast<uint32_t>(node->index);
    msg.local = static_cast<uint32_t>(sock);
    bool handed = nodelinkdWriteW(node->pout, &msg, sizeof msg) == 0;
    if (!handed) atomic_inuse_dec(node);
    unlock_nodedata("Local connection");
    return handed;
}

void *thread_func_local(void *arg) {
    pthread_detach(pthread_self());
    int *p = static_cast<int *>(arg);
    int sock = *p;
    Free(p);
    nonblocking(sock);
    log_printf(kDiag, "Local connection\n");
    client req;
    if (Read(sock, &req, sizeof req, NLK_LOCAL_TIMEOUT) != 0) {
        close(sock);
        return nullptr;
    }
    unsigned service = req.type;
    if (service != NLK_KEYREFR_LOCAL && (service < FIRST_SERVICE || service > LAST_SERVICE)) {
        log_printf(kDiag, "%s: Bad service type = %u\n", "ERROR", service);
        close(sock);
        return nullptr;
    }
    req.type = CL_CLIENT_ACCEPTED;
    if (Write(sock, &req, sizeof req, NLK_LOCAL_TIMEOUT) != 0) {
        close(sock);
        return nullptr;
    }
    if (service == NLK_KEYREFR_LOCAL) {
        std::lock_guard<std::mutex> g(readinkey_mutex);
        readinkey = 1;
        key_refresh_needed = 1;
    } else if (service == ADD_TIMER || service == REMOVE_TIMER) {
        serve_timer(sock, static_cast<int>(service));
    } else if (hand_to_node(sock, static_cast<int>(service))) {
        return nullptr;  // the socket belongs to the node thread now
    }
    close(sock);
    return nullptr;
}

void dump_node_table() {
    lock_nodedata("");
    for (int i = 0; i < nr_nodes && nodes != nullptr; ++i) {
        nodedata *n = nodes[i];
        if (n != nullptr)
            log_printf(kDiag, "Index=%d,node=%s,lnode=%s,state=%d\n", i, n->nodename, n->l_nodename,
                       n->state);
    }
    unlock_nodedata("");
}

// The main loop; 0 after an orderly end, 1 on a fatal error.
int main_loop(int local_sock, int tcp_sock, int ctrl_sock) {
    while (!finish_process) {
        if (hangup) {
            hangup = 0;
            dump_node_table();
        }
        int fd = Select(local_sock, tcp_sock, ctrl_sock);
        if (fd == -2) return 1;
        if (fd >= 0 && fd == local_sock) {
            if (int *p = accept_into_int(local_sock)) {
                log_printf(kDiag, "main: Unix Domain Connection\n");
                const int sock = *p;
                pthread_t tid;
                // The socket file is root's alone; the peer's credentials are
                // checked as well, so that a socket made reachable by mistake
                // still serves root only, and no one else gets a thread.
                if (!peer_is_root(sock)) {
                    log_printf(kMain, "%s: Local connection from a user other than root refused\n", "ERROR");
                    close_accepted(p);
                } else {
                    set_sbuffer_size(sock, NLK_SEND_BUFFER);
                    // A thread that cannot be made costs this request, not
                    // the daemon.
                    if (create_thread(&tid, thread_func_local, p) != 0) {
                        log_printf(kMain, "%s: No thread for a local connection, closed\n", "ERROR");
                        close_accepted(p);
                    }
                }
            }
        } else if (fd >= 0 && fd == tcp_sock) {
            sockaddr_in from{};
            if (int *p = accept_into_int(tcp_sock, &from)) {
                if (disabled) {
                    // Any host may connect as often as it likes: counted.
                    char addr[INET_ADDRSTRLEN] = "?";
                    inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
                    log_refusal(addr, "DAEMON DISABLED, connection rejected\n");
                    close_accepted(p);
                } else if (!pending_login_admit(*p, from)) {
                    close_accepted(p);
                } else {
                    log_printf(kDiag, "main: Network Connection\n");
                    const int sock = *p;
                    set_sbuffer_size(sock, NLK_SEND_BUFFER);
                    pthread_t tid;
                    // A host that has not logged in never ends the daemon:
                    // without a thread its connection is closed (logged by
                    // pending_login_no_thread, a line per burst).
                    if (int err = create_thread(&tid, thread_func_net, p, false); err != 0) {
                        pending_login_no_thread(sock, err);
                        close_accepted(p);
                    }
                }
            }
        } else if (fd >= 0 && fd == ctrl_sock) {
            log_printf(kDiag, "main: TUQ Connection\n");
            dae_TUQ_req();
        }
        if (key_refresh_needed) {
            std::unique_lock<std::mutex> g(readinkey_mutex);
            key_refresh_needed = 0;
            g.unlock();
            refresh();
        }
        pending_login_sweep();
        reap_children();
        log_signal_if_caught();
    }
    return exit_status;
}

bool owned_by_root_only(const struct stat &st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

// The first ready descriptor of the three (local, TCP, controller), then the
// ended-children descriptor; -1 after the one-second time-out or an
// interruption, -2 on a fatal error.
int Select(int local_sock, int tcp_sock, int ctrl_sock) {
    fd_set rd;
    FD_ZERO(&rd);
    int hi = -1;
    for (int fd : {local_sock, tcp_sock, ctrl_sock, sigchld_fd}) {
        if (fd < 0) continue;
        FD_SET(fd, &rd);
        if (fd > hi) hi = fd;
    }
    struct timeval tv = {1, 0};
    int rc = select(hi + 1, &rd, nullptr, nullptr, &tv);
    if (rc == 0) return -1;
    if (rc < 0) {
        if (errno == EINTR) {
            log_perror(kDiag, "select", __FILE__, __LINE__);
            return -1;
        }
        log_printf(kMain, "%s: Select = %d\n", "ERROR", errno);
        return -2;
    }
    for (int fd : {local_sock, tcp_sock, ctrl_sock, sigchld_fd})
        if (fd >= 0 && FD_ISSET(fd, &rd)) return fd;
    return -1;
}

int open_sigchld_fd(void) {
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &chld, nullptr);
    if (sigchld_fd < 0) sigchld_fd = signalfd(-1, &chld, SFD_NONBLOCK | SFD_CLOEXEC);
    return sigchld_fd;
}

void reap_children(void) {
    if (sigchld_fd >= 0) {
        signalfd_siginfo info;
        while (read(sigchld_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// ---- Tables and state -------------------------------------------------------------
const service_struct appl_service[] = {
    {MONDRA_NODELINKD, nullptr, NLK_MONDRA_PROG, "-d", nullptr},
    {GVYR, nullptr, NLK_GVYRD_PROG, nullptr, nullptr},
    {RSH, nullptr, nullptr, nullptr, svc_rsh},
    {REXEC, nullptr, nullptr, nullptr, svc_rexec},
    {GVYRGET, nullptr, nullptr, nullptr, svc_gvyrget},
    {FILE_TRANSFER, nullptr, nullptr, nullptr, svc_file_transfer},
    {COLLVER, nullptr, nullptr, nullptr, svc_collver},
    {KEYDISTR, nullptr, nullptr, nullptr, svc_keydistr},
    {KEYREFR, nullptr, nullptr, nullptr, svc_keyrefr},
    {FILECOLL_NODELINKD, nullptr, nullptr, nullptr, svc_filecoll},
    {IPC_NODELINKD, nullptr, nullptr, nullptr, svc_ipc},
    {0, nullptr, nullptr, nullptr, nullptr},
};

const service_struct *find_appl_service(int type) {
    for (const service_struct *s = appl_service; s->type != 0; ++s)
        if (s->type == type) return s;
    return nullptr;
}

volatile sig_atomic_t finish_process = 0;
volatile sig_atomic_t hangup = 0;
volatile sig_atomic_t caught_signal = 0;
int disabled = 0;
int key_refresh_needed = 1;
int ping_limit = NLK_PING_LIMIT_MIN;
int nodelinkd_port = NLK_DEFAULT_TCP_PORT;
int sigchld_fd = -1;
int child = 0;

void parse_options(int argc, char **argv) {
    optind = 0;
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "dkt:")) != -1) {
        switch (c) {
        case 'd':
            begin_trace(0);
            break;
        case 'k':
            key_distribution = 1;
            break;
        case 't': {
            char *end = nullptr;
            errno = 0;
            long v = std::strtol(optarg, &end, 10);
            if (errno == 0 && end != optarg && *end == '\0' && v >= NLK_PING_LIMIT_MIN &&
                v <= NLK_PING_LIMIT_MAX)
                ping_limit = static_cast<int>(v);
            else
                log_printf(kDiag,
                           "Illegal value for network timeout: '%s' must be between %d and %d "
                           "seconds\n",
                           optarg, NLK_PING_LIMIT_MIN, NLK_PING_LIMIT_MAX);
            break;
        }
        default:
            log_printf(kDiag, "Illegal argument '-%c'; ignoring", optopt);
            break;
        }
    }
}

int control_daemon(int type) {
    log_printf(kDiag, "Received request, type = %d\n", type);
    if (type == 0) {
        disabled = 1;
        refresh();
    } else if (type == 1) {
        disabled = 0;
    }
    return 0;
}

// The restart flag and the script run as root here, so both must be root's
// alone: a flag any user can create must not start a root script.
void restart_testtool(void) {
    log_printf(kDiag, "Looking for cluster test tool restart flag: %s\n", NLK_TESTTOOL_RESTART_FLAG);
    struct stat st;
    if (lstat(NLK_TESTTOOL_RESTART_FLAG, &st) != 0 || !S_ISREG(st.st_mode) ||
        !owned_by_root_only(st)) {
        log_printf(kDiag, "File not found. Cluster test tool will not be restarted.\n");
        return;
    }
    log_printf(kDiag, "File is present. Continuing checks.\n");
    log_printf(kDiag, "Looking for cluster test tool restart script: %s\n", NLK_TESTTOOL_FIRSTBOOT);
    if (stat(NLK_TESTTOOL_FIRSTBOOT, &st) != 0 || !S_ISREG(st.st_mode) || !owned_by_root_only(st)) {
        log_printf(kDiag, "File not found. Cluster test tool cannot be restarted.\n");
        return;
    }
    log_printf(kDiag, "File is present. Restarting cluster test tool.\n");
    if (system(NLK_TESTTOOL_FIRSTBOOT) != 0)
        log_printf(kDiag, "Restart of cluster test tool failed. Error code = %d\n", errno);
    else
        log_printf(kDiag, "Cluster test tool restarted.\n");
}

int nodelinkd_main(int argc, char **argv) {
    putenv(const_cast<char *>(NLK_ENV_THREAD_SCOPE));
    check_for_ssaa_config();
    char *prev = vyr_set_path(CL_DEFAULT_VYRDIR);
    if (prev == reinterpret_cast<char *>(-1)) {
        std::fprintf(stderr, "vyr_set_path error = %d\n", vyrerrno);
        return 1;
    }
    std::free(prev);

    int ctrl_sock = -1;
    mode_t old_mask = umask(0);
    static dae_req_sock callbacks = {normal_stop, forced_stop,    cancel_stop,  begin_trace,
                                     end_trace,   refresh_config, report_status, other_request};
    dae_init_prevent_zombies(DAE_P_TUQ, 1);
    dae_init_TUQ_sock(&ctrl_sock, &callbacks, 1);
    int parents = DAE_P_TUQ;
    dae_error_detail detail{};
    int rc = dae_init(&parents, &detail);
    nodelinkd_daemon = 1;
    log_set_dir_lookup(nodelinkd_log_dir);
    if (rc != 0) {
        log_open(kDiag);
        log_printf(kDiag, "%s\n", detail.dae_error_string);
        log_close(kDiag);
        return kDaeExitBase + rc;
    }

    parse_options(argc, argv);

    clear_timers();
    umask(old_mask);
    log_open(kMain);
    log_printf(kDiag, "nodelinkd started\n");
    log_printf(kDiag, "Main thread id = %d\n", static_cast<int>(gettid()));

    block_signals(nullptr);
    define_signal(SIGHUP, sighup, 0);
    define_signal(SIGINT, sigctrl, 0);
    define_signal(SIGQUIT, sigctrl, 0);
    define_signal(SIGTERM, sigctrl, 0);
    define_signal(SIGTRAP, SIG_DFL, 0);
    // An ended service child wakes the main loop, which reaps it at once.
    if (open_sigchld_fd() < 0) log_perror(kDiag, "signalfd", __FILE__, __LINE__);

    nodelinkd_port = tcp_port();
    int tcp_sock = open_tcp_socket();
    if (tcp_sock < 0) return 1;
    int local_sock = open_local_socket();
    if (local_sock < 0) return 1;
    nonblocking(local_sock);
    nonblocking(tcp_sock);
    if (ctrl_sock >= 0) nonblocking(ctrl_sock);

    install_sec_config_source();
    // The counted lines keep the nodes' addresses named among many others.
    log_set_node_address_check([](const char *addr) { return !node_of_address(addr).empty(); });
    if (init() != 0) {
        log_printf(kMain, "Initialization failed\n");
        return 1;
    }
    pthread_t timer_tid;
    if (create_thread(&timer_tid, timer_thread, nullptr) != 0) return 1;
    log_printf(kMain, "Daemon was successfully started\n");
    restart_testtool();

    int status = main_loop(local_sock, tcp_sock, ctrl_sock);
    log_signal_if_caught();
    log_printf(kMain, "Daemon terminating\n");
    log_close(kDiag);
    log_close(kMain);
    return status;
}
