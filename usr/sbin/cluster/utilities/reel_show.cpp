// reel_show [-c] [-h] [-n name] [-o vyrdir]: lists the tape resources, in
// name order: labelled, or with -c one colon line each (-h: a header line
// first).
//
// Statuses: 0; 1 usage, nothing to list; 255 a directory the database
// refuses, a failed read.
#include <algorithm>

#include "clcmd.h"
#include "clreel.h"

namespace {

// Reads the tape resources, either the whole class or the one picked by name, sorts them in memory
// and prints each in one of two layouts. Control runs straight down: options, database read, empty
// check, sort, output. Each early exit hands back its own status, so nothing reaches standard
// output unless the read succeeded and found at least one row.
int run(clcmd::Command &cmd) {
    clcmd::ListOptions opt;
    if (!clcmd::list_options(cmd, opt)) return cmd.usage();
    const char *name = opt.name;
    const bool colon = opt.colon, header = opt.header;
    std::vector<ORVEXtape> tapes;
    // The string made by tape_crit is a temporary that lives until the whole condition has been
    // evaluated, so the pointer from c_str() stays valid for the call. A null criterion asks for
    // all rows.
    if (clcmd::read_objects(&ORVEXtape_CLASS, name != nullptr ? clreel::tape_crit(name).c_str() : nullptr, tapes) !=
        0)
        return cmd.db_failed();
    if (tapes.empty()) {
        if (name == nullptr)
            clcmd::rputs(stderr, 0, "#No tape resources exist.\n");
        else
            clcmd::rsay(stderr, 0, " [%s] does not exist.\n", name);
        return clcmd::kInvalid;
    }
    // The comparison is bounded by the size of the field, so it never reads past the array. Rows
    // with equal names keep the order in which they were read.
    std::stable_sort(tapes.begin(), tapes.end(), [](const ORVEXtape &a, const ORVEXtape &b) {
        return std::strncmp(a.tape_resource_name, b.tape_resource_name, sizeof a.tape_resource_name) < 0;
    });
    // Without -c the header request has no effect.
    if (colon && header) std::puts("#Name:Description:Device:Start_sync:Stop_sync:Start_script:Stop_script");
    for (const ORVEXtape &t : tapes) {
        const std::string tape = clcmd::text_of(t.tape_resource_name), description = clcmd::text_of(t.description),
                          device = clcmd::text_of(t.device_name), start = clcmd::text_of(t.start_script_name),
                          stop = clcmd::text_of(t.stop_script_name);
        // The colon form prints the two synchronous fields as raw numbers, while the labelled form
        // turns any nonzero value into the word Synchronous.
        if (colon) {
            clcmd::printf_shown("%s:%s:%s:%d:%d:%s:%s\n", tape.c_str(), description.c_str(), device.c_str(),
                        t.start_synchronous, t.stop_synchronous, start.c_str(), stop.c_str());
            continue;
        }
        clcmd::printf_shown("%s\n", tape.c_str());
        clcmd::rsay(stdout, 0, "Description = [%s]\n", description.c_str());
        clcmd::rsay(stdout, 0, "Device = [%s]\n", device.c_str());
        std::fputs(t.start_synchronous != 0 ? clcmd::rlabel(0, "Synchronous tape start processing.\n")
                                            : clcmd::rlabel(0, "Asynchronous tape start processing.\n"),
                   stdout);
        std::fputs(t.stop_synchronous != 0 ? clcmd::rlabel(0, "Synchronous tape stop processing.\n")
                                           : clcmd::rlabel(0, "Asynchronous tape stop processing.\n"),
                   stdout);
        clcmd::rsay(stdout, 0, "start script = [%s]\n", start.c_str());
        clcmd::rsay(stdout, 0, "stop script  = [%s]\n", stop.c_str());
    }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"reel_show", run}},
    .purpose = "Lists the tape resources.",
    .options = "n:o:ch",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_CLRESOURCE_CAT, 1, 0, "Usage: %s [-c] [-h] [-n name] [-o vyrdir]\n"},
    .path_must_exist = true,
})
