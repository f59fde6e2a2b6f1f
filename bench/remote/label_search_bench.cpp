// label_search_bench [--runs N]
//
// The time a member takes to reach another member through its service
// label while a host without the key holds other service labels of the
// definition, in a 4-node simulated cluster.  node1, node2 and node3 share
// the key; the definition holds 239 free service labels before node3's own
// service label, 240 labels in all; node4 (no key, no definition) carries
// those it holds in a row, nobody the others.  node1's route to node3's
// boot address is cut: node1 reaches node3 only through its service label.
// On node4, `nlk_attack silent ... forge-hold` answers node1's address
// query on 0, 8 or 32 of the free labels naming node3's address, and then
// holds each LOGIN without an answer; in the last row `nlk_attack silent
// ... hold` takes node1's connections on 200 free labels and answers
// nothing.
//
// Measured inside node1, N runs a row (default 5), the rows interleaved:
// node1's daemon started anew (no connection, no label remembered), then
// one `hostcmd_run -n node3 hostname`, from its start to its end: node1's
// address search, its login and the command.
//
// Goals: the row with 32 such labels within one login deadline
// (NLK_CONNECT_LOGIN_DEADLINE) of the row with 8: the delay that such
// labels cause does not grow with their number; and the row with 200
// silent labels within one login deadline of the row with none.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "../include/bench_verdict.h"
#include "bench_cluster.h"
#include "clustersim.h"
#include "label_cluster.h"
#include "nodelinkd.h"
#include "suite.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;
using bench_cluster::die;
using bench_cluster::median;
using label_cluster::address;
using label_cluster::service_label;

using label_cluster::free_labels;
using label_cluster::kAttack;
using label_cluster::kHost;
using label_cluster::kMembers;
using label_cluster::kOwn3;
using label_cluster::kPort;

// The labels node4 holds in each row, and how.
struct Row {
    int labels;
    const char *how;
};
const Row kRows[] = {{0, ""}, {8, "forge-hold"}, {32, "forge-hold"}, {200, "hold"}};
const std::string kLog = label_cluster::kDaemonLog;
const std::string kStarted = label_cluster::kDaemonStarted;

void must(Cluster &c, int node, const std::string &what, const std::string &script) {
    Result r = c.sh(node, script, 120000);
    if (r.status != 0) die(what + ": " + clustersim_test::text(r));
}

// node1's daemon anew, waited for until it has started.
void restart_node1(Cluster &c) {
    const int started = std::atoi(c.sh(1, "grep -c '" + kStarted + "' " + kLog).out.c_str());
    if (!clustersim_test::stop_daemon(c, 1)) die("node1's daemon did not stop");
    must(c, 1, "node1's start", "starttuq -s " NLK_SUBSYSTEM " >/dev/null");
    if (!clustersim_test::holds(c, 1, "test $(grep -c '" + kStarted + "' " + kLog + ") -gt " + std::to_string(started)))
        die("node1's daemon did not start");
}

// node4 carries the first free labels of `row` and holds them, or none.
void start_host(Cluster &c, const Row &row) {
    if (row.labels == 0) return;
    const bool forged = std::string(row.how) != "hold";
    must(c, kHost, "node4's labels",
         label_cluster::carry(free_labels(row.labels)) + " && rm -f /root/bench.stop /root/bench.status && setsid " +
             kAttack + " silent " + free_labels(row.labels) + " " + kPort + " " + row.how +
             " /root/bench.stop /root/bench.status" + (forged ? " " + node_address(3, 0) : "") +
             " >/root/bench.out 2>&1 </dev/null &");
    if (!clustersim_test::holds(c, kHost, "grep -q ready /root/bench.status")) die("node4's labels not ready");
}

// A count of node4's status line since it started ("logins", "taken").
int host_count(Cluster &c, const std::string &word) {
    const std::string s = c.sh(kHost, "cat /root/bench.status").out;
    const auto at = s.find(word + "=");
    return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + word.size() + 1);
}

void stop_host(Cluster &c, const Row &row) {
    if (row.labels == 0) return;
    c.sh(kHost, "touch /root/bench.stop");
    if (!clustersim_test::holds(c, kHost, "! pidof nlk_attack >/dev/null")) die("node4's labels did not stop");
    must(c, kHost, "node4's labels given up",
         "for a in $(echo " + free_labels(row.labels) + " | tr , ' '); do ip addr del $a/24 dev eth0; done");
}

