// Storage checks across the three simulated nodes: the major numbers of a
// volume group from each node's own device files (each node has a private
// /dev), NFS mount points and exports, run by mondra on node1.
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "mondra_cluster.h"

namespace {

using clustersim::Result;

std::string group(const std::string &name, const std::string &nodes) {
    return "ORVEXgroup:\n\tgroup = " + name + "\n\tstype = ignore\n\tnodes = \"" + nodes +
           "\"\n\tstartup_pref = OHN\n\tfallover_pref = FNPN\n\tfallback_pref = FBHPN\n\n";
}
std::string resource(const std::string &grp, const std::string &kind, const std::string &value) {
    return "ORVEXresource:\n\tgroup = " + grp + "\n\tname = " + kind + "\n\tvalue = \"" + value + "\"\n\n";
}

const std::vector<std::string> kRows = {"resource.get_general_resource_data", "resource.ver_chk_lvuniq",
                                        "resource.ver_chk_nfs_ipat",
                                        "resource.ver_resource_chk_nested_fs", "resource.ver_resource_chk_vg_major_nr",
                                        "resource.ver_resource_chk_nfs_mount_points_unique"};

class ClusterStorage : public mondra_test::MondraCluster {
protected:
    static std::string checksums() {
        std::string all;
        for (int i = 1; i <= kNodes; ++i) all += c().sh(i, "cd " CL_DEFAULT_VYRDIR " && cksum * | sort").out;
        return all;
    }
    // The volume groups of every node and vgdata's device file with a major
    // number per node (0: none).
    static bool devices(const std::vector<int> &majors) {
        for (int i = 1; i <= kNodes; ++i) {
            int major = majors[static_cast<size_t>(i - 1)];
            std::string mk = major ? " && mknod /dev/vgdata c " + std::to_string(major) + " 0" : "";
            if (c().sh(i, "rm -f /dev/vgdata" + mk).status != 0) return false;
            if (!standin_file(i, "qpoolenum", "out", "rootvg\nvgdata")) return false;
        }
        return true;
    }
    static std::string log() { return c().sh(1, "cat " MONDRA_DEFAULT_LOG_DIR "/" MONDRA_LOG_FILE).out; }
};

TEST_F(ClusterStorage, VolumeGroupMajorNumbers) {
    const std::string vg = group("rg_st", "node1 node2 node3") + resource("rg_st", "VOLUME_GROUP", "vgdata") +
                           resource("rg_st", "VOLUME_GROUP", "rootvg");
    const std::string before = checksums();
    struct Case {
        const char *what;
        std::vector<int> majors;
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
        if (k.errors) {
            EXPECT_NE(l.find("All          1\n"), std::string::npos) << l;
        }
        EXPECT_EQ(count(l, "Volume Group vgdata is not found on node "), static_cast<int>(k.missing.size())) << l;
        for (const std::string &n : k.missing)
            EXPECT_NE(l.find("Volume Group vgdata is not found on node " + n + ".\n"), std::string::npos) << l;
        // The collector never lists the root volume group.
        EXPECT_EQ(count(l, "Volume Group rootvg is not found on node "), 3) << l;
    }
    ASSERT_TRUE(devices({0, 0, 0}));
    EXPECT_EQ(checksums(), before) << "the checks write no configuration";
}

TEST_F(ClusterStorage, NfsMountPointsAndExports) {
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
        for (const std::string &part : k.in_err) EXPECT_EQ(count(r.err, part), 1) << part << "\n" << r.err;
        if (k.stanzas.find("MOUNT_FILESYSTEM") != std::string::npos) {
            EXPECT_NE(log().find("node2        1\n"), std::string::npos) << log();
        }
    }
}

}  // namespace
