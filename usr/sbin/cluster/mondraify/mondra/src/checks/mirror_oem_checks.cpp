// Split mirroring of volume groups across sites (row 73, collectors 59 and
// 61) and other makers' volume-group and file-system methods (row 79,
// collector 70).  Programs run with argument vectors; their output is
// filtered here, not through a shell pipeline.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cl_get_info.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "mondra_remote.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_partition_checks.h"
#include "mondra_services.h"
#include "orvex_classes.h"
#include "partition_proc.h"
#include "vyr_crit.h"

namespace mondra_partition {

// Checks volume groups mirrored across two sites, and the method programs that handle other
// makers' volume groups and file systems. The collect functions put plain text into a result; the
// ver functions take each node's text through whole_result, split it with the read functions and
// report what does not fit the configuration. collect_oem_methods writes the line layout that
// read_oem_line takes apart, so the two must change together. Node results have to be in retdata
// before a ver function runs. ver_OEM_VolumesFilesystems checks the method files on the nodes
// first and then the resource groups.
MirrorNode read_lvm_pvlist(const std::string &text) {
    MirrorNode n;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;  // a last piece without a newline is not a line
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (first) {
            first = false;
            // Without the header the text is not in the expected form; pvlist_ok is left unset and
            // ver_lvm_mirroring gives up the whole check.
            if (line != "PVLIST") return n;
            n.pvlist_ok = true;
            continue;
        }
        if (line == "PVLIST_END") {
            // Offset just past the end marker, where read_lvm_section starts, so that the disk
            // list is not searched for volume groups.
            n.sections_from = at;
            return n;
        }
        n.pvlist.push_back(line);
    }
    return n;
}

// Finds the block of one volume group and collects its logical volumes, each with the disks of its
// partitions. The result tells a block that is absent (found not set) from one with no lines
// between its markers (empty not cleared).
MirrorSection read_lvm_section(const std::string &text, size_t from, const std::string &vg) {
    MirrorSection s;
    // An offset at or past the end gives no lines; substr would throw for one past the end.
    std::vector<std::string> lines = split_lines(from < text.size() ? text.substr(from) : std::string());
    size_t i = 0;
    const std::string head = "VGNAME=" + vg;
    // The whole line has to match, so a search for datavg does not stop at the block of datavg2.
    for (; i < lines.size(); ++i)
        if (lines[i].substr(0, LVM_LINE_MAX) == head) break;
    if (i == lines.size()) return s;
    s.found = true;
    MirrorLv *lv = nullptr;
    for (++i; i < lines.size(); ++i) {
        std::string line = lines[i].substr(0, LVM_LINE_MAX);
        if (line == "VGNAME_END") break;
        // Set for any line inside the block, even one that belongs to no logical volume.
        s.empty = false;
        if (line.compare(0, 7, "LVNAME=") == 0) {
            s.lvs.push_back({line.substr(7), {}});
            // Points into the vector, whose elements may move on push_back, so it is taken again
            // after each push.
            lv = &s.lvs.back();
        } else if (line == "LVNAME_END") {
            // Lines between this marker and the next LVNAME= are ignored as partition lines.
            lv = nullptr;
        } else if (lv != nullptr) {
            std::vector<std::string> words;
            size_t at = 0;
            // At most four words are needed. After the last word at becomes npos, and the next
            // search then ends the loop.
            while (words.size() < 4 && (at = line.find_first_not_of(" \t", at)) != std::string::npos) {
                size_t e = line.find_first_of(" \t", at);
                words.push_back(line.substr(at, e == std::string::npos ? std::string::npos : e - at));
                at = e;
            }
            // Short lines are filled up with empty strings. The first word is dropped and the next
            // three are kept as disks: "0001 pv1 pv2" gives pv1, pv2 and an empty third entry,
            // which the caller skips.
            words.resize(4);
            lv->partitions.push_back({words[1], words[2], words[3]});
        }
    }
    return s;
}

