// Command lines that run as nobody: a plain line (an absolute program path
// and words without shell syntax) is run without the shell in between;
// everything else, and every plain line whose program cannot be run
// directly, still goes through the shell with the shell's results.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "nodelinkd_common.h"
#include "nodelinkd_services.h"
#include "svc_harness.h"

namespace {

svc::Result run(const std::string &line) {
    svc::Child c(rshd_func, RSH);
    EXPECT_TRUE(svc::send_frame(c.fd(), hostcmd_run_header{}, line));
    hostcmd_run_header e{};
    e.input = 1;
    svc::send_frame(c.fd(), e, "");
    svc::Result r = svc::collect(c.fd());
    c.wait();
    return r;
}

struct Case {
    const char *name;
    const char *line;
    int status;
    const char *out;
};

const Case kCases[] = {
    {"plain words, runs as nobody", "xterm /usr/bin/id -u", 0, "65534\n"},
    {"plain words, repeated blanks", "xterm /bin/echo a   b,c=d:e", 0, "a b,c=d:e\n"},
    {"shell variable", "xterm /bin/echo $TERM", 0, "xterm\n"},
    {"two commands", "xterm /bin/echo a;/bin/echo b", 0, "a\nb\n"},
    {"quotes", "xterm /bin/echo 'a  b'", 0, "a  b\n"},
    {"redirection", "xterm /bin/echo x >/dev/null", 0, ""},
    {"glob", "xterm /bin/echo /dev/nul?", 0, "/dev/null\n"},
    {"exit status", "xterm /bin/sh -c exit\\ 7", 7, ""},
    {"script without #! line", "xterm SCRIPT a", 4, "plain a\n"},
    {"missing program", "xterm /nonexistent/t_prog", 127, ""},
};

// "SCRIPT" in a line: a script in a directory of the test's own that nobody
// may read and run.
class PlainLine : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_NE(mkdtemp(dir_), nullptr);
        ASSERT_EQ(chmod(dir_, 0755), 0);
        script_ = std::string(dir_) + "/t_plain_script";
        svc::write_file(script_, "echo plain \"$1\"\nexit 4\n", 0755);
    }
    void TearDown() override {
        unlink(script_.c_str());
        rmdir(dir_);
    }
    std::string line(std::string text) const {
        if (auto at = text.find("SCRIPT"); at != std::string::npos) text.replace(at, 6, script_);
        return text;
    }
    char dir_[32] = "/tmp/t_plain.XXXXXX";
    std::string script_;
};

TEST_P(PlainLine, GivesTheShellsResult) {
    const Case &c = GetParam();
    svc::Result r = run(line(c.line));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Lines, PlainLine, ::testing::ValuesIn(kCases), [](const auto &info) {
    std::string n;
    for (const char *p = info.param.name; *p != '\0'; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

// The program run directly gets the service's environment, not the one the
// daemon was started with.
TEST(PlainLineEnvironment, IsTheServicesEnvironment) {
    svc::Result r = run("vt100 /usr/bin/env");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("TERM=vt100\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PATH=/bin:/usr/bin:/sbin:/usr/sbin\n"), std::string::npos) << r.out;
}

}  // namespace
