// trigger_drop [-i nodeName] [-o vyrdir] [-a] eventname ...
// Removes the named events (each in turn; a missing one is reported and the
// run goes on), or with -a every event.  The cluster handle is not reset.
// Statuses: 0, also when some named events do not exist; 1 usage and
// set-up failures; the event library's code of another failure.
#include <cstdio>

#include "clevcmd.h"

namespace {

int run(clcmd::Command &cmd) {
    clevcmd::EventOptions e;
    bool all = false;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == 'a')
            all = true;
        else if ((o.letter != 'i' && o.letter != 'o') || !e.take(o))
            return cmd.usage();
    }
    gvyr_t handle = nullptr;
    if (int status = clevcmd::setup(cmd, e, &handle); status != 0) return status;
    char *prog = const_cast<char *>(cmd.progname());

    if (all) {
        if (clev_del(handle, nullptr) == 0) return clcmd::kOk;
        clev_perror(prog);
        return clev_errno;
    }
    if (cmd.operands().empty()) return cmd.usage();
    for (const std::string &name : cmd.operands()) {
        int rc = clev_del(handle, const_cast<char *>(name.c_str()));
        if (rc == 0) continue;
        if (rc == CLEV_E_NOMATCH) {
            clev_perror(const_cast<char *>(name.c_str()));
            continue;
        }
        clev_perror(prog);
        return rc;
    }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"trigger_drop", run}},
    .purpose = "Removes events.",
    .options = "i:o:a",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_EVENTS_CAT, 103, 3, "Usage: %s [-i nodeName] [-o vyrdir] [-a] eventname ...\n"},
    .usage_status = clcmd::kInvalid,
})
