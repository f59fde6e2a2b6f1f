// Row 70: the parallel file system TUVO against the cluster configuration:
// its network and interfaces, its own rows, the volume groups and file
// systems the groups use, and the disks of nodes being added.  The outside
// commands run as programs; their output is filtered here.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "mondra_group_checks.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "mondra_storage_checks.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace {

// Both pointers go straight to strcmp and must not be null.
bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline strips the newline, and a last line without one is still kept. Length tests further
    // down add 1 to make up for the missing character.
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// grep -w: word as a whole word (word characters are letters, digits, '_').
bool has_word(const std::string &line, const std::string &word) {
    // find would report an empty word at every position, so it is ruled out first.
    if (word.empty()) return false;
    auto wordch = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    // After a hit inside a longer word the search goes on one character further. Looking for
    // "qdisk1" in "qdisk10 qdisk1", the hit at 0 is refused because '0' follows it, and the hit at
    // 8 is accepted.
    for (size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
        bool left = at == 0 || !wordch(line[at - 1]);
        size_t end = at + word.size();
        bool right = end >= line.size() || !wordch(line[end]);
        if (left && right) return true;
    }
    return false;
}

// Gives null for a null name, for a table not yet gathered and for an unknown node. A record that
// is found may still have no disks, so callers also test diskcount.
const ver_nodeinfo *node_record(const char *name) {
    for (int i = 0; name != nullptr && nodeinfo != nullptr && i < nodeinfo_count; ++i)
        if (is(nodeinfo[i].nodename, name)) return &nodeinfo[i];
    return nullptr;
}

// The result points into the node's own disk table and is not a copy.
const diskinfo *disk_of(const ver_nodeinfo &rec, const std::string &disk) {
    for (int i = 0; rec.node_diskinfo != nullptr && i < rec.diskcount; ++i)
        if (disk == rec.node_diskinfo[i].name) return &rec.node_diskinfo[i];
    return nullptr;
}

}  // namespace

extern "C" {

void trim(char *text) {
    size_t n = text != nullptr ? std::strlen(text) : 0;
    // At most one newline is removed, and other white space stays.
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
}

// Works in place and can only shorten the text: "/dev/data1" becomes "data1", and so does
// "/dev//data1", because further slashes are skipped too. A leading slash without "/dev" is
// removed as well.
void removeDev(char *text) {
    if (text == nullptr) return;
    const char *from = text;
    if (std::strncmp(from, "/dev/", 5) == 0) from += 5;
    while (*from == '/') ++from;
    // Source and target overlap in the same buffer, which memmove permits and memcpy does not. The
    // extra byte carries the terminating zero along.
    std::memmove(text, from, std::strlen(from) + 1);
}

// Returns 0 as soon as one of the interfaces lies on the node. A null node or an empty list gives
// 1, the same as no match.
int verifyAdapter(const ORVEXnode *node, const ORVEXadapter *interfaces, int count) {
    for (int i = 0; node != nullptr && i < count; ++i)
        if (is(interfaces[i].nodename, node->name)) return 0;
    return 1;
}

int verifyTUVOAdapter(const ORVEXtuvo *row, const ORVEXtuvo *first, const ORVEXadapter *interfaces, int count) {
    // The first row is the yardstick for cluster id, network, version and nodeset name; one
    // difference in any of them makes the row inconsistent.
    if (!is(row->tuvo_clusterid, first->tuvo_clusterid) || !is(row->tuvo_network, first->tuvo_network) ||
        !is(row->tuvo_version, first->tuvo_version) || !is(row->nodeset_name, first->nodeset_name))
        return -1;
    for (int i = 0; i < count; ++i)
        if (is(interfaces[i].identifier, row->identifier)) return 0;
    // A row whose identifier is no longer among the interfaces means a removed node. That is
    // announced but not an error, so the result stays 0.
    ver_msg(604, "'%s' has been deleted from the configuration. This node will be deleted from the TUVO cluster as "
                 "well.\n",
            row->nodename);
    return 0;
}

}  // extern "C"

