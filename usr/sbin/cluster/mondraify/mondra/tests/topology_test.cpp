// The topology set-up rows (3, 29) and the network rows (5, 6, 7, 10, 11,
// 19, 21, 26, 27), run through the check fixture over small definitions.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_checks.h"
#include "mondra_globals.h"
#include "mondra_run.h"
#include "mondra_topology.h"
#include "standins.h"
#include "text_match.h"
#include "topology_fixture.h"

namespace {

using namespace mondra_test;
namespace fs = std::filesystem;

// The names by which the tests pick their rows, either through the run's row list or through
// get_check_index_by_name when the body starts the row itself. They must match the check table
// exactly.
const char kInit[] = "topology.ver_topology_initialize";
const char kNim[] = "topology.ver_topology_chk_nim";
const char kMixed[] = "topology.ver_topology_no_mixed_static_dynamic_service_on_network";
const char kGlob[] = "topology.ver_topology_chk_globnets";
const char kSingle[] = "topology.ver_topology_chk_single_node_network";
const char kMasks[] = "topology.ver_topology_chk_network_netmasks";
const char kGavo[] = "topology.ver_topology_chk_gavo_topology";
const char kNonIp[] = "topology.ver_topology_chk_no_non_ip_between_nodes";
const char kAuto[] = "topology.ver_chk_autoverify";
const char kFree[] = "topology.ver_topology_deallocate";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A line of the single-node table of row 11.
std::string single_line(const std::string &net, const std::string &node) {
    return "    " + pad(net, 32) + "   " + pad(node, 32) + "\n";
}

// The smallest sound topology used here: two nodes with one boot interface each on a shared
// network. Tests either run it as it is or add to it the one thing they want to see reported.
Def two_nodes_one_net() {
    Def d;
    d.cluster().nim("ether").network("net_ether_01", "ether").node("node1").node("node2");
    d.adapter("node1", "net_ether_01", "node1_boot", "boot", "192.0.2.11");
    d.adapter("node2", "net_ether_01", "node2_boot", "boot", "192.0.2.12");
    return d;
}

// The three results come out in different places: the heading in o.err, node name and security
// mode in o.log, and the two globals in o.out.
TEST(TopologySetup, InitializeLogsTheLocalNodeAndSecurityMode) {
    CheckRun r = run_of(two_nodes_one_net(), {"node1", "node2"}, {kInit});
    // Prints the globals from within the run, so that the test can compare them through o.out.
    r.body = [](global_data *) {
        std::printf("this %s mode %s\n", global_this_nodename, global_security_mode);
    };
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.err, "\nVerifying Cluster Topology...\n\n")) << o.err;
    EXPECT_TRUE(in_order(o.log, {"Local node name is node1\n", "Security mode is Standard\n"})) << o.log;
    EXPECT_TRUE(has(o.out, "this node1 mode Standard\n")) << o.out;
}

// ---- Row 5 ---------------------------------------------------------------

std::string nim_stanza(const std::string &name, const std::string &desc, int addrtype, int grace, int hbrate,
                       int cycle) {
    // Name and description are quoted so that an empty value or one with a blank, such as "et h",
    // is still read as a single value.
    return "ORVEXnim:\n\tname = \"" + name + "\"\n\tdesc = \"" + desc + "\"\n\taddrtype = " +
           std::to_string(addrtype) + "\n\tgrace = " + std::to_string(grace) + "\n\thbrate = " +
           std::to_string(hbrate) + "\n\tcycle = " + std::to_string(cycle) + "\n\n";
}

