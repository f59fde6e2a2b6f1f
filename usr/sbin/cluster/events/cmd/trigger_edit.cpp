// trigger_edit [-i nodeName] [-O eventname] [-e new name] [-d description]
//   [-f catalogue] [-m msgno] [-t setno] [-s script] [-n notify] [-b pre]
//   [-a post] [-r recovery] [-c count] [-o vyrdir] [eventname]
// Changes one event definition: the stored event is removed and the changed
// copy added.  The notify, pre-event, post-event and recovery commands
// become exactly what the command line gives (absent: empty).
//
// Locally the removal and the additions are one write scope: a refusal
// after the removal leaves the event as stored, with its object id.  With
// -i they are separate requests to the node's gvyrd: a refused change adds
// the saved copy back, and a failed restore is reported.
//
// Statuses: 0; 1 usage, set-up and validation failures, a failed handle
// reset; 255 a refused -a, -b, -n or -r value; the event library's code of
// a failed call.
#include <cstdio>
#include <cstdlib>

#include "clevcmd.h"
#include "cl_objects.h"

namespace {

constexpr int kRefusedValue = 255;

// Adds the saved copy back after a refused change through gvyrd.
void restore(gvyr_t handle, const clcmd::Command &cmd, ORVEXevent &saved) {
    if (clev_add(handle, &saved) == 0) return;
    clcmd::say(stderr, CL_EVENTS_CAT, 1, 32, "%s: The event %s could not be restored: %s", cmd.progname(), saved.name,
                 clev_msg());
}

// Both usage lines name the program.
void print_usage(const char *prog) {
    clcmd::say(stderr, CL_EVENTS_CAT, 1, 28, "Usage: %s [-i nodeName] [-e new-eventname] [-d description]\n\t[-f NLSCatalogfile] [-m "
                                    "CatalogMessageNo] [-t CatalogSetNo]\n\t[-s event command script] [-n notify script] [-b pre event "
                                    "script]\n\t[-a post event script] [-r recovery script] [-c recovery count]\n\t[-o vyrdir] "
                                    "Eventname\nOr:\nUsage: %s [-i nodeName] [-O Eventname] [-e new-eventname]\n\t[-d description] [-f "
                                    "NLSCatalogfile] [-m CatalogMessageNo]\n\t[-t CatalogSetNo]  [-s event command script] [-n notify "
                                    "script]\n\t[-b pre event script] [-a post event script] [-r recovery script]\n\t[-c recovery count] "
                                    "[-o vyrdir]\n",
                 prog, prog);
}

int run(clcmd::Command &cmd) {
    clevcmd::EventOptions e;
    const char *old_name = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == 'O') {
            old_name = o.arg;
            continue;
        }
        if (!e.take(o)) return cmd.usage();
        // Command names are checked as they come, before anything is read.
        switch (o.letter) {
            case 'a':
            case 'b':
                if (clevcmd::cl_event_invalid(o.arg) || clevcmd::cl_val_no_path(o.arg)) return kRefusedValue;
                break;
            case 'n':
            case 'r':
                if (clevcmd::cl_event_invalid(o.arg)) return kRefusedValue;
                break;
            default: break;
        }
    }
    size_t next = 0;
    if (old_name == nullptr && !cmd.operands().empty()) old_name = cmd.operands()[next++].c_str();
    if (next != cmd.operands().size()) return cmd.usage();
    if (old_name == nullptr || old_name[0] == '\0') {
        clcmd::catputs(stderr, CL_EVENTS_CAT, 1, 24, "Must specify event name\n");
        return cmd.usage();
    }
    if (!e.fits()) return cmd.usage();

    gvyr_t handle = nullptr;
    if (int status = clevcmd::setup(cmd, e, &handle); status != 0) return status;
    char *prog = const_cast<char *>(cmd.progname());

    int found = 0;
    ORVEXevent *stored = clev_get(handle, const_cast<char *>(old_name), &found);
    if (stored == nullptr) {
        if (clev_errno != 0) {
            clev_perror(prog);
            return clev_errno;
        }
        return clev_db_failed(clevcmd::where(cmd, e), handle, "\n");
    }
    ORVEXevent saved = *stored, changed = *stored;
    std::free(stored);

    // Locally everything up to the handle reset is one scope.
    clstage::Stage scope;
    if (handle == nullptr && scope.begin({&ORVEXevent_CLASS, &ORVEXcluster_CLASS}) != 0)
        return clev_db_failed(clevcmd::where(cmd, e), handle, "\n");

    if (clev_del(handle, saved.name) != 0) {
        clev_perror(prog);
        return clev_errno;
    }

    if (e.name != nullptr) clevcmd::set(changed.name, e.name);
    if (e.desc != nullptr && e.desc[0] != '\0') clevcmd::set(changed.desc, e.desc);
    if (e.setno != nullptr) changed.setno = static_cast<int16_t>(std::atoi(e.setno));
    if (e.msgno != nullptr) changed.msgno = static_cast<int16_t>(std::atoi(e.msgno));
    if (e.cmd != nullptr) clevcmd::set(changed.cmd, e.cmd);
    if (e.catalog != nullptr) clevcmd::set(changed.catalog, e.catalog);
    clevcmd::set(changed.notify, e.notify);
    clevcmd::set(changed.pre, e.pre);
    clevcmd::set(changed.post, e.post);
    clevcmd::set(changed.recv, e.recv);
    if (e.count != nullptr) {
        int count = std::atoi(e.count);
        if (count >= 0) changed.count = static_cast<int16_t>(count);
    }

    if (changed.recv[0] == '\0' && changed.count > 0) {
        clcmd::catputs(stderr, CL_EVENTS_CAT, 1, 31,
                       "A recovery counter greater than zero cannot be specified without\na recovery "
                       "command.\n");
        if (handle != nullptr) restore(handle, cmd, saved);
        return clcmd::kInvalid;
    }
    if (changed.recv[0] != '\0' && changed.count <= 0) changed.count = 1;

    if (clev_add(handle, &changed) != 0) {
        clev_perror(prog);
        int code = clev_errno;
        if (handle != nullptr) restore(handle, cmd, saved);
        return code;
    }

    int clusters = 0;
    ORVEXcluster *cluster = clgetcluster(nullptr, &clusters);
    std::free(cluster);
    const bool reset_failed = clusters > 0 && clresetClusterHandle() == -1;
    // The event stays changed even when the reset fails.
    if (handle == nullptr && scope.commit() != 0) return clev_db_failed(clevcmd::where(cmd, e), handle, "\n");
    if (reset_failed) {
        clcmd::catputs(stderr, CL_EVENTS_CAT, 1, clevcmd::kNoNumber, "ORVEXcluster handle reset was not successful.\n");
        return clcmd::kInvalid;
    }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"trigger_edit", run}},
    .purpose = "Changes an event.",
    .options = "i:e:d:f:m:t:s:n:b:a:r:c:o:O:",
    .repository = clcmd::kRepoSelected,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
})
