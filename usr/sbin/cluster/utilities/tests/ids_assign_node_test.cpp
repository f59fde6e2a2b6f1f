// ids_assign in the test sandbox: a staging repository the test fills, the
// default and active directories, a node's cached device attributes, the
// log file and the checks of the staging directory itself; the node and
// network id steps with the subsystem controller running.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "hwdev.h"
#include "tuq_testnode.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

const std::string kStaging = CL_TMP_VYRDIR;
const std::string kCache = std::string(CL_VYRCACHE_DEFAULT_DIR) + "nodea/_etc_objrepos";

struct Result {
    int status = -1;
    std::string out, err;
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command line with its output captured.
Result sh(const std::string &line) {
    const std::string out = "/root/ids_test.out", err = "/root/ids_test.err";
    int rc = std::system(("(" + line + ") >" + out + " 2>" + err).c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(out), read_file(err)};
}

Result ids_assign(const std::string &args) { return sh(std::string(IDS_ASSIGN_BIN) + " " + args); }

// Loads stanzas into a directory (its classes created first).
void load(const std::string &dir, const std::string &stanzas) {
    ASSERT_EQ(sh(std::string(MKCLASSES_BIN) + " " + dir).status, 0);
    if (stanzas.empty()) return;
    std::ofstream("/root/ids_test.stanza") << stanzas;
    Result r = sh("VYRDIR=" + dir + " " + VYRADD_BIN + " /root/ids_test.stanza");
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string objects(const std::string &dir, const std::string &classes) {
    Result r = sh("VYRDIR=" + dir + " " + VYRGET_BIN + " " + classes);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Every file below dir with its bytes.
std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        files[e.path().string()] = e.is_regular_file() ? read_file(e.path().string()) : "<dir>";
    return files;
}

// The value lines of one element in vyrget's output, in order.
std::vector<std::string> values(const std::string &text, const std::string &element) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("\t" + element + " = ", 0) == 0) out.push_back(line.substr(element.size() + 4));
    return out;
}

// Staging: the cluster object naming nodea, two nodes with their paths;
// one subdirectory per node for its cluster object.
const char *kStagingStanzas =
    "ORVEXcluster:\n\tid = 9\n\tname = clw\n\tnodename = nodea\n\thandle = 1\n"
    "ORVEXnode:\n\tname = nodea\n\tobject = COMMUNICATION_PATH\n\tvalue = 192.0.2.1\n\tnode_id = 1\n\tnode_handle = 1\n"
    "ORVEXnode:\n\tname = nodeb\n\tobject = COMMUNICATION_PATH\n\tvalue = 192.0.2.2\n\tnode_id = 2\n\tnode_handle = 2\n";

const char *kDefaultStanzas =
    "ORVEXcluster:\n\tid = 9\n\tname = clw\n\tnodename = nodea\n\thandle = 1\n\tsettling_time = 17\n"
    "ORVEXwulksvcs:\n\thbInterval = 1\n\tinstanceNum = 4\n"
    // Ids 5, 5 and 0 (and 3): the first 5 in id order is cleared; the ones
    // without an id get 1, 2, 4, 6, 7 in name order.
    "ORVEXgroup:\n\tgroup = alpha\n\tid = 5\n"
    "ORVEXgroup:\n\tgroup = beta\n\tid = 5\n"
    "ORVEXgroup:\n\tgroup = gamma\n\tid = 0\n"
    "ORVEXgroup:\n\tgroup = omega\n\tid = 3\n"
    "ORVEXgroup:\n\tgroup = delta\n\tid = -2\n"
    "ORVEXgroup:\n\tgroup = eps\n\tid = 0\n"
    "ORVEXgroup:\n\tgroup = zeta\n\tid = 0\n"
    // Resources: by group, then name; 2 is taken.
    "ORVEXresource:\n\tgroup = rg2\n\tname = APPLICATIONS\n\tvalue = a\n\tid = 0\n"
    "ORVEXresource:\n\tgroup = rg1\n\tname = SERVICE_LABEL\n\tvalue = s\n\tid = 0\n"
    "ORVEXresource:\n\tgroup = rg1\n\tname = APPLICATIONS\n\tvalue = b\n\tid = 2\n"
    "ORVEXresource:\n\tgroup = rg1\n\tname = FILESYSTEM\n\tvalue = /f\n\tid = 2\n";

