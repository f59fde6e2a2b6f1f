// The slot table and the resend ring of a node record.
//
// Ring invariant: either `head` is 0 and the stored messages lie in
// [0, tail), or `head` is above 0 and they lie in [head, last) followed by
// [0, tail) with tail <= head.  A message never wraps around the end, and
// every stored message is whole (header in network byte order, payload,
// signature), so a resend writes them out unchanged.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "logging.h"
#include "nodelinkd.h"
#include "nodelinkd_node.h"
#include "nodelinkd_ring.h"
#include "nodelinkd_frame.h"
#include "nodelinkd_sec.h"

namespace {

constexpr int kMain = NODELINKD_LOG;
constexpr int kDiag = NODELINKDDIAG_LOG;

// Puts bytes behind what is queued for `fd`.
void queue_bytes(int fd, relay_queue &q, const char *p, int len) {
    // An empty queue starts over at offset 0 and takes a new time stamp. Bytes added to a waiting
    // queue leave `since` alone, so it keeps telling how long the queue has gone without progress;
    // relay_flush renews it after each write.
    if (q.queued() == 0) {
        q.bytes.clear();
        q.off = 0;
        q.since = uptime;
    }
    q.bytes.append(p, static_cast<std::size_t>(len));
    log_printf(kDiag, "Queued %d bytes for sock=%d, queued=%d\n", len, fd, static_cast<int>(q.queued()));
}

// Writes what `fd` takes now and queues the rest behind anything already
// queued, so bytes leave in order.  0, or -3 when the descriptor failed.
int write_or_queue(int fd, relay_queue &q, const void *buf, int len) {
    if (fd < 0) {
        log_printf(kDiag, "%s: Bad descriptor for writing =%d\n", "ERROR", fd);
        return -3;
    }
    const auto *p = static_cast<const char *>(buf);
    int done = 0;
    // Nothing is written directly while older bytes wait, or the new ones would overtake them. In
    // that case the loop is skipped and the whole buffer goes to the queue.
    while (q.queued() == 0 && done < len) {
        ssize_t w = write(fd, p + done, static_cast<std::size_t>(len - done));
        if (w < 0 && errno == EINTR) continue;
        // A full descriptor is no failure: the part not taken is queued below, and the caller gets
        // 0 as if everything had been written.
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (w < 0) {
            log_printf(kDiag, "%s: write: error=%d, sock=%d\n", "ERROR", errno, fd);
            if (errno == EPIPE) q.reader_gone = true;
            return -3;
        }
        done += static_cast<int>(w);
    }
    if (done < len) queue_bytes(fd, q, p + done, len - done);
    return 0;
}

// As write_or_queue for messages that lie apart in memory: they leave in
// one writev while nothing is queued.  0, or -3.
int writev_or_queue(int fd, relay_queue &q, const iovec *msgs, int count) {
    if (fd < 0) {
        log_printf(kDiag, "%s: Bad descriptor for writing =%d\n", "ERROR", fd);
        return -3;
    }
    // The entries are copied because a partial write moves their base and length, and the caller's
    // array must stay as it was. Empty entries are dropped here.
    iovec left[NLK_MAX_BATCH];
    int n = 0;
    for (int i = 0; i < count && n < NLK_MAX_BATCH; ++i)
        if (msgs[i].iov_len > 0) left[n++] = msgs[i];
    iovec *v = left;
    while (q.queued() == 0 && n > 0) {
        ssize_t w = writev(fd, v, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (w < 0) {
            log_printf(kDiag, "%s: write: error=%d, sock=%d\n", "ERROR", errno, fd);
            return -3;
        }
        auto done = static_cast<std::size_t>(w);
        // Steps over the entries that went out whole, then trims the one cut in the middle. With
        // lengths 100, 50 and 80 and 120 bytes written, the first entry goes, 20 bytes remain to
        // account for, and the second continues at offset 20 with 30 left.
        for (; n > 0 && done >= v->iov_len; --n, ++v) done -= v->iov_len;
        if (n > 0) {
            v->iov_base = static_cast<char *>(v->iov_base) + done;
            v->iov_len -= done;
        }
    }
    // What remains is joined in order into the one queue, so message boundaries don't matter to
    // relay_flush later.
    for (int i = 0; i < n; ++i)
        queue_bytes(fd, q, static_cast<const char *>(v[i].iov_base), static_cast<int>(v[i].iov_len));
    return 0;
}

// The standard way out for _Write. Without a relay state it hands the message to Write with the
// timeout; with one it doesn't wait at all, `timeout` is unused, and what the socket won't take is
// queued.
int default_writer(nodedata *node, void *buf, int len, int timeout) {
    // Pings come from the timer thread and try this same mutex, so holding it for the whole write
    // keeps a ping from landing in the middle of a message.
    pthread_mutex_lock(&node->write_mutex);
    int rc;
    if (node->relay == nullptr) {
        rc = Write(node->sock, buf, len, timeout);
    } else {
        if (len >= NLK_HEADER_SIZE) {
            // Works on a copy: the caller's header is in network byte order and has to leave that
            // way. Buffers shorter than a header are written without this log line.
            server h = *static_cast<const server *>(buf);
            byteorder_nh(&h);
            log_printf(kDiag, "write %d,%d to %d-sock,type=%d,nr=%d,l=%u,r=%u\n", static_cast<int>(h.size), len,
                       node->sock, static_cast<int>(h.type & NLK_TYPE_MASK), static_cast<int>(h.nr), h.local,
                       h.remote);
        }
        rc = write_or_queue(node->sock, node->relay->net, buf, len);
    }
    pthread_mutex_unlock(&node->write_mutex);
    return rc;
}

// Returns a queue to its unused state, including the mark that the reader has gone, so nothing
// carries over to the next connection or the next user of the slot.
void clear_queue(relay_queue &q) {
    q.bytes.clear();
    q.bytes.shrink_to_fit();
    q.off = 0;
    q.since = 0;
    q.after = 0;
    q.reader_gone = false;
}

// One writer serves all node records. write_net_batch compares it with default_writer to decide
// whether it may use writev directly.
node_writer_fn writer = default_writer;

// Header of the message stored at `off`, in host byte order.
server stored_header(const nodedata *node, int off) {
    // Messages lie back to back at whatever offset the previous one ended, so the header is copied
    // out instead of being read in place, where it could be misaligned.
    server h;
    std::memcpy(&h, node->rcvbuf + off, sizeof h);
    byteorder_nh(&h);
    return h;
}

// The distance to the next stored message, since `size` counts everything behind the header. `off`
// must be the start of a message; any other offset would read payload as a header.
int stored_length(const nodedata *node, int off) {
    return NLK_HEADER_SIZE + static_cast<int>(stored_header(node, off).size);
}

// Must run before the socket is closed and before remove_from_list empties the two address
// strings, which the CLOSED message still prints.
void log_close_of_connection(nodedata *node) {
    if (node->orig) {
        log_printf(kMain, "Connection to node %s: closed\n", node->nodename);
    } else {
        const char *name = std::strcmp(node->nodename, NLK_LOCALNODE) == 0 ? thisnode : node->nodename;
        log_message(CONNECTION, "CLOSED", name, node->dstaddr, node->srcaddr, nullptr);
    }
}

}  // namespace

// Gives null when memory runs out. A record whose `relay` is null works through the Write calls
// with a timeout instead of the queues.
relay_state *relay_alloc(void) { return new (std::nothrow) relay_state; }

void relay_free(relay_state *r) { delete r; }

int relay_to_slot(nodedata *node, int slot, const void *buf, int len) {
    if (slot < NLK_FIRST_SLOT || slot >= NLK_MAX_SLOTS) return -1;
    const int fd = node->list[slot].local;
    if (node->relay == nullptr)
        return Write(fd, const_cast<void *>(buf), len, NLK_RAW_TIMEOUT) == 0 ? 0 : -1;
    log_printf(kDiag, "Writing %d bytes of raw data to lsock %d\n", len, fd);
    // While slots are held, data is only queued, even if the descriptor could take it; relay_flush
    // writes it later. The descriptor is checked here because write_or_queue, which otherwise does
    // so, is bypassed.
    if (node->relay->hold_slots) {
        if (fd < 0) return -1;
        queue_bytes(fd, node->relay->slot[slot], static_cast<const char *>(buf), len);
        return 0;
    }
    return write_or_queue(fd, node->relay->slot[slot], buf, len) == 0 ? 0 : -1;
}

// Slot 1 stands for the connection to the peer, higher slots for local descriptors. Returns 0 also
// when bytes remain because the descriptor is full, and -1 when the write failed and the queue was
// dropped.
int relay_flush(nodedata *node, int slot) {
    if (node->relay == nullptr || slot < 1 || slot >= NLK_MAX_SLOTS) return 0;
    const bool net = slot == 1;
    // Only the peer's connection is shared with the timer thread, so only its queue needs the
    // mutex; the slot queues belong to the node's thread.
    if (net) pthread_mutex_lock(&node->write_mutex);
    relay_queue &q = net ? node->relay->net : node->relay->slot[slot];
    const int fd = net ? node->sock : node->list[slot].local;
    int rc = 0;
    while (q.queued() > 0) {
        ssize_t w = fd >= 0 ? write(fd, q.bytes.data() + q.off, q.queued()) : -1;
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && fd >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (w < 0) {
            log_printf(kDiag, "%s: write: error=%d, sock=%d\n", "ERROR", errno, fd);
            if (errno == EPIPE) q.reader_gone = true;
            // After a failure the rest can't be delivered on this descriptor. For the peer's
            // connection the numbered messages are still in the ring, from which a later login can
            // have them sent again.
            q.bytes.clear();
            q.off = 0;
            rc = -1;
            break;
        }
        q.off += static_cast<std::size_t>(w);
        q.since = uptime;
    }
    if (q.queued() == 0) {
        q.bytes.clear();
        q.off = 0;
    } else if (q.off >= NLK_RELAY_HIGH) {
        // The written front part is cut off only once it has grown to NLK_RELAY_HIGH, because each
        // cut moves all the bytes behind it. Until then `off` simply advances.
        q.bytes.erase(0, q.off);
        q.off = 0;
    }
    if (net) pthread_mutex_unlock(&node->write_mutex);
    return rc;
}

std::size_t relay_queued(nodedata *node, int slot) {
    if (node->relay == nullptr || slot < 1 || slot >= NLK_MAX_SLOTS) return 0;
    return slot == 1 ? node->relay->net.queued() : node->relay->slot[slot].queued();
}

// Adds what the kernel still holds in the socket's send queue to what waits in our own. If the
// ioctl fails, only our own queue counts.
std::size_t relay_unacked(nodedata *node) {
    std::size_t n = relay_queued(node, 1);
    int outq = 0;
    if (node->sock >= 0 && ioctl(node->sock, SIOCOUTQ, &outq) == 0 && outq > 0) n += static_cast<std::size_t>(outq);
    return n;
}

// Null puts the default writer back.
void set_node_writer(node_writer_fn fn) { writer = fn != nullptr ? fn : default_writer; }

int _Write(nodedata *node, void *buf, int len, int timeout) { return writer(node, buf, len, timeout); }

// The zero fill matters: `local` equal to 0 is what marks a slot as free. Null when memory runs
// out.
list_struct *alloc_slot_table(void) {
    return static_cast<list_struct *>(std::calloc(NLK_MAX_SLOTS, sizeof(list_struct)));
}

// ---- Slots --------------------------------------------------------------------

int add_to_list(nodedata *node, int fd, int remote) {
    log_printf(kDiag, "Adding to the list, local=%d, remote=%d\n", fd, remote);
    // `remote` also selects the kind of entry: -2 fills slot 0, -1 makes `fd` the connection to
    // the peer in slot 1, and other values look for a free slot from NLK_FIRST_SLOT on. The result
    // is the slot used, or -1 when none is free.
    list_struct *l = node->list;
    if (remote == -2) {
        l[0] = {fd, -1, UP, 0, 0};
        return 0;
    }
    if (remote == -1) {
        l[1] = {fd, -1, UP, 0, 0};
        // The new socket, the emptied queue and the new serial change together under the mutex.
        // Bytes left from the previous connection could begin in the middle of a message and would
        // garble the new stream.
        pthread_mutex_lock(&node->write_mutex);
        node->sock = fd;
        if (node->relay != nullptr) {
            clear_queue(node->relay->net);
            ++node->relay->serial;
        }
        pthread_mutex_unlock(&node->write_mutex);
        node->ping = 0;
        // A message out of sequence on the previous connection says
        // nothing about this one.
        node->grace = 0;
        if (!node->orig) {
            const char *name = std::strcmp(node->nodename, NLK_LOCALNODE) == 0 ? thisnode : node->nodename;
            log_message(CONNECTION, "ACCEPTED", name, node->dstaddr, node->srcaddr, nullptr);
        }
        return 1;
    }
    if (node->nr_list >= NLK_MAX_LOCAL_SLOTS) {
        log_printf(kDiag, "%s: All slots are allocated in the list\n", "ERROR");
        return -1;
    }
    for (int slot = NLK_FIRST_SLOT; slot < NLK_MAX_SLOTS; ++slot) {
        if (l[slot].local != 0) continue;
        // The slot starts in state 0, from which change_state accepts whatever state comes first.
        // Until then flush_list passes over it.
        l[slot] = {fd, remote, 0, 0, 0};
        node->timeout = 0;
        ++node->nr_list;
        log_printf(kDiag, "SLOT=%d, NR_LIST=%d\n", slot, node->nr_list);
        return slot;
    }
    log_printf(kDiag, "%s: All slots are allocated in the list\n", "ERROR");
    return -1;
}

void remove_from_list(nodedata *node, int slot) {
    log_printf(kDiag, "Removing from list,slot=%d, sock=%d\n", slot,
               slot >= 0 && slot < NLK_MAX_SLOTS ? node->list[slot].local : -1);
    // Slot 0 can't be removed here; the call is logged and ignored.
    if (slot <= 0 || slot >= NLK_MAX_SLOTS) {
        if (slot == 0) log_printf(kDiag, "%s: Slot == 0\n", "ERROR");
        return;
    }
    list_struct &e = node->list[slot];
    if (slot >= NLK_FIRST_SLOT) {
        if (e.local == 0) return;  // never count a free slot twice
        log_printf(kDiag, "Closing socket = %d\n", e.local);
        close(e.local);
        e = {0, 0, 0, 0, 0};
        // The queue belongs to the slot, not the descriptor, so bytes left in it would reach
        // whoever gets this slot next.
        if (node->relay != nullptr) clear_queue(node->relay->slot[slot]);
        if (node->nr_list <= 0) {
            log_printf(kDiag, "%s: NR_LIST will be less than zero\n", "ERROR");
        } else {
            --node->nr_list;
            log_printf(kDiag, "NR_LIST=%d\n", node->nr_list);
        }
        return;
    }
    // From here on it is slot 1, the connection to the peer. The local slots stay as they are, so
    // they can outlive a lost connection.
    e = {0, 0, 0, 0, 0};
    // Closing the socket and setting `sock` to -1 must be one step for the timer thread; otherwise
    // a ping could go to a closed descriptor, or to one whose number has been reused.
    pthread_mutex_lock(&node->write_mutex);
    node->flags &= ~NLK_NODE_CLOSE_IDLE;
    if (node->sock >= 0) {
        log_close_of_connection(node);
        close(node->sock);
        node->sock = -1;
    }
    // What the old connection did not take is in the ring: a resend after
    // the next login sends it from the number the peer reports.
    if (node->relay != nullptr) {
        clear_queue(node->relay->net);
        ++node->relay->serial;
    }
    pthread_mutex_unlock(&node->write_mutex);
    node->srcaddr[0] = '\0';
    node->dstaddr[0] = '\0';
}

// Puts the record back to the start of numbering: counters at 0, ring empty, local slots with a
// state closed. No CLOSE is sent for them, and slot 1 with its socket is not touched.
void flush_list(nodedata *node) {
    log_printf(kDiag, "Flushing the list\n");
    node->nr_receive = node->nr_send = 0;
    node->bad_comm = node->ping = node->timeout = node->grace = 0;
    node->tail = node->head = node->last = 0;
    node->login_nr = node->wire_nr = 0;
    // With the ring empty there is nothing to resend, and this flag makes resend_data_up return at
    // once instead of treating a missing number as an error. store_numbered clears it with the
    // next message.
    node->flags |= NLK_NODE_NO_HISTORY;
    if (node->list == nullptr) return;
    for (int slot = NLK_FIRST_SLOT; slot < NLK_MAX_SLOTS; ++slot)
        if (node->list[slot].local != 0 && node->list[slot].state != 0) remove_from_list(node, slot);
}

// Tells the peer that a slot is closed. The CLOSE takes the current `nr_send` as its number and
// goes through write_net, so without a connection it waits in the ring like other messages. If
// build_header fails, no number is used up.
void close_sock(nodedata *node, int slot) {
    alignas(server) unsigned char buf[NLK_HEADER_SIZE + NLK_SEND_ROOM];
    auto *hdr = reinterpret_cast<server *>(buf);
    int len = build_header(hdr, CLOSE, static_cast<unsigned>(slot),
                           static_cast<unsigned>(node->list[slot].remote), node->nr_send, 0,
                           node->secmode, node->conn_key);
    if (len > 0) write_net(node, hdr, len);
}

// The state machine of one slot. Combinations not listed leave the state alone; in particular DOWN
// is left only when the slot is removed.
void change_state(nodedata *node, int slot, int next) {
    if (slot <= 0 || slot >= NLK_MAX_SLOTS) {
        if (slot == 0) log_printf(kDiag, "%s: Closing slot == 0\n", "ERROR");
        return;
    }
    list_struct &e = node->list[slot];
    log_printf(kDiag, "Changing slot=%d, prev=%d, next=%d\n", slot, e.state, next);
    switch (e.state) {
    case 0:
        e.state = next;
        break;
    case UP:
    case WAITING:
        if (next == UP || next == WAITING) {
            e.state = next;
        } else if (next == UPALL) {
            // UPALL is a request, not a state to stay in: it turns UP or WAITING into UP and has
            // no effect on slots still connecting or closing.
            e.state = UP;
        } else if (next == DOWN) {
            if (slot >= NLK_FIRST_SLOT) shutdown(e.local, SHUT_RDWR);
            // DOWN is set before the CLOSE goes out, because a send that times out calls
            // change_state_all with WAITING. That call finds DOWN here and leaves it, so the slot
            // isn't revived.
            e.state = DOWN;
            if (slot >= NLK_FIRST_SLOT) close_sock(node, slot);
        }
        break;
    case PENDING_CONNECT:
        if (next == UP) {
            e.state = UP;
        } else if (next == DOWN) {
            shutdown(e.local, SHUT_RDWR);
            // The connect has not been answered yet, so no CLOSE is sent now. The slot waits in
            // CLOSING, and the UP that follows triggers the CLOSE below.
            e.state = CLOSING;
        }
        break;
    case CLOSING:
        if (next == UP) close_sock(node, slot);
        break;
    default:
        break;
    }
    log_printf(kDiag, "Changing_slot_state, after state=%d\n", e.state);
}

// Covers the local slots in use; slots below NLK_FIRST_SLOT are not changed.
void change_state_all(nodedata *node, int next) {
    for (int slot = NLK_FIRST_SLOT; slot < NLK_MAX_SLOTS; ++slot)
        if (node->list[slot].local != 0) change_state(node, slot, next);
}

// ---- Ring -----------------------------------------------------------------------

int copy_to_rec_buf(nodedata *node, server *msg, int len) {
    // A refused length leaves ring and offsets untouched.
    if (len < NLK_HEADER_SIZE || len > NLK_MAX_MESSAGE) return -1;
    int off = node->tail;
    if (off + len > NLK_RING_SIZE) {
        // A new lap.  What is left of the previous lap above `head` is
        // older than anything at the start, and the new message cannot fit
        // behind `tail`: that part goes first, then the oldest from 0 on.
        if (node->head > 0) node->head = 0;
        // Say messages start at 0, 300 and 600, `tail` is 900, and one of 400 doesn't fit behind
        // it. The walk goes 0, 300, 600 and stops past 400, so `head` becomes 600, `last` 900 and,
        // after the copy, `tail` 400. The first two messages are given up whole.
        node->last = node->tail;
        off = 0;
        int h = 0;
        while (h < len && h < node->last) h += stored_length(node, h);
        node->head = h < node->last ? h : 0;
        // The new message displaced everything older, so the ring is back to the single stretch
        // from 0 to `tail`.
        if (node->head == 0) node->last = 0;
    } else if (node->head > 0) {
        // The new message grows towards the oldest ones, which are dropped whole until `head` is
        // at or past its end. With `tail` 400, `head` 600 and `last` 900, a message of 100 ends at
        // 500 and drops nothing; one of 250 ends at 650 and drops the message at 600. If that was
        // the last one up there, a single stretch from 0 remains.
        int end = off + len;
        int h = node->head;
        while (h < end && h < node->last) h += stored_length(node, h);
        if (h >= node->last) {
            node->head = 0;
            node->last = 0;
        } else {
            node->head = h;
        }
    }
    log_printf(kDiag, "Storing %d in off=%d buffer\n", len, off);
    // The copy comes after the walk, which still reads the headers of the messages about to be
    // overwritten.
    std::memcpy(node->rcvbuf + off, msg, static_cast<std::size_t>(len));
    node->tail = off + len;
    return 0;
}

namespace {

// A numbered message is in the ring and counted before it is sent.  Its
// number (host byte order).
uint32_t store_numbered(nodedata *node, server *msg, int len) {
    server h = *msg;
    byteorder_nh(&h);
    log_printf(kDiag, "write_net: size=%d, type=%d, nr=%d\n", len,
               static_cast<int>(h.type & NLK_TYPE_MASK), static_cast<int>(h.nr));
    // From now on there is something to resend, so resend_data_up has to search the ring again.
    node->flags &= ~NLK_NODE_NO_HISTORY;
    copy_to_rec_buf(node, msg, len);
    ++node->nr_send;
    return h.nr;
}

// What a failed send of stored messages means: `rc` as _Write returns it,
// `nr` the first message that did not go.
int after_send(nodedata *node, int rc, uint32_t nr) {
    if (rc == 0) return 0;
    // A timeout keeps the connection: the number to go on from is noted, the slots are set to
    // WAITING and the node to PENDING_WRITE. The caller sees 0, since the message is safely stored
    // in the ring.
    if (rc == -1) {
        node->waiting = static_cast<int>(nr);
        change_state_all(node, WAITING);
        change_node_state(node, PENDING_WRITE);
        return 0;
    }
    // Other failures mean the connection is lost. recover may change slots and node state, so
    // callers must not rely on what they read before.
    recover(node);
    return -1;
}

}  // namespace

int write_net(nodedata *node, server *msg, int len) {
    const uint32_t nr = store_numbered(node, msg, len);
    // Without a connection (also while a recovery closes the slots) the
    // message waits in the ring for the resend after the next login.
    if (node->state != UP || node->sock < 0) return 0;
    // `nr_send` was already raised, so `wire_nr` is one past the last number handed to a
    // connection. It is set before the write, whose outcome may be partial.
    node->wire_nr = node->nr_send;
    return after_send(node, _Write(node, msg, len, NLK_WRITE_TIMEOUT), nr);
}

int write_net_batch(nodedata *node, const iovec *msgs, int count) {
    if (count < 1 || count > NLK_MAX_BATCH) return -1;
    // All messages are stored and numbered before the first is sent, so a failure anywhere in the
    // batch leaves the whole batch in the ring.
    uint32_t nr[NLK_MAX_BATCH];
    for (int i = 0; i < count; ++i)
        nr[i] = store_numbered(node, static_cast<server *>(msgs[i].iov_base), static_cast<int>(msgs[i].iov_len));
    if (node->state != UP || node->sock < 0) return 0;
    node->wire_nr = node->nr_send;
    // The single writev needs the default writer and a relay state. With a replaced writer, or
    // without queues, the messages go one at a time through _Write.
    if (writer == default_writer && node->relay != nullptr) {
        pthread_mutex_lock(&node->write_mutex);
        for (int i = 0; i < count; ++i) {
            server h = *static_cast<const server *>(msgs[i].iov_base);
            byteorder_nh(&h);
            log_printf(kDiag, "write %d,%d to %d-sock,type=%d,nr=%d,l=%u,r=%u\n", static_cast<int>(h.size),
                       static_cast<int>(msgs[i].iov_len), node->sock, static_cast<int>(h.type & NLK_TYPE_MASK),
                       static_cast<int>(h.nr), h.local, h.remote);
        }
        int rc = writev_or_queue(node->sock, node->relay->net, msgs, count);
        pthread_mutex_unlock(&node->write_mutex);
        return after_send(node, rc, nr[0]);
    }
    for (int i = 0; i < count; ++i) {
        int rc = _Write(node, msgs[i].iov_base, static_cast<int>(msgs[i].iov_len), NLK_WRITE_TIMEOUT);
        // Stops at the first failure so that no later message overtakes this one; the remaining
        // ones are already in the ring.
        if (rc != 0) return after_send(node, rc, nr[i]);
    }
    return 0;
}

// Replaces the signatures of the stored messages so that a resend matches the key `to`. Without
// signatures, or with an empty ring, there is nothing to do.
int resign_ring(nodedata *node, key *to) {
    if (get_sign_size(node->secmode) == 0 || (node->head == 0 && node->tail == 0)) return 0;
    alignas(server) unsigned char buf[NLK_MAX_MESSAGE + NLK_SIGN_SIZE];
    // The upper stretch is the older one and comes first; with `head` at 0 the second stretch is
    // empty. A ring with `head` 600, `last` 900 and `tail` 400 gives 600 to 900, then 0 to 400.
    int spans[2][2] = {{node->head, node->head > 0 ? node->last : node->tail},
                       {0, node->head > 0 ? node->tail : 0}};
    for (auto &span : spans) {
        for (int off = span[0]; off < span[1];) {
            server h = stored_header(node, off);
            const int len = NLK_HEADER_SIZE + static_cast<int>(h.size);
            if (len > NLK_MAX_MESSAGE || off + len > span[1]) return -1;
            std::memcpy(buf, node->rcvbuf + off, static_cast<std::size_t>(len));
            auto *hdr = reinterpret_cast<server *>(buf);
            // resign_message gets the header in host order, and it is turned back before storing.
            // The length stays the same, so the offsets of the messages behind it remain valid.
            byteorder_nh(hdr);
            if (resign_message(hdr, len, node->secmode, node->conn_key, to) != 0) return -1;
            byteorder_hn(hdr);
            std::memcpy(node->rcvbuf + off, buf, static_cast<std::size_t>(len));
            off += len;
        }
    }
    return 0;
}

int resend_data_up(nodedata *node, int from) {
    log_printf(kDiag, "Resend: current=%d, wait=%d\n", static_cast<int>(node->nr_send), from);
    const uint32_t want = static_cast<uint32_t>(from);
    // The peer asks for the number that would be sent next, so it has everything.
    if (want == node->nr_send || (node->flags & NLK_NODE_NO_HISTORY)) return 0;
    bool found = false;
    bool have_prev = false;
    uint32_t prev = 0;
    // The two stretches of stored data, oldest first.
    int spans[2][2] = {{node->head, node->head > 0 ? node->last : node->tail},
                       {0, node->head > 0 ? node->tail : 0}};
    for (auto &span : spans) {
        for (int off = span[0]; off < span[1];) {
            server h = stored_header(node, off);
            int len = NLK_HEADER_SIZE + static_cast<int>(h.size);
            log_printf(kDiag, "Nr=%d, size=%d, off = %d, last = %d \n", static_cast<int>(h.nr), len, off,
                       node->last);
            if (len > NLK_MAX_MESSAGE || off + len > span[1]) {
                log_printf(kDiag, "%s: Resend = %d, %d\n", "ERROR", off, len);
                goto walked;
            }
            // Numbers must not fall from the oldest message to the newest; if one does, the stored
            // data is no longer a sequence and the walk ends.
            if (have_prev && h.nr < prev) {
                log_printf(kDiag, "%s: Resend = %d, %d\n", "ERROR", static_cast<int>(h.nr),
                           static_cast<int>(prev));
                goto walked;
            }
            have_prev = true;
            prev = h.nr;
            if (h.nr == want) found = true;
            if (found) {
                // Moves `wire_nr` forward but not back, in unsigned arithmetic that survives
                // wrapping. With `wire_nr` 5 and `nr_send` 9, message 6 gives 2 <= 4 and raises it
                // to 7; message 3 gives a huge difference and changes nothing.
                if (h.nr + 1 - node->wire_nr <= node->nr_send - node->wire_nr) node->wire_nr = h.nr + 1;
                int rc = _Write(node, node->rcvbuf + off, len, NLK_WRITE_TIMEOUT);
                if (rc != 0) {
                    // Notes where to go on and leaves the handling of the error to the caller,
                    // unlike write_net.
                    node->waiting = static_cast<int>(h.nr);
                    return rc;
                }
            }
            // This was the newest message, so the walk is complete.
            if (h.nr + 1 == node->nr_send) goto walked;
            off += len;
        }
    }
walked:
    if (found) {
        log_printf(kDiag, "End of resend\n");
        return 0;
    }
    log_printf(kMain, "%s: Resend data error\n", "ERROR");
    // The wanted number is no longer stored, so the gap can't be closed. The connection is shut
    // down but its descriptor stays open for remove_from_list to close, and flush_list starts the
    // numbering afresh.
    if (node->sock >= 0) Shutdown(node->sock, SHUT_RDWR);
    flush_list(node);
    return 0;
}
