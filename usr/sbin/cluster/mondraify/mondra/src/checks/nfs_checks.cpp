// NFS resources of the groups: exports without a service label (row 38)
// and the uniqueness of each node's NFS mount points (row 58).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mondra_msg.h"
#include "mondra_services.h"
#include "mondra_storage_checks.h"
#include "orvex_classes.h"
#include "vyr.h"
#include "vyr_crit.h"

namespace {

bool same_text(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

bool is_export(const ORVEXresource &r) {
    return same_text(r.name, "EXPORT_FILESYSTEM") || same_text(r.name, "EXPORT_FILESYSTEM_V4");
}

// 1 when the criteria select a resource row of the group.
bool group_has(const char *group, const std::string &criteria) {
    // The group name goes through vyr::crit_equal to become a quoted-value test, while the callers
    // pass constant text for the rest. Both halves must hold for the same row.
    std::string crit = criteria + " and " + vyr::crit_equal("group", group);
    MondraObjects<ORVEXresource> rows("ORVEXresource", crit.c_str());
    return rows.count > 0;
}

}  // namespace

extern "C" {

// A group is listed only when two separate queries both find rows: FS_BEFORE_IPADDR stored as
// false, and some name starting with EXPORT_FILESYSTEM. A group with no FS_BEFORE_IPADDR row is
// therefore not listed.
void ver_chk_nfs_without_fs_before_ipaddr(void) {
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", nullptr);
    std::string names;
    for (const ORVEXgroup &g : groups) {
        if (!group_has(g.group, "name=FS_BEFORE_IPADDR and value=false")) continue;
        if (!group_has(g.group, "name like EXPORT_FILESYSTEM*")) continue;
        // The separator is empty for the first name, so rg1 and rg2 become "rg1, rg2" and one
        // warning covers them all.
        names += (names.empty() ? "" : ", ") + std::string(g.group);
    }
    if (!names.empty())
        ver_warning(7888,
                    "The following resource group(s) have NFS exports defined and have\nthe resource group attribute "
                    "'filesystems mounted before IP configured'\nset to false: %1$s\n\nIt is recommended that the "
                    "resource group attribute 'filesystems\nmounted before IP configured' be set to true when NFS "
                    "exports\nare defined to a resource group.\n\n",
                    names.c_str());
}

void ver_chk_nfs_ipat(global_data *) {
    ver_chk_nfs_without_fs_before_ipaddr();
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", nullptr);
    if (groups.count == 0) {
        ver_logmsg(639, "\nNothing to verify for this check\n");
        return;
    }
    // Every resource row is loaded once and rescanned for each group, instead of running a query
    // per group.
    MondraObjects<ORVEXresource> resources("ORVEXresource", nullptr);
    for (const ORVEXgroup &g : groups) {
        bool exporting = false, labelled = false;
        for (const ORVEXresource &r : resources) {
            if (!same_text(r.group, g.group)) continue;
            if (is_export(r)) {
                ver_logmsg(999999, "\t%s", g.group);
                exporting = true;
            } else if (same_text(r.name, "SERVICE_LABEL")) {
                labelled = true;
            }
            // Rows may come in any order, so the scan can stop only when both facts are known.
            if (exporting && labelled) break;
        }
        // Groups without exports get no pass or fail line, because the label rule does not apply
        // to them.
        if (!exporting) continue;
        ver_log_pass_fail(labelled);
        if (!labelled)
            ver_error(326,
                      "Resource group %1$s contains Filesystems/Directories to Export, \nbut does not have a Service IP "
                      "Label Specified.  \nIt is required that a Service IP Label be specified, or \nmounts could be "
                      "lost if the resource group moves to another node.\n",
                      g.group);
    }
}

void ver_resource_chk_nfs_mount_points_unique(global_data *) {
    if (count_resource == 0) return;
    for (int n = 0; n < count_node; ++n) {
        const char *node = node_basic[n].name;
        // The list starts empty for each node, so the same mount point on two nodes is no repeat;
        // only groups sharing a node are compared.
        std::vector<std::string> points;
        for (int g = 0; g < count_group; ++g) {
            if (!mondra_word_in_list(group_basic[g].nodes, node)) continue;
            std::string crit = "name=MOUNT_FILESYSTEM and " + vyr::crit_equal("group", group_basic[g].group);
            int count = 0;
            char *list = mondra_vyrget("ORVEXresource", crit.c_str(), &count);
            // The value -1 marks a failed query and ends the check for the remaining nodes too. A
            // null list just means no rows and is handled by the loop below.
            if (list == reinterpret_cast<char *>(-1)) {
                ver_error(10, "Can't vyrget %s, error = %d\n\n", "ORVEXresource", vyrerrno);
                return;
            }
            auto *rows = reinterpret_cast<ORVEXresource *>(list);
            for (int i = 0; list != nullptr && i < count; ++i) {
                std::string value = rows[i].value;
                // Only the text before the first semicolon is compared: "/mnt/a;/exp/a" gives
                // "/mnt/a". Without a semicolon, find returns npos and the whole value is kept.
                points.push_back(value.substr(0, value.find(';')));
            }
            // The values were copied into points, so the rows can be released here.
            std::free(list);
        }
        ver_logmsg(749, "\nVerifying that all NFS mount points are unique.\n");
        for (size_t i = 0; i < points.size(); ++i) {
            ver_logmsg(999999, "\t%s", points[i].c_str());
            bool repeated = false;
            // Comparing with later entries is enough to find any pair: in /a, /b, /a the first
            // entry already fails.
            for (size_t j = i + 1; j < points.size() && !repeated; ++j) repeated = points[j] == points[i];
            ver_log_pass_fail(!repeated);
            if (repeated) {
                ver_error(407, "Not all the NFS mount points for node %1$s are unique, \nmount point = %2$s\n", node,
                          points[i].c_str());
                // One error per node is enough; its remaining mount points are not logged, and the
                // next node is still checked.
                break;
            }
        }
    }
}

}  // extern "C"
