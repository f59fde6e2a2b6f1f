// The event library's parts on a scratch repository: the environment
// entries, the error texts, the definition reads and the child runner.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clev.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace {

class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/clev_unit.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        char *prev = vyr_set_path(dir_.c_str());
        ASSERT_NE(prev, reinterpret_cast<char *>(-1));
        std::free(prev);
        ASSERT_EQ(vyr_create_class(&ORVEXevent_CLASS), 0);
        clev_errno = 0;
    }
    void TearDown() override {
        vyr_terminate();
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)!std::system(cmd.c_str());
    }

    static int add(const char *name, const char *cmd) {
        ORVEXevent e{};
        std::strcpy(e.name, name);
        std::strcpy(e.cmd, cmd);
        return vyr_add_obj(&ORVEXevent_CLASS, &e);
    }

    // A /bin/sh script in the scratch directory.
    std::string script(const std::string &name, const std::string &body) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }

    std::string dir_;
};

TEST(ClevPutenv, EntriesUpTo128BytesRenamedAndReused) {
    clev_errno = 0;
    char name[] = "CLEV.TEST/VAR";
    std::string value(128 - std::strlen(name) - 2, 'v');  // exactly 128 bytes with '=' and NUL
    EXPECT_EQ(clev_putenv(name, value.data()), 0);
    EXPECT_STREQ(name, "CLEVxTESTxVAR");  // the caller's name is changed in place
    ASSERT_NE(std::getenv("CLEVxTESTxVAR"), nullptr);
    EXPECT_EQ(std::getenv("CLEVxTESTxVAR"), value);

    // A shorter value goes over the old one in place.
    char *entry = std::getenv("CLEVxTESTxVAR");
    char shorter[] = "abc";
    EXPECT_EQ(clev_putenv(name, shorter), 0);
    EXPECT_EQ(std::getenv("CLEVxTESTxVAR"), entry);
    EXPECT_STREQ(entry, "abc");
    // A longer one gets an entry of its own.
    char longer[] = "abcdef";
    EXPECT_EQ(clev_putenv(name, longer), 0);
    EXPECT_STREQ(std::getenv("CLEVxTESTxVAR"), "abcdef");

    // One byte over: refused, the variable keeps its value.
    value += "v";
    EXPECT_EQ(clev_putenv(name, value.data()), CLEV_E_ENVSIZE);
    EXPECT_EQ(clev_errno, CLEV_E_ENVSIZE);
    EXPECT_STREQ(std::getenv("CLEVxTESTxVAR"), "abcdef");
    // clev_errno is never cleared by a later success.
    EXPECT_EQ(clev_putenv(name, shorter), 0);
    EXPECT_EQ(clev_errno, CLEV_E_ENVSIZE);
}

TEST(ClevMsg, EachCodeItsTextUnknownCodesTheLastRow) {
    const struct {
        int code;
        const char *text;
    } rows[] = {
        {1, "NULL event name.\n"},         {2, "Event name doesn't match.\n"},
        {3, "Duplicate event name.\n"},    {4, "Invalid argunemt(s).\n"},
        {5, "NULL event command.\n"},      {6, "vyr internal error.\n"},
        {7, "memory allocation error.\n"}, {8, "fork error.\n"},
        {9, "Unknown clev errno number!\n"}, {0, "Unknown clev errno number!\n"},
        {-3, "Unknown clev errno number!\n"},
    };
    for (const auto &r : rows) {
        clev_errno = static_cast<int16_t>(r.code);
        EXPECT_STREQ(clev_msg(), r.text) << r.code;
    }
    // The table's order and its catalogue numbers.
    const int order[] = {2, 1, 3, 5, 4, 6, 7, 8, 0};
    const int numbers[] = {2, 1, 3, 4, 5, 6, 7, 8, 9};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(err_msg[i].code, order[i]);
        EXPECT_EQ(err_msg[i].number, numbers[i]);
        EXPECT_EQ(err_msg[i].set, 1);
        EXPECT_STREQ(err_msg[i].catalogue, "events.cat");
    }
}

