// A cluster whose definition holds service labels for the address search:
// node1's and node3's own, and free ones that a host outside the cluster
// (without the key) may carry.  Shared by the search's cluster suites and
// its benchmark, and by the suites whose members a host without the key
// attacks.  Header only.
#ifndef TESTS_SIM_CLUSTER_LABEL_CLUSTER_H
#define TESTS_SIM_CLUSTER_LABEL_CLUSTER_H

#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "nodelinkd.h"
#include "suite.h"

namespace label_cluster {

// What the suites of the labelled cluster name often.
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;
using clustersim_test::text;

// An address of the first test network.
inline std::string address(int host) { return std::string(clustersim::kNetPrefix[0]) + std::to_string(host); }

// `n` addresses from `first` on, comma-separated.
inline std::string addresses(int first, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i == 0 ? "" : ",") + address(first + i);
    return s;
}

// A service label's stanza; `node` empty for a free label.
inline std::string service_label(const std::string &name, const std::string &addr, const std::string &node) {
    return "\nORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n" +
           (node.empty() ? std::string() : "\tnodename = " + node + "\n") + "\tip_label = " + name +
           "\n\tfunction = service\n\tidentifier = " + addr + "\n\tnetmask = 255.255.255.0\n";
}

// The shell lines that put the comma-separated addresses on eth0.
inline std::string carry(const std::string &addrs) {
    return "set -e; for a in $(echo " + addrs + " | tr , ' '); do ip addr replace $a/24 dev eth0; done";
}

// The shell text that defines the cluster `name` on member `node` of
// `members`, with `labels` (service label stanzas) added, the members'
// boot addresses as the peer list, the message key from its base64 text
// `key`, and starts the daemon (`start_options` added to starttuq's).
// `carried`: addresses the node puts on eth0 first.
inline std::string define(const std::string &name, int node, int members, const std::string &labels,
                          const std::string &key, const std::string &carried = "",
                          const std::string &start_options = "") {
    std::string peers;
    for (int i = 1; i <= members; ++i) peers += clustersim::node_address(i, 0) + "\\n";
    return (carried.empty() ? std::string() : carry(carried) + "\n") + "cat > /root/cluster.stanza <<'EOF'\n" +
           clustersim_test::definition(name, node, members, "md5_aes") + labels +
           "EOF\nvyradd /root/cluster.stanza >/dev/null && printf '" + peers + "' > " NLK_RHOSTS_FILE
           " && chmod 600 " NLK_RHOSTS_FILE " && echo " + key + " | base64 -d > " NLK_KEY_MD5_AES
           " && chmod 400 " NLK_KEY_MD5_AES " && : > " CL_PILOTD_PATH " && starttuq -s " NLK_SUBSYSTEM +
           start_options + " >/dev/null";
}

const std::string kDaemonLog = std::string(NLK_DEFAULT_LOG_DIR) + "/" + NLK_LOG_FILE;
const std::string kDaemonDiag = std::string(NLK_DEFAULT_LOG_DIR) + "/" + NLK_DIAG_LOG_FILE;
const std::string kDaemonStarted = "Daemon was successfully started";
const std::string kAttack = NLK_ATTACK_BIN;
const std::string kClient = NLK_NODE_CLIENT_BIN;
const std::string kPort = std::to_string(NLK_DEFAULT_TCP_PORT);

// The labelled cluster: node1 to node3 are its members, node4 the host
// without key or definition; kOwn1 and kOwn3 are the service labels bound
// to node1 and node3.
constexpr int kMembers = 3, kHost = 4;
constexpr int kOwn1Host = 101, kOwn3Host = 103;
const std::string kOwn1 = address(kOwn1Host), kOwn3 = address(kOwn3Host);

// The most free labels a definition of the labelled cluster may hold: with
// kOwn1 and kOwn3, 241 labels.  Free label `i` (0 on) is the address of
// host free_host(i) of the first network, past the nodes' and the bound
// labels' own.
constexpr int kFreeLabels = 239;
inline int free_host(int i) {
    int host = 2;
    for (int n = 0;; ++host) {
        if ((host >= clustersim::kHostBase && host <= clustersim::kHostBase + clustersim::kMaxNodes) ||
            host == kOwn1Host || host == kOwn3Host)
            continue;
        if (n++ == i) return host;
    }
}

// `n` free labels from the `first` on, comma-separated.
inline std::string free_labels(int n, int first = 0) {
    std::string s;
    for (int i = first; i < first + n; ++i) s += (i == first ? "" : ",") + address(free_host(i));
    return s;
}

