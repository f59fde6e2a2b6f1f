// The resource-group state lookup against the state query's stand-in, and
// once against the state query itself over the cluster manager's double.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_group_checks.h"
#include "pilotd_double.h"
#include "rgstate_fixture.h"
#include "standins.h"

using namespace mondra_test;

namespace {

class GroupState : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(standins::install(), "");
        std::filesystem::create_directories(CL_STANDIN_DIR);
        std::filesystem::remove(standins::file("bundlestate_show", "rc"));
    }
    static void listing(const std::string &lines) { write_file(standins::file("bundlestate_show", "out"), lines); }
    // One line of the short listing: 15 fields, group first.
    static std::string line(const std::string &group, const std::string &state, const std::string &node) {
        return group + ":" + state + ":" + node + ":::::::::::::\n";
    }
};

TEST_F(GroupState, StatesOfANode) {
    struct Case {
        const char *state;
        int online;
    } cases[] = {{"ONLINE", 1},  {"ONLINE SECONDARY", 1}, {"UNMANAGED", 1}, {"UNMANAGED SECONDARY", 1},
                 {"OFFLINE", 0}, {"ERROR", 0},             {"ONLINE PEER", 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.state);
        listing(line("rg1", "OFFLINE", "node1") + line("rg1", k.state, "node2") + line("rg2", "ONLINE", "node3"));
        EXPECT_EQ(isResourceGroupOnline(nullptr, "rg1", "node2"), k.online);
        char buf[64];
        EXPECT_EQ(get_res_state("rg1", "node2", buf, sizeof buf), 0);
        EXPECT_STREQ(buf, k.state);
    }
    // A node the group does not list, a group the query does not know.
    char buf[64];
    EXPECT_EQ(isResourceGroupOnline(nullptr, "rg1", "node3"), 0);
    EXPECT_EQ(get_res_state("rg1", "node3", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "OFFLINE");
    EXPECT_EQ(get_res_state("rg9", "node1", buf, sizeof buf), 1);
    // The state cut to len - 2 characters.
    char small[6];
    EXPECT_EQ(get_res_state("rg1", "node1", small, sizeof small), 0);
    EXPECT_STREQ(small, "OFFL");
}

TEST_F(GroupState, MissingQueryIsNotOnline) {
    std::filesystem::remove(CL_BUNDLESTATE_SHOW_PROG);
    char buf[32];
    EXPECT_EQ(isResourceGroupOnline(nullptr, "rg1", "node1"), 0);
    EXPECT_EQ(get_res_state("rg1", "node1", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "OFFLINE");
}

TEST_F(GroupState, NamesReachTheQueryAsArguments) {
    std::filesystem::remove("/root/p");
    listing(line("rg'x", "ONLINE", "n;touch /root/p"));
    char buf[32];
    EXPECT_EQ(get_res_state("rg'x", "n;touch /root/p", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ONLINE");
    EXPECT_EQ(isResourceGroupOnline(nullptr, "rg'x", "n;touch /root/p"), 1);
    EXPECT_FALSE(std::filesystem::exists("/root/p"));
}

// The state query itself, asking the manager's double on this node: rg1
// is online on node1 and offline on node2 (the state-query fixture's
// record); a group the manager does not know is not online anywhere.
TEST_F(GroupState, TheRealQueryOverTheManagersAnswers) {
    std::filesystem::remove(CL_BUNDLESTATE_SHOW_PROG);
    std::filesystem::copy_file(BUNDLESTATE_SHOW_BIN, CL_BUNDLESTATE_SHOW_PROG);
    std::filesystem::permissions(CL_BUNDLESTATE_SHOW_PROG, std::filesystem::perms(0755));
    ASSERT_EQ(make_repository(CL_DEFAULT_VYRDIR, definition_stanzas(3) + rgfixture::group_stanzas()), "");
    std::filesystem::create_directories(std::filesystem::path(CL_HA_IPC_SOCKET).parent_path());
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    manager.set_group_replies([](uint32_t type, const std::string &group) -> std::optional<sim::IpcReply> {
        if (type != 3 || group != "rg1") return std::nullopt;
        sim::IpcReply r;
        r.body = rgfixture::bytes_of(rgfixture::rginfo("rg1"));
        return r;
    });
    EXPECT_EQ(isResourceGroupOnline(nullptr, "rg1", "node1"), 1);
    EXPECT_EQ(isResourceGroupOnline(nullptr, "rg1", "node2"), 0);
    char buf[64];
    EXPECT_EQ(get_res_state("rg1", "node2", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "OFFLINE");
    EXPECT_EQ(isResourceGroupOnline(nullptr, "rg2", "node1"), 0);
}

}  // namespace
