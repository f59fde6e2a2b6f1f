// Object lists and class accessors on a temporary repository.
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <net/if.h>
#include <string>

#include <gtest/gtest.h>

#include "cl_objects.h"
#include "cluster_paths.h"
#include "dbprint.h"

namespace {

// Gives each test a new directory with six empty classes and message output on stderr, so that
// tests neither see each other's objects nor touch the default configuration directory.
class Repository : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/topocfg_access.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The call returns the previous path, which the caller frees, or the pointer value -1 on
        // failure; that value must be ruled out before the free.
        char *previous = vyr_set_path(dir_.c_str());
        ASSERT_NE(previous, reinterpret_cast<char *>(-1));
        std::free(previous);
        for (Class *cls : {&ORVEXcluster_CLASS, &ORVEXnode_CLASS, &ORVEXnim_CLASS,
                           &ORVEXadapter_CLASS, &ORVEXnetwork_CLASS, &ORVEXdaemons_CLASS})
            ASSERT_EQ(vyr_create_class(cls), 0) << cls->classname << " " << vyrerrno;
        // Injected failures live in the environment and would outlast a test that stopped early,
        // so both SetUp and TearDown clear them.
        unsetenv(VYR_ENV_INJECT_FAIL);
        // With no file set, the stream becomes stderr, and level 0 admits only messages of level 0
        // or below. The tests that capture stderr rely on both.
        dbprint_init(DBPRINT_STREAM, 0, 0, 0, nullptr);
    }
    void TearDown() override {
        unsetenv(VYR_ENV_INJECT_FAIL);
        dbprint_exit();
        vyr_terminate();
        std::filesystem::remove_all(dir_);
    }

    // The fixed members get nonzero values, so a reset that lost one of them would show up in the
    // byte comparison of ResetClusterHandleChangesOnlyTheHandle.
    static ORVEXcluster cluster(const char *name, int handle, const char *sec_level) {
        ORVEXcluster c{};
        c.id = 7;
        std::snprintf(c.name, sizeof c.name, "%s", name);
        std::snprintf(c.nodename, sizeof c.nodename, "%s", "nodea");
        std::snprintf(c.sec_level, sizeof c.sec_level, "%s", sec_level);
        std::snprintf(c.last_node_ids, sizeof c.last_node_ids, "%s", "1 2 3");
        c.highest_node_id = 3;
        c.handle = handle;
        c.cluster_version = 11;
        c.settling_time = 42;
        return c;
    }
    static ORVEXnode node(const char *name, const char *object, const char *value) {
        ORVEXnode n{};
        std::snprintf(n.name, sizeof n.name, "%s", name);
        std::snprintf(n.object, sizeof n.object, "%s", object);
        std::snprintf(n.value, sizeof n.value, "%s", value);
        return n;
    }
    static ORVEXnim nim(const char *name, const char *desc) {
        ORVEXnim m{};
        std::snprintf(m.name, sizeof m.name, "%s", name);
        std::snprintf(m.desc, sizeof m.desc, "%s", desc);
        return m;
    }

    std::string dir_;
};

// An empty class is not an error: the caller still gets a block to free, with count 0. A null
// result is kept for failures, as DatabaseFailuresAreReportedAtLevelZero checks.
TEST_F(Repository, EmptyReadGivesABlockAndCountZero) {
    int count = -1;
    ORVEXnode *nodes = clgetnode("object=VERBOSE_LOGGING", &count);
    ASSERT_NE(nodes, nullptr);
    EXPECT_EQ(count, 0);
    std::free(nodes);
    // The unary plus turns each lambda into a plain function pointer. Without it the five lambdas
    // would have five different types and could not share one initializer list.
    for (auto read : {+[](int *n) -> void * { return getnim(nullptr, n); },
                      +[](int *n) -> void * { return getadapter(nullptr, n); },
                      +[](int *n) -> void * { return getnetwork(nullptr, n); },
                      +[](int *n) -> void * { return getdaemons(nullptr, n); },
                      +[](int *n) -> void * { return clgetcluster(nullptr, n); }}) {
        // Starting from -1 shows that the call itself stores the 0.
        count = -1;
        void *block = read(&count);
        EXPECT_NE(block, nullptr);
        EXPECT_EQ(count, 0);
        std::free(block);
    }
}

