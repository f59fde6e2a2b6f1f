// Messages, the per-node tally, the summary and the exit status, on the
// check fixture with a test's own check function.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_globals.h"
#include "mondra_msg.h"

using namespace mondra_test;

namespace {

// Nodes node1 and node10, logging into the default directory.
CheckRun base_run(std::function<void(global_data *)> body) {
    CheckRun run;
    run.config = node_stanza("node1") + node_stanza("node10") + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
    run.definition = false;
    // One name is the beginning of the other, so a match on the first letters alone would put
    // errors of node10 on node1.
    run.nodes = {FixtureNode{"node1", {}, {}}, FixtureNode{"node10", {}, {}}};
    run.body = std::move(body);
    return run;
}

// "All=a node1=b node10=c" from the summary in the log.
std::string tally_of(const std::string &log) {
    std::string out;
    for (const char *name : {"All", "node1", "node10"}) {
        char key[32];
        // Padding to ten columns keeps the row of node1 from matching that of node10, and the
        // leading newline ties the match to the start of a line. The count follows at offset 11:
        // one newline plus ten columns.
        std::snprintf(key, sizeof key, "\n%-10s", name);
        size_t at = log.find(key);
        // A missing row gives -1, which keeps it apart from a row that counts zero.
        int count = at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 11);
        out += std::string(out.empty() ? "" : " ") + name + "=" + std::to_string(count);
    }
    return out;
}

// An error counts for each node that an argument names, and for All when none does. The name may
// end at a blank or a comma, but not at a point or a letter: "node1," counts for node1 while
// "node1." goes to All. In "node1x node1" the later whole name does not count either.
TEST(Tally, ErrorsCountForTheNodesTheirArgumentsName) {
    struct Case {
        const char *name;
        std::function<void()> report;
        const char *tally;
    } cases[] = {
        {"name followed by a point", [] { ver_error(99999, "Node %s\n", "node1."); }, "All=1 node1=0 node10=0"},
        {"name followed by a blank", [] { ver_error(99999, "On %s\n", "node10 x"); }, "All=0 node1=0 node10=1"},
        {"two node arguments", [] { ver_error(99999, "%s and %s\n", "node1", "node10"); }, "All=0 node1=1 node10=1"},
        {"no argument", [] { ver_error(99999, "Nothing named\n"); }, "All=1 node1=0 node10=0"},
        {"positional", [] { ver_error(99999, "%1$s: %2$d\n", "node1,", 7); }, "All=0 node1=1 node10=0"},
        {"number before the name", [] { ver_error(99999, "%d %s %ld\n", 3, "x\tnode10", 5L); },
         "All=0 node1=0 node10=1"},
        {"name first followed by a letter", [] { ver_error(99999, "%s\n", "node1x node1"); },
         "All=1 node1=0 node10=0"},
        {"literal percent", [] { ver_error(99999, "100%% of %s\n", "node10"); }, "All=0 node1=0 node10=1"},
    };
    for (const Case &c : cases) {
        // Capturing by reference is enough, since run_checks has finished before the loop moves on
        // to the next case.
        CheckOutcome o = run_checks(base_run([&](global_data *) { c.report(); }));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(tally_of(o.log), c.tally) << c.name << "\n" << o.err;
        // The status follows the number of errors, not the sum of the rows: one error naming both
        // nodes gives 1 in two rows but still status 1.
        EXPECT_EQ(o.status, 1) << c.name;
    }
}

TEST(Tally, SummaryIsByteExact) {
    // Two errors name node1, once in the second argument, and one names no node. The warning names
    // node10 but must not add to its row.
    CheckRun run = base_run([](global_data *) {
        ver_error(99999, "Disk missing on %s\n", "node1");
        ver_error(99999, "Label %s wrong on %s\n", "lbl", "node1");
        ver_error(99999, "General fault\n");
        ver_warning(99999, "Not counted on %s\n", "node10");
    });
    run.settings.cmdline = "/usr/kw/sbin/cluster/diag/mondra -r -e 0";
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    size_t at = o.log.find("\n\nSUMMARY REPORT");
    // Has to stop the test here, because substr with npos as its start would throw.
    ASSERT_NE(at, std::string::npos) << o.log;
    // Compares from the blank line before the heading to the end of the log, so whatever follows
    // the summary has to match as well.
    EXPECT_EQ(o.log.substr(at), read_file(std::string(MONDRA_GOLDEN_DIR) + "/summary.log"));
}

// The whole of standard error is compared, so the run has to end on this one message, with status
// 1 and no summary or closing line.
TEST(Tally, NinthNodeEndsTheRun) {
    CheckRun run = base_run(nullptr);
    // Only the node list is replaced; the configuration text still has the stanzas of node1 and
    // node10.
    run.nodes.clear();
    for (int i = 1; i <= 9; ++i) run.nodes.push_back(FixtureNode{"n" + std::to_string(i), {}, {}});
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "ERROR: maximum node count exceeded.\n");
}

