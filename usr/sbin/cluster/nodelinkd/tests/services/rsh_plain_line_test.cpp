// Command lines that run as nobody: a plain line (an absolute program path
// and words without shell syntax) is run without the shell in between;
// everything else, and every plain line whose program cannot be run
// directly, still goes through the shell with the shell's results.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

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
    {"script without #! line", "xterm /tmp/t_plain_script a", 4, "plain a\n"},
    {"missing program", "xterm /nonexistent/t_prog", 127, ""},
};

class PlainLine : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { svc::write_file("/tmp/t_plain_script", "echo plain \"$1\"\nexit 4\n", 0755); }
};

TEST_P(PlainLine, GivesTheShellsResult) {
    const Case &c = GetParam();
    svc::Result r = run(c.line);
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
