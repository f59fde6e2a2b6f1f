// sentinel_delete [-d vyrdir] name1[ name2[ name3]]...
// Removes application monitors by name, each with its handle reset as one
// write; the NFS version 4 monitor is refused, a missing one reported.
// Statuses: 0 every name removed; 1 usage, a missing directory, any name
// refused or missing (the others are still removed); 255 the repository.
#include <cstdio>
#include <string>

#include "clapp.h"
#include "clcmd.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

int run(clcmd::Command &cmd) {
    for (const clcmd::Option &o : cmd.options())
        if (o.letter == '?') return cmd.usage();
    if (cmd.operands().empty()) return cmd.usage();
    const char *prog = cmd.progname();
    int status = clcmd::kOk;
    for (const std::string &name : cmd.operands()) {
        if (name == clresource::kNfsv4Monitor) {
            clcmd::rsay(stderr, 453, "%s: The monitor \"%s\" can not be removed.\n", prog, name.c_str());
            status = clcmd::kInvalid;
            continue;
        }
        // One name removes the rows of that one monitor, whatever it holds.
        clstage::Stage scope;
        if (scope.begin({&ORVEXmonitor_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
        int removed = vyr_rm_obj(&ORVEXmonitor_CLASS, clapp::monitor_crit(name).c_str());
        clapp::trace(stderr, "%s: %s: %d rows removed\n", prog, clapp::monitor_crit(name).c_str(), removed);
        if (removed < 0) return cmd.db_failed();
        if (removed == 0) {
            clcmd::rsay(stderr, 369, "%s:  The monitor \"%s\" does not exist.\n", prog, name.c_str());
            status = clcmd::kInvalid;
            continue;
        }
        if (clresetClusterHandle() == -1 || scope.commit() != 0) return cmd.db_failed();
        clcmd::rsay(stderr, 370, "%s:  Monitor \"%s\" removed.\n", prog, name.c_str());
    }
    return status;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"sentinel_delete", run}},
    .purpose = "Removes application monitors.",
    .options = "d:",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 367, "Usage: %s [-d vyrdir]  name1[ name2[ name3]]...\n"},
    .usage_status = clcmd::kInvalid,
    .path_error = {CL_CLRESOURCE_CAT, 1, 351, "%s failure:  The VYR directory %s does not exist.\n"},
    .path_status = clcmd::kInvalid,
    .path_must_exist = true,
})
