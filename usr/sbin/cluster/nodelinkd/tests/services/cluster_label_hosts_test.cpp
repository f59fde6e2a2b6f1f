// Hosts without the key that hold service labels of the definition, against
// a member's connection to another member, in a simulated cluster.
//
// node1, node2 and node3 share the key (md5_aes).  The definition gives
// node3 the service label kOwn3 (bound to it, carried on its interface),
// node1 the service label kOwn1 (bound to it, but not carried by node1) and
// holds kFree free service labels (no node) before kOwn3, so that they
// answer a search's probes first: 241 labels in all.  node4 is a host
// without key or definition: it claims kOwn1, and each case has it carry
// the free labels it holds.  Nobody carries the other free labels.  node1
// traces.  The members sign their messages without encrypting them, and
// share the file collection "rg_files".  node1's route to node3's boot
// address is cut for the whole suite: node1 reaches node3 only through a
// service label.
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
constexpr int kFree = label_cluster::kFreeLabels;
// What waits on one remote command at most, so that a hang fails the case
// instead of the whole suite: far above what any case needs.
constexpr int kCommandMs = 90000;

int occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// A count of the host's status line ("taken=N", "logins=N").
int status_count(const std::string &status, const std::string &word) {
    const auto at = status.find(word + "=");
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + word.size() + 1);
}

class LabelHosts : public Suite<LabelHosts> {
protected:
    static void SetUpTestSuite() {
        std::string labels = service_label("own1", kOwn1, node_name(1));
        for (int i = 0; i < kFree; ++i) labels += service_label("free" + std::to_string(i + 1), address(free_host(i)), "");
        labels += service_label("own3", kOwn3, node_name(3));
        bring_up_labelled("labels", labels, {{3, kOwn3}}, kOwn1);
        if (ready_ && c().sh(1, "ip route replace blackhole " + node_address(3, 0) + "/32").status != 0) {
            ready_ = false;
            setup_failed("node1's route to node3 not cut");
        }
        for (int i = 1; ready_ && i <= kMembers; ++i) {
            Result r = clustersim_test::add_demo_collection(c(), i);
            if (r.status != 0) {
                ready_ = false;
                setup_failed(node_name(i) + " collection: " + text(r));
            }
        }
    }

    static Result hostcmd(int to) {
        return c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", node_name(to), "hostname"}, kCommandMs);
    }

    // Addresses that `node` carries while this lives.
    class Carried {
    public:
        Carried(int node, const std::string &addrs) : node_(node), addrs_(addrs) {
            ok_ = addrs.empty() || c().sh(node, carry(addrs)).status == 0;
        }
        ~Carried() {
            if (!addrs_.empty())
                c().sh(node_, "for a in $(echo " + addrs_ + " | tr , ' '); do ip addr del $a/24 dev eth0; done");
        }
        bool ok() const { return ok_; }

    private:
        int node_;
        std::string addrs_;
        bool ok_ = false;
    };

    // node4 holds the first `n` free labels and answers node1's echo
    // requests itself, on one of them at a time (its system answers none
    // while this lives): a second after a LOGIN came on the one it answers,
    // the next one answers.  It takes the connections as "silent" does in
    // the forging way `how`, naming `named` in its address answers.
    class StaggeringHost {
    public:
        StaggeringHost(int n, const std::string &how, const std::string &named)
            : held_(kHost, free_labels(n)), host_(c(), kHost, kStop) {
            ignored_ = c().sh(kHost, "cat " + kIgnore).out;
            ignored_ = ignored_.substr(0, ignored_.find('\n'));
            if (!held_.ok() || ignored_.empty() || c().sh(kHost, "echo 1 > " + kIgnore).status != 0) return;
            const Result r = host_.start("silent " + free_labels(n) + " " + kPort + " " + how + " " + kStop + " " +
                                             kStatus + " " + named + " 1000",
                                         kStatus, "/root/stagger.out");
            ok_ = r.status == 0 && holds(kHost, "grep -q ready " + kStatus);
        }
        ~StaggeringHost() {
            if (!ignored_.empty()) {
                EXPECT_EQ(c().sh(kHost, "echo " + ignored_ + " > " + kIgnore).status, 0);
            }
        }
        bool ok() const { return ok_; }
        std::string status() const { return c().sh(kHost, "cat " + kStatus + " /root/stagger.out").out; }
        int count(const std::string &word) const { return status_count(status(), word); }
        // A shell test on node4 that holds once the count `word` is at least `n`.
        static std::string at_least(const std::string &word, int n) {
            return "test \"$(sed -n 's/.* " + word + "=\\([0-9]*\\).*/\\1/p' " + kStatus + ")\" -ge " +
                   std::to_string(n);
        }

    private:
        inline static const std::string kStop = "/root/stagger.stop", kStatus = "/root/stagger.status",
                                        kIgnore = "/proc/sys/net/ipv4/icmp_echo_ignore_all";
        Carried held_;
        HostProgram host_;
        std::string ignored_;
        bool ok_ = false;
    };
};

