// cmd_bench [rounds]
//
// The configuration commands against the smallest program that makes the
// same object-database change (cmd_minimal) and against /bin/true, the cost
// of starting a program.  The repository holds the benchmark definition of
// 8 nodes x 8 networks x 8 interfaces (bench/cldef); it runs in the test
// sandbox (root), whose host table resolves every label, without the cluster
// manager's program file, so farm_define lists nothing.  Every program runs
// `rounds` times, the programs in turn; the medians are compared.  Goal:
// each command within 3 x its minimal program and under 10 ms; the topology
// listings (topo_report, host_show -c, endpoint_show -c) within 1.5 x the
// load of the definition alone (cmd_minimal load).  The resource-group
// commands run on a second repository: the same definition with 50 groups of
// six attribute rows each; bundlevars_emit, beside asset_show -g of the same
// group (within 1.5 x), on a third: 64 groups of eight resources each; the
// server and monitor commands on a fourth: 64 servers and 64 monitors.
//
// host_define runs the controller's "refresh -s nodelinkdKW" through the
// shell, found in PATH: once with a stand-in refresh (/bin/true), whose cost
// (the shell and the stand-in, run in the same rounds) is taken off for the goal,
// and once with the controller's refresh of a node communication daemon
// running under the real controller on a node of its own, reported beside
// the refresh alone.  The run has a network namespace of its own, so runs
// side by side do not share the daemon's port.  Each row runs all its
// rounds (command, minimal program, /bin/true in turn) and is printed as
// soon as it is measured.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "tuq_node.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

constexpr double kGoalRatio = 3.0;
constexpr double kGoalMs = 10.0;
constexpr double kListingRatio = 1.5;  // a listing against the load alone

struct Program {
    std::string label;
    std::vector<std::string> argv;
    std::vector<double> ms;
    std::vector<std::string> env = {};  // NAME=VALUE set for the program
    std::vector<std::string> alt = {};  // run every other time instead of argv, when given
    int runs = 0;
    const std::vector<std::string> &next() { return runs++ % 2 == 1 && !alt.empty() ? alt : argv; }
    double median() const { return benchrun::median(ms); }
};

using benchrun::run_once;

