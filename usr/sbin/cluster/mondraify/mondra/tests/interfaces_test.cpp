// Interface, label and address rows (8, 9, 12, 20) and the serial, disk-
// heartbeat and serial-storage rows (15 to 18, 22), run through the check
// fixture: each node's device classes are its cached HwSetting and HwUnit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "hwdev.h"
#include "mondra_ca.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_remote.h"
#include "mondra_run.h"
#include "mondra_topology.h"
#include "text_match.h"
#include "topology_fixture.h"
#include "standins.h"

namespace {

using namespace mondra_test;

// Names of the check rows, in the form the tests hand to run_of and run_with. In the tests that
// load device classes, kObtain is listed ahead of kLabels, kStandby or kSerial, because those rows
// judge labels against the devices it gathers. The other rows run here without it.
const char kObtain[] = "topology.ver_topology_obtain_tty_ifs_data";
const char kStandby[] = "topology.ver_topology_chk_standby";
const char kPersistent[] = "topology.ver_topology_chk_persistent_labels";
const char kLabels[] = "topology.ver_topology_chk_labels_interfaces";
const char kSerial[] = "topology.ver_topology_chk_serial_networks";
const char kComplete[] = "topology.ver_topology_chk_tty_complete";
const char kDiskhb[] = "topology.ver_topology_chk_diskhb";
const char kFdt[] = "topology.ver_topology_chk_fdt";
const char kSsa[] = "topology.ver_topology_chk_ssa_node_numbers";

// Plain substring test, with no pattern characters. An empty part is found in every text, so an
// expectation that may be empty has to be guarded by the caller.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// One device of a node: an interface with its address, or a serial device
// (no address).
struct Dev {
    std::string name, addr, mask = "255.255.255.0";
    // 1 is an available device. 0 makes the label check report the device as not available, even
    // when its address is the expected one.
    int status = 1;
};

std::vector<OsClass> devices(const std::vector<Dev> &devs) {
    std::string settings, units;
    for (const Dev &d : devs) {
        if (!d.addr.empty())
            settings += "HwSetting:\n\tname = \"" + d.name + "\"\n\tattribute = netaddr\n\tvalue = " + d.addr +
                        "\n\nHwSetting:\n\tname = \"" + d.name + "\"\n\tattribute = netmask\n\tvalue = " + d.mask +
                        "\n\n";
        units += "HwUnit:\n\tname = \"" + d.name + "\"\n\tstatus = " + std::to_string(d.status) + "\n\n";
    }
    // An empty device list still yields both classes, with empty text, so a node given as
    // {"node2", {}} has cached classes that hold no rows.
    return {{&HwSetting_CLASS, settings}, {&HwUnit_CLASS, units}};
}

// One node of a run with the devices it reports. The order of these entries matters, since
// run_with pairs them with the nodes of the run by position.
struct NodeDevs {
    std::string node;
    std::vector<Dev> devs;
};

// Builds a run whose nodes carry cached device classes: run_of gets the node names and rows, then
// the classes are filled in. Tests whose rows need no device data call run_of directly.
CheckRun run_with(const Def &d, const std::vector<NodeDevs> &nodes, std::vector<std::string> rows) {
    std::vector<std::string> names;
    for (const NodeDevs &n : nodes) names.push_back(n.node);
    CheckRun r = run_of(d, names, std::move(rows));
    // Pairs by index, not by name, so it relies on run_of keeping one entry per name in the order
    // given.
    for (size_t i = 0; i < nodes.size(); ++i) r.nodes[i].os_classes = devices(nodes[i].devs);
    return r;
}

// The common starting definition: one public ether network and two nodes, without labels, which
// the tests add. alias is the network's aliasing setting, where "1" permits several boot labels
// per node; extra is raw stanza text for the network, such as a monitor_method line.
Def base(const std::string &alias = "0", const std::string &extra = "") {
    Def d;
    d.cluster().nim("ether").network("net_ether_01", "ether", "public", alias, "", extra).node("node1").node("node2");
    return d;
}

// ---- Row 8 and row 20 ----------------------------------------------------

TEST(InterfaceRows, LabelsAgainstTheNodesInterfaces) {
    // Expected a single time even though node1 and node2 both have two boot labels: the message
    // names the network and not a node.
    const char k7877[] = "ERROR: Network: net_ether_01 has multiple boot IP labels defined for a single node.";
    struct Case {
        const char *what;
        Def def;
        std::vector<NodeDevs> nodes;
        std::vector<std::string> err;  // in order; empty: no error or warning
        // Compared with both the exit status and the number of "ERROR: " texts. Warnings stay out
        // of it, so a case can list a warning in err and still have 0 here.
        int errors;
    };
    std::vector<Case> cases;
    {
        Def d = base();
        d.adapter("node1", "net_ether_01", "n1_boot", "boot", "192.0.2.11");
        d.adapter("node2", "net_ether_01", "n2_boot", "boot", "192.0.2.12");
        cases.push_back({"one boot label each, found", d,
                         {{"node1", {{"eth0", "192.0.2.11"}}}, {"node2", {{"eth0", "192.0.2.12"}}}}, {}, 0});
    }
    // The same labels and interfaces are used in both rounds, and every address is found on its
    // node, so the aliasing setting alone decides between one error and none.
    for (const char *alias : {"0", "1"}) {
        Def d = base(alias);
        d.adapter("node1", "net_ether_01", "n1_a", "boot", "192.0.2.11");
        d.adapter("node1", "net_ether_01", "n1_b", "boot", "192.0.2.21");
        d.adapter("node2", "net_ether_01", "n2_a", "boot", "192.0.2.12");
        d.adapter("node2", "net_ether_01", "n2_b", "boot", "192.0.2.22");
        std::vector<NodeDevs> n = {{"node1", {{"eth0", "192.0.2.11"}, {"eth1", "192.0.2.21"}}},
                                   {"node2", {{"eth0", "192.0.2.12"}, {"eth1", "192.0.2.22"}}}};
        if (std::string(alias) == "0")
            cases.push_back({"two boot labels without aliasing: once for the network", d, n, {k7877}, 1});
        else
            cases.push_back({"two boot labels with aliasing", d, n, {}, 0});
    }
    {
        // Aliasing is on so that the two boot labels are not an error in themselves and the mixed
        // interface kinds are the only thing left to report.
        Def d = base("1");
        d.adapter("node1", "net_ether_01", "n1_a", "boot", "192.0.2.11");
        d.adapter("node1", "net_ether_01", "n1_b", "boot", "192.0.2.21");
        cases.push_back({"interfaces of two kinds", d,
                         {{"node1", {{"eth0", "192.0.2.11"}, {"tr0", "192.0.2.21"}}}, {"node2", {}}},
                         // The list holds the labels last stored first.
                         {"ERROR: Communication interface n1_a on node: node1, network: net_ether_01 \nis not of type "
                          "tr.\n"},
                         1});
    }
    {
        Def d = base();
        d.adapter("node1", "net_ether_01", "n1_boot", "boot", "192.0.2.11");
        d.adapter("node2", "net_ether_01", "svc2", "service", "192.0.2.52");
        cases.push_back({"a service label matched directly", d,
                         {{"node1", {{"eth0", "192.0.2.11"}}}, {"node2", {{"eth0", "192.0.2.52"}}}}, {}, 0});
        cases.push_back({"a service label no interface holds", d,
                         {{"node1", {{"eth0", "192.0.2.11"}}}, {"node2", {{"eth0", "192.0.2.12"}}}},
                         {"ERROR: Service IP label: svc2 is improperly configured on node: node2.\n"}, 1});
    }
    {
        Def d = base();
        d.adapter("node1", "net_ether_01", "n1_boot", "boot", "192.0.2.11");
        d.adapter("node2", "net_ether_01", "node2-stby", "standby", "198.51.100.62");
        // Two errors come from one label: node2 has a standby label but no service label, and no
        // interface of node2 holds 198.51.100.62. The missing service label is reported first.
        cases.push_back({"only a standby label", d,
                         {{"node1", {{"eth0", "192.0.2.11"}}}, {"node2", {{"eth0", "192.0.2.12"}}}},
                         {"ERROR: Node: node2 does not have a service IP label configured on \nnetwork: net_ether_01.\n",
                          "ERROR: Communication interface(s):\n\nnode2-stby\nare improperly configured, or not "
                          "available on node: node2.\n"},
                         2});
    }
    for (const char *method : {"default", "hb_over_alias"}) {
        Def d = base("0", std::string("\tmonitor_method = ") + method + "\n");
        d.adapter("node1", "net_ether_01", "n1_boot", "boot", "192.0.2.11");
        d.adapter("node1", "net_ether_01", "n1_stby", "standby", "192.0.2.31");
        std::vector<NodeDevs> n = {{"node1", {{"eth0", "192.0.2.11"}, {"eth1", "192.0.2.31"}}}, {"node2", {}}};
        if (std::string(method) == "default")
            cases.push_back({"a standby label on the boot subnet", d, n,
                             {"ERROR: Communicaiton interface on node: node1, network: net_ether_01 is not on the "
                              "proper subnet.\n"},
                             1});
        else
            cases.push_back({"a standby label on the boot subnet, heartbeat over aliases", d, n,
                             {"WARNING: Communication interface n1_stby on node node1, network net_ether_01, \nis on "
                              "the same subnet as one or more interfaces on the same node.\n"},
                             0});
    }
    {
        // A service label bound to node1 only, on a network node2 is on too;
        // the double boot label after it is not reported again.
        Def d = base();
        d.adapter("node1", "net_ether_01", "n1_boot", "boot", "192.0.2.11");
        d.adapter("node1", "net_ether_01", "n1_svc", "service", "192.0.2.51", "ether", "\tnodebound = 1\n");
        d.adapter("node2", "net_ether_01", "n2_a", "boot", "192.0.2.12");
        // On a network without aliasing, this second boot label on node2 would by itself bring the
        // multiple boot label error. The expected count of 1 therefore also shows that the check
        // stops at the binding error.
        d.adapter("node2", "net_ether_01", "n2_b", "boot", "192.0.2.22");
        cases.push_back({"a service label bound to some nodes only", d,
                         {{"node1", {{"eth0", "192.0.2.11"}}},
                          {"node2", {{"eth0", "192.0.2.12"}, {"eth1", "192.0.2.22"}}}},
                         {"ERROR: For network: net_ether_01, there are service IP labels bound \nto some, but not all, "
                          "nodes that participate on that network. \n"},
                         1});
    }
    {
        // A device whose name is a criterion of its own: only its own
        // HwUnit row decides.
        Def d = base();
        d.adapter("node1", "net_ether_01", "n1_boot", "boot", "192.0.2.11");
        // eth0 is down and has no address, while the quoted name holds the boot address and is up.
        // If the name were taken as part of a search, eth0's row with status 0 could answer for it
        // and bring the "not available" error; the case expects no error.
        cases.push_back({"a device name that is a criterion", d,
                         {{"node1", {{"eth0", "", "", 0}, {"'or name like'*", "192.0.2.11"}}}, {"node2", {}}}, {}, 0});
    }
    {
        Def d = base();
        d.adapter("node1", "net_ether_01", "n1_boot", "boot", "192.0.2.11");
        // The address matches n1_boot, so the label is found; the error comes from the status 0
        // alone and names the device, not the label.
        cases.push_back({"a device that is down", d, {{"node1", {{"eth0", "192.0.2.11", "255.255.255.0", 0}}}, {"node2", {}}},
                         {"ERROR: The ORVEX adapter eth0 is not available on node node1\n"}, 1});
    }
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckOutcome o = run_checks(run_with(k.def, k.nodes, {kObtain, kLabels}));
        ASSERT_EQ(o.setup_error, "");
        // The status is the number of errors, not a plain 0 or 1, so the case with two errors
        // expects 2.
        EXPECT_EQ(o.status, k.errors) << o.err << o.log;
        EXPECT_EQ(count(o.err, "ERROR: "), k.errors) << o.err;
        // Silence alone would also fit a check that examined nothing. The log line about a correct
        // interface type shows that at least one label was really matched. The
        // heartbeat-over-alias case lists its warning in err and so skips this branch.
        if (k.err.empty()) {
            EXPECT_FALSE(has(o.err, "WARNING")) << o.err;
            EXPECT_TRUE(has(o.log, "\tInterface of correct type: ")) << o.log;
        }
        EXPECT_TRUE(in_order(o.err, k.err)) << o.err;
        EXPECT_TRUE(in_order(o.log, {"\nObtaining adapter and tty information\n", "Node: node1\n", "Node: node2\n"}))
            << o.log;
    }
}

