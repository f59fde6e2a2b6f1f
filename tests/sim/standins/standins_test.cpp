// The stand-ins of outside programs, run at their paths in the sandbox.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "standins.h"

namespace {

struct Ran {
    int status;
    std::string out;
};

Ran run(const std::string &cmd) {
    Ran r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

void write(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Standins : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(standins::install(), "");
        ASSERT_EQ(system("mkdir -p " CL_STANDIN_DIR), 0);
    }
};

const char kListing[] =
    "rg1:ONLINE:node1::::::::::::\n"
    "rg2:OFFLINE:node1::::::::::::\n"
    "rg1:OFFLINE:node2::::::::::::\n"
    "rg10:ONLINE:node2::::::::::::\n";

TEST_F(Standins, BundlestateShowPrintsOnlyTheGroupsLines) {
    write(standins::file("bundlestate_show", "out"), kListing);
    struct Case {
        const char *args;
        const char *rc;  // null: no .rc file
        std::string out;
        int status;
    } cases[] = {
        {"-s rg1", nullptr, "rg1:ONLINE:node1::::::::::::\nrg1:OFFLINE:node2::::::::::::\n", 0},
        {"-s rg10", "3", "rg10:ONLINE:node2::::::::::::\n", 3},
        {"-s rg3", nullptr, "", 0},
    };
    for (const Case &c : cases) {
        std::remove(standins::file("bundlestate_show", "rc").c_str());
        if (c.rc) write(standins::file("bundlestate_show", "rc"), c.rc);
        Ran r = run(std::string(CL_BUNDLESTATE_SHOW_PROG " ") + c.args);
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.status, c.status) << c.args;
    }
}

TEST_F(Standins, VerbDispatchRecordsItsCallsAndExitsWithItsRc) {
    Ran first = run(CL_VERB_DISPATCH_PROG " offline resource_group rg1 clean");
    EXPECT_EQ(first.status, 0);
    write(standins::file("verb_dispatch", "rc"), "2\n");
    Ran second = run(CL_VERB_DISPATCH_PROG " offline resource_group 'rg 2' clean");
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(slurp(standins::file("verb_dispatch", "calls")),
              "offline\tresource_group\trg1\tclean\noffline\tresource_group\trg 2\tclean\n");
}

TEST_F(Standins, QlspkgListsTheInstalledFileSetsThatMatch) {
    write(standins::file("qlspkg", "out"),
          "cluster.kw.tolb.cmds 5.4.0.0\nbos.rte\ncluster.kw.server.rte 5.4.1.0\ndovek.mirror.ext");
    struct Case {
        const char *args;
        std::string out;
    } cases[] = {
        {"-L 'cluster.*' 'gavo.*' 'sna.rte' 'kx25.rte' 'dovek.*'",
         "cluster.kw.tolb.cmds 5.4.0.0\ncluster.kw.server.rte 5.4.1.0\ndovek.mirror.ext\n"},
        {"-L 'gavo.*'", ""},
        {"-L bos.rte 'bos.*'", "bos.rte\n"},
        {"-Lcq cluster.kw.server.rte", "cluster.kw.server.rte:cluster.kw.server.rte:5.4.1.0::C:F:cluster.kw.server.rte\n"},
        {"-fc 'rq7*'", "rq7.server:1.0:/usr/lib/rq7/bin/rq7iset\n"},
    };
    for (const Case &c : cases) {
        Ran r = run(std::string(CL_QLSPKG_CMD " ") + c.args);
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.status, 0) << c.args;
    }
}

}  // namespace