// Splits path, two flags and a checksum at the colons: "/opt/m/list:Y:N:123" gives the path
// /opt/m/list, flags Y and N and checksum 123. A line without a colon leaves ok unset; fields
// missing at the end keep their initial values.
OemLine read_oem_line(const std::string &line) {
    OemLine o;
    size_t c1 = line.find(':');
    if (c1 == std::string::npos) return o;
    o.ok = true;
    o.path = line.substr(0, c1);
    size_t c2 = line.find(':', c1 + 1);
    std::string f1 = line.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    // Only the first character of a flag counts, and an empty flag becomes 0, which matches
    // neither Y nor N.
    o.flag1 = f1.empty() ? 0 : f1[0];
    if (c2 == std::string::npos) return o;
    size_t c3 = line.find(':', c2 + 1);
    std::string f2 = line.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1);
    o.flag2 = f2.empty() ? 0 : f2[0];
    if (c3 != std::string::npos) o.checksum = line.substr(c3 + 1);
    return o;
}

// A count, not a yes or no: 1 for ownership by root plus 1 for the owner's execute bit. Only 2
// means that both hold; 1 does not tell which one does.
int is_executable_by_owner(const struct stat *st) {
    return (st->st_uid == 0 ? 1 : 0) + ((st->st_mode & S_IXUSR) ? 1 : 0);
}

// The owner's execute bit is enough whoever owns the file. Group or other execute bits count only
// for a file owned by root: mode 0655 passes when root owns it and fails for another owner.
bool oem_runnable(const struct stat *st) {
    if (st->st_mode & S_IXUSR) return true;
    return st->st_uid == 0 && (st->st_mode & (S_IXGRP | S_IXOTH)) != 0;
}

namespace {
struct OemDefault {
    const char *name, *command;
};
// Name and command are compared as a pair, and the row with a null name ends the search. The
// commands are bare words rather than paths.
const OemDefault oem_volumegroup_defaults[] = {{"LISTNAMES", "QPOOLENUM"}, {"LSQDISKS", "QDISKENUM"},
                                               {"ONLINE", "QPOOLON"},      {"OFFLINE", "QPOOLOFF"},
                                               {"STATUS", "LSACTIVEVG"},   {nullptr, nullptr}};
const OemDefault oem_filesystem_defaults[] = {{"LISTNAMES", "QMOUNTDEFS"}, {"LSVOLUMES", "VYR"},
                                              {"ONLINE", "MOUNT"},         {"OFFLINE", "UNMOUNT"},
                                              {"STATUS", "LSACTIVEFS"},    {nullptr, nullptr}};
}  // namespace

// Returns 1 when the pair is in the table chosen by which (nonzero for file systems, 0 for volume
// groups), 0 when it is not, and -1 for a null argument. LISTNAMES with QMOUNTDEFS is therefore a
// default with which 1 but not with which 0.
int isCommandOEMDefault(const char *name, const char *command, int which) {
    if (name == nullptr || command == nullptr) return -1;
    for (const OemDefault *d = which ? oem_filesystem_defaults : oem_volumegroup_defaults; d->name; ++d)
        if (strcmp(d->name, name) == 0 && strcmp(d->command, command) == 0) return 1;
    return 0;
}

}  // namespace mondra_partition

using namespace mondra_partition;

