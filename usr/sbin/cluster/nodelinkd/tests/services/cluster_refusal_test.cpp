// Refusals of logins that have not shown the cluster's key, in node2's log
// of a simulated cluster: each kind of line is counted (a few lines for
// hundreds of connections), names every address of its burst with its
// count, and a member's refusal among a host's many stays named.  What hosts
// outside hold of node2 is bounded even when they hold many of the
// definition's service labels, while the members' own logins and address
// searches go on.
//
// Suite Refusals (md5_aes): node1 and node2 share the key; node3 is a member
// of the definition holding another key; node4 is a host without key or
// definition, with an address of its own outside (kOutside) and the 40
// service labels that every definition holds (set A) on its interface.
// node1's definition has 40 more service labels (set B) that node2's lacks
// and node2's interface carries, as between a change and the next
// synchronisation.  node2 traces (its diagnostic log shows the address
// queries it answered).  The cases run in order.
//
// Suite Md5_3des: node1 and node2 sign with md5_3des; node3 is the host.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "label_cluster.h"
#include "nodelinkd.h"
#include "suite.h"

namespace {

using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;
using clustersim_test::text;
using label_cluster::address;
using label_cluster::kAttack;
using label_cluster::kPort;

const std::string kLog = label_cluster::kDaemonLog;
const std::string kDiag = label_cluster::kDaemonDiag;
constexpr int kLabels = 40;
constexpr int kSetA = 100, kSetB = 200;  // the labels' first host numbers
constexpr int kLogins = 300;             // each refused login kind's count

const std::string kOutside = address(66);

// The free service-label stanzas of set `first` (names "<prefix>1" ...).
std::string service_labels(int first, const std::string &prefix) {
    std::string s;
    for (int i = 0; i < kLabels; ++i) s += label_cluster::service_label(prefix + std::to_string(i + 1), address(first + i), "");
    return s;
}

std::string label_list(int first) { return label_cluster::addresses(first, kLabels); }

// The log lines of one node, from line `from` on, and what they count.
struct LogView {
    clustersim::Cluster &c;
    int node;
    int lines() { return std::atoi(c.sh(node, "wc -l < " + kLog).out.c_str()); }
    std::string after(int from) { return c.sh(node, "tail -n +" + std::to_string(from + 1) + " " + kLog).out; }
    // The lines after `from` that hold `what`.
    std::vector<std::string> holding(int from, const std::string &what) {
        std::vector<std::string> out;
        std::istringstream in(after(from));
        for (std::string l; std::getline(in, l);)
            if (l.find(what) != std::string::npos) out.push_back(l);
        return out;
    }
    // The connections the lines holding `what` count ("N connection(s)").
    long counted(int from, const std::string &what) {
        long n = 0;
        for (const std::string &l : holding(from, what)) {
            const auto at = l.find(" connection(s) closed");
            if (at == std::string::npos) continue;
            const auto sp = l.rfind(' ', at - 1);
            n += std::atol(l.substr(sp + 1, at - sp - 1).c_str());
        }
        return n;
    }
    // Waits until the lines holding `what` count at least `n` (the last
    // line of a burst comes once its interval is over).
    bool count_reaches(int from, const std::string &what, long n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(NLK_REFUSAL_LOG_INTERVAL + 20);
        while (counted(from, what) < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return counted(from, what) >= n;
    }
};

// Checks the lines of one kind after `from`: every one a counted line,
// together counting `n` (at least `n` with `at_least`), few of them.
void expect_counted_kind(LogView &log, int from, const std::string &what, long n, bool at_least = false) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(log.count_reaches(from, what, n)) << log.after(from);
    const std::vector<std::string> lines = log.holding(from, what);
    if (at_least)
        EXPECT_GE(log.counted(from, what), n);
    else
        EXPECT_EQ(log.counted(from, what), n);
    EXPECT_LE(lines.size(), 8u) << log.after(from);
    for (const std::string &l : lines) EXPECT_NE(l.find(" connection(s) closed"), std::string::npos) << l;
}

// True when the counted line `l` names `addr`: as its last address ("from
// A)", "from A (unprivileged ports)") or in its list of addresses.
bool names(const std::string &l, const std::string &addr) {
    for (const std::string &t : {"from " + addr + ")", "from " + addr + " (", " " + addr + " ("})
        if (l.find(t) != std::string::npos) return true;
    return false;
}

// True when some line holding `what` after `from` names `addr`.
bool named(LogView &log, int from, const std::string &what, const std::string &addr) {
    for (const std::string &l : log.holding(from, what))
        if (names(l, addr)) return true;
    return false;
}

class Refusals : public clustersim_test::Suite<Refusals> {
protected:
    static constexpr int kMembers = 3, kHost = 4, kWrongKey = 3;

    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kHost;
        if (!bring_up(o)) return;
        Result k = label_cluster::new_key(c(), 1);
        if (k.status != 0) return setup_failed("key: " + text(k));
        Result other = label_cluster::new_key(c(), kWrongKey, "/root/key1");
        if (other.status != 0) return setup_failed("other key: " + text(other));
        for (int i = 1; i <= kMembers; ++i) {
            const std::string labels = service_labels(kSetA, "svca") + (i == 1 ? service_labels(kSetB, "svcb") : "");
            Result r = c().sh(i, label_cluster::define("refusal", i, kMembers, labels,
                                                       i == kWrongKey ? other.out : k.out, "", i == 2 ? " -a -d" : ""));
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        Result host = c().sh(kHost, label_cluster::carry(label_list(kSetA) + "," + kOutside));
        if (host.status != 0) return setup_failed("host: " + text(host));
        Result b = c().sh(2, label_cluster::carry(label_list(kSetB)));
        if (b.status != 0) return setup_failed("node2's labels: " + text(b));
        if (!clustersim_test::reachable(c(), 1, 2)) return setup_failed("node1 cannot reach node2");
        ready_ = true;
    }

