// A member that does not take another member's connection, because its
// daemon is stopped or because it refuses the login, against the asking
// member's address search, in a simulated cluster.
//
// node1, node2 and node3 share the key (md5_aes).  The definition gives
// node2 a standby address besides its boot address, which nobody carries;
// node1 and node3 a service label each (bound, and carried by its node);
// and holds a free service label that nobody carries.  node4 is no member.
// node1 traces: its diagnostic log names each round of its address
// searches.  node1's daemon starts anew for each request (no connection,
// no address remembered).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "label_cluster.h"
#include "nodelinkd.h"
#include "suite.h"

namespace {

using namespace label_cluster;

const std::string &kLog = kDaemonLog, &kDiag = kDaemonDiag;
// node2's standby address, the free label, and an address of node1's that
// no definition gives it.
const std::string kStandby2 = address(200), kFree = address(201), kStray1 = address(202);

int occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

class DownMember : public Suite<DownMember> {
protected:
    static void SetUpTestSuite() {
        const std::string labels = service_label("own1", kOwn1, node_name(1)) + service_label("free1", kFree, "") +
                                   service_label("own3", kOwn3, node_name(3)) +
                                   "\nORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = " +
                                   node_name(2) + "\n\tip_label = node2_stby\n\tfunction = standby\n\tidentifier = " +
                                   kStandby2 + "\n\tnetmask = 255.255.255.0\n\tinterfacename = eth1\n";
        bring_up_labelled("down", labels, {{1, kOwn1}, {3, kOwn3}}, "");
        for (int i = 1; ready_ && i <= kMembers; ++i) {
            Result r = clustersim_test::add_demo_collection(c(), i);
            if (r.status != 0) {
                ready_ = false;
                setup_failed(node_name(i) + " collection: " + text(r));
            }
        }
    }
};

// node2 does not take node1's connection: its daemon is stopped, or it
// refuses node1's login (node1 reaches node2 from an address that node2's
// host table lacks).  node1's request ends with the message and status of
// a node not reached or refusing, and node1's searches do not wait out
// their rounds again for what did not answer: once node2's boot address,
// which answered, has failed, the search goes on without starting its
// rounds again, probes the one label of node2's that no probe had reached
// yet (the free one, which nobody answers) and ends.  The failure costs
// the second of the connect's attempts, as designed, whose search goes on
// alike and has nothing left to probe.  In one row node1's route to node2's
// standby address is cut, so that its probes cannot be sent, which node1's
// log says with the reason.
TEST_F(DownMember, ARequestEndsOnceNothingIsLeftToProbeButWhatDidNotAnswer) {
    struct Row {
        const char *name;
        bool stopped;      // node2's daemon stopped; else it refuses node1's login
        bool push;         // a file collection push instead of a remote command
        bool standby_cut;  // node1's route to node2's standby address cut
        int status;        // -1: not 0
        const char *said;  // what the request prints, in part
    };
    const std::string not_reached = "node node2 was not reached: no connection to its communication daemon could be "
                                    "opened.";
    const std::string refused = "node node2 was reached, but its communication daemon did not take this node's "
                                "login";
    const Row rows[] = {
        {"login refused", false, false, false, 1, "rshexec: cannot connect to node node2\nrshexec: "},
        {"daemon stopped", true, false, false, 1, "rshexec: cannot connect to node node2\nrshexec: "},
        {"daemon stopped, the standby address cut", true, false, true, 1,
         "rshexec: cannot connect to node node2\nrshexec: "},
        {"daemon stopped, a collection pushed", true, true, false, -1,
         "Node node2 was not reached: no connection to its communication daemon could be opened from node node1."},
    };
    constexpr int kAttempts = NLK_CONNECT_ATTEMPTS;
    const std::string boot2 = node_address(2, 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        struct Restore {
            const Row &row;
            std::string boot2;
            ~Restore() {
                c().sh(1, "ip route del " + boot2 + "/32; ip route del " + kStandby2 + "/32; ip addr del " + kStray1 +
                              "/24 dev eth0");
                if (!row.stopped) return;
                // node2 serves again before the next row.
                const int started = count(2, kLog, kDaemonStarted);
                EXPECT_EQ(c().sh(2, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
                EXPECT_TRUE(holds(2, "test $(grep -c '" + kDaemonStarted + "' " + kLog + ") -gt " +
                                         std::to_string(started)));
            }
        } restore{row, boot2};
        if (row.stopped) {
            ASSERT_TRUE(clustersim_test::stop_daemon(c(), 2));
        } else {
            ASSERT_EQ(c().sh(1, "ip addr add " + kStray1 + "/24 dev eth0 && ip route replace " + boot2 +
                                    "/32 dev eth0 src " + kStray1)
                          .status,
                      0);
        }
        if (row.standby_cut) {
            ASSERT_EQ(c().sh(1, "ip route replace blackhole " + kStandby2 + "/32").status, 0);
        }
        ASSERT_NO_FATAL_FAILURE(restart_node1());
        const int log_from = lines(1, kLog), diag_from = lines(1, kDiag), node2_from = lines(2, kLog);
        if (row.push) {
            ASSERT_EQ(c().sh(1, "echo pushed > /etc/demo/a.conf").status, 0);
        }
        Result r = row.push ? c().run(1, {CL_MANIFEST_PUSH_PROG, "-m", "rg_files"}, 60000)
                            : c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", node_name(2), "hostname"}, 60000);
        const std::string log = lines_after(1, kLog, log_from), diag = lines_after(1, kDiag, diag_from);
        // What an administrator reads.
        if (row.status >= 0) {
            EXPECT_EQ(r.status, row.status) << text(r);
            EXPECT_EQ(r.out, "");
            const std::string said = std::string(row.said) + (row.stopped ? not_reached : refused);
            EXPECT_EQ(r.err, said + (row.stopped ? "\n" : ": the reason is in its log " + kLog + " on node node2.\n"))
                << text(r) << log;
        } else {
            EXPECT_NE(r.status, 0) << text(r);
            EXPECT_NE((r.out + r.err).find(row.said), std::string::npos) << text(r) << log;
            // node3, which answers, got the collection meanwhile.
            EXPECT_EQ(c().sh(3, "cat /etc/demo/a.conf").out, "pushed\n") << text(r);
        }
        // What happened: node2's boot address answered and failed, once a
        // connect attempt, and was passed over; the search went on, without
        // starting its rounds again, and ended once nothing was left.
        const std::string search = "of the address search for node node2";
        const int passed = occurrences(diag, "Connection via " + boot2 + " not made, the address is passed over");
        EXPECT_EQ(passed, kAttempts) << diag;
        EXPECT_EQ(occurrences(diag, "Round 1 " + search + ": "), kAttempts) << diag;
        for (const char *later : {"Round 2 ", "Round 3 ", "Round 4 "})
            EXPECT_EQ(occurrences(diag, later + search + ": "), 0) << later << "\n" << diag;
        EXPECT_EQ(occurrences(diag, "The address search for node node2 has nothing left to probe but what did not "
                                    "answer"),
                  kAttempts)
            << diag;
        // The label that no probe had reached was probed once, going on.
        EXPECT_EQ(occurrences(diag, search + ", going on after a pass-over: 1 probe(s) sent"), 1) << diag;
        EXPECT_EQ(occurrences(diag, "Too many failed attempts to connect to node node2"), 1) << diag;
        if (row.standby_cut) {
            EXPECT_NE(diag.find("1 probe(s) of round 1 not sent (sendto: Invalid argument), the last to " + kStandby2),
                      std::string::npos)
                << diag;
        }
        if (!row.stopped) {
            // node2 refused node1's login.
            EXPECT_NE(lines_after(2, kLog, node2_from).find("REJECTED(Invalid address): node1: " + kStray1 + "->"),
                      std::string::npos)
                << lines_after(2, kLog, node2_from);
        }
        std::printf("%s: status %d, node2's boot address passed over %d time(s)\n", row.name, r.status, passed);
    }
    // node2 answers again.
    ASSERT_NO_FATAL_FAILURE(restart_node1());
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2));
}

// node1 runs a long command on node2 over a connection that node1 made.
// Both nodes' routes to each other are cut (blackhole: the links and the
// address caches stay as they were) until node1 has given the connection
// up and its re-login's first address search has found nothing; then the
// routes come back.  node1's re-login searches once more, finds node2,
// logs in, and the command's conversation goes on: its output comes back
// whole with status 0.  node2 runs with a ping limit of 30 s, so that it
// still holds the conversation when node1 comes back.
TEST_F(DownMember, ALostConnectionsReloginSearchesOnceMoreAndTheConversationGoesOn) {
    const std::string boot1 = node_address(1, 0), boot2 = node_address(2, 0), result = "/root/relogin.result";
    struct Restore {
        std::string boot1, boot2;
        ~Restore() {
            c().sh(1, "ip route del " + boot2 + "/32");
            c().sh(2, "ip route del " + boot1 + "/32");
            // node2's daemon with its usual ping limit.
            if (clustersim_test::stop_daemon(c(), 2)) c().sh(2, "starttuq -s " NLK_SUBSYSTEM " >/dev/null");
        }
    } restore{boot1, boot2};
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 2));
    const int node2_started = count(2, kLog, kDaemonStarted);
    ASSERT_EQ(c().sh(2, "starttuq -s " NLK_SUBSYSTEM " -a '-t 30' >/dev/null").status, 0);
    ASSERT_TRUE(holds(2, "test $(grep -c '" + kDaemonStarted + "' " + kLog + ") -gt " + std::to_string(node2_started)));
    ASSERT_NO_FATAL_FAILURE(restart_node1());
    const int log_from = lines(1, kLog), diag_from = lines(1, kDiag);
    Result cmd = c().sh(1, "rm -f " + result + "*; setsid sh -c '" NLK_HOSTCMD_RUN_PROG " -n " + node_name(2) +
                               " \"/bin/sleep 25; echo done\" > " + result + ".out 2>&1; echo $? > " + result +
                               "' >/dev/null 2>&1 </dev/null &");
    ASSERT_EQ(cmd.status, 0) << text(cmd);
    const std::string after_log = "tail -n +" + std::to_string(log_from + 1) + " " + kLog;
    const std::string after_diag = "tail -n +" + std::to_string(diag_from + 1) + " " + kDiag;
    ASSERT_TRUE(holds(1, after_log + " | grep -q 'Connection to node node2, success'")) << lines_after(1, kLog, log_from);
    ASSERT_TRUE(holds(2, "pgrep -x sleep >/dev/null"))
        << "the command does not run on node2: " << c().sh(2, "ps -eo pid,user,args").out
        << c().sh(1, "cat " + result + ".out").out;
    ASSERT_EQ(c().sh(2, "ip route replace blackhole " + boot1 + "/32").status, 0);
    ASSERT_EQ(c().sh(1, "ip route replace blackhole " + boot2 + "/32").status, 0);
    // node1 gives the connection up at its ping limit, and its re-login's
    // first search finds nothing.
    const bool nothing_found =
        holds(1, after_diag + " | grep -q 'Cannot find pingable IP address for node node2'", 60000);
    c().sh(1, "ip route del " + boot2 + "/32");
    c().sh(2, "ip route del " + boot1 + "/32");
    ASSERT_TRUE(nothing_found) << lines_after(1, kLog, log_from);
    ASSERT_TRUE(holds(1, "test -s " + result, 60000)) << lines_after(1, kLog, log_from);
    const std::string log = lines_after(1, kLog, log_from), diag = lines_after(1, kDiag, diag_from);
    EXPECT_EQ(c().sh(1, "cat " + result).out, "0\n") << c().sh(1, "cat " + result + ".out").out << log;
    EXPECT_EQ(c().sh(1, "cat " + result + ".out").out, "done\n") << log;
    // The race ran: the connection was lost and node1 logged in again
    // after a search that found nothing, the second of its re-login.
    EXPECT_NE(log.find("Connection to node node2: closed"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "Connection to node node2, success"), 2) << log;
    EXPECT_LT(diag.find("Cannot find pingable IP address for node node2"),
              diag.rfind("Round 1 of the address search for node node2"))
        << diag;
    EXPECT_EQ(diag.find("Cannot recovery"), std::string::npos) << diag;
}

}  // namespace
