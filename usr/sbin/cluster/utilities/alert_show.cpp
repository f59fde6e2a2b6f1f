// alert_show [-m method] [-s] [-p]
// Lists the notification methods' names; with -m one method, readable or
// (-s) colon-separated without a final newline; -p the default message
// file, at once.  The stored texts are shown with their control
// characters escaped (clcmd::shown).  Statuses: 0; 1 usage and database failures, a missing
// method.
#include <cstdio>

#include "clalert.h"

namespace {

int run(clcmd::Command &cmd) {
    if (!clalert::set_directory()) return clcmd::kInvalid;
    const char *const kVyrget = "Cannot vyrget %s, Error = %d";
    if (cmd.arg_count() < 2) {
        std::vector<ORVEXpager> all;
        if (clalert::read_methods(all) != 0) {
            clcmd::usay(stderr, 8, 3, kVyrget, "ORVEXpager", vyrerrno);
            return clcmd::kInvalid;
        }
        for (const ORVEXpager &m : all) clcmd::printf_shown("%s\n", m.methodname);
        return clcmd::kOk;
    }
    const char *method = nullptr;
    bool colon = false;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'm': method = o.arg; break;
            case 's': colon = true; break;
            case 'p': clcmd::printf_shown("#FILENAME:\n%s", CL_PAGER_SAMPLE_FILE); return clcmd::kOk;
            default: return cmd.usage();
        }
    }
    if (method == nullptr) return cmd.usage();
    std::vector<ORVEXpager> found;
    if (clalert::read_methods(found, vyr::crit_equal("methodname", method)) != 0) {
        clcmd::usay(stderr, 8, 3, kVyrget, "ORVEXpager", vyrerrno);
        return clcmd::kInvalid;
    }
    if (found.empty()) {
        clcmd::usay(stderr, 8, 9, "Method '%s' doesn't exist in the VYR\n", method);
        return clcmd::kInvalid;
    }
    const ORVEXpager &m = found[0];
    if (colon) {
        std::printf("#METHOD:DESCRIPTION:NODES:NUMBER:FILENAME:EVENTS:RETRIES:TIMEOUT\n");
        clcmd::printf_shown("%s:%s:%s:%s:%s:%s:%d:%d", m.methodname, m.desc, m.nodename, m.dialnum, m.filename,
                    m.eventname, m.retrycnt, m.timeout);
    } else {
        clcmd::printf_shown("Methodname = %s\nDescription = %s\nNodename = %s\nDialnum = %s\nFilename = %s\nEventname = "
                    "%s\nRetrycnt = %d\nTimeout = %d\n",
                    m.methodname, m.desc, m.nodename, m.dialnum, m.filename, m.eventname, m.retrycnt, m.timeout);
    }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"alert_show", run}},
    .purpose = "Lists the notification methods, or one method in full.",
    .options = "m:sp",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_UTILITIES_CAT, 8, 8, "Usage: %s [-m <method>] [-s] [-p]\n"},
    .usage_status = clcmd::kInvalid,
})
