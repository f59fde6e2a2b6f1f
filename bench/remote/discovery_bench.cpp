// discovery_bench [--runs N]
//
// farm_alter discovering a cluster of 3 and of 8 simulated nodes from node1
// (the definition empty before every run), timed per step from the moments
// its messages reach a pipe, beside what it waits for and cannot be faster
// than:
//
//   queries   the 2 x N remote queries it makes (host name and machine
//             id of every node through hostcmd_run), every node at once as
//             farm_alter asks them (each node's two in turn), run alone;
//   harvest   the verification's harvest ("mondra -Nv": every node's
//             interfaces through the daemons), run alone;
//   wait      the fixed 2 seconds after the daemon's refresh.
//
// Goal: the run less the wait and the harvest within 3 x the queries.
// N runs of each size (default 5); the medians.  With --beside PROGRAM,
// another build's farm_alter (a file of that name, reachable inside the
// nodes) runs in turn with the installed one in every round, for a
// measurement before and after a change on the same machine at the same
// time.  Needs root (the simulated cluster); nothing leaves the
// simulator's namespaces.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../include/bench_verdict.h"
#include "bench_cluster.h"
#include "cluster_paths.h"
#include "clustersim.h"
#include "stage.h"

namespace {

using clustersim::Cluster;
using clustersim::node_name;
using clustersim::Result;

constexpr double kGoalRatio = 3.0;
constexpr double kWaitMs = 2000.0;
constexpr int kRunMs = 300000;
// In root's home on node1 ("/root", the node's own, 0700), not in the
// node's "/tmp", which every user may write.
const char *kPristine = "/root/objrepos.pristine";

[[noreturn]] void die(const std::string &why) {
    std::fprintf(stderr, "discovery_bench: %s\n", why.c_str());
    std::exit(1);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

Result sh(Cluster &c, int node, const std::string &what, const std::string &script) {
    Result r = c.sh(node, script, kRunMs);
    if (r.status != 0) die(what + ": status " + std::to_string(r.status) + "\n" + r.out + r.err);
    return r;
}

// The steps of one run, in milliseconds.
struct Steps {
    double start = 0;   // start to the daemon's refresh: options, load, temporary names, two refreshes
    double wait = 0;    // the fixed wait after the refresh
    double query = 0;   // the machines queried and the nodes added
    double harvest = 0; // written and loaded again, refreshed, harvested, networks added, written
    double listing = 0; // the listing of the definition and the end
    double total = 0;
};

// Milliseconds "since" per line: the script prints "<ns> <line>" for every
// line of farm_alter's output and "<ns> START" / "<ns> END" around it.
Steps parse_steps(const std::string &out) {
    std::istringstream lines(out);
    long long start = 0, refreshed = 0, going = 0, queried = 0, written = 0, end = 0;
    for (std::string line; std::getline(lines, line);) {
        size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        long long t = std::atoll(line.substr(0, sp).c_str());
        std::string text = line.substr(sp + 1);
        if (text == "START") start = t;
        else if (text == "refresh nodelinkd!") refreshed = t;
        else if (text == "going on ...!") going = t;
        else if (queried == 0 && text.rfind("Communication path ", 0) == 0) queried = t;
        else if (text == "Current cluster configuration:") written = t;
        else if (text == "END") end = t;
    }
    if (!start || !refreshed || !going || !queried || !written || !end) die("steps missing in:\n" + out);
    auto ms = [](long long a, long long b) { return static_cast<double>(b - a) / 1e6; };
    return {ms(start, refreshed), ms(refreshed, going), ms(going, queried), ms(queried, written), ms(written, end),
            ms(start, end)};
}

// One farm_alter build's runs.
struct Program {
    std::string label, path;
    std::vector<Steps> steps;
};

void bench(const std::string &stage, int nodes, int runs, const std::string &beside) {
    clustersim::Options o;
    o.nodes = nodes;
    o.stage = stage;
    Cluster c(o);
    if (!c.ok()) die("cluster: " + c.error());
    const std::string setup = clustersim_test::discovery_node_setup(nodes, 1);
    for (int i = 1; i <= nodes; ++i) sh(c, i, "set-up of " + node_name(i), setup);
    sh(c, 1, "pristine copy", "sleep 1; cp -a " CL_DEFAULT_VYRDIR " " + std::string(kPristine));

    // The queries as farm_alter makes them: every node asked at once, each
    // node its host name, then its machine id; the last answer ends them.
    std::string paths, queries = "ok=0; ";
    for (int i = 1; i <= nodes; ++i) {
        paths += (i > 1 ? " " : "") + node_name(i);
        queries += "{ " NLK_HOSTCMD_RUN_PROG " " + node_name(i) + " " CL_DISCOVER_HOSTNAME_CMD
                   " >/dev/null && " NLK_HOSTCMD_RUN_PROG " " + node_name(i) + " " CL_DISCOVER_IDENTITY_CMD
                   " >/dev/null; } & p" + std::to_string(i) + "=$!; ";
    }
    for (int i = 1; i <= nodes; ++i) queries += "wait $p" + std::to_string(i) + " || ok=1; ";
    queries += "[ $ok = 0 ] && ";
    const std::string stamp = "while IFS= read -r l; do echo \"$(date +%s%N) $l\"; done";
    // The empty definition again, under a daemon started anew (it keeps
    // the repository's files open), before the timed part.
    const std::string reset = "stoptuq -s " NLK_SUBSYSTEM " >/dev/null && rm -rf " CL_DEFAULT_VYRDIR " " CL_CLIP_CONFIG_FILE
                              " && cp -a " + std::string(kPristine) + " " CL_DEFAULT_VYRDIR " && starttuq -s "
                              NLK_SUBSYSTEM " >/dev/null && sleep 1";
    auto run = [&](const std::string &program) {
        return "echo \"$(date +%s%N) START\" && { " + program + " -n bench -p '" + paths + "' </dev/null 2>&1 | " +
               stamp + "; } && echo \"$(date +%s%N) END\"";
    };
    const std::string timed = "s=$(date +%s%N) && ";
    const std::string took = " echo $(( ($(date +%s%N) - s) / 1000 ))";

    std::vector<Program> programs = {{"installed", CL_UTILITIES_DIR "/farm_alter", {}}};
    if (!beside.empty()) programs.push_back({"beside", beside, {}});
    std::vector<double> q, h;
    for (int round = -1; round < runs; ++round) {
        for (size_t k = 0; k < programs.size(); ++k) {
            if (round > -1 || k > 0) sh(c, 1, "reset", reset);
            Result r = sh(c, 1, "farm_alter", run(programs[k].path));
            if (round >= 0) programs[k].steps.push_back(parse_steps(r.out));
        }
        // The definition the run made, for the harvest alone.
        double harvest_us =
            std::atof(sh(c, 1, "harvest", timed + NLK_MONDRA_PROG " -Nv >/dev/null &&" + took).out.c_str());
        double query_us = std::atof(sh(c, 1, "queries", timed + queries + took).out.c_str());
        if (round < 0) continue;  // warming up
        h.push_back(harvest_us / 1000);
        q.push_back(query_us / 1000);
    }
    const double queries_ms = median(q), harvest_ms = median(h);
    std::printf("farm_alter discovering %d nodes from node1, %d runs, medians (ms; load %s)\n", nodes, runs,
                bench_cluster::load().c_str());
    std::printf("  %d hostcmd_run queries alone, every node at once          %8.1f\n", 2 * nodes, queries_ms);
    std::printf("  harvest (mondra -Nv) alone                                %8.1f\n", harvest_ms);
    for (const Program &p : programs) {
        auto med = [&p](double Steps::*f) {
            std::vector<double> v;
            for (const Steps &s : p.steps) v.push_back(s.*f);
            return median(v);
        };
        const double total = med(&Steps::total);
        const double own = total - kWaitMs - harvest_ms;
        std::printf(" %s (%s)\n", p.label.c_str(), p.path.c_str());
        std::printf("  to the daemon's refresh (load, temporary names, refreshes) %8.1f\n", med(&Steps::start));
        std::printf("  the fixed wait                                            %8.1f\n", med(&Steps::wait));
        std::printf("  machines queried, nodes added                             %8.1f\n", med(&Steps::query));
        std::printf("  written, refreshed, harvested, networks added, written    %8.1f\n", med(&Steps::harvest));
        std::printf("  listing and end                                           %8.1f\n", med(&Steps::listing));
        std::printf("  whole run                                                 %8.1f\n", total);
        benchverdict::line(own <= kGoalRatio * queries_ms,
                           "%d nodes, %s: run less wait and harvest %.1f ms = %.2fx the queries (goal <= %.0fx)",
                           nodes, p.label.c_str(), own, own / queries_ms, kGoalRatio);
    }
    std::fflush(stdout);
    if (!c.down()) die("cluster: " + c.error());
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 5;
    std::string beside;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--beside") == 0 && i + 1 < argc && argv[i + 1][0] == '/') {
            beside = argv[++i];
        } else {
            std::fprintf(stderr, "usage: discovery_bench [--runs N] [--beside /path/to/farm_alter]\n");
            return 2;
        }
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "discovery_bench: needs root (the simulated cluster)\n");
        return 77;
    }
    const std::string stage = clustersim_test::staged_tree();
    if (stage.empty()) die("installing into <build>/stage failed");
    for (int nodes : {3, 8}) bench(stage, nodes, runs, beside);
    return 0;
}
