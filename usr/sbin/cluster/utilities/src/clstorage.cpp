// The storage and NFS rules of a group's resource list; see clstorage.h.
#include "clstorage.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cl_get_nodes.h"
#include "clcmd.h"
#include "clgroup.h"
#include "cl_objects.h"
#include "clorder.h"

namespace clstorage {

namespace R = clresource;
using clgroup::kGoOn;

namespace {

// The starting number is exempt from this limit. A search from 0 tries up to 129 before it gives
// up; one from 200 tries 200 and 201.
constexpr long kMajorGiveUp = 128;       // a search past a failed number above this ends
// Once the list is this long, import_if_needed() still imports but no longer notes the number it
// used.
constexpr size_t kMaxUsedMajors = 128;   // majors remembered for this run
constexpr int kHarvestMs = 600000;       // the harvest may take minutes
constexpr int kToolMs = 120000;          // the other tools
constexpr size_t kHarvestMax = 64u << 20;

// Empty fields are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty field.
// The result thus has at least one element, which is what lets Harvest call front() on a record
// without a test.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t p = text.find(sep, at);
        out.push_back(text.substr(at, p == std::string::npos ? std::string::npos : p - at));
        if (p == std::string::npos) return out;
        at = p + 1;
    }
}

// A newline ends a line and does not start another, so "a\nb\n" gives two lines and an empty text
// gives none. harvest() relies on the latter to notice a scan that printed nothing.
std::vector<std::string> lines_of(const std::string &out) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        lines.push_back(out.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return lines;
}

// At most 9 digits are taken, so that atol() on an accepted text cannot overflow a long, even one
// of 32 bits. A sign or a blank is refused.
bool decimal(const std::string &s) { return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos; }

// A word a tool may take as one argument: letters, digits and "_.,/-".
bool plain_word(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s) {
        // The cast keeps the argument of isalnum() in its allowed range, and the test against 0x80
        // comes first so that bytes beyond ASCII are refused whatever the locale calls a letter.
        unsigned char u = static_cast<unsigned char>(c);
        if (!(u < 0x80 && (std::isalnum(u) || std::strchr("_.,/-", c) != nullptr))) return false;
    }
    return true;
}

// Whether the mount point contains the path: the path is the mount point
// or continues with '/' right after it.
bool contains(const std::string &mount, const std::string &path) {
    // "/data" contains "/data" and "/data/x" but not "/database", since the character after the
    // prefix must be '/'. A mount point that itself ends in '/', such as "/", needs no further
    // separator. An empty mount point contains nothing.
    if (mount.empty() || path.compare(0, mount.size(), mount) != 0) return false;
    return path.size() == mount.size() || mount.back() == '/' || path[mount.size()] == '/';
}

clrun::Result tool(const std::vector<std::string> &argv, int timeout_ms, size_t max_bytes = 1u << 20) {
    clrun::Options o;
    o.capture = true;
    o.timeout_ms = timeout_ms;
    o.max_bytes = max_bytes;
    return clrun::run(argv, o);
}

// Gives the value of the first row of the kind. With first_only set, rows with an empty value are
// passed over; without it the first row counts even when its value is empty. No row gives an empty
// text, the same as an empty value.
std::string rows_of(const std::vector<ORVEXresource> &rows, const char *kind, bool first_only = false) {
    for (const ORVEXresource &r : rows)
        if (std::strncmp(r.name, kind, sizeof r.name) == 0 && (r.value[0] != '\0' || !first_only))
            return clcmd::text_of(r.value);
    return "";
}

bool any_value(const std::vector<ORVEXresource> &rows, const char *kind, const std::string &value) {
    for (const ORVEXresource &r : rows)
        if (std::strncmp(r.name, kind, sizeof r.name) == 0 && r.value[0] != '\0' && clcmd::text_of(r.value) == value)
            return true;
    return false;
}

// The local part of a mount value: after its first ';' up to a second.
std::string local_part(const std::string &value) {
    // "/mnt;/fs;x" gives "/fs", and a value without ';' gives an empty text.
    size_t semi = value.find(';');
    if (semi == std::string::npos) return "";
    std::string rest = value.substr(semi + 1);
    return rest.substr(0, rest.find(';'));
}

// Rows are emptied, not erased: RowList::has() ignores an empty value and replace_rows() does not
// store it. A null value empties the rows of the kind whatever they hold. emptied is set to true
// on a change but never to false, so the caller must start it at false.
void empty_rows(R::RowList &list, const char *kind, const char *value = nullptr, bool *emptied = nullptr) {
    for (ORVEXresource &r : list.rows()) {
        if (std::strncmp(r.name, kind, sizeof r.name) != 0 || r.value[0] == '\0') continue;
        if (value != nullptr && std::strncmp(r.value, value, sizeof r.value) != 0) continue;
        r.value[0] = '\0';
        if (emptied != nullptr) *emptied = true;
    }
}

// Removes the type rows of name (and type, when given) from cls.  -1 on a
// database failure.
int remove_type_rows(Class *cls, const std::string &name, const std::string &type) {
    // An empty type leaves the type out of the criteria, so the rows of the name go whatever their
    // type; purge_oem_values() uses it that way.
    std::string crit = vyr::crit_equal("name", name);
    if (!type.empty()) crit += " and " + vyr::crit_equal("type", type);
    return vyr_rm_obj(cls, crit.c_str()) < 0 ? -1 : 0;
}

}  // namespace

