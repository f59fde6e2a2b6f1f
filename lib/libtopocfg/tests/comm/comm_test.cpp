// Datagram paths and the external-event message, against a real receiver.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "cl_comm.h"
#include "cluster_paths.h"
#include "pilotd_double.h"

namespace {

using namespace std::chrono_literals;

// Exercises Unix datagram paths end to end: creating a client socket, sending, receiving and
// tearing down, with a DatagramReceiver bound as the server where one is needed. Event tests go
// through CreateEventPath, OrvexEnvAdd, OrvexSendEvent and DestroyEventPath, then compare the raw
// bytes that arrived; the generic ones use the Commpath calls and look at the file system. A
// successful create is paired with its destroy, which takes the descriptor and the pointers that
// create handed out. Existence checks use lstat, so a dangling link still counts as present.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Cuts at the last slash: "/tmp/cl.ab/s" gives "/tmp/cl.ab". A path with no slash comes back
// whole.
std::string dir_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

class CommTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With -p the command also succeeds when the directory is already there, so it can run
        // before each test. The macro must be a string literal, as it is joined to the command at
        // compile time. A failure here keeps the test body from running.
        ASSERT_EQ(system("mkdir -p " CL_PRODUCT_DIR), 0);
    }
};

// ---- The external-event message --------------------------------------

