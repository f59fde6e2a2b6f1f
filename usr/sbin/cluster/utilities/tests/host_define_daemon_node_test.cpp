// host_define against the real daemon: nodelinkd defined and started under
// the real controller on a node of its own, host_define run with the
// controller's commands first in PATH.  An added node reaches the daemon's
// node table through the one refresh the command asks for.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "orvex_classes.h"
#include "tuq_testnode.h"

namespace {

using tuqtest::read_file;
using tuqtest::Result;
using tuqtest::run;
using tuqtest::wait_for;

constexpr const char *kLogDir = "/var/orvex/hdtest";
const std::string kMainLog = std::string(kLogDir) + "/" + NLK_LOG_FILE;
const std::string kDiagLog = std::string(kLogDir) + "/" + NLK_DIAG_LOG_FILE;

int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

class HostDefineDaemon : public tuqtest::NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        if (HasFatalFailure()) return;
        // A port of this test's own, through the services database.
        std::ofstream("/etc/services", std::ios::app)
            << NLK_SERVICE_NAME << " " << 20000 + getpid() % 20000 << "/" << NLK_SERVICE_PROTO << "\n";
        std::ofstream("/etc/nsswitch.conf") << "hosts: files\n";
        std::ofstream(CL_ETC_HOSTS) << "127.0.0.1 localhost\n127.0.0.5 omega-host\n";
        ASSERT_EQ(system("mkdir -p /var/orvex/hdtest " CL_DEFAULT_VYRDIR " " CL_CONFIG_DIR), 0);
        std::ofstream(CL_RESERVED_WORDS_FILE) << "node\nnetwork\n";
        write_configuration();
        if (HasFatalFailure()) return;
        std::string daemon = tuqtest::install_program(NLKD_BIN, CL_PRODUCT_DIR);
        Result r = tuq("tuqedit", {"-s", NLK_SUBSYSTEM, "-A", "-p", daemon});
        ASSERT_EQ(r.status, 0) << r.err;
        r = tuq("starttuq", {"-s", NLK_SUBSYSTEM});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(wait_for(kMainLog, "Daemon was successfully started\n")) << read_file(kMainLog);
        ASSERT_EQ(run({NLKD_ADMIN_BIN, "-t"}).status, 0);  // tracing: SIGHUP writes the node table
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "--- diagnostic log ---\n" << read_file(kDiagLog);
        NodeTest::TearDown();
    }

    static void create(Class *cls) { ASSERT_EQ(vyr_create_class(cls), 0) << cls->classname << " " << vyrerrno; }

    // The daemon's log directory, a cluster without nodes but nodeA, and
    // the classes the daemon and host_define read.
    void write_configuration() {
        ASSERT_NE(vyr_set_path(CL_DEFAULT_VYRDIR), reinterpret_cast<char *>(-1));
        for (Class *c : {&ORVEXlogs_CLASS, &ORVEXnode_CLASS, &ORVEXcluster_CLASS, &ORVEXadapter_CLASS,
                         &ORVEXnetwork_CLASS, &ORVEXtimersvc_CLASS, &ORVEXsite_CLASS, &ORVEXnim_CLASS,
                         &ORVEXresource_CLASS, &ORVEXgroup_CLASS})
            create(c);
        ORVEXlogs logs{};
        std::snprintf(logs.name, sizeof logs.name, "%s", NLK_LOG_FILE);
        std::snprintf(logs.value, sizeof logs.value, "%s", kLogDir);
        ASSERT_GE(vyr_add_obj(&ORVEXlogs_CLASS, &logs), 0);
        std::snprintf(logs.name, sizeof logs.name, "%s", NLK_DIAG_LOG_FILE);
        ASSERT_GE(vyr_add_obj(&ORVEXlogs_CLASS, &logs), 0);
        ORVEXcluster cluster{};
        cluster.id = 7;
        std::snprintf(cluster.name, sizeof cluster.name, "clw");
        ASSERT_GE(vyr_add_obj(&ORVEXcluster_CLASS, &cluster), 0);
        ORVEXnode node{};
        std::snprintf(node.name, sizeof node.name, "nodeA");
        std::snprintf(node.object, sizeof node.object, "VERBOSE_LOGGING");
        std::snprintf(node.value, sizeof node.value, "high");
        ASSERT_GE(vyr_add_obj(&ORVEXnode_CLASS, &node), 0);
        ASSERT_NE(vyr_set_path(CL_CONFIG_DIR), reinterpret_cast<char *>(-1));
        create(&ORVEXdiscovernode_CLASS);
        ASSERT_NE(vyr_set_path(CL_DEFAULT_VYRDIR), reinterpret_cast<char *>(-1));
    }

    // The daemon's process, below this node's init (the node has a PID
    // namespace of its own).
    pid_t daemon_pid() {
        auto parent_of = [](pid_t pid, std::string &comm) -> pid_t {
            std::string s = read_file("/proc/" + std::to_string(pid) + "/stat");
            size_t open = s.find('('), close = s.rfind(')');
            if (open == std::string::npos || close == std::string::npos) return -1;
            comm = s.substr(open + 1, close - open - 1);
            std::istringstream rest(s.substr(close + 2));
            std::string state;
            pid_t ppid = -1;
            rest >> state >> ppid;
            return ppid;
        };
        for (const auto &e : std::filesystem::directory_iterator("/proc")) {
            pid_t pid = std::atoi(e.path().filename().c_str());
            std::string comm;
            pid_t p = pid > 0 ? parent_of(pid, comm) : -1;
            if (comm != "nodelinkd") continue;
            while (p > 1 && p != node_) p = parent_of(p, comm);
            if (p == node_) return pid;
        }
        return -1;
    }

    // Asks for the node table until it names node (the refresh is
    // asynchronous); true when it did within 5 seconds.
    bool table_lists(const std::string &node) {
        pid_t pid = daemon_pid();
        if (pid <= 0) return false;
        const std::string entry = ",node=" + node + ",lnode=";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (kill(pid, SIGHUP) != 0) return false;
            if (wait_for(kDiagLog, entry, 200)) return true;
        }
        return false;
    }
};

