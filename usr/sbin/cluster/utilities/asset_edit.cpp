// asset_edit -a|-d|-c -g group -n value [-m new_value] -t kind
// Adds, removes or changes one resource row of a group, or (a kind that
// begins with PARTICIPATING_NODE) adds or removes one node of the group's
// node list.  No per-value checks: it writes what it is given.
//
// An add is skipped when the group already holds the value for that kind;
// a new row takes its id by the id rule of the resource rows.  A node added
// must be a node of the cluster, named whole, and the list keeps at most
// eight.  Values keep the width of their field and longer ones are refused.
// The writes and the handle reset are one write scope.  Messages go to
// standard output, the database's to standard error.  Statuses: 0; 1 usage
// and refusals; 255 the database, a row to remove that is not there, fewer
// than four options.
#include <cstdio>
#include <cstring>

#include "clcmd.h"
#include "clgroup.h"
#include "cl_objects.h"
#include "clresource.h"
#include "orvex_classes.h"

namespace {

namespace R = clresource;
using clgroup::kGoOn;

constexpr int kFewOptions = 4;  // fewer options than this: usage, 255

struct Request {
    char action = 0;
    std::string group, value, kind, new_value;
    bool have_group = false, have_value = false, have_kind = false, have_new = false;
};

void print_usage(const char *) {
    clcmd::rputs(stdout, 290,
                 "usage:asset_edit -a|-d|-c -g group_name -n resource_name\n\t\t [-m new_resource_name] "
                 "-t type\n");
}

// The database's text (vyr_err_func) and 255.
int db_failed() {
    std::fprintf(stderr, "vyr_err_func(): %s\n", clcmd::db_text());
    return clcmd::kFailed;
}

bool node_kind(const std::string &kind) { return kind.compare(0, std::strlen(R::kParticipatingNode), R::kParticipatingNode) == 0; }

// The group object, or a message (number, the text with its criterion or
// group) and false.
int read_group(const std::string &group, ORVEXgroup &g, bool &found) {
    std::vector<ORVEXgroup> groups;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, vyr::crit_equal("group", group).c_str(), groups) != 0) return -1;
    found = !groups.empty();
    if (found) g = groups.front();
    return 0;
}

// Replaces the group object by its changed copy (update_group_vyr).
int update_group(const std::string &group, const ORVEXgroup &g) {
    if (vyr_rm_obj(&ORVEXgroup_CLASS, vyr::crit_equal("group", group).c_str()) < 0) {
        clcmd::rputs(stdout, 299, "update_group_vyr():Error in update_group_vyr(): \n");
        return db_failed();
    }
    if (vyr_add_obj(&ORVEXgroup_CLASS, &g) < 0) {
        clcmd::rputs(stdout, 299, "update_group_vyr():Error in update_group_vyr(): \n");
        return db_failed();
    }
    return kGoOn;
}

// The cluster's nodes and sites, read before the scope opens.
struct Cluster {
    clgroup::Sites sites;
    std::vector<std::string> nodes;
};

int add_node(const clcmd::Command &cmd, const Request &r, const Cluster &cluster) {
    ORVEXgroup g{};
    bool found = false;
    if (read_group(r.group, g, found) != 0) return db_failed();
    if (!found) {
        clcmd::rsay(stdout, 297, "add_group_vyr(): Could not find object with [%s]\n",
                    vyr::crit_equal("group", r.group).c_str());
        return clcmd::kFailed;
    }
    std::vector<std::string> nodes = clgroup::words(clcmd::text_of(g.nodes));
    for (const std::string &n : nodes)
        if (n == r.value) return kGoOn;  // already a node of the group
    const std::string list = clcmd::text_of(g.nodes).empty() ? r.value : clcmd::text_of(g.nodes) + " " + r.value;
    int rc = clgroup::check_node_list(cmd.progname(), list, cluster.sites, cluster.nodes);
    if (rc != kGoOn) return rc;
    if (list.size() >= sizeof g.nodes) {
        clcmd::rsay(stderr, 253, "%s: Too many characters in node name list.\n", cmd.progname());
        return clcmd::kInvalid;
    }
    clcmd::put(g.nodes, list);
    return update_group(r.group, g);
}

int remove_node(const Request &r) {
    ORVEXgroup g{};
    bool found = false;
    if (read_group(r.group, g, found) != 0) return db_failed();
    if (!found) {
        clcmd::rsay(stdout, 302, "del_group_vyr(): Could not find object with [group = %s]\n", r.group.c_str());
        return clcmd::kFailed;
    }
    std::string list;
    for (const std::string &n : clgroup::words(clcmd::text_of(g.nodes)))
        if (n != r.value) list += (list.empty() ? "" : " ") + n;
    clcmd::put(g.nodes, list);
    return update_group(r.group, g);
}

