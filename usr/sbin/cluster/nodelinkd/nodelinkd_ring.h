// A node's slots, its resend ring and the relaying of its data without
// blocking.
#ifndef NODELINKD_RING_H
#define NODELINKD_RING_H

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "nodelinkd.h"

// ---- Slots and the resend ring ---------------------------------------------
// Everything below runs in the node's own thread (the record's slot table,
// ring, counters and state belong to it), except ping (timer thread; it only
// tries the write mutex) and the login's accepting side (its own thread,
// until the socket is handed over through the pipe).
// How a node's connection is written: Write on `sock` under the write
// mutex.  Tests replace it (null restores the default).
using node_writer_fn = int (*)(nodedata *node, void *buf, int len, int timeout);
void set_node_writer(node_writer_fn fn);
int _Write(nodedata *node, void *buf, int len, int timeout);
void change_state(nodedata *node, int slot, int next);
void change_state_all(nodedata *node, int next);
// Slot of `fd`: remote -2 the pipe (0), -1 the connection (1), else the
// lowest free conversation slot; -1 when all 254 are in use.
int add_to_list(nodedata *node, int fd, int remote);
void remove_from_list(nodedata *node, int slot);
void flush_list(nodedata *node);
// Stores a numbered message (header already in network byte order) and
// sends it when the node is UP.  0, or -1 when the connection was lost.
int write_net(nodedata *node, server *msg, int len);
// Several numbered messages (each whole, header in network byte order,
// numbered in turn from nr_send) stored and sent as write_net does, in one
// write while nothing is queued.  1 to NLK_MAX_BATCH of them.  0, or -1
// when the connection was lost (or the count is out of range).
constexpr int NLK_MAX_BATCH = 8;
int write_net_batch(nodedata *node, const struct iovec *msgs, int count);
int copy_to_rec_buf(nodedata *node, server *msg, int len);
// Resends every stored message from number `from` on.  0 done (also when
// nothing is stored or the number is gone: "Resend data error", slots
// closed, numbering restarts), else the failed write's negative result.
int resend_data_up(nodedata *node, int from);
void close_sock(nodedata *node, int slot);
// Slot table of a record; made by the node thread (and by unit tests).
list_struct *alloc_slot_table(void);

// ---- Relaying without blocking ---------------------------------------------------
// The node thread never waits for a descriptor to take bytes: what a write
// finds no room for is queued behind that descriptor and sent when it
// becomes writable.  While the connection's queue is above NLK_RELAY_HIGH no
// local slot is read; while a slot's queue is above it the connection is
// not read, so a slow reader slows its source down through TCP instead of
// blocking the thread (two nodes relaying both ways at full speed would
// otherwise wait on each other).  A slot whose queue takes nothing for
// NLK_RAW_TIMEOUT seconds is closed.
//
// The connection counts as full while the bytes that the peer's kernel has
// not acknowledged (the queue and what this side's kernel still holds,
// relay_unacked) are above NLK_RELAY_NET_HIGH: the kernel's own send
// buffer may take far more than it was asked to.  Everything the peer may
// still ask for after losing the connection (those bytes, one more message
// read from a slot, what its kernel had taken but not handed on, and the
// short answers sent meanwhile) then stays within the ring.
constexpr std::size_t NLK_RELAY_HIGH = 65536;
constexpr std::size_t NLK_RELAY_SLOT_MAX = 1 << 20;  // a slot's queue; beyond it the slot is closed
// The unacknowledged bytes and the peer's receive buffer share the ring
// about equally: with a receive window smaller than what the sender may
// have unacknowledged, the sender's kernel waits for window and sends from
// within the receiving thread's reads (on one machine the whole path runs
// there), which costs the receiver more than its own work.
constexpr std::size_t NLK_RELAY_NET_HIGH = 49152;
constexpr std::size_t NLK_RING_ANSWER_ROOM = 16384;
static_assert(NLK_RELAY_NET_HIGH + NLK_MAX_MESSAGE + NLK_CONN_RECV_BUFFER + NLK_RING_ANSWER_ROOM <= NLK_RING_SIZE);
// What a slot still has to do once its queue is empty.
constexpr int NLK_AFTER_LOCAL_EOF = 0x1;    // its descriptor ended: close the slot
constexpr int NLK_AFTER_PEER_CLOSE = 0x2;   // the peer's CLOSE: answer and free the slot
struct relay_queue {
    std::string bytes;
    std::size_t off = 0;   // bytes[0, off) have gone
    int since = 0;         // uptime of the last progress
    int after = 0;         // NLK_AFTER_* (slots only)
    // The descriptor's reader has ended (a write failed with EPIPE): what
    // comes for it is dropped, and the descriptor is read to its end, so
    // that what its writer left there still goes out (slots only).
    bool reader_gone = false;
    std::size_t queued() const { return bytes.size() - off; }
};
struct relay_state {
    unsigned serial = 0;               // changes whenever the connection is set or closed
    bool hold_slots = false;           // relay_to_slot only queues (the caller flushes)
    relay_queue net;                   // the connection (under write_mutex)
    relay_queue slot[NLK_MAX_SLOTS];   // local descriptors
};
relay_state *relay_alloc(void);
void relay_free(relay_state *r);
// Payload of a DATA message for a slot's local descriptor; 0, or -1 when
// the descriptor failed.  While `hold_slots` is set it is only queued: the
// caller writes several messages' bytes at once with relay_flush.
int relay_to_slot(nodedata *node, int slot, const void *buf, int len);
// Sends what is queued for a slot (1: the connection).  0 progress or
// nothing to do, -1 the descriptor failed (its queue is then dropped).
int relay_flush(nodedata *node, int slot);
// Bytes queued for a slot (1: the connection); 0 without a relay.
std::size_t relay_queued(nodedata *node, int slot);
// Bytes written to the connection that the peer's kernel has not
// acknowledged: the connection's queue and the kernel's send queue.
std::size_t relay_unacked(nodedata *node);

#endif
