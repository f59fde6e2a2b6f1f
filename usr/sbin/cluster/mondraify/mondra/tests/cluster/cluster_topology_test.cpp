// The topology set-up and network rows of mondra in the simulated cluster:
// runs on node1 over the three nodes of the cluster fixture.
#include <cstring>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "mondra_cluster.h"
#include "text_match.h"

namespace {

using clustersim::Result;
using mondra_test::count;
using mondra_test::in_order;

// Both macros are string literals joined at compile time. Keeping the path as a std::string lets
// the commands below be built with +.
const std::string kLog = MONDRA_DEFAULT_LOG_DIR "/" MONDRA_LOG_FILE;

class ClusterTopology : public mondra_test::MondraCluster {
protected:
    // Runs the complete topology verification on the definition the nodes really hold, unlike
    // mondra_on_copy, which runs chosen rows on a copy. Tests that use it therefore have to change
    // the nodes themselves and change them back.
    static Result mondra_t() { return c().sh(1, NLK_MONDRA_PROG " -t", 120000); }
    static std::string log() { return c().sh(1, "cat " + kLog).out; }
};

// The baseline for the tests below: with nothing disturbed the status is 0 and one warning
// remains, so an error in a later test can be put down to the one thing that test changed.
TEST_F(ClusterTopology, TheFixtureDefinitionPasses) {
    Result r = mondra_t();
    EXPECT_EQ(r.status, 0) << text(r);
    // No non-IP network: the only warning.
    EXPECT_EQ(count(r.err, "WARNING: "), 1) << r.err;
    EXPECT_TRUE(in_order(r.err, {"WARNING: To prevent the IP stack from being a single-point-of-failure,\n", "node1\n",
                                 "node2\n", "node3\n", "It is recommended that these nodes or sets of nodes"}))
        << r.err;
    std::string l = log();
    EXPECT_TRUE(in_order(l, {"Local node name is node1\n", "Security mode is Standard\n"})) << l;
    // Holds a name and a PASSED line for each row in turn, so a single ordered search proves both
    // the order of the rows and that a pass follows each name.
    std::vector<std::string> rows;
    for (const char *row :
         {"topology.ver_topology_initialize", "topology.ver_topology_chk_nim",
          "topology.ver_topology_no_mixed_static_dynamic_service_on_network", "topology.ver_topology_chk_globnets",
          "topology.ver_topology_chk_ipaddr_map", "topology.ver_topology_chk_single_node_network",
          "topology.ver_topology_chk_network_netmasks", "topology.ver_topology_chk_gavo_topology",
          "topology.ver_topology_chk_no_non_ip_between_nodes", "topology.ver_chk_autoverify",
          "topology.ver_topology_deallocate"}) {
        rows.push_back(std::string("VERIFICATION NAME: ") + row + "\n");
        rows.push_back("Check: PASSED\n");
    }
    EXPECT_TRUE(in_order(l, rows)) << l;
    // Other rows run between the listed ones, so a PASSED found by the ordered search could belong
    // to one of those. Having no FAILED line in the whole log closes that gap.
    EXPECT_EQ(count(l, "Check: FAILED"), 0) << l;
    for (const char *net : {"net_ether_01", "net_ether_02"})
        EXPECT_TRUE(in_order(l, {std::string("Verifying IP network ") + net + " has at least two nodes.",
                                 std::string("\tNetwork ") + net + ":\t\tPASS\n\n"}))
            << l;
}

TEST_F(ClusterTopology, AFailingHeartbeatSelfTest) {
    ASSERT_TRUE(standin_file(1, "wulksvcs", "rc", "1"));
    Result r = mondra_t();
    ASSERT_TRUE(standin_file(1, "wulksvcs", "rc", ""));
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_NE(r.err.find("ERROR: Verification of Cluster Topology for GAVO failed.\n"), std::string::npos) << r.err;
    // The self-test runs on node1, but its failure concerns the whole cluster: it is counted under
    // All, and node1 stays at 0 like the others.
    EXPECT_TRUE(in_order(log(), {"SUMMARY REPORT", "All          1\n", "node1        0\n", "node2        0\n",
                                 "node3        0\n"}))
        << log();
}

// ---- Interfaces, labels and addresses -----------------------------------

TEST_F(ClusterTopology, InterfaceRowsPassAndTheDeviceClassesAreKept) {
    // An empty class cache: HwUnit comes with HwSetting.
    ASSERT_EQ(c().sh(1, "rm -rf " CL_VYRCACHE_DEFAULT_DIR).status, 0);
    // With the cache emptied, the device classes that are counted at the end must have been
    // collected anew by this run.
    Result r = mondra_t();
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(count(r.err, "ERROR: "), 0) << r.err;
    std::string l = log();
    // Each row gets an ordered search of its own, so the order between these rows is not checked
    // here.
    for (const char *row : {"topology.ver_topology_obtain_tty_ifs_data", "topology.ver_topology_chk_standby",
                            "topology.ver_topology_chk_persistent_labels", "topology.ver_topology_chk_network_netmasks",
                            "topology.ver_topology_chk_labels_interfaces"})
        EXPECT_TRUE(in_order(l, {std::string("VERIFICATION NAME: ") + row + "\n", "Check: PASSED\n"})) << row;
    EXPECT_TRUE(in_order(l, {"\nObtaining adapter and tty information\n", "Node: node1\n", "Node: node2\n",
                             "Node: node3\n"}))
        << l;
    // Three nodes with eth0 and eth1 give 6. The count is a lower bound, so further lines of this
    // kind do no harm.
    EXPECT_GE(count(l, "\tInterface of correct type: eth"), 6) << l;
    // Lists the three node directories and counts the lines that are exactly HwSetting or HwUnit:
    // 2 files on 3 nodes make 6. Without -x a longer name containing one of them would be counted
    // as well.
    Result ls = c().sh(1, "cd " MONDRA_DEFAULT_LOG_DIR "/pass && ls node1 node2 node3 | grep -c -x -E 'HwSetting|HwUnit'");
    EXPECT_EQ(ls.out, "6\n") << text(ls);
}

TEST_F(ClusterTopology, AnInterfaceThatIsDown) {
    // The sync program has to run after the link changes so that the device data agree with the
    // kernel; the line that brings eth1 up again does the same, or later tests would still see it
    // as down.
    ASSERT_EQ(c().sh(2, "ip link set eth1 down && " CL_HWDEV_SYNC_PROG).status, 0);
    Result r = mondra_t();
    ASSERT_EQ(c().sh(2, "ip link set eth1 up && " CL_HWDEV_SYNC_PROG).status, 0);
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_NE(r.err.find("ERROR: The ORVEX adapter eth1 is not available on node node2\n"), std::string::npos) << r.err;
    // The summary puts the error on node2, which owns the interface, and leaves All at 0.
    EXPECT_TRUE(in_order(log(), {"SUMMARY REPORT", "All          0\n", "node1        0\n", "node2        1\n",
                                 "node3        0\n"}))
        << log();
}

TEST_F(ClusterTopology, ANetmaskOfItsOwn) {
    std::string a = clustersim::node_address(3, 1);
    ASSERT_EQ(c().sh(3, "ip addr del " + a + "/24 dev eth1 && ip addr add " + a + "/16 dev eth1 && " CL_HWDEV_SYNC_PROG)
                  .status,
              0);
    Result r = mondra_t();
    ASSERT_EQ(c().sh(3, "ip addr del " + a + "/16 dev eth1 && ip addr add " + a + "/24 dev eth1 && " CL_HWDEV_SYNC_PROG)
                  .status,
              0);
    EXPECT_EQ(r.status, 1) << text(r);
    // After the heading come the interfaces of the whole network, not just the odd one, and the
    // search then goes on to node3's address and its mask.
    EXPECT_TRUE(in_order(r.err, {"ERROR: The netmask applied to interfaces defined within\nnetwork net_ether_02 is "
                                 "inconsistent:\n",
                                 "eth1   node1 ", "eth1   node2 ", "eth1   node3 ", a, "255.255.0.0\n",
                                 "All interfaces defined within a network are required\nto use the same netmask.\n"}))
        << r.err;
    // One line per node for eth1 makes 3. They all belong to a single error, which is why the
    // status above is 1.
    EXPECT_EQ(count(r.err, "eth1   node"), 3) << r.err;
}

TEST_F(ClusterTopology, ANodeWithoutTheOrvexGroup) {
    // The && makes the edit wait for the copy: if the backup cannot be written, the group file is
    // left as it was and the ASSERT stops the test.
    ASSERT_EQ(c().sh(2, "cp /etc/group /root/group.keep && sed -i '/^orvex:/d' /etc/group").status, 0);
    Result r = mondra_t();
    ASSERT_EQ(c().sh(2, "cp /root/group.keep /etc/group").status, 0);
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_NE(r.err.find("ERROR: Node: node2 does not have the user group \"orvex\"\ndefined in /etc/group.\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(in_order(log(), {"SUMMARY REPORT", "All          0\n", "node1        0\n", "node2        1\n",
                                 "node3        0\n"}))
        << log();
}

