// The flood tests' readers of counted log lines and of `ss` listings, on
// lines and listings that a correct daemon makes.
#include <gtest/gtest.h>

#include <string>

#include "flood_lines.h"

namespace {

using floodlines::closed_count;
using floodlines::from_unprivileged_ports;
using floodlines::names_address;
using floodlines::one_line_counts_many;

const std::string kHost = "10.0.1.3";
const std::string kNotLogin = "ERROR: Message must be LOGIN,message received = -1";

TEST(FloodLines, CountsAreReadAsNumbers) {
    struct Case {
        std::string line;
        long count;
        bool many;  // one line for many connections of the host
    } cases[] = {
        {kNotLogin + " (last from 10.0.1.3): 2 connection(s) closed", 2, true},
        {kNotLogin + " (last from 10.0.1.3): 11 connection(s) closed", 11, true},
        {kNotLogin + " (last from 10.0.1.3): 21 connection(s) closed", 21, true},
        {kNotLogin + " (last from 10.0.1.3): 101 connection(s) closed", 101, true},
        {kNotLogin + " (last from 10.0.1.3): 1000 connection(s) closed", 1000, true},
        {kNotLogin + " (last from 10.0.1.3): 1 connection(s) closed", 1, false},
        {kNotLogin + " (last from 10.0.1.33): 519 connection(s) closed", 519, false},
        {kNotLogin + " (last from 110.0.1.3): 519 connection(s) closed", 519, false},
        // Each address of a burst named with its count.
        {kNotLogin + " (10.0.1.66: 519, 10.0.1.3: 3): 522 connection(s) closed", 522, true},
        {kNotLogin + " from 10.0.1.3 (2), 10.0.1.13 (1): 3 connection(s) closed", 3, true},
        {kNotLogin + " from 10.0.1.3", -1, false},
        {"connections wait for their login (32 from 10.0.1.3): 40 connection(s) closed", 40, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(closed_count(c.line), c.count);
        EXPECT_EQ(one_line_counts_many(c.line, "Message must be LOGIN", kHost), c.many);
    }
    const std::string log = cases[0].line + "\n" + cases[1].line + "\nother line\n" + cases[11].line + "\n";
    EXPECT_EQ(floodlines::counted(log, "Message must be LOGIN"), 13);
    EXPECT_EQ(floodlines::counted(log, "wait for their login"), 40);
    EXPECT_EQ(floodlines::counted(log, "no such text"), 0);
}

TEST(FloodLines, AddressesAreNamedWhole) {
    EXPECT_TRUE(names_address("from 10.0.1.3: 2", kHost));
    EXPECT_TRUE(names_address("10.0.1.3", kHost));
    EXPECT_TRUE(names_address("refused 10.0.1.3.", kHost));
    EXPECT_FALSE(names_address("from 10.0.1.30", kHost));
    EXPECT_FALSE(names_address("from 210.0.1.3", kHost));
    EXPECT_FALSE(names_address("from 10.0.1.3.4", kHost));
}

// node2's established connections at its daemon's port: the peer's port
// tells a member's daemon (513 to 1023, taken from 1023 downward) from a
// local user's (1024 and above).
TEST(FloodLines, UnprivilegedPortsAreCountedByValue) {
    const std::string member = "10.0.1.1";
    struct Case {
        std::string peer;
        int counted;
    } cases[] = {
        {"10.0.1.1:1023", 0},  {"10.0.1.1:1000", 0},  {"10.0.1.1:999", 0},   {"10.0.1.1:513", 0},
        {"10.0.1.1:1024", 1},  {"10.0.1.1:4000", 1},  {"10.0.1.1:65535", 1}, {"10.0.1.11:40000", 0},
        {"10.0.1.10:1024", 0}, {"[::ffff:10.0.1.1]:40000", 1},              {"10.0.1.1:x", 0},
    };
    std::string all;
    int total = 0;
    for (const Case &c : cases) {
        const std::string line = "0      0      10.0.1.2:6175      " + c.peer + "\n";
        EXPECT_EQ(from_unprivileged_ports(line, member), c.counted) << c.peer;
        all += line;
        total += c.counted;
    }
    EXPECT_EQ(from_unprivileged_ports(all, member), total);
    EXPECT_EQ(from_unprivileged_ports("", member), 0);
}

}  // namespace
