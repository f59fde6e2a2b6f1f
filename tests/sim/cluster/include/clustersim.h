// The simulated cluster for cluster tests: N nodes on this machine, each a
// network, mount, UTS and PID namespace of its own, joined by one or two
// bridges inside the simulator's own network namespace.
//
// A `Cluster` brings the nodes up in its constructor and tears everything
// down in its destructor.  The simulator runs as a child process (the
// supervisor) that dies with the thread that created the Cluster, so a test
// process that crashes or is killed leaves nothing behind either: every
// namespace, interface and mount lives only as long as the supervisor and the
// node processes, and those die with it.  The cluster's state directory lies
// in the test scratch (tests/sim/include/scratch_dir.h): as root, the first
// Cluster of a process gives the calling thread a mount namespace of its own
// with that scratch in memory, gone with the process.  Create it before the
// process starts threads, and use it from that thread.
//
// Each node has a "/" of its own: what it makes anywhere outside the build
// tree (which it shares with the machine) stays on that node.
//
// Nodes are numbered 1..N.  Node i is called "node<i>"; on network k (0 or
// 1) it has the address node_address(i, k).  Needs root.  Not thread-safe:
// use one Cluster from one thread.
#ifndef CLUSTERSIM_H
#define CLUSTERSIM_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace clustersim {

inline constexpr int kMinNodes = 2;
inline constexpr int kMaxNodes = 8;
inline constexpr int kMaxNets = 2;

// Documentation ranges only: nothing the simulator sends may leave it.
inline constexpr const char *kNetPrefix[kMaxNets] = {"192.0.2.", "198.51.100."};
inline constexpr int kNetPrefixLen = 24;
inline constexpr int kHostBase = 10;  // node i is host kHostBase + i

inline std::string node_name(int node) { return "node" + std::to_string(node); }

inline std::string node_address(int node, int net) {
    return std::string(kNetPrefix[net]) + std::to_string(kHostBase + node);
}

// The host name that resolves to the node's address on a network: the node's
// own name on network 0, "node<i>-net<k>" on the others.  Every name has the
// alias "node<i>-net<k>" as well.
inline std::string net_label(int node, int net) {
    return net == 0 ? node_name(node) : node_name(node) + "-net" + std::to_string(net);
}

// The node's interface on network k, as the node sees it.
inline std::string node_interface(int net) { return "eth" + std::to_string(net); }

struct Options {
    int nodes = 3;
    int nets = 1;
    std::string stage;           // the staging tree of the installed system
    bool start_daemons = false;  // start the node communication daemon on each node
};

struct Result {
    int status = -1;  // exit status, 128 + signal, 124 on time-out, 125 when the
                      // simulator could not run the command
    std::string out, err;
};

class Cluster {
public:
    // Brings the nodes up; check ok() afterwards.
    explicit Cluster(const Options &options);
    // Tears everything down (down()).
    ~Cluster();
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    bool ok() const { return supervisor_ > 0; }
    // Why the last operation failed.
    const std::string &error() const { return error_; }

    int nodes() const { return options_.nodes; }
    int nets() const { return options_.nets; }
    const std::string &state_dir() const { return state_; }
    // The supervisor's process id (its network namespace is the hub's).
    pid_t supervisor() const { return supervisor_; }

    // Runs argv[0] (searched in the node's PATH) on a node: in its
    // namespaces, with a fresh environment, "/" as working directory and
    // standard input /dev/null.  Kills it after timeout_ms.  Returns once
    // its standard output and error are closed: also after whatever it
    // left running in the background with them has ended.
    Result run(int node, const std::vector<std::string> &argv, int timeout_ms = 30000);
    // Runs a /bin/sh script on a node.
    Result sh(int node, const std::string &script, int timeout_ms = 30000);

    // Takes the node's link on one network (or on all, net < 0) down, as a
    // pulled cable: the node's interface loses its carrier and nothing passes.
    bool cut(int node, int net = -1);
    bool restore(int node, int net = -1);
    // Ends every process of the node: a clean shutdown of its controller and
    // subsystems, or with `kill` at once, as a power failure.  Its addresses,
    // /etc, /var and /usr/kw stay; /tmp, /run and /dev/shm are empty at the
    // next start.
    bool stop(int node, bool kill = false);
    // Starts a stopped node again: its controller, and the daemon if the
    // cluster was brought up with start_daemons.
    bool start(int node);
    // One line per node: "node<i> running|stopped <addresses...>".
    std::string status();

    // Tears everything down and waits until the supervisor has ended.
    // Returns false if something had to be killed.  Idempotent.
    bool down();

private:
    Result invoke(const std::vector<std::string> &args, int timeout_ms);
    bool verb(const std::vector<std::string> &args, int timeout_ms = 30000);

    Options options_;
    std::string state_;
    std::string error_;
    pid_t supervisor_ = -1;
};

// The simulator program built beside this library.
const char *program();

}  // namespace clustersim

#endif
