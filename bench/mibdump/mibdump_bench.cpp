// mibdump_bench [runs]
//
// `mib_dump event` over an availability log of 100,000 lines, side by side
// in one run with the pipeline an administrator would type for the same
// rows, run by "/bin/sh": the count (cat | grep umteventstart | grep -v
// check_for_site | wc -l), then the same with tail -12.  The manager double
// answers the report's component-state request from this process.  Prints
// the medians and the ratio; the goal is no slower than the pipeline.  Runs
// as root in a private mount namespace (the test sandbox): the manager's
// socket has a fixed path.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../include/bench_scratch.h"
#include "../include/bench_verdict.h"
#include "bench_run.h"
#include "cl_ipc.h"
#include "clcompstat.h"
#include "cluster_paths.h"
#include "pilotd_double.h"
#include "sandbox.h"
#include "stage.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLines = 100000;
constexpr int kNodes = 3;
// The repository and the log's folder, in the run's own scratch directory.
std::string kRepo, kLogDir;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "mibdump_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string node(int i) { return "node" + std::to_string(i); }

std::string stanzas() {
    std::string s = "ORVEXcluster:\n\tid = 1\n\tname = bench\n\tnodename = node1\n\thighest_node_id = 3\n"
                    "\thighest_network_id = 1\n\n"
                    "ORVEXnim:\n\tname = ether\n\taddrtype = 0\n\n"
                    "ORVEXnetwork:\n\tname = net_ether_01\n\tattr = public\n\tnetwork_id = 1\n\tnimname = ether\n"
                    "\talias = 0\n\tnetmask = 255.255.255.0\n\n";
    for (int i = 1; i <= kNodes; ++i)
        s += "ORVEXnode:\n\tname = " + node(i) + "\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n\tnode_id = " +
             std::to_string(i) + "\n\n" + "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = " +
             node(i) + "\n\tip_label = " + node(i) + "\n\tfunction = boot\n\tidentifier = 192.0.2." +
             std::to_string(10 + i) + "\n\tnetmask = 255.255.255.0\n\n";
    s += "ORVEXlogs:\n\tname = " CL_UPTIME_LOG_NAME "\n\tvalue = \"" + kLogDir + "\"\n\n";
    return s;
}

// A day's log: event lines among event-script traces, a site check now
// and then.
void write_log(const std::string &path) {
    std::ofstream out(path);
    const char *events[] = {"node_up", "node_up_complete", "rg_move", "network_down", "cluster_stable"};
    for (int i = 0; i < kLines; ++i) {
        int h = i / 3600 % 24, m = i / 60 % 60, sec = i % 60;
        char time[16];
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", h, m, sec);
        if (i % 10 == 0)
            out << "uptime: Mon Dec 14 " << time << " 2026 umteventstart:" << events[i / 10 % 5] << " "
                << node(1 + i % kNodes) << "\n";
        else if (i % 97 == 0)
            out << "uptime: Mon Dec 14 " << time << " 2026 umteventstart:check_for_site node1\n";
        else
            out << "+" << node(1 + i % kNodes) << ":rg_move[" << i << "] [[ ONLINE == ONLINE ]] clvg_" << i % 17
                << " varyon completed at " << time << "\n";
    }
}

sim::Bytes states() {
    auto cs = std::make_unique<componentsState>();
    std::memset(cs.get(), 0, sizeof *cs);
    cs->nodecount = kNodes;
    for (int i = 0; i < kNodes; ++i) {
        std::snprintf(cs->node[i].name, sizeof cs->node[i].name, "%s", node(i + 1).c_str());
        cs->node[i].state = 1;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(cs.get());
    return sim::Bytes(p, p + sizeof *cs);
}

// Runs argv with VYRDIR and TZ set, its output and errors discarded; the
// wall time in microseconds (a failure ends the benchmark).
double run(const std::vector<std::string> &argv) {
    return 1000 * benchrun::run_once(argv, {std::string(CL_ENV_VYRDIR) + "=" + kRepo, "TZ=UTC"});
}

using benchrun::median;

}  // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    if (runs < 1) die("runs must be at least 1");
    // The installed classes come from the build's own install, made here
    // (a fresh build has none until something installs it).
    const std::string stage = clustersim_test::staged_tree();
    if (stage.empty()) die("installing into <build>/stage failed");
    if (std::string err = sandbox::enter(); !err.empty()) die("sandbox: " + err);

    // In memory, and gone with the run however it ends (bench_scratch.h).
    const std::string scratch = benchscratch::make_dir("mibdump_bench");
    if (scratch.empty()) die("mkdtemp");
    kRepo = scratch + "/repo";
    kLogDir = scratch + "/log";
    fs::copy(stage + CL_DEFAULT_VYRDIR, kRepo, fs::copy_options::recursive);
    std::ofstream(kRepo + ".stanza") << stanzas();
    if (std::system(("VYRDIR=" + kRepo + " " VYRADD_BIN " " + kRepo + ".stanza >/dev/null").c_str()) != 0)
        die("vyradd failed");
    fs::create_directories(kLogDir);
    const std::string log = kLogDir + "/" CL_UPTIME_LOG_NAME;
    write_log(log);

    fs::create_directories(fs::path(CL_HA_IPC_SOCKET).parent_path());
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    if (!manager.ok()) die(manager.error());
    sim::IpcReply reply;
    reply.body = states();
    manager.set_reply(CLIPC_INACTIVECOMPONENTS, reply);

    const std::vector<std::string> report = {MIB_DUMP_BIN, "event"};
    const std::string pipe = "cat " + log + " | grep umteventstart | grep -v \"check_for_site\"";
    const std::vector<std::string> shell = {"/bin/sh", "-c", pipe + " | wc -l; " + pipe + " | tail -12"};

    for (int i = 0; i < 3; ++i) run(report), run(shell);  // warm the caches
    std::vector<double> t_report, t_shell;
    for (int i = 0; i < runs; ++i) {
        t_report.push_back(run(report));
        t_shell.push_back(run(shell));
    }
    const double r = median(t_report), s = median(t_shell);
    std::printf("mib_dump event over %d log lines, %d runs each, medians:\n", kLines, runs);
    std::printf("  mib_dump event        %8.0f us\n", r);
    std::printf("  /bin/sh pipeline      %8.0f us   mib_dump / pipeline = %.2f\n", s, r / s);
    benchverdict::line(r <= s, "mib_dump event %.2fx the shell pipeline (goal <= 1.0x)", r / s);
    return 0;
}
