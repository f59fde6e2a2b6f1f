// The simulated cluster itself: three nodes on two networks, brought up once
// per test process.  Every case leaves the cluster as it found it.
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clustersim.h"
#include "other_user.h"
#include "scratch_dir.h"
#include "stage.h"

namespace {

using clustersim::Cluster;
using clustersim::net_label;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

constexpr int kNodes = 3;
constexpr int kNets = 2;
constexpr const char *kProbePort = "7000";

std::string probe() { return SIM_PROBE_BIN; }

std::string text(const Result &r) {
    return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err;
}

std::set<std::string> interfaces() {
    std::set<std::string> out;
    if (struct if_nameindex *names = if_nameindex()) {
        for (struct if_nameindex *i = names; i->if_index; ++i) out.insert(i->if_name);
        if_freenameindex(names);
    }
    return out;
}

std::string mounts() {
    std::ifstream f("/proc/self/mountinfo");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool contains(const std::string &hay, const std::string &needle) {
    return hay.find(needle) != std::string::npos;
}

// Asks the probe on `host` from `node`; the answer is the node that served.
Result ask(Cluster &c, int node, const std::string &host, int ms = 2000) {
    return c.run(node, {probe(), "ask", host, kProbePort, std::to_string(ms)});
}

class SimCluster : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The cluster's state lies in the test scratch, whose first use
        // gives this process a mount namespace of its own: the mounts to
        // compare with are those of that namespace.
        ASSERT_FALSE(scratch::base().empty());
        machine_interfaces_ = interfaces();
        machine_mounts_ = mounts();
        stage_ = clustersim_test::staged_tree();
        if (stage_.empty()) return;
        clustersim::Options o;
        o.nodes = kNodes;
        o.nets = kNets;
        o.stage = stage_;
        auto t0 = std::chrono::steady_clock::now();
        cluster_ = std::make_unique<Cluster>(o);
        bring_up_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - t0)
                           .count();
    }
    static void TearDownTestSuite() {
        if (cluster_) {
            EXPECT_TRUE(cluster_->down()) << cluster_->error();
        }
        cluster_.reset();
    }
    void SetUp() override {
        ASSERT_FALSE(stage_.empty()) << "installing into <build>/stage failed";
        ASSERT_TRUE(cluster_ && cluster_->ok()) << (cluster_ ? cluster_->error() : "");
    }

    static Cluster &c() { return *cluster_; }

    // Starts the probe server on every node.
    static void serve_everywhere() {
        for (int i = 1; i <= kNodes; ++i) {
            Result r = c().run(i, {probe(), "serve", kProbePort});
            ASSERT_EQ(r.status, 0) << node_name(i) << " " << text(r);
        }
    }

    static inline std::unique_ptr<Cluster> cluster_;
    static inline std::string stage_, machine_mounts_;
    static inline std::set<std::string> machine_interfaces_;
    static inline long bring_up_ms_ = 0;
};

TEST_F(SimCluster, BringsUpQuickly) {
    RecordProperty("bring_up_ms", static_cast<int>(bring_up_ms_));
    std::printf("bring-up of %d nodes on %d networks: %ld ms\n", kNodes, kNets, bring_up_ms_);
    // Generous for a loaded two-core machine; the point is seconds, not tens.
    EXPECT_LT(bring_up_ms_, 10000);
    std::string status = c().status();
    for (int i = 1; i <= kNodes; ++i)
        EXPECT_TRUE(contains(status, node_name(i) + " running " + node_address(i, 0) + " " +
                                         node_address(i, 1) + "\n"))
            << status;
}

TEST_F(SimCluster, EachNodeHasItsNameAddressesAndHostsFile) {
    for (int i = 1; i <= kNodes; ++i) {
        SCOPED_TRACE(node_name(i));
        Result r = c().run(i, {"hostname"});
        EXPECT_EQ(r.out, node_name(i) + "\n") << text(r);
        r = c().run(i, {"ip", "-o", "-4", "addr", "show"});
        ASSERT_EQ(r.status, 0) << text(r);
        for (int k = 0; k < kNets; ++k)
            EXPECT_TRUE(contains(r.out, clustersim::node_interface(k) + "    inet " +
                                            node_address(i, k) + "/24"))
                << r.out;
        // Every name of every node resolves to its address on its network.
        for (int j = 1; j <= kNodes; ++j)
            for (int k = 0; k < kNets; ++k) {
                r = c().run(i, {"getent", "hosts", net_label(j, k)});
                EXPECT_TRUE(contains(r.out, node_address(j, k) + " ")) << net_label(j, k) << text(r);
            }
        r = c().run(i, {"sh", "-c", "grep '^nodelinkd[[:space:]]' /etc/services"});
        EXPECT_EQ(r.status, 0) << text(r);
    }
}

