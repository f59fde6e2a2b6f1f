// Device data of the nodes (rows 35 and 36, collector 62), nested file systems (row 56)
// and the major numbers of volume groups (row 57, collector 56).
#include <sys/stat.h>
#include <signal.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cl_run.h"
#include "cl_vyrget.h"
#include "clreadcf.h"
#include "hwdev.h"
#include "cluster_paths.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "mondra_storage_checks.h"
#include "orvex_classes.h"
#include "vyr.h"
#include "vyr_crit.h"

extern "C" {
// Table of all configured nodes in cluster order, replaced as a whole by
// get_general_resource_data. The TUVO checks look nodes up in it, so pointers into it must not be
// kept across another gathering.
ver_nodeinfo *nodeinfo = nullptr;
// This counts configured nodes, including those that did not answer; their records have a name but
// no devices.
int nodeinfo_count = 0;
}

namespace {

// The marker for a failed class read. It differs from a null pointer, which group_rows takes as no
// rows, and it must never be dereferenced or freed.
char *const kFailed = reinterpret_cast<char *>(-1);

bool answered(const global_data *gd, const char *name) {
    // Slots without node data or without a name are passed over, so a node counts as answered only
    // if a filled slot carries exactly its name.
    for (int i = 0; i < gd->number_of_nodes; ++i)
        if (gd->nodedata[i] && gd->nodedata[i]->nodename && std::strcmp(gd->nodedata[i]->nodename, name) == 0)
            return true;
    return false;
}

// True when `inner` lies below the directory `outer` ("/a" holds "/a/b",
// "/a/" holds "/a/x"; "/a" does not hold "/ab" nor "/a").
bool nested_in(const std::string &outer, const std::string &inner) {
    // Needed before the next line, because calling back() on an empty string is undefined.
    if (outer.empty()) return false;
    // Ending the prefix in exactly one added slash, if none is there, is what keeps "/ab" from
    // counting as part of "/a".
    std::string prefix = outer.back() == '/' ? outer : outer + "/";
    // The strict size comparison demands at least one character after the slash. For outer "/a"
    // the prefix is "/a/" with three characters: "/a/b" has four and matches, while "/a/" has
    // three and does not.
    return inner.size() > prefix.size() && inner.compare(0, prefix.size(), prefix) == 0;
}

// Resource rows of a group and kind; reports error 10 and gives false when
// the class cannot be read.
bool group_rows(const char *group, const char *kind, std::vector<ORVEXresource> *rows) {
    std::string crit = vyr::crit_equal("group", group) + " and " + vyr::crit_equal("name", kind);
    int count = 0;
    char *list = mondra_vyrget("ORVEXresource", crit.c_str(), &count);
    // This test comes before any use of the list, since the failure marker is not null and would
    // otherwise be read and freed like a real array.
    if (list == kFailed) {
        ver_error(10, "Can't vyrget %s, error = %d\n\n", "ORVEXresource", vyrerrno);
        return false;
    }
    auto *r = reinterpret_cast<ORVEXresource *>(list);
    // The rows are copied out so the list can be freed at once. A null list gives an empty range,
    // which leaves the caller's vector empty and still counts as success.
    rows->assign(r, r + (list ? count : 0));
    std::free(list);
    return true;
}

// The outcome of a command as the system's command runner gives it: a wait
// status (the exit status times 256, a signal's number, 127 times 256 for
// a program that could not be started).
int wait_status(const clrun::Result &r) {
    // An exit code is masked to eight bits and shifted up: exit 1 becomes 256, exit 0 stays 0. A
    // timeout is reported as if the program had been killed by SIGKILL, and a program that never
    // started gives 127 * 256 = 32512.
    switch (r.how) {
    case clrun::Result::exited: return (r.code & 0xff) << 8;
    case clrun::Result::signalled: return r.code;
    case clrun::Result::timed_out: return SIGKILL;
    default: return 127 << 8;
    }
}

}  // namespace

