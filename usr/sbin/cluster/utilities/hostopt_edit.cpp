// hostopt_edit -n node [-d vyrdir] NAME=VALUE ...: sets a node's run-time
// parameters, VERBOSE_LOGGING and DEBUG_LEVEL, one row per value.
//
// Only the attributes the command line names are replaced, so the node's
// VERBOSE_LOGGING row, which is its entry in the node list, stays unless a
// new one is given; it takes exactly one value.  "DEBUG_LEVEL=" removes the
// debug level.  Other attributes and values longer than their field are
// refused.  The rows change in one write scope.  The cluster handle is not
// reset.
//
// Statuses: 0; 1 usage, a node without rows, a refused attribute or value;
// 255 a database failure.
#include "clcmd.h"
#include "clnodeparam.h"

namespace {

int run(clcmd::Command &cmd) {
    bool bad = false;
    const char *node = clnodeparam::node_option(cmd, "n", bad);
    if (bad || node == nullptr || cmd.operands().empty()) return cmd.usage();
    clnodeparam::Editor ed;
    ed.attributes = {"VERBOSE_LOGGING", "DEBUG_LEVEL"};
    ed.one_value = "VERBOSE_LOGGING";
    return clnodeparam::edit(cmd, node, ed);
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"hostopt_edit", run}},
    .purpose = "Sets a node's run-time parameters (verbose logging, debug level).",
    .options = "d:n:",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 0, "Usage: %s -n node [-d vyrdir] NAME=VALUE [NAME=VALUE ...]\n"},
    .usage_status = clcmd::kInvalid,
})
