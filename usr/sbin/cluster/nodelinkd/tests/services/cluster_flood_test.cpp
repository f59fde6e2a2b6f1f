// A host without the key floods node2's daemon with slow connections that
// never log in (each feeds a LOGIN one byte every two seconds), or with
// connections that it closes at once; the local user nobody on node1 holds
// node2's room for node1's address.  node1 and
// node2 sign their messages (md5_aes) and hold the definition; node3 is the
// host: no key, no definition, its address in neither.  What such a host can
// hold of node2 is bounded (the caps and the login's deadline of
// nodelinkd.h), node1's commands still reach node2 during and after the
// flood, and a daemon whose process-id room runs out closes the connections
// it cannot serve instead of ending.  The nodes come up once; the cases run
// in order.
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "other_user.h"
#include "flood_lines.h"
#include "label_cluster.h"
#include "nodelinkd.h"
#include "suite.h"

namespace {

using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

constexpr int kMembers = 2;
constexpr int kHost = 3;  // the host without the key
using label_cluster::kAttack;
const std::string kNobody = otheruser::command();
const std::string kLog = label_cluster::kDaemonLog;
const std::string kStatus = "/root/flood.status", kStop = "/root/flood.stop", kOut = "/root/flood.out";
// Threads of node2's daemon that are no connection of the host: a login of
// node1 and a local request or two while the flood runs.
constexpr int kSlack = 4;

using clustersim_test::text;

// The pids group made for node2's daemon lives in the machine's cgroup tree
// (a node has no cgroup namespace of its own).  Its name holds this test
// process's id and start time: two runs at once keep to their own groups,
// and the group of a run that was killed (left empty, its daemon gone with
// the nodes) is removed by the next run at its start.
const std::string kGroupPrefix = "nlkd_flood_test";

struct PidsHierarchy {
    std::string root;  // empty: none here
    std::string own;   // the sed expression that reads a process's group from /proc/<pid>/cgroup
};

// A cgroup2 hierarchy at /sys/fs/cgroup that hands the pids controller to
// its groups, else the pids hierarchy of cgroup v1.
PidsHierarchy pids_hierarchy() {
    struct statfs fs{};
    if (statfs("/sys/fs/cgroup", &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC) {
        std::ifstream in("/sys/fs/cgroup/cgroup.subtree_control");
        for (std::string word; in >> word;)
            if (word == "pids") return {"/sys/fs/cgroup", "s/^0:://p"};
    }
    if (statfs("/sys/fs/cgroup/pids", &fs) == 0 && fs.f_type == CGROUP_SUPER_MAGIC)
        return {"/sys/fs/cgroup/pids", "s/^[0-9]*:pids://p"};
    return {};
}

// A process's start time (field 22 of its stat line), empty when it is gone.
std::string start_time(const std::string &pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    std::getline(in, line);
    const auto end = line.rfind(") ");
    if (end == std::string::npos) return {};
    std::istringstream fields(line.substr(end + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return {};
    return field;
}

std::string own_group_name() {
    const std::string pid = std::to_string(getpid());
    return kGroupPrefix + "." + pid + "." + start_time(pid);
}

// Removes the groups of runs that have ended ("<prefix>.<pid>.<start>"
// whose process is gone or another, and the one name older runs used).
// rmdir takes only an empty group: one that holds a process stays.  The
// names removed.
std::vector<std::string> sweep_ended_groups(const std::string &root) {
    std::vector<std::string> removed;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        bool ended = name == kGroupPrefix;
        if (name.rfind(kGroupPrefix + ".", 0) == 0) {
            const std::string rest = name.substr(kGroupPrefix.size() + 1);
            const auto dot = rest.find('.');
            ended = dot == std::string::npos || start_time(rest.substr(0, dot)) != rest.substr(dot + 1);
        }
        if (ended && rmdir(entry.path().c_str()) == 0) removed.push_back(name);
    }
    return removed;
}

// Moves every process of the group `group` into `back` (a group of the
// same hierarchy) and removes the group, again and again until it is gone,
// for `bound` at the most: rmdir fails (EBUSY) while any process is still
// in the group, one the daemon forked meanwhile, one still ending, or one
// that cannot be moved.  An empty string once the group is gone (or never
// was), else what kept it.  `tries` counts the removals tried.
std::string remove_group(const std::string &group, const std::string &back,
                         std::chrono::milliseconds bound = std::chrono::minutes(1),
                         std::atomic<int> *tries = nullptr) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        std::string left;
        {
            std::ifstream procs(group + "/cgroup.procs");
            for (std::string p; procs >> p;) {
                std::ofstream(back + "/cgroup.procs") << p << "\n";
                left += " " + p;
            }
        }
        const int rc = rmdir(group.c_str());
        const int err = errno;
        if (tries) ++*tries;
        if (rc == 0 || err == ENOENT) return {};
        if (std::chrono::steady_clock::now() > until)
            return "cannot remove " + group + ": " + std::strerror(err) +
                   (left.empty() ? std::string(" (no process listed in it)") : "; processes in it:" + left);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

class Flood : public clustersim_test::Suite<Flood> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kHost;
        if (!bring_up(o)) return;
        Result k = label_cluster::new_key(c(), 1);
        if (k.status != 0) return setup_failed("key: " + text(k));
        for (int i = 1; i <= kMembers; ++i) {
            Result r = c().sh(i, label_cluster::define("flood", i, kMembers, "", k.out));
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        if (!clustersim_test::reachable(c(), 1, 2)) return setup_failed("node1 cannot reach node2");
        ready_ = true;
    }

    static bool holds(int node, const std::string &script, int ms = 30000) {
        return clustersim_test::holds(c(), node, script, ms);
    }
    static std::string daemon_pid() {
        std::string pid = c().sh(2, "pidof nodelinkd").out;
        return pid.substr(0, pid.find('\n'));
    }
    static int tasks(const std::string &pid) {
        return std::atoi(c().sh(2, "ls /proc/" + pid + "/task | wc -l").out.c_str());
    }
    static int log_lines() { return std::atoi(c().sh(2, "wc -l < " + kLog).out.c_str()); }
    // The connections counted by node2's lines containing `what` after line
    // `from` of its main log.
    static std::string lines_after(int from) {
        return c().sh(2, "tail -n +" + std::to_string(from + 1) + " " + kLog).out;
    }
    static long logged(int from, const std::string &what) { return floodlines::counted(lines_after(from), what); }
    // The flooder's counts (its status line) on the host.
    static std::map<std::string, long> flood_status() {
        std::map<std::string, long> m;
        std::istringstream in(c().sh(kHost, "cat " + kStatus + " 2>/dev/null").out);
        for (std::string kv; in >> kv;)
            if (auto eq = kv.find('='); eq != std::string::npos) m[kv.substr(0, eq)] = std::atol(kv.c_str() + eq + 1);
        return m;
    }
    // Starts the flooder on the host: `count` connections, `per_second`,
    // from the host's `sources` (comma-separated) when given.
    static void start_flood(int count, int per_second, const std::string &sources = "") {
        Result r = c().sh(kHost, "rm -f " + kStatus + " " + kStop + " && setsid " + kAttack + " flood " +
                                     node_address(2, 0) + " " + std::to_string(NLK_DEFAULT_TCP_PORT) + " " +
                                     std::to_string(count) + " " + std::to_string(per_second) + " 2000 " + kStop +
                                     " " + kStatus + " " + sources + " >" + kOut + " 2>&1 </dev/null &");
        ASSERT_EQ(r.status, 0) << text(r);
    }
    // Waits until the flooder has made all its connections and node2 has
    // closed every one, then stops it.
    static void end_flood(int count, int ms) {
        EXPECT_TRUE(holds(kHost, "grep -q 'made=" + std::to_string(count) + " open=0 ' " + kStatus, ms))
            << c().sh(kHost, "cat " + kStatus).out;
        c().sh(kHost, "touch " + kStop);
        EXPECT_TRUE(holds(kHost, "! pidof nlk_attack >/dev/null")) << "the flooder did not end";
    }
    // Keeps the largest thread count of the process in /root/tasks.max on
    // node2 until the file /root/tasks.stop exists.
    static void watch_tasks(const std::string &pid) {
        Result r = c().sh(2, "rm -f /root/tasks.stop; echo 0 > /root/tasks.max; setsid sh -c 'm=0; "
                             "while [ ! -e /root/tasks.stop ] && [ -d /proc/" + pid + " ]; do "
                             "n=$(ls /proc/" + pid + "/task | wc -l); "
                             "if [ $n -gt $m ]; then m=$n; echo $m > /root/tasks.max; fi; sleep 0.05; done' "
                             ">/dev/null 2>&1 </dev/null &");
        ASSERT_EQ(r.status, 0) << text(r);
    }
    // True once node2's lines after line `from` count, for each text, the
    // connections given.
    static bool counted_in_log(int from, const std::map<std::string, long> &want) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(NLK_REFUSAL_LOG_INTERVAL + 10);
        for (;;) {
            bool all = true;
            for (const auto &[what, n] : want) all = all && logged(from, what) == n;
            if (all) return true;
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (const auto &[what, n] : want)
            ADD_FAILURE() << "'" << what << "': " << logged(from, what) << " in the log, " << n << " seen";
        return false;
    }
    static int tasks_max() {
        c().sh(2, "touch /root/tasks.stop");
        return std::atoi(c().sh(2, "cat /root/tasks.max").out.c_str());
    }
    // node1 starts anew while the flood runs: it must log in to node2 and
    // its command answer before the flooder has made all its connections.
    static void node1_logs_in_during_the_flood(int count) {
        ASSERT_TRUE(clustersim_test::stop_daemon(c(), 1));
        ASSERT_EQ(c().sh(1, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
        EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2, 20000));
        EXPECT_LT(flood_status()["made"], count) << "the command did not run during the flood";
    }
    // The flooder's counts and node2's thread counts, on the test's output.
    static void show(std::map<std::string, long> &s, int before, int most) {
        std::printf("flood: made %ld, refused %ld, held %ld, failed %ld, longest %ld ms; node2's daemon: %d threads "
                    "before, at most %d\n",
                    s["made"], s["refused"], s["held"], s["failed"], s["longest_ms"], before, most);
    }
};

// 2,500 slow connections from the host, 100 a second.  node2 gives at most
// NLK_MAX_PENDING_LOGINS_PER_ADDR of them a thread at a time, closes the rest
// at once, and closes each that it took once the login's deadline has
// passed; node1, restarted while the flood runs, logs in to node2 and its
// command answers, during the flood and after it.  Every connection is
// accounted for: refused at once (as many as node2's lines count) or held
// until the deadline.
TEST_F(Flood, SlowConnectionsOfAHostWithoutTheKeyHoldLittle) {
    constexpr int kCount = 2500;
    const std::string pid = daemon_pid();
    ASSERT_FALSE(pid.empty());
    const int before = tasks(pid);
    const int from = log_lines();
    watch_tasks(pid);
    start_flood(kCount, 100);
    // Under way: node2 refuses the host's connections beyond its cap.
    ASSERT_TRUE(holds(kHost, "grep -Eq 'made=(1[0-9]{3}) ' " + kStatus, 60000))
        << c().sh(kHost, "cat " + kStatus + " " + kOut).out;
    EXPECT_GT(flood_status()["refused"], 0);
    // node1 starts anew and must log in to node2 during the flood.
    ASSERT_NO_FATAL_FAILURE(node1_logs_in_during_the_flood(kCount));

    end_flood(kCount, 120000);
    const int most = tasks_max();
    std::map<std::string, long> s = flood_status();
    show(s, before, most);
    EXPECT_EQ(s["failed"], 0);
    EXPECT_EQ(s["refused"] + s["held"], kCount);
    // The cap was reached, and never passed.
    EXPECT_GE(s["held"], NLK_MAX_PENDING_LOGINS_PER_ADDR);
    EXPECT_GE(most, before + NLK_MAX_PENDING_LOGINS_PER_ADDR);
    EXPECT_LE(most, before + NLK_MAX_PENDING_LOGINS_PER_ADDR + kSlack);
    // However slowly fed, no login outlives its deadline (the sweep runs at
    // least once a second).
    EXPECT_LE(s["longest_ms"], (NLK_LOGIN_DEADLINE + 2) * 1000L);
    // node2's log counts the same connections, in few lines; the last line
    // of a burst comes once the burst is over.
    const std::string refused = "connections wait for their login", late = "Login not done in time";
    EXPECT_TRUE(counted_in_log(from, {{refused, s["refused"]}, {late, s["held"]}}));
    const int lines = log_lines() - from;
    EXPECT_LT(lines, 100) << c().sh(2, "tail -n " + std::to_string(lines) + " " + kLog).out;
    // After it: the same daemon, and node1's commands still answer.
    EXPECT_EQ(daemon_pid(), pid);
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2));
}

