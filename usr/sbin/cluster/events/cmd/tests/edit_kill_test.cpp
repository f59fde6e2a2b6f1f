// trigger_edit and userext_edit killed with SIGKILL at random moments:
// once the next command has finished what a killed one left, the object
// exists exactly once, as it was or as changed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "clwritecf.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace {

// Each round starts and kills two commands. The objects are read back after every 50th round, so
// 1000 rounds give 20 checks.
constexpr int kRuns = 1000;
const std::string kEvents = CL_BUILD_DIR "/usr/sbin/cluster/events/cmd/";
const std::string kUtil = CL_BUILD_DIR "/usr/sbin/cluster/utilities/";

class EditKill : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/edit_kill.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The killed commands inherit VYRDIR through execv, while vyr_set_path turns this process
        // to the same directory.
        setenv("VYRDIR", dir_.c_str(), 1);
        std::free(vyr_set_path(dir_.c_str()));
        for (Class *cls : {&ORVEXevent_CLASS, &ORVEXcustom_CLASS, &ORVEXcluster_CLASS})
            ASSERT_EQ(vyr_create_class(cls), 0);
        ORVEXevent e{};
        std::strcpy(e.name, "ev1");
        std::strcpy(e.desc, "old");
        std::strcpy(e.cmd, "/srv/ev/script");
        std::strcpy(e.recv, "/srv/ev/recover");
        e.count = 1;
        ASSERT_GT(vyr_add_obj(&ORVEXevent_CLASS, &e), 0);
        ORVEXcustom c{};
        std::strcpy(c.name, "pre1");
        std::strcpy(c.type, "event");
        std::strcpy(c.value, "old");
        ASSERT_GT(vyr_add_obj(&ORVEXcustom_CLASS, &c), 0);
        ORVEXcluster cl{};
        std::strcpy(cl.name, "clw");
        cl.handle = 7;
        ASSERT_GT(vyr_add_obj(&ORVEXcluster_CLASS, &cl), 0);
        // Ends this process's own use of the database before other processes change its files.
        vyr_terminate();
    }
    void TearDown() override {
        vyr_terminate();
        (void)!std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Runs argv and kills it after `delay_us` (it may have ended by then).
    static void run_killed(const std::vector<std::string> &argv, int delay_us) {
        // The child builds its argument list from its own copy of argv, so the pointers stay valid
        // up to execv.
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            if (!freopen("/dev/null", "w", stderr)) _exit(126);
            execv(args[0], args.data());
            _exit(127);
        }
        // The delay counts from the fork, so it includes the child's start-up: a short one can
        // strike before execv, a long one after the command has ended.
        usleep(static_cast<useconds_t>(delay_us));
        // A child that has already ended stays a zombie until waitpid, so its pid cannot have
        // passed to another process.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    std::string dir_;
};

TEST_F(EditKill, ObjectsSurviveOldOrNew) {
    // The fixed seed repeats the same delays in each run; where a kill lands still depends on
    // scheduling.
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> delay(0, 6000);
    for (int i = 0; i < kRuns; ++i) {
        // The round number goes into both new values, for example "d12" and "v12", so that each
        // edit changes something.
        const std::string n = std::to_string(i);
        run_killed({kEvents + "trigger_edit", "-d", "d" + n, "-r", "/srv/ev/recover", "ev1"}, delay(rng));
        run_killed({kUtil + "userext_edit", "-t", "event", "-n", "pre1", "-v", "v" + n}, delay(rng));
        // In the other rounds the next command meets what the killed one left. The second
        // condition forces a check after the last round should kRuns stop being a multiple of 50.
        if (i % 50 != 49 && i != kRuns - 1) continue;
        // No command follows the last kill, so the test finishes a pending write itself, and only
        // then opens the database again to read it.
        vyr_terminate();
        ASSERT_EQ(cl_complete_pending_write(dir_.c_str()), 0);
        std::free(vyr_set_path(dir_.c_str()));
        listinfo info{};
        auto *events = static_cast<ORVEXevent *>(vyr_get_list(&ORVEXevent_CLASS, "name = ev1", &info, 4, 1));
        ASSERT_NE(events, nullptr) << "run " << i << ": ev1 lost";
        ASSERT_NE(events, reinterpret_cast<void *>(-1));
        EXPECT_EQ(info.num, 1) << "run " << i;
        // The edits pass the same recv as SetUp stored, so this holds whether the old or the
        // changed event survived.
        EXPECT_STREQ(events[0].recv, "/srv/ev/recover");
        vyr_free_list(events, &info);
        auto *customs = static_cast<ORVEXcustom *>(vyr_get_list(&ORVEXcustom_CLASS, "name = pre1", &info, 4, 1));
        ASSERT_NE(customs, nullptr) << "run " << i << ": pre1 lost";
        ASSERT_NE(customs, reinterpret_cast<void *>(-1));
        EXPECT_EQ(info.num, 1) << "run " << i;
        vyr_free_list(customs, &info);
        auto *clusters = static_cast<ORVEXcluster *>(vyr_get_list(&ORVEXcluster_CLASS, "", &info, 4, 1));
        ASSERT_NE(clusters, nullptr);
        ASSERT_NE(clusters, reinterpret_cast<void *>(-1));
        EXPECT_EQ(info.num, 1);
        vyr_free_list(clusters, &info);
        vyr_terminate();
    }
}

}  // namespace
