// The stand-ins of outside programs, run at their paths in the sandbox.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "run_capture.h"
#include "standins.h"

namespace {

// A shell line's exit status and standard output.
runcap::Result run(const std::string &cmd) { return runcap::run({"/bin/sh", "-c", cmd}); }

// Opening for output truncates, so each call replaces the file's whole contents. The temporary
// stream is destroyed at the end of the statement, which flushes and closes the file before a
// later command can read it.
void write(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened gives an empty string, the same as an empty file.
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

// rg1 has a line for each of two nodes, and rg10 begins with the same letters as rg1, so a match
// on the prefix alone would add rg10's line to the first case.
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
        // Dropped before each case, or the 3 written for rg10 would still be the exit status in
        // the rg3 case, which expects 0.
        std::remove(standins::file("bundlestate_show", "rc").c_str());
        if (c.rc) write(standins::file("bundlestate_show", "rc"), c.rc);
        runcap::Result r = run(std::string(CL_BUNDLESTATE_SHOW_PROG " ") + c.args);
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.status, c.status) << c.args;
    }
}

TEST_F(Standins, VerbDispatchRecordsItsCallsAndExitsWithItsRc) {
    runcap::Result first = run(CL_VERB_DISPATCH_PROG " offline resource_group rg1 clean");
    EXPECT_EQ(first.status, 0);
    write(standins::file("verb_dispatch", "rc"), "2\n");
    // The shell quotes make "rg 2" one argument. The tabs in the record show it: a space stays
    // inside the field.
    runcap::Result second = run(CL_VERB_DISPATCH_PROG " offline resource_group 'rg 2' clean");
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(slurp(standins::file("verb_dispatch", "calls")),
              "offline\tresource_group\trg1\tclean\noffline\tresource_group\trg 2\tclean\n");
}

TEST_F(Standins, QlspkgListsTheInstalledFileSetsThatMatch) {
    // The listing mixes lines with and without a version, and its last line has no newline, though
    // the expected output ends that line with one.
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
    // Among the cases, bos.rte matches both of its patterns yet is expected once, and the rq7
    // answer is not in the listing written above.
    for (const Case &c : cases) {
        runcap::Result r = run(std::string(CL_QLSPKG_CMD " ") + c.args);
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.status, 0) << c.args;
    }
}

}  // namespace