TEST_F(SimCluster, MachineSeesNoneOfTheSimulatorsInterfacesOrMounts) {
    EXPECT_EQ(interfaces(), machine_interfaces_);
    EXPECT_EQ(mounts(), machine_mounts_);
    // Inside a node: loopback and its own links only.
    Result r = c().run(1, {"ip", "-o", "link", "show"});
    int links = 0;
    for (char ch : r.out) links += ch == '\n';
    EXPECT_EQ(links, 1 + kNets) << r.out;
    // No way out: only the test networks are routed, and nothing else answers.
    r = c().run(1, {"ip", "-4", "route", "show"});
    EXPECT_EQ(r.out,
              "192.0.2.0/24 dev eth0 proto kernel scope link src 192.0.2.11 \n"
              "198.51.100.0/24 dev eth1 proto kernel scope link src 198.51.100.11 \n");
    r = c().run(1, {probe(), "ask", "203.0.113.1", kProbePort, "500"});
    EXPECT_TRUE(contains(r.err, "Network is unreachable")) << text(r);
}

TEST_F(SimCluster, NodesReachEachOtherByAddressAndNameOnEveryNetwork) {
    serve_everywhere();
    for (int from = 1; from <= kNodes; ++from)
        for (int to = 1; to <= kNodes; ++to)
            for (int k = 0; k < kNets; ++k)
                for (const std::string &host : {net_label(to, k), node_address(to, k)}) {
                    Result r = ask(c(), from, host);
                    EXPECT_EQ(r.out, node_name(to) + "\n")
                        << node_name(from) << " -> " << host << "\n" << text(r);
                }
}

TEST_F(SimCluster, CutLinkCarriesNothingUntilRestored) {
    serve_everywhere();
    struct Case {
        int net;  // -1: every network
        bool net0_passes, net1_passes;
    };
    for (const Case &cs : {Case{0, false, true}, Case{1, true, false}, Case{-1, false, false}}) {
        SCOPED_TRACE("cut network " + std::to_string(cs.net));
        ASSERT_TRUE(c().cut(2, cs.net)) << c().error();
        EXPECT_EQ(ask(c(), 1, net_label(2, 0), 500).status == 0, cs.net0_passes);
        EXPECT_EQ(ask(c(), 1, net_label(2, 1), 500).status == 0, cs.net1_passes);
        // The node sees a pulled cable: no carrier on its interface.
        Result r = c().run(2, {"ip", "-o", "link", "show", "eth0"});
        EXPECT_EQ(contains(r.out, "NO-CARRIER"), !cs.net0_passes) << r.out;
        // Other nodes are not affected.
        EXPECT_EQ(ask(c(), 1, net_label(3, 0), 500).out, "node3\n");
        EXPECT_TRUE(contains(c().status(), "node2 running")) << c().status();
        ASSERT_TRUE(c().restore(2, cs.net)) << c().error();
        for (int k = 0; k < kNets; ++k) {
            Result back = ask(c(), 1, net_label(2, k), 3000);
            EXPECT_EQ(back.out, "node2\n") << "after restore, network " << k << "\n" << text(back);
        }
    }
    EXPECT_FALSE(c().cut(2, 5));
    EXPECT_FALSE(c().cut(9));
}

