// Corrective actions across the simulated cluster: the node side through
// the test client (node1 asks node2 for one action), the verifying side
// through the program with the test checks of the host-table rows
// (ca_run.cpp), run on node1 over the three nodes.
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "mondra_cluster.h"
#include "standins.h"

namespace {

using clustersim::Result;

const std::string kStandin = CL_STANDIN_DIR;
const std::string kRoster = CL_ROSTER_CLIENT_FILE;
const std::string kLogDir = MONDRA_DEFAULT_LOG_DIR;

// Every case starts from the nodes' own files, saved once, and no stand-in
// answer or call record.
const std::string kReset =
    "rm -f " + kStandin + "/qnametabedit.* " + kStandin + "/sysentry_apply.* " + kStandin + "/qtcptune.* " +
    kStandin + "/verb_dispatch.* " + kStandin + "/reconf_apply.* /root/p /etc/hosts.[0-9]* /etc/services.[0-9]* " +
    kRoster + ".[0-9]* " MONDRA_LAST_REQUEST_FILE " " MONDRA_CA_DAEMON_INVOKE_LOG "; cp -p /root/ca_orig/hosts /etc/hosts; cp -p /root/ca_orig/services "
    "/etc/services; mkdir -p $(dirname " + kRoster + "); printf '192.0.2.1\\n' > " + kRoster +
    "; ip addr del 192.0.2.60/24 dev eth0 2>/dev/null; true";

// The labels of action 12's cases, added to every node's definition by the
// cases that need them: node2's service label svc60, node3's svc61, a
// service label of no node in particular svc63, and node2's persistent
// address pers62.
std::string adapter(const std::string &node, const std::string &label, const std::string &function,
                    const std::string &address) {
    return "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = " + node + "\n\tip_label = " +
           label + "\n\tfunction = " + function + "\n\tidentifier = " + address +
           "\n\tnetmask = 255.255.255.0\n\n";
}
// The labels the host-table cases repair: svc1, svc2 and svc9, service
// labels of no node in particular.
const std::string kLabels = adapter("node2", "svc60", "service", "192.0.2.60") +
                            adapter("node3", "svc61", "service", "192.0.2.61") +
                            adapter("node2", "pers62", "persistent", "192.0.2.62") +
                            adapter("", "svc63", "service", "192.0.2.63") +
                            adapter("", "svc1", "service", "192.0.2.50") +
                            adapter("", "svc2", "service", "192.0.2.51") +
                            adapter("", "svc9", "service", "192.0.2.59");

class ClusterCa : public mondra_test::MondraCluster {
protected:
    void SetUp() override {
        MondraCluster::SetUp();
        if (today_.empty()) {
            for (int n = 1; n <= kNodes; ++n)
                ASSERT_EQ(c().sh(n, "mkdir -p /root/ca_orig && cp -p /etc/hosts /root/ca_orig/hosts && cp -p "
                                    "/etc/services /root/ca_orig/services").status,
                          0);
            today_ = c().sh(2, "date +%m_%d_%Y").out;
            if (!today_.empty() && today_.back() == '\n') today_.pop_back();
        }
        for (int n = 1; n <= kNodes; ++n) ASSERT_EQ(c().sh(n, kReset).status, 0);
        // Every case starts from the definition with the labels above.
        ASSERT_EQ(with_labels(), "");
    }
    static Result client(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {MONDRA_CA_CLIENT_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return c().run(1, argv, 60000);
    }
    // The verification program with the test checks, on node1: -t over the
    // base rows and the two host-table rows; labels "svc1 192.0.2.50"
    // unless others are given.
    static void prepare(const std::string &input = "", const std::string &labels = "svc1 192.0.2.50\n") {
        c().sh(1, "printf '%s' '" + labels + "' > /root/ca_labels && printf 'base.ver_determine_active_cluster\\n"
                  "topology.ver_topology_chk_etc_hosts\\ntopology.ver_topology_chk_roster_client\\n' > /root/ca_rows"
                  " && printf '%s' '" + input + "' > /root/ca_input");
    }
    static constexpr const char *kRun = "CA_TEST_LABELS=/root/ca_labels " MONDRA_CA_RUN_BIN " -t -f /root/ca_rows ";
    static Result run(const std::string &options, const std::string &input = "",
                      const std::string &labels = "svc1 192.0.2.50\n") {
        prepare(input, labels);
        return c().sh(1, kRun + options + " < /root/ca_input", 180000);
    }
    // node1 and node3 know every label of the run and list it as a client;
    // node2 neither.
    static void hosts_known_but_on_node2(const std::string &lines = "192.0.2.50 svc1\n") {
        for (int n : {1, 3}) c().sh(n, "printf '" + lines + "' >> /etc/hosts");
        for (int n = 1; n <= kNodes; ++n) c().sh(n, "printf '192.0.2.50\\n192.0.2.51\\n' > " + kRoster);
    }
    static std::string on(int node, const std::string &script) { return c().sh(node, script).out; }
    // Every node's definition as the suite found it, with the labels above
    // (undone by restore_configuration).
    static std::string with_labels() {
        std::string why = restore_configuration();
        return why.empty() ? add_stanzas(kLabels) : why;
    }
    static inline std::string today_;
};

// ---- Node side: one action asked of node2 -----------------------------------

struct NodeCase {
    const char *name;
    std::string setup;                // on node2 before the action
    std::vector<std::string> args;    // action and arguments (node2 first)
    std::vector<std::string> shown;   // the verifying side's lines, in order
    std::string result;               // the client's last line
    std::string check;                // on node2 afterwards
    std::string after;                // its output
    std::vector<std::string> absent = {};
};

TEST_F(ClusterCa, NodeSideActions) {
    const std::string d = today_;
    const std::string roster_full =
        "d=$(dirname " + kRoster + ") && rm -rf /root/ca_etc && cp -a $d /root/ca_etc && mount -t tmpfs -o size=32m "
        "tmpfs $d && cp -a /root/ca_etc/. $d/ && (dd if=/dev/zero of=$d/fill bs=4k 2>/dev/null; true)";
    const std::vector<NodeCase> cases = {
        {"hosts file missing", "rm -f /etc/hosts",
         {"node2", "1", "2=192.0.2.59", "4=svc9", "1=missing"},
         {"<01> WARNING: File /etc/hosts does not exist on node: node2\n",
          "<02> WARNING: Backing up /etc/hosts on node node2 to file /etc/hosts." + d + ": FAIL\n",
          "<03> Adding entry 'svc9 192.0.2.59' to /etc/hosts on node node2: PASS\n"},
         "result=1 errors=0 restart=1\n",
         "sed -n '1p;$p' /etc/hosts; grep -c 'Created by ORVEX Verification' /etc/hosts",
         "# $mondraify$\n192.0.2.59 svc9\n1\n"},
        {"hosts backed up, mode kept", "chmod 640 /etc/hosts",
         {"node2", "1", "2=192.0.2.59", "4=svc9", "1=missing"},
         {"<01> Backing up /etc/hosts on node node2 to file /etc/hosts." + d + ": PASS\n",
          "<02> Adding entry 'svc9 192.0.2.59' to /etc/hosts on node node2: PASS\n"},
         "result=1 errors=0 restart=1\n",
         "cmp /etc/hosts." + d + " /root/ca_orig/hosts && stat -c %a /etc/hosts." + d + " && tail -n 1 /etc/hosts",
         "640\n192.0.2.59 svc9\n"},
        {"backup of the day kept", "echo old > /etc/hosts." + d,
         {"node2", "1", "2=192.0.2.59", "4=svc9", "1=missing"},
         {"<01> Adding entry 'svc9 192.0.2.59' to /etc/hosts on node node2: PASS\n"},
         "result=1 errors=0 restart=1\n", "cat /etc/hosts." + d, "old\n", {"Backing up", "Backup of"}},
        {"hosts command fails", "echo 2 > " + kStandin + "/qnametabedit.rc",
         {"node2", "1", "2=192.0.2.59", "4=svc9", "1=missing"},
         {"<01> Backing up /etc/hosts", "<02> ERROR: Adding entry 'svc9 192.0.2.59' to /etc/hosts on node node2: "
                                        "FAILED\n"},
         "result=1 errors=0 restart=0\n", "cat " + kStandin + "/qnametabedit.calls",
         "-a\t192.0.2.59\t-h\tsvc9\n"},
        // The system's own host-table program in place of the stand-in.
        {"hosts changed by the host-table program",
         "mv " CL_QNAMETABEDIT_PROG " /root/qn.standin && cp " CL_BUILD_DIR "/stage" CL_QNAMETABEDIT_PROG " " CL_QNAMETABEDIT_PROG,
         {"node2", "1", "2=192.0.2.59", "4=svc9", "1=missing"},
         {"<01> Backing up /etc/hosts on node node2 to file /etc/hosts." + d + ": PASS\n",
          "<02> Adding entry 'svc9 192.0.2.59' to /etc/hosts on node node2: PASS\n"},
         "result=1 errors=0 restart=1\n",
         "tail -n 1 /etc/hosts; cmp /etc/hosts." + d + " /root/ca_orig/hosts && echo backup kept; "
         "mv /root/qn.standin " CL_QNAMETABEDIT_PROG,
         "192.0.2.59 svc9\nbackup kept\n"},
        {"host-table program missing", "mv " CL_QNAMETABEDIT_PROG " /root/qn.standin",
         {"node2", "1", "2=192.0.2.59", "4=svc9", "1=missing"},
         {"<01> Backing up /etc/hosts", "<02> ERROR: Unable to start the program " CL_QNAMETABEDIT_PROG
                                        " on node node2.\n",
          "<03> ERROR: Adding entry 'svc9 192.0.2.59' to /etc/hosts on node node2: FAILED\n"},
         "result=1 errors=0 restart=0\n", "grep -c svc9 /etc/hosts; mv /root/qn.standin " CL_QNAMETABEDIT_PROG,
         "0\n", {"to /etc/hosts on node node2: PASS"}},
        {"client list argument empty", "", {"node2", "2", "3="},
         {"<01> ERROR: INTERNAL ERROR: Invalid data was receieved, argument clhost.client is empty.\n"},
         "result=1 errors=0 restart=0\n", "cat " + kRoster + "; ls " + kRoster + ".* 2>/dev/null", "192.0.2.1\n"},
        {"client list line of another form", "", {"node2", "2", "3=192.0.2.5\t#ok\n/bin/false\n"},
         {"<01> ERROR: Refusing entries for " + kRoster + " on node node2"}, "result=1 errors=0 restart=0\n",
         "cat " + kRoster + "; ls " + kRoster + ".* 2>/dev/null", "192.0.2.1\n"},
        {"client list appended", "", {"node2", "2", "3=192.0.2.50\t#svc1\n192.0.2.51\t#svc2\n"},
         {"<01> Backing up " + kRoster + " on node node2 to file " + kRoster + "." + d + ": PASS\n",
          "<02> Adding entry(s) '192.0.2.50\t#svc1\n<02> 192.0.2.51\t#svc2\n<02> ' to " + kRoster +
              " on node node2: PASS\n"},
         "result=1 errors=0 restart=1\n", "cat " + kRoster, "192.0.2.1\n\n192.0.2.50\t#svc1\n192.0.2.51\t#svc2\n"},
        // As action 1 for the host table, entry by entry: the entries
        // node2's own definition holds are written, each other one is
        // refused and named (an unknown label, a label under another
        // label's address), and the file gets nothing else.  The refusals
        // leave the repair unconfirmed.
        {"client list entries node2's definition does not hold", "",
         {"node2", "2", "3=192.0.2.50\t#svc1\n192.0.2.5\t#lab5\n192.0.2.51\t#svc2\n192.0.2.51\t#svc9\n"},
         {"<01> ERROR: Refusing entry 'lab5 192.0.2.5' for " + kRoster + " on node node2: not an IP label with its "
          "address in this node's configuration.\n",
          "<02> ERROR: Refusing entry 'svc9 192.0.2.51' for " + kRoster + " on node node2: not an IP label with its "
          "address in this node's configuration.\n",
          "<03> Backing up " + kRoster + " on node node2 to file " + kRoster + "." + d + ": PASS\n",
          "<04> Adding entry(s) '192.0.2.50\t#svc1\n<04> 192.0.2.51\t#svc2\n<04> ' to " + kRoster +
              " on node node2: PASS\n"},
         "result=1 errors=0 restart=0\n", "cat " + kRoster + "; cat " + kRoster + "." + d,
         "192.0.2.1\n\n192.0.2.50\t#svc1\n192.0.2.51\t#svc2\n192.0.2.1\n", {"<05>"}},
        // Every entry refused: no backup, no write.
        {"client list entries none of which node2's definition holds", "",
         {"node2", "2", "3=192.0.2.5\t#lab5\n192.0.2.6\t#lab6\n"},
         {"<01> ERROR: Refusing entry 'lab5 192.0.2.5' for " + kRoster,
          "<02> ERROR: Refusing entry 'lab6 192.0.2.6' for " + kRoster},
         "result=1 errors=0 restart=0\n", "cat " + kRoster + "; ls " + kRoster + ".* 2>/dev/null", "192.0.2.1\n",
         {"<03>"}},
        {"client list label under another label's address", "", {"node2", "2", "3=192.0.2.51\t#svc1\n"},
         {"<01> ERROR: Refusing entry 'svc1 192.0.2.51' for " + kRoster + " on node node2"},
         "result=1 errors=0 restart=0\n", "cat " + kRoster, "192.0.2.1\n"},
        {"backup on a full file system stops the change", roster_full, {"node2", "2", "3=192.0.2.50\t#svc1\n"},
         {"<01> ERROR: Backing up " + kRoster + " on node node2 to file " + kRoster + "." + d + ": FAIL\n",
          "<02> ERROR: Adding entry(s) '192.0.2.50\t#svc1\n<02> ' to " + kRoster + " on node node2: FAILED\n"},
         "result=1 errors=0 restart=0\n",
         "cat " + kRoster + "; ls " + kRoster + ".* 2>/dev/null; umount $(dirname " + kRoster + ")", "192.0.2.1\n"},
        {"services entry changed, installer fails", "echo 1 > " + kStandin + "/sysentry_apply.rc",
         {"node2", "3", "6=svc", "7=200", "8=tcp", "9=100", "10=tcp"},
         {"<01> Backing up /etc/services on node node2 to file /etc/services." + d + ": PASS\n",
          "<02> Changing entry 'svc 100/tcp' in /etc/services to 'svc 200/tcp' on node: node2: FAIL\n"},
         "result=1 errors=0 restart=0\n", "cat " + kStandin + "/sysentry_apply.calls",
         "-d\tetc_services_entries\n-i\tetc_services_entries\n"},
        {"services entry added", "printf 'svc 200/tcp\\n' > " + kStandin + "/sysentry_apply.out",
         {"node2", "3", "6=svc", "7=200", "8=tcp"},
         {"<02> Adding entry \"svc 200/tcp\" to /etc/services on node: node2: PASS\n"}, "result=1 errors=0 restart=0\n",
         "grep -c '^svc 200/tcp$' /etc/services", "1\n"},
        {"services argument missing", "", {"node2", "3", "6=svc", "8=tcp"},
         {"<01> ERROR: INTERNAL ERROR: Invalid data was receieved, argument /etc/services port is empty.\n"},
         "result=1 errors=0 restart=0\n", "cat " + kStandin + "/sysentry_apply.calls 2>/dev/null", ""},
        {"network option command fails", "echo 1 > " + kStandin + "/qtcptune.rc",
         {"node2", "11", "32=tcp_pmtu_discover", "33=0"},
         {"<01> ERROR: Unable to set network option tcp_pmtu_discover=\"0\" on node node2.\n"},
         "result=1 errors=0 restart=0\n", "cat " + kStandin + "/qtcptune.state 2>/dev/null", ""},
        {"network option set", "", {"node2", "11", "32=tcp_pmtu_discover", "33=1"},
         {"<01> Successfully set network option tcp_pmtu_discover=\"1\" on node node2.\n"},
         "result=1 errors=0 restart=0\n", CL_QTCPTUNE_PROG " -o tcp_pmtu_discover", "tcp_pmtu_discover = 1\n"},
        {"service address removed", "ip addr add 192.0.2.60/24 dev eth0",
         {"node2", "12", "31=node2", "34=eth0", "35=svc60", "36=192.0.2.60"},
         {"<01> Successfully remove the service IP label: svc60 from interface: eth0 on node: node2\n"},
         "result=1 errors=0 restart=1\n", "ip -o addr show dev eth0 | grep -c 192.0.2.60", "0\n"},
        {"service address not there", "", {"node2", "12", "31=node2", "34=eth0", "35=svc60", "36=192.0.2.60"},
         {"<01> ERROR: Unable to remove the service IP label: svc60 from interface: eth0 on node: node2\n"},
         "result=1 errors=0 restart=0\n", "ip -o addr show dev eth0 | grep -c 192.0.2.1[12]/", "1\n"},
        {"offline event fails", "echo 2 > " + kStandin + "/verb_dispatch.rc", {"node2", "19", "31=node2", "45=rg1"},
         // Raw content travels without its leading whitespace.
         {"<01> Failed: resource offline event to clean resources that belong to\n<01> resource group rg1 on node "
          "node2\n"},
         "result=0 errors=0 restart=1\n", "cat " + kStandin + "/verb_dispatch.calls",
         "offline\tresource_group\trg1\tclean\n", {"ERROR"}},
        {"group name is one argument", "", {"node2", "19", "31=node2", "45=rg1;touch /root/p"},
         {"<01> Issued resource offline event to clean resources that belong to \n<01> resource group rg1;touch /root/p "
          "on node node2.\n"},
         "result=0 errors=0 restart=1\n", "cat " + kStandin + "/verb_dispatch.calls; ls /root/p 2>/dev/null",
         "offline\tresource_group\trg1;touch /root/p\tclean\n"},
        {"action without a row", "", {"node2", "5", "24=3"}, {}, "result=2 errors=0 restart=0\n",
         "cat " MONDRA_CA_DAEMON_INVOKE_LOG " 2>/dev/null", ""},
    };
    for (const NodeCase &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(c().sh(2, kReset).status, 0);
        if (!k.setup.empty()) {
            Result set = c().sh(2, k.setup);
            ASSERT_EQ(set.status, 0) << text(set);
        }
        Result r = client(k.args);
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_TRUE(in_order(r.err, k.shown)) << r.err;
        for (const std::string &a : k.absent) EXPECT_EQ(r.err.find(a), std::string::npos) << a << "\n" << r.err;
        EXPECT_EQ(r.out, k.result) << r.err;
        EXPECT_EQ(on(2, k.check), k.after);
    }
    EXPECT_EQ(restore_configuration(), "");
}

// Action 1 through the system's own host-table program: a pair that
// node2's own definition does not hold (an IP label with its address) is
// refused before anything is saved or run, and a name is only ever added
// to a line: loopback keeps "localhost", node2's line keeps "node2", and
// the peer's name resolves nowhere.
TEST_F(ClusterCa, ActionOneWritesOnlyTheDefinitionsPairs) {
    const std::string node2 = clustersim::node_address(2, 0);
    ASSERT_EQ(c().sh(2, "mv " CL_QNAMETABEDIT_PROG " /root/qn.standin && cp " CL_BUILD_DIR "/stage" CL_QNAMETABEDIT_PROG
                        " " CL_QNAMETABEDIT_PROG).status,
              0);
    const std::string names = "getent hosts rt3evil; getent hosts localhost | awk '{print $1}'; getent hosts node2 | "
                              "awk '{print $1}'";
    const std::string resolved = "127.0.0.1\n" + node2 + "\n";
    struct Refused {
        const char *what;
        std::vector<std::string> args;
        std::string entry;  // "<name> <address>" of the refusal
    };
    const std::vector<Refused> cases = {
        {"a name for loopback's line", {"2=127.0.0.1", "1=missinghostname", "5=rt3evil", "4=rt3evil"},
         "rt3evil 127.0.0.1"},
        {"a line of loopback for a name", {"2=127.0.0.1", "4=rt3evil", "1=missing"}, "rt3evil 127.0.0.1"},
        {"another name for node2's address", {"2=" + node2, "1=missinghostname", "5=rt3evil", "4=rt3evil"},
         "rt3evil " + node2},
        {"node2's name for another address", {"2=192.0.2.99", "4=node2", "1=missing"}, "node2 192.0.2.99"},
        {"a label of the definition for loopback", {"2=127.0.0.1", "1=missinghostname", "5=svc1", "4=svc1"},
         "svc1 127.0.0.1"},
        {"a label of the definition under another label's address",
         {"2=192.0.2.51", "1=missinghostname", "5=svc2 svc1", "4=svc1"}, "svc1 192.0.2.51"},
    };
    for (const Refused &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(c().sh(2, kReset).status, 0);
        std::vector<std::string> args = {"node2", "1"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        Result r = client(args);
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_TRUE(in_order(r.err, {"<01> ERROR: Refusing entry '" + k.entry + "' for /etc/hosts on node node2: not "
                                     "an IP label with its address in this node's configuration.\n"}))
            << r.err;
        EXPECT_EQ(count(r.err, "<02>"), 0) << r.err;
        EXPECT_EQ(r.out, "result=1 errors=0 restart=0\n") << r.err;
        EXPECT_EQ(on(2, "cmp /etc/hosts /root/ca_orig/hosts && echo same; ls /etc/hosts.[0-9]* 2>/dev/null"),
                  "same\n");
        EXPECT_EQ(on(2, names), resolved);
    }
    // The definition's own pair: the label joins the line of its address,
    // whatever the request lists, and every name the line had stays.
    ASSERT_EQ(c().sh(2, kReset + "; printf '192.0.2.50 other\\n' >> /etc/hosts").status, 0);
    Result r = client({"node2", "1", "2=192.0.2.50", "1=missinghostname", "5=svc1", "4=svc1"});
    EXPECT_TRUE(in_order(r.err, {"<02> Adding entry 'svc1 192.0.2.50' to /etc/hosts on node node2: PASS\n"})) << r.err;
    EXPECT_EQ(on(2, "grep '^192.0.2.50' /etc/hosts; getent hosts svc1 other | awk '{print $1}'"),
              "192.0.2.50 other svc1\n192.0.2.50\n192.0.2.50\n");
    EXPECT_EQ(on(2, names), resolved);
    c().sh(2, "mv /root/qn.standin " CL_QNAMETABEDIT_PROG);
}

// Action 12 takes an address off an interface only when node2's own
// definition holds it as a service label of node2 (or of no node in
// particular) under the label named: node2's boot address, its persistent
// address, another node's service label, an address under another label
// and an address the definition does not know all stay where they are.
TEST_F(ClusterCa, ActionTwelveTakesOffOnlyTheNodesOwnServiceLabels) {
    const std::string boot = clustersim::node_address(2, 0);
    struct Refused {
        const char *what;
        std::string label, address;
        bool added;  // the case adds the address to eth0 first
    };
    const Refused cases[] = {
        {"boot address", "node2", boot, false},
        {"boot address named as a service label", "svc60", boot, false},
        {"persistent address", "pers62", "192.0.2.62", true},
        {"another node's service label", "svc61", "192.0.2.61", true},
        {"service address under another label", "svc9", "192.0.2.60", true},
        {"address the definition does not hold", "svc64", "192.0.2.64", true},
    };
    for (const Refused &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.added) {
            ASSERT_EQ(c().sh(2, "ip addr add " + k.address + "/24 dev eth0").status, 0);
        }
        Result r = client({"node2", "12", "31=node2", "34=eth0", "35=" + k.label, "36=" + k.address});
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_TRUE(in_order(r.err, {"<01> ERROR: Refusing to remove " + k.label + " (" + k.address +
                                     ") from interface eth0 on node node2: not a service IP label of this node.\n"}))
            << r.err;
        EXPECT_EQ(r.out, "result=1 errors=0 restart=0\n") << r.err;
        EXPECT_EQ(on(2, "ip -o addr show dev eth0 | grep -c ' " + k.address + "/'"), "1\n");
        if (k.added) c().sh(2, "ip addr del " + k.address + "/24 dev eth0");
    }
    // node2 still answers on its boot address.
    EXPECT_EQ(c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", "hostname"}).out, "node2\n");
    // A service label of no node in particular is node2's to give up.
    ASSERT_EQ(c().sh(2, "ip addr add 192.0.2.63/24 dev eth0").status, 0);
    Result r = client({"node2", "12", "31=node2", "34=eth0", "35=svc63", "36=192.0.2.63"});
    EXPECT_TRUE(in_order(r.err, {"<01> Successfully remove the service IP label: svc63"})) << r.err;
    EXPECT_EQ(on(2, "ip -o addr show dev eth0 | grep -c ' 192.0.2.63/'"), "0\n");
    EXPECT_EQ(restore_configuration(), "");
}

// Action 19 through the verb front end itself (not its stand-in), with the
// cluster manager's double on node2's verb socket: the offline request
// for the group reaches the manager, whose status 0 is the action's
// success.
TEST_F(ClusterCa, OfflineEventThroughTheVerbFrontEnd) {
    const std::string prog = CL_VERB_DISPATCH_PROG;
    Result up = c().sh(2, "cp " VERB_DISPATCH_BIN " " + prog + " && chmod 755 " + prog +
                              " && rm -rf /root/vt_rec /root/vt_ready && mkdir /root/vt_rec && printf '\\0\\0\\0\\0' > "
                              "/root/vt_reply && { setsid " PILOTD_DOUBLE_BIN " --ipc " CL_HA_VT_IPC_SOCKET
                              " --reply 8:0:/root/vt_reply --record /root/vt_rec --ready /root/vt_ready"
                              " </dev/null >/dev/null 2>&1 & echo $! > /root/vt_pid; }; i=0; while [ ! -e "
                              "/root/vt_ready ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; test -e /root/vt_ready");
    ASSERT_EQ(up.status, 0) << text(up);
    Result r = client({"node2", "19", "31=node2", "45=rg1"});
    // The double writes what it received when it ends.
    Result rec = c().sh(2, "kill $(cat /root/vt_pid); i=0; while [ ! -e /root/vt_rec/ha_vt_ipc.0 ] && [ $i -lt 300 ]; "
                           "do sleep 0.1; i=$((i+1)); done; tr -c 'a-z_0-9' '\\n' < /root/vt_rec/ha_vt_ipc.0 | grep -x "
                           "-e resource_offline -e resource_group -e rg1 -e clean");
    c().sh(2, "cp '" + standins::script_dir() + "/verb_dispatch' " + prog + " && chmod 755 " + prog);
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_TRUE(in_order(r.err, {"<01> Issued resource offline event to clean resources that belong to \n<01> "
                                 "resource group rg1 on node node2.\n"}))
        << r.err;
    EXPECT_EQ(r.out, "result=0 errors=0 restart=1\n") << r.err;
    // The request names the operation, the class, the group and the word.
    EXPECT_EQ(rec.out, "resource_offline\nresource_group\nrg1\nclean\n") << text(rec);
}

// Asked through the verifying-side function, the repair of one reported
// error lowers the count once, when node2 confirms it.
TEST_F(ClusterCa, MainSideActionCountsOnce) {
    ASSERT_EQ(c().sh(2, "ip addr add 192.0.2.60/24 dev eth0").status, 0);
    Result r = client({"-m", "-E", "node2", "12", "31=node2", "34=eth0", "35=svc60", "36=192.0.2.60"});
    EXPECT_TRUE(in_order(r.err, {"ERROR: Node node2 is missing entry",
                                 "Starting Corrective Action: cl_resource_set_boot_time_interfaces.\n",
                                 "<01> Successfully remove the service IP label: svc60"}))
        << r.err;
    EXPECT_EQ(count(r.err, "Starting Corrective Action"), 1) << r.err;
    EXPECT_EQ(r.out, "result=1 errors=0 restart=1\n") << r.err;
    // A node that cannot do it lowers nothing.
    Result again = client({"-m", "-E", "node2", "12", "31=node2", "34=eth0", "35=svc60", "36=192.0.2.60"});
    EXPECT_EQ(again.out, "result=1 errors=1 restart=0\n") << again.err;
    EXPECT_EQ(restore_configuration(), "");
}

// ---- Verifying side: the run loop with the test checks -------------------------

TEST_F(ClusterCa, WithoutCorrectiveActionsOnlyAHint) {
    hosts_known_but_on_node2();
    Result r = run("");
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_TRUE(in_order(r.err, {"A corrective action is available for the condition reported below:\n\n",
                                 "ERROR: Node node2 is missing entry '192.0.2.50 svc1' in the file /etc/hosts.\n",
                                 "\nTo correct the above condition, run verification & synchronization with\n",
                                 "\nCorrective actions can be enabled for Verification and Synchronization"}))
        << r.err;
    EXPECT_EQ(on(2, "cat " + kStandin + "/qnametabedit.calls 2>/dev/null"), "");
}

TEST_F(ClusterCa, RepairsAndRunsAgain) {
    hosts_known_but_on_node2();
    ASSERT_EQ(c().sh(1, "cd " + kLogDir + " && rm -rf aborted pass pass.prev fail current").status, 0);
    Result r = run("-C yes");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_TRUE(in_order(
        r.err, {"ERROR: Node node2 is missing entry '192.0.2.50 svc1' in the file /etc/hosts.\n",
                "Starting Corrective Action: cl_topology_modify_etc_hosts_entry.\n",
                "<01> Backing up /etc/hosts on node node2 to file /etc/hosts." + today_ + ": PASS\n",
                "<02> Adding entry 'svc1 192.0.2.50' to /etc/hosts on node node2: PASS\n",
                "A corrective action has taken place, restarting data collection and verification checks.\n",
                "Retrieving data from available cluster nodes.", "Verification has completed normally.\n"}))
        << r.err;
    EXPECT_EQ(count(r.err, "ERROR: "), 1) << r.err;
    EXPECT_EQ(count(r.err, "A corrective action is available"), 0) << r.err;
    EXPECT_EQ(on(2, "tail -n 1 /etc/hosts; cmp /etc/hosts." + today_ + " /root/ca_orig/hosts && echo backup"),
              "192.0.2.50 svc1\nbackup\n");
    // The request: the address, the label and "missing", in that order.
    std::string request = on(1, "cat " + kLogDir + "/" MONDRA_CA_RECORD_FILE);
    EXPECT_TRUE(in_order(request, {"<correctiveAction id=\"1\">", "<pack id=\"2\" size=\"10\">\n192.0.2.50\n",
                                   "<pack id=\"4\" size=\"4\">\nsvc1\n", "<pack id=\"1\" size=\"7\">\nmissing\n"}))
        << request;
    // The first pass's run directory and log, the second pass's.
    EXPECT_EQ(on(1, "cd " + kLogDir + " && ls -d aborted pass current fail 2>/dev/null"), "aborted\npass\n");
    EXPECT_EQ(on(1, "cd " + kLogDir + " && grep -c 'missing entry' mondraify.log.1; grep -c 'missing entry' "
                    "mondraify.log; head -n 1 " MONDRA_CA_RECORD_FILE " | cut -d' ' -f1-3"),
              "1\n0\n1 1 5\n");
    EXPECT_EQ(count(r.err, "Starting Corrective Action"), 1) << r.err;
    EXPECT_EQ(count(r.err, "> Starting"), 0) << r.err;
}

// The database instance rq7inst, for the services entries of action 18.
const std::string kInstance =
    "ORVEXqa_metadata:\n\tapplication_id = rq7app1\n\tname = QUILLASSIST_ID\n\tvalue = RQ7_8.0\n\n"
    "ORVEXqa_metadata:\n\tapplication_id = rq7app1\n\tname = INSTANCE_NAME\n\tvalue = rq7inst\n\n";

// One verification repairs node2's host table (row 24's test check) and
// its services entry of the database instance (row 76's test check asks
// for action 18), then runs again and finds nothing.
TEST_F(ClusterCa, RepairsHostTableAndInstanceServicesEntry) {
    ASSERT_EQ(add_stanzas(kInstance), "");
    hosts_known_but_on_node2();
    for (int n : {1, 3}) ASSERT_EQ(c().sh(n, "printf 'rq7inst\\t50000/tcp\\n' >> /etc/services").status, 0);
    prepare();
    ASSERT_EQ(c().sh(1, "printf 'rq7.ver_rq7_fwc\\n' >> /root/ca_rows && printf 'rq7inst 50000 tcp\\n' > "
                        "/root/ca_services").status,
              0);
    // Topology and resource rows: row 76 is a resource row.
    Result r = c().sh(1, "CA_TEST_SERVICES=/root/ca_services CA_TEST_LABELS=/root/ca_labels " MONDRA_CA_RUN_BIN
                         " -f /root/ca_rows -C yes < /root/ca_input", 180000);
    EXPECT_EQ(r.status, 0) << text(r);
    const std::string d = today_;
    EXPECT_TRUE(in_order(r.err, {"ERROR: Node node2 is missing entry '192.0.2.50 svc1' in the file /etc/hosts.\n",
                                 "Starting Corrective Action: cl_topology_modify_etc_hosts_entry.\n",
                                 "> Adding entry 'svc1 192.0.2.50' to /etc/hosts on node node2: PASS\n",
                                 "restarting data collection", "Verification has completed normally.\n"}))
        << r.err;
    EXPECT_TRUE(in_order(r.err, {"ERROR: Node node2 is missing the entry 'rq7inst 50000/tcp' in /etc/services.\n",
                                 "Starting Corrective Action: cl_rq7_update_etc_services.\n",
                                 "> Backing up /etc/services on node node2 to file /etc/services." + d + ": PASS\n",
                                 "> Adding /etc/service entry 'rq7inst\t50000/tcp' to node: node2: PASSED\n",
                                 "restarting data collection", "Verification has completed normally.\n"}))
        << r.err;
    EXPECT_EQ(count(r.err, "missing the entry"), 1) << r.err;
    EXPECT_EQ(count(r.err, "missing entry"), 1) << r.err;
    EXPECT_EQ(on(2, "grep '^rq7inst' /etc/services; grep '^192.0.2.50' /etc/hosts; cmp /etc/services." + d +
                        " /root/ca_orig/services && echo kept"),
              "rq7inst\t50000/tcp\t\t\t\t# Entry added by ORVEX\n192.0.2.50 svc1\nkept\n");
    // Every other entry of node2's file is where it was.
    EXPECT_EQ(on(2, "grep -v '^rq7inst' /etc/services | cmp - /root/ca_orig/services && echo same"), "same\n");
}

TEST_F(ClusterCa, NamesAddedToAnAddressLine) {
    hosts_known_but_on_node2();
    ASSERT_EQ(c().sh(2, "printf '192.0.2.50 other\\n' >> /etc/hosts").status, 0);
    Result r = run("-C yes");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_NE(r.err.find("ERROR: /etc/hosts on node node2 contains IP address '192.0.2.50', but it does\nnot map "
                         "to IP label 'svc1'.\n"),
              std::string::npos)
        << r.err;
    std::string request = on(1, "cat " + kLogDir + "/" MONDRA_CA_RECORD_FILE);
    EXPECT_TRUE(in_order(request, {"<pack id=\"2\" size=\"10\">\n192.0.2.50\n", "<pack id=\"1\" size=\"15\">\n"
                                   "missinghostname\n", "<pack id=\"5\" size=\"10\">\nother svc1\n",
                                   "<pack id=\"4\" size=\"4\">\nsvc1\n"}))
        << request;
    EXPECT_EQ(on(2, "grep '^192.0.2.50' /etc/hosts"), "192.0.2.50 other svc1\n");
    // The program is given the missing name alone; it keeps the line's names.
    EXPECT_EQ(on(2, "tail -n 1 " + kStandin + "/qnametabedit.calls"), "-c\t192.0.2.50\t-h\tsvc1\n");
}

TEST_F(ClusterCa, NotWhileClusterServicesRun) {
    hosts_known_but_on_node2();
    ASSERT_TRUE(standin_file(2, "reconf_apply", "out", "ACTIVE"));
    Result r = run("-C yes");
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_TRUE(in_order(r.err, {"A corrective action is available for the condition reported below:\n\n",
                                 "ERROR: Node node2 is missing entry", "\nUnable to perform the corrective action "
                                 "for this condition,\none or more nodes are running cluster services.\n"}))
        << r.err;
    EXPECT_EQ(count(r.err, "Starting Corrective Action"), 0) << r.err;
    EXPECT_EQ(on(2, "cat " + kStandin + "/qnametabedit.calls 2>/dev/null"), "");
}

TEST_F(ClusterCa, TwoRequestsOneStartLine) {
    hosts_known_but_on_node2("192.0.2.50 svc1\\n192.0.2.51 svc2\\n");
    Result r = run("-C yes", "", "svc1 192.0.2.50\nsvc2 192.0.2.51\n");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(count(r.err, "Starting Corrective Action"), 1) << r.err;
    // The second request finds the backup of the day: no backup message.
    EXPECT_TRUE(in_order(r.err, {"<01> Backing up /etc/hosts on node node2",
                                 "<02> Adding entry 'svc1 192.0.2.50' to /etc/hosts on node node2: PASS\n",
                                 "<03> Adding entry 'svc2 192.0.2.51' to /etc/hosts on node node2: PASS\n"}))
        << r.err;
    EXPECT_EQ(on(2, "grep -c '^192.0.2.5[01] svc[12]$' /etc/hosts"), "2\n");
}

TEST_F(ClusterCa, InteractiveAnswers) {
    struct Case {
        const char *input;
        int status;
        int questions;
        bool repaired;
    };
    for (const Case &k : std::vector<Case>{{"y\n", 0, 1, true}, {"n\n", 1, 1, false}, {"maybe\ny\n", 0, 2, true},
                                           {"", 1, 1, false}}) {
        SCOPED_TRACE(k.input);
        for (int n = 1; n <= kNodes; ++n) ASSERT_EQ(c().sh(n, kReset).status, 0);
        hosts_known_but_on_node2();
        Result r = run("-C interactive", k.input);
        EXPECT_EQ(r.status, k.status) << text(r);
        EXPECT_EQ(count(r.err, "Update /etc/hosts with missing entries.\nNode: node2 [Yes / No]: "), k.questions)
            << r.err;
        EXPECT_EQ(count(r.err, "Invalid response 'maybe', please try again.\n"), k.questions - 1) << r.err;
        EXPECT_EQ(count(r.err, "<02> Adding entry 'svc1 192.0.2.50'"), k.repaired ? 1 : 0) << r.err;
        EXPECT_EQ(on(2, "grep -c '^192.0.2.50 svc1$' /etc/hosts"), k.repaired ? "1\n" : "0\n");
        if (!k.repaired) {
            EXPECT_NE(r.err.find("Verification exiting with error count: 1\n"), std::string::npos) << r.err;
        }
    }
}

TEST_F(ClusterCa, FailedRepairStaysCounted) {
    hosts_known_but_on_node2();
    ASSERT_TRUE(standin_file(2, "qnametabedit", "rc", "2"));
    Result r = run("-C yes");
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_NE(r.err.find("<02> ERROR: Adding entry 'svc1 192.0.2.50' to /etc/hosts on node node2: FAILED\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(count(r.err, "restarting data collection"), 0) << r.err;
    EXPECT_NE(r.err.find("Verification exiting with error count: 1\n"), std::string::npos);
}

TEST_F(ClusterCa, RepairThatDoesNotHoldIsNotRepeated) {
    hosts_known_but_on_node2();
    ASSERT_TRUE(standin_file(2, "qnametabedit", "rc", "0"));
    Result r = run("-C yes");
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(count(r.err, "restarting data collection"), 1) << r.err;
    EXPECT_TRUE(in_order(r.err, {"<02> Adding entry 'svc1 192.0.2.50' to /etc/hosts on node node2: PASS\n",
                                 "restarting data collection", "ERROR: Node node2 is missing entry",
                                 "Corrective action 'cl_topology_modify_etc_hosts_entry' failed to correct this "
                                 "condition,\nthe corrective action will not be re-executed.\n"}))
        << r.err;
    EXPECT_EQ(on(2, "wc -l < " + kStandin + "/qnametabedit.calls"), "1\n");
}

TEST_F(ClusterCa, ClientListFilled) {
    for (int n = 1; n <= kNodes; ++n) c().sh(n, "printf '192.0.2.50 svc1\\n' >> /etc/hosts; printf '192.0.2.50\\n' > " + kRoster);
    ASSERT_EQ(c().sh(3, ": > " + kRoster).status, 0);
    Result r = run("-C yes");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_TRUE(in_order(r.err, {"WARNING: There are IP labels known to ORVEX and not listed in file " + kRoster +
                                     " on node: node3.",
                                 "Starting Corrective Action: cl_topology_modify_roster_client_entry.\n",
                                 "<01> Backing up " + kRoster + " on node node3",
                                 "<02> Adding entry(s) '192.0.2.50\t#svc1\n<02> ' to " + kRoster +
                                     " on node node3: PASS\n",
                                 "Verification has completed normally.\n"}))
        << r.err;
    // A warning lowers no error count: no second pass.
    EXPECT_EQ(count(r.err, "restarting data collection"), 0) << r.err;
    EXPECT_EQ(on(3, "cat " + kRoster), "\n192.0.2.50\t#svc1\n");
    Result next = run("");
    EXPECT_EQ(next.status, 0) << text(next);
    EXPECT_EQ(count(next.err, "not listed in file"), 0) << next.err;
}

// A label added on node1 and not yet synchronised to node2 and node3: the
// verification's own check of the client host lists asks each node for
// the entries it lacks; node1 writes the new label, node2 and node3 write
// the labels their definitions hold and refuse the new one, naming it.
// Once the label reaches their definitions, the next run writes it there.
TEST_F(ClusterCa, ClientListsBeforeALabelIsSynchronised) {
    std::string listed;
    for (int net = 0; net < 2; ++net)
        for (int i = 1; i <= kNodes; ++i) listed += clustersim::net_label(i, net) + "\\n";
    listed += "svc60\\nsvc61\\npers62\\nsvc63\\nsvc9\\n";
    // node1 lists svc1 and svc2, node2 and node3 neither.
    ASSERT_EQ(c().sh(1, "printf '" + listed + "svc1\\nsvc2\\n' > " + kRoster).status, 0);
    for (int n : {2, 3})
        ASSERT_EQ(c().sh(n, "printf '" + listed + "' > " + kRoster + " && cp " + kRoster + " /root/roster.before")
                      .status,
                  0);
    const std::string new7 = adapter("", "new7", "service", "192.0.2.77");
    const std::string add = "cat > /root/add.stanza <<'EOF'\n" + new7 + "EOF\nvyradd /root/add.stanza >/dev/null";
    ASSERT_EQ(c().sh(1, add).status, 0);
    const std::string verify = "printf 'base.ver_determine_active_cluster\\ntopology.ver_topology_chk_roster_client"
                               "\\n' > /root/ca_rows && " NLK_MONDRA_PROG " -t -C yes -f /root/ca_rows < /dev/null";
    Result r = c().sh(1, verify, 180000);
    EXPECT_EQ(r.status, 0) << text(r);
    for (const std::string node : {"node2", "node3"}) {
        SCOPED_TRACE(node);
        EXPECT_TRUE(in_order(r.err, {"not listed in file " + kRoster + " on node: " + node + ".",
                                     "Refusing entry 'new7 192.0.2.77' for " + kRoster + " on node " + node +
                                         ": not an IP label with its address in this node's configuration.\n",
                                     "Backing up " + kRoster + " on node " + node,
                                     "Adding entry(s) '192.0.2.50\t#svc1\n<0", "> 192.0.2.51\t#svc2\n<0",
                                     "> ' to " + kRoster + " on node " + node + ": PASS\n"}))
            << r.err;
    }
    EXPECT_EQ(count(r.err, "Refusing entry"), 2) << r.err;
    EXPECT_NE(r.err.find("Adding entry(s) '192.0.2.77\t#new7\n<0"), std::string::npos) << r.err;
    // node1's list gets the new label, node2's and node3's the labels of
    // their definitions, each after its backup, and nothing else.
    const std::string kept = "; cmp " + kRoster + "." + today_ + " /root/roster.before && echo kept";
    EXPECT_EQ(on(1, "tail -n 2 " + kRoster), "\n192.0.2.77\t#new7\n");
    for (int n : {2, 3})
        EXPECT_EQ(on(n, "tail -n +12 " + kRoster + kept), "\n192.0.2.50\t#svc1\n192.0.2.51\t#svc2\nkept\n") << n;
    // The label synchronised: the next run writes it on node2 and node3.
    for (int n : {2, 3}) ASSERT_EQ(c().sh(n, add).status, 0);
    Result next = c().sh(1, verify, 180000);
    EXPECT_EQ(next.status, 0) << text(next);
    EXPECT_EQ(count(next.err, "Refusing entry"), 0) << next.err;
    for (int n : {2, 3}) EXPECT_EQ(on(n, "tail -n 2 " + kRoster), "\n192.0.2.77\t#new7\n") << n;
    EXPECT_EQ(on(1, "grep -c new7 " + kRoster), "1\n");
    EXPECT_EQ(restore_configuration(), "");
}

// Last: node2's daemon is stopped and started again.
TEST_F(ClusterCa, NodeLostBeforeTheRepair) {
    hosts_known_but_on_node2();
    prepare();
    ASSERT_EQ(c().sh(1, std::string("rm -f /root/ca_pause.* /root/ca_run.rc; (CA_TEST_PAUSE=/root/ca_pause setsid sh -c '") +
                            kRun + "-C yes < /dev/null > /root/ca_run.out 2>&1; echo $? > /root/ca_run.rc' < /dev/null > /dev/null 2>&1 &); true")
                  .status,
              0);
    ASSERT_EQ(c().sh(1, "i=0; while [ ! -e /root/ca_pause.waiting ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); "
                        "done; test -e /root/ca_pause.waiting", 90000).status,
              0);
    ASSERT_EQ(c().sh(2, "stoptuq -s " NLK_SUBSYSTEM).status, 0);
    ASSERT_EQ(c().sh(1, "touch /root/ca_pause.go; i=0; while [ ! -e /root/ca_run.rc ] && [ $i -lt 1200 ]; do "
                        "sleep 0.1; i=$((i+1)); done; test -e /root/ca_run.rc", 150000).status,
              0);
    std::string out = on(1, "cat /root/ca_run.out"), rc = on(1, "cat /root/ca_run.rc");
    c().sh(2, "starttuq -s " NLK_SUBSYSTEM " -a -k >/dev/null");
    EXPECT_EQ(rc, "1\n") << out;
    EXPECT_TRUE(in_order(out, {"ERROR: Node node2 is missing entry", "Starting Corrective Action: "
                               "cl_topology_modify_etc_hosts_entry.\n"}))
        << out;
    EXPECT_EQ(count(out, "<01>"), 0) << out;
    EXPECT_EQ(count(out, "restarting data collection"), 0) << out;
    EXPECT_NE(out.find("Verification exiting with error count: 1\n"), std::string::npos) << out;
}

}  // namespace
