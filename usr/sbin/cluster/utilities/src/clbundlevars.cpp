// The event scripts' view of a resource group; see clbundlevars.h.
#include "clbundlevars.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "clcmd.h"
#include "clmirror.h"
#include "clresource.h"

namespace clbundlevars {

namespace {

// Longer lists are cut, not refused: the ninth name and those after it are dropped without a
// message.
constexpr size_t kMaxFieldNodes = 8;  // nodes taken from a field, a site or a group
constexpr size_t kTablePiece = 999;   // the file-system table is read in pieces of this size

// The parts of text between separators; runs of separators count as one,
// and none at the ends make empty parts.
std::vector<std::string> split(const std::string &text, const char *separators) {
    // Each round starts at the next character that is not a separator and ends at the following
    // separator or the end of the text. For " a  b " with blanks as separators this gives "a" and
    // "b"; a text of separators alone gives an empty list.
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = text.find_first_not_of(separators, at)) != std::string::npos) {
        size_t end = text.find_first_of(separators, at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return out;
}

std::vector<std::string> words(const std::string &text) { return split(text, " \t"); }

std::vector<std::string> first_words(const std::string &text, size_t most) {
    std::vector<std::string> out = words(text);
    if (out.size() > most) out.resize(most);
    return out;
}

bool contains(const std::vector<std::string> &list, const std::string &name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::string kind_of(const ORVEXresource &r) { return clcmd::text_of(r.name); }
std::string value_of(const ORVEXresource &r) { return clcmd::text_of(r.value); }
// The comparison is bounded by the size of the name field, so it stays inside the field even if
// the name fills it without an ending null byte, and it needs no string copy.
bool is_kind(const ORVEXresource &r, const char *kind) { return std::strncmp(r.name, kind, sizeof r.name) == 0; }

bool one_of(const std::string &value, std::initializer_list<const char *> set) {
    for (const char *s : set)
        if (value == s) return true;
    return false;
}

// The nodes of the group's field of "<prefix>GROUPS" and
// "<prefix>NODES_BY_GROUP".
std::vector<std::string> nodes_of(const Env &env, const std::string &group, const char *groups_var,
                                  const char *by_group_var) {
    // A group that is not listed and a field that is missing both come back as no nodes, so the
    // set tests in sibling_nodes need no special case.
    std::string field;
    if (!group_field(env.get(groups_var), env.get(by_group_var), group, field)) return {};
    return field_nodes(field);
}

// "NAME=\"v\"\n" with the value escaped for the double quotes.
std::string assign(const char *name, const std::string &value) {
    // The scripts take this text in as shell assignments, so each value has to pass through
    // dquote_inner; an unescaped quote or dollar sign would end or change the assignment.
    return std::string(name) + "=\"" + clcmd::dquote_inner(value) + "\"\n";
}

// Each node followed by one blank.
std::string node_list(const std::vector<std::string> &nodes) {
    std::string out;
    for (const std::string &n : nodes) out += n + ' ';
    return out;
}

// The resource block: a bare assignment for every fixed kind without rows,
// then one assignment per kind with rows, repeated values printed once and
// service labels of another site left out.
void resource_block(std::vector<ORVEXresource> rows, const Input &in, Output &o) {
    // The steps below rely on rows of one kind standing next to each other. Sorting here is needed
    // even after prepare_rows, because emit renames the kind of some label rows in between.
    clresource::sort_rows(rows);
    // Each value is compared backwards through the rows of its own kind. For values a, b, a the
    // third is blanked and the first stays, so the first place of a value decides the order of the
    // output.
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = i; j-- > 0 && is_kind(rows[j], rows[i].name);)
            if (rows[i].value[0] != '\0' && std::strncmp(rows[j].value, rows[i].value, sizeof rows[i].value) == 0) {
                rows[i].value[0] = '\0';
                break;
            }
    for (size_t k = 0; k < kFixedKindCount; ++k) {
        // Kinds outside kFixedKinds are not touched here; if they have rows, the loop below prints
        // them like the others.
        bool has = std::any_of(rows.begin(), rows.end(), [&](const ORVEXresource &r) { return is_kind(r, kFixedKinds[k]); });
        if (!has) o.out += std::string(kFixedKinds[k]) + "=\n";
    }
    std::string local_site;
    // The local site is looked up at the first label and then remembered. A separate flag is
    // needed because an empty name is a valid answer, meaning that the node belongs to no site.
    bool local_known = false;
    for (size_t i = 0; i < rows.size();) {
        const std::string kind = kind_of(rows[i]);
        // The kind becomes the name of a shell variable, so one that is not a valid name would
        // break the script that takes in the output. Its whole run of rows is stepped over, which
        // also keeps the outer loop moving.
        if (!clcmd::is_shell_name(kind)) {
            o.err += "Resource kind \"" + clcmd::shown(kind) + "\" is not a shell name: its rows are left out.\n";
            while (i < rows.size() && kind_of(rows[i]) == kind) ++i;
            continue;
        }
        std::string line = kind + "=\"";
        for (size_t first = i; i < rows.size() && kind_of(rows[i]) == kind; ++i) {
            const std::string value = value_of(rows[i]);
            if (value.empty()) continue;
            if (kind == clresource::kServiceLabel || kind == "TAKEOVER_LABEL") {
                if (!local_known) {
                    local_site = site_of(in.facts, in.env.get("LOCALNODENAME"));
                    local_known = true;
                }
                // When the adapters could not be read, the pointer stays null for each label. An
                // unknown label is reported but still printed; only one known to be on another
                // site is dropped.
                const Adapter *adapter = nullptr;
                if (in.facts.adapters_readable)
                    for (const Adapter &a : in.facts.adapters)
                        if (a.ip_label == value) {
                            adapter = &a;
                            break;
                        }
                if (adapter == nullptr)
                    o.err += "Error getting (ip_label=" + clcmd::shown(value) + ") from VYR\n";
                else if (!adapter->sitename.empty() && adapter->sitename != "ignore" &&
                         (local_site.empty() || adapter->sitename != local_site))
                    continue;  // the label of another site
            }
            if (i != first) line += ' ';
            line += clcmd::dquote_inner(value);
        }
        o.out += line + "\"\n";
    }
}

}  // namespace

// ---- Environment ----------------------------------------------------------------
const char *const kEnvNames[] = {
    "RESOURCE_GROUPS",   "PRINCIPAL_ACTIONS",        "ASSOCIATE_ACTIONS",
    "AUXILLIARY_ACTIONS", "SIBLING_GROUPS",          "SIBLING_NODES_BY_GROUP",
    "SIBLING_ACQUIRING_GROUPS", "SIBLING_ACQUIRING_NODES_BY_GROUP", "SIBLING_RELEASING_GROUPS",
    "SIBLING_RELEASING_NODES_BY_GROUP", "LOCALNODENAME", "FILESYSTEMS", nullptr,
};

std::string Env::get(const std::string &name) const {
    // An unset variable and one set to nothing look the same to the callers.
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
}

std::string nfs_state_name(const std::string &group) { return "NFS_" + group; }
std::string nfs_node_name(const std::string &group) { return "NFSNODE_" + group; }

// ---- Script name ----------------------------------------------------------------
Script split_script(const std::string &name) {
    std::vector<std::string> parts = split(name, "_");
    parts.resize(std::max<size_t>(parts.size(), 4));
    return {parts[0], parts[1], parts[2] == "complete" ? parts[2] : parts[3]};
}

// ---- Actions ----------------------------------------------------------------------
std::string expand_action(const std::string &word) {
    // A word that is not in the table comes back as it is, so names already written out pass
    // through unchanged.
    static const std::pair<const char *, const char *> kAbbrev[] = {
        {"A", "ACQUIRE"}, {"R", "RELEASE"},           {"N", "NONE"},          {"S", "SUSTAIN"},
        {"AS", "ACQUIRE_SECONDARY"}, {"RS", "RELEASE_SECONDARY"}, {"SD", "SIBLING_DELTA"},
        {"MO", "MOUNT"},  {"UM", "UMOUNT"},           {"RE", "RENFS"},
    };
    for (const auto &[abbrev, action] : kAbbrev)
        if (word == abbrev) return action;
    return word;
}

// The later tests may replace the earlier answer, but each one guards against the other side
// acquiring, so an acquire on either side wins. RELEASE with ACQUIRE_SECONDARY gives ACQUIRE, NONE
// with RELEASE_SECONDARY gives RELEASE, and two idle sides give NONE.
std::string vg_rr_action(const std::string &principal, const std::string &auxiliary) {
    std::string action = "NONE";
    if (principal == "ACQUIRE" || auxiliary == "ACQUIRE_SECONDARY") action = "ACQUIRE";
    if (principal == "RELEASE" && auxiliary != "ACQUIRE_SECONDARY") action = "RELEASE";
    if (auxiliary == "RELEASE_SECONDARY" && principal != "ACQUIRE") action = "RELEASE";
    return action;
}

// The action lists run parallel to RESOURCE_GROUPS: the group's position there picks its word in
// each of them. With groups "rg1 rg2" and principal actions "A R", rg2 gets RELEASE.
Actions group_actions(const Env &env, const std::string &group) {
    std::vector<std::string> groups = words(env.get("RESOURCE_GROUPS"));
    auto at = std::find(groups.begin(), groups.end(), group);
    Actions a;
    if (at != groups.end()) {
        size_t pos = static_cast<size_t>(at - groups.begin());
        auto word_at = [&](const char *var) {
            std::vector<std::string> list = words(env.get(var));
            // An action list may be shorter than the list of groups. The action is then empty,
            // which is different from NONE: is_follower does not count it as quiet.
            return pos < list.size() ? expand_action(list[pos]) : std::string();
        };
        a.principal = word_at("PRINCIPAL_ACTIONS");
        a.associate = word_at("ASSOCIATE_ACTIONS");
        a.auxiliary = word_at("AUXILLIARY_ACTIONS");
    }
    // This runs for an unlisted group too; its three actions are empty and the result is NONE.
    a.vg_rr = vg_rr_action(a.principal, a.auxiliary);
    return a;
}

// ---- Sibling nodes ------------------------------------------------------------------
bool group_field(const std::string &groups, const std::string &by_group, const std::string &group,
                 std::string &field) {
    // Pairs the n-th group with the n-th colon-separated field. For groups "rg1 rg2" and fields
    // "n1 n2:n3", rg1 gets "n1 n2" and rg2 gets "n3". On false, field is left unchanged.
    std::vector<std::string> names = words(groups);
    auto at = std::find(names.begin(), names.end(), group);
    if (at == names.end()) return false;
    std::vector<std::string> fields = split(by_group, ":");
    size_t wanted = static_cast<size_t>(at - names.begin());
    if (wanted >= fields.size()) return false;
    field = fields[wanted];
    return true;
}

std::vector<std::string> field_nodes(const std::string &field) { return first_words(field, kMaxFieldNodes); }

std::string site_of(const Facts &facts, const std::string &node) {
    // The first site listing the node wins. An empty result means no site, and callers test for
    // it.
    for (const Site &s : facts.sites)
        if (contains(s.nodes, node)) return s.name;
    return "";
}

// Starts from all sibling nodes and takes away those that are acquiring or releasing, keeping the
// order. With a, b, c as siblings and b acquiring, the result is a, c. Each list is cut to its
// limit before the comparison.
std::vector<std::string> sibling_nodes(const Env &env, const std::string &group) {
    std::vector<std::string> all = nodes_of(env, group, "SIBLING_GROUPS", "SIBLING_NODES_BY_GROUP");
    std::vector<std::string> acquiring =
        nodes_of(env, group, "SIBLING_ACQUIRING_GROUPS", "SIBLING_ACQUIRING_NODES_BY_GROUP");
    std::vector<std::string> releasing =
        nodes_of(env, group, "SIBLING_RELEASING_GROUPS", "SIBLING_RELEASING_NODES_BY_GROUP");
    std::vector<std::string> out;
    for (const std::string &n : all)
        if (!contains(acquiring, n) && !contains(releasing, n)) out.push_back(n);
    return out;
}

// The first sibling stands for the whole sibling site, so siblings must not be empty when front()
// is called. Without exactly one matching group, or without a site for that node, there is no
// answer and the list is empty.
std::vector<std::string> sibling_nonowner_nodes(const Env &env, const std::string &group,
                                                const std::vector<std::string> &siblings, const Facts &facts) {
    if (siblings.empty() || facts.groups_found != 1) return {};
    std::string site = site_of(facts, siblings.front());
    if (site.empty()) return {};
    std::vector<std::string> site_nodes;
    for (const Site &s : facts.sites)
        if (s.name == site) {
            site_nodes = s.nodes;
            break;
        }
    if (site_nodes.size() > kMaxFieldNodes) site_nodes.resize(kMaxFieldNodes);
    std::vector<std::string> members = first_words(facts.group_nodes, kMaxFieldNodes);
    std::vector<std::string> acquiring =
        nodes_of(env, group, "SIBLING_ACQUIRING_GROUPS", "SIBLING_ACQUIRING_NODES_BY_GROUP");
    std::vector<std::string> releasing =
        nodes_of(env, group, "SIBLING_RELEASING_GROUPS", "SIBLING_RELEASING_NODES_BY_GROUP");
    return clmirror::nonowner_nodes(site_nodes, members, siblings, acquiring, releasing);
}

// ---- Role -------------------------------------------------------------------------
bool is_follower(const Actions &a, const Script &script) {
    // A follower neither acquires nor releases the group, nor mounts anything for it.
    // Reconfiguration scripts are excepted and get the full treatment in emit even when the
    // actions are quiet.
    auto quiet = [](const std::string &action) { return action == "NONE" || action == "SUSTAIN"; };
    return quiet(a.principal) && quiet(a.associate) && script.event != "reconfig";
}

// ---- Resource rows ----------------------------------------------------------------
const char *const kFixedKinds[] = {
    "DISK", "VOLUME_GROUP", "CONCURRENT_VOLUME_GROUP", "FORCED_VARYON", "FILESYSTEM", "FSCHECK_TOOL",
    "RECOVERY_METHOD", "EXPORT_FILESYSTEM", "EXPORT_FILESYSTEM_V4", "STABLE_STORAGE_PATH", "STABLE_STORAGE_COOKIE",
    "QEN_CONNECTIONS_SERVICES", "QEN_PELNET_SERVICES", "SNA_CONNECTIONS", "COMMUNICATION_LINKS",
    "SHARED_TAPE_RESOURCES", "APPLICATIONS", "MOUNT_FILESYSTEM", "SERVICE_LABEL", "INACTIVE_TAKEOVER",
    "SSA_DISK_FENCING", "TAKEOVER_LABEL", "NFSMOUNT_LABEL", "FS_BEFORE_IPADDR", "MISC_DATA", "NFS_NETWORK",
    "TOLB_REP_RESOURCE", "NUBRO_REP_RESOURCE", "JOXTOLB_REP_RESOURCE", "WMX_REP_RESOURCE", "DRVG_REP_RESOURCE",
    "OEM_VOLUME_GROUP", "OEM_FILESYSTEM",
};
const size_t kFixedKindCount = sizeof(kFixedKinds) / sizeof(kFixedKinds[0]);
// The bare assignments follow this table, so adding or removing a kind changes what the scripts
// see as set; the assertion makes that a deliberate step.
static_assert(sizeof(kFixedKinds) / sizeof(kFixedKinds[0]) == 33, "33 kinds are always listed");

// These are the kinds whose values survive for a follower; emit blanks the others.
bool is_vg_kind(const std::string &kind) {
    return one_of(kind, {"VOLUME_GROUP", "CONCURRENT_VOLUME_GROUP", "TOLB_REP_RESOURCE", "NUBRO_REP_RESOURCE",
                         "JOXTOLB_REP_RESOURCE", "WMX_REP_RESOURCE", "DRVG_REP_RESOURCE"});
}

// These are the kinds that Keep::nfs_only leaves filled in. NFSMOUNT_LABEL is among them, which is
// why emit renames service labels before it applies the filter.
bool is_nfs_kind(const std::string &kind) {
    return one_of(kind, {"INACTIVE_TAKEOVER", "SSA_DISK_FENCING", "MOUNT_FILESYSTEM", "NFSMOUNT_LABEL", "NFS_NETWORK"});
}

// Picks the stanza headings out of the table: a line such as "/data:" gives "/data". Leading
// blanks are ignored, and lines starting with '*' or not ending in ':' are passed over.
std::vector<std::string> mount_points(const std::string &table) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < table.size()) {
        // One piece as a 1000-byte line buffer reads it: up to and with the
        // newline, at most 999 characters.
        size_t nl = table.find('\n', at);
        size_t len = (nl == std::string::npos ? table.size() : nl + 1) - at;
        // A longer line is taken in several pieces, and each piece is judged as if it were a line
        // of its own. Since len is at least 1, the loop moves forward each time.
        if (len > kTablePiece) len = kTablePiece;
        std::string piece = table.substr(at, len);
        at += len;
        size_t start = piece.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        piece.erase(0, start);
        size_t last = piece.find_last_not_of(" \t\r\n");
        // The npos test has to stay first, because a piece holding just a line end has no last
        // character to index.
        if (last == std::string::npos || piece[0] == '*' || piece[last] != ':') continue;
        out.push_back(piece.substr(0, last));
    }
    return out;
}