TEST(TopologyRows, NimFieldsEachGiveTheirError) {
    // Errors and FAIL lines are counted apart because they do not go together: four bad fields
    // give four errors but one FAIL, while an empty name alone gives an error and still ends in
    // PASS.
    struct Case {
        const char *what;
        std::string nim;
        std::vector<std::string> errors;  // in order
        int fails;                        // FAIL lines
    } cases[] = {
        {"a valid module", nim_stanza("ether", "Ethernet", 0, 30, 2, 12), {}, 0},
        {"an empty name alone", nim_stanza("", "Ethernet", 0, 30, 2, 12),
         {"ERROR: The network module  does not have a name defined.\n"}, 0},
        {"an empty name, its other fields still tested", nim_stanza("", "Ethernet", 0, -1, 2, 12),
         {"ERROR: The network module  does not have a name defined.\n", "ERROR: Grace period for  Network"}, 1},
        {"empty name and description", nim_stanza("", "", 0, 30, 2, 12),
         {"ERROR: The network module  does not have a name defined.\n",
          "ERROR: Network Interface Module named  does not have a description.\n"},
         1},
        {"addrtype", nim_stanza("ether", "Ethernet", -1, 30, 2, 12),
         {"ERROR: Address type for ether Network Interface Module is not valid, \ncurrent value is -1 (must be "
          "greater than or equal to zero).\n"},
         1},
        {"grace", nim_stanza("ether", "Ethernet", 0, -1, 2, 12),
         {"ERROR: Grace period for ether Network Interface Module is not valid, \ncurrent value is -1 "}, 1},
        {"hbrate", nim_stanza("ether", "Ethernet", 0, 30, -1, 12),
         {"ERROR: Heart beat rate for ether Network Interface Module is not valid, \ncurrent value is -1 "}, 1},
        {"cycle", nim_stanza("ether", "Ethernet", 0, 30, 2, -1),
         {"ERROR: Failure cycle for ether Network Interface Module is not valid, \ncurrent value is -1 "}, 1},
        {"every field at once", nim_stanza("ether", "Ethernet", -1, -1, -1, -1),
         {"current value is -1", "Grace period", "Heart beat rate", "Failure cycle"}, 1},
        {"a name with a blank", nim_stanza("et h", "Ethernet", 0, 30, 2, 12),
         {"ERROR: One Network Interface Module name (et h) is not valid.  \nNIM names must be constructed"}, 1},
    };
    // An empty name must not end the examination of the module: with grace at -1 as well, both
    // errors are expected, the name's first.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckRun r;
        // The configuration holds just a node and the module under test, without a cluster,
        // network or interface.
        r.config = node_stanza("node1") + k.nim;
        r.nodes = {{"node1", {}, {}}};
        r.definition = false;
        r.rows = {kNim};
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        // Each error adds one to the status, so the module with four bad fields ends with 4.
        EXPECT_EQ(o.status, static_cast<int>(k.errors.size())) << o.err;
        EXPECT_EQ(count(o.err, "ERROR: "), static_cast<int>(k.errors.size())) << o.err;
        // The expected texts are beginnings of the messages; in_order also proves that the fields
        // are tested in the listed order.
        EXPECT_TRUE(in_order(o.err, k.errors)) << o.err;
        EXPECT_EQ(count(o.log, "\tFAIL\n\n"), k.fails) << o.log;
        // There is one module, hence one closing line: PASS when no FAIL is expected, otherwise
        // none.
        EXPECT_EQ(count(o.log, "\tPASS\n\n"), 1 - k.fails) << o.log;
        EXPECT_TRUE(has(o.log, "\nVerifying that all NIMs are correctly configured\n")) << o.log;
    }
}

// ---- Row 6 ---------------------------------------------------------------

