// asset_view [-g group] [-n nodename] [-d vyrdir]
// The administrator's overview of resource groups: per group its name,
// nodes and policies by display name, one labelled line per resource
// category, and the run-time parameters of the group's nodes; with -n only
// the groups the node takes part in, and that node's parameters once at the
// end.  Reads only.
// Statuses: 0; 1 usage, no group found; 255 the repository, a node's
// parameters unreadable.
#include <cstdio>
#include <cstring>

#include "clcmd.h"
#include "clgroup.h"
#include "cl_import.h"
#include "clnodeparam.h"
#include "clresource.h"
#include "orvex_classes.h"

namespace {

// Every label stands in a field of 52 characters.
constexpr int kLabelWidth = -52;

void label(const char *text) { clcmd::printf_shown("%*s", kLabelWidth, text); }

// How a category prints its rows' values.
enum class Show {
    each,       // every value, one blank after each
    fsck,       // "fsck" or "logredo", no blank
    recovery,   // "sequential" or "parallel", no blank
    flag,       // "true" or "false", one blank after each
    flag_last,  // "true" or "false", no blank
};

// One labelled line: its kinds (interleaved in row order) and their form.
struct Category {
    const char *label;
    const char *kinds[2];
    Show show;
};

const Category kCategories[] = {
    {"Node Priority", {"NODE_PRIORITY_POLICY"}, Show::each},
    {"Service IP Label", {"SERVICE_LABEL"}, Show::each},
    {"Filesystems", {"FILESYSTEM", "OEM_FILESYSTEM"}, Show::each},
    {"Filesystems Consistency Check", {"FSCHECK_TOOL"}, Show::fsck},
    {"Filesystems Recovery Method", {"RECOVERY_METHOD"}, Show::recovery},
    {"Filesystems/Directories to be exported (NFSv3)", {"EXPORT_FILESYSTEM"}, Show::each},
    {"Filesystems/Directories to be exported (NFSv4)", {"EXPORT_FILESYSTEM_V4"}, Show::each},
    {"Filesystems to be NFS mounted", {"MOUNT_FILESYSTEM"}, Show::each},
    {"Network For NFS Mount", {"NFS_NETWORK"}, Show::each},
    {"Filesystem/Directory for NFSv4 Stable Storage", {"STABLE_STORAGE_PATH"}, Show::each},
    {"Volume Groups", {"VOLUME_GROUP", "OEM_VOLUME_GROUP"}, Show::each},
    {"Concurrent Volume Groups", {"CONCURRENT_VOLUME_GROUP"}, Show::each},
    {"Use forced varyon for volume groups, if necessary", {"FORCED_VARYON"}, Show::each},
    {"Disks", {"DISK"}, Show::each},
    {"DRVG Replicated Resources", {"DRVG_REP_RESOURCE"}, Show::each},
    {"WMX Replicated Resources", {"WMX_REP_RESOURCE"}, Show::each},
    {"TOLB Replicated Resources", {"TOLB_REP_RESOURCE"}, Show::each},
    {"NUBRO Replicated Resources", {"NUBRO_REP_RESOURCE"}, Show::each},
    {"JOX TOLB Replicated Resources", {"JOXTOLB_REP_RESOURCE"}, Show::each},
    {"QEN Connections Services", {"QEN_CONNECTIONS_SERVICES"}, Show::each},
    {"QEN Pelnet Services", {"QEN_PELNET_SERVICES"}, Show::each},
    {"Shared Tape Resources", {"SHARED_TAPE_RESOURCES"}, Show::each},
    {"Application Servers", {"APPLICATIONS"}, Show::each},
    {"Highly Available Communication Links", {"COMMUNICATION_LINKS"}, Show::each},
    {"Primary Workload Manager Class", {"KFQ_PRIMARY"}, Show::each},
    {"Secondary Workload Manager Class", {"KFQ_SECONDARY"}, Show::each},
    {"Delayed Fallback Timer", {"FALLBACK_AT"}, Show::each},
    {"Miscellaneous Data", {"MISC_DATA"}, Show::each},
    {"Automatically Import Volume Groups", {"VG_AUTO_IMPORT"}, Show::flag},
    {"Inactive Takeover", {"INACTIVE_TAKEOVER"}, Show::flag},
    {"SSA Disk Fencing", {"SSA_DISK_FENCING"}, Show::flag},
    {"Filesystems mounted before IP configured", {"FS_BEFORE_IPADDR"}, Show::flag_last},
};
static_assert(sizeof(kCategories) / sizeof(kCategories[0]) == 32, "32 resource categories");

bool in(const Category &c, const std::string &kind) {
    for (const char *k : c.kinds)
        if (k != nullptr && kind == k) return true;
    return false;
}

std::string shown(Show show, const std::string &value) {
    switch (show) {
        case Show::each: return value + ' ';
        case Show::fsck: return value == "fsck" ? "fsck" : "logredo";
        case Show::recovery: return value == "sequential" ? "sequential" : "parallel";
        case Show::flag: return value == "true" ? "true " : "false ";
        case Show::flag_last: return value == "true" ? "true" : "false";
    }
    return value;
}

void print_res(const std::vector<ORVEXresource> &rows) {
    for (const Category &c : kCategories) {
        label(c.label);
        for (const ORVEXresource &r : rows)
            if (in(c, clcmd::text_of(r.name))) std::fputs(clcmd::shown(shown(c.show, clcmd::text_of(r.value))).c_str(), stdout);
        std::fputc('\n', stdout);
    }
}

// A policy code by its display name ("UNKNOWN" for a code it does not know).
std::string policy(const char (&code)[33]) {
    std::string text = clcmd::text_of(code);
    return Policy2String(text.data());
}

void print_group(const ORVEXgroup &g) {
    const std::pair<const char *, std::string> lines[] = {
        {"Resource Group Name", clcmd::text_of(g.group)},
        {"Participating Node Name(s)", clcmd::text_of(g.nodes)},
        {"Startup Policy", policy(g.startup_pref)},
        {"Fallover Policy", policy(g.fallover_pref)},
        {"Fallback Policy", policy(g.fallback_pref)},
        {"Site Relationship", policy(g.stype)},
    };
    std::fputc('\n', stdout);
    for (const auto &[text, value] : lines) {
        label(text);
        std::printf("%s \n", clcmd::shown(value).c_str());
    }
}

// The words of "Debug Level" and "Format for orvex.out".
const char *debug_word(const std::string &v) { return v == "high" ? "high " : "low "; }
const char *format_word(const std::string &v) {
    if (v == "Default") return "Default (none) ";
    if (v == "Standard") return "Standard ";
    if (v == "Html1") return "Html (low) ";
    if (v == "Html2") return "Html (high) ";
    return "";
}

// One attribute row of a node: 1 found (value set), 0 none, -1 unreadable.
int node_value(const std::string &node, const char *object, std::string &value) {
    std::vector<ORVEXnode> rows;
    std::string crit = vyr::crit_equal("name", node) + " AND " + vyr::crit_equal("object", object);
    if (clcmd::read_objects(&ORVEXnode_CLASS, crit.c_str(), rows) != 0) return -1;
    if (rows.empty()) return 0;
    value = clnodeparam::value_of(rows.front());
    return 1;
}

// The run-time parameters of a node list (at most eight names of at most
// 32 characters).  0, or -1 when a node's rows cannot be read.
int print_nodes(const std::string &list) {
    clcmd::rputs(stdout, 93, "\n\nRun Time Parameters:\n");
    std::vector<std::string> nodes = clgroup::words(list);
    if (nodes.size() > static_cast<size_t>(clgroup::kMaxGroupNodes)) nodes.resize(clgroup::kMaxGroupNodes);
    for (std::string &node : nodes) {
        node = node.substr(0, clgroup::kNameMax);
        clcmd::printf_shown("\n%*s%s\n", kLabelWidth, "Node Name", clcmd::shown(node).c_str());
        std::string value;
        int found = node_value(node, "VERBOSE_LOGGING", value);
        if (found < 0) return -1;
        label("Debug Level");
        std::printf("%s\n", found != 0 ? debug_word(value) : "");
        found = node_value(node, "DEBUG_LEVEL", value);
        if (found < 0) return -1;
        label("Format for orvex.out");
        std::printf("%s\n", found != 0 ? format_word(value) : "");
    }
    std::fputc('\n', stdout);
    return 0;
}

// True when the node list names node (a whole name, not a part of one).
bool takes_part(const ORVEXgroup &g, const std::string &node) {
    for (const std::string &n : clgroup::words(clcmd::text_of(g.nodes)))
        if (n == node) return true;
    return false;
}

int run(clcmd::Command &cmd) {
    const char *group = nullptr, *node = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'g': group = o.arg; break;
            case 'n': node = o.arg; break;
            default: return cmd.usage();
        }
    }
    if (!cmd.operands().empty()) return cmd.usage();

    std::vector<ORVEXgroup> groups;
    std::string crit = group != nullptr ? vyr::crit_equal("group", group) : "";
    if (clcmd::read_objects(&ORVEXgroup_CLASS, crit.c_str(), groups) != 0) groups.clear();  // as none
    if (node != nullptr) {
        // A dropped group's place is taken by the last one of the list.
        for (size_t i = 0; i < groups.size();) {
            if (takes_part(groups[i], node)) {
                ++i;
                continue;
            }
            groups[i] = groups.back();
            groups.pop_back();
        }
    }
    if (groups.empty()) {
        clcmd::rsay(stderr, 277, "%s: Resource Group not configured or not found.\n", cmd.progname());
        return clcmd::kInvalid;
    }
    for (const ORVEXgroup &g : groups) {
        print_group(g);
        std::vector<ORVEXresource> rows;
        if (clresource::read_rows(clcmd::text_of(g.group), rows) != 0) rows.clear();  // listed without values
        print_res(rows);
        if (node == nullptr && print_nodes(clcmd::text_of(g.nodes)) != 0) return cmd.db_failed();
    }
    if (node != nullptr && print_nodes(node) != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"asset_view", run}},
    .purpose = "Prints the administrator's overview of resource groups: nodes, policies and resources.",
    .options = "g:d:n:",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 125, "Usage: %s [-g group] [-n nodename] [-d vyrdir]\n"},
    .usage_status = clcmd::kInvalid,
})
