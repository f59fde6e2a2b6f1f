// The log, its generations and the run directories, on the check fixture in
// the sandbox's own /var/orvex.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_log.h"
#include "mondra_msg.h"

using namespace mondra_test;
namespace fs = std::filesystem;

namespace {

const char kLogDir[] = MONDRA_DEFAULT_LOG_DIR;

// Builds a run on node1 and node2 whose body reports the given number of errors. An empty logs
// text leaves the configuration without a log entry; tests that need other work in the run replace
// body afterwards.
CheckRun nodes_run(const std::string &logs, int errors) {
    CheckRun run;
    run.config = node_stanza("node1") + node_stanza("node2") + logs;
    run.definition = false;
    run.nodes = {FixtureNode{"node1", {}, {}}, FixtureNode{"node2", {}, {}}};
    // The count is captured by value because the lambda is stored in the run and called after this
    // function has returned.
    run.body = [errors](global_data *) {
        for (int i = 0; i < errors; ++i) ver_error(99999, "fault %d\n", i);
    };
    return run;
}

// Compares whole entries, relative to the log directory and with a slash after directories, so
// "pass/" does not match "pass/node1/".
bool listed(const CheckOutcome &o, const std::string &entry) {
    return std::find(o.listing.begin(), o.listing.end(), entry) != o.listing.end();
}

// Uses lstat, so a link is not followed. The mask drops the file type but keeps the setuid, setgid
// and sticky bits; -1 means that the path could not be read and equals no real mode.
int mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(RunDirectories, FirstRunOnAnEmptyNode) {
    // The default directory must not exist yet, or the run would not have to create it and the
    // modes below would prove nothing.
    ASSERT_FALSE(fs::exists(kLogDir));
    CheckRun run = nodes_run("", 0);
    // The modes are read inside the body because current/ is there only while the run lasts; by
    // the time of the listing below its node directories are under pass/.
    run.body = [](global_data *) {
        const std::string d = get_mondraify_logpath();
        std::printf("%s %o %o %o %o\n", d.c_str(), mode_of(d + "/mondraify.log"), mode_of(d + "/current"),
                    mode_of(d + "/current/node1"), mode_of(d + "/current/node2"));
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.out, std::string(kLogDir) + " 600 700 700 700\n");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the notice must be the first thing on standard error.
    EXPECT_EQ(o.err.rfind("The cluster log entry for mondraify.log could not be found in the ORVEXlogs VYR.\n"
                          "Defaulting to log directory /var/orvex for log file mondraify.log.\n",
                          0),
              0u)
        << o.err;
    EXPECT_EQ(o.log_dir, kLogDir);
    // The whole listing is compared, so a leftover current/ or a first generation mondraify.log.1
    // would fail here.
    EXPECT_EQ(o.listing, (std::vector<std::string>{"mondraify.log", "pass/", "pass/node1/", "pass/node2/"}));
}

// Each run moves the older logs up by one. After run 11 the plain name holds run 11 and suffix n
// holds run 11-n, so .1 has run 10, .9 has run 2, and run 1 is gone.
TEST(RunDirectories, ElevenRunsKeepNineGenerations) {
    for (int i = 1; i <= 11; ++i) {
        CheckRun run = nodes_run(logs_stanza(kLogDir), 0);
        run.body = [i](global_data *) { ver_msg(99999, "run %d\n", i); };
        ASSERT_EQ(run_checks(run).setup_error, "");
    }
    std::vector<std::string> logs;
    for (const auto &e : fs::directory_iterator(kLogDir))
        if (e.path().filename().string().rfind("mondraify.log", 0) == 0) logs.push_back(e.path().filename());
    // The directory iterator gives no fixed order. A tenth generation would add an element and so
    // fail the comparison.
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(logs, (std::vector<std::string>{"mondraify.log", "mondraify.log.1", "mondraify.log.2", "mondraify.log.3",
                                              "mondraify.log.4", "mondraify.log.5", "mondraify.log.6", "mondraify.log.7",
                                              "mondraify.log.8", "mondraify.log.9"}));
    EXPECT_EQ(read_file(std::string(kLogDir) + "/mondraify.log").rfind("run 11\n", 0), 0u);
    EXPECT_EQ(read_file(std::string(kLogDir) + "/mondraify.log.1").rfind("run 10\n", 0), 0u);
    EXPECT_EQ(read_file(std::string(kLogDir) + "/mondraify.log.9").rfind("run 2\n", 0), 0u);
}

// The steps share one log directory and must stay in this order, as each starts from what the one
// before left. For example, pass/mark is planted in step two, survives two failures, and turns up
// as pass.prev/mark after the pass in step four.
TEST(RunDirectories, PassFailAndAborted) {
    const std::string d = kLogDir;
    struct Step {
        const char *name;
        // Both the number of errors the run reports and the exit status expected of it.
        int errors;
        std::vector<std::string> plant;  // files made before the run
        // Entries that must and must not be listed after the run, relative to the log directory
        // like those in plant.
        std::vector<std::string> want, gone;
    } steps[] = {
        {"first pass", 0, {}, {"pass/node1/"}, {"fail/", "current/", "pass.prev/"}},
        {"a failure keeps pass", 1, {"pass/mark"}, {"pass/mark", "fail/node2/"}, {"current/"}},
        {"a second failure replaces fail", 2, {"fail/mark"}, {"pass/mark", "fail/node1/"}, {"fail/mark"}},
        {"a pass moves pass to pass.prev", 0, {}, {"pass.prev/mark", "pass/node1/", "fail/node1/"}, {"pass/mark"}},
        {"an interrupted run becomes aborted", 0, {"current/c1", "aborted/old"}, {"aborted/c1"}, {"aborted/old"}},
        {"and replaces the older aborted", 0, {"current/c2"}, {"aborted/c2"}, {"aborted/c1"}},
    };
    for (const Step &s : steps) {
        for (const std::string &p : s.plant) {
            // Making the parent also makes current/ or aborted/ where needed; a current/ that
            // exists before the run is what an interrupted run leaves behind.
            fs::create_directories(fs::path(d + "/" + p).parent_path());
            write_file(d + "/" + p, "x");
        }
        CheckOutcome o = run_checks(nodes_run(logs_stanza(d), s.errors));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, s.errors) << s.name;
        for (const std::string &w : s.want) EXPECT_TRUE(listed(o, w)) << s.name << ": " << w;
        for (const std::string &g : s.gone) EXPECT_FALSE(listed(o, g)) << s.name << ": " << g;
    }
}

