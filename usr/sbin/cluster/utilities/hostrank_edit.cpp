// hostrank_edit -n name [-N new_name] [-D description] [-v variable]
//               [-c condition] [-d vyrdir]: changes a dynamic node priority
// policy (ORVEXnpp).
//
// Prints the values it was given, checks everything, then prints what it
// sets and changes the policy.  A rename carries the new name into the
// groups' NODE_PRIORITY_POLICY rows; the change and those rows are one
// write scope.  The cluster handle is not reset.  Options outside the
// option string are ignored; a value not given shows as "".
//
// Statuses: 0; 1 usage, a refused name or value, a new name that exists, a
// policy that does not; 255 a failed database call.
#include "clcmd.h"
#include "clhostrank.h"

namespace {

const char *shown(const char *value) { return value != nullptr ? value : ""; }

void print_values(const char *new_name, const char *description, const char *variable, const char *condition) {
    clcmd::rsay(stdout, 0, "new name: \"%s\"\n", shown(new_name));
    clcmd::rsay(stdout, 0, "description: \"%s\"\n", shown(description));
    clcmd::rsay(stdout, 0, "resource variable: \"%s\"\n", shown(variable));
    clcmd::rsay(stdout, 0, "condition = \"%s\"\n", shown(condition));
}

int run(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    const char *name = nullptr, *new_name = nullptr, *description = nullptr, *variable = nullptr,
               *condition = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'n': name = o.arg; break;
            case 'N': new_name = o.arg; break;
            case 'D': description = o.arg; break;
            case 'v': variable = o.arg; break;
            case 'c': condition = o.arg; break;
            default: break;  // ignored
        }
    }
    clcmd::rputs(stdout, 0, "The arguments were:\n");
    print_values(new_name, description, variable, condition);
    if (name == nullptr || !cmd.operands().empty()) return cmd.usage();
    if (new_name != nullptr && !clhostrank::name_ok(prog, new_name)) return clcmd::kInvalid;
    if (!clcmd::fits(prog, name, clhostrank::kNameWidth) ||
        !clhostrank::values_fit(prog, description, variable, condition))
        return clcmd::kInvalid;
    if (new_name != nullptr && std::strcmp(new_name, name) == 0) new_name = nullptr;

    clstage::Stage scope;
    if (scope.begin({&ORVEXnpp_CLASS, &ORVEXresource_CLASS}) != 0) return cmd.db_failed();
    std::vector<ORVEXnpp> rows;
    if (new_name != nullptr) {
        if (clhostrank::read_policy(new_name, rows) != 0) return cmd.db_failed();
        if (!rows.empty()) {
            clhostrank::already_exists(prog, new_name);
            return clcmd::kInvalid;
        }
    }
    if (clhostrank::read_policy(name, rows) != 0 || rows.empty()) {
        clcmd::rsay(stderr, 0, "[%s] does not exist.\n", name);
        return clcmd::kInvalid;
    }
    clcmd::rputs(stdout, 0, "Setting parameters as follows:\n");
    print_values(new_name, description, variable, condition);
    ORVEXnpp &npp = rows[0];
    if (new_name != nullptr) clcmd::put(npp.name, new_name);
    if (description != nullptr) clcmd::put(npp.description, description);
    if (variable != nullptr) clcmd::put(npp.resource_variable, variable);
    if (condition != nullptr) clcmd::put(npp.condition, condition);
    if (vyr_change_obj(&ORVEXnpp_CLASS, &npp) != 0) return cmd.db_failed();
    // The groups use the policy by its name: they follow the rename.
    if (new_name != nullptr) {
        int renamed = clcmd::rename_resource_values(cmd, clhostrank::kPolicyRows, name, new_name);
        if (renamed == -2) return clcmd::kInvalid;
        if (renamed < 0) return cmd.db_failed();
    }
    if (scope.commit() != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"hostrank_edit", run}},
    .purpose = "Changes a dynamic node priority policy.",
    .options = "n:N:D:v:c:d:",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 0,
              "Usage: %s -n name [-N new_name] [-D decription] -v recource_variable -c condition [-d "
              "VYR_directory]\n"},
    .path_must_exist = true,
})
