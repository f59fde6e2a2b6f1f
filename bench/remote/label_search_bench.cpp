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
//
// Then, in the same run, a member that does not take node1's connection
// (nobody holds labels then): node1's `hostcmd_run -n node2 hostname` with
// node2's daemon stopped, and with node2 refusing node1's login (node1
// reaches node2 from an address that no definition gives node1), against
// `hostcmd_run -n node3 hostname` to a running member; `manifest_push -m
// rg_files` with node2's daemon stopped against the same push with every
// member up.  N runs a row, the rows interleaved, node1's daemon started
// anew before each.  Goal: each within a second (kDownGoalMs) of its
// running counterpart, with the message and status of a node not reached
// or refusing.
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

// A member that does not take node1's connection costs a request at most
// this much more than a running member's.
constexpr double kDownGoalMs = 1000.0;

// node1's command `cmd` as a shell runs it, timed inside node1: its
// milliseconds; its status and what it printed (both streams) in *rc and
// *said.
double timed_on_node1(Cluster &c, const std::string &cmd, int *rc, std::string *said) {
    Result r = c.sh(1, "s=$(date +%s%N); out=$(" + cmd + " 2>&1); rc=$?; e=$(date +%s%N); "
                           "echo \"$rc $(( (e - s) / 1000 ))\"; printf '%s\\n' \"$out\"",
                    120000);
    long micros = 0;
    if (r.status != 0 || std::sscanf(r.out.c_str(), "%d %ld", rc, &micros) != 2) die(cmd + ": " + clustersim_test::text(r));
    *said = r.out.substr(r.out.find('\n') + 1);
    return static_cast<double>(micros) / 1000.0;
}

// node2's daemon stopped, or started again and waited for until it serves.
void node2_daemon(Cluster &c, bool up) {
    if (!up) {
        if (!clustersim_test::stop_daemon(c, 2)) die("node2's daemon did not stop");
        return;
    }
    const int started = std::atoi(c.sh(2, "grep -c '" + kStarted + "' " + kLog).out.c_str());
    must(c, 2, "node2's start", "starttuq -s " NLK_SUBSYSTEM " >/dev/null");
    if (!clustersim_test::holds(c, 2, "test $(grep -c '" + kStarted + "' " + kLog + ") -gt " + std::to_string(started)))
        die("node2's daemon did not start");
}

// The rows of a member that does not take the connection, each with the
// running counterpart it is judged against.
struct DownRow {
    const char *name;
    enum Way { kRunning, kStopped, kRefusing } way;
    bool push;  // manifest_push, else hostcmd_run
    int counterpart;  // its reference row; -1: it is one
};
const DownRow kDownRows[] = {
    {"hostcmd_run node3, running", DownRow::kRunning, false, -1},
    {"hostcmd_run node2, its daemon stopped", DownRow::kStopped, false, 0},
    {"hostcmd_run node2, refusing node1's login", DownRow::kRefusing, false, 0},
    {"manifest_push, every member up", DownRow::kRunning, true, -1},
    {"manifest_push, node2's daemon stopped", DownRow::kStopped, true, 3},
};
// An address of node1's that no definition gives it: past the free labels'.
const std::string kStray1 = address(label_cluster::free_host(label_cluster::kFreeLabels - 1) + 2);

// One run of `row`: node1 started anew, node2 as the row wants it; the
// request's milliseconds inside node1, after its status and message are
// checked.
double down_run(Cluster &c, const DownRow &row) {
    if (row.way == DownRow::kStopped) node2_daemon(c, false);
    if (row.way == DownRow::kRefusing)
        must(c, 1, "node1's stray address", "ip addr add " + kStray1 + "/24 dev eth0 && ip route replace " +
                                                node_address(2, 0) + "/32 dev eth0 src " + kStray1);
    restart_node1(c);
    int rc = -1;
    std::string said;
    const double ms =
        timed_on_node1(c, row.push ? std::string(CL_MANIFEST_PUSH_PROG " -m rg_files")
                                   : std::string(NLK_HOSTCMD_RUN_PROG " -n ") + (row.counterpart < 0 ? "node3" : "node2") +
                                         " hostname",
                       &rc, &said);
    const std::string not_reached = "node2 was not reached: no connection to its communication daemon could be opened";
    const std::string refused = "node node2 was reached, but its communication daemon did not take this node's login";
    bool right;
    if (row.way == DownRow::kRunning)
        right = rc == 0 && (row.push || said == "node3\n");
    else if (row.push)
        right = rc != 0 && said.find("Node " + not_reached) != std::string::npos;
    else
        right = rc == 1 && said.rfind("rshexec: cannot connect to node node2\nrshexec: ", 0) == 0 &&
                said.find(row.way == DownRow::kStopped ? "node " + not_reached : refused) != std::string::npos;
    if (!right) die(std::string(row.name) + ": status " + std::to_string(rc) + ", " + said);
    if (row.way == DownRow::kStopped) node2_daemon(c, true);
    if (row.way == DownRow::kRefusing)
        must(c, 1, "node1's stray address given up", "ip route del " + node_address(2, 0) + "/32 && ip addr del " +
                                                         kStray1 + "/24 dev eth0");
    return ms;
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

    for (int i = 1; i <= kMembers; ++i) {
        Result r = clustersim_test::add_demo_collection(c, i);
        if (r.status != 0) die(node_name(i) + "'s collection: " + clustersim_test::text(r));
    }
    std::vector<std::vector<double>> d(std::size(kDownRows));
    std::printf("a member that does not take node1's connection (ms, inside node1; load: %s)\n",
                bench_cluster::load().c_str());
    for (int run = 0; run < runs; ++run) {
        std::printf("  run %d:", run + 1);
        for (std::size_t row = 0; row < std::size(kDownRows); ++row) {
            d[row].push_back(down_run(c, kDownRows[row]));
            std::printf(" %.2f", d[row].back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("a member that does not take node1's connection, %d runs a row (medians, inside node1; load: %s)\n",
                runs, bench_cluster::load().c_str());
    for (std::size_t row = 0; row < std::size(kDownRows); ++row) {
        const DownRow &r = kDownRows[row];
        std::printf("  %-45s %9.2f ms\n", r.name, median(d[row]));
        if (r.counterpart < 0) continue;
        const double down = median(d[row]), up = median(d[static_cast<std::size_t>(r.counterpart)]);
        benchverdict::line(down - up <= kDownGoalMs, "%s %.2f ms, %s %.2f ms: %.2f ms more (goal <= %.0f ms)", r.name,
                           down, kDownRows[r.counterpart].name, up, down - up, kDownGoalMs);
    }
    std::fflush(stdout);
    if (!c.down()) die("cluster: " + c.error());
    return 0;
}