// node4 holds the first N free labels in each way a host without the key
// may: it takes the connection and answers nothing, or it answers node1's
// address query naming node3 (as any host may read node3's addresses) and
// then holds the LOGIN, feeds its answer byte by byte, answers with another
// message type, with a LOGIN_OK naming a mode no daemon knows, or resets.
// node1 starts anew with kOwn3 cut as well, until node4 has seen a
// connection (or a LOGIN) on each of its labels: node1's search has reached
// all of them before kOwn3 answers.  Then kOwn3 answers, and node1's remote
// command reaches node3 there, each try, the daemon not restarted between
// tries.
TEST_F(LabelHosts, MemberReachedPastHostsHoldingFreeLabels) {
    struct Kind {
        const char *name, *how;
        bool logs_in;  // node4 answers the search: node1 logs in on its labels
        bool fails;    // and node4 ends each such login at once
        int tries;
    };
    const Kind kinds[] = {
        {"silent", "hold", false, false, 2},
        {"answering then silent", "forge-hold", true, false, 2},
        {"fed byte by byte", "forge", true, false, 2},
        {"wrong message", "forge-wrong", true, true, 3},
        {"unknown mode", "forge-mode", true, true, 3},
        {"resetting", "forge-reset", true, true, 3},
    };
    const std::string cut = "ip route replace blackhole " + kOwn3 + "/32";
    const std::string stop = "/root/labels.stop", status = "/root/labels.status", result = "/root/labels.result";
    for (const Kind &kind : kinds) {
        for (int n : {1, 8, 24, 32}) {
            SCOPED_TRACE(std::string(kind.name) + " x" + std::to_string(n));
            ASSERT_NO_FATAL_FAILURE(restart_node1());
            Carried held(kHost, free_labels(n));
            ASSERT_TRUE(held.ok());
            HostProgram attack(c(), kHost, stop);
            Result start = attack.start("silent " + free_labels(n) + " " + kPort + " " + kind.how + " " + stop + " " +
                                            status + (kind.logs_in ? " " + node_address(3, 0) : ""),
                                        status, "/root/labels.out");
            ASSERT_EQ(start.status, 0) << text(start);
            ASSERT_TRUE(holds(kHost, "grep -q ready " + status)) << c().sh(kHost, "cat /root/labels.out").out;
            ASSERT_EQ(c().sh(1, cut).status, 0);
            const int log_from = lines(1, kLog), diag_from = lines(1, kDiag);
            Result cmd = c().sh(1, "rm -f " + result + "; setsid sh -c '" NLK_HOSTCMD_RUN_PROG " -n " +
                                       node_name(3) + " hostname > " + result + ".out 2>&1; echo $? > " + result +
                                       "' >/dev/null 2>&1 </dev/null &");
            ASSERT_EQ(cmd.status, 0) << text(cmd);
            // The race ran: node1's search reached every label node4 holds
            // (logged in on each that answered) before kOwn3 could answer.
            const std::string word = kind.logs_in ? "logins" : "taken";
            const bool reached = holds(kHost, "test \"$(sed -n 's/.*" + word + "=\\([0-9]*\\).*/\\1/p' " + status +
                                                  ")\" -ge " + std::to_string(n),
                                       kCommandMs);
            c().sh(1, "ip route del " + kOwn3 + "/32");
            ASSERT_TRUE(reached) << c().sh(kHost, "cat " + status).out << lines_after(1, kLog, log_from);
            ASSERT_TRUE(holds(1, "test -s " + result, kCommandMs)) << lines_after(1, kLog, log_from);
            const std::string log = lines_after(1, kLog, log_from);
            EXPECT_EQ(c().sh(1, "cat " + result).out, "0\n") << c().sh(1, "cat " + result + ".out").out << log;
            EXPECT_EQ(c().sh(1, "cat " + result + ".out").out, node_name(3) + "\n");
            EXPECT_NE(log.find("Connection to node node3, success, " + node_address(1, 0) + "->" + kOwn3),
                      std::string::npos)
                << "node3 was not reached on its service label\n" << log;
            EXPECT_EQ(log.find("Connection to node node3, failed"), std::string::npos) << log;
            // Each label whose login node4 ended was passed over.
            if (kind.fails) {
                EXPECT_EQ(occurrences(lines_after(1, kDiag, diag_from), "the label is passed over"), n)
                    << c().sh(kHost, "cat " + status).out;
            }
            int ok = c().sh(1, "cat " + result).out == "0\n" ? 1 : 0;
            for (int t = 1; t < kind.tries; ++t) {
                Result r = hostcmd(3);
                if (r.status == 0 && r.out == node_name(3) + "\n")
                    ++ok;
                else
                    ADD_FAILURE() << "try " << t + 1 << ": " << text(r) << lines_after(1, kLog, log_from);
            }
            const std::string seen = c().sh(kHost, "cat " + status).out;
            std::printf("%s x%d: node3 reached %d of %d (%s)\n", kind.name, n, ok, kind.tries,
                        seen.substr(0, seen.find('\n')).c_str());
            EXPECT_EQ(ok, kind.tries);
        }
    }
}

