// Node records, the node table and the node thread.
//
// The node thread owns its record's connection, slot table, ring, counters
// and state; other threads reach it only through its pipe.  All timing comes
// from the one-second pipe PING of the timer thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "logging.h"
#include "nodelinkd.h"
#include "nodelinkd_node.h"
#include "nodelinkd_ring.h"
#include "nodelinkd_util.h"
#include "nodelinkd_frame.h"
#include "nodelinkd_sec.h"
#include "nodelinkd_services.h"

namespace {
// Set by a node thread that has freed its own record and is ending
// (terminate_node_thread): what unwinds its stack must not touch the record.
thread_local bool record_freed = false;
constexpr int kMain = NODELINKD_LOG;
constexpr int kDiag = NODELINKDDIAG_LOG;
constexpr int kPipeReadTimeout = 3;
// Pings a login dropped in a login conflict is held open.
constexpr int kParkedTicks = 2;
constexpr int kSelWait = 5000;  // ms; the wait is repeated, PINGs drive timing
constexpr int kBurst = 16;      // messages of one descriptor in one turn
// Microseconds between looks at a full connection's acknowledgements: a
// peer that reads on acknowledges within a fraction of a millisecond, and
// nothing wakes this side when it does.
constexpr long kAckWaitUs = 100;
constexpr long kAckWaitMaxUs = 128000;
// What the connection's kernel holds is looked at in one call.
constexpr std::size_t kPeekBytes = 65536;
static_assert(kPeekBytes >= NLK_CONN_RECV_BUFFER);

void copy_name(char *to, const char *from) {
    std::snprintf(to, NLK_NODENAME_SIZE, "%s", from != nullptr ? from : "");
}

void free_labels(label_struct &l) {
    std::free(l.labels);
    l.labels = nullptr;
    l.nr = 0;
}

bool is_localnode_record(const nodedata *node) { return std::strcmp(node->nodename, NLK_LOCALNODE) == 0; }

// A message buffer with room for the largest message and its signature.
struct MsgBuf {
    alignas(server) unsigned char b[NLK_HEADER_SIZE + NLK_MAX_PAYLOAD + NLK_SIGN_SIZE + NLK_SEND_ROOM];
    server *hdr() { return reinterpret_cast<server *>(b); }
    unsigned char *payload() { return b + NLK_HEADER_SIZE; }
};
static_assert(sizeof(MsgBuf) >= NLK_MAX_MESSAGE);

// Builds and sends a numbered message without payload.
void send_numbered(nodedata *node, unsigned type, unsigned local, unsigned remote) {
    MsgBuf m;
    int len = build_header(m.hdr(), type, local, remote, node->nr_send, 0, node->secmode, node->conn_key);
    if (len > 0) write_net(node, m.hdr(), len);
}

// An unnumbered message written at once (FIN).
void send_unnumbered(nodedata *node, unsigned type) {
    MsgBuf m;
    int len = build_header(m.hdr(), type, 0, 0, 0, 0, node->secmode, node->conn_key);
    if (len > 0) _Write(node, m.hdr(), len, 0);
}

// A slot named by the peer: a conversation slot that is in use.
bool peer_slot_ok(const nodedata *node, uint32_t slot, const char *what) {
    if (valid_conversation_slot(slot) && node->list[slot].local != 0) return true;
    log_printf(kDiag, "%s: Bad slot number in %s = %u\n", "ERROR", what, slot);
    return false;
}

// The peer's CLOSE of a slot: answer it and free the slot.
void peer_closed(nodedata *node, int slot) {
    change_state(node, slot, DOWN);
    remove_from_list(node, slot);
}

// A slot whose queue has emptied, or whose descriptor failed or took
// nothing in time (`failed`, the queue is gone): what waited for the queue
// happens now.  A descriptor whose reader has ended is no failure of the
// conversation: what the peer sends for it is dropped (as for a command
// that does not read its input), and the slot stays open until the
// descriptor's end, so that what its writer left there (a command's last
// output and exit status) still reaches the peer.
void slot_drained(nodedata *node, int slot, bool failed) {
    if (node->relay == nullptr) return;
    relay_queue &q = node->relay->slot[slot];
    const int after = q.after;
    if (failed) {
        q.bytes.clear();
        q.off = 0;
        if (q.reader_gone)
            log_printf(kDiag, "Slot=%d takes no more data: what comes for it is dropped until its end\n", slot);
    }
    if (q.queued() != 0) return;
    q.after = 0;
    if (after & NLK_AFTER_PEER_CLOSE)
        peer_closed(node, slot);
    else if ((after & NLK_AFTER_LOCAL_EOF) || (failed && !q.reader_gone))
        change_state(node, slot, DOWN);
}

// A main-log line as log_printf writes it, stamped now.  Its length.
int log_line_text(char *buf, std::size_t len, const char *format, int value) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    int n = std::snprintf(buf, len, "%s.%06ld: ", date, static_cast<long>(tv.tv_usec));
    if (n < 0 || static_cast<std::size_t>(n) >= len) return -1;
    int m = std::snprintf(buf + n, len - static_cast<std::size_t>(n), format, value);
    if (m < 0 || static_cast<std::size_t>(n + m) >= len) return -1;
    return n + m;
}

// Idle one-second ticks before FIN; the environment may shorten it (tests).
int idle_ticks() {
    static const int ticks = [] {
        const char *v = std::getenv("NODELINKD_IDLE_TICKS");
        int n = v != nullptr ? std::atoi(v) : 0;
        return n >= 1 && n <= NLK_IDLE_TICKS ? n : NLK_IDLE_TICKS;
    }();
    return ticks;
}

// ---- Pipe messages ----------------------------------------------------------------

void answer_local(int fd, const char *nodename, uint32_t type = CL_CLIENT_ACCEPTED) {
    client answer{};
    answer.type = type;
    std::snprintf(answer.nodename, sizeof answer.nodename, "%s", nodename);
    Write(fd, &answer, sizeof answer, 0);
}

