// Resource-group information functions.
#include "libbundlestate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl_field.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "orvex_classes.h"
#include "vyr.h"
#include "vyr_crit.h"

namespace {

// Turns a group's database rows into an array of typed entries for the caller. BuildResourceList
// selects the repository, fetches the rows matching the group name, keeps those whose kind is in
// this table and takes their numbers from kResourceTypes. A kind added here therefore needs a row
// there too, or a group using it is refused as a whole. Failures leave a text in the caller's
// error block, and BuildRegErrBlock can then append the block's numeric code to it.
const char *const kOrvexResources[] = {
    "SERVICE_LABEL", "HTY_SERVICE_LABEL", "FILESYSTEM", "VOLUME_GROUP", "DISK",
    "QEN_CONNECTIONS_SERVICES", "APPLICATIONS", "CONCURRENT_VOLUME_GROUP", "WMX_REP_RESOURCE",
    "TOLB_REP_RESOURCE", "NUBRO_REP_RESOURCE", "JOXTOLB_REP_RESOURCE", "COMMUNICATION_LINKS",
    "QEN_PELNET_SERVICES",
};

// In this order: the first equal name wins.
const clrmStringConvert kResourceTypes[] = {
    {1000, "SERVICE_LABEL"},
    {1001, "HTY_SERVICE_LABEL"},
    {1002, "FILESYSTEM"},
    {2000, "FSCHECK_TOOL"},
    {2001, "RECOVERY_METHOD"},
    {2002, "EXPORT_FILESYSTEM"},
    {2003, "MOUNT_FILESYSTEM"},
    {1003, "VOLUME_GROUP"},
    {1008, "COMMUNICATION_LINKS"},
    {1004, "DISK"},
    {1005, "QEN_CONNECTIONS_SERVICES"},
    {1009, "QEN_PELNET_SERVICES"},
    {1006, "APPLICATIONS"},
    {1007, "CONCURRENT_VOLUME_GROUP"},
    {2004, "MISC_DATA"},
    {2005, "INACTIVE_TAKEOVER"},
    {2006, "DISK_FENCING"},
    {2007, "SSA_DISK_FENCING"},
    {2008, "FS_BEFORE_IPADDR"},
    {1010, "WMX_REP_RESOURCE"},
    {1011, "TOLB_REP_RESOURCE"},
    {1012, "NUBRO_REP_RESOURCE"},
    {1013, "JOXTOLB_REP_RESOURCE"},
};
// Fails the build when a row is added or dropped without changing this count; it does not check
// the pairs themselves.
static_assert(sizeof kResourceTypes / sizeof kResourceTypes[0] == 23, "23 resource types");

// Text beyond 255 characters is cut and the result is still terminated. The block's errorCode is
// left alone, here and in set_db_error.
void set_error(clrmErrorInfo *block, const char *text) {
    std::snprintf(block->errorString, sizeof block->errorString, "%s", text);
}

// Reads vyrerrno, so it has to run before another database call can change the number. Without a
// text the block holds just a newline.
void set_db_error(clrmErrorInfo *block) {
    char *text = nullptr;
    vyr_err_msg(vyrerrno, &text);
    std::snprintf(block->errorString, sizeof block->errorString, "%s\n", text != nullptr ? text : "");
}

using clfield::text_of;

}  // namespace

