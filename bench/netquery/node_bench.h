// What the benchmarks on a simulated cluster of defined nodes share: the
// cluster brought up on the staged installation with every node's daemon
// running under its controller (clustersim_test::define_and_start) and
// reached from node 1; scripts on the nodes that end the benchmark when they
// fail; the times a probe inside a node prints.  Header only; one cluster per
// process, used from one thread.
#ifndef BENCH_NETQUERY_NODE_BENCH_H
#define BENCH_NETQUERY_NODE_BENCH_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../include/bench_verdict.h"
#include "bench_cluster.h"
#include "clustersim.h"
#include "stage.h"
#include "suite.h"

namespace nodebench {

using clustersim::Cluster;
using clustersim::Result;

inline std::unique_ptr<Cluster> g_cluster;

// Ends the benchmark with status 1; the cluster goes down first.
using bench_cluster::die;

inline Result must(int node, const std::string &what, const Result &r) {
    if (r.status != 0) die(clustersim::node_name(node) + ": " + what + ": " + clustersim_test::text(r));
    return r;
}

inline Result sh(int node, const std::string &what, const std::string &script, int timeout_ms = 120000) {
    return must(node, what, g_cluster->sh(node, script, timeout_ms));
}

// The cluster of `nodes` nodes named `name`, every daemon up and every node
// reached from node 1 through the daemons.  Exits 77 without root.
inline Cluster &bring_up(const char *bench, const std::string &name, int nodes) {
    g_cluster = bench_cluster::bring_up(bench, nodes);
    for (int i = 1; i <= nodes; ++i)
        must(i, "definition and daemon", clustersim_test::define_and_start(*g_cluster, i, name, nodes));
    for (int i = 2; i <= nodes; ++i)
        if (!clustersim_test::reachable(*g_cluster, 1, i)) die("node1 cannot reach " + clustersim::node_name(i));
    return *g_cluster;
}

// The microseconds a probe printed, as milliseconds.
inline std::vector<double> millis(const Result &r) {
    std::vector<double> ms;
    std::istringstream in(r.out);
    for (double us; in >> us;) ms.push_back(us / 1000.0);
    return ms;
}

// The count of runs or rounds from argv[1], else `fallback`; a count that
// is not above 0 ends the benchmark with `usage` and status 2.
inline int count_arg(int argc, char **argv, int fallback, const char *usage) {
    const int n = argc > 1 ? std::atoi(argv[1]) : fallback;
    if (n <= 0) {
        std::fprintf(stderr, "Usage: %s\n", usage);
        std::exit(2);
    }
    return n;
}

// One goal's verdict line: the figure, its goal (at most) and whether it
// was met.
inline void report(const char *what, double value, double goal, const char *unit) {
    benchverdict::line(value <= goal, "%s %.3f %s (goal <= %.3g %s)", what, value, unit, goal, unit);
}

inline void down() {
    if (g_cluster && !g_cluster->down()) std::fprintf(stderr, "%s: %s\n", bench_cluster::g_program, g_cluster->error().c_str());
    g_cluster.reset();
    bench_cluster::g_cluster = nullptr;
}

}  // namespace nodebench

#endif
