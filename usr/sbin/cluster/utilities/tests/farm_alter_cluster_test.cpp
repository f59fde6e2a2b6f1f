// farm_alter's discovery in a simulated three-node cluster on two networks:
// the node communication daemons run under their controllers, node1 knows
// no node at first, and the harvest is the verification's own ("mondra
// -Nv", which asks every configured node for its interfaces).  The cases
// run in order on one cluster, each building on the one before.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "clustersim.h"
#include "standins.h"
#include "suite.h"

namespace {

using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;
using clustersim_test::text;

constexpr int kNodes = 3;
const std::string kAlter = std::string(CL_UTILITIES_DIR) + "/farm_alter";
// A second subnet on node3 alone: a discovered network of one interface.
const std::string kSingleLabel = "node3_single";
const std::string kSingleAddress = "192.0.2.201";
size_t count_of(const std::string &haystack, const std::string &needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// Readies every node of `c` for farm_alter's discovery on `nets` networks
// (then runs `more` on each): what went wrong, or nothing.
std::string prepare_discovery(clustersim::Cluster &c, int nets, const std::string &more = "") {
    const std::string setup =
        clustersim_test::discovery_node_setup(kNodes, nets) + more;
    for (int i = 1; i <= kNodes; ++i) {
        Result r = c.sh(i, setup);
        if (r.status != 0) return node_name(i) + ": " + text(r);
    }
    return "";
}

class FarmAlterCluster : public clustersim_test::Suite<FarmAlterCluster> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        o.nets = 2;
        if (!bring_up(o)) return;
        std::string why =
            prepare_discovery(c(), 2, " && printf '" + kSingleAddress + " " + kSingleLabel + "\\n' >> " CL_ETC_HOSTS);
        if (!why.empty()) return setup_failed(why);
        Result r = c().sh(3, "ip addr add " + kSingleAddress + "/30 dev eth0");
        if (r.status != 0) return setup_failed("node3's second subnet: " + text(r));
        ready_ = true;
    }

    // farm_alter on node1 with the answers on standard input.
    static Result alter(const std::string &args, const std::string &answers = "", int node = 1) {
        return c().sh(node, "printf '" + answers + "' | " + kAlter + " " + args, 120000);
    }
    // The values of one field of a class on node1 (default repository, or
    // the daemon's configuration directory), sorted and unique.
    static std::vector<std::string> values(const std::string &cls, const std::string &field, bool config = false,
                                           int node = 1) {
        Result r = c().sh(node, std::string(config ? "VYRDIR=" CL_CONFIG_DIR " " : "") + "vyrget " + cls);
        std::vector<std::string> out;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            std::string prefix = "\t" + field + " = \"";
            if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size())
                out.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    static std::vector<std::string> nodes() { return values("ORVEXnode", "name"); }
    static std::vector<std::string> labels() { return values("ORVEXadapter", "ip_label"); }
};

const std::vector<std::string> kThreeNodes = {"node1", "node2", "node3"};
// Every node's address on both networks, as the host table names them.
const std::vector<std::string> kBootLabels = {"node1", "node1-net1", "node2", "node2-net1", "node3", "node3-net1"};

