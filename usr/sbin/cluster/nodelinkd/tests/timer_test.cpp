// Timer services on an injected clock (UTC), and the daemon's options.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodelinkd.h"
#include "nodelinkd_util.h"
#include "nodelinkd_sec.h"

namespace {

// Drives the daemon's timer queue second by second on a clock the tests set themselves, and checks
// separately how time-of-day texts and command-line options are parsed. The fixture installs a
// fake clock that returns g_now and a runner that appends timer names to g_runs, so a test sets
// g_now, queues records, moves the clock and compares what ran. The timer table, the clock and the
// runner are process-wide, so the fixture empties the table before and after each test. Times are
// in UTC.
time_t g_now = 0;
time_t fake_clock() { return g_now; }
std::vector<std::string> g_runs;
void record_run(const timersvc *t) { g_runs.emplace_back(t->name); }

// 2024-03-05 (a Tuesday) at hh:mm:ss UTC, plus `days`.
time_t at(int hh, int mm, int ss, int days = 0) {
    // The constant is midnight UTC of that Tuesday. For example, at(9, 0, 5, 1) adds 86400 + 32405
    // and gives 1709715605, which is 09:00:05 on Wednesday.
    return 1709596800 + days * 86400 + hh * 3600 + mm * 60 + ss;
}

ORVEXtimersvc record(const char *name, int period, const char *start, const char *stop,
                     const char *command = "/bin/true") {
    // Zeroing first leaves unset fields empty, and snprintf cuts a long text to its field and
    // still terminates it.
    ORVEXtimersvc r{};
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.period = period;
    std::snprintf(r.start_timeofday, sizeof r.start_timeofday, "%s", start);
    std::snprintf(r.stop_timeofday, sizeof r.stop_timeofday, "%s", stop);
    std::snprintf(r.command, sizeof r.command, "%s", command);
    return r;
}

class Timers : public testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // The C library picks up the changed TZ here; without it, local-time conversions could
        // keep the machine's zone and shift the daily start times.
        tzset();
        set_timer_clock(fake_clock);
        set_timer_runner(record_run);
        clear_timers();
        g_runs.clear();
    }
    void TearDown() override {
        clear_timers();
        set_timer_clock(nullptr);
        set_timer_runner(nullptr);
    }
    // Holds the node data lock around the insertion and passes on its result: 0 when accepted, -1
    // when refused.
    int add(const ORVEXtimersvc &r) {
        lock_nodedata("");
        int rc = add_timer_to_queue(&r);
        unlock_nodedata("");
        return rc;
    }
    // Ticks once a second from the current clock up to `until`; the runs.
    std::vector<std::string> run_until(time_t until) {
        // Drops runs of earlier calls, so the result covers this stretch of time only.
        g_runs.clear();
        timersvc due[NLK_MAX_TIMERS];
        while (g_now < until) {
            // The clock moves before the tick, so the starting second is not ticked again while
            // `until` itself is. Successive calls therefore join up without a gap or a repeat.
            ++g_now;
            int n = timer_tick(due);
            run_timers(due, n);
        }
        return g_runs;
    }
    int queued() {
        int n = 0;
        for (timersvc *t : timersvcs) n += t != nullptr;
        return n;
    }
};

TEST(TimeOfDay, Texts) {
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"", NLK_TOD_NONE},       {"00:00:00", 0},           {"08:30:15", 30615},
        {"23:59:59", 86399},      {"24:00:00", -1},          {"25:00:00", -1},
        {"29:59:59", -1},         {"2a:00:00", -1},          {"30:00:00", -1},
        {"08:60:00", -1},         {"08:00:60", -1},          {"8:00:00", -1},
        {"08:00:000", -1},        {"08-00-00", -1},
    };
    // 08:30:15 is 8 * 3600 + 30 * 60 + 15 = 30615. An empty text means no time given and has its
    // own value, distinct from midnight's 0.
    for (const Case &c : cases) EXPECT_EQ(validate_tod(c.text), c.value) << c.text;
}

