// hostopt_show -n node [-c | -s] [-d vyrdir] | -x: prints a node's run-time
// parameters for the event scripts.
//
// Shell assignments (NODE_NAME, VERBOSE_LOGGING "high" or "low" with the
// trace prompt line after "high", DEBUG_LEVEL, LC_ALL), which the scripts
// evaluate: a value of other characters than letters, digits and "_.,:/+@%-"
// is single-quoted, so it is read as itself and never run.  -s prints the
// stored verbose-logging value and no PS4 or LC_ALL line; -c a colon
// record; -x only the trace prompt line, before anything is read.
//
// Statuses: 0; 1 usage, a node without rows; 255 a database failure.
#include "clcmd.h"
#include "clnodeparam.h"

namespace {

// The trace prompt of the event scripts: group, script, optional timer and
// loop marks, line number.
void print_ps4() {
    clcmd::printf_shown("PS4='%s'\n",
                "${GROUPNAME:++$GROUPNAME}:${PROGNAME:-${0##*/}}${PS4_TIMER:+($SECONDS)}${PS4_LOOP:+:$PS4_LOOP}"
                "[${ERRNO:+${PS4_FUNC:-}+}$LINENO] ");
}

int trace_line(clcmd::Command &cmd) {
    for (const clcmd::Option &o : cmd.options())
        if (o.letter == 'x') {
            print_ps4();
            return clcmd::kOk;
        }
    return -1;
}

int run(clcmd::Command &cmd) {
    bool colon = false, stored = false, bad = false;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == 'c') colon = true;
        else if (o.letter == 's') stored = true;
    }
    const char *node = clnodeparam::node_option(cmd, "ncsf", bad);
    if (bad || node == nullptr || !cmd.operands().empty()) return cmd.usage();

    std::vector<ORVEXnode> rows;
    if (clnodeparam::rows_of(node, rows) != 0) return cmd.db_failed();
    if (rows.empty()) {
        clcmd::rsay(stderr, 0, "%s: Node Name %s does not exist.\n", cmd.progname(), node);
        return clcmd::kInvalid;
    }
    if (colon) {
        std::fputs("#VERBOSE_LOGGING:DEBUG_LEVEL\n", stdout);
        for (const ORVEXnode &r : rows)
            if (clnodeparam::is(r, "VERBOSE_LOGGING")) clcmd::printf_shown("%s:", clnodeparam::value_of(r).c_str());
        for (const ORVEXnode &r : rows)
            if (clnodeparam::is(r, "DEBUG_LEVEL")) clcmd::printf_shown("%s", clnodeparam::value_of(r).c_str());
        std::printf("\n");
        return clcmd::kOk;
    }
    clcmd::printf_shown("NODE_NAME=%s\n", clcmd::shell_value(node).c_str());
    for (const ORVEXnode &r : rows) {
        if (!clnodeparam::is(r, "VERBOSE_LOGGING")) continue;
        std::string value = clnodeparam::value_of(r);
        if (stored) {
            clcmd::printf_shown("VERBOSE_LOGGING=%s\n", clcmd::shell_value(value).c_str());
        } else if (value == "high") {
            std::printf("VERBOSE_LOGGING=high\n");
            print_ps4();
        } else {
            std::printf("VERBOSE_LOGGING=low\n");
        }
    }
    for (const ORVEXnode &r : rows)
        if (clnodeparam::is(r, "DEBUG_LEVEL"))
            clcmd::printf_shown("DEBUG_LEVEL=%s\n", clcmd::shell_value(clnodeparam::value_of(r)).c_str());
    if (!stored) std::printf("LC_ALL='C'\n");
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"hostopt_show", run}},
    .purpose = "Prints a node's run-time parameters for the event scripts.",
    .options = "n:d:csf:x",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 0, "Usage: %s -n node [-c] [-d vyrdir] | -x \n"},
    .usage_status = clcmd::kInvalid,
    .early = trace_line,
})