// The same from five addresses of the host, 1,000 connections: together
// they hold no more than NLK_MAX_PENDING_LOGINS, and node1, whose address
// the definition holds, still logs in while they do.
TEST_F(Flood, HostsWithManyAddressesHoldNoMoreThanTheTotal) {
    constexpr int kCount = 1000;
    std::string sources;
    for (int i = 0; i < 5; ++i) {
        const std::string a = std::string(clustersim::kNetPrefix[0]) + std::to_string(101 + i);
        ASSERT_EQ(c().sh(kHost, "ip addr replace " + a + "/24 dev eth0").status, 0);
        sources += (i == 0 ? "" : ",") + a;
    }
    const std::string pid = daemon_pid();
    ASSERT_FALSE(pid.empty());
    const int before = tasks(pid);
    const int from = log_lines();
    watch_tasks(pid);
    start_flood(kCount, 100, sources);
    // The total is taken (NLK_MAX_PENDING_LOGINS held) before node1 starts
    // anew.
    ASSERT_TRUE(holds(2, "grep -q 'wait for their login (" + std::to_string(NLK_MAX_PENDING_LOGINS) + " in all' " +
                             kLog, 60000))
        << c().sh(kHost, "cat " + kStatus + " " + kOut).out;
    ASSERT_NO_FATAL_FAILURE(node1_logs_in_during_the_flood(kCount));
    end_flood(kCount, 120000);
    const int most = tasks_max();
    std::map<std::string, long> s = flood_status();
    show(s, before, most);
    EXPECT_EQ(s["refused"] + s["held"], kCount);
    EXPECT_GE(most, before + NLK_MAX_PENDING_LOGINS);
    EXPECT_LE(most, before + NLK_MAX_PENDING_LOGINS + kSlack);
    EXPECT_LE(s["longest_ms"], (NLK_LOGIN_DEADLINE + 2) * 1000L);
    EXPECT_TRUE(counted_in_log(from, {{"connections wait for their login", s["refused"]},
                                      {"Login not done in time", s["held"]}}));
    EXPECT_EQ(daemon_pid(), pid);
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2));
}