TEST_F(Timers, RefusedRecords) {
    g_now = at(10, 0, 0);
    struct Case {
        ORVEXtimersvc r;
        const char *why;
    } cases[] = {
        {record("a", 60, "08:00:00", "08:00:00"), "start not before stop"},
        {record("b", 60, "09:00:00", "08:00:00"), "start after stop"},
        {record("c", 60, "25:00:00", ""), "hour above 23"},
        {record("d", 60, "2a:00:00", ""), "invalid start"},
        {record("e", 60, "", "1:00"), "invalid stop"},
        {record("f", 0, "", ""), "period 0 without start"},
        {record("g", 0, "", "10:00:00"), "period 0 with only a stop"},
        {record("h", -5, "", ""), "negative period"},
    };
    for (const Case &c : cases) EXPECT_EQ(add(c.r), -1) << c.why;
    // A refused record must leave nothing behind in the table.
    EXPECT_EQ(queued(), 0);
}

TEST_F(Timers, DailyRunsOnceADayAtItsStart) {
    g_now = at(10, 0, 0);
    ASSERT_EQ(add(record("late", 0, "09:00:00", "")), 0);
    g_now = at(10, 0, 0);
    EXPECT_TRUE(run_until(at(23, 59, 59)).empty()) << "09:00 has passed today";
    // The ticks go on for five seconds after 09:00:00, so a timer that stayed due after its start
    // would show up more than once.
    EXPECT_EQ(run_until(at(9, 0, 5, 1)), std::vector<std::string>{"late"});
    // Stops one second before the next start, which proves that nothing runs in between.
    EXPECT_TRUE(run_until(at(8, 59, 59, 2)).empty());

    clear_timers();
    g_now = at(8, 0, 0);
    ASSERT_EQ(add(record("early", 0, "09:00:00", "")), 0);
    EXPECT_EQ(run_until(at(9, 0, 1)), std::vector<std::string>{"early"});
}

TEST_F(Timers, DailyAtMidnightRunsEveryDay) {
    g_now = at(12, 0, 0);
    ASSERT_EQ(add(record("midnight", 0, "00:00:00", "")), 0);
    ASSERT_EQ(add(record("oneafter", 0, "00:01:00", "")), 0);
    // Midnight is second 0 of the day, so this catches code that takes a start of 0 for no start,
    // or loses the run at the change of date.
    auto runs = run_until(at(0, 2, 0, 1));
    EXPECT_EQ(runs, (std::vector<std::string>{"midnight", "oneafter"}));
    runs = run_until(at(0, 2, 0, 2));
    EXPECT_EQ(runs, (std::vector<std::string>{"midnight", "oneafter"}));
}

TEST_F(Timers, WindowRunsInsideItsHoursThenTomorrow) {
    g_now = at(10, 10, 0);
    ASSERT_EQ(add(record("win", 1800, "10:00:00", "11:00:00")), 0);
    g_runs.clear();
    std::vector<time_t> when;
    timersvc due[NLK_MAX_TIMERS];
    while (g_now < at(10, 5, 0, 1)) {
        ++g_now;
        // Only the tick is called, since the times matter here and not the commands; the tick
        // alone has to move each timer on to its next time.
        if (timer_tick(due) > 0) when.push_back(g_now);
    }
    // Queued inside its window, the timer is due at the first tick, 10:10:01, and 1800 seconds
    // later at 10:40:01. The next step, 11:10:01, lies past the stop, so it waits for 10:00:00
    // tomorrow. The loop ends at 10:05, before another period is over.
    EXPECT_EQ(when, (std::vector<time_t>{at(10, 10, 1), at(10, 40, 1), at(10, 0, 0, 1)}));
}

TEST_F(Timers, IntervalWaitsAFullPeriodAfterTheClockIsSetBack) {
    g_now = at(10, 0, 0);
    ASSERT_EQ(add(record("every", 60, "", "")), 0);
    EXPECT_EQ(run_until(at(10, 3, 0)).size(), 3u);
    g_now = at(9, 0, 0);  // clock set back an hour
    // The next run was planned for after 10:03; kept as it was, it would silence the timer for
    // over an hour. The wait has to start afresh from the new time, without an immediate run.
    EXPECT_TRUE(run_until(at(9, 0, 59)).empty());
    EXPECT_EQ(run_until(at(9, 2, 0)).size(), 1u);
}

