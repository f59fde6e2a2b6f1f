// Storage checks: rows 35, 38, 56, 57 and 58 and collector 56, each row's
// cases one table over small repositories in the check fixture.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_collectors.h"
#include "mondra_storage_checks.h"
#include "hwdev.h"
#include "mondra_globals.h"
#include "standins.h"

namespace {

using namespace mondra_test;

// Writes one ORVEXgroup stanza. The node list is quoted because it is a single value with blanks
// in it, such as "node1 node2", and the closing empty line ends the stanza so that resource_stanza
// text or another group can be appended directly.
std::string group(const std::string &name, const std::string &nodes, const std::string &startup = "OHN") {
    return "ORVEXgroup:\n\tgroup = " + name + "\n\tstype = ignore\n\tnodes = \"" + nodes + "\"\n\tstartup_pref = " +
           startup + "\n\tfallover_pref = FNPN\n\tfallback_pref = FBHPN\n\n";
}
// Joins one node_stanza per name in the order given. The cases add their groups and resources
// after this text, so the nodes stand first in the configuration.
std::string nodes(const std::vector<std::string> &names) {
    std::string s;
    for (const std::string &n : names) s += node_stanza(n);
    return s;
}

// ---- Row 56 ------------------------------------------------------------------

TEST(StorageChecks, NestedFileSystemsOfParallelGroups) {
    // Compared character for character, blanks and line break included, so this text and the
    // check's message have to change together.
    const std::string k404 = "WARNING: Resource group: rg1 has specified that file system recovery is \nto processs in "
                             "parallel and it has nested file systems associated with it.\n";
    // Builds rg1 with its file systems in the order of the vector, which lets a case place the
    // nested one before or after its holder. Passing another method keeps the same resources but
    // takes the group out of parallel recovery.
    auto parallel = [](const std::vector<std::string> &fs, const std::string &method = "parallel") {
        std::string s = group("rg1", "node1 node2") + resource_stanza("rg1", "RECOVERY_METHOD", method);
        for (const std::string &f : fs) s += resource_stanza("rg1", "FILESYSTEM", f);
        return s;
    };
    // "warnings" is how often k404 must appear, and "examined" tells whether the row has to
    // mention rg1 in the log at all. A group that is not recovered in parallel is expected to
    // leave no trace.
    struct Case {
        const char *what;
        std::string config;
        int warnings;
        bool examined;
    } cases[] = {
        {"a file system listed after the one holding it", parallel({"/data", "/data/logs"}), 1, true},
        {"listed before the one holding it", parallel({"/data/logs", "/data"}), 1, true},
        {"a holder ending in a slash", parallel({"/data/", "/data/x"}), 1, true},
        {"several nested ones warn once", parallel({"/a", "/a/b", "/a/b/c"}), 1, true},
        {"a name that only begins alike", parallel({"/data", "/data2"}), 0, true},
        {"equal names", parallel({"/data", "/data"}), 0, true},
        {"an empty value", parallel({"", "/x"}), 0, true},
        {"a group recovered serially", parallel({"/data", "/data/logs"}, "sequential"), 0, false},
        {"a group without a recovery method", group("rg1", "node1") + resource_stanza("rg1", "FILESYSTEM", "/data") +
                                                   resource_stanza("rg1", "FILESYSTEM", "/data/logs"),
         0, false},
    };
    // Nesting needs a path boundary: /data holds /data/logs, but not /data2 and not a second
    // /data. With /a, /a/b and /a/b/c there are three nested pairs and still one warning, since
    // the group is reported rather than the pair.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckOutcome o = run_rows({"resource.ver_resource_chk_nested_fs"}, nodes({"node1", "node2"}) + k.config);
        ASSERT_EQ(o.setup_error, "");
        // Warnings do not add to the status, so it stays 0 in the cases that expect k404 as well.
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(count_of(o.err, k404), k.warnings) << o.err;
        EXPECT_EQ(count_of(o.log, "\trg1\t"), k.examined ? 1 : 0) << o.log;
        // PASS is expected just for a group that was examined and drew no warning. For /data with
        // /data/logs the line for rg1 is there, but PASS does not follow it.
        EXPECT_EQ(count_of(o.log, "\trg1\tPASS\n\n"), k.examined && k.warnings == 0 ? 1 : 0) << o.log;
    }
}

