// The workload-partition checks of servers and monitors, over rows built in
// memory: one table of (holding groups, partitions, check) -> result and
// the messages it prints.
#include <gtest/gtest.h>

#include <functional>

#include "clapp.h"

namespace {

// The id stays zero, as these checks are given rows in memory where only group, kind and value
// differ.
ORVEXresource row(const char *group, const char *kind, const char *value) {
    ORVEXresource r{};
    clcmd::put(r.group, group);
    clcmd::put(r.name, kind);
    clcmd::put(r.value, value);
    return r;
}

// s1 is held by the groups listed; the partitions are ZEDA_NAME rows.
clapp::ZedaRows rows(std::vector<const char *> holders, std::vector<std::pair<const char *, const char *>> zeda) {
    // The two lists are filled independently, so a case can name a partition for a group that does
    // not hold s1, or a holder without a partition. A finding needs both: a group in holders that
    // also has a partition row.
    clapp::ZedaRows r;
    for (const char *g : holders) r.holders.push_back(row(g, "APPLICATIONS", "s1"));
    for (auto [g, p] : zeda) r.partitions.push_back(row(g, "ZEDA_NAME", p));
    return r;
}

// Counts occurrences that do not overlap. The word must not be empty, because the search moves on
// by its length and would otherwise never advance.
size_t count(const std::string &text, const char *word) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += std::strlen(word)) ++n;
    return n;
}

// The result counts errors only: a script that merely needs copying gives a warning and leaves it
// at 0. It need not equal the number of messages, though. Two scripts of the product's tree in two
// groups with partitions give 4, while two ERROR lines are printed.
TEST(ZedaChecks, TableOfServersAndMonitors) {
    using Check = std::function<int(const clapp::ZedaRows &, std::string &)>;
    // Returns a check with its scripts already bound, so that the table can hold server and
    // monitor checks in one column. The pointers are captured by value and point to string
    // literals, which outlive the table.
    auto server = [](const char *start, const char *stop) -> Check {
        return [=](const clapp::ZedaRows &r, std::string &m) { return clapp::zeda_check_server("p", "s1", start, stop, r, m); };
    };
    auto user = [](const char *method, const char *restart) -> Check {
        return [=](const clapp::ZedaRows &r, std::string &m) {
            // The two null pointers stand for methods that are not given, so these cases can only
            // draw messages about the check and restart methods.
            return clapp::zeda_check_user_monitor("p", "m1", "s1", method, restart, nullptr, nullptr, r, m);
        };
    };
    // A process monitor has no script paths to pass, so its result depends on the groups alone: of
    // rg1, rg2 and rg3, only rg1 and rg3 have a partition, which gives 2.
    Check process = [](const clapp::ZedaRows &r, std::string &m) {
        return clapp::zeda_check_process_monitor("p", "m1", "s1", r, m);
    };
    struct Row {
        const char *what;
        clapp::ZedaRows rows;
        Check check;
        int result;
        size_t warnings, errors;
    } table[] = {
        {"start under /opt, stop under /home: one warning", rows({"rg1"}, {{"rg1", "wp1"}}),
         server("/opt/a/start", "/home/a/stop"), 0, 1, 0},
        {"a start script of the product's tree", rows({"rg1"}, {{"rg1", "wp1"}}), server("/usr/kw/bin/x", "/usr/bin/y"),
         1, 0, 1},
        {"the same in a group without partition", rows({"rg1"}, {}), server("/usr/kw/bin/x", "/home/y"), 0, 0, 0},
        {"an empty partition name is no partition for a server", rows({"rg1"}, {{"rg1", ""}}),
         server("/usr/kw/bin/x", "/home/y"), 0, 0, 0},
        {"both scripts of the product's tree, two groups", rows({"rg1", "rg2"}, {{"rg1", "a"}, {"rg2", "b"}}),
         server("/usr/kw/x", "/usr/kw/y"), 4, 0, 2},
        {"no script given", rows({"rg1"}, {{"rg1", "wp1"}}), server(nullptr, nullptr), 0, 0, 0},
        {"no group holds the server", rows({}, {{"rg1", "wp1"}}), server("/usr/kw/x", "/home/y"), 0, 0, 0},
        {"a user monitor's methods", rows({"rg1"}, {{"rg1", "wp1"}}), user("/home/check", "/usr/kw/restart"), 1, 1, 1},
        {"a process monitor held by two partition groups", rows({"rg1", "rg2", "rg3"}, {{"rg1", "a"}, {"rg3", "c"}}),
         process, 2, 0, 2},
        {"a process monitor of a server no group holds", rows({}, {}), process, 0, 0, 0},
    };
    for (const Row &r : table) {
        // A new string for each row, or the counts below would include the messages of earlier
        // rows.
        std::string messages;
        EXPECT_EQ(r.check(r.rows, messages), r.result) << r.what;
        EXPECT_EQ(count(messages, " WARNING: "), r.warnings) << r.what << "\n" << messages;
        EXPECT_EQ(count(messages, " ERROR: "), r.errors) << r.what << "\n" << messages;
    }
}

TEST(ZedaChecks, PathsAndNames) {
    // Paths under /usr and /opt need no copy. The directory must match as a whole component, so
    // /usrx/bin does need one, and a null path, meaning no script, does not.
    EXPECT_FALSE(clapp::needs_copy("/usr/bin/x"));
    EXPECT_FALSE(clapp::needs_copy("/opt/x y"));
    EXPECT_TRUE(clapp::needs_copy("/usrx/bin"));
    EXPECT_TRUE(clapp::needs_copy("/home/a"));
    EXPECT_FALSE(clapp::needs_copy(nullptr));
    // Here the prefix is compared letter by letter with no component boundary: /usr/kwx counts
    // although it is not inside /usr/kw.
    EXPECT_TRUE(clapp::quill_assist_script("/usr/kwx"));
    EXPECT_FALSE(clapp::quill_assist_script("/usr/k"));
    // Case matters, so All is free while ALL is reserved. The underscore belongs to the reserved
    // form: "clas_" is refused and "clas" is not.
    EXPECT_TRUE(clapp::reserved_server_name("ALL"));
    EXPECT_TRUE(clapp::reserved_server_name("clas_"));
    EXPECT_FALSE(clapp::reserved_server_name("All"));
    EXPECT_FALSE(clapp::reserved_server_name("clas"));
}

}  // namespace