TEST_F(HostDefineDaemon, AddedNodeReachesTheNodeTableThroughOneRefresh) {
    ASSERT_TRUE(table_lists("nodeA"));
    EXPECT_EQ(read_file(kDiagLog).find(",node=omega,"), std::string::npos);
    const int refreshes = count_of(read_file(kDiagLog), "refresh_config requested\n");

    std::string path = std::string(TUQ_CMD_DIR) + ":/usr/bin:/bin";
    setenv(CL_ENV_PATH, path.c_str(), 1);
    unsetenv(CL_ENV_VYRDIR);
    Result r = run({HOST_DEFINE_BIN, "-a", "omega", "-p", "omega-host"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");

    EXPECT_TRUE(table_lists("omega")) << read_file(kDiagLog);
    EXPECT_EQ(count_of(read_file(kDiagLog), "refresh_config requested\n"), refreshes + 1);
    Result got = run({VYRGET_BIN, "-q", "name = omega AND object = COMMUNICATION_PATH", "ORVEXnode"});
    EXPECT_NE(got.out.find("value = \"127.0.0.5\""), std::string::npos) << got.out << got.err;

    // The colon list does not refresh the daemon.  A long status asked after
    // it is the witness: the daemon serves the controller's requests one at
    // a time in the order they came and answers each once it has logged it,
    // so when that answer is back, a refresh asked before has been logged.
    const int statuses = count_of(read_file(kDiagLog), "report_status requested\n");
    r = run({HOST_DEFINE_BIN, "-c"});
    EXPECT_EQ(r.out, "nodeA:omega\n");
    Result status = tuq("lstuq", {"-l", "-s", NLK_SUBSYSTEM});
    EXPECT_EQ(status.status, 0) << status.err;
    ASSERT_EQ(count_of(read_file(kDiagLog), "report_status requested\n"), statuses + 1);
    EXPECT_EQ(count_of(read_file(kDiagLog), "refresh_config requested\n"), refreshes + 1);
}

}  // namespace