class IdsAssign : public ::testing::Test {
protected:
    void SetUp() override {
        sh("rm -rf " + kStaging + " " CL_DEFAULT_VYRDIR " " CL_ACTIVE_VYRDIR " " CL_VYRCACHE_DEFAULT_DIR
           " /root/ids_log /root/ids_logdir");
        ASSERT_EQ(mkdir(kStaging.c_str(), 0755), 0);
        load(kStaging, kStagingStanzas);
        load(kStaging + "/nodea", "");
        load(kStaging + "/nodeb", "");
        load(CL_DEFAULT_VYRDIR, kDefaultStanzas);
        unsetenv(CL_ENV_VYRDIR);
    }

    // The cache of nodea's operating-system classes: HwSetting with its own
    // descriptor, as the class cache copies it.
    void cache_device_attributes(const std::vector<std::pair<std::string, std::string>> &rows) {
        ASSERT_EQ(sh("mkdir -p " + kCache).status, 0);
        char *previous = vyr_set_path(kCache.c_str());
        ASSERT_NE(previous, reinterpret_cast<char *>(-1));
        ASSERT_EQ(vyr_create_class(&HwSetting_CLASS), 0);
        for (const auto &[name, address] : rows) {
            HwSetting s{};
            std::snprintf(s.name, sizeof s.name, "%s", name.c_str());
            std::snprintf(s.attribute, sizeof s.attribute, "%s", HWDEV_ATTR_NETMASK);
            std::snprintf(s.value, sizeof s.value, "255.255.255.0");
            ASSERT_GE(vyr_add_obj(&HwSetting_CLASS, &s), 0);
            std::snprintf(s.attribute, sizeof s.attribute, "%s", HWDEV_ATTR_NETADDR);
            std::snprintf(s.value, sizeof s.value, "%s", address.c_str());
            ASSERT_GE(vyr_add_obj(&HwSetting_CLASS, &s), 0);
        }
        vyr_terminate();
        vyr_set_path(previous);
        std::free(previous);
    }
};

TEST_F(IdsAssign, WithoutClassesNothingIsReadOrChecked) {
    sh("rm -rf " + kStaging);
    Result r = ids_assign("");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

TEST_F(IdsAssign, GroupIdsFromOneUpInNameOrderSkippingTakenOnes) {
    const auto before = snapshot(kStaging + "/nodea");
    Result r = ids_assign("ORVEXgroup");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string groups = objects(CL_DEFAULT_VYRDIR, "ORVEXgroup");
    EXPECT_EQ(values(groups, "group"),
              (std::vector<std::string>{"\"alpha\"", "\"beta\"", "\"gamma\"", "\"omega\"", "\"delta\"", "\"eps\"",
                                        "\"zeta\""}));
    EXPECT_EQ(values(groups, "id"), (std::vector<std::string>{"1", "5", "6", "3", "2", "4", "7"}));
    // A second pass finds nothing without an id.
    ASSERT_EQ(ids_assign("ORVEXgroup ORVEXgroup").status, 0);
    EXPECT_EQ(objects(CL_DEFAULT_VYRDIR, "ORVEXgroup"), groups);
    // Every class named rewrites the nodes' cluster objects.
    EXPECT_NE(snapshot(kStaging + "/nodea"), before);
}

TEST_F(IdsAssign, ResourceIdsByGroupThenName) {
    ASSERT_EQ(ids_assign("ORVEXresource").status, 0);
    const std::string rows = objects(CL_DEFAULT_VYRDIR, "ORVEXresource");
    // Of the pair with 2 the first in id order (rg1/APPLICATIONS) is
    // cleared; rg1/APPLICATIONS, rg1/SERVICE_LABEL, rg2/APPLICATIONS then
    // get 1, 3, 4.
    EXPECT_EQ(values(rows, "id"), (std::vector<std::string>{"4", "3", "1", "2"}));
}

TEST_F(IdsAssign, GroupIdsFollowVyrdir) {
    load("/root/ids_other", "ORVEXgroup:\n\tgroup = solo\n\tid = 0\n");
    Result r = sh("VYRDIR=/root/ids_other " + std::string(IDS_ASSIGN_BIN) + " ORVEXgroup");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(values(objects("/root/ids_other", "ORVEXgroup"), "id"), std::vector<std::string>{"1"});
    EXPECT_EQ(values(objects(CL_DEFAULT_VYRDIR, "ORVEXgroup"), "id"),
              (std::vector<std::string>{"5", "5", "0", "3", "-2", "0", "0"}));
}

TEST_F(IdsAssign, AFailedIdWriteChangesNoGroupAndFails) {
    const auto before = snapshot(CL_DEFAULT_VYRDIR);
    Result r = sh("VYR_INJECT_FAIL=change:ORVEXgroup " + std::string(IDS_ASSIGN_BIN) + " ORVEXgroup");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out + r.err, "");
    EXPECT_EQ(snapshot(CL_DEFAULT_VYRDIR), before);
}

