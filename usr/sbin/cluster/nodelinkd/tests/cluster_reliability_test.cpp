// Eight simulated nodes with their daemons, brought up once: many
// conversations at once, a daemon killed and started again by hand, and a
// node's link cut again and again while conversations run.  Every
// conversation gets back exactly the bytes it sent, in order, or ends early
// with a correct prefix; none hangs.  The figures go to standard error;
// with each conversation that ended otherwise, the main-log lines that its
// two nodes wrote during that part.
// Built once more for the soak campaign (CL_SOAK_LINKS): a hundred cuts
// under load of every kind.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "stage.h"

#ifndef CL_SOAK_LINKS
#define CL_SOAK_LINKS 0
#endif
#if CL_SOAK_LINKS
#include "nodelinkd.h"
#endif

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 8;

std::string text(const Result &r) { return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err; }

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

#if !CL_SOAK_LINKS
std::string stanzas(int self) { return clustersim_test::definition("load", self, kNodes); }
#endif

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
    std::chrono::system_clock::time_point started;
};

Job start_job(Cluster &c, int node, const std::vector<std::string> &argv, int timeout_ms) {
    Job j;
    j.node = node;
    j.started = std::chrono::system_clock::now();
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

#if !CL_SOAK_LINKS
// Where each node's main log stood when a part began.
struct LogMarks {
    std::vector<int> lines = std::vector<int>(kNodes + 1, 0);
};

LogMarks mark_logs(Cluster &c) {
    LogMarks m;
    for (int i = 1; i <= kNodes; ++i)
        m.lines[i] = std::atoi(c.sh(i, "wc -l < " NLK_DEFAULT_LOG_DIR "/" NLK_LOG_FILE).out.c_str());
    return m;
}

// A wall-clock time as the daemons' log lines begin ("hh:mm:ss.mmm").
std::string clock_text(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03ld", buf, ms);
    return out;
}

// For each conversation of the load client's output `out` (run on node
// `j.node`) that ended otherwise than `allowed` allows, the main-log lines
// that both of its nodes wrote during the part (from `marks` on): why the
// daemons ended it, or what they did meanwhile.  Each node's lines once.
std::string failed_conversations(Cluster &c, const Job &j, const std::string &out, const LogMarks &marks,
                                 bool (*allowed)(int outcome)) {
    std::string report;
    std::vector<bool> shown(kNodes + 1, false);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        int conv = 0, peer = 0, outcome = 0;
        long long sent = 0, got = 0, ended = 0;
        if (std::sscanf(line.c_str(), "conversation %d with node%d: outcome %d, sent %lld, got %lld, ended at %lld ms",
                        &conv, &peer, &outcome, &sent, &got, &ended) != 6 ||
            allowed(outcome))
            continue;
        report += "--- " + node_name(j.node) + "'s " + line;
        if (ended >= 0)
            report += " (about " + clock_text(j.started + std::chrono::milliseconds(ended)) + "; the client began about " +
                      clock_text(j.started) + ")";
        report += "\n";
        for (int n : {j.node, peer}) {
            if (n < 1 || n > kNodes || shown[n]) continue;
            shown[n] = true;
            report += "--- " + node_name(n) + "'s main log during the part ---\n" +
                      c.sh(n, "tail -n +" + std::to_string(marks.lines[n] + 1) + " " NLK_DEFAULT_LOG_DIR "/" NLK_LOG_FILE)
                          .out;
        }
    }
    return report;
}

bool only_whole(int outcome) { return outcome == 1; }
bool whole_or_cut_off(int outcome) { return outcome == 1 || outcome == 2; }
#endif  // !CL_SOAK_LINKS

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