// ---- Major numbers ------------------------------------------------------------

bool is_major_free(long number, const std::string &entries) {
    // The entries must be in ascending order, because the walk stops at the first one that starts
    // above the number. With "38,40..45,50...", 42 is in the range and free, 39 stops at 40 and is
    // not, and 46 passes the range and then fails against 50. The open form "50..." means 50 and
    // up; it is tested before the range, as ".." is also found inside "...".
    for (const std::string &e : split(entries, ',')) {
        if (e.find("...") != std::string::npos) return number >= std::atol(e.c_str());
        size_t range = e.find("..");
        if (range != std::string::npos) {
            long a = std::atol(e.substr(0, range).c_str()), b = std::atol(e.substr(range + 2).c_str());
            if (number < a) return false;
            if (number <= b) return true;
            continue;
        }
        long n = std::atol(e.c_str());
        if (number < n) return false;
        if (number == n) return true;
    }
    return false;
}

Harvest::Harvest(std::vector<std::string> lines) {
    for (const std::string &l : lines) records_.push_back(split(l, ':'));
}

// The pointer leads into records_, so it is good only until this Harvest is assigned anew or
// destroyed. If several records share a key, the first one is returned.
const std::vector<std::string> *Harvest::record(const std::string &key) const {
    for (const auto &r : records_)
        if (r.front() == key) return &r;
    return nullptr;
}

// These records have the form "FREEMAJORS:node:entries", with the entries in the form
// is_major_free() reads. One with fewer than three fields is passed over.
const std::string *Harvest::free_majors(const std::string &node) const {
    for (const auto &r : records_)
        if (r.size() >= 3 && r[0] == "FREEMAJORS" && r[1] == node) return &r[2];
    return nullptr;
}

// An empty result means that no migration stands in the way. It takes both an NxN_nodes record and
// at least one other record of six or more fields, which is counted as a volume group. When the
// migrating nodes are not named, a single space is returned, so that the caller's test for an
// empty text still sees the migration.
std::string Harvest::migration_blocking() const {
    std::string nodes;
    bool migrating = false, vg = false;
    for (const auto &r : records_) {
        const std::string &k = r.front();
        if (k == "FREEMAJORS" || k == "UP_NODES" || k == "RG_NODES") continue;
        if (k == "NxN_nodes") {
            migrating = true;
            nodes = r.size() > 1 ? r[1] : "";
        } else if (r.size() >= 6) {
            vg = true;
        }
    }
    return migrating && vg ? (nodes.empty() ? std::string(" ") : nodes) : std::string();
}

// A number is good when this run has not used it and it is free on each node named. A node without
// a FREEMAJORS record fails the number, while empty names in the list are skipped.
bool Harvest::major_ok(long number, const std::string &nodes, const std::vector<long> &used) const {
    if (std::find(used.begin(), used.end(), number) != used.end()) return false;
    for (const std::string &node : split(nodes, ',')) {
        if (node.empty()) continue;
        const std::string *entries = free_majors(node);
        if (entries == nullptr || !is_major_free(number, *entries)) return false;
    }
    return true;
}

long Harvest::good_major(long start, const std::string &nodes, const std::vector<long> &used) const {
    // The loop has no upper end of its own: a number used or not free everywhere moves it on by
    // one, and the kMajorGiveUp test is what stops it. The exemption of start gives a recorded
    // number above the limit its one chance, plus one more number after it.
    for (long n = start;; ++n) {
        if (major_ok(n, nodes, used)) return n;
        if (n != start && n > kMajorGiveUp) return -1;
    }
}

// ---- NFS mounts ---------------------------------------------------------------

int check_nfs_mount(const std::string &value) {
    // The value may hold several mounts, and the first bad one ends the check. "/nfs;/fs" passes,
    // "/nfs" and "/nfs;" lack the local part, "nfs;/fs" has a mount point that is not a full path,
    // and "/nfs;;/x" fails in the last test because its local part is empty.
    for (const std::string &item : clgroup::words(value)) {
        size_t semi = item.find(';');
        if (semi == std::string::npos || semi + 1 == item.size()) {
            clcmd::rsay(stderr, 175, "NFS mount / Filesystem: %1$s is incorrectly specified.\nPlease specify as "
                                          "/NFS_Mount_Point;/Local_Filesystem.\n",
                         item.c_str());
            return -1;
        }
        std::string mount = item.substr(0, semi), local = local_part(item);
        if (mount.empty() || mount[0] != '/') {
            clcmd::rsay(stderr, 176, "ERROR: The specified NFS mount point: %1$s for local filesystem: %2$s is not "
                                          "a full path.\nAll filesystems must be specified in full.\n",
                         mount.c_str(), local.c_str());
            return -1;
        }
        if (local.empty() || local[0] != '/') {
            clcmd::rsay(stderr, 177, "ERROR: The specified local filesystem: %1$s for NFS mount point: %2$s is not "
                                          "a full path.\nAll filesystems must be specified in full.\n",
                         local.c_str(), mount.c_str());
            return -1;
        }
    }
    return 0;
}