TEST_F(IdsAssign, EveryNodeGetsTheDefaultClusterObjectNamingIt) {
    ASSERT_EQ(ids_assign("ORVEXgroup").status, 0);
    for (const char *node : {"nodea", "nodeb"}) {
        const std::string c = objects(kStaging + "/" + node, "ORVEXcluster");
        EXPECT_EQ(values(c, "nodename"), std::vector<std::string>{"\"" + std::string(node) + "\""}) << c;
        EXPECT_EQ(values(c, "handle"), std::vector<std::string>{node[4] == 'a' ? "1" : "2"}) << c;
        EXPECT_EQ(values(c, "settling_time"), std::vector<std::string>{"17"}) << c;
    }
    // A node without its subdirectory fails the class.
    sh("rm -rf " + kStaging + "/nodeb");
    Result r = ids_assign("ORVEXgroup");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Fatal Error: vyr_set_path(" + kStaging + "/nodeb) failed"), std::string::npos) << r.out;
}

TEST_F(IdsAssign, InstanceNumberIsOneAboveTheLargerOfDefaultAndActive) {
    ASSERT_EQ(ids_assign("ORVEXwulksvcs").status, 0);
    EXPECT_EQ(values(objects(CL_DEFAULT_VYRDIR, "ORVEXwulksvcs"), "instanceNum"), std::vector<std::string>{"5"});
    load(CL_ACTIVE_VYRDIR, "ORVEXwulksvcs:\n\tinstanceNum = 11\n");
    ASSERT_EQ(ids_assign("ORVEXwulksvcs").status, 0);
    EXPECT_EQ(values(objects(CL_DEFAULT_VYRDIR, "ORVEXwulksvcs"), "instanceNum"), std::vector<std::string>{"12"});
    // A write that fails fails the command.
    Result r = sh("VYR_INJECT_FAIL=change:ORVEXwulksvcs " + std::string(IDS_ASSIGN_BIN) + " ORVEXwulksvcs");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Fatal Error: Unable to update ORVEXwulksvcs Class.\n"), std::string::npos) << r.out;
}

TEST_F(IdsAssign, BootInterfacesTakeTheirNamesFromTheNodesCache) {
    cache_device_attributes({{"eth0", "192.0.2.1"}, {"eth1", "198.51.100.1"}});
    load(kStaging,
         "ORVEXadapter:\n\ttype = ether\n\tnodename = nodea\n\tip_label = a_boot2\n\tfunction = boot\n"
         "\tidentifier = 198.51.100.1\n"
         "ORVEXadapter:\n\ttype = ether\n\tnodename = nodea\n\tip_label = a_boot9\n\tfunction = boot\n"
         "\tidentifier = 203.0.113.9\n\tinterfacename = keep\n"
         // A quote in the address is one value of the criterion, nothing more.
         "ORVEXadapter:\n\ttype = ether\n\tnodename = nodea\n\tip_label = a_odd\n\tfunction = boot\n"
         "\tidentifier = \"x' or value != 'y\"\n\tinterfacename = odd\n"
         "ORVEXadapter:\n\ttype = rs232\n\tnodename = nodea\n\tip_label = tty\n\tfunction = boot\n");
    Result r = ids_assign("ORVEXadapter");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(values(objects(kStaging, "ORVEXadapter"), "interfacename"),
              (std::vector<std::string>{"\"eth1\"", "\"keep\"", "\"odd\"", "\"\""}));
    // A failed write fails the command.
    r = sh("VYR_INJECT_FAIL=change:ORVEXadapter " + std::string(IDS_ASSIGN_BIN) + " ORVEXadapter");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Fatal Error: Unable to update ORVEXadapter Class.\n"), std::string::npos) << r.out;
}

