// The IPC client against the cluster-manager double on the real sockets,
// inside the sandbox.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cl_ipc.h"
#include "cl_objects.h"
#include "cluster_paths.h"
#include "fake_nodelinkd.h"
#include "pilotd_double.h"
#include "vyr.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs the client functions against sim::IpcServer in the cluster manager's place and
// fake::FakeNodelinkd in the daemon's, then compares the result, *outsize and what the servers
// recorded. Tests that need nodes to be found call make_cluster first, while those concerned only
// with replies or time-outs mostly set SIMULATENODE to 0, which skips the database. Servers are
// started before the call, since the client connects once and does not retry. The message tests
// capture standard error around cl_ipc_perror and compare the text.
void write_file(const char *path, const std::string &text) { std::ofstream(path) << text; }

class IpcTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a simulated node set by one test would
    // otherwise steer the next one past the node checks.
    void SetUp() override {
        unsetenv(CL_ENV_SIMULATENODE);
        unsetenv(CL_ENV_VYRDIR);
        ASSERT_EQ(std::system("mkdir -p " CL_ETC_DIR), 0);
    }

    // This node is nodea (id 1); nodeb (id 2) is the other node.
    static void make_cluster() {
        // mkdir has to succeed, so this works once per sandbox: a database directory that already
        // exists fails the test.
        ASSERT_EQ(mkdir(CL_DEFAULT_VYRDIR, 0755), 0);
        std::free(vyr_set_path(CL_DEFAULT_VYRDIR));
        // The classes are created before the objects that are stored in them.
        ASSERT_EQ(vyr_create_class(&ORVEXcluster_CLASS), 0);
        ASSERT_EQ(vyr_create_class(&ORVEXnode_CLASS), 0);
        ORVEXcluster c{};
        std::strcpy(c.name, "clus");
        std::strcpy(c.nodename, "nodea");
        ASSERT_EQ(add_objects(&ORVEXcluster_CLASS, 1, &c), 0);
        int id = 1;
        for (const char *name : {"nodea", "nodeb"}) {
            ORVEXnode n{};
            std::strcpy(n.name, name);
            // get_node_id asks for rows with this object value; without it both nodes would count
            // as unknown.
            std::strcpy(n.object, "VERBOSE_LOGGING");
            n.node_id = id++;
            ASSERT_EQ(endpoint_create(&n), 0);
        }
    }
};

// ---- Node checks and socket choice -------------------------------------

struct RouteCase {
    const char *what;
    const char *simulate;  // SIMULATENODE, or null
    // Destination given to cl_ipc; null means this node.
    const char *node;
    int type;
    int result;
    const char *served;  // the socket that must see the request, or null
    // Id expected in the request header. It is 0 where the node checks are skipped, and also in
    // rows where nothing is sent.
    int req_node;
};

// "nodez or name=nodeb" tests the quoting: read as criteria it could match nodeb, and the result
// would then be CLIPC_ERR_COMD for want of a daemon. CLIPC_SIMULATE_OP expects id 1 because only
// the environment variable skips the node checks, not the simulated path.
const RouteCase kRoutes[] = {
    {"this node by default", nullptr, nullptr, CLIPC_RGINFO, 0, CL_HA_IPC_SOCKET, 1},
    {"this node by name", nullptr, "nodea", CLIPC_RMUPDATE, 0, CL_HA_IPC_SOCKET, 1},
    {"local-only type to another node", nullptr, "nodeb", CLIPC_RMUPDATE,
     CLIPC_ERR_LOCAL_ONLY, nullptr, 0},
    {"verb request is always local", nullptr, "nodeb", CLIPC_VT_API, 0, CL_HA_IPC_SOCKET, 0},
    {"unknown node", nullptr, "nodez", CLIPC_GETACTIVENODES, CLIPC_ERR_NODE_UNKNOWN, nullptr, 0},
    {"a name that reads as criteria", nullptr, "nodez or name=nodeb", CLIPC_GETACTIVENODES,
     CLIPC_ERR_NODE_UNKNOWN, nullptr, 0},
    {"remote type without a daemon", nullptr, "nodeb", CLIPC_GETACTIVENODES, CLIPC_ERR_COMD,
     nullptr, 0},
    {"simulated node 0 skips the checks", "0", "nodez", CLIPC_RMUPDATE, 0, CL_HA_IPC_SOCKET, 0},
    {"simulated node 3", "3", "nodeb", CLIPC_RMUPDATE, 0, CL_HA_IPC_SOCKET ".3", 0},
    {"simulate operation", nullptr, nullptr, CLIPC_SIMULATE_OP, 0, CL_HA_IPC_SOCKET ".0", 1},
};

