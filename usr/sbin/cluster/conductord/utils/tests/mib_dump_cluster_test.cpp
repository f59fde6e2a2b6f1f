// mib_dump in a simulated three-node cluster: the daemons up, each node's
// manager double answering request 9 from one fixture (every node up, rg1
// online on node1), the availability log of the fixture.  One golden output
// per query and form; the directory option, the refusals, the event rows,
// the report through the daemons' preset command, and a manager that does
// not answer.  The nodes come up once for the suite.
//
// MIB_DUMP_UPDATE_GOLDEN=1 rewrites the golden files from the outputs.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "clcompstat.h"
#include "cluster_paths.h"
#include "clustersim.h"
#include "mib_dump.h"
#include "suite.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

// Runs the installed report inside simulated nodes and compares exit status, standard error and
// output with golden files or fixed rows. SetUpTestSuite writes the fixture files, brings the
// nodes up, gives each a repository and a manager double, and sets ready_ last. The tests reach
// the report through dump() or through a shell command on a node. Nodes, repositories and doubles
// are shared by the suite, so a test that disturbs one must put it back, as the test that stops
// the double of node1 does.
constexpr int kNodes = 3;
// This path is used on both sides: the test process writes the files here, and commands inside the
// nodes name the same path for the double's answer and the log directories. It therefore has to be
// visible under the same name in the nodes.
const std::string kFixture = std::string(CL_BUILD_DIR) + "/mibdump_fixture";
const std::string kGolden = std::string(CL_SOURCE_DIR) + "/usr/sbin/cluster/conductord/utils/tests/golden/mib_dump";
const std::string kDouble = PILOTD_DOUBLE_BIN;
const std::string kRoot = mibdump::kMibRoot;

using clustersim_test::text;

