// farm_delete on a node of its own: the real controller per test, the node
// communication daemon defined and started under it, the installed tree's
// programs and stanza files at their fixed paths.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "tuq_testnode.h"

namespace fs = std::filesystem;

namespace {

using tuqtest::read_file;
using tuqtest::Result;
using tuqtest::run;

// SetUp stores this directory as the value of the ORVEXlogs object and creates it by its literal
// path, so all three places must agree or the waits on kMainLog watch the wrong file.
constexpr const char *kLogDir = "/var/orvex/nlktest";
const std::string kMainLog = std::string(kLogDir) + "/" + NLK_LOG_FILE;

// Maps each path below dir to its bytes, and a directory to "<dir>", so comparing two maps shows
// files added, removed or changed. Modes and times are not recorded.
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        files[e.path().string()] = e.is_regular_file() ? read_file(e.path().string()) : "<dir>";
    return files;
}

// Objects of classes of the default directory, as vyrget prints them.
std::string objects(const std::vector<std::string> &classes) {
    std::vector<std::string> argv = {VYRGET_BIN};
    argv.insert(argv.end(), classes.begin(), classes.end());
    // farm_delete() removes this variable from the test's own environment, so it is set again
    // before each query.
    setenv(CL_ENV_VYRDIR, CL_DEFAULT_VYRDIR, 1);
    Result r = run(argv);
    // An ASSERT macro cannot be used in a function that returns a value. A failed query is
    // recorded and the test goes on with whatever was printed.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa". To count objects, callers pass the class name with its colon.
int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Each test starts with a filled definition and leftover files, but with the daemon's subsystem
// not yet defined. Tests that need the daemon call start_daemon() themselves.
class FarmDelete : public tuqtest::NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before fixed system paths are written.
        if (HasFatalFailure()) return;
        // Gives a port from 20000 to 39999: process 45123 gets 20000 + 5123 = 25123. Only
        // processes whose ids differ by a multiple of 20000 share one.
        port_ = 20000 + getpid() % 20000;
        std::ofstream("/etc/services", std::ios::app)
            << NLK_SERVICE_NAME << " " << port_ << "/" << NLK_SERVICE_PROTO << "\n";
        // The directories must exist before the streams below write into them, since an ofstream
        // creates a file but not its parent directory.
        ASSERT_EQ(system("mkdir -p /var/orvex/nlktest " CL_UTILITIES_DIR " " CL_DEFAULT_STANZA_DIR
                         " /var/orvex/vyrcache /var/orvex/filebackup/etc /usr/bin"),
                  0);
        // The installed tree: classes, programs, stanza files.
        ASSERT_EQ(run({MKCLASSES_BIN, "-r", ""}).status, 0);
        for (const char *p : {VYRADD_BIN, VYRGET_BIN}) tuqtest::install_program(p, "/usr/bin");
        for (const char *c : {"starttuq", "stoptuq", "lstuq", "refresh"})
            tuqtest::install_program(tuqtest::cmd(c), "/usr/bin");
        tuqtest::install_program(SUBSYS_PROBE_BIN, CL_UTILITIES_DIR);
        // The target directory and the file name are joined without a separator, so
        // CL_DEFAULT_STANZA_DIR has to end in a slash.
        for (const auto &e : fs::directory_iterator(STANZA_DIR))
            fs::copy_file(e.path(), std::string(CL_DEFAULT_STANZA_DIR) + e.path().filename().string(),
                          fs::copy_options::overwrite_existing);

        // A defined cluster with the remains farm_delete clears.
        std::ofstream(fixture_) << read_file(FIXTURE) << "\nORVEXlogs:\n\tname = " << NLK_LOG_FILE
                                << "\n\tvalue = " << kLogDir << "\nORVEXdaemons:\n\tnodename = nodea\n"
                                << "ORVEXtimer:\n\tpolicy_name = t1\nORVEXtimersvc:\n\tname = old\n\tperiod = 5\n"
                                << "ORVEXevent:\n\tname = custom_event\n";
        // The temporary stream above is closed at the end of its statement, so the fixture is
        // completely on disk before vyradd reads it.
        setenv(CL_ENV_VYRDIR, CL_DEFAULT_VYRDIR, 1);
        Result r = run({VYRADD_BIN, fixture_});
        ASSERT_EQ(r.status, 0) << r.err;
        // The tests compare this text exactly, to tell a file left alone from one that was
        // emptied.
        std::ofstream(NLK_RHOSTS_FILE) << "192.0.2.11\n192.0.2.12\n";
        std::ofstream(CL_CLIP_CONFIG_FILE) << "harvest\n";
        std::ofstream(CL_CLVG_CONFIG_FILE) << "harvest\n";
        std::ofstream(std::string(CL_VYRCACHE_DEFAULT_DIR) + "ORVEXnode") << "cached\n";
        std::ofstream(std::string(NLK_FILEBACKUP_DIR) + "/etc/hosts") << "backup\n";
    }

    // An ASSERT that fails here leaves only this helper, so callers check HasFatalFailure()
    // afterwards.
    void start_daemon() {
        std::string daemon = tuqtest::install_program(NLKD_BIN, CL_PRODUCT_DIR);
        Result r = tuq("tuqedit", {"-s", NLK_SUBSYSTEM, "-A", "-p", daemon});
        ASSERT_EQ(r.status, 0) << r.err;
        r = tuq("starttuq", {"-s", NLK_SUBSYSTEM});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(wait_state(NLK_SUBSYSTEM, "active")) << read_file(kMainLog);
        // The tests count these start lines, so the first must be in the log before farm_delete
        // runs. The active state alone does not show that.
        ASSERT_TRUE(tuqtest::wait_for(kMainLog, "Daemon was successfully started\n")) << read_file(kMainLog);
    }

    // Puts the program in front of the arguments, so {"now"} becomes {FARM_DELETE_BIN, "now"}. The
    // variable is unset so that the command has to find the default directory by itself.
    static Result farm_delete(std::vector<std::string> args = {}) {
        args.insert(args.begin(), FARM_DELETE_BIN);
        unsetenv(CL_ENV_VYRDIR);
        return run(args);
    }

    int port_ = 0;
    std::string fixture_ = "/root/fixture.stanza";
};

