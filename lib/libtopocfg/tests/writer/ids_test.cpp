// Picking node and network ids: the examples of the id rules as one table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cl_ids.h"

namespace {

struct Pick {
    const char *name;
    int smallest, largest;
    std::vector<int32_t> in_use;
    const char *released;
    int32_t highest;
    std::vector<std::string> names;
    int rc;
    std::vector<int32_t> ids;
    int32_t highest_after;
};

class Ids : public testing::TestWithParam<Pick> {};

TEST_P(Ids, AreGivenInOrder) {
    const Pick &p = GetParam();
    std::vector<Name_Id> entries;
    for (const std::string &n : p.names) {
        Name_Id e{};
        n.copy(e.name, sizeof e.name - 1);
        entries.push_back(e);
    }
    int n = static_cast<int>(entries.size());
    int32_t highest = p.highest;
    ASSERT_EQ(cl_pick_ids(p.smallest, p.largest, p.in_use.data(), static_cast<int>(p.in_use.size()), p.released,
                          &highest, entries.data(), &n),
              p.rc);
    if (p.rc != 0) {
        EXPECT_EQ(highest, p.highest);
        return;
    }
    if (p.ids.empty()) return;
    ASSERT_EQ(n, static_cast<int>(p.ids.size()));
    for (int i = 0; i < n; ++i) EXPECT_EQ(entries[i].id, p.ids[i]) << entries[i].name;
    EXPECT_EQ(highest, p.highest_after);
}

std::vector<std::string> many(int count) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.push_back("node" + std::to_string(i));
    return v;
}

const Pick kPicks[] = {
    {"TwoNodesFromTwo", 1, 256, {}, "", 2, {"A", "B"}, 0, {2, 3}, 3},
    {"SecondRunMovesOn", 1, 256, {}, "", 3, {"A", "B"}, 0, {3, 4}, 4},
    {"WrapsAbove256", 1, 256, {}, "", 256, {"A", "B", "C"}, 0, {256, 1, 2}, 256},
    {"ReleasedIdsAreSkipped", 1, 256, {}, "2,3", 2, {"A", "B"}, 0, {4, 5}, 5},
    {"RepeatedNamesGetOneId", 1, 256, {}, "", 1, {"A", "A", "B"}, 0, {1, 2}, 2},
    {"ReservedNetworkIdIsSkipped", 0, 65535, {5, 1}, "7", 4, {"net_a", "net_b", "net_c"}, 0, {4, 6, 8}, 8},
    {"KeptNetworkIdsStayInUse", 0, 65535, {0, 1, 2}, "", 0, {"net_new"}, 0, {3}, 3},
    {"TooManyNewNodes", 1, 256, {9}, "", 1, many(256), -1, {}, 0},
    {"JustEnoughNodes", 1, 256, {9}, "", 1, many(255), 0, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Rules, Ids, testing::ValuesIn(kPicks),
                         [](const testing::TestParamInfo<Pick> &i) { return std::string(i.param.name); });

TEST(Ids, PreviouslyUsed) {
    const int32_t ids[] = {4, 7};
    EXPECT_EQ(previously_used(7, ids, 2), 1);
    EXPECT_EQ(previously_used(7, ids, 1), 0);
    EXPECT_EQ(previously_used(4, ids, -1), 0);
    EXPECT_EQ(previously_used(4, nullptr, 2), 0);
}

}  // namespace
