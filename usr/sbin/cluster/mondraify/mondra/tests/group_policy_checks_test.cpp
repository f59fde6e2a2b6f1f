// The group-policy rows (32, 33, 34, 59, 61, 62) and the service-label
// rows (31, 53) on the check fixture.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_file_checks.h"
#include "mondra_group_checks.h"
#include "orvex_classes.h"
#include "vyr.h"

using namespace mondra_test;

namespace {


// Name and startup code go in bare while the node list is quoted, so "node1 node2" stays one value
// and an empty list is still written, as "". The first node in the list acts as the home node in
// the tests below. The closing blank line separates stanzas, which lets callers join them with
// plus signs.
std::string group(const std::string &name, const std::string &nodes, const std::string &startup) {
    return "ORVEXgroup:\n\tgroup = " + name + "\n\tnodes = \"" + nodes + "\"\n\tstartup_pref = " + startup + "\n\n";
}
// The value is quoted here but the group name is not. A caller whose group name holds control
// characters has to pass it with its own quotes, while the same characters in a value need none.
std::string resource(const std::string &g, const std::string &name, const std::string &value) {
    return "ORVEXresource:\n\tgroup = " + g + "\n\tname = " + name + "\n\tvalue = \"" + value + "\"\n\n";
}
// Each interface its own address (192.0.2.<host>).
std::string adapter(const std::string &node, const std::string &label, const std::string &function, int host) {
    // The network is fixed, so two adapters made here always share net_ether_01. Callers pick the
    // host number and must keep it distinct within one configuration; 101 gives 192.0.2.101. The
    // label is written bare, so one with control characters must arrive already quoted.
    return "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = " + node + "\n\tip_label = " + label +
           "\n\tfunction = " + function + "\n\tidentifier = 192.0.2." + std::to_string(host) +
           "\n\tnetmask = 255.255.255.0\n\n";
}

// cluster: extra lines of the ORVEXcluster object.
CheckOutcome run_row(const std::string &row, const std::string &stanzas, const std::string &cluster = "") {
    // Builds a complete configuration around the caller's stanzas, runs one check row against it
    // and returns the captured streams, log and status.
    CheckRun run;
    std::string def = definition_stanzas(3);
    // The extra lines go in verbatim before the first sec_level line, which puts them inside that
    // object. Each must therefore start with a tab and end with a newline. If the definition had
    // no such line, find would give npos and insert would throw std::out_of_range, even for an
    // empty cluster string.
    def.insert(def.find("\tsec_level") , cluster);
    run.config = def + stanzas + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
    run.nodes = {FixtureNode{"node1", {}, {}}, FixtureNode{"node2", {}, {}}, FixtureNode{"node3", {}, {}}};
    // One row per run keeps other rows' messages out of the captured text, so callers can compare
    // total counts of ERROR and WARNING with exact numbers.
    run.rows = {row};
    return run_checks(run);
}

// Fuller form of group() for the rows that judge the fallover, fallback and site preferences as
// well. The codes are not validated, which lets a test pass "XX" to provoke an invalid preference.
// The name is bare here too, so odd names must come quoted.
std::string policies(const std::string &name, const std::string &nodes, const std::string &startup,
                     const std::string &fallover, const std::string &fallback, const std::string &stype = "ignore") {
    return "ORVEXgroup:\n\tgroup = " + name + "\n\tnodes = \"" + nodes + "\"\n\tstartup_pref = " + startup +
           "\n\tfallover_pref = " + fallover + "\n\tfallback_pref = " + fallback + "\n\tstype = " + stype + "\n\n";
}

// A second network, net_ether_02 (198.51.100.0/24), aliasing or not.
std::string second_network(bool aliasing) {
    // The explicit std::string starts the concatenation, because a literal cannot be added to the
    // const char pointer that the conditional yields. The alias value decides whether labels on
    // this network count as aliased or as replacement labels in the tests below.
    return std::string("ORVEXnetwork:\n\tname = net_ether_02\n\tattr = public\n\tnetwork_id = 2\n\tnimname = ether\n"
                       "\talias = ") +
           (aliasing ? "1" : "0") + "\n\tnetmask = 255.255.255.0\n\n";
}
// Counterpart of adapter() on net_ether_02, with an interface name added. Left at its default, the
// interfacename line is written with no value; the label tests pass "kfx0" to reach a case that
// depends on the name.
std::string adapter2(const std::string &node, const std::string &label, const std::string &function, int host,
                     const std::string &iface = "") {
    return "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_02\n\tnodename = " + node + "\n\tip_label = " +
           label + "\n\tfunction = " + function + "\n\tidentifier = 198.51.100." + std::to_string(host) +
           "\n\tnetmask = 255.255.255.0\n\tinterfacename = " + iface + "\n\n";
}
// Boot interfaces of node1 .. node3 on net_ether_02.
std::string boots2() {
    // A service label on net_ether_02 whose node has no boot interface there draws an error of its
    // own, so label tests on that network add these stanzas to keep that error out of their
    // counts.
    return adapter2("node1", "n1b2", "boot", 11, "eth1") + adapter2("node2", "n2b2", "boot", 12, "eth1") +
           adapter2("node3", "n3b2", "boot", 13, "eth1");
}

// Two cases show how takeovers are weighed against standbys. With rg1 on "node1 node2" and rg2 on
// "node3 node2", node2 is the takeover node twice but has one standby, so 2 exceeds 1 and it is
// warned about. When node2 is first in both lists, node1 and node3 each back up one group with one
// standby, and nothing is reported.
TEST(GroupPolicies, Rows) {
    // Of two SSA_DISK_FENCING rows for one group the first counts: "false" followed by "true"
    // stays silent. The concurrent group with a missing node is an error only while it has no
    // TOLB_REP_RESOURCE.
    struct Case {
        const char *name;
        const char *row;
        std::string stanzas;
        std::string shown;  // "" : nothing reported
        // An expected ERROR makes the status 1; a WARNING leaves it at 0, the same as silence.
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
        // A run whose setup failed says nothing about the check, so the assertion ends the whole
        // test here instead of comparing empty output.
        ASSERT_EQ(o.setup_error, "");
        if (k.shown.empty()) {
            // Silence means no message with either prefix. Other text on standard error is
            // tolerated, and is printed if the count is wrong.
            EXPECT_EQ(count(o.err, "ERROR: ") + count(o.err, "WARNING: "), 0) << o.err;
        } else {
            // Exactly one occurrence is required, so a message repeated for each node or resource
            // fails as surely as a missing one.
            EXPECT_EQ(count(o.err, k.shown), 1) << o.err;
        }
        EXPECT_EQ(o.status, k.status) << o.err;
    }
}

// The label svc1 is shared, hence its empty nodename, and reaches all three nodes of rg1. Only
// node1 has a persistent label on that network, so the warning has to name the other two.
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
    // The searched text runs from the colon to the blank line that closes the list. It therefore
    // also proves that node1 is not listed: a name before node2 or after node3 would break the
    // match.
    EXPECT_NE(o.err.find("on network net_ether_01:\nnode2\nnode3\n\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.status, 0);
}


// The lookup is case sensitive, so "ohn" is unknown although "OHN" is not. "ignore" comes back as
// itself, and both an empty code and a null pointer must give UNKNOWN rather than crash, since the
// result is meant to be printed directly.
TEST(GroupPolicies, PolicyWords) {
    struct Case {
        const char *code, *words;
    } cases[] = {{"OHN", "Online On Home Node Only"}, {"FUDNP", "Fallover Using Dynamic Node Priority"},
                 {"BO", "Bring Offline (On Error Node Only)"}, {"NFB", "Never Fallback"},
                 {"OBS", "Online On Both Sites"}, {"ignore", "ignore"}, {"ohn", "UNKNOWN"}, {"", "UNKNOWN"},
                 {nullptr, "UNKNOWN"}};
    // EXPECT_STREQ compares the characters; comparing the two pointers would depend on where the
    // literals are stored.
    for (const Case &k : cases) EXPECT_STREQ(policyAbbreviation2String(k.code), k.words);
}

// Each case breaks or satisfies one rule of the row. BO is accepted with OAAN but warned about
// with OHN, FUDNP needs a NODE_PRIORITY_POLICY resource, and a FALLBACK_AT value must name an
// existing timer. A settling time of 0 is not mentioned at all; 10 is reported together with the
// groups it affects, which are the OFAN ones: g1 and g3, but not g2.
TEST(GroupPolicies, CustomGroupPolicies) {
    const std::string row = "resource.ver_chk_custom_resource_group";
    struct Case {
        const char *name;
        // Text for the ORVEXcluster object, used here for settling_time; empty leaves the object
        // as the fixture defines it.
        std::string stanzas, cluster;
        std::vector<std::string> shown;  // in this order
        // Fragments that must not occur in either stream. They catch a group listed by mistake,
        // which a search for expected text alone would miss.
        std::vector<std::string> absent;
    } cases[] = {
        {"three invalid codes", policies("g1", "node1 node2", "XX", "YY", "ZZ"), "",
         {"ERROR: g1: Invalid Startup Preference\n", "ERROR: g1: Invalid Fallover Preference\n",
          "ERROR: g1: Invalid Fallback Preference\n"},
         {}},
        {"BO with OAAN", policies("g1", "node1 node2", "OAAN", "BO", "NFB"), "", {}, {"WARNING:", "ERROR:"}},
        {"BO with OHN", policies("g1", "node1 node2", "OHN", "BO", "NFB"), "",
         {"WARNING: g1: Resource groups with 'Bring Offline (On Error Node Only)'"}, {}},
        {"dynamic priority without policy", policies("g1", "node1 node2", "OHN", "FUDNP", "NFB"), "",
         {"ERROR: Resource Group g1 uses Dynamic Node Priority"}, {}},
        {"dynamic priority with policy",
         policies("g1", "node1 node2", "OHN", "FUDNP", "NFB") + resource("g1", "NODE_PRIORITY_POLICY", "cl_highest_free_mem"),
         "", {}, {"ERROR:"}},
        {"missing timer policy",
         policies("g1", "node1 node2", "OHN", "FNPN", "FBHPN") + resource("g1", "FALLBACK_AT", "nightly"), "",
         {"ERROR: The fallback timer policy nightly, used by g1 is non existent\n"}, {}},
        {"settling time 0", policies("g1", "node1 node2", "OHN", "FNPN", "NFB"), "\tsettling_time = 0\n", {},
         {"Settling time"}},
        {"settling time without OFAN", policies("g1", "node1 node2", "OHN", "FNPN", "NFB"), "\tsettling_time = 10\n",
         {"\nThe Resource Group Settling time value is: 10 secs.\n",
          "None of the Resource Groups are configured to use the settling time.\n"},
         {}},
        {"settling time with OFAN",
         policies("g1", "node1 node2", "OFAN", "FNPN", "NFB") + policies("g2", "node2", "OHN", "FNPN", "NFB") +
             policies("g3", "node3 node1", "OFAN", "FNPN", "NFB"),
         "\tsettling_time = 10\n", {"The Resource Group(s) affected by the settling time are:\n   g1\n   g3\n\n"},
         {"   g2\n"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CheckOutcome o = run_row(row, k.stanzas, k.cluster);
        ASSERT_EQ(o.setup_error, "");
        // Some expected lines go to standard output and others to standard error, so both are
        // searched as one text. Standard output comes first whatever the real order of writing, so
        // a case that mixes the streams must list its output lines first.
        std::string all = o.out + o.err;
        size_t at = 0;
        for (const std::string &s : k.shown) {
            // Each search starts where the previous match ended, which enforces the order and
            // stops one piece of output from satisfying two entries. After a miss the position
            // stays put, so the remaining entries are still checked and reported.
            size_t found = all.find(s, at);
            EXPECT_NE(found, std::string::npos) << s << "\n" << all;
            if (found != std::string::npos) at = found + s.size();
        }
        for (const std::string &s : k.absent) EXPECT_EQ(count(all, s), 0) << all;
        // The status of this row is the number of errors, not a flag: three invalid codes must
        // give 3, and a case with warnings alone gives 0.
        EXPECT_EQ(o.status, count(o.err, "ERROR: ")) << all;
    }
}

// Pins the boundary of the comparison: a one-time timer whose moment equals the current second
// already counts as past, and one second earlier it does not.
TEST(GroupPolicies, OnceTimerAtTheCurrentSecondIsPast) {
    std::tm when{};
    when.tm_year = 130;  // 2030, as the timer command stores it
    // Months count from 0, so 5 is June. The timer stanza below uses the same convention and must
    // be changed together with these fields.
    when.tm_mon = 5;
    when.tm_mday = 15;
    when.tm_hour = 12;
    when.tm_min = 30;
    // Zero makes mktime read 12:30 as standard time even in a zone that has summer time in June.
    // The stanza carries no such field, so the one-second boundary holds in those zones only if
    // the check converts the timer in the same way.
    when.tm_isdst = 0;
    // The seconds are still zero from the initialiser, so this is the exact start of the minute
    // named in the stanza, in the local time zone of the test process.
    const std::time_t moment = std::mktime(&when);
    std::string stanzas = policies("g1", "node1 node2", "OHN", "FNPN", "FBHPN") + resource("g1", "FALLBACK_AT", "t1") +
                          "ORVEXtimer:\n\tpolicy_name = t1\n\trecurrence = once\n\tyear = 130\n\tmonth = 5\n"
                          "\tday_of_month = 15\n\thour = 12\n\tminutes = 30\n\n";
    // The offsets from the timer's moment are 0, 3600 and -1 seconds, with the warning expected
    // for the first two.
    struct Case {
        long now;
        int warned;
    } cases[] = {{moment, 1}, {moment + 3600, 1}, {moment - 1, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.now - moment);
        CheckRun run;
        run.config = definition_stanzas(3) + stanzas + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
        run.nodes = {FixtureNode{"node1", {}, {}}};
        // The check is called directly rather than through its row, so that the clock can be set
        // right before it in the same place. The time is captured by value, which keeps the stored
        // function independent of the loop variable.
        run.body = [now = k.now](global_data *gd) {
            mondra_policy_clock_override = now;
            ver_chk_custom_resource_group(gd);
        };
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        // This notice must appear in all three cases. It shows that the timer was found and
        // examined, so a missing warning in the last case means "not past" rather than "not looked
        // at".
        EXPECT_EQ(count(o.err, "Resource Group 'g1' is configured to use 't1' fallback timer policy.\n "), 1) << o.err;
        EXPECT_EQ(count(o.err, "WARNING: The fallback date in the timer policy 't1' is in the PAST. Resource Group "
                               "'g1' will ignore this fallback timer policy.\n"),
                  k.warned)
            << o.err;
    }
}

// Distributed groups with a service label on node1's replacement network.
std::string distributed(const std::string &name, const std::string &nodes, int host, const std::string &stype = "ignore") {
    // The label is derived from the group, g1 giving sg1, and sits on net_ether_01, so groups made
    // here compete for the same network. The host number must differ from group to group to keep
    // the addresses distinct.
    return policies(name, nodes, "OUDP", "FNPN", "NFB", stype) + resource(name, "SERVICE_LABEL", "s" + name) +
           adapter("node1", "s" + name, "service", host);
}

// Groups belong together when they share a node. "P Q" and "Q R" meet at Q: two groups over three
// nodes bring a warning that failover may not work. Adding "R P" closes the ring with three groups
// on three nodes, which is too many. "P Q" and "R S" share nothing, so they form two sets and
// neither is warned about.
TEST(GroupPolicies, DistributedGroupSets) {
    const std::string row = "resource.ver_chk_rot_group";
    // Written as whole lines, with leading tab and final newline, because run_row inserts them
    // into the cluster object unchanged. The policy matters only for groups without a label: an
    // error for each under "network", none under "node".
    const std::string by_network = "\trg_distribution_policy = network\n", by_node = "\trg_distribution_policy = node\n";
    // Just the opening of the message, across its line break; the rest of the wording may change
    // without touching this test.
    const std::string w440 = "WARNING: The current resource group configuration may not support\nproper failover";
    struct Case {
        const char *name;
        std::string stanzas, cluster;
        std::vector<std::string> shown;
        // Totals for the whole of standard error, so a message beyond the expected ones fails the
        // case. The status must equal the error count as well.
        int warnings, errors;
    } cases[] = {
        {"two overlapping groups", distributed("g1", "P Q", 101) + distributed("g2", "Q R", 102), by_node, {w440}, 1, 0},
        {"three in a ring",
         distributed("g1", "P Q", 101) + distributed("g2", "Q R", 102) + distributed("g3", "R P", 103), by_node,
         {"WARNING: There are too many distributed resource groups: g1 g2 g3  with \nservice IP labels in network: "
          "net_ether_01, nodes: P Q R \n"},
         1, 0},
        {"two separate sets", distributed("g1", "P Q", 101) + distributed("g2", "R S", 102), by_node,
         {"Interdependent resource group set (1)"}, 0, 0},
        {"no label, network policy",
         policies("g1", "P Q", "OUDP", "FNPN", "NFB") + policies("g2", "Q R", "OUDP", "FNPN", "NFB"), by_network,
         {"ERROR: No service IP label is defined for the 'network' based distribution for group g1\n",
          "ERROR: No service IP label is defined for the 'network' based distribution for group g2\n"},
         0, 2},
        {"no label, node policy", policies("g1", "P Q", "OUDP", "FNPN", "NFB"), by_node, {}, 0, 0},
        {"either site", distributed("g1", "P Q", 101, "OES") + distributed("g2", "R S", 102, "PPS"), by_node,
         {"ERROR: The distributed Group g1 has 'Online On Either Site' site relationship.\n"}, 0, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CheckOutcome o = run_row(row, k.stanzas, k.cluster);
        ASSERT_EQ(o.setup_error, "");
        for (const std::string &s : k.shown) {
            // Messages on standard error, log lines in the log.
            bool message = s.rfind("WARNING", 0) == 0 || s.rfind("ERROR", 0) == 0;
            // The failure text includes both places, so a message that went to the wrong one can
            // be seen at once.
            EXPECT_EQ(count(message ? o.err : o.log, s), 1) << s << "\n" << o.err << o.log;
        }
        EXPECT_EQ(count(o.err, "WARNING: "), k.warnings) << o.err;
        EXPECT_EQ(count(o.err, "ERROR: "), k.errors) << o.err;
        EXPECT_EQ(o.status, k.errors);
    }
    // With the node policy and no label, nothing at all is written.
    CheckOutcome quiet = run_row(row, policies("g1", "P Q", "OUDP", "FNPN", "NFB"), by_node);
    EXPECT_EQ(count(quiet.log, "Verifying that all rotating resource groups"), 0) << quiet.log;
}

// The configuration is broken on purpose: g2 has a resource but no group object, and its label
// "ghost" has no adapter. The row must get past both dangling names without a message or a changed
// status.
TEST(GroupPolicies, MixedGroupsNeverReport) {
    std::string stanzas = policies("g1", "node1 node2", "OHN", "FNPN", "NFB") + resource("g1", "SERVICE_LABEL", "sa") +
                          resource("g2", "SERVICE_LABEL", "ghost") + adapter("node1", "sa", "service", 101);
    CheckOutcome o = run_row("resource.ver_chk_mixed_resource_group", stanzas);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(count(o.err, "ERROR: ") + count(o.err, "WARNING: "), 0) << o.err;
    EXPECT_EQ(o.status, 0);
}

// The checks' own lines under -D (the mixed-group table among them) show stored
// group and label names escaped, whole, like the messages do: the controls
// that move a terminal escaped, a tab kept.
TEST(GroupPolicies, StoredNamesInTheChecksOwnLinesAreEscaped) {
    // Holds ESC, a tab, the two UTF-8 bytes of U+009B and a carriage return. The expected form
    // escapes each byte of the control separately and leaves the tab as it is.
    const std::string odd = "\x1b[J\t\xc2\x9b\r", shown = "\\x1b[J\t\\xc2\\x9b\\r";
    // policies() and resource() write the group name bare, so the quotes have to be part of the
    // string. The same goes for the label given to adapter() below, while resource() quotes its
    // value itself.
    const std::string g = "\"g1" + odd + "\"";
    const std::string stanzas = policies(g, "node1 node2", "OHN", "FUDNP", "NFB") +
                                resource(g, "SERVICE_LABEL", "sa" + odd) +
                                adapter("node1", "\"sa" + odd + "\"", "service", 101);
    struct Case {
        const char *row;
        // A pointer to member selects the stream to examine, since the mixed-group table is
        // expected on standard error and the custom-group lines on standard output.
        std::string CheckOutcome::*stream;
        std::string says;
    } cases[] = {
        {"resource.ver_chk_mixed_resource_group", &CheckOutcome::err, "service sa" + shown + " on network"},
        {"resource.ver_chk_custom_resource_group", &CheckOutcome::out, "Verifying group g1" + shown + "\n"},
        {"resource.ver_chk_custom_resource_group", &CheckOutcome::out,
         "Dynamic Node Priority Policy for resource group g1" + shown + "\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.row + std::string(" ") + k.says);
        CheckRun run;
        run.config = definition_stanzas(3) + stanzas + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
        run.nodes = {FixtureNode{"node1", {}, {}}, FixtureNode{"node2", {}, {}}, FixtureNode{"node3", {}, {}}};
        run.rows = {k.row};
        // These lines are written only in debug mode, and run_row has no parameter for that, which
        // is why the run is assembled by hand here.
        run.settings.debug = true;
        const CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        // The member k.stream is read first and then applied to the outcome, because the dot binds
        // tighter than the pointer-to-member operator.
        const std::string &text = o.*k.stream;
        EXPECT_GE(count(text, k.says), 1) << text;
        // The whole stream is searched, not just the expected line, so a raw control byte printed
        // anywhere else fails too. Tabs are left out of the set because they are meant to pass
        // through.
        EXPECT_EQ(text.find_first_of("\r\x1b\x9b"), std::string::npos) << text;
    }
}

TEST(ServiceLabels, RemoveSpaces) {
    // An array rather than a pointer to a literal, because the function edits the text in place.
    // Blanks at the start, in the middle and at the end all go, also two in a row; the tab is not
    // a blank and survives.
    char text[] = " a b\tc  d ";
    remove_spaces(text);
    EXPECT_STREQ(text, "ab\tcd");
}

// The takeover cases differ in one stanza each. Group rg3 may move to node3, so a standby on node1
// is no help and the error appears; a standby on node3 satisfies the check, and so does a label on
// interface kfx0 with no standby at all.
TEST(ServiceLabels, LabelChecks) {
    const std::string row = "resource.ip_check_resource";
    // The error for a takeover node without a standby, kept whole so that the node and the label
    // it names are both verified.
    const std::string e287 = "ERROR: Node: node3 has no available communication interface for takeover of \nservice "
                             "IP label: s3, and will never acquire its resource group.\n";
    struct Case {
        const char *name;
        std::string stanzas;
        // A count of 0 asserts absence. With sa and sc on the replacement network and sb on the
        // aliasing one, the error about mixed kinds must appear and the one about multiple labels
        // must not, although sa and sc do share a network.
        std::vector<std::pair<std::string, int>> shown;  // text, times
        // Totals that guard against side effects between rules. The labels "ba" and "a" must give
        // two warnings, one each, which fails if a label is matched by its ending.
        int errors, warnings;
    } cases[] = {
        {"label not in topology", resource("rg1", "SERVICE_LABEL", "ghost") + group("rg1", "node1 node2", "OHN"),
         {{"ERROR: The service IP label: ghost associated with rg1 can not be \nfound in the cluster topology.\n", 1}},
         1, 0},
        {"takeover node without standby",
         group("rg3", "node1 node3", "OHN") + resource("rg3", "SERVICE_LABEL", "s3") + second_network(false) + boots2() +
             adapter2("node1", "s3", "service", 31) + adapter2("node1", "st1", "standby", 41),
         {{e287, 1}}, 1, 0},
        {"takeover node with standby",
         group("rg3", "node1 node3", "OHN") + resource("rg3", "SERVICE_LABEL", "s3") + second_network(false) + boots2() +
             adapter2("node1", "s3", "service", 31) + adapter2("node3", "st3", "standby", 43),
         {}, 0, 0},
        {"kfx interface needs no standby",
         group("rg3", "node1 node3", "OHN") + resource("rg3", "SERVICE_LABEL", "s3") + second_network(false) + boots2() +
             adapter2("node1", "s3", "service", 31, "kfx0"),
         {}, 0, 0},
        {"label in two groups",
         group("rg1", "node1 node2", "OHN") + group("rg2", "node1 node3", "OHN") + resource("rg1", "SERVICE_LABEL", "sa") +
             resource("rg2", "SERVICE_LABEL", "sa") + adapter("node1", "sa", "service", 101) +
             adapter("node2", "st2", "standby", 103) + adapter("node3", "st3", "standby", 104),
         {{"ERROR: The service IP label: sa on node: node1 is configured to be \npart of multiple resource groups.", 1}},
         1, 0},
        {"labels in no group, one ending the other",
         adapter("node1", "ba", "service", 101) + adapter("node1", "a", "service", 102),
         {{"WARNING: The service IP label: ba is not configured\n", 1}, {"WARNING: The service IP label: a is not configured\n", 1}},
         0, 2},
        {"two replacement labels on one network",
         group("rg1", "node1 node2", "OHN") + resource("rg1", "SERVICE_LABEL", "sa") + resource("rg1", "SERVICE_LABEL", "sb") +
             adapter("node1", "sa", "service", 101) + adapter("node1", "sb", "service", 102) +
             adapter("node2", "st2", "standby", 103),
         {{"ERROR: \n\nResource Group \"rg1\" contains multiple service IP labels\nfrom the same IP Address", 1}}, 1, 0},
        {"aliased and replacement labels",
         group("rg1", "node1 node2", "OHN") + resource("rg1", "SERVICE_LABEL", "sa") + resource("rg1", "SERVICE_LABEL", "sb") +
             resource("rg1", "SERVICE_LABEL", "sc") + adapter("node1", "sa", "service", 101) +
             adapter("node1", "sc", "service", 104) + adapter("node2", "st2", "standby", 103) + second_network(true) +
             boots2() + adapter2("node1", "sb", "service", 31),
         {{"ERROR: \n\nResource Group \"rg1\" contains service IP labels that use both\n", 1},
          {"contains multiple service IP labels", 0}},
         1, 0},
        {"replacement label in a distributed group",
         group("rg1", "node1 node2", "OUDP") + resource("rg1", "SERVICE_LABEL", "sa") + adapter("node1", "sa", "service", 101),
         {{"ERROR: The non-shared service IP label: sa on node: node1 is not \nassociated with a resource group.", 1}}, 1, 0},
        {"label not on the home node",
         group("rg1", "node2 node1", "OHN") + resource("rg1", "SERVICE_LABEL", "sa") + adapter("node1", "sa", "service", 101) +
             adapter("node1", "st1", "standby", 103),
         {{"ERROR: The service IP label: sa, belonging to node: node1 is \nassociated with resource group: rg1.", 1}}, 1, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CheckOutcome o = run_row(row, k.stanzas);
        ASSERT_EQ(o.setup_error, "");
        for (const auto &[text, times] : k.shown) EXPECT_EQ(count(o.err, text), times) << text << "\n" << o.err;
        EXPECT_EQ(count(o.err, "ERROR: "), k.errors) << o.err;
        EXPECT_EQ(count(o.err, "WARNING: "), k.warnings) << o.err;
        // Warnings do not add to the status: the case with two unused labels still ends with 0.
        EXPECT_EQ(o.status, k.errors);
    }
}

TEST(ServiceLabels, LabelWithoutInterfaceInAGroup) {
    // node1 holds a label on net_ether_02 without a boot interface there.
    std::string stanzas = group("rg1", "node1 node2", "OHN") + resource("rg1", "SERVICE_LABEL", "s2") +
                          second_network(false) + adapter2("node2", "n2b2", "boot", 12) +
                          adapter2("node3", "n3b2", "boot", 13) + adapter2("node1", "s2", "service", 31);
    CheckOutcome o = run_row("resource.ip_check_resource", stanzas);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(count(o.err, "ERROR: The service IP label associated with rg1 is defined without \na communication"), 1)
        << o.err;
}

TEST(ServiceLabels, ConflictTableGolden) {
    // Four "OHN" groups with replacement labels on one network, home nodes
    // node1, node2, node1, node2; a fifth alone on node3.
    const std::string long_group = "a_resource_group_of_long_name_32";
    std::string stanzas;
    struct G {
        std::string name, nodes, label;
        int host;
    } gs[] = {{"g1", "node1 node2", "svc_one", 101},
              {"g2", "node2 node1", "svc_two", 102},
              {long_group, "node1 node3", "svc_three_long_label", 103},
              {"g4", "node2 node3", "svc_four", 104},
              {"g5", "node3 node1", "svc_five", 105}};
    // The first five characters of the node list are the home node, "node1 node2" giving "node1",
    // so node names must stay that long. Each label is placed on its group's home node, because a
    // label elsewhere is an error of its own.
    for (const G &g : gs)
        stanzas += group(g.name, g.nodes, "OHN") + resource(g.name, "SERVICE_LABEL", g.label) +
                   adapter(g.nodes.substr(0, 5), g.label, "service", g.host);
    // One standby for each node, at hosts 111 to 113 and so clear of the labels at 101 to 105.
    // Without them the takeover errors would mix with the conflict being tested.
    for (int n = 1; n <= 3; ++n) stanzas += adapter("node" + std::to_string(n), "stb" + std::to_string(n), "standby", 110 + n);
    CheckOutcome o = run_row("resource.ip_check_resource", stanzas);
    ASSERT_EQ(o.setup_error, "");
    // The complete standard output is compared with the recorded file, so a change of even one
    // blank in the table requires the file to be updated.
    EXPECT_EQ(o.out, read_file(std::string(MONDRA_GOLDEN_DIR) + "/conflict_table.out"));
    // Two home nodes are in conflict here, node1 and node2, yet the explanation must be given once
    // for the whole table and not once per node.
    EXPECT_EQ(count(o.err, "ERROR: The following restriction pertains to Resource Groups that\n"), 1) << o.err;
    EXPECT_NE(o.err.find("unique highest priority node.\n"), std::string::npos) << o.err;
    // g5 is alone in having node3 as its home node, so it conflicts with no other group and has no
    // place in the table.
    EXPECT_EQ(o.out.find("g5"), std::string::npos);
}

// The table's stored names are shown as a screen shows them (the controls
// that move a terminal escaped, a tab kept), and its columns are laid out by
// the shown text: a name holding terminal controls moves no column.
TEST(ServiceLabels, ConflictTableShowsStoredNamesEscaped) {
    // In the last entry the tab also separates the escape from the digit: a hex escape takes every
    // hex digit that follows, so \x9b directly followed by 2 would be read as one longer number.
    const struct {
        const char *what;
        std::string odd, shown;
    } cases[] = {
        {"terminal controls", "\x1b[2J\r", "\\x1b[2J\\r"},
        {"a tab", "\t", "\t"},
        {"a C1 control and a tab", "\xc2\x9b\t2J", "\\xc2\\x9b\t2J"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const ConflictRow row{"node" + k.odd, "net" + k.odd, "rg" + k.odd, "svc" + k.odd};
        const std::string line = conflict_table_line(row, nullptr);
        EXPECT_EQ(line.find_first_of("\r\x1b\x9b"), std::string::npos) << line;
        // The second column starts at 19 and the third at 38, counted in shown characters. For the
        // first case the shown text has 9, so "node" is followed by 19 - 4 - 9 = 6 blanks and
        // "net" by 38 - 19 - 3 - 9 = 7. A tab counts as one character. The subtraction is
        // unsigned, so a new case may show at most 15 characters; beyond that the padding would
        // wrap to a huge length.
        EXPECT_EQ(line, "node" + k.shown + std::string(19 - 4 - k.shown.size(), ' ') + "net" + k.shown +
                            std::string(38 - 19 - 3 - k.shown.size(), ' ') + "rg" + k.shown + " (svc" + k.shown +
                            ")\n");
    }
}

TEST(ServiceLabels, ActiveLabelOnAnInterface) {
    std::string stanzas = group("rg1", "node1 node2", "OHN") + resource("rg1", "SERVICE_LABEL", "sa") +
                          adapter("node1", "sa", "service", 21);
    struct Case {
        const char *name, *line;
        int active;
    } cases[] = {{"between blanks", "eth10 1500 192.0.2.0 192.0.2.21 0 0 0 0 0\n", 1},
                 {"ending its line", "eth10 1500 192.0.2.0 192.0.2.21\n", 0},
                 {"another address", "eth0 1500 192.0.2.0 192.0.2.211 0 0\n", 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CheckRun run;
        run.config = definition_stanzas(3) + stanzas + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
        FixtureNode n1{"node1", {}, {}};
        // Stands in for what node1 would answer, so the interface table is under the test's
        // control; node2 is given no such bytes.
        n1.results[34].bytes = k.line;
        run.nodes = {n1, FixtureNode{"node2", {}, {}}};
        run.body = [](global_data *gd) {
            // The return value would otherwise be lost inside the run, so it is printed and then
            // looked up in the captured standard output.
            std::printf("active=%d\n", check_IP_service_label_active(gd, "node1", "rg1"));
        };
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_NE(o.out.find("active=" + std::to_string(k.active)), std::string::npos) << o.out;
        // The return value and the warning have to agree: one message when the function returns 1,
        // none when it returns 0. The interface name comes from the start of the matching line.
        EXPECT_EQ(count(o.err, "WARNING: node1 has an active aliased service IP label sa \nattached to physical "
                               "interface: eth10. This service IP label \nis part of resource group rg1, which is in "
                               "the OFFLINE state\non node node1.\n"),
                  k.active)
            << o.err;
    }
}

TEST(ServiceLabels, SiteLabelsFollowTheClusterConfiguration) {
    // The cluster: an aliasing network, two sites, rg1's shared label only
    // on site s1.  "/etc/objrepos" holds other classes of those names.
    const std::string cluster =
        second_network(true) + "ORVEXsite:\n\tname = s1\n\tnodelist = node1\n\nORVEXsite:\n\tname = s2\n\tnodelist = "
        "node2\n\n" + resource("rg1", "SERVICE_LABEL", "sh1") +
        "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_02\n\tnodename = \n\tip_label = sh1\n\tfunction = "
        "shared\n\tidentifier = 198.51.100.50\n\tnetmask = 255.255.255.0\n\tsitename = s1\n\n";
    // Ends just before the list of sites, so one case can require that no hint of this kind is
    // given and the other can append the exact list it expects.
    const std::string hint = "WARNING: To make your applications highly available in case of complete site down, define "
                             "a site-specific service IP label for the following sites: ";
    // A third site is more than the check knows: it says so and gives no
    // hint.
    {
        SCOPED_TRACE("three sites");
        CheckRun run;
        // All that differs from the two-site configuration is the extra object s3; it reuses
        // node2, so no further node is needed.
        run.config = definition_stanzas(2) + cluster + "ORVEXsite:\n\tname = s3\n\tnodelist = node2\n\n" +
                     logs_stanza(MONDRA_DEFAULT_LOG_DIR);
        run.definition = false;
        run.nodes = {FixtureNode{"node1", {}, {}}};
        run.body = [](global_data *) { chk_data_net(); };
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(count(o.err, "chk_ipat_site_labels: Too many sites: "), 1) << o.err;
        EXPECT_EQ(count(o.err, hint), 0) << o.err;
        EXPECT_EQ(o.status, 0) << o.err;
    }
    // The same result is expected with and without the second set of classes, which shows that
    // they have no influence on the check.
    for (bool other_os_classes : {false, true}) {
        SCOPED_TRACE(other_os_classes);
        CheckRun run;
        run.config = definition_stanzas(2) + cluster + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
        // Same network name but with alias 0, the opposite of the cluster's own entry. A check
        // reading from the wrong directory would find a network that does not alias, and its
        // answer could change.
        if (other_os_classes)
            run.os_config = "ORVEXnetwork:\n\tname = net_ether_02\n\tattr = public\n\tnetwork_id = 2\n\tnimname = "
                            "ether\n\talias = 0\n\tnetmask = 255.255.255.0\n\n";
        run.definition = false;
        run.nodes = {FixtureNode{"node1", {}, {}}};
        run.body = [](global_data *) {
            // Setting a path returns the one in force until then, so this is how the current path
            // is read. The next line puts it back at once and frees the default path returned by
            // that second call; before stays allocated until it has been printed.
            char *before = vyr_set_path(CL_DEFAULT_VYRDIR);
            std::free(vyr_set_path(before));
            chk_data_net();
            // Same reading after the check. If chk_data_net switched the path and did not restore
            // it, this string would differ from before.
            char *after = vyr_set_path(CL_DEFAULT_VYRDIR);
            std::printf("before=%s after=%s\n", before, after);
            std::free(vyr_set_path(after));
            std::free(before);
        };
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        // s1 has its own label, so only s2 is listed, followed by the group concerned in
        // parentheses. The blank before the newline is part of the format.
        EXPECT_EQ(count(o.err, hint + "s2 (rg1) \n"), 1) << o.err;
        size_t b = o.out.find("before="), a = o.out.find(" after=");
        // Must come before the substrings: with npos the offsets below would be meaningless. Both
        // markers come from one printf, so finding the second implies the first is there too.
        ASSERT_NE(a, std::string::npos) << o.out;
        // Both markers are 7 characters long, hence the two offsets. The first value runs up to "
        // after=" and the second up to the end of the line.
        EXPECT_EQ(o.out.substr(b + 7, a - b - 7), o.out.substr(a + 7, o.out.find('\n', a) - a - 7)) << o.out;
        EXPECT_EQ(o.status, 0) << o.err;
    }
}

// Stored names in the label, site-label and server messages: a site, group,
// label or server name holding ESC[J, U+009B in UTF-8 and a CR is shown
// escaped, whole, and the message's own line end stays.
TEST(ServiceLabels, StoredNamesInTheirMessagesAreEscaped) {
    // The same controls as in the group-policy test but without the tab, since these messages are
    // about what must be escaped.
    const std::string odd = "\x1b[J\xc2\x9b\r", shown = "\\x1b[J\\xc2\\x9b\\r";
    const std::string pers_label = "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = \n\tip_label = "
                                   "svc1\n\tfunction = shared\n\tidentifier = 192.0.2.50\n\tnetmask = 255.255.255.0\n"
                                   "\tmax_aliases = 259\n\n";
    // Two sites, the group's shared label only on the first.
    const std::string sites =
        second_network(true) + "ORVEXsite:\n\tname = s1\n\tnodelist = node1\n\nORVEXsite:\n\tname = \"s2" + odd +
        "\"\n\tnodelist = node2\n\n" + resource("\"rg1" + odd + "\"", "SERVICE_LABEL", "sh1") +
        "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_02\n\tnodename = \n\tip_label = sh1\n\tfunction = "
        "shared\n\tidentifier = 198.51.100.50\n\tnetmask = 255.255.255.0\n\tsitename = s1\n\n";
    // 240 letters and 6 bytes of controls make 246 bytes, too long for the lookup. Escaped, the
    // controls take 16 characters, so the message has to carry a name of 256 characters without
    // cutting its end.
    const std::string long_server = std::string(240, 'a') + odd;
    struct Case {
        const char *what;
        // Holding a complete run lets one table mix checks started by row with functions called
        // directly, which need different node counts and settings.
        CheckRun run;
        std::string says;
    };
    // Prepares the same kind of run as run_row but returns it unstarted, so that it can be stored
    // in the table.
    auto row = [](const std::string &name, const std::string &stanzas) {
        CheckRun run;
        run.config = definition_stanzas(3) + stanzas + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
        run.nodes = {FixtureNode{"node1", {}, {}}, FixtureNode{"node2", {}, {}}, FixtureNode{"node3", {}, {}}};
        run.rows = {name};
        return run;
    };
    // For functions that are not reached through a row. Everything the callback needs must be
    // captured by value, as long_server is, because it runs later, when the loop below starts the
    // case.
    auto body = [](const std::string &stanzas, std::function<void(global_data *)> f) {
        CheckRun run;
        run.config = definition_stanzas(2) + stanzas + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
        run.definition = false;
        run.nodes = {FixtureNode{"node1", {}, {}}};
        run.body = std::move(f);
        return run;
    };
    const Case cases[] = {
        {"a service label without its interface",
         row("resource.ver_resource_chk_anticolloc_pers_IP", resource("rg1", "SERVICE_LABEL", "svc" + odd)),
         "VYR structure is broken, found 0 of svc" + shown + " ORVEXadapters!\n"},
        {"a service label's group missing",
         row("resource.ver_resource_chk_anticolloc_pers_IP",
             resource("\"rg9" + odd + "\"", "SERVICE_LABEL", "svc1") + pers_label),
         "VYR structure is broken, found 0 of rg9" + shown + " ORVEXgroups!\n"},
        {"a site without a site-specific label", body(sites, [](global_data *) { chk_data_net(); }),
         "for the following sites: s2" + shown + " (rg1" + shown + ") \n"},
        {"an application server name too long to look up",
         body("", [long_server](global_data *) { isAppMonitorDefined(long_server.c_str()); }),
         "ERROR: application server name invalid \"" + std::string(240, 'a') + shown + "\"\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const CheckOutcome o = run_checks(k.run);
        ASSERT_EQ(o.setup_error, "");
        // The expected text ends with the message's own newline, so this also proves that the
        // escaping stops at the stored name and leaves the line end alone.
        EXPECT_EQ(count(o.err, k.says), 1) << o.err;
        EXPECT_EQ(o.err.find_first_of("\r\x1b\x9b"), std::string::npos) << o.err;
    }
}

}  // namespace