// Row 6 on a definition whose service labels the test marks: the loader
// decides which labels are shared from the resource groups, the check only
// compares what it finds.
TEST(TopologyRows, SharedAndNonSharedServiceLabelsOnOneNetwork) {
    // The first label is the reference and the second is compared with it. The two mixed cases
    // swap the roles, to show that the message depends on which one is shared.
    struct Case {
        const char *what;
        bool first_shared, second_shared;
        const char *error;  // nullptr: none
    } cases[] = {
        {"both shared", true, true, nullptr},
        {"both non-shared", false, false, nullptr},
        {"non-shared reference, shared label",
         false, true,
         "ERROR: On network net_ether_01, the service IP label associated with (svc2) \nis shared, while the service "
         "IP label (svc1) associated with \nnetwork net_ether_01 is non-shared.  \n"},
        {"shared reference, non-shared label", true, false,
         "ERROR: On network net_ether_01, the service IP label associated with (svc1) \nis shared, while the service "
         "IP label (svc2) associated with \nnetwork net_ether_02 is non-shared.  \n"},
    };
    // The message opens with the reference's network, net_ether_01, in both mixed cases. After
    // that it names the shared label, then the non-shared one with that label's own network, which
    // is why the last name is net_ether_02 just when svc2 is the non-shared one.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The row list is empty because the labels have to be linked before the row runs; the body
        // starts it by hand.
        CheckRun r = run_of(two_nodes_one_net(), {"node1", "node2"}, {});
        r.body = [k](global_data *) {
            // Two service labels, one on each node, as the loader would link
            // them; the second names another network so that the order of
            // the parameters shows.
            static IFSnode svc[2] = {};
            CDnode *cd = CDlist_global;
            std::snprintf(svc[0].ifs_name, sizeof svc[0].ifs_name, "svc1");
            std::snprintf(svc[0].ifs_netname, sizeof svc[0].ifs_netname, "net_ether_01");
            std::snprintf(svc[1].ifs_name, sizeof svc[1].ifs_name, "svc2");
            std::snprintf(svc[1].ifs_netname, sizeof svc[1].ifs_netname, "net_ether_02");
            // Both labels are public service labels and differ in the shared bit at most, so a
            // difference in the result can come from that bit alone.
            svc[0].ifs_attr = IFS_ATTR_SERVICE | IFS_ATTR_PUBLIC | (k.first_shared ? IFS_ATTR_SHARED : 0);
            svc[1].ifs_attr = IFS_ATTR_SERVICE | IFS_ATTR_PUBLIC | (k.second_shared ? IFS_ATTR_SHARED : 0);
            // One label goes into the first service slot of each node, which makes the label of
            // node1 the first one examined.
            cd->cd_md[0].md_svc_ifs[0] = &svc[0];
            cd->cd_md[1].md_svc_ifs[0] = &svc[1];
            mondra_run_row(get_check_index_by_name(kMixed));
            // The labels are static objects that the definition does not own, so the links are
            // taken out again before the body ends.
            cd->cd_md[0].md_svc_ifs[0] = cd->cd_md[1].md_svc_ifs[0] = nullptr;
        };
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        // The first PASS must lie between the two labels: the reference has nothing to differ from
        // and passes in the mixed cases too.
        EXPECT_TRUE(in_order(o.log, {"\tnode1:net_ether_01:svc1", "\tPASS\n\n", "\tnode2:net_ether_01:svc2"}))
            << o.log;
        if (k.error == nullptr) {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(count(o.log, "\tPASS\n\n"), 2) << o.log;
            continue;
        }
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_TRUE(has(o.err, k.error)) << o.err;
        // The single FAIL belongs to the second label, as the reference has passed already.
        EXPECT_EQ(count(o.log, "\tFAIL\n\n"), 1) << o.log;
    }
}

// ---- Row 7 ---------------------------------------------------------------

Def networks(int n) {
    // Builds n networks with both nodes on each, so that the number of networks is the one thing
    // that varies. The name and the address take i as one digit and one octet: i = 9 gives
    // net_ether_09 and 192.0.9.11.
    Def d;
    d.cluster().nim("ether").node("node1").node("node2");
    for (int i = 1; i <= n; ++i) {
        std::string net = "net_ether_0" + std::to_string(i);
        d.network(net, "ether");
        d.adapter("node1", net, "n1_" + std::to_string(i), "boot", "192.0." + std::to_string(i) + ".11");
        d.adapter("node2", net, "n2_" + std::to_string(i), "boot", "192.0." + std::to_string(i) + ".12");
    }
    return d;
}