// The daemon's process-id room bounded (a pids cgroup made for it, four
// tasks above what it runs): the host's connections beyond the room get no
// thread and are closed, and so is a local user's connection to a local
// socket made reachable by mistake; the daemon stays up and serves node1.
TEST_F(Flood, DaemonWithoutRoomForThreadsClosesConnectionsAndStaysUp) {
    constexpr int kCount = 300;
    const std::string pid = daemon_pid();
    ASSERT_FALSE(pid.empty());
    const PidsHierarchy pids = pids_hierarchy();
    if (pids.root.empty()) GTEST_SKIP() << "no pids cgroup (cgroup2 with the pids controller, or cgroup v1) here";
    for (const std::string &name : sweep_ended_groups(pids.root))
        std::printf("removed the group of an ended run: %s\n", name.c_str());
    const std::string group = pids.root + "/" + own_group_name();
    Result made = c().sh(2, "pid=" + pid + "; g=" + group + "\n"
                            "orig=$(sed -n '" + pids.own + "' /proc/$pid/cgroup) && mkdir $g && "
                            "echo $pid > $g/cgroup.procs && "
                            "echo $(($(cat $g/pids.current) + 4)) > $g/pids.max && echo \"made $orig\"");
    // Whatever happens below, the group goes and the daemon returns (moved
    // by this process, which sees the machine's process ids); a group left
    // in the machine's tree fails the case.
    struct Restore {
        std::string root, group, orig;
        ~Restore() {
            const std::string left = remove_group(group, root + orig);
            if (!left.empty()) {
                std::fprintf(stderr, "the machine's cgroup tree keeps this test's group: %s\n", left.c_str());
                ADD_FAILURE() << left;
            }
            c().sh(2, "chmod 600 " NLK_LOCAL_SOCKET);
        }
    } restore{pids.root, group, made.out.rfind("made ", 0) == 0 ? made.out.substr(5, made.out.size() - 6) : "/"};
    ASSERT_EQ(made.out.rfind("made /", 0), 0u) << text(made);
    const int from = log_lines();
    start_flood(kCount, 100);
    ASSERT_TRUE(holds(kHost, "grep -Eq 'made=([5-9][0-9]|[1-9][0-9]{2}) ' " + kStatus, 60000))
        << c().sh(kHost, "cat " + kStatus + " " + kOut).out;
    // A local user at the local socket, opened to all by mistake, while
    // the room is taken: refused before any thread.
    Result local = c().sh(2, "chmod 666 " NLK_LOCAL_SOCKET " && for i in $(seq 20); do " + kNobody + kAttack + " knock local " NLK_LOCAL_SOCKET " 1; done; "
                             "chmod 600 " NLK_LOCAL_SOCKET);
    EXPECT_EQ(local.status, 0) << text(local);
    end_flood(kCount, 90000);
    std::map<std::string, long> s = flood_status();
    std::printf("flood: made %ld, refused %ld, held %ld, failed %ld, longest %ld ms\n", s["made"], s["refused"],
                s["held"], s["failed"], s["longest_ms"]);
    EXPECT_EQ(s["refused"] + s["held"], kCount);
    EXPECT_GT(s["refused"], 0);
    EXPECT_TRUE(counted_in_log(from, {{"No thread for a connection (pthread_create=11", s["refused"]}}));
    EXPECT_EQ(c().sh(2, "tail -n +" + std::to_string(from + 1) + " " + kLog +
                            " | grep -c 'Local connection from a user other than root refused'")
                  .out,
              "20\n");
    EXPECT_EQ(daemon_pid(), pid);
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2));
}

