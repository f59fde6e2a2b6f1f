// Eight simulated nodes with their daemons, brought up once: many
// conversations at once, a daemon killed and started again by hand, and a
// node's link cut again and again while conversations run.  Every
// conversation gets back exactly the bytes it sent, in order, or ends early
// with a correct prefix; none hangs.  The figures go to standard error.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "stage.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 8;

std::string text(const Result &r) { return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err; }

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string stanzas(int self) { return clustersim_test::definition("load", self, kNodes); }

// The counts that the load client prints, by name.
struct Counts {
    std::map<std::string, long> v;
    long operator[](const std::string &k) const {
        auto it = v.find(k);
        return it == v.end() ? -1 : it->second;
    }
};

Counts counts(const std::string &out) {
    Counts c;
    std::istringstream in(out);
    std::string word;
    while (in >> word) {
        auto eq = word.find('=');
        if (eq != std::string::npos) c.v[word.substr(0, eq)] = std::atol(word.c_str() + eq + 1);
    }
    return c;
}

// A load client running on a node beside the test: the simulator's run in
// a child process of ours, its result handed back through a pipe.
struct Job {
    int node = 0;
    pid_t pid = -1;
    int fd = -1;
};

Job start_job(Cluster &c, int node, const std::vector<std::string> &argv, int timeout_ms) {
    Job j;
    j.node = node;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return j;
    j.pid = fork();
    if (j.pid == 0) {
        close(p[0]);
        Result r = c.run(node, argv, timeout_ms);
        std::string msg = std::to_string(r.status) + "\n" + r.out + r.err;
        for (std::size_t off = 0; off < msg.size();) {
            ssize_t w = write(p[1], msg.data() + off, msg.size() - off);
            if (w <= 0) break;
            off += static_cast<std::size_t>(w);
        }
        _exit(0);  // the Cluster belongs to the parent
    }
    close(p[1]);
    j.fd = p[0];
    return j;
}

