// The flood tests' readers of counted log lines and of `ss` listings, on
// lines and listings that a correct daemon makes: the counted lines are
// made by the daemon's own formatter from the burst each row describes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flood_lines.h"
#include "logging.h"

namespace {

using floodlines::closed_count;
using floodlines::from_unprivileged_ports;
using floodlines::host_count;
using floodlines::names_address;
using floodlines::one_line_counts_many;

const std::string kHost = "10.0.1.3";
const std::string kNotLogin = "ERROR: Message must be LOGIN,message received = -1";

// Connections from one address in a burst, in the order they came.
struct From {
    std::string addr;
    int times;
    bool node = false;  // an address of one of the cluster's nodes
};

// The line the daemon writes for a burst of refusals of one kind: the
// last refusal's text and address, the count by address behind it.
std::string counted_line(const std::string &kind, const std::vector<From> &burst) {
    LogCount n;
    for (const From &f : burst)
        for (int i = 0; i < f.times; ++i) n.add(f.addr, f.node);
    return log_counted_text(kind, burst.back().addr, n);
}

// 16 other hosts with 5 connections each, then 4 more: the line names the
// first 16 and sums the rest.
std::vector<From> crowd(std::vector<From> then) {
    std::vector<From> burst;
    for (int i = 1; i <= 20; ++i) burst.push_back({"10.0.2." + std::to_string(i), 5});
    burst.insert(burst.end(), then.begin(), then.end());
    return burst;
}

TEST(FloodLines, CountsAreReadAsNumbers) {
    struct Case {
        std::vector<From> burst;
        long count;  // the line's count, all addresses
        long own;    // the host's own
    } cases[] = {
        {{{kHost, 1}}, 1, 1},
        {{{kHost, 2}}, 2, 2},
        {{{kHost, 11}}, 11, 11},
        {{{kHost, 21}}, 21, 21},
        {{{kHost, 101}}, 101, 101},
        {{{kHost, 1000}}, 1000, 1000},
        {{{"10.0.1.33", 519}}, 519, 0},
        {{{"110.0.1.3", 519}}, 519, 0},
        // Each address of a burst named with its count: the host's own
        // figure, whichever address came last and however many the line
        // counts in all.
        {{{"10.0.1.66", 519}, {kHost, 3}}, 522, 3},
        {{{kHost, 1}, {"10.0.1.66", 519}}, 520, 1},
        {{{"10.0.1.66", 300}, {kHost, 1}, {"10.0.1.66", 219}}, 520, 1},
        {{{kHost, 300}, {"10.0.1.13", 1}}, 301, 300},
        {{{"10.0.1.33", 40}, {"10.0.1.13", 2}}, 42, 0},
        {crowd({{kHost, 2, true}}), 102, 2},
        {crowd({{kHost, 2}}), 102, 0},  // among the other addresses: not named
    };
    std::string log;
    long total = 0;
    for (const Case &c : cases) {
        const std::string line = counted_line(kNotLogin, c.burst);
        SCOPED_TRACE(line);
        EXPECT_EQ(closed_count(line), c.count);
        EXPECT_EQ(host_count(line, kHost), c.own);
        EXPECT_EQ(one_line_counts_many(line, "Message must be LOGIN", kHost), c.own > 1);
        EXPECT_FALSE(one_line_counts_many(line, "Message must be LOGIN", "10.0.1.4"));
        log += line + "\n";
        total += c.count;
    }
    // As the login code writes a burst at its caps: the detail before the
    // count names the last address.
    const std::string capped = "WARNING: Too many connections wait for their login (40 in all, 32 from " + kHost +
                               "): 40 connection(s) closed";
    EXPECT_EQ(closed_count(capped), 40);
    EXPECT_EQ(host_count(capped, kHost), 40);
    EXPECT_EQ(host_count(capped, "10.0.1.33"), 0);
    EXPECT_FALSE(one_line_counts_many(capped, "Message must be LOGIN", kHost));
    const std::string uncounted = kNotLogin + " from " + kHost;
    EXPECT_EQ(closed_count(uncounted), -1);
    EXPECT_EQ(host_count(uncounted, kHost), -1);
    EXPECT_FALSE(one_line_counts_many(uncounted, "Message must be LOGIN", kHost));

    log += "other line\n" + capped + "\n" + uncounted + "\n";
    EXPECT_EQ(floodlines::counted(log, "Message must be LOGIN"), total);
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