// node2's daemon is stopped.  node4 holds kStaggered free labels, answers
// node1's probes on one of them at a time, names node2 in its address
// answers and feeds the LOGIN's answer a byte at a time, so that node1's
// login there lasts to its deadline; a second after that LOGIN came, its
// next label answers, for a later search of the connect.  node1's request
// to node2 ends as for a down member, with the message and status of a
// node not reached, after that one login: the label logins of a connect
// end together, and a search whose label logins all failed once their
// time is over counts as one that found nothing.  The connect has its two
// attempts, each passing node2's boot address over (it answers the probe
// and refuses the connection), and starts no search for free.  node1's
// search waits for the labels' answers only briefly once the boot address
// has failed: a try in which node4 answered too late for any login is made
// again, node1 started anew.
TEST_F(LabelHosts, StaggeredHostLabelsCostARequestToADownMemberOneLoginDeadline) {
    constexpr int kStaggered = 4, kTries = 10;
    struct Restart {
        ~Restart() {
            const int started = count(2, kLog, kDaemonStarted);
            EXPECT_EQ(c().sh(2, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
            EXPECT_TRUE(holds(2, "test $(grep -c '" + kDaemonStarted + "' " + kLog + ") -gt " +
                                     std::to_string(started)));
        }
    } restart;
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 2));
    StaggeringHost host(kStaggered, "forge", node_address(2, 0));
    ASSERT_TRUE(host.ok()) << host.status();
    Result r;
    std::string log, diag;
    int tries = 0;
    // The race ran: node1 logged in on node4's label.
    for (bool ran = false; !ran && tries < kTries; ++tries) {
        ASSERT_NO_FATAL_FAILURE(restart_node1());
        const int log_from = lines(1, kLog), diag_from = lines(1, kDiag);
        r = hostcmd(2);
        log = lines_after(1, kLog, log_from);
        diag = lines_after(1, kDiag, diag_from);
        ran = host.count("logins") > 0;
    }
    ASSERT_GT(host.count("logins"), 0) << "node1 never logged in on node4's label in " << kTries << " tries\n"
                                       << host.status() << diag;
    // What an administrator reads: as for any member whose daemon is down.
    EXPECT_EQ(r.status, 1) << text(r) << log;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "rshexec: cannot connect to node node2\nrshexec: node node2 was not reached: no connection to "
                     "its communication daemon could be opened.\n")
        << text(r);
    // One login on node4's first label, cut at its deadline; no other.
    const std::string first = address(free_host(0));
    EXPECT_EQ(occurrences(log, " not done within "), 1) << log;
    EXPECT_NE(log.find("ERROR: Login to node node2 at " + first + " not done within " +
                       std::to_string(NLK_CONNECT_LOGIN_DEADLINE) + " seconds"),
              std::string::npos)
        << log;
    EXPECT_EQ(occurrences(diag, "not done (no answer in time), the label is passed over"), 1) << diag;
    EXPECT_EQ(host.count("logins"), 1) << host.status();
    // The connect's own attempts, and no search started for free.
    EXPECT_EQ(occurrences(diag, "Round 1 of the address search for node node2: "), NLK_CONNECT_ATTEMPTS) << diag;
    EXPECT_EQ(occurrences(diag, "Connection via " + node_address(2, 0) + " not made, the address is passed over"),
              NLK_CONNECT_ATTEMPTS)
        << diag;
    EXPECT_EQ(occurrences(diag, "Too many failed attempts to connect to node node2"), 1) << diag;
    // The race ran: node4 answered node1's probe on its first label, and
    // its next label answered after the LOGIN.
    EXPECT_GE(host.count("echoes"), 1) << host.status();
    EXPECT_TRUE(holds(kHost, StaggeringHost::at_least("answering", 1))) << host.status();
    std::printf("node2 down, node4 staggering %d labels: try %d, status %d, %d login(s) on node4, %d cut at the "
                "deadline\n",
                kStaggered, tries, r.status, host.count("logins"), occurrences(log, " not done within "));
}

// node4 holds kStaggered free labels and answers node1's probes on one of
// them at a time, as above, naming node3, and resets each LOGIN.  kOwn3 is
// cut until node1 has logged in on node4's first label, which starts the
// connect's time for label logins; then node3 answers there.  node1's
// request reaches node3 on kOwn3, whichever of the connect's searches
// probes it next, its login later than node4's and within that time.
TEST_F(LabelHosts, MemberLabelAnsweringAfterAHostsLoginStillLogsIn) {
    constexpr int kStaggered = 4;
    const std::string result = "/root/stagger.result";
    ASSERT_NO_FATAL_FAILURE(restart_node1());
    StaggeringHost host(kStaggered, "forge-reset", node_address(3, 0));
    ASSERT_TRUE(host.ok()) << host.status();
    struct Uncut {
        ~Uncut() { c().sh(1, "ip route del " + kOwn3 + "/32"); }
    } uncut;
    ASSERT_EQ(c().sh(1, "ip route replace blackhole " + kOwn3 + "/32").status, 0);
    const int log_from = lines(1, kLog), diag_from = lines(1, kDiag);
    Result cmd = c().sh(1, "rm -f " + result + "; setsid sh -c '" NLK_HOSTCMD_RUN_PROG " -n " + node_name(3) +
                               " hostname > " + result + ".out 2>&1; echo $? > " + result +
                               "' >/dev/null 2>&1 </dev/null &");
    ASSERT_EQ(cmd.status, 0) << text(cmd);
    // The race ran: node1 logged in on node4's label before kOwn3 could answer.
    const bool logged_in = holds(kHost, StaggeringHost::at_least("logins", 1), kCommandMs);
    c().sh(1, "ip route del " + kOwn3 + "/32");
    ASSERT_TRUE(logged_in) << host.status() << lines_after(1, kLog, log_from);
    ASSERT_TRUE(holds(1, "test -s " + result, kCommandMs)) << lines_after(1, kLog, log_from);
    const std::string log = lines_after(1, kLog, log_from), diag = lines_after(1, kDiag, diag_from);
    EXPECT_EQ(c().sh(1, "cat " + result).out, "0\n") << c().sh(1, "cat " + result + ".out").out << log << diag;
    EXPECT_EQ(c().sh(1, "cat " + result + ".out").out, node_name(3) + "\n");
    EXPECT_NE(log.find("Connection to node node3, success, " + node_address(1, 0) + "->" + kOwn3), std::string::npos)
        << "node3 was not reached on its service label\n" << log;
    EXPECT_NE(diag.find("Login via service label free1 not done ("), std::string::npos) << diag;
    EXPECT_EQ(diag.find("time for logins on service labels is over"), std::string::npos) << diag;
    std::printf("node4 staggering %d labels, resetting: node3 reached on its label after %d login(s) on node4\n",
                kStaggered, host.count("logins"));
}