Result finish_job(Job &j) {
    Result r;
    std::string all;
    char buf[4096];
    ssize_t n;
    while (j.fd >= 0 && (n = read(j.fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    if (j.fd >= 0) close(j.fd);
    if (j.pid > 0) waitpid(j.pid, nullptr, 0);
    j.fd = -1;
    j.pid = -1;
    auto nl = all.find('\n');
    if (nl == std::string::npos) return r;
    r.status = std::atoi(all.substr(0, nl).c_str());
    r.out = all.substr(nl + 1);
    return r;
}

// Arguments of the load client: conversations, bytes each, seconds, rate, peers.
std::vector<std::string> load(int conversations, long bytes, int seconds, long rate, const std::vector<int> &peers) {
    std::vector<std::string> a = {NLK_LOAD_CLIENT_BIN, std::to_string(conversations), std::to_string(bytes),
                                  std::to_string(seconds), std::to_string(rate)};
    for (int p : peers) a.push_back(node_name(p));
    return a;
}

std::vector<int> all_but(int self) {
    std::vector<int> v;
    for (int i = 1; i <= kNodes; ++i)
        if (i != self) v.push_back(i);
    return v;
}

// Figures summed over clients.
struct Tally {
    long conversations = 0, ok = 0, cutoff = 0, bad = 0, bytes = 0;
    void add(const Counts &c) {
        conversations += c["conversations"];
        ok += c["ok"];
        cutoff += c["cutoff"];
        bad += c["nostart"] + c["differs"] + c["toomuch"] + c["hung"];
        bytes += c["got"];
    }
    std::string str() const {
        return std::to_string(conversations) + " conversations, " + std::to_string(ok) + " whole, " +
               std::to_string(cutoff) + " cut off, " + std::to_string(bad) + " failed, " +
               std::to_string(bytes) + " bytes back";
    }
};

// The daemon's process on a node, from its controller; "" if none.
std::string daemon_pid(Cluster &c, int node) {
    Result r = c.sh(node, "lstuq -s " NLK_SUBSYSTEM " | awk '$1 == \"" NLK_SUBSYSTEM
                          "\" { for (i = 2; i <= NF; i++) if ($i ~ /^[0-9]+$/) print $i }'");
    std::string pid = r.out.substr(0, r.out.find('\n'));
    return pid;
}

class Reliability : public ::testing::Test {
protected:
    void TearDown() override {
        // The end of each node's main log tells which connections came and went.
        if (HasFailure() && cluster_)
            for (int i = 1; i <= kNodes; ++i) {
                std::string log = cluster_->sh(i, "cat " NLK_DEFAULT_LOG_DIR "/" NLK_LOG_FILE).out;
                if (log.size() > 6000) log = log.substr(log.size() - 6000);
                std::cerr << "--- " << node_name(i) << " main log ---\n" << log;
            }
        if (cluster_) {
            EXPECT_TRUE(cluster_->down()) << cluster_->error();
        }
    }
    std::unique_ptr<Cluster> cluster_;
};

// One bring-up for every part: CI time is short.
TEST_F(Reliability, EightNodesKeepEveryConversationWholeUnderLoadKillsAndCuts) {
    const auto t0 = Clock::now();
    std::string stage = clustersim_test::staged_tree();
    ASSERT_FALSE(stage.empty()) << "installing into <build>/stage failed";
    clustersim::Options o;
    o.nodes = kNodes;
    o.stage = stage;
    cluster_ = std::make_unique<Cluster>(o);
    Cluster &c = *cluster_;
    ASSERT_TRUE(c.ok()) << c.error();
    std::string peers;
    for (int i = 1; i <= kNodes; ++i) peers += node_address(i, 0) + "\\n";
    for (int i = 1; i <= kNodes; ++i) {
        Result r = c.sh(i, "cat > /tmp/cluster.stanza <<'EOF'\n" + stanzas(i) +
                               "EOF\nvyradd /tmp/cluster.stanza >/dev/null && : > " CL_PILOTD_PATH
                               " && printf '" + peers + "' > " NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE
                               " && mkdir -p $(dirname " NLK_MONDRA_PROG ") && printf '#!/bin/sh\\nread -r mode\\nexec cat\\n' > "
                               NLK_MONDRA_PROG " && chmod 755 " NLK_MONDRA_PROG " && starttuq -s " NLK_SUBSYSTEM);
        ASSERT_EQ(r.status, 0) << node_name(i) << " " << text(r);
    }
    std::fprintf(stderr, "bring-up of %d nodes with their daemons: %.1f s\n", kNodes, since(t0));

    {
        SCOPED_TRACE("every node: 64 conversations at once, spread over the other seven");
        constexpr int kEach = 64;
        constexpr long kBytes = 256 << 10;
        const auto t = Clock::now();
        std::vector<Job> jobs;
        for (int i = 1; i <= kNodes; ++i) jobs.push_back(start_job(c, i, load(kEach, kBytes, 120, 0, all_but(i)), 130000));
        Tally all;
        for (Job &j : jobs) {
            Result r = finish_job(j);
            EXPECT_EQ(r.status, 0) << node_name(j.node) << " " << text(r);
            all.add(counts(r.out));
        }
        EXPECT_EQ(all.conversations, kNodes * kEach);
        EXPECT_EQ(all.ok, kNodes * kEach);
        EXPECT_EQ(all.bytes, kNodes * kEach * kBytes);
        std::fprintf(stderr, "load: %s in %.1f s\n", all.str().c_str(), since(t));
    }

    {
        SCOPED_TRACE("node2's link cut five times while conversations run to it and from it");
        // Cuts below the ping limit, and one that lasts until node2 has lost
        // a connection (after the ping limit) and ends at once, so that the
        // side that made it finds node2 again in its re-login's address
        // search: the ring resends what the peer missed.
        constexpr int kUntilLost = 0;
        const int cuts_ms[] = {2000, 3000, kUntilLost, 2000, 3000};
        // Lines of node2's main log that tell a connection to `peer` lost.
        auto losses = [&](int peer) {
            const std::string n = node_name(peer);
            Result r = c.sh(2, "grep -cE 'Connection to node " + n + ": closed|CONNECTION: CLOSED: " + n +
                                   ":' " NLK_DEFAULT_LOG_DIR "/" NLK_LOG_FILE);
            return std::atoi(r.out.c_str());
        };
        const auto t = Clock::now();
        std::vector<Job> jobs = {
            start_job(c, 1, load(8, 4 << 20, 120, 1 << 20, {2}), 130000),
            start_job(c, 2, load(8, 2 << 20, 120, 1 << 19, {3}), 130000),
        };
        for (int ms : cuts_ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const int before[2] = {losses(1), losses(3)};
            ASSERT_TRUE(c.cut(2)) << c.error();
            if (ms == kUntilLost) {
                const auto cut_at = Clock::now();
                while (losses(1) == before[0] && losses(3) == before[1] && since(cut_at) < 15)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                EXPECT_LT(since(cut_at), 15) << "no connection of node2 was lost";
                std::fprintf(stderr, "long cut: %.1f s\n", since(cut_at));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            }
            ASSERT_TRUE(c.restore(2)) << c.error();
        }
        Tally all;
        for (Job &j : jobs) {
            Result r = finish_job(j);
            Counts n = counts(r.out);
            EXPECT_EQ(n["ok"], n["conversations"]) << node_name(j.node) << " " << text(r);
            all.add(n);
        }
        EXPECT_EQ(all.conversations, 16);
        std::fprintf(stderr, "cuts: %s in %.1f s\n", all.str().c_str(), since(t));
    }

    {
        SCOPED_TRACE("node3's daemon killed mid-conversation and started again by hand");
        const auto t = Clock::now();
        std::vector<Job> hit = {
            start_job(c, 1, load(8, 4 << 20, 60, 1 << 20, {3}), 70000),
            start_job(c, 3, load(4, 4 << 20, 60, 1 << 19, {6}), 70000),
        };
        Job bystander = start_job(c, 4, load(8, 1 << 20, 60, 1 << 20, {5}), 70000);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::string pid = daemon_pid(c, 3);
        ASSERT_FALSE(pid.empty());
        ASSERT_EQ(c.sh(3, "kill -KILL " + pid).status, 0);
        Tally cut;
        for (Job &j : hit) {
            Result r = finish_job(j);
            Counts n = counts(r.out);
            // Cut off with the daemon, or done before: never wrong bytes or a hang.
            EXPECT_EQ(n["ok"] + n["cutoff"], n["conversations"]) << node_name(j.node) << " " << text(r);
            EXPECT_GT(n["conversations"], 0) << text(r);
            cut.add(n);
        }
        EXPECT_GT(cut.cutoff, 0);
        Result r = finish_job(bystander);
        EXPECT_EQ(r.status, 0) << "conversations between other nodes: " << text(r);
        // Started again by hand once its controller has seen the end.
        bool restarted = false;
        for (int k = 0; k < 100 && !restarted; ++k) {
            restarted = daemon_pid(c, 3).empty() && c.run(3, {"starttuq", "-s", NLK_SUBSYSTEM}).status == 0;
            if (!restarted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(restarted);
        bool serving = false;
        for (int k = 0; k < 100 && !serving; ++k) {
            serving = c.sh(3, "test $(grep -c 'Daemon was successfully started' " NLK_DEFAULT_LOG_DIR "/" NLK_LOG_FILE
                              ") -ge 2")
                          .status == 0;
            if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(serving);
        // New conversations with the restarted daemon, both ways, and beside them.
        std::vector<Job> again = {
            start_job(c, 1, load(8, 1 << 20, 60, 0, {3}), 70000),
            start_job(c, 3, load(8, 1 << 20, 60, 0, {1, 6}), 70000),
            start_job(c, 6, load(8, 1 << 20, 60, 0, {3}), 70000),
        };
        Tally after;
        for (Job &j : again) {
            Result rr = finish_job(j);
            EXPECT_EQ(rr.status, 0) << node_name(j.node) << " after the restart " << text(rr);
            after.add(counts(rr.out));
        }
        EXPECT_EQ(after.ok, 24);
        std::fprintf(stderr, "kill: %s; after the restart: %s; %.1f s\n", cut.str().c_str(), after.str().c_str(),
                     since(t));
    }
    std::fprintf(stderr, "reliability total: %.1f s\n", since(t0));
}

}  // namespace
