// The daemon's port, which is unprivileged, while node3's daemon restarts
// under its controller: a local user of node3 (nobody) tries all along to
// listen there, to take the logins of the other nodes.  The controller
// holds the port while the daemon is down, so node1 and node2 reach node3
// after each restart.  Where the port was taken before the daemon first
// started, node3's daemon log and its controller's log name the holder.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "other_user.h"
#include "stage.h"
#include "suite.h"

namespace {

using clustersim::Result;
using clustersim_test::text;

const std::string kTaker = NLK_PORT_TAKER_BIN;
const std::string kNobody = otheruser::command();
const std::string kPort = std::to_string(NLK_DEFAULT_TCP_PORT);
const std::string kLog = std::string(NLK_DEFAULT_LOG_DIR) + "/" + NLK_LOG_FILE;
const std::string kStarted = "Daemon was successfully started";
// The taker's files, in a directory of its own that only root can make in.
const std::string kDir = "/run/nlk_taker", kStatus = kDir + "/status", kStop = kDir + "/stop";

class DaemonPort : public clustersim_test::Suite<DaemonPort> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = 3;
        if (!bring_up(o)) return;
        for (int i = 1; i <= 3; ++i) {
            Result r = clustersim_test::define_and_start(c(), i, "porttest", 3);
            if (r.status != 0) return setup_failed("node" + std::to_string(i) + ": " + text(r));
        }
        for (int i = 1; i <= 2; ++i)
            if (!clustersim_test::reachable(c(), i, 3)) return setup_failed("node3 not reached at first");
        ready_ = true;
    }

    static bool holds(int node, const std::string &script, int ms = 30000) {
        return clustersim_test::holds(c(), node, script, ms);
    }
    static int started() { return std::atoi(c().sh(3, "grep -c '" + kStarted + "' " + kLog).out.c_str()); }
    // The taker's tries so far, and whether it listens.
    static long tries() {
        return std::atol(c().sh(3, "awk '{ print $2 }' " + kStatus + " 2>/dev/null").out.c_str());
    }
    static bool taken() { return c().sh(3, "grep -q 'taken 1' " + kStatus).status == 0; }

    // nobody starts trying to take node3's daemon port.
    static void start_taker() {
        Result r = c().sh(3, "rm -rf " + kDir + " && mkdir -m 0755 " + kDir + " && chown 65534:65534 " + kDir +
                                 " && { setsid " + kNobody + kTaker + " " + kPort + " " + kStop + " " + kStatus +
                                 " </dev/null >/dev/null 2>&1 & }");
        ASSERT_EQ(r.status, 0) << text(r);
        ASSERT_TRUE(holds(3, "test -s " + kStatus));
    }
    static void stop_taker() {
        c().sh(3, "touch " + kStop + "; for i in $(seq 100); do pgrep -x nlk_port_taker >/dev/null || break; "
                  "sleep 0.1; done");
    }
    static bool reached_from_both() {
        return clustersim_test::reachable(c(), 1, 3) && clustersim_test::reachable(c(), 2, 3);
    }
};

