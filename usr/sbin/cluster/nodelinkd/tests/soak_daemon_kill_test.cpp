// The soak campaign's daemon kills: a node's daemon killed with SIGKILL at
// a random moment of a file-collection push and of a key distribution
// (SOAK_DAEMON_KILLS times each, default 20), then started again as its
// controller would.  Every run ends whole or with an error naming the killed
// node; each key file holds its old or its new key; a collected file holds
// its old or its new contents, or, cut short, is in the node's partial-files
// log with its old contents in the back-up tree; the next run succeeds
// everywhere.  Three nodes, brought up once.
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

    // The daemon's process on a node ("" when none runs).
    static std::string daemon_pid(int node) {
        Result r = c().sh(node, "pidof nodelinkd");
        return r.out.substr(0, r.out.find('\n'));
    }

    // Starts the daemon again once its controller has seen it end, and waits
    // until node1 reaches it.
    static void restart(int node) {
        bool started = false;
        for (int k = 0; k < 200 && !started; ++k) {
            started = daemon_pid(node).empty() && c().sh(node, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status == 0;
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(started) << node_name(node);
        ASSERT_TRUE(clustersim_test::reachable(c(), 1, node, 60000)) << node_name(node);
    }

    // sha256 of each path on a node, one line each ("missing" when absent).
    static std::vector<std::string> digests(int node, const std::vector<std::string> &paths) {
        std::string script;
        for (const std::string &p : paths) script += "sha256sum < " + p + " 2>/dev/null | cut -c1-64 || echo missing;";
        Result r = c().sh(node, script);
        std::vector<std::string> out;
        for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(r.out.substr(at, nl - at));
        return out;
    }

    // Runs `script` on node1, killing node `victim`'s daemon `delay_ms` after
    // it starts; the run's result.
    static Result run_killing(const std::string &script, int victim, long delay_ms) {
        // The kill from a second shell on the victim, the run on node1: the
        // simulator runs one command per call, so the two go side by side
        // through a child of ours.
        pid_t child = fork();
        if (child == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            Result k = c().sh(victim, "kill -KILL $(pidof nodelinkd)");
            _exit(k.status == 0 ? 0 : 1);
        }
        Result r = c().sh(1, script, 120000);
        waitpid(child, nullptr, 0);
        return r;
    }

    // One undisturbed run of `script` on node1; the span in ms in which the
    // kills fall (half as long again as the run), -1 when it failed.
    static long undisturbed(const std::string &script) {
        const auto t0 = Clock::now();
        Result first = c().sh(1, script, 120000);
        EXPECT_NE(first.out.find("status=0"), std::string::npos) << text(first);
        if (first.out.find("status=0") == std::string::npos) return -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() * 3 / 2;
    }

    static std::mt19937 &random() {
        static std::mt19937 r(std::random_device{}());
        return r;
    }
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
    int failed = 0, partial = 0;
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
        for (int n = 2; n <= kNodes; ++n)
            for (size_t f = 0; f < files.size(); ++f) {
                const std::string now = digests(n, {files[f]})[0];
                if (now != old[n - 1][f] && now != fresh[f]) {
                    // The receiver writes in place under the file's lock: a
                    // copy cut short is in the partial-files log with its
                    // old contents in the back-up tree, restored from there.
                    ++partial;
                    EXPECT_EQ(digests(n, {NLK_FILEBACKUP_DIR + files[f]})[0], old[n - 1][f])
                        << node_name(n) << " " << files[f] << " half written without its backup";
                    Result listed = c().sh(n, "grep -qx '" + files[f] + "' $(find /var/orvex -name " NLK_PARTIAL_FILES_LOG ")");
                    EXPECT_EQ(listed.status, 0) << node_name(n) << " " << files[f] << " half written and not logged";
                }
                if (ok) {
                    EXPECT_EQ(now, fresh[f]) << node_name(n) << " " << files[f] << ": the run said whole";
                }
            }
        restart(victim);
        if (HasFatalFailure()) return;
        Result again = c().sh(1, push, 120000);
        EXPECT_NE(again.out.find("status=0"), std::string::npos) << "the next run: " << text(again);
        for (int n = 2; n <= kNodes; ++n) EXPECT_EQ(digests(n, files), fresh) << node_name(n);
    }
    std::printf("soak: collection push: %d daemon kills, %d runs ended with an error naming the node, %d whole; "
                "%d files cut short, each logged with its backup\n",
                kills(), failed, kills() - failed, partial);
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

}  // namespace