// ---- Other makers' volume groups ----------------------------------------------

int Storage::split_volume_groups(const std::string &value, const std::string &group) {
    // All names are checked before one is queued, so a refusal leaves other_vgs_ as it was. The
    // queued names are turned into rows later by other_maker_rows().
    std::vector<std::string> names = clgroup::words(value);
    for (const std::string &n : names) {
        // A name becomes a tool's argument and a type row's key.
        if (n.size() >= sizeof(ORVEXoemvolumegroup::name)) {
            clcmd::rsay(stderr, 169, "%1$s: Error: The length of the %2$s field is > %3$d.\n", progname,
                         n.c_str(), static_cast<int>(sizeof(ORVEXoemvolumegroup::name)));
            return clcmd::kInvalid;
        }
        if (cl_isname_invalid_relaxed(n.c_str()) != 0) return clcmd::kInvalid;
    }
    char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
    int count = 0;
    // get_nodes() is given copies, so that group and directory stay as they are whatever it does
    // with its arguments.
    std::string g = group, dir = directory;
    get_nodes(g.data(), nodes, dir.data(), &count);
    if (count == 0) return kGoOn;  // the look-up said the group is not there
    // The native volume manager is not on this platform: every name is
    // another maker's.
    for (const std::string &n : names) other_vgs_.push_back(n);
    if (debug)
        clcmd::fprintf_shown(stderr, "lvmVolumes = %s\noemVolumes = %s\nlvmVolCount = %d\noemVolCount = %d\n",
                     clorder::join(native_vgs_).c_str(), clorder::join(other_vgs_).c_str(),
                     static_cast<int>(native_vgs_.size()), static_cast<int>(other_vgs_.size()));
    return kGoOn;
}

void Storage::split_filesystems(const std::string &value) {
    // Every name but ALL is the native volume manager's.
    std::string native;
    int count = 0;
    // The comma expression keeps both updates under the if, so ALL is neither listed nor counted.
    // The two results serve the debug output alone; no state of Storage changes here.
    for (const std::string &n : clgroup::words(value))
        if (n != "ALL") native += n + " ", ++count;
    if (debug)
        clcmd::fprintf_shown(stderr, "lvmFilesystems = %s\noemFilesystems = %s\nlvmFSCount = %d\noemFSCount = %d\n",
                     native.c_str(), "", count, other_fs_);
}

// The type the probe reports for vg: 1 with type, 0 when unknown, -2 when
// the probe cannot be run.
int Storage::probe_type(const std::string &vg, std::string &type) {
    // The exit status plays no part: a probe that ran but printed nothing gives 0, the same as an
    // unknown type. The type is the first line of the output, cut to what the type field holds
    // with its terminator, so that the criteria built from it later match the stored row.
    clrun::Result r = tool({CL_VENDORKIND_PROBE, "-v", vg}, kToolMs);
    if (r.how == clrun::Result::not_started || r.how == clrun::Result::timed_out) return -2;
    type = r.out.substr(0, r.out.find('\n'));
    if (type.size() >= sizeof(ORVEXoemvolumegroup::type)) type.resize(sizeof(ORVEXoemvolumegroup::type) - 1);
    return type.empty() ? 0 : 1;
}

// Without queued names nothing is added, not even the ALL row. A name whose type cannot be found
// stops the work, and by then the list and the type class may already hold rows for the names
// before it.
int Storage::other_maker_rows(R::RowList &list) {
    if (other_vgs_.empty()) return kGoOn;
    for (const std::string &vg : other_vgs_) {
        std::string type;
        if (probe_type(vg, type) != 1) {
            clcmd::fprintf_shown(stderr,
                         "ERROR: Volume Group or Disk Group: %s is of unknown type and will not be\nadded to the ORVEX "
                         "configuration.\n",
                         vg.c_str());
            return clcmd::kInvalid;
        }
        list.append(R::kOemVolumeGroup, vg);
        // The type row of the name: an older type of it stays, as the class
        // keeps one row per name and type.
        ORVEXoemvolumegroup row{};
        clcmd::put(row.name, vg);
        clcmd::put(row.type, type);
        // Removing the same name and type before adding keeps a repeated run from storing the row
        // twice.
        if (remove_type_rows(&ORVEXoemvolumegroup_CLASS, vg, type) != 0 ||
            vyr_add_obj(&ORVEXoemvolumegroup_CLASS, &row) < 0) {
            std::fprintf(stderr, "%s\n", clcmd::db_text());
            return clcmd::kFailed;
        }
    }
    // One ALL row stands for the file systems of all the volume groups above, so it is appended
    // once, after the loop.
    list.append(R::kOemFilesystem, "ALL");
    return kGoOn;
}

// Gives 1 as soon as either class has a row, 0 when both are empty and -1 when a class cannot be
// read.
int any_oem_types() {
    for (Class *cls : {&ORVEXoemvolumegroup_CLASS, &ORVEXoemfilesystem_CLASS}) {
        listinfo info{};
        void *list = vyr_get_list(cls, nullptr, &info, 1, 1);
        // The list has two special values: a pointer of -1 is a failure and null is an empty
        // class. Neither may be passed on to vyr_free_list().
        if (list == reinterpret_cast<void *>(-1)) return -1;
        if (list != nullptr) {
            vyr_free_list(list, &info);
            return 1;
        }
    }
    return 0;
}

