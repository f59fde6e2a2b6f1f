// bundle_edit -g group [-G newname] [-n nodes] [-y nodes [-z nodes]]
//             [-S startup] [-O fallover] [-B fallback] [-s sitepolicy]
//             [-o vyrdir]
// Changes one resource group: its name, node list, policies and site
// policy.  A new name goes into every row that names the group: the
// parent/child and location dependencies and the group's resource rows.
//
// Every check comes first: a policy change is refused while the group holds
// more than its default attribute rows (6, 7 while its fallover is "FUDNP";
// any policy option above 8), and every change but the rename while the
// group is in a location dependency.  The writes, the handle reset and the
// re-derived topology data are one write scope (a definition the
// re-derivation cannot load or refuses is only reported).  A group without
// resource rows gets neither the reset nor the re-derivation.  Statuses: 0;
// 1 usage and refusals; 255 the database and the site configuration.
#include <cstdio>

#include "clcmd.h"
#include "clgroup.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

using clgroup::kGoOn;

constexpr const char *kFudnp = "FUDNP";
constexpr int kDefaultRows = 6;      // the default attribute rows of a group
constexpr int kDefaultRowsNpp = 7;   // with its NODE_PRIORITY_POLICY row
constexpr int kAnyPolicyRows = 8;    // above: no policy option at all

struct Request {
    const char *group = nullptr, *rename = nullptr, *site = nullptr;
    const char *startup = nullptr, *fallover = nullptr, *fallback = nullptr;
    std::string nodes, primary, secondary;
};

int dependency_refusal(const clcmd::Command &cmd, const char *group) {
    clcmd::rsay(stderr, 260, "%1$s: Resource group %2$s is configured in the resource group dependency "
                             "configuration.  Please delete the group from the dependency configuration prior to "
                             "changing the group.\n",
                 cmd.progname(), group);
    return clcmd::kInvalid;
}

int rows_refusal(const clcmd::Command &cmd, const char *group) {
    clcmd::rsay(stderr, 230, "%1$s: Resource Group %2$s has resources configured.\nConfigured resources must be "
                             "deleted in order to change theresource group behavior policies.\n",
                 cmd.progname(), group);
    return clcmd::kInvalid;
}

// The row limit of a real policy change, by the fallover policy in force.
int row_limit(const ORVEXgroup &g) {
    return clcmd::text_of(g.fallover_pref) == kFudnp ? kDefaultRowsNpp : kDefaultRows;
}

// The renamed rows of the dependency classes, in the scope.  -1 on a
// database failure; `located` tells whether a location row moved.
int rename_dependencies(const std::string &old, const std::string &renamed, bool &located) {
    located = false;
    std::vector<ORVEXrgdependency> deps;
    std::string crit = vyr::crit_equal("group_parent", old) + " or " + vyr::crit_equal("group_child", old);
    if (clcmd::read_objects(&ORVEXrgdependency_CLASS, crit.c_str(), deps) != 0) return -1;
    for (ORVEXrgdependency d : deps) {
        std::string by = vyr::crit_equal("group_parent", clcmd::text_of(d.group_parent)) + " and " +
                         vyr::crit_equal("group_child", clcmd::text_of(d.group_child));
        if (vyr_rm_obj(&ORVEXrgdependency_CLASS, by.c_str()) < 0) return -1;
        // A row that names the group on both sides takes the new name as
        // its child only.
        if (clcmd::text_of(d.group_child) == old)
            clcmd::put(d.group_child, renamed);
        else
            clcmd::put(d.group_parent, renamed);
        if (vyr_add_obj(&ORVEXrgdependency_CLASS, &d) < 0) return -1;
    }
    std::vector<ORVEXrg_loc_dependency> locs;
    std::string by = vyr::crit_equal("group_name", old);
    if (clcmd::read_objects(&ORVEXrg_loc_dependency_CLASS, by.c_str(), locs) != 0) return -1;
    if (!locs.empty() && vyr_rm_obj(&ORVEXrg_loc_dependency_CLASS, by.c_str()) < 0) return -1;
    for (ORVEXrg_loc_dependency l : locs) {
        clcmd::put(l.group_name, renamed);
        if (vyr_add_obj(&ORVEXrg_loc_dependency_CLASS, &l) < 0) return -1;
    }
    located = !locs.empty();
    return 0;
}