// Links to a directory and to a file lie directly in fail/, another one level down. Removing the
// old fail/ has to delete the links themselves and not go through them.
TEST(RunDirectories, ReplacingARunDirectoryLeavesWhatItsLinksPointTo) {
    const std::string d = kLogDir;
    fs::create_directories("/var/orvex/outside/sub");
    write_file("/var/orvex/outside/keep", "x");
    write_file("/var/orvex/outside/sub/keep", "x");
    fs::create_directories(d + "/fail/node1");
    fs::create_directory_symlink("/var/orvex/outside", d + "/fail/dirlink");
    fs::create_directory_symlink("/var/orvex/outside/sub", d + "/fail/node1/sublink");
    fs::create_symlink("/var/orvex/outside/keep", d + "/fail/filelink");
    // One error makes the run end in fail/, which forces the planted fail/ to be replaced.
    CheckOutcome o = run_checks(nodes_run(logs_stanza(d), 1));
    ASSERT_EQ(o.setup_error, "");
    // Shows that the old directory really went; without this, the surviving targets would prove
    // nothing.
    EXPECT_FALSE(listed(o, "fail/dirlink"));
    EXPECT_TRUE(listed(o, "fail/node2/"));
    EXPECT_TRUE(fs::exists("/var/orvex/outside/keep"));
    EXPECT_TRUE(fs::exists("/var/orvex/outside/sub/keep"));
}

