// asset_bench [rounds]
//
// 1. A configuration build: 8 nodes (host_define), 50 groups (bundle_create)
//    and their resources (asset_create, five runs a group, each giving one
//    resource more: 250 runs), 308 one-shot commands in all, each beside
//    asset_reference, which writes the same objects directly through
//    libtuqdb, in a second repository.  Per command kind the median of its
//    runs and of the reference's, and the totals.  Goal: every command's
//    median under 10 ms and within 3 x the reference's.
// 2. The storage and NFS hooks: asset_create of a group with two other
//    makers' volume groups and an NFS version 4 export, the probe's
//    stand-in answering at once, beside the same asset_create without those
//    values.  The command starts the probe once a volume group and works
//    out the serial processing order itself (the processing-order program's
//    stand-in is in place and counts its starts, which should be none).
//    The probe stand-in's own start (a shell script standing for the
//    outside tool), measured alone, is taken off once for every start the
//    run made, and nothing else.  Goal: at most 1.5 x the run without
//    them, and one start of the probe per volume group.
//
// Runs `rounds` times (the configuration build from an empty repository
// each time) in the test sandbox (root).  host_define's refresh is a
// stand-in (/bin/true through the shell, found in PATH).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cldef_repo.h"
#include "cluster_paths.h"
#include "orvex_classes.h"
#include "bench_run.h"
#include "../include/bench_scratch.h"
#include "../include/bench_verdict.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

using benchrun::median;
using benchrun::run_once;

constexpr double kGoalRatio = 3.0;
constexpr double kGoalMs = 10.0;
constexpr double kHookRatio = 1.5;
constexpr int kGroups = 50, kResources = 5;

// An empty repository with the cluster object and the application servers
// the resources name (their command does not exist yet: rows).
std::string repository(const fs::path &base, const char *name) {
    std::string dir = (base / name).string();
    benchrepo::empty_repository(dir);
    ORVEXserver s{};
    benchrepo::put(s.name, "v0");
    benchrepo::put(s.start, "/bin/true");
    benchrepo::put(s.stop, "/bin/true");
    benchrepo::add(ORVEXserver_CLASS, s);
    // The service label of the NFS export of the hooks' group.
    ORVEXnetwork net{};
    benchrepo::put(net.name, "net_b");
    benchrepo::put(net.attr, "public");
    benchrepo::put(net.nimname, "ether");
    benchrepo::put(net.alias, "1");
    benchrepo::add(ORVEXnetwork_CLASS, net);
    ORVEXadapter a{};
    benchrepo::put(a.type, "ether");
    benchrepo::put(a.network, "net_b");
    benchrepo::put(a.ip_label, "svc_b");
    benchrepo::put(a.function, "shared");
    benchrepo::put(a.identifier, "192.0.2.200");
    benchrepo::put(a.netmask, "255.255.255.0");
    benchrepo::add(ORVEXadapter_CLASS, a);
    vyr_terminate();
    return dir;
}

// A stand-in that answers at once: a shell script.
void standin(const std::string &path, const std::string &body) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> /var/standin/" << fs::path(path).filename().string()
                        << ".calls\n"
                        << body;
    fs::permissions(path, fs::perms(0755));
}