int run(clcmd::Command &cmd) {
    Request r;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'g': r.group = o.arg; break;
            case 'G': r.rename = o.arg; break;
            case 's': r.site = o.arg; break;
            case 'n': r.nodes = o.arg; break;
            case 'S': r.startup = o.arg; break;
            case 'O': r.fallover = o.arg; break;
            case 'B': r.fallback = o.arg; break;
            case 'y': r.primary = o.arg; break;
            case 'z': r.secondary = o.arg; break;
            default: return cmd.usage();
        }
    }
    if (r.group == nullptr) return cmd.usage();

    clgroup::Sites sites;
    // Unlike the add command, both lists may lie in one site.
    const char *one_site =
        "ERROR: Invalid ORVEXsite configuration detected. The site configuration must have "
        "two sites defined, one as primary site for a resource group and other as a "
        "secondary site.\n";
    if (int rc = clgroup::site_lists(sites, one_site, r.primary, r.secondary, clgroup::SameSite::allow, r.nodes);
        rc != kGoOn)
        return rc;
    bool policy = r.startup != nullptr || r.fallover != nullptr || r.fallback != nullptr;
    if ((r.rename == nullptr && r.site == nullptr && !policy && r.nodes.empty()) || !cmd.operands().empty())
        return cmd.usage();

    // The group and its rows are found by the one stored name.
    const std::string old = clgroup::name32(r.group);
    std::vector<ORVEXgroup> found;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, vyr::crit_equal("group", old).c_str(), found) != 0)
        return cmd.db_failed();
    if (found.empty()) {
        clcmd::rsay(stderr, 258, "%1$s: Group name %2$s not found.\n", cmd.progname(), r.group);
        return clcmd::kInvalid;
    }
    ORVEXgroup g = found.front();
    std::vector<ORVEXresource> rows;
    if (clcmd::read_objects(&ORVEXresource_CLASS, vyr::crit_equal("group", old).c_str(), rows) != 0)
        return cmd.db_failed();
    const int count = static_cast<int>(rows.size());

    if (r.rename != nullptr) {
        if (std::strlen(r.rename) > clgroup::kNameMax) {
            clcmd::rsay(stderr, 257, "Group name [%1$s] should not be more than %2$d characters.\n",
                         r.rename, static_cast<int>(clgroup::kNameMax));
            return clcmd::kInvalid;
        }
        if (cl_name_invalid(r.rename) != 0) return clcmd::kInvalid;
        std::vector<ORVEXgroup> taken;
        if (clcmd::read_objects(&ORVEXgroup_CLASS, vyr::crit_equal("group", r.rename).c_str(), taken) != 0)
            return cmd.db_failed();
        if (!taken.empty()) {
            clcmd::rsay(stderr, 250, "%s: Duplicate group name entries not allowed.\n",
                         cmd.progname());
            return clcmd::kInvalid;
        }
        clcmd::put(g.group, r.rename);
    }

    std::vector<ORVEXrg_loc_dependency> locs;
    if (clcmd::read_objects(&ORVEXrg_loc_dependency_CLASS, vyr::crit_equal("group_name", old).c_str(), locs) != 0)
        return cmd.db_failed();
    const bool located = !locs.empty();

    if (policy) {
        if (count > kAnyPolicyRows) {
            clcmd::rsay(stderr, 255, "%1$s: Resource Group %2$s has resources configured.\nConfigured resources "
                                     "must be deleted in order to change a resource group's behavioral polices.\n",
                         cmd.progname(), r.group);
            return clcmd::kInvalid;
        }
        if (located) return dependency_refusal(cmd, r.group);
    }
    if (!r.nodes.empty() && r.nodes != clcmd::text_of(g.nodes)) {
        if (located) return dependency_refusal(cmd, r.group);
        if (r.nodes.size() > clgroup::kNodeListMax) {
            clcmd::rsay(stderr, 253, "%s: Too many characters in node name list.\n", cmd.progname());
            return clcmd::kInvalid;
        }
        std::vector<std::string> cluster_nodes;
        if (clgroup::read_cluster_nodes(cluster_nodes) != 0) return cmd.db_failed();
        int rc = clgroup::check_node_list(cmd.progname(), r.nodes, sites, cluster_nodes);
        if (rc != kGoOn) return rc;
        clcmd::put(g.nodes, r.nodes);
    }
    if (r.startup != nullptr && r.startup != clcmd::text_of(g.startup_pref)) {
        if (count > row_limit(g)) return rows_refusal(cmd, r.group);
        if (located) return dependency_refusal(cmd, r.group);
        clcmd::put(g.startup_pref, r.startup);
    }
    bool drop_npp = false;
    if (r.fallover != nullptr && r.fallover != clcmd::text_of(g.fallover_pref)) {
        if (count > row_limit(g)) return rows_refusal(cmd, r.group);
        drop_npp = clcmd::text_of(g.fallover_pref) == kFudnp;
        if (located) return dependency_refusal(cmd, r.group);
        clcmd::put(g.fallover_pref, r.fallover);
    }
    if (r.fallback != nullptr && r.fallback != clcmd::text_of(g.fallback_pref)) {
        if (count > row_limit(g)) return rows_refusal(cmd, r.group);
        if (located) return dependency_refusal(cmd, r.group);
        clcmd::put(g.fallback_pref, r.fallback);
    }
    if (r.site != nullptr && r.site != clcmd::text_of(g.stype)) {
        if (located) return dependency_refusal(cmd, r.group);
        if (clgroup::site_policy_known(r.site)) clcmd::put(g.stype, r.site);
    }
    const std::string startup = clcmd::text_of(g.startup_pref), fallover = clcmd::text_of(g.fallover_pref),
                      fallback = clcmd::text_of(g.fallback_pref), stype = clcmd::text_of(g.stype);
    int rc = clgroup::validate_policies(cmd.progname(), startup.c_str(), fallover.c_str(), fallback.c_str(),
                                        stype.c_str(), clgroup::OaanText::edit);
    if (rc != kGoOn) return rc;

    // The writes: one scope over the classes that name the group.
    const std::string renamed = r.rename != nullptr ? r.rename : old;
    bool have_rows = false, moved = false;
    clgroup::Derived derived = clgroup::Derived::written;
    {
        std::vector<Class *> classes = {&ORVEXgroup_CLASS, &ORVEXresource_CLASS, &ORVEXrgdependency_CLASS,
                                        &ORVEXrg_loc_dependency_CLASS, &ORVEXcluster_CLASS};
        clgroup::add_derivation_classes(classes);
        clstage::Stage scope;
        if (scope.begin(classes) != 0) return cmd.db_failed();
        if (r.rename != nullptr && rename_dependencies(old, renamed, moved) != 0) return cmd.db_failed();
        std::memset(g.type, 0, sizeof g.type);
        if (vyr_change_obj(&ORVEXgroup_CLASS, &g) != 0) return cmd.db_failed();
        if (drop_npp) {
            std::string npp =
                vyr::crit_equal("group", old) + " and " + vyr::crit_equal("name", "NODE_PRIORITY_POLICY");
            if (vyr_rm_obj(&ORVEXresource_CLASS, npp.c_str()) < 0) return cmd.db_failed();
        }
        if (clcmd::read_objects(&ORVEXresource_CLASS, vyr::crit_equal("group", old).c_str(), rows) != 0)
            return cmd.db_failed();
        have_rows = !rows.empty();
        if (r.rename != nullptr)
            for (ORVEXresource &row : rows) {
                clcmd::put(row.group, renamed);
                if (vyr_change_obj(&ORVEXresource_CLASS, &row) != 0) return cmd.db_failed();
            }
        // The handle tells that the definition changed: it goes with the
        // change, else a kill in between would leave the change unmarked.
        if (have_rows && clresetClusterHandle() != 0) return cmd.reset_failed();
        // So do the topology data derived from the groups.  A group without
        // resource rows leaves them and the handle as they are.
        if (have_rows) derived = clgroup::rederive_topology();
        if (derived == clgroup::Derived::partial) return cmd.db_failed();
        if (scope.commit() != 0) return cmd.db_failed();
    }
    if (moved)
        clcmd::rsay(stderr, 259, "WARNING: The resource group %1$s is configured in resource group dependency "
                                 "configuration. The new name will be updated automatically in the resource group "
                                 "dependency configurations.\n",
                     old.c_str());
    if (derived == clgroup::Derived::not_written) clgroup::report_not_derived();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"bundle_edit", run}},
    .purpose = "Changes a resource group: its name, node list and policies.",
    .options = "o:g:G:s:n:S:O:B:y:z:",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_CLRESOURCE_CAT, 1, 256, "Usage: %s -g resource_group [-o vyrdir] [-G new_name] (-n node_name ...)\n"},
    .usage_status = clcmd::kInvalid,
})