// Drops the type rows whose name no resource row uses any more, and returns the number of names
// dropped, not of rows. Each class is matched with its own resource kind, so a volume group name
// used only as a file system does not keep its type row. A return of -1 may come after some names
// are already gone.
int purge_oem_values() {
    int removed = 0;
    struct Pair {
        Class *cls;
        const char *kind;
    };
    for (Pair p : {Pair{&ORVEXoemfilesystem_CLASS, R::kOemFilesystem}, Pair{&ORVEXoemvolumegroup_CLASS, R::kOemVolumeGroup}}) {
        // The two classes have different row types, so their rows are read as raw bytes and
        // stepped through by the class's own structsize.
        std::vector<char> bytes;
        int count = 0;
        if (clcmd::read_objects(p.cls, nullptr, bytes, count) != 0) return -1;
        // Both classes begin with their name after the object header.
        const size_t size = static_cast<size_t>(p.cls->structsize);
        std::vector<std::string> gone;
        for (int i = 0; i < count; ++i) {
            const char *name = bytes.data() + static_cast<size_t>(i) * size + offsetof(ORVEXoemvolumegroup, name);
            // The length is bounded by the rest of the row, so a name without a terminator cannot
            // lead the read into the next row.
            std::string n(name, strnlen(name, size - offsetof(ORVEXoemvolumegroup, name)));
            // A name can have several type rows, and remove_type_rows() with an empty type takes
            // them all at once. Later rows of that name in the copy read before must not be
            // counted again.
            if (std::find(gone.begin(), gone.end(), n) != gone.end()) continue;
            std::vector<ORVEXresource> users;
            std::string crit = vyr::crit_equal("name", p.kind) + " and " + vyr::crit_equal("value", n);
            if (clcmd::read_objects(&ORVEXresource_CLASS, crit.c_str(), users) != 0) return -1;
            if (!users.empty()) continue;
            if (remove_type_rows(p.cls, n, "") != 0) return -1;
            gone.push_back(n);
            ++removed;
        }
    }
    return removed;
}
// purge_oem_values() finds the name in both classes with the offset taken from
// ORVEXoemvolumegroup. If the layouts part, the build stops here and the names are not read from
// the wrong place.
static_assert(offsetof(ORVEXoemvolumegroup, name) == offsetof(ORVEXoemfilesystem, name), "name first in both");

// Puts the group into the serial acquisition and release lists where it is missing. A group
// already in the acquisition list alone is added only to the release list. New entries go to the
// end, so the order of the groups already there is kept, and when the group is in both lists
// nothing is written.
int Storage::serial_order(const std::string &group) {
    std::fputs("WARNING: An OEM (Original Equipment Manufacturer) resource type was\nadded to the resource group. "
               "Due to this, during cluster events, ORVEX\nwill acquire and release  this resource group serially "
               "(and not in parallel\nwith other resource groups).",
               stdout);
    std::fflush(stdout);
    std::vector<ORVEXgroup> groups;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, "", groups) != 0) return -1;
    clorder::Order order = clorder::lists_of(clorder::positions_of(groups));
    auto in = [&](const std::vector<std::string> &l) { return std::find(l.begin(), l.end(), group) != l.end(); };
    bool acq = in(order.serial_acquisition), rel = in(order.serial_release);
    if (debug) std::fprintf(stderr, "splitGroup returned: acq=%d, rel=%d\n", acq ? 1 : 0, rel ? 1 : 0);
    if (acq && rel) return 0;
    if (!acq) order.serial_acquisition.push_back(group);
    if (!rel) order.serial_release.push_back(group);
    if (debug)
        clcmd::fprintf_shown(stderr, "Serial orders: acquisition [%s], release [%s]\n",
                     clorder::join(order.serial_acquisition).c_str(), clorder::join(order.serial_release).c_str());
    return clorder::store(groups, order.serial_acquisition, order.serial_release) == clorder::Stored::done ? 0 : -1;
}

// ---- Automatic import ----------------------------------------------------------

int Storage::harvest(const ORVEXgroup &group, bool concurrent) {
    // Runs the scan and keeps its records in harvest_ for shareable() and import_if_needed(). It
    // is refused when the tool fails, when it succeeds without output, and when the records show a
    // migration in progress.
    clcmd::rputs(stderr, 194, "Auto Discover/Import of Volume Groups was set to true.\n");
    clcmd::rputs(stderr, 195, "Gathering cluster information, which may take a few minutes.\n");
    std::vector<std::string> argv = {CL_COMMONPOOL_SCAN, clcmd::text_of(group.group)};
    if (concurrent) argv.push_back("-c");
    // Read through a pipe: no file of a guessable name in a shared place.
    clrun::Result r = tool(argv, kHarvestMs, kHarvestMax);
    if (!r.ok()) {
        clcmd::rsay(stderr, 196, "%1$s: Could not retrieve cluster information.\n", progname);
        return clcmd::kInvalid;
    }
    std::vector<std::string> lines = lines_of(r.out);
    if (lines.empty()) {
        clcmd::rsay(stderr, 210, "%1$s: Tmpfile %2$s should contain data harvested\nfor Auto Discover/Import of "
                                      "Volume Groups, but it is empty.\n",
                     progname, CL_COMMONPOOL_SCAN);
        return clcmd::kInvalid;
    }
    harvest_ = Harvest(std::move(lines));
    harvested_ = true;
    std::string migrating = harvest_.migration_blocking();
    if (!migrating.empty()) {
        clcmd::rsay(stderr, 207, "\n%1$s: A node by node migration is in progress on the\nfollowing node(s): "
                                      "%2$s.\n",
                     progname, migrating.c_str());
        return clcmd::kInvalid;
    }
    return kGoOn;
}