extern "C" {

// The comparison is exact: "filesystem" and "SERVICE_LABEL " with a trailing blank both give 0.
int isOrvexResource(const char *name) {
    if (name == nullptr) return 0;
    for (const char *kind : kOrvexResources)
        if (std::strcmp(kind, name) == 0) return 1;
    return 0;
}

int ConvertResourceType(const char *TypeString) {
    if (TypeString == nullptr) return -1;
    for (const clrmStringConvert &row : kResourceTypes)
        if (std::strcmp(row.name, TypeString) == 0) return row.value;
    return -1;
}

int BuildResourceList(clrmGroupInfo *ResourceGroup, clrmErrorInfo *RGErrorBlk) {
    const char *dir = std::getenv(CL_ENV_VYRDIR);
    std::fprintf(stderr, "BuildResourceList: vyrdir from env was %s\n", dir != nullptr ? dir : "(null)");
    if (dir == nullptr) {
        dir = CL_DEFAULT_VYRDIR;
        std::fprintf(stderr, "BuildResourceList: setting to %s\n", dir);
    }
    // The path stays selected after the return, on success and failure alike, so later database
    // calls in the process use it too.
    char *previous = vyr_set_path(dir);
    if (previous == reinterpret_cast<char *>(-1)) {
        set_db_error(RGErrorBlk);
        return -1;
    }
    std::free(previous);

    const std::string group = text_of(ResourceGroup->name);
    std::fprintf(stderr, "BuildResourceList: called for group %s\n", group.c_str());
    // The name goes in as one quoted value, so a group such as rg'1 does not break the criterion.
    std::string criteria = vyr::crit_equal("group", group);
    int count = 0;
    char *list = vyrget(const_cast<char *>("ORVEXresource"), criteria.data(), &count);
    // The pointer value -1 means failure. A null list is no error: it leads to a result of 0 with
    // a null array.
    if (list == reinterpret_cast<char *>(-1)) {
        set_db_error(RGErrorBlk);
        return -1;
    }
    auto *rows = reinterpret_cast<ORVEXresource *>(list);
    clrmResourceInfo *entries = nullptr;
    // The array is sized for every row fetched, an upper bound because unmanaged kinds are skipped
    // below: four rows with one MISC_DATA among them fill three of four entries.
    if (rows != nullptr && count > 0) {
        std::fprintf(stderr, "BuildResourceList: there are %d resources\n", count);
        entries = static_cast<clrmResourceInfo *>(std::calloc(static_cast<size_t>(count), sizeof *entries));
        if (entries == nullptr) {
            std::free(list);
            set_error(RGErrorBlk, "memory allocation failed.\n");
            return -1;
        }
    }
    int n = 0;
    for (int i = 0; i < count && rows != nullptr; ++i) {
        const ORVEXresource &row = rows[i];
        const std::string kind = text_of(row.name);
        std::fprintf(stderr, "BuildResourceList: processing resource %s\n", kind.c_str());
        // This comes before the type and group checks, so a kind like MISC_DATA, which has the
        // type number 2004, is passed over without an error.
        if (!isOrvexResource(kind.c_str())) continue;
        const char *refusal = nullptr;
        int type = ConvertResourceType(kind.c_str());
        if (text_of(row.group) != group)
            refusal = "VYR resource entry doesn't match resource group.\n";
        else if (type == -1)
            refusal = "unrecognized resource type.\n";
        // One refused row gives up the whole list. Both allocations are released here, and the
        // group record has not been touched yet.
        if (refusal != nullptr) {
            std::free(entries);
            std::free(list);
            set_error(RGErrorBlk, refusal);
            return -1;
        }
        // n advances only for kept rows, so the entries are packed from index 0 and keep the order
        // of the rows.
        clrmResourceInfo &e = entries[n++];
        e.id = static_cast<int32_t>(row.id);
        e.type = type;
        // A record's name holds 32 characters: a longer value is cut.
        const std::string name = ResourceGroup->startup_policy == CLRM_POLICY_ONLINE_ON_ALL &&
                                         type == CLRM_TYPE_FILESYSTEM
                                     ? std::string("None")
                                     : text_of(row.value);
        // At most 32 of the 33 bytes are copied; calloc zeroed the rest, which supplies the
        // terminator.
        std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name - 1));
    }
    // Set only on success, replacing whatever pointer the caller had there. When all rows were
    // skipped the count is 0 but the array is not null, so the caller must free it in that case as
    // well.
    ResourceGroup->resources = entries;
    ResourceGroup->numResources = n;
    std::fprintf(stderr, "BuildResourceList: total resources %d\n", n);
    std::free(list);
    return n;
}

void BuildRegErrBlock(clrmErrorInfo *RGErrorBlk, const char *msg) {
    std::fprintf(stderr, "BuildRegErrBlock: message was [%s]\n", msg != nullptr ? msg : "(null)");
    char line[CLRM_ERROR_SIZE];
    int length = std::snprintf(line, sizeof line, "general error code: %d\n", RGErrorBlk->errorCode);
    size_t used = strnlen(RGErrorBlk->errorString, sizeof RGErrorBlk->errorString);
    // The sum must stay below 256 to leave room for the terminator. With code 7 the line has 22
    // characters, so it fits after at most 233; after 250 the text stays unchanged. An errorString
    // without a terminator counts as 256 and gets nothing appended.
    if (length > 0 && static_cast<size_t>(length) < sizeof line &&
        used + static_cast<size_t>(length) < sizeof RGErrorBlk->errorString)
        std::memcpy(RGErrorBlk->errorString + used, line, static_cast<size_t>(length) + 1);
}

}  // extern "C"
