// asset_delete [-d vyrdir] -g group
// Removes every resource row of a group and resets the cluster handle, as
// one write scope.  Statuses: 0 (also when nothing was left to remove); 1
// usage and a group without rows; 255 the database.
#include <cstdio>

#include "clcmd.h"
#include "cl_objects.h"
#include "clresource.h"
#include "orvex_classes.h"

namespace {

namespace R = clresource;

int run(clcmd::Command &cmd) {
    const char *group = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter != 'g') return cmd.usage();
        group = o.arg;
    }
    if (group == nullptr || !cmd.operands().empty()) return cmd.usage();

    std::vector<ORVEXresource> rows;
    if (R::read_rows(group, rows) != 0) return cmd.db_failed();
    if (rows.empty()) {
        clcmd::rsay(stderr, 258, "%1$s: Group name %2$s not found.\n", cmd.progname(), group);
        return clcmd::kInvalid;
    }
    clstage::Stage scope;
    if (scope.begin({&ORVEXresource_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    if (vyr_rm_obj(&ORVEXresource_CLASS, R::group_crit(group).c_str()) < 0) return cmd.db_failed();
    if (clresetClusterHandle() != 0 || scope.commit() != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"asset_delete", run}},
    .purpose = "Removes every resource of a resource group.",
    .options = "d:g:",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 285, "Usage: %s [-d vyrdir] [-g group] \n"},
    .usage_status = clcmd::kInvalid,
})