void pipe_connect(nodedata *node, const server &msg) {
    atomic_inuse_dec(node);
    int fd = static_cast<int>(msg.local);
    int service = static_cast<int>(msg.type >> NLK_MODE_SHIFT);
    log_printf(kDiag, "SERVICE TYPE = %s\n", get_service_image(static_cast<service_enum>(service)));
    if (service == GETPING || service == CONNECTION) {
        char addr[NLK_ADDR_SIZE] = "";
        int found = -1;
        if (node->sock >= 0) {
            found = 0;
        } else if (service == CONNECTION && node->state == DOWN) {
            found = connect_to_node(node);
        } else {
            ip_label *chosen = nullptr;
            found = get_pingable_IP_address(node, &chosen);
            if (found > 0) close(found);
            if (found >= 0 && chosen != nullptr) inet_ntop(AF_INET, &chosen->addr, addr, sizeof addr);
        }
        if (found >= 0) {
            if (node->sock >= 0) std::snprintf(addr, sizeof addr, "%s", node->dstaddr);
            answer_local(fd, addr);
        }
        close(fd);
        return;
    }
    if (node->state == DOWN && connect_to_node(node) != 0) {
        // The requester learns whether the node was reached at all.
        if (node->refusal != 0) answer_local(fd, "", static_cast<uint32_t>(node->refusal));
        close(fd);
        return;
    }
    int slot = add_to_list(node, fd, 0);
    if (slot < 0) {
        close(fd);
        return;
    }
    answer_local(fd, "");
    change_state(node, slot, PENDING_CONNECT);
    node->list[slot].connect_type = msg.type;
    node->list[slot].connect_nr = node->nr_send;
    send_numbered(node, msg.type, static_cast<unsigned>(slot), 0);
}