TEST_F(Repository, AddGetRemoveNodesInOrder) {
    const ORVEXnode rows[] = {node("nodea", "VERBOSE_LOGGING", "high"),
                              node("nodea", "COMMUNICATION_PATH", "192.0.2.10"),
                              node("nodeb", "VERBOSE_LOGGING", "standard")};
    ASSERT_EQ(add_objects(&ORVEXnode_CLASS, 3, rows), 0);
    int count = 0;
    ORVEXnode *list = clgetnode("object=VERBOSE_LOGGING", &count);
    // This must stop the test on a mismatch, because the lines below index the list.
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0].name, "nodea");
    EXPECT_STREQ(list[1].name, "nodeb");
    EXPECT_STREQ(list[1].value, "standard");
    std::free(list);

    ORVEXnode extra = node("nodec", "VERBOSE_LOGGING", "low");
    EXPECT_EQ(endpoint_create(&extra), 0);
    // The criteria match both nodea rows, so of the four stored rows two remain, nodeb and then
    // nodec, still in the order they were added.
    EXPECT_EQ(endpoint_delete("name = nodea"), 0);
    EXPECT_EQ(endpoint_delete("name = nosuch"), 0);  // nothing matched is no failure
    list = clgetnode(nullptr, &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[0].name, "nodeb");
    EXPECT_STREQ(list[1].name, "nodec");
    std::free(list);
}

