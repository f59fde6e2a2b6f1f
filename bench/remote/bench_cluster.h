// What the simulated-cluster benchmarks of this folder share: bringing the
// nodes up on the staged installation and ending on a failure with the
// cluster torn down; the median is the command benchmarks' (bench_run.h).
#ifndef BENCH_REMOTE_BENCH_CLUSTER_H
#define BENCH_REMOTE_BENCH_CLUSTER_H

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_run.h"
#include "clustersim.h"
#include "stage.h"

namespace bench_cluster {

inline const char *g_program = "bench";
inline clustersim::Cluster *g_cluster = nullptr;

// Prints "<program>: <what>", tears the cluster down and exits 1.
[[noreturn]] inline void die(const std::string &what) {
    std::fprintf(stderr, "%s: %s\n", g_program, what.c_str());
    if (g_cluster != nullptr) g_cluster->down();
    std::exit(1);
}

using benchrun::median;

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg
// gives them ("?" when it cannot be read): the figures of a shared machine
// mean little without them.
inline std::string load() {
    char a[16], b[16], c[16];
    FILE *f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) return "?";
    int got = std::fscanf(f, "%15s %15s %15s", a, b, c);
    std::fclose(f);
    return got == 3 ? std::string(a) + " " + b + " " + c : "?";
}

// An outside program a benchmark's reference runs, and the Debian package
// that brings it.
struct Reference {
    const char *path, *package;
};

// Checks that every program of `refs` is there to run before any cluster
// is brought up; otherwise names each missing one with its package and
// exits 77 (skipped).
inline void require(const char *program, const std::vector<Reference> &refs) {
    std::string missing, packages;
    for (const Reference &r : refs)
        if (access(r.path, X_OK) != 0) {
            missing += std::string(missing.empty() ? "" : ", ") + r.path;
            if (packages.find(r.package) == std::string::npos)
                packages += std::string(packages.empty() ? "" : " ") + r.package;
        }
    if (missing.empty()) return;
    std::fprintf(stderr, "%s: the references need %s (Debian: apt-get install %s); skipped\n", program,
                 missing.c_str(), packages.c_str());
    std::exit(77);
}

// `nodes` simulated nodes on the staged installation, for `program`.
// Exits 77 (skipped) without root, 1 when installing or the bring-up fails.
inline std::unique_ptr<clustersim::Cluster> bring_up(const char *program, int nodes) {
    g_program = program;
    if (geteuid() != 0) {
        std::fprintf(stderr, "%s: needs root (the simulated cluster)\n", program);
        std::exit(77);
    }
    const std::string stage = clustersim_test::staged_tree();
    if (stage.empty()) die("installing into <build>/stage failed");
    clustersim::Options o;
    o.nodes = nodes;
    o.stage = stage;
    auto c = std::make_unique<clustersim::Cluster>(o);
    if (!c->ok()) die("cluster: " + c->error());
    g_cluster = c.get();
    return c;
}

}  // namespace bench_cluster

#endif
