// endpoint_bench [rounds]
//
// endpoint_create adding one boot interface to the benchmark definition of
// 8 nodes x 8 networks x 8 interfaces (bench/cldef; without its service
// labels, as bench/cmd keeps it), against endpoint_reference, which loads
// and writes the same definition through the core library, and /bin/true.
// The command's refresh runs a stand-in (/bin/true found in PATH) through
// the shell; that cost, measured alone, is taken off for the goal.  The
// repository is put back before every timed run (untimed).  Runs in the
// test sandbox (root).  Goal: within 3 x the reference and under 10 ms.
//
// Then endpoint_create -b Discovered-Network on a harvest file of 512
// records (256 discovered networks of two interfaces, one per node) over a
// two-node definition, adding the two interfaces of one discovered network,
// against the same reference on that definition.  Goal: under 10 ms
// without the refresh.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

constexpr double kGoalRatio = 3.0;
constexpr double kGoalMs = 10.0;

using benchrun::median;
using benchrun::run_once;

void create_every_class() {
#define VYR_EACH_CLASS(cls, size) \
    if (vyr_create_class(&cls##_CLASS) != 0) benchrepo::die("create " #cls);
#include "orvex_class_each.inc"
}

// Every class file of `from` copied over those of `to`.
void restore(const std::string &from, const std::string &to) {
    for (const auto &e : fs::directory_iterator(from))
        if (e.is_regular_file())
            fs::copy_file(e.path(), fs::path(to) / e.path().filename(), fs::copy_options::overwrite_existing);
}

// Medians of the command, the reference, the refresh and /bin/true over
// `rounds` runs, the repository put back before each timed run.
struct Figures {
    double cmd_ms, ref_ms, refresh_ms, true_ms;
};

Figures measure(const std::vector<std::string> &command, const std::string &pristine, const std::string &repo,
                int rounds) {
    const std::vector<std::string> reference = {ENDPOINT_REFERENCE};
    const std::vector<std::string> refresh = {CL_SHELL_PROG, "-c", NLK_REFRESH_COMMAND};
    const std::vector<std::string> floor = {"/bin/true"};
    std::vector<double> c, r, f, t;
    for (int i = -3; i < rounds; ++i) {
        restore(pristine, repo);
        double cm = run_once(command);
        restore(pristine, repo);
        double rm = run_once(reference);
        double fm = run_once(refresh), tm = run_once(floor);
        if (i < 0) continue;  // warming up
        c.push_back(cm);
        r.push_back(rm);
        f.push_back(fm);
        t.push_back(tm);
    }
    return {median(c), median(r), median(f), median(t)};
}

// Harvest records: discovered networks 1 to kHarvestNets, each with one
// interface of node1 and one of node2 on subnet 10.200.<n>.0/24 (n from
// 0), labelled h<n>_<node>.
constexpr int kHarvestNets = 256;
constexpr int kSelectedNet = 200;

std::string harvest_address(int net, int node) {
    return "10." + std::to_string(200 + net / 256) + "." + std::to_string(net % 256) + "." + std::to_string(node);
}

void write_harvest_file() {
    std::ofstream out(CL_CLIP_CONFIG_FILE);
    for (int net = 0; net < kHarvestNets; ++net)
        for (int node = 1; node <= 2; ++node) {
            uint32_t ip = (10u << 24) | ((200u + net / 256) << 16) | (static_cast<uint32_t>(net % 256) << 8) |
                          static_cast<uint32_t>(node);
            std::string sub = harvest_address(net, 0);
            out << "node" << node << ":1#Ethernet#h" << net << "_" << node << "#" << ip << "#"
                << harvest_address(net, node) << "#4294967040#255.255.255.0#" << (ip & 0xFFFFFF00u) << "#" << sub
                << "#eth" << net % 8 << "#ent0##(none)#UP#ether#public#" << net + 1 << "\n";
        }
}

std::string harvest_hosts() {
    std::string out;
    for (int net = 0; net < kHarvestNets; ++net)
        for (int node = 1; node <= 2; ++node)
            out += harvest_address(net, node) + " h" + std::to_string(net) + "_" + std::to_string(node) + "\n";
    return out;
}

// Two nodes with one boot interface each on net_ether_01.
void populate_small() {
    using benchrepo::add;
    using benchrepo::put;
    create_every_class();
    ORVEXcluster c{};
    c.id = 1;
    put(c.name, "bench");
    put(c.nodename, "node1");
    put(c.sec_level, "Standard");
    add(ORVEXcluster_CLASS, c);
    ORVEXnim nim{};
    put(nim.name, "ether");
    add(ORVEXnim_CLASS, nim);
    ORVEXnetwork net{};
    put(net.name, "net_ether_01");
    put(net.attr, "public");
    net.network_id = 1;
    put(net.nimname, "ether");
    put(net.alias, "0");
    put(net.netmask, "255.255.255.0");
    add(ORVEXnetwork_CLASS, net);
    for (int n = 1; n <= 2; ++n) {
        ORVEXnode node{};
        put(node.name, "node" + std::to_string(n));
        put(node.object, "VERBOSE_LOGGING");
        put(node.value, "high");
        node.node_id = n;
        add(ORVEXnode_CLASS, node);
        ORVEXadapter a{};
        put(a.type, "ether");
        put(a.network, "net_ether_01");
        put(a.nodename, "node" + std::to_string(n));
        put(a.ip_label, "h0_" + std::to_string(n));
        put(a.function, "boot");
        put(a.identifier, harvest_address(0, n));
        put(a.netmask, "255.255.255.0");
        put(a.interfacename, "eth0");
        add(ORVEXadapter_CLASS, a);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = benchrun::start(argc, argv, 100, "endpoint_bench");
    if (rounds < 0) return -rounds;
    std::ofstream(CL_ETC_HOSTS, std::ios::app) << benchrepo::hosts() << "10.1.1.200 bench_new\n";
    fs::create_directories(CL_ETC_DIR);
    std::ofstream(CL_RESERVED_WORDS_FILE) << "node\nnetwork\n";

    // In memory, and gone with the run however it ends (bench_scratch.h).
    const std::string dir = benchscratch::make_dir("endpoint_bench");
    if (dir.empty()) benchrepo::die("mkdtemp");
    const std::string repo = dir + "/repo", pristine = dir + "/pristine";
    fs::create_directories(repo);
    char *previous = vyr_set_path(repo.c_str());
    if (previous == reinterpret_cast<char *>(-1)) benchrepo::die("vyr_set_path");
    std::free(previous);
    create_every_class();
    benchrepo::populate();
    if (vyr_rm_obj(&ORVEXadapter_CLASS, "function = service") < 0 || vyr_rm_obj(&ORVEXresource_CLASS, "") < 0)
        benchrepo::die("trim");
    vyr_terminate();
    fs::create_directories(pristine);
    restore(repo, pristine);
    setenv(CL_ENV_VYRDIR, repo.c_str(), 1);

    // The stand-in refresh, first in PATH.
    const std::string stub = dir + "/stub";
    fs::create_directories(stub);
    fs::create_symlink("/bin/true", stub + "/refresh");
    setenv(CL_ENV_PATH, (stub + ":/usr/bin:/bin").c_str(), 1);

    const std::vector<std::string> command = {CMD_BIN_DIR "/endpoint_create", "-n", "node1", "-I", "eth9",
                                              "-a", "bench_new:ether:net_ether_01:public:boot"};
    const auto [cmd_ms, ref_ms, refresh_ms, true_ms] = measure(command, pristine, repo, rounds);
    double net = cmd_ms - refresh_ms;
    std::printf("8 nodes x 8 networks x 7 interfaces (no service labels), %d rounds, medians; /bin/true %.2f ms\n",
                rounds, true_ms);
    std::printf("endpoint_create -a (one boot interface)  %7.2f ms\n", cmd_ms);
    std::printf("  its stand-in refresh through the shell %7.2f ms\n", refresh_ms);
    std::printf("  without the refresh                    %7.2f ms\n", net);
    std::printf("endpoint_reference (load and write)      %7.2f ms\n", ref_ms);
    std::printf("ratio %.2fx the reference, %.2fx /bin/true\n", net / ref_ms, net / true_ms);
    benchverdict::line(net <= kGoalRatio * ref_ms, "endpoint_create -a less its refresh %.2fx the reference (goal <= %.0fx)",
                       net / ref_ms, kGoalRatio);
    benchverdict::line(net < kGoalMs, "endpoint_create -a less its refresh %.2f ms (goal < %.0f ms)", net, kGoalMs);
    std::fflush(stdout);  // not again from the children of the next runs

    // The harvest selection on a two-node definition.
    std::ofstream(CL_ETC_HOSTS, std::ios::app) << harvest_hosts();
    fs::create_directories(fs::path(CL_CLIP_CONFIG_FILE).parent_path());
    write_harvest_file();
    const std::string small = dir + "/small", small_pristine = dir + "/small_pristine";
    fs::create_directories(small);
    previous = vyr_set_path(small.c_str());
    if (previous == reinterpret_cast<char *>(-1)) benchrepo::die("vyr_set_path");
    std::free(previous);
    populate_small();
    vyr_terminate();
    fs::create_directories(small_pristine);
    restore(small, small_pristine);
    setenv(CL_ENV_VYRDIR, small.c_str(), 1);
    const std::vector<std::string> select = {CMD_BIN_DIR "/endpoint_create", "-b", "Discovered-Network", "-b",
                                             std::to_string(kSelectedNet), "-F", "boot", "-t", "public", "-p", "ether",
                                             "-w", "net_ether_02"};
    const Figures h = measure(select, small_pristine, small, rounds);
    const double h_net = h.cmd_ms - h.refresh_ms;
    std::printf("harvest file of %d records, two-node definition, %d rounds, medians\n", 2 * kHarvestNets, rounds);
    std::printf("endpoint_create -b Discovered-Network (2 interfaces) %7.2f ms\n", h.cmd_ms);
    std::printf("  without the refresh                    %7.2f ms\n", h_net);
    std::printf("endpoint_reference (load and write)      %7.2f ms\n", h.ref_ms);
    std::printf("ratio %.2fx the reference, %.2fx /bin/true (reported: no ratio goal)\n", h_net / h.ref_ms,
                h_net / h.true_ms);
    benchverdict::line(h_net < kGoalMs, "endpoint_create -b less its refresh %.2f ms (goal < %.0f ms)", h_net, kGoalMs);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
