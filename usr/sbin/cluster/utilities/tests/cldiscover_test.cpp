// The discovery's own decisions: the order of the path table, the form of
// temporary names, the removal answers, the bound of the path table; and
// the asking of every path at once (real child processes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cldiscover.h"

namespace {

CommunicationPathStruct entry(const char *path, int successful, const char *identifier) {
    CommunicationPathStruct e{};
    std::strcpy(e.communication_path_user, path);
    std::strcpy(e.identifier, identifier);
    e.Successful = successful;
    return e;
}

// Unsuccessful entries first, each group keeping its order; then the
// successful ones grouped by identity.
TEST(Discovery, TableOrder) {
    std::vector<CommunicationPathStruct> t = {entry("a", 1, "m2"), entry("b", 0, ""), entry("c", 1, "m1"),
                                              entry("d", 0, ""), entry("e", 1, "m2")};
    std::stable_sort(t.begin(), t.end(), cldiscover::cmp_Success);
    std::stable_sort(t.begin() + 2, t.end(), cldiscover::cmp_Identifier);
    std::string order;
    for (const auto &e : t) order += e.communication_path_user;
    EXPECT_EQ(order, "bdcae");
}

TEST(Discovery, TemporaryNames) {
    EXPECT_EQ(cldiscover::temporary_name(42), "temporarynode0000000000000042");
    EXPECT_EQ(cldiscover::temporary_name(0x7fffffffL).size(), 29u);
}

TEST(Discovery, RemovalAnswers) {
    const struct {
        const char *answer;
        bool remove;
    } cases[] = {{"yes", true}, {"y", true}, {"Yes", true}, {"", false},
                 {"maybe", false}, {"no", false}, {"n", false}, {"yesyesyesyesyesyes", true}};
    for (const auto &c : cases) EXPECT_EQ(cldiscover::affirmative(c.answer), c.remove) << c.answer;
}

// The table holds the paths and the configured nodes, 64 in all.
TEST(Discovery, PathTableBound) {
    EXPECT_TRUE(cldiscover::table_fits("farm_alter", 64, 0));
    EXPECT_TRUE(cldiscover::table_fits("farm_alter", 56, 8));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cldiscover::table_fits("farm_alter", 57, 8));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "farm_alter: 57 communication paths and 8 configured nodes are more than the 64 the discovery can "
              "take; give at most 56 paths.\n");
}

// ---- Asking at once ----------------------------------------------------

// The machine's answer in the stand-in queries below: the path's own text.
void answer_with_path(CommunicationPathStruct &e) {
    const std::string path = e.communication_path_user;
    std::snprintf(e.hostname, sizeof e.hostname, "%s", ("host-" + path).c_str());
    std::snprintf(e.identifier, sizeof e.identifier, "%s", ("id-" + path).c_str());
    e.Successful = 1;
}

// Paths "p<n>": every third one's child dies before it answers, the others
// answer and say one line.
void answer_or_die(CommunicationPathStruct &e) {
    int n = std::atoi(e.communication_path_user + 1);
    if (n % 3 == 2) _exit(3);
    std::fprintf(stderr, "asked %s\n", e.communication_path_user);
    answer_with_path(e);
}

// More paths than are asked at once: each entry gets its own answer (or
// keeps what it had, when its child died), the entries not named are not
// asked, and the messages come in table order.
TEST(Discovery, AskAtOnceGivesEachEntryItsOwnAnswer) {
    const size_t n = cldiscover::kQueriesAtOnce * 2 + 3;
    std::vector<CommunicationPathStruct> t;
    std::vector<size_t> which;
    for (size_t i = 0; i < n; ++i) {
        t.push_back(entry(("p" + std::to_string(i)).c_str(), 0, ""));
        if (i != 4) which.push_back(i);
    }
    testing::internal::CaptureStderr();
    cldiscover::ask_at_once(t, which, answer_or_die);
    std::string expected;
    for (size_t i : which)
        if (i % 3 != 2) expected += "asked p" + std::to_string(i) + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    for (size_t i = 0; i < n; ++i) {
        const std::string path = "p" + std::to_string(i);
        const bool answered = i != 4 && i % 3 != 2;
        SCOPED_TRACE(path);
        EXPECT_EQ(t[i].Successful, answered ? 1 : 0);
        EXPECT_EQ(std::string(t[i].hostname), answered ? "host-" + path : "");
        EXPECT_EQ(std::string(t[i].identifier), answered ? "id-" + path : "");
        EXPECT_EQ(std::string(t[i].communication_path_user), path);
    }
}

// The first entry's child waits until the second's has said its part;
// still the first entry's messages come first.
int g_second_said[2] = {-1, -1};

void slow_first(CommunicationPathStruct &e) {
    if (std::strcmp(e.communication_path_user, "first") == 0) {
        char c;
        while (read(g_second_said[0], &c, 1) < 0) {
        }
        std::fputs("first: try again\nfirst: gave up\n", stderr);
    } else {
        std::fputs("second: answered\n", stderr);
        while (write(g_second_said[1], "x", 1) < 0) {
        }
    }
    answer_with_path(e);
}

TEST(Discovery, AskAtOnceKeepsTheMessagesInTableOrder) {
    ASSERT_EQ(pipe(g_second_said), 0);
    std::vector<CommunicationPathStruct> t = {entry("first", 0, ""), entry("second", 0, "")};
    testing::internal::CaptureStderr();
    cldiscover::ask_at_once(t, {0, 1}, slow_first);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "first: try again\nfirst: gave up\nsecond: answered\n");
    close(g_second_said[0]);
    close(g_second_said[1]);
    EXPECT_EQ(std::string(t[0].hostname), "host-first");
    EXPECT_EQ(std::string(t[1].hostname), "host-second");
}

}  // namespace
