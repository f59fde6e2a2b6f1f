// Topology rows on names and system files (14, 28), through the check
// fixture.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "mondra_collectors.h"
#include "text_match.h"

namespace {

using namespace mondra_test;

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
        r.definition = false;
        r.rows = {"topology.ver_topology_chk_security", "topology.ver_chk_etc_group"};
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, k.error ? 1 : 0) << o.err;
        EXPECT_EQ(count(o.log, "VERIFICATION NAME: topology.ver_topology_chk_security\n"), 1) << o.log;
        if (k.error) {
            EXPECT_NE(o.err.find("ERROR: Node: node2 does not have the user group \"orvex\"\ndefined in /etc/group.\n"
                                 "Please add the user group \"orvex\" to /etc/group.\n"),
                      std::string::npos)
                << o.err;
            EXPECT_TRUE(in_order(o.log, {"SUMMARY REPORT", "All          0\n", "node1        0\n", "node2        1\n"}))
                << o.log;
        }
    }
}

}  // namespace