// Works in two passes: first the names of all file systems, then the disks, volume groups and
// devices of each. Returns the number of file systems, or -1 after a failed command or an unusable
// device, in which case the table may be partly filled and the caller has to discard it.
int getFilesystems(std::vector<TUVOfileSystem> *table) {
    table->clear();
    std::string out;
    if (!mondra_capture({MONDRA_QMOUNTDEFS_PROG, "-c"}, {}, &out)) {
        // The pipeline in this message only describes the step for the reader. What runs is the
        // single program with "-c", and the loop below does the filtering and cutting.
        ver_error(605, "popen failed to execute command '%s'.\nFailed to retrieve TUVO filesystems\n",
                  "qmountdefs -c | grep \":tvfs:\" | cut -d ':' -f2");
        return -1;
    }
    for (const std::string &line : lines_of(out)) {
        if (line.find(":tvfs:") == std::string::npos) continue;
        // The name is the second field between colons: "x:/dev/data1:tvfs:y" gives "/dev/data1",
        // stored as "data1". A line that passed the test above holds at least two colons, so a is
        // a valid position.
        size_t a = line.find(':');
        size_t b = line.find(':', a + 1);
        std::string name = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        // trim and removeDev change their argument in place, so they get a writable copy with its
        // own terminating zero.
        std::vector<char> copy(name.begin(), name.end());
        copy.push_back('\0');
        trim(copy.data());
        removeDev(copy.data());
        table->push_back(TUVOfileSystem{copy.data(), {}, {}});
    }
    for (TUVOfileSystem &fs : *table) {
        std::string disks;
        std::string command = "/usr/xpk/tvfs/bin/tvcommon getDiskNames " + fs.fs_name;
        if (!mondra_capture({MONDRA_TVCOMMON_PROG, "getDiskNames", fs.fs_name}, {}, &disks)) {
            ver_error(606, "Popen failed to execute command '%s'.\nFailed to retrieve TUVO Logical Volumes\n",
                      command.c_str());
            return -1;
        }
        for (const std::string &disk : lines_of(disks)) {
            if (disk.size() + 1 < 6)
                ver_error(607, "Failed to read data from command '%s'\nFailed to retrieve TUVO Logical Volumes\n",
                          (disk + "\n").c_str());
            // A disk name ending in "sd" names the volume group ending in "vg".
            std::string vg = disk;
            // The last two characters are replaced whatever they are, so "tv1sd" gives "tv1vg". A
            // name of one character is left as it is.
            if (vg.size() >= 2) vg.replace(vg.size() - 2, 2, "vg");
            fs.vgs.push_back(vg);
            std::string listing, device;
            std::string query = "qdiskenum | grep -w " + disk + " | awk '{print $1}'";
            if (!mondra_capture({MONDRA_QDISKENUM_PROG}, {}, &listing)) {
                ver_error(608, "popen failed to execute command '%s'.\nFailed to retrieve TUVO qdisks\n", query.c_str());
                return -1;
            }
            bool printed = false;
            // Only the first line with the disk as a whole word counts, and its first word is the
            // device name.
            for (const std::string &l : lines_of(listing))
                if (has_word(l, disk)) {
                    device = first_word(l);
                    printed = true;
                    break;
                }
            // The added 1 stands for the newline removed by lines_of, so a device name needs at
            // least four characters. The message shows the device if a line matched, and the query
            // if none did.
            if (!printed || device.size() + 1 < 5) {
                ver_error(609, "Popen failed to read data from command(fence_valid_params).\nInvalid qdisk read. Data "
                               "read in is: '%s'\n",
                          printed ? device.c_str() : query.c_str());
                return -1;
            }
            fs.qdisks.push_back(device);
        }
    }
    return static_cast<int>(table->size());
}

