// The resources of a resource group; see clresource.h.
#include "clresource.h"

#include <algorithm>
#include <cstring>

#include "clcmd.h"

namespace clresource {

// find_kind() searches this table by name and returns a pointer into it, so the result stays good
// for the whole run. kBoolean is the flag is_boolean() looks for; the kinds with true or false
// values carry it beside kAttribute.
const Kind kKinds[] = {
    {kServiceLabel, "an IP label of a service or shared service interface", kGiven},
    {kApplications, "an application server name", kGiven},
    {kVolumeGroup, "a volume-group name", kGiven},
    {kConcurrentVolumeGroup, "a volume-group name used on all nodes at once", kGiven},
    {kOemVolumeGroup, "a volume group of another maker's volume manager", kWritten},
    {kFilesystem, "a file-system mount point, or ALL", kGiven},
    {kOemFilesystem, "ALL or a file system of another maker", kWritten},
    {kFscheckTool, "fsck or logredo", kGiven | kAttribute},
    {kRecoveryMethod, "sequential or parallel", kGiven | kAttribute},
    {kForcedVaryon, "true or false", kGiven | kAttribute | kBoolean},
    {kVgAutoImport, "true or false", kGiven | kAttribute | kBoolean},
    {kInactiveTakeover, "true or false", kGiven | kAttribute | kBoolean},
    {kCascadeWoFallback, "true or false", kGiven | kAttribute | kBoolean},
    {kSsaDiskFencing, "true or false", kGiven | kAttribute | kBoolean},
    {kFsBeforeIpaddr, "true or false", kGiven | kAttribute | kBoolean},
    {kDisk, "a disk name", kGiven},
    {kExportFilesystem, "a file system exported with NFS versions 2 and 3", kGiven},
    {kExportFilesystemV4, "a file system exported with NFS version 4", kGiven},
    {kStableStoragePath, "the directory of NFS version 4 stable storage", kGiven},
    {kStableStorageCookie, "seconds.microseconds the stable storage path was set", kWritten},
    {kMountFilesystem, "/NFS_Mount_Point;/Local_Filesystem", kGiven},
    {kNfsNetwork, "the network of NFS mounts", kGiven},
    {kSharedTapeResources, "a tape resource name", kGiven},
    {kCommunicationLinks, "a communication-link name", kGiven},
    {kQenConnectionsServices, "a resource/service pair of the connections service", kGiven},
    {kQenPelnetServices, "a share of the file-sharing service", kGiven},
    {kMiscData, "free text for the event scripts", kGiven},
    {kNodePriorityPolicy, "a dynamic node priority policy name", kGiven},
    {kFallbackAt, "a delayed-fallback timer policy name", kGiven},
    {kKfqPrimary, "a primary workload-manager class", kGiven},
    {kKfqSecondary, "a secondary workload-manager class", kGiven},
    {kWmxRepResource, "a replicated resource", kGiven},
    {kTolbRepResource, "a replicated resource", kGiven},
    {kNubroRepResource, "a replicated resource", kGiven},
    {kJoxtolbRepResource, "a replicated resource", kGiven},
    {kDrvgRepResource, "a replicated resource", kGiven},
    {kZedaName, "the workload partition of the group's applications", kGiven},
    {kStickyLocation, "the node the group was moved to for good", kMarker},
    {kStickyLocationRequest, "a pending move request", kMarker},
    {kTransientLocationRequest, "a pending move request", kMarker},
};
const size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

// The last field tells whether add_default_attributes() writes a row for an attribute the list
// lacks. For kInactiveTakeover and kCascadeWoFallback it is false: attribute_default() still gives
// "false" for them, but no row is made.
const Attribute kAttributes[] = {
    {kFscheckTool, "fsck", true},          {kRecoveryMethod, "sequential", true},
    {kVgAutoImport, "false", true},        {kInactiveTakeover, "false", false},
    {kCascadeWoFallback, "false", false},  {kSsaDiskFencing, "false", true},
    {kFsBeforeIpaddr, "false", true},      {kForcedVaryon, "false", true},
};
const size_t kAttributeCount = sizeof kAttributes / sizeof kAttributes[0];

const Kind *find_kind(const std::string &name) {
    for (const Kind &k : kKinds)
        if (name == k.name) return &k;
    return nullptr;
}

bool is_boolean(const std::string &name) {
    const Kind *k = find_kind(name);
    return k != nullptr && (k->flags & kBoolean) != 0;
}

// Null means that the name is not in kAttributes, which is not the same as an attribute whose
// default is "false".
const char *attribute_default(const std::string &name) {
    for (const Attribute &a : kAttributes)
        if (name == a.name) return a.value;
    return nullptr;
}

std::string group_crit(const std::string &group) { return vyr::crit_equal("group", group); }

int read_rows(const std::string &group, std::vector<ORVEXresource> &rows) {
    return clcmd::read_objects(&ORVEXresource_CLASS, group_crit(group).c_str(), rows);
}

// An empty class leaves highest at 0. A failed read does so too, so the return value must be
// checked before highest is used.
int highest_id(int &highest) {
    std::vector<ORVEXresource> all;
    highest = 0;
    if (clcmd::read_objects(&ORVEXresource_CLASS, nullptr, all) != 0) return -1;
    for (const ORVEXresource &r : all) highest = std::max(highest, static_cast<int>(r.id));
    return 0;
}

void sort_rows(std::vector<ORVEXresource> &rows) {
    // Rows of one name are put in id order. The comparison is bounded by the field size, so a name
    // that fills its field without a terminator is still compared within it.
    std::stable_sort(rows.begin(), rows.end(), [](const ORVEXresource &a, const ORVEXresource &b) {
        int c = std::strncmp(a.name, b.name, sizeof a.name);
        return c != 0 ? c < 0 : a.id < b.id;
    });
}

int IdRule::id_for(const std::string &kind, const std::string &value) {
    // A stored pair of name and value keeps its id, so rewriting a group does not renumber it; if
    // several rows match, the last one's id is taken. With highest_ at 40, a pair stored under 12
    // gets 12, and two new pairs get 41 and 42. New ids are not entered in current_, so the same
    // new pair asked for twice gets two ids.
    int id = -1;
    for (const ORVEXresource &r : current_)
        if (clcmd::text_of(r.name) == kind && clcmd::text_of(r.value) == value) id = r.id;
    if (id >= 0) return id;
    return ++highest_;
}

void RowList::append(const std::string &kind, const std::string &value) {
    ORVEXresource r{};
    clcmd::put(r.group, group_);
    clcmd::put(r.name, kind);
    clcmd::put(r.value, value);
    // The id of what is stored: a cut text is numbered as the row it becomes.
    r.id = ids_.id_for(clcmd::text_of(r.name), clcmd::text_of(r.value));
    rows_.push_back(r);
}

bool RowList::has(const char *kind, const char *value) const {
    // Rows with an empty value count as absent, which lets a row be dropped by emptying it in
    // place. A null value asks whether the kind has a value at all.
    for (const ORVEXresource &r : rows_) {
        if (std::strncmp(r.name, kind, sizeof r.name) != 0 || r.value[0] == '\0') continue;
        if (value == nullptr || std::strncmp(r.value, value, sizeof r.value) == 0) return true;
    }
    return false;
}

void add_default_attributes(RowList &list) {
    // The attributes present are noted first and the missing ones appended after, so that the list
    // does not grow while it is walked. A row with an empty value still counts as found, so an
    // emptied attribute does not get its default back.
    bool found[sizeof kAttributes / sizeof kAttributes[0]] = {};
    for (const ORVEXresource &r : list.rows())
        for (size_t i = 0; i < kAttributeCount; ++i)
            if (std::strncmp(r.name, kAttributes[i].name, sizeof r.name) == 0) found[i] = true;
    for (size_t i = 0; i < kAttributeCount; ++i)
        if (!found[i] && kAttributes[i].default_row) list.append(kAttributes[i].name, kAttributes[i].value);
}

// The old rows go first, so a group whose new rows are all empty ends with none. A return of -1
// may come after the removal or after part of the additions; the old rows are not put back here.
int replace_rows(const std::string &group, const std::vector<ORVEXresource> &rows) {
    if (vyr_rm_obj(&ORVEXresource_CLASS, group_crit(group).c_str()) < 0) return -1;
    for (const ORVEXresource &r : rows) {
        if (r.value[0] == '\0') continue;
        if (vyr_add_obj(&ORVEXresource_CLASS, &r) < 0) return -1;
    }
    return 0;
}

}  // namespace clresource
