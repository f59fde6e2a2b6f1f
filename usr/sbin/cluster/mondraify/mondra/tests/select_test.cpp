// Which rows run: the mode matrix, the -f file and the changed-class rule,
// on the check fixture with every row given a function.
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "mondra_checks.h"

using namespace mondra_test;

namespace {

void noop(global_data *) {}

// Gives every row a function (rows without one never run).
void give_functions() {
    // The table ends at the row whose check_type is CHECK_TYPE_END. The loop index is the row
    // number that later tests print, such as 13 or 36.
    for (int i = 0; verification_checks[i].check_type != CHECK_TYPE_END; ++i)
        verification_checks[i].verification_check_func = noop;
}

// The types of the rows that run, and of those whose collectors are asked.
void print_running_types() {
    // Sets reduce many rows to one entry per type and sort them, so the expected text "1 8 63"
    // does not depend on how the rows are ordered in the table.
    std::set<int> runs, asked;
    for (int i = 0; verification_checks[i].check_type != CHECK_TYPE_END; ++i) {
        if (mondra_row_runs(&verification_checks[i])) runs.insert(verification_checks[i].check_type);
        // mondra_row_requested gets the mode mask from its caller, while mondra_row_runs gets only
        // the row. The two answers can differ: in the custom mode with a file, type 8 runs but is
        // not asked for.
        if (mondra_row_requested(&verification_checks[i], mondra_mode_mask()))
            asked.insert(verification_checks[i].check_type);
    }
    std::string r, a;
    for (int t : runs) r += std::to_string(t) + " ";
    for (int t : asked) a += std::to_string(t) + " ";
    // Each number is followed by a space, so the expected strings have one before the bar and one
    // before the newline.
    std::printf("runs %s| asked %s\n", r.c_str(), a.c_str());
}

// Builds the run the tests here start from: one node, no definition, no opened log and the given
// settings. The default body gives the functions first and then prints the types, because without
// functions both lists would be empty. Tests that need other output replace the body, and must
// then call give_functions themselves if they ask which rows run.
CheckRun selection_run(const Settings &s) {
    CheckRun run;
    run.config = node_stanza("node1");
    run.definition = false;
    run.open_log = false;
    run.settings = s;
    run.body = [](global_data *) {
        give_functions();
        print_running_types();
    };
    return run;
}

// One row of each type: base 0, topology 3, general 4, resources 30,
// discovery 67, custom 69.
const char kOneOfEach[] =
    "base.ver_determine_active_cluster\ntopology.ver_topology_initialize\n"
    "general.ver_topology_chk_names\nresource.ver_resource_print_header\n"
    "harvestIP.ver_harvestIP_analyzeIPinfo\ncustom.ver_chk_custom_modules\n";

// Runs each mode once without a file and once with kOneOfEach, which names a row of every type.
// The file can therefore only fail to start a type because the mode disabled it.
TEST(Selection, ModeMatrix) {
    struct Mode {
        const char *name;
        bool topology, resource, custom, harvestIP;
    } modes[] = {
        {"topology", true, false, false, false},
        {"resources", false, true, false, false},
        {"custom", false, false, true, false},
        {"discovery", false, false, false, true},
    };
    struct Want {
        const char *mode;
        bool with_file;
        const char *out;
    } wants[] = {
        {"topology", false, "runs 1 8 63 | asked 1 8 63 \n"},
        {"resources", false, "runs 2 8 63 | asked 2 8 63 \n"},
        {"custom", false, "runs 4 63 | asked 4 63 \n"},
        {"discovery", false, "runs 16 63 | asked 16 63 \n"},
        // A row the file names but whose type the mode disabled does not run.
        {"topology", true, "runs 1 8 63 | asked 1 8 63 \n"},
        {"resources", true, "runs 2 8 63 | asked 2 8 63 \n"},
        // The general rows are not disabled in the custom mode, so a file
        // naming one runs it (without asking for its collectors).
        {"custom", true, "runs 4 8 63 | asked 4 63 \n"},
        {"discovery", true, "runs 16 63 | asked 16 63 \n"},
    };
    for (const Want &w : wants) {
        Settings s;
        // Joins the expectation to its switches by mode name. All four switches are assigned
        // because Settings starts with topology and resources on; a name that matched nothing
        // would silently test that default.
        for (const Mode &m : modes)
            if (std::string(m.name) == w.mode) {
                s.topology = m.topology;
                s.resource = m.resource;
                s.custom = m.custom;
                s.harvestIP = m.harvestIP;
            }
        if (w.with_file) s.check_file = kOneOfEach;
        CheckOutcome o = run_checks(selection_run(s));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.out, w.out) << w.mode << (w.with_file ? " with -f" : "") << "\n" << o.err;
    }
}

// Prints row numbers instead of types. The base rows 0, 1 and 2 run in the discovery test below,
// which has no file, but they are absent here because this file does not name them.
TEST(Selection, FileLimitsTheRowsToThoseNamed) {
    Settings s;  // topology and resources
    s.check_file = "topology.ver_topology_chk_alias\nresource.ver_chk_lvuniq\n";
    CheckRun run = selection_run(s);
    run.body = [](global_data *) {
        give_functions();
        for (int i = 0; verification_checks[i].check_type != CHECK_TYPE_END; ++i)
            if (mondra_row_runs(&verification_checks[i])) std::printf("%d ", i);
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.out, "13 36 ") << o.err;
}