// The last text on standard error after a run without errors.
const char kNormalEnd[] =
    "\nRemember to redo automatic error notification if configuration has changed.\n"
    "\nVerification has completed normally.\n";

// The status is the error count, held at 255. An exit status keeps only eight bits, so 256 errors
// would otherwise read as 0, a success; the closing message still gives the full count.
TEST(ExitStatus, CountAndLimit) {
    struct Case {
        const char *name;
        int errors;
        // Zero means no limit. With limit 2 the run ends inside the second ver_error, so the third
        // fault is never reported and the count stays 2.
        int limit;
        int status;
        std::string ending;  // the end of standard error
        const char *run_dir;
    } cases[] = {
        {"no error", 0, 0, 0, kNormalEnd, "pass/"},
        {"three errors", 3, 0, 3, "\nVerification exiting with error count: 3\n", "fail/"},
        {"limit 2", 3, 2, 2, "ERROR: fault 2\n\nVerification exiting with error count: 2\n", "fail/"},
        {"255 errors", 255, 0, 255, "\nVerification exiting with error count: 255\n", "fail/"},
        {"256 errors", 256, 0, 255, "\nVerification exiting with error count: 256\n", "fail/"},
        {"300 errors", 300, 0, 255, "\nVerification exiting with error count: 300\n", "fail/"},
    };
    for (const Case &c : cases) {
        CheckRun run = base_run([&](global_data *) {
            // Counting from 1 makes the number in each message equal to the error count at that
            // point.
            for (int i = 1; i <= c.errors; ++i) ver_error(99999, "fault %d\n", i);
        });
        run.settings.max_error = c.limit;
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, c.status) << c.name;
        // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
        // substr would throw.
        ASSERT_GE(o.err.size(), c.ending.size()) << c.name;
        EXPECT_EQ(o.err.substr(o.err.size() - c.ending.size()), c.ending) << c.name;
        // The summary is due in every case, also when the limit cuts the run short, and current/
        // must have become pass/ or fail/.
        EXPECT_NE(o.log.find("SUMMARY REPORT"), std::string::npos) << c.name;
        EXPECT_NE(std::find(o.listing.begin(), o.listing.end(), c.run_dir), o.listing.end()) << c.name;
        EXPECT_EQ(std::find(o.listing.begin(), o.listing.end(), "current/"), o.listing.end()) << c.name;
    }
}

// Of the two ver_msg calls, the one numbered 29 is held back from standard error and the one
// numbered 9999 is not. The log receives all five messages and the closing reminder, which
// standard error also lacks here.
TEST(Messages, ReportOnlyWarningsAndErrors) {
    CheckRun run = base_run([](global_data *) {
        ver_msg(29, "Verification to be performed on the following:\n");
        ver_msg(9999, "Always shown\n");
        ver_msg_mandatory(213, "Mandatory\n");
        ver_logmsg(32, "Log only\n");
        ver_warning(99999, "Careful with %s\n", "node1");
    });
    run.settings.only_warnings_and_errors = true;
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.err, "Always shown\nMandatory\nWARNING: Careful with node1\n") << o.err;
    EXPECT_EQ(o.log.rfind("Verification to be performed on the following:\nAlways shown\nMandatory\nLog only\n"
                          "WARNING: Careful with node1\n\nRemember",
                          0),
              0u)
        << o.log;
}

TEST(Messages, WebFrontEndSpans) {
    CheckRun run = base_run([](global_data *) {
        ver_msg(99999, "info %s\n", "a");
        ver_warning(99999, "warn %s\n", "b");
        ver_error(99999, "err %s\n", "c");
        ver_logmsg(99999, "log\n");
    });
    run.settings.web = true;
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    // Only the text before the closing message is compared. The log-only line must not be in it,
    // though the log check below expects that line.
    EXPECT_EQ(o.err.substr(0, o.err.find("<span class='ver_info'>\nVerification exiting")),
              "<span class='ver_info'>info a\n</span>"
              "<span class='ver_warning'><span style='color: orange; font-weight: normal'>WARNING: </span>warn b\n</span>"
              "<span class='ver_error'><span style='color: red'>ERROR: </span>err c\n</span>");
    // The log gets the same messages as plain text, without spans.
    EXPECT_NE(o.log.find("info a\nWARNING: warn b\nERROR: err c\nlog\n"), std::string::npos) << o.log;
}

TEST(Messages, VerboseShowsLogOnlyMessages) {
    CheckRun run = base_run([](global_data *) { ver_logmsg(32, "\nReading Cluster Topology Configuration...\n"); });
    // Without this setting a ver_logmsg line goes to the log alone, as the test for warnings and
    // errors only shows.
    run.settings.verbose = true;
    CheckOutcome o = run_checks(run);
    EXPECT_EQ(o.err.rfind("\nReading Cluster Topology Configuration...\n", 0), 0u) << o.err;
}

