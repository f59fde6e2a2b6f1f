// The resource-group information functions over a scratch repository.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cl_objects.h"
#include "cluster_paths.h"
#include "libbundlestate.h"
#include "orvex_classes.h"
#include "scratch_dir.h"
#include "vyr.h"

namespace {

// Checks the kind tables row by row, then reads resource lists from a repository that the fixture
// builds afresh for each of its tests, and last the appending of the error code line. The fixture
// points both the database library and the environment at its directory, because BuildResourceList
// picks the repository from the environment itself. Standard error is captured around the calls
// that trace, partly to compare the text and partly to keep it out of the test output. The tests
// free the arrays they are given.
TEST(ResourceTypes, TableInItsOrder) {
    const struct {
        const char *name;
        int type;
        int managed;
    } cases[] = {
        {"SERVICE_LABEL", 1000, 1},   {"HTY_SERVICE_LABEL", 1001, 1},
        {"FILESYSTEM", 1002, 1},      {"FSCHECK_TOOL", 2000, 0},
        {"RECOVERY_METHOD", 2001, 0}, {"EXPORT_FILESYSTEM", 2002, 0},
        {"MOUNT_FILESYSTEM", 2003, 0}, {"VOLUME_GROUP", 1003, 1},
        {"COMMUNICATION_LINKS", 1008, 1}, {"DISK", 1004, 1},
        {"QEN_CONNECTIONS_SERVICES", 1005, 1}, {"QEN_PELNET_SERVICES", 1009, 1},
        {"APPLICATIONS", 1006, 1},    {"CONCURRENT_VOLUME_GROUP", 1007, 1},
        {"MISC_DATA", 2004, 0},       {"INACTIVE_TAKEOVER", 2005, 0},
        {"DISK_FENCING", 2006, 0},    {"SSA_DISK_FENCING", 2007, 0},
        {"FS_BEFORE_IPADDR", 2008, 0}, {"WMX_REP_RESOURCE", 1010, 1},
        {"TOLB_REP_RESOURCE", 1011, 1}, {"NUBRO_REP_RESOURCE", 1012, 1},
        {"JOXTOLB_REP_RESOURCE", 1013, 1}, {"filesystem", -1, 0},
        {"", -1, 0},                  {"SERVICE_LABEL ", -1, 0},
    };
    // The last three rows are near misses: lower case, an empty name and a trailing blank. They
    // must match neither table, which shows that names are compared whole and by case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConvertResourceType(c.name), c.type);
        EXPECT_EQ(isOrvexResource(c.name), c.managed);
    }
    EXPECT_EQ(ConvertResourceType(nullptr), -1);
    EXPECT_EQ(isOrvexResource(nullptr), 0);
}

// Holds six rows in three groups. Group rg1 has three managed kinds and one unmanaged, rg'1 tests
// quoting, and rg2 gives a row that the other groups' lists must not contain.
class ResourceList : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch::make_dir("bsl");
        ASSERT_NE(dir_, "");
        // The path has to be selected before the class is created and filled, since those calls
        // take no directory. The returned earlier path is freed at once.
        std::free(vyr_set_path(dir_.c_str()));
        ASSERT_EQ(vyr_create_class(&ORVEXresource_CLASS), 0);
        add("rg1", "SERVICE_LABEL", "svc1", 11);
        add("rg1", "MISC_DATA", "misc", 12);
        add("rg1", "FILESYSTEM", "/fs1", 13);
        // Forty characters, more than the 32 an entry's name can hold, to exercise the cut.
        add("rg1", "APPLICATIONS", std::string(40, 'a'), 14);
        add("rg'1", "DISK", "hdisk1", 15);
        add("rg2", "DISK", "hdisk2", 16);
        // Without this BuildResourceList would switch to the default directory and miss the rows
        // added above.
        setenv(CL_ENV_VYRDIR, dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv(CL_ENV_VYRDIR);
        std::filesystem::remove_all(dir_);
    }
    // The record starts zeroed, so unset fields have a known content. strcpy checks no lengths:
    // callers must pass texts that fit the record's fields. A failed ASSERT here ends only this
    // helper, not SetUp.
    static void add(const char *group, const char *kind, const std::string &value, int id) {
        ORVEXresource r{};
        std::strcpy(r.group, group);
        std::strcpy(r.name, kind);
        std::strcpy(r.value, value.c_str());
        r.id = id;
        ASSERT_EQ(add_objects(&ORVEXresource_CLASS, 1, &r), 0);
    }
    std::filesystem::path dir_;
};

