// The shared rules of the communication link and adapter commands.
#include <gtest/gtest.h>

#include "clcommlink.h"

namespace {

// A valid name is hdlc or twd in lower case, starting at the first character, followed by digits
// alone: hdlc12 passes, while hdlc, hdlc1a and xhdlc1 fail.
TEST(CommlinkRules, DeviceNames) {
    const struct {
        const char *device;
        bool valid;
    } cases[] = {
        {"hdlc0", true}, {"hdlc12", true}, {"twd3", true},  {"twd10", true},  {"hdlc", false},
        {"twd", false},  {"twdA", false},  {"ent0", false}, {"hdlc1a", false}, {"", false},
        {"xhdlc1", false}, {"HDLC1", false}, {"twd-1", false},
    };
    for (const auto &c : cases) EXPECT_EQ(clcommlink::device_valid(c.device), c.valid) << c.device;
    // The kind is told by the prefix alone: twdA counts as twd here although device_valid refuses
    // it, so a true answer does not make the name valid.
    EXPECT_TRUE(clcommlink::is_twd("twd3"));
    EXPECT_TRUE(clcommlink::is_twd("twdA"));
    EXPECT_FALSE(clcommlink::is_twd("hdlc0"));
}

TEST(CommlinkRules, RelaxedNamesAndLists) {
    // Empty and null names pass, so a caller that needs a name has to test for its presence
    // separately.
    for (const char *ok : {"", "a", "en0.1-a_b", "1abc", "A.B"}) EXPECT_TRUE(clcommlink::valid_name(ok)) << ok;
    EXPECT_TRUE(clcommlink::valid_name(nullptr));
    // The last entry is one accented letter in UTF-8: bytes outside ASCII are refused.
    for (const char *bad : {"a b", "a/b", "a'b", "a*", "\xc3\xa9"}) EXPECT_FALSE(clcommlink::valid_name(bad)) << bad;
    EXPECT_EQ(clcommlink::words("  en0   en1 "), (std::vector<std::string>{"en0", "en1"}));
    EXPECT_TRUE(clcommlink::words(nullptr).empty());
    EXPECT_FALSE(clcommlink::has_duplicates(clcommlink::words("en0 en1")));
    EXPECT_FALSE(clcommlink::has_duplicates(clcommlink::words("a b")));
    EXPECT_TRUE(clcommlink::has_duplicates(clcommlink::words("en0 en1 en0")));
    // Whole names are compared, not prefixes.
    EXPECT_FALSE(clcommlink::has_duplicates(clcommlink::words("en0 en01")));
}

}  // namespace