TEST_F(IpcTest, RouteTable) {
    make_cluster();
    for (const RouteCase &c : kRoutes) {
        SCOPED_TRACE(c.what);
        if (c.simulate != nullptr)
            setenv(CL_ENV_SIMULATENODE, c.simulate, 1);
        else
            unsetenv(CL_ENV_SIMULATENODE);
        // All three sockets listen in every row, so a request sent to the wrong path is seen and
        // not merely refused. New servers per row make the counts start at 0.
        sim::IpcServer plain(CL_HA_IPC_SOCKET), three(CL_HA_IPC_SOCKET ".3"),
            zero(CL_HA_IPC_SOCKET ".0");
        char body[] = "request";
        void *out = nullptr;
        int outsize = -1;
        // The C interface takes char *, but the client only copies the name. The size 7 leaves out
        // the terminating null of "request".
        EXPECT_EQ(cl_ipc(const_cast<char *>(c.node), c.type, body, 7, &out, &outsize), c.result);
        size_t seen = 0;
        for (sim::IpcServer *s : {&plain, &three, &zero}) {
            auto reqs = s->requests();
            // Connections are counted, not requests, so a socket opened and dropped without a
            // header shows up too. The count must come before the skip below, or the other sockets
            // would go unchecked.
            seen += s->connections();
            if (c.served == nullptr || s->path() != c.served) continue;
            // Ends the test here when the request is missing, as reqs[0] is read next.
            ASSERT_EQ(reqs.size(), 1u) << s->path();
            EXPECT_EQ(reqs[0].version, 1u);
            EXPECT_EQ(reqs[0].type, static_cast<uint32_t>(c.type));
            EXPECT_EQ(reqs[0].req_node, c.req_node);
            EXPECT_EQ(reqs[0].result, 0);
            EXPECT_EQ(reqs[0].data_size, 7u);
            EXPECT_EQ(std::string(reqs[0].body.begin(), reqs[0].body.end()), "request");
        }
        // A refused request reaches no socket at all.
        EXPECT_EQ(seen, c.served != nullptr ? 1u : 0u);
    }
}

// A request for another node goes to the local daemon as service
// IPC_NODELINKD naming the node; a daemon that refuses the node is 5, one
// that hangs up before the reply is a failed connection.
TEST_F(IpcTest, RemoteRequestGoesThroughTheDaemon) {
    make_cluster();
    // Listens only to show that a request for nodeb never falls back to the local cluster manager.
    sim::IpcServer local(CL_HA_IPC_SOCKET);
    for (bool knows_node : {false, true}) {
        SCOPED_TRACE(knows_node);
        fake::FakeNodelinkd daemon;
        if (knows_node) daemon.add_node("nodeb", "192.0.2.2");
        ASSERT_EQ(daemon.start(), "");
        int outsize = -1;
        EXPECT_EQ(cl_ipc(const_cast<char *>("nodeb"), CLIPC_INACTIVECOMPONENTS, nullptr, 0,
                         nullptr, &outsize),
                  knows_node ? CLIPC_ERR_CMCON : CLIPC_ERR_COMD);
        // The client may return before the daemon has finished with the connection, so its record
        // is read only after this wait.
        ASSERT_TRUE(daemon.wait_finished(1));
        auto ex = daemon.exchanges();
        ASSERT_EQ(ex.size(), 1u);
        EXPECT_EQ(ex[0].first.type, static_cast<uint32_t>(IPC_NODELINKD));
        // The second message holds the node name, so its arrival is checked before the name is
        // read.
        ASSERT_TRUE(ex[0].got_second);
        EXPECT_STREQ(ex[0].second.nodename, "nodeb");
        daemon.stop();
    }
    EXPECT_EQ(local.connections(), 0u);
}

TEST_F(IpcTest, RequestingNodeIdIsPassedOn) {
    make_cluster();
    sim::IpcServer server(CL_HA_IPC_SOCKET);
    int outsize = 0;
    // An id other than 0 is sent unchanged; 0 would have been replaced by nodea's id, 1.
    EXPECT_EQ(cl_ipc_exec(7, nullptr, CLIPC_RGINFO, nullptr, 0, nullptr, &outsize), 0);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].req_node, 7);
    EXPECT_EQ(server.requests()[0].data_size, 0u);
}