TEST_F(ResourceList, ManagedKindsOfTheGroupOnly) {
    clrmGroupInfo g{};
    std::strcpy(g.name, "rg1");
    clrmErrorInfo err{};
    testing::internal::CaptureStderr();
    int n = BuildResourceList(&g, &err);
    std::string trace = testing::internal::GetCapturedStderr();
    // Four rows match rg1, and MISC_DATA is dropped, which leaves three. Stopping here on another
    // count protects the indexing below.
    ASSERT_EQ(n, 3) << err.errorString;
    EXPECT_EQ(g.numResources, 3);
    ASSERT_NE(g.resources, nullptr);
    EXPECT_EQ(g.resources[0].id, 11);
    EXPECT_EQ(g.resources[0].type, 1000);
    EXPECT_STREQ(g.resources[0].name, "svc1");
    EXPECT_EQ(g.resources[1].type, 1002);
    EXPECT_STREQ(g.resources[1].name, "/fs1");
    // A value longer than a record's name is cut to 32 characters.
    EXPECT_STREQ(g.resources[2].name, std::string(32, 'a').c_str());
    std::free(g.resources);
    // The whole trace is compared, so wording and order both matter to this test. It counts 4 rows
    // fetched but 3 kept, and has no "setting to" line because the variable was set.
    EXPECT_EQ(trace, "BuildResourceList: vyrdir from env was " + dir_.string() +
                         "\nBuildResourceList: called for group rg1\n"
                         "BuildResourceList: there are 4 resources\n"
                         "BuildResourceList: processing resource SERVICE_LABEL\n"
                         "BuildResourceList: processing resource MISC_DATA\n"
                         "BuildResourceList: processing resource FILESYSTEM\n"
                         "BuildResourceList: processing resource APPLICATIONS\n"
                         "BuildResourceList: total resources 3\n");
}

TEST_F(ResourceList, OnlineOnAllNodesFileSystemsAndQuotedNames) {
    clrmGroupInfo g{};
    std::strcpy(g.name, "rg1");
    g.startup_policy = CLRM_POLICY_ONLINE_ON_ALL;
    clrmErrorInfo err{};
    testing::internal::CaptureStderr();
    ASSERT_EQ(BuildResourceList(&g, &err), 3);
    // Index 1 is the FILESYSTEM row, whose value /fs1 gives way to "None" under this startup
    // policy.
    EXPECT_STREQ(g.resources[1].name, "None");
    std::free(g.resources);
    // The group name is one quoted value of the criterion.
    clrmGroupInfo q{};
    std::strcpy(q.name, "rg'1");
    ASSERT_EQ(BuildResourceList(&q, &err), 1);
    EXPECT_EQ(q.resources[0].id, 15);
    std::free(q.resources);
    // No row belongs to rg9: that is an empty result of 0 with a null array, not a failure.
    clrmGroupInfo none{};
    std::strcpy(none.name, "rg9");
    EXPECT_EQ(BuildResourceList(&none, &err), 0);
    EXPECT_EQ(none.resources, nullptr);
    testing::internal::GetCapturedStderr();
}

TEST_F(ResourceList, UnreadableClassAndTheDefaultDirectory) {
    // The class is removed along with everything else in the directory, while the directory itself
    // stays, so selecting the path and reading the class are tried on an empty repository.
    std::filesystem::remove(dir_ / "ORVEXresource");
    for (const auto &f : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(f.path());
    clrmGroupInfo g{};
    std::strcpy(g.name, "rg1");
    clrmErrorInfo err{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(BuildResourceList(&g, &err), -1);
    testing::internal::GetCapturedStderr();
    // Only the presence of a text is checked, since its wording comes from the database library.
    EXPECT_NE(std::string(err.errorString), "");
    // A failed call leaves the pointer as the caller set it, here null from the zeroed record.
    EXPECT_EQ(g.resources, nullptr);
}

TEST(RegErrBlock, AppendsTheCodeLineWhenItFits) {
    clrmErrorInfo err{};
    err.errorCode = 7;
    std::strcpy(err.errorString, "first\n");
    testing::internal::CaptureStderr();
    BuildRegErrBlock(&err, "why");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BuildRegErrBlock: message was [why]\n");
    EXPECT_STREQ(err.errorString, "first\ngeneral error code: 7\n");
    // Only 5 characters remain free after 250, too few for the 22-character line, so it must be
    // left out whole and not cut.
    std::memset(err.errorString, 'x', 250);
    err.errorString[250] = '\0';
    testing::internal::CaptureStderr();
    BuildRegErrBlock(&err, "full");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::strlen(err.errorString), 250u);
}

}  // namespace
