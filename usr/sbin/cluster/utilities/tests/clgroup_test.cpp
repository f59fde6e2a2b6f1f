// The resource-group commands' site split and list words, on tables built
// in memory (no repository).
#include <gtest/gtest.h>

#include "clgroup.h"

namespace {

clgroup::Sites sites(std::vector<std::string> first, std::vector<std::string> second) {
    clgroup::Sites s;
    s.count = 2;
    s.name[0] = "north";
    s.name[1] = "south";
    s.table[0] = std::move(first);
    s.table[1] = std::move(second);
    return s;
}

TEST(ClgroupSiteNodes, SplitsByTheFirstNodesSite) {
    using W = clgroup::SplitWhen;
    struct Row {
        W when;
        std::vector<std::string> first, second;
        std::string nodes, primary, secondary;
    } rows[] = {
        {W::both_tables, {"a", "b"}, {"c"}, "a b c d", "a b", "c"},  // d lies in no site: left out
        {W::both_tables, {"b"}, {"a", "c"}, "a b c d", "a c", "b"},  // the first node's site is primary
        {W::both_tables, {"a"}, {"b"}, "c a b", "c a b", " "},       // first node in no site: the whole list
        {W::both_tables, {"a"}, {"b"}, "a", "a", " "},               // a site without nodes of the group
        {W::both_tables, {"a"}, {}, "a b", " ", " "},                // one table empty: no split
        {W::both_tables, {}, {}, "a b", " ", " "},
        {W::both_tables, {"a"}, {"b"}, "", " ", " "},                // no nodes
        // The resource listing splits as soon as one table holds nodes.
        {W::any_table, {"a", "b"}, {"c"}, "a b c d", "a b", "c"},
        {W::any_table, {"b"}, {"a", "c"}, "a b c d", "a c", "b"},
        {W::any_table, {"a"}, {}, "a b", "a", " "},
        {W::any_table, {}, {"b"}, "a b", "a b", " "},
        {W::any_table, {}, {"b"}, "b a", "b", " "},
        {W::any_table, {}, {}, "a b", " ", " "},
    };
    for (const Row &r : rows) {
        auto [primary, secondary] = clgroup::site_nodes(sites(r.first, r.second), r.nodes, r.when);
        EXPECT_EQ(primary, r.primary) << r.nodes;
        EXPECT_EQ(secondary, r.secondary) << r.nodes;
    }
}

TEST(ClgroupWords, RunsOfBlanksSeparateOneWord) {
    EXPECT_EQ(clgroup::words("  a  b c "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(clgroup::words("   ").empty());
    EXPECT_EQ(clgroup::name32(std::string(40, 'x').c_str()), std::string(32, 'x'));
    EXPECT_EQ(clgroup::name32(nullptr), "");
}

}  // namespace