#if !CL_SOAK_LINKS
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
        Result r = c.sh(i, "cat > /root/cluster.stanza <<'EOF'\n" + stanzas(i) +
                               "EOF\nvyradd /root/cluster.stanza >/dev/null && : > " CL_PILOTD_PATH
                               " && printf '" + peers + "' > " NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE
                               " && mkdir -p $(dirname " NLK_MONDRA_PROG ") && printf '#!/bin/sh\\nread -r mode\\nexec cat\\n' > "
                               NLK_MONDRA_PROG " && chmod 755 " NLK_MONDRA_PROG " && starttuq -s " NLK_SUBSYSTEM);
        ASSERT_EQ(r.status, 0) << node_name(i) << " " << text(r);
    }
    // The controller returns before the daemon listens: the first
    // conversations go out at once.
    for (int i = 1; i <= kNodes; ++i)
        ASSERT_TRUE(clustersim_test::holds(c, i, "grep -q 'Daemon was successfully started' " NLK_DEFAULT_LOG_DIR
                                                 "/" NLK_LOG_FILE, 60000))
            << node_name(i) << ": the daemon did not start";
    std::fprintf(stderr, "bring-up of %d nodes with their daemons: %.1f s\n", kNodes, since(t0));

    {
        SCOPED_TRACE("every node: 64 conversations at once, spread over the other seven");
        constexpr int kEach = 64;
        constexpr long kBytes = 256 << 10;
        const auto t = Clock::now();
        const LogMarks marks = mark_logs(c);
        std::vector<Job> jobs;
        for (int i = 1; i <= kNodes; ++i) jobs.push_back(start_job(c, i, load(kEach, kBytes, 120, 0, all_but(i)), 130000));
        Tally all;
        for (Job &j : jobs) {
            Result r = finish_job(j);
            EXPECT_EQ(r.status, 0) << node_name(j.node) << " " << text(r)
                                   << failed_conversations(c, j, r.out, marks, only_whole);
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
        const LogMarks marks = mark_logs(c);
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
            EXPECT_EQ(n["ok"], n["conversations"]) << node_name(j.node) << " " << text(r)
                                                   << failed_conversations(c, j, r.out, marks, only_whole);
            all.add(n);
        }
        EXPECT_EQ(all.conversations, 16);
        std::fprintf(stderr, "cuts: %s in %.1f s\n", all.str().c_str(), since(t));
    }

    {
        SCOPED_TRACE("node3's daemon killed mid-conversation and started again by hand");
        const auto t = Clock::now();
        const LogMarks marks = mark_logs(c);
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
            EXPECT_EQ(n["ok"] + n["cutoff"], n["conversations"])
                << node_name(j.node) << " " << text(r) << failed_conversations(c, j, r.out, marks, whole_or_cut_off);
            EXPECT_GT(n["conversations"], 0) << text(r);
            cut.add(n);
        }
        EXPECT_GT(cut.cutoff, 0);
        Result r = finish_job(bystander);
        EXPECT_EQ(r.status, 0) << "conversations between other nodes: " << text(r)
                               << failed_conversations(c, bystander, r.out, marks, only_whole);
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
        const LogMarks again_marks = mark_logs(c);
        std::vector<Job> again = {
            start_job(c, 1, load(8, 1 << 20, 60, 0, {3}), 70000),
            start_job(c, 3, load(8, 1 << 20, 60, 0, {1, 6}), 70000),
            start_job(c, 6, load(8, 1 << 20, 60, 0, {3}), 70000),
        };
        Tally after;
        for (Job &j : again) {
            Result rr = finish_job(j);
            EXPECT_EQ(rr.status, 0) << node_name(j.node) << " after the restart " << text(rr)
                                    << failed_conversations(c, j, rr.out, again_marks, only_whole);
            after.add(counts(rr.out));
        }
        EXPECT_EQ(after.ok, 24);
        std::fprintf(stderr, "kill: %s; after the restart: %s; %.1f s\n", cut.str().c_str(), after.str().c_str(),
                     since(t));
    }
    std::fprintf(stderr, "reliability total: %.1f s\n", since(t0));
}
#endif  // !CL_SOAK_LINKS

#if CL_SOAK_LINKS
// The soak campaign's link cuts.  Eight nodes on two networks with signed
// messages (md5_aes); while every node holds conversations with every
// other and runs file transfers, remote commands and class reads in loops,
// SOAK_CUTS (default 100) cuts of a random network of a random node, each
// for a random 0.1 to 10 s.  Every conversation comes back whole or ends
// early with a correct prefix; every transfer that reports success left a
// byte-exact copy; every remote command and class read answers right or
// fails; at the end every daemon runs and every pair talks again.