TEST_F(Repository, DatabaseFailuresAreReportedAtLevelZero) {
    // With its class gone the read has to fail, and count must then go from -1 to 0, so a caller
    // that looks only at the count sees no objects.
    ASSERT_EQ(vyr_rm_class(&ORVEXnetwork_CLASS), 0);
    testing::internal::CaptureStderr();
    int count = -1;
    EXPECT_EQ(getnetwork(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
    std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // the reason that follows is left open.
    EXPECT_EQ(err.rfind("Error: Can not get objects from class ORVEXnetwork: ", 0), 0u) << err;

    // The value is a comma-separated list of operation:class pairs, here making additions to one
    // class and removals from another fail.
    setenv(VYR_ENV_INJECT_FAIL, "add:ORVEXadapter,rm:ORVEXnim", 1);
    ORVEXadapter adapter{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(addadapter(&adapter), -1);
    EXPECT_EQ(rmnim(nullptr), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: Can not add objects to class ORVEXadapter: "), std::string::npos) << err;
    EXPECT_NE(err.find("Error: Can not remove objects from class ORVEXnim: "), std::string::npos) << err;

    // Without dbprint_init the failure is silent but still returned.
    dbprint_exit();
    // The injected add failure is still set here, so only the closed output differs from the first
    // addadapter call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(addadapter(&adapter), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Repository, ResetClusterHandleChangesOnlyTheHandle) {
    EXPECT_EQ(clresetClusterHandle(), -1);  // no cluster object

    // The handle starts at 3 so that the reset to 0 is a visible change.
    const ORVEXcluster before = cluster("clus", 3, "Standard");
    ASSERT_EQ(claddcluster(&before), 0);
    int count = 0;
    EXPECT_EQ(clresetClusterHandle(), 0);
    ORVEXcluster *stored = clgetcluster(nullptr, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(stored[0].handle, 0);
    ORVEXcluster expect = before;
    expect.handle = 0;
    // Every byte after the object header is as it was, apart from the handle.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char *>(&expect) + 12,
                          reinterpret_cast<const char *>(stored) + 12, sizeof expect - 12),
              0);
    std::free(stored);
}

// The reset removes first and adds afterwards, so -1 can leave two different states: all clusters
// untouched when the removal failed, or none at all when the addition failed.
TEST_F(Repository, ResetClusterHandleRemovesEveryClusterAndAddsTheFirstBack) {
    const ORVEXcluster first = cluster("first", 3, "Standard");
    const ORVEXcluster second = cluster("second", 5, "Standard");
    ASSERT_EQ(claddcluster(&first), 0);
    ASSERT_EQ(claddcluster(&second), 0);

    // A failed removal fails the reset and adds nothing.
    setenv(VYR_ENV_INJECT_FAIL, "rm:ORVEXcluster", 1);
    EXPECT_EQ(clresetClusterHandle(), -1);
    int count = 0;
    ORVEXcluster *stored = clgetcluster(nullptr, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(stored[0].handle, 3);
    EXPECT_EQ(stored[1].handle, 5);
    std::free(stored);

    // A failed addition fails it too, after the removal.
    setenv(VYR_ENV_INJECT_FAIL, "add:ORVEXcluster", 1);
    EXPECT_EQ(clresetClusterHandle(), -1);
    stored = clgetcluster(nullptr, &count);
    EXPECT_EQ(count, 0);
    std::free(stored);

    unsetenv(VYR_ENV_INJECT_FAIL);
    // The failed addition emptied the class, so both clusters have to be stored again before the
    // successful run.
    ASSERT_EQ(claddcluster(&first), 0);
    ASSERT_EQ(claddcluster(&second), 0);
    EXPECT_EQ(clresetClusterHandle(), 0);
    stored = clgetcluster(nullptr, &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(stored[0].name, "first");
    EXPECT_EQ(stored[0].handle, 0);
    std::free(stored);
}

// No cluster gives Standard, one cluster gives its own sec_level, and several give -1. On failure
// the caller's buffer keeps what it held.
TEST_F(Repository, SecurityModeByNumberOfClusters) {
    char mode[32];
    std::strcpy(mode, "untouched");
    EXPECT_EQ(ver_get_secmode(mode), 0);
    EXPECT_STREQ(mode, "Standard");

    const ORVEXcluster kerberos = cluster("clus", 0, "Kerberos");
    ASSERT_EQ(claddcluster(&kerberos), 0);
    EXPECT_EQ(ver_get_secmode(mode), 0);
    EXPECT_STREQ(mode, "Kerberos");

    // A failed read is a failure (negative), not a success with mode unset.
    setenv(VYR_ENV_INJECT_FAIL, "read:ORVEXcluster", 1);
    // The buffer still holds Kerberos from the successful read, so it is refilled to show that a
    // failure writes nothing. The multiple-cluster check at the end relies on the same text.
    std::strcpy(mode, "untouched");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ver_get_secmode(mode), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mondra: ver_get_secmode: vyr_get_list() failed!\n");
    EXPECT_STREQ(mode, "untouched");
    unsetenv(VYR_ENV_INJECT_FAIL);

    // Adding the same object again succeeds and stores a second one; names are not unique in the
    // class, and the count of two is what fails the call.
    ASSERT_EQ(claddcluster(&kerberos), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ver_get_secmode(mode), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ver_get_secmode: Multiple clusters\n");
    EXPECT_STREQ(mode, "untouched");
}

TEST(Interfaces, IfsnewIsClearedWithNoNetwork) {
    IFSnode *ifs = IFSnew();
    ASSERT_NE(ifs, nullptr);
    EXPECT_EQ(ifs->ifs_network, -1);
    EXPECT_EQ(ifs->ifs_attr, 0);
    EXPECT_EQ(ifs->ifs_next, nullptr);
    EXPECT_STREQ(ifs->ifs_name, "");
    std::free(ifs);
}

// The loopback address serves as the one that is expected on any Linux machine, under the name lo.
// The ifreq argument is optional: with null the call only reports whether the address is local.
TEST(Interfaces, LocalInterfaceByAddress) {
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    EXPECT_EQ(get_local_interface(inet_addr("127.0.0.1"), &ifr), 1);
    EXPECT_STREQ(ifr.ifr_name, "lo");
    EXPECT_EQ(get_local_interface(inet_addr("127.0.0.1"), nullptr), 1);
    // TEST-NET-3, never configured on a build machine.
    EXPECT_EQ(get_local_interface(inet_addr("203.0.113.77"), &ifr), 0);
}

TEST(Interfaces, DuplicateSerialDevice) {
    IFSnode tty0{}, tty1{}, label{};
    tty0.ifs_attr = IFS_ATTR_SERIAL | IFS_ATTR_SERVICE;
    std::strcpy(tty0.ifs_addr, "/dev/tty0");
    // Copying first gives tty1 the same serial and service bits, so the two differ in their
    // address alone.
    tty1 = tty0;
    std::strcpy(tty1.ifs_addr, "/dev/tty1");
    label.ifs_attr = IFS_ATTR_PUBLIC | IFS_ATTR_SERVICE;
    std::strcpy(label.ifs_addr, "/dev/tty0");  // same text, but no serial bit
    // The non-serial label comes first with the same address text, so the search must pass over it
    // and go on to the second network to find the device.
    IFSnode *svc_a[2] = {&label, &tty0};       // network 1 holds the device
    // Null slots stand for networks on which the node has no service interface; the search has to
    // step over them.
    IFSnode *svc_b[2] = {nullptr, nullptr};
    MDnode nodes[2]{};
    std::strcpy(nodes[0].md_name, "nodea");
    nodes[0].md_nnets = 2;
    nodes[0].md_svc_ifs = svc_a;
    std::strcpy(nodes[1].md_name, "nodeb");
    nodes[1].md_nnets = 2;
    nodes[1].md_svc_ifs = svc_b;
    CDnode cd{};
    cd.cd_nnodes = 2;
    cd.cd_md = nodes;

    // The probe is a separate copy, so a match must come from its contents and not from pointer
    // equality.
    IFSnode probe = tty0;
    EXPECT_EQ(isDuplicateSerialInterface("nodea", &probe, &cd), 1);
    // Only the named node is searched: nodeb has no such device, although nodea in the same
    // cluster does.
    EXPECT_EQ(isDuplicateSerialInterface("nodeb", &probe, &cd), 0);
    EXPECT_EQ(isDuplicateSerialInterface("nodea", &tty1, &cd), 0);
    EXPECT_EQ(isDuplicateSerialInterface("nodea", &label, &cd), 0);  // not serial
    EXPECT_EQ(isDuplicateSerialInterface("nodea", &probe, nullptr), 0);
    EXPECT_EQ(isDuplicateSerialInterface(nullptr, &probe, &cd), 0);
}

}  // namespace
