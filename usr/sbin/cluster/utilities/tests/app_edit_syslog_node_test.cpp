// app_edit's syslog line in the sandbox, through a stand-in syslog socket at
// /dev/log: one line at local0.info when capacity-upgrade resources are
// agreed to (-u with -U), none otherwise, and none for a refused change.
#include <gtest/gtest.h>

#include <syslog.h>

#include <fstream>
#include <string>
#include <vector>

#include "cl_run.h"
#include "syslog_sink.h"

namespace {

constexpr char kRepo[] = "/root/app_edit_repo";
constexpr char kLine[] = "ORVEX: The user has agreed to use Nyvb resources if free resources are insufficient";

clrun::Result run(const std::vector<std::string> &argv) {
    clrun::Options o;
    o.capture = true;
    o.env = {std::string("VYRDIR=") + kRepo};
    return clrun::run(argv, o);
}

TEST(AppEditSyslog, AgreementIsLoggedAtLocal0Info) {
    sandbox::SyslogSink sink;
    ASSERT_EQ(sink.error(), "");
    ASSERT_TRUE(run({MKCLASSES_BIN, kRepo}).ok());
    {
        std::ofstream fixture("/root/app_edit_fixture.stanza");
        for (const char *f : {"/two_nodes.stanza", "/apps.stanza"}) fixture << std::ifstream(FIXTURES + std::string(f)).rdbuf();
    }
    ASSERT_TRUE(run({VYRADD_BIN, "/root/app_edit_fixture.stanza"}).ok());

    struct Row {
        std::vector<std::string> args;
        int status;
        size_t lines;
    } rows[] = {
        {{"-o", "s1", "-u", "1", "-U"}, 0, 1},
        {{"-o", "s1", "-u", "0", "-U"}, 0, 0},
        {{"-o", "s1", "-u", "1"}, 1, 0},                 // not acknowledged: refused
        {{"-o", "s1", "-b", "/opt/s1/start2"}, 0, 0},
    };
    for (const Row &r : rows) {
        std::vector<std::string> argv = {APP_EDIT_BIN};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        clrun::Result res = run(argv);
        EXPECT_EQ(res.status(), r.status) << r.args[3];
        std::vector<std::string> got = sink.drain();
        ASSERT_EQ(got.size(), r.lines) << r.args[3];
        for (const std::string &line : got) {
            // "<134>": facility local0 (16) x 8 + info (6).
            EXPECT_EQ(line.rfind("<" + std::to_string(LOG_LOCAL0 | LOG_INFO) + ">", 0), 0u) << line;
            EXPECT_NE(line.find(kLine), std::string::npos) << line;
        }
    }
    clrun::Result shown = run({VYRGET_BIN, "-q", "name = s1", "ORVEXserver"});
    EXPECT_NE(shown.out.find("use_nyb = 0"), std::string::npos) << shown.out;  // the last -u stored was 0
}

}  // namespace