// node4 is no member: its controller holds no daemon port, which the
// host's own listeners take.
inline constexpr const char *kNoDaemonPort = "tuqedit -s " NLK_SUBSYSTEM " -P 0";

// A new message key made on `node` into `file`, as base64 text in out.
inline clustersim::Result new_key(clustersim::Cluster &c, int node, const std::string &file = "/root/key0") {
    return c.sh(node, kClient + " key-generate " + file + " && base64 -w0 " + file);
}

// A program of the host run in the background until the file `stop`
// exists, writing its status line to `status`; the stop file is made when
// this goes out of scope, however a case ends, and the program waited for.
class HostProgram {
public:
    HostProgram(clustersim::Cluster &c, int node, const std::string &stop) : c_(c), node_(node), stop_(stop) {}
    ~HostProgram() {
        c_.sh(node_, "touch " + stop_);
        clustersim_test::holds(c_, node_, "! pidof nlk_attack >/dev/null");
    }
    HostProgram(const HostProgram &) = delete;
    HostProgram &operator=(const HostProgram &) = delete;

    // Starts `kAttack args` with its output in `out`; its result.
    clustersim::Result start(const std::string &args, const std::string &status, const std::string &out) {
        return c_.sh(node_, "rm -f " + stop_ + " " + status + " && setsid " + kAttack + " " + args + " >" + out +
                                " 2>&1 </dev/null &");
    }

private:
    clustersim::Cluster &c_;
    int node_;
    std::string stop_;
};

// The suite of a labelled cluster: what its cases ask of the nodes.
template <typename Derived>
class Suite : public clustersim_test::Suite<Derived> {
protected:
    using Base = clustersim_test::Suite<Derived>;
    static bool holds(int node, const std::string &script, int ms = 30000) {
        return clustersim_test::holds(Base::c(), node, script, ms);
    }
    static int count(int node, const std::string &file, const std::string &what) {
        return std::atoi(Base::c().sh(node, "grep -c -- '" + what + "' " + file).out.c_str());
    }
    static std::string lines_after(int node, const std::string &file, int from) {
        return Base::c().sh(node, "tail -n +" + std::to_string(from + 1) + " " + file).out;
    }
    static int lines(int node, const std::string &file) {
        return std::atoi(Base::c().sh(node, "wc -l < " + file).out.c_str());
    }
    // The labelled cluster "<name>" with `labels` (service label stanzas)
    // comes up: each member carries its addresses of `carried` first, node1
    // traces, node4 holds no daemon port and carries `host_carries`, and
    // node1 reaches node2.  The
    // suite is ready then; otherwise its set-up failed.
    static void bring_up_labelled(const std::string &name, const std::string &labels,
                                  const std::map<int, std::string> &carried, const std::string &host_carries) {
        clustersim::Options o;
        o.nodes = kHost;
        if (!Base::bring_up(o)) return;
        const clustersim::Result k = new_key(Base::c(), 1);
        if (k.status != 0) return Base::setup_failed("key: " + clustersim_test::text(k));
        for (int i = 1; i <= kMembers; ++i) {
            const clustersim::Result r =
                Base::c().sh(i, define(name, i, kMembers, labels, k.out, carried.count(i) ? carried.at(i) : "",
                                       i == 1 ? " -a -d" : ""));
            if (r.status != 0) return Base::setup_failed(clustersim::node_name(i) + ": " + clustersim_test::text(r));
        }
        const clustersim::Result host = Base::c().sh(kHost, std::string(kNoDaemonPort) + " && " + carry(host_carries));
        if (host.status != 0) return Base::setup_failed("host: " + clustersim_test::text(host));
        if (!clustersim_test::reachable(Base::c(), 1, 2)) return Base::setup_failed("node1 cannot reach node2");
        Base::ready_ = true;
    }
    // node1's daemon anew (traced): no connection, no address remembered.
    static void restart_node1() {
        const int started = count(1, kDaemonLog, kDaemonStarted);
        ASSERT_TRUE(clustersim_test::stop_daemon(Base::c(), 1));
        ASSERT_EQ(Base::c().sh(1, "starttuq -s " NLK_SUBSYSTEM " -a -d >/dev/null").status, 0);
        ASSERT_TRUE(holds(1, "test $(grep -c '" + kDaemonStarted + "' " + kDaemonLog + ") -gt " +
                                 std::to_string(started)));
    }
};

}  // namespace label_cluster

#endif
