// bundle_create -g group -S startup -O fallover -B fallback -n nodes
//               [-s sitepolicy] [-y nodes [-z nodes]] [-A type] [-K key]
//               [-o vyrdir]
// Adds one resource group: one ORVEXgroup object with its node list, its
// three policies and its site policy, then marks the configuration changed
// (cluster handle 0).
//
// With two sites defined, -y and -z name the nodes of the group's primary
// and secondary site and make the node list ("<-y> <-z>"); with one site no
// group can be added.  Every check comes before the write; the add and the
// handle reset are one write, so a failed reset leaves no group behind.
// Statuses: 0; 1 usage and most refusals; 255 the database, the site
// configuration and the policy combinations marked so.
#include <cstdio>

#include "clcmd.h"
#include "clgroup.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

using clgroup::kGoOn;

struct Request {
    const char *group = nullptr;
    std::string site, nodes, primary, secondary, qa_type, qa_key;
    const char *startup = nullptr, *fallover = nullptr, *fallback = nullptr;
};

// An application-assistant value too long for its field is reported and
// dropped; the group is added without it.
void assistant_value(std::string &into, const char *value, size_t max, const char *text) {
    if (std::strlen(value) > max) {
        clcmd::rsay(stderr, clgroup::kNoNumber, text, value, static_cast<int>(max));
        return;
    }
    into = value;
}

int run(clcmd::Command &cmd) {
    Request r;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'g': r.group = o.arg; break;
            case 's': r.site = o.arg; break;
            case 'n': r.nodes = o.arg; break;
            case 'S': r.startup = o.arg; break;
            case 'O': r.fallover = o.arg; break;
            case 'B': r.fallback = o.arg; break;
            case 'y': r.primary = o.arg; break;
            case 'z': r.secondary = o.arg; break;
            case 'A':
                assistant_value(r.qa_type, o.arg, sizeof(ORVEXgroup::qa_type) - 1,
                                "ERROR: Quill Assistant Type: %s must be less than %d characters.\n");
                break;
            case 'K':
                assistant_value(r.qa_key, o.arg, sizeof(ORVEXgroup::qa_key) - 1,
                                "ERROR: Quill Assistant Key: %s must be less than %d characters.\n");
                break;
            default: return cmd.usage();
        }
    }
    // Words after the options are ignored.

    clgroup::Sites sites;
    const char *one_site =
        "Invalid ORVEXsite configuration detected. The site configuration must have two "
        "sites defined, one as primary site for a resource group and other as a secondary "
        "site.\n";
    if (int rc = clgroup::site_lists(sites, one_site, r.primary, r.secondary, clgroup::SameSite::refuse, r.nodes);
        rc != kGoOn)
        return rc;

    if (r.group == nullptr || r.nodes.empty()) return cmd.usage();
    if (cl_name_invalid(r.group) != 0) return clcmd::kInvalid;
    if (r.site.empty()) r.site = "ignore";

    const std::string name = clgroup::name32(r.group);
    std::vector<ORVEXgroup> found;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, vyr::crit_equal("group", name).c_str(), found) != 0)
        return cmd.db_failed();
    if (!found.empty()) {
        clcmd::rsay(stderr, 221, "%s: Resource Group %s already exists.  Duplicate entries not allowed.\n",
                     cmd.progname(), r.group);
        return clcmd::kInvalid;
    }

    int rc = clgroup::validate_policies(cmd.progname(), r.startup, r.fallover, r.fallback, r.site.c_str());
    if (rc != kGoOn) return rc;

    if (r.nodes.size() > clgroup::kNodeListMax) {
        clcmd::rsay(stderr, 223, "%s: Too many characters in node name list.\n", cmd.progname());
        return clcmd::kInvalid;
    }
    std::vector<std::string> cluster_nodes;
    if (clgroup::read_cluster_nodes(cluster_nodes) != 0) return cmd.db_failed();
    rc = clgroup::check_node_list(cmd.progname(), r.nodes, sites, cluster_nodes);
    if (rc != kGoOn) return rc;

    ORVEXgroup g{};
    clcmd::put(g.group, name);
    clcmd::put(g.stype, clgroup::site_policy_known(r.site.c_str()) ? r.site : "ignore");
    clcmd::put(g.nodes, r.nodes);
    clcmd::put(g.startup_pref, r.startup);
    clcmd::put(g.fallover_pref, r.fallover);
    clcmd::put(g.fallback_pref, r.fallback);
    clcmd::put(g.qa_type, r.qa_type);
    clcmd::put(g.qa_key, r.qa_key);

    clstage::Stage scope;
    if (scope.begin({&ORVEXgroup_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    if (vyr_add_obj(&ORVEXgroup_CLASS, &g) < 0) return cmd.db_failed();
    if (clresetClusterHandle() != 0 || scope.commit() != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"bundle_create", run}},
    .purpose = "Adds a resource group: its nodes in priority order and its start-up, fallover and fallback policies.",
    .options = "o:g:s:n:S:O:B:y:z:A:K:",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_CLRESOURCE_CAT, 1, 228,
              "Usage: %s -g resource_group -S statup_policy -O fallover_policy -B fallback_policy  [-o vyrdir] -n "
              "nodes ...\n"},
    .usage_status = clcmd::kInvalid,
})
