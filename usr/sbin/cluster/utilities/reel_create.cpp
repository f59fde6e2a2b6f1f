// reel_create -n tape -d device [-s 0|1] [-S 0|1] [-D description]
//             [-p start script] [-P stop script] [-o vyrdir]: adds a tape
// resource (ORVEXtape).
//
// Every value is checked against its field while the options are read, and
// the name against the tape name rule, before the database is touched.  A
// device that does not begin with '/' is stored under "/dev/".  The add and
// the cluster handle reset are one write scope.  Options outside the
// option string are ignored.  Messages go to standard error.
//
// Statuses: 0; 1 usage, a refused value, a tape that exists, a directory
// the database refuses; 255 a failed database call.
#include "clcmd.h"
#include "clreel.h"

namespace {

ORVEXtape g_tape;

// The options, in the order given, before the directory is selected.  A
// status, or -1 to go on with g_tape filled.
int early(clcmd::Command &cmd) {
    const char *prog = cmd.progname();
    if (cmd.arg_count() == 1) return cmd.usage();
    ORVEXtape &tape = g_tape;
    tape.start_synchronous = tape.stop_synchronous = 1;
    const char *name = nullptr;
    std::string device;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'n':
                if (!clreel::name_ok(prog, o.arg)) return clcmd::kInvalid;
                name = o.arg;
                break;
            case 'd':
                if (!clcmd::fits(prog, o.arg, clreel::kPathWidth)) return clcmd::kInvalid;
                device = o.arg;
                break;
            case 'D':
                if (!clcmd::fits(prog, o.arg, clreel::kDescriptionWidth)) return clcmd::kInvalid;
                clcmd::put(tape.description, o.arg);
                break;
            case 'p':
            case 'P':
                if (!clcmd::fits(prog, o.arg, clreel::kPathWidth)) return clcmd::kInvalid;
                clcmd::put(o.letter == 'p' ? tape.start_script_name : tape.stop_script_name, o.arg);
                break;
            case 's': tape.start_synchronous = clreel::flag_of(o.arg); break;
            case 'S': tape.stop_synchronous = clreel::flag_of(o.arg); break;
            default: break;  // ignored
        }
    }
    if (!cmd.operands().empty()) return cmd.usage();
    if (name == nullptr || *name == '\0') {
        clcmd::rsay(stderr, 0, "%s : Tape Resource name is required\n", prog);
        return clcmd::kInvalid;
    }
    // The stored device must fit as well once "/dev/" is in front of it.
    if (!device.empty() && device[0] != '/') device = "/dev/" + device;
    if (!clcmd::fits(prog, device.c_str(), clreel::kPathWidth)) return clcmd::kInvalid;
    clcmd::put(tape.device_name, device);
    clcmd::put(tape.tape_resource_name, name);
    const char *dir = cmd.repository_option();
    if (dir != nullptr && !clcmd::fits(prog, dir, clreel::kDirectoryWidth)) return clcmd::kInvalid;
    return -1;
}

int run(clcmd::Command &cmd) {
    const ORVEXtape &tape = g_tape;
    const std::string name = clcmd::text_of(tape.tape_resource_name);
    clstage::Stage scope;
    if (scope.begin({&ORVEXtape_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    std::vector<ORVEXtape> same;
    if (clcmd::read_objects(&ORVEXtape_CLASS, clreel::tape_crit(name).c_str(), same) != 0 || !same.empty()) {
        clcmd::rsay(stderr, 0, "%s: Tape Resource %s already exists.  Duplicate entries not allowed.\n",
                     cmd.progname(), name.c_str());
        return clcmd::kInvalid;
    }
    if (vyr_add_obj(&ORVEXtape_CLASS, &tape) < 0) return cmd.db_failed();
    return clcmd::commit_change(cmd, scope, clcmd::rlabel(0, "ORVEXcluster handle reset was not successful.\n"));
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"reel_create", run}},
    .purpose = "Adds a tape resource.",
    .options = "n:d:D:s:S:p:P:o:",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_CLRESOURCE_CAT, 1, 0,
              "Usage: %s -n tape resource -d device [-s (0|1) ] [-S (0|1)] [-D description] [-p start script] [-P "
              "stop script] [-o VYR]\n"},
    .path_error = {CL_CLRESOURCE_CAT, 1, 0, "%s: Can not open VYR\n"},
    .path_status = clcmd::kInvalid,
    .path_must_exist = true,
    .early = early,
})
