// The resend ring and the slot table of a node record, with a fake writer;
// and one node thread driven through its pipe and a socket pair standing in
// for the connection to the peer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodelinkd.h"
#include "nodelinkd_node.h"
#include "nodelinkd_ring.h"
#include "nodelinkd_util.h"
#include "nodelinkd_frame.h"
#include "nodelinkd_sec.h"

namespace {

struct Written {
    uint32_t nr;
    std::string bytes;
};
std::vector<Written> written;
int fake_result = 0;

int fake_writer(nodedata *, void *buf, int len, int) {
    if (fake_result != 0) return fake_result;
    server h;
    std::memcpy(&h, buf, sizeof h);
    written.push_back({ntohl(h.nr), std::string(static_cast<char *>(buf), static_cast<std::size_t>(len))});
    return 0;
}

struct Record {
    nodedata n{};
    Record() {
        n.rcvbuf = static_cast<char *>(std::calloc(NLK_RING_SIZE, 1));
        n.list = alloc_slot_table();
        n.sock = -1;
        n.state = DOWN;
        n.flags = NLK_NODE_NO_HISTORY;
        pthread_mutex_init(&n.write_mutex, nullptr);
        pthread_mutex_init(&n.inuse_mutex, nullptr);
        std::snprintf(n.nodename, sizeof n.nodename, "peer");
    }
    ~Record() {
        for (int s = NLK_FIRST_SLOT; s < NLK_MAX_SLOTS; ++s)
            if (n.list[s].local != 0) close(n.list[s].local);
        std::free(n.rcvbuf);
        std::free(n.list);
    }
};

// One DATA message of `total` bytes on the wire, numbered by the record.
std::string store_data(nodedata *node, int total, char fill) {
    alignas(server) unsigned char buf[NLK_MAX_MESSAGE];
    int payload = total - NLK_HEADER_SIZE;
    std::memset(buf + NLK_HEADER_SIZE, fill, static_cast<std::size_t>(payload));
    auto *hdr = reinterpret_cast<server *>(buf);
    int len = build_header(hdr, DATA, 2, 2, node->nr_send, payload, NLK_SEC_UNSIGNED);
    EXPECT_EQ(len, total);
    EXPECT_EQ(write_net(node, hdr, len), 0);
    return std::string(reinterpret_cast<char *>(buf), static_cast<std::size_t>(len));
}

class Ring : public ::testing::Test {
protected:
    void SetUp() override {
        written.clear();
        fake_result = 0;
        set_node_writer(fake_writer);
    }
    void TearDown() override { set_node_writer(nullptr); }
};

TEST_F(Ring, MessageEndingAtTheRingsEndIsFollowedAtZeroAndResentInOrder) {
    Record r;
    constexpr int kLen = 8192;  // 16 fill the ring exactly
    std::vector<std::string> sent;
    for (int i = 0; i < 17; ++i) {
        sent.push_back(store_data(&r.n, kLen, static_cast<char>('a' + i)));
        if (i == 15) {
            EXPECT_EQ(r.n.tail, NLK_RING_SIZE);
        }
    }
    EXPECT_EQ(r.n.tail, kLen);   // the 17th at offset 0 ...
    EXPECT_EQ(r.n.head, kLen);   // ... in place of the oldest
    EXPECT_EQ(r.n.last, NLK_RING_SIZE);
    EXPECT_TRUE(written.empty());  // node not UP: stored only

    ASSERT_EQ(resend_data_up(&r.n, 1), 0);
    ASSERT_EQ(written.size(), 16u);
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].nr, i + 1);
        EXPECT_EQ(written[i].bytes, sent[i + 1]);
    }
    // Resending the last one only.
    written.clear();
    ASSERT_EQ(resend_data_up(&r.n, 16), 0);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].bytes, sent[16]);
}

TEST_F(Ring, MixedSizesKeepEveryStoredMessageWholeAndOrdered) {
    Record r;
    std::vector<std::string> sent;
    const int sizes[] = {20, 8244, 100, 4000, 8000, 21, 7777};
    for (int i = 0; i < 200; ++i) sent.push_back(store_data(&r.n, sizes[i % 7], static_cast<char>(i)));
    // The oldest number still stored: walk back while the bytes fit.
    int bytes = 0, oldest = 200;
    while (oldest > 0 && bytes + static_cast<int>(sent[oldest - 1].size()) <= NLK_RING_SIZE - 8244)
        bytes += static_cast<int>(sent[--oldest].size());
    ASSERT_EQ(resend_data_up(&r.n, oldest), 0);
    ASSERT_EQ(written.size(), static_cast<std::size_t>(200 - oldest));
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i].bytes, sent[oldest + i]);
}