// node4 holds the first free labels of the 241 in one way, or none; the
// free labels nobody carries go unanswered, and node1 resolves such an
// address slowly: its probes there wait in node1's kernel for a minute, as
// on a network whose absent hosts are answered late or never.  node3
// answers on kOwn3, or, with kOwn3 cut, on the last free label, which it
// carries: the last of the definition's labels that node1 probes.  node1
// starts anew for each try, and each try reaches node3 there.
TEST_F(LabelHosts, MemberReachedPastHundredsOfLabels) {
    struct Row {
        const char *name, *how;  // how node4 holds its labels, nullptr: no host
        int held;                // the free labels node4 holds, the first ones
        bool free_label;         // node3 answers on the last free label, kOwn3 cut
        int tries;
    };
    const Row rows[] = {
        {"silent listeners before node3's bound label", "hold", 200, false, 2},
        {"silent listeners before node3's free label", "hold", 200, true, 2},
        {"LOGIN_OK, then held, before node3's free label", "forge-okhold", 40, true, 20},
        {"no host", nullptr, 0, true, 20},
    };
    const std::string last_free = address(free_host(kFree - 1));
    const std::string neigh = "/proc/sys/net/ipv4/neigh/eth0/mcast_solicit";
    const std::string solicit = c().sh(1, "cat " + neigh).out;
    ASSERT_FALSE(solicit.empty());
    struct Restore {
        std::string neigh, solicit;
        ~Restore() { c().sh(1, "echo " + solicit + " > " + neigh + "; ip neigh flush dev eth0"); }
    } restore{neigh, solicit};
    ASSERT_EQ(c().sh(1, "echo 60 > " + neigh).status, 0);
    const std::string stop = "/root/many.stop", status = "/root/many.status";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string at = row.free_label ? last_free : kOwn3;
        Carried held(kHost, free_labels(row.held));
        Carried on_node3(3, row.free_label ? last_free : "");
        ASSERT_TRUE(held.ok() && on_node3.ok());
        struct Uncut {
            bool cut;
            ~Uncut() {
                if (cut) c().sh(1, "ip route del " + kOwn3 + "/32");
            }
        } uncut{row.free_label};
        if (row.free_label) {
            ASSERT_EQ(c().sh(1, "ip route replace blackhole " + kOwn3 + "/32").status, 0);
        }
        HostProgram host(c(), kHost, stop);
        if (row.how != nullptr) {
            const bool forged = std::string(row.how).rfind("forge", 0) == 0;
            Result start = host.start("silent " + free_labels(row.held) + " " + kPort + " " + row.how + " " + stop +
                                          " " + status + (forged ? " " + node_address(3, 0) : ""),
                                      status, "/root/many.out");
            ASSERT_EQ(start.status, 0) << text(start);
            ASSERT_TRUE(holds(kHost, "grep -q ready " + status)) << c().sh(kHost, "cat /root/many.out").out;
        }
        int ok = 0;
        for (int t = 0; t < row.tries; ++t) {
            ASSERT_NO_FATAL_FAILURE(restart_node1());
            const int log_from = lines(1, kLog);
            Result r = hostcmd(3);
            const std::string log = lines_after(1, kLog, log_from);
            if (r.status == 0 && r.out == node_name(3) + "\n" &&
                log.find("Connection to node node3, success, " + node_address(1, 0) + "->" + at) != std::string::npos)
                ++ok;
            else
                ADD_FAILURE() << "try " << t + 1 << ": " << text(r) << log;
        }
        const std::string seen = row.how != nullptr ? c().sh(kHost, "cat " + status).out : "";
        std::printf("%s x%d: node3 reached %d of %d (%s)\n", row.name, row.held, ok, row.tries,
                    seen.substr(0, seen.find('\n')).c_str());
        EXPECT_EQ(ok, row.tries);
        // The race ran: node1's probes to the labels nobody carries were
        // still waiting for their neighbours' answers...
        EXPECT_GE(std::atoi(c().sh(1, "ip neigh show dev eth0 nud incomplete | grep -c .").out.c_str()), 1);
        c().sh(1, "ip neigh flush dev eth0");
        // ...and node1's searches reached node4's labels before the
        // free label node3 answers on.  On its bound label node3 is reached
        // before the search has gone through all of node4's.
        if (row.how != nullptr && row.free_label) {
            EXPECT_GE(status_count(seen, std::string(row.how) == "hold" ? "taken" : "logins"), 1) << seen;
        } else if (row.how != nullptr) {
            EXPECT_LT(status_count(seen, "taken"), row.held * row.tries) << seen;
        }
    }
}