// A matching prefix is not enough: "/data/x" and "/data" are under "/data", "/data1" is not. Once
// the prefix matches and the lengths differ, value is longer, so the index is in range.
bool is_subdir(const std::string &value, const std::string &mount) {
    if (value.compare(0, mount.size(), mount) != 0) return false;
    return value.size() == mount.size() || value[mount.size()] == '/';
}

// Exported and stable-storage paths that lie on a known mount also have to appear as file systems,
// so such rows are copied under that kind. A file-system value of ALL makes the copies
// unnecessary.
void prepare_rows(std::vector<ORVEXresource> &rows, const std::vector<std::string> &mounts) {
    bool mount_all = false;
    for (ORVEXresource &r : rows) {
        if (is_kind(r, clresource::kFilesystem) && value_of(r) == "ALL") mount_all = true;
        // The NFS version 4 server goes first among the applications.
        if (is_kind(r, clresource::kApplications) && value_of(r) == clresource::kNfsv4Server) r.id = INT_MIN;
    }
    if (!mount_all) {
        // The size is fixed beforehand so that the rows appended in the loop are not examined
        // themselves. Rows are reached by index because push_back may move the vector and leave
        // references dangling.
        size_t n = rows.size();
        for (size_t i = 0; i < n; ++i) {
            if (!one_of(kind_of(rows[i]), {clresource::kExportFilesystem, clresource::kExportFilesystemV4,
                                           clresource::kStableStoragePath}))
                continue;
            for (const std::string &m : mounts)
                if (is_subdir(value_of(rows[i]), m)) {
                    ORVEXresource copy = rows[i];
                    clcmd::put(copy.name, clresource::kFilesystem);
                    rows.push_back(copy);
                    // One copy per row is enough, even where nested mounts match the same path.
                    break;
                }
        }
    }
    // The copies were added at the end, and the changed id of the NFS server row has its effect
    // only through sorting.
    clresource::sort_rows(rows);
}

