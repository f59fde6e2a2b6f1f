// tuqmstr: the subsystem controller of a node.
//
// One single-threaded process, run as root by the node's start-up.  It
// starts the subsystems its table names, hands each one its request channel,
// forwards requests to them, relays their reply packets to the requesting
// client and notices when they end.
//
// Sockets (all under the run-time directory):
//   request socket  SOCK_SEQPACKET; clients of libtuq; root only (SO_PEERCRED)
//   reply socket    SOCK_DGRAM; the subsystems' reply packets (tuqsrpy); the
//                   sender's pid (SCM_CREDENTIALS) must be the subsystem the
//                   request in flight went to, and the packet must carry that
//                   request's sequence number
//   subsys/<name>   SOCK_DGRAM per active subsystem of the socket contact; the
//                   subsystem holds it as its descriptor 0
//   TCP port        per subsystem whose definition names one (TUQport): bound
//                   as root from the controller's start, or from the request
//                   that first finds it named (tuqedit's after a change), and
//                   held until the definition no longer names it (a request
//                   to the controller or the subsystem's end finds that
//                   out; a port handed to a running subsystem is kept until
//                   its end, the newly named one held beside it); it
//                   listens only while the subsystem runs, which gets it as
//                   descriptor CL_TUQ_LISTEN_FD.  While the
//                   subsystem is down the socket stays bound without
//                   listening: peers are refused as by a closed port, and no
//                   process of another user can bind the port's IPv4
//                   addresses.  A second socket holds the IPv6 wildcard
//                   (IPv6 only, never listening, never handed on) where the
//                   node has IPv6, so that no such process binds the port's
//                   IPv6 addresses either.  Each request, each end of a
//                   subsystem and, while one of the two is not bound, a
//                   try every kUnheldRetryEvery bind again whichever could
//                   not be bound: a port kept out by connections waiting
//                   out their time is held once they are gone, beside a
//                   subsystem of root's running on its own socket with
//                   SO_REUSEPORT meanwhile, and handed to its next start.
//
// Every subsystem starts in a session keyring of its own: the keys of the
// session the controller was started from stay there.
//
// Invariants: at most one request per subsystem is in flight; a client gets
// exactly one final message (cont TUQ_END), after which its connection is
// closed.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <netinet/in.h>
#include <sys/msg.h>
#include <linux/keyctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "port_holder.h"
#include "session_keyring.h"
#include "proto.h"
#include "spawn.h"
#include "table.h"
#include "tuq.h"