// Each way the daemon goes down and comes back under its controller.  The
// taker's tries while no daemon ran show that the race ran; the daemon's
// start and the logins after it, that the port stayed the daemon's.
TEST_F(DaemonPort, ALocalUserDoesNotTakeThePortWhileTheDaemonRestarts) {
    struct Case {
        const char *how, *down;
    } cases[] = {
        {"stoptuq", "stoptuq -s " NLK_SUBSYSTEM " >/dev/null"},
        {"stoptuq -c", "stoptuq -c -s " NLK_SUBSYSTEM " >/dev/null"},
        {"killed", "kill -KILL $(lstuq -s " NLK_SUBSYSTEM " | awk 'NR == 2 { print $3 }')"},
    };
    for (const auto &c_ : cases) {
        SCOPED_TRACE(c_.how);
        start_taker();
        const int before = started();
        Result down = c().sh(3, c_.down);
        ASSERT_EQ(down.status, 0) << text(down);
        ASSERT_TRUE(holds(3, "! lstuq -s " NLK_SUBSYSTEM " | grep -q active")) << "the daemon did not end";
        // nobody keeps trying while no daemon runs, unless it took the port:
        // that is told first, as what it is.
        const long down_tries = tries();
        holds(3, "grep -q 'taken 1' " + kStatus + " || test $(awk '{ print $2 }' " + kStatus + ") -gt " +
                     std::to_string(down_tries + 20));
        ASSERT_FALSE(taken()) << "nobody listens on the daemon's port";
        ASSERT_GT(tries(), down_tries + 20) << "the race did not run: " << c().sh(3, "cat " + kStatus).out;
        Result up = c().sh(3, "starttuq -s " NLK_SUBSYSTEM " >/dev/null");
        ASSERT_EQ(up.status, 0) << text(up);
        EXPECT_TRUE(holds(3, "test $(grep -c '" + kStarted + "' " + kLog + ") -gt " + std::to_string(before)))
            << c().sh(3, "tail -n 5 " + kLog).out;
        EXPECT_TRUE(reached_from_both());
        EXPECT_FALSE(taken());
        EXPECT_EQ(c().sh(3, "grep -c 'Address already in use' " + kLog).out, "0\n");
        stop_taker();
    }
}

// The controller that never held the port (the definition named none until
// now) finds it taken: it says by whom in its log, and the daemon, which
// then tries itself, in its own.  Once the holder is gone the next start
// holds the port again.
TEST_F(DaemonPort, APortTakenBeforeTheFirstStartNamesItsHolder) {
    Result r = c().sh(3, "tuqedit -s " NLK_SUBSYSTEM " -P 0 && stoptuq -s " NLK_SUBSYSTEM " >/dev/null");
    ASSERT_EQ(r.status, 0) << text(r);
    ASSERT_TRUE(holds(3, clustersim_test::daemon_port_free()));
    start_taker();
    ASSERT_TRUE(holds(3, "grep -q 'taken 1' " + kStatus)) << c().sh(3, "cat " + kStatus).out;
    const std::string pid = c().sh(3, "pgrep -x nlk_port_taker").out;
    ASSERT_FALSE(pid.empty());
    const std::string holder =
        "user nobody (uid 65534), process " + pid.substr(0, pid.find('\n')) + " (nlk_port_taker)";

    r = c().sh(3, "tuqedit -s " NLK_SUBSYSTEM " -P " + kPort + " && starttuq -s " NLK_SUBSYSTEM " >/dev/null");
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_TRUE(holds(3, "grep -qF 'Port " + kPort + " is taken: " + holder + "' " + kLog))
        << c().sh(3, "tail -n 5 " + kLog).out;
    EXPECT_TRUE(holds(3, "grep -qF 'TCP port " + kPort + " cannot be held: Address already in use; it is taken by " +
                             holder + "' " + "/var/log/clustersim-tuqmstr.log"))
        << c().sh(3, "tail -n 5 /var/log/clustersim-tuqmstr.log").out;
    // The holder's program takes node1's login and ends it.
    Result refused = c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", "node3", "hostname"}, 60000);
    EXPECT_NE(refused.status, 0) << text(refused);
    EXPECT_NE(refused.err.find("rshexec: cannot connect to node node3"), std::string::npos) << text(refused);

    stop_taker();
    ASSERT_TRUE(holds(3, "! lstuq -s " NLK_SUBSYSTEM " | grep -q active"));
    r = c().sh(3, "starttuq -s " NLK_SUBSYSTEM " >/dev/null");
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_TRUE(reached_from_both());
    // Held again: the next restart keeps it.
    start_taker();
    r = c().sh(3, "stoptuq -s " NLK_SUBSYSTEM " >/dev/null && starttuq -s " NLK_SUBSYSTEM " >/dev/null");
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_TRUE(reached_from_both());
    EXPECT_FALSE(taken());
    stop_taker();
}

}  // namespace
