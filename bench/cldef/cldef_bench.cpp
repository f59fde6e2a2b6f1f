// cldef_bench [rounds]
//
// The cost of loading the cluster definition against the cost of reading
// its classes.  A repository holds the largest definition the limits allow:
// 8 nodes x 8 networks x 8 interfaces per node and network (4 boot,
// 2 standby, 1 service, 1 persistent label; 512 adapters).  Each round
//   load   parse_config_file + cl_release_definition;
//   read   vyr_get_list + vyr_free_list of the seven classes the loader reads.
// Prints the time per round of each and the ratio load / read (goal: at
// most 1.5), once with the allocator's default settings and once with an
// allocator that keeps freed memory in the process.
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "cldef_repo.h"
#include "clreadcf.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

using benchrepo::kNodes;
using benchrepo::kNets;
using benchrepo::kPerNet;
using benchrepo::die;
using benchrepo::now;
using benchrepo::populate;
constexpr double kGoal = 1.5;

double time_loads(int rounds) {
    double start = now();
    for (int i = 0; i < rounds; ++i) {
        CDnode *cd = nullptr;
        char **net = nullptr;
        int rc = parse_config_file(&cd, &net);
        if (rc != 0) die("load returned " + std::to_string(rc));
        cl_release_definition(cd, net);
    }
    return (now() - start) / rounds;
}

double time_reads(int rounds) {
    Class *classes[] = {&ORVEXcluster_CLASS, &ORVEXsite_CLASS, &ORVEXnode_CLASS, &ORVEXnetwork_CLASS,
                        &ORVEXnim_CLASS, &ORVEXadapter_CLASS, &ORVEXresource_CLASS};
    double start = now();
    for (int i = 0; i < rounds; ++i)
        for (Class *cls : classes) {
            listinfo info{};
            void *list = vyr_get_list(cls, nullptr, &info, 256, 1);
            if (list == reinterpret_cast<void *>(-1)) die(std::string("read ") + cls->classname);
            if (list != nullptr) vyr_free_list(list, &info);
        }
    return (now() - start) / rounds;
}

// Warms both paths, then alternates them so that drift hits both alike.
void measure(const char *setting, int rounds) {
    time_loads(10);
    time_reads(10);
    int half = rounds / 2 > 0 ? rounds / 2 : 1;
    double load = 0, read = 0;
    for (int i = 0; i < 2; ++i) {
        load += time_loads(half);
        read += time_reads(half);
    }
    load /= 2;
    read /= 2;
    double ratio = load / read;
    std::printf("%s:\n", setting);
    std::printf("  load (parse_config_file + release)  %9.1f us\n", load * 1e6);
    std::printf("  read (vyr_get_list of 7 classes)    %9.1f us\n", read * 1e6);
    std::printf("  ratio load / read                   %9.2f   (goal <= %.1f)\n", ratio, kGoal);
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (rounds <= 0) {
        std::fprintf(stderr, "Usage: cldef_bench [rounds]\n");
        return 2;
    }
    // Every object added is a synced transaction: build the repository in
    // memory when the machine has some to spare.
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string dir = (base / "cldef_bench.XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) die("mkdtemp");
    char *previous = vyr_set_path(dir.c_str());
    if (previous == reinterpret_cast<char *>(-1)) die("vyr_set_path");
    std::free(previous);
    populate();

    std::printf("definition of %d nodes x %d networks x %d interfaces (%d adapters), %d rounds\n", kNodes, kNets,
                kPerNet, kNodes * kNets * kPerNet, rounds);
    // A load hands out a fresh block of a few hundred kilobytes and frees
    // as much again; with its default settings the allocator gives that
    // memory back to the system every round, and the page faults of taking
    // it again dominate.  The second run keeps the memory in the process
    // (a program's own choice, never the library's), which shows what the
    // loader itself costs.
    measure("default allocator", rounds);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    measure("allocator keeping its memory", rounds);

    vyr_terminate();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