    static bool holds(int node, const std::string &script, int ms = 30000) {
        return clustersim_test::holds(c(), node, script, ms);
    }
    static LogView node2_log() { return {c(), 2}; }
    static std::string daemon_pid() {
        std::string pid = c().sh(2, "pidof nodelinkd").out;
        return pid.substr(0, pid.find('\n'));
    }
    static int tasks(const std::string &pid) {
        return std::atoi(c().sh(2, "ls /proc/" + pid + "/task | wc -l").out.c_str());
    }
};

// The host's logins with an echo signed by no key, and without any
// signature, 300 each from its outside address, while node3 (a member with
// another key) asks node2 for a command: node2 refuses them all in a few
// counted lines, and names node3's address beside the host's.  node1's
// commands reach node2 meanwhile.
TEST_F(Refusals, SignatureRefusalsAreCountedAndNameEachAddress) {
    LogView log = node2_log();
    const int from = log.lines();
    const std::string login = kAttack + " login " + node_address(2, 0) + " node1 node2 300 --from " + kOutside +
                              " --repeat " + std::to_string(kLogins);
    Result start = c().sh(kHost, "rm -f /root/logins.* && (setsid sh -c '" + login + " > /root/logins.wrong; " + login +
                                     " --no-signature > /root/logins.none; touch /root/logins.done' "
                                     ">/dev/null 2>&1 </dev/null &)");
    ASSERT_EQ(start.status, 0) << text(start);
    ASSERT_TRUE(holds(2, "grep -q 'Cannot verify signature' " + kLog, 30000)) << log.after(from);
    // node3 with another key, during the host's logins: refused, and its
    // daemon's logins counted with the host's.
    Result member = c().run(kWrongKey, {NLK_HOSTCMD_RUN_PROG, "-n", "node2", "hostname"}, 30000);
    EXPECT_NE(member.status, 0) << text(member);
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2));
    ASSERT_TRUE(holds(kHost, "test -e /root/logins.done", 180000));
    const std::string refused = "accepted=0 refused=" + std::to_string(kLogins) + "\n";
    EXPECT_EQ(c().sh(kHost, "cat /root/logins.wrong").out, refused);
    EXPECT_EQ(c().sh(kHost, "cat /root/logins.none").out, refused);

    const std::string wrong = "ERROR: Cannot verify signature, error = 8, msgtype=1 ";
    const std::string none = "ERROR: Invalid signature length for mode 768";
    const std::string rejected = "CONNECTION: REJECTED(Invalid signature)";
    expect_counted_kind(log, from, none, kLogins);
    // The wrong signatures: the host's and node3's daemon's (one or more).
    expect_counted_kind(log, from, wrong, kLogins + 1, true);
    expect_counted_kind(log, from, rejected, 2 * kLogins + 1, true);
    EXPECT_EQ(log.counted(from, rejected), log.counted(from, wrong) + kLogins);
    for (const std::string &kind : {wrong, rejected}) {
        EXPECT_TRUE(named(log, from, kind, kOutside)) << kind << "\n" << log.after(from);
        EXPECT_TRUE(named(log, from, kind, node_address(kWrongKey, 0))) << kind << "\n" << log.after(from);
    }
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2));
}