// Decides whether the group may hold the volume group. kRefused covers a bad name or a failed
// harvest, kDbFailed a failed read, and kNotShared a volume group that is rootvg, belongs to
// another group or was not found by the scan.
Shareable Storage::shareable(const ORVEXgroup &group, const std::string &kind, const std::string &vg) {
    if (cl_isname_invalid_relaxed(vg.c_str()) != 0) return kRefused;
    // The scan can take minutes, so it is run for the first volume group asked about, and later
    // ones are answered from the same records.
    if (!harvested_ && harvest(group, kind == R::kConcurrentVolumeGroup) != kGoOn) return kRefused;
    const std::string name = clcmd::text_of(group.group);
    auto not_shareable = [&]() {
        clcmd::rsay(stderr, 199, "%1$s: Volume group %2$s cannot be specified as a shared volume group.\n",
                     progname, vg.c_str());
    };
    if (vg == "rootvg") {
        not_shareable();
        return kNotShared;
    }
    std::vector<ORVEXresource> others;
    // The pattern matches each kind whose name ends in VOLUME_GROUP, so a volume group held under
    // a different such kind is found too. The group's own rows are left out, or changing a group
    // would collide with what it already holds.
    std::string crit = "name like '*VOLUME_GROUP' and " + vyr::crit_equal("value", vg) + " and group != " +
                       vyr::crit_quote(name);
    if (clcmd::read_objects(&ORVEXresource_CLASS, crit.c_str(), others) != 0) {
        std::fprintf(stderr, "%s\n", clcmd::db_text());
        return kDbFailed;
    }
    if (!others.empty()) {
        not_shareable();
        clcmd::rsay(stderr, 200, "It is a member of resource group %1$s.\n",
                     clcmd::text_of(others.front().group).c_str());
        return kNotShared;
    }
    const std::vector<std::string> *rec = harvest_.record(vg);
    if (rec == nullptr) {
        clcmd::rsay(stderr, 206, "\n%1$s: %2$s is not a shareable volume group.\n", progname, vg.c_str());
        return kNotShared;
    }
    // A record that is short or has "0" in field 6 does not refuse the volume group: it is still
    // shared, but auto_import is turned off for this Storage. The field test must come after the
    // size test.
    if (rec->size() < 7 || (*rec)[6] == "0") {
        // Printed as it stands (the text is no format), the stored names in it
        // escaped as a screen shows them.
        std::string text =
            clcmd::rlabel(clgroup::kNoNumber,
                          "%WARNING: Resource group %1$s contains Geographically Mirrored \nVolume Group "
                          "%2$s.Automatic import of volume groups\nis not supported for resource groups "
                          "that contain DRVGs.\n");
        for (auto [arg, value] : {std::pair<const char *, const std::string *>{"%1$s", &name}, {"%2$s", &vg}}) {
            // 4 is the length of "%1$s" and of "%2$s". The markers are replaced by hand because
            // the text goes to fputs(), and a translation that leaves one out is printed without
            // that name.
            size_t p = text.find(arg);
            if (p != std::string::npos) text.replace(p, 4, clcmd::shown(*value));
        }
        std::fputs(text.c_str(), stderr);
        auto_import = false;
    }
    return kShared;
}