// make_cluster is left out on purpose: the local name comes back empty and the call ends before it
// connects, although a server is listening.
TEST_F(IpcTest, WithoutClusterObjectIsADatabaseError) {
    sim::IpcServer server(CL_HA_IPC_SOCKET);
    int outsize = 0;
    EXPECT_EQ(cl_ipc(nullptr, CLIPC_RGINFO, nullptr, 0, nullptr, &outsize), CLIPC_ERR_VYR);
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(IpcTest, VerbSocketNeedsNoConfiguration) {
    sim::IpcServer vt(CL_HA_VT_IPC_SOCKET);
    sim::IpcReply r;
    r.body = {'o', 'k'};
    // A non-zero result together with a body shows that the manager's error code does not keep the
    // body from the caller.
    r.result = CLIPC_ERR_ST_INIT;
    vt.set_default_reply(r);
    void *out = nullptr;
    int outsize = 0;
    // CLIPC_VT_API skips the node look-up, so naming nodeb does no harm without a database.
    EXPECT_EQ(cl_vt_ipc(const_cast<char *>("nodeb"), CLIPC_VT_API, nullptr, 0, &out, &outsize),
              CLIPC_ERR_ST_INIT);
    ASSERT_EQ(outsize, 2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(out, "ok", 2), 0);
    std::free(out);
}

// ---- Replies --------------------------------------------------------------

struct ReplyCase {
    const char *what;
    sim::IpcReply reply;
    int type;
    int result;
    // Expected *outsize; -1 is the value the test starts with, so it means that no reply header
    // arrived.
    int outsize;
    // True when *output must receive a new body, which the test then frees.
    bool output_set;
};

// announced sets the size in the header apart from the body: 50 with an empty body promises bytes
// that never come.
sim::IpcReply reply_of(sim::IpcReply::Mode mode, int32_t result, size_t body,
                       std::optional<uint32_t> announced = std::nullopt) {
    sim::IpcReply r;
    r.mode = mode;
    r.result = result;
    r.body.assign(body, 0x42);
    r.data_size = announced;
    return r;
}

TEST_F(IpcTest, ReplyTable) {
    // Two kinds of failure differ in *outsize: a body that breaks off leaves the announced 50,
    // while a refused size sets it to 0. Type 9 has its own limit, so 324229 is one too many, and
    // 0xFFFFFFF0 is far above the 1048576 that type 3 allows.
    const ReplyCase cases[] = {
        {"empty body leaves output alone", reply_of(sim::IpcReply::Answer, 0, 0), 1, 0, 0, false},
        {"cluster manager's own code", reply_of(sim::IpcReply::Answer, CLIPC_ERR_FUNC, 3), 1,
         CLIPC_ERR_FUNC, 3, true},
        {"closed without answer", reply_of(sim::IpcReply::Close, 0, 0), 1, CLIPC_ERR_CMCON, -1,
         false},
        {"body announced, never sent", reply_of(sim::IpcReply::HeaderOnly, 0, 0, 50), 1,
         CLIPC_ERR_CMCON, 50, false},
        {"component record at its size", reply_of(sim::IpcReply::Answer, 0, 324228), 9, 0,
         324228, true},
        {"component record one byte over", reply_of(sim::IpcReply::Answer, 0, 324229), 9,
         CLIPC_ERR_CMCON, 0, false},
        {"huge announced size", reply_of(sim::IpcReply::HeaderOnly, 0, 0, 0xFFFFFFF0u), 3,
         CLIPC_ERR_CMCON, 0, false},
    };
    // The value 0 skips the node checks yet keeps the plain socket path, so no database is needed.
    setenv(CL_ENV_SIMULATENODE, "0", 1);
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.what);
        sim::IpcServer server(CL_HA_IPC_SOCKET);
        server.set_default_reply(c.reply);
        // A marker that is compared and never followed. Starting from null would hide a client
        // that wrote null into *output.
        void *const untouched = reinterpret_cast<void *>(0x1234);
        void *out = untouched;
        int outsize = -1;
        EXPECT_EQ(cl_ipc(nullptr, c.type, nullptr, 0, &out, &outsize), c.result);
        EXPECT_EQ(outsize, c.outsize);
        if (c.output_set) {
            ASSERT_NE(out, untouched);
            // The last byte shows that the body was read to its end, however many reads that took.
            EXPECT_EQ(static_cast<unsigned char *>(out)[c.outsize - 1], 0x42);
            std::free(out);
        } else {
            EXPECT_EQ(out, untouched);
        }
    }
}

TEST_F(IpcTest, NoListenerIsUnreachable) {
    // No server is started, so the connect itself fails, which is CLIPC_ERR_CM and not the
    // CLIPC_ERR_CMCON of a broken exchange.
    setenv(CL_ENV_SIMULATENODE, "0", 1);
    int outsize = 0;
    EXPECT_EQ(cl_ipc(nullptr, CLIPC_RGINFO, nullptr, 0, nullptr, &outsize), CLIPC_ERR_CM);
}

// ---- Time-out -------------------------------------------------------------

