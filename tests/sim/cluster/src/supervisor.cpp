/*
 * Runs a simulated cluster from one process that owns the hub network, a tmpfs for the nodes and
 * one keeper process per node. Bring-up isolates the process, boots all nodes together and only
 * then opens the control socket, so clients cannot connect to a half-started cluster. After that a
 * single loop handles signals, ended keepers and one request at a time, which is why the node
 * table needs no locking. Each node entry holds open namespace descriptors; some outlive a stop,
 * so that a later start can re-enter the same namespaces. Teardown stops the nodes before it
 * removes the socket, the pid file and the tmpfs.
 */
#include "supervisor.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "clustersim.h"
#include "private_mounts.h"
#include "node.h"
#include "sim_util.h"

namespace clustersim {
namespace {

using Clock = std::chrono::steady_clock;

// Bring-up of all nodes together, one node's restart, a node's shutdown.
constexpr int kBringUpMs = 60000;
constexpr int kShutdownMs = 8000;
// A client has this long to send its request once connected.
constexpr int kRequestMs = 5000;
// The loop wakes at least this often when idle, so reap runs even without an event.
constexpr int kTickMs = 1000;

// The fields tell three states apart: never booted (net empty), running (keeper above 0) and
// stopped (keeper -1, net still held). boot looks at net alone to choose between creating
// namespaces and re-entering them.
struct Node {
    int index = 0;
    pid_t keeper = -1;
    pid_t tuqinit = -1;
    // Kept while the node exists, running or not.
    Fd net, uts, base_mnt, base_root;
    // The running node's own mount namespace (with its /proc) and PID
    // namespace; reset when it stops.
    Fd mnt, pid, root;
    // Per network, the outcome of the last successful set_link; neither stopping nor starting a
    // node changes it.
    bool cut[kMaxNets] = {};
    bool running() const { return keeper > 0; }
};

// An open descriptor keeps the namespace in existence after its last process has gone. Failure
// yields an empty Fd, which boot checks for.
Fd open_ns(pid_t pid, const char *which) {
    std::string path = "/proc/" + std::to_string(pid) + "/ns/" + which;
    return Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Reads the keeper's report line within the deadline.
std::string read_report(int fd, Clock::time_point until) {
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return "error no report in time";
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of file before a newline means the write end closed early; any partial text is
        // passed on, since it may hold the reason.
        if (n <= 0) return line.empty() ? "error the node ended during start-up" : line;
        line.append(buf, static_cast<size_t>(n));
        // The report may arrive in pieces and is complete only at its newline.
        if (line.back() == '\n') {
            line.pop_back();
            return line;
        }
    }
}

// Call bring_up once, then serve. teardown also copes with a bring_up that stopped halfway,
// because it acts only on what has been set up so far.
class Supervisor {
public:
    explicit Supervisor(const SupervisorOptions &o) : o_(o) {}

    std::string bring_up();
    void serve();
    void teardown();

private:
    std::string prepare();
    NodeSpec spec(int index) const;
    // Starts keepers for the given nodes together and waits for them.
    std::string boot(const std::vector<int> &indices);
    std::string shut_down(const std::vector<int> &indices, bool hard);
    void reap();
    std::string set_link(Node &n, int net, bool up);
    void handle(int conn);
    std::string answer(const std::vector<std::string> &req, std::vector<int> &fds, bool &quit);
    Node *find(const std::string &name);

    SupervisorOptions o_;
    std::vector<Node> nodes_;
    // signals_ is the signalfd polled by serve; sock_ carries no traffic and exists only for
    // interface ioctls in the hub namespace.
    Fd listen_, signals_, sock_;
    std::string scratch_;
    bool scratch_mounted_ = false;
};

std::string Supervisor::prepare() {
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return errno_text("unshare");
    // Has to precede the tmpfs mount, which could otherwise propagate to the machine's own mount
    // tree.
    if (auto err = sandbox::make_mounts_private(); !err.empty()) return err;
    scratch_ = o_.state + "/" + kScratchName;
    if (auto err = make_dirs(scratch_); !err.empty()) return err;
    if (mount("clustersim", scratch_.c_str(), "tmpfs", 0, "mode=0755") != 0)
        return errno_text("tmpfs on " + scratch_);
    scratch_mounted_ = true;
    // The hub: loopback and one bridge per network, nothing else.
    write_file(std::string(kProcNet) + "/ipv6/conf/all/disable_ipv6", "1");
    write_file(std::string(kProcNet) + "/ipv6/conf/default/disable_ipv6", "1");
    // With two networks the batch brings up lo, then adds and raises br0 and br1, all in one run
    // of ip.
    std::string batch = "link set lo up\n";
    for (int k = 0; k < o_.nets; ++k)
        batch += "link add " + bridge_name(k) + " type bridge\nlink set " + bridge_name(k) +
                 " up\n";
    std::string err;
    if (int rc = run_program({ip_command(), "-batch", "-"}, batch, err, 10000); rc != 0)
        return "hub: ip (" + std::to_string(rc) + "): " + err;
    // A socket stays bound to the network namespace it was created in, so it must be opened after
    // unshare for set_link to reach the hub's ports.
    sock_ = Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock_) return errno_text("socket");

