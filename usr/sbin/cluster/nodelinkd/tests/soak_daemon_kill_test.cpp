// The soak campaign's daemon kills: a node's daemon killed with SIGKILL at
// a random moment of a file-collection push, of a key distribution and of
// a verification over every node (SOAK_DAEMON_KILLS times each, default
// 20), then started again as its controller would.  Every run ends whole or
// with an error naming the killed node; each key file holds its old or its
// new key; a collected file holds its old or its new contents, never a
// part (a copy cut short stays in the node's partial-files log with its old
// contents in the back-up tree); the verification's copies and run
// directories are whole on every node; the next run succeeds everywhere.
// Three nodes for each kind of work.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "mondra_cluster.h"
#include "suite.h"

namespace {

using clustersim::node_name;
using clustersim::Result;
using clustersim_test::text;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 3;
const std::string kFiles[] = {"/etc/demo/a.conf", "/etc/demo/b.conf"};

int kills() {
    const char *v = std::getenv("SOAK_DAEMON_KILLS");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 20;
}

// The daemon's process on a node ("" when none runs).
std::string daemon_pid(clustersim::Cluster &cl, int node) {
    Result r = cl.sh(node, "pidof nodelinkd");
    return r.out.substr(0, r.out.find('\n'));
}

// Starts the daemon again (`start`, the node's own start command) once its
// controller has seen it end, and waits until node1 reaches it.
void restart(clustersim::Cluster &cl, int node, const std::string &start) {
    bool started = false;
    for (int k = 0; k < 200 && !started; ++k) {
        started = daemon_pid(cl, node).empty() && cl.sh(node, start + " >/dev/null").status == 0;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(started) << node_name(node);
    ASSERT_TRUE(clustersim_test::reachable(cl, 1, node, 60000)) << node_name(node);
}

// sha256 of each path on a node, one line each ("missing" when absent).
std::vector<std::string> digests(clustersim::Cluster &cl, int node, const std::vector<std::string> &paths) {
    std::string script;
    for (const std::string &p : paths) script += "sha256sum < " + p + " 2>/dev/null | cut -c1-64 || echo missing;";
    Result r = cl.sh(node, script);
    std::vector<std::string> out;
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(r.out.substr(at, nl - at));
    return out;
}

// Runs `script` on node1, killing node `victim`'s daemon (and the service
// children it forked) `delay_ms` after it starts; the run's result.
Result run_killing(clustersim::Cluster &cl, const std::string &script, int victim, long delay_ms,
                   int timeout_ms = 300000) {
    // The kill from a second shell on the victim, the run on node1: the
    // simulator runs one command per call, so the two go side by side
    // through a child of ours.
    pid_t child = fork();
    if (child == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        Result k = cl.sh(victim, "kill -KILL $(pidof nodelinkd)");
        _exit(k.status == 0 ? 0 : 1);
    }
    Result r = cl.sh(1, script, timeout_ms);
    waitpid(child, nullptr, 0);
    return r;
}

// One undisturbed run of `script` on node1; the span in ms in which the
// kills fall (half as long again as the run), -1 when it failed.
long undisturbed(clustersim::Cluster &cl, const std::string &script) {
    const auto t0 = Clock::now();
    Result first = cl.sh(1, script, 300000);
    EXPECT_NE(first.out.find("status=0"), std::string::npos) << text(first);
    if (first.out.find("status=0") == std::string::npos) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() * 3 / 2;
}

std::mt19937 &random() {
    static std::mt19937 r(std::random_device{}());
    return r;
}

class DaemonKilledMidWork : public clustersim_test::Suite<DaemonKilledMidWork> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        for (int i = 1; i <= kNodes; ++i) {
            Result r = clustersim_test::define_and_start(c(), i, "soak", kNodes);
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
            r = clustersim_test::add_demo_collection(c(), i);
            if (r.status != 0) return setup_failed(node_name(i) + " collection: " + text(r));
        }
        for (int i = 1; i <= kNodes; ++i) {
            Result r = c().run(i, {NLK_CIPHER_ISSUE_PROG, "-e", "Enabled"}, 60000);
            if (r.status != 0) return setup_failed(node_name(i) + " key distribution: " + text(r));
        }
        for (int i = 2; i <= kNodes; ++i)
            if (!clustersim_test::reachable(c(), 1, i)) return setup_failed("node1 cannot reach " + node_name(i));
        ready_ = true;
    }

    static std::vector<std::string> digests(int node, const std::vector<std::string> &paths) {
        return ::digests(c(), node, paths);
    }
    static void restart(int node) { ::restart(c(), node, "starttuq -s " NLK_SUBSYSTEM); }
    static Result run_killing(const std::string &script, int victim, long delay_ms) {
        return ::run_killing(c(), script, victim, delay_ms);
    }
    static long undisturbed(const std::string &script) { return ::undisturbed(c(), script); }
};

