// asset_show [-g group] [-c] [-f field] [-d vyrdir] [-q query] [-s]
// Lists the resources of resource groups: as shell assignments, one per
// resource kind; as one field of every row (-f, with -c in colon form); or
// as the 39-field colon record with the group's nodes, site policy and the
// nodes of its primary and secondary site (-c; -s shows the site policy by
// its display name).  Without -g the record covers the rows of every group
// with the first group's nodes.  Reads only.
// Statuses: 0; 1 usage, a query too long, an invalid field without -c; 255
// no group found, the repository.
#include <cstdio>
#include <cstring>
#include <tuple>

#include "clcmd.h"
#include "clgroup.h"
#include "clresource.h"
#include "orvex_classes.h"

namespace {

// The longest criterion the command passes on, -g's term included.
constexpr size_t kMaxCriterion = 255;

struct Request {
    const char *group = nullptr, *query = nullptr, *field = nullptr;
    bool colon = false, display = false;
};

// ---- Shell form -------------------------------------------------------------
// One line per kind: KIND="v1 v2", the flag kinds as "true" or "false".
// Values are escaped for the double quotes: the event scripts evaluate them.
void dumpenv(const std::vector<ORVEXresource> &rows) {
    for (size_t i = 0; i < rows.size();) {
        const std::string kind = clcmd::text_of(rows[i].name);
        if (!clcmd::is_shell_name(kind)) {
            clcmd::fprintf_shown(stderr, "Resource kind \"%s\" is not a shell name: its rows are left out.\n", kind.c_str());
            while (i < rows.size() && clcmd::text_of(rows[i].name) == kind) ++i;
            continue;
        }
        std::string line = kind + "=\"";
        for (size_t first = i; i < rows.size() && clcmd::text_of(rows[i].name) == kind; ++i) {
            std::string value = clcmd::text_of(rows[i].value);
            if (clresource::is_boolean(kind)) value = value == "false" ? "false" : "true";
            if (i != first) line += ' ';
            line += clcmd::dquote_inner(value);
        }
        clcmd::printf_shown("%s\"\n", clcmd::shown(line).c_str());
    }
}

// ---- Field forms ------------------------------------------------------------
// The named field of a row; false for a name that is not a field.
bool field_of(const ORVEXresource &r, const char *field, std::string &out) {
    if (std::strcmp(field, "name") == 0) out = clcmd::text_of(r.name);
    else if (std::strcmp(field, "value") == 0) out = clcmd::text_of(r.value);
    else if (std::strcmp(field, "group") == 0) out = clcmd::text_of(r.group);
    else return false;
    return true;
}

int invalid_field() {
    clcmd::rputs(stderr, 160, "Invalid field name.\n");
    return clcmd::kInvalid;
}

// "v1 v2 \n"; an invalid field is told when the first row is reached.
int dumpfield(const std::vector<ORVEXresource> &rows, const char *field) {
    std::string line, value;
    for (const ORVEXresource &r : rows) {
        if (!field_of(r, field, value)) return invalid_field();
        line += value + ' ';
    }
    std::printf("%s\n", clcmd::shown(line).c_str());
    return clcmd::kOk;
}

// "#field\nv1:v2\n"; an invalid field ends the listing after the header
// line with status 0.
int dumpfield_colon(const std::vector<ORVEXresource> &rows, const char *field) {
    clcmd::printf_shown("#%s\n", field);
    std::string line, value;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!field_of(rows[i], field, value)) {
            std::fflush(stdout);
            invalid_field();
            return clcmd::kOk;
        }
        line += (i == 0 ? "" : ":") + value;
    }
    std::printf("%s\n", clcmd::shown(line).c_str());
    return clcmd::kOk;
}