// The open connection has not been closed or reset by the peer.
bool connection_alive(int sock) {
    pollfd p{sock, POLLRDHUP, 0};
    if (poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void park_login(nodedata *node, int fd) {
    if (node->parked >= 0) close(node->parked);
    node->parked = fd;
    node->parked_ticks = 0;
}

// A dropped login is closed only after a few pings: until then the peer
// still sees its own connection open, which tells it that this side is the
// one it just logged in to (and not a new daemon) when it takes over the
// connection this side made.
void close_parked_login(nodedata *node, bool now) {
    if (node->parked < 0 || (!now && ++node->parked_ticks < kParkedTicks)) return;
    close(node->parked);
    node->parked = -1;
}

// The accepting thread answered a login from the record as it was then:
// "no history" or the count of messages received.  A login taken from the
// pipe before this one may have changed the record since (a peer's daemon
// that started anew flushes it), and so may messages still read from the
// connection in use.  True when the peer was told a history and a count
// that the record no longer holds.
bool answer_out_of_date(const nodedata *node, const server &msg, uint32_t told_nr) {
    if (msg.size & NLK_NO_HISTORY) return false;
    return (node->flags & NLK_NODE_NO_HISTORY) || node->nr_receive != told_nr;
}

void pipe_login(nodedata *node, const server &msg) {
    log_printf(kDiag, "LOGIN=%x, Expected nr=%d, Secmode=%x\n", msg.type, static_cast<int>(msg.nr), msg.remote);
    atomic_inuse_dec(node);
    int fd = static_cast<int>(msg.local);
    key fresh;
    uint32_t told_nr = 0;
    take_connection_key(fd, &fresh, &told_nr);
    // Both sides logged in to each other at the same moment.  Both decide
    // alike from the two logins: when one side started anew ("no history")
    // and the other did not, the new side's connection stays (the other
    // side takes it, drops what it holds for the peer's old daemon and asks
    // again for the conversations it asked for over its own connection);
    // else the connection made by the side whose name sorts higher stays.
    // Neither daemon has read from the connection the other made, so when
    // the higher side's connection stays, the lower side sends again over
    // it whatever it sent over its own, from the count the peer gave in
    // this login.
    bool conflict = false, rescue = false;
    if (node->sock >= 0 && node->orig && uptime - node->last_connect < ping_limit &&
        connection_alive(node->sock)) {
        log_printf(kDiag, "%s: Connection conflict\n", "WARNING");
        const bool peer_fresh = (msg.type & NLK_NO_HISTORY) != 0;
        const bool own_fresh = node->login_fresh != 0;
        const bool keep_own = peer_fresh == own_fresh ? std::strcmp(thisnode, node->nodename) > 0 : own_fresh;
        if (keep_own) {
            park_login(node, fd);
            return;
        }
        conflict = true;
        rescue = peer_fresh && !own_fresh;
    }
    if (!conflict && answer_out_of_date(node, msg, told_nr)) {
        // The peer would number on from a count this side no longer
        // holds, and each side would drop what the other sends while the
        // pings keep the connection up.  It logs in again instead, and is
        // told the record as it is now; the connection in use stays.
        log_printf(kMain, "%s: The login of node %s was answered from an older state, closing it\n", "WARNING",
                   node->nodename);
        close(fd);
        return;
    }
    if (node->sock >= 0) {
        // The accepting thread has put the new connection's addresses into
        // the record already; closing the old one must not clear them.
        char src[NLK_ADDR_SIZE], dst[NLK_ADDR_SIZE];
        std::memcpy(src, node->srcaddr, sizeof src);
        std::memcpy(dst, node->dstaddr, sizeof dst);
        remove_from_list(node, 1);
        std::memcpy(node->srcaddr, src, sizeof src);
        std::memcpy(node->dstaddr, dst, sizeof dst);
    }
    close_parked_login(node, true);
    // What waits in the ring goes out over the new connection, under its key.
    if (resign_ring(node, &fresh) != 0) {
        log_printf(kMain, "%s: Resend data error\n", "ERROR");
        flush_list(node);
    }
    if (node->conn_key != nullptr) node->conn_key->set_shared(fresh.get());
    node->orig = 0;
    add_to_list(node, fd, -1);
    change_node_state(node, UP);
    node->secmode = static_cast<int>(msg.remote);
    node->last_pack = static_cast<uint32_t>(uptime);
    uint32_t from = msg.nr;
    if (rescue) {
        flush_keeping_requests(node, node->login_nr);
        return;
    }
    if (conflict) {
        // The peer numbers from 0 when it had no history or when this side
        // answered its login with none (it then started anew); in the latter
        // case it also expects this side's messages from 0.
        if ((msg.type & NLK_NO_HISTORY) || (msg.size & NLK_NO_HISTORY)) node->nr_receive = 0;
        if (msg.size & NLK_NO_HISTORY) from = 0;
    } else if (msg.type & NLK_NO_HISTORY) {
        flush_keeping_requests(node, node->wire_nr);
        return;
    }
    if (resend_data_up(node, static_cast<int>(from)) == 0) {
        change_state_all(node, UPALL);
    } else {
        change_state_all(node, WAITING);
        change_node_state(node, PENDING_WRITE);
    }
}

void pipe_ping(nodedata *node, const server &msg) {
    close_parked_login(node, false);
    if (node->sock < 0 && node->state != WAITING) return;
    if (static_cast<int>(msg.local) != node->state) {
        log_printf(kDiag, "State changed, new=%d, old=%d\n", node->state, static_cast<int>(msg.local));
        node->ping = 0;
        return;
    }
    ++node->ping;
    if (node->grace != 0) {
        if (node->grace <= 2) {
            node->grace = 0;
            flush_list(node);
            recover(node);
            return;
        }
        --node->grace;
    }
    if (node->ping > ping_limit && static_cast<uint32_t>(uptime) - node->last_pack > 1) {
        log_printf(kDiag, "Lost PINGs = %d, Limit = %d\n", node->ping, ping_limit);
        recover(node);
        return;
    }
    if (node->state == PENDING_WRITE) {
        log_printf(kDiag, "Trying to Write data again\n");
        int rc = resend_data_up(node, node->waiting);
        if (rc == 0) {
            change_state_all(node, UPALL);
            change_node_state(node, UP);
        } else if (rc != -1) {
            recover(node);
        }
        return;
    }
    if (node->nr_list == 0) {
        ++node->timeout;
        if (node->sock >= 0 && ((node->flags & NLK_NODE_CLOSE_IDLE) || node->timeout > idle_ticks())) {
            send_unnumbered(node, FIN);
            node->timeout = 0;
        }
    } else {
        node->timeout = 0;
    }
}

// True when the record is gone and the thread must end.
bool pipe_reconfig(nodedata *node, const server &msg) {
    if (msg.local == 0)
        node->flags |= NLK_NODE_UNCONFIGURED;
    else
        node->flags &= ~NLK_NODE_UNCONFIGURED;
    node->last_service.s_addr = 0;
    if (!(node->flags & NLK_NODE_UNCONFIGURED) && !is_localnode_record(node)) {
        free_labels(node->node_labels);
        free_labels(node->service_labels);
        free_labels(node->communication_paths);
        init_labels(node);
    }
    node_acknowledge("Reconfig");
    if ((node->flags & NLK_NODE_UNCONFIGURED) && node->state == DOWN && terminate_node_thread(node))
        return true;
    if (node->sock >= 0) {
        node->flags |= NLK_NODE_CLOSE_IDLE;
        node->nr_connect = 0;
        ping_p(node);
    }
    log_printf(kDiag, "RECONFIG complete\n");
    return false;
}

// True when the record is gone.
bool handle_pipe(nodedata *node) {
    server msg;
    if (Read(node->pin, &msg, sizeof msg, kPipeReadTimeout) != 0) return false;
    int type = static_cast<int>(msg.type & NLK_TYPE_MASK);
    log_printf(kDiag, "PIPE MESSAGE, type = %s\n", types_word(type));
    switch (type) {
    case CONNECT:
        pipe_connect(node, msg);
        break;
    case LOGIN:
        pipe_login(node, msg);
        break;
    case PING:
        pipe_ping(node, msg);
        break;
    case RECONFIG:
        return pipe_reconfig(node, msg);
    default:
        log_printf(kDiag, "%s: Bad pipe command = %d\n", "ERROR", type);
        break;
    }
    return false;
}

// ---- Network messages ---------------------------------------------------------------

void net_connect(nodedata *node, const server &h) {
    int service = static_cast<int>(h.type >> NLK_MODE_SHIFT);
    log_message(service, "ACCEPTED", is_localnode_record(node) ? thisnode : node->nodename, node->dstaddr,
                node->srcaddr, nullptr);
    log_printf(kDiag, "SERVICE TYPE = %s\n", get_service_image(static_cast<service_enum>(service)));
    ++node->nr_receive;
    if (!valid_conversation_slot(h.local)) {
        log_printf(kDiag, "%s: Bad slot number in %s = %u\n", "ERROR", "CONNECT", h.local);
        return;
    }
    int fd = spawn_client(node, service);
    int slot = fd >= 0 ? add_to_list(node, fd, static_cast<int>(h.local)) : -1;
    if (slot > 0) {
        change_state(node, slot, UP);
        send_numbered(node, __OK__, static_cast<unsigned>(slot), h.local);
        return;
    }
    if (fd >= 0) {
        log_printf(kDiag, "Closing the local socket=%d\n", fd);
        close(fd);
    }
    send_numbered(node, REJECT, 0, h.local);
}

void bad_command(nodedata *node, int type) {
    log_printf(kDiag, "%s: Bad network command = %d\n", "ERROR", type);
    if (++node->bad_comm <= NLK_MAX_BAD_COMMANDS) {
        recover(node);
        return;
    }
    node->bad_comm = 0;
    log_printf(kDiag, "%s: Too many bad commands\n", "ERROR");
    flush_list(node);
    remove_from_list(node, 1);
}

bool take_message(nodedata *node, MsgBuf &m, int type);

// One message of the connection.  `more`: only if one has begun to arrive
// (nothing is read when the connection has nothing ready); else the caller
// saw the connection readable.  True when a message in sequence was taken
// and the connection is still there.
bool handle_net(nodedata *node, bool more) {
    MsgBuf m;
    server &h = *m.hdr();
    int rc;
    if (more) {
        ssize_t r = recv(node->sock, &h, NLK_HEADER_SIZE, MSG_DONTWAIT);
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
        if (r <= 0)
            rc = r == 0 ? -3 : -1;
        else if (r < NLK_HEADER_SIZE)
            rc = Read(node->sock, reinterpret_cast<char *>(&h) + r, NLK_HEADER_SIZE - static_cast<int>(r),
                      NLK_NET_TIMEOUT);
        else
            rc = 0;
    } else {
        rc = Read(node->sock, &h, NLK_HEADER_SIZE, NLK_NET_TIMEOUT);
    }
    log_printf(kDiag, "RC=%d from sock=%d\n", rc, node->sock);
    node->ping = 0;
    node->last_pack = static_cast<uint32_t>(uptime);
    if (rc != 0) {
        recover(node);
        return false;
    }
    const int signsize = get_sign_size(node->secmode);
    int type = check_message(&h, 0, static_cast<unsigned>(NLK_MAX_PAYLOAD + signsize));
    if (type < 0) {
        recover(node);
        return false;
    }
    if (h.size != 0 && Read(node->sock, m.payload(), static_cast<int>(h.size), NLK_NET_TIMEOUT) != 0) {
        recover(node);
        return false;
    }
    return take_message(node, m, type);
}

// A whole message off the connection, its header checked (host byte
// order) and `type` its type: the signature, the number, then what it
// asks.  True when it was in sequence and the connection is still there.
bool take_message(nodedata *node, MsgBuf &m, int type) {
    server &h = *m.hdr();
    const int signsize = get_sign_size(node->secmode);
    log_printf(kDiag, "NET MESSAGE=%s, NR=%d, SIZE=%d, LOCAL=%d, REM=%d\n", types_word(type),
               static_cast<int>(h.nr), static_cast<int>(h.size), static_cast<int>(h.local),
               static_cast<int>(h.remote));
    // Under a signing mode every message carries its signature, PING and
    // FIN included: one without (size 0) is refused like a wrong one.
    if (check_sign(&h, node->secmode, node->conn_key) != 0) {
        recover(node);
        return false;
    }
    if (check_number(&h, node->nr_receive) != 0) {
        node->grace = NLK_GRACE_PINGS;
        return false;
    }
    node->grace = 0;
    switch (type) {
    case DATA: {
        ++node->nr_receive;
        if (!peer_slot_ok(node, h.remote, "DATA")) break;
        const int slot = static_cast<int>(h.remote);
        const int len = static_cast<int>(h.size) - signsize;
        const int st = node->list[slot].state;
        const bool closed = node->relay != nullptr && (node->relay->slot[slot].after & NLK_AFTER_PEER_CLOSE);
        const bool unread = node->relay != nullptr && node->relay->slot[slot].reader_gone;
        if (len <= 0 || st == DOWN || st == CLOSING || closed || unread) break;
        if (relay_queued(node, slot) + static_cast<std::size_t>(len) > NLK_RELAY_SLOT_MAX) {
            // Read while the slot was full (see Sel): a reader that takes
            // nothing cannot make this side hold the peer's data for ever.
            log_printf(kDiag, "%s: Too much data waiting for slot=%d\n", "ERROR", slot);
            slot_drained(node, slot, true);
        } else if (relay_to_slot(node, slot, m.payload(), len) != 0) {
            slot_drained(node, slot, true);
        }
        break;
    }
    case CONNECT:
        net_connect(node, h);
        break;
    case __OK__:
        ++node->nr_receive;
        if (!peer_slot_ok(node, h.remote, "OK") || !valid_conversation_slot(h.local)) break;
        node->list[h.remote].remote = static_cast<int>(h.local);
        change_state(node, static_cast<int>(h.remote), UP);
        break;
    case CLOSE:
        ++node->nr_receive;
        if (!peer_slot_ok(node, h.remote, "CLOSE")) break;
        // DATA still queued for the descriptor goes out first.
        if (relay_queued(node, static_cast<int>(h.remote)) > 0)
            node->relay->slot[h.remote].after |= NLK_AFTER_PEER_CLOSE;
        else
            peer_closed(node, static_cast<int>(h.remote));
        break;
    case REJECT:
        ++node->nr_receive;
        if (!peer_slot_ok(node, h.remote, "REJECT")) break;
        remove_from_list(node, static_cast<int>(h.remote));
        break;
    case FIN:
        if (node->nr_list > 0) break;
        send_unnumbered(node, FIN);
        remove_from_list(node, 1);
        change_node_state(node, DOWN);
        node->timeout = 0;
        node->nr_connect = 0;
        break;
    case PING:
        break;
    default:
        bad_command(node, type);
        break;
    }
    return true;
}

// Messages of one read of a local descriptor: their buffers, made once
// per node thread.
MsgBuf *local_batch() {
    static thread_local std::unique_ptr<MsgBuf[]> batch;
    if (!batch) batch.reset(new (std::nothrow) MsgBuf[NLK_MAX_BATCH]);
    return batch.get();
}

// How many messages a local descriptor may give in one read: as many as
// keep the bytes the peer has not acknowledged, counted with whole
// messages, within NLK_RELAY_NET_HIGH, and at least one (the slot is read
// only while the connection is not full; the ring is sized for that one
// message more).  A read that filled the connection would make the next
// turn wait for acknowledgements instead of reading on.
int local_batch_size(nodedata *node) {
    const std::size_t unacked = relay_unacked(node);
    std::size_t fit = unacked < NLK_RELAY_NET_HIGH ? (NLK_RELAY_NET_HIGH - unacked) / NLK_MAX_MESSAGE : 0;
    return static_cast<int>(std::clamp<std::size_t>(fit, 1, NLK_MAX_BATCH));
}

// The connection's bytes as the kernel holds them, looked at in one call.
unsigned char *peek_buffer() {
    static thread_local std::unique_ptr<unsigned char[]> buf;
    if (!buf) buf.reset(new (std::nothrow) unsigned char[kPeekBytes]);
    return buf.get();
}

bool slot_queue_full(nodedata *node);
bool connection_full(nodedata *node);

// While it lives, DATA for the slots is only queued; then each slot that
// got some is written at once, as Sel writes a queue that has room.
class HeldSlots {
public:
    explicit HeldSlots(nodedata *node) : node_(node) { node_->relay->hold_slots = true; }
    HeldSlots(const HeldSlots &) = delete;
    HeldSlots &operator=(const HeldSlots &) = delete;
    ~HeldSlots() {
        // A message of the turn ended the record (a FIN to a node no longer
        // configured): the thread is unwinding and the record is gone.
        if (record_freed) return;
        node_->relay->hold_slots = false;
        for (int i = 0; i < n_; ++i) {
            const int slot = slots_[i];
            if (node_->list[slot].local == 0 || relay_queued(node_, slot) == 0) continue;
            const int fr = relay_flush(node_, slot);
            if (fr != 0 || relay_queued(node_, slot) == 0) slot_drained(node_, slot, fr != 0);
        }
    }
    void touch(uint32_t slot) {
        if (!valid_conversation_slot(slot) || n_ == kBurst) return;
        for (int i = 0; i < n_; ++i)
            if (slots_[i] == static_cast<int>(slot)) return;
        slots_[n_++] = static_cast<int>(slot);
    }

private:
    nodedata *node_;
    int slots_[kBurst] = {};
    int n_ = 0;
};

// The messages that have arrived whole, taken in one turn: up to `limit`,
// the first always, the others under the backpressure rule of the burst
// (see thread_func_node).  They are looked at where the kernel holds them
// and removed from the connection only once taken, in one call: until
// then they count among what the kernel has taken and not handed on, as
// the ring's size allows for.  Anything else (a message not yet whole, a
// header out of bounds, an error or the end of the connection) is left to
// handle_net.  The number of messages taken, all in sequence and the
// connection still there; 0 when none was whole; -1 when the turn must end
// (a message out of sequence, the connection lost or replaced).
int take_arrived(nodedata *node, int limit) {
    unsigned char *buf = peek_buffer();
    const int sock = node->sock;
    if (buf == nullptr || sock < 0 || node->relay == nullptr) return 0;
    ssize_t got;
    do got = recv(sock, buf, kPeekBytes, MSG_PEEK | MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return 0;
    const unsigned serial = node->relay->serial;
    const std::size_t max = static_cast<std::size_t>(NLK_MAX_PAYLOAD + get_sign_size(node->secmode));
    // The data of the messages goes to each slot's descriptor in one write
    // after the turn (also when it ends early).
    HeldSlots held(node);
    MsgBuf m;
    std::size_t pos = 0;
    int taken = 0;
    bool in_sequence = true;
    while (taken < limit && in_sequence && (taken == 0 || !slot_queue_full(node) || connection_full(node))) {
        const std::size_t left = static_cast<std::size_t>(got) - pos;
        if (left < static_cast<std::size_t>(NLK_HEADER_SIZE)) break;
        server h;
        std::memcpy(&h, buf + pos, sizeof h);
        byteorder_nh(&h);
        if (h.size > max || left < NLK_HEADER_SIZE + h.size) break;
        const std::size_t len = NLK_HEADER_SIZE + h.size;
        std::memcpy(m.b, buf + pos, len);
        pos += len;
        ++taken;
        node->ping = 0;
        node->last_pack = static_cast<uint32_t>(uptime);
        const int type = check_message(m.hdr(), 0, static_cast<unsigned>(max));
        if (type == DATA) held.touch(h.remote);
        in_sequence = take_message(node, m, type);
        // A connection lost or replaced meanwhile is not this one.
        if (node->relay->serial != serial || node->sock != sock) return -1;
    }
    for (std::size_t done = 0; done < pos;) {
        ssize_t r = recv(sock, buf, pos - done, MSG_TRUNC | MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            log_printf(kDiag, "%s: read() for sock=%d failed with errno=%d\n", "ERROR", sock, r < 0 ? errno : 0);
            recover(node);
            return -1;
        }
        done += static_cast<std::size_t>(r);
    }
    return in_sequence ? taken : -1;
}

// One read of a local descriptor; true when its bytes went out as messages
// of at most NLK_MAX_DATA bytes each (the descriptor may have more).
bool handle_local(nodedata *node, int slot) {
    MsgBuf *batch = local_batch();
    if (batch == nullptr) return false;
    int fd = node->list[slot].local;
    iovec in[NLK_MAX_BATCH];
    const int count = local_batch_size(node);
    for (int i = 0; i < count; ++i) in[i] = {batch[i].payload(), static_cast<std::size_t>(NLK_MAX_DATA)};
    ssize_t n;
    do {
        n = readv(fd, in, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) {
        // A descriptor that ended may still take what the peer sent for it
        // (a half-closed socket): the slot closes once its queue is out.
        if (relay_queued(node, slot) > 0)
            node->relay->slot[slot].after |= NLK_AFTER_LOCAL_EOF;
        else
            change_state(node, slot, DOWN);
        return false;
    }
    log_printf(kDiag, "Read %d bytes from slot=%d,socket=%d\n", static_cast<int>(n), slot, fd);
    iovec out[NLK_MAX_BATCH];
    int built = 0;
    for (ssize_t off = 0; off < n; off += NLK_MAX_DATA) {
        const int size = static_cast<int>(std::min<ssize_t>(n - off, NLK_MAX_DATA));
        int len = build_header(batch[built].hdr(), DATA, static_cast<unsigned>(slot),
                               static_cast<unsigned>(node->list[slot].remote), node->nr_send + built, size,
                               node->secmode, node->conn_key);
        // A message that cannot be signed is not sent, nor what follows it.
        if (len <= 0) break;
        out[built] = {batch[built].hdr(), static_cast<std::size_t>(len)};
        ++built;
    }
    if (built == 0) return false;
    const bool whole = built * static_cast<ssize_t>(NLK_MAX_DATA) >= n;
    return write_net_batch(node, out, built) == 0 && whole;
}

// Backpressure as Sel applies it: the connection is read only while no
// slot's queue is full (or while the connection itself is full, see Sel),
// a local slot only while the connection is not full.
bool connection_full(nodedata *node) { return relay_unacked(node) > NLK_RELAY_NET_HIGH; }

bool slot_queue_full(nodedata *node) {
    if (node->relay == nullptr) return false;
    for (int slot = NLK_FIRST_SLOT; slot < NLK_MAX_SLOTS; ++slot)
        if (node->relay->slot[slot].queued() > NLK_RELAY_HIGH) return true;
    return false;
}

bool local_may_read(nodedata *node, int slot, int fd) {
    const list_struct &e = node->list[slot];
    const int after = node->relay != nullptr ? node->relay->slot[slot].after : 0;
    return e.local == fd && e.state == UP && !(after & NLK_AFTER_LOCAL_EOF) &&
           !connection_full(node);
}

}  // namespace

// Drops what is held for the peer (it has started anew) but the
// conversations asked for whose CONNECT, numbered from `since` on, no daemon
// of the peer can have read: they are asked for again.  Such a slot waits
// for its answer and has sent no data yet.
void flush_keeping_requests(nodedata *node, uint32_t since) {
    std::vector<std::pair<int, list_struct>> keep;
    for (int slot = NLK_FIRST_SLOT; slot < NLK_MAX_SLOTS; ++slot) {
        list_struct &e = node->list[slot];
        if (e.local == 0 || e.state != PENDING_CONNECT || e.connect_type == 0 ||
            e.connect_nr - since >= node->nr_send - since)
            continue;
        keep.emplace_back(slot, e);
        e = {0, 0, 0, 0, 0};
        --node->nr_list;
    }
    flush_list(node);
    for (auto &[slot, e] : keep) {
        log_printf(kDiag, "Asking again for slot=%d\n", slot);
        node->list[slot] = e;
        ++node->nr_list;
        node->list[slot].connect_nr = node->nr_send;
        send_numbered(node, e.connect_type, static_cast<unsigned>(slot), 0);
    }
}

// ---- Node thread ----------------------------------------------------------------------

bool terminate_node_thread(nodedata *node) {
    log_printf(kDiag, "Node thread termination,nodename=%s,thread=%lu\n", node->nodename,
               static_cast<unsigned long>(node->thread));
    bool freed = false;
    lock_nodedata("terminate node");
    if (!check_atomic_inuse(node)) {
        flush_list(node);
        remove_from_nodedata(node);
        free_node(node);
        freed = true;
    }
    unlock_nodedata("terminate node");
    if (freed) {
        record_freed = true;
        pthread_exit(nullptr);
    }
    return freed;
}

void change_node_state(nodedata *node, int state) {
    log_printf(kDiag, "Changing node state to %d\n", state);
    if (state == DOWN && (node->flags & NLK_NODE_UNCONFIGURED)) terminate_node_thread(node);
    node->state = state;
}

void recover(nodedata *node) {
    log_printf(kDiag, "%s: connection lost, RECOVERY\n", "WARNING");
    node->timeout = 0;
    node->ping = 0;
    if (node->sock >= 0) remove_from_list(node, 1);
    close_parked_login(node, true);  // no pings may come to close it
    bool failed_connect = false;
    if (node->orig) {
        if (connect_to_node(node, true) == 0) return;
        failed_connect = true;
    }
    if (node->state != WAITING && !failed_connect) {
        change_state_all(node, WAITING);
        change_node_state(node, WAITING);
        return;
    }
    log_printf(kDiag, failed_connect ? "%s: Active,Cannot recovery\n" : "%s: Passive,Cannot recovery\n",
               "WARNING");
    change_state_all(node, DOWN);
    change_node_state(node, DOWN);
}

int Sel(nodedata *node) {
    pollfd fds[NLK_MAX_SLOTS];
    int slot_of[NLK_MAX_SLOTS];
    bool writable_useless = false;
    long ack_wait = kAckWaitUs;
    std::size_t last_unacked = 0;
    for (;;) {
        relay_state *r = node->relay;
        // Backpressure: a full queue stops reading what would fill it more.
        const std::size_t unacked = relay_unacked(node);
        const bool net_full = unacked > NLK_RELAY_NET_HIGH;
        // The connection is full but its queue is with the kernel: the
        // peer's acknowledgements make room.  Writability says so in most
        // cases; a short wait covers the others, growing while nothing is
        // acknowledged (a peer that is gone).
        const bool acks_awaited = net_full && node->sock >= 0 && relay_queued(node, 1) == 0;
        if (!acks_awaited) writable_useless = false;
        ack_wait = acks_awaited && unacked == last_unacked ? std::min(ack_wait * 2, kAckWaitMaxUs) : kAckWaitUs;
        last_unacked = unacked;
        bool slot_full = false, queued = false;
        for (int slot = 1; slot < NLK_MAX_SLOTS && r != nullptr; ++slot) {
            std::size_t q = relay_queued(node, slot);
            if (q > 0) queued = true;
            if (slot >= NLK_FIRST_SLOT && q > NLK_RELAY_HIGH) slot_full = true;
        }
        int n = 0;
        // The descriptor list is only spelt out for the trace log.
        const bool trace = log_is_open(kDiag) != 0;
        char text[LOG_LINE_SIZE];
        int used = trace ? std::snprintf(text, sizeof text, "Listen on") : static_cast<int>(sizeof text);
        for (int slot = 0; slot < NLK_MAX_SLOTS; ++slot) {
            const list_struct &e = node->list[slot];
            if (e.local == 0) continue;
            short events = 0;
            const int after = r != nullptr && slot >= NLK_FIRST_SLOT ? r->slot[slot].after : 0;
            // A full slot stops reading the connection only while this side
            // can send: when it cannot, the peer may be waiting for this
            // side to read before it reads in turn (a child that echoes
            // stops reading while its output is not taken), and both would
            // wait for ever.
            if (e.state == UP && !(slot == 1 && slot_full && !net_full) && !(slot >= NLK_FIRST_SLOT && net_full) &&
                !(after & NLK_AFTER_LOCAL_EOF))
                events |= POLLIN;
            if (slot >= 1 && relay_queued(node, slot) > 0) events |= POLLOUT;
            if (slot == 1 && acks_awaited && !writable_useless) events |= POLLOUT;
            if (events == 0) continue;
            fds[n] = {e.local, events, 0};
            slot_of[n++] = slot;
            if (used < static_cast<int>(sizeof text))
                used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), " %d", e.local);
        }
        if (trace) log_printf(kDiag, "%s\n", text);
        // Queued bytes are checked for progress every second.
        const long wait_us = acks_awaited ? ack_wait : (queued ? 1000 : kSelWait) * 1000L;
        const timespec wait = {wait_us / 1000000, (wait_us % 1000000) * 1000};
        int rc = ppoll(fds, static_cast<nfds_t>(n), &wait, nullptr);
        if (rc < 0) {
            if (errno == EINTR) {
                log_printf(kDiag, "%s: select: error=%d\n", "ERROR", errno);
                continue;
            }
            log_printf(kMain, "%s: select fatal error: error=%d\n", "ERROR", errno);
            std::exit(1);
        }
        // Writable descriptors take their queues first; a step may change
        // the table, so each entry is checked to be still the one polled.
        bool changed = false;
        for (int i = 0; i < n && rc > 0; ++i) {
            const int slot = slot_of[i];
            if (!(fds[i].events & POLLOUT) || fds[i].revents == 0) continue;
            if (node->list[slot].local != fds[i].fd || relay_queued(node, slot) == 0) continue;
            if ((fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
            int fr = relay_flush(node, slot);
            if (slot == 1) {
                if (fr != 0) {
                    recover(node);
                    changed = true;
                    break;
                }
                continue;
            }
            if (fr != 0 || relay_queued(node, slot) == 0) {
                slot_drained(node, slot, fr != 0);
                changed = true;
            }
        }
        if (changed) continue;
        if (acks_awaited) {
            for (int i = 0; i < n; ++i) {
                if (slot_of[i] != 1 || !(fds[i].revents & POLLOUT)) continue;
                // Room or not, look again; writability that brings no room
                // is not waited for twice.
                if (relay_unacked(node) > NLK_RELAY_NET_HIGH) writable_useless = true;
                changed = !(fds[i].revents & (POLLIN | POLLHUP | POLLERR));
            }
        }
        if (changed) continue;
        // A local descriptor that takes nothing in time is given up.  Not
        // while this side holds things up itself (the connection is down or
        // full, so the slot's output is not read and its reader may be
        // waiting to write it).
        const bool held = node->state != UP || net_full;
        for (int slot = NLK_FIRST_SLOT; slot < NLK_MAX_SLOTS && r != nullptr; ++slot) {
            relay_queue &q = r->slot[slot];
            if (q.queued() == 0) continue;
            if (held) q.since = uptime;
            if (uptime - q.since <= NLK_RAW_TIMEOUT) continue;
            log_printf(kDiag, "%s: write: timeout expired, sock=%d\n", "ERROR", node->list[slot].local);
            slot_drained(node, slot, true);
            changed = true;
        }
        if (changed || rc <= 0) continue;
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].events & POLLIN) || fds[i].revents == 0) continue;
            if (node->list[slot_of[i]].local != fds[i].fd) continue;
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            log_printf(kDiag, "Chosen slot = %d\n", slot_of[i]);
            return slot_of[i];
        }
    }
}