TEST_F(ClusterTopology, HostTablesAndClientHostLists) {
    // Two disturbances share one run and differ in weight. An emptied client list on node3 gives
    // only a warning, while the line removed from node2's host table gives an error, so the status
    // is 1 and not 2.
    ASSERT_EQ(c().sh(3, "cp " CL_ROSTER_CLIENT_FILE " /root/roster.keep && : > " CL_ROSTER_CLIENT_FILE).status, 0);
    ASSERT_EQ(c().sh(2, "cp /etc/hosts /root/hosts.keep && sed -i '/node2-net1/d' /etc/hosts").status, 0);
    Result r = mondra_t();
    ASSERT_EQ(c().sh(3, "cp /root/roster.keep " CL_ROSTER_CLIENT_FILE).status, 0);
    ASSERT_EQ(c().sh(2, "cp /root/hosts.keep /etc/hosts").status, 0);
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_NE(r.err.find("ERROR: Node node2 is missing entry '" + clustersim::node_address(2, 1) +
                         " node2-net1' in the file /etc/hosts.\n"),
              std::string::npos)
        << r.err;
    // Exactly one, so node1 and node2, whose lists are intact, draw no such warning.
    EXPECT_EQ(count(r.err, "WARNING: There are IP labels known to ORVEX and not listed in file"), 1) << r.err;
    EXPECT_NE(r.err.find("not listed in file " CL_ROSTER_CLIENT_FILE " on node: node3."), std::string::npos) << r.err;
    std::string l = log();
    EXPECT_EQ(count(l, "No entries in " CL_ROSTER_CLIENT_FILE " on node: node3.\n"), 1) << l;
    // Node3 stays at 0 because the summary counts errors only; its warning is visible in the
    // messages alone.
    EXPECT_TRUE(in_order(l, {"SUMMARY REPORT", "All          0\n", "node1        0\n", "node2        1\n",
                             "node3        0\n"}))
        << l;
}