// Covers three subjects of one row: the number of networks, service labels on networks that do not
// allow them, and nodes with more than one interface in a global network.
TEST(TopologyRows, GlobalNetworksAndTheNetworkCount) {
    const char kCount[] = "WARNING: There are 9 networks configured while the maximum recommended\nlimit for the "
                          "networks is 8. The cluster may not handle";
    {
        // Eight networks are exactly the recommended maximum and must not draw the warning; it
        // starts at nine.
        CheckOutcome o = run_checks(run_of(networks(8), {"node1", "node2"}, {kGlob}));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_FALSE(has(o.err, "WARNING: There are")) << o.err;
        EXPECT_TRUE(has(o.log, "\nVerifying that all global networks are properly configured.\n")) << o.log;
    }
    {
        CheckOutcome o = run_checks(run_of(networks(9), {"node1", "node2"}, {kGlob}));
        ASSERT_EQ(o.setup_error, "");
        // The warning about the ninth network leaves the status at 0.
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(has(o.err, kCount)) << o.err;
    }

    // An empty "global" puts the network outside any global network, so the network type alone
    // decides the result.
    struct Case {
        const char *what;
        const char *nim;
        const char *global;
        const char *error;  // nullptr: none
    } cases[] = {
        {"Geo_Primary", "Geo_Primary", "",
         "ERROR: Geo_Primary network net_g is configured for IP address takeover\nIPAT is not supported on "
         "Geo_Primary networks.\n"},
        {"QJ_data", "QJ_data", "", nullptr},
        {"QJ_ip", "QJ_ip", "", nullptr},
        {"ether in a global network", "ether", "glob1",
         "ERROR: Network net_g contains a service IP label. Networks with \nservice IP labels may not be included in "
         "global networks.\n"},
        {"ether outside global networks", "ether", "", nullptr},
    };
    // Each case has the same interfaces on net_g: a boot interface on both nodes and a service
    // label on node1. That label is an error on Geo_Primary and in a global network, but not for
    // the two QJ types.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Def d;
        d.cluster().nim("ether").node("node1").node("node2");
        // The ether module is in the definition already; a second stanza of the same name would be
        // a duplicate.
        if (std::string(k.nim) != "ether") d.nim(k.nim);
        d.network("net_g", k.nim, "public", "0", k.global);
        d.adapter("node1", "net_g", "n1_boot", "boot", "192.0.2.11", k.nim);
        d.adapter("node2", "net_g", "n2_boot", "boot", "192.0.2.12", k.nim);
        d.adapter("node1", "net_g", "n1_svc", "service", "192.0.2.21", k.nim);
        CheckOutcome o = run_checks(run_of(d, {"node1", "node2"}, {kGlob}));
        ASSERT_EQ(o.setup_error, "");
        // The row concerns itself with networks that are in a global network or not of type ether.
        // A plain ether network must not even appear in the address takeover part of the log.
        bool takes_part = std::string(k.global) != "" || std::string(k.nim) != "ether";
        EXPECT_EQ(has(o.log, "\tNetwork does not use address takeover"), takes_part) << o.log;
        if (k.error == nullptr) {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_FALSE(has(o.log, "\tFAIL\n\n")) << o.log;
            continue;
        }
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_TRUE(has(o.err, k.error)) << o.err;
    }

    // A node with interfaces on two networks of one global network.
    Def d;
    // node1 has interfaces on net_a and net_b, both in glob, and node2 just on net_a. net_c lies
    // in a second global network, where both nodes have one interface and nothing is wrong.
    d.cluster().nim("ether").node("node1").node("node2");
    d.network("net_a", "ether", "public", "0", "glob").network("net_b", "ether", "public", "0", "glob");
    d.network("net_c", "ether", "public", "0", "other");
    d.adapter("node1", "net_a", "n1_a", "boot", "192.0.2.11").adapter("node1", "net_b", "n1_b", "boot", "198.51.100.11");
    d.adapter("node2", "net_a", "n2_a", "boot", "192.0.2.12").adapter("node1", "net_c", "n1_c", "boot", "203.0.113.11");
    d.adapter("node2", "net_c", "n2_c", "boot", "203.0.113.12");
    CheckOutcome o = run_checks(run_of(d, {"node1", "node2"}, {kGlob}));
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 1) << o.err;
    // The clash is between two networks but is reported once, naming both.
    EXPECT_EQ(count(o.err, "ERROR: "), 1) << o.err;
    EXPECT_TRUE(has(o.err, "ERROR: Node node1 has communication interfaces on network (net_a) \nand (net_b). Both of "
                           "these networks are part of global network (glob). \n"))
        << o.err;
    // glob appears twice, first with a FAIL and then with a PASS, and the row carries on to the
    // other global network after the error.
    EXPECT_TRUE(in_order(o.log, {"\tglob\n", "\tEach node has only one interface on net", "\tFAIL\n\n", "\tglob\n",
                                 "\tEach node has only one interface on net", "\tPASS\n\n", "\tother\n"}))
        << o.log;
    // The summary charges the error to node1, the node with the two interfaces.
    EXPECT_TRUE(has(o.log, "node1        1\n")) << o.log;
}

// ---- Row 11 --------------------------------------------------------------

