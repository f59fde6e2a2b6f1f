// Resource-group look-ups, the dependency rules, storage listings, error
// reports and the list helpers, on scratch configuration directories.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cl_err_msg.h"
#include "cl_get_info.h"
#include "cl_get_nodes.h"
#include "cl_lists.h"
#include "cl_rgdepend.h"
#include "cl_objects.h"
#include "cluster_paths.h"
#include "fixture_repo.h"
#include "orvex_classes.h"
#include "scratch_dir.h"
#include "vyr.h"

namespace {

using V = std::vector<std::string>;

// A scratch configuration directory holding one of the fixtures, also named
// by VYRDIR.
class Repo : public testing::Test {
protected:
    // An ASSERT that fails here returns from load() only, so the variable stays unset and the
    // calling SetUp() goes on. Googletest then skips the test body, because a fatal failure was
    // recorded, but still runs TearDown().
    void load(const char *fixture) {
        for (Class *cls : {&ORVEXgroup_CLASS, &ORVEXrgdependency_CLASS, &ORVEXrg_loc_dependency_CLASS})
            ASSERT_EQ(vyr_create_class(cls), 0) << cls->classname;
        ASSERT_TRUE(repo_.add(read_fixture(fixture)));
        // The last argument makes setenv() replace a value that is already there, so a VYRDIR from
        // the caller's shell cannot redirect the look-ups.
        setenv(CL_ENV_VYRDIR, repo_.repo().c_str(), 1);
    }
    // The environment belongs to the whole process while the fixture object lives for one test, so
    // the variable has to be removed here or the next test would inherit it.
    void TearDown() override { unsetenv(CL_ENV_VYRDIR); }
    FixtureRepo repo_;
};

class Groups : public Repo {
protected:
    void SetUp() override { load("groups.stanza"); }
};

// Copies the first n rows so that a fixed array can be compared with a list in one EXPECT_EQ. Each
// of these rows must hold a terminated string; an n of zero or less gives an empty list.
V node_array(char nodes[][CL_NODE_NAME_WIDTH], int n) {
    V out;
    for (int i = 0; i < n; ++i) out.emplace_back(nodes[i]);
    return out;
}

// Two adjacent blanks do not count as one: splitgap yields three nodes, the middle one with an
// empty name. The order of the names is checked too, as g1 gives B before A.
TEST_F(Groups, ParticipatingNodesSplitAtSingleBlanks) {
    struct Case {
        const char *group;
        V nodes;
    } cases[] = {
        {"split3", {"n1", "n2", "n3"}},
        {"split2", {"n1", "n2"}},
        {"splitgap", {"n1", "", "n2"}},
        {"split9", {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"}},
        {"g1", {"B", "A"}},
    };
    for (const Case &c : cases) {
        char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
        // Filled with a letter so that the loop over the rows after count can tell rows the
        // look-up cleared from rows it never touched.
        std::memset(nodes, 'x', sizeof nodes);
        int count = -1;
        // The null argument stands where a later call passes the directory, so here the test names
        // the fixture only through the variable that load() set.
        ASSERT_EQ(get_nodes(const_cast<char *>(c.group), nodes, nullptr, &count), 0) << c.group;
        EXPECT_EQ(node_array(nodes, count), c.nodes) << c.group;
        for (int i = count; i < CL_MAX_GROUP_NODES; ++i) EXPECT_EQ(nodes[i][0], '\0');
    }
    char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
    int count = -1;
    // Only one capture of stderr can be active at a time, so each one is closed by
    // GetCapturedStderr() before the next begins.
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_nodes(const_cast<char *>("nosuch"), nodes, const_cast<char *>(repo_.repo().c_str()), &count),
              -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Resource Group name nosuch not found.\n");
    // A failed look-up also writes the count: it started as -1 and must now be 0, so a caller that
    // loops up to it reads no rows.
    EXPECT_EQ(count, 0);
    // A quote in the name stays part of the value.
    testing::internal::CaptureStderr();
    // If the quote ended the value, the text would read as a choice between g1 and g2 and find a
    // group. The -1 shows that the whole string was taken as one name, which no group has.
    EXPECT_EQ(get_nodes(const_cast<char *>("g1' or group = 'g2"), nodes, nullptr, &count), -1);
    // The text is not compared, but the capture must still be ended before other tests can start
    // one.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(get_nodes(nullptr, nodes, nullptr, &count), -1);
    EXPECT_EQ(get_nodes(const_cast<char *>("g1"), nodes, nullptr, nullptr), -1);

    // This function answers 1 for yes and 0 for no, unlike get_nodes(), where 0 means success. A
    // null group name counts as no.
    EXPECT_EQ(isNodeInResourceGroup(const_cast<char *>("g1"), const_cast<char *>("A"), nullptr), 1);
    // Group gAB has a node AB, and A is only the beginning of that name, so a match on part of a
    // name would wrongly give 1.
    EXPECT_EQ(isNodeInResourceGroup(const_cast<char *>("gAB"), const_cast<char *>("A"), nullptr), 0);
    EXPECT_EQ(isNodeInResourceGroup(nullptr, const_cast<char *>("A"), nullptr), 0);
}

// Takes over the array: it copies the names out and frees the block, so g must come from malloc()
// or be null and may not be used afterwards. Null is fine with a count of 0, since the loop reads
// nothing and free() ignores null.
V group_names(ORVEXgroup *g, int n) {
    V out;
    for (int i = 0; i < n; ++i) out.emplace_back(g[i].group);
    std::free(g);
    return out;
}

// Both look-ups return an allocated array and a count. They order the same groups differently: for
// node A the single-node call gives g2, g3, g1 and the several-node call gives g3, g2, g1.
TEST_F(Groups, GroupsOfNodesHomeNodeFirstWholeNamesOnly) {
    struct Case {
        const char *nodes;
        // Chooses get_nodes_grp(), which takes a blank-separated list and keeps the groups common
        // to all its nodes, over get_node_grp(), which takes one node. "B AB" is empty because g1
        // and g2 do not contain AB.
        bool several;
        V groups;
    } cases[] = {
        {"A", false, {"g2", "g3", "g1"}},  // home node first, then name order
        {"B", false, {"g1", "g2"}},
        {"AB", false, {"gAB"}},            // A's groups are not AB's
        {"D", false, {"gAB"}},
        {"Z", false, {}},
        {"A B", true, {"g2", "g1"}},       // common to both, in A's order
        {"A", true, {"g3", "g2", "g1"}},   // the group of A alone comes first
        {"A Z", true, {}},
        {"B AB", true, {}},
    };
    for (const Case &c : cases) {
        int count = -1;
        // The look-ups take a writable char pointer, so each case gets its own copy and the
        // literals in the table are never handed over.
        std::string text = c.nodes;
        ORVEXgroup *g = c.several ? get_nodes_grp(text.data(), &count)
                                  : get_node_grp(text.data(), &count);
        EXPECT_EQ(count, static_cast<int>(c.groups.size())) << c.nodes;
        if (c.groups.empty()) {
            EXPECT_EQ(g, nullptr) << c.nodes;
        }
        // This must stay the last use of g, because group_names() frees it.
        EXPECT_EQ(group_names(g, count), c.groups) << c.nodes;
    }
}

TEST_F(Groups, SitesComeFromTheConfigurationDirectory) {
    char *site = nullptr;
    struct Case {
        const char *node;
        int rc;
        const char *site;
    } cases[] = {{"A", 1, "S1"}, {"D", 1, "S2"}, {"C", 0, nullptr}, {"Z", 0, nullptr}};
    // get_site_for_node() has no directory parameter, so the directory is set for the library
    // beforehand. The call hands back the previous path as an allocated string, which the caller
    // has to free.
    char *old = vyr_set_path(repo_.repo().c_str());
    free(old);
    for (const Case &c : cases) {
        // Reset for each case, since the call may leave the pointer alone when it finds no site.
        // Without this the free() below would release the previous case's string a second time.
        site = nullptr;
        // The result is 1 when a site was found and 0 otherwise. Node C has none although site S2
        // contains CC, so names are compared whole.
        EXPECT_EQ(get_site_for_node(const_cast<char *>(c.node), &site), c.rc) << c.node;
        if (c.site != nullptr) {
            ASSERT_NE(site, nullptr);
            EXPECT_STREQ(site, c.site);
        }
        free(site);
    }
    testing::internal::CaptureStderr();
    // Each null argument is reported with its own message and answered like a node without a site,
    // with 0.
    EXPECT_EQ(get_site_for_node(nullptr, &site), 0);
    EXPECT_EQ(get_site_for_node(const_cast<char *>("A"), nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Internal Error: fn = get_site_for_node, char *nodename == NULL\n"
              "Internal Error: fn = get_site_for_node, char **sitename = NULL\n");

    char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
    int count = -1;
    // For gsites the list starts with CC and D, the nodes of site S2, and then goes on to A, which
    // is in S1. For g1 the result is the same B, A that get_nodes() gives.
    ASSERT_EQ(get_site_nodes(const_cast<char *>("gsites"), nodes, nullptr, &count), 0);
    EXPECT_EQ(node_array(nodes, count), (V{"CC", "D", "A", "B"}));
    ASSERT_EQ(get_site_nodes(const_cast<char *>("g1"), nodes, nullptr, &count), 0);
    EXPECT_EQ(node_array(nodes, count), (V{"B", "A"}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_site_nodes(const_cast<char *>("nosuch"), nodes, nullptr, &count), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Resource Group name nosuch not found.\n");
}

// The sibling look-ups of the replicated resources.
TEST_F(Groups, SiblingNodesFromTheEnvironment) {
    struct Case {
        // The two variables are matched by position: groups are separated by blanks, their node
        // lists by colons. With "RG_B RG_A" and "nodeA nodeB:nodeC nodeD", RG_A is the second
        // group and so gets the second list, nodeC and nodeD.
        const char *groups, *by_group, *group;
        V nodes;
    } cases[] = {
        {nullptr, "a b:c d", "RG_A", {}},                      // variable unset
        {"RG_B RG_A", nullptr, "RG_A", {}},
        {"RG_B RG_A", "nodeA nodeB:nodeC nodeD", "RG_A", {"nodeC", "nodeD"}},
        {"RG_B RG_A", "nodeA nodeB:nodeC nodeD", "RG_B", {"nodeA", "nodeB"}},
        {"RG_B RG_A", "nodeA nodeB:nodeC nodeD", "RG_C", {}},  // not listed
        {"RG_B RG_A", "nodeA nodeB", "RG_A", {}},              // entry missing
        {"RG_B RG_A RG_C", ":nodeC:x", "RG_A", {"nodeC"}},     // an empty entry keeps its place
        {"G", "n1 n2 n3 n4 n5 n6 n7 n8 n9", "G", {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8"}},
        {"G", "a_name_of_forty_characters_is_cut_to_32", "G", {"a_name_of_forty_characters_is_cu"}},
    };
    for (const Case &c : cases) {
        // A null in the table means that the variable must not exist at all. Setting or unsetting
        // both in each round also removes what the previous case left.
        c.groups != nullptr ? setenv("T_GROUPS", c.groups, 1) : unsetenv("T_GROUPS");
        c.by_group != nullptr ? setenv("T_NODES", c.by_group, 1) : unsetenv("T_NODES");
        char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
        int count = -1;
        // The call returns 0 in every case here, also when a variable is unset or the group is not
        // listed, so only the count tells whether nodes were found. Nine nodes are cut to eight,
        // and the 39-character name to its first 32 characters.
        EXPECT_EQ(getNodesByGroup(c.group, "T_GROUPS", "T_NODES", nodes, &count), 0);
        // The dash stands in for a null list, because a null char pointer must not be written to a
        // stream.
        EXPECT_EQ(node_array(nodes, count), c.nodes) << c.group << " " << (c.by_group ? c.by_group : "-");
    }
    unsetenv("T_GROUPS");
    unsetenv("T_NODES");
}

TEST_F(Groups, SiteNodesAndTheSiteOfANode) {
    char *old = vyr_set_path(repo_.repo().c_str());
    free(old);
    char nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH];
    int count = -1;
    ASSERT_EQ(getSiteNodes("S2", nodes, &count), 0);
    EXPECT_EQ(node_array(nodes, count), (V{"CC", "D"}));
    // An unknown site is an error with a count of 0, whereas getSiteNameByNode() below treats a
    // node without a site as success.
    EXPECT_EQ(getSiteNodes("S9", nodes, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(getSiteNodes("S1' or name = 'S2", nodes, &count), -1);  // one name, never criteria
    for (auto [node, want] : {std::pair{"D", "S2"}, {"A", "S1"}, {"C", nullptr}}) {
        // A deliberately invalid, non-null start value: the call has to overwrite it even when the
        // node has no site. If it did not, the null check would fail and free() would be given a
        // bad address.
        char *site = reinterpret_cast<char *>(1);
        EXPECT_EQ(getSiteNameByNode(node, &site), 0) << node;
        if (want == nullptr) EXPECT_EQ(site, nullptr) << node;
        else EXPECT_STREQ(site, want);
        free(site);
    }
}

// The scratch directory stays empty, so there is no site class to read. get_site_for_node()
// answers this like a node without a site, with 0, while getSiteNameByNode() returns -1 and so
// keeps it apart from the 0 it gives for node C above.
TEST(SitesAbsent, NoSiteClassMeansNoSite) {
    std::string dir = scratch::make_dir("cl_nosite");
    ASSERT_NE(dir, "");
    char *old = vyr_set_path(dir.c_str());
    free(old);
    char *site = nullptr;
    EXPECT_EQ(get_site_for_node(const_cast<char *>("A"), &site), 0);
    EXPECT_EQ(site, nullptr);
    EXPECT_EQ(getSiteNameByNode("A", &site), -1);  // no site configured
    EXPECT_EQ(site, nullptr);
    // rmdir() removes only an empty directory, which suffices because the test itself put nothing
    // into it.
    rmdir(dir.c_str());
}

// ---- Storage listings and error reports ----------------------------------

TEST(StorageListings, NothingOnThisPlatform) {
    // An arbitrary non-zero value: the two calls below must return null and leave the count as it
    // was, which the check for 7 proves.
    int count = 7;
    EXPECT_EQ(get_diskinfo(nullptr, nullptr, &count), nullptr);
    EXPECT_EQ(simp_get_fsinfo(nullptr, nullptr, &count), nullptr);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(checkGeoSite(const_cast<char *>("S1")), 0);
    // Each compared pair differs in one field: a and b in the first, b and c in the second. Both
    // fields therefore take part in the order, though these pairs do not settle which one counts
    // first.
    diskinfo a{"hdisk1", "00c1"}, b{"hdisk0", "00c1"}, c{"hdisk0", "00c2"};
    EXPECT_GT(diskcmp(&a, &b), 0);
    EXPECT_LT(diskcmp(&b, &c), 0);

    struct Case {
        // drive_show() and mount_show() share this signature, so one loop can run both.
        char *(*fn)(int *, char *);
        const char *nodes;
        std::string err;
    } cases[] = {
        {drive_show, "n1 n2",
         "Unable to retrieve disks from node n1.\nUnable to retrieve disks from node n2.\nNo disks retrieved.\n"},
        {mount_show, "n1",
         "Unable to retrieve filesystems from node n1.\nNo filesystems retrieved.\n"},
        {drive_show, "", "drive_show(): Node list empty\n"},
    };
    for (const Case &c : cases) {
        // Unlike the two calls above, these functions must set the count to 0 when they list
        // nothing. The start value of 5 shows that they write it.
        count = 5;
        std::string nodes = c.nodes;
        testing::internal::CaptureStderr();
        // Every node in the list gets its own error line, followed by one summary line. An empty
        // list gives a single message of its own and no summary.
        EXPECT_EQ(c.fn(&count, nodes.data()), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(count, 0);
    }
    testing::internal::CaptureStderr();
    // A null count pointer has to be reported before anything is stored through it.
    EXPECT_EQ(mount_show(nullptr, const_cast<char *>("n1")), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mount_show(): No mem allocated for first parameter\n");
}

TEST(ErrorReports, Texts) {
    char *known = nullptr;
    // The expected text is fetched from the library, so the checks below do not depend on its
    // exact wording.
    vyr_err_msg(VYR_E_NOCLASS, &known);
    testing::internal::CaptureStderr();
    vyr_err_func(const_cast<char *>("fn"), const_cast<char *>("cmd"), VYR_E_NOCLASS);
    // The code 4242 has no message text, so the report falls back to naming the command and the
    // function. For a known code the library's text is printed instead and neither name appears.
    vyr_err_func(const_cast<char *>("fn"), const_cast<char *>("cmd"), 4242);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("vyr_err_func(): ") + known + "\nvyr_err_func():[cmd] error in function [fn]");

    // vyr_err_no_exit() takes no argument and reads the error from this global, so it has to be
    // set first.
    vyrerrno = VYR_E_NOCLASS;
    testing::internal::CaptureStderr();
    vyr_err_no_exit();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(known) + "\n");
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test
    // program. The error number is set inside the statement to be sure that the child has it, and
    // the known text is used as a pattern for the child's stderr.
    EXPECT_EXIT({ vyrerrno = VYR_E_NOCLASS; vyr_err(); }, testing::ExitedWithCode(255), known);
    // errno is set directly before the call because err_exit() appends the system's text for it to
    // the given words.
    EXPECT_EXIT({ errno = ENOENT; err_exit(const_cast<char *>("open x")); }, testing::ExitedWithCode(1),
                "open x: No such file or directory");
    EXPECT_EXIT(gvyr_err(nullptr), testing::ExitedWithCode(255), "");
}

// ---- Dependency rules -------------------------------------------------------

ORVEXrgdependency pc(const char *parent, const char *child) {
    // The braces zero every member, so fields that are not filled below have a fixed value.
    // snprintf() then cuts a name to its field and always terminates it.
    ORVEXrgdependency r{};
    std::snprintf(r.group_parent, sizeof r.group_parent, "%s", parent);
    std::snprintf(r.group_child, sizeof r.group_child, "%s", child);
    std::snprintf(r.dependency_type, sizeof r.dependency_type, "PARENT_CHILD");
    return r;
}

TEST(ParentChild, ChainsAndCycles) {
    struct Case {
        const char *what;
        std::vector<ORVEXrgdependency> rows;
        // The number of groups reported, not of bad rows. In P-Q-R-S only P has four levels
        // beneath and including itself, so the result is 1. In the cycle of P and Q the walk from
        // each group returns to its start, so both are reported and the result is 2.
        int expect;
        std::string err;
    } cases[] = {
        {"three generations", {pc("P", "Q"), pc("Q", "R")}, 0, ""},
        {"a fourth generation",
         {pc("P", "Q"), pc("Q", "R"), pc("R", "S")},
         1,
         "ERROR: Dependencies for RG 'P'\nToo many levels, number of supported levels = 3\n"
         "List is: S->R->Q->P\n"},
        {"a cycle",
         {pc("P", "Q"), pc("Q", "P")},
         2,
         "ERROR: Dependencies for RG 'P'\nCircular list is detected: P->Q->P\n"
         "ERROR: Dependencies for RG 'Q'\nCircular list is detected: Q->P->Q\n"},
        {"a group its own parent", {pc("P", "P")}, 1,
         "ERROR: Dependencies for RG 'P'\nCircular list is detected: P->P\n"},
    };
    // The reference is not const because validate() takes a writable pointer to the rows.
    for (auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(validate(c.rows.data(), static_cast<int>(c.rows.size()), CL_DEP_CHECK), c.expect) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
    }
}

TEST(ParentChild, MoreThanSixteenGroupsAreReportedNotSkipped) {
    // 17 two-group chains are fine; one cycle among the groups past the
    // sixteenth must not pass silently.
    std::vector<ORVEXrgdependency> rows;
    // The pairs p0/c0 to p7/c7 name exactly 16 groups, so x and y, added next, are the 17th and
    // 18th.
    for (int i = 0; i < 8; ++i) rows.push_back(pc(("p" + std::to_string(i)).c_str(), ("c" + std::to_string(i)).c_str()));
    rows.push_back(pc("x", "y"));
    rows.push_back(pc("y", "x"));
    testing::internal::CaptureStderr();
    // Only a failure is required, not an exact number. The message compared below names x and y as
    // unchecked, and no report of their cycle is expected beside it.
    EXPECT_GE(validate(rows.data(), static_cast<int>(rows.size()), CL_DEP_CHECK), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: More than 16 resource groups have dependencies, not checked: x y\n");
}

// Both listings follow the chain through all generations, depth first: under P, Q is followed by
// its own child R before P's other child T. The parents of R are Q and then P, the nearest first.
// Groups with nothing to list get no heading.
TEST(ParentChild, Listings) {
    std::vector<ORVEXrgdependency> rows{pc("P", "Q"), pc("Q", "R"), pc("P", "T")};
    testing::internal::CaptureStdout();
    EXPECT_EQ(validate(rows.data(), 3, CL_DEP_LIST_CHILDREN), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Resource group 'P' has the following child resource groups\nQ\nR\nT\n"
              "Resource group 'Q' has the following child resource groups\nR\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(validate(rows.data(), 3, CL_DEP_LIST_PARENTS), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Resource group 'Q' has the following parent resource groups\nP\n"
              "Resource group 'R' has the following parent resource groups\nQ\nP\n"
              "Resource group 'T' has the following parent resource groups\nP\n");
}

// Besides the scratch directory, these tests need all groups in memory, since the validators take
// the group array as an argument.
class Rules : public Repo {
protected:
    void SetUp() override {
        load("rules.stanza");
        // get_objects() is not given a directory, so the path must be set before it is called.
        char *old = vyr_set_path(repo_.repo().c_str());
        free(old);
        int n = 0;
        void *g = get_objects(&ORVEXgroup_CLASS, "", &n);
        ASSERT_NE(g, nullptr);
        // The rows are copied into the vector so that the allocated block can be freed at once and
        // the tests have nothing to release.
        groups_.assign(static_cast<ORVEXgroup *>(g), static_cast<ORVEXgroup *>(g) + n);
        free(g);
    }
    std::vector<ORVEXgroup> groups_;
};

// Builds one row of a location set. Rows with the same set number belong together; the tests below
// use 9 for the rows being added and mostly 1 for those already stored.
ORVEXrg_loc_dependency loc(int set, const char *group, int priority, const char *type) {
    ORVEXrg_loc_dependency r{};
    r.set_id = set;
    r.priority = priority;
    std::snprintf(r.group_name, sizeof r.group_name, "%s", group);
    std::snprintf(r.loc_dep_type, sizeof r.loc_dep_type, "%s", type);
    return r;
}

// Tells the loop in LocationSets which of the three validators a case is meant for.
enum class Rule { Node, Anti, Site };

// Return value and text are checked separately, as they need not agree: the warning about zeda is
// printed although the result is 0. For different nodes a smaller number is a higher priority, so
// a parent at 2 with its child at 1 is refused, and 1 with 2 passes.
TEST_F(Rules, LocationSets) {
    const char *N = "NODECOLLOCATION", *A = "ANTICOLLOCATION", *S = "SITECOLLOCATION";
    struct Case {
        const char *what;
        Rule rule;
        // Conflicts are looked for between the two lists. With same1 and zeda stored as a
        // same-node set, adding same1 and same2 to one site fails and names zeda, the member that
        // was left out.
        std::vector<ORVEXrg_loc_dependency> stored, added;
        int expect;
        std::string err;
    } cases[] = {
        {"same node, lists differ by a trailing blank", Rule::Node, {},
         {loc(9, "same1", 1, N), loc(9, "same2", 1, N)}, 0, ""},
        {"same node, one concurrent and one home-node group", Rule::Node, {},
         {loc(9, "conc1", 1, N), loc(9, "same1", 1, N)}, 0, ""},
        {"same node, different fallback", Rule::Node, {},
         {loc(9, "same1", 1, N), loc(9, "nofb", 1, N)}, 1,
         "ERROR: To activate resource groups on the same node requires resource groups to have the same "
         "fallback policy. Please change the fallback policy for the selected resource groups and try again.\n"},
        {"same node, two concurrent groups", Rule::Node, {},
         {loc(9, "conc1", 1, N), loc(9, "conc2", 1, N)}, 1,
         "ERROR: Only one concurrent resource group can be configured to be on the same node.\n"},
        {"same node, distribution policy", Rule::Node, {},
         {loc(9, "dist", 1, N), loc(9, "same1", 1, N)}, 1,
         "ERROR: The resource group dist has \"Online Using Distribution Policy\" as the startup policy. The "
         "resource groups with this startup policy cannot be configured to be on the same node.\n"},
        {"same node, unknown group", Rule::Node, {},
         {loc(9, "same1", 1, N), loc(9, "nosuch", 1, N)}, 1,
         "Cannot find Resource Group 'nosuch' in ORVEXgroup VYR\n"},
        {"same node, already on different nodes", Rule::Node,
         {loc(1, "same1", 1, A), loc(1, "same2", 1, A)},
         {loc(9, "same1", 1, N), loc(9, "same2", 1, N)}, 1,
         "ERROR: The selected resource groups are already configured to be on different nodes. You may not "
         "include those resource groups to be on the same node.\n"},
        {"same node, shared-memory domain warns", Rule::Node, {},
         {loc(9, "same1", 1, N), loc(9, "zeda", 1, N)}, 0,
         "WARNING: Resource group zeda is ZEDA enabled. Resource groups that are collocated with it will not "
         "be able to share resources with it such as files and shared memory.\n"},
        {"different nodes, one group", Rule::Anti, {}, {loc(9, "same1", 1, A)}, 1,
         "ERROR: You must select at least two resource groups to perform this configuration.\n"},
        {"different nodes, a group twice", Rule::Anti, {}, {loc(9, "same1", 1, A), loc(9, "same1", 2, A)}, 1,
         "ERROR: Resource group same1 cannot be configured twice.\n"},
        {"different nodes, same home node", Rule::Anti, {},
         {loc(9, "homec1", 1, A), loc(9, "homec2", 2, A)}, 1,
         "Home node should be different for resource group homec2 and resource group homec1, since the "
         "startup policy for these resource groups are \"Online On Home Node Only\".\n"},
        {"different nodes, concurrent group", Rule::Anti, {},
         {loc(9, "conc1", 1, A), loc(9, "same1", 2, A)}, 1,
         "ERROR: Concurrent resource group(s) cannot be configured to be on the different node.\n"},
        {"different nodes, child above its parent", Rule::Anti, {},
         {loc(9, "pc_parent", 2, A), loc(9, "pc_child", 1, A)}, 1,
         "ERROR: The resource group pc_child is configured as a CHILD of pc_parent. The resource group in the "
         "CHILD role should have the lower priority than the resource group in the PARENT role. Please "
         "change the priorities and try again.\n"},
        {"different nodes, child below its parent", Rule::Anti, {},
         {loc(9, "pc_parent", 1, A), loc(9, "pc_child", 2, A)}, 0, ""},
        {"different nodes, already on the same node", Rule::Anti,
         {loc(1, "dist", 1, N), loc(1, "same1", 1, N)},
         {loc(9, "same1", 1, A), loc(9, "homec1", 2, A), loc(9, "dist", 3, A)}, 1,
         "ERROR: The selected resource groups are already configured to be on same node. You may not include "
         "those resource groups to be on different nodes.\n"},
        {"same site, two home sites", Rule::Site, {},
         {loc(9, "same1", 1, S), loc(9, "onsite2", 1, S)}, 1,
         "If \"Preferred Primary Site\" is specified for groups having the same \n\"Online on Same Site\" "
         "policy, then the home nodes must be on the same \nsite for the groups to be able to start. \nOne or "
         "more resource groups from the list below will not start due \nto the above conflict: \nonsite2\n"
         "same1\nPlease change the node list, change the Site Policy on the Resource \nGroup, or groups "
         "participating in the \"Online on the Same Site\" policy. \n"},
        {"same site, one home site", Rule::Site, {}, {loc(9, "same1", 1, S), loc(9, "same2", 1, S)}, 0, ""},
        {"same site, policy ignore", Rule::Site, {}, {loc(9, "same1", 1, S), loc(9, "ign", 1, S)}, 1,
         "ERROR: Resource group ign has site policy as \"ignore\". This resource group cannot be configured "
         "to be on the same site. Change the site policy of the resource group to one of valid site policies "
         "and try again.\n"},
        {"same site, part of a same-node set", Rule::Site,
         {loc(1, "same1", 1, N), loc(1, "zeda", 1, N)},
         {loc(9, "same1", 1, S), loc(9, "same2", 1, S)}, 1,
         "ERROR: Resource Group zeda is configured to be on the same node. All the resource groups from this "
         "dependency should be selected to be configured on the same site.\n"},
        {"same site, different-node priorities differ", Rule::Site,
         {loc(1, "same1", 1, A), loc(1, "same2", 2, A)},
         {loc(9, "same1", 1, S), loc(9, "same2", 1, S)}, 1,
         "ERROR: Priorities are not same for the selected resource groups.\n"},
    };
    for (auto &c : cases) {
        std::vector<ORVEXrg_loc_dependency> rows = c.stored;
        // The stored rows must come first, because the validator is told only how many there are
        // and takes the rest as new. Two stored and two added rows give a total of 4 with the new
        // ones starting at index 2.
        rows.insert(rows.end(), c.added.begin(), c.added.end());
        // The three validators have the same signature, so the chosen one can be held in a single
        // function pointer.
        auto fn = c.rule == Rule::Node   ? validate_nodecolocation
                  : c.rule == Rule::Anti ? validate_anticolocation
                                         : validate_sitecolocation;
        testing::internal::CaptureStderr();
        int rc = fn(groups_.data(), static_cast<int>(groups_.size()), rows.data(), static_cast<int>(rows.size()),
                    static_cast<int>(c.stored.size()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
        EXPECT_EQ(rc, c.expect) << c.what;
    }
}

TEST_F(Rules, SameSiteWithoutSites) {
    // The same two groups pass in LocationSets while sites exist, so the failure below can only
    // come from their removal. A negative result would mean that the removal itself failed.
    ASSERT_GE(vyr_rm_obj(&ORVEXsite_CLASS, ""), 0);
    std::vector<ORVEXrg_loc_dependency> rows{loc(9, "same1", 1, "SITECOLLOCATION"),
                                             loc(9, "same2", 1, "SITECOLLOCATION")};
    testing::internal::CaptureStderr();
    EXPECT_EQ(validate_sitecolocation(groups_.data(), static_cast<int>(groups_.size()), rows.data(), 2, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: ORVEX sites are not configured in the cluster configuration. Please configure the ORVEX "
              "sites and try again.\n");
}

TEST_F(Rules, HomeSitesOfStoredSetsAndTheBufferBound) {
    // Stored same-site rows are read when none are given.
    ASSERT_TRUE(repo_.add("ORVEXrg_loc_dependency:\n\tset_id = 4\n\tgroup_name = onsite2\n\tpriority = 1\n"
                          "\tloc_dep_type = SITECOLLOCATION\n"
                          "ORVEXrg_loc_dependency:\n\tset_id = 4\n\tgroup_name = same1\n\tpriority = 1\n"
                          "\tloc_dep_type = SITECOLLOCATION\n"));
    char buf[CL_RG_LIST_SIZE];
    // The result 1 reports a conflict, since same1 and onsite2 have different home sites. The
    // buffer then lists the groups, each name preceded by a newline.
    EXPECT_EQ(chk_rg_loc_dependencies(nullptr, nullptr, 0, buf), 1);
    EXPECT_STREQ(buf, "\nonsite2\nsame1");

    // Many groups of one set: the list is cut to the buffer, never beyond.
    std::vector<ORVEXrg_loc_dependency> rows;
    // Even rows name same1 and odd rows onsite2, so the set is in conflict and the list of names
    // has to be written.
    for (int i = 0; i < 300; ++i) {
        rows.push_back(loc(7, i % 2 ? "onsite2" : "same1", 1, "SITECOLLOCATION"));
        std::snprintf(rows.back().group_name, 33, "%s", (i % 2 ? "onsite2" : "same1"));
    }
    // The 64 extra bytes act as a guard: the function may use only the first CL_RG_LIST_SIZE
    // bytes, and any write past them would replace a '#'.
    std::vector<char> big(CL_RG_LIST_SIZE + 64, '#');
    EXPECT_EQ(chk_rg_loc_dependencies(nullptr, rows.data(), static_cast<int>(rows.size()), big.data()), 1);
    EXPECT_LT(std::strlen(big.data()), static_cast<size_t>(CL_RG_LIST_SIZE));
    for (size_t i = CL_RG_LIST_SIZE; i < big.size(); ++i) ASSERT_EQ(big[i], '#');

    // The site with "AB C" comes first, so a match on part of a name would return 1 for node A.
    // The result is the site's id and not its index: 2 for the entry at index 1. An unknown node
    // gives 0.
    ORVEXsite sites[2]{};
    sites[0].id = 1;
    std::snprintf(sites[0].nodelist, sizeof sites[0].nodelist, "AB C");
    sites[1].id = 2;
    std::snprintf(sites[1].nodelist, sizeof sites[1].nodelist, "A");
    EXPECT_EQ(get_site_id(sites, 2, const_cast<char *>("A")), 2);  // whole names
    EXPECT_EQ(get_site_id(sites, 2, const_cast<char *>("Z")), 0);
}

TEST(FindGroupInVyr, KnownAndUnknown) {
    ORVEXgroup g[1]{};
    std::snprintf(g[0].group, sizeof g[0].group, "rg1");
    EXPECT_EQ(find_group_in_vyr(const_cast<char *>("rg1"), g, 1), 0);
    testing::internal::CaptureStderr();
    // The name rg is only the beginning of rg1, so it must be reported as unknown. Here 0 means
    // found and 1 not found.
    EXPECT_EQ(find_group_in_vyr(const_cast<char *>("rg"), g, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot find Resource Group 'rg' in ORVEXgroup VYR\n");
}

// ---- Lists and stanza lines ---------------------------------------------------

TEST(Snapshots, NamesCutAtTheLastDot) {
    std::string dir = scratch::make_dir("cl_snap");
    ASSERT_NE(dir, "");
    EXPECT_EQ(clls_snapshot(dir.data()), nullptr);  // empty directory
    // Each stream is a temporary that is closed at the end of its statement, so the files are
    // complete before the directory is listed.
    for (const char *f : {"a.vyr", "b.x.vyr", "notes.txt"}) std::ofstream(dir + "/" + f) << "x";
    char *list = clls_snapshot(dir.data());
    ASSERT_NE(list, nullptr);
    std::string s = list;
    free(list);
    // A directory is read in no fixed order, so both orders are accepted. The name b.x shows that
    // only the last suffix is cut, and notes.txt is left out because it does not end in .vyr.
    EXPECT_TRUE(s == "a b.x " || s == "b.x a ") << s;
    // The files have to go first, since rmdir() refuses a directory that still has entries.
    for (const char *f : {"a.vyr", "b.x.vyr", "notes.txt"}) unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(clls_snapshot(const_cast<char *>("")), nullptr);
    EXPECT_EQ(clls_snapshot(const_cast<char *>("/nonexistent/x")), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cllspfile(): no dir name provided\nclls_snapshot():Not valid dir name [/nonexistent/x]\n");
}

// A hand-made definition: nodes with boot interfaces on one network and
// service labels on it.
struct SmallDefinition {
    // Owns every interface entry, while the lists and cd only point into these vectors. A copied
    // SmallDefinition would therefore still point into the original, and none of the vectors may
    // grow after construction.
    std::vector<IFSnode> ifs;
    // One list head per node; a node without service labels keeps a null head.
    std::vector<IFSnode *> svc_heads, boot_heads;
    std::vector<MDnode> md;
    CDnode cd{};

    SmallDefinition(const std::vector<std::vector<std::string>> &labels_per_node) {
        size_t n = labels_per_node.size();
        // Two nodes with three labels each need 2 + 6 = 8 entries.
        size_t total = n;  // one boot each
        for (auto &l : labels_per_node) total += l.size();
        // Sized once, before any address is taken, because a later reallocation would leave the
        // links dangling. The new entries start out zeroed, so the last ifs_next of each list
        // stays null and ends it.
        ifs.resize(total);
        svc_heads.assign(n, nullptr);
        boot_heads.assign(n, nullptr);
        md.resize(n);
        // Runs through ifs across all nodes, each node taking its boot entry and then its labels.
        // With three labels per node, node 0 uses entries 0 to 3 and node 1 entries 4 to 7.
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            IFSnode &boot = ifs[k++];
            std::snprintf(boot.ifs_name, sizeof boot.ifs_name, "boot%zu", i);
            std::snprintf(boot.ifs_netname, sizeof boot.ifs_netname, "net1");
            boot_heads[i] = &boot;
            // Points to the link to be filled next: first the head, then the ifs_next of the entry
            // just added. The first label thus needs no special case, and the labels keep their
            // order.
            IFSnode **tail = &svc_heads[i];
            for (const std::string &l : labels_per_node[i]) {
                IFSnode &s = ifs[k++];
                std::snprintf(s.ifs_name, sizeof s.ifs_name, "%s", l.c_str());
                std::snprintf(s.ifs_netname, sizeof s.ifs_netname, "net1");
                *tail = &s;
                tail = &s.ifs_next;
            }
            MDnode &m = md[i];
            std::snprintf(m.md_name, sizeof m.md_name, "node%zu", i);
            // The two pointers below are arrays with one list head per network. With a single
            // network, the address of this node's head serves as such an array; a larger count
            // would make readers run on into the next node's head.
            m.md_nnets = 1;
            m.md_svc_ifs = &svc_heads[i];
            m.md_boot_ifs = &boot_heads[i];
        }
        cd.cd_nnodes = static_cast<int>(n);
        cd.cd_md = md.data();
    }
};

TEST(ServiceLabels, EachLabelOnceWholeNames) {
    SmallDefinition d({{"shared", "ab", "x"}, {"a", "shared", "y"}});
    std::string nodes = "node0 node1";
    // The result is an allocated string in which each label is followed by a blank. The label
    // "shared" is on both nodes but appears once, at its first place.
    char *list = clgetip(&d.cd, nodes.data());
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list, "shared ab x a y ");  // "a" is not lost behind "ab"
    free(list);

    testing::internal::CaptureStderr();
    nodes = "node0 nodeX";
    // One unknown name makes the whole call fail: the labels of the valid node0 are not returned.
    EXPECT_EQ(clgetip(&d.cd, nodes.data()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "clgetip(): Invalid node name [nodeX]\n");
}

TEST(ServiceLabels, ManyLabelsStayInsideTheText) {
    std::vector<std::string> labels;
    // The labels are 31 to 33 characters long, 6490 in total, and all different, so none is
    // dropped as a duplicate.
    for (int i = 0; i < 200; ++i) labels.push_back(std::string(30, 'a') + std::to_string(i));
    SmallDefinition d({labels});
    char *list = get_service_labels(&d.md[0], const_cast<char *>("net1"));
    ASSERT_NE(list, nullptr);
    // strnlen() stops at the buffer size, so a missing terminator shows up as a failed comparison
    // instead of a read beyond the block.
    size_t len = strnlen(list, CL_LABEL_LIST_SIZE);
    EXPECT_LT(len, static_cast<size_t>(CL_LABEL_LIST_SIZE));
    // Every complete name is followed by a blank, so a list that was cut inside a name would end
    // in a letter or digit.
    EXPECT_EQ(list[len - 1], ' ');  // whole names only
    free(list);
    std::string nodes = "node0";
    list = clgetip(&d.cd, nodes.data());
    ASSERT_NE(list, nullptr);
    EXPECT_LT(strnlen(list, CL_LABEL_LIST_SIZE), static_cast<size_t>(CL_LABEL_LIST_SIZE));
    free(list);
}

TEST(StanzaLines, Tests) {
    struct Case {
        std::string line;
        // A line of blanks counts as blank only with its newline, yet an empty line does too. For
        // a mount point the colon must be the last thing on the line apart from blanks and the
        // newline, so "x:y" is not one.
        int blank, comment, mount;
    } cases[] = {
        {"\t\n", 1, 0, 0},    {"  * word", 0, 1, 0}, {"/home:\n", 0, 0, 1}, {"/home: \t\n", 0, 0, 1},
        {"   ", 0, 0, 0},     {"", 1, 0, 0},         {"a = b\n", 0, 0, 0},  {"x:y\n", 0, 0, 0},
    };
    for (auto &c : cases) {
        int len = static_cast<int>(c.line.size());
        std::string copy = c.line;
        EXPECT_EQ(IsBlank(copy.data(), len), c.blank) << '"' << c.line << '"';
        EXPECT_EQ(IsComment(copy.data(), len), c.comment) << '"' << c.line << '"';
        // With 0 as the last argument the line is only tested; with 1, as below, it is also
        // changed.
        EXPECT_EQ(IsMountPoint(copy.data(), &len, 0), c.mount) << '"' << c.line << '"';
    }
    char line[] = "/home:\n";
    int len = 7;
    EXPECT_EQ(IsMountPoint(line, &len, 1), 1);
    EXPECT_STREQ(line, "/home");
    // The length falls from 7 to 6 while the text left is the five characters of "/home", so after
    // this call len must not be taken for strlen().
    EXPECT_EQ(len, 6);
}

// Leading blanks are removed by moving the text to the front: "   ab\n" with length 6 becomes
// "ab\n" with length 3. A line with nothing but blanks before its newline is left as it is.
TEST(StanzaLines, RemoveBlankWorksInTheCallersBuffer) {
    struct Case {
        const char *in;
        const char *out;
        int len;
    } cases[] = {
        {"   ab\n", "ab\n", 3},
        {"\t x\n", "x\n", 2},
        {"ab\n", "ab\n", 3},
        {"   \n", "   \n", 4},  // blanks and a newline stay
        {"", "", 0},
    };
    for (const Case &c : cases) {
        char buf[64];  // a stack buffer, as fgets callers have
        // The filler makes sure that a terminator found after the call was put there by the copy
        // or by RemoveBlank(), and is not a stray zero on the stack.
        std::memset(buf, '#', sizeof buf);
        std::memcpy(buf, c.in, std::strlen(c.in) + 1);
        int len = static_cast<int>(std::strlen(c.in));
        char *r = RemoveBlank(buf, &len);
        // The result must start at the caller's own buffer, so there is no second pointer to keep
        // and nothing to free.
        EXPECT_EQ(r, buf) << c.in;
        EXPECT_EQ(len, c.len) << c.in;
        EXPECT_EQ(std::string(r, static_cast<size_t>(len)), c.out) << c.in;
        EXPECT_EQ(r[len], '\0') << c.in;
    }
}

TEST(Allocation, ClMalloc) {
    // malloc(0) may return null or a unique pointer depending on the platform; cl_malloc() is held
    // to null.
    EXPECT_EQ(cl_malloc(0), nullptr);
    void *p = cl_malloc(16);
    EXPECT_NE(p, nullptr);
    cl_free(p);
    cl_free(nullptr);
}

}  // namespace