// Milliseconds of one remote command from node1 to node3, inside node1.
double timed_command(Cluster &c) {
    Result r = c.sh(1, "s=$(date +%s%N); out=$(" NLK_HOSTCMD_RUN_PROG " -n " + node_name(3) +
                           " hostname); rc=$?; e=$(date +%s%N); echo \"$rc $out $(( (e - s) / 1000 ))\"",
                    120000);
    int rc = -1;
    char out[64] = "";
    long micros = 0;
    if (r.status != 0 || std::sscanf(r.out.c_str(), "%d %63s %ld", &rc, out, &micros) != 3 || rc != 0 ||
        node_name(3) != out)
        die("node1's command to node3: " + clustersim_test::text(r));
    return static_cast<double>(micros) / 1000.0;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 5;
    if (argc == 3 && std::string(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));
    std::unique_ptr<Cluster> cluster = bench_cluster::bring_up("label_search_bench", kHost);
    Cluster &c = *cluster;

    Result k = label_cluster::new_key(c, 1);
    if (k.status != 0) die("key: " + clustersim_test::text(k));
    std::string labels;
    for (int i = 0; i < label_cluster::kFreeLabels; ++i)
        labels += service_label("free" + std::to_string(i + 1), address(label_cluster::free_host(i)), "");
    labels += service_label("own3", kOwn3, node_name(3));
    for (int i = 1; i <= kMembers; ++i)
        must(c, i, node_name(i), label_cluster::define("labels", i, kMembers, labels, k.out, i == 3 ? kOwn3 : ""));
    must(c, kHost, "node4's daemon port", label_cluster::kNoDaemonPort);
    if (!clustersim_test::reachable(c, 1, 3)) die("node1 does not reach node3");
    must(c, 1, "the cut", "ip route replace blackhole " + node_address(3, 0) + "/32");

    std::vector<std::vector<double>> t(std::size(kRows));
    std::vector<int> logins(std::size(kRows), 0), taken(std::size(kRows), 0);
    std::printf("node1 to node3 through its service label past labels held without the key (ms, inside node1; "
                "load: %s)\n", bench_cluster::load().c_str());
    std::printf("  %-6s %9s %9s %9s %12s\n", "run", "0", "8", "32", "200 silent");
    for (int run = 0; run < runs; ++run) {
        for (std::size_t row = 0; row < std::size(kRows); ++row) {
            start_host(c, kRows[row]);
            restart_node1(c);
            t[row].push_back(timed_command(c));
            if (kRows[row].labels > 0) {
                logins[row] += std::max(0, host_count(c, "logins"));
                taken[row] += std::max(0, host_count(c, "taken"));
            }
            stop_host(c, kRows[row]);
        }
        std::printf("  %-6d %9.2f %9.2f %9.2f %12.2f\n", run + 1, t[0].back(), t[1].back(), t[2].back(),
                    t[3].back());
        std::fflush(stdout);
    }
    const double t0 = median(t[0]), t8 = median(t[1]), t32 = median(t[2]), t200 = median(t[3]);
    std::printf("node1 to node3, %d runs a row (medians, inside node1; load: %s)\n", runs, bench_cluster::load().c_str());
    std::printf("  no label held                  %9.2f ms\n", t0);
    std::printf("  8 labels answering, then held  %9.2f ms (%d LOGINs read by the host)\n", t8, logins[1]);
    std::printf("  32 labels answering, then held %9.2f ms (%d LOGINs read by the host)\n", t32, logins[2]);
    const double deadline_ms = NLK_CONNECT_LOGIN_DEADLINE * 1000.0;
    benchverdict::line(t32 - t8 <= deadline_ms,
                       "32 held labels %.2f ms, 8 held labels %.2f ms: %.2f ms more (goal <= one login deadline, "
                       "%.0f ms)",
                       t32, t8, t32 - t8, deadline_ms);
    std::printf("  200 silent labels              %9.2f ms (%d connections taken by the host)\n", t200, taken[3]);
    benchverdict::line(t200 - t0 <= deadline_ms,
                       "200 silent labels %.2f ms, none %.2f ms: %.2f ms more (goal <= one login deadline, %.0f ms)",
                       t200, t0, t200 - t0, deadline_ms);
    std::printf("  8 held labels - none = %.2f ms\n", t8 - t0);
    std::fflush(stdout);
    if (!c.down()) die("cluster: " + c.error());
    return 0;
}