TEST(Messages, RemoteRoleIsSilent) {
    CheckRun run = base_run([](global_data *) {
        // Set before the first message, so that every call below runs in the remote role.
        mondraify_daemon = 1;
        ver_msg(9999, "info\n");
        ver_msg_mandatory(9999, "mandatory\n");
        ver_warning(9999, "warning\n");
        ver_error(9999, "error on %s\n", "node1");
        ver_logmsg(9999, "log\n");
        // In this role even ver_exit returns: the line printed after it must reach standard
        // output, and the status stays 0 in spite of the 1 passed here.
        ver_exit(1);
        // The counters are read inside the body, while the run is still going on, to show that
        // ver_error left them alone too.
        std::printf("errors %d tally %d %d\n", current_error, err_tally[0]->count, err_tally[1]->count);
    });
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.out, "errors 0 tally 0 0\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.log, "");
    EXPECT_EQ(o.status, 0);
}

TEST(Messages, ErrorFileOfANodeWithoutTheClusterManager) {
    // Removes what an earlier run may have left, since the whole content is compared below.
    unlink(MONDRA_ERROR_FILE);
    CheckOutcome o = run_checks(base_run([](global_data *) {
        ver_error(99999, "Disk %s missing\n", "hdisk1");
        ver_error(99999, "Label %s wrong\n", "lbl");
    }));
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(read_root_file(MONDRA_ERROR_FILE), "ERROR: Disk hdisk1 missing\nERROR: Label lbl wrong\n");
    struct stat st;
    // Stops the test on failure, as st would otherwise be read without having been filled.
    ASSERT_EQ(lstat(MONDRA_ERROR_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A link planted at the name is refused; its target keeps its content.
    unlink(MONDRA_ERROR_FILE);
    const std::string precious = scratch_path("precious");
    write_file(precious, "keep\n");
    // symlink fails if the name is taken, which is why the file of the first run is removed above.
    ASSERT_EQ(symlink(precious.c_str(), MONDRA_ERROR_FILE), 0);
    o = run_checks(base_run([](global_data *) { ver_error(99999, "Disk %s missing\n", "hdisk1"); }));
    EXPECT_EQ(read_file(precious), "keep\n");
    // Refusing the file must not lose the error: it still appears on standard error and still
    // counts in the status.
    EXPECT_NE(o.err.find("ERROR: Disk hdisk1 missing\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.status, 1);
}

// A value holding ESC[J, U+009B in UTF-8 and a CR (a name read from the
// stored configuration or a node's answer) comes escaped in every kind of
// message, on standard error, in the log and in the error file; a tab stays,
// the message's own line ends stay, and the error still counts for the node
// it names.
TEST(Messages, ValuesComeEscapedInEveryKind) {
    unlink(MONDRA_ERROR_FILE);
    // Static, so that the body can use both arrays without capturing them. Each byte of U+009B is
    // shown as an escape of its own, \xc2\x9b, while the CR becomes the two characters \r.
    static const char kBad[] = "v\x1b[J\xc2\x9b\r";
    static const char kShown[] = "v\\x1b[J\\xc2\\x9b\\r";
    CheckRun run = base_run([](global_data *) {
        // The tab belongs to the format and stays a tab; the ESC passed through %c must be escaped
        // just like one inside a string.
        ver_msg(99999, "info %s\t%c\n", kBad, '\x1b');
        ver_msg_mandatory(99999, "mandatory %1$s\n", kBad);
        ver_warning(99999, "warning %s\n", kBad);
        ver_logmsg(99999, "log %s\n", kBad);
        ver_error(99999, "error on %s: %s\n", "node10", kBad);
    });
    // Needed for the loop below, which looks for all five lines on standard error too; ver_logmsg
    // would otherwise write to the log alone.
    run.settings.verbose = true;
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    const std::string shown = kShown;
    for (const std::string &line : {"info " + shown + "\t\\x1b\n", "mandatory " + shown + "\n",
                                    "WARNING: warning " + shown + "\n", "log " + shown + "\n",
                                    "ERROR: error on node10: " + shown + "\n"}) {
        EXPECT_NE(o.err.find(line), std::string::npos) << line << "\n" << o.err;
        EXPECT_NE(o.log.find(line), std::string::npos) << line << "\n" << o.log;
    }
    // Searches the complete texts, so a raw ESC or CR outside the five expected lines fails as
    // well.
    for (const std::string *text : {&o.err, &o.log}) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
        EXPECT_EQ(text->find('\r'), std::string::npos) << *text;
    }
    EXPECT_EQ(read_root_file(MONDRA_ERROR_FILE), "ERROR: error on node10: " + shown + "\n");
    EXPECT_EQ(tally_of(o.log), "All=0 node1=0 node10=1");
}

}  // namespace
