// appliance_show -n node [-c] [-d vyrdir]: prints a node's console
// addresses and managed system.
//
// Shell assignments (NODE_NAME, one ZRK_IP per address, MANAGED_SYSTEM),
// which the event scripts evaluate: a value of other characters than
// letters, digits and "_.,:/+@%-" is single-quoted, so it is read as itself
// and never run.  -c: the addresses separated by blanks, ':' and the
// managed system.  ZRK_FAMILY is not printed.
//
// Statuses: 0; 1 usage, a node without rows; 255 a database failure.
#include "clcmd.h"
#include "clnodeparam.h"

namespace {

int run(clcmd::Command &cmd) {
    bool colon = false, bad = false;
    for (const clcmd::Option &o : cmd.options())
        if (o.letter == 'c') colon = true;
    const char *node = clnodeparam::node_option(cmd, "ncsf", bad);
    if (bad || node == nullptr || !cmd.operands().empty()) return cmd.usage();

    std::vector<ORVEXnode> rows;
    if (clnodeparam::rows_of(node, rows) != 0) return cmd.db_failed();
    if (rows.empty()) {
        clcmd::rsay(stderr, 0, "%s: Node Name %s does not exist.\n", cmd.progname(), node);
        return clcmd::kInvalid;
    }
    if (colon) {
        std::string addresses, managed;
        for (const ORVEXnode &r : rows) {
            if (clnodeparam::is(r, "ZRK_IP")) addresses += (addresses.empty() ? "" : " ") + clnodeparam::value_of(r);
            if (clnodeparam::is(r, "MANAGED_SYSTEM")) managed += clnodeparam::value_of(r);
        }
        clcmd::printf_shown("#zrk:managed_system\n%s:%s\n", addresses.c_str(), managed.c_str());
        return clcmd::kOk;
    }
    clcmd::printf_shown("NODE_NAME=%s\n", clcmd::shell_value(node).c_str());
    for (const ORVEXnode &r : rows)
        if (clnodeparam::is(r, "ZRK_IP")) clcmd::printf_shown("ZRK_IP=%s\n", clcmd::shell_value(clnodeparam::value_of(r)).c_str());
    for (const ORVEXnode &r : rows)
        if (clnodeparam::is(r, "MANAGED_SYSTEM"))
            clcmd::printf_shown("MANAGED_SYSTEM=%s\n", clcmd::shell_value(clnodeparam::value_of(r)).c_str());
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"appliance_show", run}},
    .purpose = "Prints a node's console addresses and managed system.",
    .options = "n:d:csf:",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 0, "Usage: %s -n node [-c] [-d vyrdir] \n"},
    .usage_status = clcmd::kInvalid,
})
