// tracelevel_send and inetentry_reload with the real subsystem controller on
// a node of their own and the cluster manager's double started under it as
// "pilotdKW", recording every request the controller passes it.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "tuq.h"
#include "tuq_testnode.h"

namespace {

using tuqtest::read_file;
using tuqtest::Result;
using tuqtest::run;

// Passed to the double as its --tuq argument; the requests are then read back from the file
// tuq_requests in it.
constexpr const char *kRecordDir = "/root/pilotd_record";
const std::string kRecord = std::string(kRecordDir) + "/tuq_requests";

class TraceRequest : public tuqtest::NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be checked before going on.
        if (HasFatalFailure()) return;
        ASSERT_EQ(system("mkdir -p " CL_PRODUCT_DIR), 0);
        mkdir(kRecordDir, 0755);
        std::string daemon = tuqtest::install_program(PILOTD_DOUBLE_BIN, CL_PRODUCT_DIR);
        // Points the existing subsystem at the double without starting it; a test that needs it
        // running calls start_double. The option letter and its value are one argument, since the
        // value itself begins with dashes.
        Result r = tuq("tuqedit", {"-s", CL_PILOTD_SUBSYSTEM, "-A", "-p", daemon,
                                   std::string("-a--tuq ") + kRecordDir});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Waits until the controller reports the subsystem active, so that later requests find it
    // running. Its assertions leave only this helper, which is why callers check HasFatalFailure
    // afterwards.
    void start_double() {
        Result r = tuq("starttuq", {"-s", CL_PILOTD_SUBSYSTEM});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(wait_state(CL_PILOTD_SUBSYSTEM, "active"));
    }
};

Result tracelevel(std::vector<std::string> args) {
    args.insert(args.begin(), TRACELEVEL_SEND_BIN);
    return run(args);
}

TEST_F(TraceRequest, EachRequestReachesTheSubsystemAsItsRecord) {
    start_double();
    if (HasFatalFailure()) return;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string recorded;  // the request line the double records, empty: none
    };
    // With -debug_on the third field is the level plus 60: 3 gives 63 and 12 gives 72. The refused
    // calls record nothing.
    const std::vector<Case> cases = {
        {{"-debug_on", "3"}, 0, "", "17 261 63 51 pilotdKW"},
        {{"-debug_on", "12"}, 0, "", "17 261 72 51 pilotdKW"},  // the level is not limited
        {{"-debug_off"}, 0, "", "17 261 0 52 pilotdKW"},
        {{"-r"}, 0, "", "17 260 0 50 pilotdKW"},
        {{"-c"}, 0, "", "17 262 0 0 pilotdKW"},
        {{"-cl"}, 0, "", "17 263 0 0 pilotdKW"},
        {{"-debug"}, 255, "tracelevel_send: unrecognized argument. \n", ""},
        {{}, 255, "tracelevel_send:  argument must be followed by a debug level (0 - 9)\n", ""},
        {{"-debug_on"}, 255, "tracelevel_send: -debug_on argument must be followed by a debug level (0 - 9)\n", ""},
    };
    // The record file grows over the whole loop, so it is compared in full after each call. A
    // refused call must leave it exactly as it was, and a request sent twice would show at once.
    std::string expected;
    for (const auto &c : cases) {
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        Result r = tracelevel(c.args);
        EXPECT_EQ(r.status, c.status) << label << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << label;
        EXPECT_EQ(r.out, "") << label;
        if (!c.recorded.empty()) expected += c.recorded + "\n";
        EXPECT_EQ(read_file(kRecord), expected) << label;
    }
    EXPECT_EQ(state_of(CL_PILOTD_SUBSYSTEM), "active");
}

TEST_F(TraceRequest, StoppedSubsystemGivesTheControllersText) {
    start_double();
    if (HasFatalFailure()) return;
    ASSERT_EQ(tuq("stoptuq", {"-s", CL_PILOTD_SUBSYSTEM}).status, 0);
    // The request must come after the stop has finished; sent earlier, it could still find the
    // subsystem running.
    ASSERT_TRUE(wait_state(CL_PILOTD_SUBSYSTEM, "inoperative"));
    Result r = tracelevel({"-r"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "tracelevel_send: The subsystem is not active.\n");
    // Only the controller's normal stop reached the double.
    EXPECT_EQ(read_file(kRecord), "17 1 0 0 pilotdKW\n");
}

TEST_F(TraceRequest, InetEntriesReloadWithTheControllerUp) {
    // The casts give both list elements one type, which the loop needs; the null pointer stands
    // for a run without options. The double is not started, as only the controller is needed.
    for (const char *opt : {static_cast<const char *>("-d"), static_cast<const char *>(nullptr)}) {
        std::vector<std::string> argv = {INETENTRY_RELOAD_BIN};
        if (opt) argv.push_back(opt);
        Result r = run(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    Result r = run({INETENTRY_RELOAD_BIN, "-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage: inetentry_reload\n");
}

// No controller runs in this sandbox.
TEST(InetEntryReload, ControllerDownIsReportedOnlyWithD) {
    // A plain TEST without the fixture, so no node is set up. With -d both messages are expected,
    // which shows that adding is still tried after deleting failed. Without it the same failure
    // gives status 0 and no text.
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string err;
    };
    const std::string down = std::to_string(TUQ_ENOMSTR);
    const std::vector<Case> cases = {
        {{INETENTRY_RELOAD_BIN, "-d"}, 1,
         "inetentry_reload: Deleting inet entries from TUQ failed with RC: " + down + ".\n"
         "inetentry_reload: Adding inet entries from TUQ failed with RC: " + down + ".\n"},
        {{INETENTRY_RELOAD_BIN}, 0, ""},
    };
    for (const auto &c : cases) {
        Result r = run(c.argv);
        // The argument count labels the case: 2 is the run with -d, 1 the run without.
        EXPECT_EQ(r.status, c.status) << c.argv.size();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
