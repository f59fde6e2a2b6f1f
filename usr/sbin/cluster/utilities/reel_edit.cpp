// reel_edit -n tape [-N new name] [-d device] [-s 0|1] [-S 0|1]
//           [-D description] [-p start script] [-P stop script] [-o vyrdir]:
// changes a tape resource (ORVEXtape).
//
// Values are checked as reel_create checks them (the name rule applies to
// -N); a leading '=' of -D, -p and -P is dropped, and the device is stored
// as given.  A rename carries the new name into the groups'
// SHARED_TAPE_RESOURCES rows; the change, those rows and the cluster handle
// reset are one write scope.  Options outside the option string are
// ignored.  Messages go to standard error.
//
// Statuses: 0; 1 usage, a refused value, a new name that exists, a tape
// that does not; 255 a directory the database refuses, a failed database
// call.
#include "clcmd.h"
#include "clreel.h"

namespace {

struct Request {
    const char *name = nullptr, *new_name = nullptr, *device = nullptr, *description = nullptr;
    const char *start_script = nullptr, *stop_script = nullptr, *start_sync = nullptr, *stop_sync = nullptr;
};
Request g_request;

const char *without_equal(const char *value) { return *value == '=' ? value + 1 : value; }

// The options, in the order given, before the directory is selected.
int early(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    Request &rq = g_request;
    for (const clcmd::Option &o : cmd.options()) {
        int width = clreel::kPathWidth;
        const char *value = o.arg;
        const char **slot = nullptr;
        switch (o.letter) {
            case 'n': slot = &rq.name; width = clreel::kNameWidth; break;
            case 'N':
                if (*value == '\0') return cmd.usage();
                if (!clreel::name_ok(prog, value)) return clcmd::kInvalid;
                rq.new_name = value;
                continue;
            case 'd': slot = &rq.device; break;
            case 'D': slot = &rq.description; value = without_equal(value); width = clreel::kDescriptionWidth; break;
            case 'p': slot = &rq.start_script; value = without_equal(value); break;
            case 'P': slot = &rq.stop_script; value = without_equal(value); break;
            case 's': rq.start_sync = value; continue;
            case 'S': rq.stop_sync = value; continue;
            default: continue;  // ignored
        }
        if (!clcmd::fits(prog, value, width)) return clcmd::kInvalid;
        *slot = value;
    }
    const char *dir = cmd.repository_option();
    if (dir != nullptr && !clcmd::fits(prog, dir, clreel::kDirectoryWidth)) return clcmd::kInvalid;
    if (rq.name == nullptr || !cmd.operands().empty()) return cmd.usage();
    return -1;
}

int run(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    const Request &rq = g_request;
    clstage::Stage scope;
    if (scope.begin({&ORVEXtape_CLASS, &ORVEXresource_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    std::vector<ORVEXtape> rows;
    if (rq.new_name != nullptr) {
        if (clcmd::read_objects(&ORVEXtape_CLASS, clreel::tape_crit(rq.new_name).c_str(), rows) != 0)
            return cmd.db_failed();
        if (!rows.empty()) {
            clcmd::rsay(stderr, 0, "%s: Tape Resource %s already exists.  Duplicate entries not allowed.\n",
                         prog, rq.new_name);
            return clcmd::kInvalid;
        }
    }
    if (clcmd::read_objects(&ORVEXtape_CLASS, clreel::tape_crit(rq.name).c_str(), rows) != 0 || rows.empty()) {
        clcmd::rsay(stderr, 0, "Tape Resource [%s] does not exist.\n", rq.name);
        return clcmd::kInvalid;
    }
    ORVEXtape &tape = rows[0];
    if (rq.new_name != nullptr) clcmd::put(tape.tape_resource_name, rq.new_name);
    if (rq.description != nullptr) clcmd::put(tape.description, rq.description);
    if (rq.device != nullptr) clcmd::put(tape.device_name, rq.device);
    if (rq.start_sync != nullptr) tape.start_synchronous = clreel::flag_of(rq.start_sync);
    if (rq.stop_sync != nullptr) tape.stop_synchronous = clreel::flag_of(rq.stop_sync);
    if (rq.start_script != nullptr) clcmd::put(tape.start_script_name, rq.start_script);
    if (rq.stop_script != nullptr) clcmd::put(tape.stop_script_name, rq.stop_script);
    if (vyr_change_obj(&ORVEXtape_CLASS, &tape) != 0) return cmd.db_failed();
    // The groups name the tape by its name: they follow the rename.
    if (rq.new_name != nullptr &&
        clcmd::rename_resource_values(cmd, clreel::kTapeRows, rq.name, rq.new_name) < 0)
        return cmd.db_failed();
    return clcmd::commit_change(cmd, scope, clcmd::rlabel(0, "ORVEXcluster handle reset was not successful.\n"));
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"reel_edit", run}},
    .purpose = "Changes a tape resource.",
    .options = "o:n:d:D:s:S:p:P:N:",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_CLRESOURCE_CAT, 1, 0,
              "Usage: %s -n tape resource [-N new resource name] [-d device] [-s (0|1) ] [-S (0|1)] [-D "
              "description] [-p start script] [-P stop script] [-o VYR]\n"},
    .path_must_exist = true,
    .early = early,
})
