// Three simulated nodes with their daemons: they log in to each other, and
// a conversation from node1 reaches a service child on node2.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "stage.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

constexpr int kNodes = 3;

std::string text(const Result &r) { return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err; }

// The configuration of every node: the three nodes with one boot address each.
std::string stanzas(int self) { return clustersim_test::definition("relay", self, kNodes); }

TEST(ClusterRelay, DaemonsLogInAndAConversationReachesAServiceChild) {
    std::string stage = clustersim_test::staged_tree();
    ASSERT_FALSE(stage.empty()) << "installing into <build>/stage failed";
    clustersim::Options o;
    o.nodes = kNodes;
    o.stage = stage;
    Cluster c(o);
    ASSERT_TRUE(c.ok()) << c.error();
    const std::string peers = node_address(1, 0) + "\\n" + node_address(2, 0) + "\\n" + node_address(3, 0) + "\\n";
    for (int i = 1; i <= kNodes; ++i) {
        Result r = c.sh(i, "cat > /root/cluster.stanza <<'EOF'\n" + stanzas(i) +
                               "EOF\nvyradd /root/cluster.stanza >/dev/null && : > " CL_PILOTD_PATH
                               " && printf '" + peers + "' > " NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE
                               " && mkdir -p $(dirname " NLK_MONDRA_PROG ") && printf '#!/bin/sh\\nread -r mode\\nexec cat\\n' > "
                               NLK_MONDRA_PROG " && chmod 755 " NLK_MONDRA_PROG " && starttuq -s " NLK_SUBSYSTEM);
        ASSERT_EQ(r.status, 0) << node_name(i) << " " << text(r);
    }
    // Every node logs in to every other one.
    for (int i = 1; i <= kNodes; ++i)
        for (int j = 1; j <= kNodes; ++j) {
            if (i == j) continue;
            Result r = c.run(i, {NLK_RELAY_CLIENT_BIN, node_name(j), "1000"});
            EXPECT_EQ(r.status, 0) << node_name(i) << " -> " << node_name(j) << " " << text(r);
        }
    // A larger conversation from node1 to a service child on node2.
    Result r = c.run(1, {NLK_RELAY_CLIENT_BIN, node_name(2), std::to_string(2 << 20)}, 60000);
    EXPECT_EQ(r.status, 0) << text(r);
    Result log = c.sh(1, "cat /var/orvex/nodelinkd/" NLK_LOG_FILE " 2>/dev/null || cat /var/orvex/*/" NLK_LOG_FILE);
    EXPECT_NE(log.out.find("Connection to node node2, success, " + node_address(1, 0) + "->" + node_address(2, 0)),
              std::string::npos)
        << log.out;
    EXPECT_TRUE(c.down()) << c.error();
}

}  // namespace
