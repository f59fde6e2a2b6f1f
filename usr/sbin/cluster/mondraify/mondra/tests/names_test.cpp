// Topology rows on names and system files (4, 13, 14, 23 to 25, 28),
// through the check fixture.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cl_objects.h"
#include "mondra_collectors.h"
#include "mondra_run.h"
#include "mondra_topology.h"
#include "standins.h"
#include "topology_fixture.h"
#include "text_match.h"

namespace {

using namespace mondra_test;

// The row reads each node's copy of the group file. node1 keeps a good copy throughout, so a
// reported error can come from node2 alone. The cases fix what counts as a match: the text before
// the first ':' must equal the whole group name. So "orvexx" does not match, and a line without
// ':' defines no group even if it reads "orvex".
TEST(NameRows, TheOrvexGroupOnEveryNode) {
    struct Case {
        const char *what;
        std::string group_file;  // node2's; node1 always has the group
        bool error;
    } cases[] = {
        {"the group", "root:x:0:\norvex:x:300:\n", false},
        {"the group on the last line without a newline", "root:x:0:\norvex:!:300:", false},
        {"a longer name only", "root:x:0:\norvexx:x:301:\n", true},
        {"a line without ':' names nothing", "orvex\n", true},
        {"an empty file", "", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckRun r;
        r.config = node_stanza("node1") + node_stanza("node2");
        r.nodes = {{"node1", {}, {}}, {"node2", {}, {}}};
        r.nodes[0].results[COLLECTOR_FILE_ETC_GROUP].bytes = "orvex:x:300:root\n";
        r.nodes[1].results[COLLECTOR_FILE_ETC_GROUP].bytes = k.group_file;
        // The configuration holds nothing but the two node stanzas, so there is no cluster
        // definition for this run to use.
        r.definition = false;
        r.rows = {"topology.ver_topology_chk_security", "topology.ver_chk_etc_group"};
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        // The run's status is the number of errors, here 1 for the one node that lacks the group.
        EXPECT_EQ(o.status, k.error ? 1 : 0) << o.err;
        // The heading must appear once even though two rows run, whether or not the group is
        // found.
        EXPECT_EQ(count(o.log, "VERIFICATION NAME: topology.ver_topology_chk_security\n"), 1) << o.log;
        if (k.error) {
            EXPECT_NE(o.err.find("ERROR: Node: node2 does not have the user group \"orvex\"\ndefined in /etc/group.\n"
                                 "Please add the user group \"orvex\" to /etc/group.\n"),
                      std::string::npos)
                << o.err;
            // The error is counted against node2 and not against the cluster as a whole, so "All"
            // and node1 stay at 0.
            EXPECT_TRUE(in_order(o.log, {"SUMMARY REPORT", "All          0\n", "node1        0\n", "node2        1\n"}))
                << o.log;
        }
    }
}

// A result of 1 means the name is refused. The table allows ASCII letters, digits and '_' with a
// letter first, so "1ab" and "_a" fail while "Ab9" and "a_1" pass. The flag excuses '-' and
// nothing else: "a-b" turns from 1 to 0 with it, but a blank or a byte above 127 still gives 1. An
// empty name is accepted.
TEST(NameRows, TheNameRule) {
    struct Case {
        std::string name;
        int ignore_hyphen, result;
    } cases[] = {
        {"", 0, 0}, {"1ab", 0, 1}, {"a-b", 0, 1}, {"a-b", 1, 0}, {"a_1", 0, 0}, {"Ab9", 0, 0},
        {"a\xc3\xa9", 0, 1}, {"\xc3\xa9", 1, 1}, {"a b", 1, 1}, {"_a", 0, 1},
    };
    // The reference is not const so that data() yields a writable char pointer.
    for (Case &k : cases) {
        SCOPED_TRACE(k.name + " " + std::to_string(k.ignore_hyphen));
        EXPECT_EQ(ver_chk_user_defined_names(k.name.data(), k.ignore_hyphen), k.result);
    }
}

// The definition mixes two bad names with one that looks bad. "rg-1" fails because a resource
// group may not hold '-', "2boot" fails because of its leading digit, and the label "n1-boot"
// passes because '-' is excused in interface names.
TEST(NameRows, ObjectNamesOnceAProcess) {
    Def d;
    d.cluster().nim("ether").network("net_ether_01", "ether").node("node1").node("node2");
    d.adapter("node1", "net_ether_01", "n1-boot", "boot", "192.0.2.11");
    d.adapter("node2", "net_ether_01", "2boot", "boot", "192.0.2.12");
    d.s += "ORVEXgroup:\n\tgroup = \"rg-1\"\n\tnodes = \"node1 node2\"\n\n";
    // No rows are requested here, because the body below runs the row itself, twice in the same
    // process.
    CheckRun r = run_of(d, {"node1", "node2"}, {});
    r.body = [](global_data *) {
        // The index is looked up by name, so the test does not depend on where the row stands in
        // the table.
        int at = get_check_index_by_name("general.ver_topology_chk_names");
        mondra_run_row(at);
        mondra_run_row(at);
    };
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    // Two bad names give 2. The repeated call must not add to the count either.
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("ERROR: Invalid resource group name: rg-1. \n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("ERROR: Invalid Communication Interface Name or Service IP Label: 2boot. \n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("n1-boot"), std::string::npos) << o.err;
    // The second call writes nothing.
    EXPECT_EQ(count(o.log, "\nVerifying cluster name\n"), 1) << o.log;
    // The sections must come in this order: cluster, nodes, resource groups, networks, interfaces.
    // Each name is followed by its own verdict, as with the valid "topo" and the refused "rg-1".
    EXPECT_TRUE(in_order(o.log, {"\nVerifying cluster name\n", "topo\tPASS\n\n", "\nVerifying node names\n",
                                 "\nVerifying resource group names\n", "rg-1\tFAIL\n\n", "\nVerifying network names\n",
                                 "\nVerifying communication interface and service IP label names\n"}))
        << o.log;
}

// One IP label L of node1; the interface module is an IP one (gratarp 1)
// unless `gratarp` says otherwise.
Def hosts_def(int gratarp = 1) {
    Def d;
    d.cluster();
    // The module stanza is written out by hand so that it can carry the chosen gratarp.
    d.s += "ORVEXnim:\n\tname = ether\n\tdesc = Ethernet\n\taddrtype = 0\n\tgratarp = " + std::to_string(gratarp) +
           "\n\n";
    d.network("net_ether_01", "ether").node("node1").node("node2");
    d.adapter("node1", "net_ether_01", "L", "boot", "192.0.2.11");
    return d;
}

TEST(NameRows, HostTables) {
    struct Case {
        const char *what;
        std::string hosts;  // node2's collector 25
        std::string err;    // empty: nothing
    } cases[] = {
        {"the address with both names", "192.0.2.11:L:M\n", ""},
        {"the label on another address", "192.0.2.99:L\n",
         "ERROR: IP Label L associated with IP address '192.0.2.11' in the ORVEX\nconfiguration has conflicting IP "
         "Addresses specified in /etc/hosts:\n\tNode node2 has IP Address '192.0.2.99'\n"},
        {"the address with another name only", "192.0.2.11:M\n",
         "ERROR: /etc/hosts on node node2 contains IP address '192.0.2.11', but it does\nnot map to IP label 'L'.\n"},
        {"nothing", "127.0.0.1:localhost\n", "ERROR: Node node2 is missing entry '192.0.2.11 L' in the file /etc/hosts.\n"},
        {"an empty table", "", "ERROR: Node node2 is missing entry '192.0.2.11 L' in the file /etc/hosts.\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckRun r = run_of(hosts_def(), {"node1", "node2"}, {"topology.ver_topology_chk_etc_hosts"});
        // The collector's text has one line per address, the address first and its names after it,
        // all separated by ':'.
        r.nodes[0].results[COLLECTOR_COMMAND_ETC_HOSTS].bytes = "192.0.2.11:L\n";
        r.nodes[1].results[COLLECTOR_COMMAND_ETC_HOSTS].bytes = k.hosts;
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        // The empty table also yields a warning, yet the status stays 1, since warnings are not
        // counted.
        EXPECT_EQ(o.status, k.err.empty() ? 0 : 1) << o.err;
        if (!k.err.empty()) {
            EXPECT_NE(o.err.find(k.err), std::string::npos) << o.err;
        }
        // Both sides are truth values: the warning must appear for the empty table and must not
        // appear for any other, including the one that merely lacks the label.
        EXPECT_EQ(o.err.find("WARNING: No entries in /etc/hosts on node: node2.\n") != std::string::npos,
                  k.hosts.empty())
            << o.err;
    }
    // A module whose gratarp is 0 is no IP type: its labels need no entry,
    // whatever the table holds; with 1 the same table misses L.
    for (int gratarp : {0, 1}) {
        SCOPED_TRACE("gratarp " + std::to_string(gratarp));
        CheckRun r = run_of(hosts_def(gratarp), {"node1", "node2"}, {"topology.ver_topology_chk_etc_hosts"});
        // Both tables are wrong for L in different ways: node1 has no entry and node2 has L on
        // another address. With gratarp 1 that makes one error per node, 2 in all. With 0 neither
        // is reported and the address is not mentioned.
        r.nodes[0].results[COLLECTOR_COMMAND_ETC_HOSTS].bytes = "127.0.0.1:localhost\n";
        r.nodes[1].results[COLLECTOR_COMMAND_ETC_HOSTS].bytes = "192.0.2.99:L\n";
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, gratarp == 0 ? 0 : 2) << o.err;
        EXPECT_EQ(o.err.find("192.0.2.11") == std::string::npos, gratarp == 0) << o.err;
    }
    // An empty table that node2 could not read: the node's reason follows
    // the warning, once, and the labels are still reported missing.
    {
        CheckRun r = run_of(hosts_def(), {"node1", "node2"}, {"topology.ver_topology_chk_etc_hosts"});
        r.nodes[0].results[COLLECTOR_COMMAND_ETC_HOSTS].bytes = "192.0.2.11:L\n";
        // The bytes stay empty and only the error list is filled, which is how this run tells an
        // unreadable table from one that is merely empty.
        r.nodes[1].results[COLLECTOR_COMMAND_ETC_HOSTS].errors = {{99999, "The program P is missing on node node2.\n"}};
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_TRUE(in_order(o.err, {"WARNING: No entries in /etc/hosts on node: node2.\nThe program P is missing on "
                                     "node node2.\n",
                                     "ERROR: Node node2 is missing entry '192.0.2.11 L' in the file /etc/hosts.\n"}))
            << o.err;
        EXPECT_EQ(count(o.err, "The program P"), 1) << o.err;
    }
    // After 184 the node's other labels are still examined.
    Def d = hosts_def();
    // The second label belongs to node2, but node2's table must cover node1's label as well as its
    // own.
    d.adapter("node2", "net_ether_01", "N", "boot", "192.0.2.12");
    CheckRun r = run_of(d, {"node1", "node2"}, {"topology.ver_topology_chk_etc_hosts"});
    r.nodes[0].results[COLLECTOR_COMMAND_ETC_HOSTS].bytes = "192.0.2.11:L\n192.0.2.12:N\n";
    // For L the address is present under the name M, and for N there is no line at all. The first
    // finding must not end the loop over labels, so two errors are expected, in the order of the
    // labels.
    r.nodes[1].results[COLLECTOR_COMMAND_ETC_HOSTS].bytes = "192.0.2.11:M\n";
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_TRUE(in_order(o.err, {"contains IP address '192.0.2.11'", "missing entry '192.0.2.12 N'"})) << o.err;
}

// The client list holds addresses or names, one per line, and either form satisfies a label.
// Findings here are warnings, with the missing entries named in the log, so the status stays 0
// throughout.
TEST(NameRows, ClientHostLists) {
    const std::string k223 = "WARNING: There are IP labels known to ORVEX and not listed in file "
                             "/usr/kw/sbin/cluster/etc/roster.client on node: node2.";
    Def d = hosts_def();
    d.adapter("node2", "net_ether_01", "N", "boot", "192.0.2.12");
    // This standby label is in none of the lists, so a row that required it would report it in the
    // cases that name missing entries.
    d.adapter("node2", "net_ether_01", "S", "standby", "198.51.100.12");
    std::string long_list;
    for (int i = 0; i < 64; ++i) long_list += "10.0.0." + std::to_string(i) + "\n";
    long_list += "192.0.2.11\nL\n192.0.2.12\nN\nx\ny\n";
    struct Case {
        const char *what;
        std::string list;
        int warnings, missing;  // 223s, 181s
        bool empty_log;
    } cases[] = {
        {"an empty list", "", 1, 0, true},
        {"every label by address or name", "192.0.2.11\nN\n", 0, 0, false},
        {"one label missing", "192.0.2.11\n", 1, 1, false},
        {"every label in the last lines of a long list", long_list, 0, 0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckRun r = run_of(d, {"node2"}, {"topology.ver_topology_chk_roster_client"});
        r.nodes[0].results[COLLECTOR_COMMAND_ROSTER_CLIENT].bytes = k.list;
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, 0) << o.err;
        // One warning covers the whole node however many labels are missing. An empty list gives
        // the same single warning.
        EXPECT_EQ(count(o.err, k223), k.warnings) << o.err;
        EXPECT_EQ(count(o.log, "Node: node2 is missing entry"), k.missing) << o.log;
        EXPECT_EQ(count(o.log, "No entries in /usr/kw/sbin/cluster/etc/roster.client on node: node2.\n"),
                  k.empty_log ? 1 : 0)
            << o.log;
        EXPECT_EQ(o.log.find("'198.51.100.12 S'"), std::string::npos) << "standby labels are never required";
    }
    // Labels of a module whose gratarp is 0 are never required; with 1 the
    // same list misses N.
    for (int gratarp : {0, 1}) {
        SCOPED_TRACE("gratarp " + std::to_string(gratarp));
        Def g = hosts_def(gratarp);
        g.adapter("node2", "net_ether_01", "N", "boot", "192.0.2.12");
        CheckRun r = run_of(g, {"node2"}, {"topology.ver_topology_chk_roster_client"});
        r.nodes[0].results[COLLECTOR_COMMAND_ROSTER_CLIENT].bytes = "192.0.2.11\n";
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, 0) << o.err;
        // The value of gratarp doubles as the expected count: 0 means no warning and 1 means one,
        // for N. L is covered by its address in both rounds.
        EXPECT_EQ(count(o.err, k223), gratarp) << o.err;
        EXPECT_EQ(count(o.log, "Node: node2 is missing entry '192.0.2.12 N'"), gratarp) << o.log;
    }
}

// ---- Row 13 ----------------------------------------------------------------

const char kAlias[] = "topology.ver_topology_chk_alias";

// Builds the full text expected when a service label is on another subnet than the boot interface.
// The label, the network and the interface each appear twice, so the search also proves that they
// are not swapped.
std::string k35(const std::string &svc, const std::string &net, const std::string &boot) {
    return "ERROR: Service label: " + svc + " configured on network: " + net +
           " uses IP address takeover,\nthis label is incorrectly using a different subnet as interface '" + boot +
           "'.\nPlease place the service label '" + svc + "' on the same subnet as the configured\ninterface: " + boot +
           " on network: " + net + ".\n";
}

TEST(NameRows, AliasingTopologyAndServiceSubnets) {
    ASSERT_EQ(standins::install(), "");
    std::filesystem::create_directories(CL_STANDIN_DIR);
    // net_a: the service label of node2 against the boot interface of
    // node2 (the last node's entry counts); net_b likewise.
    auto def = [](const std::string &alias, const std::string &method_a, const std::string &svc_a,
                  const std::string &svc_b) {
        // The addresses decide the outcome. net_a lives on 192.0.2.x and net_b on 198.51.100.x,
        // while 203.0.113.x belongs to neither, so a service label placed there is on a different
        // subnet.
        Def d;
        d.cluster().nim("ether");
        // The aliasing flag and the monitor method are varied for net_a alone. net_b keeps its
        // defaults and shows that an exemption of net_a does not spread: with hb_over_alias and
        // both service labels misplaced, svc_b is still reported.
        d.network("net_a", "ether", "public", alias, "", "\tmonitor_method = " + method_a + "\n");
        d.network("net_b", "ether").node("node1").node("node2");
        d.adapter("node1", "net_a", "n1_a", "boot", "192.0.2.11").adapter("node2", "net_a", "n2_a", "boot", "192.0.2.12");
        d.adapter("node1", "net_b", "n1_b", "boot", "198.51.100.11").adapter("node2", "net_b", "n2_b", "boot", "198.51.100.12");
        d.adapter("node2", "net_a", "svc_a", "service", svc_a).adapter("node2", "net_b", "svc_b", "service", svc_b);
        return d;
    };
    struct Case {
        const char *what;
        Def def;
        // Each output line has a kind, a number, a quoted format and its arguments. The LOG line
        // must not become an error, while the ERR line is formatted with its argument: "Alias
        // problem on %s" with node2 gives "Alias problem on node2".
        std::string audit;             // pulseaddr_audit's output; "-": no program
        std::vector<std::string> err;  // in order
        int errors;
        bool skipped;                  // net_a's subnet test skipped
    } cases[] = {
        {"service labels on their boot subnets", def("0", "default", "192.0.2.50", "198.51.100.50"), "", {}, 0, false},
        {"a service label on another subnet", def("0", "default", "203.0.113.50", "198.51.100.50"), "",
         {k35("svc_a", "net_a", "n2_a")}, 1, false},
        {"another subnet with aliasing", def("1", "default", "203.0.113.50", "198.51.100.50"), "", {}, 0, false},
        {"heartbeat over aliases skips that network only",
         def("0", "hb_over_alias", "203.0.113.50", "203.0.113.51"), "", {k35("svc_b", "net_b", "n2_b")}, 1, true},
        {"the audit's own error", def("0", "default", "192.0.2.50", "198.51.100.50"),
         "LOG 9 \"audit started\"\nERR 7001 \"Alias problem on %s\" node2\n", {"ERROR: Alias problem on node2"}, 1,
         false},
        {"no audit program", def("0", "default", "192.0.2.50", "198.51.100.50"), "-",
         {"ERROR: Problems encountered while verifying cluster topology for IPAT using\n IP aliasing.\n"}, 1, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.audit == "-")
            std::remove(CL_PULSEADDR_AUDIT_PROG);
        else
            ASSERT_EQ(standins::install(), "");
        // The file is rewritten in each case, so no output is carried over from the one before.
        write_file(standins::file("pulseaddr_audit", "out"), k.audit == "-" ? "" : k.audit);
        CheckOutcome o = run_checks(run_of(k.def, {"node1", "node2"}, {kAlias}));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, k.errors) << o.err << o.log;
        // Counting the prefix catches errors beyond those listed in the case, which the ordered
        // search alone would let pass.
        EXPECT_EQ(count(o.err, "ERROR: "), k.errors) << o.err;
        EXPECT_TRUE(in_order(o.err, k.err)) << o.err;
        EXPECT_EQ(count(o.log, "Network net_a appears to be configured for heartbeat via aliasing, skip subnet check"),
                  k.skipped ? 1 : 0)
            << o.log;
    }
    // The last case removes the program, so it is put back with empty output for whatever runs
    // next.
    ASSERT_EQ(standins::install(), "");
    write_file(standins::file("pulseaddr_audit", "out"), "");
}

