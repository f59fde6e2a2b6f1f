// Hosts that hold addresses of the definition and answer nothing, against
// the members' address searches and logins, in a simulated cluster.
//
// node1, node2 and node3 share the key (md5_aes).  The definition gives
// node1 the service label kOwn1 and node3 the service label kOwn3 (each
// bound to its node, carried on its interface) and holds eight free service
// labels (no node) that node4 carries: node4 is a host without key or
// definition.  The free labels come before kOwn3 in the definition, so that
// they answer a search's probes before it.  node1 traces (its diagnostic
// log shows the places of its searches).  The cases run in order.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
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
constexpr int kFree = NLK_SEARCH_CONNECTIONS_AT_ONCE;  // the silent host's labels: every place
constexpr int kFreeAt = 120, kSourcesAt = kFreeAt + kFree + 10, kSources = 11;

std::string free_labels() { return addresses(kFreeAt, kFree); }
std::string flood_sources() { return addresses(kSourcesAt, kSources); }

class SilentPeers : public Suite<SilentPeers> {
protected:
    static void SetUpTestSuite() {
        std::string labels = service_label("own1", kOwn1, node_name(1));
        for (int i = 0; i < kFree; ++i) labels += service_label("free" + std::to_string(i + 1), address(kFreeAt + i), "");
        labels += service_label("own3", kOwn3, node_name(3));
        bring_up_labelled("search", labels, {{1, kOwn1}, {3, kOwn3}}, free_labels() + "," + flood_sources());
    }

    // One remote command from node1, and how long it took.
    static Result hostcmd(int to, double *seconds) {
        const auto t0 = std::chrono::steady_clock::now();
        Result r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", node_name(to), "hostname"}, 60000);
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return r;
    }
};

// node1's route to node3's boot address is cut; node3 answers on kOwn3.
// node4 holds the eight free labels in each way a silent host may: taking
// every connection and never writing, dropping every connect (it stays in
// progress), or sending one byte of an answer and then nothing.  Each holds
// every place of node1's search before kOwn3 answers, yet node1's remote
// command reaches node3 on kOwn3.
TEST_F(SilentPeers, SearchFindsTheNodePastSilentHostsHoldingEveryPlace) {
    ASSERT_EQ(c().sh(1, "ip route replace blackhole " + node_address(3, 0) + "/32").status, 0);
    struct Row {
        const char *how, *seen;  // the host's way, and its status word that counts the connections it saw
    };
    for (const Row &row : {Row{"hold", "taken"}, Row{"drop", "dropped"}, Row{"trickle", "taken"}}) {
        SCOPED_TRACE(row.how);
        ASSERT_NO_FATAL_FAILURE(restart_node1());
        const std::string stop = "/root/silent.stop", status = "/root/silent.status";
        Result r;
        double seconds = 0;
        int diag_from = 0, log_from = 0;
        {
            HostProgram host(c(), kHost, stop);
            Result start = host.start("silent " + free_labels() + " " + kPort + " " + row.how + " " + stop + " " +
                                          status, status, "/root/silent.out");
            ASSERT_EQ(start.status, 0) << text(start);
            ASSERT_TRUE(holds(kHost, "grep -q ready " + status)) << c().sh(kHost, "cat /root/silent.out").out;
            diag_from = lines(1, kDiag);
            log_from = lines(1, kLog);
            r = hostcmd(3, &seconds);
        }
        // The host's last status line, written as it stopped.
        const std::string seen = c().sh(kHost, "cat " + status).out;
        const std::string diag = lines_after(1, kDiag, diag_from);
        int passed = 0;
        for (std::size_t at = 0; (at = diag.find("its place goes to own3", at)) != std::string::npos; ++at) ++passed;
        std::printf("%s: node1's command to node3 took %.2f s past %d silent labels (%s), a place passed to own3 %d time(s)\n",
                    row.how, seconds, kFree, seen.substr(0, seen.find('\n')).c_str(), passed);
        EXPECT_EQ(r.status, 0) << text(r) << c().sh(1, "tail -n 20 " + kLog).out;
        EXPECT_EQ(r.out, node_name(3) + "\n");
        // The race ran: the silent host saw node1's connections.
        const auto at = seen.find(std::string(row.seen) + "=");
        ASSERT_NE(at, std::string::npos) << seen;
        EXPECT_GE(std::atoi(seen.c_str() + at + std::string(row.seen).size() + 1), 1) << seen;
        EXPECT_NE(lines_after(1, kLog, log_from).find("Connection to node node3, success, " + node_address(1, 0) +
                                                      "->" + kOwn3),
                  std::string::npos)
            << "node3 was not reached on its service label";
    }
    ASSERT_EQ(c().sh(1, "ip route del blackhole " + node_address(3, 0) + "/32").status, 0);
}

