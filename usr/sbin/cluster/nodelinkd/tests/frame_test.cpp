// Headers, size limits, numbering and the timed read and write loops, on
// real socket pairs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nodelinkd_frame.h"
#include "nodelinkd_sec.h"

namespace {

// Tests the framing calls of the cluster protocol at two levels. The header tests build or check a
// header in memory and compare its bytes, fields and return codes. The I/O tests run the timed
// Read and Write over a fresh socket pair, often with a second thread as the peer, and check which
// negative code each way of failing gives. On the receiving side the order is Read, then
// check_message, which turns the header to host order, then check_number.
struct Pair {
    int fd[2] = {-1, -1};
    explicit Pair(int sndbuf = 0) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        // Both ends must be non-blocking: the loop that fills a socket in WriteOnAFullSocket ends
        // when write fails on a full buffer, and on a blocking socket it would hang there.
        for (int f : fd) fcntl(f, F_SETFL, fcntl(f, F_GETFL) | O_NONBLOCK);
        if (sndbuf > 0) setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
};

std::vector<unsigned char> bytes_of(const void *p, std::size_t n) {
    auto *b = static_cast<const unsigned char *>(p);
    return {b, b + n};
}

class Frame : public testing::Test {
protected:
    void SetUp() override { init_security(); }
};

TEST_F(Frame, GoldenHeaderBytes) {
    struct Case {
        const char *what;
        unsigned type;
        unsigned nr, local, remote;
        std::vector<unsigned char> expected;
    };
    // The wire order is type, number, local, remote, size, while build_header takes local and
    // remote before the number. For LOGIN, 0x8301 fills the two top bytes, the version gives 0x01,
    // and 0x80 with LOGIN (2) gives 0x82.
    const Case cases[] = {
        // LOGIN carrying mode word 0x8301 (Kerberos index 1, md5_aes, encrypt)
        // and the no-history flag; version 1 in bits 8-15.
        {"LOGIN", (0x8301u << 16) | 0x80 | LOGIN, 7, 0, 0,
         {0x83, 0x01, 0x01, 0x82, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // CONNECT for service 4, requesting slot 2.
        {"CONNECT", (4u << 16) | CONNECT, 0x01020304, 2, 0,
         {0x00, 0x04, 0x01, 0x04, 1, 2, 3, 4, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        // The buffer is written through a server pointer, so it needs that type's alignment; a
        // plain char array does not guarantee it.
        alignas(server) unsigned char buf[NLK_MAX_MESSAGE] = {};
        auto *hdr = reinterpret_cast<server *>(buf);
        EXPECT_EQ(build_header(hdr, c.type, c.local, c.remote, c.nr, 0, NLK_SEC_UNSIGNED), 20) << c.what;
        EXPECT_EQ(bytes_of(buf, 20), c.expected) << c.what;
    }
}

TEST_F(Frame, UnsignedHeaderCountsOnlyThePayload) {
    alignas(server) unsigned char buf[NLK_MAX_MESSAGE] = {};
    auto *hdr = reinterpret_cast<server *>(buf);
    std::memset(buf + 20, 'x', 100);
    // The result is the length to write, 20 + 100 = 120, while the size field holds 100.
    EXPECT_EQ(build_header(hdr, DATA, 2, 3, 9, 100, NLK_SEC_UNSIGNED), 120);
    EXPECT_EQ(ntohl(hdr->size), 100u);
    // Mode 0 ("Standard", no signing) appends nothing either.
    EXPECT_EQ(build_header(hdr, DATA, 2, 3, 9, 100, 0), 120);
    EXPECT_EQ(ntohl(hdr->size), 100u);
}

TEST_F(Frame, UnknownOrHollowModesAreNotSent) {
    alignas(server) unsigned char buf[NLK_MAX_MESSAGE] = {};
    auto *hdr = reinterpret_cast<server *>(buf);
    EXPECT_EQ(build_header(hdr, DATA, 2, 3, 9, 10, 4 << 8), -1);          // no such index
    EXPECT_EQ(build_header(hdr, DATA, 2, 3, 9, 10, NLK_SEC_ENCRYPT), -1); // "encrypted" unsigned
}

TEST_F(Frame, CheckMessageLimits) {
    struct Case {
        const char *what;
        unsigned type, size, min, max;
        int expected;
    };
    const Case cases[] = {
        {"LOGIN_OK without payload", LOGIN_OK, 0, 0, 0, LOGIN_OK},
        {"LOGIN_OK with payload", LOGIN_OK, 1, 0, 0, -1},
        {"login __OK__ unsigned mode", __OK__, 0, 0, 0, __OK__},
        {"login __OK__ at the signature size", __OK__, 16, 0, 16, __OK__},
        {"login __OK__ above it", __OK__, 17, 0, 16, -1},
        {"LOGIN at 8192", LOGIN, 8192, 0, 8192, LOGIN},
        {"LOGIN above 8192", LOGIN, 8193, 0, 8192, -1},
        {"DATA encrypted and signed", DATA, 8208 + 16, 0, 8208 + 16, DATA},
        {"DATA one byte more", DATA, 8208 + 17, 0, 8208 + 16, -1},
        {"below the minimum", DATA, 3, 4, 100, -1},
        {"type taken from the low 7 bits", (5u << 16) | 0x80 | CONNECT, 0, 0, 16, CONNECT},
    };
    for (const auto &c : cases) {
        // Fields are put in network order as they would arrive, and 0x100 sets version 1. Size is
        // expected in host order even after a refusal, so the conversion does not depend on the
        // verdict.
        server h{htonl(c.type | 0x100), htonl(1), htonl(2), htonl(3), htonl(c.size)};
        EXPECT_EQ(check_message(&h, c.min, c.max), c.expected) << c.what;
        EXPECT_EQ(h.size, c.size) << c.what << ": header left in host order";
    }
}

TEST_F(Frame, NumberedMessagesMustComeInSequence) {
    struct Case {
        unsigned type, nr, expected_nr;
        int rc;
    };
    // Fields are in host order here, as check_message leaves them. With 5 expected, both 4 and 6
    // fail, so the match is exact. PING and FIN pass with 0 against 9, because their number is not
    // compared.
    const Case cases[] = {
        {DATA, 5, 5, 0},     {DATA, 4, 5, -1}, /* replay */ {DATA, 6, 5, -1},
        {CONNECT, 0, 0, 0},  {CLOSE, 7, 8, -1}, {__OK__, 3, 3, 0},
        {PING, 0, 9, 0},     {FIN, 0, 9, 0},
    };
    for (const auto &c : cases) {
        server h{c.type | 0x100, c.nr, 0, 0, 0};
        EXPECT_EQ(check_number(&h, c.expected_nr), c.rc) << "type " << c.type << " nr " << c.nr;
    }
}

TEST_F(Frame, WriteOnAFullSocket) {
    Pair p(4096);
    std::vector<char> junk(1 << 20, 'j');
    // Fill the socket until nothing more goes in.
    while (write(p.fd[0], junk.data(), junk.size()) > 0) {}
    alignas(server) unsigned char msg[64] = {};
    EXPECT_EQ(Write(p.fd[0], msg, sizeof msg, 0), -1) << "nothing written, no wait";

    // Part of a large message goes out, then the reader stops reading.
    Pair q(4096);
    // One read of at most 8192 bytes makes room for a little more of the 1 MiB, then nothing
    // drains the socket and the one-second wait runs out. Write then gives -4, not -1: part of the
    // message is already on the stream, so the caller cannot simply send it again.
    std::thread reader([&] {
        std::vector<char> sink(8192);
        usleep(100000);
        (void)read(q.fd[1], sink.data(), sink.size());
    });
    EXPECT_EQ(Write(q.fd[0], junk.data(), static_cast<int>(junk.size()), 1), -4);
    reader.join();
}

TEST_F(Frame, WriteRefusesABadDescriptor) {
    char msg[20] = {};
    EXPECT_EQ(Write(-1, msg, sizeof msg, 0), -3);
}

TEST_F(Frame, ReadResults) {
    {
        Pair p;
        char part[10] = "123456789";
        ASSERT_EQ(write(p.fd[0], part, 10), 10);
        close(p.fd[0]);
        // Marks the end as closed, so that the destructor does not close the same number again,
        // which may by then belong to another descriptor.
        p.fd[0] = -1;
        char buf[20];
        // Ten of the 20 bytes arrive before end of file, so a message cut short counts as a lost
        // connection (-3), not as a timeout (-2).
        EXPECT_EQ(Read(p.fd[1], buf, 20, 1), -3);
    }
    {
        Pair p;
        char buf[20];
        EXPECT_EQ(Read(p.fd[1], buf, 20, 0), -2);
        // A zero-length read succeeds at once although the socket is empty, so a message without
        // payload needs no special case.
        EXPECT_EQ(Read(p.fd[1], buf, 0, 0), 0);
    }
    {
        // Arriving in pieces is fine.
        Pair p;
        std::thread writer([&] {
            for (int i = 0; i < 4; ++i) {
                ASSERT_EQ(write(p.fd[0], "abcde", 5), 5);
                usleep(20000);
            }
        });
        char buf[20];
        // Success is 0, not a byte count: the four pieces of 5 bytes are gathered into the 20
        // requested.
        EXPECT_EQ(Read(p.fd[1], buf, 20, 2), 0);
        writer.join();
        EXPECT_EQ(std::string(buf, 20), "abcdeabcdeabcdeabcde");
    }
}

// A peer that feeds a message a byte every 0.1 s, each well within the
// wait for a part (1 s), is cut off at the read's deadline.
TEST_F(Frame, ReadFedByteByByteEndsAtItsDeadline) {
    Pair p;
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            if (write(p.fd[0], "x", 1) != 1) return;
            usleep(100000);
        }
    });
    char buf[20];
    const long start = steady_now_us();
    // The last argument is an absolute time in microseconds on the steady clock. At 0.3 s about
    // three or four of the 20 bytes have come; the whole would take about 1.9 s.
    EXPECT_EQ(Read(p.fd[1], buf, sizeof buf, 1, start + 300000), -2);
    const long spent = steady_now_us() - start;
    // The flag must be set before the join, or the feeder would go on writing; the join must come
    // before p closes the sockets the thread uses.
    stop = true;
    feeder.join();
    // Not before it; and without it the 20 bytes would have come whole.
    EXPECT_GE(spent, 300000);
}

TEST_F(Frame, InfoRequestIsAnUnsignedEmptyHeader) {
    Pair p;
    ASSERT_EQ(send_info_request(p.fd[0]), 0);
    server h;
    ASSERT_EQ(Read(p.fd[1], &h, sizeof h, 1), 0);
    EXPECT_EQ(check_message(&h, 0, 0), INFO);
    // The type is compared after check_message, hence in host order. Equality with version and
    // INFO alone shows that the mode word and the 0x80 flag are clear.
    EXPECT_EQ(h.type, 0x100u | INFO);
}

}  // namespace