    sigset_t mask;
    sigemptyset(&mask);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
    // A signalfd delivers only signals that are blocked; left unblocked, SIGTERM would end the
    // process by default with no teardown. Blocking before boot also keeps signals that arrive
    // during start-up pending until serve reads them.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signals_ = Fd(signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_) return errno_text("signalfd");
    // Lets a write to a pipe without a reader fail with an error, which run_supervisor handles,
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    return {};
}

NodeSpec Supervisor::spec(int index) const {
    NodeSpec s;
    s.index = index;
    s.nodes = o_.nodes;
    s.nets = o_.nets;
    s.stage = o_.stage;
    s.scratch = scratch_ + "/" + node_name(index);
    s.build = CL_BUILD_DIR;
    s.start_daemons = o_.start_daemons;
    s.hub = getpid();
    return s;
}

// Forks all keepers first and collects their reports afterwards, so the nodes start in parallel
// and share one 60 s deadline. Returns an empty string, or one line per failed node. A single
// failure ends all the given nodes, including those that reported ready.
std::string Supervisor::boot(const std::vector<int> &indices) {
    std::vector<Fd> reports;
    for (int i : indices) {
        Node &n = nodes_[i - 1];
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return errno_text("pipe");
        // w closes at the end of each pass, so later keepers do not inherit it; a keeper that dies
        // then shows up as end of file instead of using up the deadline.
        Fd r(p[0]), w(p[1]);
        HeldNamespaces held{n.net.get(), n.uts.get(), n.base_mnt.get(), n.base_root.get()};
        n.keeper = spawn_keeper(spec(i), n.net ? &held : nullptr, w.get());
        if (n.keeper < 0) return errno_text("fork");
        reports.push_back(std::move(r));
    }
    std::string errors;
    auto until = Clock::now() + std::chrono::milliseconds(kBringUpMs);
    for (size_t j = 0; j < indices.size(); ++j) {
        Node &n = nodes_[indices[j] - 1];
        std::string line = read_report(reports[j].get(), until);
        std::vector<std::string> w = words(line);
        if (w.size() == 2 && w[0] == "ready") {
            n.tuqinit = std::atoi(w[1].c_str());
            // Taken on the first boot only: a restarted keeper has re-entered these same
            // namespaces, so the held descriptors still fit.
            if (!n.net) {
                n.net = open_ns(n.keeper, "net");
                n.uts = open_ns(n.keeper, "uts");
                n.base_mnt = open_ns(n.keeper, "mnt");
                n.base_root = Fd(sandbox::open_process_root(n.keeper));
            }
            // tuqinit unshared these before its child, the node's init, began.
            n.mnt = open_ns(n.tuqinit, "mnt");
            // Unsharing a PID namespace affects only children created later, so tuqinit's own
            // "pid" entry still names the outer namespace; "pid_for_children" names the node's.
            n.pid = open_ns(n.tuqinit, "pid_for_children");
            n.root = Fd(sandbox::open_process_root(n.tuqinit));
            if (n.net && n.uts && n.base_mnt && n.base_root && n.mnt && n.pid && n.root) continue;
            line = "error " + errno_text("namespaces of " + node_name(n.index));
        }
        // Drops the protocol prefix: "error no report in time" becomes the node's name followed by
        // ": no report in time".
        errors += node_name(n.index) + ": " + (line.rfind("error ", 0) == 0 ? line.substr(6) : line) + "\n";
    }
    if (!errors.empty()) {
        errors.pop_back();
        shut_down(indices, true);
    }
    return errors;
}

// Signals every keeper before waiting for any, so the nodes go down side by side. The waits run
// one after another, each with its own full limit: 8 s after SIGTERM, 10 s after SIGKILL. A node
// that had to be killed yields an error line but still counts as stopped.
std::string Supervisor::shut_down(const std::vector<int> &indices, bool hard) {
    for (int i : indices)
        if (nodes_[i - 1].keeper > 0) kill(nodes_[i - 1].keeper, hard ? SIGKILL : SIGTERM);
    std::string errors;
    for (int i : indices) {
        Node &n = nodes_[i - 1];
        if (n.keeper <= 0) continue;
        int status;
        if (!wait_child(n.keeper, hard ? 10000 : kShutdownMs, status)) {
            errors += node_name(i) + " did not shut down in time; killed\n";
            end_child(n.keeper, 0, true);
        }
        // net, uts, base_mnt and base_root stay open on purpose: boot hands them to the next
        // keeper.
        n.keeper = n.tuqinit = -1;
        n.mnt.reset();
            n.root.reset();
        n.pid.reset();
    }
    return errors;
}

// Marks nodes whose keeper ended without a stop request as stopped. Keepers are asked for by pid
// first, because the catch-all loop at the end would otherwise collect their status and leave a
// dead pid in the table.
void Supervisor::reap() {
    for (Node &n : nodes_) {
        int status;
        if (n.keeper > 0 && waitpid(n.keeper, &status, WNOHANG) == n.keeper) {
            n.keeper = n.tuqinit = -1;
            n.mnt.reset();
            n.root.reset();
            n.pid.reset();
        }
    }
    // Anything else that ended (nothing else is ours) is reaped as well.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

std::string Supervisor::set_link(Node &n, int net, bool up) {
    ifreq ifr{};
    std::string port = hub_port(n.index, net);
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", port.c_str());
    // The current flags are read first so that only IFF_UP changes; cut is updated once both calls
    // have succeeded.
    if (ioctl(sock_.get(), SIOCGIFFLAGS, &ifr) != 0) return errno_text(port);
    if (up) ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    else ifr.ifr_flags = static_cast<short>(ifr.ifr_flags & ~IFF_UP);
    if (ioctl(sock_.get(), SIOCSIFFLAGS, &ifr) != 0) return errno_text(port);
    n.cut[net] = !up;
    return {};
}

// Takes "node3" or plain "3". The limit of two digits keeps atoi in range; "node" alone, 0 and
// numbers above the cluster size give null.
Node *Supervisor::find(const std::string &name) {
    std::string digits = name.rfind("node", 0) == 0 ? name.substr(4) : name;
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
    int i = std::atoi(digits.c_str());
    if (i < 1 || i > o_.nodes) return nullptr;
    return &nodes_[i - 1];
}

// Replies start with 0 for done, 1 for an operation that failed and 2 for a request that makes no
// sense. Verbs without a node come before the lookup. Descriptors placed in fds still belong to
// the node; sending gives the client duplicates.
std::string Supervisor::answer(const std::vector<std::string> &req, std::vector<int> &fds,
                               bool &quit) {
    if (req.empty()) return "2 empty request";
    const std::string &verb = req[0];
    if (verb == "status") {
        std::string out = "0 ";
        for (const Node &n : nodes_) {
            out += node_name(n.index) + (n.running() ? " running" : " stopped");
            for (int k = 0; k < o_.nets; ++k)
                out += " " + node_address(n.index, k) + (n.cut[k] ? "(cut)" : "");
            out += "\n";
        }
        return out;
    }
    if (verb == "down") {
        quit = true;
        // Empties nodes_, so nothing after this may use a node; quit makes handle exit once the
        // reply is sent.
        teardown();
        return "0 down";
    }
    if (req.size() < 2) return "2 " + verb + ": node missing";
    Node *n = find(req[1]);
    if (!n) return "2 no such node: " + req[1];
    if (verb == "ns") {
        if (!n->running()) return "1 " + node_name(n->index) + " is stopped";
        // The client can tell these apart only by position, so the order is part of the protocol.
        // Five fit within the limit of eight per message.
        fds = {n->net.get(), n->uts.get(), n->pid.get(), n->mnt.get(), n->root.get()};
        return "0 ";
    }
    if (verb == "cut" || verb == "restore") {
        // Without a third word the request covers all the node's networks, 0 to nets - 1; with
        // one, just that network.
        int first = 0, last = o_.nets - 1;
        if (req.size() > 2) {
            int k = std::atoi(req[2].c_str());
            if (req[2].find_first_not_of("0123456789") != std::string::npos || k >= o_.nets)
                return "2 no such network: " + req[2];
            first = last = k;
        }
        // Stops at the first failure; networks already switched stay switched.
        for (int k = first; k <= last; ++k)
            if (auto err = set_link(*n, k, verb == "restore"); !err.empty()) return "1 " + err;
        return "0 ";
    }
    if (verb == "stop") {
        if (!n->running()) return "0 already stopped";
        std::string err = shut_down({n->index}, req.size() > 2 && req[2] == "kill");
        return err.empty() ? "0 " : "1 " + err;
    }
    if (verb == "start") {
        if (n->running()) return "0 already running";
        std::string err = boot({n->index});
        return err.empty() ? "0 " : "1 " + err;
    }
    return "2 unknown request: " + verb;
}

void Supervisor::handle(int conn) {
    std::string text;
    // A client that sends nothing within the limit is dropped without an answer.
    if (!receive_message(conn, text, nullptr, kRequestMs)) return;
    std::vector<int> fds;
    bool quit = false;
    std::string reply = answer(words(text), fds, quit);
    send_message(conn, reply, fds);
    // The nodes are already down here, so the reply confirms a finished shutdown. _exit ends the
    // process without returning to serve, which would run teardown again.
    if (quit) {
        close(conn);
        _exit(0);
    }
}

std::string Supervisor::bring_up() {
    if (auto err = prepare(); !err.empty()) return err;
    std::vector<int> all;
    for (int i = 1; i <= o_.nodes; ++i) {
        nodes_.emplace_back();
        nodes_.back().index = i;
        all.push_back(i);
    }
    if (auto err = boot(all); !err.empty()) return err;

    std::string path = o_.state + "/" + kControlName;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return "state directory path too long";
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // bind fails if the path exists, for instance when an earlier run left its socket behind.
    unlink(path.c_str());
    listen_ = Fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // The mode is narrowed before listen, and connections are refused until listen, so no client
    // gets in under the wider mode.
    if (!listen_ || bind(listen_.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(listen_.get(), 16) != 0)
        return errno_text("control socket " + path);
    // A pid can be reused; paired with the start time it identifies this very process.
    std::string me = std::to_string(getpid()) + " " + std::to_string(start_time(getpid())) + "\n";
    if (!write_file(o_.state + "/" + kPidName, me)) return errno_text("write pid file");
    return {};
}

void Supervisor::serve() {
    for (;;) {
        pollfd p[2] = {{listen_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
        int r = poll(p, 2, kTickMs);
        if (r < 0 && errno != EINTR) break;
        if (p[1].revents) {
            signalfd_siginfo si;
            bool quit = false;
            // Reads until the queue is empty. Several ended children can merge into one SIGCHLD,
            // so the signal is not counted; reap checks every node anyway.
            while (read(signals_.get(), &si, sizeof si) == static_cast<ssize_t>(sizeof si))
                if (si.ssi_signo != SIGCHLD) quit = true;
            if (quit) break;
        }
        // Runs before the request is handled, so an answer reflects keepers that have just ended.
        reap();
        if (p[0].revents) {
            Fd conn(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (conn) handle(conn.get());
        }
    }
    teardown();
}

void Supervisor::teardown() {
    std::vector<int> all;
    for (const Node &n : nodes_) all.push_back(n.index);
    shut_down(all, false);
    // Closes the held namespace descriptors, which lets the kernel drop the nodes' namespaces.
    nodes_.clear();
    listen_.reset();
    unlink((o_.state + "/" + kControlName).c_str());
    unlink((o_.state + "/" + kPidName).c_str());
    // MNT_DETACH takes the tmpfs out of the tree even while something still uses it.
    if (scratch_mounted_ && umount2(scratch_.c_str(), MNT_DETACH) == 0) scratch_mounted_ = false;
    if (!scratch_.empty()) rmdir(scratch_.c_str());
}

}  // namespace

// Writes a single line to ready_fd, "ready" or "error ...", then serves until told to quit.
// Returns 1 if bring-up failed or the line could not be written, in both cases after a teardown.
int run_supervisor(const SupervisorOptions &options, int ready_fd) {
    Supervisor s(options);
    std::string err = s.bring_up();
    // One line: the nodes' errors are joined.
    for (char &c : err)
        if (c == '\n') c = ';';
    std::string line = err.empty() ? "ready\n" : "error " + err + "\n";
    if (write(ready_fd, line.data(), line.size()) < 0) err = err.empty() ? "no reader" : err;
    // Standard output is pointed at /dev/null rather than closed, so that a later open cannot land
    // on descriptor 1. Either way this process lets go of the pipe, and its reader can see end of
    // file.
    if (ready_fd == STDOUT_FILENO) {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDOUT_FILENO);
        close(null);
    } else {
        close(ready_fd);
    }
    if (!err.empty()) {
        s.teardown();
        return 1;
    }
    s.serve();
    return 0;
}

}  // namespace clustersim