// Each doubtful case answers false: several groups or clusters, adapters that cannot be read, or a
// label or network found more than once. The label then remains an ordinary service label in emit.
bool is_takeover_label(const std::string &label, const Facts &facts) {
    if (facts.groups_found != 1 || facts.clusters_found != 1) return false;
    if (facts.startup_pref != "OHN" && facts.startup_pref != "OFAN") return false;
    std::vector<std::string> members = words(facts.group_nodes);
    if (!members.empty() && members.front() == facts.cluster_node) return false;
    if (!facts.adapters_readable) return false;
    const Adapter *adapter = nullptr;
    int count = 0;
    for (const Adapter &a : facts.adapters)
        if (a.ip_label == label && count++ == 0) adapter = &a;
    if (count != 1) return false;
    const Network *network = nullptr;
    // The count starts again for the networks. Reading adapter->network is valid here because a
    // count of exactly 1 means the pointer was set.
    count = 0;
    for (const Network &n : facts.networks)
        if (n.name == adapter->network && count++ == 0) network = &n;
    return count == 1 && network->alias != "1";
}

// The order of the tests is part of the rule, as the first match decides. n is the group's NFS
// state after emit has turned TRUE into RENFS; since only FALSE or an empty state meets the first
// test, RENFS with principal ACQUIRE still gives nfs_only.
Keep values_kept(const std::string &n, const Actions &a, const Script &s) {
    const std::string &p = a.principal;
    if ((n == "FALSE" || n.empty()) && (p == "ACQUIRE" || p == "RELEASE")) return Keep::all;
    if (n == "UMOUNT" && p == "RELEASE") return Keep::all;
    if (n == "RENFS" || n == "UMOUNT" || a.associate == "UMOUNT") return Keep::nfs_only;
    if (n == "NO_CARE") return Keep::none;
    // Example: with an empty state, principal NONE and script "node_up", an associate action of
    // MOUNT keeps the NFS values, while NONE keeps nothing.
    if (s.state == "up" && s.stage.empty()) {
        if (p == "ACQUIRE" || p == "RELEASE") return Keep::all;
        if (one_of(a.associate, {"MOUNT", "UMOUNT", "RENFS"})) return Keep::nfs_only;
        return Keep::none;
    }
    if (s.state == "up" && s.stage == "complete") return Keep::all;
    if (s.state == "down" && s.stage == "complete") return Keep::all_but_nfs_mounts;
    return Keep::all;
}

