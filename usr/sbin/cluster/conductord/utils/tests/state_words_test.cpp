// The state words of the report forms: the order of the table rows decides.
#include <gtest/gtest.h>

#include "bundlestate.h"

namespace {

using namespace bundlestate;

TEST(RgStateWords, OneWordPerStateInTableOrder) {
    struct Case {
        int state;
        const char *word;
    } cases[] = {
        {6, "ONLINE"},                        // online before offline
        {68, "ERROR"},                        // error before offline
        {64 | 2, "ONLINE"},                   // online before error
        {524292, "UNMANAGED"},                // unmanaged before offline
        {0, "OFFLINE"},                       // no row: offline
        {512, "OFFLINE"},                     // a flag alone: offline
        {65540, "OFFLINE due to fallover"},
        {131076, "OFFLINE due to parent offline"},
        {262148, "OFFLINE due to lack of node"},
        {128 | 4, "TEMPORARY ERROR"},
        {256 | 4, "ONLINE SECONDARY"},        // a secondary state wins
        {256 | 2, "ONLINE SECONDARY"},
        {1048576 | 4, "UNMANAGED SECONDARY"},
        {8192, "OFFLINE"},                    // releasing peer has no word of its own
    };
    for (const Case &k : cases) EXPECT_STREQ(getStateString(k.state), k.word) << k.state;
}

TEST(RgStateWords, TwoColumnsOfASiteGroup) {
    EXPECT_STREQ(extractPrimaryStateStr(256 | 4), "OFFLINE");
    EXPECT_STREQ(extractSecondaryStateStr(256 | 4), "ONLINE SECONDARY");
    EXPECT_STREQ(extractPrimaryStateStr(512), "OFFLINE");
    EXPECT_STREQ(extractSecondaryStateStr(2), "OFFLINE");
}

TEST(RgStateWords, PreviousStateOnlyForUnmanagedGroups) {
    EXPECT_STREQ(getPreviousStateString(2, 524292), "ONLINE");
    EXPECT_STREQ(getPreviousStateString(68, 1048576), "ERROR");
    EXPECT_STREQ(getPreviousStateString(2, 4), "");
}

TEST(RgStateWords, PolicyAndApplicationWords) {
    EXPECT_STREQ(getLongName("FBHPN"), "Fallback To Higher Priority Node In The List");
    EXPECT_STREQ(getLongName("ignore"), "ignore");
    EXPECT_STREQ(getLongName("OHNX"), " ");
    EXPECT_STREQ(getLongName(nullptr), " ");
    EXPECT_STREQ(convert_app_state_to_string(16), "ONLINE MONITOR SUSPENDED");
    EXPECT_STREQ(convert_app_state_to_string(3), "UNKNOWN");
}

}  // namespace
