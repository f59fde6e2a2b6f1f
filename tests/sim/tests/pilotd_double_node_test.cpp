// The cluster-manager double's two modes that lean on outside services, by
// themselves: the resource manager's RPC program over rpcbind (in a
// network namespace of the test's own) and the controller subsystem under
// the real subsystem controller.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "private_mounts.h"
#include "clrm_rpc.h"
#include "tuq_testnode.h"

namespace {

using tuqtest::read_file;
using tuqtest::Result;
using tuqtest::run;

// Calls `done` about every 20 ms until it holds. The deadline is tested only between calls, so a
// slow `done` can overrun `ms`, and with `ms` at zero or below it is not called at all.
bool eventually(const std::function<bool()> &done, int ms = 10000) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Returns at once with the child's pid, or -1 if the fork failed. execv does no PATH search, so
// argv[0] must be a path; a failed exec shows only as the child's exit status 127. Standard input
// is /dev/null, while output goes where the test's own goes.
pid_t start(const std::vector<std::string> &argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void end(pid_t pid) {
    // A pid of -1 stands for nothing started. Passed on to kill, it would signal every process the
    // test may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // Blocks until the child has exited, so what it wrote before its end can be read after this
    // returns.
    waitpid(pid, &status, 0);
}

// ---- RPC mode ---------------------------------------------------------------

class PilotdDoubleRpc : public ::testing::Test {
protected:
    // A network and a "/run" of the test's own, with rpcbind in it.
    void SetUp() override {
        // This moves the test process itself, and the children it forks later inherit both
        // namespaces. It must come before the mounts below, which would otherwise land in the
        // namespace the process started in.
        ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWNS), 0) << std::strerror(errno);
        // "/" is not a mount point under a chroot: each visible mount is then
        // made private instead.
        ASSERT_EQ(sandbox::make_mounts_private(), "");
        ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
        ASSERT_EQ(run({"/usr/sbin/ip", "link", "set", "lo", "up"}).status, 0);
        rpcbind_ = start({"/usr/sbin/rpcbind", "-f", "-w"});
        // start() returns before rpcbind listens, so it is asked until it answers.
        ASSERT_TRUE(eventually([] { return run({"/usr/sbin/rpcinfo", "-p", "127.0.0.1"}).status == 0; }));
        // Also removes a "ready" file left by an earlier test, which start_double() would take for
        // the new double's.
        ASSERT_EQ(std::system("rm -rf /root/pd_rpc && mkdir -p /root/pd_rpc/rg /root/pd_rpc/rec"), 0);
    }
    // Runs even when SetUp stopped at a failed assertion; pids still at -1 are passed over by
    // end().
    void TearDown() override {
        end(double_);
        end(rpcbind_);
    }
    void start_double(const std::string &nodes) {
        double_ = start({PILOTD_DOUBLE_BIN, "--rpc", nodes, "--rg-dir", "/root/pd_rpc/rg", "--record",
                         "/root/pd_rpc/rec", "--ready", "/root/pd_rpc/ready"});
        ASSERT_TRUE(eventually([] { return tuqtest::exists("/root/pd_rpc/ready"); }));
    }
    pid_t rpcbind_ = -1, double_ = -1;
};

TEST_F(PilotdDoubleRpc, AnswersEachGroupFromItsFilesAndRecordsTheCalls) {
    // The explicit length keeps the zero byte and what follows it: 12 characters of
    // "state-of-rg1", the zero and the "x" make 14. Built from the literal alone, the string would
    // stop at 12.
    std::ofstream("/root/pd_rpc/rg/rg1.rpc", std::ios::binary) << std::string("state-of-rg1\0x", 14);
    std::ofstream("/root/pd_rpc/rg/rg2.rpcerr") << "2";
    start_double("node1,node2");
    struct Case {
        const char *group;
        int rc, err;
        std::string value;
    } cases[] = {
        {"rg1", 0, 0, std::string("state-of-rg1\0x", 14)},
        {"rg2", -1, 2, ""},          // the error code of its file
        {"rg9", -1, E_NOMATCH, ""},  // no file
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.group);
        // Filled with dots so that a write past the value shows: for rg1 the bytes 0 to 13 are the
        // value and byte 14 must still be a dot.
        std::vector<char> result(CLRM_RGINFO_SIZE, '.');
        errno = 0;
        EXPECT_EQ(clrm_host_get_rginfo("127.0.0.1", k.group, result.data()), k.rc);
        if (k.rc != 0) {
            EXPECT_EQ(errno, k.err);
        } else {
            EXPECT_EQ(std::string(result.data(), k.value.size()), k.value);
            EXPECT_EQ(result[k.value.size()], '.');  // the rest as it was
        }
    }
    end(double_);
    // The pid has been waited for and may be reused, so TearDown must not signal it again.
    double_ = -1;
    // Each call recorded with the group and its checksum, in order.
    for (int n = 0; n < 3; ++n) {
        const std::string group = cases[n].group;
        // The failed calls for rg2 and rg9 are recorded too, as rpc.1 and rpc.2. The checksum
        // covers the group's name without its terminating zero.
        EXPECT_EQ(read_file("/root/pd_rpc/rec/rpc." + std::to_string(n)),
                  group + " " + std::to_string(clrm_cksum(group.c_str(), static_cast<int>(group.size()))) + "\n");
    }
}