// The host holds connections from each of its 40 service labels of the
// definition, from privileged ports, 1,500 in all, each fed a byte every
// 2 seconds: node2 holds no more than the hosts' total of them together
// and names them in its counted lines.  Meanwhile node1 starts anew and
// logs in, and node1's address search for the cut node3 connects to set
// B, which node2 carries but its definition lacks: answered, never closed
// at a cap nor logged as a refusal.
TEST_F(Refusals, ServiceLabelsFromPrivilegedPortsHoldTheTotalWhileAMemberSearches) {
    // node2's threads beside the host's: node1's login and its search's
    // connections open at once, its node thread, a local request or two.
    constexpr int kCount = 1500, kSlack = NLK_SEARCH_CONNECTIONS_AT_ONCE + 6;
    LogView log = node2_log();
    const int from = log.lines();
    const int diag_from = std::atoi(c().sh(2, "wc -l < " + kDiag).out.c_str());
    const std::string pid = daemon_pid();
    ASSERT_FALSE(pid.empty());
    const int before = tasks(pid);
    Result watch = c().sh(2, "rm -f /root/tasks.stop; echo 0 > /root/tasks.max; setsid sh -c 'm=0; "
                             "while [ ! -e /root/tasks.stop ] && [ -d /proc/" + pid + " ]; do "
                             "n=$(ls /proc/" + pid + "/task | wc -l); "
                             "if [ $n -gt $m ]; then m=$n; echo $m > /root/tasks.max; fi; sleep 0.05; done' "
                             ">/dev/null 2>&1 </dev/null &");
    ASSERT_EQ(watch.status, 0) << text(watch);
    Result flood = c().sh(kHost, "rm -f /root/flood.*; setsid " + kAttack + " flood " + node_address(2, 0) + " " +
                                     kPort + " " + std::to_string(kCount) + " 100 2000 /root/flood.stop "
                                     "/root/flood.status " + label_list(kSetA) + " privileged >/root/flood.out "
                                     "2>&1 </dev/null &");
    ASSERT_EQ(flood.status, 0) << text(flood);
    ASSERT_TRUE(holds(2, "grep -q 'wait for their login (" + std::to_string(NLK_MAX_PENDING_LOGINS) + " in all' " +
                             kLog, 60000))
        << c().sh(kHost, "cat /root/flood.status /root/flood.out").out << log.after(from);

    // node1 starts anew and logs in while the total is taken.
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 1));
    ASSERT_EQ(c().sh(1, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2, 20000)) << log.after(from);
    // node1 looks for node3, cut off: its search connects to the labels
    // that answer, set B on node2 among them.
    ASSERT_TRUE(c().cut(kWrongKey));
    Result search = c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", "node3", "hostname"}, 60000);
    EXPECT_NE(search.status, 0) << text(search);
    ASSERT_TRUE(c().restore(kWrongKey));
    const int answered = std::atoi(c().sh(2, "tail -n +" + std::to_string(diag_from + 1) + " " + kDiag +
                                             " | grep -c 'Address query answered, connection closed by the peer'")
                                       .out.c_str());
    EXPECT_GE(answered, NLK_SEARCH_CONNECTIONS_AT_ONCE) << "node1's search did not reach node2";
    Result status = c().sh(kHost, "cat /root/flood.status");
    EXPECT_EQ(status.out.find("made=" + std::to_string(kCount) + " "), std::string::npos)
        << "the search ran after the flood: " << status.out;

    ASSERT_TRUE(holds(kHost, "grep -q 'made=" + std::to_string(kCount) + " open=0 ' /root/flood.status", 120000))
        << c().sh(kHost, "cat /root/flood.status").out;
    c().sh(kHost, "touch /root/flood.stop");
    EXPECT_TRUE(holds(kHost, "! pidof nlk_attack >/dev/null"));
    c().sh(2, "touch /root/tasks.stop");
    const int most = std::atoi(c().sh(2, "cat /root/tasks.max").out.c_str());
    std::map<std::string, long> s;
    std::istringstream in(c().sh(kHost, "cat /root/flood.status").out);
    for (std::string kv; in >> kv;)
        if (auto eq = kv.find('='); eq != std::string::npos) s[kv.substr(0, eq)] = std::atol(kv.c_str() + eq + 1);
    std::printf("flood from %d service labels: made %ld, refused %ld, held %ld, failed %ld; node2's daemon: %d "
                "threads before, at most %d; %d address queries answered\n",
                kLabels, s["made"], s["refused"], s["held"], s["failed"], before, most, answered);
    EXPECT_EQ(s["failed"], 0);
    EXPECT_EQ(s["refused"] + s["held"], kCount);
    EXPECT_GE(most, before + NLK_MAX_PENDING_LOGINS);
    EXPECT_LE(most, before + NLK_MAX_PENDING_LOGINS + kSlack);
    // The refusals counted, the labels named each in the lines.
    const std::string capped = "WARNING: Too many connections wait for their login";
    const std::string late = "WARNING: Login not done in time";
    EXPECT_TRUE(log.count_reaches(from, capped, s["refused"]));
    EXPECT_TRUE(log.count_reaches(from, late, s["held"]));
    EXPECT_EQ(log.counted(from, capped) + log.counted(from, late), kCount) << log.after(from);
    // A line names the labels each, as many as a line names.
    std::size_t most_named = 0;
    for (const std::string &l : log.holding(from, capped)) {
        std::size_t n = 0;
        for (int i = 0; i < kLabels; ++i) n += names(l, address(kSetA + i)) ? 1 : 0;
        most_named = std::max(most_named, n);
    }
    EXPECT_GE(most_named, LOG_REFUSAL_ADDRESSES) << log.after(from);
    // node1 was never closed at a cap nor named in a refusal line.
    for (const std::string &l : log.holding(from, " connection(s) closed")) EXPECT_FALSE(names(l, node_address(1, 0))) << l;
    EXPECT_EQ(daemon_pid(), pid);
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2));
}

