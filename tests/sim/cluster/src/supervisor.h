// The supervisor: the process that owns a simulated cluster.
//
// It lives in a private mount namespace and in the hub network namespace
// (which holds the bridges), starts one keeper per node, holds the nodes'
// namespaces while they are stopped, and serves the control socket
// "<state>/control" until "down" or SIGTERM.  Everything it made vanishes
// with it: the kernel frees its namespaces, and every node process dies with
// its keeper, which dies with the supervisor.
#ifndef CLUSTERSIM_SUPERVISOR_H
#define CLUSTERSIM_SUPERVISOR_H

#include <string>

namespace clustersim {

struct SupervisorOptions {
    int nodes = 3;
    int nets = 1;
    std::string stage;  // absolute
    std::string state;  // absolute
    bool start_daemons = false;
};

// Brings the cluster up and serves it.  Writes "ready\n" or "error <text>\n"
// to ready_fd once the nodes run (or bring-up failed), then closes it.
// Returns the process's exit code.  Call from a single-threaded process that
// may be changed for good (it unshares its namespaces).
int run_supervisor(const SupervisorOptions &options, int ready_fd);

}  // namespace clustersim

#endif
