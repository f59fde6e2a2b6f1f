// cldef_bench [rounds [processes]]
//
// The cost of loading the cluster definition against the cost of reading
// its classes.  A repository holds the largest definition the limits allow:
// 8 nodes x 8 networks x 8 interfaces per node and network (4 boot,
// 2 standby, 1 service, 1 persistent label; 512 adapters).
//
// In one process, each round
//   load   parse_config_file + cl_release_definition;
//   read   vyr_get_list + vyr_free_list of the seven classes the loader reads,
//          each with the size hint that fits it;
// in batches side by side, printed as the time and the page faults per round
// and the ratio load / read (medians over the batches; goal: at most 2,
// judged with the allocator's default settings, what every program gets),
// once with those settings and once, reported, with an allocator that keeps
// freed memory in the process.
//
// As whole processes (what every command pays): this program started again
// to make one load, or to make the raw reads once, `processes` times each in
// turn; the medians and the median of the pairwise ratios (goal: at most
// 1.5).
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../include/bench_scratch.h"
#include "../include/bench_verdict.h"
#include "cldef_repo.h"
#include "clreadcf.h"
#include "orvex_classes.h"
#include "vyr.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

using benchrepo::kNodes;
using benchrepo::kNets;
using benchrepo::kPerNet;
using benchrepo::die;
using benchrepo::now;
using benchrepo::populate;
constexpr double kGoalInProcess = 2.0;
constexpr double kGoalProcess = 1.5;

void load_once() {
    CDnode *cd = nullptr;
    char **net = nullptr;
    int rc = parse_config_file(&cd, &net);
    if (rc != 0) die("load returned " + std::to_string(rc));
    cl_release_definition(cd, net);
}

// Each class with the size hint that fits it best: the reads a program
// would make that knows how many objects to expect.
void read_once() {
    struct {
        Class *cls;
        int expect;
    } reads[] = {{&ORVEXcluster_CLASS, 1},  {&ORVEXsite_CLASS, 2},
                 {&ORVEXnode_CLASS, 256},   {&ORVEXnetwork_CLASS, 256},
                 {&ORVEXnim_CLASS, 256},    {&ORVEXadapter_CLASS, kNodes * kNets * kPerNet},
                 {&ORVEXresource_CLASS, 256}};
    for (auto [cls, expect] : reads) {
        listinfo info{};
        void *list = vyr_get_list(cls, nullptr, &info, expect, 1);
        if (list == reinterpret_cast<void *>(-1)) die(std::string("read ") + cls->classname);
        if (list != nullptr) vyr_free_list(list, &info);
    }
}

long minor_faults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

struct Cost {
    double seconds = 0;
    double faults = 0;
};

Cost time_rounds(void (*once)(), int rounds) {
    long faults = minor_faults();
    double start = now();
    for (int i = 0; i < rounds; ++i) once();
    return {(now() - start) / rounds, static_cast<double>(minor_faults() - faults) / rounds};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Warms both paths, then alternates batches of each so that drift hits both
// alike; the medians over the batches, and the median of the ratios of the
// batches taken side by side, so that a burst of the machine's other work
// moves no figure much.
void measure(const char *setting, int rounds, bool judged) {
    time_rounds(load_once, 10);
    time_rounds(read_once, 10);
    constexpr int kBatches = 10;
    const int batch = rounds / kBatches > 0 ? rounds / kBatches : 1;
    std::vector<double> load, read, ratio, load_faults, read_faults;
    for (int i = 0; i < kBatches; ++i) {
        Cost l = time_rounds(load_once, batch), r = time_rounds(read_once, batch);
        load.push_back(l.seconds);
        read.push_back(r.seconds);
        ratio.push_back(l.seconds / r.seconds);
        load_faults.push_back(l.faults);
        read_faults.push_back(r.faults);
    }
    std::printf("%s (%d batches of %d rounds, medians):\n", setting, kBatches, batch);
    std::printf("  load (parse_config_file + release)  %9.1f us  %6.1f faults\n", median(load) * 1e6,
                median(load_faults));
    std::printf("  read (vyr_get_list of 7 classes)    %9.1f us  %6.1f faults\n", median(read) * 1e6,
                median(read_faults));
    if (judged)
        benchverdict::line(median(ratio) <= kGoalInProcess, "in process, %s: load %.2fx the raw reads (goal <= %.1fx)",
                           setting, median(ratio), kGoalInProcess);
    else
        std::printf("  ratio load / read                   %9.2f   (reported)\n", median(ratio));
}

// One run of this program with `mode` ("load" or "read"): its wall time
// and its page faults.
Cost run_process(const std::string &self, const char *mode, const std::string &dir) {
    std::string once = "--once";
    std::vector<char *> argv{const_cast<char *>(self.c_str()), once.data(), const_cast<char *>(mode),
                             const_cast<char *>(dir.c_str()), nullptr};
    double start = now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) die("posix_spawn");
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(std::string("process ") + mode + " failed");
    return {now() - start, static_cast<double>(ru.ru_minflt)};
}


