// The pure pieces of the resource rules: the kind table, the id rule, the
// processing-order line and the major-number search of an import.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "clorder.h"
#include "clresource.h"
#include "clstorage.h"

namespace {

namespace R = clresource;

// The group stays empty here; the list fills it in when a row is appended. Texts too long for a
// field are cut.
ORVEXresource row(const char *kind, const char *value, int id) {
    ORVEXresource r{};
    std::snprintf(r.name, sizeof r.name, "%s", kind);
    std::snprintf(r.value, sizeof r.value, "%s", value);
    r.id = id;
    return r;
}

// Comparing the address of the found entry also catches duplicates: of two entries with the same
// name, the look-up could return only one, and the other would fail.
TEST(ResourceKinds, TableHoldsEveryKindOnceAndTheDefaults) {
    for (size_t i = 0; i < R::kKindCount; ++i) {
        EXPECT_LE(std::strlen(R::kKinds[i].name), R::kKindMax);
        EXPECT_EQ(R::find_kind(R::kKinds[i].name), &R::kKinds[i]) << R::kKinds[i].name;
    }
    EXPECT_EQ(R::find_kind("NO_SUCH_KIND"), nullptr);
    EXPECT_TRUE(R::is_boolean(R::kSsaDiskFencing));
    EXPECT_FALSE(R::is_boolean(R::kFscheckTool));
    int rows = 0;
    for (size_t i = 0; i < R::kAttributeCount; ++i) rows += R::kAttributes[i].default_row ? 1 : 0;
    EXPECT_EQ(rows, 6);
    EXPECT_STREQ(R::attribute_default(R::kRecoveryMethod), "sequential");
}

// A new row takes the id of the stored row with the same kind and value; otherwise it gets the
// next number after the 30 given. So d1 takes 7 rather than 9, d2 gets 31, fsck keeps 4 and
// logredo gets 32.
TEST(ResourceIds, UnchangedRowsKeepTheirIdsNewOnesCountUp) {
    // The last of two equal rows gives its id.
    R::RowList list("rg1", R::IdRule({row("FSCHECK_TOOL", "fsck", 4), row("DISK", "d1", 9), row("DISK", "d1", 7)}, 30));
    list.append("DISK", "d1");
    list.append("DISK", "d2");
    list.append("FSCHECK_TOOL", "fsck");
    list.append("FSCHECK_TOOL", "logredo");
    ASSERT_EQ(list.rows().size(), 4u);
    EXPECT_EQ(list.rows()[0].id, 7);
    EXPECT_EQ(list.rows()[1].id, 31);
    EXPECT_EQ(list.rows()[2].id, 4);
    EXPECT_EQ(list.rows()[3].id, 32);
    EXPECT_STREQ(list.rows()[0].group, "rg1");
    // Defaults are added only for kinds the list does not hold yet. The five new rows continue the
    // count after 32, from 33 to 37.
    R::add_default_attributes(list);
    // FSCHECK_TOOL was there: five more, in table order.
    ASSERT_EQ(list.rows().size(), 9u);
    EXPECT_STREQ(list.rows()[4].name, "RECOVERY_METHOD");
    EXPECT_STREQ(list.rows()[8].name, "FORCED_VARYON");
    EXPECT_EQ(list.rows()[8].id, 37);
}

// A line needs exactly four parts between colons: serial and parallel acquisition, then serial and
// parallel release. A part may be empty, but three or five parts are refused.
TEST(ProcessingOrder, OnlyAWholeLineIsAnOrder) {
    clorder::Order o;
    ASSERT_TRUE(clorder::parse("rg1 rg2 : rg3 : rg2 : rg1 rg3", o));
    EXPECT_EQ(o.serial_acquisition, (std::vector<std::string>{"rg1", "rg2"}));
    EXPECT_EQ(o.serial_release, (std::vector<std::string>{"rg2"}));
    // The same object is parsed into again, so the earlier lists must be replaced and not added
    // to.
    ASSERT_TRUE(clorder::parse(" :  rg1 rg2 :  : rg1 rg2", o));
    EXPECT_TRUE(o.serial_acquisition.empty());
    EXPECT_EQ(o.parallel_release.size(), 2u);
    // Writing the order back reduces the doubled blank of the input to one.
    EXPECT_EQ(clorder::format(o), " : rg1 rg2 :  : rg1 rg2");
    for (const char *bad : {"", "rg1 rg2", "a : b : c", "a : b : c : d : e"}) EXPECT_FALSE(clorder::parse(bad, o)) << bad;
}

// Entries are single numbers, ranges that include both ends, or a number with three dots that is
// open upwards. Thus 40 and 50 are free under 30..40,50... but 45 is not, and an empty list frees
// nothing.
TEST(MajorNumbers, FreeByEntries) {
    struct Case {
        long number;
        const char *entries;
        bool free;
    } cases[] = {
        {30, "30..40,50...", true},  {35, "30..40,50...", true},  {40, "30..40,50...", true},
        {45, "30..40,50...", false}, {50, "30..40,50...", true},  {900, "30..40,50...", true},
        {29, "30..40,50...", false}, {7, "5,7,9", true},         {8, "5,7,9", false},
        {10, "5,7,9", false},        {4, "5,7,9", false},         {60, "", false},
        {61, "61...", true},         {60, "61...", false},        {12, "10..11,12..13", true},
    };
    for (const Case &c : cases) EXPECT_EQ(clstorage::is_major_free(c.number, c.entries), c.free) << c.number << " " << c.entries;
}

// The search climbs from the wanted number to the first one free on all the named nodes and not in
// the list of numbers already used. From 45, n1 and n2 next agree on 50, or on 51 once 50 is used.
TEST(MajorNumbers, SearchSkipsNumbersTakenOnAnyNodeOrInThisRun) {
    clstorage::Harvest h({"FREEMAJORS:n1:30..40,50...", "FREEMAJORS:n2:30..40,50...", "FREEMAJORS:n3:30..48",
                          "vg1:x:45:0:y:0:1:n1,n2"});
    EXPECT_EQ(h.good_major(45, "n1,n2", {}), 50);
    EXPECT_EQ(h.good_major(45, "n1,n2", {50}), 51);
    EXPECT_EQ(h.good_major(45, "n1,n3", {}), -1);  // nothing above 128 for n3
    EXPECT_EQ(h.good_major(45, "n1,n9", {}), -1);  // no record for n9
    EXPECT_EQ(h.good_major(31, "n1,n2", {31}), 32);
    ASSERT_NE(h.record("vg1"), nullptr);
    // Fields count from 0 with the record's name as the first, so the node list is field 7.
    EXPECT_EQ((*h.record("vg1"))[7], "n1,n2");
    EXPECT_EQ(h.migration_blocking(), "");
    // A node is reported only when an NxN_nodes record stands beside a group record with enough
    // fields, in either order: six fields suffice, five do not.
    EXPECT_EQ(clstorage::Harvest({"NxN_nodes:n2", "vg1:a:b:c:d:e"}).migration_blocking(), "n2");
    EXPECT_EQ(clstorage::Harvest({"vg1:a:b:c:d:e", "NxN_nodes:n2"}).migration_blocking(), "n2");
    EXPECT_EQ(clstorage::Harvest({"NxN_nodes:n2", "vg1:a:b:c:d"}).migration_blocking(), "");
}

}  // namespace