// ---- Row 57 ------------------------------------------------------------------

TEST(StorageChecks, MajorNumbersOfVolumeGroups) {
    const std::string k177 = "ERROR: The major number for VG vgdata is not the same on all nodes.\n";
    // The entries of "lines" belong to node1, node2 and node3 by position, whatever nodes the
    // group names. "errors" serves both as the expected status and as the number of k177 messages.
    struct Case {
        const char *what;
        std::string group_nodes;
        std::vector<std::string> lines;  // collector 56 of node1, node2, node3
        int errors;
        std::vector<std::string> missing;  // nodes logged without the volume group
    } cases[] = {
        {"equal numbers", "node1 node2 node3", {"rootvg 10\nvgdata 61\n", "vgdata 61\n", "vgdata 61"}, 0, {}},
        {"one node differs", "node1 node2 node3", {"vgdata 61\n", "vgdata 61\n", "vgother 61\nvgdata 62\n"}, 1, {}},
        {"a node without the volume group", "node1 node2 node3", {"vgdata 61\n", "vgdata 61\n", "vgother 62\n"}, 0,
         {"node3"}},
        {"a node without data", "node1 node2", {"vgdata 61\n", "", ""}, 0, {"node2"}},
        {"whole node names only", "xnode1 node2 node3", {"vgdata 99\n", "vgdata 61\n", "vgdata 61\n"}, 0, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // All three nodes are reached in each case, even if the group lists fewer, so data of a
        // node outside the group is at hand and must not influence the result.
        std::vector<FixtureNode> reached = {{"node1", {}, {}}, {"node2", {}, {}}, {"node3", {}, {}}};
        // Indexes k.lines by the node's position, so a case has to supply three texts. The
        // two-node case therefore ends with an empty one for node3.
        for (size_t i = 0; i < reached.size(); ++i)
            reached[i].results[COLLECTOR_CUSTOM_QPOOLENUM_VG_MAJOR].bytes = k.lines[i];
        CheckOutcome o = run_rows({"resource.ver_resource_chk_vg_major_nr"},
                                 nodes({"node1", "node2", "node3"}) + group("rg_st", k.group_nodes) +
                                     resource_stanza("rg_st", "VOLUME_GROUP", "vgdata"),
                                 reached);
        ASSERT_EQ(o.setup_error, "");
        // Several nodes can take part, but one volume group with differing numbers makes one
        // error: 61, 61 and 62 give status 1. A node lacking the volume group is logged and does
        // not raise the status.
        EXPECT_EQ(o.status, k.errors) << o.err;
        EXPECT_EQ(count_of(o.err, k177), k.errors) << o.err;
        // The summary is looked at just for the failing case; its total over all nodes must show
        // the single error.
        if (k.errors) {
            EXPECT_NE(o.log.find("All          1\n"), std::string::npos) << o.log;
        }
        // The count rules out messages about further nodes, and the loop below then checks that
        // the right ones are named.
        EXPECT_EQ(count_of(o.log, "Volume Group vgdata is not found on node "), static_cast<int>(k.missing.size()))
            << o.log;
        for (const std::string &n : k.missing)
            EXPECT_NE(o.log.find("Volume Group vgdata is not found on node " + n + ".\n"), std::string::npos) << o.log;
        // Both sides are true or both false. For "xnode1 node2 node3" the list does not begin with
        // node1, so the log must have no entry for node1, and its number 99 must not be compared
        // with the 61 of the other two.
        EXPECT_EQ(o.log.find("\tnode1 ") != std::string::npos, k.group_nodes.rfind("node1", 0) == 0) << o.log;
    }
}

// Calls the collector function itself instead of going through a row. Of the four names fed in,
// rootvg is passed over and novg has no device file, which leaves null and zero, each with major
// number 1.
TEST(StorageChecks, MajorNumberCollectorPassesOverTheRootVolumeGroup) {
    ASSERT_EQ(standins::install(), "");
    // The directory must exist before a file can be written into it; -p makes the command succeed
    // when it is already there.
    ASSERT_EQ(std::system("mkdir -p " CL_STANDIN_DIR), 0);
    // Device files of the machine: "null" and "zero" are character devices
    // of major 1; a name without a device file is left out.
    write_file(standins::file("qpoolenum", "out"), "rootvg\nnull\nnovg\nzero");
    CheckRun r;
    r.config = node_stanza("node1");
    r.definition = false;
    r.body = [](global_data *) {
        // Looks the collector up by identifier, as its position in the table is not fixed here.
        // The entry with identifier 0 ends the table, and -1 is no usable index, so the collector
        // has to be listed.
        int row = -1;
        for (int i = 0; mondra_collectors[i].identifier != 0; ++i)
            if (mondra_collectors[i].identifier == COLLECTOR_CUSTOM_QPOOLENUM_VG_MAJOR) row = i;
        // Starting from zeroed fields means that a collector delivering nothing shows as an empty
        // text with no errors.
        xml_MondraData d{};
        mondra_collectors[row].collect_func(row, &d);
        // The precision d.size bounds the output, so the data is printed by its stated length and
        // not up to a terminating zero. The brackets make a missing or extra line break visible.
        std::printf("[%.*s] %d\n", d.size, d.data ? d.data : "", d.nErrors);
    };
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.out, "[null 1\nzero 1\n] 0\n");
}

