// hostrank_delete name ...: removes the dynamic node priority policies
// that no resource row names.
//
// Each name is checked (the policy name rule, the field's width) and looked
// up in turn; a refused, used or missing one is reported and the others
// still go.  The cluster handle is not reset.
//
// Statuses: 0 every name removed; 1 usage, or any name not removed; 255 a
// failed database call.
#include "clcmd.h"
#include "clhostrank.h"

namespace {

int run(clcmd::Command &cmd) {
    if (!cmd.options().empty() || cmd.operands().empty()) return cmd.usage();
    int status = clcmd::kOk;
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
            clcmd::rsay(stdout, 0, "NPP [%s] has been deleted!\n", name);
        } else {
            clcmd::rsay(stderr, 0, "NPP [%s] does not exist.\n", name);
            status = clcmd::kInvalid;
        }
    }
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