// Looks for resources claimed both by a resource group and by TUVO. The first clash is reported
// and ends the search with -1; 0 means that none was found.
int verifyHAResourceGroups(const std::vector<TUVOfileSystem> &table) {
    // Volume groups, then concurrent ones (compared without log lines).
    for (const char *kind : {"VOLUME_GROUP", "CONCURRENT_VOLUME_GROUP"}) {
        const bool plain = is(kind, "VOLUME_GROUP");
        MondraObjects<ORVEXresource> vgs("ORVEXresource", (std::string("name = ") + kind).c_str());
        for (const ORVEXresource &r : vgs)
            for (const TUVOfileSystem &fs : table)
                for (const std::string &vg : fs.vgs) {
                    if (plain) ver_logmsg(618, "Comparing: %s and %s\n", r.value, vg.c_str());
                    // vg is a std::string, so this compares the text and not the address of
                    // r.value.
                    if (vg != r.value) continue;
                    if (plain)
                        ver_logmsg(617, "COMPARED VG: %s with %s\n", r.value, vg.c_str());
                    else
                        ver_logmsg(616, "COMPARED CVG: %s with %s\n", r.value, vg.c_str());
                    ver_error(610, "'%s' resource group is using '%s' TUVO volume group. \n", r.group, r.value);
                    return -1;
                }
    }
    MondraObjects<ORVEXresource> fss("ORVEXresource", "name = FILESYSTEM");
    for (const ORVEXresource &r : fss)
        for (const TUVOfileSystem &fs : table) {
            if (fs.fs_name != r.value) continue;
            ver_logmsg(615, "COMPARED Filesystems: %s with %s\n", r.value, fs.fs_name.c_str());
            ver_error(611, "'%s' resource group is using '%s' TUVO Filesystem. \n", r.group, r.value);
            return -1;
        }
    return 0;
}

// For a node being added, each TUVO disk must be known locally and on that node under the same
// device name, with a real pvid on both sides and the same one. The first violation returns -1.
int verifyTUVOqdisks(const char *node, const std::vector<TUVOfileSystem> &table, int count) {
    // Only a count of exactly 0 skips the check. A negative count from a failed listing goes on,
    // so missing disk records are still reported although the table is empty.
    if (count == 0) return 0;
    const ver_nodeinfo *local = node_record(mondra_local_nodename());
    if (local == nullptr || local->diskcount <= 0) {
        ver_error(596, "Local qdisk information NOT FOUND!!\n");
        return -1;
    }
    const ver_nodeinfo *remote = node_record(node);
    // A node that did not answer has a record without disks, so testing for null alone would let
    // it through to the comparison.
    if (remote == nullptr || remote->diskcount <= 0) {
        ver_error(597, "Remote qdisk information NOT FOUND!!\n");
        return -1;
    }
    for (const TUVOfileSystem &fs : table) {
        ver_logmsg(613, "Verifying '%s' filesystem on '%s' (node being added)\n", fs.fs_name.c_str(), node);
        ver_logmsg(614, "'%s' consists of %d qdisks\n", fs.fs_name.c_str(), static_cast<int>(fs.qdisks.size()));
        for (const std::string &disk : fs.qdisks) {
            if (disk.empty()) {
                ver_error(598, "Unable to detect the qdisk used by TUVO filesystem. \nThis may be because the qdisk "
                               "that is being used by TUVO is is no longer available on this machine.\n");
                return -1;
            }
            const diskinfo *mine = disk_of(*local, disk);
            if (mine == nullptr) {
                ver_error(599, "Unable to detect the local PVID for '%s'\n", disk.c_str());
                return -1;
            }
            // "None" is ruled out on each side before the two are compared, since two disks
            // without a pvid would otherwise look identical.
            if (is(mine->pvid, "None")) {
                ver_error(600, "The PVID for '%s' qdisk is 'None'! This disk is configured for TUVO..\n", disk.c_str());
                return -1;
            }
            const diskinfo *theirs = disk_of(*remote, disk);
            if (theirs == nullptr) {
                ver_error(601, "Unable to detect the REMOTE PVID for '%s'\n", disk.c_str());
                return -1;
            }
            if (is(theirs->pvid, "None")) {
                ver_error(602, "The PVID for '%s' qdisk is None! This disk is configured for TUVO..\n", disk.c_str());
                return -1;
            }
            if (!is(mine->pvid, theirs->pvid)) {
                ver_error(603, "The PVID for '%s' qdisk does not match the one on the remote node!\n", disk.c_str());
                return -1;
            }
        }
    }
    return 0;
}

