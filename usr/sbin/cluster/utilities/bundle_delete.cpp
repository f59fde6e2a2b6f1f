// bundle_delete -g group [-o vyrdir] [-s] [-D]
// Removes one resource group with its resource rows and its application-
// assistant metadata, closes the gap it leaves in the serial acquisition
// and release order, marks the configuration changed and re-derives the
// topology data.
//
// A group in a location dependency is refused; one in a parent/child
// dependency too, unless -s, which removes those dependency rows with the
// group.  The metadata removed are the rows of the group's own application
// (application_id equal to the group's key, for a group made by an
// assistant), never those of an application another group still names.
// -D traces that removal on standard error.  The writes and the
// re-derivation are one write scope: a definition the re-derivation cannot
// load or refuses is only reported, a database failure while it stores
// leaves everything as it was.  Statuses: 0; 1 usage and refusals; 255 the
// database.
#include <cstdio>

#include "clcmd.h"
#include "clgroup.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

struct Request {
    const char *group = nullptr;
    bool skip_parent_child = false;
    bool trace = false;
};

int refusal(const clcmd::Command &cmd, const char *group) {
    clcmd::rsay(stderr, 284, "%1$s: ERROR: The resource group %2$s is configured in the resource group dependency "
                             "configuration.  Please delete the group from the dependency configuration prior to "
                             "removing the group.",
                 cmd.progname(), group);
    return clcmd::kInvalid;
}

// Whether any row of cls matches.  -1 on a database failure, else 0 or 1.
int any(Class *cls, const std::string &crit) {
    listinfo info{};
    void *list = vyr_get_list(cls, crit.c_str(), &info, 1, 1);
    if (list == reinterpret_cast<void *>(-1)) return -1;
    if (list == nullptr) return 0;
    vyr_free_list(list, &info);
    return 1;
}

// The criterion of the group's assistant metadata, or "" when it has none
// of its own: an assistant's group carries its type and key, and the rows
// of the application are those whose id is that key, unless another group
// carries the same key.  -1 on a database failure.
int metadata_criterion(const ORVEXgroup &g, std::string &crit) {
    crit.clear();
    std::string type = clcmd::text_of(g.qa_type), key = clcmd::text_of(g.qa_key);
    if (type.empty() || key.empty()) return 0;
    std::vector<ORVEXgroup> sharing;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, vyr::crit_equal("qa_key", key).c_str(), sharing) != 0) return -1;
    for (const ORVEXgroup &o : sharing)
        if (o._id != g._id) return 0;
    crit = vyr::crit_equal("application_id", key);
    return 0;
}

int run(clcmd::Command &cmd) {
    Request r;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'g': r.group = o.arg; break;
            case 's': r.skip_parent_child = true; break;
            case 'D': r.trace = true; break;
            default: return cmd.usage();
        }
    }
    if (r.group == nullptr) return cmd.usage();

    const std::string name = clgroup::name32(r.group);
    const std::string by_group = vyr::crit_equal("group", name);
    std::vector<ORVEXgroup> found;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, by_group.c_str(), found) != 0) return cmd.db_failed();
    if (found.empty()) {
        clcmd::rsay(stderr, 258, "%1$s: Group name %2$s not found.\n", cmd.progname(), r.group);
        return clcmd::kInvalid;
    }
    const ORVEXgroup g = found.front();

    int in = any(&ORVEXrg_loc_dependency_CLASS, vyr::crit_equal("group_name", name));
    if (in < 0) return cmd.db_failed();
    if (in > 0) return refusal(cmd, r.group);
    const std::string parent = vyr::crit_equal("group_parent", name), child = vyr::crit_equal("group_child", name);
    if (!r.skip_parent_child) {
        for (const std::string &crit : {parent, child}) {
            in = any(&ORVEXrgdependency_CLASS, crit);
            if (in < 0) return cmd.db_failed();
            if (in > 0) return refusal(cmd, r.group);
        }
    }
    std::string metadata;
    if (metadata_criterion(g, metadata) != 0) return cmd.db_failed();

    // The scope names only the classes this removal changes.
    std::vector<Class *> classes = {&ORVEXgroup_CLASS, &ORVEXcluster_CLASS, &ORVEXresource_CLASS};
    if (!metadata.empty()) classes.push_back(&ORVEXqa_metadata_CLASS);
    if (r.skip_parent_child) classes.push_back(&ORVEXrgdependency_CLASS);
    clgroup::add_derivation_classes(classes);
    clstage::Stage scope;
    if (scope.begin(classes) != 0) return cmd.db_failed();
    if (!metadata.empty()) {
        if (r.trace)
            clcmd::fprintf_shown(stderr, "%s: removing ORVEXqa_metadata objects: %s\n", cmd.progname(), metadata.c_str());
        if (vyr_rm_obj(&ORVEXqa_metadata_CLASS, metadata.c_str()) < 0 && r.trace)
            clcmd::fprintf_shown(stderr, "%s: removing ORVEXqa_metadata objects failed: %s\n", cmd.progname(),
                         clcmd::db_text());
    }
    if (vyr_rm_obj(&ORVEXgroup_CLASS, by_group.c_str()) < 0) return cmd.db_failed();

    // Close the gap the group leaves in the serial orders.
    const int acq = g.acq_order, rel = g.rel_order;
    std::vector<ORVEXgroup> rest;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, nullptr, rest) != 0) return cmd.db_failed();
    for (ORVEXgroup &o : rest) {
        bool moved = false;
        if (acq != 0 && o.acq_order > acq) --o.acq_order, moved = true;
        if (rel != 0 && o.rel_order > rel) --o.rel_order, moved = true;
        if (moved && vyr_change_obj(&ORVEXgroup_CLASS, &o) != 0) return cmd.db_failed();
    }
    if (clresetClusterHandle() != 0) return cmd.db_failed();
    if (vyr_rm_obj(&ORVEXresource_CLASS, by_group.c_str()) < 0) return cmd.db_failed();
    // Dependencies that -s let pass would name a group that is gone.
    if (r.skip_parent_child && vyr_rm_obj(&ORVEXrgdependency_CLASS, (parent + " or " + child).c_str()) < 0)
        return cmd.db_failed();
    const clgroup::Derived derived = clgroup::rederive_topology();
    if (derived == clgroup::Derived::partial) return cmd.db_failed();
    if (scope.commit() != 0) return cmd.db_failed();
    clcmd::rsay(stderr, 282, "%1$s: Group name %2$s removed from ORVEXgroup Class.\n", cmd.progname(),
                 r.group);
    if (derived == clgroup::Derived::not_written) clgroup::report_not_derived();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"bundle_delete", run}},
    .purpose = "Removes a resource group with its resources.",
    .options = "Do:g:s",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_CLRESOURCE_CAT, 1, 283, "Usage: %s -g resource_group [-o vyrdir]\n"},
    .usage_status = clcmd::kInvalid,
})