// Imports the volume group from its harvested record. True means imported or nothing to import,
// which is the case for a record of fewer than 8 fields; false means that the record is missing, a
// field was refused, no major number was found or the import failed. Field 2 is the recorded major
// number, field 4 holds extra arguments and field 7 the nodes.
bool Storage::import_if_needed(const std::string &vg) {
    const std::vector<std::string> *rec = harvest_.record(vg);
    if (rec == nullptr) return false;
    if (rec->size() < 8) return true;
    const std::vector<std::string> &f = *rec;
    const std::string &nodes = f[7];
    // The fields become the import's arguments: each one plain word.
    std::vector<std::string> tail = clgroup::words(f[4]);
    // The recorded number must pass decimal() before atol() reads it below. The node list may keep
    // its commas, as plain_word() allows them.
    bool plain = decimal(f[2]) && plain_word(f[1]) && plain_word(nodes);
    for (const std::string &w : tail) plain = plain && plain_word(w);
    if (!plain) {
        clcmd::rsay(stderr, clgroup::kNoNumber, "%1$s: The harvested record of volume group %2$s holds a field "
                                                     "that is not a plain word; it is not imported.\n",
                     progname, vg.c_str());
        return false;
    }
    const long recorded = std::atol(f[2].c_str());
    // The search starts at the recorded number, so that number is kept whenever it is free on the
    // nodes and not yet used in this run.
    long candidate = harvest_.good_major(recorded, nodes, used_majors_);
    if (candidate < 0) return false;
    clcmd::rsay(stderr, 201, "\nImporting volume group %1$s to the following node(s):  %2$s\n", vg.c_str(),
                 nodes.c_str());
    long final_major = candidate;
    // The recorded number is taken, so a second search starts from 0 over the nodes in UP_NODES,
    // and its result wins over the candidate. With 55 recorded, 56 as the candidate and 40 as the
    // lowest number free on those nodes, 40 is used. If the second search finds none, 56 stays.
    if (candidate != recorded) {
        // The UP_NODES record is the same for the whole run, so it is looked up once and kept for
        // later volume groups.
        if (!up_nodes_read_) {
            const std::vector<std::string> *up = harvest_.record("UP_NODES");
            if (up == nullptr) return false;
            up_nodes_ = up->size() > 1 ? (*up)[1] : "";
            up_nodes_read_ = true;
        }
        long again = harvest_.good_major(0, up_nodes_, used_majors_);
        if (again >= 0) final_major = again;
        clcmd::rsay(stderr, 202, "\nWARNING:  Major number %1$s is not available on all the nodes in \nthe "
                                      "resource group.  Major number %2$s will be used.\n\n",
                     f[2].c_str(), std::to_string(final_major).c_str());
    }
    // "-f -n " and the nodes are handed over as one argument with blanks inside, not as three. The
    // words of field 4 must come last, after the optional -c and -Q.
    std::vector<std::string> argv = {CL_DISKPOOL_ADOPT, "-velqo", "-f -n " + nodes, "-y", vg, "-V",
                                     std::to_string(final_major), "-R", f[1]};
    if (f[3] == "1") argv.push_back("-c");
    if (f[5] == "1") argv.push_back("-Q");
    argv.insert(argv.end(), tail.begin(), tail.end());
    clrun::Options o;
    o.timeout_ms = kHarvestMs;
    if (!clrun::run(argv, o).ok()) {
        clcmd::rsay(stderr, 203, "See %1$s for more detailed information.\n", "velqo.log");
        return false;
    }
    imported_.push_back(vg);
    // The harvest was made before this import and still lists the number as free, so without this
    // note the next volume group could be given the same one.
    if (used_majors_.size() < kMaxUsedMajors) used_majors_.push_back(final_major);
    return true;
}

// ---- NFS ------------------------------------------------------------------------

// The server and its monitor, made when missing.  This runs inside the
// command's write scope, which holds the repository lock (waiting a bounded
// time for another writer) from before the first read here to the commit:
// a second run waits for the first and then finds both made.  A lock of the
// class files of its own would add nothing but a lock file in the
// repository.
int Storage::create_nfsv4_objects() {
    std::vector<ORVEXserver> servers;
    const std::string by_server = vyr::crit_equal("name", R::kNfsv4Server);
    auto fail = [&]() {
        std::fprintf(stderr, "%s\n", clcmd::db_text());
        return clcmd::kFailed;  // the scope rolls both back
    };
    if (clcmd::read_objects(&ORVEXserver_CLASS, by_server.c_str(), servers) != 0) return fail();
    // The server and the monitor are looked for separately, so if only one of them is there, the
    // other is still made.
    if (servers.empty()) {
        ORVEXserver s{};
        clcmd::put(s.name, R::kNfsv4Server);
        clcmd::put(s.start, CL_NFSV4_START);
        clcmd::put(s.stop, CL_NFSV4_STOP);
        if (vyr_add_obj(&ORVEXserver_CLASS, &s) < 0) return fail();
    }
    std::vector<ORVEXmonitor> monitors;
    const std::string by_monitor = vyr::crit_equal("monitor", R::kNfsv4Monitor);
    if (clcmd::read_objects(&ORVEXmonitor_CLASS, by_monitor.c_str(), monitors) != 0) return fail();
    // A single row of the monitor is enough to leave it alone: the set is written whole or not at
    // all, and values changed in an existing monitor are kept.
    if (monitors.empty()) {
        const char *rows[][2] = {{"MONITOR_TYPE", "user"},
                                 {"RESOURCE_TO_MONITOR", R::kNfsv4Server},
                                 {"INVOCATION", "longrunning"},
                                 {"MONITOR_METHOD", CL_NFSV4_MONITOR},
                                 {"MONITOR_INTERVAL", "60"},
                                 {"HUNG_MONITOR_SIGNAL", "60"},
                                 {"STABILIZATION_INTERVAL", "15"},
                                 {"RESTART_COUNT", "0"},
                                 {"FAILURE_ACTION", "fallover"},
                                 {"RESTART_INTERVAL", "0"}};
        // Each pair becomes a row of its own; the ten rows are tied together by the same monitor
        // name.
        for (auto &row : rows) {
            ORVEXmonitor m{};
            clcmd::put(m.monitor, R::kNfsv4Monitor);
            clcmd::put(m.name, row[0]);
            clcmd::put(m.value, row[1]);
            clcmd::put(m.type, R::kApplications);
            if (vyr_add_obj(&ORVEXmonitor_CLASS, &m) < 0) return fail();
        }
    }
    return kGoOn;
}

