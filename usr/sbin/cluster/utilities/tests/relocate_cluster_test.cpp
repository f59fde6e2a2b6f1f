// relocate_test in a simulated three-node cluster: the daemons up, one
// network with IP aliasing and the shared service label svc1 (192.0.2.100)
// of rg1 ("node1 node2 node3", start-up "OHN").  The local answer (-a) on
// the nodes, and the location search through the daemons' remote shell with
// a node's daemon up and stopped.  The nodes come up once for the suite.
// (An address on an interface that is down still answers locally here, so
// the not-answering case is left to the probe's own tests.)
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "suite.h"
#include "clustersim.h"

namespace {

using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;
using clustersim_test::text;

constexpr int kNodes = 3;
constexpr const char *kService = "192.0.2.100";
const std::string kProgram = CL_UTILITIES_DIR "/relocate_test";

std::string stanzas(int self) {
    std::string s = clustersim_test::definition("reloc", self, kNodes);
    const std::string no_alias = "\talias = 0\n";
    s.replace(s.find(no_alias), no_alias.size(), "\talias = 1\n");
    // The daemons reach the nodes by their communication paths.
    for (int i = 1; i <= kNodes; ++i)
        s += "\nORVEXnode:\n\tname = " + node_name(i) + "\n\tobject = COMMUNICATION_PATH\n\tvalue = " +
             node_address(i, 0) + "\n\tnode_id = " + std::to_string(i) + "\n\tnode_handle = " + std::to_string(i) + "\n";
    return s +
           "\nORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tip_label = svc1\n\tfunction = service\n"
           "\tidentifier = " + kService + "\n\tnetmask = 255.255.255.0\n"
           "\nORVEXgroup:\n\tgroup = rg1\n\tnodes = \"node1 node2 node3\"\n\tstartup_pref = OHN\n"
           "\tfallover_pref = FNPN\n\tfallback_pref = FBHPN\n"
           "\nORVEXresource:\n\tgroup = rg1\n\tname = SERVICE_LABEL\n\tvalue = svc1\n\tid = 1\n";
}

class Relocate : public clustersim_test::Suite<Relocate> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        std::string peers;
        for (int i = 1; i <= kNodes; ++i) peers += node_address(i, 0) + "\\n";
        for (int i = 1; i <= kNodes; ++i) {
            Result r = c().sh(i, "set -e\ncat > /root/stanza <<'EOF'\n" + stanzas(i) +
                                     "EOF\nVYRDIR=" CL_DEFAULT_VYRDIR " vyradd /root/stanza >/dev/null\n: > " CL_PILOTD_PATH "\n"
                                     "printf '" + peers + "' > " NLK_RHOSTS_FILE "\nchmod 600 " NLK_RHOSTS_FILE
                                     "\nstarttuq -s " NLK_SUBSYSTEM " >/dev/null\n");
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        Result r = c().sh(2, std::string("ip addr add ") + kService + "/24 dev eth0");
        if (r.status != 0) return setup_failed("service address: " + text(r));
        ready_ = true;
    }

    static Result relocate(int node, const std::string &args) {
        return c().sh(node, "VYRDIR=" CL_DEFAULT_VYRDIR " " + kProgram + " " + args, 60000);
    }
};

TEST_F(Relocate, LocalAnswerNeedsTheAddressHereAndAnEchoReply) {
    struct Row {
        int node;
        const char *address;
        const char *answer;
    } rows[] = {
        {2, kService, "UP\n"},
        {1, kService, "DOWN\n"},
        {3, "192.0.2.13", "UP\n"},
    };
    for (const Row &row : rows) {
        Result r = relocate(row.node, std::string("-a ") + row.address);
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_EQ(r.out, row.answer) << node_name(row.node) << " " << row.address;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Relocate, LocationSearchAsksTheMembersThroughTheDaemons) {
    Result r = relocate(1, "-n 'node1 node2 node3' -M rg1:node3:sticky");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Moving it to node2, where it is: node2's own interface serves.
    r = relocate(1, "-n 'node1 node2 node3' -M rg1:node2:sticky");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.err, "");
}

TEST_F(Relocate, ANodeWhoseDaemonIsDownIsReportedAndTheSearchGoesOn) {
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 2, true)) << "node2's daemon did not stop";
    Result r = relocate(1, "-n 'node1 node2 node3' -M rg1:node3:sticky");
    Result back = c().sh(2, "starttuq -s " NLK_SUBSYSTEM " >/dev/null");
    EXPECT_EQ(back.status, 0) << text(back);
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2)) << "node2's daemon did not come back";
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_NE(r.err.find("relocate_test: Problems connecting to node 'node2'\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("node3"), std::string::npos) << r.err;
}

}  // namespace
