// The queries of the cluster manager (livehost_query) against the manager's
// double at its IPC socket, in the test sandbox, on the two-node fixture
// (this node is nodea).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cl_ipc.h"
#include "cluster_paths.h"
#include "pilotd_double.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Ran {
    int status = -1;
    std::string out, err;
};

Ran run(const std::vector<std::string> &argv, const std::string &scratch) {
    Ran r;
    std::string out = scratch + "/.out", err = scratch + "/.err";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
    return files;
}

sim::Bytes bytes(const std::string &text) { return sim::Bytes(text.begin(), text.end()); }

class ManagerQueries : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ipcquery.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch_ = tmpl;
        repo_ = scratch_ + "/repo";
        ASSERT_EQ(run({MKCLASSES_BIN, repo_}, scratch_).status, 0);
        setenv(CL_ENV_VYRDIR, repo_.c_str(), 1);
        ASSERT_EQ(run({VYRADD_BIN, std::string(FIXTURES) + "/two_nodes.stanza"}, scratch_).status, 0);
        fs::create_directories(fs::path(CL_RESERVED_WORDS_FILE).parent_path());
        std::ofstream(CL_RESERVED_WORDS_FILE) << "node\nnetwork\n";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }
    Ran livehost(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {LIVEHOST_QUERY_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, scratch_);
    }
    std::string scratch_, repo_;
};

// The active nodes as the manager sends them; their number is the status.
// Nothing is written.
TEST_F(ManagerQueries, ActiveNodesAndTheirCount) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    ASSERT_TRUE(manager.ok()) << manager.error();
    sim::IpcReply reply;
    reply.body = bytes("nodea\nnodeb\n");
    reply.body.push_back(0);
    manager.set_reply(CLIPC_GETACTIVENODES, reply);
    auto before = snapshot(repo_);
    Ran r = livehost({"-n", "nodea", "-o", repo_});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "nodea\nnodeb\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(manager.requests().size(), 1u);
    EXPECT_EQ(manager.requests()[0].type, static_cast<uint32_t>(CLIPC_GETACTIVENODES));
    EXPECT_TRUE(snapshot(repo_) == before) << "the repository changed";
}

// A manager that cannot be reached, with no migration in progress: 255 and
// nothing printed; no -n, or an unknown option: the usage and 255; a name
// the name rule refuses: 1.
TEST_F(ManagerQueries, FailuresAndUsage) {
    Ran r = livehost({"-n", "nodea", "-o", repo_});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    const std::string usage = "Usage: livehost_query <-n nodename> [-o vyrdir] [-v] [-t sec]\n";
    const std::vector<std::vector<std::string>> wrong = {{"-o", repo_}, {"-x", "-n", "nodea"}};
    for (const std::vector<std::string> &args : wrong) {
        r = livehost(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, usage);
    }
    r = livehost({"-n", "node-a"});
    EXPECT_EQ(r.status, 1);
}

}  // namespace
