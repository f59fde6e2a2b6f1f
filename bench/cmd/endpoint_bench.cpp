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

}  // namespace

int main(int argc, char **argv) {
    const int rounds = benchrun::start(argc, argv, 100, "endpoint_bench");
    if (rounds < 0) return -rounds;
    std::ofstream(CL_ETC_HOSTS, std::ios::app) << benchrepo::hosts() << "10.1.1.200 bench_new\n";
    fs::create_directories(CL_ETC_DIR);
    std::ofstream(CL_RESERVED_WORDS_FILE) << "node\nnetwork\n";

    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string dir = (base / "endpoint_bench.XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) benchrepo::die("mkdtemp");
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
    double cmd_ms = median(c), ref_ms = median(r), refresh_ms = median(f), true_ms = median(t);
    double net = cmd_ms - refresh_ms;
    bool met = net <= kGoalRatio * ref_ms && net < kGoalMs;
    std::printf("8 nodes x 8 networks x 7 interfaces (no service labels), %d rounds, medians; /bin/true %.2f ms\n",
                rounds, true_ms);
    std::printf("endpoint_create -a (one boot interface)  %7.2f ms\n", cmd_ms);
    std::printf("  its stand-in refresh through the shell %7.2f ms\n", refresh_ms);
    std::printf("  without the refresh                    %7.2f ms\n", net);
    std::printf("endpoint_reference (load and write)      %7.2f ms\n", ref_ms);
    std::printf("ratio %.2fx the reference, %.2fx /bin/true; goal <= %.0fx and < %.0f ms: %s\n", net / ref_ms,
                net / true_ms, kGoalRatio, kGoalMs, met ? "met" : "missed");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
