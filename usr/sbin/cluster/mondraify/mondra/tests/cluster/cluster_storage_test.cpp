// Storage checks across the three simulated nodes: the major numbers of a
// volume group from each node's own device files (each node has a private
// /dev), NFS mount points and exports, the exports file of every node,
// resources already active before cluster start, and the service-label and
// group-policy rows, run by mondra on node1.
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "mondra_cluster.h"

namespace {

using clustersim::Result;

// Returns one ORVEXgroup stanza. The blank line at the end closes it, so results of this function
// and resource() can be joined with + into one definition. The three policies are fixed here: a
// test that needs another value writes the stanza out itself, as rg4 does further down with
// startup_pref XX.
std::string group(const std::string &name, const std::string &nodes) {
    return "ORVEXgroup:\n\tgroup = " + name + "\n\tstype = ignore\n\tnodes = \"" + nodes +
           "\"\n\tstartup_pref = OHN\n\tfallover_pref = FNPN\n\tfallback_pref = FBHPN\n\n";
}
// One stanza carries one value. A group with two volume groups takes two calls with the same kind,
// for example VOLUME_GROUP with vgdata and again with rootvg.
std::string resource(const std::string &grp, const std::string &kind, const std::string &value) {
    return "ORVEXresource:\n\tgroup = " + grp + "\n\tname = " + kind + "\n\tvalue = \"" + value + "\"\n\n";
}

// Shared by the major-number and NFS mount-point tests. The exit status they compare counts the
// errors of the whole list, so a case must not trip a row that it is not about.
const std::vector<std::string> kRows = {"resource.get_general_resource_data", "resource.ver_chk_lvuniq",
                                        "resource.ver_chk_nfs_ipat",
                                        "resource.ver_resource_chk_nested_fs", "resource.ver_resource_chk_vg_major_nr",
                                        "resource.ver_resource_chk_nfs_mount_points_unique"};

class ClusterStorage : public mondra_test::MondraCluster {
protected:
    // Joins the cksum lines of the configuration directory in node order, so two results can be
    // compared as plain strings: a file that is changed, added or removed on one node makes them
    // differ.
    static std::string checksums() {
        std::string all;
        for (int i = 1; i <= kNodes; ++i) all += c().sh(i, "cd " CL_DEFAULT_VYRDIR " && cksum * | sort").out;
        return all;
    }
    // The volume groups of every node and vgdata's device file with a major
    // number per node (0: none).
    static bool devices(const std::vector<int> &majors) {
        // Needs at least kNodes entries in majors, where entry i - 1 belongs to node i. The first
        // command that fails ends the loop with false, and later nodes then keep what they had.
        for (int i = 1; i <= kNodes; ++i) {
            int major = majors[static_cast<size_t>(i - 1)];
            // With 61 the command becomes "rm -f /dev/vgdata && mknod /dev/vgdata c 61 0"; with 0
            // only the rm is left and the node ends up without the device. The rm comes first
            // because mknod fails on a name that exists, and the previous case may have left one.
            std::string mk = major ? " && mknod /dev/vgdata c " + std::to_string(major) + " 0" : "";
            if (c().sh(i, "rm -f /dev/vgdata" + mk).status != 0) return false;
            // The list names vgdata even on a node whose device file was just removed, so such a
            // node differs from the others in the device file alone.
            if (!standin_file(i, "qpoolenum", "out", "rootvg\nvgdata")) return false;
        }
        return true;
    }
    // Read from node1, where mondra runs. The callers compare exact counts after each run, so they
    // rely on the log holding the lines of the latest run only.
    static std::string log() { return c().sh(1, "cat " MONDRA_DEFAULT_LOG_DIR "/" MONDRA_LOG_FILE).out; }
};

TEST_F(ClusterStorage, VolumeGroupMajorNumbers) {
    const std::string vg = group("rg_st", "node1 node2 node3") + resource("rg_st", "VOLUME_GROUP", "vgdata") +
                           resource("rg_st", "VOLUME_GROUP", "rootvg");
    // Taken before the first run and compared after the last one, so a write by any of the three
    // cases shows up.
    const std::string before = checksums();
    struct Case {
        const char *what;
        std::vector<int> majors;
        // Serves both as the expected exit status and as the number of times the message is
        // printed. Majors 61, 61, 62 give one error for the volume group, not one per node, while
        // a node without the device (61, 61, 0) is only logged and leaves the status at 0.
        int errors;
        std::vector<std::string> missing;  // nodes logged without vgdata
    } cases[] = {
        {"one node's major number differs", {61, 61, 62}, 1, {}},
        {"node3 without the device", {61, 61, 0}, 0, {"node3"}},
        {"the same number everywhere", {61, 61, 61}, 0, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(devices(k.majors));
        Result r = mondra_on_copy(vg, kRows);
        EXPECT_EQ(r.status, k.errors) << text(r);
        EXPECT_EQ(count(r.err, "ERROR: The major number for VG vgdata is not the same on all nodes.\n"), k.errors)
            << r.err;
        std::string l = log();
        // The message names no node, so the summary counts it on the All line instead of under
        // node1, node2 or node3.
        if (k.errors) {
            EXPECT_NE(l.find("All          1\n"), std::string::npos) << l;
        }
        // The total and the loop below work together: the loop proves that the expected nodes are
        // named, and the total proves that no other node is.
        EXPECT_EQ(count(l, "Volume Group vgdata is not found on node "), static_cast<int>(k.missing.size())) << l;
        for (const std::string &n : k.missing)
            EXPECT_NE(l.find("Volume Group vgdata is not found on node " + n + ".\n"), std::string::npos) << l;
        // The collector never lists the root volume group.
        EXPECT_EQ(count(l, "Volume Group rootvg is not found on node "), 3) << l;
    }
    // Three zeros remove /dev/vgdata from every node again.
    ASSERT_TRUE(devices({0, 0, 0}));
    EXPECT_EQ(checksums(), before) << "the checks write no configuration";
}

TEST_F(ClusterStorage, NfsMountPointsAndExports) {
    // The two groups of the first case overlap on node2 only (node1 node2 and node2 node3) and
    // both mount on /mnt/x, so exactly one node has a clash. The part after the semicolon differs,
    // /export/a and /export/b, which shows that the mount point alone decides.
    struct Case {
        const char *what;
        std::string stanzas;
        std::vector<std::string> in_err;
        int status;
    } cases[] = {
        {"a mount point in two groups of node2",
         group("rg_a", "node1 node2") + resource("rg_a", "MOUNT_FILESYSTEM", "/mnt/x;/export/a") +
             group("rg_b", "node2 node3") + resource("rg_b", "MOUNT_FILESYSTEM", "/mnt/x;/export/b"),
         {"ERROR: Not all the NFS mount points for node node2 are unique, \nmount point = /mnt/x\n"},
         1},
        {"an export without a service label",
         group("rg_e", "node1 node2") + resource("rg_e", "EXPORT_FILESYSTEM", "/export/a") +
             resource("rg_e", "FS_BEFORE_IPADDR", "false"),
         {"ERROR: Resource group rg_e contains Filesystems/Directories to Export, \n",
          "set to false: rg_e\n"},
         1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Result r = mondra_on_copy(k.stanzas, kRows);
        EXPECT_EQ(r.status, k.status) << text(r);
        // Each text must occur exactly once. The second case looks for two texts but expects
        // status 1, so the number of texts is not the number of errors.
        for (const std::string &part : k.in_err) EXPECT_EQ(count(r.err, part), 1) << part << "\n" << r.err;
        // Picks out the mount-point case by its stanzas. Its error belongs to one node, so the
        // summary has to count it under node2.
        if (k.stanzas.find("MOUNT_FILESYSTEM") != std::string::npos) {
            EXPECT_NE(log().find("node2        1\n"), std::string::npos) << log();
        }
    }
}


// ---- Exports files (row 55) -----------------------------------------------------

TEST_F(ClusterStorage, ExportsFileOfEveryNode) {
    const std::string exports = NLK_RCP_FILE_EXPORTS;
    // An empty text means that the node has no exports file at all, which differs from an empty
    // file. Other text passes through the shell's printf inside single quotes: the cases write \\n
    // in C++ so that printf makes the line break, and the text must hold no single quote and no
    // percent sign.
    auto put = [&](int node, const std::string &text) {
        std::string cmd = text.empty() ? "rm -f " + exports
                                       : "mkdir -p $(dirname " + exports + ") && printf '" + text + "' > " + exports;
        return c().sh(node, cmd).status == 0;
    };
    const std::string rg = group("rg_st", "node1 node2 node3") + resource("rg_st", "EXPORT_FILESYSTEM", "/export/a") +
                           resource("rg_st", "EXPORT_FILESYSTEM", "/export/b") + resource("rg_st", "SERVICE_LABEL", "x");
    // files[i - 1] goes to node i, and a count of 0 in shown means that the text must not appear.
    // In the second case node1 has "vers=3,rw" and node2 "rw,vers=4", so the version must be cut
    // at a comma as well as at the end of the line.
    struct Case {
        const char *what;
        std::string files[3];
        std::vector<std::pair<std::string, int>> shown;
    } cases[] = {
        {"a duplicate, a missing path, a missing file",
         {"/export/a -rw\\n/export/a -ro\\n/export/b\\n", "/export/a\\n", ""},
         {{"WARNING: Multiple entries for a single filesystem or directory found \nin " + exports + " on node: node1.\n", 1},
          {"WARNING: Filesystem or directory: /export/b is configured to be exported in ORVEX,\nbut it does not have a "
           "corresponding entry in " + exports + " file on node: node2.\n", 1},
          {"on all nodes in resource group: rg_st.\n", 1}}},
        {"versions differ, one ending its line",
         {"/export/a -vers=3,rw\\n/export/b\\n", "/export/a -rw,vers=4\\n/export/b\\n", ""},
         {{"The NFS version of the exported filesystem /export/a\n", 1},
          {"\t\t Node: node1 \t\tNFS Version: vers=3\n", 1},
          {"\t\t Node: node2 \t\tNFS Version: vers=4\n", 1},
          {"Bad data format", 0}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Every node is written in every case, because an empty entry also has to remove the file
        // that the previous case left there.
        for (int i = 1; i <= kNodes; ++i) ASSERT_TRUE(put(i, k.files[i - 1]));
        Result r = mondra_on_copy(rg, {"resource.check_nfs"});
        // The findings of both cases are warnings, and warnings do not raise the exit status.
        EXPECT_EQ(r.status, 0) << text(r);
        for (const auto &[part, times] : k.shown) EXPECT_EQ(count(r.err, part), times) << part << "\n" << r.err;
    }
    for (int i = 1; i <= kNodes; ++i) ASSERT_TRUE(put(i, ""));
}

// ---- Active resources before cluster start (row 75) ----------------------------

TEST_F(ClusterStorage, ActiveResourcesBeforeStart) {
    const std::string rg = group("rg_st", "node1 node2 node3") + resource("rg_st", "VOLUME_GROUP", "vgdata");
    const std::string k7826 = "WARNING: node2 has volume group vgdata varied on.\nThis volume group is part of resource "
                              "group rg_st,  \nwhich is in the OFFLINE state on node node2.\n";
    // This text and the next share their whole first line, so both run on into the following line,
    // "1. It is" against "Once", to tell the two kinds of advice apart.
    const std::string trailer1 = "To ensure ORVEX brings the resource group online on this node:\n\t1. It is";
    const std::string trailer2 = "To ensure ORVEX brings the resource group online on this node:\n\tOnce";
    const std::string trailer3 = "ORVEX is changing the \"Manage Resource Groups\"";
    // Builds one line per node and varies only node2, for example "rg_st:OFFLINE:node2:" followed
    // by empty fields. The output is set on node1 alone, since mondra runs there.
    auto states = [](const std::string &node2) {
        std::string lines;
        for (int i = 1; i <= kNodes; ++i)
            lines += "rg_st:" + std::string(i == 2 ? node2 : "ONLINE") + ":node" + std::to_string(i) + ":::::::::::::\n";
        return standin_file(1, "bundlestate_show", "out", lines);
    };
    // Only node2 reports vgdata as active. Together with its OFFLINE state this is the mismatch
    // the warning is about, while the ONLINE nodes give no cause for one.
    ASSERT_TRUE(standin_file(2, "qpoolenum", "active.out", "vgdata\n"));
    struct Case {
        const char *what;
        // The input is pasted into a shell printf, so "n\n" and "y\\n" both reach mondra as a
        // letter and a line end. The spelling still matters: the check of the offline call below
        // compares the input with exactly "y\\n", and a new case answering yes must be written the
        // same way.
        std::string state, options, input;
        bool cluster_active;
        std::vector<std::pair<std::string, int>> shown;
        // Whether the run must leave the reset option file on node1. Only "-w auto -C yes" with an
        // OFFLINE group does; the same options with an UNMANAGED group do not, as there is nothing
        // to warn about.
        bool marker;
    } cases[] = {
        {"neither -w nor -O", "OFFLINE", "-r", "", false, {{k7826, 0}, {trailer1, 0}, {trailer2, 0}, {trailer3, 0}}, false},
        {"-w auto -C yes", "OFFLINE", "-r -w auto -C yes", "", false,
         {{k7826, 1}, {trailer3, 1}, {trailer2, 1}, {trailer1, 0}}, true},
        {"-w manual, no node active", "OFFLINE", "-r -w manual", "", false, {{k7826, 1}, {trailer2, 1}, {trailer3, 0}},
         false},
        {"unmanaged counts online", "UNMANAGED", "-r -w auto -C yes", "", false,
         {{k7826, 0}, {trailer1, 0}, {trailer2, 0}, {trailer3, 0}}, false},
        {"-O -C interactive, answered no", "OFFLINE", "-r -O -C interactive", "n\n", false,
         {{k7826, 1}, {"Would you like to bring the resources of this resource group:\nrg_st offline", 1}, {trailer1, 1}},
         false},
        {"-O -C interactive, answered yes", "OFFLINE", "-r -O -C interactive", "y\\n", false,
         {{k7826, 1}, {"Would you like to bring the resources of this resource group:\nrg_st offline", 1},
          {"> Issued resource offline event to clean resources that belong to \n<01> resource group", 1}, {trailer1, 0}},
         false},
        {"-w auto, cluster active, no -C", "OFFLINE", "-r -w auto", "", true,
         {{k7826, 1}, {trailer1, 0}, {trailer2, 0}, {trailer3, 0}, {"Would you like", 0}}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(states(k.state));
        // Node3 plays the active node because it neither runs mondra nor holds the volume group.
        // The other cases write an empty output, which also clears ACTIVE from an earlier one.
        for (int i = 1; i <= kNodes; ++i)
            ASSERT_TRUE(standin_file(i, "reconf_apply", "out", k.cluster_active && i == 3 ? "ACTIVE\n" : ""));
        // A marker from an earlier case would pass for one written by this case. The first run
        // below is there to lay out the copied definition and the list of checks, which the second
        // run then reads through kCopyRepo and kCopyChecks.
        c().sh(1, "rm -f " MONDRA_RESET_OPTION_FILE);
        // Row 0 finds whether cluster services run anywhere.
        Result prep = mondra_on_copy(rg, {"base.ver_determine_active_cluster", "resource.ver_check_active_resource"});
        // The run itself, with the case's input (nothing: end of input at once).
        Result r = c().sh(1, "printf '" + k.input + "' | VYRDIR=" + kCopyRepo + " " NLK_MONDRA_PROG " " + k.options +
                                 " -f " + kCopyChecks,
                          120000);
        // Both streams are joined before counting, so it does not matter whether a prompt is
        // written to the output or to the error stream.
        for (const auto &[part, times] : k.shown) EXPECT_EQ(count(r.err + r.out, part), times) << part << "\n" << text(r);
        // Action 19 reached node2 only when it was answered yes.
        Result calls = c().sh(2, "cat " CL_STANDIN_DIR "/verb_dispatch.calls 2>/dev/null; rm -f " CL_STANDIN_DIR
                                 "/verb_dispatch.calls");
        // The call file was removed right after it was read, so the count covers this case only:
        // one call after the answer yes and none otherwise, including the "-C yes" case.
        EXPECT_EQ(count(calls.out, "offline\tresource_group\trg_st\tclean"), k.input == "y\\n" ? 1 : 0) << calls.out;
        // Read only as root's own regular file, never through a link.
        Result marker = c().sh(1, "test -f " MONDRA_RESET_OPTION_FILE " && test ! -L " MONDRA_RESET_OPTION_FILE
                                  " && test -O " MONDRA_RESET_OPTION_FILE " && dd if=" MONDRA_RESET_OPTION_FILE
                                  " iflag=nofollow status=none");
        // Compares two truth values, so a marker that exists where none is expected fails just as
        // a missing one does.
        EXPECT_EQ(marker.status == 0, k.marker) << text(marker);
        if (k.marker) {
            EXPECT_EQ(marker.out, "RESET\n");
        }
        (void)prep;
    }
    ASSERT_TRUE(standin_file(2, "qpoolenum", "active.out", ""));
    for (int i = 1; i <= kNodes; ++i) ASSERT_TRUE(standin_file(i, "reconf_apply", "out", ""));
    ASSERT_TRUE(standin_file(1, "bundlestate_show", "out", ""));
}

TEST_F(ClusterStorage, ServiceLabelActiveOnAnInterface) {
    // rg_lab's service label, its address added to node2's second
    // interface: collector 34 lists it from the kernel.
    const std::string rg = group("rg_lab", "node1 node2") + resource("rg_lab", "SERVICE_LABEL", "svc_up") +
                           "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_02\n\tnodename = node1\n\tip_label = "
                           "svc_up\n\tfunction = service\n\tidentifier = 198.51.100.61\n\tnetmask = 255.255.255.0\n\n";
    // The stanza places svc_up under node1, but the address goes on node2, so the warning has to
    // name the node where the kernel really holds it.
    ASSERT_EQ(c().sh(2, "ip addr add 198.51.100.61/24 dev eth1").status, 0);
    ASSERT_TRUE(standin_file(1, "bundlestate_show", "out", "rg_lab:OFFLINE:node2:::::::::::::"));
    Result r = mondra_on_copy(rg, {"resource.ver_check_active_resource"}, "-r -w manual");
    // The address is taken away straight after the run, ahead of the next ASSERT, which could end
    // the test early.
    c().sh(2, "ip addr del 198.51.100.61/24 dev eth1");
    ASSERT_TRUE(standin_file(1, "bundlestate_show", "out", ""));
    EXPECT_EQ(count(r.err, "WARNING: node2 has an active aliased service IP label svc_up \nattached to physical "
                           "interface: eth1. This service IP label \nis part of resource group rg_lab, which is in the "
                           "OFFLINE state\non node node2.\n"),
              1)
        << text(r);
    // Manual start brings the "Once" advice, as in the "-w manual" case of the table above.
    EXPECT_EQ(count(r.err, "To ensure ORVEX brings the resource group online on this node:\n\tOnce"), 1) << r.err;
}

// ---- Service labels and group policies (rows 31 to 34, 53, 59, 61, 62) --------

TEST_F(ClusterStorage, ServiceLabelsAndGroupPolicies) {
    const std::vector<std::string> rows = {
        "resource.ip_check_resource", "resource.ver_chk_custom_resource_group", "resource.ver_chk_rot_group",
        "resource.ver_chk_mixed_resource_group", "resource.ver_resource_chk_anticolloc_pers_IP",
        "resource.ver_resource_chk_concurrent_groups", "resource.ver_resource_chk_one_node_in_casc_group",
        "resource.ver_resource_chk_node_standby_casc_with_ipat"};
    // On the second network (no aliasing): standby interfaces on node1 and
    // node2, a label svc_a on node1, a replacement label s3 on node1.
    auto adapter = [](const std::string &node, const std::string &label, const std::string &function, int host) {
        return "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_02\n\tnodename = " + node + "\n\tip_label = " +
               label + "\n\tfunction = " + function + "\n\tidentifier = 198.51.100." + std::to_string(host) +
               "\n\tnetmask = 255.255.255.0\n\n";
    };
    const std::string topology = adapter("node1", "st1", "standby", 41) + adapter("node2", "st2", "standby", 42) +
                                 adapter("node1", "svc_a", "service", 51) + adapter("node1", "s3", "service", 53);
    // Four mistakes, one error each: svc_a sits in both rg1 and rg2, ghost has no adapter stanza,
    // rg3 may move s3 to node3, which has no standby interface, and rg4 has an unknown startup
    // policy.
    const std::string wrong = group("rg1", "node1 node2") + resource("rg1", "SERVICE_LABEL", "svc_a") +
                              group("rg2", "node1 node2") + resource("rg2", "SERVICE_LABEL", "svc_a") +
                              resource("rg2", "SERVICE_LABEL", "ghost") + group("rg3", "node1 node3") +
                              resource("rg3", "SERVICE_LABEL", "s3") +
                              "ORVEXgroup:\n\tgroup = rg4\n\tstype = ignore\n\tnodes = \"node2 node3\"\n"
                              "\tstartup_pref = XX\n\tfallover_pref = FNPN\n\tfallback_pref = FBHPN\n\n";
    Result r = mondra_on_copy(topology + wrong, rows);
    EXPECT_EQ(r.status, 4) << text(r);
    EXPECT_EQ(count(r.err, "ERROR: The service IP label: svc_a on node: node1 is configured to be \npart of multiple"), 1)
        << r.err;
    EXPECT_EQ(count(r.err, "ERROR: The service IP label: ghost associated with rg2 can not be \nfound"), 1) << r.err;
    EXPECT_EQ(count(r.err, "ERROR: Node: node3 has no available communication interface for takeover of \nservice "
                           "IP label: s3,"),
              1)
        << r.err;
    EXPECT_EQ(count(r.err, "ERROR: rg4: Invalid Startup Preference\n"), 1) << r.err;
    std::string l = log();
    // The summary splits the four errors as 1 + 1 + 2. The shared label counts for node1 and the
    // missing takeover interface for node3; the two messages that name no node, for ghost and rg4,
    // go under All.
    EXPECT_NE(l.find("node1        1\n"), std::string::npos) << l;
    EXPECT_NE(l.find("node3        1\n"), std::string::npos) << l;
    EXPECT_NE(l.find("All          2\n"), std::string::npos) << l;
    // Put right: svc_a in no group (a warning only: a second group with
    // node1 as home node on this network would conflict), a standby on
    // node3, valid policies.
    const std::string right = adapter("node3", "st3", "standby", 43) + group("rg3", "node1 node3") +
                              resource("rg3", "SERVICE_LABEL", "s3");
    // Same rows and same topology string as the first run, so the drop from status 4 to 0 comes
    // from the changed stanzas alone.
    Result fixed = mondra_on_copy(topology + right, rows);
    EXPECT_EQ(fixed.status, 0) << text(fixed);
}

// ---- The parallel file system (row 70) ---------------------------------------

TEST_F(ClusterStorage, ParallelFileSystem) {
    // Only the version and the node's own name and address vary between stanzas; cluster id, node
    // set and network stay equal, so a mismatch can come from the version alone.
    auto tuvo = [](int node, const std::string &version) {
        return "ORVEXtuvo:\n\ttuvo_clusterid = tc1\n\ttuvo_version = " + version +
               "\n\tnodeset_name = ns1\n\ttuvo_network = net_ether_01\n\tidentifier = " +
               clustersim::node_address(node, 0) + "\n\tinterfacename = eth0\n\tnodename = node" +
               std::to_string(node) + "\n\n";
    };
    // These three outputs are set on node1 only. The other nodes have no such data, which the case
    // of the added node counts on for its two errors.
    ASSERT_TRUE(standin_file(1, "qmountdefs", "out", "/tvfs1:/dev/tvfs1:tvfs:rw"));
    ASSERT_TRUE(standin_file(1, "tvcommon", "out", "datasd"));
    ASSERT_TRUE(standin_file(1, "qdiskenum", "out", "hdisk3 datasd"));
    const std::vector<std::string> rows = {"resource.get_general_resource_data", "resource.verify_tuvo_configuration"};
    // The last case has stanzas for node1 and node2 but none for node3, and that gap is what makes
    // node3 count as newly added. Versions 1, 2, 1 give one error for the whole cluster, not one
    // per node.
    struct Case {
        const char *what;
        std::string stanzas;
        std::vector<std::string> in_order;
        int status;
    } cases[] = {
        {"a group uses the file system's volume group",
         tuvo(1, "1") + tuvo(2, "1") + group("rg_t", "node1 node2") + resource("rg_t", "VOLUME_GROUP", "datavg"),
         {"ERROR: 'rg_t' resource group is using 'datavg' TUVO volume group. \n"}, 1},
        {"two versions", tuvo(1, "1") + tuvo(2, "2") + tuvo(3, "1"),
         {"ERROR: TUVO configuration data does not match.\n"}, 1},
        {"node3 being added", tuvo(1, "1") + tuvo(2, "1"),
         {"'node3' has been added to the ORVEX cluster configuration.", "ERROR: Local qdisk information NOT FOUND!!\n",
          "ERROR: qdisks that belong to 'node3' are either not configured or not avaialble.\n"},
         2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Result r = mondra_on_copy(k.stanzas, rows);
        EXPECT_EQ(r.status, k.status) << text(r);
        EXPECT_TRUE(in_order(r.err, k.in_order)) << r.err;
        // The first case lacks a stanza for node3 too, yet must not report it as added: the volume
        // group error has to come without the added-node messages.
        if (k.status == 1) {
            EXPECT_EQ(count(r.err, "has been added"), 0) << r.err;
        }
    }
    for (const char *n : {"qmountdefs", "tvcommon", "qdiskenum"}) ASSERT_TRUE(standin_file(1, n, "out", ""));
}

}  // namespace