// Checks the stable storage path and adds the cookie row that goes with it. The path must lie in a
// file system of the group, or the result is kInvalid; a path inside an export or one that changed
// only brings a warning. nfs_rules() must have set the two flag members before.
int Storage::stable_storage(const std::string &group, const std::vector<ORVEXresource> &previous,
                            R::RowList &list) {
    const std::string path = rows_of(list.rows(), R::kStableStoragePath, true);
    for (const ORVEXresource &r : list.rows()) {
        if (r.value[0] == '\0') continue;
        if ((std::strncmp(r.name, R::kExportFilesystemV4, sizeof r.name) == 0 ||
             std::strncmp(r.name, R::kExportFilesystem, sizeof r.name) == 0) &&
            contains(clcmd::text_of(r.value), path)) {
            clcmd::rsay(stderr, 450, "%1$s: WARNING: Stable Storage is part of the NFS exports. This is strongly "
                                          "discouraged as it may lead to accidental NFSv4 metadata corruption.\n",
                         progname);
            // One warning is enough, however many exports contain the path.
            break;
        }
    }
    std::vector<std::string> mounts;
    // With volume groups but no file systems named, the mount points are asked of a tool, one
    // volume group at a time. Otherwise the file systems in the list are the mount points. With
    // neither, mounts stays empty and the path is refused below.
    if (volume_groups_flag && !filesystem_flag) {
        for (const ORVEXresource &r : list.rows()) {
            if (std::strncmp(r.name, R::kVolumeGroup, sizeof r.name) != 0 || r.value[0] == '\0') continue;
            clrun::Result q = tool({CL_QPOOLMOUNTS, clcmd::text_of(r.value)}, kToolMs);
            // A tool that ran and failed is not caught here; it adds whatever lines it printed,
            // and a path that none of the mount points contains is then refused.
            if (q.how == clrun::Result::not_started || q.how == clrun::Result::timed_out) {
                clcmd::rsay(stderr, 448, "%1$s: ERROR: Failed to verify the validity of the Stable Storage "
                                              "Path.\n",
                             progname);
                return clcmd::kInvalid;
            }
            for (const std::string &l : lines_of(q.out)) mounts.push_back(l);
        }
    } else if (filesystem_flag) {
        for (const ORVEXresource &r : list.rows())
            if (std::strncmp(r.name, R::kFilesystem, sizeof r.name) == 0 && r.value[0] != '\0')
                mounts.push_back(clcmd::text_of(r.value));
    }
    bool inside = false;
    // One mount point that contains the path is enough: with "/fs1" and "/fs2", the path
    // "/fs2/state" passes, while "/fs20" does not.
    for (const std::string &m : mounts) inside = inside || contains(m, path);
    if (!inside) {
        clcmd::rsay(stderr, 446, "%1$s: ERROR: The Stable Storage Path, %2$s, must be stored in a filesystem that "
                                      "is managed by this Resource Group.\n",
                     progname, path.c_str());
        return clcmd::kInvalid;
    }
    // The first row of each kind in the previous configuration counts. The had flags tell a
    // missing row from one with an empty value.
    bool had_path = false, had_cookie = false;
    std::string old_path, old_cookie;
    for (const ORVEXresource &r : previous) {
        if (!had_path && std::strncmp(r.name, R::kStableStoragePath, sizeof r.name) == 0)
            old_path = clcmd::text_of(r.value), had_path = true;
        if (!had_cookie && std::strncmp(r.name, R::kStableStorageCookie, sizeof r.name) == 0)
            old_cookie = clcmd::text_of(r.value), had_cookie = true;
    }
    if (had_path && old_path != path)
        clcmd::rsay(stderr, 447, "%1$s: WARNING: The Stable Storage Path has changed from the previous "
                                      "synchronized configuration. This change may cause the NFSv4 server to lose "
                                      "important client state needed for a clean fallover. Resource Group '%2$s' "
                                      "should be be brought offline before performing the next synchronization.\n",
                     progname, group.c_str());
    std::string cookie = old_cookie;
    // The cookie stays the same as long as the path does, and a new one is made when the path
    // changed or either previous row is missing. The microseconds are not padded: 1000 seconds and
    // 42 microseconds give "1000.42".
    if (!had_path || !had_cookie || old_path != path) {
        timeval now{};
        gettimeofday(&now, nullptr);
        char text[R::kValueMax + 1];
        std::snprintf(text, sizeof text, "%u.%u", static_cast<unsigned>(now.tv_sec), static_cast<unsigned>(now.tv_usec));
        cookie = text;
    }
    list.append(R::kStableStorageCookie, cookie);
    return kGoOn;
}