// 1,000 connections of the host that close at once, as a scan does: node2's
// log gains a few lines, not one for each, and they count every connection
// (refused at the caps, or "Message must be LOGIN" with nothing read; the
// members' own address searches may add a few of the same kinds meanwhile);
// one line counts many.  node1 still reaches node2.
TEST_F(Flood, ConnectionsClosedAtOnceWriteFewLines) {
    constexpr int kCount = 1000, kOthers = 50;
    const int from = log_lines();
    Result r = c().run(kHost, {kAttack, "knock", node_address(2, 0), std::to_string(NLK_DEFAULT_TCP_PORT),
                                std::to_string(kCount)},
                       300000);
    ASSERT_EQ(r.status, 0) << text(r);
    ASSERT_EQ(r.out, "done\n");
    const std::string not_login = "Message must be LOGIN", refused = "connections wait for their login";
    // The last line of a burst comes once the burst is over.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(NLK_REFUSAL_LOG_INTERVAL + 30);
    while (logged(from, not_login) + logged(from, refused) < kCount && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int lines = log_lines() - from;
    const std::string added = lines_after(from);
    std::printf("connect-and-close: %d connections, %d lines, %ld counted as not LOGIN, %ld refused at the caps\n",
                kCount, lines, logged(from, not_login), logged(from, refused));
    EXPECT_GE(logged(from, not_login) + logged(from, refused), kCount) << added;
    EXPECT_LE(logged(from, not_login) + logged(from, refused), kCount + kOthers) << added;
    EXPECT_LT(lines, 40) << added;
    // A counted line: one line for many connections, naming the host.
    EXPECT_TRUE(floodlines::one_line_counts_many(added, "ERROR: Message must be LOGIN,message received = ",
                                                 node_address(kHost, 0)))
        << added;
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2));
}