// node1's routes to node3's boot address and to kOwn3 are cut.  node4
// answers node1's address queries on kForged free labels at once, naming
// node3's boot address as its own, then feeds each LOGIN_OK one byte every
// 4 s (each part comes within the read time-out).  Once node4 has read a
// LOGIN (node1's search logged in on a forged label) and a login there has
// ended at its deadline, kOwn3 is reachable again.  The connect's time for
// label logins is over with that deadline: its search counts as one that
// found nothing, and node1's remote command ends as for a node not reached.
// The next command's connect reaches node3 on kOwn3.
TEST_F(SilentPeers, LoginFedByteByByteOnAForgedLabelEndsAtItsDeadline) {
    constexpr int kForged = 2;
    // One address search at most: its rounds' waits, rounded up.
    constexpr int kSearch = (NLK_PROBE_FIRST_WAIT_US + (NLK_PROBE_ROUNDS - 1) * NLK_PROBE_LATER_WAIT_US) / 1000000 + 1;
    constexpr int kCommand = 10;  // node1's login to node3 and the command itself
    constexpr int kBound = kForged * (NLK_CONNECT_LOGIN_DEADLINE + kSearch) + kSearch + kCommand;
    std::string forged;
    for (int i = 0; i < kForged; ++i) forged += (i == 0 ? "" : ",") + address(kFreeAt + i);
    const std::string cut = "ip route replace blackhole " + node_address(3, 0) + "/32";
    const std::string stop = "/root/forge.stop", status = "/root/forge.status", result = "/root/forge.result";
    struct Restore {
        ~Restore() { c().sh(1, "ip route del " + node_address(3, 0) + "/32; ip route del " + kOwn3 + "/32"); }
    } restore;
    HostProgram host(c(), kHost, stop);
    ASSERT_EQ(c().sh(1, cut + " && ip route replace blackhole " + kOwn3 + "/32").status, 0);
    ASSERT_NO_FATAL_FAILURE(restart_node1());
    Result start = host.start("silent " + forged + " " + kPort + " forge " + stop + " " + status + " " +
                                  node_address(3, 0), status, "/root/forge.out");
    ASSERT_EQ(start.status, 0) << text(start);
    ASSERT_TRUE(holds(kHost, "grep -q ready " + status)) << c().sh(kHost, "cat /root/forge.out").out;
    const int log_from = lines(1, kLog), diag_from = lines(1, kDiag);
    const auto t0 = std::chrono::steady_clock::now();
    Result cmd = c().sh(1, "rm -f " + result + "; setsid sh -c '" NLK_HOSTCMD_RUN_PROG " -n " + node_name(3) +
                               " hostname > " + result + ".out 2>&1; echo $? > " + result +
                               "' >/dev/null 2>&1 </dev/null &");
    ASSERT_EQ(cmd.status, 0) << text(cmd);
    // The race ran: node1's search chose a forged label and logged in there.
    ASSERT_TRUE(holds(kHost, "grep -q 'logins=[1-9]' " + status, kBound * 1000))
        << c().sh(kHost, "cat " + status).out << lines_after(1, kLog, log_from);
    ASSERT_TRUE(holds(1, "tail -n +" + std::to_string(log_from + 1) + " " + kLog + " | grep -q 'not done within'",
                      kBound * 1000))
        << lines_after(1, kLog, log_from);
    ASSERT_EQ(c().sh(1, "ip route del " + kOwn3 + "/32").status, 0);
    const auto spent = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    const bool done = holds(1, "test -s " + result, static_cast<int>((kBound - spent()) * 1000));
    const double seconds = spent();
    const std::string seen = c().sh(kHost, "cat " + status).out;
    const std::string log = lines_after(1, kLog, log_from);
    int ended = 0;
    for (std::size_t at = 0; (at = log.find("not done within", at)) != std::string::npos; ++at) ++ended;
    std::printf("node1's command to node3 took %.2f s (bound %d s) past %d forged labels (%s), %d login(s) ended "
                "at their deadline\n",
                seconds, kBound, kForged, seen.substr(0, seen.find('\n')).c_str(), ended);
    ASSERT_TRUE(done) << "no answer within " << kBound << " s\n" << log;
    EXPECT_EQ(c().sh(1, "cat " + result).out, "1\n") << c().sh(1, "cat " + result + ".out").out << log;
    EXPECT_EQ(c().sh(1, "cat " + result + ".out").out,
              "rshexec: cannot connect to node node3\nrshexec: node node3 was not reached: no connection to its "
              "communication daemon could be opened.\n");
    EXPECT_NE(lines_after(1, kDiag, diag_from).find("Cannot find pingable IP address for node node3"),
              std::string::npos)
        << log;
    EXPECT_GE(ended, 1) << log;
    const int next_from = lines(1, kLog);
    const Result next = c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", node_name(3), "hostname"}, kBound * 1000);
    EXPECT_EQ(next.status, 0) << text(next) << lines_after(1, kLog, next_from);
    EXPECT_EQ(next.out, node_name(3) + "\n");
    EXPECT_NE(lines_after(1, kLog, next_from)
                  .find("Connection to node node3, success, " + node_address(1, 0) + "->" + kOwn3),
              std::string::npos)
        << "node3 was not reached on its service label\n" << lines_after(1, kLog, next_from);
}

