// The counting rules: owner look-up, command-name matching, /proc texts.
#include "procscan.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace sentineld;

// The owner must equal the whole name field: "nobod" is only a prefix of "nobody", "x" occurs only
// in a later field, and "^root" is plain text rather than a pattern. A uid that is not a number or
// is absent gives -1, while "last" still gives 42 although its line ends right after the uid with
// no newline.
TEST(Procscan, PasswdUid) {
    const std::string text =
        "root:x:0:0:root:/root:/bin/bash\n"
        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
        "nobodyelse:x:7:7::/:/bin/sh\n"
        "bad:x:notanumber:1::/:/bin/sh\n"
        "short:x\n"
        "last:x:42";
    struct Row {
        const char *owner;
        long uid;
    } rows[] = {
        {"root", 0},  {"nobody", 65534}, {"nobodyelse", 7}, {"nobod", -1}, {"", -1},
        {"bad", -1},  {"short", -1},     {"last", 42},      {"nobody;touch /tmp/owned", -1},
        {"^root", -1}, {"x", -1},
    };
    for (const Row &r : rows) EXPECT_EQ(passwd_uid(text, r.owner), r.uid) << r.owner;
    // A file that can't be read gives the same -1 as an unknown owner.
    EXPECT_EQ(passwd_file_uid("/nonexistent/passwd", "root"), -1);
}

// Linux keeps only 15 characters of a command name, so the configured name is cut to 15 before it
// is compared. Two long names that differ only after that point therefore match the same process.
// An empty name matches nothing.
TEST(Procscan, CommMatches) {
    struct Row {
        const char *name, *comm;
        bool match;
    } rows[] = {
        {"sntl_a", "sntl_a", true},
        {"sntl_a", "sntl_ab", false},
        {"sntl_ab", "sntl_a", false},
        {"sntl_twentychars_xyz", "sntl_twentychar", true},  // first 15 of 20
        {"sntl_twentychars_abc", "sntl_twentychar", true},
        {"sntl_twentychar", "sntl_twentychar", true},       // exactly 15
        {"sntl_twentychar", "sntl_twentycha", false},
        {"", "", false},
    };
    for (const Row &r : rows) EXPECT_EQ(comm_matches(r.name, r.comm), r.match) << r.name << " " << r.comm;
}

TEST(Procscan, StatAndStatusTexts) {
    std::string_view comm;
    char state = 0;
    // A command name may itself hold spaces and parentheses, so it ends at the last ")"; stopping
    // at the first would give "a" and a wrong state.
    ASSERT_TRUE(parse_stat("123 (a) b) c) S 1 2 3", comm, state));
    EXPECT_EQ(comm, "a) b) c");
    EXPECT_EQ(state, 'S');
    ASSERT_TRUE(parse_stat("9 (sleep) Z 1", comm, state));
    EXPECT_EQ(state, 'Z');
    EXPECT_FALSE(parse_stat("garbage", comm, state));
    EXPECT_FALSE(parse_stat("1 (x)", comm, state));

    // The second number of the Uid line is the effective uid; a line with just one number gives
    // -1.
    EXPECT_EQ(status_euid("Name:\tx\nUid:\t1000\t65534\t1000\t1000\nGid:\t0\n"), 65534);
    EXPECT_EQ(status_euid("Name:\tx\nGid:\t0\n"), -1);
    EXPECT_EQ(status_euid("Name:\tx\nUid:\t5\n"), -1);
}

// This very process, counted through the real /proc.
TEST(Procscan, CountsItself) {
    std::ifstream in("/proc/self/comm");
    std::string comm;
    std::getline(in, comm);
    // At least one, since other processes of this user may share the name.
    EXPECT_GE(count_instances("/proc", static_cast<long>(geteuid()), comm), 1);
    EXPECT_EQ(count_instances("/proc", static_cast<long>(geteuid()) + 12345, comm), 0);
    // An unreadable directory gives -1, which is distinct from a count of 0.
    EXPECT_EQ(count_instances("/nonexistent", 0, comm), -1);
}

}  // namespace
