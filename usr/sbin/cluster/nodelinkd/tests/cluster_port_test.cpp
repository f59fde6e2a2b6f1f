// The daemon's port, which is unprivileged, while node3's daemon restarts
// under its controller: a local user of node3 (nobody) tries all along to
// listen there, to take the logins of the other nodes.  The controller
// holds the port while the daemon is down, so node1 and node2 reach node3
// after each restart.  Where the port was taken before the daemon first
// started, node3's daemon log and its controller's log name the holder.
// Where the daemon ran on a socket of its own when the port was named, the
// controller holds the port beside it, at once or once the connections
// that kept it out have waited out their time.
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
const std::string kMstrLog = "/var/log/clustersim-tuqmstr.log";
// What the controller logs when it holds the daemon's port (IPv4).
const std::string kHeld = "subsystem " NLK_SUBSYSTEM ": TCP port " + kPort + " held$";
// nobody's racers at once.
constexpr int kRacers = 4;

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

    // The size of a log of node3's now: what is written past it comes later.
    static long mark(const std::string &log) { return std::atol(c().sh(3, "stat -c %s " + log).out.c_str()); }
    // The shell test that holds once `log` has a line matching `pattern`
    // (grep's) past its first `from` bytes.
    static std::string logged_since(const std::string &log, long from, const std::string &pattern) {
        return "tail -c +" + std::to_string(from + 1) + " " + log + " | grep -q -- '" + pattern + "'";
    }
    // The shell tests that hold once the daemon listens on the socket the
    // controller handed it (both processes hold the listener), or on one of
    // its own (the daemon alone holds it).
    static std::string listens_handed() {
        return "ss -Hltnp 'sport = :" + kPort + "' | grep nodelinkd | grep -q tuqmstr";
    }
    static std::string listens_own() {
        return "ss -Hltnp 'sport = :" + kPort + "' | grep nodelinkd | grep -qv tuqmstr";
    }
    // Ends the connections of the port waiting out their time on node3 (as
    // their minute would end them): what a case counts of them is then its
    // own.  true once none is left.
    static bool end_waiting() {
        return c().sh(3, "ss -K -tan state time-wait 'sport = :" + kPort + "' >/dev/null && test -z \"$(ss -Htan "
                         "state time-wait 'sport = :" + kPort + "')\"")
                   .status == 0;
    }
    // The connections of the port on node3 that its side has closed: those
    // that wait out their time, or wait for the far side's end first.
    static std::string closed_here() {
        return "ss -Htan state fin-wait-1 state fin-wait-2 state closing state time-wait 'sport = :" + kPort + "'";
    }

    // nobody's racers: each tries again and again to listen on the port,
    // with a status file of its own.
    static void start_racers() {
        std::string script = "rm -rf " + kDir + " && mkdir -m 0755 " + kDir + " && chown 65534:65534 " + kDir;
        for (int i = 1; i <= kRacers; ++i)
            script += " && { setsid " + kNobody + kTaker + " " + kPort + " " + kStop + " " + kDir + "/racer." +
                      std::to_string(i) + " </dev/null >/dev/null 2>&1 & }";
        Result r = c().sh(3, script);
        ASSERT_EQ(r.status, 0) << text(r);
        for (int i = 1; i <= kRacers; ++i) ASSERT_TRUE(holds(3, "test -s " + kDir + "/racer." + std::to_string(i)));
    }
    // Each racer's status: tries, taken, refused.
    struct Racer {
        long tries = 0, taken = 0, refused = 0;
    };
    static std::vector<Racer> racers() {
        std::vector<Racer> out(kRacers);
        for (int i = 0; i < kRacers; ++i) {
            std::istringstream line(c().sh(3, "cat " + kDir + "/racer." + std::to_string(i + 1)).out);
            std::string word;
            line >> word >> out[i].tries >> word >> out[i].taken >> word >> out[i].refused;
        }
        return out;
    }

    // Restarts node3's daemon `restarts` times while kRacers processes of
    // nobody's try all along to listen on its port.  Each racer tries while
    // no daemon runs, every time, and is refused at each bind; each start
    // of the daemon listens on the socket the controller handed it; node1
    // and node2 reach node3 afterwards.
    static void restart_with_racers(int restarts) {
        start_racers();
        for (int k = 0; k < restarts; ++k) {
            SCOPED_TRACE("restart " + std::to_string(k + 1));
            const int before = started();
            ASSERT_TRUE(clustersim_test::stop_daemon(c(), 3));
            const std::vector<Racer> down = racers();
            bool raced = false;
            for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                 !raced && std::chrono::steady_clock::now() < until;) {
                const std::vector<Racer> now = racers();
                raced = true;
                for (int i = 0; i < kRacers; ++i) raced = raced && (now[i].taken || now[i].tries > down[i].tries + 20);
                if (!raced) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ASSERT_TRUE(raced) << "the racers did not all try while no daemon ran";
            Result up = c().sh(3, "starttuq -s " NLK_SUBSYSTEM " >/dev/null");
            ASSERT_EQ(up.status, 0) << text(up);
            EXPECT_TRUE(holds(3, "test $(grep -c '" + kStarted + "' " + kLog + ") -gt " + std::to_string(before)))
                << c().sh(3, "tail -n 5 " + kLog).out;
            EXPECT_TRUE(holds(3, listens_handed())) << c().sh(3, "ss -Hltnp 'sport = :" + kPort + "'").out;
        }
        stop_taker();
        for (const Racer &r : racers()) {
            EXPECT_EQ(r.taken, 0) << "a racer of nobody's listened on the daemon's port";
            EXPECT_GT(r.tries, 20 * restarts);
            EXPECT_EQ(r.refused, r.tries) << "a bind of nobody's beside the held port";
        }
        EXPECT_TRUE(reached_from_both());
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

// An upgrade: node3's daemon runs on a socket of its own, as under a
// definition that named no port, and has taken the other nodes' logins and
// local connections.  Root names the port and restarts the daemon at once.
// The controller holds the port from the naming, beside the daemon's own
// listener, so the connections the daemon closes and leaves waiting out
// their time keep nothing out: the start is handed the port, and so are
// three more while nobody's racers try all along.
TEST_F(DaemonPort, AfterAnUpgradeThePortIsHeldFromItsNaming) {
    Result r = c().sh(3, "tuqedit -s " NLK_SUBSYSTEM " -P 0");
    ASSERT_EQ(r.status, 0) << text(r);
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 3));
    r = c().sh(3, "starttuq -s " NLK_SUBSYSTEM " >/dev/null");
    ASSERT_EQ(r.status, 0) << text(r);
    ASSERT_TRUE(holds(3, listens_own())) << c().sh(3, "ss -Hltnp 'sport = :" + kPort + "'").out;
    ASSERT_TRUE(reached_from_both());
    ASSERT_TRUE(end_waiting());
    // Local connections that wait for the daemon to close them (at its
    // login's time limit or at its end), each then waiting out its time on
    // the daemon's side.
    const std::string local = "ss -Htan '( sport = :" + kPort + " and dst 127.0.0.1 )'";
    r = c().sh(3, "for i in 1 2 3; do setsid bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + kPort +
                      " && cat <&3' </dev/null >/dev/null 2>&1 & done");
    ASSERT_EQ(r.status, 0) << text(r);
    ASSERT_TRUE(holds(3, "test $(" + local + " | wc -l) -ge 3")) << c().sh(3, local).out;

    const long from = mark(kMstrLog);
    r = c().sh(3, "tuqedit -s " NLK_SUBSYSTEM " -P " + kPort);
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_TRUE(holds(3, logged_since(kMstrLog, from, kHeld), 10000))
        << c().sh(3, "tail -c +" + std::to_string(from + 1) + " " + kMstrLog).out;
    const int before = started();
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 3));
    // What kept the port from the controller's bind at this point: the
    // local connections, closed by the daemon, waiting out their time on
    // the port (or about to).
    EXPECT_TRUE(holds(3, "test $(" + closed_here() + " | grep -c 127.0.0.1) -ge 3", 10000))
        << c().sh(3, closed_here()).out;
    r = c().sh(3, "starttuq -s " NLK_SUBSYSTEM " >/dev/null");
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_TRUE(holds(3, "test $(grep -c '" + kStarted + "' " + kLog + ") -gt " + std::to_string(before)));
    EXPECT_TRUE(holds(3, listens_handed())) << c().sh(3, "ss -Hltnp 'sport = :" + kPort + "'").out;
    restart_with_racers(3);
}