// The local user nobody on node1 holds 40 connections to node2 from node1's
// address, each that node2 closes made anew at once; node1's daemon starts
// anew and its remote command reaches node2 while they are held.  nobody's
// connections come from unprivileged ports, which no member's login uses:
// node2 holds as many of them as of any host outside (its cap for one
// address), beside node1's own login.
TEST_F(Flood, LocalUserOfAMemberDoesNotKeepItFromLoggingIn) {
    constexpr int kHeld = 40;
    const std::string member = node_address(1, 0);
    // nobody's status file in a directory of nobody's inside one of root's;
    // the stop file is root's.
    Result d = c().sh(1, "d=$(mktemp -d) && chmod 755 $d && mkdir $d/nobody && chown 65534:65534 $d/nobody && "
                         "printf %s $d");
    ASSERT_EQ(d.status, 0) << text(d);
    const std::string dir = d.out, status = dir + "/nobody/status", stop = dir + "/stop";
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            c().sh(1, "touch " + dir + "/stop; for i in $(seq 100); do pidof nlk_attack >/dev/null || break; "
                      "sleep 0.1; done; rm -rf " + dir);
        }
    } cleanup{dir};
    Result start = c().sh(1, "setsid " + kNobody + kAttack + " hold " +
                                 node_address(2, 0) + " " + std::to_string(NLK_DEFAULT_TCP_PORT) + " " +
                                 std::to_string(kHeld) + " 2000 " + stop + " " + status +
                                 " >/dev/null 2>&1 </dev/null &");
    ASSERT_EQ(start.status, 0) << text(start);
    // node2's connections from node1's address at unprivileged ports: held
    // by node2's threads (established), not refused.
    const std::string established =
        "ss -Htn state established '( sport = :" + std::to_string(NLK_DEFAULT_TCP_PORT) + " )'";
    auto held_by_node2 = [&] { return floodlines::from_unprivileged_ports(c().sh(2, established).out, member); };
    auto full = [&] { return held_by_node2() >= NLK_MAX_PENDING_LOGINS_PER_ADDR; };
    // nobody fills node2's room for node1's address: the cap is reached,
    // the connections beyond it refused.
    const std::string refused = "grep -q 'wait for their login (.* from " + member + " (unprivileged ports)' " + kLog;
    bool filled = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !filled && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        filled = full() && c().sh(2, refused).status == 0;
    ASSERT_TRUE(filled)
        << c().sh(1, kNobody + "cat " + status).out << c().sh(2, "tail -n 20 " + kLog).out;
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 1));
    ASSERT_EQ(c().sh(1, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2, 60000)) << c().sh(2, "tail -n 30 " + kLog).out;
    // nobody's connections are still held.
    EXPECT_TRUE(full()) << held_by_node2() << "\n" << c().sh(2, established).out;
    // Read as nobody: the file is nobody's.
    Result s = c().sh(1, kNobody + "cat " + status);
    std::printf("nobody: %s", s.out.c_str());
    EXPECT_NE(s.out.find("failed=0 "), std::string::npos) << s.out;
}