// A file that can't be opened reads as an empty string, so a missing golden file shows up as a
// difference from any output that isn't empty.
std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string &path, const std::string &data) {
    // ofstream doesn't create directories, so the parents are made first; this also lets a golden
    // file be written for a new query.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// In update mode the output is stored and nothing is compared, so such a run proves nothing about
// the text itself. The statuses and fixed rows checked elsewhere still count.
void expect_golden(const std::string &path, const std::string &got) {
    if (std::getenv("MIB_DUMP_UPDATE_GOLDEN") != nullptr) {
        write_text(path, got);
        return;
    }
    EXPECT_EQ(got, read_text(path)) << path;
}

// Taking the field as an array reference gives its size at compile time, and a plain pointer won't
// compile. Text longer than N - 1 characters is cut, and the field is terminated either way.
template <size_t N>
void put(char (&field)[N], const std::string &s) {
    std::snprintf(field, N, "%s", s.c_str());
}

// The manager's answer: every node up on net_ether_01 with its boot label;
// rg1 online on node1 and offline on node2, rg2 online on node2.
void write_states() {
    auto cs = std::make_unique<componentsState>();
    // The whole record goes to the file as raw bytes, so unused entries must be zero. The rgcount
    // fields also have to start at 0, because the rg helper below counts them up.
    std::memset(cs.get(), 0, sizeof *cs);
    cs->nodecount = kNodes;
    for (int i = 0; i < kNodes; ++i) {
        nodeState &n = cs->node[i];
        put(n.name, node_name(i + 1));
        n.state = 1;
        n.networkcount = 1;
        put(n.localnetwork[0].name, "net_ether_01");
        n.localnetwork[0].state = 1;
        n.localnetwork[0].ifscount = 1;
        put(n.localnetwork[0].ifs[0].label, node_name(i + 1));
        n.localnetwork[0].ifs[0].state = 1;
        put(n.localnetwork[0].ifs[0].address, node_address(i + 1, 0));
    }
    // Takes a node number that starts at 1 and appends to that node's list, so the order of the
    // calls is the order of the groups. For node 2, rg1 lands in slot 0 and rg2 in slot 1.
    auto rg = [&](int node, const char *name, int state) {
        nodeState &n = cs->node[node - 1];
        put(n.rg[n.rgcount].name, name);
        n.rg[n.rgcount].state = state;
        ++n.rgcount;
    };
    rg(1, "rg1", 2);
    rg(2, "rg1", 4);
    rg(2, "rg2", 2);
    rg(3, "rg2", 4);
    // The bytes are the in-memory layout of componentsState, so this test and the program that
    // reads them must be built with the same definition of it.
    write_text(kFixture + "/states.bin", std::string(reinterpret_cast<const char *>(cs.get()), sizeof *cs));
}

// An availability log: `events` event lines (every sixth a site check
// that the report leaves out: 3 of 20) among other lines.
std::string event_log(int events) {
    const char *words[] = {"umteventstart:node_up", "umteventstart:node_up_complete",
                           "umteventstart:migrate_complete", "umteventstart:rg_move",
                           "umteventstart:cluster_stable", "umteventstart:no_such_event"};
    const char *nodes[] = {"node1", "node2", "node3", "nodeX"};
    std::ostringstream s;
    s << "Mon Dec 14 09:00:00 2026 cluster services started on node1\n";
    // With 20 events, i = 5, 11 and 17 are site checks and 17 lines remain. The last 12 of those
    // are i = 6 to 10, 12 to 16, 18 and 19, which become rows 0 to 11. Row 2 is then i = 8,
    // migrate_complete, and row 11 is i = 19, nodeX. The rows that EventRowsFromTheAvailabilityLog
    // expects depend on this arithmetic.
    for (int i = 0; i < events; ++i) {
        if (i % 6 == 5) {
            s << "uptime: Mon Dec 14 10:" << 10 + i << ":00 2026 umteventstart:check_for_site node2\n";
            continue;
        }
        // The digits are pasted together, so i = 19 gives "Dec 14 19:01:29". The seconds are 10 +
        // i, which keeps them valid up to i = 49; a longer log needs another formula.
        s << "uptime: Mon Dec " << 10 + i % 5 << " 1" << i % 10 << ":0" << i % 6 << ":" << 10 + i << " 2026 "
          << words[i % 6] << " " << nodes[i % 4] << "\n";
        // A line that mentions an event but lacks the start mark, so it must not be counted.
        if (i % 4 == 0) s << "trace: event " << i << " took 2 seconds\n";
    }
    return s.str();
}

// Returns the definition of the cluster as seen by node `self`, followed by two groups, four
// resources and the log directory. Resource 13 has a kind that doesn't exist on purpose: the
// resTable row test relies on it. The directory is placed between double quotes, so quotes inside
// it must arrive escaped. The text ends in a newline, which add_repo needs for its here-document.
std::string stanzas(const std::string &cluster, int self, const std::string &logdir) {
    return clustersim_test::definition(cluster, self, kNodes) +
           "\nORVEXgroup:\n\tgroup = rg1\n\tid = 1\n\tstype = ignore\n\tnodes = \"node1 node2\"\n"
           "\tstartup_pref = OHN\n\tfallover_pref = FNPN\n\tfallback_pref = FBHPN\n\n"
           "ORVEXgroup:\n\tgroup = rg2\n\tid = 2\n\tstype = ignore\n\tnodes = \"node2 node3\"\n"
           "\tstartup_pref = OFAN\n\tfallover_pref = FNPN\n\tfallback_pref = NFB\n\n"
           "ORVEXresource:\n\tgroup = rg1\n\tname = APPLICATIONS\n\tvalue = app1\n\tid = 11\n\n"
           "ORVEXresource:\n\tgroup = rg1\n\tname = FILESYSTEM\n\tvalue = /fs1\n\tid = 12\n\n"
           "ORVEXresource:\n\tgroup = rg1\n\tname = NO_SUCH_KIND\n\tvalue = odd\n\tid = 13\n\n"
           "ORVEXresource:\n\tgroup = rg2\n\tname = SERVICE_LABEL\n\tvalue = svc2\n\tid = 21\n\n"
           "ORVEXlogs:\n\tname = " CL_UPTIME_LOG_NAME "\n\tvalue = \"" + logdir + "\"\n\n";
}

class MibDump : public clustersim_test::Suite<MibDump> {
protected:
    static void SetUpTestSuite() {
        // Written before the nodes are used: the doubles get the path of states.bin on their
        // command line, and the repositories point at the log directories.
        write_states();
        write_text(kFixture + "/log20/" CL_UPTIME_LOG_NAME, event_log(20));
        write_text(kFixture + "/log5/" CL_UPTIME_LOG_NAME, event_log(5));
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        // The doubled backslash leaves \n in the shell text, where printf turns it into a line
        // end: one address a line.
        const std::string peers =
            node_address(1, 0) + "\\n" + node_address(2, 0) + "\\n" + node_address(3, 0) + "\\n";
        for (int i = 1; i <= kNodes; ++i) {
            // The repository is copied before any stanza is added. The copy is the starting point
            // for the extra repositories on node1; taken later, it would carry the stanzas of
            // cluster mib into each of them. With set -e, the first failing command ends the
            // script and setup reports it.
            std::string script = "set -e\ncp -a " CL_DEFAULT_VYRDIR " /root/empty_repo\n" +
                                 add_repo(CL_DEFAULT_VYRDIR, stanzas("mib", i, kFixture + "/log20")) +
                                 ": > " CL_PILOTD_PATH "\nprintf '" + peers + "' > " NLK_RHOSTS_FILE "\nchmod 600 " NLK_RHOSTS_FILE
                                 "\nprintf 'node\\nnetwork\\n' > " CL_RESERVED_WORDS_FILE
                                 "\nstarttuq -s " NLK_SUBSYSTEM " >/dev/null\n";
            if (i == 1) {
                // Three more repositories on node1, chosen with -d: one with another cluster name,
                // one whose log has five events, and one whose log directory contains quotes and a
                // touch command. The backslashes keep those quotes inside the quoted stanza value.
                script += add_repo("/root/repo_x", stanzas("other", 1, kFixture + "/log20"), true) +
                          add_repo("/root/repo_5", stanzas("mib", 1, kFixture + "/log5"), true) +
                          add_repo("/root/repo_evil", stanzas("mib", 1, "/var/x\\\"; touch /root/owned; echo \\\""),
                                   true);
            }
            Result r = c().sh(i, script);
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        // The doubles start in a second loop, after the repository and the daemons have been set
        // up on all nodes.
        for (int i = 1; i <= kNodes; ++i)
            if (!start_double(i)) return setup_failed("double on " + node_name(i));
        ready_ = true;
    }

    // Builds shell text and runs nothing itself. The quoted 'EOF' stops the shell from expanding
    // or unescaping the stanzas, and VYRDIR is set for the one vyradd command. With `fresh`, the
    // directory is first copied from /root/empty_repo, which must exist by then.
    static std::string add_repo(const std::string &dir, const std::string &stanzas, bool fresh = false) {
        std::string s = fresh ? "cp -a /root/empty_repo " + dir + "\n" : "";
        return s + "cat > /root/stanza <<'EOF'\n" + stanzas + "EOF\nVYRDIR=" + dir + " vyradd /root/stanza >/dev/null\n";
    }

    static bool start_double(int node) {
        // The old ready file is removed first, so that one left by an earlier start can't pass for
        // this one. The wait is 100 polls of 0.05 seconds, about 5 seconds; after that the
        // double's log is printed, so that the failure text shows why it didn't start.
        Result r = c().sh(node, "rm -f /root/pd_ready && (setsid " + kDouble + " --ipc " CL_HA_IPC_SOCKET
                                    " --reply 9:0:" + kFixture + "/states.bin --ready /root/pd_ready </dev/null "
                                    ">/root/pd.log 2>&1 & echo $! > /root/pd.pid) && "
                                    "for i in $(seq 100); do [ -e /root/pd_ready ] && exit 0; sleep 0.05; done; "
                                    "cat /root/pd.log; exit 1");
        EXPECT_EQ(r.status, 0) << text(r);
        return r.status == 0;
    }
    static void stop_double(int node) {
        // Without a pid file there is nothing to stop, and the result is success. Otherwise kill
        // -0 polls for up to about 5 seconds until the process is gone, and then the pid file and
        // the socket are removed.
        Result r = c().sh(node, "[ -f /root/pd.pid ] || exit 0; p=$(cat /root/pd.pid); kill $p 2>/dev/null; "
                                "for i in $(seq 100); do kill -0 $p 2>/dev/null || break; sleep 0.05; done; "
                                "rm -f /root/pd.pid " CL_HA_IPC_SOCKET);
        EXPECT_EQ(r.status, 0) << text(r);
    }

    // The installed report on node1 in UTC.
    static Result dump(const std::string &args, int node = 1) {
        // The arguments are pasted into a shell line unquoted: the shell splits them into words,
        // and an empty string passes no parameter at all. The fixed time zone keeps the event
        // times equal to those in the golden files.
        return c().sh(node, "TZ=UTC " CL_MIB_DUMP_PROG " " + args, 60000);
    }
};

const char *const kQueries[] = {"cluster", "cluster.8.0", "node", "nodeState", "address", "network",
                                "eventPtr", "event", "resGroupTable", "resTable", "resGroupNodeTable",
                                "kolvanmibagentd"};

TEST_F(MibDump, EveryQueryInBothFormsMatchesItsGoldenOutput) {
    for (const char *query : kQueries) {
        for (bool named : {true, false}) {
            SCOPED_TRACE(std::string(query) + (named ? " -v" : ""));
            Result r = dump(std::string(named ? "-v " : "") + query);
            EXPECT_EQ(r.status, 0) << text(r);
            EXPECT_EQ(r.err, "");
            expect_golden(kGolden + "/" + query + (named ? ".v" : ".n") + ".out", r.out);
        }
    }
    // The numeric identifiers of the tables are queries too.
    Result n = dump(kRoot + ".2.1.1");
    // Read directly, not through expect_golden: the numeric word must give the same bytes as the
    // name. In update mode, this file is the one the loop above has just written.
    EXPECT_EQ(n.out, read_text(kGolden + "/node.n.out"));
    Result all = dump(kRoot + ".1");
    EXPECT_EQ(all.out, read_text(kGolden + "/kolvanmibagentd.n.out"));
}

// What the golden files must hold, said once more in the words of the
// report's description.
TEST_F(MibDump, RowsOfTheRunningCluster) {
    Result v = dump("-v cluster");
    EXPECT_NE(v.out.find("clusterState.0 = 2\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("clusterSubState.0 = 32\n"), std::string::npos) << v.out;
    Result n = dump("cluster");
    EXPECT_NE(n.out.find(kRoot + ".1.4.0 = 2\n"), std::string::npos) << n.out;
    // The two forms are expected to differ here: the named row has 32, while the numeric row
    // ending in .1.8.0 has 2. The unit test of cl_unmapsubstate has the same pair, 2 to 32.
    EXPECT_NE(n.out.find(kRoot + ".1.8.0 = 2\n"), std::string::npos) << n.out;
    EXPECT_EQ(dump("-v cluster.8.0").out, "clusterSubState.0 = 32\n");
    Result a = dump("-v address");
    EXPECT_NE(a.out.find("addrLabel.1.192.0.2.11 = \"node1\"\n"), std::string::npos) << a.out;
    Result net = dump("-v network");
    for (int i = 1; i <= kNodes; ++i)
        EXPECT_NE(net.out.find("netNodeId." + std::to_string(i) + ".1 = " + std::to_string(i) + "\n"),
                  std::string::npos)
            << net.out;
    Result g = dump("-v resGroupTable");
    EXPECT_NE(g.out.find("resGroupPolicy.1 = 0\nresGroupPolicy.2 = 0\n"), std::string::npos) << g.out;
    Result res = dump("-v resTable");
    // Resource 13 of group 1 is the one of kind NO_SUCH_KIND. It keeps its id row but gets no name
    // row.
    EXPECT_NE(res.out.find("resourceId.1.13 = 13\n"), std::string::npos) << res.out;
    EXPECT_EQ(res.out.find("resourceName.1.13"), std::string::npos) << res.out;
    Result rgn = dump("-v resGroupNodeTable");
    EXPECT_NE(rgn.out.find("resGroupNodeState.1.1 = 2\nresGroupNodeState.1.2 = 4\n"), std::string::npos) << rgn.out;
}

// The complete report and a single table under memcheck: no invalid access,
// nothing definitely lost.
TEST_F(MibDump, UnderMemcheck) {
    for (const char *query : {"-v kolvanmibagentd", "resTable"}) {
        SCOPED_TRACE(query);
        // An error found by valgrind turns the exit status into 99, and a failure of the report
        // keeps its own status, so 0 rules out both. With -q, valgrind is silent unless it finds
        // something, which is why standard error must be empty.
        Result r = c().sh(1, "TZ=UTC valgrind -q --leak-check=full --errors-for-leak-kinds=definite "
                             "--error-exitcode=99 " CL_MIB_DUMP_PROG " " + std::string(query), 120000);
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(MibDump, EventRowsFromTheAvailabilityLog) {
    // 20 event lines, 3 of them site checks: the last 12 of the 17.
    Result e = dump("event");
    ASSERT_EQ(e.status, 0) << text(e);
    // rfind with position 0 tests for a prefix. The pointer holds the index of the last row, so 12
    // rows give 11, the five rows below give 4, and no rows give -1.
    EXPECT_EQ(e.out.rfind("eventPtr.0 = 11\neventId.0 = ", 0), 0u) << e.out;
    EXPECT_NE(e.out.find("eventCount.11 = 11\n"), std::string::npos);
    EXPECT_EQ(e.out.find("eventCount.12"), std::string::npos);
    EXPECT_NE(e.out.find("eventId.2 = 32\n"), std::string::npos) << e.out;  // migrate_complete
    // The rows keep a name that is no node's, with node id 0.
    EXPECT_NE(e.out.find("eventNodeName.11 = nodeX\n"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("eventNodeId.11 = 0\n"), std::string::npos) << e.out;
    EXPECT_EQ(dump("-v eventPtr").out, "eventPtr.0 = 11\n");
    EXPECT_EQ(dump("eventPtr").out, kRoot + ".10.1.0 = 11\n");

    // Five event lines: five rows, not none.
    Result five = dump("-d /root/repo_5 event");
    ASSERT_EQ(five.status, 0) << text(five);
    EXPECT_EQ(five.out.rfind("eventPtr.0 = 4\n", 0), 0u) << five.out;
    EXPECT_NE(five.out.find("eventCount.4 = 4\n"), std::string::npos) << five.out;
    EXPECT_EQ(five.out.find("eventCount.5"), std::string::npos) << five.out;

    // A stored directory is a path, never shell text.
    Result evil = dump("-d /root/repo_evil event");
    EXPECT_EQ(evil.status, 0) << text(evil);
    EXPECT_EQ(evil.out, "eventPtr.0 = -1\n");
    // If the stored directory had reached a shell, its touch command would have left this file
    // behind.
    EXPECT_NE(c().sh(1, "test -e /root/owned").status, 0) << "the stored value ran as a command";
}

TEST_F(MibDump, DirectoryOptionAndRefusals) {
    // The name "other" exists just in repo_x, so finding it proves that -d replaced the default
    // repository.
    Result x = dump("-d /root/repo_x -v cluster");
    EXPECT_EQ(x.status, 0) << text(x);
    EXPECT_NE(x.out.find("clusterName.0 = \"other\"\n"), std::string::npos) << x.out;
    struct Case {
        const char *args;
        std::string err;
    } cases[] = {
        {"cluster -d", "mib_dump: Error: Unsupported snmp query [-d]\n"},
        {"", "mib_dump: command requires at least one parameter\n"},
        {"-v Cluster", "mib_dump: Error: Unsupported snmp query [Cluster]\n"},
        {"-v", "mib_dump: Error: Unsupported snmp query [-v]\n"},
    };
    // The last word is taken as the query even if it looks like an option, hence the messages
    // naming -d and -v. Words are case-sensitive, and a refusal leaves standard output empty.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args);
        Result r = dump(k.args);
        EXPECT_EQ(r.status, 255) << text(r);
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(r.out, "");
    }
}

// The web front end's way: the preset command of another node's daemon.
TEST_F(MibDump, ThroughTheDaemonsPresetCommand) {
    // The daemons log in to one another on the first request: wait for it.
    Result r;
    // Up to 100 tries with pauses of 0.3 seconds, so about 30 seconds of waiting plus the runs
    // themselves. r keeps the last try, which the checks below then show.
    for (int i = 0; i < 100; ++i) {
        r = c().sh(1, NLK_HOSTPRESET_RUN_PROG " node2 QMIBQUERY -v cluster", 60000);
        if (r.status == 0) break;
        usleep(300000);
    }
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_NE(r.out.find("clusterPrimaryNodeName.0 = \"node2\"\n"), std::string::npos) << text(r);
    EXPECT_NE(r.out.find("clusterState.0 = 2\n"), std::string::npos) << text(r);
}

TEST_F(MibDump, ManagerThatDoesNotAnswer) {
    // The double is needed again by whatever test follows, so it is restarted at the end. The
    // checks in between are EXPECT and not ASSERT, so that a failed one can't skip the restart.
    stop_double(1);
    Result r = dump("-v cluster");
    EXPECT_EQ(r.status, CLE_NOMANAGER) << text(r);
    EXPECT_EQ(r.err,
              "mib_dump: An error (4) occurred while finding the local cluster id.\n"
              "Check the state of ORVEX cluster services.\n");
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(start_double(1));
}

}  // namespace