// node4 holds a free label, so that node1's searches probe it, and answers
// each probe that reaches it with an echo reply in the name of node3's boot
// address (which node1 cannot reach), with the probe's own id and sequence
// number.  node1 starts anew for each try, and each try reaches node3 on
// kOwn3: the forged answer costs node1 neither the connect nor its attempts.
TEST_F(LabelHosts, ForgedEchoRepliesForTheBootAddressLeaveTheMemberReachingNode3) {
    constexpr int kTries = 3;
    const std::string stop = "/root/echo.stop", status = "/root/echo.status";
    auto forged = [&] {
        return std::atoi(c().sh(kHost, "sed -n 's/.*forged=\\([0-9]*\\).*/\\1/p' " + status).out.c_str());
    };
    Carried held(kHost, free_labels(1));
    ASSERT_TRUE(held.ok());
    HostProgram forger(c(), kHost, stop);
    Result start = forger.start("echo-forge " + node_address(3, 0) + " " + node_address(1, 0) + " " + stop + " " +
                                    status,
                                status, "/root/echo.out");
    ASSERT_EQ(start.status, 0) << text(start);
    ASSERT_TRUE(holds(kHost, "grep -q ready " + status)) << c().sh(kHost, "cat /root/echo.out").out;
    int ok = 0, passed_over = 0;
    for (int t = 0; t < kTries; ++t) {
        SCOPED_TRACE("try " + std::to_string(t + 1));
        ASSERT_NO_FATAL_FAILURE(restart_node1());
        const int log_from = lines(1, kLog), diag_from = lines(1, kDiag), forged_before = forged();
        Result r = hostcmd(3);
        const std::string log = lines_after(1, kLog, log_from);
        if (r.status == 0 && r.out == node_name(3) + "\n" &&
            log.find("Connection to node node3, success, " + node_address(1, 0) + "->" + kOwn3) != std::string::npos)
            ++ok;
        else
            ADD_FAILURE() << text(r) << log;
        // The race ran: node4 answered this try's probes in node3's name
        // (its count, written once node4 has sent the answer, may come
        // after node1 is done).
        EXPECT_TRUE(holds(kHost, "test \"$(sed -n 's/.*forged=\\([0-9]*\\).*/\\1/p' " + status + ")\" -gt " +
                                     std::to_string(forged_before),
                          10000))
            << c().sh(kHost, "cat " + status + " /root/echo.out").out;
        passed_over += occurrences(lines_after(1, kDiag, diag_from), node_address(3, 0) + " not made");
    }
    std::printf("forged echo replies: node3 reached %d of %d, node3's boot address passed over %d times (%d forged)\n",
                ok, kTries, passed_over, forged());
    EXPECT_EQ(ok, kTries);
}

// node4 holds kHeld free labels and answers node1's address query on each
// at once, with a whole list that names no member (as any host may), and
// never closes.  With node3 out of reach (kOwn3 cut as well) node1's
// searches go through all of them, and each closes kHeld connections that
// answered as a daemon does.  Their privileged ports are free again soon
// after each search, not a minute later: node4 cannot use up node1's 511
// ports.  With kOwn3 back, node1, started anew, reaches node3 and node2.
TEST_F(LabelHosts, WholeWrongAnswersLeaveNode1ItsPrivilegedPorts) {
    constexpr int kHeld = 200, kSearches = 3;
    const std::string stop = "/root/wrong.stop", status = "/root/wrong.status";
    Carried held(kHost, free_labels(kHeld));
    ASSERT_TRUE(held.ok());
    HostProgram host(c(), kHost, stop);
    Result start = host.start("silent " + free_labels(kHeld) + " " + kPort + " forge " + stop + " " + status +
                                  " 192.0.2.1",
                              status, "/root/wrong.out");
    ASSERT_EQ(start.status, 0) << text(start);
    ASSERT_TRUE(holds(kHost, "grep -q ready " + status)) << c().sh(kHost, "cat /root/wrong.out").out;
    // node1's sockets on privileged ports that are closing or closed.
    const std::string closing =
        "test $(ss -tanH state fin-wait-1 state fin-wait-2 state time-wait state closing state last-ack "
        "'( sport >= :513 and sport <= :1023 )' | grep -c .) -lt " +
        std::to_string(kHeld / 4);
    {
        struct Uncut {
            ~Uncut() { c().sh(1, "ip route del " + kOwn3 + "/32"); }
        } uncut;
        ASSERT_EQ(c().sh(1, "ip route replace blackhole " + kOwn3 + "/32").status, 0);
        for (int t = 0; t < kSearches; ++t) {
            SCOPED_TRACE("search " + std::to_string(t + 1));
            const int taken_before = status_count(c().sh(kHost, "cat " + status).out, "taken");
            Result r = hostcmd(3);
            EXPECT_NE(r.status, 0) << "node3 was reached with its addresses cut: " << text(r);
            // The race ran: the search reached node4's labels.
            const int taken = status_count(c().sh(kHost, "cat " + status).out, "taken");
            EXPECT_GE(taken - taken_before, kHeld / 2) << taken_before << " -> " << taken;
            // A minute is what a port held in FIN_WAIT_2 or TIME_WAIT takes.
            EXPECT_TRUE(holds(1, closing, 20000))
                << c().sh(1, "ss -tanH '( sport >= :513 and sport <= :1023 )' | awk '{print $1}' | sort | uniq -c")
                       .out;
        }
    }
    ASSERT_NO_FATAL_FAILURE(restart_node1());
    for (int to : {3, 2}) {
        Result r = hostcmd(to);
        EXPECT_TRUE(r.status == 0 && r.out == node_name(to) + "\n") << node_name(to) << ": " << text(r);
    }
    EXPECT_EQ(c().sh(1, "grep -c 'Cannot obtain priveleged port' " + kLog + " " + kDiag + " | grep -v ':0$'").out,
              "");
}