// The collection push: two 4 MiB files, new contents each round.
TEST_F(DaemonKilledMidWork, CollectionPush) {
    const std::vector<std::string> files(std::begin(kFiles), std::end(kFiles));
    auto fill = [&](int round) {
        ASSERT_EQ(c().sh(1, "for f in " + files[0] + " " + files[1] + "; do head -c 4M /dev/urandom > $f; done; echo " +
                                std::to_string(round))
                      .status,
                  0);
    };
    const std::string push = CL_MANIFEST_PUSH_PROG " -m rg_files 2>&1; echo status=$?";
    fill(0);
    const long span = undisturbed(push);
    ASSERT_GE(span, 0) << "no undisturbed run";
    std::uniform_int_distribution<long> moment(0, span);
    std::uniform_int_distribution<int> node(2, kNodes);
    int failed = 0, cut = 0, torn = 0;
    for (int round = 1; round <= kills(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::vector<std::string>> old;
        for (int n = 1; n <= kNodes; ++n) old.push_back(digests(n, files));
        fill(round);
        const std::vector<std::string> fresh = digests(1, files);
        const int victim = node(random());
        Result r = run_killing(push, victim, moment(random()));
        const bool ok = r.out.find("status=0") != std::string::npos;
        if (!ok) {
            ++failed;
            EXPECT_NE(r.out.find(node_name(victim)), std::string::npos) << "the error names no node: " << text(r);
        }
        for (int n = 2; n <= kNodes; ++n) {
            for (size_t f = 0; f < files.size(); ++f) {
                const std::string now = digests(n, {files[f]})[0];
                if (now != old[n - 1][f] && now != fresh[f]) {
                    ++torn;
                    ADD_FAILURE() << node_name(n) << " " << files[f] << " holds neither its old nor its new contents";
                }
                if (ok) {
                    EXPECT_EQ(now, fresh[f]) << node_name(n) << " " << files[f] << ": the run said whole";
                }
                // A copy cut short has its back-up and stays in the
                // partial-files log until it comes whole.
                Result listed = c().sh(n, "grep -qx '" + files[f] + "' $(find /var/orvex -name " NLK_PARTIAL_FILES_LOG ")");
                if (listed.status == 0) {
                    ++cut;
                    EXPECT_EQ(digests(n, {NLK_FILEBACKUP_DIR + files[f]})[0], old[n - 1][f])
                        << node_name(n) << " " << files[f] << " cut short without its back-up";
                }
            }
            // Nothing but the collected files in their directory: no new copy
            // of a killed receiver left behind.
            const std::string listing = c().sh(n, "ls -A /etc/demo").out;
            if (listing != "a.conf\nb.conf\n") {
                ++torn;
                ADD_FAILURE() << node_name(n) << " /etc/demo holds " << listing;
            }
        }
        restart(victim);
        if (HasFatalFailure()) return;
        Result again = c().sh(1, push, 120000);
        EXPECT_NE(again.out.find("status=0"), std::string::npos) << "the next run: " << text(again);
        for (int n = 2; n <= kNodes; ++n) EXPECT_EQ(digests(n, files), fresh) << node_name(n);
    }
    std::printf("soak: collection push: %d daemon kills, %d runs ended with an error naming the node, %d whole; "
                "%d files half-written or left beside, %d copies cut short (each logged with its back-up)\n",
                kills(), failed, kills() - failed, torn, cut);
}

// The key distribution: every node's key file holds its old key or the new
// one, never a part; the next distribution gives every node the same key.
TEST_F(DaemonKilledMidWork, KeyDistribution) {
    const std::string spread = NLK_CIPHER_ISSUE_PROG " -g md5_aes -d 2>&1; echo status=$?";
    const std::vector<std::string> key = {NLK_KEY_MD5_AES};
    const long span = undisturbed(spread);
    ASSERT_GE(span, 0) << "no undisturbed run";
    std::uniform_int_distribution<long> moment(0, span);
    std::uniform_int_distribution<int> node(2, kNodes);
    int failed = 0;
    for (int round = 1; round <= kills(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> old;
        for (int n = 1; n <= kNodes; ++n) old.push_back(digests(n, key)[0]);
        const int victim = node(random());
        Result r = run_killing(spread, victim, moment(random()));
        const bool ok = r.out.find("status=0") != std::string::npos;
        if (!ok) {
            ++failed;
            EXPECT_NE(r.out.find(node_name(victim)), std::string::npos) << "the error names no node: " << text(r);
        }
        // One new key at most, and each node with its old key or that one.
        std::set<std::string> fresh;
        for (int n = 1; n <= kNodes; ++n) {
            const std::string now = digests(n, key)[0];
            EXPECT_NE(now, "missing") << node_name(n);
            if (now != old[n - 1]) fresh.insert(now);
            EXPECT_EQ(c().sh(n, "stat -c %a " NLK_KEY_MD5_AES).out, "400\n") << node_name(n);
        }
        EXPECT_LE(fresh.size(), 1u) << "a key file holds neither the old key nor the new one";
        if (ok) {
            EXPECT_EQ(fresh.size(), 1u) << "the run said every node has the new key";
        }
        restart(victim);
        if (HasFatalFailure()) return;
        Result again = c().sh(1, spread, 120000);
        EXPECT_NE(again.out.find("status=0"), std::string::npos) << "the next run: " << text(again);
        std::set<std::string> all;
        for (int n = 1; n <= kNodes; ++n) all.insert(digests(n, key)[0]);
        EXPECT_EQ(all.size(), 1u) << "the next run left different keys";
    }
    std::printf("soak: key distribution: %d daemon kills, %d runs ended with an error naming the node, %d whole\n",
                kills(), failed, kills() - failed);
}

// The verification: mondra on node1 over every node, on the verification
// tests' cluster (signed messages, the required events, the stand-ins).
class VerificationKilled : public mondra_test::MondraCluster {
protected:
    // The files of the verification's log and run directories and of the
    // class cache on a node that are not whole: an answer or request copy
    // that does not end with its closing tag, a class copy shorter or
    // longer than the pages its header counts.  The logs grow line by
    // line and are left out.
    static std::string not_whole(int node) {
        const std::string script =
            "for f in $(find " MONDRA_DEFAULT_LOG_DIR " " CL_VYRCACHE_DEFAULT_DIR " -type f 2>/dev/null); do\n"
            "  case $f in\n"
            "  *.log|*.log.[0-9]|*debug*) ;;\n"
            "  *.xml) tail -n 1 \"$f\" | grep -qE '^</mondra:(request|response)>$' || echo \"$f\" ;;\n"
            "  *) [ \"$(head -c 15 \"$f\")\" = 'SQLite format 3' ] || continue\n"
            "     ps=$(od -An -tu1 -j16 -N2 \"$f\" | awk '{ print $1 * 256 + $2 }'); [ \"$ps\" = 1 ] && ps=65536\n"
            "     pc=$(od -An -tu1 -j28 -N4 \"$f\" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')\n"
            "     [ \"$(stat -c %s \"$f\")\" = $((ps * pc)) ] || echo \"$f\" ;;\n"
            "  esac\n"
            "done";
        Result r = c().sh(node, script);
        return r.out + r.err;
    }
    // Waits until no verification runs on any node: the remote roles end
    // with their connections.
    static void settle() {
        for (int n = 1; n <= kNodes; ++n)
            c().sh(n, "i=0; while pgrep -x mondra >/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done");
    }
};

TEST_F(VerificationKilled, DaemonKilledMidRun) {
    const std::string verify = NLK_MONDRA_PROG " 2>&1; echo status=$?";
    const std::string start = "starttuq -s " NLK_SUBSYSTEM " -a -k";
    const long span = undisturbed(c(), verify);
    ASSERT_GE(span, 0) << "no undisturbed run";
    std::uniform_int_distribution<long> moment(0, span);
    std::uniform_int_distribution<int> node(2, kNodes);
    int failed = 0, left_out = 0, torn = 0;
    for (int round = 1; round <= kills(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int victim = node(random());
        Result r = run_killing(c(), verify, victim, moment(random()), 120000);
        if (r.out.find("status=") == std::string::npos) {
            // The run did not end: what each verification process and the
            // daemon wait for.
            Result ps = c().sh(1, "ps -eo pid,ppid,stat,wchan:32,args; for p in $(pgrep -x mondra) $(pidof nodelinkd); "
                                  "do echo == $p; ls -l /proc/$p/fd; gdb -p $p -batch -ex 'thread apply all bt' 2>&1 | "
                                  "grep -E '^(Thread|#)'; done; tail -60 " NLK_DEFAULT_LOG_DIR "/" NLK_DIAG_LOG_FILE);
            ADD_FAILURE() << "the run on node1 did not end, victim " << node_name(victim) << "\n" << ps.out;
        }
        settle();
        const bool ok = r.out.find("status=0") != std::string::npos;
        const bool named = r.out.find(node_name(victim)) != std::string::npos;
        if (!ok) {
            ++failed;
            EXPECT_TRUE(named) << "the error names no node: " << text(r);
        } else if (r.out.find("Unable to communicate with the remote node: " + node_name(victim)) !=
                   std::string::npos) {
            ++left_out;
        }
        // The run's directory has moved to "pass" or "fail".
        EXPECT_NE(c().sh(1, "test -e " MONDRA_DEFAULT_LOG_DIR "/" MONDRA_RUN_CURRENT).status, 0)
            << "a run directory still in progress";
        for (int n = 1; n <= kNodes; ++n) {
            const std::string bad = not_whole(n);
            torn += bad.empty() ? 0 : 1;
            EXPECT_EQ(bad, "") << node_name(n) << " " << text(r);
        }
        restart(c(), victim, start);
        if (HasFatalFailure()) return;
        Result again = c().sh(1, verify, 300000);
        EXPECT_NE(again.out.find("status=0"), std::string::npos) << "the next run: " << text(again);
        settle();
        for (int n = 1; n <= kNodes; ++n) EXPECT_EQ(not_whole(n), "") << node_name(n) << " after the next run";
    }
    std::printf("soak: verification: %d daemon kills, %d runs ended with an error naming the node, %d passed "
                "leaving the node out with a warning naming it, %d whole; %d nodes with a file not whole\n",
                kills(), failed, left_out, kills() - failed - left_out, torn);
}

}  // namespace