namespace {

// A class read as a vector of its objects; a class that cannot be read
// counts as empty.
template <typename T>
std::vector<T> objects(const char *cls, const std::string &crit = std::string()) {
    int count = 0;
    char *p = mondra_vyrget(cls, crit.empty() ? nullptr : crit.c_str(), &count);
    std::vector<T> v;
    // Both a null pointer and the value -1 stand for no objects; neither may be passed to free.
    if (p == nullptr || p == reinterpret_cast<char *>(-1)) return v;
    // The objects are copied out before the buffer is freed, so the vector does not depend on it.
    v.assign(reinterpret_cast<T *>(p), reinterpret_cast<T *>(p) + count);
    free(p);
    return v;
}

std::string whole_result(global_data *gd, int node, int collector) {
    // Collector numbers start at 1 while retdata starts at 0.
    const data *d = gd->nodedata[node]->retdata[collector - 1];
    if (d == nullptr || d->data_p == nullptr || d->size == 0) return {};
    // Built from the stored size, so the text needs no terminator. A collector without a result
    // gives an empty string, and callers cannot tell that from a node that was not reached.
    return std::string(d->data_p, d->size);
}

// The sites of the first "PVID" rows holding each id, at most two.
void add_sites(const std::vector<ORVEXsiteinfo> &pvids, const std::string &pvid, std::set<std::string> *sites) {
    // The set holds distinct sites, so two disks at the same site still count as one. Once two
    // sites are known further ids add nothing, because callers only ask whether there are at least
    // two.
    for (const ORVEXsiteinfo &p : pvids)
        if (sites->size() < 2 && pvid == p.value) {
            sites->insert(p.site);
            break;
        }
}

}  // namespace

extern "C" {

void collect_lvm_mirror(int index, xml_MondraData *result) {
    // No producer of the physical-volume and logical-volume lines exists
    // on this platform: the result stays empty.
    (void)index;
    result->data = nullptr;
    result->size = 0;
}

// Runs the gather program with the request directory in its environment and passes its output on
// unchanged. A program that cannot be run, no output and a failed allocation all leave the result
// empty.
void collect_drvg_mirror_data(int index, xml_MondraData *result) {
    (void)index;
    result->data = nullptr;
    result->size = 0;
    result->nErrors = 0;
    result->nWarnings = 0;
    const char *dcd = mondra_request_dir();
    std::string out;
    if (run_program({MONDRA_DRVG_GATHER}, {std::string(MONDRA_ENV_DCD) + "=" + (dcd ? dcd : "")}, &out) < 0)
        return;
    if (out.empty()) return;
    // One byte more than size, for the terminator that c_str supplies; size itself leaves it out.
    result->data = static_cast<char *>(malloc(out.size() + 1));
    if (result->data == nullptr) return;
    memcpy(result->data, out.c_str(), out.size() + 1);
    result->size = static_cast<int>(out.size());
}

// Writes one line per configured method whose file exists on this node, as path, two flags and
// checksum. A method without a line is what check_OEM_method_stat later reports as not listed.
void collect_oem_methods(int index, xml_MondraData *result) {
    (void)index;
    result->data = nullptr;
    result->size = 0;
    result->nErrors = 0;
    result->nWarnings = 0;
    std::vector<std::string> commands;
    for (const ORVEXoemfsmethods &m : objects<ORVEXoemfsmethods>("ORVEXoemfsmethods")) commands.push_back(m.command);
    for (const ORVEXoemvgmethods &m : objects<ORVEXoemvgmethods>("ORVEXoemvgmethods")) commands.push_back(m.command);
    std::string text;
    for (const std::string &command : commands) {
        // The path ends at the first space, so arguments are cut off; a command without a space is
        // kept whole. check_methods cuts in the same way, and the two must agree for the paths to
        // match.
        std::string path = command.substr(0, command.find(' '));
        struct stat st;
        // Bare words such as MOUNT have no leading slash and get no line, and neither do files
        // that stat cannot find.
        if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0) continue;
        // A method counts as runnable by root only when some execute bit
        // allows it: root itself needs one to run a program.
        text += path + (oem_runnable(&st) ? ":Y:Y:" : ":N:N:");
        long sum = 0, length = 0;
        // Printed as an unsigned 32-bit value, so a sum held as -1 appears as 4294967295. If the
        // checksum fails, the line ends after its last colon and the field is empty.
        if (cache_file_checksum(path.c_str(), &sum, &length) == 0)
            text += std::to_string(static_cast<unsigned long>(static_cast<uint32_t>(sum)));
        text += '\n';
    }
    if (text.empty()) return;
    result->data = static_cast<char *>(malloc(text.size() + 1));
    if (result->data == nullptr) return;
    memcpy(result->data, text.c_str(), text.size() + 1);
    result->size = static_cast<int>(text.size());
}

