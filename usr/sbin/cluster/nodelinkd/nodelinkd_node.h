// Node records and node threads: making and freeing a node's record, its
// thread's loop, recovery after a lost connection, pings.
#ifndef NODELINKD_NODE_H
#define NODELINKD_NODE_H

#include <cstdint>

#include "nodelinkd.h"

// ---- Node records -----------------------------------------------------------
// Caller holds the node-table lock.  Index, or -1 when the table is full or
// the record cannot be made.
int init_nodedata(const char *nodename, const char *l_nodename);
int find_nodedata_index(void);
void remove_from_nodedata(nodedata *node);
void free_node(nodedata *node);
void atomic_inuse_inc(nodedata *node);
void atomic_inuse_dec(nodedata *node);
int check_atomic_inuse(nodedata *node);
// A node thread reports that it started or handled RECONFIG.
void node_acknowledge(const char *tag);


// ---- Node threads -----------------------------------------------------------
// Everything below runs in the node's own thread (the record's slot table,
// ring, counters and state belong to it), except ping (timer thread; it only
// tries the write mutex) and the login's accepting side (its own thread,
// until the socket is handed over through the pipe).

void change_node_state(nodedata *node, int state);
// flush_list, but the slots whose CONNECT (numbered from `since` on) no
// daemon of the peer can have read are kept and asked for again.
void flush_keeping_requests(nodedata *node, uint32_t since);
void recover(nodedata *node);
int Sel(nodedata *node);
int spawn_client(nodedata *node, int service);
void close_and_dup_fds(int fd);
void *thread_func_node(void *arg);
void ping(nodedata *node);
bool terminate_node_thread(nodedata *node);

#endif