// node4 carries node1's login on to node3: it holds the first kRelayed
// free labels, answers node1's address query naming node3, and relays the
// LOGIN from kOwn1 (node1's bound label, which node1 does not hold) to
// node3's boot address, then everything both ways ("carry"), or both ways
// until the login is over and after it only node3's side ("drop").  Each
// try starts node1 anew with kOwn3 cut until node4 has relayed a LOGIN
// from each of its labels, so that node4 wins the race; then node1 pushes
// a collection whose file is root's alone (0600) and runs a command on
// node3.  The cluster signs its messages without encrypting them.  node3
// takes no login of node1's from kOwn1, node1 reaches node3 on kOwn3 each
// try, and node4's copy of all it read holds neither the file's text nor
// the command's.
TEST_F(LabelHosts, RelayedLoginIsRefusedAndTheMemberReachesNode3Itself) {
    constexpr int kRelayed = 8, kTries = 3;
    const std::string stop = "/root/relay.stop", status = "/root/relay.status", copy = "/root/relay.copy";
    const std::string result = "/root/relay.result", secret = "relay-secret-";
    const std::string cut = "ip route replace blackhole " + kOwn3 + "/32";
    auto relay_count = [&](const std::string &word) {
        return std::atoi(c().sh(kHost, "sed -n 's/.* " + word + "=\\([0-9]*\\).*/\\1/p' " + status).out.c_str());
    };
    for (const char *how : {"carry", "drop"}) {
        SCOPED_TRACE(how);
        Carried held(kHost, free_labels(kRelayed));
        ASSERT_TRUE(held.ok());
        ASSERT_EQ(c().sh(kHost, "rm -f " + copy).status, 0);
        HostProgram relay(c(), kHost, stop);
        Result start = relay.start(std::string("relay ") + how + " " + free_labels(kRelayed) + " " + kPort + " " +
                                       node_address(3, 0) + " " + kOwn1 + " " + node_address(3, 0) + " " + stop + " " +
                                       status + " " + copy,
                                   status, "/root/relay.out");
        ASSERT_EQ(start.status, 0) << text(start);
        ASSERT_TRUE(holds(kHost, "grep -q ready " + status)) << c().sh(kHost, "cat /root/relay.out").out;
        const int node3_from = lines(3, kLog);
        int ok = 0;
        for (int t = 0; t < kTries; ++t) {
            SCOPED_TRACE("try " + std::to_string(t + 1));
            ASSERT_NO_FATAL_FAILURE(restart_node1());
            const std::string file_text = secret + "file-" + how + std::to_string(t);
            const std::string script =
                "printf '%s\\n' " + file_text + " > /etc/demo/a.conf && chmod 600 /etc/demo/a.conf\n"
                CL_MANIFEST_PUSH_PROG " -m rg_files > " + result + ".push 2>&1\n"
                "echo $? > " + result + ".pushed\n"
                NLK_HOSTCMD_RUN_PROG " -n " + node_name(3) + " hostname ';' : " + secret + "command > " + result +
                ".out 2>&1\n"
                "echo $? > " + result + "\n";
            ASSERT_EQ(c().sh(1, "cat > /root/relay_try.sh <<'EOF'\n" + script + "EOF").status, 0);
            ASSERT_EQ(c().sh(1, cut).status, 0);
            const int logins_before = relay_count("logins");
            const int log_from = lines(1, kLog);
            Result run = c().sh(1, "rm -f " + result + " " + result + ".*; setsid sh /root/relay_try.sh >/dev/null "
                                       "2>&1 </dev/null &");
            ASSERT_EQ(run.status, 0) << text(run);
            // The race ran: node1 logged in on every label node4 holds
            // before kOwn3 could answer.
            const bool reached = holds(kHost, "test \"$(sed -n 's/.* logins=\\([0-9]*\\).*/\\1/p' " + status +
                                                  ")\" -ge " + std::to_string(logins_before + kRelayed),
                                       kCommandMs);
            c().sh(1, "ip route del " + kOwn3 + "/32");
            ASSERT_TRUE(reached) << c().sh(kHost, "cat " + status).out << lines_after(1, kLog, log_from);
            ASSERT_TRUE(holds(1, "test -s " + result, 2 * kCommandMs)) << lines_after(1, kLog, log_from);
            const std::string log = lines_after(1, kLog, log_from);
            const std::string pushed = c().sh(1, "cat " + result + ".pushed").out, ran = c().sh(1, "cat " + result).out;
            EXPECT_EQ(pushed, "0\n") << c().sh(1, "cat " + result + ".push").out << log;
            EXPECT_EQ(c().sh(3, "cat /etc/demo/a.conf").out, file_text + "\n");
            EXPECT_EQ(ran, "0\n") << c().sh(1, "cat " + result + ".out").out << log;
            EXPECT_EQ(c().sh(1, "cat " + result + ".out").out, node_name(3) + "\n");
            // node1's connection is its own on node3's label, never the relay's.
            const bool own = log.find("Connection to node node3, success, " + node_address(1, 0) + "->" + kOwn3) !=
                             std::string::npos;
            EXPECT_TRUE(own) << "node3 was not reached on its service label\n" << log;
            if (own && ran == "0\n" && pushed == "0\n") ++ok;
        }
        const std::string seen = c().sh(kHost, "cat " + status).out;
        std::printf("relay %s x%d: node3 reached %d of %d (%s)\n", how, kRelayed, ok, kTries,
                    seen.substr(0, seen.find('\n')).c_str());
        EXPECT_EQ(ok, kTries);
        // Every LOGIN was carried on to node3, whose answers ended at its
        // refusal of the echo: no login through node4 went to its end.
        EXPECT_GE(relay_count("relayed"), kTries * kRelayed) << seen;
        EXPECT_EQ(relay_count("carried"), 0) << seen;
        // node3 counts the refusals of a burst and writes them at most once
        // every NLK_REFUSAL_LOG_INTERVAL seconds: the line of the last ones
        // may come that long after them.
        const std::string refused = "REJECTED(Invalid signature): node1: " + kOwn1 + "->";
        EXPECT_TRUE(holds(3, "tail -n +" + std::to_string(node3_from + 1) + " " + kLog + " | grep -qF '" + refused + "'",
                          (NLK_REFUSAL_LOG_INTERVAL + 20) * 1000))
            << lines_after(3, kLog, node3_from);
        const std::string node3_log = lines_after(3, kLog, node3_from);
        EXPECT_EQ(node3_log.find("ACCEPTED: node1: " + kOwn1 + "->"), std::string::npos) << node3_log;
        // node4's copy holds node1's LOGINs, and no text node1 meant for node3.
        EXPECT_EQ(c().sh(kHost, "grep -qa 'node1,node3' " + copy).status, 0);
        EXPECT_NE(c().sh(kHost, "grep -qa '" + secret + "' " + copy).status, 0)
            << c().sh(kHost, "grep -ao '" + secret + "[a-z0-9-]*' " + copy + " | sort | uniq -c").out;
    }
}

