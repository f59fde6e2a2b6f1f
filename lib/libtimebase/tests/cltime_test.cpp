/*
 * Checks clTime_at against exact texts for fixed times, and clTime, whose value changes, only by
 * its length and separator.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cl_timebase.h"

TEST(ClTime, StampHasMicrosecondsAndFixedLength) {
    // Stamps are in local time, so the zone must be set to UTC before the expected texts hold.
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case { time_t sec; long usec; const char *text; } cases[] = {
        {1797152703, 42, "2026-12-13T09:05:03.000042"},
        {0, 999999, "1970-01-01T00:00:00.999999"},
    };
    for (const auto &c : cases) {
        char buf[CL_TIME_LEN + 1];
        struct timeval tv {c.sec, c.usec};
        EXPECT_EQ(clTime_at(buf, &tv), CL_TIME_LEN);
        EXPECT_STREQ(buf, c.text);
    }
    char now[CL_TIME_LEN + 1];
    EXPECT_EQ(clTime(now), CL_TIME_LEN);
    EXPECT_EQ(std::strlen(now), static_cast<size_t>(CL_TIME_LEN));
    EXPECT_EQ(now[10], 'T');
}
