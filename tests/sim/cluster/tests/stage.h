// The staged installation the simulated nodes run: the build's own install
// into <build>/stage, brought up to date once per test process.  Test
// processes may run side by side: a lock file serialises the installs, and
// an up-to-date install rewrites nothing that running nodes see.
#ifndef CLUSTERSIM_TEST_STAGE_H
#define CLUSTERSIM_TEST_STAGE_H

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "cluster_paths.h"

#include "cluster_paths.h"
#include "clustersim.h"

namespace clustersim_test {

// Returns the stage directory, or an empty string if installing failed.
inline std::string staged_tree() {
    const std::string build = CL_BUILD_DIR, stage = build + "/stage";
    int lock = open((build + "/stage.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return {};
    // An install takes well under a second; a minute means something hangs.
    bool locked = false;
    for (int i = 0; i < 600 && !locked; ++i) {
        locked = flock(lock, LOCK_EX | LOCK_NB) == 0;
        if (!locked) usleep(100000);
    }
    std::string cmd = "DESTDIR='" + stage + "' timeout 120 '" CL_CMAKE_COMMAND "' --install '" +
                      build + "' >/dev/null";
    bool ok = locked && std::system(cmd.c_str()) == 0;
    close(lock);
    return ok ? stage : std::string();
}

// True once a remote command from node `from` runs on node `to` (through
// both daemons) within `ms`.
inline bool reachable(clustersim::Cluster &c, int from, int to, int ms = 30000) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         std::chrono::steady_clock::now() < until;) {
        clustersim::Result r =
            c.run(from, {NLK_HOSTCMD_RUN_PROG, "-n", clustersim::node_name(to), "hostname"}, 10000);
        if (r.status == 0 && r.out == clustersim::node_name(to) + "\n") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return false;
}

// True once `script` succeeds on node `node` within `ms`, asked again every
// 100 ms: what a test waits for before it asserts, never a fixed time.
inline bool holds(clustersim::Cluster &c, int node, const std::string &script, int ms = 30000) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         std::chrono::steady_clock::now() < until;) {
        if (c.sh(node, script, 10000).status == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The shell test that holds once nothing listens at the node communication
// daemon's port: a stopped daemon, as the other nodes see it.
inline std::string daemon_port_free() {
    return "test -z \"$(ss -Hltn 'sport = :" + std::to_string(NLK_DEFAULT_TCP_PORT) + "')\"";
}

// Stops node `node`'s daemon through its controller (`forced`: stoptuq -c)
// and waits until it no longer listens: true, or false when either failed.
inline bool stop_daemon(clustersim::Cluster &c, int node, bool forced = false) {
    const std::string stop = std::string("stoptuq -s " NLK_SUBSYSTEM) + (forced ? " -c" : "") + " >/dev/null";
    return c.sh(node, stop).status == 0 && holds(c, node, daemon_port_free());
}

// The definition stanzas of a cluster `name` of `nodes` simulated nodes, as
// node `self` loads them: one network, one boot address per node on the
// first test network, verbose logging; `msg_mode` (e.g. "md5_aes") signs
// the daemons' messages when given.
inline std::string definition(const std::string &name, int self, int nodes, const std::string &msg_mode = "") {
    using clustersim::node_address;
    using clustersim::node_name;
    std::string s = "ORVEXcluster:\n\tid = 1\n\tname = " + name + "\n\tnodename = " + node_name(self) +
                    "\n\tsec_level = Standard\n" +
                    (msg_mode.empty() ? std::string() : "\tsec_level_msg = " + msg_mode + "\n") +
                    "\thighest_node_id = " + std::to_string(nodes) + "\n\thighest_network_id = 1\n\n"
                    "ORVEXnim:\n\tname = ether\n\tdesc = \"Ethernet Protocol\"\n\taddrtype = 0\n\n"
                    "ORVEXnetwork:\n\tname = net_ether_01\n\tattr = public\n\tnetwork_id = 1\n\tnimname = ether\n"
                    "\talias = 0\n\tnetmask = 255.255.255.0\n";
    for (int i = 1; i <= nodes; ++i) {
        std::string id = std::to_string(i);
        s += "\nORVEXnode:\n\tname = " + node_name(i) + "\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n\tnode_id = " +
             id + "\n\tnode_handle = " + id + "\n";
        s += "\nORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = " + node_name(i) +
             "\n\tip_label = " + node_name(i) + "\n\tfunction = boot\n\tidentifier = " + node_address(i, 0) +
             "\n\tnetmask = 255.255.255.0\n\tinterfacename = eth0\n";
    }
    return s;
}

// The definition stanzas the verification's cluster tests share, as node
// `self` loads them: every node holds the same definition but its own local
// node name; two IP networks (module "ether", gratarp 1); per node its
// COMMUNICATION_PATH and VERBOSE_LOGGING rows and one boot interface per
// network, labelled and addressed as the simulator names them.
inline std::string verification_definition(const std::string &name, int self, int nodes,
                                           const std::string &msg_mode = "") {
    using clustersim::net_label;
    using clustersim::node_address;
    using clustersim::node_interface;
    using clustersim::node_name;
    std::string s = "ORVEXcluster:\n\tid = 1\n\tname = " + name + "\n\tnodename = " + node_name(self) +
                    "\n\tsec_level = Standard\n" +
                    (msg_mode.empty() ? std::string() : "\tsec_level_msg = " + msg_mode + "\n") +
                    "\thighest_node_id = " + std::to_string(nodes) + "\n\thighest_network_id = 2\n\n"
                    "ORVEXnim:\n\tname = ether\n\tdesc = \"Ethernet Protocol\"\n\taddrtype = 0\n\tgratarp = 1\n";
    for (int net = 0; net < 2; ++net)
        s += "\nORVEXnetwork:\n\tname = net_ether_0" + std::to_string(net + 1) +
             "\n\tattr = public\n\tnetwork_id = " + std::to_string(net + 1) +
             "\n\tnimname = ether\n\talias = 0\n\tnetmask = 255.255.255.0\n";
    for (int i = 1; i <= nodes; ++i) {
        std::string id = std::to_string(i);
        for (const char *object : {"COMMUNICATION_PATH", "VERBOSE_LOGGING"})
            s += "\nORVEXnode:\n\tname = " + node_name(i) + "\n\tobject = " + object + "\n\tvalue = " +
                 (std::string(object) == "VERBOSE_LOGGING" ? std::string("high") : node_address(i, 0)) +
                 "\n\tnode_id = " + id + "\n\tnode_handle = " + id + "\n";
        for (int net = 0; net < 2; ++net)
            s += "\nORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_0" + std::to_string(net + 1) +
                 "\n\tnodename = " + node_name(i) + "\n\tip_label = " + net_label(i, net) +
                 "\n\tfunction = boot\n\tidentifier = " + node_address(i, net) +
                 "\n\tnetmask = 255.255.255.0\n\tinterfacename = " + node_interface(net) + "\n";
    }
    return s;
}

// The shell text that readies a node without definition for farm_alter's
// discovery: the interface module "ether", the cluster manager's stand-in
// file, a peer list of every node's addresses on `nets` networks, and the
// node communication daemon started by the node's controller.  The harvest
// is the installed verification program's own ("mondra -Nv").
inline std::string discovery_node_setup(int nodes, int nets) {
    std::string peers;
    for (int net = 0; net < nets; ++net)
        for (int i = 1; i <= nodes; ++i) peers += clustersim::node_address(i, net) + "\\n";
    return "printf 'ORVEXnim:\\n\\tname = ether\\n\\tdesc = Ethernet\\n\\taddrtype = 0\\n' > /root/nim.stanza && "
           "vyradd /root/nim.stanza >/dev/null && : > " CL_PILOTD_PATH " && printf '" + peers + "' > " NLK_RHOSTS_FILE
           " && chmod 600 " NLK_RHOSTS_FILE " && starttuq -s " NLK_SUBSYSTEM " >/dev/null";
}

}  // namespace clustersim_test

#endif
