// The event scripts' view of one resource group (bundlevars_emit): every
// decision as a pure function over the event's environment, the group's
// resource rows and what the repository holds, so that tables of cases
// drive them without a repository.
//
// The output is shell text that the event scripts evaluate as root: every
// value stands inside double quotes with '\', '"', '$' and '`' escaped
// (clcmd::dquote_inner), the NFS server node as one shell word, and rows
// whose kind is not a shell name are left out.  Ordinary values print byte
// for byte.
#ifndef CLBUNDLEVARS_H
#define CLBUNDLEVARS_H

#include <map>
#include <string>
#include <vector>

#include "orvex_classes.h"

namespace clbundlevars {

// ---- The event's environment ----------------------------------------------
// Variables as the event scripts set them; one not set counts as empty.
struct Env {
    std::map<std::string, std::string> vars;
    std::string get(const std::string &name) const;
};

// The names the command reads: the fixed ones, and the per-group ones
// ("NFS_" and "NFSNODE_" followed by the group's name).
extern const char *const kEnvNames[];
std::string nfs_state_name(const std::string &group);
std::string nfs_node_name(const std::string &group);

// ---- Script name ------------------------------------------------------------
// "<event>_<state>[_<third>[_<fourth>]]": the stage is the third part when
// that is "complete", else the fourth; a missing part is empty.
struct Script {
    std::string event, state, stage;
};
Script split_script(const std::string &name);

// ---- Actions ----------------------------------------------------------------
// An abbreviation expanded ("A" ACQUIRE, "R" RELEASE, ...); any other word
// as it stands.
std::string expand_action(const std::string &word);

struct Actions {
    std::string principal, associate, auxiliary, vg_rr;
};
// The group's words of PRINCIPAL_ACTIONS, ASSOCIATE_ACTIONS and
// AUXILLIARY_ACTIONS at its position in RESOURCE_GROUPS (empty when the
// group is not listed or a list has no word there), and the volume-group
// action that follows from them.
Actions group_actions(const Env &env, const std::string &group);
std::string vg_rr_action(const std::string &principal, const std::string &auxiliary);

// ---- Sibling nodes ------------------------------------------------------------
// The group's field of a node-list-by-group variable: the field whose number
// is the group's position in the group list (fields separated by ':', empty
// ones not counted).  False when the group has none.
bool group_field(const std::string &groups, const std::string &by_group, const std::string &group,
                 std::string &field);
// The first eight node names of a field.
std::vector<std::string> field_nodes(const std::string &field);

// What the repository holds for the command (only the fields it uses).
struct Site {
    std::string name;
    std::vector<std::string> nodes;
};
struct Adapter {
    std::string ip_label, network, sitename;
};
struct Network {
    std::string name, alias;
};
struct Facts {
    int groups_found = 0;             // ORVEXgroup objects of the group's name
    std::string group_nodes;          // of the first one
    std::string startup_pref;
    int clusters_found = 0;
    std::string cluster_node;         // ORVEXcluster nodename
    std::vector<Site> sites;          // database order
    bool adapters_readable = true;
    std::vector<Adapter> adapters;
    std::vector<Network> networks;
};

// The site holding node in its node list (the first in database order), or
// "" for none.
std::string site_of(const Facts &facts, const std::string &node);

// The group's sibling nodes, less the acquiring and releasing ones.
std::vector<std::string> sibling_nodes(const Env &env, const std::string &group);
// The nodes of the first sibling node's site that take part in the group
// and are neither siblings nor acquiring nor releasing it.
std::vector<std::string> sibling_nonowner_nodes(const Env &env, const std::string &group,
                                                const std::vector<std::string> &siblings, const Facts &facts);

// ---- The group's role in the event ---------------------------------------------
// The follower case: principal and associate action both "NONE" or
// "SUSTAIN", in an event other than "reconfig".
bool is_follower(const Actions &actions, const Script &script);

// ---- Resource rows ----------------------------------------------------------
bool is_vg_kind(const std::string &kind);
bool is_nfs_kind(const std::string &kind);
// The kinds always listed, in their order (33).
extern const char *const kFixedKinds[];
extern const size_t kFixedKindCount;

// The mount points of a file-system table in stanza form: each line (read
// in pieces of at most 999 characters) that after leading blanks and tabs
// is not blank, does not start with '*' and ends, but for white space, in
// ':'.
std::vector<std::string> mount_points(const std::string &table);
// value is the mount point or lies below it.
bool is_subdir(const std::string &value, const std::string &mount);

// Adds a FILESYSTEM row for every exported directory that lies in a mount
// point (none when the group mounts all), puts the NFS version 4 server
// first among the applications, and sorts the rows (clresource::sort_rows).
void prepare_rows(std::vector<ORVEXresource> &rows, const std::vector<std::string> &mounts);

// A service label that another node takes over without an alias.
bool is_takeover_label(const std::string &label, const Facts &facts);

// Which values a run prints (step by the NFS state and the actions).
enum class Keep { all, nfs_only, none, all_but_nfs_mounts };
Keep values_kept(const std::string &nfs_state, const Actions &actions, const Script &script);

// ---- The whole run ----------------------------------------------------------
struct Input {
    std::string group, script;
    Env env;
    std::vector<ORVEXresource> rows;   // the group's ORVEXresource rows
    Facts facts;
    bool fs_opened = true;            // the file-system table could be read
    std::string fs_table;             // its text
    std::string fs_error;             // else the system's error text
};
struct Output {
    std::string out, err;             // standard output and standard error
};
Output emit(const Input &in);

}  // namespace clbundlevars

#endif