// Runs the disk collector twice over the same HwSetting records, with the probe ending in 0 and
// then in 3. Two of the three records carry a pvid; eth0 has a netaddr instead and must not be
// probed.
TEST(StorageChecks, DiskCollectorProbesEachDiskOfTheCache) {
    ASSERT_EQ(standins::install(), "");
    // Files left from an earlier run are removed first, since the record of calls is compared as a
    // whole below and old entries would spoil it.
    ASSERT_EQ(std::system("mkdir -p " CL_STANDIN_DIR " && rm -f " CL_STANDIN_DIR "/diskpool_probe.*"), 0);
    CheckRun r;
    r.config = node_stanza("node1");
    r.definition = false;
    FixtureNode n{"node1", {}, {}};
    // The third record's name contains a semicolon and a blank. It is an ordinary value to the
    // configuration and has to reach the probe unchanged.
    n.os_classes.push_back({&HwSetting_CLASS,
                            "HwSetting:\n\tname = hdisk1\n\tattribute = pvid\n\tvalue = 00c1aa\n\n"
                            "HwSetting:\n\tname = eth0\n\tattribute = netaddr\n\tvalue = 192.0.2.1\n\n"
                            "HwSetting:\n\tname = \"h;touch /root/p\"\n\tattribute = pvid\n\tvalue = 00c1bb\n\n"});
    r.nodes = {n};
    r.body = [](global_data *) {
        // Makes node1 the local node, the same node that was given the HwSetting records above.
        mondra_set_text(&localnodename, "node1");
        int row = -1;
        for (int i = 0; mondra_collectors[i].identifier != 0; ++i)
            if (mondra_collectors[i].identifier == COLLECTOR_CUSTOM_PVID_ACCESS_DATA) row = i;
        // The exit code is written before the collector is called, so each pass sees its own
        // value.
        for (const char *rc : {"0", "3"}) {
            write_file(standins::file("diskpool_probe", "rc"), rc);
            xml_MondraData d{};
            mondra_collectors[row].collect_func(row, &d);
            std::printf("[%.*s]\n", d.size, d.data ? d.data : "");
        }
    };
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    // The second figure is the probe's wait status, not its plain exit code: exit code 3 appears
    // as 3 * 256 = 768.
    EXPECT_EQ(o.out, "[00c1aa 0\n00c1bb 0\n]\n[00c1aa 768\n00c1bb 768\n]\n");
    // Two disks in two passes make four calls, each with the option and the disk's name as
    // separate arguments. The name with the blank arrives as one argument, which shows that
    // nothing split it on the way.
    EXPECT_EQ(read_file(standins::file("diskpool_probe", "calls")),
              "-c\thdisk1\n-c\th;touch /root/p\n-c\thdisk1\n-c\th;touch /root/p\n");
    EXPECT_NE(access("/root/p", F_OK), 0) << "no shell sees a disk's name";
}

// ---- Row 38 ------------------------------------------------------------------

