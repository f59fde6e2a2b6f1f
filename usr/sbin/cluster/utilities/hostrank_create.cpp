// hostrank_create -n name [-D description] -v resource_variable
//                 -c condition [-d vyrdir]: adds a dynamic node priority
// policy (ORVEXnpp).
//
// The add and the cluster handle reset are one write scope.  Values longer
// than their fields are refused.  Messages go to standard error.
//
// Statuses: 0; 1 usage, a refused name or value, a policy that exists; 255
// a failed database call.
#include "clcmd.h"
#include "clhostrank.h"

namespace {

int run(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    const char *name = nullptr, *description = "", *variable = nullptr, *condition = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'n': name = o.arg; break;
            case 'D': description = o.arg; break;
            case 'v': variable = o.arg; break;
            case 'c': condition = o.arg; break;
            default: return cmd.usage();
        }
    }
    if (!cmd.operands().empty() || name == nullptr || variable == nullptr || condition == nullptr)
        return cmd.usage();
    if (!clhostrank::name_ok(prog, name) || !clhostrank::values_fit(prog, description, variable, condition))
        return clcmd::kInvalid;

    clstage::Stage scope;
    if (scope.begin({&ORVEXnpp_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    std::vector<ORVEXnpp> same;
    if (clhostrank::read_policy(name, same) != 0) return cmd.db_failed();
    if (!same.empty()) {
        clhostrank::already_exists(prog, name);
        return clcmd::kInvalid;
    }
    ORVEXnpp npp{};
    clcmd::put(npp.name, name);
    clcmd::put(npp.description, description);
    clcmd::put(npp.resource_variable, variable);
    clcmd::put(npp.condition, condition);
    if (vyr_add_obj(&ORVEXnpp_CLASS, &npp) < 0) return cmd.db_failed();
    return clcmd::commit_change(cmd, scope, clcmd::rlabel(0, "ORVEXcluster handle reset was not successful.\n"));
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"hostrank_create", run}},
    .purpose = "Adds a dynamic node priority policy.",
    .options = "n:D:v:c:d:",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 0,
              "Usage: %s -n NPP-name [-D NPP-decription] -v recource-variable -c condition [-d VYR-directory]\n"},
    .path_must_exist = true,
})