// node1 reaches node2 only from kOwn1, its own service label, while node4
// holds the room of the hosts outside (11 addresses, privileged ports, far
// more connections than the room takes).  node1 starts anew and logs in 10
// times: each login is node1's own, from kOwn1, and is never refused.
TEST_F(SilentPeers, NodeBoundServiceLabelLogsInWhileHostsFillTheOutsideRoom) {
    constexpr int kTries = 10, kCount = 12000;  // kCount: a flood that outlasts the tries
    ASSERT_EQ(c().sh(1, "ip route replace " + node_address(2, 0) + "/32 dev eth0 src " + kOwn1).status, 0);
    const std::string stop = "/root/flood.stop", status = "/root/flood.status";
    const int from = lines(2, kLog);
    HostProgram host(c(), kHost, stop);
    Result flood = host.start("flood " + node_address(2, 0) + " " + kPort + " " + std::to_string(kCount) +
                                  " 120 2000 " + stop + " " + status + " " + flood_sources() + " privileged",
                              status, "/root/flood.out");
    ASSERT_EQ(flood.status, 0) << text(flood);
    const std::string full = "wait for their login (" + std::to_string(NLK_MAX_PENDING_LOGINS) + " in all";
    ASSERT_TRUE(holds(2, "tail -n +" + std::to_string(from + 1) + " " + kLog + " | grep -q '" + full + "'", 60000))
        << c().sh(kHost, "cat " + status + " /root/flood.out").out;
    const int tries_from = lines(2, kLog);
    int ok = 0;
    for (int i = 0; i < kTries; ++i) {
        ASSERT_NO_FATAL_FAILURE(restart_node1());
        const int node1_from = lines(1, kLog);
        double seconds = 0;
        Result r = hostcmd(2, &seconds);
        const bool own_login = lines_after(1, kLog, node1_from)
                                   .find("Connection to node node2, success, " + kOwn1 + "->") != std::string::npos;
        if (r.status == 0 && r.out == node_name(2) + "\n" && own_login)
            ++ok;
        else
            ADD_FAILURE() << "try " << i + 1 << ": " << text(r) << lines_after(1, kLog, node1_from);
    }
    const std::string during = lines_after(2, kLog, tries_from);
    const std::string made = c().sh(kHost, "cat " + status).out;
    std::printf("node1 from its service label: %d of %d logins while the outside room was held (%s)\n", ok, kTries,
                made.substr(0, made.find('\n')).c_str());
    EXPECT_EQ(ok, kTries);
    // The race ran: the flood went on through every try, node2 refusing the
    // hosts at the room's total meanwhile, and never node1's label.
    EXPECT_EQ(made.find("made=" + std::to_string(kCount) + " "), std::string::npos) << made;
    EXPECT_TRUE(holds(2, "tail -n +" + std::to_string(tries_from + 1) + " " + kLog + " | grep -q '" + full + "'",
                      (NLK_REFUSAL_LOG_INTERVAL + 5) * 1000))
        << during;
    EXPECT_EQ(lines_after(2, kLog, from).find(kOwn1 + " ("), std::string::npos) << lines_after(2, kLog, from);
    EXPECT_EQ(lines_after(2, kLog, from).find("from " + kOwn1 + ")"), std::string::npos);
    ASSERT_EQ(c().sh(1, "ip route del " + node_address(2, 0) + "/32").status, 0);
}

}  // namespace