TEST_F(SimCluster, StopEndsTheNodeAndStartBootsItAgain) {
    for (bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "power failure" : "clean shutdown");
        serve_everywhere();
        Result r = c().sh(3, "echo kept > /var/orvex/sim_mark && echo lost > $(mktemp /tmp/sim_mark.XXXXXX)");
        ASSERT_EQ(r.status, 0) << text(r);
        ASSERT_TRUE(c().stop(3, hard)) << c().error();
        EXPECT_TRUE(contains(c().status(), "node3 stopped")) << c().status();
        r = c().run(3, {"true"});
        EXPECT_EQ(r.status, 125) << text(r);
        EXPECT_TRUE(contains(r.err, "node3 is stopped")) << r.err;
        // Its addresses answer, but no process of the node is left to serve.
        r = ask(c(), 1, "node3", 1000);
        EXPECT_NE(r.status, 0) << text(r);
        EXPECT_TRUE(contains(r.err, "refused")) << r.err;

        ASSERT_TRUE(c().start(3)) << c().error();
        r = c().sh(3, "hostname; cat /var/orvex/sim_mark; ls /tmp; lstuq -s nodelinkdKW");
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_TRUE(contains(r.out, "node3\nkept\n Subsystem")) << r.out;
        EXPECT_TRUE(contains(r.out, "nodelinkdKW")) << r.out;
        EXPECT_EQ(ask(c(), 1, "node3-net1", 500).status, 1) << "the old probe came back";
        serve_everywhere();
        EXPECT_EQ(ask(c(), 1, "node3-net1").out, "node3\n");
    }
    EXPECT_TRUE(c().stop(3));
    EXPECT_TRUE(c().stop(3)) << "stopping a stopped node";
    EXPECT_TRUE(c().start(3));
}

TEST_F(SimCluster, CommandsReturnTheirStatusAndOutput) {
    struct Case {
        std::vector<std::string> argv;
        int timeout_ms;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {{"sh", "-c", "echo out; echo err >&2; exit 7"}, 5000, 7, "out\n", "err\n"},
        {{"sh", "-c", "kill -9 $$"}, 5000, 128 + SIGKILL, "", ""},
        {{"sh", "-c", "read line; echo \"[$line]\""}, 5000, 0, "[]\n", ""},
        {{"sh", "-c", "echo $PATH"}, 5000, 0,
         "/usr/bin:/usr/sbin:/bin:/sbin:/usr/kw/sbin/cluster:/usr/kw/sbin/cluster/utilities\n", ""},
        // The node's PID namespace: its init is process 1.
        {{"cat", "/proc/1/comm"}, 5000, 0, "tuqinit\n", ""},
        {{"no_such_command_here"}, 5000, 127, "",
         "clustersim: no_such_command_here: No such file or directory\n"},
        {{"sleep", "20"}, 300, 124, "", "clustersim: time-out: sleep\n"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.argv.back());
        Result r = c().run(2, cs.argv, cs.timeout_ms);
        EXPECT_EQ(r.status, cs.status) << text(r);
        EXPECT_EQ(r.out, cs.out);
        EXPECT_EQ(r.err, cs.err);
    }
    // A command that timed out leaves nothing running on the node.
    Result r = c().sh(2, "ps -e -o comm= | grep -c '^sleep$'");
    EXPECT_EQ(r.out, "0\n") << text(r);
}