// node4 claims kOwn1, node1's bound service label that node1 does not
// carry, and floods node2 from it (privileged ports, more connections than
// any room holds, each fed a byte at a time).  node1 starts anew and logs in
// to node2 from its boot address 10 times: never refused, while node2
// refuses node4's connections at the room of node1's service labels.
TEST_F(LabelHosts, ClaimedBoundLabelLeavesTheNodesFixedAddressesTheirRoom) {
    constexpr int kTries = 10, kCount = 12000;  // kCount: a flood that outlasts the tries
    const std::string stop = "/root/flood.stop", status = "/root/flood.status";
    const int from = lines(2, kLog);
    HostProgram host(c(), kHost, stop);
    Result flood = host.start("flood " + node_address(2, 0) + " " + kPort + " " + std::to_string(kCount) +
                                  " 120 2000 " + stop + " " + status + " " + kOwn1 + " privileged",
                              status, "/root/flood.out");
    ASSERT_EQ(flood.status, 0) << text(flood);
    // The room that node4's connections from kOwn1 fill, whichever it is.
    const std::string filled = "wait for their login (" + std::to_string(NLK_MAX_PENDING_LOGINS_PER_NODE) +
                               " of node node1";
    const std::string full = filled + "'s service labels, last from " + kOwn1 + ")";
    ASSERT_TRUE(holds(2, "tail -n +" + std::to_string(from + 1) + " " + kLog + " | grep -qF \"" + filled + "\"", 60000))
        << c().sh(kHost, "cat " + status + " /root/flood.out").out << lines_after(2, kLog, from);
    const int tries_from = lines(2, kLog);
    int ok = 0;
    for (int i = 0; i < kTries; ++i) {
        ASSERT_NO_FATAL_FAILURE(restart_node1());
        const int node1_from = lines(1, kLog);
        Result r = hostcmd(2);
        const bool own_login = lines_after(1, kLog, node1_from)
                                   .find("Connection to node node2, success, " + node_address(1, 0) + "->") !=
                               std::string::npos;
        if (r.status == 0 && r.out == node_name(2) + "\n" && own_login)
            ++ok;
        else
            ADD_FAILURE() << "try " << i + 1 << ": " << text(r) << lines_after(1, kLog, node1_from);
    }
    const std::string made = c().sh(kHost, "cat " + status).out;
    std::printf("node1 from its boot address: %d of %d logins while its claimed label's room was held (%s)\n", ok,
                kTries, made.substr(0, made.find('\n')).c_str());
    EXPECT_EQ(ok, kTries);
    // The race ran: the flood went on through every try, node2 refusing it
    // at the room of node1's service labels meanwhile, never at node1's own.
    EXPECT_EQ(made.find("made=" + std::to_string(kCount) + " "), std::string::npos) << made;
    EXPECT_TRUE(holds(2, "tail -n +" + std::to_string(tries_from + 1) + " " + kLog + " | grep -qF \"" + full + "\"",
                      (NLK_REFUSAL_LOG_INTERVAL + 5) * 1000))
        << lines_after(2, kLog, tries_from);
    EXPECT_EQ(lines_after(2, kLog, from).find(" of node node1, last from"), std::string::npos)
        << lines_after(2, kLog, from);
}

