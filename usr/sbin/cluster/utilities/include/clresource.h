// The resources of a resource group: its ORVEXresource rows {group, name =
// kind, value, id}.  This header holds the one table of resource kinds the
// whole system uses, the default attributes every group ends with, the id
// rule of the rows, and the reads and the replacement of a group's rows
// that the resource commands and listings share.
//
// Reads and writes use the repository the command selected; replace_rows()
// changes the class in several calls and belongs inside the caller's write
// scope (clstage::Stage).  Not thread-safe (the object database is
// process-wide).
#ifndef CLRESOURCE_H
#define CLRESOURCE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "orvex_classes.h"

namespace clresource {

// ---- Widths --------------------------------------------------------------
// A kind and a group name hold at most 32 characters, a value 128.
inline constexpr size_t kKindMax = sizeof(ORVEXresource::name) - 1;
inline constexpr size_t kGroupMax = sizeof(ORVEXresource::group) - 1;
inline constexpr size_t kValueMax = sizeof(ORVEXresource::value) - 1;

// ---- Resource kinds --------------------------------------------------------
// The names that ORVEXresource rows carry.  Any other name of at most 32
// characters is stored as given.
inline constexpr const char kServiceLabel[] = "SERVICE_LABEL";
inline constexpr const char kApplications[] = "APPLICATIONS";
inline constexpr const char kVolumeGroup[] = "VOLUME_GROUP";
inline constexpr const char kConcurrentVolumeGroup[] = "CONCURRENT_VOLUME_GROUP";
inline constexpr const char kOemVolumeGroup[] = "OEM_VOLUME_GROUP";
inline constexpr const char kFilesystem[] = "FILESYSTEM";
inline constexpr const char kOemFilesystem[] = "OEM_FILESYSTEM";
inline constexpr const char kFscheckTool[] = "FSCHECK_TOOL";
inline constexpr const char kRecoveryMethod[] = "RECOVERY_METHOD";
inline constexpr const char kForcedVaryon[] = "FORCED_VARYON";
inline constexpr const char kVgAutoImport[] = "VG_AUTO_IMPORT";
inline constexpr const char kInactiveTakeover[] = "INACTIVE_TAKEOVER";
inline constexpr const char kCascadeWoFallback[] = "CASCADE_WO_FALLBACK";
inline constexpr const char kSsaDiskFencing[] = "SSA_DISK_FENCING";
inline constexpr const char kFsBeforeIpaddr[] = "FS_BEFORE_IPADDR";
inline constexpr const char kDisk[] = "DISK";
inline constexpr const char kExportFilesystem[] = "EXPORT_FILESYSTEM";
inline constexpr const char kExportFilesystemV4[] = "EXPORT_FILESYSTEM_V4";
inline constexpr const char kStableStoragePath[] = "STABLE_STORAGE_PATH";
inline constexpr const char kStableStorageCookie[] = "STABLE_STORAGE_COOKIE";
inline constexpr const char kMountFilesystem[] = "MOUNT_FILESYSTEM";
inline constexpr const char kNfsNetwork[] = "NFS_NETWORK";
inline constexpr const char kSharedTapeResources[] = "SHARED_TAPE_RESOURCES";
inline constexpr const char kCommunicationLinks[] = "COMMUNICATION_LINKS";
inline constexpr const char kQenConnectionsServices[] = "QEN_CONNECTIONS_SERVICES";
inline constexpr const char kQenPelnetServices[] = "QEN_PELNET_SERVICES";
inline constexpr const char kMiscData[] = "MISC_DATA";
inline constexpr const char kNodePriorityPolicy[] = "NODE_PRIORITY_POLICY";
inline constexpr const char kFallbackAt[] = "FALLBACK_AT";
inline constexpr const char kKfqPrimary[] = "KFQ_PRIMARY";
inline constexpr const char kKfqSecondary[] = "KFQ_SECONDARY";
inline constexpr const char kWmxRepResource[] = "WMX_REP_RESOURCE";
inline constexpr const char kTolbRepResource[] = "TOLB_REP_RESOURCE";
inline constexpr const char kNubroRepResource[] = "NUBRO_REP_RESOURCE";
inline constexpr const char kJoxtolbRepResource[] = "JOXTOLB_REP_RESOURCE";
inline constexpr const char kDrvgRepResource[] = "DRVG_REP_RESOURCE";
inline constexpr const char kZedaName[] = "ZEDA_NAME";
inline constexpr const char kStickyLocation[] = "STICKY_LOCATION";
inline constexpr const char kStickyLocationRequest[] = "STICKY_LOCATION_REQUEST";
inline constexpr const char kTransientLocationRequest[] = "TRANSIENT_LOCATION_REQUEST";

// The kind of asset_edit that stands for the group's node list: any kind
// whose first 18 characters are these.
inline constexpr const char kParticipatingNode[] = "PARTICIPATING_NODE";

// The NFS version 4 server and monitor the system keeps for its exports.
inline constexpr const char kNfsv4Server[] = "clas_nfsv4";
inline constexpr const char kNfsv4Monitor[] = "clam_nfsv4";

// What a kind is, as flags.
enum KindFlags : unsigned {
    kGiven = 1u << 0,      // named on the command line of asset_create
    kWritten = 1u << 1,    // written by asset_create itself, not given
    kMarker = 1u << 2,     // a move marker of the group, not given
    kBoolean = 1u << 3,    // "true" or "false"
    kAttribute = 1u << 4,  // a default attribute (kAttributes)
};

struct Kind {
    const char *name;
    const char *holds;  // what a value is, for a reader
    unsigned flags;
};

// Every kind, in the order of the system's own description of them.
extern const Kind kKinds[];
extern const size_t kKindCount;

// The row of the table for name, or nullptr (a name stored as given).
const Kind *find_kind(const std::string &name);
// Whether the kind holds "true" or "false".
bool is_boolean(const std::string &name);

// ---- Default attributes ----------------------------------------------------
// The attributes every group carries, in their order, with their defaults.
// asset_create appends the missing ones that have a default row.
struct Attribute {
    const char *name;
    const char *value;   // the default
    bool default_row;    // appended when missing
};
extern const Attribute kAttributes[];
extern const size_t kAttributeCount;

// The default of an attribute kind, or nullptr for another kind.
const char *attribute_default(const std::string &name);

// ---- Rows ---------------------------------------------------------------------
// The criterion of every row of a group.
std::string group_crit(const std::string &group);

// Every row of the group (0), or -1 on a database failure (vyrerrno set).
int read_rows(const std::string &group, std::vector<ORVEXresource> &rows);
// The highest id of the class, every group's rows (0 when empty); -1 on a
// database failure.
int highest_id(int &highest);

// Rows in the listing order: by kind (bytes), then by id.
void sort_rows(std::vector<ORVEXresource> &rows);

// The id rule: a row whose kind and value equal those of one of the group's
// current rows takes that row's id (the last such row in database order);
// any other takes the highest id plus one, which becomes the new highest.
// So the ids of unchanged resources stay and new rows count upwards.
class IdRule {
public:
    IdRule(std::vector<ORVEXresource> current, int highest) : current_(std::move(current)), highest_(highest) {}
    int id_for(const std::string &kind, const std::string &value);
    int highest() const { return highest_; }

private:
    std::vector<ORVEXresource> current_;
    int highest_;
};

// A group's new rows, in the order appended, each numbered by the id rule
// as it is appended.  A row whose value is emptied later is not written.
class RowList {
public:
    RowList(std::string group, IdRule ids) : group_(std::move(group)), ids_(std::move(ids)) {}
    // Appends {group, kind, value} with its id.  The kind and the value are
    // cut to their fields (callers refuse longer ones first).
    void append(const std::string &kind, const std::string &value);
    std::vector<ORVEXresource> &rows() { return rows_; }
    const std::vector<ORVEXresource> &rows() const { return rows_; }
    // Whether a row of the kind with a value is in the list (value: that
    // value; nullptr: any non-empty one).
    bool has(const char *kind, const char *value = nullptr) const;
    const std::string &group() const { return group_; }

private:
    std::string group_;
    IdRule ids_;
    std::vector<ORVEXresource> rows_;
};

// Appends the default attributes the list lacks, in table order, except
// those without a default row.
void add_default_attributes(RowList &list);

// Removes every row of the group, then adds each row of rows whose value is
// not empty, in order.  In the caller's write scope.  0, or -1 on a database
// failure (vyrerrno set).
int replace_rows(const std::string &group, const std::vector<ORVEXresource> &rows);

}  // namespace clresource

#endif