// Works in two stages: it first merges the disk lists of the nodes, then tests each mirrored
// volume group that is also a cluster resource. A group has to have disks at two sites before its
// logical volumes are examined.
void ver_lvm_mirroring(global_data *gd) {
    std::vector<ORVEXsiteinfo> vgs = objects<ORVEXsiteinfo>("ORVEXsiteinfo", "name = VG");
    std::vector<ORVEXsiteinfo> pvids = objects<ORVEXsiteinfo>("ORVEXsiteinfo", "name = PVID");
    // Nothing to check unless both volume groups and disks have site entries.
    if (vgs.empty() || pvids.empty()) return;
    if (objects<ORVEXsite>("ORVEXsite").size() < 2) {
        ver_warning(7639,
                    "Cross-Site Volume Mirroring was configured, whereas\nno sites or only one site were defined\n\n");
        return;
    }
    std::vector<ORVEXresource> resources = objects<ORVEXresource>("ORVEXresource");
    if (resources.empty()) return;

    std::vector<std::string> pvlist;
    std::set<std::string> seen;
    std::vector<std::string> texts(gd->number_of_nodes);
    // Offset of the volume group blocks in each node's text. A node without text keeps 0, and
    // read_lvm_section then finds nothing there.
    std::vector<size_t> from(gd->number_of_nodes, 0);
    bool full = false;
    for (int i = 0; i < gd->number_of_nodes; ++i) {
        texts[i] = whole_result(gd, i, COLLECTOR_CUSTOM_LVM_MIRROR);
        if (texts[i].empty()) continue;
        MirrorNode n = read_lvm_pvlist(texts[i]);
        if (!n.pvlist_ok) {
            ver_error(7640, "%s: Incorrect data returned from node %s.\n\n", "ver_lvm_mirroring",
                      gd->nodedata[i]->nodename);
            return;
        }
        from[i] = n.sections_from;
        for (const std::string &line : n.pvlist) {
            // Nodes may list the same disk, and a repeated line must not use up the limit.
            if (seen.count(line)) continue;
            if (pvlist.size() >= LVM_PVLIST_MAX) {
                if (!full) ver_error(7641, "Number of physical volumes exceeded limit of %d\n\n", int(LVM_PVLIST_MAX));
                full = true;
                // Leaves only this node's list. The outer loop goes on, because the block offsets
                // of the remaining nodes are still needed; full keeps the error from being
                // repeated.
                break;
            }
            seen.insert(line);
            pvlist.push_back(line);
        }
    }

    for (const ORVEXsiteinfo &row : vgs) {
        const std::string vg = row.value;
        bool resource = false;
        for (const ORVEXresource &r : resources)
            if ((strcmp(r.name, "VOLUME_GROUP") == 0 || strcmp(r.name, "CONCURRENT_VOLUME_GROUP") == 0) &&
                vg == r.value)
                resource = true;
        // Mirrored volume groups that no resource names are passed over without a message.
        if (!resource) continue;
        std::set<std::string> sites;
        for (const std::string &line : pvlist) {
            // Lines read as disk id, colon, volume group. The part after the first colon must
            // equal the name exactly.
            size_t c = line.find(':');
            if (c == std::string::npos || line.substr(c + 1) != vg) continue;
            add_sites(pvids, line.substr(0, c), &sites);
            if (sites.size() >= 2) break;
        }
        if (sites.size() < 2) {
            ver_warning(7642,
                        "The volume group %s, which has Cross-Site Volume Mirroring\nenabled, has a configuration "
                        "error.  The disks are assigned to one site (that\nis, there is not a copy on the other site), "
                        "or not assigned to any site.  A\nvolume group that has Cross-Site Volume Mirroring enabled "
                        "should have the disks\nassigned to both sites.  To view information about the disks assigned "
                        "to sites,\ngo to \"Change/Show Disk/Site Definition for Cross-Site Volume Mirroring\".\n\n",
                        vg.c_str());
            continue;
        }
        // Declared outside the node loop because its final state decides after the loop whether
        // any node had details on this group.
        MirrorSection last;
        for (int i = 0; i < gd->number_of_nodes; ++i) {
            last = read_lvm_section(texts[i], from[i], vg);
            // The next node is asked when this one has no block for the group or an empty one. The
            // first node with details is used alone; the others are not compared with it.
            if (!last.found || last.empty) continue;
            for (const MirrorLv &lv : last.lvs) {
                for (const std::vector<std::string> &part : lv.partitions) {
                    // Starts afresh for each partition, since each one needs a copy at both sites:
                    // disks at sites A and B pass, two disks at site A give a set of one and a
                    // warning.
                    std::set<std::string> psites;
                    for (const std::string &pv : part) {
                        if (!pv.empty()) add_sites(pvids, pv, &psites);
                        if (psites.size() >= 2) break;
                    }
                    if (psites.size() < 2) {
                        ver_warning(7643,
                                    "The logical volume %s in %s\nconfigured for Cross-Site Volume Mirroring is "
                                    "improperly configured.  It does not\nhave a copy of each logical partition on "
                                    "both sites.\n\n",
                                    lv.name.c_str(), vg.c_str());
                        // Leaves only the partition loop, so a logical volume is reported once
                        // however many of its partitions fail.
                        break;
                    }
                }
            }
            break;
        }
        if (!last.found || last.empty)
            ver_warning(7644,
                        "Volume group %s was configured for Cross-Site Volume\nMirroring.  The information about "
                        "logical volumes belonging to this VG\ncannot be retrieved from the cluster nodes.  Check VG "
                        "configuration.\n\n",
                        vg.c_str());
    }
}

}  // extern "C"

