// cmd_bench [rounds]
//
// The configuration commands against the smallest program that makes the
// same object-database change (cmd_minimal) and against /bin/true, the cost
// of starting a program.  The repository holds the benchmark definition of
// 8 nodes x 8 networks x 8 interfaces (bench/cldef); it runs in the test
// sandbox (root), whose host table resolves every label, without the cluster
// manager's program file, so farm_define lists nothing.  Every program runs
// `rounds` times, the programs in turn; the medians are compared.  Goal:
// each command within 3 x its minimal program and under 10 ms.  The
// resource-group commands run on a second repository: the same definition
// with 50 groups of six attribute rows each.
#include <sys/stat.h>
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
#include "sandbox.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

constexpr double kGoalRatio = 3.0;
constexpr double kGoalMs = 10.0;

struct Program {
    std::string label;
    std::vector<std::string> argv;
    std::vector<double> ms;
    std::vector<std::string> alt = {};  // run every other time instead of argv, when given
    int runs = 0;
    const std::vector<std::string> &next() { return runs++ % 2 == 1 && !alt.empty() ? alt : argv; }
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
};

double run_once(const std::vector<std::string> &argv) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Output and reports (bundle_delete's on every run) would drown the table.
        if (!freopen(CL_DEV_NULL, "w", stdout) || !freopen(CL_DEV_NULL, "w", stderr)) _exit(126);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cmd_bench: %s ended with %d\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return ms;
}