TEST_F(SimCluster, ControllerRunsOnEveryNodeAndStartsTheDaemon) {
    for (int i = 1; i <= kNodes; ++i) {
        SCOPED_TRACE(node_name(i));
        Result r = c().run(i, {"lstuq", "-a"});
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_TRUE(contains(r.out, " nodelinkdKW ")) << r.out;
        // Its parent is the node's init (hwdev_sync ran before it, so its
        // own process id is not always 2).
        r = c().sh(i, "ps -e -o ppid=,comm= | grep tuqmstr");
        EXPECT_TRUE(contains(r.out, " 1 tuqmstr")) << "controller is not the init's child: " << r.out;
    }
    Result r = c().run(1, {"starttuq", "-s", "nodelinkdKW"});
    EXPECT_EQ(r.status, 0) << text(r);
    bool active = false;
    for (int i = 0; i < 50 && !active; ++i) {
        active = contains(c().run(1, {"lstuq", "-s", "nodelinkdKW"}).out, "active");
        if (!active) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(active);
    r = c().run(1, {"stoptuq", "-s", "nodelinkdKW"});
    EXPECT_EQ(r.status, 0) << text(r);
}

TEST_F(SimCluster, WritableLayersArePrivateToEachNode) {
    const std::string file = "/usr/kw/sbin/cluster/etc/sim_private";
    Result r = c().sh(1, "echo one > " + file + " && echo 192.0.2.99 extra >> /etc/hosts");
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(c().run(1, {"cat", file}).out, "one\n");
    EXPECT_NE(c().run(2, {"cat", file}).status, 0);
    EXPECT_FALSE(contains(c().run(2, {"cat", "/etc/hosts"}).out, "extra"));
    EXPECT_FALSE(std::filesystem::exists(stage_ + file));
    EXPECT_FALSE(std::filesystem::exists(file));
    r = c().sh(1, "rm " + file + " && sed -i '/extra/d' /etc/hosts");
    EXPECT_EQ(r.status, 0) << text(r);
}

// A device file made on a node is that node's; the machine's devices and
// the pseudo-terminals stay usable there.
TEST_F(SimCluster, DevicesMadeOnANodeAreItsOwn) {
    const std::string dev = "/dev/sim_private_dev";
    ASSERT_FALSE(std::filesystem::exists(dev)) << "left over on the machine";
    Result r = c().sh(1, "mknod " + dev + " c 61 0 && stat -c '%t' " + dev);
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "3d\n");
    EXPECT_NE(c().run(2, {"stat", dev}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(dev));
    r = c().sh(2, "echo x > /dev/null && test -c /dev/ptmx && grep -q ' /dev/pts ' /proc/self/mounts && "
                  "grep -q ' /dev/shm ' /proc/self/mounts && script -qc 'tty' /dev/null | grep -q /dev/pts/");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(c().run(1, {"rm", dev}).status, 0);
}

// Home directories are the node's own: what a node writes there reaches
// neither the machine nor another node.
TEST_F(SimCluster, HomeDirectoriesArePrivateToEachNode) {
    for (const std::string dir : {"/root", "/home"}) {
        const std::string file = dir + "/sim_private_home";
        ASSERT_FALSE(std::filesystem::exists(file)) << "left over on the machine: " << file;
        Result r = c().sh(1, "echo one > " + file);
        ASSERT_EQ(r.status, 0) << text(r);
        EXPECT_EQ(c().run(1, {"cat", file}).out, "one\n");
        EXPECT_NE(c().run(2, {"cat", file}).status, 0) << dir;
        EXPECT_FALSE(std::filesystem::exists(file)) << dir;
        EXPECT_EQ(c().run(1, {"rm", file}).status, 0);
    }
}

// The directories every user writes in are each node's own: what nobody
// (a FIFO) and root (a file) make there on node1 is neither on node2, nor
// where the simulator runs, nor on the machine.  So is what root makes
// anywhere else: a new top-level name, a name in "/opt" or "/srv" (the
// node's "/" is its own).  Node1's "/dev/shm" is empty again after a
// restart, as after a reboot.
TEST_F(SimCluster, SharedScratchDirectoriesArePrivateToEachNode) {
    // The machine's own tree, through the process that started the test.
    const std::string machine = "/proc/" + std::to_string(getppid()) + "/root";
    auto on = [](const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    };
    const struct {
        std::string dir;
        bool everyones;  // 1777, where nobody makes its FIFO
    } rows[] = {
        {"/dev/shm", true}, {"/tmp", true}, {"/var/tmp", true}, {"", false}, {"/opt", false}, {"/srv", false},
    };
    for (const auto &row : rows) {
        const std::string &dir = row.dir;
        SCOPED_TRACE(dir.empty() ? "/" : dir);
        const std::string fifo = dir + "/sim_private_fifo", file = dir + "/sim_private_file",
                          sub = dir + "/sim_private_dir";
        const std::vector<std::string> made =
            row.everyones ? std::vector<std::string>{fifo, file} : std::vector<std::string>{sub, file};
        for (const std::string &p : made) {
            ASSERT_FALSE(on(p)) << "left over where the simulator runs: " << p;
            ASSERT_FALSE(on(machine + p)) << "left over on the machine: " << p;
        }
        // Root's file in a directory every user writes is made under a name
        // of mktemp's and then linked to its place, which fails on anything
        // already there: root writes nothing through a name another user
        // could lay first.
        Result r = row.everyones
                       ? c().sh(1, otheruser::command() + "mkfifo " + fifo +
                                       " && t=$(mktemp " + dir + "/sim_private.XXXXXX) && echo one > $t && ln $t " +
                                       file + " && rm $t && stat -c '%a %U %F' " + dir + " " + fifo + " " + file)
                       : c().sh(1, "mkdir " + sub + " && echo one > " + file + " && cat " + file);
        ASSERT_EQ(r.status, 0) << text(r);
        if (row.everyones) {
            EXPECT_TRUE(contains(r.out, "1777 root directory\n")) << r.out;
            EXPECT_TRUE(contains(r.out, " nobody fifo\n")) << r.out;
        }
        for (const std::string &p : made) {
            EXPECT_NE(c().run(2, {"stat", p}).status, 0) << p;
            EXPECT_FALSE(on(p)) << p;
            EXPECT_FALSE(on(machine + p)) << p;
        }
        EXPECT_EQ(c().run(1, {"rm", "-r", made[0], made[1]}).status, 0);
    }
    Result left = c().run(1, {"mktemp", "/dev/shm/sim_private_boot.XXXXXX"});
    ASSERT_EQ(left.status, 0) << text(left);
    ASSERT_TRUE(c().stop(1)) << c().error();
    ASSERT_TRUE(c().start(1)) << c().error();
    Result r = c().sh(1, "find /dev/shm -mindepth 1; stat -c %a /dev/shm");
    EXPECT_EQ(r.out, "1777\n") << text(r);
    c().run(1, {"rm", "-f", left.out.substr(0, left.out.find('\n'))});
}

// ---- The program's refusals ----------------------------------------------

// The program's exit status for `args`, with CLUSTERSIM_STATE as `state`
// says (none when empty), whatever the caller of the test exported.
int sim_exit(const std::string &args, const std::string &state = "") {
    std::string cmd = (state.empty() ? "env -u CLUSTERSIM_STATE '" : "env CLUSTERSIM_STATE='" + state + "' '") +
                      std::string(clustersim::program()) + "' " + args + " 2>/dev/null";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ClusterSimProgram, RefusesBadRequests) {
    const std::string stage = " --stage " + std::string(CL_BUILD_DIR) + "/stage";
    const std::string none = " --state /root/clustersim.none";
    const struct {
        std::string args;
        int status;
        std::string state = "";  // CLUSTERSIM_STATE
    } cases[] = {
        {"up -n 1" + stage + none, 2},
        {"up -n 9" + stage + none, 2},
        {"up -n 3 --nets 3" + stage + none, 2},
        {"up -n 3" + none, 2},
        {"up -n 3 --stage /nonexistent" + none, 1},
        {"run" + none + " node1", 2},
        {"bogus" + none, 2},
        {"status", 2},
        {"status" + none, 1},
        {"status", 1, "/root/clustersim.none"},
        {"run node1 -- true", 125, "/root/clustersim.none"},
        {"cut" + none + " node1", 1},
        {"run" + none + " node1 -- true", 125},
        {"down" + none, 0},
    };
    for (const auto &cs : cases) EXPECT_EQ(sim_exit(cs.args, cs.state), cs.status) << cs.state << " " << cs.args;
    // Nothing of the refused bring-ups stays behind.
    EXPECT_FALSE(std::filesystem::exists("/root/clustersim.none/control"));
    std::error_code ec;
    std::filesystem::remove_all("/root/clustersim.none", ec);
}

TEST(ClusterSimProgram, ReportsAFailedBringUp) {
    // A stage without the controller: every node fails and nothing is left.
    char dir[] = "/tmp/clustersim-stage.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::filesystem::create_directories(std::string(dir) + "/usr/kw");
    std::filesystem::create_directories(std::string(dir) + "/etc");
    const auto before = interfaces();
    clustersim::Options o;
    o.nodes = 2;
    o.stage = dir;
    {
        Cluster c(o);
        EXPECT_FALSE(c.ok());
        EXPECT_TRUE(contains(c.error(), "node1: ")) << c.error();
        EXPECT_TRUE(contains(c.error(), "node2: ")) << c.error();
    }
    EXPECT_EQ(interfaces(), before);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// ---- Teardown ------------------------------------------------------------

// The namespaces a cluster made, as "type:[inode]" link texts.
std::set<std::string> cluster_namespaces(Cluster &c) {
    std::set<std::string> out;
    for (const char *ns : {"net", "mnt"}) {
        std::error_code ec;
        auto link = std::filesystem::read_symlink(
            "/proc/" + std::to_string(c.supervisor()) + "/ns/" + ns, ec);
        if (!ec) out.insert(link.string());
    }
    for (int i = 1; i <= c.nodes(); ++i) {
        Result r = c.run(i, {"readlink", "/proc/self/ns/net", "/proc/self/ns/uts",
                             "/proc/self/ns/mnt", "/proc/self/ns/pid"});
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) out.insert(line);
    }
    return out;
}

// Processes, or descriptors of processes, that still use one of them.
std::vector<std::string> users_of(const std::set<std::string> &namespaces) {
    std::vector<std::string> found;
    for (const auto &proc : std::filesystem::directory_iterator("/proc")) {
        std::string pid = proc.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        for (const char *sub : {"ns", "fd"}) {
            std::error_code ec;
            for (std::filesystem::directory_iterator it(proc.path() / sub, ec), end;
                 !ec && it != end; it.increment(ec)) {
                std::error_code lec;
                auto target = std::filesystem::read_symlink(it->path(), lec).string();
                if (!lec && namespaces.count(target))
                    found.push_back(pid + "/" + sub + " " + target);
            }
        }
    }
    return found;
}

std::string report_line(const std::set<std::string> &items) {
    std::string out;
    for (const auto &s : items) out += s + " ";
    return out;
}

enum class Ending { kDown, kOwnerKilled };

class SimTeardown : public ::testing::TestWithParam<Ending> {};

TEST_P(SimTeardown, LeavesNoNamespaceInterfaceMountOrProcess) {
    const std::string stage = clustersim_test::staged_tree();
    ASSERT_FALSE(stage.empty());
    const auto before_interfaces = interfaces();
    const std::string before_mounts = mounts();

    // The cluster's owner is a child process, so that it can be killed.
    // Close-on-exec: the report ends at the owner, not at the simulator's
    // processes, which inherit the owner's descriptors.
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        close(p[0]);
        clustersim::Options o;
        o.nodes = kNodes;
        o.nets = kNets;
        o.stage = stage;
        o.start_daemons = true;
        std::string report;
        {
            Cluster c(o);
            if (c.ok()) {
                report = c.state_dir() + "\n" + std::to_string(c.supervisor()) + "\n" +
                         report_line(cluster_namespaces(c)) + "\n";
                if (GetParam() == Ending::kDown) report += c.down() ? "down\n" : c.error() + "\n";
                else report += "waiting\n";
            } else {
                report = "error " + c.error() + "\n\n\n\n";
            }
            if (write(p[1], report.data(), report.size()) < 0) _exit(2);
            close(p[1]);
            if (GetParam() == Ending::kOwnerKilled) pause();
        }
        _exit(0);
    }
    close(p[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
        report.append(buf, static_cast<size_t>(n));
        if (std::count(report.begin(), report.end(), '\n') >= 4) break;
    }
    close(p[0]);
    if (GetParam() == Ending::kOwnerKilled) kill(owner, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(owner, &status, 0), owner);

    std::istringstream lines(report);
    std::string state, sup, ns_line, outcome;
    std::getline(lines, state);
    std::getline(lines, sup);
    std::getline(lines, ns_line);
    std::getline(lines, outcome);
    // (Not scratch::base(): its first call would move this process into a
    // mount namespace of its own, and its mounts compared below with it.)
    ASSERT_EQ(state.rfind(std::string(CL_BUILD_DIR) + "/test-scratch/clustersim.", 0), 0u) << report;
    std::set<std::string> namespaces;
    std::istringstream ns_words(ns_line);
    for (std::string w; ns_words >> w;) namespaces.insert(w);
    // Hub net and mount, four per node.
    EXPECT_EQ(namespaces.size(), 2u + 4u * kNodes) << ns_line;
    if (GetParam() == Ending::kDown) {
        EXPECT_EQ(outcome, "down");
    }

    // The kernel frees the namespaces once their last process is gone.
    std::vector<std::string> left;
    for (int i = 0; i < 100; ++i) {
        left = users_of(namespaces);
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(left.empty()) << left.size() << " users left, e.g. " << left.front();
    std::string stat;
    std::ifstream("/proc/" + sup + "/stat") >> stat >> stat >> stat;
    EXPECT_TRUE(stat.empty() || stat == "Z") << "supervisor " << sup << " still runs";
    EXPECT_EQ(interfaces(), before_interfaces);
    EXPECT_EQ(mounts(), before_mounts);

    // The state directory was in the owner's own scratch: it went with it,
    // and `down` finds nothing to do.
    EXPECT_FALSE(std::filesystem::exists(state)) << state;
    int rc = std::system(("'" + std::string(clustersim::program()) + "' down --state " + state).c_str());
    EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, SimTeardown,
                         ::testing::Values(Ending::kDown, Ending::kOwnerKilled),
                         [](const auto &info) {
                             return info.param == Ending::kDown ? "Down" : "OwnerKilled";
                         });

}  // namespace