void close_and_dup_fds(int fd) {
    int keep[2] = {-1, -1};
    for (int i = 0; i < 2; ++i)
        if (logfiles[i].stream != nullptr) keep[i] = fileno(logfiles[i].stream);
    dup2(fd, 0);
    dup2(fd, 1);
    if (keep[0] >= 0) dup2(keep[0], 2);
    // Everything from 3 up but the logs, in at most three calls: a loop of
    // close() over the whole descriptor limit (tens of thousands) would
    // cost every service child milliseconds before it starts.
    if (keep[0] > keep[1]) std::swap(keep[0], keep[1]);
    unsigned from = 3;
    bool ranged = true;
    for (int k : keep) {
        if (k < static_cast<int>(from)) continue;
        if (k > static_cast<int>(from)) ranged = ranged && close_range(from, static_cast<unsigned>(k) - 1, 0) == 0;
        from = static_cast<unsigned>(k) + 1;
    }
    ranged = ranged && close_range(from, ~0u, 0) == 0;
    if (ranged) return;
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int i = 3; i < max; ++i)
        if (i != keep[0] && i != keep[1]) close(i);
}

int spawn_client(nodedata *, int service) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        log_perror(kMain, "socketpair", __FILE__, __LINE__);
        return -1;
    }
    const bool allowed = service == RSH || (service >= REXEC && service <= KEYREFR) ||
                         service == FILECOLL_NODELINKD || service == IPC_NODELINKD;
    if (!allowed) {
        log_printf(kMain, "%s: Bad service type = %d\n", "ERROR", service);
        close(sv[0]);
        close(sv[1]);
        return -1;
    }
    // The child of a threaded process may only make async-signal-safe
    // calls until it runs the service: another thread may have held a
    // library lock (the time zone's, a stream's) when it forked, and the
    // child would wait for it for ever.  Its log line is made here.
    char looking[LOG_LINE_SIZE];
    const int looking_len = log_line_text(looking, sizeof looking, "looking for service type = %d\n", service);
    const int main_fd = logfiles[kMain].stream != nullptr ? fileno(logfiles[kMain].stream) : -1;
    prepare_service_ids();
    pid_t pid = fork();
    if (pid < 0) {
        log_perror(kMain, "fork", __FILE__, __LINE__);
        close(sv[0]);
        close(sv[1]);
        return -1;
    }
    if (pid == 0) {
        nodelinkd_daemon = 0;
        close(sv[0]);
        close_and_dup_fds(sv[1]);
        if (sv[1] > 1) close(sv[1]);
        unblock_signals(nullptr);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGCHLD}) signal(sig, SIG_DFL);
        if (main_fd >= 0 && looking_len > 0) (void)!write(main_fd, looking, static_cast<std::size_t>(looking_len));
        const service_struct *s = find_appl_service(service);
        if (s == nullptr) _exit(1);
        if (s->func != nullptr) _exit(s->func());
        if (s->exec != nullptr) execlp(s->exec, s->exec, s->args, static_cast<char *>(nullptr));
        _exit(1);
    }
    close(sv[1]);
    set_sbuffer_size(sv[0], NLK_SEND_BUFFER);
    nonblocking(sv[0]);
    return sv[0];
}