TEST_F(PilotdDoubleRpc, ListsTheActiveNodes) {
    start_double("node1,node3");
    // Looks up the program's UDP port through the rpcbind that SetUp started.
    CLIENT *clnt = clnt_create("127.0.0.1", CLRM_PROG, CLRM_NODES_VERS, "udp");
    ASSERT_NE(clnt, nullptr) << clnt_spcreateerror("clnt_create");
    // Zeroed because XDR decoding allocates a string where its pointer is null and would write
    // through a pointer that is not.
    auto *nodes = new ACTVnodes{};
    timeval timeout{25, 0};
    ASSERT_EQ(clnt_call(clnt, CLRM_GET_ACTIVE_NODES, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr,
                        reinterpret_cast<xdrproc_t>(xdr_ACTVnodes), reinterpret_cast<caddr_t>(nodes), timeout),
              RPC_SUCCESS);
    ASSERT_NE(nodes->actv_nodes[0], nullptr);
    EXPECT_STREQ(nodes->actv_nodes[0], "node1");
    EXPECT_STREQ(nodes->actv_nodes[1], "node3");
    EXPECT_STREQ(nodes->actv_nodes[2], "");
    // Frees the strings the decoding allocated but not the structure, which is deleted next. It
    // needs the client handle, so clnt_destroy comes last.
    clnt_freeres(clnt, reinterpret_cast<xdrproc_t>(xdr_ACTVnodes), reinterpret_cast<caddr_t>(nodes));
    delete nodes;
    clnt_destroy(clnt);
}

// ---- Controller mode --------------------------------------------------------

constexpr const char *kRecordDir = "/root/pilotd_tuq_record";

class PilotdDoubleTuq : public tuqtest::NodeTest {};

// Started by the controller as the cluster manager's subsystem, the double
// answers every request with success and records it; a normal stop is
// recorded and ends it.
TEST_F(PilotdDoubleTuq, RecordsEachRequestAndEndsOnAStop) {
    ASSERT_EQ(std::system("mkdir -p " CL_PRODUCT_DIR), 0);
    mkdir(kRecordDir, 0755);
    const std::string daemon = tuqtest::install_program(PILOTD_DOUBLE_BIN, CL_PRODUCT_DIR);
    // The last element is a single argument: the -a flag with the double's own command line,
    // "--tuq" and the record folder, attached to it.
    Result r = tuq("tuqedit", {"-s", CL_PILOTD_SUBSYSTEM, "-A", "-p", daemon, std::string("-a--tuq ") + kRecordDir});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(tuq("starttuq", {"-s", CL_PILOTD_SUBSYSTEM}).status, 0);
    ASSERT_TRUE(wait_state(CL_PILOTD_SUBSYSTEM, "active"));
    const std::string record = std::string(kRecordDir) + "/tuq_requests";
    r = tuq("refresh", {"-s", CL_PILOTD_SUBSYSTEM});
    EXPECT_EQ(r.status, 0) << r.err;
    // Polled, since the refresh command's return alone doesn't show that the double has written
    // its line.
    EXPECT_TRUE(eventually([&] { return !read_file(record).empty(); })) << read_file(record);
    EXPECT_EQ(state_of(CL_PILOTD_SUBSYSTEM), "active");
    const std::string after_refresh = read_file(record);
    // One newline means one request gave one line; the next check wants the subsystem's name at
    // the end of it.
    EXPECT_EQ(std::count(after_refresh.begin(), after_refresh.end(), '\n'), 1) << after_refresh;
    EXPECT_NE(after_refresh.find(" " CL_PILOTD_SUBSYSTEM "\n"), std::string::npos) << after_refresh;
    ASSERT_EQ(tuq("stoptuq", {"-s", CL_PILOTD_SUBSYSTEM}).status, 0);
    EXPECT_TRUE(wait_state(CL_PILOTD_SUBSYSTEM, "inoperative"));
    // Read only after the subsystem is inoperative. Comparing the whole file shows that the stop
    // added exactly one line and left the refresh's line as it was.
    EXPECT_EQ(read_file(record), after_refresh + "17 1 0 0 " CL_PILOTD_SUBSYSTEM "\n");
}

}  // namespace