TEST_F(FarmDelete, EmptiesReloadsAndRestartsTheDaemon) {
    start_daemon();
    if (HasFatalFailure()) return;
    Result probe = run({CL_SUBSYS_PROBE_PROG, NLK_SUBSYSTEM});
    EXPECT_EQ(probe.status, 1) << probe.err;

    Result r = farm_delete();
    EXPECT_EQ(r.status, 0) << r.err;

    for (const char *cls : {"ORVEXcluster", "ORVEXnode", "ORVEXnetwork", "ORVEXadapter", "ORVEXgroup",
                            "ORVEXresource", "ORVEXdaemons", "ORVEXtimer"})
        EXPECT_EQ(objects({cls}), "") << cls;
    std::string events = objects({"ORVEXevent"});
    // The fixture's custom_event must be gone and the stock events loaded, so this number has to
    // follow any change to the event stanzas.
    EXPECT_EQ(count(events, "ORVEXevent:"), 36);
    EXPECT_EQ(count(events, "custom_event"), 0);
    EXPECT_NE(objects({"ORVEXfilecollection"}).find("\tname = \"ORVEX_Files\"\n"), std::string::npos);
    EXPECT_EQ(count(objects({"ORVEXfcfile"}), "ORVEXfcfile:"), 2);
    std::string timers = objects({"ORVEXtimersvc"});
    // The fixture's timer "old" is replaced rather than joined by the stock one, hence exactly one
    // object.
    EXPECT_EQ(count(timers, "ORVEXtimersvc:"), 1) << timers;
    EXPECT_NE(timers.find("\tname = \"file_collections_auto_prop\"\n\tperiod = 600\n"), std::string::npos);
    EXPECT_NE(timers.find("\targs = \"-a\"\n"), std::string::npos);
    // The daemon's own settings are not part of the definition.
    EXPECT_NE(objects({"ORVEXlogs"}), "");

    // This file is emptied but kept, while the harvest files below are removed.
    EXPECT_TRUE(tuqtest::exists(NLK_RHOSTS_FILE));
    EXPECT_EQ(read_file(NLK_RHOSTS_FILE), "");
    EXPECT_FALSE(tuqtest::exists(CL_CLIP_CONFIG_FILE));
    EXPECT_FALSE(tuqtest::exists(CL_CLVG_CONFIG_FILE));
    // fs::is_empty throws on a missing path, so both directories must survive with nothing in
    // them, not even the backup's etc subdirectory.
    EXPECT_TRUE(fs::is_empty(CL_VYRCACHE_DEFAULT_DIR));
    EXPECT_TRUE(fs::is_empty(NLK_FILEBACKUP_DIR));

    // Stopped and started again under the controller.
    EXPECT_EQ(state_of(NLK_SUBSYSTEM), "active");
    // One line comes from start_daemon() and one from the restart. Nothing waits here, so the
    // second must be logged by the time farm_delete returns.
    EXPECT_GE(count(read_file(kMainLog), "Daemon was successfully started\n"), 2) << read_file(kMainLog);
}

