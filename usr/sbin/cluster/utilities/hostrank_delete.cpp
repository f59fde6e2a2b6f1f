// hostrank_delete name ...: removes the dynamic node priority policies
// that no resource row names.
//
// Each name is checked (the policy name rule, the field's width) and looked
// up in turn; a refused, used or missing one is reported and the others
// still go, all in one write.  The cluster handle is not reset.
//
// Statuses: 0 every name removed; 1 usage, or any name not removed; 255 a
// failed database call.
#include "clcmd.h"
#include "clhostrank.h"

namespace {

int run(clcmd::Command &cmd) {
    if (!cmd.options().empty() || cmd.operands().empty()) return cmd.usage();
    int status = clcmd::kOk;
    // Every removal of the run is one write: a run killed half-way leaves
    // every policy or none of them, and a database failure removes none.
    // The removed names are told once they are stored.
    clstage::Stage scope;
    if (scope.begin({&ORVEXnpp_CLASS, &ORVEXresource_CLASS}) != 0) return cmd.db_failed();
    std::vector<std::string> removed_names;
    for (const std::string &operand : cmd.operands()) {
        const char *name = operand.c_str();
        if (!clhostrank::name_ok(cmd.progname(), name)) {
            status = clcmd::kInvalid;
            continue;
        }
        std::vector<ORVEXresource> users;
        if (clcmd::read_objects(&ORVEXresource_CLASS, vyr::crit_equal("value", name).c_str(), users) != 0)
            return cmd.db_failed();
        if (!users.empty()) {
            clcmd::rsay(stderr, 0, "NPP %s is part of resource group %s and cannot be deleted.\n", name,
                         clcmd::text_of(users[0].group).c_str());
            status = clcmd::kInvalid;
            continue;
        }
        int removed = vyr_rm_obj(&ORVEXnpp_CLASS, clhostrank::policy_crit(name).c_str());
        if (removed < 0) return cmd.db_failed();
        if (removed > 0) {
            removed_names.push_back(operand);
        } else {
            clcmd::rsay(stderr, 0, "NPP [%s] does not exist.\n", name);
            status = clcmd::kInvalid;
        }
    }
    if (removed_names.empty()) return status;  // nothing to store: the scope drops its copies
    if (scope.commit() != 0) return cmd.db_failed();
    for (const std::string &name : removed_names)
        clcmd::rsay(stdout, 0, "NPP [%s] has been deleted!\n", name.c_str());
    return status;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"hostrank_delete", run}},
    .purpose = "Removes dynamic node priority policies that no group uses.",
    .options = "",
    .repository = clcmd::kRepoEnvDefault,
    .usage = {CL_CLRESOURCE_CAT, 1, 0, "Usage: %s <NPP_name1> {<NPP_name2>...}\n"},
    .path_must_exist = true,
})