TEST(TopologyRows, SingleNodeNetworksAreListedAsText) {
    // The beginning of the warning; the network itself is expected later, as a line of the table
    // under it.
    const std::string kHead = "WARNING: For ORVEX to perform monitoring over a network at least\ntwo interfaces";
    // "line" is the exact table row with its padding, and an empty one means that the type is not
    // looked at.
    struct Case {
        const char *what;
        const char *nim;
        const char *net;
        bool second_unnamed;  // the second interface has no node name
        std::string line;     // empty: no warning
    } cases[] = {
        {"ether on one node", "ether", "net_one", false,
         single_line("net_one", "node1")},
        {"token on one node", "token", "net_one", false, single_line("net_one", "node1")},
        {"a type not checked", "rs232", "net_one", false, ""},
        {"an interface without a node name", "ether", "net_one", true, single_line("net_one", "node1")},
        {"a name holding conversions", "ether", "net%s%n", false, single_line("net%s%n", "node1")},
    };
    // The added network always has two interfaces, yet both are on node1 or one has no node, so a
    // single node remains. The last name contains printf conversions and must come out unchanged,
    // which holds just if it is printed as an argument and not as a format.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // A link at the name the table once had: nothing may write through it.
        fs::remove("/tmp/mondra_net_missing_node.dat");
        // The target of the link below. Its contents tell whether anything wrote through the link.
        const std::string victim = scratch_path("victim");
        write_file(victim, "kept\n");
        // Creating a link fails with an exception when the name is taken, so the removal at the
        // top of each pass has to come first. That removal deletes the link and not the file it
        // points to.
        fs::create_symlink(victim, "/tmp/mondra_net_missing_node.dat");
        Def d = two_nodes_one_net();
        if (std::string(k.nim) != "ether") d.nim(k.nim);
        d.network(k.net, k.nim);
        d.adapter("node1", k.net, "n1_one", "boot", "198.51.100.11", k.nim);
        // Without a node name the second interface is a service one. It must neither count as a
        // second node nor add a line to the table.
        d.adapter(k.second_unnamed ? "" : "node1", k.net, "n1_two", k.second_unnamed ? "service" : "boot",
                  "198.51.100.21", k.nim);
        CheckOutcome o = run_checks(run_of(d, {"node1", "node2"}, {kSingle}));
        ASSERT_EQ(o.setup_error, "");
        // A network with a single node is worth a warning, not an error, so the status stays 0.
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(read_file(victim), "kept\n");
        // net_ether_01 has both nodes and must pass in each case, whatever is found on the added
        // network.
        EXPECT_TRUE(in_order(o.log, {"Verifying IP network net_ether_01 has at least two nodes.\n\n",
                                     "\tNode node1 configured on network\n\n", "\tNode node2 configured on network\n\n",
                                     "\tNetwork net_ether_01:\t", "\tPASS\n\n"}))
            << o.log;
        // A type that is not checked, here rs232, is skipped altogether: no warning, and no log
        // line for the network.
        if (k.line.empty()) {
            EXPECT_FALSE(has(o.err, kHead)) << o.err;
            EXPECT_FALSE(has(o.log, std::string("Verifying IP network ") + k.net)) << o.log;
            continue;
        }
        EXPECT_TRUE(in_order(o.err, {kHead, "    --------------------------------   --------------------------------\n",
                                     k.line}))
            << o.err;
        // The blanks after the name match the padded table column. One match means node1 is listed
        // once, although it has two interfaces on the network.
        EXPECT_EQ(count(o.err, "node1      "), 1) << o.err;
        EXPECT_TRUE(in_order(o.log, {std::string("\tNetwork ") + k.net + ":\t", "\tFAIL\n\n"})) << o.log;
        // The link is left as it was, and no table file appears.
        EXPECT_TRUE(fs::is_symlink("/tmp/mondra_net_missing_node.dat"));
        EXPECT_FALSE(fs::exists("/tmp/mondra_warn_too_few_interfaces.dat"));
        EXPECT_FALSE(fs::exists("/tmp/_ver_topology_chk_network_netmasks.dat"));
    }
    // Takes away the link of the last pass. One left behind by a test that stopped early is
    // removed at the start of the next pass.
    fs::remove("/tmp/mondra_net_missing_node.dat");
}

// ---- Row 19 --------------------------------------------------------------

Def mask_def(const std::string &nim, const std::string &alias) {
    // One network with a boot interface on each node; type and aliasing vary. The masks in the
    // definition are the same throughout, and the differing ones come from the interface tables
    // filled in the body.
    Def d;
    d.cluster().nim("ether").node("node1").node("node2");
    if (nim != "ether") d.nim(nim);
    d.network("net_m", nim, "public", alias);
    d.adapter("node1", "net_m", "n1_m", "boot", "192.0.2.11", nim);
    d.adapter("node2", "net_m", "n2_m", "boot", "192.0.2.12", nim);
    return d;
}

