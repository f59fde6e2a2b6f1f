// The id assignment end to end on a node: the classification against the
// active and the default directory, the group services' state asked from a
// real subsystem controller, and the store of the class and the cluster
// object as one step, also when the process is killed inside it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cl_objects.h"
#include "cl_ids.h"
#include "clwritecf.h"
#include "cluster_paths.h"
#include "orvex_classes.h"
#include "tuq_testnode.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

void in_dir(const char *dir) {
    fs::create_directories(dir);
    std::free(vyr_set_path(dir));
}

ORVEXnetwork network(const char *name, int id) {
    ORVEXnetwork n{};
    std::snprintf(n.name, sizeof n.name, "%s", name);
    std::snprintf(n.attr, sizeof n.attr, "public");
    n.network_id = id;
    return n;
}

ORVEXcluster cluster(int highest_network, const char *released) {
    ORVEXcluster c{};
    c.id = 7;
    std::snprintf(c.name, sizeof c.name, "ids");
    std::snprintf(c.nodename, sizeof c.nodename, "nodea");
    c.highest_network_id = highest_network;
    std::snprintf(c.last_network_ids, sizeof c.last_network_ids, "%s", released);
    return c;
}

void store(const char *dir, const std::vector<ORVEXnetwork> &nets, const ORVEXcluster *c) {
    in_dir(dir);
    ASSERT_EQ(vyr_create_class(&ORVEXnetwork_CLASS), 0);
    ASSERT_EQ(vyr_create_class(&ORVEXcluster_CLASS), 0);
    for (const ORVEXnetwork &n : nets) ASSERT_GE(vyr_add_obj(&ORVEXnetwork_CLASS, &n), 0);
    if (c != nullptr) {
        ASSERT_GE(vyr_add_obj(&ORVEXcluster_CLASS, c), 0);
    }
}

// "name=id ..." of the networks of a directory, and its cluster's id fields.
std::string stored(const char *dir) {
    in_dir(dir);
    int count = 0;
    auto *nets = static_cast<ORVEXnetwork *>(get_objects(&ORVEXnetwork_CLASS, nullptr, &count));
    std::string out;
    for (int i = 0; nets != nullptr && i < count; ++i)
        out += std::string(nets[i].name) + "=" + std::to_string(nets[i].network_id) + " ";
    std::free(nets);
    auto *c = static_cast<ORVEXcluster *>(get_objects(&ORVEXcluster_CLASS, nullptr, &count));
    for (int i = 0; c != nullptr && i < count; ++i)
        out += "| highest " + std::to_string(c[i].highest_network_id) + " released '" + c[i].last_network_ids +
               "' name " + c[i].name;
    std::free(c);
    return out;
}

std::map<std::string, std::string> snapshot(const char *dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::directory_iterator(dir)) {
        if (e.path().filename().string()[0] == '.') continue;  // a store's scratch
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        files[e.path().filename().string()] = s.str();
    }
    return files;
}

class IdAssignment : public tuqtest::NodeTest {
protected:
    void SetUp() override {
        tuqtest::NodeTest::SetUp();
        // The active directory: net_a (3) stays, net_old (4) has gone since.
        store(CL_ACTIVE_VYRDIR, {network("net_old", 4), network("net_a", 3)}, nullptr);
        const ORVEXcluster active = cluster(40, "41");
        ASSERT_GE(vyr_add_obj(&ORVEXcluster_CLASS, &active), 0);
        // The default directory: the configuration as edited.
        const ORVEXcluster def = cluster(5, "6");
        store(CL_DEFAULT_VYRDIR, {network("net_b", 0), network("net_a", 0)}, &def);
        // The group services, known to the controller.
        std::string sleeper = tuqtest::install_program("/bin/sleep", "/usr/kw/bin");
        ASSERT_EQ(tuq("tuqedit", {"-s", "dravsvcs", "-A", "-p", sleeper, "-a1000", "-S"}).status, 0);
    }
    // The caller's array, as a synchronisation hands it over.
    std::vector<ORVEXnetwork> array() { return {network("net_b", 0), network("net_a", 0)}; }
};