TEST_F(Ring, MoreThanTheRingWhileAwayClosesEverySlotAndRestartsNumbering) {
    Record r;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int slot = add_to_list(&r.n, pair[0], 7);
    ASSERT_EQ(slot, NLK_FIRST_SLOT);
    change_state(&r.n, slot, UP);
    for (int i = 0; i < 20; ++i) store_data(&r.n, 8192, 'x');  // 160 KB
    EXPECT_EQ(r.n.nr_send, 20u);
    EXPECT_EQ(resend_data_up(&r.n, 0), 0);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(r.n.nr_send, 0u);
    EXPECT_EQ(r.n.nr_receive, 0u);
    EXPECT_EQ(r.n.tail, 0);
    EXPECT_TRUE(r.n.flags & NLK_NODE_NO_HISTORY);
    EXPECT_EQ(r.n.nr_list, 0);
    EXPECT_EQ(r.n.list[slot].local, 0);
    char c;
    EXPECT_EQ(read(pair[1], &c, 1), 0);  // the local client sees its end
    close(pair[1]);
    // A peer asking for more than was ever sent is the same error.
    store_data(&r.n, 100, 'y');
    EXPECT_EQ(resend_data_up(&r.n, 5), 0);
    EXPECT_EQ(r.n.nr_send, 0u);
}

TEST_F(Ring, WithoutAConnectionAClosingSlotsMessageIsStoredAndNotWritten) {
    // A recovery closes the slots after the connection has gone, while the
    // node is still UP: their CLOSE waits in the ring for the next login
    // instead of failing on the closed connection and recovering again.
    Record r;
    r.n.state = UP;
    r.n.secmode = NLK_SEC_UNSIGNED;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int slot = add_to_list(&r.n, pair[0], 9);
    change_state(&r.n, slot, UP);
    change_state(&r.n, slot, DOWN);
    EXPECT_EQ(r.n.list[slot].state, DOWN);
    EXPECT_EQ(r.n.nr_send, 1u);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(r.n.state, UP);
    r.n.flags &= ~NLK_NODE_NO_HISTORY;
    r.n.sock = pair[1];  // stands for the next login's connection
    ASSERT_EQ(resend_data_up(&r.n, 0), 0);
    ASSERT_EQ(written.size(), 1u);
    server h;
    std::memcpy(&h, written[0].bytes.data(), sizeof h);
    byteorder_nh(&h);
    EXPECT_EQ(h.type & NLK_TYPE_MASK, static_cast<uint32_t>(CLOSE));
    EXPECT_EQ(h.remote, 9u);
    close(pair[1]);
}

TEST_F(Ring, FailedWriteDuringResendRemembersWhereToGoOn) {
    Record r;
    for (int i = 0; i < 5; ++i) store_data(&r.n, 500, 'z');
    r.n.flags &= ~NLK_NODE_NO_HISTORY;
    fake_result = -1;
    EXPECT_EQ(resend_data_up(&r.n, 2), -1);
    EXPECT_EQ(r.n.waiting, 2);
    fake_result = 0;
    EXPECT_EQ(resend_data_up(&r.n, r.n.waiting), 0);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].nr, 2u);
}

