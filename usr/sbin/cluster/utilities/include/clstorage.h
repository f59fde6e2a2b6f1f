// The storage and NFS rules of a group's resource list, as asset_create
// applies them: other makers' volume groups and file systems with the
// upkeep of their type classes and the serial processing order, the
// automatic import of volume groups on the nodes, and the NFS rules with the
// system's own NFS version 4 server and monitor.
//
// Every outside tool (vendorkind_probe, bundleseq_admin, commonpool_scan,
// diskpool_adopt, qpoolmounts) is started with an argument vector through
// clrun, its output read through a pipe: no value ever reaches a shell.
// Steps that return a status give clgroup::kGoOn to go on, else the exit
// status after their message.  Single-threaded; the object database is the
// one the command selected.
#ifndef CLSTORAGE_H
#define CLSTORAGE_H

#include <string>
#include <vector>

#include "clresource.h"
#include "orvex_classes.h"

namespace clstorage {

// ---- Major numbers of an automatic import -------------------------------
// Whether `number` is free by a node's free-major entries ("N", "A..B",
// "N...", comma-separated, ascending): a single number is free when equal,
// a range when within, an open entry from N on; a number beyond every
// entry is not free.
bool is_major_free(long number, const std::string &entries);

// The harvest of commonpool_scan: its lines, each a ':'-separated record.
class Harvest {
public:
    explicit Harvest(std::vector<std::string> lines = {});
    // The fields of the first record whose first field is key, or nullptr.
    const std::vector<std::string> *record(const std::string &key) const;
    // The first FREEMAJORS record of node: its entries, or nullptr.
    const std::string *free_majors(const std::string &node) const;
    // The migrating nodes when a node-by-node migration blocks imports
    // (an NxN_nodes record and a volume-group record of six fields or
    // more, in either order); empty when none does.
    std::string migration_blocking() const;

    // A number free on every node of the comma-separated list and not in
    // used; the search starts at `start` and, after a later number fails,
    // gives up above 128.  -1 when none.
    long good_major(long start, const std::string &nodes, const std::vector<long> &used) const;
    bool major_ok(long number, const std::string &nodes, const std::vector<long> &used) const;

private:
    std::vector<std::vector<std::string>> records_;
};

// A shareability verdict.
// kRefused: the value is refused (message printed); kDbFailed: the
// database failed (its text printed).
enum Shareable { kShared, kNotShared, kRefused, kDbFailed };

// The flags of the run that the NFS rules read.
struct NfsFlags {
    bool mount = false, network = false, export_v4 = false, export_v23 = false, service_label = false,
         stable_path = false, volume_groups = false, filesystem = false;
};

// The mount format "/NFS_Mount_Point;/Local_Filesystem" of every blank-
// separated item of value: 0, or -1 after its message.
int check_nfs_mount(const std::string &value);

// 1 when the type classes of other makers' storage hold a row, 0 when
// not, -1 on a database failure.
int any_oem_types();

// Removes the other makers' type rows that no resource row of any group
// names any more.  In the caller's write scope.  The number of names
// removed, or -1 on a database failure.
int purge_oem_values();

// The state of one run of the storage rules.
class Storage {
public:
    const char *progname = "";
    bool debug = false;
    bool auto_import = true;  // switched off by VG_AUTO_IMPORT=false or a mirrored volume group
    std::string directory;    // the configuration directory of the run

    // Step 4: the volume groups of value split by maker (on this platform
    // every one is another maker's).  kGoOn, or 1 after the message of a
    // name that fails the name rule.  A group whose nodes cannot be read
    // splits nothing (its look-up said so).
    int split_volume_groups(const std::string &value, const std::string &group);
    void split_filesystems(const std::string &value);
    int other_count() const { return static_cast<int>(other_vgs_.size()); }
    int other_filesystems() const { return other_fs_; }
    const std::vector<std::string> &native_volume_groups() const { return native_vgs_; }

    // Step 10: the OEM_VOLUME_GROUP rows with their type rows, then the
    // OEM_FILESYSTEM row "ALL".  In the write scope.
    int other_maker_rows(clresource::RowList &list);

    // Rule 8 and step 9.3: shareability (the harvest once per run) and the
    // import of an accepted volume group.
    Shareable shareable(const ORVEXgroup &group, const std::string &kind, const std::string &vg);
    bool import_if_needed(const std::string &vg);
    const std::vector<std::string> &imported() const { return imported_; }

    // Step 16: the export check, then the NFS version 4 adjustment (in the
    // write scope: it may create the server and the monitor).
    int nfs_rules(const NfsFlags &flags, const std::string &group, const std::vector<ORVEXresource> &previous,
                  clresource::RowList &list);

    // The warning, and the group made serial in both processing orders
    // (appended to each serial list it is not in), inside the caller's
    // write scope over ORVEXgroup.  0, or -1 on a database failure.
    int serial_order(const std::string &group);

private:
    int harvest(const ORVEXgroup &group, bool concurrent);
    int probe_type(const std::string &vg, std::string &type);
    int create_nfsv4_objects();
    int stable_storage(const std::string &group, const std::vector<ORVEXresource> &previous,
                       clresource::RowList &list);

    std::vector<std::string> native_vgs_, other_vgs_;
    int other_fs_ = 0;
    bool volume_groups_flag = false, filesystem_flag = false;
    bool harvested_ = false;
    Harvest harvest_;
    std::string up_nodes_;
    bool up_nodes_read_ = false;
    std::vector<long> used_majors_;
    std::vector<std::string> imported_;
};

}  // namespace clstorage

#endif
