// The discovery's own decisions: the order of the path table, the form of
// temporary names, the removal answers, the bound of the path table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

}  // namespace
