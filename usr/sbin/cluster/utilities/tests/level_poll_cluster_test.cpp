// level_poll and health_show in a simulated three-node cluster with the
// daemons up.  Each node's installed-package query (/usr/bin/qlspkg, an
// operating-system command Debian lacks, run by the daemon's version
// service) is a stand-in in the node's private /usr that logs each call and
// prints level 5.4.0.1 (node1, node2) or 5.4.0.2 (node3).  The cluster
// manager's double answers request 9 on node2 only.  The nodes come up once
// for the suite; the case that stops node3 runs last.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "clcompstat.h"
#include "cluster_paths.h"
#include "clustersim.h"
#include "suite.h"

namespace {

using clustersim::node_name;
using clustersim::Result;
using clustersim_test::text;

constexpr int kNodes = 3;
const std::string kLevelPoll = CL_UTILITIES_DIR "/level_poll";
const std::string kHealthShow = CL_UTILITIES_DIR "/health_show";
const std::string kCalls = "/root/qlspkg.calls";
const std::string kFixture = std::string(CL_BUILD_DIR) + "/level_poll_fixture";
const std::string kStates = kFixture + "/states";

std::string standin(const std::string &level) {
    return "#!/bin/sh\necho \"$*\" >> " + kCalls + "\n[ -e /root/qlspkg.hang ] && sleep 60\n"
           "echo \"cluster.kw.server.rte:" + level + ":" + level + "::COMMITTED\"\n";
}

void put(char *field, const std::string &value) { std::strncpy(field, value.c_str(), CS_NAME_LEN - 1); }

// Three nodes, node3 down; every node with one network of one label and one
// group.  `forged`: the names of node1 and its label hold line ends and a
// terminal control, at kForgedStates.
const std::string kForgedStates = kFixture + "/forged_states";
void write_states(bool forged = false) {
    auto cs = std::make_unique<componentsState>();
    std::memset(cs.get(), 0, sizeof *cs);
    cs->nodecount = kNodes;
    for (int i = 0; i < kNodes; ++i) {
        nodeState &n = cs->node[i];
        put(n.name, node_name(i + 1));
        n.state = i == 2 ? 0 : 1;
        n.networkcount = 1;
        put(n.localnetwork[0].name, "net_ether_01");
        n.localnetwork[0].state = n.state;
        n.localnetwork[0].ifscount = 1;
        put(n.localnetwork[0].ifs[0].label, node_name(i + 1) + "_boot");
        put(n.localnetwork[0].ifs[0].address, clustersim::node_address(i + 1, 0));
        n.localnetwork[0].ifs[0].state = n.state;
        n.rgcount = 1;
        put(n.rg[0].name, "rg" + std::to_string(i + 1));
        n.rg[0].state = i == 2 ? 4 : 2;
    }
    if (forged) {
        put(cs->node[0].name, "node1\nGROUP:rg9:ONLINE:node9");
        put(cs->node[0].localnetwork[0].ifs[0].label, "lab\r\x1b[2K");
    }
    std::filesystem::create_directories(kFixture);
    std::ofstream(forged ? kForgedStates : kStates, std::ios::binary)
        .write(reinterpret_cast<const char *>(cs.get()), sizeof *cs);
}

std::set<std::string> lines(const std::string &s) {
    std::set<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.insert(l);
    return out;
}

class LevelPoll : public clustersim_test::Suite<LevelPoll> {
protected:
    static void SetUpTestSuite() {
        write_states();
        write_states(true);
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        for (int i = 1; i <= kNodes; ++i) {
            Result r = clustersim_test::define_and_start(c(), i, "levels", kNodes);
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
            r = c().sh(i, "set -e\ncat > " CL_QLSPKG_CMD " <<'EOF'\n" + standin(i == 3 ? "5.4.0.2" : "5.4.0.1") +
                              "EOF\nchmod 755 " CL_QLSPKG_CMD "\nmkdir -p " CL_ACTIVE_VYRDIR "\ncp -a " CL_DEFAULT_VYRDIR
                              "/. " CL_ACTIVE_VYRDIR "/\n");
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        for (int i = 2; i <= kNodes; ++i)
            if (!clustersim_test::reachable(c(), 1, i)) return setup_failed("node1 does not reach " + node_name(i));
        ready_ = true;
    }

    static Result poll(const std::string &args, const std::string &env = "") {
        return c().sh(1, env + " " + kLevelPoll + " " + args, 90000);
    }
    // Calls of the stand-in logged on every node, summed.
    static int calls() {
        int n = 0;
        for (int i = 1; i <= kNodes; ++i) {
            Result r = c().sh(i, "cat " + kCalls + " 2>/dev/null | wc -l");
            n += std::atoi(r.out.c_str());
        }
        return n;
    }
    static std::string cache() { return c().sh(1, "cat " CL_VERSION_CACHE).out; }
    static Result health(const std::string &args) { return c().sh(1, kHealthShow + " " + args, 90000); }
};

TEST_F(LevelPoll, AsksEveryNodeOnceAnHourAndReportsLowerLevels) {
    c().sh(1, "rm -f " CL_VERSION_CACHE);
    Result r = poll("5401");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    std::string cached = cache();
    auto l = lines(cached);
    ASSERT_EQ(l.size(), 4u) << cached;
    EXPECT_TRUE(std::regex_match(cached.substr(0, cached.find('\n')), std::regex("[1-9][0-9]+"))) << cached;
    for (const char *line : {"node1 5401", "node2 5401", "node3 5402"}) EXPECT_EQ(l.count(line), 1u) << cached;
    int asked = calls();
    EXPECT_EQ(asked, kNodes);

    // Within the hour: nobody asked.
    r = poll("5401");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(calls(), asked);

    // A cache line below the required level forces a new collection.
    r = poll("5402");
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(r.out, "");
    for (const char *n : {"node1", "node2"})
        EXPECT_NE(r.err.find(std::string("]: Node ") + n + " has ORVEX version 5401 installed, which is lower than "
                                                       "required 5402!\n"),
                  std::string::npos)
            << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(^level_poll\[\d+\]: Node node1 has)", std::regex::multiline)));
    EXPECT_EQ(r.err.find("node3"), std::string::npos) << r.err;
    EXPECT_EQ(calls(), asked + kNodes);
}

TEST_F(LevelPoll, CacheWithoutANodeOfTheListIsNotUsed) {
    ASSERT_EQ(c().sh(1, "printf '%s\\nnode1 5401\\nnode2 5401\\n' $(date +%s) > " CL_VERSION_CACHE).status, 0);
    int before = calls();
    Result r = poll("5401");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(calls(), before + kNodes);
    EXPECT_EQ(lines(cache()).count("node3 5402"), 1u);

    // A creation time in the future counts as fresh.
    ASSERT_EQ(c().sh(1, "printf '%s\\nnode1 5401\\nnode2 5401\\nnode3 5402\\n' $(($(date +%s) + 7200)) > " CL_VERSION_CACHE)
                  .status,
              0);
    before = calls();
    r = poll("5401");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(calls(), before);
    // Older than an hour: asked again.
    ASSERT_EQ(c().sh(1, "printf '%s\\nnode1 5401\\nnode2 5401\\nnode3 5402\\n' $(($(date +%s) - 3700)) > " CL_VERSION_CACHE)
                  .status,
              0);
    r = poll("5401");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(calls(), before + kNodes);
}

TEST_F(LevelPoll, TraceModeTellsEachStep) {
    c().sh(1, "rm -f " CL_VERSION_CACHE);
    Result r = poll("5401", "VERBOSE_LOGGING=high");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(^level_poll\[\d+\]: version 1\.6\n)"))) << r.err;
    for (const char *step : {"cl_socket(node2)", "cl_connect(node3)", "Node node1 has ORVEX version 5401 installed\n"})
        EXPECT_NE(r.err.find(step), std::string::npos) << step << "\n" << r.err;
    r = poll("5401", "_DEBUG=9");
    EXPECT_NE(r.err.find("Node node3 has ORVEX version 5402 installed.\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" created at "), std::string::npos) << r.err;
}

TEST_F(LevelPoll, NodeThatNeverAnswersCountsAsUnreachable) {
    c().sh(1, "rm -f " CL_VERSION_CACHE);
    ASSERT_EQ(c().sh(2, "touch /root/qlspkg.hang").status, 0);
    auto t0 = std::chrono::steady_clock::now();
    Result r = poll("5401");
    auto took = std::chrono::steady_clock::now() - t0;
    c().sh(2, "rm -f /root/qlspkg.hang");
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(r.out, "node2 ");
    EXPECT_NE(r.err.find("read(node2)"), std::string::npos) << r.err;
    EXPECT_LT(took, std::chrono::seconds(45));
    EXPECT_EQ(c().sh(1, "test -e " CL_VERSION_CACHE).status, 1);
}

// A node without the package listing answers, with no level: the node
// stays bad (its level is unknown) and the message says why.
TEST_F(LevelPoll, NodeWithoutThePackageListingSaysSo) {
    c().sh(1, "rm -f " CL_VERSION_CACHE);
    ASSERT_EQ(c().sh(2, "mv " CL_QLSPKG_CMD " /root/qlspkg.away").status, 0);
    Result r = poll("5401");
    c().sh(2, "mv /root/qlspkg.away " CL_QLSPKG_CMD);
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(r.out, "node2 ");
    EXPECT_NE(r.err.find("level_poll[107]: read(node2): the node answered without a product level (\"" CL_QLSPKG_CMD
                         "\" printed none there)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("node1"), std::string::npos) << r.err;
}

// A node's answer that is no product level (control characters, a blank)
// never becomes a record of the cache nor a line of its own on the screen:
// the node stays bad, and the message shows the answer escaped.
TEST_F(LevelPoll, AnswerThatIsNoLevelIsRefused) {
    const struct {
        const char *what;
        std::string printed;  // the level field of node2's package listing (a printf format)
        std::string shown;    // the answer as the message shows it
    } cases[] = {
        {"a carriage return and a terminal control", "9\\r\\0339", "9\\r\\x1b9"},
        {"a blank", "54 01", "54 0"},
        {"the C1 controls, raw and as UTF-8", "\\233\\302\\2059", "\\x9b\\xc2\\x859"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        c().sh(1, "rm -f " CL_VERSION_CACHE);
        ASSERT_EQ(c().sh(2, "mv " CL_QLSPKG_CMD " /root/qlspkg.away && cat > " CL_QLSPKG_CMD " <<'EOF'\n#!/bin/sh\n"
                            "printf 'cluster.kw.server.rte:x:" + k.printed + "::COMMITTED\\n'\nEOF\nchmod 755 " CL_QLSPKG_CMD)
                      .status,
                  0);
        Result r = poll("5401");
        c().sh(2, "mv /root/qlspkg.away " CL_QLSPKG_CMD);
        EXPECT_EQ(r.status, 1) << text(r);
        EXPECT_EQ(r.out, "node2 ");
        EXPECT_NE(r.err.find("]: read(node2): the node answered no product level (\"" + k.shown + "\")\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find_first_of("\r\x1b\x85\x9b"), std::string::npos) << r.err;
        // A node unreachable: the cache is gone, no record of node2 kept.
        EXPECT_EQ(c().sh(1, "test -e " CL_VERSION_CACHE).status, 1);
    }
}

TEST_F(LevelPoll, ColonFormListsEveryNodesComponents) {
    ASSERT_EQ(c().sh(2, "rm -rf /root/pd_rec && mkdir -p /root/pd_rec && (setsid " PILOTD_DOUBLE_BIN " --ipc " CL_HA_IPC_SOCKET
                        " --reply 9:0:" + kStates + " --record /root/pd_rec --ready /root/pd_ready </dev/null "
                        ">/root/pd.log 2>&1 & echo $! > /root/pd.pid) && for i in $(seq 100); do "
                        "[ -e /root/pd_ready ] && exit 0; sleep 0.05; done; cat /root/pd.log; exit 1")
                  .status,
              0);
    Result r = health("-c");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out,
              "NODE:node1:UP\nNETWORK:net_ether_01:UP:node1\nLABEL:node1_boot:UP:node1:net_ether_01\nGROUP:rg1:ONLINE:node1\n"
              "NODE:node2:UP\nNETWORK:net_ether_01:UP:node2\nLABEL:node2_boot:UP:node2:net_ether_01\nGROUP:rg2:ONLINE:node2\n"
              "NODE:node3:DOWN\nNETWORK:net_ether_01:DOWN:node3\nLABEL:node3_boot:DOWN:node3:net_ether_01\n"
              "GROUP:rg3:OFFLINE:node3\n");
    // The long form leaves out what a node that is down has.
    r = health("");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_NE(r.out.find("Node: node3\t\tState: DOWN\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("node3_boot"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Label: node2_boot\tAddress: 192.0.2.12 \tState: UP\n"), std::string::npos) << r.out;

    ASSERT_EQ(c().sh(2, "kill $(cat /root/pd.pid); for i in $(seq 100); do kill -0 $(cat /root/pd.pid) 2>/dev/null || "
                        "break; sleep 0.05; done; rm -f /root/pd.pid " CL_HA_IPC_SOCKET)
                  .status,
              0);
    r = health("-c");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(kHealthShow + ": could not complete IPC request to any node\n"), std::string::npos) << r.err;
}

// The manager's names hold a line end and terminal controls: both forms
// show them escaped inside their own record, and no record of their own.
TEST_F(LevelPoll, AManagersNamesWriteNoRecordOfTheirOwn) {
    ASSERT_EQ(c().sh(2, "rm -rf /root/pd_rec && mkdir -p /root/pd_rec && (setsid " PILOTD_DOUBLE_BIN " --ipc " CL_HA_IPC_SOCKET
                        " --reply 9:0:" + kForgedStates + " --record /root/pd_rec --ready /root/pd_ready </dev/null "
                        ">/root/pd.log 2>&1 & echo $! > /root/pd.pid) && for i in $(seq 100); do "
                        "[ -e /root/pd_ready ] && exit 0; sleep 0.05; done; cat /root/pd.log; exit 1")
                  .status,
              0);
    Result colon = health("-c");
    Result plain = health("");
    ASSERT_EQ(c().sh(2, "kill $(cat /root/pd.pid); for i in $(seq 100); do kill -0 $(cat /root/pd.pid) 2>/dev/null || "
                        "break; sleep 0.05; done; rm -f /root/pd.pid " CL_HA_IPC_SOCKET)
                  .status,
              0);
    EXPECT_EQ(colon.status, 0) << text(colon);
    EXPECT_EQ(colon.out.substr(0, colon.out.find("NODE:node2")),
              "NODE:node1\\nGROUP:rg9:ONLINE:node9:UP\nNETWORK:net_ether_01:UP:node1\\nGROUP:rg9:ONLINE:node9\n"
              "LABEL:lab\\r\\x1b[2K:UP:node1\\nGROUP:rg9:ONLINE:node9:net_ether_01\n"
              "GROUP:rg1:ONLINE:node1\\nGROUP:rg9:ONLINE:node9\n");
    EXPECT_EQ(plain.status, 0) << text(plain);
    EXPECT_NE(plain.out.find("Node: node1\\nGROUP:rg9:ONLINE:node9\t\tState: UP\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("Label: lab\\r\\x1b[2K\tAddress: "), std::string::npos) << plain.out;
    for (const std::string &out : {colon.out, plain.out}) {
        EXPECT_EQ(("\n" + out).find("\nGROUP:rg9"), std::string::npos) << out;
        EXPECT_EQ(out.find_first_of("\r\x1b"), std::string::npos) << out;
    }
}

// Last: node3 stays down.
TEST_F(LevelPoll, ZStoppedNodeIsPrintedAndTheCacheRemoved) {
    c().sh(1, "rm -f " CL_VERSION_CACHE);
    ASSERT_TRUE(c().stop(3)) << c().error();
    Result r = poll("5401");
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(r.out, "node3 ");
    EXPECT_EQ(c().sh(1, "test -e " CL_VERSION_CACHE).status, 1);
}

}  // namespace
