// Row 75 (active resources before cluster start) on the benchmark's
// cluster: 16 groups on all nodes, two volume groups each, every group
// offline, nothing active.  Side by side, N rounds, medians:
//
//   (a) row 75    `mondra -r -w auto` with only row 75 less the same run
//                 without -w (the row then does nothing), on node1;
//   (b) bare      as many starts of the state query as (a) made in the same
//                 round, one after another from one shell on node1, as the
//                 row starts them (one at a time, from node1);
//   (c) pipeline  as many of the check's shell pipelines (a shell, the query
//                 and awk per call).
//
// The query counts its own starts (its stand-in appends a line a start, in
// every run alike), so each round's (b) and (c) start exactly as many as
// that round's (a): a round whose nodes answer differently starts a
// different number.  The four run in turn in every round.
//
// Goal: (a) within 1.2 x (b), and (c) at least 2 x (a); a verdict line
// each.  Its files on node1 are in root's home ("/root", the node's own,
// 0700), not in the node's "/tmp", which every user may write.
#include "active_resources_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../include/bench_verdict.h"
#include "cluster_paths.h"

namespace {

using clustersim::Cluster;
using clustersim::Result;

constexpr int kGroups = 16;
constexpr double kGoalBare = 1.2, kGoalPipeline = 2.0;

double med(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Wall time of a shell line on node1, measured there.
double timed(Cluster &c, const std::string &line) {
    Result r = c.sh(1, "s=$(date +%s%N); " + line + " >/dev/null 2>&1; echo $(( $(date +%s%N) - s ))", 600000);
    return std::atoll(r.out.c_str()) / 1e9;
}

}  // namespace

bool active_resources_bench(Cluster &c, int nodes, int runs) {
    std::string all_nodes, stanzas, states;
    for (int i = 1; i <= nodes; ++i) all_nodes += (i > 1 ? " " : "") + clustersim::node_name(i);
    for (int g = 1; g <= kGroups; ++g) {
        char name[16];
        std::snprintf(name, sizeof name, "rg%02d", g);
        stanzas += std::string("ORVEXgroup:\n\tgroup = ") + name + "\n\tstype = ignore\n\tnodes = \"" + all_nodes +
                   "\"\n\tstartup_pref = OHN\n\tfallover_pref = FNPN\n\tfallback_pref = FBHPN\n\n";
        for (int v = 1; v <= 2; ++v)
            stanzas += std::string("ORVEXresource:\n\tgroup = ") + name + "\n\tname = VOLUME_GROUP\n\tvalue = vg" +
                       name + "_" + std::to_string(v) + "\n\n";
        for (int i = 1; i <= nodes; ++i)
            states += std::string(name) + ":OFFLINE:" + clustersim::node_name(i) + ":::::::::::::\n";
    }
    // The query counts its starts: one line more in its own stand-in.
    const std::string q = CL_BUNDLESTATE_SHOW_PROG, count = "/root/bench75.count";
    Result prep = c.sh(1, "rm -rf /root/bench75 && cp -a " CL_DEFAULT_VYRDIR " /root/bench75 && cat > /root/bench75.stanza <<'EOF'\n" +
                              stanzas + "EOF\nVYRDIR=/root/bench75 vyradd /root/bench75.stanza >/dev/null && "
                              "echo resource.ver_check_active_resource > /root/bench75.checks && cat > " CL_STANDIN_DIR
                              "/bundlestate_show.out <<'EOF'\n" + states + "EOF\n"
                              "(test -f " + q + ".real || cp -p " + q + " " + q + ".real) && "
                              "{ head -n 1 " + q + ".real; echo 'echo x >> " + count + "'; tail -n +2 " + q + ".real; } > " +
                              q + " && chmod 755 " + q);
    if (prep.status != 0) {
        std::fprintf(stderr, "active_resources_bench: %s %s\n", prep.out.c_str(), prep.err.c_str());
        return false;
    }
    const std::string run = "VYRDIR=/root/bench75 " NLK_MONDRA_PROG " -r -f /root/bench75.checks";
    auto started = [&]() { return std::atol(c.sh(1, "cat " + count + " 2>/dev/null | wc -l").out.c_str()); };
    std::vector<double> row, bare, pipe, with_w, without_w, counts;
    long idle = 0;
    for (int k = 0; k < runs; ++k) {
        c.sh(1, "rm -f " + count + " " MONDRA_RESET_OPTION_FILE);
        double with = timed(c, run + " -w auto");
        const long queries = started();
        c.sh(1, "rm -f " + count);
        double without = timed(c, run);
        idle += started();
        with_w.push_back(with);
        without_w.push_back(without);
        counts.push_back(static_cast<double>(queries));
        row.push_back(std::max(0.0, with - without));
        const std::string n = std::to_string(queries);
        bare.push_back(timed(c, "i=0; while [ $i -lt " + n + " ]; do " + q + " -s rg01 >/dev/null 2>&1; i=$((i+1)); done"));
        pipe.push_back(timed(c, "i=0; while [ $i -lt " + n + " ]; do sh -c \"VYRDIR=" CL_DEFAULT_VYRDIR " LANG=C " + q +
                                    " -s rg01 2>/dev/null | awk -F: '(\\$3 == \\\"node2\\\") {print \\$2}'\" >/dev/null;"
                                    " i=$((i+1)); done"));
    }
    c.sh(1, "mv " + q + ".real " + q + "; rm -f " + count);
    c.sh(1, "rm -f " MONDRA_RESET_OPTION_FILE);
    const double a = med(row), b = med(bare), p = med(pipe);
    std::printf("row 75: %d nodes, %d groups on all nodes, 2 volume groups each, all offline, %d runs, medians\n",
                nodes, kGroups, runs);
    std::printf("  state queries started by the row   %8.0f (from %.0f to %.0f; without -w: %ld)\n", med(counts),
                *std::min_element(counts.begin(), counts.end()), *std::max_element(counts.begin(), counts.end()), idle);
    std::printf("  mondra -r with the row / without   %8.3f / %.3f s\n", med(with_w), med(without_w));
    std::printf("  (a) row 75                         %8.3f s\n", a);
    std::printf("  (b) bare starts of the query       %8.3f s\n", b);
    std::printf("  (c) the shell pipeline             %8.3f s\n", p);
    benchverdict::line(b > 0 && a <= kGoalBare * b, "row 75 %.2fx as many bare starts of the state query (%.3f s against "
                       "%.3f s; goal <= %.1fx)", b > 0 ? a / b : 0.0, a, b, kGoalBare);
    benchverdict::line(a > 0 && p >= kGoalPipeline * a, "row 75: the shell pipeline %.2fx the row (%.3f s against %.3f s; "
                       "goal >= %.1fx)", a > 0 ? p / a : 0.0, p, a, kGoalPipeline);
    return true;
}