int calls(const char *tool) {
    std::ifstream in(std::string("/var/standin/") + tool + ".calls");
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = benchrun::start(argc, argv, 5, "asset_bench");
    if (rounds < 0) return -rounds;
    std::ofstream(CL_ETC_HOSTS, std::ios::app) << "192.0.2.200 svc_b\n";
    fs::create_directories(CL_ETC_DIR);
    std::ofstream(CL_RESERVED_WORDS_FILE) << "node\nnetwork\n";
    // In memory, and gone with the run however it ends (bench_scratch.h).
    const std::string dir = benchscratch::make_dir("asset_bench");
    if (dir.empty()) benchrepo::die("mkdtemp");
    const std::string stub = dir + "/stub";
    fs::create_directories(stub);
    fs::create_symlink("/bin/true", stub + "/refresh");
    setenv(CL_ENV_PATH, (stub + ":/usr/bin:/bin").c_str(), 1);
    const std::string bin = CMD_BIN_DIR "/", ref = ASSET_REFERENCE;

    // 1. The configuration build.
    std::map<std::string, std::vector<double>> cmd_ms, ref_ms;
    double cmd_total = 0, ref_total = 0;
    const char *kinds[] = {"APPLICATIONS", "MISC_DATA", "DISK", "SHARED_TAPE_RESOURCES", "COMMUNICATION_LINKS"};
    for (int round = 0; round < rounds; ++round) {
        const std::string a = repository(dir, "commands"), b = repository(dir, "reference");
        const std::string vyrdir_a = std::string(CL_ENV_VYRDIR) + "=" + a, vyrdir_b = std::string(CL_ENV_VYRDIR) + "=" + b;
        auto step = [&](const char *kind, const std::vector<std::string> &cmd, const std::vector<std::string> &r) {
            double c = run_once(cmd, {vyrdir_a}), m = run_once(r, {vyrdir_b});
            cmd_ms[kind].push_back(c);
            ref_ms[kind].push_back(m);
            cmd_total += c;
            ref_total += m;
        };
        for (int n = 1; n <= benchrepo::kNodes; ++n) {
            const std::string node = "node" + std::to_string(n), path = "192.0.2." + std::to_string(n);
            step("host_define", {bin + "host_define", "-a", node, "-p", path}, {ref, "host", node, path});
        }
        for (int g = 1; g <= kGroups; ++g) {
            const std::string group = "rg_b" + std::to_string(g);
            const std::string nodes = "node" + std::to_string(g % 8 + 1) + " node" + std::to_string((g + 1) % 8 + 1);
            step("bundle_create", {bin + "bundle_create", "-g", group, "-n", nodes, "-S", "OHN", "-O", "FNPN", "-B", "FBHPN"},
                 {ref, "group", group, nodes});
        }
        for (int g = 1; g <= kGroups; ++g) {
            const std::string group = "rg_b" + std::to_string(g);
            for (int k = 1; k <= kResources; ++k) {
                std::vector<std::string> cmd = {bin + "asset_create", "-g", group};
                for (int i = 0; i < k; ++i) cmd.push_back(std::string(kinds[i]) + "=v" + std::to_string(i));
                step("asset_create", cmd, {ref, "asset", group, std::to_string(k)});
            }
        }
    }
    std::printf("configuration build: 8 nodes, %d groups x %d resources, 308 commands, %d rounds, medians\n", kGroups,
                kResources, rounds);
    std::printf("%-14s %6s %10s %10s %7s  %s\n", "command", "runs", "command", "direct", "ratio", "goal");
    std::string above, slower;  // the kinds that missed each goal
    for (const char *kind : {"host_define", "bundle_create", "asset_create"}) {
        double c = median(cmd_ms[kind]), m = median(ref_ms[kind]);
        const bool ratio_met = c <= kGoalRatio * m, ms_met = c < kGoalMs;
        if (!ratio_met) above += std::string(above.empty() ? "" : ", ") + kind;
        if (!ms_met) slower += std::string(slower.empty() ? "" : ", ") + kind;
        std::printf("%-14s %6zu %8.2fms %8.2fms %6.2fx  %.0fx %s, %.0f ms %s\n", kind, cmd_ms[kind].size() / rounds, c,
                    m, c / m, kGoalRatio, benchverdict::word(ratio_met), kGoalMs, benchverdict::word(ms_met));
    }
    std::printf("total of one build: commands %.1f ms, direct writes %.1f ms (%.2fx)\n", cmd_total / rounds,
                ref_total / rounds, cmd_total / ref_total);
    benchverdict::line(above.empty(), "configuration build: every command's median <= %.0fx the direct writes%s%s",
                       kGoalRatio, above.empty() ? "" : "; above: ", above.c_str());
    benchverdict::line(slower.empty(), "configuration build: every command's median < %.0f ms%s%s", kGoalMs,
                       slower.empty() ? "" : "; slower: ", slower.c_str());

    // 2. The hooks.
    standin(CL_VENDORKIND_PROBE, "echo VXVM\n");
    standin(CL_BUNDLESEQ_ADMIN, "[ \"$1\" = -s ] && printf '#h\\nrg_b1 : : rg_b1 :\\n'\nexit 0\n");
    fs::create_directories("/var/standin");
    const std::string a = repository(dir, "hooks");
    setenv(CL_ENV_VYRDIR, a.c_str(), 1);
    run_once({bin + "host_define", "-a", "node1", "-p", "192.0.2.1"});
    run_once({bin + "bundle_create", "-g", "rg_b1", "-n", "node1", "-S", "OHN", "-O", "FNPN", "-B", "FBHPN"});
    const std::vector<std::string> with = {bin + "asset_create", "-g", "rg_b1", "VOLUME_GROUP=vg1 vg2",
                                           "SERVICE_LABEL=svc_b", "FILESYSTEM=/fs", "EXPORT_FILESYSTEM_V4=/fs"};
    const std::vector<std::string> without = {bin + "asset_create", "-g", "rg_b1", "SERVICE_LABEL=svc_b",
                                              "FILESYSTEM=/fs"};
    std::vector<double> w, wo, probe;
    int probes = 0, orders = 0;
    bool counts_same = true;  // every run started the tools as often as the first
    for (int i = -2; i < 20 * rounds; ++i) {
        fs::remove("/var/standin/vendorkind_probe.calls");
        fs::remove("/var/standin/bundleseq_admin.calls");
        double x = run_once(with);
        const int p_calls = calls("vendorkind_probe"), o_calls = calls("bundleseq_admin");
        double y = run_once(without);
        double p = run_once({CL_VENDORKIND_PROBE, "-v", "vg1"});
        if (i < 0) {
            probes = p_calls, orders = o_calls;
            continue;
        }
        counts_same = counts_same && p_calls == probes && o_calls == orders;
        w.push_back(x), wo.push_back(y), probe.push_back(p);
    }
    const double starts = probes * median(probe), net = median(w) - starts, ratio = net / median(wo);
    const bool starts_met = probes == 2 && orders == 0 && counts_same;
    const bool hooks_met = ratio <= kHookRatio && starts_met;
    std::printf("\nhooks: asset_create with two other makers' volume groups and an NFS version 4 export\n");
    std::printf("  with the hooks            %7.2f ms (probe started %d times, processing-order program %d)\n",
                median(w), probes, orders);
    std::printf("  the probe's starts        %7.2f ms (%d x the stand-in alone, %.2f ms)\n", starts, probes,
                median(probe));
    std::printf("  with the hooks, less them %7.2f ms\n", net);
    std::printf("  without those values      %7.2f ms (with the hooks, nothing taken off: %.2fx)\n", median(wo),
                median(w) / median(wo));
    benchverdict::line(ratio <= kHookRatio, "hooks: with them, less the probe's starts, %.2fx the run without them "
                       "(goal <= %.1fx)", ratio, kHookRatio);
    benchverdict::line(starts_met, "hooks: the probe started %d times for 2 volume groups, the processing-order "
                       "program %d times, the same in every run (goal: once a volume group, never)", probes, orders);
    if (!starts_met)
        std::printf("  missed: the run started the probe %d times and the processing-order program %d times "
                    "(expected 2 and 0, the same in every run)\n",
                    probes, orders);
    else if (!hooks_met)
        std::printf("  missed: the hooks' own work (two probe starts forked from the command and read through "
                    "pipes, the type and NFS rows, the serial order written) costs %.2f ms over the run "
                    "without them\n",
                    net - median(wo));
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