TEST_F(IdsAssign, BootRowWithAnEmptyAddressFails) {
    load(kStaging,
         "ORVEXadapter:\n\ttype = ether\n\tnodename = nodea\n\tip_label = svc\n\tfunction = service\n"
         "ORVEXadapter:\n\ttype = ether\n\tnodename = nodea\n\tip_label = a_boot\n\tfunction = boot\n");
    Result r = ids_assign("ORVEXadapter");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Fatal Error: Empty fields in ORVEXadapter VYR class.\n");
}

TEST_F(IdsAssign, WithoutTheLocalNodeNothingIsDone) {
    sh("rm -f " + kStaging + "/ORVEXcluster && " + MKCLASSES_BIN + " " + kStaging);
    const auto before = snapshot(CL_DEFAULT_VYRDIR);
    Result r = ids_assign("ORVEXgroup");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR: Could not find local node in configuration.\n");
    EXPECT_EQ(snapshot(CL_DEFAULT_VYRDIR), before);
}

TEST_F(IdsAssign, TheStagingDirectoryMustBeRootsAlone) {
    const auto before = snapshot(CL_DEFAULT_VYRDIR);
    const std::string refused =
        "Fatal Error: " + kStaging + " must be a directory owned by root and writable by no one else.\n";
    struct Plant {
        const char *what;
        std::string setup, undo;
    };
    const Plant plants[] = {
        {"writable by all", "chmod 0777 " + kStaging, "chmod 0755 " + kStaging},
        {"writable by its group", "chmod 0775 " + kStaging, "chmod 0755 " + kStaging},
        {"owned by another user", "chown 4321 " + kStaging, "chown 0 " + kStaging},
        {"a link to a directory", "mv " + kStaging + " /root/ids_real && ln -s /root/ids_real " + kStaging,
         "rm " + kStaging + " && mv /root/ids_real " + kStaging},
        {"missing", "mv " + kStaging + " /root/ids_real", "mv /root/ids_real " + kStaging},
    };
    for (const Plant &p : plants) {
        SCOPED_TRACE(p.what);
        ASSERT_EQ(sh(p.setup).status, 0);
        Result r = ids_assign("ORVEXgroup");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, refused);
        ASSERT_EQ(sh(p.undo).status, 0);
    }
    EXPECT_EQ(snapshot(CL_DEFAULT_VYRDIR), before);
}

