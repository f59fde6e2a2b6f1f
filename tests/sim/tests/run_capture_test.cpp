// The shared fork-run-capture helper: what a run hands back for each way a
// program can end, with its environment and standard input in place.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "run_capture.h"

namespace {

// Runs one parameterised test over a table in which each row pairs a command and its options with
// the complete result expected from runcap::run. The helpers env, input and limit each build
// options with one feature set and the rest at their defaults, so a row shows what it exercises.
struct Case {
    const char *name;
    std::vector<std::string> argv;
    runcap::Options options;
    std::string out, err;
    // The exit code, or 128 plus the signal number: SIGTERM is 15, so that row expects 143.
    int status;
    bool exited;
    int signal;
    bool timed_out;
};

class RunCapture : public ::testing::TestWithParam<Case> {};

TEST_P(RunCapture, HandsBackWhatTheProgramDid) {
    const Case &c = GetParam();
    runcap::Result r = runcap::run(c.argv, c.options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.exited, c.exited);
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.timed_out, c.timed_out);
    // ok() must be false for exit code 3 as well as for a death by signal.
    EXPECT_EQ(r.ok(), c.exited && c.status == 0);
}

// An entry "NAME=value" sets a variable and a bare "NAME" removes it, as the HOME row shows.
runcap::Options env(std::vector<std::string> e) {
    runcap::Options o;
    o.env = std::move(e);
    return o;
}

runcap::Options input(std::string text) {
    runcap::Options o;
    o.feed_input = true;
    o.input = std::move(text);
    return o;
}

runcap::Options limit(int ms) {
    runcap::Options o;
    o.timeout_ms = ms;
    return o;
}

// A program that cannot be found counts as a normal exit with 127, not as a signal. In the time
// limit row, exec puts sleep in the shell's own process, so the kill after 300 ms hits it directly
// and no child is left holding the output open; the text printed before the kill is still handed
// back.
INSTANTIATE_TEST_SUITE_P(
    Ends, RunCapture,
    ::testing::Values(
        Case{"BothStreams", {"/bin/sh", "-c", "printf out; printf err >&2"}, {}, "out", "err", 0, true, 0, false},
        Case{"ExitCode", {"/bin/sh", "-c", "exit 3"}, {}, "", "", 3, true, 0, false},
        Case{"SearchedInPath", {"sh", "-c", "echo found"}, {}, "found\n", "", 0, true, 0, false},
        Case{"Environment", {"/bin/sh", "-c", "printf %s \"$RUNCAP_WORD\""}, env({"RUNCAP_WORD=set"}), "set", "",
             0, true, 0, false},
        Case{"EnvironmentRemoved", {"/bin/sh", "-c", "printf %s \"${HOME-unset}\""}, env({"HOME"}), "unset", "",
             0, true, 0, false},
        Case{"Input", {"/bin/cat"}, input("line 1\nline 2\n"), "line 1\nline 2\n", "", 0, true, 0, false},
        Case{"NoInputReadsEmpty", {"/bin/cat"}, {}, "", "", 0, true, 0, false},
        Case{"InputNeverRead", {"/bin/sh", "-c", "exit 0"}, input(std::string(1024, 'x')), "", "", 0, true, 0,
             false},
        Case{"Signal", {"/bin/sh", "-c", "kill -TERM $$"}, {}, "", "", 128 + SIGTERM, false, SIGTERM, false},
        Case{"NotFound", {"/nonexistent/program"}, {}, "", "", 127, true, 0, false},
        Case{"TimeLimit", {"/bin/sh", "-c", "printf started; exec sleep 30"}, limit(300), "started", "",
             128 + SIGKILL, false, SIGKILL, true}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
