// The replicated-resource assignments as pure functions.
#include <gtest/gtest.h>

#include "clcmd.h"
#include "clmirror.h"

namespace {

using V = std::vector<std::string>;

// A node is wanted when it is in the site and takes part, and is neither a sibling nor acquiring
// nor releasing. The site's list sets the order: site n1 n2 n3 with participants n3 n2 n1 and
// sibling n1 gives n2 n3.
TEST(NonOwners, SiteOrderLessSiblingsAcquiringAndReleasing) {
    struct Case {
        V site, participating, siblings, acquiring, releasing, want;
    } cases[] = {
        {{"n1", "n2", "n3"}, {"n3", "n2", "n1"}, {"n1"}, {}, {}, {"n2", "n3"}},  // the site's order
        {{"n1", "n2", "n3"}, {"n1", "n3"}, {"n1"}, {}, {}, {"n3"}},              // n2 takes no part
        {{"n1", "n2", "n3"}, {"n1", "n2", "n3"}, {"n1"}, {"n2"}, {"n3"}, {}},
        {{"n1", "n2"}, {"n1", "n2", "n9"}, {"n1"}, {}, {}, {"n2"}},              // n9 in another site
        {{}, {"n1"}, {"n1"}, {}, {}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(clmirror::nonowner_nodes(c.site, c.participating, c.siblings, c.acquiring, c.releasing), c.want);
    // The two empty forms differ: this one ends right after the equals sign, node_assignment
    // writes a pair of quotes. With nodes, each name is followed by a blank, the last one too.
    EXPECT_EQ(clmirror::nonowner_assignment({}), "SIBLING_NONOWNER_NODES=\n");
    EXPECT_EQ(clmirror::nonowner_assignment({"a", "b"}), "SIBLING_NONOWNER_NODES=\"a b \"\n");
    EXPECT_EQ(clmirror::node_assignment("SIBLING_NODES", {}), "SIBLING_NODES=\"\"\n");
}

// The value initialisation zeroes the fields that are not set here.
ORVEXresource row(const char *kind, const char *value) {
    ORVEXresource r{};
    clcmd::put(r.group, "RG_A");
    clcmd::put(r.name, kind);
    clcmd::put(r.value, value);
    return r;
}

// Only neighbouring rows of one kind are joined, so j1, u1, j2 give three assignments and
// JOXTOLB_REP_RESOURCE appears twice. Kinds without a row follow as empty assignments in a fixed
// order; a kind outside the five, such as APPLICATIONS, writes nothing.
TEST(ResourceRuns, OneAssignmentARunThenTheEmptyKinds) {
    struct Case {
        // The row order matters, as it decides where one run ends and the next begins.
        std::vector<ORVEXresource> rows;
        std::string want;
    } cases[] = {
        {{},
         "WMX_REP_RESOURCE=\nTOLB_REP_RESOURCE=\nNUBRO_REP_RESOURCE=\nJOXTOLB_REP_RESOURCE=\nDRVG_REP_RESOURCE=\n"},
        {{row("JOXTOLB_REP_RESOURCE", "j1"), row("NUBRO_REP_RESOURCE", "u1"), row("JOXTOLB_REP_RESOURCE", "j2")},
         "JOXTOLB_REP_RESOURCE=\"j1\"\nNUBRO_REP_RESOURCE=\"u1\"\nJOXTOLB_REP_RESOURCE=\"j2\"\n"
         "WMX_REP_RESOURCE=\nTOLB_REP_RESOURCE=\nDRVG_REP_RESOURCE=\n"},
        // A blank before each value after the first that is not empty.
        {{row("WMX_REP_RESOURCE", ""), row("WMX_REP_RESOURCE", "a"), row("WMX_REP_RESOURCE", ""),
          row("WMX_REP_RESOURCE", "b"), row("APPLICATIONS", "x")},
         "WMX_REP_RESOURCE=\" a b\"\nTOLB_REP_RESOURCE=\nNUBRO_REP_RESOURCE=\nJOXTOLB_REP_RESOURCE=\n"
         "DRVG_REP_RESOURCE=\n"},
        {{row("TOLB_REP_RESOURCE", "$x`y`\"\\")},
         "TOLB_REP_RESOURCE=\"\\$x\\`y\\`\\\"\\\\\"\nWMX_REP_RESOURCE=\nNUBRO_REP_RESOURCE=\nJOXTOLB_REP_RESOURCE=\n"
         "DRVG_REP_RESOURCE=\n"},
    };
    // The last case holds the characters that stay special inside a shell's double quotes; each
    // must come out with a backslash before it.
    for (const Case &c : cases) EXPECT_EQ(clmirror::resource_assignments(c.rows), c.want);
}

}  // namespace