namespace {

// 0 listed and allowed (checksum copied out), 1 not listed, 2 "N" in the
// first flag, 3 "N" in the second flag or a line without ':'.
int check_OEM_method_stat(const std::string &path, std::string *checksum, global_data *gd, int node) {
    // Stays 1 when no line names the path, which includes a node that returned no text.
    int result = 1;
    std::string text = whole_result(gd, node, COLLECTOR_CUSTOM_OEM_METHODS);
    for (const std::string &raw : split_lines(text)) {
        std::string line = raw.substr(0, 1039);
        OemLine o = read_oem_line(line);
        if (!o.ok) {
            ver_error(11, "%1$s: internal error\nBad data format from node: %2$s\n\n", "check_execute_permission",
                      gd->nodedata[node]->nodename);
            // A malformed line ends the search at once, even if the path would follow on a later
            // line.
            return 3;
        }
        if (o.path != path) continue;
        char flag[2] = {o.flag1, 0};
        ver_logmsg(654, "\t\tFile: %s\n\t\tType: %s\n", path.c_str(), flag);
        if (o.flag1 == 'N') return 2;
        if (o.flag2 == 'N') return 3;
        *checksum = o.checksum;
        // The loop goes on after a match. Several methods can share one program and so give
        // several lines for a path; an N in a later one still changes the answer.
        result = 0;
    }
    return result;
}

// The volume group of the file system mounted at dir on node; empty when
// there is none (this platform lists no file systems).
std::string get_vg_from_fs(const std::string &dir, const char *node) {
    int count = 0;
    fsinfo *fs = get_fsinfo(const_cast<char *>(node), nullptr, &count);
    std::string vg;
    for (int k = 0; fs != nullptr && k < count; ++k)
        if (dir == fs[k].mntpt) {
            vg = fs[k].fsvginfo.name;
            break;
        }
    // The name has been copied into vg by now, and free accepts the null pointer of a failed
    // lookup.
    free(fs);
    return vg;
}

// 1 when the node's volume-group list names vg as a shared group (its
// second word on the line that holds vg as a word).
int get_VG_shared_status(const std::string &vg) {
    // An empty name means no file system was matched, so the listing program need not be run.
    if (vg.empty()) return 0;
    std::string out;
    if (run_program({MONDRA_DISKPOOL_ENUM}, {}, &out) < 0) return 0;
    for (const std::string &line : split_lines(out)) {
        std::vector<std::string> words;
        size_t at = 0;
        while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
            size_t e = line.find_first_of(" \t", at);
            words.push_back(line.substr(at, e == std::string::npos ? std::string::npos : e - at));
            at = e;
        }
        bool has = false;
        for (const std::string &w : words) has = has || w == vg;
        // The first line holding the name decides. For datavg, "disk2 datavg" gives 1, while
        // "datavg disk2" gives 0 because the name is not the second word.
        if (has) return words.size() > 1 && words[1] == vg;
    }
    return 0;
}