// ---- Colon form -------------------------------------------------------------
constexpr const char *kColonHeader =
    "#DISK:VOLUME_GROUP:CONCURRENT_VOLUME_GROUP:FORCED_VARYON:FILESYSTEM:FSCHECK_TOOL:RECOVERY_METHOD:"
    "EXPORT_FILESYSTEM:SHARED_TAPE_RESOURCES:QEN_CONNECTIONS_SERVICES:QEN_PELNET_SERVICES:COMMUNICATION_LINKS:"
    "APPLICATIONS:MOUNT_FILESYSTEM:SERVICE_LABEL:MISC_DATA:SSA_DISK_FENCING:VG_AUTO_IMPORT:INACTIVE_TAKEOVER:"
    "CASCADE_WO_FALLBACK:FS_BEFORE_IPADDR:NFS_NETWORK:NODE_PRIORITY_POLICY:MOUNT_ALL_FS:KFQ_PRIMARY:KFQ_SECONDARY:"
    "FALLBACK_AT:RELATIONSHIP:NODES:SRELATIONSHIP:WMX_REP_RESOURCE:TOLB_REP_RESOURCE:NUBRO_REP_RESOURCE:"
    "JOXTOLB_REP_RESOURCE:DRVG_REP_RESOURCE:PRIMARYNODES:SECONDARYNODES:EXPORT_FILESYSTEM_V4:STABLE_STORAGE_PATH\n";

// What the record's fields take from outside the rows.
struct Record {
    const std::vector<ORVEXresource> *rows;
    std::string mount_all, nodes, stype, primary, secondary;
};

// The values of a kind in row order, one blank between; an empty value and
// a kind without rows give the default.
std::string values(const Record &rec, const char *kind, const char *fallback = "") {
    std::string out;
    bool any = false;
    for (const ORVEXresource &r : *rec.rows) {
        if (std::strncmp(r.name, kind, sizeof r.name) != 0) continue;
        if (any) out += ' ';
        out += r.value[0] == '\0' ? fallback : clcmd::text_of(r.value);
        any = true;
    }
    return any ? out : fallback;
}

bool has_rows(const Record &rec, const char *kind) {
    for (const ORVEXresource &r : *rec.rows)
        if (std::strncmp(r.name, kind, sizeof r.name) == 0) return true;
    return false;
}

// Native then other makers' values, one blank between when native ones exist.
std::string joined(const Record &rec, const char *native, const char *other) {
    return values(rec, native) + (has_rows(rec, native) ? " " : "") + values(rec, other);
}

// One field of the record: a kind with its default, or a value of its own.
struct Field {
    const char *kind;            // the kind listed, or NULL
    const char *fallback;        // its default
    std::string (*own)(const Record &);
};

std::string vg_field(const Record &r) { return joined(r, "VOLUME_GROUP", "OEM_VOLUME_GROUP"); }
std::string fs_field(const Record &r) { return joined(r, "FILESYSTEM", "OEM_FILESYSTEM"); }
std::string always_false(const Record &) { return "false"; }
std::string mount_all(const Record &r) { return r.mount_all; }
std::string nothing(const Record &) { return ""; }
std::string nodes(const Record &r) { return r.nodes; }
std::string stype(const Record &r) { return r.stype; }
std::string primary(const Record &r) { return r.primary; }
std::string secondary(const Record &r) { return r.secondary; }

// The 39 fields in header order.
const Field kFields[] = {
    {"DISK", "", nullptr},
    {nullptr, nullptr, vg_field},
    {"CONCURRENT_VOLUME_GROUP", "", nullptr},
    {"FORCED_VARYON", "false", nullptr},
    {nullptr, nullptr, fs_field},
    {"FSCHECK_TOOL", "fsck", nullptr},
    {"RECOVERY_METHOD", "sequential", nullptr},
    {"EXPORT_FILESYSTEM", "", nullptr},
    {"SHARED_TAPE_RESOURCES", "", nullptr},
    {"QEN_CONNECTIONS_SERVICES", "", nullptr},
    {"QEN_PELNET_SERVICES", "", nullptr},
    {"COMMUNICATION_LINKS", "", nullptr},
    {"APPLICATIONS", "", nullptr},
    {"MOUNT_FILESYSTEM", "", nullptr},
    {"SERVICE_LABEL", "", nullptr},
    {"MISC_DATA", "", nullptr},
    {"SSA_DISK_FENCING", "false", nullptr},
    {nullptr, nullptr, always_false},  // VG_AUTO_IMPORT
    {"INACTIVE_TAKEOVER", "false", nullptr},
    {"CASCADE_WO_FALLBACK", "false", nullptr},
    {"FS_BEFORE_IPADDR", "false", nullptr},
    {"NFS_NETWORK", "", nullptr},
    {"NODE_PRIORITY_POLICY", "", nullptr},
    {nullptr, nullptr, mount_all},
    {"KFQ_PRIMARY", "", nullptr},
    {"KFQ_SECONDARY", "", nullptr},
    {"FALLBACK_AT", "", nullptr},
    {nullptr, nullptr, nothing},  // RELATIONSHIP
    {nullptr, nullptr, nodes},
    {nullptr, nullptr, stype},
    {"WMX_REP_RESOURCE", "", nullptr},
    {"TOLB_REP_RESOURCE", "", nullptr},
    {"NUBRO_REP_RESOURCE", "", nullptr},
    {"JOXTOLB_REP_RESOURCE", "", nullptr},
    {"DRVG_REP_RESOURCE", "", nullptr},
    {nullptr, nullptr, primary},
    {nullptr, nullptr, secondary},
    {"EXPORT_FILESYSTEM_V4", "", nullptr},
    {"STABLE_STORAGE_PATH", "", nullptr},
};
static_assert(sizeof(kFields) / sizeof(kFields[0]) == 39, "the colon record has 39 fields");