// The steps run from the cheapest configuration reads to the outside commands, and most failures
// end the check at once because later steps rely on earlier ones. Only the last loop continues
// after an error, so each added node gets its own verdict.
extern "C" void verify_tuvo_configuration(global_data *) {
    MondraObjects<ORVEXtuvo> rows("ORVEXtuvo", "");
    if (rows.count == 0) {
        ver_logmsg(589, "TUVO cluster is not configured.\n");
        return;
    }
    int kind = getNetworkType(rows.list, rows.count);
    if (kind == -1) return;
    const char *network = rows.list[0].tuvo_network;
    // The network kind decides which adapters count: kind 1 takes boot adapters, any other kind
    // the node-bound service adapters. Both are limited to type ether on the network of the first
    // TUVO row.
    std::string query = vyr::crit_equal("network", network) +
                        (kind == 1 ? " AND function = boot AND type = ether"
                                   : " AND function = service AND type = ether AND nodebound = 1");
    MondraObjects<ORVEXadapter> interfaces("ORVEXadapter", query.c_str());
    if (interfaces.count == 0) {
        ver_error(590, "TUVO cluster is using '%s' network. \nDelete TUVO Cluster before modifying this network.\n",
                  network);
        return;
    }
    MondraObjects<ORVEXnode> nodes("ORVEXnode", "object = VERBOSE_LOGGING");
    if (nodes.count == 0) {
        ver_error(591, "Failed to read ORVEXnodes VYR or No nodes defined for ORVEX Cluster. \n");
        return;
    }
    // Every node needs an adapter on this network; the first one without it ends the check.
    for (const ORVEXnode &n : nodes)
        if (verifyAdapter(&n, interfaces.list, interfaces.count) != 0) {
            ver_error(592, "TUVO cluster is using '%s' network. There is no adapter defined for \nthis network on node "
                           "'%s'\n",
                      network, n.name);
            return;
        }
    // The first row is compared with itself too, which cannot fail the match but still reports a
    // missing interface for it.
    for (const ORVEXtuvo &row : rows)
        if (verifyTUVOAdapter(&row, &rows.list[0], interfaces.list, interfaces.count) != 0) {
            ver_error(593, "TUVO configuration data does not match.\nYou must manually fix the error before attempting "
                           "to reconfigure ORVEXcluster.\n");
            return;
        }
    // No fixed limit on file systems or disks.
    std::vector<TUVOfileSystem> table;
    int count = getFilesystems(&table);
    if (count > 0 && verifyHAResourceGroups(table) != 0) return;
    // A failed listing may leave some file systems behind, and these are dropped so that no disks
    // are compared from incomplete data. count stays negative on purpose, as verifyTUVOqdisks
    // treats that differently from 0.
    if (count < 0) table.clear();
    for (const ORVEXnode &n : nodes) {
        // A node counts as new when no TUVO row carries its name; nodes already in the TUVO
        // cluster are not compared again.
        bool known = std::any_of(rows.begin(), rows.end(), [&](const ORVEXtuvo &r) { return is(r.nodename, n.name); });
        if (known) continue;
        ver_msg(594, "'%s' has been added to the ORVEX cluster configuration. This node will be added to the TUVO "
                     "cluster as well.\n",
                n.name);
        // With the listing failed the node records are still looked up.
        if (verifyTUVOqdisks(n.name, table, count) != 0)
            ver_error(595, "qdisks that belong to '%s' are either not configured or not avaialble.\n", n.name);
    }
}