class Md5_3des : public clustersim_test::Suite<Md5_3des> {
protected:
    static constexpr int kMembers = 2, kHost = 3;

    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kHost;
        if (!bring_up(o)) return;
        Result k = c().sh(1, NLK_CIPHER_ISSUE_PROG " -g md5_3des >/dev/null && base64 -w0 " NLK_KEY_MD5_3DES);
        if (k.status != 0) return setup_failed("key: " + text(k));
        std::string peers;
        for (int i = 1; i <= kMembers; ++i) peers += node_address(i, 0) + "\\n";
        for (int i = 1; i <= kMembers; ++i) {
            Result r = c().sh(i, "cat > /root/cluster.stanza <<'EOF'\n" +
                                     clustersim_test::definition("refusal3", i, kMembers, "md5_3des") +
                                     "EOF\nvyradd /root/cluster.stanza >/dev/null && printf '" + peers + "' > "
                                     NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE " && echo " + k.out +
                                     " | base64 -d > " NLK_KEY_MD5_3DES " && chmod 400 " NLK_KEY_MD5_3DES
                                     " && : > " CL_PILOTD_PATH " && starttuq -s " NLK_SUBSYSTEM " >/dev/null");
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        if (!clustersim_test::reachable(c(), 1, 2)) return setup_failed("node1 cannot reach node2");
        ready_ = true;
    }
};

// The host asks for md5_aes, which node2 would take as stronger than its
// own md5_3des but holds no key of: 300 LOGINs, refused in a few counted
// lines; node1's commands, signed with md5_3des, still reach node2.
TEST_F(Md5_3des, LoginAskingAModeWithoutAKeyIsCounted) {
    LogView log{c(), 2};
    const int from = log.lines();
    Result r = c().sh(kHost, kAttack + " login " + node_address(2, 0) + " node1 node2 300 --repeat " +
                                 std::to_string(kLogins),
                      180000);
    EXPECT_EQ(r.out, "accepted=0 refused=" + std::to_string(kLogins) + "\n") << text(r);
    expect_counted_kind(log, from, "ERROR: Cannot derive the connection key, error = 9", kLogins);
    EXPECT_TRUE(named(log, from, "ERROR: Cannot derive the connection key, error = 9", node_address(kHost, 0)))
        << log.after(from);
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2));
}

}  // namespace
