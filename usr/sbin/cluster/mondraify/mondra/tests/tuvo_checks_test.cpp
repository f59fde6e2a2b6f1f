// Row 70: the parallel file system against the configuration, on the check
// fixture with the stand-ins of its listing commands.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_group_checks.h"
#include "mondra_storage_checks.h"
#include "orvex_classes.h"
#include "standins.h"

using namespace mondra_test;

namespace {

std::string tuvo(const std::string &node, int host, const std::string &version = "1.2") {
    // Only node, last address byte and version vary, so two stanzas can disagree on nothing else.
    // The closing blank line lets calls be joined with +.
    return "ORVEXtuvo:\n\ttuvo_clusterid = tc1\n\ttuvo_version = " + version +
           "\n\tnodeset_name = ns1\n\ttuvo_network = net_ether_01\n\tidentifier = 192.0.2." + std::to_string(host) +
           "\n\tinterfacename = eth0\n\tnodename = " + node + "\n\n";
}

class Tuvo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(standins::install(), "");
        std::filesystem::create_directories(CL_STANDIN_DIR);
        // One TUVO file system on one disk, datasd (volume group datavg).
        write_file(standins::file("qmountdefs", "out"), "/home:/dev/hd1:jfs2:rw\n/tvfs1:/dev/tvfs1:tvfs:rw\n");
        write_file(standins::file("tvcommon", "out"), "datasd\n");
        write_file(standins::file("qdiskenum", "out"), "hdisk1 rootsd\nhdisk3 datasd\n");
        // The cases share one record of calls, as SetUp runs once for the whole table. Removing it
        // keeps an earlier run from satisfying the final getDiskNames check.
        std::filesystem::remove(standins::file("tvcommon", "calls"));
    }
    static CheckOutcome run_row(const std::string &stanzas) {
        CheckRun run;
        // Three nodes are defined whatever the case passes, so leaving out node3's stanza is what
        // makes it a node being added.
        run.config = definition_stanzas(3) + stanzas + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
        run.nodes = {FixtureNode{"node1", {}, {}}, FixtureNode{"node2", {}, {}}, FixtureNode{"node3", {}, {}}};
        run.rows = {"resource.get_general_resource_data", "resource.verify_tuvo_configuration"};
        return run_checks(run);
    }
};

TEST_F(Tuvo, Cases) {
    const std::string all = tuvo("node1", 11) + tuvo("node2", 12) + tuvo("node3", 13);
    struct Case {
        const char *name;
        std::string stanzas;
        std::vector<std::string> shown;   // in this order
        std::vector<std::string> absent;
        // Serves as both the expected number of "ERROR: " texts and the expected status.
        int errors;
    } cases[] = {
        {"not configured", "", {}, {"ERROR:"}, 0},
        {"every node named, no group uses it", all, {}, {"ERROR:", "has been added"}, 0},
        {"two versions", tuvo("node1", 11) + tuvo("node2", 12, "1.3") + tuvo("node3", 13),
         {"ERROR: TUVO configuration data does not match.\n"}, {}, 1},
        {"a group uses its volume group",
         tuvo("node1", 11) + tuvo("node2", 12) + resource_stanza("rg1", "VOLUME_GROUP", "datavg"),
         {"ERROR: 'rg1' resource group is using 'datavg' TUVO volume group. \n"}, {"has been added"}, 1},
        {"a group uses its file system", all + resource_stanza("rg1", "FILESYSTEM", "tvfs1"),
         {"ERROR: 'rg1' resource group is using 'tvfs1' TUVO Filesystem. \n"}, {}, 1},
        {"a node being added", tuvo("node1", 11) + tuvo("node2", 12),
         {"'node3' has been added to the ORVEX cluster configuration.",
          "ERROR: Local qdisk information NOT FOUND!!\n",
          "ERROR: qdisks that belong to 'node3' are either not configured or not avaialble.\n"},
         {}, 2},
        {"an address naming no interface", tuvo("node1", 99) + tuvo("node2", 98),
         {"ERROR: TUVO cluster is using 'net_ether_01' network. \nNone of the adapters"}, {}, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CheckOutcome o = run_row(k.stanzas);
        // A setup failure returns from the whole test, so the remaining cases are not run.
        ASSERT_EQ(o.setup_error, "");
        size_t at = 0;
        for (const std::string &s : k.shown) {
            size_t found = o.err.find(s, at);
            EXPECT_NE(found, std::string::npos) << s << "\n" << o.err;
            // Moving past each match enforces the order. After a miss the position stays, so later
            // texts are still looked for.
            if (found != std::string::npos) at = found + s.size();
        }
        for (const std::string &s : k.absent) EXPECT_EQ(count(o.err, s), 0) << s << "\n" << o.err;
        EXPECT_EQ(count(o.err, "ERROR: "), k.errors) << o.err;
        EXPECT_EQ(o.status, k.errors);
    }
    // The disk names reach the listing command as one argument each.
    EXPECT_NE(read_file(standins::file("tvcommon", "calls")).find("getDiskNames\ttvfs1\n"), std::string::npos);
}

TEST(TuvoText, NetworkKindFromTheFirstAddressFound) {
    // The first row names no interface, the second a node-bound one.
    CheckRun run;
    run.config = definition_stanzas(2) +
                 "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = node1\n\tip_label = nb1\n"
                 "\tfunction = service\n\tidentifier = 192.0.2.77\n\tnetmask = 255.255.255.0\n\tnodebound = 1\n\n" +
                 logs_stanza(MONDRA_DEFAULT_LOG_DIR);
    run.nodes = {FixtureNode{"node1", {}, {}}};
    run.body = [](global_data *) {
        // Zeroed rows leave every unset field an empty string; only the first row names a network.
        ORVEXtuvo rows[2] = {};
        std::snprintf(rows[0].identifier, sizeof rows[0].identifier, "192.0.2.99");
        std::snprintf(rows[1].identifier, sizeof rows[1].identifier, "192.0.2.77");
        std::snprintf(rows[0].tuvo_network, sizeof rows[0].tuvo_network, "net_ether_01");
        // With both rows, .99 matches nothing and .77 matches node1's adapter, giving 0. With the
        // first row alone the result is -1 and the one network error expected below. A null
        // pointer or zero count gives -1 too, without adding an error.
        std::printf("kinds %d %d %d %d\n", getNetworkType(rows, 2), getNetworkType(rows, 1), getNetworkType(nullptr, 2),
                    getNetworkType(rows, 0));
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_NE(o.out.find("kinds 0 -1 -1 -1\n"), std::string::npos) << o.out << o.err;
    EXPECT_EQ(count(o.err, "ERROR: TUVO cluster is using 'net_ether_01' network."), 1) << o.err;
}

TEST(TuvoText, TrimAndRemoveDev) {
    // The third column is removeDev applied to the already trimmed text. One newline at most is
    // dropped, so "a\n\n" keeps one, and "//x" loses both slashes only in the second step.
    struct Case {
        const char *in, *trimmed, *removed;
    } cases[] = {{"/dev/tvfs1\n", "/dev/tvfs1", "tvfs1"}, {"//x", "//x", "x"}, {"a\n\n", "a\n", "a\n"}, {"", "", ""}};
    for (const Case &k : cases) {
        std::string t = k.in;
        trim(t.data());
        // The helpers edit the buffer in place and t.size() does not change, so the comparison
        // reads up to the first NUL.
        EXPECT_STREQ(t.c_str(), k.trimmed);
        removeDev(t.data());
        EXPECT_STREQ(t.c_str(), k.removed);
    }
}

}  // namespace