// A boot label whose address the node's kfx0 holds while kfx0 is not
// available: warning 151 after error 284; another address on kfx0 gives no
// warning.
TEST(InterfaceRows, BootLabelOffItsDefaultAddress) {
    // Compared as a whole, line breaks included. The text has to contain the label, the node and
    // the break inside the sentence exactly as they are printed.
    const std::string k151 = "WARNING: Communication interface n1_boot on node: node1 is not on its \ndefault address "
                             "as specified in the HwUnit.\n";
    struct Case {
        const char *what;
        std::string kfx_address;
        bool warning;
    } cases[] = {{"the boot address on kfx0", "192.0.2.11", true}, {"another address on kfx0", "192.0.2.99", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Def d = base();
        d.adapter("node1", "net_ether_01", "n1_boot", "boot", "192.0.2.11");
        CheckOutcome o = run_checks(
            run_with(d, {{"node1", {{"kfx0", k.kfx_address, "255.255.255.0", 0}}}, {"node2", {}}}, {kObtain, kLabels}));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(count(o.err, k151), k.warning ? 1 : 0) << o.err;
        EXPECT_EQ(count(o.err, "WARNING: "), k.warning ? 1 : 0) << o.err;
        // The status stays 1 although two messages appear, because the warning is not counted. The
        // order matters too: the unavailable device is reported before the default address.
        if (k.warning) {
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_TRUE(in_order(o.err, {"ERROR: The ORVEX adapter kfx0 is not available on node node1\n", k151}))
                << o.err;
        }
    }
}

// ---- Row 12 --------------------------------------------------------------

TEST(InterfaceRows, PersistentLabels) {
    struct Case {
        const char *what;
        // second is the name of another persistent label for node1, with an empty string meaning
        // none. haddr is raw stanza text added to the first persistent label.
        std::string alias, type, second, haddr;
        // on_boot_subnet picks the address of n1_p; snapshot makes the run use a snapshot
        // directory, under which the same subnet clash is expected to go unreported.
        bool on_boot_subnet, snapshot;
        const char *expect;  // nullptr: nothing
    } cases[] = {
        {"two persistent labels", "0", "ether", "n1_p2", "", false, false,
         "ERROR: There is more than one persistent node IP label defined \non node: node1 for network: net_m.\n"},
        {"on an ATM network", "0", "atm", "", "", false, false,
         "ERROR: Persistent node IP label n1_p cannot be defined on ATM network.\n"},
        {"with a hardware address", "0", "ether", "", "\thaddr = 0a0b0c0d0e0f\n", false, false,
         "WARNING: Persistent node IP label n1_p should not have an alternate \nhardware address defined."},
        {"on a boot label's subnet", "1", "ether", "", "", true, false,
         "ERROR: Persistent node IP label n1_p cannot have the same \nsubnet as the interface or label n1_boot on "
         "network net_m.\n"},
        {"on a boot label's subnet in a snapshot", "1", "ether", "", "", true, true, nullptr},
        {"on its own subnet", "1", "ether", "", "", false, false, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Def d;
        d.cluster().nim("ether");
        // A network type needs its own nim definition. ether is already defined on the line
        // before, so only another type, such as atm, is added.
        if (k.type != "ether") d.nim(k.type);
        d.network("net_m", k.type, "public", k.alias).node("node1").node("node2");
        d.adapter("node1", "net_m", "n1_boot", "boot", "192.0.2.11", k.type);
        d.adapter("node1", "net_m", "n1_p", "persistent", k.on_boot_subnet ? "192.0.2.91" : "203.0.113.91", k.type,
                  k.haddr);
        // The second label sits on the same node and network as n1_p, which is what the message
        // about more than one persistent label requires.
        if (!k.second.empty()) d.adapter("node1", "net_m", k.second, "persistent", "203.0.113.92", k.type);
        CheckRun r = run_of(d, {"node1", "node2"}, {kPersistent});
        if (k.snapshot) r.settings.snapshot = CL_DEFAULT_VYRDIR;
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_TRUE(has(o.log, "\nVerifying that all persistent labels are correctly configured.\n")) << o.log;
        if (k.expect == nullptr) {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_FALSE(has(o.err, "ERROR") || has(o.err, "WARNING")) << o.err;
            // The null case must leave the loop body here: has() takes a std::string, and building
            // one from a null pointer is undefined.
            continue;
        }
        EXPECT_TRUE(has(o.err, k.expect)) << o.err << o.log;
        // Errors and warnings are added together, so a case passes only if its expected message is
        // the single one of either kind.
        EXPECT_EQ(count(o.err, "ERROR: ") + count(o.err, "WARNING: "), 1) << o.err;
    }
}

// ---- Row 9 ---------------------------------------------------------------

TEST(InterfaceRows, StandbyLabels) {
    const std::string k120 = "WARNING: Address: 198.51.100.35 for communication interface: n1_s2 is not configured";
    struct Case {
        const char *what;
        std::vector<NodeDevs> nodes;
        std::vector<std::string> warnings;  // all of them, in order
    } cases[] = {
        {"one subnet",
         {{"node1", {{"eth1", "198.51.100.31"}}}, {"node2", {{"eth1", "198.51.100.32"}}}},
         {k120}},
        {"two subnets: a warning for the second",
         {{"node1", {{"eth1", "198.51.100.31"}}}, {"node2", {{"eth1", "198.51.100.32", "255.255.255.224"}}}},
         {k120, "WARNING: Detected communication interfaces on multiple subnets for \nnetwork net_ether_01."}},
        {"a standby label not found ends its node's network",
         {{"node1", {{"eth1", "198.51.100.41"}}}, {"node2", {{"eth1", "198.51.100.32"}}}},
         {"WARNING: Address: 198.51.100.31 for communication interface: n1_s1 is not configured properly.\n"}},
        {"an unavailable device before the standby's interface hides nothing",
         {{"node1", {{"eth0", "192.0.2.11", "255.255.255.0", 0}, {"eth1", "198.51.100.31"}}},
          {"node2", {{"eth1", "198.51.100.32"}}}},
         {k120}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Def d = base();
        d.adapter("node1", "net_ether_01", "n1_boot", "boot", "192.0.2.11");
        // n1_s2 is added before n1_s1 on purpose of order: labels stored last are met first, so
        // n1_s1 is looked up before n1_s2. In the third case n1_s1 is not found, node1's turn on
        // the network ends there, and n1_s2 gets no warning of its own.
        d.adapter("node1", "net_ether_01", "n1_s2", "standby", "198.51.100.35");
        d.adapter("node1", "net_ether_01", "n1_s1", "standby", "198.51.100.31");
        d.adapter("node2", "net_ether_01", "n2_s1", "standby", "198.51.100.32");
        CheckOutcome o = run_checks(run_with(d, k.nodes, {kObtain, kStandby}));
        ASSERT_EQ(o.setup_error, "");
        // Only warnings are counted here, and the number must match exactly. The order test on the
        // next line then ties each one to its text.
        EXPECT_EQ(count(o.err, "WARNING: "), static_cast<int>(k.warnings.size())) << o.err << o.log;
        EXPECT_TRUE(in_order(o.err, k.warnings)) << o.err;
    }
}

// node1 has two labels on the network, node2 has one and the service label names no node. Counting
// labels would give 4; counting distinct nodes gives 2. A network that is not defined gives 0.
TEST(InterfaceRows, NodesOfANetworkAreCountedOnce) {
    Def d = base();
    d.adapter("node1", "net_ether_01", "n1_a", "boot", "192.0.2.11");
    d.adapter("node1", "net_ether_01", "n1_b", "standby", "198.51.100.11");
    d.adapter("node2", "net_ether_01", "n2_a", "boot", "192.0.2.12");
    d.adapter("", "net_ether_01", "svc", "service", "192.0.2.50");
    // The row list is empty because the test calls the counting function itself from the body,
    // which receives the loaded global data.
    CheckRun r = run_of(d, {"node1", "node2"}, {});
    r.body = [](global_data *gd) {
        std::string net = "net_ether_01", none = "net_none";
        std::printf("nodes %d %d\n", count_network_nodes(gd, net.data()), count_network_nodes(gd, none.data()));
    };
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_TRUE(has(o.out, "nodes 2 0\n")) << o.out << o.err;
}

// Collector 10 on the node: the probe gets the node name as its argument,
// whatever the name holds.
TEST(InterfaceRows, InterfaceDetailCollector) {
    ASSERT_EQ(standins::install(), "");
    // Removes a leftover from an earlier run; otherwise the last assertion could fail for a file
    // this run did not create.
    std::remove("/root/p");
    CheckRun r = run_of(base(), {"node1", "node2"}, {});
    r.body = [](global_data *) { print_collector(COLLECTOR_COMMAND_NETDETAIL_PROBE, "node1;touch /root/p"); };
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    // rfind with position 0 tests for a prefix: the output has to begin with the complete name,
    // semicolon and the rest included. This shows that the name reached the probe as one argument.
    EXPECT_EQ(o.out.rfind("node1;touch /root/p\n", 0), 0u) << o.out;
    // The file would exist only if the part after the semicolon had been run as a command of its
    // own.
    EXPECT_NE(access("/root/p", F_OK), 0);
}

// ---- Rows 15 and 16 ------------------------------------------------------

Def serial(const std::vector<std::pair<std::string, std::string>> &devices, const std::string &nim = "rs232",
           int nodes = 2) {
    Def d;
    // The nim name is also the type of net_s and of its adapters, so one argument changes all of
    // them together. net_s is the second network after net_ether_01, an order that the test of the
    // first node entry relies on.
    d.cluster().nim("ether").nim(nim).network("net_ether_01", "ether").network("net_s", nim, "serial");
    for (int i = 1; i <= nodes; ++i) d.node("node" + std::to_string(i));
    // The device path takes the place of an address: {"node1", "/dev/tty1"} becomes the service
    // label node1_tty with /dev/tty1 as its address. A node should appear once in the list, since
    // its label is made from the node name alone.
    for (const auto &[node, dev] : devices) d.adapter(node, "net_s", node + "_tty", "service", dev, nim);
    return d;
}

TEST(SerialRows, SerialDevicesExist) {
    struct Case {
        const char *what;
        std::string nim, device;
        // A null pointer means the device is accepted. The diskhb case has one although node1 has
        // no hdisk3: for that type the row logs the device without asking whether it exists.
        const char *error;
    } cases[] = {
        {"a device the node has", "rs232", "/dev/tty1", nullptr},
        {"a tty the node lacks", "rs232", "/dev/tty2", "ERROR: ORVEX TTY device /dev/tty2 does not exist on node: node1.\n"},
        {"a tmssa device", "tmssa", "/dev/tmssa3", "ERROR: ORVEX TMSSA device: /dev/tmssa3 does not exist on node: node1.\n"},
        {"a tmscsi device", "tmscsi", "/dev/tmscsi3",
         "ERROR: ORVEX TMSCSI device: /dev/tmscsi3 does not exist on node: node1.\n"},
        {"another type", "diskhb", "/dev/hdisk3", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Labels carry the path /dev/tty1 while the HwUnit row has the bare name tty1, so the
        // comparison has to leave out the directory. tty9, which is down, stands beside it and
        // must not disturb the lookup.
        CheckRun r = run_with(serial({{"node1", k.device}}, k.nim),
                              {{"node1", {{"tty1", ""}, {"tty9", "", "", 0}}}, {"node2", {}}}, {kObtain, kSerial});
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        // Asserted before the cases part, so even a device that brings no error is shown to have
        // been examined.
        EXPECT_TRUE(has(o.log, "\t" + k.device)) << o.log;
        if (k.error == nullptr) {
            EXPECT_EQ(o.status, 0) << o.err;
            continue;
        }
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_TRUE(has(o.err, k.error)) << o.err;
    }
}

TEST(SerialRows, PointToPointNetworksHaveTwoNodes) {
    struct Case {
        const char *what;
        std::string nim;
        // The number of nodes that get a device on net_s. The cluster has three nodes in every
        // case, so participation and not cluster size decides the outcome.
        int nodes;
        const char *expect;  // in the error output, or the log when it starts with a tab
    } cases[] = {
        {"one node", "rs232", 1, "WARNING: Network: net_s has only one participating node.\nrs232 network"},
        {"two nodes", "rs232", 2, nullptr},
        {"three nodes", "rs232", 3, "ERROR: More than 2 serial networks of type rs232 on node: net_s.\n"},
        {"three nodes of diskhbmulti", "diskhbmulti", 3,
         "\tNetwork net_s has 3 adapters (which is ok for diskhbmulti networks)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::pair<std::string, std::string>> devs;
        for (int i = 1; i <= k.nodes; ++i) devs.push_back({"node" + std::to_string(i), "/dev/tty1"});
        CheckOutcome o = run_checks(run_of(serial(devs, k.nim, 3), {"node1", "node2", "node3"}, {kComplete}));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_TRUE(has(o.log, "\t" + k.nim + ":net_s")) << o.log;
        // The null test has to come first, because the next branch reads the first character of
        // expect.
        if (k.expect == nullptr) {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_TRUE(has(o.log, "\tPASS\n\n")) << o.log;
        } else if (k.expect[0] == '\t') {
            // Three adapters are an error for rs232 but allowed for diskhbmulti, where they leave
            // only a note in the log and a status of 0.
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_TRUE(has(o.log, k.expect)) << o.log;
        } else {
            EXPECT_TRUE(has(o.err, k.expect)) << o.err;
        }
    }
    // A network whose first node entry is not serial is not examined,
    // whatever later nodes hold.
    CheckRun r = run_of(serial({{"node1", "/dev/tty1"}, {"node2", "/dev/tty1"}}, "rs232", 3),
                        {"node1", "node2", "node3"}, {});
    // The row list is empty so that nothing is checked before the body has changed the loaded
    // data; the body then runs the row itself.
    r.body = [](global_data *) {
        // Clears only the serial bit, in the first node's entry for net_s; node2's entry keeps its
        // bit. The complement is computed as an int, and the cast brings it back to the width of
        // the field.
        CDlist_global->cd_md[0].md_svc_ifs[1]->ifs_attr &= static_cast<uint8_t>(~IFS_ATTR_SERIAL);
        mondra_run_row(get_check_index_by_name(kComplete));
    };
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_FALSE(has(o.err, "WARNING")) << o.err;
    // In the cases above this log line appears for every examined network, so its absence shows
    // that the network was skipped and not merely passed.
    EXPECT_FALSE(has(o.log, "rs232:net_s")) << o.log;
}

// ---- Row 17 --------------------------------------------------------------

std::string record(const std::string &node, const std::string &dev, const std::string &pvid, const std::string &mode) {
    // Four lines in a fixed order: node, device, PVID, mode. A PVID of "-1" stands for a failed
    // read, and mode 32 is enhanced concurrent. The order matters because the short records in the
    // tests are cut by dropping lines from the end.
    return node + "\n" + dev + "\n" + pvid + "\n" + mode + "\n";
}

TEST(SerialRows, DiskHeartbeatNetworks) {
    // Two PVIDs of equal length that differ in content, so a mismatch cannot come from the length.
    const std::string p1(32, 'a'), p2(32, 'b');
    const char kPassed[] = "Check of network net_hb Passed\n";
    struct Case {
        const char *what;
        // The collector results of node1 and node2, one record each. In the last case the records
        // are complete but name hdisk7 and hdisk8, while the labels below use hdisk1 and hdisk2,
        // so neither endpoint finds its record.
        std::string data1, data2;
        bool pass;
        std::string err;  // empty: none
    } cases[] = {
        {"the same PVID in enhanced concurrent groups", record("node1", "hdisk1", p1, "32"),
         record("node2", "hdisk2", p1, "32"), true, ""},
        {"a group not enhanced concurrent", record("node1", "hdisk1", p1, "32"), record("node2", "hdisk2", p1, "0"),
         false, ""},
        {"a read that failed", record("node1", "hdisk1", "-1", "32"), record("node2", "hdisk2", p1, "32"), false,
         "WARNING: node1: Read on disk hdisk1 failed.\n"},
        {"differing PVIDs", record("node1", "hdisk1", p1, "32"), record("node2", "hdisk2", p2, "32"), false,
         ("ERROR: The PVIDs of disks used in disk heartbeating network net_hb\ndo not coincide.\n  Node node1:\thdisk1\t" +
          p1 + "\n  Node node2:\thdisk2\t" + p2 + "\n")},
        {"data cut short", record("node1", "hdisk1", p1, "32"), "node2\nhdisk2\n", false,
         "WARNING: The disk heartbeat data of network net_hb is incomplete"},
        {"records not found", record("node1", "hdisk7", p1, "32"), record("node2", "hdisk8", p1, "32"), false,
         "WARNING: The disk heartbeat data of network net_hb is incomplete"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Def d;
        d.cluster().nim("ether").nim("diskhb").network("net_hb", "diskhb", "serial").node("node1").node("node2");
        d.adapter("node1", "net_hb", "n1_hb", "service", "hdisk1", "diskhb");
        // The disk has another name on node2 than on node1. The first case still passes, since the
        // endpoints are compared by PVID and not by device name.
        d.adapter("node2", "net_hb", "n2_hb", "service", "hdisk2", "diskhb");
        CheckRun r = run_of(d, {"node1", "node2"}, {kDiskhb});
        r.nodes[0].results[COLLECTOR_COMMAND_VER_GET_DISKHB_PVID_MODE].bytes = k.data1;
        r.nodes[1].results[COLLECTOR_COMMAND_VER_GET_DISKHB_PVID_MODE].bytes = k.data2;
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        // The endpoints come from the definition, so they are logged in every case, including
        // those whose collector data is short or does not match.
        EXPECT_TRUE(in_order(o.log, {"Checking network net_hb\n", "\tEndpoint1 - Node: node1, Net:  net_hb, device: hdisk1\n",
                                     "\tEndpoint2 - Node: node2, Net:  net_hb, device: hdisk2\n"}))
            << o.log;
        EXPECT_EQ(has(o.log, kPassed), k.pass) << o.log;
        // Together with the line above this makes the two outcomes exclude each other: a pass must
        // not log a failure, and a failure must not log a pass.
        EXPECT_EQ(has(o.log, "\tFAIL\n\n"), !k.pass) << o.log;
        if (!k.err.empty()) {
            EXPECT_TRUE(has(o.err, k.err)) << o.err;
        }
    }
    // Both endpoints on one node: the network is passed over.
    Def d;
    // Two labels on net_hb again, but both belong to node1, so there is no pair of nodes to
    // compare. Neither outcome may be logged, and no collector data is supplied.
    d.cluster().nim("ether").nim("diskhb").network("net_hb", "diskhb", "serial").node("node1").node("node2");
    d.adapter("node1", "net_hb", "n1_hb", "service", "hdisk1", "diskhb");
    d.adapter("node1", "net_hb", "n1_hb2", "service", "hdisk2", "diskhb");
    CheckOutcome o = run_checks(run_of(d, {"node1", "node2"}, {kDiskhb}));
    ASSERT_EQ(o.setup_error, "");
    EXPECT_FALSE(has(o.log, kPassed) || has(o.log, "\tFAIL\n\n")) << o.log;
}

TEST(SerialRows, MultiNodeDiskHeartbeatNetworks) {
    struct Case {
        const char *what;
        bool adapters;
        // The nodes taking part in the run. The definition has two nodes in every case, so listing
        // node1 alone is what brings the error about fewer than 2 nodes.
        std::vector<std::string> reached;
        std::string data;  // node1's collector 22
        std::string expect;  // in the error output, or the log when it starts with "log:"
        // The mode 0 case has 0 here: a volume group that is not enhanced concurrent is noted in
        // the log only, while a record that lacks its device name counts as an error.
        int errors;
    } cases[] = {
        {"a network without devices", false, {"node1", "node2"}, "",
         "ERROR: Disk Heartbeat Networks have been defined, but no Disk Heartbeat devices.\n", 1},
        {"one node in the run", true, {"node1"}, "", "ERROR: Disk Heartbeat networks with less than 2 nodes\n", 1},
        {"enhanced concurrent", true, {"node1", "node2"}, record("node1", "hdisk1", std::string(32, 'a'), "32"),
         "log:Check of network net_mhb Passed\n", 0},
        {"not enhanced concurrent", true, {"node1", "node2"}, record("node1", "hdisk1", std::string(32, 'a'), "0"),
         "log:Mode is [0] on node node1 (should be 32 for Concurrent)\nDevices are not in Enhanced Concurrent Mode VG\n",
         0},
        {"a record cut after its node", true, {"node1", "node2"}, "node1\n",
         "ERROR: Collector for disk heartbeat did not obtain the device name on node: node1.\n", 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Def d;
        d.cluster().nim("ether").nim("diskhbmulti").network("net_mhb", "diskhbmulti", "serial");
        d.node("node1").node("node2");
        if (k.adapters) {
            d.adapter("node1", "net_mhb", "n1_mhb", "service", "hdisk1", "diskhbmulti");
            d.adapter("node2", "net_mhb", "n2_mhb", "service", "hdisk1", "diskhbmulti");
        }
        CheckRun r = run_of(d, k.reached, {kDiskhb});
        // Only node1 gets data. The passing case therefore shows that one node's record is enough
        // for the network, even though node2 has an adapter on it.
        if (!k.data.empty()) r.nodes[0].results[COLLECTOR_COMMAND_VER_GET_DISKHB_PVID_MODE].bytes = k.data;
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_TRUE(has(o.log, "Verifying multi-node disk heartbeat networks\n")) << o.log;
        EXPECT_EQ(o.status, k.errors) << o.err;
        // The marker "log:" is four characters long, which is why substr(4) leaves the text to
        // look for.
        if (k.expect.rfind("log:", 0) == 0)
            EXPECT_TRUE(has(o.log, k.expect.substr(4))) << o.log;
        else
            EXPECT_TRUE(has(o.err, k.expect)) << o.err;
        // No disk-heartbeat network of the two-node kind.
        EXPECT_TRUE(has(o.log, "Verifying Disk Heartbeat Networks\nEither no diskhb networks or adapters defined\n"))
            << o.log;
    }
}

// ---- Row 18 --------------------------------------------------------------

TEST(SerialRows, FastDiskTakeoverStates) {
    const std::string kE1 = "WARNING: Volume group vg1 is an enhanced concurrent mode volume group used as a serial";
    const std::string kE2 = "WARNING: The mode of volume group vg1 cannot be determined on node ";
    const std::string kValid = "Volume group vg1 is validated for fast disk takeover\n";
    // a is the node that allows fast disk takeover and b the one that does not, whichever of them
    // comes first. The text starts in the middle of a message, so the exact number of messages is
    // checked separately.
    auto e3 = [](const char *a, const char *b) {
        return std::string("and the LVM level allows use of fast disk takeover on node\n") + a + ", but not on node " +
               b + ".\n";
    };
    struct Case {
        const char *what;
        // The fields are node, volume group, mode and LVM level. 502000010 is enough and 502000009
        // is one too low; mode 32 is enhanced concurrent and 99 is undetermined. With node1 at
        // 502000009 and node2 at 502000010, node1 brings kE1 and node2 then brings e3("node2",
        // "node1"); in the opposite order only e3 appears.
        std::vector<std::string> lines;  // one per node
        std::vector<std::string> err;
        // True when the volume group is logged as validated. A node without a line for vg1 does
        // not prevent that: in the first case node2 has no line, and in the last one node1 reports
        // vg2 only.
        bool valid;
    } cases[] = {
        {"one node at the level", {"node1 vg1 32 502000010"}, {}, true},
        {"the level, then one below", {"node1 vg1 32 502000010", "node2 vg1 32 502000009"}, {e3("node1", "node2")},
         false},
        {"one below, then the level", {"node1 vg1 32 502000009", "node2 vg1 32 502000010"}, {kE1, e3("node2", "node1")},
         false},
        {"mode unknown on an old level", {"node1 vg1 99 502000009", "node2 vg1 32 502000010"},
         {kE2 + "node1", e3("node2", "node1")}, false},
        {"mode unknown on a new level", {"node1 vg1 99 502000010", "node2 vg1 99 502000010"},
         {kE2 + "node1", kE2 + "node2"}, false},
        {"not concurrent", {"node1 vg1 0 502000010", "node2 vg1 32 502000010"}, {e3("node2", "node1")}, false},
        {"other volume groups pass", {"node1 vg2 0 1", "node2 vg1 32 502000010"}, {}, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Def d = base();
        d.s += "ORVEXresource:\n\tgroup = rg1\n\tname = VOLUME_GROUP\n\tvalue = vg1\n\n";
        CheckRun r = run_of(d, {"node1", "node2"}, {kFdt});
        // Runs over the lines and not the nodes, so in the case with a single line node2 is left
        // without a result.
        for (size_t i = 0; i < k.lines.size(); ++i)
            r.nodes[i].results[COLLECTOR_COMMAND_FAULTDELAY_PROBE].bytes = k.lines[i] + "\n";
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_TRUE(in_order(o.err, k.err)) << o.err;
        // Every expected text belongs to one message, so the sum must equal the length of the
        // list; this catches an extra warning that the order test does not look for.
        EXPECT_EQ(count(o.err, "ERROR: ") + count(o.err, "WARNING: "), static_cast<int>(k.err.size())) << o.err;
        EXPECT_EQ(has(o.log, kValid), k.valid) << o.log;
    }
    // A geographically mirrored volume group is passed over.
    Def d = base();
    // vg1 is listed twice for rg1, once as a volume group and once as a replicated resource. The
    // second entry takes it out of the check before its verification is logged.
    d.s += "ORVEXresource:\n\tgroup = rg1\n\tname = VOLUME_GROUP\n\tvalue = vg1\n\n"
           "ORVEXresource:\n\tgroup = rg1\n\tname = DRVG_REP_RESOURCE\n\tvalue = vg1\n\n";
    CheckOutcome o = run_checks(run_of(d, {"node1", "node2"}, {kFdt}));
    ASSERT_EQ(o.setup_error, "");
    EXPECT_FALSE(has(o.log, "Verifying volume group vg1")) << o.log;
}

// ---- Row 22 --------------------------------------------------------------

TEST(SerialRows, SerialStorageNodeNumbers) {
    struct Case {
        const char *what;
        std::vector<std::string> listed;
        // A number has to match the node's identifier, 1 for node1 and 2 for node2. With 3 on both
        // nodes each of them mismatches, which gives 2 errors; with 1 and 2 there are none. A
        // group with a single node accepts 0.
        std::vector<std::string> numbers;  // first line of collector 27, per node
        int errors;
    } cases[] = {
        {"equal numbers", {"node1", "node2"}, {"node_number 3 x", "node_number 3 x"}, 2},
        {"distinct numbers", {"node1", "node2"}, {"node_number 1 x", "node_number 2 x"}, 0},
        {"a single listed node", {"node1"}, {"node_number 0 x", ""}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Def d;
        d.cluster().nim("ether").network("net_ether_01", "ether").node("node1").node("node2");
        std::string nodes;
        // Joins the names with blanks, giving "node1 node2". The value holds a blank, so the
        // stanza below puts it in quotes.
        for (const std::string &n : k.listed) nodes += (nodes.empty() ? "" : " ") + n;
        d.s += "ORVEXgroup:\n\tgroup = rg1\n\tnodes = \"" + nodes + "\"\n\n"
               "ORVEXresource:\n\tgroup = rg1\n\tname = VOLUME_GROUP\n\tvalue = ssavg\n\n";
        CheckRun r = run_of(d, {"node1", "node2"}, {kSsa});
        r.settings.corrective = 1;
        for (size_t i = 0; i < 2; ++i) {
            // The collector results have to agree on the name ssavg with the resource defined
            // above: this one lists it as an SSA volume group, and the next gives the node's line
            // for it, for example "node1 ssavg 0 1".
            r.nodes[i].results[COLLECTOR_COMMAND_SSA_VGS].bytes = "ssavg\n";
            r.nodes[i].results[COLLECTOR_COMMAND_FAULTDELAY_PROBE].bytes = r.nodes[i].name + " ssavg 0 1\n";
            // An empty string leaves the node without a result, which is how node2 stays silent in
            // the single node case.
            if (!k.numbers[i].empty()) r.nodes[i].results[COLLECTOR_COMMAND_SSA_NODE_NUMBERS].bytes = k.numbers[i] + "\n";
        }
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(count(o.err, "ERROR: SSA Volume Group node number: "), k.errors) << o.err << o.log;
        // Corrective mode is on in this test, yet the status still equals the number of
        // mismatches: asking for an action does not take an error off the count.
        EXPECT_EQ(o.status, k.errors) << o.err;
        if (k.errors == 2) {
            EXPECT_TRUE(in_order(o.err, {"number: 3 for node: node1 does\nnot match the node identifier 1 defined",
                                         "number: 3 for node: node2 does\nnot match the node identifier 2 defined"}))
                << o.err;
            EXPECT_TRUE(has(o.log, "Node: node1 has SSA node number 3 defined.\n")) << o.log;
        }
    }
}

// Row 22 asks for corrective action 5 once per mismatching node, with the
// node's identifier and name packed; action 5 has no row, so nothing runs,
// no request is queued and the errors stay counted.
TEST(SerialRows, SerialStorageNodeNumbersAskForActionFive) {
    Def d;
    d.cluster().nim("ether").network("net_ether_01", "ether").node("node1").node("node2");
    d.s += "ORVEXgroup:\n\tgroup = rg1\n\tnodes = \"node1 node2\"\n\n"
           "ORVEXresource:\n\tgroup = rg1\n\tname = VOLUME_GROUP\n\tvalue = ssavg\n\n";
    for (int corrective : {0, 1}) {
        SCOPED_TRACE(corrective);
        // No rows are listed because the body calls the check function directly; that lets it read
        // the per-check message counters right after the check returns.
        CheckRun r = run_of(d, {"node1", "node2"}, {});
        r.settings.corrective = corrective;
        for (size_t i = 0; i < 2; ++i) {
            r.nodes[i].results[COLLECTOR_COMMAND_SSA_VGS].bytes = "ssavg\n";
            r.nodes[i].results[COLLECTOR_COMMAND_FAULTDELAY_PROBE].bytes = r.nodes[i].name + " ssavg 0 1\n";
            r.nodes[i].results[COLLECTOR_COMMAND_SSA_NODE_NUMBERS].bytes = "node_number 3 x\n";
        }
        r.body = [](global_data *gd) {
            ver_topology_chk_ssa_node_numbers(gd);
            // Printed to standard output so that the counters arrive in o.out, apart from the
            // messages in o.err.
            std::printf("correctable=%d errors=%d", CA_msgs_per_check.count, CA_msgs_per_check.errors);
            for (int i = 0; i < CA_msgs_per_check.count; ++i)
                std::printf(" %d/%d", CA_msgs_per_check.msgs[i].ca_id, CA_msgs_per_check.msgs[i].msg_id);
            std::printf(" pack=%d queued=%d\n", ca_packed_data_counter, ca_xml_requests_counter);
        };
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_EQ(count(o.err, "ERROR: SSA Volume Group node number: 3 for node: "), 2) << o.err;
        EXPECT_EQ(o.err.find("Starting Corrective Action"), std::string::npos) << o.err;
        // With corrective mode on, both mismatches are recorded as action 5 with message 198, and
        // the comparison covers the whole output. With it off, the sign is a notice in the error
        // output ahead of each of the two errors.
        if (corrective == 1)
            EXPECT_EQ(o.out, "correctable=2 errors=2 5/198 5/198 pack=0 queued=0\n") << o.err;
        else
            EXPECT_EQ(count(o.err, "A corrective action is available for the condition reported below:\n"), 2) << o.err;
    }
}

}  // namespace