// After the window docs/security.md states: a process of nobody's listened on
// the port while the definition named none, took connections and closed
// them first, and ended, so that they wait out their time on the port.
// Root names the port and starts the daemon within their minute: the
// controller cannot hold the port and says why, and the daemon listens on
// its own socket beside those connections.  Once they are gone the
// controller, asked for nothing, holds the port beside the running daemon,
// and the next starts are handed it while nobody's racers try all along.
// (The connections are ended with the kernel's socket destruction, as
// their minute would end them: the case waits for no minute.  So are those
// earlier cases left, first.)
TEST_F(DaemonPort, ThePortIsHeldOnceConnectionsOfAnotherUserHaveWaitedOutTheirTime) {
    Result r = c().sh(3, "tuqedit -s " NLK_SUBSYSTEM " -P 0");
    ASSERT_EQ(r.status, 0) << text(r);
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 3));
    ASSERT_TRUE(end_waiting());
    start_taker();
    ASSERT_TRUE(holds(3, "grep -q 'taken 1' " + kStatus)) << c().sh(3, "cat " + kStatus).out;
    // The taker closes each connection as it takes it.
    r = c().sh(3, "for i in 1 2 3 4 5; do timeout 5 bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + kPort +
                      " && cat <&3'; done");
    ASSERT_EQ(r.status, 0) << text(r);
    stop_taker();
    ASSERT_TRUE(holds(3, clustersim_test::daemon_port_free()));
    ASSERT_TRUE(holds(3, "test $(ss -Htan state time-wait 'sport = :" + kPort + "' | wc -l) -eq 5"));

    const long from = mark(kMstrLog);
    const int before = started();
    r = c().sh(3, "tuqedit -s " NLK_SUBSYSTEM " -P " + kPort + " && starttuq -s " NLK_SUBSYSTEM " >/dev/null");
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_TRUE(holds(3, logged_since(kMstrLog, from,
                                      "TCP port " + kPort + " cannot be held: Address already in use; it is taken by "
                                      "a connection in state TIME_WAIT held by no process")))
        << c().sh(3, "tail -c +" + std::to_string(from + 1) + " " + kMstrLog).out;
    EXPECT_TRUE(holds(3, "test $(grep -c '" + kStarted + "' " + kLog + ") -gt " + std::to_string(before)));
    ASSERT_TRUE(holds(3, listens_own())) << c().sh(3, "ss -Hltnp 'sport = :" + kPort + "'").out;
    ASSERT_NE(c().sh(3, logged_since(kMstrLog, from, kHeld)).status, 0) << "held before the connections were gone";

    const long gone = mark(kMstrLog);
    ASSERT_TRUE(end_waiting());
    // Nothing asks the controller meanwhile: it tries again by itself.
    EXPECT_TRUE(holds(3, logged_since(kMstrLog, gone, kHeld), 10000))
        << c().sh(3, "tail -c +" + std::to_string(from + 1) + " " + kMstrLog).out;
    EXPECT_TRUE(holds(3, listens_own()));
    restart_with_racers(3);
}

}  // namespace