TEST_F(Scratch, GetByNameAllSortedAndFailures) {
    int count = -1;
    // No event at all: no result, and no error either.
    EXPECT_EQ(clev_get(nullptr, nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(clev_errno, 0);

    ASSERT_GT(add("node_up", "/a"), 0);
    ASSERT_GT(add("config_too_long", "/b"), 0);
    int dup1 = add("swap", "/c");
    int dup2 = add("swap", "/d");
    ASSERT_GT(dup2, dup1);

    char up[] = "node_up";
    ORVEXevent *e = clev_get(nullptr, up, &count);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(e->cmd, "/a");
    std::free(e);

    char empty[] = "";
    e = clev_get(nullptr, empty, &count);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(e[0].name, "config_too_long");
    EXPECT_STREQ(e[1].name, "node_up");
    EXPECT_EQ(e[2]._id, dup1);  // same name: by object id
    EXPECT_EQ(e[3]._id, dup2);
    EXPECT_LT(clevcmp(&e[2], &e[3]), 0);
    EXPECT_GT(clevcmp(&e[3], &e[2]), 0);
    std::free(e);

    char swap[] = "swap", none[] = "none", quoted[] = "none' or name = 'node_up";
    EXPECT_EQ(clev_get(nullptr, swap, &count), nullptr);
    EXPECT_EQ(clev_errno, CLEV_E_DUPLICATE);
    EXPECT_EQ(clev_get(nullptr, none, &count), nullptr);
    EXPECT_EQ(clev_errno, CLEV_E_NOMATCH);
    EXPECT_EQ(clev_get(nullptr, quoted, &count), nullptr);
    EXPECT_EQ(clev_errno, CLEV_E_NOMATCH);

    ASSERT_EQ(vyr_rm_class(&ORVEXevent_CLASS), 0);
    EXPECT_EQ(clev_get(nullptr, up, &count), nullptr);
    EXPECT_EQ(clev_errno, CLEV_E_VYR);
}

// The writers' codes, each also left in clev_errno; a name holding a quote
// selects only itself.
TEST_F(Scratch, AddAndDelCodes) {
    ASSERT_GT(add("ev1", "/srv/s"), 0);
    ASSERT_GT(add("x' or name = 'ev1", "/srv/s"), 0);
    struct Case {
        const char *name, *cmd;
        int code;
    } adds[] = {{"", "/srv/s", CLEV_E_NONAME}, {"ev2", "", CLEV_E_NOCMD}, {"ev1", "/srv/t", CLEV_E_DUPLICATE},
                {"ev2", "/srv/t", 0}};
    for (const Case &c : adds) {
        clev_errno = 0;
        ORVEXevent e{};
        std::strcpy(e.name, c.name);
        std::strcpy(e.cmd, c.cmd);
        EXPECT_EQ(clev_add(nullptr, &e), c.code) << c.name << "/" << c.cmd;
        EXPECT_EQ(clev_errno, c.code);
    }
    EXPECT_EQ(clev_del(nullptr, const_cast<char *>("nosuch")), CLEV_E_NOMATCH);
    EXPECT_EQ(clev_del(nullptr, const_cast<char *>("x' or name = 'ev1")), 0);
    int count = 0;
    std::free(clev_get(nullptr, const_cast<char *>(""), &count));
    EXPECT_EQ(count, 2);  // ev1 and ev2 stay
    EXPECT_EQ(clev_del(nullptr, nullptr), 0);
    clev_errno = 0;
    EXPECT_EQ(clev_get(nullptr, const_cast<char *>(""), &count), nullptr);
    EXPECT_EQ(clev_errno, 0);

    // A repository without the class: a database failure.
    ASSERT_EQ(vyr_rm_class(&ORVEXevent_CLASS), 0);
    ORVEXevent e{};
    std::strcpy(e.name, "ev3");
    std::strcpy(e.cmd, "/srv/s");
    EXPECT_EQ(clev_add(nullptr, &e), CLEV_E_VYR);
    EXPECT_EQ(clev_del(nullptr, const_cast<char *>("ev3")), CLEV_E_VYR);
}

TEST_F(Scratch, ExecCmdStatusesDescriptorsAndItsOwnChild) {
    char sh[] = "/bin/sh", c[] = "-c";
    auto run = [&](const std::string &text) {
        std::string t = text;
        char *argv[] = {sh, c, t.data(), nullptr};
        return exec_cmd(sh, argv);
    };
    EXPECT_EQ(run("exit 0"), 0);
    EXPECT_EQ(run("exit 200"), 200);
    EXPECT_EQ(run("kill -TERM $$"), -1);

    char missing[] = "/nonexistent/program";
    char *margv[] = {missing, nullptr};
    EXPECT_EQ(exec_cmd(missing, margv), 1);

    // Only descriptors 0 to 2 reach the child.
    int fd = open("/dev/null", O_RDONLY);  // inheritable
    ASSERT_GT(fd, 2);
    EXPECT_EQ(run("[ -e /proc/self/fd/" + std::to_string(fd) + " ] && exit 3; exit 0"), 0);
    close(fd);

    // A background child ending meanwhile does not disturb the wait.
    std::string t = "exit 0";
    char *bargv[] = {sh, c, t.data(), nullptr};
    EXPECT_EQ(exec_cmd_back(sh, bargv), 0);
    EXPECT_EQ(run("sleep 0.2; exit 5"), 5);

    // A child whose end cannot be learnt (children are reaped by the
    // system while SIGCHLD is ignored) is a failed step, never a success.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
    EXPECT_EQ(run("exit 0"), -1);
    sigaction(SIGCHLD, &old, nullptr);
}

}  // namespace