// ---- Row 23 ----------------------------------------------------------------

TEST(NameRows, ReservedWords) {
    const char kRow[] = "topology.ver_topology_chk_reserved_words";
    Def d;
    d.cluster().nim("ether").network("net1", "ether").node("node1").node("node2");
    d.adapter("node1", "net1", "n1_boot", "boot", "192.0.2.11").adapter("node2", "net1", "n2_boot", "boot", "192.0.2.12");
    // The three texts differ by the class of the object named, which lets a case tell which of a
    // network, a label or a node was matched.
    const std::string k170 = "ERROR: Reserved word is used for calling network: net1.\n";
    const std::string k171 = "ERROR: Reserved word is used for calling communication interface \nor service IP label: n1_boot.\n";
    const std::string k172 = "ERROR: Reserved word is used for calling node: node2.\n";
    std::filesystem::create_directories(std::filesystem::path(CL_RESERVED_WORDS_FILE).parent_path());
    // The cases define how a line becomes a word. Blanks are dropped even inside it, so " n e t 1
    // " matches net1. A line whose first character after blanks is '/' is a comment, and its other
    // words do not count. The comparison is exact in case, so "NET1" does not match net1.
    struct Case {
        const char *what;
        std::string words;             // the file; "-": none
        std::vector<std::string> err;  // in order
        int errors;
    } cases[] = {
        {"blanks inside and around a word", " n e t 1 \nother\n", {k170}, 1},
        {"a comment line", "  / net1 n1_boot\nother\n", {}, 0},
        {"the last line without a newline", "other\nnode2", {k172}, 1},
        {"case counts", "NET1\nNode2\nN1_BOOT\n", {}, 0},
        {"every class in its order", "node2\nn1_boot\nnet1\n", {k172, k171, k170}, 3},
        {"no file", "-", {"ERROR: Can't open the file containing the reserved words: " CL_RESERVED_WORDS_FILE ".\n"}, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The row opens the file at a fixed path, so the case has to change that file itself.
        if (k.words == "-")
            std::remove(CL_RESERVED_WORDS_FILE);
        else
            write_file(CL_RESERVED_WORDS_FILE, k.words);
        CheckOutcome o = run_checks(run_of(d, {"node1", "node2"}, {kRow}));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, k.errors) << o.err << o.log;
        EXPECT_EQ(count(o.err, "ERROR: "), k.errors) << o.err;
        EXPECT_TRUE(in_order(o.err, k.err)) << o.err;
        if (k.words != "-") {
            // Each word read is echoed in the log. The second half of the condition excuses the
            // case whose file does not contain "other".
            EXPECT_TRUE(in_order(o.log, {"\nVerifying that network, interface, IP label, and node names\nare not "
                                         "reserved words.\n",
                                         "\tRESERVED WORD: other\n"}) ||
                        k.words.find("other") == std::string::npos)
                << o.log;
            EXPECT_EQ(count(o.log, "\tRESERVED WORD: /"), 0) << o.log;
        }
    }
    // The installed list names none of the names the fixtures use.
    write_file(CL_RESERVED_WORDS_FILE, read_file(std::string(CL_SOURCE_DIR) + "/usr/sbin/cluster/etc/reserved_words"));
    CheckOutcome o = run_checks(run_of(d, {"node1", "node2"}, {kRow}));
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 0) << o.err;
    // Without this an empty or unreadable list would also pass the check above, because it would
    // match no name.
    EXPECT_GT(count(o.log, "\tRESERVED WORD: "), 10) << o.log;
}

}  // namespace
