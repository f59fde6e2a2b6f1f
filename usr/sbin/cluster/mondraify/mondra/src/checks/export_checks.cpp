// Row 55: the cluster's exports file on each participating node against
// the exports the groups configure, and the NFS version each node gives.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cl_get_nodes.h"
#include "cluster_paths.h"
#include "mondra_collectors.h"
#include "mondra_file_checks.h"
#include "mondra_group_checks.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "mondra_storage_checks.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace {

// Checks the cluster's exports file for each non-concurrent resource group: duplicate entries,
// configured filesystems without an entry, a file present on only some of the nodes, and differing
// NFS versions. nfs_check drives the work: it gets the group's nodes, reads each node's collected
// lines through exports_lines, compares them with the group's export resources and then passes the
// same resources and nodes to chk_nfs_ver_export_file. Nodes that did not answer are skipped with
// a message.
constexpr int kExportsLine = 4096;      // collector 21 line buffer
constexpr size_t kVersionWidth = 100;   // longest version text

// The node's collector-21 lines, each whole.
std::vector<std::string> exports_lines(global_data *gd, int node) {
    std::vector<std::string> lines;
    char buf[kExportsLine];
    std::string pending;
    // Each call goes on from the offset the last one returned. A line longer than the buffer
    // arrives in pieces, which pending joins, so a 5000-character line becomes one entry and not
    // two.
    for (int off = 0, next; (next = mondra_dgets(gd, buf, off, sizeof buf, node,
                                                 COLLECTOR_COMMAND_SORT_CLUSTER_ETC_EXPORTS)) > 0;
         off = next) {
        pending += buf;
        // A piece ends where a newline ended it, or at the end of the data.
        const data *d = gd->nodedata[node]->retdata[COLLECTOR_COMMAND_SORT_CLUSTER_ETC_EXPORTS - 1];
        // next lies just past the piece, so the byte before it shows whether a newline ended the
        // piece. The size test lets a last line without a newline count as whole.
        if (static_cast<unsigned>(next) >= d->size || d->data_p[next - 1] == '\n') {
            lines.push_back(pending);
            pending.clear();
        }
    }
    if (!pending.empty()) lines.push_back(pending);
    return lines;
}

const std::string kExports = NLK_RCP_FILE_EXPORTS;

}  // namespace

// The version text of an exports line: "any" without "vers=", else from
// "vers=" up to the next ',' or ':' or the end of the line; false when no
// end comes within 100 characters (a bad format).
bool nfs_export_version(const std::string &line, std::string *version) {
    size_t at = line.find("vers=");
    if (at == std::string::npos) {
        *version = "any";
        return true;
    }
    // The search starts at "vers=" itself, so the key stays in the result: "/data -vers=3,ro"
    // gives "vers=3".
    size_t end = line.find_first_of(",:\r\n", at);
    if (end == std::string::npos) end = line.size();
    // The limit of 100 includes the five characters of "vers=". On false, *version keeps its old
    // value.
    if (end - at > kVersionWidth) return false;
    *version = line.substr(at, end - at);
    return true;
}

