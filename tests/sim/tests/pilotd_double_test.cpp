// The cluster-manager double itself: canned IPC replies, recorded requests,
// datagram answers, the runner-socket script and the program form.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cl_ipc.h"
#include "pilotd_double.h"

namespace {

using namespace std::chrono_literals;

// Checks the doubles from the client's side of real Unix sockets: a test starts a server in its
// own temporary directory, talks to it, then compares the answers and what the server recorded.
// The first four tests hold the server objects in the test process; the last forks the program and
// reads its record files. Stream requests go through exchange, which builds on connect_to and
// read_exact. Each TempDir is declared before the servers placed in it, so they are destroyed
// before their directory is removed.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/simtest.XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Returns a descriptor the caller must close, or -1 when connect fails. For a datagram socket
// connect only fixes the peer, which lets callers use plain write.
int connect_to(const std::string &path, int type) {
    int fd = socket(AF_UNIX, type, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A stream read may return fewer bytes than asked, so this loops until n have arrived. End of file
// or an error gives false, with the buffer possibly part filled.
bool read_exact(int fd, void *buf, size_t n) {
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t got = read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// A raw request: header and body, then the whole answer until end of file.
std::string exchange(const std::string &path, uint32_t type, const std::string &body,
                     cl_ipc_header *reply) {
    int fd = connect_to(path, SOCK_STREAM);
    if (fd < 0) return "no connection";
    cl_ipc_header h{1, type, 7, 0, static_cast<uint32_t>(body.size())};
    (void)!send(fd, &h, sizeof h, MSG_NOSIGNAL);
    // Without MSG_NOSIGNAL a peer that has already closed would end the whole test program with
    // SIGPIPE.
    if (!body.empty()) (void)!send(fd, body.data(), body.size(), MSG_NOSIGNAL);
    std::string rest;
    if (!read_exact(fd, reply, sizeof *reply)) rest = "no header";
    char buf[4096];
    // Reads to end of file without consulting data_size, so a header announcing more than follows
    // still yields just what came. The server has to close the connection for the loop to end.
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(got));
    close(fd);
    return rest;
}

TEST(PilotdDouble, IpcRepliesByTypeAndRecordsRequests) {
    TempDir dir;
    sim::IpcServer server(dir / "ha_ipc");
    ASSERT_TRUE(server.ok()) << server.error();
    sim::IpcReply nine;
    nine.result = 0;
    nine.body = sim::Bytes{'a', 'b', 'c'};
    server.set_reply(9, nine);
    sim::IpcReply broken;
    broken.mode = sim::IpcReply::HeaderOnly;
    broken.data_size = 100;
    broken.result = 3;
    server.set_reply(4, broken);

    cl_ipc_header reply{};
    EXPECT_EQ(exchange(server.path(), 9, "req", &reply), "abc");
    // The test never set data_size for this reply; the 3 is the length of "abc".
    EXPECT_EQ(reply.data_size, 3u);
    EXPECT_EQ(exchange(server.path(), 4, "", &reply), "");
    EXPECT_EQ(reply.data_size, 100u);
    EXPECT_EQ(reply.result, 3);
    EXPECT_EQ(exchange(server.path(), 2, "", &reply), "");  // default reply
    EXPECT_EQ(reply.result, 0);

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].type, 9u);
    EXPECT_EQ(reqs[0].req_node, 7);
    EXPECT_EQ(std::string(reqs[0].body.begin(), reqs[0].body.end()), "req");
    EXPECT_EQ(server.connections(), 3u);
}

// Requests 3 and 7 are answered by the group their body names: a plain
// name, or the name inside a versioned request; other types keep theirs.
TEST(PilotdDouble, ResourceGroupRepliesByGroupName) {
    TempDir dir;
    sim::IpcServer server(dir / "ha_ipc");
    ASSERT_TRUE(server.ok()) << server.error();
    sim::IpcReply plain;
    plain.body = sim::Bytes{'t', 'y', 'p', 'e'};
    server.set_reply(3, plain);
    server.set_reply(1, plain);
    // An empty optional falls back to the reply set by type, so type 3 with rgB gets "type". The
    // number in the body shows which request type reached the function.
    server.set_group_replies([](uint32_t type, const std::string &group) -> std::optional<sim::IpcReply> {
        if (group != "rgA") return std::nullopt;
        sim::IpcReply r;
        std::string body = group + "." + std::to_string(type);
        r.body.assign(body.begin(), body.end());
        return r;
    });
    // The marker fills bytes 0 to 8 and the name bytes 16 to 18; the zero byte at 19 ends the
    // name.
    std::string versioned(52, '\0');
    versioned.replace(0, 9, "<VERSION>");
    versioned.replace(16, 3, "rgA");
    struct Case {
        uint32_t type;
        // The bodies give their length as 4 because a string built from the literal alone would
        // drop the closing zero byte.
        std::string body, answer;
    } cases[] = {
        {3, std::string("rgA\0", 4), "rgA.3"},
        {7, std::string("rgA\0", 4), "rgA.7"},
        {3, versioned, "rgA.3"},
        {3, std::string("rgB\0", 4), "type"},  // no reply of its own
        {1, std::string("rgA\0", 4), "type"},  // not a group request
    };
    for (const Case &k : cases) {
        cl_ipc_header reply{};
        EXPECT_EQ(exchange(server.path(), k.type, k.body, &reply), k.answer) << k.type;
    }
    EXPECT_EQ(sim::request_group(sim::Bytes(versioned.begin(), versioned.end())), "rgA");
    EXPECT_EQ(sim::request_group(sim::Bytes{}), "");
}

TEST(PilotdDouble, DatagramAnswerOfTheSameSize) {
    TempDir dir;
    sim::DatagramReceiver wulk(dir / "wulk_to_cm");
    ASSERT_TRUE(wulk.ok()) << wulk.error();
    // With true the one-byte answer is stretched to the size of the datagram received: 1 byte
    // becomes 112.
    wulk.set_answer(sim::Bytes{1}, true);
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un me{};
    me.sun_family = AF_UNIX;
    std::snprintf(me.sun_path, sizeof me.sun_path, "%s", (dir / "client").c_str());
    // The client needs a bound name of its own, or the receiver would have no address to answer.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&me), sizeof me), 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::snprintf(to.sun_path, sizeof to.sun_path, "%s", wulk.path().c_str());
    char msg[112] = {'m'};
    ASSERT_EQ(sendto(fd, msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 112);
    // Larger than the expected 112 bytes, so an answer that is too long shows in the length
    // instead of being cut to fit.
    char answer[512];
    EXPECT_EQ(recv(fd, answer, sizeof answer, 0), 112);
    EXPECT_EQ(answer[0], 1);
    close(fd);
    ASSERT_EQ(wulk.received().size(), 1u);
}

TEST(PilotdDouble, RunnerScript) {
    TempDir dir;
    sim::StreamPeer runner(dir / "orvexrd.stat");
    ASSERT_TRUE(runner.ok()) << runner.error();
    runner.set_script({{sim::StreamPeer::Step::Expect, {}, 4},
                       {sim::StreamPeer::Step::Send, {'c', 'm', 'd'}, 0},
                       {sim::StreamPeer::Step::Expect, {}, 2}});
    int fd = connect_to(runner.path(), SOCK_STREAM);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "rdy!", 4), 4);
    char cmd[3];
    ASSERT_TRUE(read_exact(fd, cmd, 3));
    ASSERT_EQ(write(fd, "ok", 2), 2);
    // The client's end is still open here, so the connection has to finish through its script, not
    // through a hangup.
    ASSERT_TRUE(runner.wait_connections_done(1, 5s));
    close(fd);
    auto t = runner.transcripts();
    ASSERT_EQ(t.size(), 1u);
    // Three steps leave two entries: the Send step records nothing.
    ASSERT_EQ(t[0].size(), 2u);
    EXPECT_EQ(std::string(t[0][0].begin(), t[0][0].end()), "rdy!");
    EXPECT_EQ(std::string(t[0][1].begin(), t[0][1].end()), "ok");
}

