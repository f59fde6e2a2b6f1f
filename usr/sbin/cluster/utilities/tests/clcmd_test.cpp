// The skeleton's pure pieces and the program runner.
#include <csignal>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clcmd.h"

namespace {

// The name ends at the first '=', so "A=x=y" gives A the value "x=y". An operand without '=' is a
// further value of the name before it: "A=1 2", "3", "B=" yields A with "1 2" and "3", and B with
// one empty value. With no name before it, it is kept under an empty name.
TEST(Assignments, ContinuationAndEdges) {
    struct Row {
        std::vector<std::string> operands;
        std::vector<clcmd::Assignment> want;
    };
    const Row rows[] = {
        {{}, {}},
        {{"A=1"}, {{"A", {"1"}}}},
        {{"A=1 2", "3", "B="}, {{"A", {"1 2", "3"}}, {"B", {""}}}},
        {{"A=x=y"}, {{"A", {"x=y"}}}},
        {{"lone", "A=1"}, {{"", {"lone"}}, {"A", {"1"}}}},
        {{"=v"}, {{"", {"v"}}}},
    };
    for (const Row &r : rows) {
        auto got = clcmd::parse_assignments(r.operands);
        // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
        ASSERT_EQ(got.size(), r.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, r.want[i].name);
            EXPECT_EQ(got[i].values, r.want[i].values);
        }
    }
}

// What the shell makes of a quoted text is the text itself.
TEST(ShellQuote, ShellReadsBackTheText) {
    for (std::string text : {"", "plain", "two words", "it's", "'", "$(touch /x) `id` \\ \" ; | &", "a\nb", "*?[a]"}) {
        clrun::Options o;
        o.capture = true;
        // The text is an argument of %s and not the format, so printf leaves its backslashes and
        // percent signs alone. Were "two words" left unquoted, printf would reuse the format for
        // each word and print "twowords".
        std::string cmd = "printf %s " + clcmd::shell_quote(text);
        clrun::Result r = clrun::shell(cmd.c_str(), o);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.out, text);
    }
}

// The meaning of code depends on how: an exit status, a signal number or an errno value. status()
// folds them into one number, 128 plus the signal for a killed child and -1 for one that never
// started.
TEST(Runner, DecodesHowTheChildEnded) {
    clrun::Options o;
    o.capture = true;
    clrun::Result r = clrun::run({CL_SHELL_PROG, "-c", "echo out; echo err >&2; exit 3"}, o);
    EXPECT_EQ(r.how, clrun::Result::exited);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "out\n");

    r = clrun::run({CL_SHELL_PROG, "-c", "kill -TERM $$"});
    EXPECT_EQ(r.how, clrun::Result::signalled);
    EXPECT_EQ(r.code, SIGTERM);
    EXPECT_EQ(r.status(), 128 + SIGTERM);

    r = clrun::run({"/nonexistent/program"});
    EXPECT_EQ(r.how, clrun::Result::not_started);
    EXPECT_EQ(r.code, ENOENT);
    EXPECT_EQ(r.status(), -1);

    r = clrun::run({"relative"});
    EXPECT_EQ(r.how, clrun::Result::not_started);

    // The options still ask for capture, so what the child wrote before the limit must be kept.
    // exec puts sleep in the shell's own process, leaving no second process behind it.
    o.timeout_ms = 200;
    r = clrun::run({CL_SHELL_PROG, "-c", "echo started; exec sleep 30"}, o);
    EXPECT_EQ(r.how, clrun::Result::timed_out);
    EXPECT_EQ(r.out, "started\n");

    // Without capture the time limit holds as well.
    clrun::Options quiet;
    quiet.timeout_ms = 200;
    r = clrun::run({CL_SHELL_PROG, "-c", "exec sleep 30"}, quiet);
    EXPECT_EQ(r.how, clrun::Result::timed_out);
}

TEST(Runner, CapturesBoundedOutputAndSetsEnvironment) {
    clrun::Options o;
    o.capture = true;
    o.max_bytes = 10;
    o.env = {"CLRUN_TEST_VALUE=v1"};
    // The child writes 100002 bytes against a limit of 10. It must still end normally, and exactly
    // "v1" and eight null bytes are kept.
    clrun::Result r = clrun::run({CL_SHELL_PROG, "-c", "printf '%s' \"$CLRUN_TEST_VALUE\"; head -c 100000 /dev/zero"}, o);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out.substr(0, 2), "v1");
    EXPECT_EQ(r.out.size(), 10u);
}

}  // namespace