void measure_processes(const std::string &dir, int processes) {
    // This program through its own link: after the scratch's unshare inside
    // a chroot, the link's text names it from the machine's root.
    const std::string self = "/proc/self/exe";
    run_process(self, "load", dir);
    run_process(self, "read", dir);
    std::vector<double> load, read, ratio, load_faults, read_faults;
    for (int i = 0; i < processes; ++i) {
        // Alternate which goes first, so that neither always follows the other.
        Cost l, r;
        if (i % 2 == 0) {
            l = run_process(self, "load", dir);
            r = run_process(self, "read", dir);
        } else {
            r = run_process(self, "read", dir);
            l = run_process(self, "load", dir);
        }
        load.push_back(l.seconds);
        read.push_back(r.seconds);
        ratio.push_back(l.seconds / r.seconds);
        load_faults.push_back(l.faults);
        read_faults.push_back(r.faults);
    }
    std::printf("whole processes (%d of each, medians):\n", processes);
    std::printf("  a process loading the definition    %9.1f us  %6.0f faults\n", median(load) * 1e6,
                median(load_faults));
    std::printf("  a process making the raw reads      %9.1f us  %6.0f faults\n", median(read) * 1e6,
                median(read_faults));
    benchverdict::line(median(ratio) <= kGoalProcess,
                       "whole processes: a loading process %.2fx a reading one (goal <= %.1fx)", median(ratio),
                       kGoalProcess);
}

// The child of measure_processes: one load or one read of `dir`.
int once(const char *mode, const char *dir) {
    char *previous = vyr_set_path(dir);
    if (previous == reinterpret_cast<char *>(-1)) die("vyr_set_path");
    std::free(previous);
    if (std::strcmp(mode, "load") == 0)
        load_once();
    else if (std::strcmp(mode, "read") == 0)
        read_once();
    else
        return 2;
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) return once(argv[2], argv[3]);
    int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    int processes = argc > 2 ? std::atoi(argv[2]) : 200;
    if (rounds <= 0 || processes <= 0) {
        std::fprintf(stderr, "Usage: cldef_bench [rounds [processes]]\n");
        return 2;
    }
    // Every object added is a synced transaction: build the repository in
    // memory, gone with the run however it ends (bench_scratch.h).
    const std::string dir = benchscratch::make_dir("cldef_bench");
    if (dir.empty()) die("mkdtemp");
    char *previous = vyr_set_path(dir.c_str());
    if (previous == reinterpret_cast<char *>(-1)) die("vyr_set_path");
    std::free(previous);
    populate();

    std::printf("definition of %d nodes x %d networks x %d interfaces (%d adapters), %d rounds\n", kNodes, kNets,
                kPerNet, kNodes * kNets * kPerNet, rounds);
    std::fflush(stdout);
    // Before any setting of this process's allocator changes: the children
    // start with the default settings.
    measure_processes(dir, processes);
    std::fflush(stdout);
    // A load hands out a fresh block of a few hundred kilobytes; with its
    // default settings the allocator may give such memory back to the
    // system when it is freed, and then faults it in again at the next
    // load.  The second run keeps the memory in the process (a program's
    // own choice, never the library's), which shows what the loader itself
    // costs.
    measure("default allocator", rounds, true);
    std::fflush(stdout);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    measure("allocator keeping its memory", rounds, false);

    vyr_terminate();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
