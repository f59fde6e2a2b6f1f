// The processing order as pure functions: the order an event processes the
// listed groups in, the four shown lists, and the -s line read back.
#include <gtest/gtest.h>

#include "clorder.h"

namespace {

using clorder::Positions;

// RG_A (2, 0), RG_B (1, 1), RG_C (0, 0), RG_D (3, 2): stored in this order.
const std::vector<Positions> kGroups = {{"RG_A", 2, 0}, {"RG_B", 1, 1}, {"RG_C", 0, 0}, {"RG_D", 3, 2}};

TEST(ProcessingOrder, DirectionOfAnEvent) {
    EXPECT_TRUE(clorder::is_acquisition(true, true));    // this node joins
    EXPECT_FALSE(clorder::is_acquisition(true, false));  // this node leaves
    EXPECT_FALSE(clorder::is_acquisition(false, true));  // another node joins
    EXPECT_TRUE(clorder::is_acquisition(false, false));  // another node leaves
}

TEST(ProcessingOrder, EventOrderSerialFirstForAcquisitionParallelFirstForRelease) {
    struct Case {
        const char *list;
        bool acquisition;
        std::vector<std::string> want;
    } cases[] = {
        {"RG_C RG_A RG_B", true, {"RG_B", "RG_A", "RG_C"}},
        {"RG_C RG_A RG_B", false, {"RG_C", "RG_A", "RG_B"}},
        // Serial groups by position whatever the list's order; parallel ones
        // keep the list's order.
        {"RG_D RG_C RG_B RG_A", true, {"RG_B", "RG_A", "RG_D", "RG_C"}},
        {"RG_D RG_C RG_B RG_A", false, {"RG_C", "RG_A", "RG_B", "RG_D"}},
        {"RG_A RG_C", false, {"RG_A", "RG_C"}},
        // Unknown names left out, a repeated name counts once, blanks runs.
        {"  RG_X RG_B  RG_Y RG_B ", true, {"RG_B"}},
        {"RG_X RG_Y", true, {}},
        {"", false, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(clorder::for_event(kGroups, c.list, c.acquisition), c.want) << c.list << " " << c.acquisition;
}

TEST(ProcessingOrder, ComparatorsAnswerMinusOneZeroOne) {
    clorder::internal_group_struct a, b;
    a.acq_order = -5, b.acq_order = 7;
    a.rel_order = 3, b.rel_order = 3;
    a.order_in_input = 4, b.order_in_input = -1;
    a.parallel = 1, b.parallel = 0;
    EXPECT_EQ(clorder::cmpSerial_acq(a, b), -1);  // signed keys
    EXPECT_EQ(clorder::cmpSerial_acq(b, a), 1);
    EXPECT_EQ(clorder::cmpSerial_rel(a, b), 0);
    EXPECT_EQ(clorder::cmpInputString(a, b), 1);
    EXPECT_EQ(clorder::cmpSerialFirst(a, b), 1);
    EXPECT_EQ(clorder::cmpParallelFirst(a, b), -1);
    EXPECT_EQ(clorder::cmpParallelFirst(a, a), 0);
}

TEST(ProcessingOrder, ShownListsAndTheLineReadBack) {
    std::vector<Positions> groups = {{"rg_z", 0, 2}, {"RG_B", 2, 0}, {"rg_a", 1, 0}, {"RG_C", 0, 1}};
    clorder::Order o = clorder::lists_of(groups);
    EXPECT_EQ(o.serial_acquisition, (std::vector<std::string>{"rg_a", "RG_B"}));
    EXPECT_EQ(o.parallel_acquisition, (std::vector<std::string>{"RG_C", "rg_z"}));  // byte order
    EXPECT_EQ(o.serial_release, (std::vector<std::string>{"RG_C", "rg_z"}));
    EXPECT_EQ(o.parallel_release, (std::vector<std::string>{"RG_B", "rg_a"}));
    clorder::Order back;
    ASSERT_TRUE(clorder::parse(clorder::format(o), back));
    EXPECT_EQ(back.serial_acquisition, o.serial_acquisition);
    EXPECT_EQ(back.parallel_release, o.parallel_release);

    // No orders: the serial lists are empty and the line still reads back.
    o = clorder::lists_of({{"b", 0, 0}, {"a", 0, 0}});
    EXPECT_EQ(clorder::format(o), " : a b :  : a b");
    ASSERT_TRUE(clorder::parse(clorder::format(o), back));
    EXPECT_TRUE(back.serial_acquisition.empty());

    // No limit on a list's length (the old lists stopped at 2048 bytes).
    std::vector<Positions> many;
    for (int i = 0; i < 200; ++i) many.push_back({"group_with_a_long_name_" + std::to_string(i), i + 1, 0});
    o = clorder::lists_of(many);
    EXPECT_EQ(o.serial_acquisition.size(), 200u);
    EXPECT_GT(clorder::join(o.serial_acquisition).size(), 4096u);
}

}  // namespace
