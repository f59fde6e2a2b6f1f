// reel_delete [-o vyrdir] ( [-n] tape | -A ): removes a tape resource, or
// every one, with the groups' SHARED_TAPE_RESOURCES rows that name it.
//
// The name follows the tape name rule before it is looked up.  The tape
// rows, the group rows and the cluster handle reset are one write scope:
// a failure leaves both classes as they were.  Messages go to standard
// error.
//
// Statuses: 0; 1 usage, a refused name, no such tape; 255 a directory the
// database refuses, a failed database call.
#include "clcmd.h"
#include "clreel.h"

namespace {

int run(clcmd::Command &cmd) {
    const char *name = nullptr;
    bool all = false;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == 'n' && name == nullptr) name = o.arg;
        else if (o.letter == 'A') all = true;
        else return cmd.usage();
    }
    const auto &ops = cmd.operands();
    if (ops.size() > 1 || (!ops.empty() && (name != nullptr || all))) return cmd.usage();
    if (!ops.empty()) name = ops[0].c_str();
    if ((name == nullptr) == !all || (name != nullptr && *name == '\0')) return cmd.usage();
    if (name != nullptr && !clreel::name_ok(cmd.progname(), name)) return clcmd::kInvalid;

    clstage::Stage scope;
    if (scope.begin({&ORVEXtape_CLASS, &ORVEXresource_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    int removed = vyr_rm_obj(&ORVEXtape_CLASS, all ? "" : clreel::tape_crit(name).c_str());
    if (removed < 0) return cmd.db_failed();
    if (removed == 0) {
        if (all)
            clcmd::rputs(stderr, 0, "#No tape resources exist.\n");
        else
            clcmd::rsay(stderr, 0, "Tape Resource [%s] does not exist.\n", name);
        return clcmd::kInvalid;
    }
    if (vyr_rm_obj(&ORVEXresource_CLASS, clreel::rows_crit(all ? nullptr : name).c_str()) < 0)
        return cmd.db_failed();
    return clcmd::commit_change(cmd, scope, clcmd::rlabel(0, "ORVEXcluster handle reset was not successful.\n"));
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"reel_delete", run}},
    .purpose = "Removes a tape resource, or all, with the group rows that name it.",
    .options = "An:o:",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_CLRESOURCE_CAT, 1, 0, "Usage: %s [-o vyrdir] ( [-n] Tape Resource name | -A]\n"},
    .path_must_exist = true,
})
