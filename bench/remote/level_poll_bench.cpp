// level_poll_bench [--runs N]
//
// level_poll in an 8-node simulated cluster (daemons up; each node's
// installed-package query a stand-in printing level 5.4.0.1).  Measured on
// node1, N runs each (default 10), interleaved:
//
//   uncached    `level_poll 5401` without a cache: asks the 8 nodes at once;
//   loop        a shell loop of `hostcmd_run <node> /usr/bin/qlspkg ...`
//               over the 8 nodes, one after another;
//   one         one `hostcmd_run node2 /usr/bin/qlspkg ...`;
//   at once     8 `hostcmd_run` started together, one a node, each running
//               the version service's own pipeline on its node: the floor
//               of asking every node at once when the simulated nodes share
//               one machine's processors;
//   cached      `level_poll 5401` with a fresh cache;
//   true        `/bin/true`.
//
// Goals: uncached within 1.5x of one remote command; cached within 1.5x of
// /bin/true.  Each figure is printed as it is measured, each round's too.  The times are taken inside node1, the local ones (cached, true)
// each the mean of 20 runs in a row, so that the clock readings weigh
// little beside them.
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
#include "suite.h"

namespace {

using clustersim::Cluster;
using clustersim::node_name;
using clustersim::Result;
using bench_cluster::die;
using bench_cluster::median;

constexpr int kNodes = 8;
constexpr int kRounds = 5;
constexpr int kRepeat = 20;
constexpr double kGoal = 1.5;
const std::string kProgram = CL_UTILITIES_DIR "/level_poll";
const std::string kQuery = CL_QLSPKG_CMD " -Lcq cluster.kw.server.rte";

// The milliseconds a shell text takes inside node1, the mean of `repeat`
// runs in a row (so that the clock readings weigh little beside short
// commands); each run must end with status 0.
double timed(Cluster &c, const std::string &what, const std::string &body, int repeat = 1) {
    Result r = c.sh(1, "s=$(date +%s%N)\nrc=0\nfor i in $(seq " + std::to_string(repeat) + "); do\n" + body +
                           "\nrc=$((rc | $?))\ndone\ne=$(date +%s%N)\necho $rc $(( (e - s) / 1000 / " +
                           std::to_string(repeat) + " ))",
                    120000);
    int rc = -1;
    long micros = 0;
    size_t last = r.out.find_last_of('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
    std::string tail = r.out.substr(last == std::string::npos ? 0 : last + 1);
    if (r.status != 0 || std::sscanf(tail.c_str(), "%d %ld", &rc, &micros) != 2 || rc != 0)
        die(what + ": " + clustersim_test::text(r));
    return static_cast<double>(micros) / 1000.0;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 10;
    if (argc == 3 && std::string(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));
    std::unique_ptr<Cluster> cluster = bench_cluster::bring_up("level_poll_bench", kNodes);
    Cluster &c = *cluster;

    std::string loop, together;
    for (int i = 1; i <= kNodes; ++i) {
        Result r = clustersim_test::define_and_start(c, i, "levels", kNodes);
        if (r.status == 0)
            r = c.sh(i, "printf '#!/bin/sh\\necho cluster.kw.server.rte:5.4.0.1:5.4.0.1::COMMITTED\\n' > " CL_QLSPKG_CMD
                        " && chmod 755 " CL_QLSPKG_CMD);
        if (r.status != 0) die(node_name(i) + ": " + clustersim_test::text(r));
        loop += NLK_HOSTCMD_RUN_PROG " " + node_name(i) + " " + kQuery + " >/dev/null || exit 1\n";
        together += NLK_HOSTCMD_RUN_PROG " " + node_name(i) + " '" NLK_COLLVER_CMD "' >/dev/null &\npids=\"$pids $!\"\n";
    }
    for (int i = 2; i <= kNodes; ++i)
        if (!clustersim_test::reachable(c, 1, i)) die("node1 does not reach " + node_name(i));
    const std::string uncached = "rm -f " CL_VERSION_CACHE "\n" + kProgram + " 5401";
    // The daemons log in on the first request: a warm-up run that must find
    // every node.
    timed(c, "warm-up", uncached);

    std::vector<double> t_uncached, t_loop, t_one, t_together, t_cached, t_true;
    const std::string looped = "(\n" + loop + ")";
    // Every child's status: the shell's wait for each.
    const std::string at_once = "(\npids=\n" + together + "for p in $pids; do wait $p || exit 1; done\n)";
    std::printf("level_poll on %d nodes (ms, inside node1; load: %s)\n", kNodes, bench_cluster::load().c_str());
    std::printf("  %-6s %9s %9s %9s %9s %9s %9s\n", "round", "uncached", "loop", "one", "at once", "cached", "true");
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < (runs + kRounds - 1) / kRounds; ++i) {
            t_uncached.push_back(timed(c, "uncached", uncached));
            t_loop.push_back(timed(c, "loop", looped));
            t_one.push_back(timed(c, "one", NLK_HOSTCMD_RUN_PROG " node2 " + kQuery + " >/dev/null"));
            t_together.push_back(timed(c, "at once", at_once));
            t_cached.push_back(timed(c, "cached", kProgram + " 5401", kRepeat));
            t_true.push_back(timed(c, "true", "/bin/true", kRepeat));
            std::printf("  %-6zu %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n", t_uncached.size(), t_uncached.back(),
                        t_loop.back(), t_one.back(), t_together.back(), t_cached.back(), t_true.back());
            std::fflush(stdout);
        }
    const double u = median(t_uncached), l = median(t_loop), one = median(t_one), at = median(t_together),
                 k = median(t_cached), t = median(t_true);
    std::printf("level_poll on %d nodes, %zu runs each (medians, inside node1; load: %s)\n", kNodes,
                t_uncached.size(), bench_cluster::load().c_str());
    std::printf("  level_poll, no cache              %9.2f ms\n", u);
    std::printf("  hostcmd_run loop over the nodes   %9.2f ms\n", l);
    std::printf("  one hostcmd_run                   %9.2f ms\n", one);
    std::printf("  8 hostcmd_run at once (pipeline)  %9.2f ms\n", at);
    std::printf("  level_poll, fresh cache           %9.2f ms\n", k);
    std::printf("  /bin/true                         %9.2f ms\n", t);
    benchverdict::line(u / one <= kGoal, "level_poll uncached / one remote command = %.2fx (goal <= %.1fx)", u / one,
                       kGoal);
    std::printf("  uncached / 8 at once = %.2fx; 8 at once / one remote = %.2fx\n", u / at, at / one);
    std::printf("  uncached / loop = %.2fx\n", u / l);
    benchverdict::line(k / t <= kGoal, "level_poll from its cache / /bin/true = %.2fx (goal <= %.1fx)", k / t, kGoal);
    std::fflush(stdout);
    if (!c.down()) die("cluster: " + c.error());
    return 0;
}