TEST_F(IdsAssign, TheLogFile) {
    // Created 0600, appended to, taking both outputs.
    Result r = ids_assign("-R /root/ids_log -x");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out + r.err, "");
    ASSERT_EQ(ids_assign("-R /root/ids_log -h").status, 1);
    const std::string usage =
        "Usage: ids_assign [-s] [-h] [-n nodename] [-R output_file] [classname classname ..]\n";
    EXPECT_EQ(read_file("/root/ids_log"), usage + usage);
    struct stat st {};
    ASSERT_EQ(stat("/root/ids_log", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A missing directory, and a link, are refused on standard error.
    r = ids_assign("-R /root/ids_logdir/log ORVEXgroup");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ids_assign: Fatal Error: could not open output file /root/ids_logdir/log.\n");
    ASSERT_EQ(sh("ln -s /etc/kw/planted /root/ids_link").status, 0);
    r = ids_assign("-R /root/ids_link ORVEXgroup");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ids_assign: Fatal Error: could not open output file /root/ids_link.\n");
    EXPECT_FALSE(fs::exists("/etc/kw/planted"));
    sh("rm -f /root/ids_link");
}

// ---- Node and network ids ---------------------------------------------------
// They ask the subsystem controller whether the group services run (here
// defined and stopped: the default directory's cluster object counts).

class IdsAssignIds : public tuqtest::NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        if (HasFatalFailure()) return;
        sh("rm -rf " + kStaging + " " CL_DEFAULT_VYRDIR " " CL_ACTIVE_VYRDIR);
        ASSERT_EQ(mkdir(kStaging.c_str(), 0755), 0);
        load(kStaging, std::string(kStagingStanzas) +
                           "ORVEXnode:\n\tname = nodea\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n"
                           "ORVEXnode:\n\tname = nodeb\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n"
                           "ORVEXnetwork:\n\tname = net_a\n\tnimname = ether\n"
                           "ORVEXnetwork:\n\tname = net_b\n\tnimname = ether\n");
        load(kStaging + "/nodea", "");
        load(kStaging + "/nodeb", "");
        load(CL_DEFAULT_VYRDIR,
             "ORVEXcluster:\n\tid = 9\n\tname = clw\n\tnodename = nodea\n\thandle = 1\n"
             "\thighest_node_id = 2\n\tlast_node_ids = 2\n\thighest_network_id = 6\n"
             "ORVEXnode:\n\tname = nodeb\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n"
             "ORVEXnode:\n\tname = nodea\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n");
        unsetenv(CL_ENV_VYRDIR);
        tuq("tuqedit", {"-s", "dravsvcs", "-R"});  // left by an earlier test of this process
        tuqtest::Result r = tuq("tuqedit", {"-s", "dravsvcs", "-A", "-p", "/bin/true"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Every row of the class in the default directory as "name object id".
    static std::vector<std::string> node_ids() {
        const std::string rows = objects(CL_DEFAULT_VYRDIR, "ORVEXnode");
        std::vector<std::string> out;
        auto names = values(rows, "name"), what = values(rows, "object"), ids = values(rows, "node_id"),
             handles = values(rows, "node_handle");
        for (size_t i = 0; i < names.size(); ++i) out.push_back(names[i] + " " + what[i] + " " + ids[i] + "/" + handles[i]);
        return out;
    }
};

// Every node gets a fresh id from the highest one given up, in name
// order, passing over the ids the last assignment released (2), which are
// then forgotten; the rows written are the staging copy's, into the
// default directory, with the cluster object's highest id.
TEST_F(IdsAssignIds, NodeIdsRunOnFromTheHighestGiven) {
    Result r = ids_assign("ORVEXnode");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(node_ids(), (std::vector<std::string>{"\"nodea\" \"COMMUNICATION_PATH\" 3/3",
                                                     "\"nodeb\" \"COMMUNICATION_PATH\" 4/4",
                                                     "\"nodea\" \"VERBOSE_LOGGING\" 3/3",
                                                     "\"nodeb\" \"VERBOSE_LOGGING\" 4/4"}));
    const std::string cluster = objects(CL_DEFAULT_VYRDIR, "ORVEXcluster");
    EXPECT_EQ(values(cluster, "highest_node_id"), std::vector<std::string>{"4"});
    EXPECT_EQ(values(cluster, "last_node_ids"), std::vector<std::string>{"\"\""});
    r = ids_assign("ORVEXnode");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(node_ids()[0], "\"nodea\" \"COMMUNICATION_PATH\" 4/4");
    EXPECT_EQ(node_ids()[1], "\"nodeb\" \"COMMUNICATION_PATH\" 5/5");
}

// A network of the active configuration keeps its id; one that left it is
// reserved (the released list) and the new one gets the next free id.
TEST_F(IdsAssignIds, NetworkIdsKeepTheActiveOnesAndSkipTheReleased) {
    load(CL_ACTIVE_VYRDIR, "ORVEXnetwork:\n\tname = net_a\n\tnetwork_id = 5\n"
                           "ORVEXnetwork:\n\tname = net_gone\n\tnetwork_id = 7\n");
    Result r = ids_assign("ORVEXnetwork");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string nets = objects(CL_DEFAULT_VYRDIR, "ORVEXnetwork");
    EXPECT_EQ(values(nets, "name"), (std::vector<std::string>{"\"net_a\"", "\"net_b\""}));
    EXPECT_EQ(values(nets, "network_id"), (std::vector<std::string>{"5", "6"}));
    const std::string cluster = objects(CL_DEFAULT_VYRDIR, "ORVEXcluster");
    EXPECT_EQ(values(cluster, "highest_network_id"), std::vector<std::string>{"6"});
    EXPECT_EQ(values(cluster, "last_network_ids"), std::vector<std::string>{"\"7\""});
}

}  // namespace