// Two rules are tested together: interfaces of one kind on one network need the same mask, and an
// aliasing network should have more than one boot interface on each node.
TEST(TopologyRows, NetmasksPerInterfaceKind) {
    const std::string k7902 = "ERROR: The netmask applied to interfaces defined within\nnetwork net_m is inconsistent:\n";
    const std::string k7903 = "\nAll interfaces defined within a network are required\nto use the same netmask.\n\n";
    const std::string k7904 = "WARNING: Multiple communication interfaces are recommended for networks that\n";
    // "tables" holds one list per node, in the order of the definition. "error" separates an
    // inconsistent mask, which sets the status, from a recommendation, which does not.
    struct Case {
        const char *what;
        std::string nim, alias;
        std::vector<std::vector<ver_ifinfo>> tables;
        std::vector<std::string> err;  // in order; empty: nothing reported
        bool error;
    } cases[] = {
        {"two kinds, two masks",
         "ether",
         "0",
         {{iface("en0", "192.0.2.11", "net_m", "255.255.255.0", "boot")},
          {iface("tr0", "192.0.2.12", "net_m", "255.255.0.0", "boot")}},
         {},
         false},
        {"one kind, two masks",
         "ether",
         "0",
         {{iface("et0", "192.0.2.11", "net_m", "255.255.255.0", "boot"),
           iface("et1", "198.51.100.11", "net_other", "255.0.0.0", "boot")},
          {iface("et0", "192.0.2.12", "net_m", "255.255.0.0", "boot")}},
         {k7902, "   et0    " + pad("node1", 32) + " " + pad("192.0.2.11", 16) + " 255.255.255.0\n",
          "   et0    " + pad("node2", 32) + " " + pad("192.0.2.12", 16) + " 255.255.0.0\n", k7903},
         true},
        {"an aliasing ether network with one boot interface on node2",
         "ether",
         "1",
         {{iface("et0", "192.0.2.11", "net_m", "255.255.255.0", "boot"),
           iface("et1", "192.0.2.21", "net_m", "255.255.255.0", "boot")},
          {iface("et0", "192.0.2.12", "net_m", "255.255.255.0", "boot")}},
         {k7904, "    " + pad("node2", 32) + "     " + pad("net_m", 32) + "\n"},
         false},
        {"an aliasing fddi network",
         "fddi",
         "1",
         {{iface("fi0", "192.0.2.11", "net_m", "255.255.255.0", "boot")},
          {iface("fi0", "192.0.2.12", "net_m", "255.255.255.0", "boot")}},
         {},
         false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckRun r = run_of(mask_def(k.nim, k.alias), {"node1", "node2"}, {});
        // The tables are sized from the definition loaded for the run, so they are filled inside
        // the body, and the row is started after that.
        r.body = [&k](global_data *) {
            fill_tables(k.tables);
            mondra_run_row(get_check_index_by_name(kMasks));
        };
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        // The run has to come to its end by itself; a run ended by a signal would leave output
        // that proves nothing.
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, k.error ? 1 : 0) << o.err;
        EXPECT_TRUE(has(o.log, "\nVerifying that all ORVEX interfaces on the same network use the same netmask.\n"));
        // Cases without expected text must be silent on both levels, not merely free of errors.
        if (k.err.empty()) {
            EXPECT_FALSE(has(o.err, "ERROR") || has(o.err, "WARNING")) << o.err;
            continue;
        }
        EXPECT_TRUE(in_order(o.err, k.err)) << o.err;
        // Every interface of the network once; none of another network.
        EXPECT_EQ(count(o.err, "   et0    node1 "), k.error ? 1 : 0) << o.err;
        EXPECT_FALSE(has(o.err, "198.51.100.11")) << o.err;
    }
}

// Uses two masks that would be an error with the tables in place. After the release there is
// nothing to compare, so the row has to finish quietly with status 0.
TEST(TopologyRows, NetmasksAfterTheTablesAreReleased) {
    CheckRun r = run_of(mask_def("ether", "0"), {"node1", "node2"}, {});
    r.body = [](global_data *) {
        fill_tables({{iface("et0", "192.0.2.11", "net_m", "255.255.255.0", "boot")},
                     {iface("et0", "192.0.2.12", "net_m", "255.255.0.0", "boot")}});
        // The order matters: the tables are filled, released by their row, and then the netmask
        // row is run on what is left.
        mondra_run_row(get_check_index_by_name(kFree));
        // Shows that the release also clears the pointers. The expected "(nil)" is how glibc
        // prints a null pointer with %p.
        std::printf("counts %p %p\n", static_cast<void *>(global_ver_ifs), static_cast<void *>(global_ifs_count));
        mondra_run_row(get_check_index_by_name(kMasks));
    };
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(has(o.err, "ERROR")) << o.err;
    EXPECT_TRUE(has(o.out, "counts (nil) (nil)\n")) << o.out;
}

