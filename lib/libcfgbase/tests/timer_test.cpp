// Timer registration: the object in the configuration directory and the
// record on the daemon's socket.  Runs in the test sandbox.
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "fake_nodelinkd.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Checks cl_add_timer and cl_remove_timer, which work on two places: the timer objects in the
// configuration directory and a record sent to the daemon. The last argument of both calls chooses
// between them: 0 for the objects, 1 for the daemon, 2 for both. The fixture prepares the
// directory and the class, and its helpers read and write objects without going through the calls
// under test, so that each side can be checked alone. The daemon has to be started only where a
// test expects it to answer.
char *c(const char *s) { return const_cast<char *>(s); }

class Timers : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(CL_DEFAULT_VYRDIR);
        // Returns the earlier path as allocated memory that the caller frees, or -1 cast to a
        // pointer on failure, which must not be passed to free().
        char *old = vyr_set_path(CL_DEFAULT_VYRDIR);
        ASSERT_NE(old, reinterpret_cast<char *>(-1));
        std::free(old);
        // Objects can only be stored once their class exists, so this comes after the path is set
        // and before any store().
        ASSERT_EQ(vyr_create_class(&ORVEXtimersvc_CLASS), 0);
    }
    void start() {
        std::string err = daemon_.start();
        if (!err.empty()) FAIL() << "fake daemon: " << err;
    }

    // Reads the objects straight from the directory. It sets the path again first, since that is
    // shared state of the library and the call under test may have changed it.
    static std::vector<ORVEXtimersvc> stored() {
        std::vector<ORVEXtimersvc> out;
        char *old = vyr_set_path(CL_DEFAULT_VYRDIR);
        std::free(old);
        listinfo info{};
        void *list = vyr_get_list(&ORVEXtimersvc_CLASS, "", &info, 64, 1);
        EXPECT_NE(list, reinterpret_cast<void *>(-1));
        // Two results carry no array: -1 for an error, which the check above reports, and null.
        // Both give an empty vector.
        if (list != nullptr && list != reinterpret_cast<void *>(-1)) {
            auto *objs = static_cast<ORVEXtimersvc *>(list);
            // The records are copied out before the list is freed, so the caller's vector does not
            // point into it.
            out.assign(objs, objs + info.num);
            vyr_free_list(list, &info);
        }
        return out;
    }

    // Adds an object without the duplicate check, the limit or the cutting that cl_add_timer
    // applies. strcpy does not check lengths, so the arguments have to fit their fields.
    static void store(const char *name, int period = 60, const char *start = "01:00:00") {
        ORVEXtimersvc rec{};
        std::strcpy(rec.name, name);
        rec.period = period;
        std::strcpy(rec.start_timeofday, start);
        ASSERT_GE(vyr_add_obj(&ORVEXtimersvc_CLASS, &rec), 0);
    }

    fake::FakeNodelinkd daemon_;
};

TEST_F(Timers, AddSendsTheRecordAndStoresTheObjectOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The same call twice: the second finds its object already stored and adds none, yet still
    // succeeds and still informs the daemon.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(cl_add_timer(c("fcpush"), 600, c("01:00:00"), c("05:00:00"),
                               c(CL_UTILITIES_DIR "/manifest_push"), c("-a"), 2),
                  0);
    auto objs = stored();
    ASSERT_EQ(objs.size(), 1u) << "an identical timer is stored once";
    EXPECT_STREQ(objs[0].name, "fcpush");
    EXPECT_EQ(objs[0].period, 600);
    EXPECT_STREQ(objs[0].args, "-a");

    ASSERT_TRUE(daemon_.wait_finished(2));
    auto ex = daemon_.exchanges();
    ASSERT_EQ(ex.size(), 2u) << "the daemon is told every time";
    for (const auto &e : ex) {
        EXPECT_EQ(e.first.type, unsigned(ADD_TIMER));
        ASSERT_TRUE(e.got_timer);
        // The record sent carries 0 as its object id.
        EXPECT_EQ(e.timer._id, 0);
        EXPECT_STREQ(e.timer.name, "fcpush");
        EXPECT_EQ(e.timer.period, 600);
        EXPECT_STREQ(e.timer.start_timeofday, "01:00:00");
        EXPECT_STREQ(e.timer.stop_timeofday, "05:00:00");
        EXPECT_STREQ(e.timer.command, CL_UTILITIES_DIR "/manifest_push");
    }
}