TEST(StorageChecks, ExportsNeedAServiceLabel) {
    // The text ends at the line break inside the message; what follows it is not compared here.
    const std::string k326 = "ERROR: Resource group rg1 contains Filesystems/Directories to Export, \n";
    const std::string k7888 = "set to false: ";
    // "named" carries the closing line break, so "rg1, rg2\n" also proves that no further group
    // follows in the list.
    struct Case {
        const char *what;
        std::string config;
        int errors;
        std::string named;  // the groups of warning 7888; empty: no warning
        const char *log;    // the row's closing line for rg1, or nullptr
    } cases[] = {
        {"an export without a label", group("rg1", "node1") + resource_stanza("rg1", "EXPORT_FILESYSTEM_V4", "/x"), 1, "",
         "\trg1\tFAIL\n\n"},
        {"and its file systems mounted after the labels",
         group("rg1", "node1") + resource_stanza("rg1", "EXPORT_FILESYSTEM_V4", "/x") +
             resource_stanza("rg1", "FS_BEFORE_IPADDR", "false") + group("rg2", "node1") +
             resource_stanza("rg2", "EXPORT_FILESYSTEM", "/y") + resource_stanza("rg2", "SERVICE_LABEL", "svc") +
             resource_stanza("rg2", "FS_BEFORE_IPADDR", "false") + group("rg3", "node1") +
             resource_stanza("rg3", "EXPORT_FILESYSTEM", "/z") + resource_stanza("rg3", "FS_BEFORE_IPADDR", "true") +
             resource_stanza("rg3", "SERVICE_LABEL", "svc3"),
         1, "rg1, rg2\n", "\trg1\tFAIL\n\n"},
        {"an export with a label", group("rg1", "node1") + resource_stanza("rg1", "SERVICE_LABEL", "svc") +
                                        resource_stanza("rg1", "EXPORT_FILESYSTEM", "/x"),
         0, "", "\trg1\tPASS\n\n"},
        {"no export", group("rg1", "node1") + resource_stanza("rg1", "FILESYSTEM", "/x"), 0, "", nullptr},
    };
    // In the case with three groups, rg1 has no label and fails, while rg2 has one and passes.
    // Both mount after the labels and are named in the warning; rg3 sets FS_BEFORE_IPADDR to true
    // and is left out.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckOutcome o = run_rows({"resource.ver_chk_nfs_ipat"}, nodes({"node1"}) + k.config);
        ASSERT_EQ(o.setup_error, "");
        // The status counts errors alone: the case that gives one error and one warning still ends
        // with 1.
        EXPECT_EQ(o.status, k.errors) << o.err;
        EXPECT_EQ(count_of(o.err, k326), k.errors) << o.err;
        EXPECT_EQ(count_of(o.err, "WARNING: The following resource group(s) have NFS exports"), k.named.empty() ? 0 : 1);
        if (!k.named.empty()) {
            EXPECT_NE(o.err.find(k7888 + k.named), std::string::npos) << o.err;
        }
        if (k.log) {
            EXPECT_NE(o.log.find(k.log), std::string::npos) << o.log;
        }
        // Without an export the group is not a subject of this row, so neither PASS nor FAIL may
        // be logged for it.
        if (!k.log) {
            EXPECT_EQ(o.log.find("\trg1"), std::string::npos) << o.log;
        }
    }
    // With no resource group at all the row has to say so instead of ending silently.
    CheckOutcome none = run_rows({"resource.ver_chk_nfs_ipat"}, nodes({"node1"}));
    EXPECT_NE(none.log.find("\nNothing to verify for this check\n"), std::string::npos) << none.log;
}

// ---- Row 58 ------------------------------------------------------------------