// Two paths to node2 add it once, under its short host name; the networks
// come with a boot interface per node and address; the temporary names are
// gone; the network of node3's second subnet, with one interface, is not
// kept.  The discovered networks are numbered in the byte order of their
// subnets (192.0.2.0/24, then node3's 192.0.2.200/30, then
// 198.51.100.0/24) and a new network takes its discovered number, so the
// second network of the cluster is net_ether_03 once net_ether_02 (node3's
// single interface) has been removed.
TEST_F(FarmAlterCluster, DiscoversNodesAndNetworks) {
    Result r = alter("-n demo -p 'node1 " + node_address(2, 0) + " " + node_address(2, 1) + " node3'");
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(count_of(r.out, "Adding it to the configuration with Nodename node2."), 1u) << r.out;
    EXPECT_NE(r.out.find("Adding it to the configuration with Nodename node1."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Adding it to the configuration with Nodename node3."), std::string::npos) << r.out;
    EXPECT_EQ(nodes(), kThreeNodes);
    EXPECT_EQ(labels(), kBootLabels);
    EXPECT_EQ(values("ORVEXnetwork", "name"), (std::vector<std::string>{"net_ether_01", "net_ether_03"}));
    EXPECT_TRUE(values("ORVEXdiscovernode", "name", true).empty());
    EXPECT_EQ(values("ORVEXcluster", "name"), std::vector<std::string>{"demo"});

    Result report = c().run(1, {std::string(CL_UTILITIES_DIR) + "/topo_report"});
    ASSERT_EQ(report.status, 0) << text(report);
    for (const std::string &label : kBootLabels) EXPECT_NE(report.out.find(label), std::string::npos) << label;
}

// A new path to a configured machine is only reported.
TEST_F(FarmAlterCluster, NewPathToAConfiguredNodeAddsNothing) {
    Result r = alter("-n demo -p '" + node_address(3, 1) + "'");
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_NE(r.out.find("The following communication paths refer to node (node3):\n\t" + node_address(3, 1) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Adding it"), std::string::npos) << r.out;
    EXPECT_EQ(nodes(), kThreeNodes);
    EXPECT_EQ(labels(), kBootLabels);
}

// The daemon reaches the discovered nodes: hostip_lookup prints the node's
// name, or with -n its address as one decimal number; an unknown node
// gives 1 and nothing.
TEST_F(FarmAlterCluster, HostipLookupAsksTheDaemon) {
    const std::string lookup = std::string(CL_UTILITIES_DIR) + "/hostip_lookup";
    Result r = c().run(1, {lookup, "node2"});
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "node2\n");
    r = c().run(1, {lookup, "-n", "node2"});
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "3221225996\n");  // 192.0.2.12
    r = c().run(1, {lookup, "-n", "node9"});
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(r.out, "");
}

// The shares every node of a group offers: node1 offers home and tmp,
// node3 HOME; "home" once, as node1 reports it.  (The group leaves node2
// out: the removal case below removes it.)
TEST_F(FarmAlterCluster, BundleofferShowPrintsTheCommonShares) {
    const std::string offer = standins::script_dir() + "/offer_enum";
    const std::map<int, std::string> offers = {
        {1, "netname:home:type:f:path:/home\\nnetname:tmp:type:f:path:/tmp\\n"},
        {3, "netname:HOME:type:f:path:/export/home\\n"}};
    for (const auto &[node, records] : offers) {
        Result r = c().sh(node, "mkdir -p " CL_STANDIN_DIR " && cp '" + offer + "' " CL_OFFER_ENUM_SCRIPT
                                " && printf '" + records + "' > " CL_STANDIN_DIR "/offer_enum.out");
        ASSERT_EQ(r.status, 0) << text(r);
    }
    Result r = c().sh(1, "printf 'ORVEXgroup:\\n\\tgroup = rg1\\n\\tnodes = \"node1 node3\"\\n' > /root/g.stanza && "
                         "vyradd /root/g.stanza");
    ASSERT_EQ(r.status, 0) << text(r);
    r = c().run(1, {std::string(CL_UTILITIES_DIR) + "/bundleoffer_show", "-g", "rg1"});
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "home%f%/home\n");
}

// -K keeps the network of a single interface.
TEST_F(FarmAlterCluster, KeepsSingleInterfaceNetworksWithK) {
    Result r = alter("-n demo -K -p node3");
    ASSERT_EQ(r.status, 0) << text(r);
    std::vector<std::string> expected = kBootLabels;
    expected.push_back(kSingleLabel);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(labels(), expected);
    EXPECT_EQ(values("ORVEXnetwork", "name").size(), 3u);
}

// The assistant wants two nodes: on node2, which only finds itself, the
// command ends with status 1 before the harvest runs.
TEST_F(FarmAlterCluster, AssistantWithOneMachineStopsBeforeTheHarvest) {
    ASSERT_EQ(c().sh(2, "rm -f " CL_CLIP_CONFIG_FILE).status, 0);
    Result r = alter("-A -n solo -p node2", "", 2);
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_NE(r.err.find("ERROR: Could not discover two nodes.\nThe Configuration Assistant requires at least two "
                         "nodes.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(c().sh(2, "test -e " CL_CLIP_CONFIG_FILE).status, 0) << "the harvest ran";
    EXPECT_EQ(values("ORVEXnode", "name", false, 2), std::vector<std::string>{"node2"});
    EXPECT_TRUE(values("ORVEXdiscovernode", "name", true, 2).empty());
}

// A configured node that does not answer: an empty answer and "maybe"
// keep it, "yes" removes it.
TEST_F(FarmAlterCluster, AsksBeforeRemovingANodeThatDoesNotAnswer) {
    ASSERT_TRUE(c().stop(2)) << c().error();
    const std::string question =
        "Could not detect node (node2).\n    Should it be removed from the configuration? [Yes / No] ";
    for (const char *answer : {"", "maybe\\n"}) {
        Result r = alter("-n demo -p node1", answer);
        ASSERT_EQ(r.status, 0) << answer << "\n" << text(r);
        EXPECT_NE(r.out.find(question + "Leaving node (node2) in the configuration.\n"), std::string::npos) << r.out;
        EXPECT_EQ(nodes(), kThreeNodes);
    }
    Result r = alter("-n demo -p node1", "yes\\n");
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_NE(r.out.find(question + "Removing node (node2) from the configuration.\n"), std::string::npos) << r.out;
    EXPECT_EQ(nodes(), (std::vector<std::string>{"node1", "node3"}));
    for (const std::string &label : labels()) EXPECT_EQ(label.rfind("node2", 0), std::string::npos) << label;
}

// Paths that no machine answers (node2's two addresses, node2 stopped) are
// asked at once, yet each path's messages (the failed tries, then its
// error) stay together, in the order the paths were given, as when the
// paths were asked one after another.
TEST_F(FarmAlterCluster, UnansweredPathsReportInTheirOrder) {
    Result r = alter("-n demo -p '" + node_address(2, 0) + " " + node_address(2, 1) + "'");
    ASSERT_EQ(r.status, 0) << text(r);
    // The temporary name of each failed try, in the order of the lines.
    std::vector<std::string> tries;
    const std::string tried = "hostcmd_run to node ";
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(tried, 0) == 0) tries.push_back(line.substr(tried.size(), line.find(' ', tried.size()) - tried.size()));
    ASSERT_EQ(tries.size(), 10u) << r.err;
    for (size_t i = 0; i < tries.size(); ++i) EXPECT_EQ(tries[i], tries[i < 5 ? 0 : 5]) << r.err;
    EXPECT_NE(tries[0], tries[5]);
    const size_t first = r.err.find("ERROR: Unable to use communication interface '" + node_address(2, 0) + "'.\n\n");
    const size_t second = r.err.find("ERROR: Unable to use communication interface '" + node_address(2, 1) + "'.\n\n");
    ASSERT_NE(first, std::string::npos) << r.err;
    ASSERT_NE(second, std::string::npos) << r.err;
    EXPECT_LT(first, second);
    EXPECT_LT(r.err.rfind(tried + tries[0]), r.err.find(tried + tries[5])) << r.err;
    EXPECT_EQ(nodes(), (std::vector<std::string>{"node1", "node3"}));
}

// What the nodes of a group answer decides the end: a share line that
// begins "ERROR" ends the command with 1, a node that lists no share
// (count 0) with 0; an unknown group gives the look-up's message and 0.
// Nothing is printed in each case.  node1 offers home, node3 what the
// case says.
TEST_F(FarmAlterCluster, BundleofferShowEndsByTheNodesAnswers) {
    const std::string offer = standins::script_dir() + "/offer_enum";
    const std::string plain = CL_HOSTOFFER_SHOW_PROG;
    for (int node : {1, 3}) {
        Result r = c().sh(node, "mkdir -p " CL_STANDIN_DIR " && cp '" + offer + "' " CL_OFFER_ENUM_SCRIPT
                                " && printf 'netname:home:type:f:path:/home\\n' > " CL_STANDIN_DIR "/offer_enum.out"
                                " && cp -p " + plain + " /root/hostoffer_show.real");
        ASSERT_EQ(r.status, 0) << text(r);
    }
    Result r = c().sh(1, "printf 'ORVEXgroup:\\n\\tgroup = rg_offer\\n\\tnodes = \"node1 node3\"\\n' > /root/go.stanza && "
                         "vyradd /root/go.stanza");
    ASSERT_EQ(r.status, 0) << text(r);
    struct Case {
        const char *what;
        const char *group;
        std::string node3;  // node3's setup
        int status;
        std::string err;
    } cases[] = {
        {"a share line beginning ERROR", "rg_offer",
         "printf 'netname:ERRORLOG:type:f:path:/var/log\\n' > " CL_STANDIN_DIR "/offer_enum.out", 1, ""},
        // The real listing never counts 0 (it says ERROR and 255): a node
        // whose listing does.
        {"a node listing no share", "rg_offer", "printf '#!/bin/sh\\necho 0\\n' > " + plain, 0, ""},
        {"an unknown group", "nosuch", "", 0, "Resource Group name nosuch not found.\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        if (!k.node3.empty()) {
            ASSERT_EQ(c().sh(3, k.node3).status, 0);
        }
        r = c().run(1, {std::string(CL_UTILITIES_DIR) + "/bundleoffer_show", "-g", k.group});
        c().sh(3, "cp -p /root/hostoffer_show.real " + plain);
        EXPECT_EQ(r.status, k.status) << text(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, k.err);
    }
}

// A node that cannot be asked (node2, removed and stopped) ends
// bundleoffer_show with its message and 1: no share is common then.
TEST_F(FarmAlterCluster, BundleofferShowWithANodeThatCannotBeAsked) {
    Result r = c().sh(1, "printf 'ORVEXgroup:\\n\\tgroup = rg2\\n\\tnodes = \"node1 node2\"\\n' > /root/g2.stanza && "
                         "vyradd /root/g2.stanza");
    ASSERT_EQ(r.status, 0) << text(r);
    r = c().run(1, {std::string(CL_UTILITIES_DIR) + "/bundleoffer_show", "-g", "rg2"});
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("command on node node2"), std::string::npos) << r.err;
}

// Every node discovers the cluster in turn, as the main job does: each
// discovery gives the other nodes' daemons records under its temporary
// names (the logins of its queries), and afterwards every node still runs a
// command on every other under its own name.  The first round defines the
// nodes, the later ones find them configured.  A daemon that picked a
// record of a peer's temporary name for a request was refused by the peer
// (in most rounds).
class FarmAlterEveryNode : public clustersim_test::Suite<FarmAlterEveryNode> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        o.nets = 1;
        if (!bring_up(o)) return;
        if (std::string why = prepare_discovery(c(), 1); !why.empty()) return setup_failed(why);
        ready_ = true;
    }
};

TEST_F(FarmAlterEveryNode, EveryNodeReachesEveryOtherAfterEachDiscovers) {
    const std::string paths = "'node1 node2 node3'";
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 1; i <= kNodes; ++i) {
            Result r = c().sh(i, kAlter + " -n every -p " + paths + " </dev/null", 120000);
            ASSERT_EQ(r.status, 0) << node_name(i) << "\n" << text(r);
            EXPECT_EQ(r.err.find("cannot connect"), std::string::npos) << node_name(i) << "\n" << r.err;
        }
        for (int from = 1; from <= kNodes; ++from)
            for (int to = 1; to <= kNodes; ++to) {
                if (from == to) continue;
                Result r = c().run(from, {NLK_HOSTCMD_RUN_PROG, node_name(to), "hostname"}, 30000);
                EXPECT_EQ(r.status, 0) << node_name(from) << " -> " << node_name(to) << "\n" << text(r);
                EXPECT_EQ(r.out, node_name(to) + "\n") << node_name(from) << " -> " << node_name(to);
            }
    }
}

}  // namespace