TEST_F(IpcTest, TimeoutFile) {
    struct {
        const char *content;  // null: no file
        int seconds;
    } cases[] = {{nullptr, 120}, {"5\n", 5}, {"20000", 10000}, {"10000", 10000},
                 {"abc", 120},   {"0", 0},   {"-3", -3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(none)");
        // Removed for each row, so the row without a file does not see what an earlier run left
        // behind.
        std::remove(CL_IPC_TIMEOUT_FILE);
        if (c.content != nullptr) write_file(CL_IPC_TIMEOUT_FILE, c.content);
        EXPECT_EQ(get_timeout(), c.seconds);
    }
}

TEST_F(IpcTest, ZeroTimeoutFailsAtOnce) {
    setenv(CL_ENV_SIMULATENODE, "0", 1);
    write_file(CL_IPC_TIMEOUT_FILE, "0");
    sim::IpcServer server(CL_HA_IPC_SOCKET);
    int outsize = 0;
    // The connection succeeds, but wait_ready finds the time used up before the first write, so
    // the server gets no request.
    EXPECT_EQ(cl_ipc(nullptr, CLIPC_RGINFO, nullptr, 0, nullptr, &outsize), CLIPC_ERR_TOUT);
    EXPECT_EQ(server.requests().size(), 0u);
}

// The one slow case: a 5-second limit against a 6-second answer.
TEST_F(IpcTest, SlowClusterManagerTimesOut) {
    // Without a node name given, the message below takes nodea from this configuration.
    make_cluster();
    write_file(CL_IPC_TIMEOUT_FILE, "5");
    sim::IpcServer server(CL_HA_IPC_SOCKET);
    sim::IpcReply late;
    late.delay_ms = 6000;
    server.set_default_reply(late);
    int outsize = -1;
    auto start = std::chrono::steady_clock::now();
    int rc = cl_ipc(nullptr, CLIPC_RGINFO, nullptr, 0, nullptr, &outsize);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, CLIPC_ERR_TOUT);
    // No header arrived, so the starting value is still there.
    EXPECT_EQ(outsize, -1);
    // Less than the server's delay of 6 seconds, so the client gave up by its own limit and did
    // not wait for the answer.
    EXPECT_LT(took, 6s);
    testing::internal::CaptureStderr();
    cl_ipc_perror(rc, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cluster IPC error: The IPC connection to the cluster manager on node nodea timed "
              "out after 5 seconds.\n");
}

// ---- Messages ---------------------------------------------------------------

TEST_F(IpcTest, ErrorMessages) {
    make_cluster();
    struct {
        int result;
        // Null makes cl_ipc_perror fall back to this node's name.
        const char *node;
        const char *text;
    } cases[] = {
        {0, "n1", "No error occurred.\n"},
        {CLIPC_ERR_CM, "n1", "Couldn't connect to the cluster manager on node n1.\n"},
        // A node name a caller typed or a peer answered, holding ESC[J,
        // U+009B and a CR, is escaped; a tab stays.
        {CLIPC_ERR_CM, "n\x1b[J\xc2\x9b\r\t1",
         "Couldn't connect to the cluster manager on node n\\x1b[J\\xc2\\x9b\\r\t1.\n"},
        {CLIPC_ERR_NODE_UNKNOWN, "z\x1b[2J\nz", "The target node z\\x1b[2J\\nz is not known.\n"},
        {CLIPC_ERR_NODE_UNKNOWN, "zz", "The target node zz is not known.\n"},
        {CLIPC_ERR_LOCAL_ONLY, "n1",
         "The IPC request attempted can not be sent remotely to another node.\n"},
        {CLIPC_ERR_VYR, nullptr,
         "An VYR error occurred while processing the IPC request to node nodea.\n"},
        {42, nullptr,
         "An unknown error occurred while processing the IPC request to node nodea.\n"},
        {-1, "n1", "An unknown error occurred while processing the IPC request to node n1.\n"},
    };
    // 42 and -1 have no case of their own and share the default message.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        testing::internal::CaptureStderr();
        cl_ipc_perror(c.result, const_cast<char *>(c.node));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Cluster IPC error: ") + c.text);
    }
    errno = ENOENT;
    testing::internal::CaptureStderr();
    cl_ipc_perror(CLIPC_ERR_SYSTEM, const_cast<char *>("n1"));
    // Only the end is compared: the node's name and the system's text for ENOENT.
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("request to node n1: No such file or directory\n"));
}

// With no cluster object the local name is empty, which is what brings in the "localhost"
// fallback.
TEST_F(IpcTest, UnknownCodeWithoutConfigurationNamesLocalhost) {
    testing::internal::CaptureStderr();
    cl_ipc_perror(42, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cluster IPC error: An unknown error occurred while processing the IPC request to "
              "node localhost.\n");
}

}  // namespace