void create_every_class() {
#define VYR_EACH_CLASS(cls, size) \
    if (vyr_create_class(&cls##_CLASS) != 0) benchrepo::die("create " #cls);
#include "orvex_class_each.inc"
}

// Runs a controller command of the build; true when it exits 0.
bool tuq_command(const char *name, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {std::string(TUQ_CMD_DIR) + "/" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(CL_DEV_NULL, "w", stdout)) _exit(126);
        std::vector<char *> a;
        for (const std::string &x : argv) a.push_back(const_cast<char *>(x.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A network namespace of this run's own with its loopback up, so that the
// daemon's port and the controller's sockets of two runs side by side do
// not meet.  False (after a note) when it cannot be had.
bool own_network() {
    if (unshare(CLONE_NEWNET) != 0) {
        std::perror("cmd_bench: unshare(CLONE_NEWNET)");
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) close(fd);
    if (!up) std::perror("cmd_bench: loopback");
    return up;
}

// A node with the real controller and the node communication daemon
// running under it on a copy of the benchmark definition, for the
// controller's refresh.  The node's init, or -1 (after a note) when it
// cannot be had.
pid_t boot_daemon_node(const std::string &repo) {
    std::error_code ec;
    fs::create_directories(CL_DEFAULT_VYRDIR, ec);
    fs::create_directories(CL_CONFIG_DIR, ec);
    fs::create_directories(NLK_DEFAULT_LOG_DIR, ec);
    for (const auto &e : fs::directory_iterator(repo))
        if (e.is_regular_file()) fs::copy_file(e.path(), fs::path(CL_DEFAULT_VYRDIR) / e.path().filename(), ec);
    char *previous = vyr_set_path(CL_CONFIG_DIR);
    if (previous != reinterpret_cast<char *>(-1)) std::free(previous);
    vyr_create_class(&ORVEXdiscovernode_CLASS);
    vyr_terminate();
    const std::string logs = benchscratch::make_dir("cmd_bench_tuq");
    if (logs.empty()) benchrepo::die("mkdtemp");
    pid_t node = tuq_node_boot(TUQINIT_BIN, TUQMSTR_BIN, (logs + "/tuq.log").c_str(), 10000);
    if (node <= 0) {
        std::fprintf(stderr, "cmd_bench: no controller; the controller's refresh is not measured\n");
        return -1;
    }
    std::string daemon = std::string(CL_PRODUCT_DIR) + "/nodelinkd";
    fs::copy_file(NLKD_BIN, daemon, fs::copy_options::overwrite_existing, ec);
    chmod(daemon.c_str(), 0755);
    bool up = tuq_command("tuqedit", {"-s", NLK_SUBSYSTEM, "-A", "-p", daemon}) &&
              tuq_command("starttuq", {"-s", NLK_SUBSYSTEM});
    // The subsystem answers a refresh once its daemon is up.
    for (int i = 0; up && i < 50 && !tuq_command("refresh", {"-s", NLK_SUBSYSTEM}); ++i) usleep(100000);
    if (!up || !tuq_command("refresh", {"-s", NLK_SUBSYSTEM})) {
        std::fprintf(stderr, "cmd_bench: the daemon did not start; the controller's refresh is not measured\n");
        tuq_node_halt(node, 10000);
        return -1;
    }
    return node;
}

// A new repository below base, selected, with every class and the
// benchmark definition.
std::string populated_repository(const fs::path &base, const char *name) {
    std::string dir = (base / (std::string(name) + ".XXXXXX")).string();
    if (mkdtemp(dir.data()) == nullptr) benchrepo::die("mkdtemp");
    char *previous = vyr_set_path(dir.c_str());
    if (previous == reinterpret_cast<char *>(-1)) benchrepo::die("vyr_set_path");
    std::free(previous);
    create_every_class();
    benchrepo::populate();
    return dir;
}

// A group over the eight nodes, from node `first` on, online on its home
// node.
void add_group(const std::string &name, int first, int id = 0) {
    ORVEXgroup g{};
    g.id = id;
    benchrepo::put(g.group, name);
    benchrepo::put(g.stype, "ignore");
    std::string nodes;
    for (int n = 0; n < benchrepo::kNodes; ++n)
        nodes += (n ? " node" : "node") + std::to_string((first - 1 + n) % benchrepo::kNodes + 1);
    benchrepo::put(g.nodes, nodes);
    benchrepo::put(g.startup_pref, "OHN");
    benchrepo::put(g.fallover_pref, "FNPN");
    benchrepo::put(g.fallback_pref, "NFB");
    benchrepo::add(ORVEXgroup_CLASS, g);
}

// The group commands' repository: the benchmark definition with 50 groups
// over the eight nodes, each with the six default attribute rows.
std::string group_repository(const fs::path &base) {
    std::string dir = populated_repository(base, "cmd_bench_groups");
    if (vyr_rm_obj(&ORVEXadapter_CLASS, "function = service") < 0 || vyr_rm_obj(&ORVEXresource_CLASS, "") < 0)
        benchrepo::die("trim");
    const char *defaults[][2] = {{"FSCHECK_TOOL", "fsck"},   {"RECOVERY_METHOD", "sequential"},
                                 {"FORCED_VARYON", "false"}, {"VG_AUTO_IMPORT", "false"},
                                 {"SSA_DISK_FENCING", "false"}, {"FS_BEFORE_IPADDR", "false"}};
    for (int i = 1; i <= 50; ++i) {
        add_group("rg_b" + std::to_string(i), i % benchrepo::kNodes + 1, i);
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

// The resource listings' repository: the whole benchmark definition (its
// service labels kept) with 64 groups of eight resources each, one of them
// a service label, and a file-system table beside it.
std::string resource_repository(const fs::path &base) {
    std::string dir = populated_repository(base, "cmd_bench_resources");
    if (vyr_rm_obj(&ORVEXresource_CLASS, "") < 0) benchrepo::die("trim");
    int id = 0;
    for (int i = 1; i <= 64; ++i) {
        const std::string name = "rg_r" + std::to_string(i);
        const int home = (i - 1) % benchrepo::kNodes + 1;
        add_group(name, home);
        const std::string rows[8][2] = {
            {"SERVICE_LABEL", "n" + std::to_string(home) + "_k" + std::to_string((i - 1) / 8 + 1) + "_6"},
            {"APPLICATIONS", "app" + std::to_string(i)},
            {"VOLUME_GROUP", "vg" + std::to_string(i)},
            {"FILESYSTEM", "/fs" + std::to_string(i)},
            {"EXPORT_FILESYSTEM", "/fs" + std::to_string(i) + "/export"},
            {"FSCHECK_TOOL", "fsck"},
            {"RECOVERY_METHOD", "sequential"},
            {"FS_BEFORE_IPADDR", "false"},
        };
        for (const auto &row : rows) {
            ORVEXresource r{};
            benchrepo::put(r.group, name);
            benchrepo::put(r.name, row[0]);
            benchrepo::put(r.value, row[1]);
            r.id = ++id;
            benchrepo::add(ORVEXresource_CLASS, r);
        }
    }
    vyr_terminate();
    std::ofstream table(dir + "/filesystems");
    for (int i = 1; i <= 64; ++i) table << "/fs" << i << ":\n\tdev = /dev/lv" << i << "\n\tvfs = jfs2\n\n";
    return dir;
}

// The server and monitor commands' repository: the benchmark definition
// with 64 servers app1..app64 and 64 process monitors mon1..mon64 (eleven
// rows each, mon<i> watching app<i>), each server held by group rg_a<i>;
// app1 and app2 are also watched by mon1..mon8 and held by rg_a1..rg_a8.
std::string app_repository(const fs::path &base) {
    std::string dir = populated_repository(base, "cmd_bench_apps");
    if (vyr_rm_obj(&ORVEXresource_CLASS, "") < 0) benchrepo::die("trim");
    int id = 0;
    auto member = [&](const std::string &group, const std::string &server) {
        ORVEXresource r{};
        benchrepo::put(r.group, group);
        benchrepo::put(r.name, "APPLICATIONS");
        benchrepo::put(r.value, server);
        r.id = ++id;
        benchrepo::add(ORVEXresource_CLASS, r);
    };
    auto row = [](const std::string &monitor, const char *name, const std::string &value) {
        ORVEXmonitor m{};
        benchrepo::put(m.monitor, monitor);
        benchrepo::put(m.name, name);
        benchrepo::put(m.value, value);
        benchrepo::put(m.type, "APPLICATIONS");
        benchrepo::add(ORVEXmonitor_CLASS, m);
    };
    for (int i = 1; i <= 64; ++i) {
        const std::string app = "app" + std::to_string(i), mon = "mon" + std::to_string(i);
        ORVEXserver s{};
        benchrepo::put(s.name, app);
        benchrepo::put(s.start, "/opt/" + app + "/start");
        benchrepo::put(s.stop, "/opt/" + app + "/stop");
        benchrepo::add(ORVEXserver_CLASS, s);
        add_group("rg_a" + std::to_string(i), (i - 1) % benchrepo::kNodes + 1);
        member("rg_a" + std::to_string(i), app);
        const std::pair<const char *, std::string> rows[] = {
            {"MONITOR_TYPE", "process"}, {"PROCESSES", "daemon" + std::to_string(i)}, {"PROCESS_OWNER", "root"},
            {"INSTANCE_COUNT", "1"}, {"STABILIZATION_INTERVAL", "60"}, {"RESTART_COUNT", "3"},
            {"RESTART_INTERVAL", "198"}, {"RESTART_METHOD", "/opt/" + app + "/start"}, {"FAILURE_ACTION", "notify"},
            {"NOTIFY_METHOD", "/opt/notify"}, {"RESOURCE_TO_MONITOR", app}};
        for (const auto &[name, value] : rows) row(mon, name, value);
    }
    for (int k = 1; k <= 8; ++k)
        for (int a = 1; a <= 2; ++a) {
            if (k == a) continue;  // mon<a> and rg_a<a> have it already
            row("mon" + std::to_string(k), "RESOURCE_TO_MONITOR", "app" + std::to_string(a));
            member("rg_a" + std::to_string(k), "app" + std::to_string(a));
        }
    vyr_terminate();
    return dir;
}

// The link commands' rows in the group repository: 8 adapters (hdlc1 to
// hdlc8, one a node) and 16 links over them, 8 of the type x25 and 8 of
// the type snalan, each with its detail row.
void link_rows(const std::string &groups) {
    char *previous = vyr_set_path(groups.c_str());
    if (previous == reinterpret_cast<char *>(-1)) benchrepo::die("vyr_set_path");
    std::free(previous);
    for (int i = 1; i <= 8; ++i) {
        const std::string n = std::to_string(i);
        ORVEXcommadapter a{};
        benchrepo::put(a.name, "card" + n);
        benchrepo::put(a.nodename, "node" + n);
        benchrepo::put(a.driver_name, "hdlc" + n);
        a.multiple_links_allowed = 1;
        benchrepo::put(a.allowable_links, "x25_" + n + " lan_" + n);
        benchrepo::add(ORVEXcommadapter_CLASS, a);
        ORVEXcommlink x{}, l{};
        benchrepo::put(x.link_name, "x25_" + n);
        benchrepo::put(x.svc_type, "x25");
        benchrepo::put(x.adapter_names, "card" + n);
        benchrepo::add(ORVEXcommlink_CLASS, x);
        ORVEXx25 xr{};
        benchrepo::put(xr.link_name, "x25_" + n);
        benchrepo::put(xr.local_nua, "100" + n);
        benchrepo::put(xr.port_name, "xp" + n);
        benchrepo::add(ORVEXx25_CLASS, xr);
        benchrepo::put(l.link_name, "lan_" + n);
        benchrepo::put(l.svc_type, "snalan");
        benchrepo::put(l.adapter_names, "card" + n);
        benchrepo::add(ORVEXcommlink_CLASS, l);
        ORVEXsna sr{};
        benchrepo::put(sr.link_name, "lan_" + n);
        benchrepo::put(sr.dlc, "dlc" + n);
        benchrepo::put(sr.ports, "p" + n);
        benchrepo::add(ORVEXsna_CLASS, sr);
    }
    vyr_terminate();
}

// The staging repository of ids_assign: root's, 0755, with the cluster
// object that names the local node and no node paths.  Its name is fixed
// in a directory others may write: one found there is used only when it
// is root's own directory that nobody else may write, never through a link.
void staging_repository() {
    if (mkdir(CL_TMP_VYRDIR, 0755) != 0) {
        struct stat st{};
        if (errno != EEXIST || lstat(CL_TMP_VYRDIR, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
            (st.st_mode & 022) != 0)
            benchrepo::die("staging " CL_TMP_VYRDIR ": not root's own directory");
    }
    char *previous = vyr_set_path(CL_TMP_VYRDIR);
    if (previous == reinterpret_cast<char *>(-1)) benchrepo::die("vyr_set_path");
    std::free(previous);
    create_every_class();
    ORVEXcluster c{};
    benchrepo::put(c.name, "bench");
    benchrepo::put(c.nodename, "node1");
    benchrepo::add(ORVEXcluster_CLASS, c);
    vyr_terminate();
}

// numbering_audit's fixed directory: the four classes it reads, from the
// group repository.  Only those: the rest of that directory is the
// definition's (hbtune_bump's tuning object among it), which a copy of every
// class would have replaced by the group repository's empty classes.
void audit_repository(const std::string &groups) {
    std::error_code ec;
    fs::create_directories(CL_DEFAULT_VYRDIR, ec);
    for (const Class *cls : {&ORVEXnode_CLASS, &ORVEXnetwork_CLASS, &ORVEXgroup_CLASS, &ORVEXresource_CLASS}) {
        const fs::path from = fs::path(groups) / cls->classname;
        if (!fs::copy_file(from, fs::path(CL_DEFAULT_VYRDIR) / cls->classname, fs::copy_options::overwrite_existing,
                           ec))
            benchrepo::die("copy " + from.string() + ": " + ec.message());
    }
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = benchrun::start(argc, argv, 200, "cmd_bench");
    if (rounds < 0) return -rounds;
    std::ofstream(CL_ETC_HOSTS, std::ios::app) << benchrepo::hosts();
    fs::create_directories(CL_ETC_DIR);
    std::ofstream(CL_RESERVED_WORDS_FILE) << "node\nnetwork\n";

    // In memory, and gone with the run however it ends (bench_scratch.h).
    const fs::path base = benchscratch::base();
    std::string dir = populated_repository(base, "cmd_bench");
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
    {
        ORVEXwulksvcs tuning{};
        tuning.instanceNum = 1;
        benchrepo::add(ORVEXwulksvcs_CLASS, tuning);
        // A network without interfaces: one that may join a global network.
        ORVEXnetwork net{};
        benchrepo::put(net.name, "net_bench_gl");
        benchrepo::put(net.attr, "public");
        net.network_id = benchrepo::kNets + 1;
        benchrepo::put(net.nimname, "ether");
        benchrepo::put(net.alias, "1");
        benchrepo::put(net.netmask, "255.255.255.0");
        benchrepo::add(ORVEXnetwork_CLASS, net);
    }
    vyr_terminate();
    const std::string groups = group_repository(base);
    const std::string resources = resource_repository(base);
    const std::string apps = app_repository(base);
    setenv(CL_ENV_VYRDIR, dir.c_str(), 1);

    // A stand-in refresh for host_define, and the controller's own.
    std::string stub = dir + "/stub";
    fs::create_directories(stub);
    fs::create_symlink("/bin/true", stub + "/refresh");
    const std::string stub_path = std::string(CL_ENV_PATH) + "=" + stub + ":/usr/bin:/bin";
    const std::string tuq_path = std::string(CL_ENV_PATH) + "=" + TUQ_CMD_DIR + ":/usr/bin:/bin";
    pid_t node = own_network() ? boot_daemon_node(dir) : -1;  // copies the repository to "/etc/kw/objrepos" (hbtune_bump) first
    audit_repository(groups);
    staging_repository();
    link_rows(groups);

    const std::string bin = CMD_BIN_DIR "/", minimal = CMD_MINIMAL;
    struct Row {
        Program cmd, ref;
        std::vector<std::string> prepare = {};  // run untimed before each timed run
        Program *less = nullptr;                // its median taken off the command's for the goal
        bool goal = true;
        double ratio = kGoalRatio;              // goal: at most this many times the reference
        Program *beside = nullptr;              // run in the same rounds and reported beside it
    };
    Program refresh_stub{"refresh (stand-in)", {CL_SHELL_PROG, "-c", NLK_REFRESH_COMMAND}, {}, {stub_path}};
    Program refresh_tuq{"refresh (controller)", {CL_SHELL_PROG, "-c", NLK_REFRESH_COMMAND}, {}, {tuq_path}};
    std::vector<Row> rows = {
        {{"duration_edit -e 180 -g 360", {bin + "duration_edit", "-e", "180", "-g", "360"}, {}},
         {"", {minimal, "duration"}, {}}},
        {{"agentopt_edit -n node1 ... -v 3", {bin + "agentopt_edit", "-n", "node1", "-d", "nodelinkd", "-o", "x", "-v", "3"}, {}},
         {"", {minimal, "agentopt"}, {}}},
        {{"farmname_show", {bin + "farmname_show"}, {}}, {"", {minimal, "farmname"}, {}}},
        {{"farm_define -n bench", {bin + "farm_define", "-n", "bench"}, {}}, {"", {minimal, "farmdefine"}, {}}},
        {{"host_define -a node8 less refresh", {bin + "host_define", "-a", "node8", "-p", "192.0.2.8"}, {}, {stub_path}},
         {"", {minimal, "hostdefine"}, {}},
         {minimal, "rmnode8"},
         &refresh_stub},
        {{"hostopt_edit -n node1 VL DL", {bin + "hostopt_edit", "-n", "node1", "VERBOSE_LOGGING=high", "DEBUG_LEVEL=Standard"}, {}},
         {"", {minimal, "hostopt"}, {}}},
        {{"zone_create -s site2 -m no -n ...", {bin + "zone_create", "-s", "site2", "-m", "no", "-n", "node2 node4 node6 node8"}, {}},
         {"", {minimal, "zonecreate"}, {}},
         {minimal, "rmsite2"}},
        // Each row runs all its rounds: the groups the one adds and the
        // other removes are taken away or made again, untimed, before each
        // run.
        {{"bundle_create -g rg_new ...", {bin + "bundle_create", "-o", groups, "-g", "rg_new", "-n", "node1 node2",
                                          "-S", "OHN", "-O", "FNPN", "-B", "FBHPN"}, {}},
         {"", {minimal, "bundlecreate", groups}, {}},
         {CL_SHELL_PROG, "-c", bin + "bundle_delete -o " + groups + " -g rg_new; " + minimal + " bundledelete " +
                                   groups + "; true"}},
        {{"bundle_edit -g rg_b1 -n ...", {bin + "bundle_edit", "-o", groups, "-g", "rg_b1", "-n", "node2 node1"}, {}, {},
          {bin + "bundle_edit", "-o", groups, "-g", "rg_b1", "-n", "node1 node2"}},
         {"", {minimal, "bundleedit", groups}, {}}},
        {{"bundle_query -c", {bin + "bundle_query", "-o", groups, "-c"}, {}}, {"", {minimal, "bundlequery", groups}, {}}},
        {{"bundle_delete -g rg_new", {bin + "bundle_delete", "-o", groups, "-g", "rg_new"}, {}},
         {"", {minimal, "bundledelete", groups}, {}},
         {CL_SHELL_PROG, "-c", bin + "bundle_create -o " + groups + " -g rg_new -n 'node1 node2' -S OHN -O FNPN -B FBHPN; " +
                                   minimal + " bundlecreate " + groups + "; true"}},
        // The event scripts' view of a group against the listing of the same
        // group.
        {{"bundlevars_emit vs asset_show -g", {bin + "bundlevars_emit", "rg_r33", "node_up"}, {},
          {"VYRDIR=" + resources, "RESOURCE_GROUPS=rg_r32 rg_r33", "PRINCIPAL_ACTIONS=N A", "ASSOCIATE_ACTIONS=S N",
           "AUXILLIARY_ACTIONS=N N", "LOCALNODENAME=node1", "FILESYSTEMS=" + resources + "/filesystems"}},
         {"", {bin + "asset_show", "-d", resources, "-g", "rg_r33"}, {}}, {}, nullptr, true, kListingRatio},
        // Application servers and monitors.
        {{"app_create -s s_new ...", {bin + "app_create", "-d", apps, "-s", "s_new", "-b", "/opt/s_new/start", "-e",
                                      "/opt/s_new/stop"}, {}},
         {"", {minimal, "appcreate", apps}, {}},
         {minimal, "rmsnew", apps}},
        {{"app_edit -o app1 -s app1x (8+8)", {bin + "app_edit", "-d", apps, "-o", "app1", "-s", "app1x"}, {}, {},
          {bin + "app_edit", "-d", apps, "-o", "app1x", "-s", "app1"}},
         {"", {minimal, "appedit", apps}, {}}},
        {{"app_show -c", {bin + "app_show", "-d", apps, "-c"}, {}}, {"", {minimal, "appshow", apps}, {}}},
        {{"sentinel_create (process, all)", {bin + "sentinel_create", "-d", apps, "name=m_new", "MONITOR_TYPE=process",
                                             "PROCESSES=httpd worker", "PROCESS_OWNER=root", "INSTANCE_COUNT=1",
                                             "INVOCATION=longrunning", "STABILIZATION_INTERVAL=60", "RESTART_COUNT=3",
                                             "RESTART_INTERVAL=198", "RESTART_METHOD=/opt/app3/start",
                                             "NOTIFY_METHOD=/opt/notify", "CLEANUP_METHOD=/opt/cleanup",
                                             "FAILURE_ACTION=notify", "RESOURCE_TO_MONITOR=app3"}, {}},
         {"", {minimal, "sentinelcreate", apps}, {}},
         {minimal, "rmmnew", apps}},
        {{"sentinel_show -c mon5", {bin + "sentinel_show", "-d", apps, "-c", "mon5"}, {}},
         {"", {minimal, "sentinelshow", apps}, {}}},
        // Timer policies, tapes, node priority policies and ids on the group
        // repository (8 nodes, 50 groups, 300 resource rows).
        {{"schedule_admin -a add ...", {bin + "schedule_admin", "-o", groups, "-a", "add", "-n", "pol_min", "-r",
                                        "daily", "-h", "2", "-M", "30"}, {}},
         {"", {minimal, "timeradd", groups}, {}},
         {minimal, "rmtimer", groups}},
        {{"reel_create -n tape_min -d st0", {bin + "reel_create", "-o", groups, "-n", "tape_min", "-d", "st0"}, {}},
         {"", {minimal, "tapeadd", groups}, {}},
         {minimal, "rmtape", groups}},
        {{"hostrank_create -n npp_min ...", {bin + "hostrank_create", "-d", groups, "-n", "npp_min", "-v", "FreeMem",
                                             "-c", "highest"}, {}},
         {"", {minimal, "nppadd", groups}, {}},
         {minimal, "rmnpp", groups}},
        {{"numbering_audit", {bin + "numbering_audit"}, {}}, {"", {minimal, "audit", CL_DEFAULT_VYRDIR}, {}}},
        {{"ids_assign ORVEXgroup ORVEXresource", {bin + "ids_assign", "ORVEXgroup", "ORVEXresource"}, {},
          {std::string(CL_ENV_VYRDIR) + "=" + groups}},
         {"", {minimal, "idsgive", groups}, {}},
         {minimal, "idsclear", groups}},
        // Adapters and links: 8 adapters and 16 links stored.
        {{"linecard_create -A card_min ...", {bin + "linecard_create", "-D", groups, "-A", "card_min", "-n", "node1",
                                              "-d", "hdlc99"}, {}},
         {"", {minimal, "cardadd", groups}, {}},
         {minimal, "rmcard", groups}},
        {{"circuit_create -t x25 ...", {bin + "circuit_create", "-D", groups, "-t", "x25", "-L", "lnk_min", "-a",
                                        "card1", "-n", "999", "-x", "xpn"}, {}},
         {"", {minimal, "linkadd", groups}, {}},
         {minimal, "rmlink", groups}},
        {{"dlc_create -n dlc_min", {bin + "dlc_create", "-o", groups, "-n", "dlc_min"}, {}},
         {"", {minimal, "dlcadd", groups}, {}},
         {minimal, "rmdlc", groups}},
        {{"circuit_show -z", {bin + "circuit_show", "-D", groups, "-z"}, {}}, {"", {minimal, "linkshow", groups}, {}}},
        {{"linecard_show -l card1", {bin + "linecard_show", "-D", groups, "-l", "card1"}, {}},
         {"", {minimal, "cardshow", groups}, {}}},
        // The topology listings against the load alone.
        {{"topo_report", {bin + "topo_report"}, {}}, {"", {minimal, "load"}, {}}, {}, nullptr, true, kListingRatio},
        {{"host_show -c", {bin + "host_show", "-c"}, {}}, {"", {minimal, "load"}, {}}, {}, nullptr, true, kListingRatio},
        {{"endpoint_show -c", {bin + "endpoint_show", "-c"}, {}}, {"", {minimal, "load"}, {}}, {}, nullptr, true,
         kListingRatio},
        // The heartbeat modules and tuning.
        {{"hbdriver_create -o ether -g 61", {bin + "hbdriver_create", "-o", "ether", "-g", "61"}, {}, {},
          {bin + "hbdriver_create", "-o", "ether", "-g", "60"}},
         {"", {minimal, "nimchange"}, {}}},
        {{"hbdriver_show -c", {bin + "hbdriver_show", "-c"}, {}}, {"", {minimal, "nimshow"}, {}}},
        {{"hbtune_bump", {bin + "hbtune_bump"}, {}}, {"", {minimal, "tunebump"}, {}}},
        // Networks and global networks.
        {{"segment_admin -m -n net_ether_08 -o ...", {bin + "segment_admin", "-m", "-n", "net_ether_08", "-o",
                                                       "net_ether_x8", "-i", "ether"}, {}, {},
          {bin + "segment_admin", "-m", "-n", "net_ether_x8", "-o", "net_ether_08", "-i", "ether"}},
         {"", {minimal, "loadwrite"}, {}}},
        {{"segset_assign -u net_bench_gl:g1", {bin + "segset_assign", "-u", "net_bench_gl:g1"}, {}, {},
          {bin + "segset_assign", "-u", "net_bench_gl:g2"}},
         {"", {minimal, "segsetassign"}, {}}},
        {{"segset_show -a -c", {bin + "segset_show", "-a", "-c"}, {}}, {"", {minimal, "segsetshow"}, {}}},
    };
    // The heartbeat-layer export's seven reports against the load alone.
    for (const char *report : {"segment_show", "endpoint_show", "farm_show", "hbtune_show", "hostid_show",
                               "hbdriver_show", "level_compare"})
        rows.push_back({{std::string("topo_export -c -p ") + report,
                         {bin + "topo_export", "-d", dir, "-c", "-a", "-p", report}, {}},
                        {"", {minimal, "load"}, {}}, {}, nullptr, true, kListingRatio});
    if (node > 0)
        rows.push_back({{"host_define -a node8, refreshed", {bin + "host_define", "-a", "node8", "-p", "192.0.2.8"}, {}, {tuq_path}},
                        {"", {minimal, "hostdefine"}, {}},
                        {minimal, "rmnode8"},
                        nullptr,
                        false,
                        kGoalRatio,
                        &refresh_tuq});

    auto timed = [](Row &r, Program &p) {
        if (!r.prepare.empty()) run_once(r.prepare);
        return run_once(p.next(), p.env);
    };
    // Each row on its own: the command, its minimal program, /bin/true and
    // the refresh it is reported with, in turn for every round, then its
    // line, printed at once.  A figure taken off another is the median of
    // the differences of the same rounds.
    auto paired = [](const Program &a, const Program &b) {
        std::vector<double> d;
        for (size_t i = 0; i < a.ms.size() && i < b.ms.size(); ++i) d.push_back(a.ms[i] - b.ms[i]);
        return benchrun::median(d);
    };
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("8 nodes x 8 networks x 7 interfaces (no service labels), %d rounds, medians; each row with its "
                "own /bin/true\n",
                rounds);
    std::printf("%-34s %9s %9s %7s %9s %9s  %s\n", "command", "command", "minimal", "ratio", "/bin/true", "/true",
                "goal");
    // Each goal on its own: the ratio and the milliseconds.
    int judged = 0, ratio_met = 0, ms_met = 0;
    std::string ratio_missed, ms_missed_rows;
    for (size_t k = 0; k < rows.size(); ++k) {
        Row &r = rows[k];
        Program floor{"/bin/true", {"/bin/true"}, {}};
        Program *extra = r.less != nullptr ? r.less : r.beside;
        for (int warm = 0; warm < 3; ++warm) {
            timed(r, r.cmd);
            timed(r, r.ref);
            if (extra != nullptr) run_once(extra->argv, extra->env);
        }
        for (int i = 0; i < rounds; ++i) {
            r.cmd.ms.push_back(timed(r, r.cmd));
            r.ref.ms.push_back(timed(r, r.ref));
            if (extra != nullptr) extra->ms.push_back(run_once(extra->argv, extra->env));
            floor.ms.push_back(run_once(floor.argv));
        }
        const double c = r.less != nullptr ? paired(r.cmd, *r.less) : r.cmd.median(), m = r.ref.median();
        const double start_ms = floor.median();
        const bool row_ratio = c <= r.ratio * m, row_ms = c < kGoalMs;
        if (r.goal) {
            ++judged;
            ratio_met += row_ratio;
            ms_met += row_ms;
            if (!row_ratio) ratio_missed += (ratio_missed.empty() ? "" : ", ") + r.cmd.label;
        }
        char goals[64];
        std::snprintf(goals, sizeof goals, "%.1fx %s, %.0f ms %s", r.ratio, benchverdict::word(row_ratio), kGoalMs,
                      benchverdict::word(row_ms));
        std::printf("%-34s %7.2fms %7.2fms %6.2fx %7.2fms %8.2fx  %s\n", r.cmd.label.c_str(), c, m, c / m, start_ms,
                    c / start_ms, !r.goal ? "reported" : goals);
        if (extra != nullptr)
            std::printf("  %-32s %7.2fms  (\"%s\" through %s, the same rounds)\n", extra->label.c_str(),
                        extra->median(), NLK_REFRESH_COMMAND, CL_SHELL_PROG);
        if (k == 1) {
            // The minimal program makes the same change batched in place;
            // the command also locks, copies the class file, syncs and
            // renames it and writes its journal.
            const double scope = paired(r.cmd, r.ref);
            if (scope > 0)
                std::printf("  write scope of agentopt_edit (lock, copy and sync of the class file, journal, "
                            "rename): %.2f ms over the minimal program (median of the rounds' differences)\n",
                            scope);
            else
                std::printf("  write scope of agentopt_edit: no cost above the rounds' spread (median difference "
                            "%.2f ms)\n",
                            scope);
        }
    }
    if (node > 0) tuq_node_halt(node, 10000);
    benchverdict::line(ratio_met == judged,
                       "each command <= %.0fx its minimal program (listings %.1fx the load): %d of %d rows within%s%s",
                       kGoalRatio, kListingRatio, ratio_met, judged, ratio_missed.empty() ? "" : "; above: ",
                       ratio_missed.c_str());
    benchverdict::line(ms_met == judged, "each command < %.0f ms: %d of %d rows within", kGoalMs, ms_met, judged);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(groups, ec);
    fs::remove_all(resources, ec);
    fs::remove_all(apps, ec);
    return 0;
}
