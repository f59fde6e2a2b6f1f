// The status report's pure parts: option scan, query table, conversions,
// event-line selection, and the hand-over to another system's command.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mib_dump.h"
#include "scratch_dir.h"

namespace {

using namespace mibdump;

// Calls the report's helper functions inside the test process and compares their results with
// small tables of cases. argv_of turns a list of words into the argument vector that scan and
// delegate take; its pointers lead into the caller's strings, so those must stay alive and
// unchanged while it is used. log_of writes the logs for the event-line selection. The delegate
// test alone runs another program, a script it writes into a scratch directory and removes again.
std::vector<char *> argv_of(std::vector<std::string> &words) {
    std::vector<char *> v;
    for (std::string &w : words) v.push_back(w.data());
    v.push_back(nullptr);
    return v;
}

TEST(MibScan, OptionsAnywhereQueryLast) {
    struct Case {
        std::vector<std::string> words;
        bool named, local, have_dir;
        std::string dir, query;
    } cases[] = {
        {{"mib_dump", "-v", "cluster"}, true, false, false, "", "cluster"},
        {{"mib_dump", "cluster", "-l"}, false, true, false, "", "-l"},
        {{"mib_dump", "-d", "/x", "cluster"}, false, false, true, "/x", "cluster"},
        {{"mib_dump", "cluster", "-d"}, false, false, false, "", "-d"},
        // The word after -d is scanned too.
        {{"mib_dump", "-d", "-v", "node"}, true, false, true, "-v", "node"},
    };
    // The cases aren't const because argv_of needs writable strings. The count passed to scan
    // leaves out the closing null pointer. In {"cluster", "-l"} the last word counts twice, as the
    // option and as the query, while a final -d has no word after it and sets no directory.
    for (Case &c : cases) {
        SCOPED_TRACE(c.words.back());
        auto argv = argv_of(c.words);
        Options o = scan(static_cast<int>(c.words.size()), argv.data());
        EXPECT_EQ(o.named, c.named);
        EXPECT_EQ(o.local_only, c.local);
        EXPECT_EQ(o.have_dir, c.have_dir);
        EXPECT_EQ(o.dir, c.dir);
        EXPECT_EQ(o.query, c.query);
    }
}

TEST(MibScan, QueryTable) {
    const std::string root = kMibRoot;
    struct Case {
        std::string word;
        bool known;
        Query query;
    } cases[] = {
        {"cluster", true, Query::Cluster},
        {"cluster.8.0", true, Query::ClusterSubState},
        {"node", true, Query::Node},
        {root + ".2.1.1", true, Query::Node},
        {"nodeState", true, Query::NodeState},
        {root + ".3.1.1", true, Query::Address},
        {root + ".4.1.1", true, Query::Network},
        {"eventPtr", true, Query::EventPtr},
        {"event", true, Query::Event},
        {root + ".11.1.1", true, Query::ResGroupTable},
        {root + ".11.2.1", true, Query::ResTable},
        {root + ".11.3.1", true, Query::ResGroupNodeTable},
        {"kolvanagents", true, Query::Everything},
        {root + ".1", true, Query::Everything},
        {"Cluster", false, Query::Cluster},
        {"-d", false, Query::Cluster},
        {root + ".2", false, Query::Cluster},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // For unknown words just the return value is checked, so the Query::Cluster in those rows
        // is a filler. The pair root.2.1.1 (known) and root.2 (unknown) shows that the start of an
        // identifier isn't enough.
        Query q = Query::Cluster;
        EXPECT_EQ(find_query(c.word, q), c.known);
        if (c.known) {
            EXPECT_EQ(q, c.query);
        }
    }
}

TEST(MibConversions, States) {
    // States 1 to 9 become single bits, 1 shifted left by state - 1: 3 gives 4 and 9 gives 256.
    // Outside that range the result is 0.
    const int states[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {9, 256}, {10, 0}, {-1, 0}};
    for (const auto &s : states) EXPECT_EQ(cl_unmapstate(s[0]), s[1]) << s[0];
    // Here 0 to 4 give 8 shifted left by the value, so 2 gives 32, and 5 falls back to 8, the same
    // result as for 0.
    const int subs[][2] = {{0, 8}, {1, 16}, {2, 32}, {3, 64}, {4, 128}, {5, 8}};
    for (const auto &s : subs) EXPECT_EQ(cl_unmapsubstate(s[0]), s[1]) << s[0];
}

TEST(MibConversions, EventWordsAndMonths) {
    EXPECT_EQ(eventString2Id("umteventstart:swap_adapter"), 0);
    EXPECT_EQ(eventString2Id("umteventstart:node_up"), 6);
    EXPECT_EQ(eventString2Id("umteventstart:migrate"), 32);
    EXPECT_EQ(eventString2Id("umteventstart:migrate_complete"), 32);
    EXPECT_EQ(eventString2Id("umteventstart:rg_move"), 34);
    EXPECT_EQ(eventString2Id("umteventstart:external_resource_state_change_complete"), 53);
    // The whole word has to match, mark included: a trailing blank or a missing mark gives 0. That
    // is also the result for swap_adapter, so 0 alone doesn't tell an unknown event.
    EXPECT_EQ(eventString2Id("umteventstart:node_up "), 0);
    EXPECT_EQ(eventString2Id("node_up"), 0);
    // Months count from 0, as in struct tm, and the spelling is case-sensitive; an unknown month
    // is -1.
    EXPECT_EQ(monthString2Int("Jan"), 0);
    EXPECT_EQ(monthString2Int("Dec"), 11);
    EXPECT_EQ(monthString2Int("dec"), -1);
    // The conversion depends on the local time zone, so it is set before the seconds are compared.
    // 14 December 2026 is day 20801 after the epoch: 20801 * 86400 + 37230 for 10:20:30 gives
    // 1797243630.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(eventTime2Seconds(2026, "Dec", 14, "10:20:30"), 1797243630);
    EXPECT_EQ(eventTime2Seconds(1970, "Jan", 1, "00:00:01"), 1);
}

// Writes `other` unrelated lines and then the events, with the event number as the seconds, so the
// last of 17 ends in :16. A site check follows each of the first `site_events` events, so there
// can't be more of them than events.
std::string log_of(int events, int site_events, int other) {
    std::ostringstream s;
    for (int i = 0; i < other; ++i) s << "Mon Dec 14 10:00:00 2026 something else\n";
    for (int i = 0; i < events; ++i) {
        s << "uptime: Mon Dec 14 10:00:" << (i < 10 ? "0" : "") << i << " 2026 umteventstart:node_up node1\n";
        if (i < site_events) s << "uptime: Mon Dec 14 10:00:00 2026 umteventstart:check_for_site node1\n";
    }
    return s.str();
}

TEST(MibEvents, SelectionCountsAndKeepsTheLastTwelve) {
    struct Case {
        const char *what;
        std::string log;
        long count;
        size_t kept;
        std::string last;
    } cases[] = {
        {"17 of 20, 3 site lines", log_of(17, 3, 5), 17, 12, "uptime: Mon Dec 14 10:00:16 2026 umteventstart:node_up node1"},
        {"five", log_of(5, 0, 0), 5, 5, "uptime: Mon Dec 14 10:00:04 2026 umteventstart:node_up node1"},
        {"none", log_of(0, 0, 3), 0, 0, ""},
        {"no final newline", "a b Dec 1 00:00:00 2026 umteventstart:wait n1", 1, 1,
         "a b Dec 1 00:00:00 2026 umteventstart:wait n1"},
        {"two marks in one line count once", "umteventstart umteventstart\nx\n", 1, 1, "umteventstart umteventstart"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EventLines e = select_events(c.log.data(), c.log.size());
        EXPECT_EQ(e.count, c.count);
        ASSERT_EQ(e.last.size(), c.kept);
        // back() on an empty vector is undefined, so the case without events stops at the size
        // check.
        if (c.kept > 0) {
            EXPECT_EQ(e.last.back(), c.last);
        }
    }
}

// On another system the query goes to its command as an argument vector:
// no argument is ever shell text.
TEST(MibDelegate, ArgumentVectorNoShell) {
    const std::string made = scratch::make_dir("mibdel");
    ASSERT_NE(made, "");
    const std::filesystem::path dir = made;
    const std::string program = (dir / "qmibquery").string(), record = (dir / "args").string();
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << record << "\nexit 7\n";
    chmod(program.c_str(), 0755);
    // One argument with blanks and a semicolon. It must come out as a single line of the record; a
    // shell would split it and create the file "owned".
    std::vector<std::string> words{"mib_dump", "-v", "x; touch " + (dir / "owned").string(), "cluster"};
    auto argv = argv_of(words);
    Options o = scan(4, argv.data());
    int status = -1;
    // On Linux the call returns false and the record file doesn't exist, so the command wasn't
    // started.
    EXPECT_FALSE(delegate("Linux", o, 4, argv.data(), &status, program.c_str()));
    EXPECT_FALSE(std::filesystem::exists(record));
    ASSERT_TRUE(delegate("AIX", o, 4, argv.data(), &status, program.c_str()));
    EXPECT_EQ(status, 7);
    std::ifstream in(record);
    std::stringstream got;
    got << in.rdbuf();
    // The program name isn't passed on; the other words arrive in their order.
    EXPECT_EQ(got.str(), "-v\nx; touch " + (dir / "owned").string() + "\ncluster\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "owned"));
    // "-l" keeps the report here; a missing command is 127.
    std::vector<std::string> local{"mib_dump", "-l", "cluster"};
    auto largv = argv_of(local);
    EXPECT_FALSE(delegate("AIX", scan(3, largv.data()), 3, largv.data(), &status, program.c_str()));
    // A command that can't be started still counts as handed over: the call returns true and the
    // failure shows in the status.
    ASSERT_TRUE(delegate("AIX", o, 4, argv.data(), &status, (dir / "missing").c_str()));
    EXPECT_EQ(status, 127);
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The cluster-information layer serves one interface version only.
TEST(Velk, OtherInterfaceVersionsAreRefused) {
    const int other = 0x05020000;
    cl_cluster c{};
    EXPECT_EQ(_cl_getlocalcluster5300(other, &c), CLE_IVVERSION);
    cl_node *nodes = nullptr;
    cl_group *groups = nullptr;
    cl_net *nets = nullptr;
    EXPECT_EQ(_cl_alloc_nodemap5300(other, &nodes), -1);
    EXPECT_EQ(_cl_alloc_groupmap5300(other, &groups), -1);
    EXPECT_EQ(_cl_alloc_netmap5300(other, &nets), -1);
    // A refused allocation leaves the caller's pointer as it was.
    EXPECT_EQ(nodes, nullptr);
    // ASSERT, because the calls below use the map. The refused read leaves it allocated, so it
    // still has to be freed.
    ASSERT_EQ(_cl_alloc_nodemap5300(CL_VELK_VERSION, &nodes), 0);
    EXPECT_EQ(_cl_getnodemap5300(other, 1, nodes), -1);
    EXPECT_EQ(_cl_free_nodemap5300(CL_VELK_VERSION, nodes), 0);
}

}  // namespace