// A batch leaves in one write while the connection takes it; what it does
// not take waits queued, in order, and every message is in the ring and
// counted as if sent one by one.
TEST_F(Ring, BatchIsStoredNumberedAndSentInOrderWithTheRestQueued) {
    set_node_writer(nullptr);
    Record r;
    r.n.relay = relay_alloc();
    ASSERT_NE(r.n.relay, nullptr);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int small = 4096;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    r.n.sock = pair[0];
    r.n.state = UP;
    r.n.nr_send = 7;
    std::vector<std::string> msgs;
    iovec v[NLK_MAX_BATCH];
    std::vector<std::vector<unsigned char>> bufs(NLK_MAX_BATCH, std::vector<unsigned char>(NLK_MAX_MESSAGE + 8));
    for (int i = 0; i < NLK_MAX_BATCH; ++i) {
        auto *hdr = reinterpret_cast<server *>(bufs[i].data());
        const int payload = NLK_MAX_DATA - 3 * i;
        std::memset(bufs[i].data() + NLK_HEADER_SIZE, 'a' + i, static_cast<std::size_t>(payload));
        const int len = build_header(hdr, DATA, 2, 2, r.n.nr_send + static_cast<unsigned>(i), payload, NLK_SEC_UNSIGNED);
        ASSERT_GT(len, 0);
        v[i] = {hdr, static_cast<std::size_t>(len)};
        msgs.emplace_back(reinterpret_cast<char *>(hdr), static_cast<std::size_t>(len));
    }
    ASSERT_EQ(write_net_batch(&r.n, v, NLK_MAX_BATCH), 0);
    EXPECT_EQ(r.n.nr_send, 7u + NLK_MAX_BATCH);
    EXPECT_GT(relay_queued(&r.n, 1), 0u);  // the socket took only part
    std::string want;
    for (const std::string &m : msgs) want += m;
    std::string got;
    char buf[65536];
    while (got.size() < want.size()) {
        ssize_t n = read(pair[1], buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<std::size_t>(n));
        ASSERT_EQ(relay_flush(&r.n, 1), 0);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(relay_queued(&r.n, 1), 0u);
    // The ring holds them as single messages: a resend from the first.
    set_node_writer(fake_writer);
    ASSERT_EQ(resend_data_up(&r.n, 7), 0);
    ASSERT_EQ(written.size(), msgs.size());
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        EXPECT_EQ(written[i].nr, 7 + i);
        EXPECT_EQ(written[i].bytes, msgs[i]);
    }
    r.n.sock = -1;
    close(pair[0]);
    close(pair[1]);
    relay_free(r.n.relay);
    r.n.relay = nullptr;
}

TEST_F(Ring, SlotTableHolds254ConversationsAndRefusesThe255th) {
    Record r;
    std::vector<int> fds;
    for (int i = 0; i < NLK_MAX_LOCAL_SLOTS; ++i) {
        int fd = dup(2);
        int slot = add_to_list(&r.n, fd, 0);
        ASSERT_EQ(slot, NLK_FIRST_SLOT + i);
        fds.push_back(fd);
    }
    int extra = dup(2);
    EXPECT_EQ(add_to_list(&r.n, extra, 0), -1);
    close(extra);
    EXPECT_EQ(r.n.nr_list, NLK_MAX_LOCAL_SLOTS);
    remove_from_list(&r.n, 100);
    EXPECT_EQ(add_to_list(&r.n, dup(2), 0), 100);  // the lowest free slot
}

TEST_F(Ring, SlotNumbersOutsideTheTableChangeNothing) {
    Record r;
    for (uint32_t s : {0u, 1u, 256u, 4096u, 0xffffffffu}) EXPECT_FALSE(valid_conversation_slot(s)) << s;
    for (uint32_t s : {2u, 255u}) EXPECT_TRUE(valid_conversation_slot(s)) << s;
    int fd = dup(2);
    ASSERT_EQ(add_to_list(&r.n, fd, 0), 2);
    for (int s : {-1, 0, 256, 100000}) {
        remove_from_list(&r.n, s);
        change_state(&r.n, s, DOWN);
    }
    EXPECT_EQ(r.n.nr_list, 1);
    EXPECT_EQ(r.n.list[2].local, fd);
    remove_from_list(&r.n, 3);  // free slot: nothing to count down
    EXPECT_EQ(r.n.nr_list, 1);
}

TEST(LabelList, OnlyAddressesAndHostNamesBecomePeerListLines) {
    struct Case {
        const char *list;
        bool ok;
        const char *lines;
    } cases[] = {
        {"192.0.2.1,198.51.100.7", true, "192.0.2.1\n198.51.100.7\n"},
        {"192.0.2.1,,nodeA.example", true, "192.0.2.1\nnodeA.example\n"},
        {"192.0.2.1\n+ +", false, ""},
        {"192.0.2.1,evil host", false, ""},
        {"-nodeA", false, ""},
        {"a/b", false, ""},
        {"", false, ""},
    };
    for (const Case &c : cases) {
        std::string lines;
        EXPECT_EQ(label_list_lines(c.list, std::strlen(c.list), lines), c.ok) << c.list;
        EXPECT_EQ(lines, c.lines) << c.list;
    }
}

// ---- One node thread --------------------------------------------------------------