TEST_F(FarmDelete, ArgumentGivesUsageAndTouchesNothing) {
    auto before = snapshot(CL_DEFAULT_VYRDIR);
    Result r = farm_delete({"now"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage:\n\tfarm_delete \n");
    EXPECT_EQ(r.out, "");
    // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of every database
    // file.
    EXPECT_TRUE(snapshot(CL_DEFAULT_VYRDIR) == before);
    EXPECT_EQ(read_file(NLK_RHOSTS_FILE), "192.0.2.11\n192.0.2.12\n");
    EXPECT_TRUE(tuqtest::exists(CL_CLIP_CONFIG_FILE));
}

TEST_F(FarmDelete, ClassThatIsNoClassChangesNothing) {
    start_daemon();
    if (HasFatalFailure()) return;
    // ORVEXtimer, of the classes rmcluster leaves, replaced by a text file.
    std::ofstream(std::string(CL_DEFAULT_VYRDIR) + "/ORVEXtimer", std::ios::trunc) << "not a class\n";
    // Taken after the class was damaged, so the comparison expects the text file to remain too.
    auto before = snapshot(CL_DEFAULT_VYRDIR);
    Result r = farm_delete();
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("farm_delete: Failed deleting some VYR objects\n"), std::string::npos) << r.err;
    EXPECT_TRUE(snapshot(CL_DEFAULT_VYRDIR) == before);
    EXPECT_EQ(read_file(NLK_RHOSTS_FILE), "192.0.2.11\n192.0.2.12\n");
    // Still the single line from start_daemon(): the command gave up before restarting the daemon.
    EXPECT_EQ(count(read_file(kMainLog), "Daemon was successfully started\n"), 1);
}

TEST_F(FarmDelete, FailedStepIsReportedTheRestDoneDaemonNotStarted) {
    // The daemon's subsystem is not defined: nothing to restart.  A stanza
    // file is missing: reported, the other steps still run, status 255.
    fs::remove(CL_FCFILE_STANZA);
    Result r = farm_delete();
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("farm_delete: System command failed.\n"
                         "farm_delete: Failed restoring default values in ORVEXfcfile vyr.\n"
                         "farm_delete: Try running this command directly:\n"
                         "/usr/bin/vyradd /usr/kw/sbin/cluster/etc/objrepos/orvexfcfile.stanza\n"),
              std::string::npos)
        << r.err;
    // The steps on either side of the failed reload took effect: classes emptied, timers reloaded,
    // files cleared.
    EXPECT_EQ(objects({"ORVEXcluster"}), "");
    EXPECT_EQ(count(objects({"ORVEXtimersvc"}), "ORVEXtimersvc:"), 1);
    EXPECT_EQ(read_file(NLK_RHOSTS_FILE), "");
    EXPECT_FALSE(tuqtest::exists(CL_CLVG_CONFIG_FILE));
    EXPECT_EQ(state_of(NLK_SUBSYSTEM), "");
}

TEST_F(FarmDelete, DaemonThatDoesNotStopIsNotStarted) {
    // Stand-ins: a check that always finds the subsystem active, and
    // controller commands that only record their calls.
    std::ofstream(std::string(CL_SUBSYS_PROBE_PROG), std::ios::trunc) << "#!/bin/sh\necho probe >> /root/calls\nexit 1\n";
    std::ofstream(std::string(CL_STOPTUQ_CMD), std::ios::trunc) << "#!/bin/sh\necho \"stoptuq $*\" >> /root/calls\n";
    std::ofstream(std::string(CL_STARTTUQ_CMD), std::ios::trunc) << "#!/bin/sh\necho \"starttuq $*\" >> /root/calls\n";
    for (const char *p : {CL_SUBSYS_PROBE_PROG, CL_STOPTUQ_CMD, CL_STARTTUQ_CMD}) chmod(p, 0755);
    auto t0 = std::chrono::steady_clock::now();
    Result r = farm_delete();
    auto waited = std::chrono::steady_clock::now() - t0;
    // Status 1 sets this ending apart from the 255 given for a failed step.
    EXPECT_EQ(r.status, 1) << r.err;
    // One check before the stop, five after it, four waits of 5 seconds.
    EXPECT_EQ(read_file("/root/calls"), "probe\nstoptuq -s nodelinkdKW\nprobe\nprobe\nprobe\nprobe\nprobe\n");
    // Four waits of 5 seconds make 20; only the lower bound is checked, so a slow machine does not
    // fail the test.
    EXPECT_GE(waited, std::chrono::seconds(20));
    // The definition is already emptied even though the daemon never stopped.
    EXPECT_EQ(objects({"ORVEXcluster"}), "");
}

}  // namespace
