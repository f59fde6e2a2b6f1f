// Sites and group relations across the three simulated nodes: row 71's
// product tally from each node's package listing and its site
// configuration tests, run by mondra on node1.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "mondra_cluster.h"

namespace {

using clustersim::Result;

const char kTolbBoth[] = "cluster.kw.tolb.cmds 5.4.0.0\ncluster.kw.tolb.rte 5.4.0.0\nbos.rte 7.2.0.0";
const char kTolbFirst[] = "cluster.kw.tolb.cmds 5.4.0.0\nbos.rte 7.2.0.0";

std::string site(int id, const std::string &name, const std::string &nodes) {
    return "ORVEXsite:\n\tid = " + std::to_string(id) + "\n\tname = " + name + "\n\tnodelist = \"" + nodes + "\"\n\n";
}
std::string group(const std::string &name, const std::string &stype, const std::string &nodes) {
    return "ORVEXgroup:\n\tgroup = " + name + "\n\tstype = " + stype + "\n\tnodes = \"" + nodes +
           "\"\n\tstartup_pref = OHN\n\tfallover_pref = FNPN\n\tfallback_pref = FBHPN\n\n";
}
const std::string kTwoSites = site(1, "siteA", "node1 node2") + site(2, "siteB", "node3");
const std::string kRgSite = group("rg_site", "PPS", "node1 node2");

std::string read_golden(const std::string &name) {
    std::ifstream in(std::string(MONDRA_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ClusterSites : public mondra_test::MondraCluster {
protected:
    static Result run(const std::string &stanzas) {
        return mondra_on_copy(stanzas, {"resource.ver_resource_print_header",
                                        "resource.ver_resource_chk_clstr_kfq_config",
                                        "resource.ver_resource_chk_rotating_repel_for_sites",
                                        "resource.ver_resource_chk_dovek_concurrent_nonconcurrent",
                                        "resource.ver_resource_chk_rg_dependencies",
                                        "resource.ver_resource_chk_rg_loc_dependencies",
                                        "resource.verify_site_configuration"});
    }
    static void packages(const std::vector<std::string> &per_node) {
        for (int i = 1; i <= kNodes; ++i)
            ASSERT_TRUE(standin_file(i, "qlspkg", "out", i <= static_cast<int>(per_node.size()) ? per_node[i - 1] : ""));
    }
    static std::string log() { return c().sh(1, "cat " MONDRA_DEFAULT_LOG_DIR "/" MONDRA_LOG_FILE).out; }
};

TEST_F(ClusterSites, ProductTallyAndSiteConfiguration) {
    struct Case {
        const char *what;
        std::vector<std::string> packages;  // qlspkg.out of node1, node2, node3
        std::string stanzas;
        std::vector<std::pair<std::string, int>> expected;  // texts of standard error and their counts
        int status;
        bool report;  // standard output is the golden report
    } cases[] = {
        {"one file set of a product missing on node2", {kTolbBoth, kTolbFirst, ""}, kTwoSites + kRgSite,
         {{"WARNING: The following Resource Groups have nodes with an inconsistent\nORVEX/QJ product installation:",
           1},
          {"(no ORVEX/QJ product is installed)", 1},
          {"products installed.\n", 1},
          {"ERROR", 0}},
         0, true},
        {"the product on both nodes", {kTolbBoth, kTolbBoth, ""}, kTwoSites + kRgSite,
         {{"WARNING: The following Resource Groups", 0}, {"ERROR", 0}}, 0, false},
        {"a node outside the sites", {kTolbBoth, kTolbBoth, ""},
         site(1, "siteA", "node1") + site(2, "siteB", "node3") + kRgSite,
         {{"ERROR: Invalid ORVEX site configuration detected. When ORVEX sites are configured, all ORVEX nodes must "
           "participate in a site configuration.\n",
           1},
          {"ERROR", 1}},
         1, false},
        // The definition reader refuses a third site before any check runs
        // (the check fixture's table has that case); one site is the other
        // side of the same test.
        {"one site", {}, site(1, "siteA", "node1 node2 node3") + group("rg_plain", "ignore", "node1 node2"),
         {{"ERROR: Invalid ORVEX site configuration detected. The site configuration must have two sites defined.\n",
           1},
          {"ERROR", 1}},
         1, false},
        {"a site policy without sites", {}, kRgSite + group("rg_more", "OES", "node2 node3"),
         {{"ERROR: Resource group rg_site has its inter-site management\npolicy set to PPS, but there are no ORVEX "
           "sites defined.\n",
           1},
          {"ERROR", 1}},
         1, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_NO_FATAL_FAILURE(packages(k.packages));
        Result r = run(k.stanzas);
        EXPECT_EQ(r.status, k.status) << text(r);
        for (const auto &[part, times] : k.expected) EXPECT_EQ(count(r.err, part), times) << part << "\n" << r.err;
        if (k.report)
            EXPECT_EQ(r.out, read_golden("sites_report.out"));
        else
            EXPECT_EQ(r.out, "");
    }
}

// Last: node3 stays stopped.
TEST_F(ClusterSites, AGroupNodeThatDidNotAnswerEndsTheRow) {
    ASSERT_NO_FATAL_FAILURE(packages({kTolbBoth, kTolbFirst, ""}));
    ASSERT_TRUE(c().stop(3));
    // The sites leave node2 out: without node3's answer the row ends before
    // that test.
    Result r = run(kRgSite + group("rg_far", "OES", "node1 node3") + site(1, "siteA", "node1") +
                   site(2, "siteB", "node3"));
    EXPECT_EQ(count(r.err, "ERROR: Internal Error\nNo data collected from node: node3\n"), 1) << r.err;
    EXPECT_EQ(count(r.err, "Invalid ORVEX site configuration"), 0) << r.err;
    EXPECT_EQ(r.status, count(r.err, "ERROR:")) << text(r);
    EXPECT_EQ(r.out, read_golden("sites_report.out").substr(0, 14)) << "rg_site's line, before the row ends";
    // node3 did not answer: it has no entry of its own in the tally.
    EXPECT_NE(log().find("All          1\n"), std::string::npos) << log();
}

}  // namespace