// ---- Row 21 --------------------------------------------------------------

TEST(TopologyRows, HeartbeatSelfTestStatus) {
    // Nothing below makes sense unless the replacement commands are in place, so the test stops
    // here if they are not.
    ASSERT_EQ(standins::install(), "");
    fs::create_directories(CL_STANDIN_DIR);
    // The command's exit code alone decides the result: 1 must give the error, 0 must give none.
    // The failing code comes first, so the second pass also shows that nothing of the failure
    // stays behind.
    for (const char *rc : {"1", "0"}) {
        SCOPED_TRACE(rc);
        write_file(standins::file("wulksvcs", "rc"), rc);
        CheckOutcome o = run_checks(run_of(two_nodes_one_net(), {"node1", "node2"}, {kGavo}));
        ASSERT_EQ(o.setup_error, "");
        if (std::string(rc) == "0") {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_FALSE(has(o.err, "ERROR")) << o.err;
            continue;
        }
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_TRUE(has(o.err, "ERROR: Verification of Cluster Topology for GAVO failed.\nSee "
                               "\"/var/ha/log/wulksvcs.default\" for detailed information.\n"))
            << o.err;
        // The error counts for the cluster as a whole: the total is 1 while the line for node1
        // stays at 0.
        EXPECT_TRUE(in_order(o.log, {"SUMMARY REPORT", "All          1\n", "node1        0\n"})) << o.log;
    }
    // Removes the exit code so that it does not carry over into later tests.
    fs::remove(standins::file("wulksvcs", "rc"));
}

// ---- Row 26 --------------------------------------------------------------

Def serial_def(const std::vector<std::string> &nodes, const std::vector<std::pair<std::string, std::string>> &links) {
    // Puts all nodes on one ether network and adds a serial network for each link. A pair {node1,
    // node2} becomes network s_node1_node2 with one interface on either node, so the links alone
    // decide which nodes are joined without IP.
    Def d;
    d.cluster().nim("ether").nim("rs232").network("net_ether_01", "ether");
    for (const std::string &n : nodes) d.node(n);
    int i = 0;
    for (const std::string &n : nodes)
        d.adapter(n, "net_ether_01", n + "_boot", "boot", "192.0.2." + std::to_string(11 + i++));
    for (const auto &[a, b] : links) {
        std::string net = "s_" + a + "_" + b;
        d.network(net, "rs232", "serial");
        // A serial interface has a device path where an IP interface has its address.
        d.adapter(a, net, a + "_" + net, "service", "/dev/tty1", "rs232");
        d.adapter(b, net, b + "_" + net, "service", "/dev/tty1", "rs232");
    }
    return d;
}

