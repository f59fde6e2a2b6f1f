// mondra end to end in the simulated cluster: a run on node1 over the
// three nodes through their daemons.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "mondra_cluster.h"
#include "stage.h"
#include "text_match.h"

namespace {

using clustersim::node_name;
using clustersim::Result;
using mondra_test::count;
using mondra_test::in_order;

const std::string kLog = MONDRA_DEFAULT_LOG_DIR "/" MONDRA_LOG_FILE;

class ClusterRun : public mondra_test::MondraCluster {
protected:
    static Result mondra(int node, const std::vector<std::string> &args = {}, const std::string &env = "") {
        // `env` goes unquoted before the program, so "VYRDIR=/root/x" becomes an assignment for
        // this command alone. Each argument is put in single quotes and so may hold blanks but no
        // single quote: {"-V", "modified"} becomes '-V' 'modified'.
        std::string cmd = env + " " NLK_MONDRA_PROG;
        for (const std::string &a : args) cmd += " '" + a + "'";
        return c().sh(node, cmd, 120000);
    }
    static std::string log(int node) { return c().sh(node, "cat " + kLog).out; }
    // A repository made on the host (every class, the stanzas) copied into
    // node1's "/root/<name>".
    static std::string node_repository(const std::string &name, const std::string &stanzas) {
        std::string dir = host_repository(name, stanzas);
        if (dir.empty()) return "";
        // The old copy is removed first, because cp -a into an existing directory would put the
        // new one inside it. The result is the path on node1, or empty if either step failed.
        return c().sh(1, "rm -rf /root/" + name + " && cp -a '" + dir + "' /root/" + name).status == 0 ? "/root/" + name : "";
    }
};

TEST_F(ClusterRun, VerifiesEveryNodeFromNode1) {
    // Makes node2 alone look as if it runs cluster services; the log lines about running and not
    // running services below depend on it.
    ASSERT_TRUE(standin_file(2, "reconf_apply", "out", "ACTIVE"));
    Result r = mondra(1);
    // Reset straight after the run, so that later tests don't find node2 active if an expectation
    // here fails.
    ASSERT_TRUE(standin_file(2, "reconf_apply", "out", ""));
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_TRUE(in_order(r.err, {"Verification to be performed on the following:\n", "\tCluster Topology\n",
                                 "\tCluster Resources\n", "Retrieving data from available cluster nodes.",
                                 "\tStart data collection on node node1\n", "\tStart data collection on node node2\n",
                                 "\tStart data collection on node node3\n", "\tData collection complete\n",
                                 "\tCompleted 10 percent of the verification checks\n",
                                 "\tCompleted 100 percent of the verification checks\n",
                                 "Remember to redo automatic error notification",
                                 "Verification has completed normally.\n"}))
        << r.err;
    EXPECT_EQ(count(r.err, "WARNING: Unable to communicate"), 0) << r.err;
    EXPECT_EQ(count(r.err, "No such file or directory"), 0) << r.err;
    // The log's location is the installed one: no fallback messages.
    EXPECT_EQ(count(r.err, "could not be found in the ORVEXlogs VYR"), 0) << r.err;
    // A class a node lacks is answered without an error line in its daemon's log.
    for (int node = 1; node <= 3; ++node)
        EXPECT_EQ(c().sh(node, "grep -h 'multiplex: ' " NLK_DEFAULT_LOG_DIR "/*.log; true").out, "") << node;
    std::string l = log(1);
    // Four texts for each of three rows, twelve in all, which must follow one another in the log.
    // A row that starts before the one ahead of it has ended breaks the order.
    std::vector<std::string> order;
    for (const char *row : {"base.ver_determine_active_cluster", "base.ver_chk_free_space",
                            "base.ver_chk_inactive_cluster_components"})
        for (const std::string &s : {std::string("VERIFICATION NAME: ") + row + "\n", std::string("\nBEGIN CHECK\n"),
                                     std::string("\nEND CHECK\n"), std::string("Check: PASSED\n")})
            order.push_back(s);
    EXPECT_TRUE(in_order(l, order)) << l;
    EXPECT_TRUE(in_order(l, {"\tID: 30  Description: ", "\t\tCollector succeeded on node node1 (",
                             "\t\tCollector succeeded on node node2 (", "\t\tCollector succeeded on node node3 ("}))
        << l;
    EXPECT_NE(l.find("Node: node2 is running cluster services.\n"), std::string::npos) << l;
    EXPECT_NE(l.find("Node: node1 is not running cluster services.\n"), std::string::npos);
    EXPECT_NE(l.find("Node: node3 is not running cluster services.\n"), std::string::npos);
    EXPECT_NE(l.find("\tNo inactive cluster components detected.\n"), std::string::npos);
    EXPECT_EQ(l.find("custom.ver_chk_custom_modules"), std::string::npos) << "not selected";
    // Each step of ten is logged exactly once. The blank and "percent" after the number keep 10
    // from also matching the line for 100.
    for (int p = 10; p <= 100; p += 10)
        EXPECT_EQ(count(l, "\tCompleted " + std::to_string(p) + " percent"), 1) << p;
    EXPECT_TRUE(in_order(l, {"SUMMARY REPORT", "All          0\n", "node1        0\n", "node2        0\n",
                             "node3        0\n"}))
        << l;
    // On success neither `current` nor `fail` may be left. ls would print such a name ahead of the
    // pass entries, and the exact comparison below would fail.
    Result pass = c().sh(1, "cd " MONDRA_DEFAULT_LOG_DIR " && ls -d current fail 2>/dev/null; ls pass/*/*");
    // The device classes each node holds come along for the device-data row.
    std::string listing;
    for (const char *n : {"node1", "node2", "node3"})
        listing += std::string("pass/") + n + "/HwSetting\npass/" + n + "/HwUnit\npass/" + n + "/mondra_response.xml\n";
    EXPECT_EQ(pass.out, listing) << text(pass);
}

TEST_F(ClusterRun, CustomMethodsRunOnTheVerifyingNode) {
    // m1 succeeds, m2 exits with 3 and zz, named only on the command line, is not defined at all.
    // Status 2 counts the two failures; m2's own exit code is not passed on.
    ASSERT_EQ(add_stanzas("ORVEXcustom:\n\tname = m1\n\ttype = verify\n\tvalue = /root/m1\n\n"
                          "ORVEXcustom:\n\tname = m2\n\ttype = verify\n\tvalue = /root/m2\n"),
              "");
    // The scripts are created on node1 only, and m1 saves its environment there so that the
    // variables handed to a method can be compared.
    ASSERT_EQ(c().sh(1, "printf '#!/bin/sh\\nenv > /root/m1.env\\n' > /root/m1 && printf '#!/bin/sh\\nexit 3\\n' > "
                        "/root/m2 && chmod 755 /root/m1 /root/m2")
                  .status,
              0);
    Result r = mondra(1, {"-t", "-m", "m1", "m2", "zz"});
    EXPECT_EQ(r.status, 2) << text(r);
    EXPECT_NE(r.err.find("Verification of custom method m1 completed normally\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ERROR: Verification of custom method m2 failed\n"), std::string::npos);
    EXPECT_NE(r.err.find("ERROR: Method zz does not exists\n"), std::string::npos);
    // The comparison is exact, so another variable with this prefix in the method's environment
    // fails the test as well.
    Result env = c().sh(1, "grep HAVER_ /root/m1.env | sort");
    EXPECT_EQ(env.out, "HAVER_CA_SETTING=DISABLED\nHAVER_LOGGING_MODE=NORMAL\n");
}

TEST_F(ClusterRun, ARunElsewhereStopsANewOne) {
    ASSERT_EQ(add_stanzas("ORVEXcustom:\n\tname = mwait\n\ttype = verify\n\tvalue = /root/mwait\n"), "");
    // The method reports its start through /root/waiting and then holds the run open until
    // /root/go appears, for at most 600 * 0.1 = 60 seconds. Both files are removed first, since a
    // leftover one would end the wait at once.
    ASSERT_EQ(c().sh(2, "rm -f /root/go /root/waiting; printf '#!/bin/sh\\ntouch /root/waiting\\n"
                        "i=0; while [ ! -e /root/go ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\\n' > "
                        "/root/mwait && chmod 755 /root/mwait")
                  .status,
              0);
    // Started in the background in a session of its own, so the shell call can return while mondra
    // goes on. The loop returns only once the method is running, which makes sure that node1's
    // attempt meets a run in progress.
    ASSERT_EQ(c().sh(2, "(setsid " NLK_MONDRA_PROG " -t -m mwait > /root/run2.out 2>&1 &) ; "
                        "i=0; while [ ! -e /root/waiting ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; "
                        "test -e /root/waiting",
                        90000)
                  .status,
              0);
    Result r = mondra(1);
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_NE(r.err.find("ERROR: Cluster verification is already running on the\nfollowing nodes: node2 \n"),
              std::string::npos)
        << r.err;
    // The refused run must name node2 alone and not count itself among those already running.
    EXPECT_EQ(r.err.find("node1 "), std::string::npos) << r.err;
    // The refusal must leave the working directory of the run on node2 in place.
    EXPECT_EQ(c().sh(2, "test -d " MONDRA_DEFAULT_LOG_DIR "/current").status, 0);
    // Lets the method finish and waits up to 300 * 0.1 = 30 seconds for mondra to end on node2.
    // Without the wait the next run could still be refused.
    c().sh(2, "touch /root/go; i=0; while pgrep -x mondra >/dev/null && [ $i -lt 300 ]; do sleep 0.1; "
              "i=$((i+1)); done", 60000);
    Result again = mondra(1, {"-r"});
    EXPECT_EQ(again.status, 0) << text(again);
}

TEST_F(ClusterRun, ModifiedModeOnlyWithRunningServices) {
    // Without active services the modified mode only warns and then ends normally with status 0.
    ASSERT_TRUE(standin_file(1, "reconf_apply", "out", "INACTIVE"));
    Result normal = mondra(1, {"-V", "modified"});
    EXPECT_EQ(normal.status, 0) << text(normal);
    EXPECT_NE(normal.err.find("WARNING: The cluster is currently inactive."), std::string::npos) << normal.err;
    ASSERT_TRUE(standin_file(1, "reconf_apply", "out", "ACTIVE"));
    // The active configuration is copied before the log stanza is added, so the two differ in
    // ORVEXlogs and nothing else. With the order reversed both would hold the stanza and no class
    // would show as modified.
    ASSERT_EQ(c().sh(1, "rm -rf " CL_ACTIVE_VYRDIR " && mkdir -p " CL_ACTIVE_VYRDIR " && cp -a /etc/kw/objrepos/. " CL_ACTIVE_VYRDIR
                        " && printf 'ORVEXlogs:\\n\\tname = other.log\\n\\tdescription = x\\n\\tdefaultdir = /tmp\\n"
                        "\\tvalue = /tmp\\n\\trfs = false\\n' > /root/logs.stanza && vyradd /root/logs.stanza")
                  .status,
              0);
    Result modified = mondra(1, {"-V", "modified"});
    c().sh(1, "rm -rf " CL_ACTIVE_VYRDIR);
    ASSERT_TRUE(standin_file(1, "reconf_apply", "out", ""));
    EXPECT_EQ(modified.status, 0) << text(modified);
    EXPECT_NE(modified.err.find("\nORVEXlogs Modified\n"), std::string::npos) << modified.err;
    // Exactly one class may be reported, which shows that the unchanged ones are not listed.
    EXPECT_EQ(count(modified.err, " Modified\n"), 1) << modified.err;
    std::string l = log(1);
    EXPECT_TRUE(in_order(l, {"VERIFICATION NAME: base.ver_determine_active_cluster", "VERIFICATION NAME: "
                             "base.ver_chk_free_space", "VERIFICATION NAME: base.ver_chk_inactive_cluster_components"}))
        << l;
}

TEST_F(ClusterRun, DiscoveryOpensNoLog) {
    // The whole directory is removed first, so a log or run directory found afterwards can only
    // come from the discovery run.
    ASSERT_EQ(c().sh(1, "rm -rf " MONDRA_DEFAULT_LOG_DIR).status, 0);
    Result r = mondra(1, {"-v"});
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_TRUE(in_order(r.err, {"Discovering IP Network Connectivity\n", "IP Network Discovery completed normally\n"}))
        << r.err;
    Result ls = c().sh(1, "ls " MONDRA_DEFAULT_LOG_DIR " 2>/dev/null | grep -E '^(mondraify.log|current|pass|fail|aborted)$'");
    EXPECT_EQ(ls.out, "") << "no log, no run directory";
}

TEST_F(ClusterRun, StartFailures) {
    // This repository has the classes but no objects, so reading the cluster definition itself
    // fails.
    std::string empty_dir = node_repository("emptyrepo", "");
    ASSERT_NE(empty_dir, "");
    Result empty = mondra(1, {}, "VYRDIR=" + empty_dir);
    EXPECT_EQ(empty.status, 255) << text(empty);
    EXPECT_NE(empty.err.find(NLK_MONDRA_PROG ": Fatal Error, could not read cluster configuration from the VYR.\n"),
              std::string::npos)
        << empty.err;
    // Here the cluster object exists but no node does, so the run gets past reading and stops at
    // the next test. Both cases end with 255, while an unreadable check file gives 1.
    std::string no_nodes = node_repository(
        "nonodes", "ORVEXcluster:\n\tid = 1\n\tname = verify\n\tnodename = node1\n\tsec_level = Standard\n"
                   "\thighest_node_id = 0\n\thighest_network_id = 0\n");
    ASSERT_NE(no_nodes, "");
    Result none = mondra(1, {}, "VYRDIR=" + no_nodes);
    EXPECT_EQ(none.status, 255) << text(none);
    EXPECT_NE(none.err.find("ERROR: One or more nodes must be configured before executing the following operation; "
                            "cluster verification.\n"),
              std::string::npos)
        << none.err;
    // A check file that cannot be read runs nothing and fails.
    Result unreadable = mondra(1, {"-f", "/nonexistent/checks"});
    EXPECT_EQ(unreadable.status, 1) << text(unreadable);
    // Compared as a whole, so nothing else may be printed before or after the message.
    EXPECT_EQ(unreadable.err, NLK_MONDRA_PROG ": Fatal Error: could not read check file /nonexistent/checks: No such "
                              "file or directory.\n");
}

// The odd node object stays: only the last two cases follow.
TEST_F(ClusterRun, NodeNamesNeverReachAShell) {
    ASSERT_EQ(c().sh(1, "rm -f /root/p").status, 0);
    // The name contains a command that would create /root/p if a shell ever took the name as part
    // of its command line. The file was removed above, so finding it means this run made it. The
    // status of the run is not tested.
    ASSERT_EQ(add_stanzas("ORVEXnode:\n\tname = \"n;touch /root/p\"\n\tobject = COMMUNICATION_PATH\n\tvalue = "
                          "192.0.2.99\n"),
              "");
    Result r = mondra(1, {"-r"});
    EXPECT_NE(c().sh(1, "test -e /root/p").status, 0) << text(r);
}

// node2's daemon, started without the cluster manager's file, refuses
// node1's login: the warning points at node2's daemon log, which says why,
// instead of at the peer list and the subsystem, both in order there.  The
// daemon skips a try after too many broken connections (then it has no
// reason to give), so the run is made again until it tried.
TEST_F(ClusterRun, ARefusedLoginPointsAtTheNodesDaemonLog) {
    const std::string daemon_log = NLK_DEFAULT_LOG_DIR "/" NLK_LOG_FILE;
    const std::string pointer = "WARNING: Unable to communicate with the remote node: node2.\nIts communication "
                                "daemon did not take the login of this node: the reason is in its log\n" +
                                daemon_log + " on node node2.\n";
    // The file is moved before the restart because the daemon has to start without it.
    ASSERT_EQ(c().sh(2, "mv " CL_PILOTD_PATH " /root/pilotd.away").status, 0);
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 2));
    ASSERT_EQ(c().sh(2, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    // The run has to wait until the daemon holds its port; before that node2 would be unreachable
    // for a different reason.
    ASSERT_TRUE(clustersim_test::holds(c(), 2, "! " + clustersim_test::daemon_port_free()));
    Result r;
    // `r` starts out empty, so the first run always takes place. The loop stops at the first run
    // that prints the pointer, or after four, and the expectations below look at the last run
    // only.
    for (int run = 0; run < 4 && count(r.err, pointer) == 0; ++run) r = mondra(1, {"-r"});
    // Puts the file back and restarts the daemon before the expectations, then waits until node1
    // reaches node2 again. The test after this one needs node2 to answer.
    ASSERT_EQ(c().sh(2, "mv /root/pilotd.away " CL_PILOTD_PATH).status, 0);
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 2));
    ASSERT_EQ(c().sh(2, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    ASSERT_TRUE(clustersim_test::reachable(c(), 1, 2));
    EXPECT_EQ(count(r.err, pointer), 1) << r.err;
    EXPECT_EQ(count(r.err, "rhosts"), 0) << r.err;
    EXPECT_EQ(count(r.err, "Unable to communicate with the remote node: node3"), 0) << r.err;
}

// Runs last: node3 and then every daemon stays down.
TEST_F(ClusterRun, UnreachableNodesAreLeftOut) {
    ASSERT_TRUE(c().stop(3)) << c().error();
    Result r = mondra(1, {"-r"});
    // One node that does not answer brings a warning but no error, so the others are still
    // verified and the status is 0.
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(count(r.err, "WARNING: Unable to communicate with the remote node: node3.\nPlease check that node: "
                           "node3 has"),
              1)
        << r.err;
    std::string l = log(1);
    EXPECT_TRUE(in_order(l, {"SUMMARY REPORT", "All          0\n", "node1        0\n", "node2        0\n"})) << l;
    // A node that was left out has no line in the summary, not even one with zero errors.
    EXPECT_EQ(l.find("node3        0"), std::string::npos) << l;

    // node1's own daemon is stopped too, so not even the verifying node can be asked. With no node
    // left the run fails with status 1, and its results are kept under `fail`.
    for (int n : {1, 2}) c().sh(n, "stoptuq -s " NLK_SUBSYSTEM);
    Result none = mondra(1, {"-r"});
    EXPECT_EQ(none.status, 1) << text(none);
    EXPECT_EQ(count(none.err, "WARNING: Unable to communicate with the remote node"), 3) << none.err;
    EXPECT_EQ(c().sh(1, "test -d " MONDRA_DEFAULT_LOG_DIR "/fail").status, 0);
}

}  // namespace