// node4 holds kHeld free labels packet by packet, its system not knowing
// them, and answers node1's address query on each at once, whole, with a
// list that names no member, as a daemon does.  When node1 then closes such
// a connection in order, node4's end crosses node1's, which would leave
// node1's side waiting out its time (TIME_WAIT) for a minute on its
// privileged port, so that such a host used up node1's 511 ports within a
// few searches.  With node3 out of reach (kOwn3 cut as well) node1's
// searches go through every label node4 holds: node1 resets each connection
// that was answered so, never ends one in order, and keeps none of those
// ports after each search.
TEST_F(LabelHosts, CrossedEndsOfWholeAnswersLeaveNode1NoPortWaitingOutItsTime) {
    constexpr int kHeld = 100, kSearches = 2;
    const std::string stop = "/root/crossing.stop", status = "/root/crossing.status";
    const std::string held = free_labels(kHeld);
    // What node1 sends to the labels reaches node4's system too, which must
    // drop it (no forwarding) rather than answer.
    ASSERT_EQ(c().sh(kHost, "cat /proc/sys/net/ipv4/ip_forward").out, "0\n");
    HostProgram host(c(), kHost, stop);
    Result start = host.start("crossing eth0 " + held + " " + kPort + " 192.0.2.1 " + stop + " " + status, status,
                              "/root/crossing.out");
    ASSERT_EQ(start.status, 0) << text(start);
    ASSERT_TRUE(holds(kHost, "grep -q ready " + status)) << c().sh(kHost, "cat /root/crossing.out").out;
    auto seen = [&](const std::string &word) { return status_count(c().sh(kHost, "cat " + status).out, word); };
    // node1's sockets towards node4's labels that wait out their time.
    auto waiting_out = [&] {
        const std::string ss = c().sh(1, "ss -tanH state time-wait state closing state fin-wait-1 state fin-wait-2 "
                                         "state last-ack")
                                   .out;
        int n = 0;
        std::istringstream rows(ss);
        for (std::string row; std::getline(rows, row);) {
            std::istringstream addrs(held);
            for (std::string a; std::getline(addrs, a, ',');)
                if (row.find(" " + a + ":" + kPort) != std::string::npos) ++n;
        }
        return n;
    };
    struct Uncut {
        ~Uncut() { c().sh(1, "ip route del " + kOwn3 + "/32"); }
    } uncut;
    ASSERT_EQ(c().sh(1, "ip route replace blackhole " + kOwn3 + "/32").status, 0);
    for (int t = 0; t < kSearches; ++t) {
        SCOPED_TRACE("search " + std::to_string(t + 1));
        const int answered_before = seen("answered"), reset_before = seen("reset");
        Result r = hostcmd(3);
        EXPECT_NE(r.status, 0) << "node3 was reached with its addresses cut: " << text(r);
        // Each connection that node4 answered has ended, one way or the other.
        EXPECT_TRUE(holds(kHost, "awk '{split($2, a, \"=\"); split($3, c, \"=\"); split($4, r, \"=\"); "
                                 "exit !(a[2] == c[2] + r[2])}' " + status))
            << c().sh(kHost, "cat " + status).out;
        const std::string now = c().sh(kHost, "cat " + status).out;
        // The race ran: node1's search connected to node4's labels and got
        // their whole answers.  node1 reset every one, and holds none of
        // their ports.
        const int answered = status_count(now, "answered") - answered_before;
        EXPECT_GE(answered, kHeld / 2) << now;
        EXPECT_EQ(status_count(now, "crossed"), 0) << now;
        EXPECT_EQ(status_count(now, "reset") - reset_before, answered) << now;
        EXPECT_EQ(waiting_out(), 0) << c().sh(1, "ss -tanH state time-wait state closing | head -5").out;
    }
    std::printf("node4 answered %d address queries on %d labels over %d searches: node1 reset %d, ended %d in order\n",
                seen("answered"), kHeld, kSearches, seen("reset"), seen("crossed"));
}

}  // namespace