struct EventCase {
    const char *what;
    std::vector<std::string> entries;
    // A refused entry must leave Env as it was. In the "one byte over" case, "A=1" with its two
    // separators takes 5 bytes; 442 more, a separator and the NUL make 449, one above 448, so the
    // result is -1 and only "A=1" is sent.
    std::vector<int> add_results;  // one per entry
    std::string event;
    std::string args;
    // With -1 the message is not expected to arrive, and env is not compared.
    int send_result;
    // Built with explicit lengths where it contains a NUL, because a plain literal would be cut at
    // the first one.
    std::string env;  // expected Env up to and including its NUL
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

// 1 (leading 0x07) + entry + 0x07 + NUL: an entry of 445 fills the 448 bytes.
const EventCase kEventCases[] = {
    {"no entries", {}, {}, "node_up", "a b", 0, std::string("\0", 1)},
    {"two entries", {"A=1", "B=2"}, {0, 0}, "node_up", "", 0,
     std::string("\007A=1\007B=2\007\0", 10)},
    {"entry filling Env", {"X=" + repeat('v', 443)}, {0}, "e", "", 0,
     "\007X=" + repeat('v', 443) + std::string("\007\0", 2)},
    {"entry one byte over", {"A=1", "X=" + repeat('v', 440)}, {0, -1}, "e", "", 0,
     std::string("\007A=1\007\0", 6)},
    {"name of 63", {}, {}, repeat('n', 63), "", 0, std::string("\0", 1)},
    {"name of 64", {}, {}, repeat('n', 64), "", -1, ""},
    {"arguments of 127", {}, {}, "e", repeat('a', 127), 0, std::string("\0", 1)},
    {"arguments of 128", {}, {}, "e", repeat('a', 128), -1, ""},
};

TEST_F(CommTest, EventMessageLayouts) {
    sim::DatagramReceiver extev(CL_ORVEXRD_EXTEV_SOCKET);
    ASSERT_TRUE(extev.ok()) << extev.error();
    // Counts the datagrams expected so far and doubles as the index of the next one. Six of the
    // eight cases send, so it ends at 6.
    size_t arrived = 0;
    for (const EventCase &c : kEventCases) {
        SCOPED_TRACE(c.what);
        sockaddr_un *serv = nullptr, *client = nullptr;
        orvexrdEventMsg *msg = nullptr;
        // A new message for each case, so entries from an earlier case cannot leak into Env.
        int fd = CreateEventPath(&serv, &client, &msg);
        ASSERT_GE(fd, 0);
        EXPECT_STREQ(serv->sun_path, CL_ORVEXRD_EXTEV_SOCKET);
        for (size_t i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(OrvexEnvAdd(msg, c.entries[i].c_str()), c.add_results[i]) << i;
        // The arguments come before the event name. Both are C strings, so swapping them compiles,
        // and only the comparison below would show it.
        EXPECT_EQ(OrvexSendEvent(fd, msg, serv, c.args.c_str(), c.event.c_str(), 0xA5A5u + 1),
                  c.send_result);
        if (c.send_result == 0) {
            auto got = extev.wait(arrived++, 5s);
            ASSERT_TRUE(got.has_value());
            // The limits probed by the cases, 448 bytes of Env, 64 of name and 128 of arguments
            // with their NULs, add up to 640, which leaves 4 bytes of the 644 for ExtState.
            ASSERT_EQ(got->size(), 644u);
            const auto *m = reinterpret_cast<const orvexrdEventMsg *>(got->data());
            EXPECT_EQ(m->ExtState, 0xA5A5u + 1);
            EXPECT_EQ(std::string(m->ExtEvent), c.event);
            EXPECT_EQ(std::string(m->Argv), c.args);
            // Compares by length, so separators and the NUL are included. Bytes of Env after that
            // NUL are not checked.
            EXPECT_EQ(std::string(m->Env, c.env.size()), c.env);
        }
        EXPECT_EQ(DestroyEventPath(fd, serv, client, msg), 0);
    }
    // A refused send put nothing on the wire.
    EXPECT_EQ(extev.received().size(), arrived);
    // Checked while the receiver is still in scope: the DestroyEventPath calls above must have
    // left the server's socket file alone.
    EXPECT_TRUE(exists(CL_ORVEXRD_EXTEV_SOCKET));
}

// The message is reused: an entry added after an empty send restarts Env
// with its separator.
TEST_F(CommTest, EntryAfterAnEmptySendKeepsTheFormat) {
    sim::DatagramReceiver extev(CL_ORVEXRD_EXTEV_SOCKET);
    ASSERT_TRUE(extev.ok()) << extev.error();
    sockaddr_un *serv = nullptr, *client = nullptr;
    orvexrdEventMsg *msg = nullptr;
    int fd = CreateEventPath(&serv, &client, &msg);
    ASSERT_GE(fd, 0);
    // Sending with no entries leaves an empty Env behind. The next add must write the leading 0x07
    // again, or the second message would start directly with "A=1".
    ASSERT_EQ(OrvexSendEvent(fd, msg, serv, "", "first", 1), 0);
    ASSERT_EQ(OrvexEnvAdd(msg, "A=1"), 0);
    ASSERT_EQ(OrvexSendEvent(fd, msg, serv, "", "second", 2), 0);
    // Index 1 is the second datagram; the empty first one is not examined.
    auto got = extev.wait(1, 5s);
    ASSERT_TRUE(got.has_value());
    const auto *m = reinterpret_cast<const orvexrdEventMsg *>(got->data());
    EXPECT_EQ(std::string(m->Env, 6), std::string("\007A=1\007\0", 6));
    EXPECT_EQ(DestroyEventPath(fd, serv, client, msg), 0);
}

// ---- Generic paths ------------------------------------------------------

TEST_F(CommTest, ClientSocketLivesInAPrivateDirectory) {
    sockaddr_un *s1, *c1, *s2, *c2;
    // Nothing is bound at the server path, and creating a path must still succeed. Both calls use
    // the same template, so the differing names come from the replaced X characters.
    int fd1 = CreateCommpath(&s1, &c1, "/root/srv", "/tmp/cl.XXXXXX");
    int fd2 = CreateCommpath(&s2, &c2, "/root/srv", "/tmp/cl.XXXXXX");
    ASSERT_GE(fd1, 0);
    ASSERT_GE(fd2, 0);
    EXPECT_STRNE(c1->sun_path, c2->sun_path);
    for (const sockaddr_un *c : {c1, c2}) {
        struct stat st;
        // As lstat does not follow links, a symbolic link to a socket would fail the type check.
        ASSERT_EQ(lstat(c->sun_path, &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        ASSERT_EQ(lstat(dir_of(c->sun_path).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly
        // 0700, with no access for group or others.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
    }
    EXPECT_EQ(DestroyCommpath(fd1, s1, c1), 0);
    EXPECT_EQ(DestroyCommpath(fd2, s2, c2), 0);
}

TEST_F(CommTest, BadTemplatesAreRefused) {
    // Three ways to fail: five X characters where mkdtemp-style templates need six, a parent
    // directory that does not exist, and a path too long for sun_path, which holds 108 bytes on
    // Linux.
    for (const char *tmpl : {"/tmp/cl.XXXXX", "/nonexistent/dir/cl.XXXXXX",
                             "/tmp/a-path-too-long-for-a-unix-socket-address-"
                             "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.XXXXXX"}) {
        SCOPED_TRACE(tmpl);
        // Non-null start values show that a failed create sets both pointers to null itself;
        // pointers that were null beforehand would prove nothing.
        sockaddr_un *s = reinterpret_cast<sockaddr_un *>(1), *c = s;
        EXPECT_EQ(CreateCommpath(&s, &c, "/root/srv", tmpl), -1);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(c, nullptr);
    }
}

// Tearing a path down never removes the server's socket, whatever its path.
TEST_F(CommTest, DestroyRemovesOnlyTheClientsOwnFiles) {
    for (const char *server : {"/root/other.server", CL_ORVEXRD_STAT_SOCKET, CL_VTAPI_EVENT_SOCKET}) {
        SCOPED_TRACE(server);
        sim::DatagramReceiver peer(server);
        ASSERT_TRUE(peer.ok()) << peer.error();
        sockaddr_un *s, *c;
        int fd = CreateCommpath(&s, &c, server, "/tmp/orvexrd.XXXXXX");
        ASSERT_GE(fd, 0);
        // Copied first, because the address must not be used once DestroyCommpath has taken it
        // back.
        std::string client_path = c->sun_path;
        ASSERT_EQ(SendCommpath(fd, "hello", 5, s), 0);
        // Waiting for the datagram shows that the path really reached this server before it is
        // torn down.
        ASSERT_TRUE(peer.wait(0, 5s).has_value());
        EXPECT_EQ(DestroyCommpath(fd, s, c), 0);
        EXPECT_TRUE(exists(server));
        EXPECT_FALSE(exists(client_path));
        // The private directory has to go along with the socket inside it, or each path would
        // leave an empty directory in /tmp.
        EXPECT_FALSE(exists(dir_of(client_path)));
    }
}

TEST_F(CommTest, SendAndReceive) {
    sim::DatagramReceiver peer("/root/echo.server");
    ASSERT_TRUE(peer.ok()) << peer.error();
    // Set before the request goes out, so the answer is in place when the datagram arrives.
    peer.set_answer(sim::Bytes(1032, 0x5a));
    sockaddr_un *s, *c;
    int fd = CreateCommpath(&s, &c, "/root/echo.server", "/tmp/orvexrd.XXXXXX");
    ASSERT_GE(fd, 0);
    std::vector<char> request(112, 'r');
    ASSERT_EQ(SendCommpath(fd, request.data(), 112, s), 0);
    std::vector<char> answer(2000);
    // A datagram read with too small a buffer loses the rest of its data, so a zero length has to
    // be refused before the socket is read. The next call proves it by still getting all 1032
    // bytes.
    EXPECT_EQ(ReceiveCommpath(fd, answer.data(), 0), -1);  // reads nothing
    // The result is the length of the datagram, not of the 2000-byte buffer.
    EXPECT_EQ(ReceiveCommpath(fd, answer.data(), static_cast<int>(answer.size())), 1032);
    EXPECT_EQ(answer[1031], 0x5a);
    auto got = peer.wait(0, 5s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), 112u);
    EXPECT_EQ(DestroyCommpath(fd, s, c), 0);
}

TEST_F(CommTest, SendWithoutListenerFails) {
    sockaddr_un *s, *c;
    int fd = CreateCommpath(&s, &c, "/root/nobody.listens", "/tmp/orvexrd.XXXXXX");
    ASSERT_GE(fd, 0);
    // A missing server shows up at the send, not at creation, and the path must still be destroyed
    // afterwards.
    EXPECT_EQ(SendCommpath(fd, "x", 1, s), -1);
    EXPECT_EQ(DestroyCommpath(fd, s, c), 0);
}

}  // namespace