// The peer's end of the connection: writes numbered messages, reads answers.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    void send(unsigned type, unsigned local, unsigned remote) {
        alignas(server) unsigned char buf[NLK_HEADER_SIZE + NLK_SEND_ROOM];
        auto *h = reinterpret_cast<server *>(buf);
        int len = build_header(h, type, local, remote, nr_++, 0, 0);
        ASSERT_EQ(write(fd_, buf, static_cast<std::size_t>(len)), len);
    }
    // The next numbered answer (PINGs skipped); type -1 on time-out.
    server next() {
        for (;;) {
            server h{};
            if (Read(fd_, &h, sizeof h, 5) != 0) return server{0xffffffffu, 0, 0, 0, 0};
            byteorder_nh(&h);
            if (h.size > 0) {
                std::vector<char> skip(h.size);
                Read(fd_, skip.data(), static_cast<int>(h.size), 5);
            }
            if ((h.type & NLK_TYPE_MASK) != PING) return h;
        }
    }

    // A DATA message with `payload` for the node's slot `remote`.
    void send_data(unsigned local, unsigned remote, const std::string &payload) {
        alignas(server) unsigned char buf[NLK_MAX_MESSAGE];
        auto *h = reinterpret_cast<server *>(buf);
        std::memcpy(buf + NLK_HEADER_SIZE, payload.data(), payload.size());
        int len = build_header(h, DATA, local, remote, nr_++, static_cast<int>(payload.size()), 0);
        ASSERT_GT(len, 0);
        ASSERT_EQ(write(fd_, buf, static_cast<std::size_t>(len)), len);
    }
    // The payload of the DATA messages up to the next CLOSE (PINGs
    // skipped); `closed` tells whether that CLOSE came.
    std::string data_until_close(bool &closed) {
        std::string got;
        closed = false;
        for (;;) {
            server h{};
            if (Read(fd_, &h, sizeof h, 5) != 0) return got;
            byteorder_nh(&h);
            std::string payload(h.size, '\0');
            if (h.size > 0 && Read(fd_, payload.data(), static_cast<int>(h.size), 5) != 0) return got;
            const unsigned type = h.type & NLK_TYPE_MASK;
            if (type == DATA) got += payload;
            if (type == CLOSE) {
                closed = true;
                return got;
            }
        }
    }

private:
    int fd_;
    uint32_t nr_ = 0;
};

class NodeThread : public ::testing::Test {
protected:
    void SetUp() override {
        init_security();
        nodes = static_cast<nodedata **>(std::calloc(NLK_MAX_NODES, sizeof(nodedata *)));
        std::snprintf(thisnode, sizeof thisnode, "nodeB");
        lock_nodedata("");
        int index = init_nodedata("nodeA", "nodeB");
        unlock_nodedata("");
        ASSERT_GE(index, 0);
        node_ = nodes[index];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, conn_), 0);
        nonblocking(conn_[0]);
        // The accepting side's hand-over: a peer without history, no signing,
        // told that this side has none either (a new record).
        atomic_inuse_inc(node_);
        server msg{};
        msg.type = LOGIN | NLK_NO_HISTORY;
        msg.local = static_cast<uint32_t>(conn_[0]);
        msg.remote = 0;
        msg.size = NLK_NO_HISTORY;
        ASSERT_EQ(nodelinkdWriteW(node_->pout, &msg, sizeof msg), 0);
    }
    // Opens a conversation from this side; the client end.
    int local_conversation() {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        nonblocking(pair[0]);
        atomic_inuse_inc(node_);
        server msg{};
        msg.type = (static_cast<uint32_t>(RSH) << NLK_MODE_SHIFT) | CONNECT;
        msg.local = static_cast<uint32_t>(pair[0]);
        EXPECT_EQ(nodelinkdWriteW(node_->pout, &msg, sizeof msg), 0);
        return pair[1];
    }
    nodedata *node_ = nullptr;
    int conn_[2] = {-1, -1};
};