void create_every_class() {
#define VYR_EACH_CLASS(cls, size) \
    if (vyr_create_class(&cls##_CLASS) != 0) benchrepo::die("create " #cls);
#include "orvex_class_each.inc"
}

// The group commands' repository: the benchmark definition with 50 groups
// over the eight nodes, each with the six default attribute rows.
std::string group_repository(const fs::path &base) {
    std::string dir = (base / "cmd_bench_groups.XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) benchrepo::die("mkdtemp");
    char *previous = vyr_set_path(dir.c_str());
    if (previous == reinterpret_cast<char *>(-1)) benchrepo::die("vyr_set_path");
    std::free(previous);
    create_every_class();
    benchrepo::populate();
    if (vyr_rm_obj(&ORVEXadapter_CLASS, "function = service") < 0 || vyr_rm_obj(&ORVEXresource_CLASS, "") < 0)
        benchrepo::die("trim");
    const char *defaults[][2] = {{"FSCHECK_TOOL", "fsck"},   {"RECOVERY_METHOD", "sequential"},
                                 {"FORCED_VARYON", "false"}, {"VG_AUTO_IMPORT", "false"},
                                 {"SSA_DISK_FENCING", "false"}, {"FS_BEFORE_IPADDR", "false"}};
    for (int i = 1; i <= 50; ++i) {
        ORVEXgroup g{};
        benchrepo::put(g.group, "rg_b" + std::to_string(i));
        benchrepo::put(g.stype, "ignore");
        std::string nodes;
        for (int n = 0; n < benchrepo::kNodes; ++n)
            nodes += (n ? " node" : "node") + std::to_string((i + n) % benchrepo::kNodes + 1);
        benchrepo::put(g.nodes, nodes);
        benchrepo::put(g.startup_pref, "OHN");
        benchrepo::put(g.fallover_pref, "FNPN");
        benchrepo::put(g.fallback_pref, "NFB");
        benchrepo::add(ORVEXgroup_CLASS, g);
        for (int k = 0; k < 6; ++k) {
            ORVEXresource r{};
            benchrepo::put(r.group, "rg_b" + std::to_string(i));
            benchrepo::put(r.name, defaults[k][0]);
            benchrepo::put(r.value, defaults[k][1]);
            r.id = i * 10 + k;
            benchrepo::add(ORVEXresource_CLASS, r);
        }
    }
    vyr_terminate();
    return dir;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    if (rounds <= 0) {
        std::fprintf(stderr, "Usage: cmd_bench [rounds]\n");
        return 2;
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "cmd_bench: needs root (the test sandbox); skipped\n");
        return 77;
    }
    if (std::string err = sandbox::enter(); !err.empty()) {
        std::fprintf(stderr, "cmd_bench: cannot enter the sandbox: %s\n", err.c_str());
        return 1;
    }
    std::ofstream(CL_ETC_HOSTS, std::ios::app) << benchrepo::hosts();
    fs::create_directories(CL_ETC_DIR);
    std::ofstream(CL_RESERVED_WORDS_FILE) << "node\nnetwork\n";

    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string dir = (base / "cmd_bench.XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) benchrepo::die("mkdtemp");
    char *previous = vyr_set_path(dir.c_str());
    if (previous == reinterpret_cast<char *>(-1)) benchrepo::die("vyr_set_path");
    std::free(previous);
    create_every_class();
    benchrepo::populate();
    // The writer checks what the loader takes as it is: service labels need
    // a group and a node whose boot interfaces share their subnet, which
    // the loader's benchmark does not give them.  Without them the
    // definition is one the writer accepts (448 interfaces).
    if (vyr_rm_obj(&ORVEXadapter_CLASS, "function = service") < 0 || vyr_rm_obj(&ORVEXresource_CLASS, "") < 0)
        benchrepo::die("trim");
    for (int n = 1; n <= benchrepo::kNodes; ++n)
        for (const char *object : {"x", "y"}) {
            ORVEXdaemons d{};
            benchrepo::put(d.nodename, "node" + std::to_string(n));
            benchrepo::put(d.daemon, "nodelinkd");
            benchrepo::put(d.object, object);
            benchrepo::put(d.value, "1");
            benchrepo::add(ORVEXdaemons_CLASS, d);
        }
    vyr_terminate();
    const std::string groups = group_repository(base);
    setenv(CL_ENV_VYRDIR, dir.c_str(), 1);

    const std::string bin = CMD_BIN_DIR "/", minimal = CMD_MINIMAL;
    struct Row {
        Program cmd, ref;
    };
    std::vector<Row> rows = {
        {{"duration_edit -e 180 -g 360", {bin + "duration_edit", "-e", "180", "-g", "360"}, {}},
         {"", {minimal, "duration"}, {}}},
        {{"agentopt_edit -n node1 ... -v 3", {bin + "agentopt_edit", "-n", "node1", "-d", "nodelinkd", "-o", "x", "-v", "3"}, {}},
         {"", {minimal, "agentopt"}, {}}},
        {{"farmname_show", {bin + "farmname_show"}, {}}, {"", {minimal, "farmname"}, {}}},
        {{"farm_define -n bench", {bin + "farm_define", "-n", "bench"}, {}}, {"", {minimal, "farmdefine"}, {}}},
        {{"bundle_create -g rg_new ...", {bin + "bundle_create", "-o", groups, "-g", "rg_new", "-n", "node1 node2",
                                          "-S", "OHN", "-O", "FNPN", "-B", "FBHPN"}, {}},
         {"", {minimal, "bundlecreate", groups}, {}}},
        {{"bundle_edit -g rg_b1 -n ...", {bin + "bundle_edit", "-o", groups, "-g", "rg_b1", "-n", "node2 node1"}, {},
          {bin + "bundle_edit", "-o", groups, "-g", "rg_b1", "-n", "node1 node2"}},
         {"", {minimal, "bundleedit", groups}, {}}},
        {{"bundle_query -c", {bin + "bundle_query", "-o", groups, "-c"}, {}}, {"", {minimal, "bundlequery", groups}, {}}},
        {{"bundle_delete -g rg_new", {bin + "bundle_delete", "-o", groups, "-g", "rg_new"}, {}},
         {"", {minimal, "bundledelete", groups}, {}}},
    };
    Program floor{"/bin/true", {"/bin/true"}, {}};

    for (int warm = 0; warm < 3; ++warm)
        for (Row &r : rows) {
            run_once(r.cmd.next());
            run_once(r.ref.argv);
        }
    for (int i = 0; i < rounds; ++i) {
        for (Row &r : rows) {
            r.cmd.ms.push_back(run_once(r.cmd.next()));
            r.ref.ms.push_back(run_once(r.ref.argv));
        }
        floor.ms.push_back(run_once(floor.argv));
    }

    double start_ms = floor.median();
    std::printf("8 nodes x 8 networks x 7 interfaces (no service labels), %d rounds, medians; /bin/true %.2f ms\n",
                rounds, start_ms);
    std::printf("%-34s %9s %9s %7s %9s  %s\n", "command", "command", "minimal", "ratio", "/true", "goal");
    bool ok = true;
    for (Row &r : rows) {
        double c = r.cmd.median(), m = r.ref.median();
        bool met = c <= kGoalRatio * m && c < kGoalMs;
        ok = ok && met;
        std::printf("%-34s %7.2fms %7.2fms %6.2fx %8.2fx  %s\n", r.cmd.label.c_str(), c, m, c / m, c / start_ms,
                    met ? "met" : "missed");
    }
    double scope = rows[1].cmd.median() - rows[1].ref.median();
    std::printf("write scope of agentopt_edit (lock, copy and sync of the class file, journal, rename): "
                "about %.2f ms over the minimal program\n",
                scope);
    std::printf("goal: each command <= %.0fx its minimal program and < %.0f ms: %s\n", kGoalRatio, kGoalMs,
                ok ? "met" : "missed");
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(groups, ec);
    return 0;
}