// Brings the NFS rows of a group into agreement with each other before they are stored. Rows that
// make no sense without others are emptied with a warning, and NFS exports without a service label
// are refused. The version 4 part comes last, as it may append the server and the cookie to the
// list.
int Storage::nfs_rules(const NfsFlags &flags, const std::string &group, const std::vector<ORVEXresource> &previous,
                       R::RowList &list) {
    // stable_storage() reads these members to choose where it gets the mount points from, so they
    // are set before it can be called.
    volume_groups_flag = flags.volume_groups;
    filesystem_flag = flags.filesystem;
    // The export check.
    if (flags.network && !flags.mount) {
        empty_rows(list, R::kNfsNetwork);
        clcmd::rputs(stderr, 171,
                     "WARNING : A Network For NFS Mount was specified, but no Filesystems to NFS mount "
                     "have been specified.\n");
    }
    // Mounts without an export are emptied, but the work goes on: the version 4 part below still
    // has to clear the server and the stable storage path.
    if (!flags.export_v4 && !flags.export_v23) {
        if (flags.mount) {
            empty_rows(list, R::kMountFilesystem);
            clcmd::rsay(stderr, 440, "%1$s: WARNING: NFS mounts were specified for the resource group '%2$s', "
                                          "however no NFS exports have been specified.\n",
                         progname, group.c_str());
        }
    } else if (!flags.service_label) {
        clcmd::rsay(stderr, 441, "%1$s: ERROR: A service label must be specified if NFS exports have been "
                                      "specified.\n",
                     progname);
        return clcmd::kInvalid;
    } else {
        // Compares the labels of the previous configuration with the new list; the first one
        // missing brings the warning, and further ones would only repeat it.
        for (const ORVEXresource &r : previous)
            if (std::strncmp(r.name, R::kServiceLabel, sizeof r.name) == 0 &&
                !list.has(R::kServiceLabel, clcmd::text_of(r.value).c_str())) {
                clcmd::rsay(stderr, 442, "%1$s: WARNING: At least one IP label is missing from the previous "
                                              "synchronized configuration. This may cause a service interruption to "
                                              "NFS clients. In addition to that, this Resource Group, %2$s, must be "
                                              "taken offline before performing the next synchronization.\n",
                             progname, group.c_str());
                break;
            }
        // Only mounts whose local part was also mounted in the previous configuration matter here.
        // For "/n;/fs" in both, with "/fs" exported in version 4 before and not now, warning 443
        // is given. An export that was in both versions before is judged by version 4 alone, so
        // losing just its version 2 and 3 export brings no warning.
        for (const ORVEXresource &m : list.rows()) {
            if (std::strncmp(m.name, R::kMountFilesystem, sizeof m.name) != 0 || m.value[0] == '\0') continue;
            const std::string l = local_part(clcmd::text_of(m.value));
            bool crossed = false;
            for (const ORVEXresource &p : previous)
                crossed = crossed || (std::strncmp(p.name, R::kMountFilesystem, sizeof p.name) == 0 &&
                                      local_part(clcmd::text_of(p.value)) == l);
            if (!crossed) continue;
            const bool was_v4 = any_value(previous, R::kExportFilesystemV4, l);
            if (was_v4 && !list.has(R::kExportFilesystemV4, l.c_str()))
                clcmd::rsay(stderr, 443, "%1$s: WARNING: At least one cross mount was mounted on NFSv4 exports of "
                                              "'%2$s'. This configuration change may remove NFSv4 exports causing the "
                                              "cross mount(s) to be unavailable.\n",
                             progname, l.c_str());
            else if (!was_v4 && any_value(previous, R::kExportFilesystem, l) && !list.has(R::kExportFilesystem, l.c_str()))
                clcmd::rsay(stderr, 444, "%1$s: WARNING: At least one cross mount was mounted on NFSv2/NFSv3 "
                                              "exports of '%2$s'. This configuration change may remove NFSv2/NFSv3 "
                                              "exports causing the cross mount(s) to be unavailable.\n",
                             progname, l.c_str());
        }
    }
    // The NFS version 4 adjustment.
    if (!flags.export_v4) {
        // Without version 4 exports the group has no use for the server that was added for them.
        // Its row is emptied by value, so that the group's other applications stay.
        empty_rows(list, R::kApplications, R::kNfsv4Server);
        // Starts at false because empty_rows() only ever sets it to true; the warning is given
        // only if a path was really there.
        bool emptied = false;
        empty_rows(list, R::kStableStoragePath, nullptr, &emptied);
        if (emptied)
            clcmd::rsay(stderr, 445, "%1$s: WARNING: A Stable Storage Path was specified for Resource Group %2$s, "
                                          "but no NFSv4 exports were specified.  The Stable Storage Path will be "
                                          "ignored.\n",
                         progname, group.c_str());
        return kGoOn;
    }
    // A list that already names the server is taken as it is, and the stored server and monitor
    // are then not looked at. They are made before the row is appended, so a failure leaves the
    // list without a server that does not exist.
    if (!list.has(R::kApplications, R::kNfsv4Server)) {
        int rc = create_nfsv4_objects();
        if (rc != kGoOn) return rc;
        list.append(R::kApplications, R::kNfsv4Server);
    }
    // A missing path is allowed and only warned about; the cookie is then not written either, as
    // stable_storage() is the one that appends it.
    if (!flags.stable_path) {
        clcmd::rsay(stderr, 449, "%1$s: WARNING: Stable Storage was not specified for the Resource Group '%2$s'. "
                                      "The use of Stable Storage is highly recommended with NFSv4 exports since it is "
                                      "used to store NFSv4 client state to facilitate a clean fallover.\n",
                     progname, group.c_str());
        return kGoOn;
    }
    return stable_storage(group, previous, list);
}

}  // namespace clstorage