// A program that collects a check's data taken away on node2: the check's
// own message (no host entries, no log data) stays and the next line names
// the program and the node.
TEST_F(ClusterTopology, AMissingCollectorProgramIsNamed) {
    // The options go with the row: a topology row is run with -t and a resource row with -r.
    struct Case {
        const char *program;
        const char *row, *options;
        std::string message;
    } cases[] = {
        {CL_NAMEMAP_SCAN_PROG, "topology.ver_topology_chk_etc_hosts", "-t",
         "WARNING: No entries in /etc/hosts on node: node2.\n"},
        {CL_JOURNAL_WRITE_PROG, "resource.ver_resource_chk_clusterlogs", "-r",
         "ERROR: Internal Error\nNo data collected from node: node2\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.program);
        // Takes the part after the last slash, so /a/b/prog would be parked as /root/prog.away.
        // The path must contain a slash, as strrchr returns null otherwise.
        const std::string away = std::string("/root/") + (std::strrchr(k.program, '/') + 1) + ".away";
        ASSERT_EQ(c().sh(2, std::string("mv ") + k.program + " " + away).status, 0);
        Result r = mondra_on_copy("", {k.row}, k.options);
        ASSERT_EQ(c().sh(2, "mv " + away + " " + k.program).status, 0);
        // The two lines are searched for as one string, which proves that the program's name
        // follows directly after the check's own message.
        EXPECT_NE(r.err.find(k.message + "The program " + k.program +
                             " that collects these data is missing on node node2.\n"),
                  std::string::npos)
            << text(r);
        // Node1 and node3 still have the program, so the line may appear just once.
        EXPECT_EQ(count(r.err, "that collects these data"), 1) << r.err;
    }
}

// ---- Host tables, aliasing and discovery --------------------------------

// Two service labels in the definition (a copy on node1) and in no node's
// host table; then one node maps an address to another name, another maps
// the label to another address.
TEST_F(ClusterTopology, ServiceLabelsAgainstTheHostTables) {
    // An empty nodename ties neither label to a node, so both are expected in the host table of
    // every node. Both addresses lie in the subnet of net_ether_01.
    const std::string svc = "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = \"\"\n"
                            "\tip_label = svc1\n\tfunction = service\n\tidentifier = 192.0.2.50\n"
                            "\tnetmask = 255.255.255.0\n\n"
                            "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = \"\"\n"
                            "\tip_label = svc2\n\tfunction = service\n\tidentifier = 192.0.2.52\n"
                            "\tnetmask = 255.255.255.0\n";
    const std::vector<std::string> rows = {"topology.ver_topology_chk_etc_hosts"};
    Result r = mondra_on_copy(svc, rows, "-t");
    // Two labels missing on three nodes make six errors, and the summary below shows them as 2 for
    // each node with nothing under All.
    EXPECT_EQ(r.status, 6) << text(r);
    for (int n = 1; n <= kNodes; ++n)
        for (const char *e : {"192.0.2.50 svc1", "192.0.2.52 svc2"})
            EXPECT_EQ(count(r.err, "ERROR: Node node" + std::to_string(n) + " is missing entry '" + e +
                                       "' in the file /etc/hosts.\n"),
                      1)
                << r.err;
    EXPECT_TRUE(in_order(log(), {"SUMMARY REPORT", "All          0\n", "node1        2\n", "node2        2\n",
                                 "node3        2\n"}))
        << log();

    // The two nodes are given opposite conflicts: node2 knows the address under another name, and
    // node3 knows the name svc1 under another address. Node1 is left alone and keeps its two
    // missing entries.
    ASSERT_EQ(c().sh(2, "cp /etc/hosts /root/hosts.keep && echo '192.0.2.50 other' >> /etc/hosts").status, 0);
    ASSERT_EQ(c().sh(3, "cp /etc/hosts /root/hosts.keep && echo '192.0.2.51 svc1' >> /etc/hosts").status, 0);
    r = mondra_on_copy(svc, rows, "-t");
    // Both backups have the same name, but each lies on its own node, so one loop can put them
    // back.
    for (int n : {2, 3}) ASSERT_EQ(c().sh(n, "cp /root/hosts.keep /etc/hosts").status, 0);
    // Still six, though of other kinds: the conflict over svc1 takes the place of the missing
    // entry on node2 and on node3, and svc2 is still missing on all three nodes.
    EXPECT_EQ(r.status, 6) << text(r);
    EXPECT_NE(r.err.find("ERROR: /etc/hosts on node node2 contains IP address '192.0.2.50', but it does\nnot map to "
                         "IP label 'svc1'.\n"),
              std::string::npos)
        << r.err;
    // After 184 the node's other labels are still examined.
    EXPECT_NE(r.err.find("ERROR: Node node2 is missing entry '192.0.2.52 svc2' in the file /etc/hosts.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("ERROR: IP Label svc1 associated with IP address '192.0.2.50' in the ORVEX\nconfiguration "
                         "has conflicting IP Addresses specified in /etc/hosts:\n\tNode node3 has IP Address "
                         "'192.0.2.51'\n"),
              std::string::npos)
        << r.err;
    // The label is present on node3 with a different address, so it must be reported as a conflict
    // and not as a missing entry too.
    EXPECT_EQ(count(r.err, "ERROR: Node node3 is missing entry '192.0.2.50 svc1'"), 0) << r.err;
}

// Every node maps the service label's address to another name: the
// verification, with corrective actions, adds the label to that line on
// each node through the host-table program (action 1's missinghostname
// form, the label alone), and its second pass finds nothing.  The label is
// in every node's own definition: a node adds only what its definition
// holds.
TEST_F(ClusterTopology, RepairAddsTheLabelToAnAddressLine) {
    const std::string svc = "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = \"\"\n"
                            "\tip_label = svc1\n\tfunction = service\n\tidentifier = 192.0.2.50\n"
                            "\tnetmask = 255.255.255.0\n";
    const std::string calls = CL_STANDIN_DIR "/qnametabedit.calls";
    // Any earlier call record is removed so that the exact comparison below sees only the edits of
    // this run. cp -p keeps the file's mode and times for the later restore.
    for (int n = 1; n <= kNodes; ++n)
        ASSERT_EQ(c().sh(n, "cp -p /etc/hosts /root/hosts.keep && echo '192.0.2.50 other' >> /etc/hosts && rm -f " +
                                calls)
                      .status,
                  0);
    // An empty string from these two helpers means success. Restoring first makes sure that svc1
    // is added to a known definition, not on top of stanzas from another test.
    ASSERT_EQ(restore_configuration(), "");
    ASSERT_EQ(add_stanzas(svc + "\n"), "");
    // No extra stanzas are passed, because the label is already in the nodes' own definitions. The
    // limit is twice that of the other runs, as the verification goes through its checks a second
    // time after the repair.
    Result r = mondra_on_copy("", {"topology.ver_topology_chk_etc_hosts"}, "-t -C yes", 240000);
    // An EXPECT on purpose of order: if it fails, the loop below must still run and put the host
    // tables back.
    EXPECT_EQ(restore_configuration(), "");
    // The results are gathered from all the nodes before anything is checked, since the same loop
    // then restores the host table and deletes its numbered copies and the call record.
    std::vector<std::string> lines, edits;
    for (int n = 1; n <= kNodes; ++n) {
        lines.push_back(c().sh(n, "grep '^192.0.2.50' /etc/hosts").out);
        edits.push_back(c().sh(n, "cat " + calls + " 2>/dev/null").out);
        c().sh(n, "cp -p /root/hosts.keep /etc/hosts; rm -f /etc/hosts.[0-9]* " + calls);
    }
    // The status reflects the second pass, while the error stream still carries the messages of
    // the first. That is why a status of 0 and the three errors below go together.
    EXPECT_EQ(r.status, 0) << text(r);
    for (int n = 1; n <= kNodes; ++n) {
        SCOPED_TRACE("node" + std::to_string(n));
        EXPECT_NE(r.err.find("ERROR: /etc/hosts on node node" + std::to_string(n) + " contains IP address "
                             "'192.0.2.50', but it does\nnot map to IP label 'svc1'.\n"),
                  std::string::npos)
            << r.err;
        // Comparing the whole record proves one single edit per node, with the address and the new
        // label alone; the name "other" is not passed and still survives in the line.
        EXPECT_EQ(edits[n - 1], "-c\t192.0.2.50\t-h\tsvc1\n");
        EXPECT_EQ(lines[n - 1], "192.0.2.50 other svc1\n");
    }
    EXPECT_TRUE(in_order(r.err, {"Starting Corrective Action: cl_topology_modify_etc_hosts_entry.\n",
                                 "A corrective action has taken place, restarting data collection",
                                 "Verification has completed normally.\n"}))
        << r.err;
}

TEST_F(ClusterTopology, TheAliasingAudit) {
    const std::vector<std::string> rows = {"topology.ver_topology_chk_alias"};
    ASSERT_TRUE(standin_file(1, "pulseaddr_audit", "out", "ERR 7001 \"Alias audit found %s\" node1"));
    Result r = mondra_on_copy("", rows, "-t");
    ASSERT_TRUE(standin_file(1, "pulseaddr_audit", "out", ""));
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_NE(r.err.find("ERROR: Alias audit found node1"), std::string::npos) << r.err;

    // The second half removes the program itself. No message can come from it then, so the check
    // has to report a general error of its own.
    ASSERT_EQ(c().sh(1, "mv " CL_PULSEADDR_AUDIT_PROG " /root/pulseaddr_audit.keep").status, 0);
    r = mondra_on_copy("", rows, "-t");
    ASSERT_EQ(c().sh(1, "mv /root/pulseaddr_audit.keep " CL_PULSEADDR_AUDIT_PROG).status, 0);
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_NE(r.err.find("ERROR: Problems encountered while verifying cluster topology for IPAT using\n IP "
                         "aliasing.\n"),
              std::string::npos)
        << r.err;
}

// Discovery on node1: every node's eth0 and eth1 (its loopback is no
// cluster interface and is not counted), written as six interface lines by
// network and node, then node2's disk-heartbeat line;
// no log and no run directory.
TEST_F(ClusterTopology, DiscoveryWritesTheHarvestFile) {
    ASSERT_TRUE(standin_file(2, "blockpulse_find", "out", "/dev/sdb 00c1d2e3"));
    // The recursive listing reveals a new directory or file, and the checksum reveals a log that
    // was extended in place. Output equal before and after means that neither happened.
    const std::string state = "ls -R " MONDRA_DEFAULT_LOG_DIR " 2>/dev/null; cat " + kLog + " 2>/dev/null | md5sum";
    std::string before = c().sh(1, state).out;
    for (const char *option : {"-v", "-Nv"}) {
        SCOPED_TRACE(option);
        // Without this the file from the first option could satisfy the checks for the second.
        ASSERT_EQ(c().sh(1, "rm -f " CL_CLIP_CONFIG_FILE).status, 0);
        Result r = c().sh(1, std::string(NLK_MONDRA_PROG " ") + option, 120000);
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_NE(r.err.find("Discovered [6] interfaces\n"), std::string::npos) << r.err;
        EXPECT_EQ(c().sh(1, state).out, before) << "no log, no run directory";
        std::string file = c().sh(1, "cat " CL_CLIP_CONFIG_FILE).out;
        std::vector<std::string> lines;
        // Cuts the file into lines. If the last line has no line end, nl is npos, substr then
        // stops at the end of the text and the loop finishes; a closing line end adds no empty
        // line.
        for (size_t at = 0; at < file.size();) {
            size_t nl = file.find('\n', at);
            lines.push_back(file.substr(at, nl - at));
            at = nl == std::string::npos ? file.size() : nl + 1;
        }
        ASSERT_EQ(lines.size(), 7u) << file;
        // The lines are sorted by network first and by node second: i = 4 gives net 1 and node 2.
        // rfind with position 0 tests whether the line starts with the given text.
        for (int i = 0; i < 6; ++i) {
            int net = i / 3, node = i % 3 + 1;
            std::string addr = clustersim::node_address(node, net);
            EXPECT_EQ(lines[static_cast<size_t>(i)].rfind("node" + std::to_string(node) + ": 1#Ethernet#" +
                                                              clustersim::net_label(node, net) + "#",
                                                          0),
                      0u)
                << lines[static_cast<size_t>(i)];
            EXPECT_NE(lines[static_cast<size_t>(i)].find("#" + addr + "/24#"), std::string::npos);
            EXPECT_NE(lines[static_cast<size_t>(i)].find("#eth" + std::to_string(net) + "#ent" + std::to_string(net) +
                                                         "#DE:AD:BE:EF#(none)#up#ether#public#" +
                                                         std::to_string(net + 1)),
                      std::string::npos)
                << lines[static_cast<size_t>(i)];
        }
        EXPECT_EQ(lines[0], "node1: 1#Ethernet#node1#3221225995#192.0.2.11/24#4294967040#255.255.255.0#3221225984#"
                            "192.0.2.0#eth0#ent0#DE:AD:BE:EF#(none)#up#ether#public#1");
        EXPECT_NE(lines[3].find("#node1-net1#3325256715#"), std::string::npos) << lines[3];
        EXPECT_NE(lines[3].find("#3325256704#"), std::string::npos) << lines[3];
        EXPECT_EQ(lines[6], "node2:/dev/sdb 00c1d2e3");
    }
    ASSERT_TRUE(standin_file(2, "blockpulse_find", "out", ""));
}

// Changes the definition of every node: runs after the cases that need the
// fixture's definition.
TEST_F(ClusterTopology, ANetworkOnOneNode) {
    // Only node3 has an interface stanza on this network, which is one node fewer than monitoring
    // needs.
    ASSERT_EQ(add_stanzas("ORVEXnetwork:\n\tname = net_ether_03\n\tattr = public\n\tnetwork_id = 3\n"
                          "\tnimname = ether\n\talias = 0\n\tnetmask = 255.255.255.0\n\n"
                          "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_03\n\tnodename = node3\n"
                          "\tip_label = node3-net3\n\tfunction = boot\n\tidentifier = 203.0.113.13\n"
                          "\tnetmask = 255.255.255.0\n\tinterfacename = eth2\n"),
              "");
    // Keeps the test to its subject: a label absent from a host table would be an error and one
    // absent from the client list another warning.
    for (int i = 1; i <= kNodes; ++i)
        ASSERT_EQ(c().sh(i, "echo '203.0.113.13 node3-net3' >> /etc/hosts && echo node3-net3 >> " CL_ROSTER_CLIENT_FILE)
                      .status,
                  0);
    Result r = mondra_t();
    EXPECT_EQ(r.status, 0) << text(r);
    // The spaces fill fixed columns: 12 characters of the network name plus 23 make 35, and 5 of
    // the node name plus 27 make 32. A changed column width would break this match.
    EXPECT_TRUE(in_order(r.err, {"WARNING: For ORVEX to perform monitoring over a network at least\n",
                                 "    net_ether_03" + std::string(23, ' ') + "node3" + std::string(27, ' ') + "\n"}))
        << r.err;
}

// Changes the definition of every node: runs last.
TEST_F(ClusterTopology, AStandbyLabelNoInterfaceHolds) {
    // No node has an eth9 yet, so the label is defined but its address is nowhere. The second half
    // of the test then creates the interface on node2.
    ASSERT_EQ(add_stanzas("ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_02\n\tnodename = node2\n"
                          "\tip_label = node2-stby\n\tfunction = standby\n\tidentifier = 198.51.100.62\n"
                          "\tnetmask = 255.255.255.0\n\tinterfacename = eth9\n"),
              "");
    // The label goes into every host table, as a missing entry there would add an error of its own
    // to the expected status of 1.
    for (int i = 1; i <= kNodes; ++i)
        ASSERT_EQ(c().sh(i, "echo '198.51.100.62 node2-stby' >> /etc/hosts").status, 0);
    Result r = mondra_t();
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_NE(r.err.find("WARNING: Address: 198.51.100.62 for communication interface: node2-stby is not configured "
                         "properly.\n"),
              std::string::npos)
        << r.err;
    // The same label appears first in a warning with its address and then in the list of this
    // error, and only the error counts towards the status.
    EXPECT_NE(r.err.find("ERROR: Communication interface(s):\n\nnode2-stby\nare improperly configured, or not "
                         "available on node: node2.\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(in_order(log(), {"SUMMARY REPORT", "node2        1\n"})) << log();

    // The address on an interface of its own (one end of a pair), on the
    // boot label's subnet.
    ASSERT_EQ(c().sh(2, "ip link add eth9 type veth peer name eth9p && ip addr add 198.51.100.62/24 dev eth9 && ip link set eth9 up "
                        "&& " CL_HWDEV_SYNC_PROG)
                  .status,
              0);
    Result on = mondra_t();
    // Deleting one end of a veth pair removes the other as well, so eth9p needs no command of its
    // own. The sync then drops eth9 from the device data.
    ASSERT_EQ(c().sh(2, "ip link del eth9 && " CL_HWDEV_SYNC_PROG).status, 0);
    EXPECT_EQ(on.status, 1) << text(on);
    EXPECT_NE(on.err.find("ERROR: Communicaiton interface on node: node2, network: net_ether_02 is not on the proper "
                          "subnet.\n"),
              std::string::npos)
        << on.err;
    EXPECT_TRUE(in_order(log(), {"SUMMARY REPORT", "node2        1\n"})) << log();
}

}  // namespace