std::string row_crit(const std::string &group, const std::string &kind, const std::string &value) {
    return vyr::crit_equal("group", group) + " and " + vyr::crit_equal("name", kind) + " and " +
           vyr::crit_equal("value", value);
}

int add_row(const Request &r, const std::string &value) {
    std::vector<ORVEXresource> same;
    if (clcmd::read_objects(&ORVEXresource_CLASS, row_crit(r.group, r.kind, value).c_str(), same) != 0)
        return db_failed();
    if (!same.empty()) return kGoOn;  // the group holds it already
    std::vector<ORVEXresource> current;
    int highest = 0;
    if (R::read_rows(r.group, current) != 0 || R::highest_id(highest) != 0) return db_failed();
    R::RowList list(r.group, R::IdRule(current, highest));
    list.append(r.kind, value);
    if (vyr_add_obj(&ORVEXresource_CLASS, &list.rows().front()) < 0) {
        clcmd::rputs(stdout, 294, "add_res_grp():Error in add_res_grp(): \n");
        return db_failed();
    }
    return kGoOn;
}

int remove_row(const Request &r) {
    const std::string crit = row_crit(r.group, r.kind, r.value);
    std::vector<ORVEXresource> rows;
    if (clcmd::read_objects(&ORVEXresource_CLASS, crit.c_str(), rows) != 0) return db_failed();
    if (rows.empty()) return clcmd::kFailed;  // nothing to remove: no message
    if (vyr_rm_obj(&ORVEXresource_CLASS, crit.c_str()) < 0) {
        clcmd::rputs(stdout, 295, "del_res_grp():Error in add_res_grp(): \n");
        return db_failed();
    }
    return kGoOn;
}

int too_long(const clcmd::Command &cmd, const std::string &what, size_t width) {
    clcmd::rsay(stdout, 169, "%1$s: Error: The length of the %2$s field is > %3$d.\n", cmd.progname(),
                what.c_str(), static_cast<int>(width));
    return clcmd::kInvalid;
}

int run(clcmd::Command &cmd) {
    Request r;
    int actions = 0;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'a':
            case 'd':
            case 'c':
                r.action = static_cast<char>(o.letter);
                ++actions;
                break;
            case 'g': r.group = o.arg, r.have_group = true; break;
            case 'n': r.value = o.arg, r.have_value = true; break;
            case 'm': r.new_value = o.arg, r.have_new = true; break;
            case 't': r.kind = o.arg, r.have_kind = true; break;
            default: return cmd.usage();
        }
    }
    if (actions > 1) return cmd.usage();
    if (static_cast<int>(cmd.options().size()) < kFewOptions) {
        print_usage(cmd.progname());
        return clcmd::kFailed;
    }
    if (r.action == 0) {
        clcmd::rsay(stdout, 292, "asset_edit(): Unknown option [%c]\n", '?');
        return clcmd::kFailed;
    }
    if (!r.have_group || !r.have_value || !r.have_kind || (r.action == 'c' && !r.have_new) || !cmd.operands().empty())
        return cmd.usage();
    if (r.group.size() > R::kGroupMax) return too_long(cmd, r.group, R::kGroupMax + 1);
    if (r.kind.size() > R::kKindMax) return too_long(cmd, r.kind, R::kKindMax + 1);
    for (const std::string *v : {&r.value, &r.new_value})
        if (v->size() > R::kValueMax) return too_long(cmd, r.kind, R::kValueMax + 1);

    const bool nodes = node_kind(r.kind);
    Cluster cluster;
    if (nodes && r.action == 'a' &&
        (clgroup::read_sites(cluster.sites) != 0 || clgroup::read_cluster_nodes(cluster.nodes) != 0))
        return db_failed();

    clstage::Stage scope;
    if (scope.begin({&ORVEXresource_CLASS, &ORVEXgroup_CLASS, &ORVEXcluster_CLASS}) != 0) return db_failed();
    int rc = kGoOn;
    if (r.action == 'a')
        rc = nodes ? add_node(cmd, r, cluster) : add_row(r, r.value);
    else if (r.action == 'd')
        rc = nodes ? remove_node(r) : remove_row(r);
    else {
        rc = remove_row(r);
        if (rc == kGoOn) rc = add_row(r, r.new_value);
    }
    if (rc != kGoOn) return rc;
    if (clresetClusterHandle() != 0) return db_failed();
    if (scope.commit() != 0) return db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"asset_edit", run}},
    .purpose = "Adds, removes or changes one resource of a resource group, or one node of its node list.",
    .options = "adcg:n:m:t:",
    .repository = clcmd::kRepoEnvDefault,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
    .path_error = {CL_CLRESOURCE_CAT, 1, 291, "asset_edit():Error in bundle_createres(): \n"},
})