// A macro so that the error and the warning with this number share one literal text; the arguments
// are path, then node.
#define OEM_FS_PERM                                                                                         \
    "OEM Filesystem method %s on Node %s has incorrect permissions. Please change permission on this file to " \
    "allow execution by root.\n"
#define OEM_VG_PERM                                                                                         \
    "OEM Volume Group method %s on Node %s has incorrect permissions. Please change permission on this file " \
    "to allow execution by root.\n"

struct OemKind {
    int which;  // isCommandOEMDefault's table
    // Resource name used to select the ORVEXresource rows of this kind.
    const char *resource;
};

// Runs the same checks for both method classes; kind picks the default table, the resource name
// and the message set. For each method it goes through the nodes: file present, runnable, not on a
// shared volume group, not in a group with a site policy, and the same content as elsewhere.
template <typename Method>
void check_methods(global_data *gd, const std::vector<Method> &methods, const OemKind &kind) {
    const bool fs = kind.which == 1;
    std::vector<ORVEXresource> resources = objects<ORVEXresource>("ORVEXresource", vyr::crit_equal("name", kind.resource));
    for (const Method &m : methods) {
        // Defaults are bare words with no file behind them, so they would otherwise be reported as
        // missing on the nodes.
        if (isCommandOEMDefault(m.name, m.command, kind.which) == 1) continue;
        std::string command = m.command;
        std::string path = command.substr(0, command.find(' '));
        int previous = 0;
        // First checksum that is not empty among the nodes of this method. While it is empty there
        // is nothing to compare with, and the next node supplies it.
        std::string reference;
        for (int i = 0; i < gd->number_of_nodes; ++i) {
            const char *node = gd->nodedata[i]->nodename;
            std::string sum;
            int st = check_OEM_method_stat(path, &sum, gd, i);
            if (st == 1) {
                // A node that could not be reached has no data, which says nothing about whether
                // the file is there.
                if (gd->nodedata[i]->comm_error) continue;
                if (fs)
                    ver_error(7770,
                              "The following OEM Filesystem methods do not exist on Node %s. Please copy this method to "
                              "Node %s, or alternatively use the ORVEX File Collection feature to ensure an up-to-date "
                              "copy of the method exists on all Nodes.\n\n%s\n",
                              node, node, path.c_str());
                else
                    ver_error(7775,
                              "The following OEM Volume Group methods do not exist on Node %s. Please copy this method "
                              "to Node %s, or alternatively use the ORVEX File Collection feature to ensure an "
                              "up-to-date copy of the method exists on all Nodes.\n\n%s\n",
                              node, node, path.c_str());
            } else if (st == 2 || st == 3) {
                // 2: the owner may not run it (an error); 3: an unreadable line (a warning).
                if (fs && st == 2)
                    ver_error(7769, OEM_FS_PERM, path.c_str(), node);
                else if (fs)
                    ver_warning(7769, OEM_FS_PERM, path.c_str(), node);
                else if (st == 2)
                    ver_error(7774, OEM_VG_PERM, path.c_str(), node);
                else
                    ver_warning(7774, OEM_VG_PERM, path.c_str(), node);
            } else if (st == 0) {
                // The first directory of the path is taken as the mount point: /opt/oem/list gives
                // /opt. A file directly under / has no second slash, and the remaining steps are
                // skipped for this node.
                size_t second = path.find('/', 1);
                if (second == std::string::npos) continue;
                std::string vg = get_vg_from_fs(path.substr(0, second), node);
                if (get_VG_shared_status(vg)) {
                    if (fs)
                        ver_error(7771,
                                  "The following OEM Filesystem methods on Node %s currently exist on shared volume "
                                  "group %s. Methods must always be accessible by all nodes participating in a resource "
                                  "group. Please move the methods to a non-shared(local) volume group on each node that "
                                  "may need to execute them.\n\n%s\n",
                                  node, vg.c_str(), path.c_str());
                    else
                        ver_error(7776,
                                  "The following OEM Volume Group methods on Node %s currently exist on shared volume "
                                  "group %s. Methods must always be accessible by all nodes participating in a resource "
                                  "group. Please move the methods to a non-shared(local) volume group on each node that "
                                  "may need to execute them.\n\n%s\n",
                                  node, vg.c_str(), path.c_str());
                    // A method on a shared volume group has to be moved first, so its resource
                    // groups and checksum are not looked at for this node.
                    continue;
                }
                for (const ORVEXresource &r : resources) {
                    std::vector<ORVEXgroup> g = objects<ORVEXgroup>("ORVEXgroup", vyr::crit_equal("group", r.group));
                    // A group that cannot be found, or whose stype is ignore, raises no objection;
                    // any other stype is reported.
                    if (g.empty() || strcmp(g[0].stype, "ignore") == 0) continue;
                    if (fs)
                        ver_error(7772,
                                  "The following OEM Filesystem methods are resources in resource group %s which "
                                  "contain replicated resources. ORVEX does not support OEM Filesystems as resources in "
                                  "a resource group that contains replicated resources. Please either remove the OEM "
                                  "Filesystems to another resource group, or change the inter-site Management Policy to "
                                  "this resource group to \"ignore\".\n\n%s\n",
                                  r.group, path.c_str());
                    else
                        ver_error(7777,
                                  "The following OEM Volume Group methods are resources in resource group %s which "
                                  "contain replicated resources. ORVEX does not support OEM Volume Groups as resources "
                                  "in a resource group that contains replicated resources. Please either remove the OEM "
                                  "Volume Groups to another resource group, or change the inter-site Management Policy "
                                  "to this resource group to \"ignore\".\n\n%s\n",
                                  r.group, path.c_str());
                }
                if (reference.empty()) {
                    reference = sum;
                } else if (sum == reference) {
                    previous = i;
                } else {
                    std::string nodes = std::string(node) + "\n" + gd->nodedata[previous]->nodename;
                    if (fs)
                        ver_warning(7773, "Warning: OEM Filesystem method differs on the following nodes:\n%s\n",
                                    nodes.c_str());
                    else
                        ver_warning(7778, "Warning: OEM Volume Group method: %s differs on the following nodes:\n%s\n",
                                    path.c_str(), nodes.c_str());
                }
            }
        }
    }
}