TEST_F(Timers, SameTimerRefreshesItsCommandOnly) {
    g_now = at(10, 0, 0);
    ASSERT_EQ(add(record("t", 60, "", "", "/bin/one")), 0);
    // Name and period match the queued timer, so the call succeeds and replaces the command
    // instead of taking a second slot.
    ASSERT_EQ(add(record("t", 60, "", "", "/bin/two")), 0);
    EXPECT_EQ(queued(), 1);
    for (timersvc *t : timersvcs)
        if (t != nullptr) {
            EXPECT_STREQ(t->command, "/bin/two");
        }
    ASSERT_EQ(add(record("t", 120, "", "")), 0);
    EXPECT_EQ(queued(), 2) << "another period is another timer";
}

TEST_F(Timers, TableHoldsSixtyFour) {
    g_now = at(10, 0, 0);
    // The names must differ, because a repeated name with the same period would refresh an entry
    // and never fill the table.
    for (int i = 0; i < NLK_MAX_TIMERS; ++i)
        ASSERT_EQ(add(record(("t" + std::to_string(i)).c_str(), 60, "", "")), 0);
    EXPECT_EQ(add(record("t64", 60, "", "")), -1);
}

TEST_F(Timers, RemovalTakesTheBestMatch) {
    g_now = at(10, 0, 0);
    ASSERT_EQ(add(record("r", 60, "", "")), 0);
    ASSERT_EQ(add(record("r", 120, "", "")), 0);
    ORVEXtimersvc unknown = record("nosuch", 60, "", "");
    // Removing a timer that is not queued counts as success and leaves the others alone.
    EXPECT_EQ(remove_timer_from_queue(&unknown), 0);
    EXPECT_EQ(queued(), 2);
    ORVEXtimersvc r = record("r", 120, "", "");
    // Both entries share the name, so the period decides: the 120 entry goes and the 60 entry
    // stays.
    EXPECT_EQ(remove_timer_from_queue(&r), 0);
    ASSERT_EQ(queued(), 1);
    for (timersvc *t : timersvcs)
        if (t != nullptr) {
            EXPECT_EQ(t->period, 60);
        }
}

TEST_F(Timers, ConfigurationListReplacesTheTable) {
    g_now = at(10, 0, 0);
    ASSERT_EQ(add(record("gone", 60, "", "")), 0);
    ASSERT_EQ(add(record("kept", 60, "", "", "/bin/old")), 0);
    ORVEXtimersvc list[] = {record("kept", 60, "", "", "/bin/new"), record("new", 300, "", "")};
    lock_nodedata("");
    // The caller holds the node data lock across the whole replacement. "gone" is not in the list
    // and is dropped, "kept" takes the new command, and "new" is added.
    process_timers(list, 2);
    unlock_nodedata("");
    std::vector<std::string> names;
    for (timersvc *t : timersvcs)
        if (t != nullptr) {
            names.emplace_back(t->name);
            if (names.back() == "kept") {
                EXPECT_STREQ(t->command, "/bin/new");
            }
        }
    // Sorted because the order of slots in the table is not part of what is checked.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "new"}));
}

TEST(Options, NetworkTimeoutAndUnknownOptions) {
    struct Case {
        std::vector<std::string> args;
        int ping_limit;
        int key_distribution;
    } cases[] = {
        {{"-t", "4"}, 5, 0},  {{"-t", "61"}, 5, 0}, {{"-t", "10x"}, 5, 0},
        {{"-t", "-5"}, 5, 0}, {{"-t", "5"}, 5, 0},  {{"-t", "60"}, 60, 0},
        {{"-t", "30", "-k"}, 30, 1}, {{"-x", "-t", "7"}, 7, 0},
    };
    for (const Case &c : cases) {
        // Both options are globals that a refused value leaves untouched, so each case starts from
        // the defaults; otherwise an earlier case's 60 could pass for a result. The limits 5 and
        // 60 are themselves accepted, while 4, 61 and "10x" keep the 5.
        ping_limit = NLK_PING_LIMIT_MIN;
        key_distribution = 0;
        std::vector<char *> argv{const_cast<char *>("nodelinkd")};
        for (const auto &a : c.args) argv.push_back(const_cast<char *>(a.c_str()));
        // The closing null pointer belongs to argv but not to the count, hence the - 1 below: "-t
        // 30 -k" makes five entries and a count of 4.
        argv.push_back(nullptr);
        parse_options(static_cast<int>(argv.size()) - 1, argv.data());
        EXPECT_EQ(ping_limit, c.ping_limit) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(key_distribution, c.key_distribution);
    }
}

}  // namespace