// Nodes joined by serial networks, directly or through others, form one group. A single group
// passes, and with more than one the warning lists them all.
TEST(TopologyRows, NonIpGroups) {
    const std::string k487 = "WARNING: To prevent the IP stack from being a single-point-of-failure,\n";
    const std::string k488 = "It is recommended that these nodes or sets of nodes be inter-connected\n";
    // "nodes" are those defined and "reached" those in the run; they differ in the last case. An
    // empty "groups" stands for a pass.
    struct Case {
        const char *what;
        std::vector<std::string> nodes, reached;
        std::vector<std::pair<std::string, std::string>> links;
        std::vector<std::string> groups;  // empty: PASS
    } cases[] = {
        {"one node", {"node1"}, {"node1"}, {}, {}},
        {"two pairs", {"node1", "node2", "node3", "node4"}, {"node1", "node2", "node3", "node4"},
         {{"node1", "node2"}, {"node3", "node4"}}, {"node1<->node2\n", "node3<->node4\n"}},
        {"a chain", {"node1", "node2", "node3"}, {"node1", "node2", "node3"}, {{"node1", "node2"}, {"node2", "node3"}},
         {}},
        {"no serial network", {"node1", "node2", "node3"}, {"node1", "node2", "node3"}, {},
         {"node1\n", "node2\n", "node3\n"}},
        {"a neighbour outside the run", {"node1", "node2", "node3"}, {"node1", "node2"}, {{"node1", "node3"}},
         {"node1\n", "node2\n"}},
    };
    // In the chain node1 and node3 have no link of their own but both reach node2, so the three
    // are one group. Without serial networks each node is a group by itself. In the last case
    // node1 is linked to node3, which is not in the run, so node1 and node2 remain as two separate
    // groups.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckOutcome o = run_checks(run_of(serial_def(k.nodes, k.links), k.reached, {kNonIp}));
        ASSERT_EQ(o.setup_error, "");
        // Separate groups are a matter of recommendation, so the status is 0 whether they are
        // found or not.
        EXPECT_EQ(o.status, 0) << o.err;
        if (k.groups.empty()) {
            EXPECT_EQ(count(o.log, "\tPASS\n\n"), 1) << o.log;
            EXPECT_FALSE(has(o.log, "\tFAIL\n\n")) << o.log;
            EXPECT_FALSE(has(o.err, k487) || has(o.err, k488)) << o.err;
            continue;
        }
        // The introduction appears once, however many groups follow it.
        EXPECT_EQ(count(o.err, k487), 1) << o.err;
        // Builds the full expected sequence: introduction, the groups in order, then the
        // recommendation. Each group text ends in a line break, so "node1\n" does not match the
        // start of "node1<->node2\n".
        std::vector<std::string> order = {k487};
        for (const std::string &g : k.groups) order.push_back(g);
        order.push_back(k488);
        EXPECT_TRUE(in_order(o.err, order)) << o.err;
        // One FAIL is logged per group, so two pairs give two and three unconnected nodes give
        // three.
        EXPECT_EQ(count(o.log, "\tFAIL\n\n"), static_cast<int>(k.groups.size())) << o.log;
        // Applies to the case with two reached nodes: node3 is defined and linked there, but must
        // not be named. In the other cases the condition holds without looking at the text.
        EXPECT_FALSE(has(o.err, "node3") && k.reached.size() == 2) << o.err;
    }
}

// ---- Row 27 --------------------------------------------------------------

TEST(TopologyRows, AutomaticVerificationNode) {
    // Makes a cluster object with just the attributes common to the cases; "extra" brings the two
    // that this row depends on, each as a full line.
    auto cluster = [](const std::string &extra) {
        return "ORVEXcluster:\n\tid = 1\n\tname = topo\n\tnodename = node1\n" + extra + "\n";
    };
    struct Case {
        const char *what;
        std::string config;
        bool error;
    } cases[] = {
        {"no cluster object", "", false},
        {"automatic verification off", cluster("\tnoautoverification = 1\n\tmondranodename = nodeX\n"), false},
        {"no node named", cluster("\tnoautoverification = 0\n"), false},
        {"a node of the cluster", cluster("\tnoautoverification = 0\n\tmondranodename = node1\n"), false},
        {"a node outside the cluster", cluster("\tnoautoverification = 0\n\tmondranodename = nodeX\n"), true},
        {"a name that is a criterion", cluster("\tnoautoverification = 0\n\tmondranodename = \"x' or name like '*\"\n"),
         true},
    };
    // The name has to be compared as a plain value. If the quote in the last case ended a search
    // criterion, the rest, name like '*', would fit node1 and the error would be lost.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckRun r;
        // An empty k.config leaves node1 as the sole object, which tests the row without any
        // cluster object.
        r.config = node_stanza("node1") + k.config;
        r.nodes = {{"node1", {}, {}}};
        r.definition = false;
        r.rows = {kAuto};
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, k.error ? 1 : 0) << o.err;
        // PASS is also expected when there is nothing to compare: with automatic verification off,
        // nodeX is accepted although it is no node of the cluster.
        EXPECT_EQ(count(o.log, "\tPASS\n\n"), k.error ? 0 : 1) << o.log;
        if (k.error) {
            // The message is matched in two parts because the configured name stands between them
            // and differs from case to case.
            EXPECT_TRUE(has(o.err, "ERROR: Node ") &&
                        has(o.err, " selected to automatically verify the cluster configuration, is not a part of "
                                   "the cluster. Please change the node name"))
                << o.err;
        }
    }
}

}  // namespace