TEST(StorageChecks, UniqueNfsMountPointsPerNode) {
    // "nodes_in_error" names the nodes that would mount one directory twice; its size is also the
    // expected status.
    struct Case {
        const char *what;
        std::string config;
        std::vector<std::string> nodes_in_error;
    } cases[] = {
        {"one mount point in two groups of node2",
         group("rg1", "node1 node2") + resource_stanza("rg1", "MOUNT_FILESYSTEM", "/mnt/x;/export/a") +
             group("rg2", "node2 node3") + resource_stanza("rg2", "MOUNT_FILESYSTEM", "/mnt/x;/export/b"),
         {"node2"}},
        {"one mount point on two nodes",
         group("rg1", "node1") + resource_stanza("rg1", "MOUNT_FILESYSTEM", "/mnt/x;/export/a") + group("rg2", "node2") +
             resource_stanza("rg2", "MOUNT_FILESYSTEM", "/mnt/x;/export/a"),
         {}},
        {"whole node names", group("rg1", "xnode1 node2") + resource_stanza("rg1", "MOUNT_FILESYSTEM", "/mnt/x;/e") +
                                 group("rg2", "node1") + resource_stanza("rg2", "MOUNT_FILESYSTEM", "/mnt/x"),
         {}},
    };
    // The mount point is the part before the semicolon, so /mnt/x;/export/a and /mnt/x;/export/b
    // clash. In the first case the groups share just node2, and the error is for that node alone.
    // In the last case xnode1 must not be taken for node1.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckOutcome o = run_rows({"resource.ver_resource_chk_nfs_mount_points_unique"},
                                  nodes({"node1", "node2", "node3"}) + k.config,
                                  {{"node1", {}, {}}, {"node2", {}, {}}, {"node3", {}, {}}});
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, static_cast<int>(k.nodes_in_error.size())) << o.err;
        EXPECT_EQ(count_of(o.err, "ERROR: Not all the NFS mount points for node "),
                  static_cast<int>(k.nodes_in_error.size()));
        for (const std::string &n : k.nodes_in_error) {
            EXPECT_NE(o.err.find("for node " + n + " are unique, \nmount point = /mnt/x\n"), std::string::npos) << o.err;
            EXPECT_NE(o.log.find(n + "        1\n"), std::string::npos) << o.log;
        }
        // The heading appears once for each of the three nodes, also for those without any clash.
        EXPECT_EQ(count_of(o.log, "\nVerifying that all NFS mount points are unique.\n"), 3);
    }
}

// ---- Row 35 ------------------------------------------------------------------

TEST(StorageChecks, DeviceDataOfEveryDefinedNode) {
    // A definition of two nodes of which node2 did not answer: both have a
    // record, with empty lists (this platform's device queries find nothing).
    CheckRun r;
    r.config = "ORVEXcluster:\n\tid = 1\n\tname = c\n\tnodename = node1\n\tsec_level = Standard\n"
               "\thighest_node_id = 2\n\thighest_network_id = 1\n\n"
               "ORVEXnim:\n\tname = ether\n\tdesc = \"Ethernet Protocol\"\n\taddrtype = 0\n\n"
               "ORVEXnetwork:\n\tname = net_ether_01\n\tattr = public\n\tnetwork_id = 1\n\tnimname = ether\n"
               "\talias = 0\n\tnetmask = 255.255.255.0\n\n";
    for (const char *n : {"node1", "node2"})
        r.config += "ORVEXnode:\n\tname = " + std::string(n) + "\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n\n"
                    "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = " + n +
                    "\n\tip_label = " + n + "\n\tfunction = boot\n\tidentifier = 192.0.2." + (n[4] == '1' ? "1" : "2") +
                    "\n\tnetmask = 255.255.255.0\n\tinterfacename = eth0\n\n";
    // node2 is defined above but left out here, which is what makes it a node that did not answer.
    r.nodes = {{"node1", {}, {}}};
    r.rows = {"resource.get_general_resource_data"};
    // Prints the count before the records, so the comparison below catches a record too many as
    // well as a wrong one.
    r.body = [](global_data *) {
        std::printf("%d\n", nodeinfo_count);
        for (int i = 0; i < nodeinfo_count; ++i)
            std::printf("%s %s %d %d %d\n", nodeinfo[i].nodename, nodeinfo[i].securitymode, nodeinfo[i].fscount,
                        nodeinfo[i].vgcount, nodeinfo[i].diskcount);
    };
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "2\nnode1 Standard 0 0 0\nnode2 Standard 0 0 0\n") << o.err;
    // The logical volume step is expected once, for node1; node2 has a record but no step of its
    // own.
    EXPECT_EQ(count_of(o.log, "\nVerifying that logical volumes have disks on node "), 1) << o.log;
    EXPECT_NE(o.log.find("on node node1\n"), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("Finished gathering data\n"), std::string::npos) << o.log;
}

}  // namespace
