// appliance_edit -n node [-d vyrdir] [NAME=VALUE ...]: sets a node's
// hardware-management-console parameters, ZRK_IP, MANAGED_SYSTEM and
// ZRK_FAMILY, one row per value.
//
// All three are replaced: the node's rows of them are removed, the values of
// the command line added, then one empty ZRK_FAMILY row; without operands
// the console parameters are cleared.  A managed-system name with white
// space is warned about and stored word by word.  Other attributes and
// values longer than their field are refused.  The rows change in one write
// scope.  The cluster handle is not reset.
//
// Statuses: 0; 1 usage, a node without rows, a refused attribute or value;
// 255 a database failure.
#include "clcmd.h"
#include "clnodeparam.h"

namespace {

int run(clcmd::Command &cmd) {
    bool bad = false;
    const char *node = clnodeparam::node_option(cmd, "n", bad);
    if (bad || node == nullptr) return cmd.usage();
    clnodeparam::Editor ed;
    ed.attributes = {"ZRK_IP", "MANAGED_SYSTEM", "ZRK_FAMILY"};
    ed.remove_all = true;
    ed.last_row = "ZRK_FAMILY";
    ed.no_blanks = "MANAGED_SYSTEM";
    return clnodeparam::edit(cmd, node, ed);
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"appliance_edit", run}},
    .purpose = "Sets a node's hardware-management-console parameters.",
    .options = "d:n:",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 0, "Usage: %s -n node [-d vyrdir] NAME=VALUE [NAME=VALUE ...]\n"},
    .usage_status = clcmd::kInvalid,
})
