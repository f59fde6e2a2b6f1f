// One simulated node's keeper: the process that creates (or re-enters) the
// node's namespaces, lays out its file systems and network, boots its
// controller and, while the node runs, waits to shut it down.
//
// Process tree of a running node, as the supervisor sees it:
//   supervisor (hub network namespace, private mount namespace)
//   `- keeper (node's network, UTS and base mount namespaces)
//      `- tuqinit (node's handle)          [tuq_node_boot]
//         `- init, PID 1 of the node       [own PID and mount namespace]
//            `- tuqmstr -> subsystems
// Each link dies with its parent (PR_SET_PDEATHSIG), so killing the
// supervisor ends every node.
#ifndef CLUSTERSIM_NODE_H
#define CLUSTERSIM_NODE_H

#include <sys/types.h>

#include <string>

namespace clustersim {

struct NodeSpec {
    int index = 0;  // 1..N
    int nodes = 0;  // cluster size, for /etc/hosts
    int nets = 1;
    std::string stage;    // staging tree
    std::string scratch;  // this node's directory on the supervisor's tmpfs
    std::string build;    // the build tree, which nodes share with the machine
    bool start_daemons = false;
    pid_t hub = -1;  // the supervisor: its network namespace is the hub
};

// The namespaces a stopped node keeps (descriptors held by the supervisor).
struct HeldNamespaces {
    int net = -1, uts = -1, mnt = -1;
    int root = -1;  // the node's root directory as its keeper saw it
};

// Forks a keeper.  With `rejoin` null it creates the node's namespaces; else
// it enters them again (a restart: /tmp, /run and /dev/shm are emptied).  The
// keeper writes one line to report_fd, "ready <tuqinit pid>" or "error <text>",
// and, once ready, runs until SIGTERM (clean shutdown of the node) or until
// the node's init ends.  Returns the keeper's pid, or -1.
pid_t spawn_keeper(const NodeSpec &spec, const HeldNamespaces *rejoin, int report_fd);

// The lines of a node's /etc/hosts.
std::string hosts_file(int nodes, int nets);

}  // namespace clustersim

#endif