TEST_F(Timers, HowChoosesStoreDaemonOrBoth) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(cl_add_timer(c("only_stored"), 60, nullptr, nullptr, c("/bin/true"), nullptr, 0), 0);
    EXPECT_EQ(cl_add_timer(c("only_told"), 60, nullptr, nullptr, c("/bin/true"), nullptr, 1), 0);
    auto objs = stored();
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_STREQ(objs[0].name, "only_stored");
    ASSERT_TRUE(daemon_.wait_finished(1));
    auto ex = daemon_.exchanges();
    // Two calls were made but one exchange was seen, so the call with 0 did not contact the
    // daemon.
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_STREQ(ex[0].timer.name, "only_told");
}

TEST_F(Timers, TimerTheDaemonRefusesIsAFailureAndNotStored) {
    // Set before the start, so that the daemon answers each timer record with a failure.
    daemon_.set_timer_result(-1);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(cl_add_timer(c("refused"), 60, nullptr, nullptr, c("/bin/true"), nullptr, 1), -1);
    // With 2 the object may remain only if the daemon accepted the timer. Storing first and
    // ignoring the refusal would leave an object behind.
    EXPECT_EQ(cl_add_timer(c("refused"), 60, nullptr, nullptr, c("/bin/true"), nullptr, 2), -1);
    EXPECT_TRUE(stored().empty());
}

TEST_F(Timers, LongFieldsAreCutToTheirWidths) {
    // Both are longer than their fields: 40 characters are cut to 32 and 250 to 199. The start
    // time below loses its ninth character.
    std::string name(40, 'n'), command(250, 'c');
    EXPECT_EQ(cl_add_timer(name.data(), 1, c("123456789"), nullptr, command.data(), nullptr, 0), 0);
    auto objs = stored();
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(std::string(objs[0].name), name.substr(0, 32));
    EXPECT_STREQ(objs[0].start_timeofday, "12345678");
    EXPECT_EQ(std::string(objs[0].command), command.substr(0, 199));
}

TEST_F(Timers, SixtyFourObjectsAtMost) {
    // Fills the class with t0 to t63 directly, so that t64 is the first one over the limit.
    for (int i = 0; i < CL_MAX_TIMERS; ++i) store(("t" + std::to_string(i)).c_str());
    CaptureStderr();
    // An empty stop time equals what store() leaves in that field, so only the name makes this
    // timer new.
    EXPECT_EQ(cl_add_timer(c("t64"), 60, c("01:00:00"), c(""), c("/bin/true"), nullptr, 0), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "cl_add_timer: Too many timer objects were added, limit = 64\n");
    // A NULL time never matches a stored field, so this is a new one too.
    EXPECT_EQ(cl_add_timer(c("t5"), 60, nullptr, c(""), c("/bin/true"), nullptr, 0), -1);
    // Identical to a stored one: accepted, nothing new stored.
    EXPECT_EQ(cl_add_timer(c("t5"), 60, c("01:00:00"), c(""), c("/bin/true"), nullptr, 0), 0);
    // Unchanged after all three calls. The accepted duplicate shows that a full class still allows
    // a timer that is already there.
    EXPECT_EQ(stored().size(), 64u);
}

TEST_F(Timers, RemoveSelectsByTheGivenFieldsOnly) {
    store("nightly", 60, "01:00:00");
    store("nightly", 120, "01:00:00");
    store("nightly", 60, "02:00:00");
    store("other", 60, "01:00:00");
    // Name, period and start time together fit only the first of the four objects; the empty stop
    // time is not compared.
    EXPECT_EQ(cl_remove_timer(c("nightly"), 60, c("01:00:00"), c(""), 0), 0);
    EXPECT_EQ(stored().size(), 3u);
    // Period 0 and empty times: every object of the name.
    EXPECT_EQ(cl_remove_timer(c("nightly"), 0, c(""), nullptr, 0), 0);
    // The two remaining "nightly" objects differ in period and start time, and both are gone
    // because neither field was given.
    auto objs = stored();
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_STREQ(objs[0].name, "other");
    // Nothing left to match is no failure.
    EXPECT_EQ(cl_remove_timer(c("nightly"), 0, nullptr, nullptr, 0), 0);
}

TEST_F(Timers, NamesCannotWidenTheRemoval) {
    // These names contain quotes, blanks, operators and wildcards of the selection text. Each has
    // to be matched as a plain string.
    const char *const hostile[] = {
        "a' or name like '*", "b\" or name like \"*", "c d", "x or name=other", "''", "*",
    };
    store("other");
    for (const char *name : hostile) store(name);
    for (const char *name : hostile) {
        SCOPED_TRACE(name);
        // Counted anew each time: seven objects at first, and each call has to remove exactly one
        // until only "other" is left.
        size_t before = stored().size();
        EXPECT_EQ(cl_remove_timer(c(name), 0, nullptr, nullptr, 0), 0);
        EXPECT_EQ(stored().size(), before - 1) << "removed more or less than its own object";
    }
    auto objs = stored();
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_STREQ(objs[0].name, "other");
}