void ping(nodedata *node) {
    if (pthread_mutex_trylock(&node->write_mutex) != 0) {
        log_printf(kDiag, "Cannot lock,error=%d\n", EBUSY);
        return;
    }
    // A message partly written is still queued: nothing may come between.
    if (node->sock >= 0 && relay_queued(node, 1) == 0) {
        log_printf(kDiag, "Pinging the remote node,name=%s,sock=%d,state=%d,timeout=%d\n", node->nodename,
                   node->sock, node->state, node->timeout);
        MsgBuf m;
        int len = build_header(m.hdr(), PING, 0, 0, 0, 0, node->secmode, node->conn_key);
        if (len > 0) Write(node->sock, m.hdr(), len, 0);
    }
    pthread_mutex_unlock(&node->write_mutex);
}

void *thread_func_node(void *arg) {
    auto *node = static_cast<nodedata *>(arg);
    pthread_detach(pthread_self());
    add_to_list(node, node->pin, -2);
    log_printf(kDiag, "Node=%s,Local nodename=%s\n", node->nodename, node->l_nodename);
    if (!is_localnode_record(node)) init_labels(node);
    node_acknowledge("Start");
    for (;;) {
        int slot = Sel(node);
        if (slot == 0) {
            if (handle_pipe(node)) return nullptr;
        } else if (slot == 1) {
            // What has arrived behind the message is taken in the same turn,
            // up to a bound, so that the pipe and the local slots still get
            // theirs: one poll of every descriptor per message would cost
            // more than the message.
            // Whole messages are taken from where the kernel holds them,
            // in one call; what is not whole yet is read as before.
            const int taken = take_arrived(node, kBurst);
            if (taken == 0) handle_net(node, false);
            for (int i = std::max(taken, 1); taken >= 0 && i < kBurst && node->sock >= 0 &&
                                             (!slot_queue_full(node) || connection_full(node)) &&
                                             handle_net(node, true);
                 ++i) {
            }
        } else {
            const int fd = node->list[slot].local;
            for (int i = 0; i < kBurst && handle_local(node, slot) && local_may_read(node, slot, fd); ++i) {
            }
        }
    }
}

