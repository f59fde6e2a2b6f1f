// hbtune_show [-d dir] [-c]: lists the topology daemon's tuning (the first
// ORVEXwulksvcs object), spaced or in the colon form (-c).
//
// Directory: -d, else VYRDIR unless it is empty or "/etc/objrepos", else
// "/etc/kw/objrepos".  Statuses: 0; 1 for a usage error; 255 when the class
// is missing or empty.
#include <vector>

#include "clcmd.h"
#include "clhb.h"
#include "orvex_classes.h"

namespace {

int run(clcmd::Command &cmd) {
    bool colon = false;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter != 'c') return cmd.usage();
        colon = true;
    }
    std::vector<ORVEXwulksvcs> tuning;
    if (clcmd::read_objects(&ORVEXwulksvcs_CLASS, "", tuning) != 0 || tuning.empty()) {
        std::fputs(clhb::kNoTuning, stderr);
        return clcmd::kFailed;
    }
    clhb::print_tuning(tuning.front(), colon, true);
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"hbtune_show", run}},
    .purpose = "Lists the heartbeat layer's tuning.",
    .options = "d:c",
    .repository = clcmd::kRepoOptDNotOs,
    .usage = {CL_UTILITIES_CAT, 1, 272, "Usage:\n\t%s [-d vyrdir] [-c]\n"},
    .usage_status = clcmd::kInvalid,
    .init_error = {CL_UTILITIES_CAT, 1, 0, "hbtune_show: vyr_initialize() failed\n"},
})
