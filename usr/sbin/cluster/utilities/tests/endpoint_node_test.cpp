// endpoint_create's look-up of the local interface that carries the address
// of an -a label given without -I, in a network namespace of its own (lo
// carries netns::kLive, nothing carries 10.1.1.5) inside the test sandbox.
#include <fcntl.h>
#include <sys/wait.h>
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
#include "netns.h"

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

class EndpointLookup : public testing::Test {
protected:
    static void SetUpTestSuite() { netns_error_ = netns::enter(); }

    void SetUp() override {
        ASSERT_EQ(netns_error_, "");
        char tmpl[] = "/tmp/endpoint.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch_ = tmpl;
        repo_ = scratch_ + "/repo";
        ASSERT_EQ(run({MKCLASSES_BIN, repo_}, scratch_).status, 0);
        std::ofstream(scratch_ + "/f.stanza")
            << slurp(fs::path(FIXTURES) / "two_nodes.stanza") << slurp(fs::path(FIXTURES) / "interfaces.stanza");
        setenv(CL_ENV_VYRDIR, repo_.c_str(), 1);
        ASSERT_EQ(run({VYRADD_BIN, scratch_ + "/f.stanza"}, scratch_).status, 0);

        fs::create_directories(fs::path(CL_RESERVED_WORDS_FILE).parent_path());
        std::ofstream(CL_RESERVED_WORDS_FILE) << "node\nnetwork\n";
        std::ofstream("/etc/hosts") << slurp(fs::path(FIXTURES) / "interfaces.hosts") << netns::kLive
                                    << " lbl_live\n";
        std::ofstream("/etc/nsswitch.conf") << "hosts: files\n";
        // The controller's refresh, recorded.
        fs::create_directories(scratch_ + "/bin");
        std::ofstream(scratch_ + "/bin/refresh") << "#!/bin/sh\necho \"$*\" >> " << scratch_ << "/refresh.log\n";
        fs::permissions(scratch_ + "/bin/refresh", fs::perms::owner_all);
        setenv("PATH", (scratch_ + "/bin:/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }

    static std::string netns_error_;
    std::string scratch_, repo_;
};
std::string EndpointLookup::netns_error_;

TEST_F(EndpointLookup, AddressOnNoLocalInterfaceWantsTheName) {
    auto before = snapshot(repo_);
    Ran r = run({ENDPOINT_CREATE_BIN, "-n", "nodea", "-a", "lbl:ether:net_ether_01:public:service:10.1.1.5"}, scratch_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Please specify the interface name (e.g. eth0) for address lbl\n");
    EXPECT_TRUE(snapshot(repo_) == before) << "the repository changed";
    EXPECT_FALSE(fs::exists(scratch_ + "/refresh.log"));
}

TEST_F(EndpointLookup, LocalInterfaceNamesTheInterface) {
    Ran r = run({ENDPOINT_CREATE_BIN, "-n", "nodea", "-a", "lbl_live:ether:net_ether_01:public:boot"}, scratch_);
    ASSERT_EQ(r.status, 0) << r.err;
    Ran got = run({VYRGET_BIN, "-q", "ip_label = lbl_live", "ORVEXadapter"}, scratch_);
    EXPECT_NE(got.out.find("\tinterfacename = \"lo\"\n"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("\tfunction = \"boot\"\n"), std::string::npos) << got.out;
    EXPECT_EQ(slurp(scratch_ + "/refresh.log"), "-s nodelinkdKW\n");
}

}  // namespace