// What chk_OEM_grp_fs remembers of one resource group. The fs and vg lists fill up while the
// groups are visited and are compared with those of later groups.
struct GrpInfo {
    std::string group, startup_pref;
    // True only when both acq_order and rel_order are nonzero; one alone does not count as serial.
    bool serial = false;
    std::vector<std::string> fs, vg;
};

// Reports groups that hold such resources without serial processing, and values that two groups
// share. The groups are loaded first and then visited in order, each compared with those before
// it.
void chk_OEM_grp_fs() {
    std::vector<GrpInfo> groups;
    for (const ORVEXgroup &g : objects<ORVEXgroup>("ORVEXgroup"))
        groups.push_back({g.group, g.startup_pref, g.acq_order != 0 && g.rel_order != 0, {}, {}});
    for (size_t c = 0; c < groups.size(); ++c) {
        GrpInfo &grp = groups[c];
        ver_logmsg(54, "\nVerifying Resource Group: %s\n", grp.group.c_str());
        ver_logmsg(54, "-------------------------\n");
        bool fs_seen = false, vg_seen = false;
        for (const ORVEXresource &r : objects<ORVEXresource>("ORVEXresource", vyr::crit_equal("group", grp.group))) {
            const bool is_fs = strcmp(r.name, "OEM_FILESYSTEM") == 0;
            if (!is_fs && strcmp(r.name, "OEM_VOLUME_GROUP") != 0) continue;
            // Refers to the flag of this kind, so the serial-order error appears at most once for
            // file systems and once for volume groups in a resource group.
            bool &seen = is_fs ? fs_seen : vg_seen;
            if (!seen && !grp.serial) {
                if (is_fs)
                    ver_error(7779,
                              "Resource group with OEM resources should be configured with serial processing order. "
                              "Run panutty cm_processing_order to update the processing order for resource group %s or "
                              "remove the OEM Filesystems from this resource group.\n",
                              grp.group.c_str());
                else
                    ver_error(7780,
                              "Resource group with OEM resources should be configured with serial processing order. "
                              "Run panutty cm_processing_order to update the processing order for resource group %s or "
                              "remove the OEM Volume Groups from this resource group.\n",
                              grp.group.c_str());
            }
            seen = true;
            const std::string value = r.value;
            // ALL is no single file system, so it is neither stored nor compared; the serial-order
            // test above has already covered it.
            if (is_fs && value == "ALL") continue;
            std::vector<std::string> &list = is_fs ? grp.fs : grp.vg;
            bool have = false;
            // Keeps each value once in the list even if the group names it twice.
            for (const std::string &v : list) have = have || v == value;
            if (!have) list.push_back(value);
            // Only earlier groups are searched. Their lists are complete by now, and a pair is not
            // reported a second time with the names swapped: a value in groups 0 and 2 is found
            // when c is 2 and k is 0.
            for (size_t k = 0; k < c; ++k) {
                const std::vector<std::string> &other = is_fs ? groups[k].fs : groups[k].vg;
                bool shared = false;
                for (const std::string &v : other) shared = shared || v == value;
                if (!shared) continue;
                if (is_fs)
                    ver_error(7781, "Resource Group '%s' (%s) and Resource Group '%s' (%s) share same Filesystem '%s'\n",
                              groups[k].group.c_str(), groups[k].startup_pref.c_str(), grp.group.c_str(),
                              grp.startup_pref.c_str(), value.c_str());
                else
                    ver_error(7782,
                              "Resource Group '%s' (%s) and Resource Group '%s' (%s) share same Volume Group '%s'\n",
                              groups[k].group.c_str(), groups[k].startup_pref.c_str(), grp.group.c_str(),
                              grp.startup_pref.c_str(), value.c_str());
            }
        }
    }
}

}  // namespace

extern "C" void ver_OEM_VolumesFilesystems(global_data *gd) {
    // Returns only when both classes are empty; one configured file system or volume group is
    // enough to run both method checks.
    if (objects<ORVEXoemfilesystem>("ORVEXoemfilesystem").empty() &&
        objects<ORVEXoemvolumegroup>("ORVEXoemvolumegroup").empty())
        return;
    ver_msg(7768, "Verifying OEM Volume Group and Filesystems support.\nThis could take a few minutes...\n\n");
    // The number in OemKind has to fit the method class, since it selects both the default table
    // and the wording: 1 for file systems, 0 for volume groups.
    check_methods(gd, objects<ORVEXoemfsmethods>("ORVEXoemfsmethods"), OemKind{1, "OEM_FILESYSTEM"});
    check_methods(gd, objects<ORVEXoemvgmethods>("ORVEXoemvgmethods"), OemKind{0, "OEM_VOLUME_GROUP"});
    chk_OEM_grp_fs();
}
