/*
 * A node's process tree: the subsystem controller under an init of its own.
 *
 * The daemons check that their parent is "tuqmstr" whose parent is process 1.
 * A node therefore starts as: `tuqinit` (in the caller's PID namespace) opens
 * a new PID namespace and mount namespace; its child is PID 1 there, mounts a
 * /proc of that namespace, starts tuqmstr and reaps every orphan.  Ending
 * tuqinit's child ends every process of the node.
 *
 * The caller must be root.  Not thread-safe against other fork users only in
 * the usual way (the child execs at once).
 */
#ifndef TUQ_NODE_H
#define TUQ_NODE_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Starts tuqinit (init_prog) with tuqmstr (mstr_prog) and waits until the
 * controller answers requests, at most timeout_ms.  log: file for the
 * controller's standard output and error (NULL: inherited).  Returns the
 * pid of tuqinit, or -1 (nothing is left running).  If the caller ends, the
 * node ends with it.
 */
pid_t tuq_node_boot(const char *init_prog, const char *mstr_prog, const char *log,
                    int timeout_ms);

/*
 * Ends a node started by tuq_node_boot: asks the controller to stop every
 * subsystem and end, and kills what is left after timeout_ms.  Returns
 * tuqinit's wait status, or -1.
 */
int tuq_node_halt(pid_t node, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* TUQ_NODE_H */