TEST_F(Timers, RemoveTellsTheDaemonWithHowTwo) {
    ASSERT_NO_FATAL_FAILURE(start());
    store("nightly");
    // 60 is the period store() uses by default, so the stored object matches and is removed as
    // well.
    EXPECT_EQ(cl_remove_timer(c("nightly"), 60, nullptr, nullptr, 2), 0);
    EXPECT_TRUE(stored().empty());
    ASSERT_TRUE(daemon_.wait_finished(1));
    auto ex = daemon_.exchanges();
    EXPECT_EQ(ex[0].first.type, unsigned(REMOVE_TIMER));
    EXPECT_STREQ(ex[0].timer.name, "nightly");
    EXPECT_EQ(ex[0].timer.period, 60);
}

TEST_F(Timers, FailuresAreReported) {
    struct {
        const char *what;
        // The call is kept as a function so that it runs in the loop below, after the capture of
        // standard error has begun.
        std::function<int()> call;
        const char *message;
    } cases[] = {
        {"empty name", [] { return cl_remove_timer(c(""), 0, nullptr, nullptr, 0); },
         "cl_remove_timer: name is empty\n"},
        {"NULL name", [] { return cl_remove_timer(nullptr, 0, nullptr, nullptr, 0); },
         "cl_remove_timer: name is empty\n"},
        {"no daemon, add",
         [] { return cl_add_timer(c("t"), 1, nullptr, nullptr, c("/bin/true"), nullptr, 1); },
         "cl_add_timer: Cannot open a socket for service ADD_TIMER\n"},
        {"no daemon, remove", [] { return cl_remove_timer(c("t"), 0, nullptr, nullptr, 2); },
         "cl_remove_timer: Cannot open a socket for service REMOVE_TIMER\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        CaptureStderr();
        EXPECT_EQ(k.call(), -1);
        std::string err = GetCapturedStderr();
        // Only the end is compared, because lower layers may print lines of their own first, such
        // as the failed connect.
        EXPECT_TRUE(err.ends_with(k.message)) << err;
    }
}

TEST_F(Timers, MissingConfigurationDirectoryIsAFailure) {
    // Undoes what SetUp prepared; SetUp creates the directory again for the next test.
    std::filesystem::remove_all(CL_DEFAULT_VYRDIR);
    CaptureStderr();
    EXPECT_EQ(cl_add_timer(c("t"), 1, nullptr, nullptr, c("/bin/true"), nullptr, 0), -1);
    EXPECT_EQ(cl_remove_timer(c("t"), 0, nullptr, nullptr, 0), -1);
    std::string err = GetCapturedStderr();
    // Searches for the text only up to the error number, whose value is not fixed here.
    EXPECT_NE(err.find("cl_add_timer: vyr_set_path error = "), std::string::npos) << err;
    EXPECT_NE(err.find("cl_remove_timer: vyr_set_path error = "), std::string::npos) << err;
}

TEST_F(Timers, MissingClassFailsSilently) {
    // The directory stays and only the class goes. Unlike a missing directory this prints nothing,
    // so the return value is the caller's only sign.
    ASSERT_EQ(vyr_rm_class(&ORVEXtimersvc_CLASS), 0);
    CaptureStderr();
    EXPECT_EQ(cl_add_timer(c("t"), 1, nullptr, nullptr, c("/bin/true"), nullptr, 0), -1);
    EXPECT_EQ(cl_remove_timer(c("t"), 0, nullptr, nullptr, 0), -1);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(Timers, StalledAnswerFailsInsteadOfHanging) {
    // Short limits keep the wait for the missing answer brief; they hold for the whole process and
    // are set to 0, 0 at the end.
    cl_set_daemon_timeouts(200, 300);
    daemon_.set_stall(fake::Stall::TimerAnswer);
    ASSERT_NO_FATAL_FAILURE(start());
    CaptureStderr();
    EXPECT_EQ(cl_add_timer(c("t"), 1, nullptr, nullptr, c("/bin/true"), nullptr, 2), -1);
    // The expired wait is reported as a read error with the number of ETIMEDOUT.
    EXPECT_EQ(GetCapturedStderr(), "cl_add_timer: read error = " + std::to_string(ETIMEDOUT) + "\n");
    EXPECT_TRUE(stored().empty()) << "stored although the daemon was not told";
    cl_set_daemon_timeouts(0, 0);
}

}  // namespace