TEST_F(NodeThread, RefusedServicesBadSlotsAndAFullTableAnswerReject) {
    Peer peer(conn_[1]);
    // Services a far node may not ask for.
    for (int service : {CONNECTION, GETPING, ADD_TIMER, REMOVE_TIMER}) {
        peer.send((static_cast<unsigned>(service) << NLK_MODE_SHIFT) | CONNECT, 9, 0);
        server h = peer.next();
        EXPECT_EQ(h.type & NLK_TYPE_MASK, static_cast<unsigned>(REJECT)) << service;
        EXPECT_EQ(h.remote, 9u);
    }
    // Slot numbers outside the table are dropped; numbering goes on.
    peer.send(CLOSE, 2, 0xffffffffu);
    peer.send(REJECT, 0, 256);
    peer.send(__OK__, 70000, 3);
    peer.send((static_cast<unsigned>(CONNECTION) << NLK_MODE_SHIFT) | CONNECT, 300, 0);
    peer.send((static_cast<unsigned>(CONNECTION) << NLK_MODE_SHIFT) | CONNECT, 11, 0);
    server h = peer.next();
    EXPECT_EQ(h.type & NLK_TYPE_MASK, static_cast<unsigned>(REJECT));
    EXPECT_EQ(h.remote, 11u);

    // 254 conversations from this side, each announced by a CONNECT.
    std::vector<int> clients;
    for (int i = 0; i < NLK_MAX_LOCAL_SLOTS; ++i) {
        clients.push_back(local_conversation());
        server c = peer.next();
        ASSERT_EQ(c.type & NLK_TYPE_MASK, static_cast<unsigned>(CONNECT)) << i;
        EXPECT_EQ(c.local, static_cast<uint32_t>(NLK_FIRST_SLOT + i));
    }
    // The 255th is refused: its client sees the socket closed.
    int refused = local_conversation();
    char buf[sizeof(client) + 1];
    pollfd p{refused, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(read(refused, buf, sizeof buf), 0);
    close(refused);
    // A CONNECT from the peer with every slot busy.
    peer.send((static_cast<unsigned>(RSH) << NLK_MODE_SHIFT) | CONNECT, 12, 0);
    h = peer.next();
    EXPECT_EQ(h.type & NLK_TYPE_MASK, static_cast<unsigned>(REJECT));
    EXPECT_EQ(h.remote, 12u);
    for (int fd : clients) close(fd);
}

// A second login of the peer, answered before the first one was taken: it
// was told a history (count 0) that the record, emptied by the first login,
// no longer has.  It is closed, and the connection in use stays.
TEST_F(NodeThread, ALoginAnsweredFromAnOlderStateIsClosedAndTheConnectionInUseStays) {
    int second[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    nonblocking(second[0]);
    atomic_inuse_inc(node_);
    server msg{};
    msg.type = LOGIN;
    msg.nr = 5;
    msg.local = static_cast<uint32_t>(second[0]);
    ASSERT_EQ(nodelinkdWriteW(node_->pout, &msg, sizeof msg), 0);
    pollfd p{second[1], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char c;
    EXPECT_EQ(read(second[1], &c, 1), 0);
    close(second[1]);
    Peer peer(conn_[1]);
    peer.send((static_cast<unsigned>(ADD_TIMER) << NLK_MODE_SHIFT) | CONNECT, 9, 0);
    server h = peer.next();
    EXPECT_EQ(h.type & NLK_TYPE_MASK, static_cast<unsigned>(REJECT));
    EXPECT_EQ(h.remote, 9u);
}

// A conversation whose client wrote, then ended without reading what the
// peer sends it.  The peer reads nothing meanwhile, so that the connection
// fills and the node leaves the rest of the client's bytes in its socket;
// the peer's DATA then finds the client gone.  That DATA is dropped, and
// every byte the client wrote still reaches the peer, before the slot's
// CLOSE: a remote command's last output and exit status are not lost to
// input that came for it after its end.
TEST_F(NodeThread, DataForAnEndedClientIsDroppedAndWhatItWroteStillGoesOut) {
    Peer peer(conn_[1]);
    const int client = local_conversation();
    const server c = peer.next();
    ASSERT_EQ(c.type & NLK_TYPE_MASK, static_cast<unsigned>(CONNECT));
    const unsigned slot = c.local;
    peer.send(__OK__, 9, slot);
    // The client writes until its socket is full.  The node reads no more
    // of it than the connection holds (a few messages), far less than the
    // socket: what the client leaves stays there, unread, after its end.
    nonblocking(client);
    std::string wrote;
    std::string piece(4096, '\0');
    for (;;) {
        for (std::size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<char>((wrote.size() + k) * 7 % 251);
        const ssize_t w = write(client, piece.data(), piece.size());
        if (w <= 0) {
            ASSERT_TRUE(w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
        wrote.append(piece, 0, static_cast<std::size_t>(w));
    }
    int unread = 0;
    ASSERT_EQ(ioctl(client, SIOCOUTQ, &unread), 0);
    ASSERT_GT(unread, 0) << "the node read everything the client wrote";
    close(client);
    peer.send_data(9, slot, "input nobody reads");
    bool closed = false;
    const std::string got = peer.data_until_close(closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got.size(), wrote.size());
    EXPECT_TRUE(got == wrote) << "the bytes differ";
}

}  // namespace
