// Check services on the check fixture: collected lines, configuration
// classes and the directory they leave current.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cl_get_nodes.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "mondra_remote.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_services.h"
#include "vyr_crit.h"

using namespace mondra_test;

namespace {

// Asks vyr_set_path for the current directory by passing null. The returned string is freed here
// after copying. The value -1 marks a failure and is no heap pointer, so it must not reach free;
// both it and null become "?".
std::string current_dir() {
    char *d = vyr_set_path(nullptr);
    std::string s = d && d != reinterpret_cast<char *>(-1) ? d : "?";
    if (d != reinterpret_cast<char *>(-1)) std::free(d);
    return s;
}

// vyr_set_path hands back the previous directory, which has to be freed unless the call failed
// with -1. A failure is not reported, so callers see it only through current_dir.
void select_dir(const char *dir) {
    char *was = vyr_set_path(dir);
    if (was != reinterpret_cast<char *>(-1)) std::free(was);
}

// Reads each collector's bytes the way a check does, passing every returned offset into the next
// call. For "a\nbb" the first call gives "a" and 2, just past the newline. The second gives "bb"
// and 5, one past the four bytes although no newline ends them, and the third gives -1.
TEST(CheckServices, DgetsSplitsCutsAndEnds) {
    // The size counts the terminating null: with 4, "abcdef" is cut to "abc" and reading resumes
    // at 3. In "abc\nd" the line fits exactly and its newline is consumed too, so the next offset
    // is 4 and no empty line appears in between.
    struct Case {
        int collector;
        const char *bytes;
        int size;
        const char *lines;  // "line(next offset)" per call, then -1
    } cases[] = {
        {8, "a\nbb", 64, "a(2) bb(5) -1"},
        {9, "abcdef\n", 4, "abc(3) def(7) -1"},
        {10, "", 64, "-1"},
        {11, "one\n\nthree\n", 64, "one(4) (5) three(11) -1"},
        {12, "abc\nd", 4, "abc(4) d(6) -1"},
        {13, "x", 1, "(0) "},  // no room: nothing copied, the offset does not move
    };
    CheckRun run;
    run.config = node_stanza("node1");
    run.definition = false;
    run.open_log = false;
    FixtureNode n{"node1", {}, {}};
    for (const Case &c : cases) n.results[c.collector] = CollectorData{c.bytes, {}, {}};
    run.nodes = {n};
    run.body = [&](global_data *gd) {
        for (const Case &c : cases) {
            std::string seen;
            char buf[64];
            int off = 0;
            // Eight calls are more than any case needs. The limit keeps the test finite if the end
            // were never reported.
            for (int calls = 0; calls < 8; ++calls) {
                int next = mondra_dgets(gd, buf, off, c.size, 0, c.collector);
                if (next < 0) {
                    seen += "-1";
                    break;
                }
                seen += std::string(buf) + "(" + std::to_string(next) + ") ";
                // An offset that did not move would return the same answer on every further call,
                // so the loop stops here. This is how the size 1 case ends, without a -1.
                if (next == off) break;
                off = next;
            }
            std::printf("%d:%s\n", c.collector, seen.c_str());
        }
        // Outside the run's nodes and collectors: no data.
        char buf[8];
        // The run has one node, so index 1 lies past the end, although collector 8 has data on
        // node 0. The other two calls use the valid node with numbers outside the collector range.
        std::printf("node 1:%d collector 0:%d collector 76:%d\n", mondra_dgets(gd, buf, 0, 8, 1, 8),
                    mondra_dgets(gd, buf, 0, 8, 0, 0), mondra_dgets(gd, buf, 0, 8, 0, 76));
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    std::string want;
    for (const Case &c : cases) want += std::to_string(c.collector) + ":" + c.lines + "\n";
    want += "node 1:-1 collector 0:-1 collector 76:-1\n";
    EXPECT_EQ(o.out, want) << o.err;
}

// The configuration directory holds node1 and node2; /etc/objrepos holds
// an ORVEXnode class of its own with another node.
TEST(CheckServices, VyrgetReadsTheRunsDirectoryAndLeavesTheCurrentOne) {
    // Each case expects "count:names". The value with a quote must stay one literal after
    // crit_equal: placed in the criteria unescaped, its quote would end the string and the like
    // '%' part would match both nodes instead of none.
    struct Case {
        const char *name;
        const char *classname;
        std::string criteria;  // "-": NULL
        const char *want;
    } cases[] = {
        {"all nodes", "ORVEXnode", "object=VERBOSE_LOGGING", "2:node1,node2"},
        {"quoted value", "ORVEXnode", vyr::crit_equal("name", "node2"), "1:node2"},
        {"value with a quote", "ORVEXnode", vyr::crit_equal("name", "x' or name like '%"), "0:null"},
        {"class file missing", "ORVEXtape", "-", "0:null"},
        {"no class name", "../ORVEXnode", "-", "0:null"},
    };
    CheckRun run;
    run.config = node_stanza("node1") + node_stanza("node2");
    run.os_config = node_stanza("osnode");
    run.definition = false;
    run.open_log = false;
    run.body = [&](global_data *) {
        // Removes the class file so that the ORVEXtape case really meets a missing one, which is
        // expected to give a count of 0 and null, not a failure.
        unlink(CL_DEFAULT_VYRDIR "/ORVEXtape");
        // Starting in CL_OS_VYRDIR matters because a class of the same name is there: a read from
        // the current directory would return osnode instead of node1 and node2. The second start
        // shows that the directory put back is the caller's and not a fixed one.
        for (const char *before : {CL_OS_VYRDIR, "/var/orvex"}) {
            select_dir(before);
            for (const Case &c : cases) {
                // Starts at -1 so that a call which never set the count would show up in the
                // output.
                int count = -1;
                char *list = mondra_vyrget(c.classname, c.criteria == "-" ? nullptr : c.criteria.c_str(), &count);
                std::string seen = std::to_string(count) + ":";
                if (list == nullptr) seen += "null";
                else if (list == reinterpret_cast<char *>(-1)) seen += "failed";
                else
                    for (int i = 0; i < count; ++i)
                        seen += std::string(i ? "," : "") + reinterpret_cast<ORVEXnode *>(list)[i].name;
                // Null may be passed to free, but the failure value -1 may not.
                if (list != reinterpret_cast<char *>(-1)) std::free(list);
                std::printf("%s|%s|%s\n", c.name, seen.c_str(), current_dir() == before ? "kept" : current_dir().c_str());
            }
        }
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    std::string want;
    for (int twice = 0; twice < 2; ++twice)
        for (const Case &c : cases) want += std::string(c.name) + "|" + c.want + "|kept\n";
    EXPECT_EQ(o.out, want) << o.err;

    // In the remote role the classes shipped with the request (in the
    // request's directory below the log directory) are read: here a copy of
    // the local class.
    run.body = [](global_data *) {
        // Switches to the remote role before any path is set up. The log path comes next because
        // the request's directory lies below it, and only then can the class file be copied there.
        mondraify_daemon = 1;
        set_mondraify_logpath("/var/orvex/shipped");
        const char *dir = mondra_request_dir();
        // Returning without output makes the comparison below fail, and avoids building a path
        // from null.
        if (dir == nullptr) return;
        std::filesystem::copy_file(CL_OS_VYRDIR "/ORVEXnode", std::string(dir) + "/ORVEXnode");
        // The directory selected here holds node1 and node2, so a single osnode in the result can
        // only come from the shipped copy. It is also the directory that must still be current
        // after the call.
        select_dir(CL_DEFAULT_VYRDIR);
        int count = 0;
        char *list = mondra_vyrget("ORVEXnode", "object=VERBOSE_LOGGING", &count);
        // The list is indexed only when exactly one object came back, so an empty or null result
        // prints "-".
        std::printf("%d:%s %s\n", count, count == 1 ? reinterpret_cast<ORVEXnode *>(list)[0].name : "-",
                    current_dir().c_str());
        std::free(list);
        mondra_remove_shipped_classes();
    };
    o = run_checks(run);
    EXPECT_EQ(o.out, "1:osnode " CL_DEFAULT_VYRDIR "\n") << o.err;
}

TEST(CheckServices, DirectoryGuardPutsBackWhatGetNodesChanged) {
    CheckRun run;
    run.config = node_stanza("node1") + "ORVEXgroup:\n\tgroup = rg1\n\tnodes = \"node1 node2\"\n\n";
    run.definition = false;
    run.open_log = false;
    run.body = [&](global_data *) {
        select_dir(CL_OS_VYRDIR);
        char names[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
        int count = 0;
        {
            // The inner block decides when the guard is destroyed: after the first print and
            // before the second. get_nodes leaves its own directory current, which the "inside"
            // line proves, so the "after" line shows a real restoration and not an unchanged
            // directory.
            VyrDirGuard guard;
            get_nodes(const_cast<char *>("rg1"), names, const_cast<char *>(CL_DEFAULT_VYRDIR), &count);
            std::printf("inside %s\n", current_dir().c_str());
        }
        std::printf("after %s\n", current_dir().c_str());
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.out, "inside " CL_DEFAULT_VYRDIR "\nafter " CL_OS_VYRDIR "\n") << o.err;
}

TEST(CheckServices, ClassCopiesAndTheirFirstFailure) {
    CheckRun run;
    // node2 is written first so that database order differs from alphabetical order. The extra
    // COMMUNICATION_PATH row for node1 must not be counted as another node, which keeps the count
    // at 2.
    run.config = node_stanza("node2") + node_stanza("node1") +
                 "ORVEXnode:\n\tname = node1\n\tobject = COMMUNICATION_PATH\n\tvalue = node1\n\n" +
                 logs_stanza(MONDRA_DEFAULT_LOG_DIR);
    run.definition = false;
    run.body = [](global_data *) {
        // With no adapters configured, the count is 0 and the pointer stays null, so the last two
        // numbers are 0 and 1.
        std::printf("%d:%s,%s %d %d\n", count_node, node_basic[0].name, node_basic[1].name, count_adapter,
                    adapter_basic == nullptr);
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    // The node list is the database's order of the VERBOSE_LOGGING rows.
    EXPECT_EQ(o.out, "2:node2,node1 0 1\n") << o.err;
    EXPECT_EQ(o.listing, (std::vector<std::string>{"mondraify.log", "pass/", "pass/node1/", "pass/node2/"}));

    // A class that cannot be read stops the copies with errors 10 and 4.
    run.env[VYR_ENV_INJECT_FAIL] = "read:ORVEXsite";
    run.body = [](global_data *) { std::printf("not reached\n"); };
    o = run_checks(run);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("ERROR: Can't vyrget ORVEXsite, error = 5916\n\nERROR: Unable to load HA VYRs into memory\n"),
              std::string::npos)
        << o.err;
}

// The caller takes the first word with strtok and fill_arr carries on from strtok's saved
// position, so no other strtok call may come in between. The count goes in as 1 and comes back as
// the number of words plus one: "a b  c" gives 4, since strtok skips the double space.
TEST(CheckServices, FillArrTakesTheRestOfTheWords) {
    CheckRun run;
    run.config = node_stanza("node1");
    run.definition = false;
    run.open_log = false;
    run.body = [](global_data *) {
        for (const char *text : {"one", "a b  c", "x y z w v u t s r q"}) {
            char buf[64];
            // strtok writes nulls into its argument, so each text is copied out of its literal
            // first.
            std::snprintf(buf, sizeof buf, "%s", text);
            int count = 1;
            char **words = fill_arr(std::strtok(buf, " "), &count);
            std::printf("%d:", count);
            // The count is one more than the number of words, hence the bound i + 1.
            for (int i = 0; i + 1 < count; ++i) std::printf("%s.", words[i]);
            std::printf("\n");
            std::free(words);
        }
    };
    CheckOutcome o = run_checks(run);
    EXPECT_EQ(o.out, "2:one.\n4:a.b.c.\n11:x.y.z.w.v.u.t.s.r.q.\n") << o.err;
}

// A small operating-system class of the nodes, cached per node.
struct OsObject {
    // These three integers take 12 bytes, which puts name at offset 12, attribute at 28 and value
    // at 44. The element table below repeats these offsets as plain numbers, so a change to a
    // field here must be made there too.
    int32_t _id, _reserved, _scratch;
    char name[16];
    char attribute[16];
    char value[16];
};
ClassElem os_elems[] = {
    {const_cast<char *>("name"), VYR_CHAR, 12, 16, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("attribute"), VYR_CHAR, 28, 16, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("value"), VYR_CHAR, 44, 16, nullptr, nullptr, 0, nullptr, -1, 0},
};
// The object size and the element count of 3 must agree with OsObject and os_elems.
Class os_class = {VYR_BEGIN_MAGIC, const_cast<char *>("TestSetting"), sizeof(OsObject), 3, os_elems, nullptr,
                  0, nullptr, nullptr, 0, 0, nullptr, 0, "", 0, VYR_END_MAGIC};

// Both nodes hold an en0 netaddr row, but with different values, so reading the other node's cache
// would show the wrong address. The extra state row on node1 checks that the criteria are applied,
// since its count must still be 1.
TEST(CheckServices, NodesCachedOperatingSystemClasses) {
    auto stanza = [](const char *name, const char *attribute, const char *value) {
        return std::string("TestSetting:\n\tname = ") + name + "\n\tattribute = " + attribute + "\n\tvalue = " +
               value + "\n\n";
    };
    CheckRun run;
    run.config = node_stanza("node1") + node_stanza("node2") + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
    run.definition = false;
    run.nodes = {FixtureNode{"node1", {}, {{&os_class, stanza("en0", "netaddr", "192.0.2.1") + stanza("en0", "state", "up")}}},
                 FixtureNode{"node2", {}, {{&os_class, stanza("en0", "netaddr", "192.0.2.2")}}}};
    run.body = [](global_data *gd) {
        for (int i = 0; i < gd->number_of_nodes; ++i) {
            int count = 0;
            std::string crit = vyr::crit_equal("attribute", "netaddr");
            char *list = cl_vyrget_opts(gd->nodedata[i]->nodename, const_cast<char *>("TestSetting"), QENvyrdir,
                                        crit.data(), &count, FROM_CACHE);
            // A failed read returns -1, which may be neither indexed nor freed, so it is handled
            // before both.
            if (list == reinterpret_cast<char *>(-1)) {
                std::printf("%s failed\n", gd->nodedata[i]->nodename);
                continue;
            }
            std::printf("%s %d %s\n", gd->nodedata[i]->nodename, count,
                        count ? reinterpret_cast<OsObject *>(list)[0].value : "-");
            std::free(list);
        }
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.out, "node1 1 192.0.2.1\nnode2 1 192.0.2.2\n") << o.err;
    // The cached class is stored in a directory of its own for each node, below pass/.
    EXPECT_NE(std::find(o.listing.begin(), o.listing.end(), "pass/node1/TestSetting"), o.listing.end());
    EXPECT_NE(std::find(o.listing.begin(), o.listing.end(), "pass/node2/TestSetting"), o.listing.end());
}

// Fourteen errors are offered to one record: two odd ones and twelve equal ones. Ten are kept, so
// only eight of the twelve fit and index 9 still holds 978. A null message gets the default text,
// both of the first two calls end with id 99999, and a null record is accepted without effect.
TEST(CheckServices, CollectorErrorKeepsTenAndDefaults) {
    xml_MondraData r{};
    mondra_collector_error(&r, nullptr, 5);
    mondra_collector_error(&r, "bad", -3);
    for (int i = 0; i < 12; ++i) mondra_collector_error(&r, "more", 978);
    mondra_collector_error(nullptr, "ignored", 1);
    // Stops the test here if fewer were stored, because the lines below index up to 9.
    ASSERT_EQ(r.nErrors, 10);
    EXPECT_STREQ(r.errors[0]->message, "Error occurred.");
    EXPECT_EQ(r.errors[0]->msgcat_id, 99999);
    EXPECT_EQ(r.errors[1]->msgcat_id, 99999);
    EXPECT_EQ(r.errors[1]->size, 3);
    EXPECT_EQ(r.errors[9]->msgcat_id, 978);
    EXPECT_EQ(r.errors[9]->nParameters, 0);
}

}  // namespace