// The site policy by its display name (-s).
std::string site_display(const std::string &code) {
    if (code == "PPS") return "Prefer Primary Site";
    if (code == "OES") return "Online On Either Site";
    if (code == "OBS") return "Online On Both Sites";
    return "ignore";
}

void dumpcolon(const Record &rec) {
    std::fputs(kColonHeader, stdout);
    std::string line;
    for (const Field &f : kFields) {
        if (&f != &kFields[0]) line += ':';
        line += f.own != nullptr ? f.own(rec) : values(rec, f.kind, f.fallback);
    }
    std::printf("%s\n", clcmd::shown(line).c_str());
}

int run(clcmd::Command &cmd) {
    Request q;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'g': q.group = o.arg; break;
            case 'q': q.query = o.arg; break;
            case 'c': q.colon = true; break;
            case 's': q.display = true; break;
            case 'f': q.field = o.arg; break;
            default: return cmd.usage();
        }
    }
    if (!cmd.operands().empty()) return cmd.usage();

    std::string group_crit = q.group != nullptr ? vyr::crit_equal("group", q.group) : "";
    // -q is the caller's own criterion: the criteria parser reads it with
    // its values bound, so it can only select rows.
    std::string row_crit = group_crit;
    if (q.query != nullptr) row_crit = q.group != nullptr ? std::string(q.query) + " AND " + group_crit : q.query;
    if (q.query != nullptr && row_crit.size() > kMaxCriterion) {
        clcmd::fprintf_shown(stderr, "%s: The query is too long (%d characters at most, -g included).\n", cmd.progname(),
                     static_cast<int>(kMaxCriterion));
        return clcmd::kInvalid;
    }

    std::vector<ORVEXgroup> groups;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, group_crit.c_str(), groups) != 0) return cmd.db_failed();
    if (groups.empty()) {
        clcmd::rsay(stderr, 277, "%s: Resource Group not configured or not found.\n", cmd.progname());
        return clcmd::kFailed;
    }
    clgroup::Sites sites;
    if (clgroup::read_sites(sites) != 0) sites = clgroup::Sites{};  // no site tables

    std::vector<ORVEXresource> rows;
    if (clcmd::read_objects(&ORVEXresource_CLASS, row_crit.c_str(), rows) != 0) rows.clear();  // unreadable: none
    clresource::sort_rows(rows);

    Record rec{&rows, "true", clcmd::text_of(groups.front().nodes), clcmd::text_of(groups.front().stype), "", ""};
    for (ORVEXresource &r : rows) {
        const std::string kind = clcmd::text_of(r.name);
        const bool all = clcmd::text_of(r.value) == "ALL";
        if (kind == clresource::kFilesystem) rec.mount_all = all ? "true" : "false";
        if ((kind == clresource::kFilesystem || kind == clresource::kOemFilesystem) && all) clcmd::put(r.value, "");
    }

    if (q.field != nullptr) return q.colon ? dumpfield_colon(rows, q.field) : dumpfield(rows, q.field);
    if (!q.colon) {
        dumpenv(rows);
        return clcmd::kOk;
    }
    if (q.display) rec.stype = site_display(rec.stype);
    std::tie(rec.primary, rec.secondary) = clgroup::site_nodes(sites, rec.nodes, clgroup::SplitWhen::any_table);
    dumpcolon(rec);
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"asset_show", run}},
    .purpose = "Lists the resources of resource groups, as shell assignments or colon records.",
    .options = "g:q:d:csf:",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 161, "Usage: %s [-g group] [-c] [-f field] [-d vyrdir] [-q query]\n"},
    .usage_status = clcmd::kInvalid,
})