int env_int(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// The worker loop of one node for `seconds`, against node `peer`: a file
// of `mb` MiB pushed with file_transfer into the peer's directory `in` (of
// root's, in its "/tmp", where the copy service takes files) and pulled
// back for its digest,
// five remote commands and two class reads per round.  Prints its counts as
// the load client does.
std::string worker(int peer, const std::string &in, int seconds, int mb) {
    const std::string p = node_name(peer);
    return "end=$(( $(date +%s) + " + std::to_string(seconds) + " ))\n"
           "head -c " + std::to_string(mb) + "M /dev/urandom > /root/soak.src\n"
           "want=$(sha256sum < /root/soak.src | cut -c1-64)\n"
           "ref=$(" CL_GVYR_FETCH_PROG " -n " + p + " ORVEXnode 2>/dev/null)\n"
           "ft=0 ftok=0 fterr=0 ftbad=0 ftunchecked=0 rc=0 rcok=0 rcerr=0 rcbad=0 gf=0 gfok=0 gferr=0 gfbad=0 k=0\n"
           "while [ $(date +%s) -lt $end ]; do\n"
           "  ft=$((ft+1))\n"
           "  if " NLK_FILE_TRANSFER_PROG " /root/soak.src " + p + ":" + in + "/from.$(hostname) >/dev/null 2>&1; then\n"
           "    checked=no\n"
           "    for t in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do\n"
           "      rm -f /root/soak.back\n"
           "      if " NLK_FILE_TRANSFER_PROG " " + p + ":" + in + "/from.$(hostname) /root/soak.back >/dev/null 2>&1; then\n"
           "        checked=yes; break\n"
           "      fi\n"
           "      sleep 1\n"
           "    done\n"
           "    if [ $checked = no ]; then ftunchecked=$((ftunchecked+1))\n"
           "    elif [ \"$(sha256sum < /root/soak.back | cut -c1-64)\" = \"$want\" ]; then ftok=$((ftok+1))\n"
           "    else ftbad=$((ftbad+1)); fi\n"
           "  else fterr=$((fterr+1)); fi\n"
           "  for i in 1 2 3 4 5; do\n"
           "    k=$((k+1)) rc=$((rc+1))\n"
           "    if out=$(" NLK_HOSTCMD_RUN_PROG " " + p + " echo soak$k 2>/dev/null); then\n"
           "      if [ \"$out\" = soak$k ]; then rcok=$((rcok+1)); else rcbad=$((rcbad+1)); fi\n"
           "    else rcerr=$((rcerr+1)); fi\n"
           "  done\n"
           "  for i in 1 2; do\n"
           "    gf=$((gf+1))\n"
           "    if out=$(" CL_GVYR_FETCH_PROG " -n " + p + " ORVEXnode 2>/dev/null); then\n"
           "      if [ \"$out\" = \"$ref\" ]; then gfok=$((gfok+1)); else gfbad=$((gfbad+1)); fi\n"
           "    else gferr=$((gferr+1)); fi\n"
           "  done\n"
           "done\n"
           "echo ft=$ft ftok=$ftok fterr=$fterr ftbad=$ftbad ftunchecked=$ftunchecked ftbytes=$((ftok*" +
           std::to_string(mb) + "*1048576))"
           " rc=$rc rcok=$rcok rcerr=$rcerr rcbad=$rcbad gf=$gf gfok=$gfok gferr=$gferr gfbad=$gfbad\n";
}

// The longest, in seconds, that two daemons whose network works again take
// to talk again, by their timers: the peer's silence noticed once the ping
// limit has passed and one tick more; a node left waiting for the peer's
// login as long again before it is given up; then a login on demand, each
// of whose attempts searches for an address (its probe rounds), waits for
// the connect and reads up to three answers of the peer.
double talk_again_bound(int ping_limit) {
    constexpr int kLoginReads = 3;
    const double search =
        (NLK_PROBE_FIRST_WAIT_US + (NLK_PROBE_ROUNDS - 1) * static_cast<double>(NLK_PROBE_LATER_WAIT_US)) / 1e6;
    const double attempt = search + NLK_CONNECT_WAIT + kLoginReads * NLK_NET_TIMEOUT;
    return 2.0 * (ping_limit + 1) + NLK_CONNECT_ATTEMPTS * attempt;
}

// The ping limit a node's daemon runs with: its option -t, else the least.
int ping_limit_of(Cluster &c, int node) {
    Result r = c.sh(node, "tr '\\0' ' ' < /proc/" + daemon_pid(c, node) + "/cmdline");
    std::istringstream words(r.out);
    int limit = NLK_PING_LIMIT_MIN;
    for (std::string w, prev; words >> w; prev = w)
        if (prev == "-t") limit = std::atoi(w.c_str());
    return limit;
}

// From node `self`, each other node in turn until it answers a remote
// command, for at most `limit_ms` since the start: one line
// "<node> <yes|no> <ms since the start>" each.
std::string talk_to_all(int self, long limit_ms) {
    std::string peers;
    for (int j = 1; j <= kNodes; ++j)
        if (j != self) peers += " " + node_name(j);
    return "start=$(date +%s%N)\n"
           "for p in" + peers + "; do\n"
           "  ok=no\n"
           "  while :; do\n"
           "    if [ \"$(timeout 10 " NLK_HOSTCMD_RUN_PROG " -n $p hostname 2>/dev/null)\" = $p ]; then ok=yes; break; fi\n"
           "    [ $(( ($(date +%s%N) - start) / 1000000 )) -gt " + std::to_string(limit_ms) + " ] && break\n"
           "    sleep 0.3\n"
           "  done\n"
           "  echo $p $ok $(( ($(date +%s%N) - start) / 1000000 ))\n"
           "done\n";
}

TEST_F(Reliability, LinkCutsUnderLoad) {
    const auto t0 = Clock::now();
    const int cuts = env_int("SOAK_CUTS", 100), mb = env_int("SOAK_FILE_MB", 64);
    constexpr int kWave = 60;  // seconds of load between two tallies
    std::string stage = clustersim_test::staged_tree();
    ASSERT_FALSE(stage.empty()) << "installing into <build>/stage failed";
    clustersim::Options o;
    o.nodes = kNodes;
    o.nets = 2;
    o.stage = stage;
    cluster_ = std::make_unique<Cluster>(o);
    Cluster &c = *cluster_;
    ASSERT_TRUE(c.ok()) << c.error();
    std::string peers;
    for (int i = 1; i <= kNodes; ++i) peers += node_address(i, 0) + "\\n" + node_address(i, 1) + "\\n";
    for (int i = 1; i <= kNodes; ++i) {
        Result r = c.sh(i, "cat > /root/cluster.stanza <<'EOF'\n" +
                               clustersim_test::verification_definition("soak", i, kNodes, "md5_aes") +
                               "EOF\nvyradd /root/cluster.stanza >/dev/null && : > " CL_PILOTD_PATH
                               " && printf '" + peers + "' > " NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE
                               " && mkdir -p $(dirname " NLK_MONDRA_PROG ") && printf '#!/bin/sh\\nread -r mode\\nexec cat\\n' > "
                               NLK_MONDRA_PROG " && chmod 755 " NLK_MONDRA_PROG);
        ASSERT_EQ(r.status, 0) << node_name(i) << " " << text(r);
    }
    // Each node's directory for the workers' copies.
    std::vector<std::string> incoming(kNodes + 1);
    for (int i = 1; i <= kNodes; ++i) {
        Result r = c.sh(i, "mktemp -d /tmp/soak.XXXXXX");
        ASSERT_EQ(r.status, 0) << node_name(i) << " " << text(r);
        incoming[i] = r.out.substr(0, r.out.find('\n'));
    }
    Result k = c.run(1, {NLK_CIPHER_ISSUE_PROG, "-g", "md5_aes"});
    ASSERT_EQ(k.status, 0) << text(k);
    Result key = c.sh(1, "base64 -w0 " NLK_KEY_MD5_AES);
    for (int i = 1; i <= kNodes; ++i) {
        Result r = c.sh(i, "echo " + key.out + " | base64 -d > " NLK_KEY_MD5_AES " && chmod 400 " NLK_KEY_MD5_AES
                           " && starttuq -s " NLK_SUBSYSTEM " >/dev/null");
        ASSERT_EQ(r.status, 0) << node_name(i) << " " << text(r);
    }
    for (int i = 2; i <= kNodes; ++i) ASSERT_TRUE(clustersim_test::reachable(c, 1, i)) << node_name(i);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> node(1, kNodes), net(0, 1), length(100, 10000), pause(500, 2000);
    Tally all;
    Counts work;
    int done = 0;
    double cut_seconds = 0;
    while (done < cuts) {
        const auto wave = Clock::now();
        std::vector<Job> jobs, workers;
        for (int i = 1; i <= kNodes; ++i) {
            // Two conversations with each other node, spread over the wave.
            jobs.push_back(start_job(c, i, load(2 * (kNodes - 1), 8 << 20, kWave + 120, 2 << 20, all_but(i)),
                                     (kWave + 150) * 1000));
            workers.push_back(start_job(c, i, {"/bin/sh", "-c", worker(i % kNodes + 1, incoming[i % kNodes + 1], kWave, mb)},
                                        (kWave + 300) * 1000));
        }
        while (done < cuts && since(wave) < kWave - 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            const int n = node(random), w = net(random), ms = length(random);
            ASSERT_TRUE(c.cut(n, w)) << c.error();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            ASSERT_TRUE(c.restore(n, w)) << c.error();
            ++done;
            cut_seconds += ms / 1000.0;
        }
        for (Job &j : jobs) {
            Result r = finish_job(j);
            Counts n = counts(r.out);
            // Whole, or cut off with a correct prefix: never wrong bytes or a hang.
            EXPECT_EQ(n["ok"] + n["cutoff"], n["conversations"]) << node_name(j.node) << " " << text(r);
            all.add(n);
        }
        for (Job &j : workers) {
            Result r = finish_job(j);
            Counts n = counts(r.out);
            EXPECT_GT(n["ft"], -1) << node_name(j.node) << " " << text(r);
            EXPECT_EQ(n["ftbad"], 0) << node_name(j.node) << ": a transfer reported whole left other bytes";
            EXPECT_EQ(n["rcbad"], 0) << node_name(j.node) << ": a remote command answered wrong";
            EXPECT_EQ(n["gfbad"], 0) << node_name(j.node) << ": a class read answered wrong";
            for (const auto &[name, v] : n.v) work.v[name] += v;
        }
        std::printf("soak: wave %.0f s: %d cuts so far, %s\n", since(wave), done, all.str().c_str());
        std::fflush(stdout);
    }
    // Every daemon alive, every pair talking again.
    for (int i = 1; i <= kNodes; ++i) EXPECT_FALSE(daemon_pid(c, i).empty()) << node_name(i) << "'s daemon is gone";
    // Every pair within the bound its timers give, all nodes asking at once.
    const double bound = talk_again_bound(ping_limit_of(c, 1));
    const long bound_ms = static_cast<long>(bound * 1000);
    int pairs = 0;
    long slowest_ms = 0;
    std::vector<Job> askers;
    for (int i = 1; i <= kNodes; ++i)
        askers.push_back(start_job(c, i, {"/bin/sh", "-c", talk_to_all(i, bound_ms)}, (static_cast<int>(bound) + 60) * 1000));
    for (Job &j : askers) {
        Result r = finish_job(j);
        std::istringstream lines(r.out);
        std::string peer, ok;
        long ms = 0;
        int seen = 0;
        while (lines >> peer >> ok >> ms) {
            ++seen;
            EXPECT_EQ(ok, "yes") << node_name(j.node) << " -> " << peer << " after " << ms << " ms";
            EXPECT_LE(ms, bound_ms) << node_name(j.node) << " -> " << peer;
            if (ok == "yes") ++pairs;
            slowest_ms = std::max(slowest_ms, ms);
        }
        EXPECT_EQ(seen, kNodes - 1) << node_name(j.node) << " " << text(r);
    }
    std::printf("soak: %d cuts (%.0f s cut in all); %s; %ld file transfers of %d MiB: %ld whole and "
                "byte-exact, %ld failed, %ld bad, %ld unchecked, %ld bytes checked; %ld remote commands: %ld "
                "right, %ld failed, %ld wrong; %ld class reads: %ld right, %ld failed, %ld wrong; %d pairs "
                "talking again, the last after %.1f s (bound by the timers %.1f s); %.0f s in all\n",
                done, cut_seconds, all.str().c_str(), work["ft"], mb, work["ftok"], work["fterr"], work["ftbad"],
                work["ftunchecked"], work["ftbytes"], work["rc"], work["rcok"], work["rcerr"], work["rcbad"],
                work["gf"], work["gfok"], work["gferr"], work["gfbad"], pairs, slowest_ms / 1000.0, bound, since(t0));
    EXPECT_GT(work["ftok"], 0);
    EXPECT_GT(all.ok, 0);
}
#endif  // CL_SOAK_LINKS

}  // namespace