namespace {

using Clock = std::chrono::steady_clock;
using tuqproto::Rep;
using tuqproto::Req;

// A subsystem answers each packet of a request within this time.
constexpr auto kReplyTimeout = std::chrono::seconds(30);
// A client sends its request within this time after connecting.
constexpr auto kClientTimeout = std::chrono::seconds(5);
// After SIGKILL a process is gone within this time.
constexpr auto kKillWait = std::chrono::seconds(5);
// Bounds of a subsystem's wait time (seconds).
constexpr int kWaitMin = 1, kWaitMax = 120;
// An exec of a started program reports within this time.
constexpr int kExecReportMs = 5000;

// A log line is cut at this length, with kCutMark at its end, so that no
// line grows with what others chose (names, holders of a port).
constexpr std::size_t kLogLineMax = 2048;
constexpr char kCutMark[] = " [line cut]";

void mlog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void mlog(const char *fmt, ...) {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char text[kLogLineMax + 1];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n > static_cast<int>(kLogLineMax))
        std::memcpy(text + kLogLineMax - (sizeof kCutMark - 1), kCutMark, sizeof kCutMark);
    std::fprintf(stderr, "%s tuqmstr[%d]: %s\n", stamp, static_cast<int>(getpid()), n < 0 ? fmt : text);
    std::fflush(stderr);
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd &operator=(Fd &&o) noexcept {
        reset();
        fd = o.fd;
        o.fd = -1;
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

sockaddr_un unix_addr(const std::string &path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// ---- clients -------------------------------------------------------------

struct Client {
    Fd fd;
    Clock::time_point deadline;  // for its request to arrive
    bool have_request = false;   // then it waits for its answer
    bool refused = false;        // not root: its request gets TUQ_EPERM
};

std::map<int, std::unique_ptr<Client>> g_clients;

void send_rep(int fd, int code, int cont, const void *data, size_t len) {
    if (fd < 0) return;
    std::vector<char> msg(sizeof(Rep) + len);
    Rep rep{tuqproto::kMagic, code, static_cast<int16_t>(cont), 0, static_cast<uint32_t>(len)};
    std::memcpy(msg.data(), &rep, sizeof rep);
    if (len) std::memcpy(msg.data() + sizeof rep, data, len);
    // A client that does not read within the socket's buffer loses its reply
    // rather than stall the controller.
    if (send(fd, msg.data(), msg.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        mlog("reply to a client lost: %s", std::strerror(errno));
}

// The final message of a client: closes its connection.
void finish_client(int fd, int code, const void *data = nullptr, size_t len = 0) {
    if (fd < 0) return;
    send_rep(fd, code, TUQ_END, data, len);
    g_clients.erase(fd);
}

std::vector<char> synth_reply(const std::string &name, int code) {
    tuqrep r{};
    r.svrreply.rtncode = static_cast<int16_t>(code);
    r.svrreply.objtype = TUQ_OBJ_SUBSYS;
    std::strncpy(r.svrreply.objname, name.c_str(), TUQ_OBJNAME_LEN - 1);
    const char *p = reinterpret_cast<const char *>(&r);
    return std::vector<char>(p, p + sizeof r);
}

// ---- active subsystems ---------------------------------------------------

enum class StopKind { None, Request, Signal, Cancel };

struct Pending {
    int client = -1;
    std::vector<char> request;  // subreq and data
    bool is_stop = false;
};

struct StopWaiter {
    int client;
    std::vector<char> packet;  // final reply sent once the subsystem ended
};

struct Active {
    TUQsubsys def{};
    std::string name;
    pid_t pid = 0;
    int state = TUQ_ST_ACTIVE;
    std::string sockpath;  // socket contact
    int msqid = -1;        // message-queue contact
    int waittime = TUQ_WAITTIME_DEFAULT;

    std::deque<Pending> queue;
    std::optional<Pending> inflight;
    uint32_t seq = 0;
    Clock::time_point deadline;

    std::vector<StopWaiter> stop_waiters;
    Clock::time_point stop_deadline;
    bool cancelling = false;
    bool killed = false;
};

std::map<std::string, Active> g_active;
uint32_t g_seq = 0;
Fd g_listen, g_reply, g_sigfd;
sockaddr_un g_reply_addr;

// ---- held TCP ports --------------------------------------------------------

// A subsystem's port.  Invariant: from its bind until it is let go the
// socket is bound to INADDR_ANY:port with SO_REUSEPORT, and it carries
// SO_REUSEADDR only while it listens.  The kernel then lets another socket
// onto the port only when that one sets SO_REUSEPORT too and is root's, or
// is a connection of its own waiting out its time: so those connections
// never keep it from listening again, while a process of another user can
// bind the port at no moment, with any options, whether the socket listens
// or not.  (With SO_REUSEADDR on a socket that does not listen, any other
// socket with SO_REUSEADDR may bind the port and, listening first, take
// it.)  SO_REUSEADDR while it listens passes on to the connections it
// accepts, so that once the port is let go they keep no later bind with
// SO_REUSEADDR (the subsystem's own, say) out while they wait out their
// time.  A socket that listens would not let go of connections that no
// subsystem takes, so it listens only while its subsystem runs.  The IPv6
// socket, bound to [::]:port with IPV6_V6ONLY and SO_REUSEPORT alone, keeps
// the port's IPv6 addresses in the same way; it never listens.  Its own
// bind, in turn, is kept out by any socket on the port without
// SO_REUSEPORT, connections waiting out their time included (those of a
// listener without it): the node daemon's own listener, which it opens
// when it was handed none, sets SO_REUSEPORT too, so that the controller
// binds beside it, and beside its connections once they wait out their
// time, as root.
struct HeldPort {
    int port = 0;
    Fd fd, fd6;
    bool listening = false;
    bool no_ipv6 = false;  // the node has no IPv6: fd6 stays -1
};

// The port each subsystem's definition names, held for its next start.
std::map<std::string, HeldPort> g_ports;
// A port handed to a running subsystem whose definition named another one
// meanwhile: held until the subsystem ends.
std::map<std::string, HeldPort> g_handed;
// Why each subsystem's port could not be held, by family (true: IPv6), as
// last logged: the port, the error and the owners and states of the sockets
// on the port, so that a failure is logged once for each change of what
// holds the port, not at every try.  The sockets on the port are read (at
// most tuqport::kMostRead of each family) at the first failure and then at
// most once a minute (`looked`), not at every try: the holders' owners can
// change their sockets' states as often as they like and keep as many
// connections on the port as they like, renewed all along, and a try costs
// no more for it.  So a failure is logged at most once a minute, and a
// change of what holds the port at the first try a minute or more after
// the last look.
struct Unheld {
    std::string why;
    std::chrono::steady_clock::time_point looked;
};
std::map<std::pair<std::string, bool>, Unheld> g_unheld;
constexpr std::chrono::seconds kUnheldLookEvery{60};

// While a port that a definition names is not held, on either family, it
// is tried again this often, besides at every request and every end of a
// subsystem: so that it is held once what kept it out is gone (a
// connection waiting out its time, which goes within about a minute, and
// nothing tells the controller of), beside a subsystem that runs on a
// socket of its own meanwhile too, and handed to the subsystem's next
// start.
constexpr std::chrono::seconds kUnheldRetryEvery{2};
// When the next such try is due; max() while every named port is held.
Clock::time_point g_port_retry = Clock::time_point::max();

bool reuse_address(int fd, int on) {
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

// The inode of a socket of the controller's, or 0.
unsigned long socket_inode(const Fd &fd) {
    struct stat st;
    return fd.fd >= 0 && fstat(fd.fd, &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

// Logs why a subsystem's port cannot be held (on IPv6 when `v6`), naming
// who holds it: the sockets whose address keeps out the bind that failed,
// never the controller's own (the port's other family, held), with the
// holders' names escaped; unless the last look at the port (within the
// last minute, or now) found it held in the same way.
void log_port_holder(const std::string &name, int port, int err, bool v6 = false) {
    const auto now = std::chrono::steady_clock::now();
    auto [last, first] = g_unheld.try_emplace({name, v6});
    if (!first && now - last->second.looked < kUnheldLookEvery) return;
    last->second.looked = now;
    std::vector<tuqport::Socket> on_port;
    bool cut = false;
    if (err == EADDRINUSE) {
        std::vector<unsigned long> own;
        for (const auto *ports : {&g_ports, &g_handed})
            for (const auto &[n, h] : *ports) own.insert(own.end(), {socket_inode(h.fd), socket_inode(h.fd6)});
        // No IPv4 socket keeps out a bind of the IPv6 wildcard with IPV6_V6ONLY.
        for (const tuqport::Socket &s : tuqport::conflicting(tuqport::sockets(port, cut, v6), v6))
            if (s.inode == 0 || std::find(own.begin(), own.end(), s.inode) == own.end()) on_port.push_back(s);
    }
    std::string why = std::to_string(port) + " " + std::to_string(err) + " " + tuqport::signature(on_port);
    if (!first && last->second.why == why) return;
    last->second.why = std::move(why);
    const std::string who =
        err == EADDRINUSE ? "; " + tuqport::taken_by(tuqport::holders(on_port), "the controller", cut) : "";
    mlog("subsystem %s: TCP port %d cannot be held%s: %s%s", name.c_str(), port, v6 ? " on IPv6" : "",
         std::strerror(err), who.c_str());
}

// Forgets a failure to hold a subsystem's port on one family, or on both;
// true when there was one.
bool forget_unheld(const std::string &name, bool v6) { return g_unheld.erase({name, v6}) > 0; }
void forget_unheld(const std::string &name) {
    forget_unheld(name, false);
    forget_unheld(name, true);
}

// Binds the port's wildcard address of `family` (AF_INET, or AF_INET6 for
// IPv6 alone).  The socket is -1 with errno on failure.
Fd bind_port(int family, int port) {
    Fd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return fd;
    sockaddr_storage a{};
    socklen_t len;
    const int on = 1;
    bool ok = true;
    if (family == AF_INET6) {
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(&a);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_any;
        a6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a6;
        ok = setsockopt(fd.fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0;
    } else {
        auto *a4 = reinterpret_cast<sockaddr_in *>(&a);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_ANY);
        a4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a4;
    }
    if (!ok || setsockopt(fd.fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
        bind(fd.fd, reinterpret_cast<sockaddr *>(&a), len) != 0) {
        int err = errno;
        fd.reset();
        errno = err;
    }
    return fd;
}

// Stops listening, keeps the port: the connections in its queue are reset.
void rest_port(HeldPort &h) {
    if (!h.listening) return;
    sockaddr unspec{};
    unspec.sa_family = AF_UNSPEC;
    // SO_REUSEADDR goes while it still listens: never on a socket that does
    // not.
    if (!reuse_address(h.fd.fd, 0) || connect(h.fd.fd, &unspec, sizeof unspec) != 0) {
        // Still listening: give it up rather than keep a queue nobody takes.
        mlog("TCP port %d: cannot stop listening (%s): let go", h.port, std::strerror(errno));
        h.fd.reset();
    }
    h.listening = false;
}

// Lets go of a subsystem's port (the one handed to it when `handed`).
void release_port(const std::string &name, bool handed = false) {
    auto &ports = handed ? g_handed : g_ports;
    auto it = ports.find(name);
    if (it == ports.end()) return;
    mlog("subsystem %s: TCP port %d let go", name.c_str(), it->second.port);
    ports.erase(it);
}

// The port a subsystem's definition names, held: the entry, or null when
// the definition names none or the port cannot be held (logged).  The IPv6
// wildcard is held too where the node has IPv6; a failure there is logged
// and leaves IPv4 held, and each later call tries IPv6 again.
HeldPort *hold_port(const std::string &name, int port) {
    auto it = g_ports.find(name);
    if (it != g_ports.end() && (port == 0 || it->second.port != port || it->second.fd.fd < 0)) {
        release_port(name);
        it = g_ports.end();
    }
    if (port == 0) {
        forget_unheld(name);
        return nullptr;
    }
    if (it == g_ports.end()) {
        Fd fd = bind_port(AF_INET, port);
        if (fd.fd < 0) {
            log_port_holder(name, port, errno);
            return nullptr;
        }
        forget_unheld(name, false);
        it = g_ports.try_emplace(name).first;
        it->second.port = port;
        it->second.fd = std::move(fd);
        mlog("subsystem %s: TCP port %d held", name.c_str(), port);
    }
    HeldPort &h = it->second;
    if (h.fd6.fd < 0 && !h.no_ipv6) {
        h.fd6 = bind_port(AF_INET6, port);
        if (h.fd6.fd >= 0) {
            if (forget_unheld(name, true)) mlog("subsystem %s: TCP port %d held on IPv6", name.c_str(), port);
        } else if (errno == EAFNOSUPPORT) {
            h.no_ipv6 = true;
        } else {
            log_port_holder(name, port, errno, true);
        }
    }
    return &h;
}

// The subsystem's port, listening for its start; null when there is none.
HeldPort *listening_port(const std::string &name, int port) {
    HeldPort *h = hold_port(name, port);
    if (!h || h->listening) return h;
    if (listen(h->fd.fd, SOMAXCONN) != 0) {
        log_port_holder(name, port, errno);
        return nullptr;
    }
    h->listening = true;
    if (!reuse_address(h->fd.fd, 1)) {
        rest_port(*h);
        return nullptr;
    }
    return h;
}

// The port the definition of `name` names now, or -1 when it cannot be read.
int defined_port(const char *name) {
    int port = 0;
    if (tuqtable::get_port(name, &port) < 0) {
        mlog("subsystem table: %s", tuqtable::last_error().c_str());
        return -1;
    }
    return port;
}

// The definition of running subsystem `name` names `port`: the port that
// was handed to it, when that is another, is set aside until it ends (or
// taken back when named again), so that the named one can be held beside
// it for the next start.
void renamed_while_running(const std::string &name, int port) {
    auto it = g_ports.find(name);
    auto handed = g_handed.find(name);
    if (handed != g_handed.end() && handed->second.port == port) {
        release_port(name);
        g_ports.insert_or_assign(name, std::move(handed->second));
        g_handed.erase(handed);
        return;
    }
    if (it == g_ports.end() || it->second.port == port) return;
    if (it->second.listening && handed == g_handed.end()) {
        g_handed.insert_or_assign(name, std::move(it->second));
        g_ports.erase(it);
    } else {
        release_port(name);  // named while it ran, never handed
    }
}

// Brings the held ports in line with the definitions: lets go of those no
// longer named (removed, or naming another port or none) and holds every
// port named, so that no other process takes one before the subsystem's
// next start, and tries again what could not be held, on either family.
// A running subsystem keeps the port it was handed until its end.
void hold_named_ports() {
    for (auto it = g_ports.begin(); it != g_ports.end();) {
        const std::string name = it->first;
        const int held = it->second.port;
        ++it;
        const int port = defined_port(name.c_str());
        if (port < 0 || port == held) continue;
        if (g_active.count(name))
            renamed_while_running(name, port);
        else
            release_port(name);
    }
    std::vector<TUQsubsys> defs;
    if (tuqtable::list(defs) != 0) {
        mlog("subsystem table: %s", tuqtable::last_error().c_str());
        return;
    }
    bool unheld = false;
    for (const TUQsubsys &d : defs) {
        const int port = defined_port(d.subsysname);
        if (port < 0) continue;
        if (g_active.count(d.subsysname)) renamed_while_running(d.subsysname, port);
        const HeldPort *h = hold_port(d.subsysname, port);
        unheld = unheld || (port > 0 && (h == nullptr || (h->fd6.fd < 0 && !h->no_ipv6)));
    }
    // The failures of definitions removed meanwhile are forgotten.
    for (auto it = g_unheld.begin(); it != g_unheld.end();) {
        const std::string &name = it->first.first;
        const bool defined =
            std::any_of(defs.begin(), defs.end(), [&](const TUQsubsys &d) { return name == d.subsysname; });
        it = defined ? std::next(it) : g_unheld.erase(it);
    }
    g_port_retry = unheld ? Clock::now() + kUnheldRetryEvery : Clock::time_point::max();
}

Active *find_by_pid(pid_t pid) {
    for (auto &[name, a] : g_active)
        if (a.pid == pid) return &a;
    return nullptr;
}

void drop_client_everywhere(int fd) {
    for (auto &[name, a] : g_active) {
        if (a.inflight && a.inflight->client == fd) a.inflight->client = -1;
        for (auto &p : a.queue)
            if (p.client == fd) p.client = -1;
        for (auto &w : a.stop_waiters)
            if (w.client == fd) w.client = -1;
    }
}

void enter_stopping(Active &a, int client, std::vector<char> packet) {
    if (a.state != TUQ_ST_STOPPING) {
        a.state = TUQ_ST_STOPPING;
        a.stop_deadline = Clock::now() + std::chrono::seconds(a.waittime);
    }
    a.stop_waiters.push_back({client, std::move(packet)});
}

void dispatch(Active &a);

// Sends the request in front of the queue to the subsystem.
void dispatch(Active &a) {
    while (!a.inflight && !a.queue.empty()) {
        Pending p = std::move(a.queue.front());
        a.queue.pop_front();
        a.seq = ++g_seq;

        std::vector<char> dgram(sizeof(tuqhdr) + p.request.size());
        tuqhdr hdr{};
        hdr.retaddr = g_reply_addr;
        std::memcpy(hdr.pad, &a.seq, sizeof a.seq);
        hdr.dversion = TUQ_DVERSION;
        hdr.cont = TUQ_NEWREQUEST;
        std::memcpy(dgram.data(), &hdr, sizeof hdr);
        std::memcpy(dgram.data() + sizeof hdr, p.request.data(), p.request.size());

        bool sent = false;
        if (a.def.contact == TUQ_CONTACT_SOCKET) {
            sockaddr_un to = unix_addr(a.sockpath);
            sent = sendto(g_reply.fd, dgram.data(), dgram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<sockaddr *>(&to), sizeof to) ==
                   static_cast<ssize_t>(dgram.size());
        } else if (a.def.contact == TUQ_CONTACT_MSQ) {
            std::vector<char> m(sizeof(long) + dgram.size());
            long mtype = a.def.svrmtype > 0 ? a.def.svrmtype : 1;
            std::memcpy(m.data(), &mtype, sizeof mtype);
            std::memcpy(m.data() + sizeof mtype, dgram.data(), dgram.size());
            sent = msgsnd(a.msqid, m.data(), dgram.size(), IPC_NOWAIT) == 0;
        }
        if (!sent) {
            mlog("request to %s not delivered: %s", a.name.c_str(), std::strerror(errno));
            finish_client(p.client, TUQ_ECOMM);
            continue;
        }
        a.deadline = Clock::now() + kReplyTimeout;
        a.inflight = std::move(p);
    }
}

// The subsystem process ended: answer everyone who waits on it.
void ended(pid_t pid, int status) {
    Active *a = find_by_pid(pid);
    if (!a) return;
    if (WIFSIGNALED(status))
        mlog("subsystem %s (pid %d) ended by signal %d", a->name.c_str(), pid, WTERMSIG(status));
    else
        mlog("subsystem %s (pid %d) ended with status %d", a->name.c_str(), pid,
             WEXITSTATUS(status));
    // No connection waits for a subsystem that is gone; the port stays held
    // for its next start while the definition names it (looked at below).
    if (auto it = g_ports.find(a->name); it != g_ports.end()) rest_port(it->second);
    release_port(a->name, true);
    for (auto &w : a->stop_waiters) finish_client(w.client, 0, w.packet.data(), w.packet.size());
    if (a->inflight) finish_client(a->inflight->client, TUQ_ENOREPLY);
    for (auto &p : a->queue) finish_client(p.client, TUQ_ENOTACTIVE);
    if (!a->sockpath.empty()) unlink(a->sockpath.c_str());
    if (a->msqid >= 0) msgctl(a->msqid, IPC_RMID, nullptr);
    std::string name = a->name;
    g_active.erase(name);
    hold_named_ports();
}

// ---- starting --------------------------------------------------------------

int clamp_wait(int w) {
    if (w <= 0) return TUQ_WAITTIME_DEFAULT;
    return std::clamp(w, kWaitMin, kWaitMax);
}

// Opens a standard file of the child; a missing name is /dev/null.
int open_std(const char *path, bool output) {
    const char *p = (path && *path) ? path : CL_DEV_NULL;
    return output ? open(p, O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC, 0644)
                  : open(p, O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

int start(const char *name, const std::string &env, const std::string &args, pid_t &pid_out) {
    if (auto it = g_active.find(name); it != g_active.end())
        return it->second.state == TUQ_ST_STOPPING ? TUQ_ESTOPPING : TUQ_EALREADY;
    TUQsubsys def;
    int rc = tuqtable::get(name, &def);
    if (rc < 0) {
        mlog("subsystem table: %s", tuqtable::last_error().c_str());
        return TUQ_EDB;
    }
    if (rc == 0) return TUQ_ENOSUBSYS;
    // What the table names runs as root: the table itself must be root's.
    std::string table_file, why;
    if (!tuqspawn::root_only_file(std::string(CL_OS_VYRDIR) + "/" + TUQ_SUBSYS_CLASSNAME,
                                  table_file, why)) {
        mlog("refusing to start %s: subsystem table: %s", name, why.c_str());
        return TUQ_EUNSAFE;
    }

    std::string program;
    if (!tuqspawn::check_program(def.path, program, why)) {
        mlog("refusing to start %s: program %s: %s", name, def.path, why.c_str());
        return TUQ_EUNSAFE;
    }
    std::vector<std::string> words, extra, envwords;
    if (!tuqspawn::split_words(def.cmdargs, words) || !tuqspawn::split_words(args, extra) ||
        !tuqspawn::split_words(env, envwords))
        return TUQ_EINVAL;
    // The descriptor's variable is the controller's to set.
    const std::string listen_var = std::string(CL_TUQ_ENV_LISTEN_FD) + "=";
    for (const auto &w : envwords)
        if (!tuqspawn::env_word(w) || w.compare(0, listen_var.size(), listen_var) == 0) return TUQ_EINVAL;
    words.insert(words.end(), extra.begin(), extra.end());
    if (def.contact != TUQ_CONTACT_SIGNAL && def.contact != TUQ_CONTACT_MSQ &&
        def.contact != TUQ_CONTACT_SOCKET)
        return TUQ_EINVAL;

    // Everything the child needs is prepared before the fork.
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), words.begin(), words.end());
    std::vector<std::string> env_s{std::string(CL_ENV_PATH) + "=" + CL_TUQ_SUBSYS_PATH};
    env_s.insert(env_s.end(), envwords.begin(), envwords.end());
    int port = defined_port(name);
    if (port < 0) return TUQ_EDB;
    // A port that cannot be held leaves the subsystem to open it itself: it
    // then says why it cannot, as it did before.
    HeldPort *held = listening_port(name, port);
    if (held) env_s.push_back(std::string(CL_TUQ_ENV_LISTEN_FD) + "=" + std::to_string(CL_TUQ_LISTEN_FD));
    const int listen_fd = held ? held->fd.fd : -1;
    // Until the subsystem runs, the port does not listen.
    struct Resting {
        HeldPort *held;
        ~Resting() {
            if (held) rest_port(*held);
        }
    } resting{held};
    std::vector<char *> argv, envp;
    for (auto &s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto &s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);

    uid_t uid = static_cast<uid_t>(def.uid);
    gid_t gid = 0;
    if (uid != 0) {
        struct passwd *pw = getpwuid(uid);
        if (!pw) return TUQ_EINVAL;
        gid = pw->pw_gid;
    }

    Active a;
    a.def = def;
    a.name = name;
    a.waittime = clamp_wait(def.waittime);
    Fd sock;
    if (def.contact == TUQ_CONTACT_SOCKET) {
        a.sockpath = std::string(CL_TUQ_SUBSYS_DIR) + "/" + name;
        unlink(a.sockpath.c_str());
        sock = Fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr = unix_addr(a.sockpath);
        if (sock.fd < 0 || bind(sock.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            chmod(a.sockpath.c_str(), 0600) != 0) {
            mlog("request socket of %s: %s", name, std::strerror(errno));
            unlink(a.sockpath.c_str());
            return TUQ_ESTART;
        }
    } else if (def.contact == TUQ_CONTACT_MSQ) {
        a.msqid = msgget(static_cast<key_t>(def.svrkey), IPC_CREAT | 0660);
        if (a.msqid < 0) {
            mlog("message queue of %s: %s", name, std::strerror(errno));
            return TUQ_ESTART;
        }
    }
    Fd in(def.contact == TUQ_CONTACT_SOCKET ? -1 : open_std(def.standin, false));
    Fd out(open_std(def.standout, true)), err(open_std(def.standerr, true));
    if ((def.contact != TUQ_CONTACT_SOCKET && in.fd < 0) || out.fd < 0 || err.fd < 0) {
        mlog("standard files of %s: %s", name, std::strerror(errno));
        if (!a.sockpath.empty()) unlink(a.sockpath.c_str());
        return TUQ_ESTART;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return TUQ_ESTART;
    Fd rd(report[0]), wr(report[1]);

    pid_t pid = fork();
    if (pid < 0) {
        if (!a.sockpath.empty()) unlink(a.sockpath.c_str());
        return TUQ_ESTART;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        setsid();
        // A new, empty session keyring: the controller's is whatever session
        // it was started from (a root login whose keyring holds keys).
        int e = keyring::join_new_session() ? 0 : errno;
        int fd0 = def.contact == TUQ_CONTACT_SOCKET ? sock.fd : in.fd;
        if (!e && (dup2(fd0, 0) < 0 || dup2(out.fd, 1) < 0 || dup2(err.fd, 2) < 0)) e = errno;
        // dup2 clears close-on-exec; the same number keeps it, so it is
        // cleared by hand.
        if (!e && listen_fd >= 0 &&
            (listen_fd == CL_TUQ_LISTEN_FD ? fcntl(listen_fd, F_SETFD, 0)
                                           : dup2(listen_fd, CL_TUQ_LISTEN_FD)) < 0)
            e = errno;
        if (!e && uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            e = errno;
        if (!e && chdir(CL_ROOT_DIR) != 0) e = errno;
        if (!e) {
            umask(022);
            execve(argv[0], argv.data(), envp.data());
            e = errno;
        }
        ssize_t ignored = write(wr.fd, &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    wr.reset();
    int child_errno = 0;
    pollfd p{rd.fd, POLLIN, 0};
    if (poll(&p, 1, kExecReportMs) > 0 && read(rd.fd, &child_errno, sizeof child_errno) > 0) {
        mlog("cannot start %s (%s): %s", name, program.c_str(), std::strerror(child_errno));
        waitpid(pid, nullptr, 0);
        if (!a.sockpath.empty()) unlink(a.sockpath.c_str());
        if (a.msqid >= 0) msgctl(a.msqid, IPC_RMID, nullptr);
        return TUQ_ESTART;
    }
    a.pid = pid;
    resting.held = nullptr;
    mlog("started subsystem %s (pid %d): %s", name, pid, program.c_str());
    g_active.emplace(name, std::move(a));
    pid_out = pid;
    return 0;
}

// ---- requests ------------------------------------------------------------

// Stop requests: the controller tracks the stop and answers the client once
// the subsystem has ended or its wait time is over.
void stop(Active &a, int client, std::vector<char> request) {
    subreq sr;
    std::memcpy(&sr, request.data(), sizeof sr);
    if (sr.parm1 == TUQ_STOP_CANCEL) {
        if (kill(a.pid, SIGTERM) != 0 && errno != ESRCH) {
            finish_client(client, TUQ_ECOMM);
            return;
        }
        enter_stopping(a, client, synth_reply(a.name, 0));
        if (!a.cancelling) {
            a.cancelling = true;
            a.stop_deadline = Clock::now() + std::chrono::seconds(a.waittime);
        }
        return;
    }
    if (a.def.contact == TUQ_CONTACT_SIGNAL) {
        int sig = sr.parm1 == TUQ_STOP_NORMAL   ? a.def.signorm
                  : sr.parm1 == TUQ_STOP_FORCED ? a.def.sigforce
                                                : -1;
        if (sig < 0) {
            finish_client(client, TUQ_EBADACTION);
            return;
        }
        if (sig == 0 || kill(a.pid, sig) != 0) {
            finish_client(client, sig == 0 ? TUQ_ENOTSUPP : TUQ_ECOMM);
            return;
        }
        enter_stopping(a, client, synth_reply(a.name, 0));
        return;
    }
    if (a.state == TUQ_ST_STOPPING && sr.parm1 == TUQ_STOP_NORMAL) {
        enter_stopping(a, client, synth_reply(a.name, 0));
        return;
    }
    a.queue.push_back({client, std::move(request), true});
    dispatch(a);
}

void request(const Req &req, int client, std::vector<char> data) {
    std::string name(req.name, strnlen(req.name, sizeof req.name));
    Active *a = nullptr;
    if (!name.empty()) {
        auto it = g_active.find(name);
        if (it != g_active.end()) a = &it->second;
    } else if (req.pid > 0) {
        a = find_by_pid(req.pid);
    }
    if (!a) {
        TUQsubsys def;
        bool defined = !name.empty() && tuqtable::get(name.c_str(), &def) == 1;
        finish_client(client, defined || name.empty() ? TUQ_ENOTACTIVE : TUQ_ENOSUBSYS);
        return;
    }
    if (data.size() < TUQ_SUBREQ_LEN || data.size() > TUQ_REQDATA_MAX) {
        finish_client(client, TUQ_EINVAL);
        return;
    }
    subreq sr;
    std::memcpy(&sr, data.data(), sizeof sr);
    if (sr.object == TUQ_OBJ_SUBSYS && sr.action == TUQ_ACT_STOP) {
        stop(*a, client, std::move(data));
        return;
    }
    if (a->def.contact == TUQ_CONTACT_SIGNAL) {
        auto r = synth_reply(a->name, TUQ_ENOTSUPP);
        finish_client(client, TUQ_ENOTSUPP, r.data(), r.size());
        return;
    }
    a->queue.push_back({client, std::move(data), false});
    dispatch(*a);
}

// ---- status --------------------------------------------------------------

const char *state_word(int st) {
    switch (st) {
        case TUQ_ST_ACTIVE: return "active";
        case TUQ_ST_STOPPING: return "stopping";
        default: return "inoperative";
    }
}

statcode status_line(const char *name, const char *group, const char *pid, const char *state,
                     int objtype, int status) {
    statcode s{};
    s.objtype = static_cast<int16_t>(objtype);
    s.status = static_cast<int16_t>(status);
    // Columns of the listing; a name of the longest width loses its indent.
    std::string n = std::string(std::strlen(name) < TUQ_NAME_MAX ? " " : "") + name;
    if (n.size() < 18) n.resize(18, ' ');
    std::strncpy(s.objname, n.c_str(), sizeof s.objname - 1);
    char text[128];
    std::snprintf(text, sizeof text, "%-16s %-12s %s", group, pid, state);
    std::strncpy(s.objtext, text, sizeof s.objtext - 1);
    return s;
}

statcode subsys_line(const TUQsubsys &def, const Active *a) {
    char pid[16] = "-";
    if (a) std::snprintf(pid, sizeof pid, "%d", static_cast<int>(a->pid));
    int st = a ? a->state : TUQ_ST_INOPERATIVE;
    return status_line(def.subsysname, def.grpname[0] ? def.grpname : "-", pid, state_word(st),
                       TUQ_OBJ_SUBSYS, st);
}

void status(const Req &req, int client) {
    std::string name(req.name, strnlen(req.name, sizeof req.name));
    std::vector<statcode> out{status_line("Subsystem", "Group", "PID", "Status", TUQ_OBJ_HEADING, 0)};
    if (!name.empty() || req.pid > 0) {
        const Active *a = nullptr;
        TUQsubsys def{};
        if (!name.empty()) {
            if (auto it = g_active.find(name); it != g_active.end()) {
                a = &it->second;
                def = a->def;
            } else {
                int rc = tuqtable::get(name.c_str(), &def);
                if (rc < 0) {
                    finish_client(client, TUQ_EDB);
                    return;
                }
                // Programs ask after subsystems a node may lack; they get a
                // state rather than a failure.
                if (rc == 0) {
                    out.push_back(status_line(name.c_str(), "-", "-", "undefined", TUQ_OBJ_SUBSYS,
                                              TUQ_ST_UNDEFINED));
                    finish_client(client, 0, out.data(), out.size() * sizeof(statcode));
                    return;
                }
            }
        } else {
            a = find_by_pid(req.pid);
            if (!a) {
                finish_client(client, TUQ_ENOTACTIVE);
                return;
            }
            def = a->def;
        }
        out.push_back(subsys_line(def, a));
    } else {
        std::vector<TUQsubsys> rows;
        if (tuqtable::list(rows) != 0) {
            finish_client(client, TUQ_EDB);
            return;
        }
        for (const auto &r : rows) {
            auto it = g_active.find(r.subsysname);
            out.push_back(subsys_line(r, it == g_active.end() ? nullptr : &it->second));
        }
        // Active subsystems whose definition was removed meanwhile.
        for (const auto &[n, a] : g_active) {
            bool listed = std::any_of(rows.begin(), rows.end(),
                                      [&](const TUQsubsys &r) { return n == r.subsysname; });
            if (!listed) out.push_back(subsys_line(a.def, &a));
        }
    }
    finish_client(client, 0, out.data(), out.size() * sizeof(statcode));
}

// ---- events --------------------------------------------------------------

void client_message(Client &c) {
    std::vector<char> buf(tuqproto::kMsgMax);
    ssize_t n = recv(c.fd.fd, buf.data(), buf.size(), MSG_DONTWAIT);
    int fd = c.fd.fd;
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        drop_client_everywhere(fd);
        g_clients.erase(fd);
        return;
    }
    if (c.have_request) return;  // one request a connection; more is ignored
    // The refusal waits for the request, so that the connection closes
    // with nothing unread (which would reset it before the client reads).
    if (c.refused) {
        finish_client(fd, TUQ_EPERM);
        return;
    }
    Req req;
    if (static_cast<size_t>(n) < sizeof req) {
        finish_client(fd, TUQ_EINVAL);
        return;
    }
    std::memcpy(&req, buf.data(), sizeof req);
    size_t body = static_cast<size_t>(n) - sizeof req;
    if (req.magic != tuqproto::kMagic ||
        static_cast<size_t>(req.envlen) + req.argslen + req.datalen != body ||
        req.envlen > tuqproto::kTextMax || req.argslen > tuqproto::kTextMax ||
        memchr(req.name, '\0', sizeof req.name) == nullptr) {
        finish_client(fd, TUQ_EINVAL);
        return;
    }
    c.have_request = true;
    const char *p = buf.data() + sizeof req;
    std::string env(p, req.envlen), args(p + req.envlen, req.argslen);
    std::vector<char> data(p + req.envlen + req.argslen, p + body);
    if ((req.name[0] && !tuqtable::valid_name(req.name)) ||
        env.find('\0') != std::string::npos || args.find('\0') != std::string::npos) {
        finish_client(fd, TUQ_EINVAL);
        return;
    }
    hold_named_ports();
    switch (req.verb) {
        case tuqproto::kPing:
            finish_client(fd, 0);
            break;
        case tuqproto::kStart: {
            pid_t pid = 0;
            int rc = req.name[0] ? start(req.name, env, args, pid) : TUQ_EINVAL;
            int32_t p32 = pid;
            finish_client(fd, rc, rc == 0 ? &p32 : nullptr, rc == 0 ? sizeof p32 : 0);
            break;
        }
        case tuqproto::kRequest:
            request(req, fd, std::move(data));
            break;
        case tuqproto::kStatus:
            status(req, fd);
            break;
        default:
            finish_client(fd, TUQ_EINVAL);
    }
}

void accept_client() {
    int fd = accept4(g_listen.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    auto c = std::make_unique<Client>();
    c->fd = Fd(fd);
    c->deadline = Clock::now() + kClientTimeout;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
        mlog("request from uid %d refused", static_cast<int>(cred.uid));
        c->refused = true;
    }
    g_clients[fd] = std::move(c);
}

void reply_packet() {
    std::vector<char> buf(TUQ_PACKET_MAX + 1);
    for (;;) {
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(ucred))];
        msghdr mh{};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = ctl;
        mh.msg_controllen = sizeof ctl;
        ssize_t n = recvmsg(g_reply.fd, &mh, MSG_DONTWAIT);
        if (n < 0) return;
        const ucred *cred = nullptr;
        for (cmsghdr *cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_CREDENTIALS)
                cred = reinterpret_cast<const ucred *>(CMSG_DATA(cm));
        Active *a = cred ? find_by_pid(cred->pid) : nullptr;
        if (!a || !a->inflight || n < TUQ_HDR_LEN || n > TUQ_PACKET_MAX ||
            (mh.msg_flags & MSG_TRUNC))
            continue;
        tuqhdr hdr;
        std::memcpy(&hdr, buf.data(), sizeof hdr);
        uint32_t seq;
        std::memcpy(&seq, hdr.pad, sizeof seq);
        if (seq != a->seq) continue;  // a late answer to an abandoned request
        a->deadline = Clock::now() + kReplyTimeout;
        int client = a->inflight->client;
        if (hdr.cont != TUQ_END) {
            send_rep(client, 0, hdr.cont, buf.data(), n);
            continue;
        }
        int code = TUQ_EINVAL;
        if (n >= TUQ_RTNMSG_OFFSET) {
            int16_t rc;
            std::memcpy(&rc, buf.data() + offsetof(tuqrep, svrreply), sizeof rc);
            code = rc;
        }
        bool was_stop = a->inflight->is_stop;
        a->inflight.reset();
        if (was_stop && code == 0)
            enter_stopping(*a, client, std::vector<char>(buf.begin(), buf.begin() + n));
        else
            finish_client(client, code, buf.data(), n);
        dispatch(*a);
    }
}

void reap() {
    // A subsystem answers before it ends: take its answers first.
    reply_packet();
    for (;;) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        ended(pid, status);
    }
}

void timers() {
    auto now = Clock::now();
    // A named port not held yet: tried again (a table that cannot be read
    // leaves the next try in kUnheldRetryEvery).
    if (now >= g_port_retry) {
        g_port_retry = now + kUnheldRetryEvery;
        hold_named_ports();
    }
    for (auto it = g_clients.begin(); it != g_clients.end();) {
        Client &c = *it->second;
        ++it;
        if (!c.have_request && now > c.deadline) g_clients.erase(c.fd.fd);
    }
    for (auto &[name, a] : g_active) {
        if (a.inflight && now > a.deadline) {
            mlog("subsystem %s did not answer a request", name.c_str());
            finish_client(a.inflight->client, TUQ_ENOREPLY);
            a.inflight.reset();
            dispatch(a);
        }
        if (a.state == TUQ_ST_STOPPING && now > a.stop_deadline) {
            if (a.cancelling && !a.killed) {
                mlog("subsystem %s did not end on SIGTERM; sending SIGKILL", name.c_str());
                kill(a.pid, SIGKILL);
                a.killed = true;
                a.stop_deadline = now + kKillWait;
                continue;
            }
            // The stop was accepted; the subsystem is still ending.
            for (auto &w : a.stop_waiters) finish_client(w.client, 0, w.packet.data(), w.packet.size());
            a.stop_waiters.clear();
            a.stop_deadline = Clock::time_point::max();
        }
    }
}

int next_timeout_ms() {
    auto next = g_port_retry;
    for (auto &[fd, c] : g_clients)
        if (!c->have_request) next = std::min(next, c->deadline);
    for (auto &[name, a] : g_active) {
        if (a.inflight) next = std::min(next, a.deadline);
        if (a.state == TUQ_ST_STOPPING) next = std::min(next, a.stop_deadline);
    }
    if (next == Clock::time_point::max()) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms + 1, 0, 60 * 1000));
}

// Ends every subsystem (SIGTERM, SIGKILL after a grace time) and returns.
void shutdown_all() {
    for (auto &[name, a] : g_active) kill(a.pid, SIGTERM);
    auto until = Clock::now() + kKillWait;
    while (!g_active.empty() && Clock::now() < until) {
        reap();
        usleep(20 * 1000);
    }
    for (auto &[name, a] : g_active) kill(a.pid, SIGKILL);
    while (!g_active.empty()) {
        int status;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) break;
        ended(pid, status);
    }
}

// ---- start-up ------------------------------------------------------------

bool make_dir(const char *path, mode_t mode) {
    if (mkdir(path, mode) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && chown(path, 0, 0) != 0) return false;
    return chmod(path, mode) == 0;
}

int bind_socket(int type, const char *path, mode_t mode) {
    unlink(path);
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr = unix_addr(path);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        chmod(path, mode) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

int fail(const char *what) {
    mlog("%s: %s", what, std::strerror(errno));
    return 1;
}

}  // namespace

int main() {
    if (geteuid() != 0) {
        std::fprintf(stderr, "tuqmstr: must run as root\n");
        return 1;
    }
    // Standard descriptors exist, so no socket lands on 0 to 2.
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open(CL_DEV_NULL, O_RDWR) != fd) return 1;
    // The daemons check that their parent leads its own session.
    if (getsid(0) != getpid()) setsid();
    umask(022);
    if (chdir(CL_ROOT_DIR) != 0) return fail("chdir");

    if (!make_dir(CL_TUQ_RUN_DIR, 0755) || !make_dir(CL_TUQ_SUBSYS_DIR, 0700))
        return fail("run-time directory");
    Fd lock(open(CL_TUQ_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0) return fail("lock file");
    if (flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        mlog("another tuqmstr is running");
        return 1;
    }
    // Sockets of a previous controller are stale now.
    if (DIR *d = opendir(CL_TUQ_SUBSYS_DIR)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') unlink((std::string(CL_TUQ_SUBSYS_DIR) + "/" + e->d_name).c_str());
        closedir(d);
    }

    g_listen = Fd(bind_socket(SOCK_SEQPACKET, CL_TUQ_MSTR_SOCKET, 0600));
    if (g_listen.fd < 0 || listen(g_listen.fd, 64) != 0) return fail("request socket");
    // Subsystems answer as root or with group 0 (the daemon library demands
    // one of them); the sender is checked by its credentials anyway.
    g_reply = Fd(bind_socket(SOCK_DGRAM, CL_TUQ_REPLY_SOCKET, 0660));
    int on = 1;
    if (g_reply.fd < 0 || setsockopt(g_reply.fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        return fail("reply socket");
    g_reply_addr = unix_addr(CL_TUQ_REPLY_SOCKET);

    sigset_t mask;
    sigemptyset(&mask);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    g_sigfd = Fd(signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
    if (g_sigfd.fd < 0) return fail("signalfd");

    hold_named_ports();
    mlog("ready");
    for (;;) {
        std::vector<pollfd> fds{{g_listen.fd, POLLIN, 0}, {g_reply.fd, POLLIN, 0}, {g_sigfd.fd, POLLIN, 0}};
        for (auto &[fd, c] : g_clients) fds.push_back({fd, POLLIN, 0});
        int n = poll(fds.data(), fds.size(), next_timeout_ms());
        if (n < 0 && errno != EINTR) return fail("poll");
        if (n > 0) {
            if (fds[2].revents) {
                signalfd_siginfo si;
                bool quit = false;
                while (read(g_sigfd.fd, &si, sizeof si) == sizeof si)
                    if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) quit = true;
                reap();
                if (quit) {
                    mlog("ending: stopping every subsystem");
                    shutdown_all();
                    unlink(CL_TUQ_MSTR_SOCKET);
                    return 0;
                }
            }
            if (fds[1].revents) reply_packet();
            for (size_t i = 3; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                auto it = g_clients.find(fds[i].fd);
                if (it != g_clients.end()) client_message(*it->second);
            }
            if (fds[0].revents) accept_client();
        }
        timers();
    }
}
