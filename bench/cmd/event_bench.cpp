// event_bench [rounds]
//
// The programs the event scripts run at every event, against /bin/true,
// the cost of starting a program: bundleseq_admin -g ordering 64 groups
// (half of them serial), mirrorvars_emit for 8 groups of 8 replicated
// resources each with their sibling variables set, and bundlevars_emit for
// one group where it is built.  Beside them the smallest command on the
// skeleton, farmname_show (one class read, one line printed), as installed
// (statically linked) and built against the shared libraries
// (FARMNAME_SHARED): the cost of the dynamic loader.  The programs run in
// turn, `rounds` times each, in the test sandbox (root); the medians are
// compared.  Goal: each under 10 ms and within 2 x /bin/true (the shared
// build is shown for comparison, without a goal).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_run.h"
#include "../include/bench_scratch.h"
#include "../include/bench_verdict.h"
#include "cldef_repo.h"
#include "cluster_paths.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

constexpr double kGoalRatio = 2.0;
constexpr double kGoalMs = 10.0;
constexpr int kOrderGroups = 64;
constexpr int kMirrorGroups = 8, kMirrorRows = 8;

const char *const kKinds[] = {"WMX_REP_RESOURCE", "TOLB_REP_RESOURCE", "NUBRO_REP_RESOURCE", "JOXTOLB_REP_RESOURCE",
                              "DRVG_REP_RESOURCE"};

std::string name(const char *prefix, int i) { return prefix + std::to_string(100 + i).substr(1); }

// A repository of 64 groups for the ordering, 8 groups with their
// replicated resources and two sites over three nodes.
std::string repository(const fs::path &base) {
    std::string dir = (base / "event").string();
    benchrepo::empty_repository(dir);
    for (int i = 0; i < kOrderGroups; ++i) {
        ORVEXgroup g{};
        benchrepo::put(g.group, name("rg", i));
        benchrepo::put(g.nodes, "node1 node2 node3");
        g.acq_order = static_cast<short>(i % 2 == 0 ? i / 2 + 1 : 0);
        g.rel_order = static_cast<short>(i % 2 == 1 ? i / 2 + 1 : 0);
        benchrepo::add(ORVEXgroup_CLASS, g);
    }
    int id = 1;
    for (int i = 0; i < kMirrorGroups; ++i) {
        ORVEXgroup g{};
        benchrepo::put(g.group, name("mg", i));
        benchrepo::put(g.nodes, "node1 node2 node3");
        benchrepo::add(ORVEXgroup_CLASS, g);
        for (int r = 0; r < kMirrorRows; ++r) {
            ORVEXresource row{};
            benchrepo::put(row.group, name("mg", i));
            benchrepo::put(row.name, kKinds[r / 2 % 5]);
            benchrepo::put(row.value, "pair" + std::to_string(r));
            row.id = id++;
            benchrepo::add(ORVEXresource_CLASS, row);
        }
    }
    for (auto [sid, site, nodes] : {std::tuple{1, "siteA", "node1"}, {2, "siteB", "node2 node3"}}) {
        ORVEXsite s{};
        s.id = sid;
        benchrepo::put(s.name, site);
        benchrepo::put(s.nodelist, nodes);
        benchrepo::add(ORVEXsite_CLASS, s);
    }
    return dir;
}

struct Program {
    std::string label;
    std::vector<std::string> argv, env;
    std::vector<double> ms;
    bool goal = true;  // held to the goal (else shown for comparison)
};

}  // namespace

int main(int argc, char **argv) {
    int rounds = benchrun::start(argc, argv, 200, "event_bench");
    if (rounds < 0) return -rounds;
    // In memory, and gone with the run however it ends (bench_scratch.h).
    const std::string scratch = benchscratch::make_dir("event_bench");
    if (scratch.empty()) benchrepo::die("mkdtemp");
    const std::string repo = repository(scratch);
    const std::string bin = CMD_BIN_DIR "/";
    std::string order_list, mirror_list, sibling_nodes;
    for (int i = kOrderGroups; i-- > 0;) order_list += name("rg", i) + " ";
    for (int i = 0; i < kMirrorGroups; ++i) {
        mirror_list += name("mg", i) + " ";
        sibling_nodes += (i ? ":" : "") + std::string("node2");
    }
    const std::vector<std::string> env = {"VYRDIR=" + repo, "NODENAME=node1", "LOCALNODENAME=node1",
                                          "SIBLING_GROUPS=" + mirror_list, "SIBLING_NODES_BY_GROUP=" + sibling_nodes};
    std::vector<Program> programs = {
        {"/bin/true", {"/bin/true"}, env, {}},
        {"bundleseq_admin -g (64 groups)", {bin + "bundleseq_admin", "-g", order_list, "-u"}, env, {}},
        {"mirrorvars_emit (8 groups x 8 rows)", {bin + "mirrorvars_emit", mirror_list}, env, {}},
        {"farmname_show (one class)", {bin + "farmname_show"}, env, {}},
        {"farmname_show, shared libraries", {FARMNAME_SHARED}, env, {}, false},
    };
    // The group view of the event scripts, where its command is built.
    if (fs::exists(bin + "bundlevars_emit")) {
        Program p{"bundlevars_emit (one group)", {bin + "bundlevars_emit", name("mg", 0), "node_up"}, env, {}};
        std::string probe = "env VYRDIR=" + repo + " " + p.argv[0] + " " + p.argv[1] + " " + p.argv[2] +
                            " >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) programs.push_back(p);
        else std::printf("bundlevars_emit: fails on this repository; not measured\n");
    } else {
        std::printf("bundlevars_emit: not built; not measured\n");
    }
    for (int r = 0; r < rounds; ++r)
        for (Program &p : programs) p.ms.push_back(benchrun::run_once(p.argv, p.env));

    const double base = benchrun::median(programs[0].ms);
    std::string above, slower;  // the programs that missed each goal
    std::printf("%-38s %9s %7s  %s\n", "program", "median ms", "x true", "goal");
    for (const Program &p : programs) {
        double m = benchrun::median(p.ms);
        const bool ratio_met = m <= kGoalRatio * base, ms_met = m < kGoalMs;
        const bool judged = &p != &programs[0] && p.goal;
        if (judged && !ratio_met) above += (above.empty() ? "" : ", ") + p.label;
        if (judged && !ms_met) slower += (slower.empty() ? "" : ", ") + p.label;
        char goals[64];
        std::snprintf(goals, sizeof goals, "%.0fx %s, %.0f ms %s", kGoalRatio, benchverdict::word(ratio_met), kGoalMs,
                      benchverdict::word(ms_met));
        std::printf("%-38s %9.3f %7.2f  %s\n", p.label.c_str(), m, base > 0 ? m / base : 0,
                    &p == &programs[0] ? "reference" : !p.goal ? "comparison" : goals);
    }
    benchverdict::line(above.empty(), "each <= %.0fx /bin/true (%d rounds)%s%s", kGoalRatio, rounds,
                       above.empty() ? "" : "; above: ", above.c_str());
    benchverdict::line(slower.empty(), "each < %.0f ms (%d rounds)%s%s", kGoalMs, rounds,
                       slower.empty() ? "" : "; slower: ", slower.c_str());
    fs::remove_all(fs::path(repo).parent_path());
    return 0;
}
