// rgstate_bench [runs]
//
// `bundlestate_show -s` over 16 resource groups on 8 nodes, half of them
// site groups, against the cluster-manager double served from this process,
// side by side in one run with a minimal program that makes the same 17 IPC
// requests (the floor: it leaves out the command's reads of the cluster
// definition and of the cluster and group classes, the listing it prints,
// and the libraries it loads beyond the IPC client's) and with /bin/true (a
// program start).  Prints the medians and the ratios; the goal is at most
// 1.5 times the floor.  Runs as root in a private mount namespace (the test sandbox):
// the manager's socket has a fixed path.
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../include/bench_scratch.h"
#include "../include/bench_verdict.h"
#include "bench_run.h"
#include "cl_ipc.h"
#include "cluster_paths.h"
#include "clrm_records.h"
#include "pilotd_double.h"
#include "sandbox.h"
#include "stage.h"

namespace fs = std::filesystem;

namespace {

constexpr int kNodes = 8;
constexpr int kGroups = 16;
constexpr double kGoal = 1.5;
std::string g_repo;  // the repository, in the run's own scratch directory

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "rgstate_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string node(int i) { return "node" + std::to_string(i); }
std::string group(int g) { return "rg" + std::to_string(g); }

std::string stanzas() {
    std::string s = "ORVEXcluster:\n\tid = 1\n\tname = bench\n\tnodename = node1\n\tcluster_version = 9\n\n";
    for (int i = 1; i <= kNodes; ++i)
        s += "ORVEXnode:\n\tname = " + node(i) + "\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n\tnode_id = " +
             std::to_string(i) + "\n\n";
    s += "ORVEXsite:\n\tid = 1\n\tname = east\n\tnodelist = \"node1 node2 node3 node4\"\n\n"
         "ORVEXsite:\n\tid = 2\n\tname = west\n\tnodelist = \"node5 node6 node7 node8\"\n\n";
    for (int g = 1; g <= kGroups; ++g)
        s += "ORVEXgroup:\n\tgroup = " + group(g) + "\n\tstype = " + (g % 2 ? "PPS" : "ignore") +
             "\n\tstartup_pref = OHN\n\tfallover_pref = FNPN\n\tfallback_pref = NFB\n\n";
    return s;
}

sim::Bytes rginfo_of(const std::string &name) {
    clrm_rginfo r{};
    for (int i = 0; i < kNodes; ++i) {
        clrm_rgstate &e = r.states[i];
        e.state = i == 0 ? 2 : 4;
        e.node_id = i + 1;
        std::snprintf(e.node_name, sizeof e.node_name, "%s", node(i + 1).c_str());
        std::snprintf(e.site_name, sizeof e.site_name, "%s", i < 4 ? "east" : "west");
    }
    (void)name;
    const auto *p = reinterpret_cast<const uint8_t *>(&r);
    return sim::Bytes(p, p + sizeof r);
}

// Runs argv with VYRDIR set, its output and errors discarded; the wall time
// in microseconds (a failure ends the benchmark).
double run(const std::vector<std::string> &argv) {
    return 1000 * benchrun::run_once(argv, {std::string(CL_ENV_VYRDIR) + "=" + g_repo});
}

using benchrun::median;

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    if (runs < 1) die("runs must be at least 1");
    // The installed classes come from the build's own install, made here
    // (a fresh build has none until something installs it).
    const std::string stage = clustersim_test::staged_tree();
    if (stage.empty()) die("installing into <build>/stage failed");
    if (std::string err = sandbox::enter(); !err.empty()) die("sandbox: " + err);

    // In memory, and gone with the run however it ends (bench_scratch.h).
    const std::string scratch = benchscratch::make_dir("rgstate_bench");
    if (scratch.empty()) die("mkdtemp");
    g_repo = scratch + "/repo";
    fs::copy(stage + CL_DEFAULT_VYRDIR, g_repo, fs::copy_options::recursive);
    std::ofstream(scratch + "/repo.stanza") << stanzas();
    if (std::system(("VYRDIR=" + g_repo + " " VYRADD_BIN " " + scratch + "/repo.stanza >/dev/null").c_str()) != 0)
        die("vyradd failed");

    fs::create_directories(fs::path(CL_HA_IPC_SOCKET).parent_path());
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    if (!manager.ok()) die(manager.error());
    manager.set_group_replies([](uint32_t type, const std::string &name) -> std::optional<sim::IpcReply> {
        if (type != CLIPC_RGINFO) return std::nullopt;
        sim::IpcReply r;
        r.body = rginfo_of(name);
        return r;
    });

    std::vector<std::string> show = {BUNDLESTATE_SHOW_BIN, "-s"};
    std::vector<std::string> floor = {RGSTATE_FLOOR_BIN};
    for (int g = 1; g <= kGroups; ++g) floor.push_back(group(g));
    std::vector<std::string> truth = {"/bin/true"};

    for (int i = 0; i < 5; ++i) run(show), run(floor), run(truth);  // warm the caches
    std::vector<double> t_show, t_floor, t_true;
    for (int i = 0; i < runs; ++i) {
        t_show.push_back(run(show));
        t_floor.push_back(run(floor));
        t_true.push_back(run(truth));
    }
    const double s = median(t_show), f = median(t_floor), t = median(t_true);
    std::printf("bundlestate_show -s, %d groups on %d nodes (%d site groups), %d runs each, medians:\n", kGroups,
                kNodes, kGroups / 2, runs);
    std::printf("  bundlestate_show -s   %8.0f us\n", s);
    std::printf("  floor (17 requests)   %8.0f us   bundlestate_show / floor = %.2f\n", f, s / f);
    std::printf("  (the floor reads no class, prints nothing and loads only the IPC client's libraries)\n");
    std::printf("  /bin/true             %8.0f us   bundlestate_show / true  = %.2f\n", t, s / t);
    benchverdict::line(s <= kGoal * f, "bundlestate_show -s %.2fx its floor, the same 17 requests (goal <= %.1fx)",
                       s / f, kGoal);
    return 0;
}