extern "C" {

// Builds a fresh table with one record per configured node and puts it in place of the old one
// only at the end. Node names come from the cluster definition, while the device data is asked for
// only from nodes that answered.
void get_general_resource_data(global_data *gd) {
    ver_logmsg(668, "Gathering data about all disks, volume groups, logical volumes, \nand filesystems configured across "
                    "the cluster.\n");
    int n = CDlist_global != nullptr ? CDlist_global->cd_nnodes : 0;
    // At least one record is requested even for zero nodes, so a null result can only mean that
    // memory ran out. The zeroed memory also gives nodes that are skipped below null tables and
    // zero counts.
    auto *records = static_cast<ver_nodeinfo *>(std::calloc(n > 0 ? n : 1, sizeof(ver_nodeinfo)));
    if (records == nullptr) {
        ver_error(7, "FATAL ERROR: Ran out of memory!\n\n");
        // The current log is dealt with before the exit, since nothing after std::exit in this
        // function would get the chance.
        verlog_current_to_fail();
        std::exit(-1);
    }
    for (int i = 0; i < n; ++i) {
        MDnode &md = CDlist_global->cd_md[i];
        ver_nodeinfo &rec = records[i];
        std::snprintf(rec.nodename, sizeof rec.nodename, "%s", md.md_name);
        std::snprintf(rec.securitymode, sizeof rec.securitymode, "%s", "Standard");
        // The record stays in the table with its name set. A lookup by name therefore succeeds for
        // a silent node, and readers have to test its counts to learn that it has no data.
        if (!answered(gd, md.md_name)) continue;
        int count = 0;
        rec.node_fsinfo = get_fsinfo(md.md_name, nullptr, &count);
        // The count is taken over only together with a table, so a loop bounded by fscount never
        // touches a null pointer. The same rule is kept for vgcount and diskcount below.
        rec.fscount = rec.node_fsinfo != nullptr ? count : 0;
        ver_logmsg(686, "\nVerifying that logical volumes have disks on node %s\n", md.md_name);
        for (int f = 0; f < rec.fscount; ++f) {
            const vginfo &vg = rec.node_fsinfo[f].fsvginfo;
            ver_logmsg(999999, "\t%s", vg.name);
            // One physical volume is enough to pass. Only with none are the resource rows
            // consulted, to see whether the cluster uses this volume group at all.
            if (vg.diskcount >= 1) {
                ver_log_pass_fail(1);
                continue;
            }
            std::string crit = vyr::crit_equal("value", vg.name);
            MondraObjects<ORVEXresource> rows("ORVEXresource", crit.c_str());
            for (const ORVEXresource &r : rows) {
                // The query matches on the value alone, so a resource of another kind with the
                // same text could come back. This filter keeps the three volume group kinds, and a
                // volume group in no such row brings no warning.
                if (std::strcmp(r.name, "VOLUME_GROUP") != 0 && std::strcmp(r.name, "CONCURRENT_VOLUME_GROUP") != 0 &&
                    std::strcmp(r.name, "OEM_VOLUME_GROUP") != 0)
                    continue;
                ver_log_pass_fail(0);
                ver_warning(309,
                            "Logical volume %s on %s has %d physical volumes.\nCheck if old unused volume groups have "
                            "been exported.\n",
                            vg.name, md.md_name, vg.diskcount);
            }
        }
        // count is shared by the three calls and reset before each, so that a number left by the
        // previous one cannot pass for the size of the next table.
        count = 0;
        rec.node_vginfo = get_vginfo(md.md_name, nullptr, &count);
        rec.vgcount = rec.node_vginfo != nullptr ? count : 0;
        count = 0;
        rec.node_diskinfo = get_diskinfo(md.md_name, nullptr, &count);
        rec.diskcount = rec.node_diskinfo != nullptr ? count : 0;
    }
    // The old array is released only after every record of the new one has been filled, and
    // pointer and count are then changed together.
    std::free(nodeinfo);
    nodeinfo = records;
    nodeinfo_count = n;
    ver_logmsg(669, "Finished gathering data\n");
}

void ver_chk_lvuniq(global_data *) {}

void ver_chk_disk_vg_fs(global_data *) {}

void ver_resource_chk_nested_fs(global_data *) {
    ver_logmsg(759, "\nVerifying that resource groups using serial filesystem recovery\ndo not have any nested "
                    "filesystems.\n");
    for (int g = 0; g < count_group; ++g) {
        const char *group = group_basic[g].group;
        std::vector<ORVEXresource> method, fs;
        // A failed read of the resource class ends the check for all remaining groups, since
        // group_rows has already reported the error and the same class would be read again.
        if (!group_rows(group, "RECOVERY_METHOD", &method)) return;
        // Only the first recovery method row decides. A group without such a row, or with another
        // value than "parallel", is left before anything is logged for it.
        if (method.empty() || std::strcmp(method[0].value, "parallel") != 0) continue;
        ver_logmsg(999999, "\t%s", group);
        if (!group_rows(group, "FILESYSTEM", &fs)) return;
        // Each pair both ways: a file system may be listed before or after
        // the one that holds it.
        bool nested = false;
        // One nested pair settles the result, so both loops stop at the first. Starting j at i + 1
        // visits each pair once: three file systems give the pairs 0-1, 0-2 and 1-2.
        for (size_t i = 0; i < fs.size() && !nested; ++i)
            for (size_t j = i + 1; j < fs.size() && !nested; ++j)
                nested = nested_in(fs[i].value, fs[j].value) || nested_in(fs[j].value, fs[i].value);
        ver_log_pass_fail(!nested);
        if (nested)
            ver_warning(404,
                        "Resource group: %1$s has specified that file system recovery is \nto processs in parallel "
                        "and it has nested file systems associated with it.\n\n",
                        group);
    }
}

// For each volume group the major number found on the first participating node becomes the
// reference for the nodes after it. With 45, 45 and 46 on three nodes, the second agrees and the
// third brings error 177.
void ver_resource_chk_vg_major_nr(global_data *gd) {
    MondraObjects<ORVEXgroup> groups("ORVEXgroup", nullptr);
    for (const ORVEXgroup &g : groups) {
        std::string crit = "name=VOLUME_GROUP and " + vyr::crit_equal("group", g.group);
        MondraObjects<ORVEXresource> vgs("ORVEXresource", crit.c_str());
        for (const ORVEXresource &vg : vgs) {
            ver_logmsg(757, "\nVerifying participating nodes for resource group '%s' have volume group %s\n", g.group,
                       vg.value);
            // Reset for each volume group, because major numbers need to agree only between nodes
            // for the same volume group, not between different ones.
            bool have_reference = false;
            int reference = 0;
            for (int i = 0; i < gd->number_of_nodes; ++i) {
                const char *node = gd->nodedata[i]->nodename;
                // Whole names: node1 does not take part in a group of xnode1.
                if (node == nullptr || !mondra_word_in_list(g.nodes, node)) continue;
                ver_logmsg(999999, "\t%s ", node);
                bool found = false;
                char line[1023];
                // The offset returned by one call is the starting point of the next, and zero or
                // less means that node i has no further lines.
                for (int off = 0;
                     (off = mondra_dgets(gd, line, off, sizeof line, i, COLLECTOR_CUSTOM_QPOOLENUM_VG_MAJOR)) > 0;) {
                    char name[131] = "";
                    int major = 0;
                    // Both fields must be present and the name must match in full, so a line
                    // "datavg 45" serves only the resource "datavg". The width 130 leaves room for
                    // the terminating zero in name.
                    if (std::sscanf(line, "%130s %5d", name, &major) != 2 || std::strcmp(name, vg.value) != 0) continue;
                    found = true;
                    ver_log_pass_fail(1);
                    ver_logmsg(758, "\tMajor numbers match");
                    if (!have_reference) {
                        ver_log_pass_fail(1);
                        have_reference = true;
                        reference = major;
                    } else if (major == reference) {
                        ver_log_pass_fail(1);
                        break;
                    } else {
                        ver_log_pass_fail(0);
                        ver_error(177, "The major number for VG %1$s is not the same on all nodes.\n", vg.value);
                    }
                }
                // A node that takes part in the group but lists no such volume group fails, though
                // this goes to the log and is not raised as an error. It does not touch the
                // reference either.
                if (!found) {
                    ver_log_pass_fail(0);
                    ver_logmsg(176, "Volume Group %1$s is not found on node %2$s.\n", vg.value, node);
                }
            }
        }
    }
}

void ver_resource_custom_collector_vg_major_number(int, xml_MondraData *result) {
    if (result == nullptr) return;
    // The result is emptied before anything can fail, so each early return leaves a defined result
    // with no data.
    result->data = nullptr;
    result->size = 0;
    clrun::Options o;
    o.capture = true;
    // Captured output is limited to 1 MiB (1 << 20 bytes).
    o.max_bytes = 1 << 20;
    clrun::Result r = clrun::run({MONDRA_QPOOLENUM_PROG}, o);
    if (r.how == clrun::Result::not_started) return;
    std::string text;
    std::istringstream in(r.out);
    for (std::string name; std::getline(in, name);) {
        if (name.size() > 1023) name.resize(1023);
        if (name == MONDRA_ROOT_VG) continue;
        struct stat st;
        std::string dev = std::string(CL_DEV_DIR) + "/" + name;
        // A volume group without an entry in the device directory is left out of the text. The
        // major number check then reports it as not found on this node.
        if (stat(dev.c_str(), &st) != 0) continue;
        // st_rdev is the device the special file stands for; st_dev would be the file system
        // holding the entry. The form, name, blank and number on one line, is what the sscanf in
        // ver_resource_chk_vg_major_nr expects.
        text += name + " " + std::to_string(major(st.st_rdev)) + "\n";
    }
    mondra_collector_set_text(result, text);
}

// Produces one line per disk with its pvid and the outcome of the probe. The query admits only
// pvid attributes, which is why the value column can be written out as the pvid.
void ver_resource_custom_collector_pvid_access_data(int, xml_MondraData *result) {
    if (result == nullptr) return;
    result->data = nullptr;
    result->size = 0;
    char *node = mondra_local_nodename();
    if (node == nullptr) return;
    int count = 0;
    char *list = cl_vyrget_opts(node, const_cast<char *>("HwSetting"), QENvyrdir,
                                const_cast<char *>("attribute = pvid"), &count, FROM_CACHE);
    // Null and the failure marker both end the collection with the empty result set above; neither
    // may reach the free at the end.
    if (list == nullptr || list == kFailed) return;
    const auto *disks = reinterpret_cast<const HwSetting *>(list);
    std::string text;
    for (int i = 0; i < count; ++i) {
        // The disk's name goes to the probe as one argument; no shell sees it.
        clrun::Options o;
        o.quiet = true;
        // Each disk has its own limit of 60 seconds, so one that hangs is recorded as killed and
        // the loop moves on to the next.
        o.timeout_ms = 60000;
        clrun::Result r = clrun::run({MONDRA_DISKPOOL_PROBE_PROG, "-c", disks[i].name}, o);
        // The status is written as a wait status, not as a plain exit code: a probe that exits
        // with 1 appears as 256, and one that succeeds as 0.
        text += std::string(disks[i].value) + " " + std::to_string(wait_status(r)) + "\n";
    }
    std::free(list);
    mondra_collector_set_text(result, text);
}

}  // extern "C"