TEST(Selection, DiscoveryRunsOnlyTheBaseAndHarvestRows) {
    Settings s;
    // Both are on by default, so they have to be cleared or their rows would be selected along
    // with the harvest rows.
    s.topology = s.resource = false;
    s.harvestIP = true;
    CheckRun run = selection_run(s);
    run.body = [](global_data *) {
        give_functions();
        for (int i = 0; verification_checks[i].check_type != CHECK_TYPE_END; ++i)
            if (mondra_row_runs(&verification_checks[i])) std::printf("%d ", i);
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.out, "0 1 2 67 68 ") << o.err;
}

// Leaves out give_functions on purpose. Adding both answers over all rows gives one number that
// stays 0 only if no row is selected either way.
TEST(Selection, RowsWithoutAFunctionNeverRun) {
    CheckRun run = selection_run(Settings{});
    run.body = [](global_data *) {
        int runs = 0;
        // The mask 63 has the bits 1, 2, 4, 8, 16 and 32 set, so it covers every type the mode
        // matrix prints. A result of 0 then comes from the unset functions and not from the mask.
        for (int i = 0; verification_checks[i].check_type != CHECK_TYPE_END; ++i)
            runs += mondra_row_runs(&verification_checks[i]) + mondra_row_requested(&verification_checks[i], 63);
        std::printf("%d\n", runs);
    };
    CheckOutcome o = run_checks(run);
    EXPECT_EQ(o.out, "0\n") << o.err;
}

TEST(Selection, CheckFileLines) {
    const std::string alias = "topology.ver_topology_chk_alias";
    const std::string disktype = "resource.ver_chk_disktype";
    // The alias is 31 characters long and fills offsets 120 to 150 of the line, so it lies across
    // byte 127. The 149 fillers after it bring the line to 300 bytes.
    std::string crossing = std::string(120, 'x') + alias + std::string(300 - 120 - alias.size(), 'y');
    struct Case {
        const char *name;
        std::string file;
        const char *want;  // alias, disktype
    } cases[] = {
        {"commented", "#" + alias + "\n", "0 0"},
        {"alone", alias + "\n", "1 0"},
        {"longer line", "run " + alias + "   # the alias check\n", "1 0"},
        {"crossing byte 127 of a 300-byte line", crossing + "\n", "1 0"},
        {"one line holding both", alias + disktype + "\n", "1 1"},
        {"last line without newline", "#x\n" + disktype, "0 1"},
        {"empty file", "", "0 0"},
    };
    for (const Case &c : cases) {
        Settings s;
        s.check_file = c.file;
        CheckRun run = selection_run(s);
        // Asks about both names against the same file. The cases show that a name is found
        // anywhere in a line, even directly followed by another, that a leading # hides the line,
        // and that a # after the name does not.
        run.body = [&](global_data *) {
            std::printf("%d %d", isCheckInExecuteCheckFile(alias.c_str()), isCheckInExecuteCheckFile(disktype.c_str()));
        };
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.out, c.want) << c.name << "\n" << o.err;
    }
}

TEST(Selection, ChangedClassRule) {
    struct Case {
        const char *name;
        std::set<int> changed;  // vyr_id_map ids marked changed, the rest unchanged
        const char *enabled;
    } cases[] = {
        // Only ORVEXdisktype: row 52 and the rows without classes.
        {"disktype", {9}, "0 2 3 14 21 28 30 52 55 67 68 69 73 "},
        // ORVEXresource too: rows 36 and 37 stay and enable their child 35.
        {"disktype and resource", {9, 29},
         "0 2 3 14 18 21 22 28 30 31 32 33 34 35 36 37 38 39 40 41 42 43 44 46 52 53 54 55 56 57 58 60 64 65 67 68 "
         "69 71 73 75 "},
    };
    for (const Case &c : cases) {
        CheckRun run = selection_run(Settings{});
        run.body = [&](global_data *) {
            // An id of 0 ends the map. Every entry gets an explicit state, so the result depends
            // only on the ids listed in the case.
            for (int i = 0; vyr_id_map[i].id != 0; ++i)
                vyr_id_map[i].dcd_modified = c.changed.count(vyr_id_map[i].id) ? VYR_MAP_CHANGED : VYR_MAP_UNCHANGED;
            // Every row starts enabled, so a number missing from the output was switched off by
            // mondra_apply_changed_classes. The class states must already be set when it is
            // called. bRun is read directly afterwards, so the rows need no functions here.
            for (int i = 0; verification_checks[i].check_type != CHECK_TYPE_END; ++i) verification_checks[i].bRun = 1;
            mondra_apply_changed_classes();
            for (int i = 0; verification_checks[i].check_type != CHECK_TYPE_END; ++i)
                if (verification_checks[i].bRun) std::printf("%d ", i);
        };
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.out, c.enabled) << c.name << "\n" << o.err;
    }
}

}  // namespace