extern "C" {

// Returns -1 when a site object bears the node's name and 1 when none does; nfs_check stops on -1.
int check_old_style_geo(const char *node) {
    MondraObjects<ORVEXsite> sites("ORVEXsite", vyr::crit_equal("name", node).c_str());
    if (sites.count == 0) return 1;
    ver_logmsg(648, "Skipping cluster/etc/exports file verification on cluster with sites\n");
    return -1;
}

// The list must end with a null pointer, and a null list contains nothing. Paths are compared in
// full, so "/fs" does not match "/fs1".
int str_in_list(const char *path, char **list) {
    for (char **p = list; p != nullptr && *p != nullptr; ++p)
        if (std::strcmp(*p, path) == 0) return 1;
    return 0;
}

// Compares, for each resource row, the NFS version that the nodes' exports lines give for its
// path. Returns -1 when a path has differing versions or a badly formed entry, and 0 otherwise,
// also without rows.
int chk_nfs_ver_export_file(const ORVEXresource *rows, int row_count, char nodes[][CL_NODE_NAME_WIDTH], int node_count,
                            global_data *gd) {
    int result = 0;
    for (int r = 0; r < row_count; ++r) {
        const std::string path = rows[r].value;
        std::string current = "NONE", reference = "NONE";
        bool differ = false, bad = false;
        std::vector<std::pair<std::string, std::string>> pairs;
        ver_logmsg(9999, "\nVerifying NFS version for the exported filesystem %s entry in\n "
                         "/usr/kw/sbin/cluster/etc/exports is consistent across the nodes.\n",
                   path.c_str());
        for (int n = 0; n < node_count; ++n) {
            int at = mondra_answered_node(gd, nodes[n]);
            if (at < 0) {
                ver_logmsg(640, "Nothing to verify for node '%s'\n", nodes[n]);
                continue;
            }
            if (gd->nodedata[at]->retdata[COLLECTOR_COMMAND_SORT_CLUSTER_ETC_EXPORTS - 1]->size == 0) continue;
            for (const std::string &line : exports_lines(gd, at)) {
                if (first_word(line) != path) continue;
                std::string version;
                if (nfs_export_version(line, &version)) {
                    current = version;
                    pairs.emplace_back(nodes[n], version);
                } else {
                    ver_log_pass_fail(0);
                    ver_warning(9999, "\nBad data format for the exported filesystem entry %s in the "
                                      "/usr/kw/sbin/cluster/etc/exports on node %s.\n",
                                path.c_str(), nodes[n]);
                    bad = true;
                }
                // The first line for the path decides; later lines for it are not compared.
                break;
            }
            // Comparing neighbours is enough, because differ stays set: "vers=3", "vers=3", "any"
            // differ at the third node. A node without an entry leaves current as it was and so
            // makes no difference, and "NONE" lasts until the first version is found.
            if (reference == "NONE") reference = current;
            if (reference != current) differ = true;
            reference = current;
        }
        if (differ) {
            // A badly formed entry has already logged a fail for this path, so none is added here.
            if (!bad) ver_log_pass_fail(0);
            ver_warning(9999, "\n The NFS version of the exported filesystem %s\n in /usr/kw/sbin/cluster/etc/exports "
                              "is inconsistent in one or more\n of the following nodes. \nPlease correct the "
                              "inconsistent entries:\n",
                        path.c_str());
            for (const auto &[node, version] : pairs)
                ver_msg(9999, "\t\t Node: %s \t\tNFS Version: %s\n", node.c_str(), version.c_str());
        } else if (!bad) {
            ver_log_pass_fail(1);
        }
        if (differ || bad) result = -1;
    }
    return result;
}

void nfs_check(global_data *gd) {
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", "");
    if (groups.count == 0) {
        ver_logmsg(639, "\nNothing to verify for this check\n");
        return;
    }
    for (const ORVEXgroup &g : groups) {
        ver_logmsg(647, "\nVerifying that resource group is non-concurrent\n");
        // A startup preference of "OAAN" marks the concurrent groups, which this check leaves out.
        if (std::strcmp(g.startup_pref, "OAAN") == 0) {
            ver_logmsg(641, "Nothing to verify for group '%s'\n", g.group);
            continue;
        }
        ver_logmsg(68, "Verifying export files for resource group: %s\n", g.group);
        ver_logmsg(MONDRA_MSG_NOENTRY2, "------------------------------------------\n");
        MondraObjects<ORVEXresource> rows(
            "ORVEXresource", ("name like EXPORT_FILESYSTEM* and " + vyr::crit_equal("group", g.group)).c_str());
        char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH] = {};
        int count = 0;
        std::string group = g.group;
        {
            VyrDirGuard guard;
            // get_nodes works on a copy of the name, not on g. A failed lookup counts as a group
            // without nodes, so the node loops below do nothing.
            if (get_nodes(group.data(), nodes, HAvyrdir, &count) != 0) count = 0;
        }
        int using_file = 0;
        for (int n = 0; n < count; ++n) {
            // A node named like a site ends the whole check.
            if (check_old_style_geo(nodes[n]) == -1) return;
            int at = mondra_answered_node(gd, nodes[n]);
            if (at < 0 || (check_file_stats(kExports.c_str(), gd, at) & FILE_STAT_PRESENT) == 0) {
                ver_logmsg(640, "Nothing to verify for node '%s'\n", nodes[n]);
                continue;
            }
            ++using_file;
            ver_logmsg(649, "\nChecking for duplicate entries in cluster/etc/exports on node %s", nodes[n]);
            std::vector<std::string> paths;  // no fixed limit
            bool duplicate = false;
            for (const std::string &line : exports_lines(gd, at)) {
                std::string p = first_word(line);
                // Lines whose first word is not an absolute path, such as comments, are not
                // entries.
                if (p.empty() || p[0] != '/') continue;
                if (std::find(paths.begin(), paths.end(), p) == paths.end()) {
                    paths.push_back(p);
                } else if (!duplicate) {
                    // One warning per node is enough, but the loop goes on, because paths must be
                    // complete for the resource test below.
                    duplicate = true;
                    ver_log_pass_fail(0);
                    ver_warning(410, "Multiple entries for a single filesystem or directory found \nin %1$s on node: "
                                     "%2$s.\n",
                                kExports.c_str(), nodes[n]);
                }
            }
            if (!duplicate) ver_log_pass_fail(1);
            ver_logmsg(650, "\nChecking for exported FS resources in cluster/etc/exports on node %s\n", nodes[n]);
            for (const ORVEXresource &r : rows) {
                ver_logmsg(MONDRA_MSG_NOENTRY2, "%s", r.value);
                // The match is exact, so "/data/" in the file does not cover a resource "/data".
                bool listed = std::find(paths.begin(), paths.end(), r.value) != paths.end();
                ver_log_pass_fail(listed);
                if (!listed)
                    ver_warning(411, "Filesystem or directory: %1$s is configured to be exported in ORVEX,\nbut it "
                                     "does not have a corresponding entry in %2$s file on node: %3$s.\nORVEX will use "
                                     "default behavior to export this filesystem or directory.\n",
                                r.value, kExports.c_str(), nodes[n]);
            }
        }
        ver_logmsg(651, "\nVerifying that cluster/etc/exports exists on all nodes, or none\nin resource group %s",
                   g.group);
        // With three nodes, using_file at 2 is partial, while 0 and 3 are not. A node that did not
        // answer is in count but not in using_file.
        bool partial = using_file > 0 && using_file < count;
        ver_log_pass_fail(!partial);
        if (partial)
            ver_warning(412, "Not using export\nfile: /usr/kw/sbin/cluster/etc/exports\n on all nodes in resource "
                             "group: %s.\n",
                        g.group);
        // Runs after the node loop and reads the nodes' lines again, this time by path. Its result
        // is not needed, as it writes its own warnings.
        chk_nfs_ver_export_file(rows.list, rows.count, nodes, count, gd);
    }
}

}  // extern "C"