TEST_F(IdAssignment, StoppedGroupServicesTakeTheDefaultDirectorysCounters) {
    std::vector<ORVEXnetwork> nets = array();
    ASSERT_EQ(cl_assign_network_ids(nets.data(), static_cast<int>(nets.size())), 0);
    // Sorted by name; net_a keeps its active id; net_b gets the first id at
    // or above the highest (5) that is neither in use (3), released before
    // (6) nor just released (4); net_old's id is released now.
    EXPECT_EQ(stored(CL_DEFAULT_VYRDIR), "net_a=3 net_b=5 | highest 5 released '4' name ids");
    EXPECT_EQ(stored(CL_ACTIVE_VYRDIR), "net_old=4 net_a=3 | highest 40 released '41' name ids");
}

TEST_F(IdAssignment, RunningGroupServicesTakeTheActiveDirectorysCounters) {
    ASSERT_EQ(tuq("starttuq", {"-s", "dravsvcs"}).status, 0);
    ASSERT_TRUE(wait_state("dravsvcs", "active"));
    std::vector<ORVEXnetwork> nets = array();
    ASSERT_EQ(cl_assign_network_ids(nets.data(), static_cast<int>(nets.size())), 0);
    // Counters from the active cluster object: 40 is free, 41 released.
    EXPECT_EQ(stored(CL_DEFAULT_VYRDIR), "net_a=3 net_b=40 | highest 40 released '4' name ids");
}

TEST_F(IdAssignment, TheClassificationExportsTheThreeLists) {
    std::vector<ORVEXnetwork> nets = array();
    Name_Id common[CL_IDS_MAX_NAMES], deleted[CL_IDS_MAX_NAMES], fresh[CL_IDS_MAX_NAMES];
    int nc = -1, nd = -1, nn = -1;
    ASSERT_EQ(classify_network_members(nets.data(), 2, common, &nc, deleted, &nd, fresh, &nn), 1);
    ASSERT_EQ(nc, 1);
    EXPECT_STREQ(common[0].name, "net_a");
    EXPECT_EQ(common[0].id, 3);
    ASSERT_EQ(nd, 1);
    EXPECT_STREQ(deleted[0].name, "net_old");
    ASSERT_EQ(nn, 1);
    EXPECT_STREQ(fresh[0].name, "net_b");
    ORVEXcluster out{};
    ASSERT_EQ(get_ids(CL_IDS_NETWORK, deleted, nd, common, nc, fresh, nn, &out), 1);
    EXPECT_EQ(fresh[0].id, 5);
    EXPECT_EQ(out.highest_network_id, 5);
    // A type that is neither nodes nor networks ends the process.
    EXPECT_EXIT(get_ids(2, deleted, nd, common, nc, fresh, nn, &out), testing::ExitedWithCode(1), "");
}

// Killed before its commit point the store changes nothing; killed after
// it, the next load of the directory completes it.
class IdStoreKilled : public IdAssignment, public testing::WithParamInterface<const char *> {};

TEST_P(IdStoreKilled, IsAllOrNothing) {
    auto before = snapshot(CL_DEFAULT_VYRDIR);
    const std::string old_text = stored(CL_DEFAULT_VYRDIR);
    pid_t pid = fork();
    if (pid == 0) {
        setenv(CL_ENV_WRITE_CRASH_AT, GetParam(), 1);
        std::vector<ORVEXnetwork> nets = array();
        cl_assign_network_ids(nets.data(), static_cast<int>(nets.size()));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the crash hook was not reached";
    vyr_terminate();
    if (std::string(GetParam()) == "staged") {
        EXPECT_TRUE(snapshot(CL_DEFAULT_VYRDIR) == before) << "a class file changed";
        ASSERT_EQ(cl_complete_pending_write(CL_DEFAULT_VYRDIR), 0);
        EXPECT_EQ(stored(CL_DEFAULT_VYRDIR), old_text);
    } else {
        ASSERT_EQ(cl_complete_pending_write(CL_DEFAULT_VYRDIR), 0);
        EXPECT_EQ(stored(CL_DEFAULT_VYRDIR), "net_a=3 net_b=5 | highest 5 released '4' name ids");
    }
    for (const auto &e : fs::directory_iterator(CL_DEFAULT_VYRDIR))
        EXPECT_NE(e.path().filename().string().rfind(".clwrite", 0), 0u) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Ids, IdStoreKilled, testing::Values("staged", "journal", "rename:1"),
                         [](const testing::TestParamInfo<const char *> &i) {
                             std::string s = i.param;
                             for (char &c : s)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return s;
                         });

}  // namespace