// The pids group goes from the machine's tree only once no process is left
// in it, and one that cannot go is reported with what keeps it.  Here the
// process cannot be moved out (the group to move it to is missing), as one
// still ending cannot: the group stays while it lives, and the removal,
// which keeps trying, takes the group as soon as it has ended.
TEST(FloodGroup, TheGroupGoesOnceItsLastProcessHasEndedAndIsReportedUntilThen) {
    const PidsHierarchy pids = pids_hierarchy();
    if (pids.root.empty()) GTEST_SKIP() << "no pids cgroup (cgroup2 with the pids controller, or cgroup v1) here";
    for (const std::string &name : sweep_ended_groups(pids.root))
        std::printf("removed the group of an ended run: %s\n", name.c_str());
    const std::string group = pids.root + "/" + own_group_name(), nowhere = group + ".missing";
    ASSERT_EQ(mkdir(group.c_str(), 0755), 0) << group << ": " << std::strerror(errno);
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        char c;
        _exit(read(go[0], &c, 1) == 0 ? 0 : 1);
    }
    close(go[0]);
    // Whatever fails below, the child ends and the group goes.
    struct Cleanup {
        pid_t child;
        int go;
        std::string group;
        ~Cleanup() {
            if (go >= 0) close(go);
            if (child > 0) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
            const std::string left = remove_group(group, "/nonexistent");
            if (!left.empty()) ADD_FAILURE() << left;
        }
    } cleanup{child, go[1], group};
    ASSERT_GT(child, 0);
    std::ofstream(group + "/cgroup.procs") << child << "\n";
    {
        std::ifstream procs(group + "/cgroup.procs");
        std::string listed;
        ASSERT_TRUE(procs >> listed && listed == std::to_string(child)) << "the child is not in " << group;
    }
    const std::string held = remove_group(group, nowhere, std::chrono::milliseconds(300));
    EXPECT_NE(held.find(std::strerror(EBUSY)), std::string::npos) << held;
    EXPECT_NE(held.find("processes in it: " + std::to_string(child)), std::string::npos) << held;
    EXPECT_TRUE(std::filesystem::is_directory(group)) << "removed while its process lived";

    std::atomic<int> tries{0};
    std::string left = "the removal did not end";
    std::thread remover([&] { left = remove_group(group, nowhere, std::chrono::minutes(1), &tries); });
    // The removal was refused at least once before the child ends.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (tries < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int refused = tries;
    EXPECT_TRUE(std::filesystem::is_directory(group));
    close(cleanup.go);
    cleanup.go = -1;
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    cleanup.child = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    remover.join();
    EXPECT_GE(refused, 2) << "the removal never tried while the child lived";
    EXPECT_EQ(left, "");
    EXPECT_FALSE(std::filesystem::exists(group)) << "the group stays in the machine's tree";
}

}  // namespace