TEST(RunDirectories, LogDirectoryFromTheConfiguration) {
    struct Case {
        std::string stanza;
        // The directory expected to be used. The second path holds a blank and a semicolon and
        // must be taken literally, as nested directories ending in /root/p.
        const char *dir;
    } cases[] = {
        {logs_stanza("/var/orvex/vlog"), "/var/orvex/vlog"},
        {logs_stanza("/var/orvex/a b;touch /root/p"), "/var/orvex/a b;touch /root/p"},
        // No value: the object's default directory; neither: the default.
        {"ORVEXlogs:\n\tname = mondraify.log\n\tdefaultdir = /var/orvex/dflt\n\tvalue = \"\"\n\n", "/var/orvex/dflt"},
        {"ORVEXlogs:\n\tname = mondraify.log\n\tdefaultdir = \"\"\n\tvalue = \"\"\n\n", kLogDir},
    };
    for (const Case &c : cases) {
        // The default directory must not appear while another one is configured. The case that
        // expects it creates it, so it has to stay last.
        if (std::string(c.dir) != kLogDir) {
            EXPECT_FALSE(fs::exists(kLogDir));
        }
        CheckOutcome o = run_checks(nodes_run(c.stanza, 0));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.log_dir, c.dir);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(listed(o, "mondraify.log")) << c.dir;
        EXPECT_TRUE(listed(o, "pass/node2/")) << c.dir;
        // The notice about a missing entry must not come up, not even when the entry is there with
        // empty values.
        EXPECT_EQ(o.err.find("ORVEXlogs"), std::string::npos) << o.err;
    }
    // This file would exist if a shell had run the text after the semicolon.
    EXPECT_FALSE(fs::exists("/root/p"));
}

TEST(RunDirectories, TraceGoesToTheLogDirectory) {
    CheckRun run = nodes_run(logs_stanza("/var/orvex/vlog"), 0);
    run.settings.debug = true;
    run.body = [](global_data *) {
        trace("my_check", 42, "value %d\n", 7);
        trace("my_check", 43, "second\n");
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    std::string t = read_file("/var/orvex/vlog/mondra_debug.log");
    // The number before the bar differs from run to run, so it is cut from the first trace line,
    // after the dashes, and then required on both lines.
    std::string pid = t.substr(t.find("---\n") + 4);
    pid = pid.substr(0, pid.find('|'));
    EXPECT_EQ(t, "MONDRAIFY PANU SESSION/COMMAND LINE\n" + std::string(55, '-') + "\n" + pid + "| my_check[42]: value 7\n" +
                     pid + "| my_check[43]: second\n");
    // -D also lists the disabled rows and shows log-only lines.
    EXPECT_NE(o.err.find("Num Checks: 80, Disabled: 3\n"), std::string::npos) << o.err;
}

TEST(RunDirectories, FullFileSystemEndsTheRunAsAFailure) {
    const std::string small = "/var/orvex/small";
    fs::create_directories(small);
    // Mounting needs privileges. The small size lets the body fill the file system quickly without
    // touching the sandbox's own.
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    CheckRun run = nodes_run(logs_stanza(small), 0);
    run.body = [&](global_data *) {
        ver_msg(99999, "before\n");
        FILE *f = std::fopen((small + "/filler").c_str(), "w");
        std::string block(4096, 'f');
        // Flushing after each block makes a full file system show at once instead of staying
        // hidden in the stream's buffer. The loop stops at the first block that fails, at most
        // sixteen blocks into the 64k.
        while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        if (f) std::fclose(f);
        // A short line might still fit into space the log already holds; 16384 bytes are meant to
        // exceed it.
        ver_msg(99999, "%s\n", std::string(16384, 'm').c_str());
        // Printed only if ver_msg returns. The empty standard output checked below shows that the
        // run ended inside that call.
        std::printf("not reached\n");
    };
    CheckOutcome o = run_checks(run);
    // Unmounted before the first assertion, so that a failed one cannot leave the mount behind.
    // The listing was already taken by run_checks.
    umount(small.c_str());
    ASSERT_EQ(o.setup_error, "");
    // No error was reported through ver_error, yet the run must fail, and it must leave neither
    // current/ nor pass/.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("\nFATAL ERROR: no space remaining in filesystem.\nUnable to write to " + small +
                         "/mondraify.log.\n" + small + "/current will be removed to free space.\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("Verification has completed normally"), std::string::npos);
    EXPECT_FALSE(listed(o, "current/"));
    EXPECT_FALSE(listed(o, "pass/"));
}

}  // namespace
