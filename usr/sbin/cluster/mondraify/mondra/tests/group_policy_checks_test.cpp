// The group-policy rows (59, 61, 62) on the check fixture.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"

using namespace mondra_test;

namespace {


std::string group(const std::string &name, const std::string &nodes, const std::string &startup) {
    return "ORVEXgroup:\n\tgroup = " + name + "\n\tnodes = \"" + nodes + "\"\n\tstartup_pref = " + startup + "\n\n";
}
std::string resource(const std::string &g, const std::string &name, const std::string &value) {
    return "ORVEXresource:\n\tgroup = " + g + "\n\tname = " + name + "\n\tvalue = \"" + value + "\"\n\n";
}
// Each interface its own address (192.0.2.<host>).
std::string adapter(const std::string &node, const std::string &label, const std::string &function, int host) {
    return "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = " + node + "\n\tip_label = " + label +
           "\n\tfunction = " + function + "\n\tidentifier = 192.0.2." + std::to_string(host) +
           "\n\tnetmask = 255.255.255.0\n\n";
}

CheckOutcome run_row(const std::string &row, const std::string &stanzas) {
    CheckRun run;
    run.config = definition_stanzas(3) + stanzas + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
    run.nodes = {FixtureNode{"node1", {}, {}}, FixtureNode{"node2", {}, {}}, FixtureNode{"node3", {}, {}}};
    run.rows = {row};
    return run_checks(run);
}

TEST(GroupPolicies, Rows) {
    struct Case {
        const char *name;
        const char *row;
        std::string stanzas;
        std::string shown;  // "" : nothing reported
        int status;
    } cases[] = {
        {"fenced concurrent group without node3", "resource.ver_resource_chk_concurrent_groups",
         group("cg", "node1 node2", "OAAN") + resource("cg", "SSA_DISK_FENCING", "true"),
         "ERROR: Not all nodes in the cluster are in the concurrent RG cg.\n", 1},
        {"... passes with a replicated resource", "resource.ver_resource_chk_concurrent_groups",
         group("cg", "node1 node2", "OAAN") + resource("cg", "SSA_DISK_FENCING", "true") +
             resource("cg", "TOLB_REP_RESOURCE", "r1"),
         "", 0},
        {"first fencing row decides", "resource.ver_resource_chk_concurrent_groups",
         group("cg", "node1", "OAAN") + resource("cg", "SSA_DISK_FENCING", "false") +
             resource("cg", "SSA_DISK_FENCING", "true"),
         "", 0},
        {"single node", "resource.ver_resource_chk_one_node_in_casc_group", group("rg1", "P", "OHN"),
         "WARNING: Only one node: P was defined for resource group: rg1.\n", 0},
        {"no node", "resource.ver_resource_chk_one_node_in_casc_group", group("rg1", "", "OFAN"),
         "ERROR: No nodes were defined for the resource group rg1.\n", 1},
        {"distributed groups not examined", "resource.ver_resource_chk_one_node_in_casc_group",
         group("rg1", "P", "OUDP") + group("rg2", "P", "OAAN"), "", 0},
        {"second in two groups, one standby", "resource.ver_resource_chk_node_standby_casc_with_ipat",
         group("rg1", "node1 node2", "OHN") + group("rg2", "node3 node2", "OFAN") + resource("rg1", "SERVICE_LABEL", "sa") +
             resource("rg2", "SERVICE_LABEL", "sbb") + adapter("node1", "sa", "service", 101) +
             adapter("node3", "sbb", "service", 102) + adapter("node2", "stb2", "standby", 103),
         "WARNING: Node: node2 is a member of more resource groups with IPAT than \nit has communication interfaces "
         "available for takeover on network: net_ether_01.\n",
         0},
        {"home node does not count", "resource.ver_resource_chk_node_standby_casc_with_ipat",
         group("rg1", "node2 node1", "OHN") + group("rg2", "node2 node3", "OFAN") + resource("rg1", "SERVICE_LABEL", "sa") +
             resource("rg2", "SERVICE_LABEL", "sbb") + adapter("node1", "sa", "service", 101) +
             adapter("node3", "sbb", "service", 102) + adapter("node1", "stb1", "standby", 104) +
             adapter("node3", "stb3", "standby", 105),
         "", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CheckOutcome o = run_row(k.row, k.stanzas);
        ASSERT_EQ(o.setup_error, "");
        if (k.shown.empty()) {
            EXPECT_EQ(count(o.err, "ERROR: ") + count(o.err, "WARNING: "), 0) << o.err;
        } else {
            EXPECT_EQ(count(o.err, k.shown), 1) << o.err;
        }
        EXPECT_EQ(o.status, k.status) << o.err;
    }
}

TEST(ServiceLabels, PersistentLabelsOfADistributingNetwork) {
    // max_aliases 259: the network distributes service labels with
    // persistent labels; node2 and node3 have none there.
    std::string stanzas = group("rg1", "node1 node2 node3", "OHN") + resource("rg1", "SERVICE_LABEL", "svc1") +
                          "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = \n\tip_label = "
                          "svc1\n\tfunction = shared\n\tidentifier = 192.0.2.50\n\tnetmask = 255.255.255.0\n"
                          "\tmax_aliases = 259\n\n" +
                          adapter("node1", "p1", "persistent", 60);
    CheckOutcome o = run_row("resource.ver_resource_chk_anticolloc_pers_IP", stanzas);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(count(o.err, "WARNING: Resource group rg1 contains service IP-label svc1,\nwhich is part of network "
                           "net_ether_01.\n"),
              1)
        << o.err;
    EXPECT_NE(o.err.find("on network net_ether_01:\nnode2\nnode3\n\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.status, 0);
}

}  // namespace
