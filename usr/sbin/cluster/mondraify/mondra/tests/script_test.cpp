// Outside verification scripts: their lines become messages.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_log.h"
#include "mondra_msg.h"

using namespace mondra_test;

namespace {

// Runs ver_log_script on small shell scripts and compares what reaches standard error, the log and
// the run's exit status. For each case the script is rewritten to print the given lines, and the
// call is made inside run_checks with a one-node configuration. End markers written after the call
// separate its output from what the run adds later.
TEST(VerLogScript, LinesBecomeMessages) {
    // The script lives in a directory of the test's own.
    std::string dir = scratch_path("verify_script.XXXXXX");
    // mkdtemp fills in the X characters within dir itself, so the script path can be built only
    // afterwards.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string kScript = dir + "/verify_script.sh";
    struct Case {
        const char *name;
        std::string output;  // what the script prints
        std::string err;     // standard error before the run's end
        std::string log;     // the log before the run's end
        int status;
    } const cases[] = {
        {"warning with a word", "WAR 1234 \"Label %s is odd\\n\" eth0\n", "WARNING: Label eth0 is odd \n",
         "WARNING: Label eth0 is odd \n", 0},
        {"conversions other than %s are shown as text", "ERR 12 \"%n%n%s\" x\n", "ERROR: %n%n%s x",
         "ERROR: %n%n%s x", 1},
        {"more conversions than words", "MSG 5 \"%s and %s\" one\n", "%s and %s one", "%s and %s one", 0},
        {"positional words", "MSG 5 \"%2$s before %1$s\\n\" a b\n", "b before a \n", "b before a \n", 0},
        {"log only and unknown kinds", "LOG 7 \"quiet %s\\n\" w\nXYZ 1 \"skipped\"\n", "", "quiet w \n", 0},
        {"a line of two fields ends the reading", "MSG 1\nMSG 2 \"never\"\n",
         "ERROR: ver_log_script: internal error\nBad message format from external verification script /bin/sh " +
             std::string(kScript) + "\n",
         "ERROR: ver_log_script: internal error\nBad message format from external verification script /bin/sh " +
             std::string(kScript) + "\n",
         1},
        {"an error naming a node counts for it", "ERR 99 \"down on %s\\n\" node1\n", "ERROR: down on node1 \n",
         "ERROR: down on node1 \n", 1},
    };
    for (const Case &c : cases) {
        // The quoted END stops the shell from expanding the text, so %2$s and the backslashes
        // reach the reader unchanged.
        write_file(kScript, "cat <<'END'\n" + c.output + "END\n");
        CheckRun run;
        run.config = node_stanza("node1") + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
        run.definition = false;
        run.nodes = {FixtureNode{"node1", {}, {}}};
        run.body = [&kScript](global_data *) {
            int rc = ver_log_script((std::string("/bin/sh ") + kScript).c_str());
            // The marker carries the return code. Unless it is 0, the search for "<end 0>" below
            // finds nothing, the whole log is compared and the case fails.
            ver_logmsg(99999, "<end %d>", rc);
            std::fputs("<end>", stderr);
        };
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.err.substr(0, o.err.find("<end>")), c.err) << c.name;
        EXPECT_EQ(o.log.substr(0, o.log.find("<end 0>")), c.log) << c.name;
        EXPECT_EQ(o.status, c.status) << c.name;
    }
    // rmdir removes only an empty directory, so the script goes first.
    unlink(kScript.c_str());
    rmdir(dir.c_str());
}

}  // namespace
