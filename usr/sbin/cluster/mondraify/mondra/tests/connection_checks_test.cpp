// The connection and share checks' readers of node lines and their text
// helpers, on the check fixture (rows 39, 43 and 46's node lines; row 64's
// words).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "mondra_collectors.h"
#include "mondra_connection_checks.h"
#include "mondra_globals.h"

using namespace mondra_test;

namespace {

// The tail of the message, behind the reader's name. Searched alone it finds the error of any
// reader; with "ERROR: " and a name in front, that of one.
const char kBadData[] = ": internal error\nBad data format from node: node1\n";

std::string group(const std::string &name, const std::string &nodes, const std::string &startup = "OHN") {
    return "ORVEXgroup:\n\tgroup = " + name + "\n\tnodes = \"" + nodes + "\"\n\tstartup_pref = " + startup + "\n\n";
}

TEST(ConnectionText, ValuesSharesAndStartupFiles) {
    // The first '%' becomes ':' and later ones stay, so "%a%b/s" gives realm ":a%b". Repeated
    // slashes count as one and the service ends at the next slash, so "R1%x//svc1/more" gives
    // "svc1". A value without '%', without '/' or with nothing after the slash is refused.
    struct Value {
        const char *value;
        bool usable;
        const char *realm, *service;
    } values[] = {
        {"R1%x/svc1", true, "R1:x", "svc1"},
        {"R1%x//svc1/more", true, "R1:x", "svc1"},
        {"%a%b/s", true, ":a%b", "s"},
        {"no-percent/svc", false, "", ""},
        {"R1%no-slash", false, "", ""},
        {"R1%x/", false, "", ""},
    };
    for (const Value &v : values) {
        std::string realm, service;
        EXPECT_EQ(mondra_conn::parse_qgate_value(v.value, &realm, &service), v.usable) << v.value;
        // The outputs are compared only for accepted values; for refused ones the test demands
        // nothing of them.
        if (v.usable) {
            EXPECT_EQ(realm + "|" + service, std::string(v.realm) + "|" + v.service) << v.value;
        }
    }
    // One value may carry a file part, %f%...%, and a queue part, %p%...%, and each function picks
    // out its own. The "()" behind a queue name is optional and dropped. A value with neither part
    // gives two empty strings.
    struct Share {
        const char *value, *file, *queue;
    } shares[] = {
        {"%f%/data/x%", "/data/x", ""},
        {"%p%q1()%", "", "q1"},
        {"%p%q1%", "", "q1"},
        {"%f%/data/x%%p%q2()%", "/data/x", "q2"},
        {"plain", "", ""},
    };
    for (const Share &s : shares) {
        EXPECT_EQ(mondra_conn::pelnet_file_share(s.value), s.file) << s.value;
        EXPECT_EQ(mondra_conn::pelnet_print_queue(s.value), s.queue) << s.value;
    }
    setenv("CONN_TEST_SHARE", "/data/y", 1);
    unsetenv("CONN_TEST_UNSET");
    // 0 means inside, -1 outside. The match must end at a path component, so "/data2/x" is not in
    // "/data", while a trailing slash on the file system makes no difference. A share starting
    // with '$' is looked up in the environment, hence the variables set above; an unset one is
    // outside.
    struct Fs {
        const char *fs, *share;
        int rc;
    } systems[] = {
        {"/data", "/data/x", 0},          {"/data", "/data", 0},
        {"/data", "/data2/x", -1},        {"/data", "/mnt/data/x", -1},
        {"/data/", "/data/x", 0},         {"/", "/anything", 0},
        {"/data", "$CONN_TEST_SHARE", 0}, {"/data", "$CONN_TEST_UNSET", -1},
        {"", "/data", -1},
    };
    for (const Fs &f : systems)
        EXPECT_EQ(is_file_share_in_filesystem(f.fs, f.share), f.rc) << f.fs << " " << f.share;
    // A '#' hides only what follows it on the same line: "x # y vqstart" is inactive, but "echo
    // vqstart # later comment" counts as a start, and so does a line below a comment.
    struct Boot {
        const char *text;
        bool active;
    } boots[] = {
        {"vqstart -a\n", true},           {"  /usr/vq/vqstart &\n", true},
        {"# vqstart\n", false},           {"x # y vqstart\n", false},
        {"vqstop\n#vqstart\n", false},    {"#off\nvqstart\n", true},
        {"", false},                      {"echo vqstart # later comment", true},
    };
    for (const Boot &b : boots) EXPECT_EQ(mondra_conn::starts_qgate_at_boot(b.text), b.active) << b.text;
    EXPECT_STREQ(get_ref_type("vqvref"), "volume reference");
    EXPECT_STREQ(get_ref_type("vqpref"), "printer reference");
    EXPECT_STREQ(get_ref_type("vqattach"), "attach point");
    EXPECT_STREQ(get_ref_type("other"), "");
    char text[] = "  a1  a2 a3 a4";
    char *w[3];
    // Four words meet room for three: the fourth is left out and the count stays at 3. Leading and
    // doubled blanks yield no empty words. The assertion is fatal because the pointers read next
    // are set only by this call.
    ASSERT_EQ(make_array_of_strings(w, 3, text), 3);
    EXPECT_STREQ(w[0], "a1");
    EXPECT_STREQ(w[2], "a3");
}

// Each reader over one node's lines: what it reports and where it stops.
TEST(ConnectionLines, ReadersOfNodeLines) {
    struct Case {
        const char *name;
        int collector;
        std::string bytes;
        std::string row;           // a row reading them, or "" for the body below
        std::string config;        // the row's classes
        std::string error_of;      // the reader named by error 11; "" for none
        int errors;                // how often
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    };
    // Two services are configured, so a case can leave one out of the node's lines and expect it
    // to be reported missing. R1%x here corresponds to R1:x in those lines.
    const std::string conn = group("rg1", "node1") +
                             resource_stanza("rg1", "QEN_CONNECTIONS_SERVICES", "R1%x/svc1") +
                             resource_stanza("rg1", "QEN_CONNECTIONS_SERVICES", "R2%x/svc2");
    const std::string sna = group("rg1", "node1") + resource_stanza("rg1", "COMMUNICATION_LINKS", "L1") +
                            "ORVEXcommlink:\n\tlink_name = L1\n\tsvc_type = sna\n\n"
                            "ORVEXsna:\n\tlink_name = L1\n\tdlc = dlc1\n\tports = \"p1 p2\"\n\tlink_stations = s1\n\n";
    // Most cases put a malformed line before a good one and check that the good one has no effect.
    // For collector 53, tbserver stands before the bad line and is reported, while zehserver
    // stands after it and is not. For collector 58 the search for q1 ends at "q1:", so the later
    // "q1:0" is never reached and q1 prints 0, while q0 was found earlier and prints 1.
    std::vector<Case> cases = {
        {"collector 51: a short line ends the reading", COLLECTOR_CUSTOM_GATE_PROBE,
         "R1:x,svc1\nR2:x,svc2,0\n", "resource.ver_chk_qgate", conn, "ver_chk_qgate", 2, {},
         {"Connections service R2:x/svc2 is not defined"}},
        {"collector 51: status 1 and a missing service", COLLECTOR_CUSTOM_GATE_PROBE, "R1:x,svc1,1\n",
         "resource.ver_chk_qgate", conn, "", 0,
         {"Connections service R1:x/svc1 is not defined on node node1.\n",
          "Connections service R2:x/svc2 is not defined on node node1.\n"},
         {}},
        {"collector 52: a line lacking its reference", COLLECTOR_CUSTOM_QGATE_REFS,
         "R1:x,svc1,vqvref,v1\nR1:x,svc1,vqpref\nR1:x,svc1,vqpref,p9\n", "resource.ver_chk_qgate", conn,
         "ver_get_qgate_ref", 1, {}, {"'p9'"}},
        {"collector 52: an empty line", COLLECTOR_CUSTOM_QGATE_REFS, "\nR1:x,svc1,vqvref,v1\n",
         "resource.ver_chk_qgate", conn, "ver_get_qgate_ref", 1, {}, {}},
        {"collector 53: a line without a status", COLLECTOR_CUSTOM_QGATE_INIT,
         "/etc/rc.tbserver:0\n/etc/rc.wqserver\n/etc/rc.zehserver:0\n", "resource.ver_chk_qgate", conn,
         "ver_chk_qgate_init", 1, {"The file: /etc/rc.tbserver on node: node1 might start"},
         {"/etc/rc.zehserver on node"}},
        {"collector 13: a line without ':'", COLLECTOR_COMMAND_QUERY_SNA_PORTS, "p1:dlc1\np2\n",
         "resource.ver_chk_hacommlink", sna, "ver_chk_hacommlink", 1, {}, {"One of the ports"}},
        {"collector 14: a line without ':'", COLLECTOR_COMMAND_QUERY_SNA_LINKS, "s1\n",
         "resource.ver_chk_hacommlink", sna, "ver_chk_hacommlink", 1, {}, {"One of the links"}},
        {"collector 58: a line without a status ends the search", COLLECTOR_CUSTOM_PRINT_QUEUE_STATUS,
         "q0:0\nq1:\nq1:0\n", "", "", "", 0, {"q0=1 q1=0"}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CheckRun run;
        run.config = node_stanza("node1") + k.config;
        run.definition = false;
        run.nodes = {FixtureNode{"node1", {}, {}}};
        // The SNA link's other collectors as a complete node has them.
        run.nodes[0].results[COLLECTOR_COMMAND_QUERY_SNA_DLCS].bytes = "dlc1\n";
        // These are well-formed answers for every case, so that only the collector under test can
        // cause an error. The case's own bytes must be assigned after them, since they replace one
        // of these entries.
        run.nodes[0].results[COLLECTOR_COMMAND_QUERY_SNA_PORTS].bytes = "p1:dlc1\np2:dlc1\n";
        run.nodes[0].results[COLLECTOR_COMMAND_QUERY_SNA_LINKS].bytes = "s1:p1\n";
        run.nodes[0].results[COLLECTOR_CUSTOM_GATE_PROBE].bytes = "R1:x,svc1,0\nR2:x,svc2,0\n";
        run.nodes[0].results[k.collector].bytes = k.bytes;
        if (!k.row.empty()) run.rows = {k.row};
        // No row reads collector 58 here, so the body calls the function directly and prints both
        // answers, which are then looked for in the captured output like any other message.
        if (k.row.empty())
            run.body = [](global_data *gd) {
                std::printf("q0=%d q1=%d", mondra_conn::print_queue_usable(gd, 0, "q0"),
                            mondra_conn::print_queue_usable(gd, 0, "q1"));
            };
        CheckOutcome o = run_checks(run);
        // A setup error ends the whole test, not just this case, so the remaining cases do not
        // run.
        ASSERT_EQ(o.setup_error, "");
        std::string all = o.out + o.err;
        // A case that names no reader must be free of bad data errors from every reader. Otherwise
        // the named reader's error must appear exactly the stated number of times.
        if (k.error_of.empty())
            EXPECT_EQ(count_of(all, kBadData), 0) << all;
        else
            EXPECT_EQ(count_of(all, "ERROR: " + k.error_of + kBadData), k.errors) << all;
        for (const std::string &s : k.shown) EXPECT_NE(all.find(s), std::string::npos) << s << "\n" << all;
        for (const std::string &s : k.absent) EXPECT_EQ(all.find(s), std::string::npos) << s << "\n" << all;
    }
}

}  // namespace