nodedata **nodes = nullptr;
int nr_nodes = 0;
nodedata *localnodedata = nullptr;

void node_acknowledge(const char *tag) {
    Lock_refresh(tag);
    if (updated_nodes > 0) --updated_nodes;
    pthread_cond_signal(&refresh_cond);
    Unlock_refresh(tag);
}

int find_nodedata_index(void) {
    for (int i = 0; i < NLK_MAX_NODES; ++i) {
        if (nodes[i] == nullptr) {
            if (i >= nr_nodes) nr_nodes = i + 1;
            return i;
        }
    }
    log_printf(kMain, "Too many nodes were registered,security threat\n");
    return -1;
}

int init_nodedata(const char *nodename, const char *l_nodename) {
    if (nodes == nullptr) return -1;
    int before = nr_nodes;
    int index = find_nodedata_index();
    if (index < 0) return -1;
    auto fail = [&](const char *call) {
        if (call != nullptr) log_perror(kMain, call, __FILE__, __LINE__);
        nr_nodes = before;
        return -1;
    };
    auto *node = static_cast<nodedata *>(Malloc(sizeof(nodedata)));
    if (node == nullptr) return fail(nullptr);
    node->secmode = global_secmode;
    int fds[2];
    if (pipe(fds) != 0) {
        Free(node);
        return fail("pipe");
    }
    node->pin = fds[0];
    node->pout = fds[1];
    nonblocking(node->pin);
    node->sock = -1;
    node->parked = -1;
    node->login_fresh = 0;
    node->login_nr = node->wire_nr = 0;
    node->rcvbuf = static_cast<char *>(Malloc(NLK_RING_SIZE));
    if (node->rcvbuf == nullptr) {
        close(fds[0]);
        close(fds[1]);
        Free(node);
        return fail(nullptr);
    }
    node->list = alloc_slot_table();
    node->relay = relay_alloc();
    node->conn_key = new (std::nothrow) key;
    if (node->list == nullptr || node->relay == nullptr || node->conn_key == nullptr) {
        std::free(node->list);
        relay_free(node->relay);
        delete node->conn_key;
        close(fds[0]);
        close(fds[1]);
        Free(node->rcvbuf);
        Free(node);
        return fail(nullptr);
    }
    pthread_mutex_init(&node->write_mutex, nullptr);
    pthread_mutex_init(&node->inuse_mutex, nullptr);
    node->state = DOWN;
    copy_name(node->nodename, nodename);
    copy_name(node->l_nodename, l_nodename);
    node->index = index;
    node->flags = NLK_NODE_NO_HISTORY;
    // A peer's login that names this node otherwise (a temporary name of the
    // peer's discovery) makes a record of no configuration: it ends with its
    // connection instead of holding a table entry until the next refresh.
    if (std::strcmp(l_nodename, thisnode) != 0) node->flags |= NLK_NODE_UNCONFIGURED;
    // Never connected: the first login is no reconnection.
    node->last_connect = -(NLK_PING_LIMIT_MAX + 1);
    nodes[index] = node;
    if (std::strcmp(node->nodename, thisnode) == 0) localnodedata = node;
    if (create_thread(&node->thread, thread_func_node, node) != 0) {
        remove_from_nodedata(node);
        free_node(node);
        nr_nodes = before;
        return -1;
    }
    return index;
}