// ---- The whole run ------------------------------------------------------------------
Output emit(const Input &in) {
    Output o;
    const Env &env = in.env;
    const Script script = split_script(in.script);
    const Actions a = group_actions(env, in.group);
    o.out += assign("PRINCIPAL_ACTION", a.principal);
    o.out += assign("ASSOCIATE_ACTION", a.associate);
    o.out += assign("AUXILLIARY_ACTION", a.auxiliary);
    o.out += assign("VG_RR_ACTION", a.vg_rr);

    std::vector<std::string> siblings = sibling_nodes(env, in.group);
    std::vector<std::string> nonowners = sibling_nonowner_nodes(env, in.group, siblings, in.facts);
    o.out += siblings.empty() ? "SIBLING_NODES=\n" : assign("SIBLING_NODES", node_list(siblings));
    o.out += clmirror::nonowner_assignment(nonowners);
    std::string field;
    // This prints the group's field as it stands in the environment, without the cut to eight
    // nodes that sibling_nodes applies to the same data.
    o.out += group_field(env.get("SIBLING_ACQUIRING_GROUPS"), env.get("SIBLING_ACQUIRING_NODES_BY_GROUP"), in.group,
                         field)
                 ? assign("SIBLING_ACQUIRING_NODES", field)
                 : "SIBLING_ACQUIRING_NODES=\n";
    o.out += group_field(env.get("SIBLING_RELEASING_GROUPS"), env.get("SIBLING_RELEASING_NODES_BY_GROUP"), in.group,
                         field)
                 ? assign("SIBLING_RELEASING_NODES", field)
                 : "SIBLING_RELEASING_NODES=\n";
    o.out += assign("FOLLOWER_ACTION", a.auxiliary);

    std::vector<ORVEXresource> rows = in.rows;
    // A follower leaves before the file-system table is considered, so a failure to open it is not
    // reported here. Values are blanked and rows kept, which makes the scripts see KIND="" for
    // them.
    if (is_follower(a, script)) {
        for (ORVEXresource &r : rows)
            if (!is_vg_kind(kind_of(r))) r.value[0] = '\0';
        resource_block(rows, in, o);
        o.out += "NFS_HOST=\n";
        return o;
    }

    // A table that could not be opened counts as one without mounts: the error is noted, and
    // exported paths are simply not added as file systems.
    if (!in.fs_opened) o.err += "Error opening the filesystems!: " + in.fs_error + "\n";
    prepare_rows(rows, in.fs_opened ? mount_points(in.fs_table) : std::vector<std::string>{});

    std::string nfs = env.get(nfs_state_name(in.group));
    // The server node is one shell word: a plain name as it stands.
    o.out += "NFS_HOST=" + (nfs == "FALSE" ? std::string() : clcmd::shell_value(env.get(nfs_node_name(in.group)))) + "\n";

    const bool secondary = a.auxiliary == "ACQUIRE_SECONDARY" || a.auxiliary == "RELEASE_SECONDARY";
    // Service labels get their final kind here, before the filter below looks at kinds. For a
    // secondary action the second test overrides the first: the label becomes an NFS mount label
    // if the state is TRUE, and loses its value otherwise.
    for (ORVEXresource &r : rows) {
        if (!is_kind(r, clresource::kServiceLabel)) continue;
        if (is_takeover_label(value_of(r), in.facts))
            clcmd::put(r.name, "TAKEOVER_LABEL");
        else if (nfs == "TRUE")
            clcmd::put(r.name, "NFSMOUNT_LABEL");
        if (secondary) {
            if (nfs == "TRUE")
                clcmd::put(r.name, "NFSMOUNT_LABEL");
            else
                r.value[0] = '\0';
        }
    }
    // This has to come after the label loop, which tests for TRUE. From here on the state is
    // RENFS, for which values_kept answers nfs_only, so a label renamed to TAKEOVER_LABEL above
    // loses its value while NFSMOUNT_LABEL keeps it.
    if (nfs == "TRUE") nfs = "RENFS";
    Keep keep = values_kept(nfs, a, script);
    for (ORVEXresource &r : rows) {
        bool kept = keep == Keep::all || (keep == Keep::nfs_only && is_nfs_kind(kind_of(r))) ||
                    (keep == Keep::all_but_nfs_mounts && !is_kind(r, clresource::kMountFilesystem));
        // The value is emptied and the row is left in place, so the kind is still assigned and
        // overwrites whatever the script's variable held before.
        if (!kept) r.value[0] = '\0';
    }
    resource_block(rows, in, o);
    return o;
}

}  // namespace clbundlevars