TEST(PilotdDouble, ProgramRecordsWhatItReceived) {
    TempDir dir;
    {
        std::ofstream(dir / "body") << "BODY";
        std::ofstream(dir / "script") << "expect 4\nsend " << (dir / "body") << "\nexpect 2\n";
    }
    std::string ipc = dir / "ha_ipc", dgram = dir / "conductord.stat", ready = dir / "ready";
    std::string reply = "3:0:" + (dir / "body");
    std::string runner = (dir / "orvexrd.stat") + ":" + (dir / "script");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(CL_BUILD_DIR "/tests/sim/pilotd_double", "pilotd_double", "--ipc", ipc.c_str(),
              "--reply", reply.c_str(), "--dgram", dgram.c_str(), "--runner", runner.c_str(),
              "--record", dir.path().c_str(), "--ready", ready.c_str(),
              static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit keeps the child from running the test program's exit
        // handlers and flushing its copied output buffers.
        _exit(127);
    }
    struct stat st;
    // Polls every 10 ms, 500 times at most, so about 5 seconds; if the file never appears, the
    // exchange below fails the test.
    for (int i = 0; i < 500 && stat(ready.c_str(), &st) != 0; ++i) usleep(10000);
    cl_ipc_header h{};
    EXPECT_EQ(exchange(ipc, 3, "q", &h), "BODY");
    int fd = connect_to(dgram, SOCK_DGRAM);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "report", 6), 6);
    close(fd);
    fd = connect_to(dir / "orvexrd.stat", SOCK_STREAM);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "rdy!", 4), 4);
    char cmd[4];
    ASSERT_TRUE(read_exact(fd, cmd, 4));
    ASSERT_EQ(write(fd, "ok", 2), 2);
    EXPECT_EQ(read(fd, cmd, 1), 0);  // the script is over
    close(fd);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The program must catch SIGTERM and exit with 0; dying from the signal would make WIFEXITED
    // false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A file that cannot be opened reads as an empty string, so a missing record fails its
    // comparison.
    auto slurp = [](const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(slurp(dir / "conductord.stat.0"), "report");
    // The first number is the connection, the second the Expect step within it.
    EXPECT_EQ(slurp(dir / "orvexrd.stat.0.0"), "rdy!");
    EXPECT_EQ(slurp(dir / "orvexrd.stat.0.1"), "ok");
    std::string req = slurp(dir / "ha_ipc.0");
    // The record keeps 20 bytes ahead of the single body byte.
    ASSERT_EQ(req.size(), 21u);
    EXPECT_EQ(req.back(), 'q');
}

}  // namespace