void remove_from_nodedata(nodedata *node) {
    if (nodes == nullptr || node->index < 0 || node->index >= NLK_MAX_NODES) return;
    if (nodes[node->index] == node) nodes[node->index] = nullptr;
    if (localnodedata == node) localnodedata = nullptr;
    if (node->index + 1 >= nr_nodes) {
        int n = node->index;
        while (n > 0 && nodes[n - 1] == nullptr) --n;
        nr_nodes = n;
    }
}

void free_node(nodedata *node) {
    if (node->parked >= 0) close(node->parked);
    close(node->pin);
    close(node->pout);
    Free(node->rcvbuf);
    free_labels(node->node_labels);
    free_labels(node->service_labels);
    free_labels(node->communication_paths);
    std::free(node->list);
    relay_free(node->relay);
    delete node->conn_key;
    pthread_mutex_destroy(&node->write_mutex);
    pthread_mutex_destroy(&node->inuse_mutex);
    Free(node);
}

void atomic_inuse_inc(nodedata *node) {
    pthread_mutex_lock(&node->inuse_mutex);
    ++node->inuse;
    pthread_mutex_unlock(&node->inuse_mutex);
}

void atomic_inuse_dec(nodedata *node) {
    pthread_mutex_lock(&node->inuse_mutex);
    if (node->inuse > 0) --node->inuse;
    pthread_mutex_unlock(&node->inuse_mutex);
}

int check_atomic_inuse(nodedata *node) {
    pthread_mutex_lock(&node->inuse_mutex);
    int busy = node->inuse != 0;
    pthread_mutex_unlock(&node->inuse_mutex);
    return busy;
}
