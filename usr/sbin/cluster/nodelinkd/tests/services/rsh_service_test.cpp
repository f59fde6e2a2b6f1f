// The remote-shell and preset-command service driven over a socket pair,
// with stand-in programs in the product tree.
#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster_paths.h"
#include "hostile_env.h"
#include "logging.h"
#include "nodelinkd_common.h"
#include "nodelinkd_services.h"
#include "svc_harness.h"

namespace {

const std::string kUtil = std::string(NLK_PRODUCT_DIR) + "utilities/";

// What the daemon's own environment holds besides what it was started with:
// set in the service child only, the test process keeps its own.
std::vector<std::string> g_daemon_env;

int rsh_in_daemon_env(int service) {
    for (std::string &e : g_daemon_env) putenv(e.data());
    return rshd_func(service);
}

class RshService : public ::testing::Test {
protected:
    void SetUp() override {
        svc::write_file(kUtil + "t_echo",
                        "#!/bin/sh\necho \"uid=$(id -u) args=$* term=$TERM vyrdir=$VYRDIR\"\nexit 3\n",
                        0755);
        svc::write_file(kUtil + "t_tty", "#!/bin/sh\ntty\nexit 0\n", 0755);
        // Preset stand-in: echoes its words; a table named "bad" is refused.
        svc::write_file(kUtil + "mib_dump",
                        "#!/bin/sh\necho \"mib $*\"\nfor a; do last=$a; done\n"
                        "[ \"$last\" = bad ] && exit 255\nexit 0\n",
                        0755);
        symlink("/usr/bin/id", (kUtil + "t_link_out").c_str());
        symlink((kUtil + "t_echo").c_str(), (kUtil + "t_link_in").c_str());
    }

    int (*handler_)(int) = rshd_func;

    svc::Result run(const std::string &line, int service = RSH, bool pseudo = false,
                    const std::string &input = "", bool end_input = true) {
        svc::Child c(handler_, service);
        hostcmd_run_header h{};
        h.pseudo = pseudo ? 1 : 0;
        EXPECT_TRUE(svc::send_frame(c.fd(), h, line));
        if (!input.empty()) {
            EXPECT_TRUE(svc::send_frame(c.fd(), hostcmd_run_header{}, input));
        }
        if (end_input) {
            hostcmd_run_header e{};
            e.input = 1;
            svc::send_frame(c.fd(), e, "");
        }
        svc::Result r = svc::collect(c.fd());
        c.wait();
        return r;
    }
};

TEST_F(RshService, ProductProgramRunsAsRootWithItsArguments) {
    svc::Result r = run("xterm " + kUtil + "t_echo a -c");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "uid=0 args=a -c term=xterm vyrdir=/etc/objrepos\n");
}

TEST_F(RshService, LinkInsideTheTreeIsFollowed) {
    svc::Result r = run("xterm VYRDIR=/etc/kw/objrepos " + kUtil + "t_link_in x");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "uid=0 args=x term=xterm vyrdir=/etc/kw/objrepos\n");
}

TEST_F(RshService, OtherCommandLinesRunThroughTheShellAsNobody) {
    svc::Result r = run("xterm id -u; echo \"$0\"");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "65534\nksh\n");
}

// Every line here would otherwise run something as root outside the tree,
// or smuggle shell syntax into a root program's arguments.
TEST_F(RshService, RefusedRequestsExit121WithAccessDenied) {
    const char *lines[] = {
        "xterm /usr/kw/sbin/cluster/../../../bin/sh -c id",
        "xterm /usr/kw/sbin/cluster/../../../../usr/bin/id",
        "xterm /usr/kw/sbin/cluster/utilities/../../../../../usr/bin/id -u",
        "xterm /usr/kw/sbin/cluster/./utilities/t_echo",
        "xterm /usr/kw/sbin/cluster/utilities//t_echo",
        "xterm /usr/kw/sbin/cluster/utilities/t_link_out -u",
        "xterm /usr/kw/sbin/cluster/utilities/t_echo a;id",
        "xterm /usr/kw/sbin/cluster/utilities/t_echo 'a'",
        "xterm vyrget -q name=x;id",
        "xterm/ VYRDIR=$x id",
        "xterm",
        "xterm VYRDIR=/x",
        "bad;term id",
        "xterm /usr/kw/sbin/cluster/",
    };
    for (const char *line : lines) {
        svc::Result r = run(line);
        EXPECT_EQ(r.status, NLK_RSH_E_DENIED) << line;
        EXPECT_NE(r.err.find("RSH:ERROR: Access denied"), std::string::npos) << line;
        EXPECT_EQ(r.out, "") << line;
    }
}

// A command that has ended, or whose program could not be started, takes
// no more input: what comes for it is dropped, and its own status comes
// back (the handler ends well).  The input is sent from a thread beside the
// exchange, in frames of the largest size, and stops once the handler no
// longer reads.  A program that could not be started is gone before the
// handler looks at the input waiting for it; a command that never reads
// cannot take 4 MiB (its socket holds far less), so the handler's write to
// it fails once it has ended.
TEST_F(RshService, InputForAnEndedCommandIsDroppedAndItsStatusComesBack) {
    const std::string missing = "xterm " + kUtil + "no_such_program";
    const struct {
        const char *name;
        std::string line;
        bool terminal;
        std::size_t input;  // bytes of input, sent at once
        bool end_input;
        int status;
        const char *out;  // the start of the command's output
    } rows[] = {
        {"missing program, no input", missing, false, 0, true, NLK_RSH_E_EXEC, ""},
        {"missing program, input waiting", missing, false, 5, true, NLK_RSH_E_EXEC, ""},
        {"missing program, input waiting, not ended", missing, false, 5, false, NLK_RSH_E_EXEC, ""},
        {"missing program on a terminal, input waiting", missing, true, 5, false, NLK_RSH_E_EXEC, ""},
        {"root program that reads no input, 4 MiB", "xterm " + kUtil + "t_echo a", false, 4u << 20, true, 3,
         "uid=0 args=a "},
        {"shell line that reads no input, 4 MiB", "xterm exit 5", false, 4u << 20, true, 5, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        svc::Child c(rshd_func, RSH);
        hostcmd_run_header h{};
        h.pseudo = r.terminal ? 1 : 0;
        ASSERT_TRUE(svc::send_frame(c.fd(), h, r.line));
        std::size_t sent = 0;
        std::thread writer([&] {
            const std::string piece(HCR_MAX_MSGSIZE, 'd');
            while (sent < r.input) {
                const std::size_t n = std::min(r.input - sent, piece.size());
                if (!svc::send_frame(c.fd(), hostcmd_run_header{}, piece.substr(0, n))) return;
                sent += n;
            }
            hostcmd_run_header e{};
            e.input = 1;
            if (r.end_input) svc::send_frame(c.fd(), e, "");
        });
        svc::Result res = svc::collect(c.fd());
        const int handler = c.wait();
        writer.join();
        EXPECT_EQ(res.status, r.status) << res.err;
        EXPECT_EQ(res.out.substr(0, std::strlen(r.out)), r.out) << res.out;
        EXPECT_EQ(handler, 0);
    }
}

TEST_F(RshService, SocketModeInputReachesTheCommandUntilItsEnd) {
    svc::Result r = run("xterm cat", RSH, false, "hello\nworld\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hello\nworld\n");
}

TEST_F(RshService, StandardErrorIsRelayedSeparately) {
    svc::Result r = run("xterm echo out; echo err >&2; exit 7");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

// The handler with the daemon's main log open, as the daemon's child has it.
int rshd_with_log(int service) {
    log_open(NODELINKD_LOG);
    return rshd_func(service);
}

TEST_F(RshService, CommandKilledBySignalExits255AndIsLogged) {
    std::filesystem::create_directories(NLK_DEFAULT_LOG_DIR);
    svc::Child c(rshd_with_log, RSH);
    ASSERT_TRUE(svc::send_frame(c.fd(), hostcmd_run_header{}, "xterm kill -KILL $$"));
    svc::Result r = svc::collect(c.fd());
    c.wait();
    EXPECT_EQ(r.status, 255);
    std::ifstream in(std::string(NLK_DEFAULT_LOG_DIR) + "/" + NLK_LOG_FILE);
    std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(log.find("has been killed by the signal # = 9\n"), std::string::npos) << log;
}

TEST_F(RshService, RequestOf4096BytesIsTaken4097IsNot) {
    std::string head = "xterm echo ";
    std::string ok = head + std::string(4096 - head.size(), 'x');
    svc::Result r = run(ok);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 4096 - head.size() + 1);
    svc::Result too_long = run(ok + "x");
    EXPECT_EQ(too_long.status, -1);
}

TEST_F(RshService, PresetTemplatesAreFilledAndSurplusWordsIgnored) {
    {
        // The status report's query: two words fill the template, the third
        // is dropped, and the program's -1 arrives as 255.
        svc::write_file(kUtil + "mib_dump", "#!/bin/bash\necho \"mib_dump $*\"\n[ \"$2\" = b ] && exit -1\nexit 0\n",
                        0755);
        svc::Result q = run("xterm QMIBQUERY a b c", REXEC);
        EXPECT_EQ(q.out, "mib_dump a b\n");
        EXPECT_EQ(q.status, 255);
        SetUp();
    }
    svc::Result r = run("xterm QMIBQUERY -v tbl extra", REXEC);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "mib -v tbl\n");
    r = run("xterm QMIBQUERY -l bad c", REXEC);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "mib -l bad\n");
    r = run("xterm QMIBQUERY", REXEC);  // both places become blanks
    EXPECT_EQ(r.out, "mib \n");
}

TEST_F(RshService, PresetRefusals) {
    const char *lines[] = {"xterm NO_SUCH_ID", "xterm QMIBQUERY a;id", "xterm /bin/id"};
    for (const char *line : lines) EXPECT_EQ(run(line, REXEC).status, NLK_RSH_E_DENIED) << line;
}

TEST_F(RshService, RefreshSyslogTouchesOnlyConfiguredLogFiles) {
    svc::write_file(NLK_SYSLOG_CONF, "# logs\nlocal0.info /var/log/cluster.log\nuser.notice -/var/log/user.log\n");
    unlink("/root/planted");
    svc::Result r = run("xterm REFRESH_SYSLOG /root/planted", REXEC);
    EXPECT_EQ(r.status, NLK_RSH_E_DENIED);
    struct stat st {};
    EXPECT_NE(lstat("/root/planted", &st), 0);
    unlink("/var/log/cluster.log");
    run("xterm REFRESH_SYSLOG /var/log/cluster.log", REXEC);
    EXPECT_EQ(stat("/var/log/cluster.log", &st), 0);
}

// The syslog lines a peer asks for are added once: asking again (with the
// same destinations) leaves the configuration as it was, and a new
// destination adds only its own line.
TEST_F(RshService, AddInfoEtcSyslogAddsNoLineTwice) {
    svc::write_file(NLK_SYSLOG_CONF, "*.err /var/log/errors\n");
    const std::string ask = "xterm ADD_INFO_ETC_SYSLOG /var/log/a /var/log/b /var/orvex/log/c";
    ASSERT_EQ(run(ask, REXEC).status, 0);
    const std::string once = svc::read_file(NLK_SYSLOG_CONF);
    EXPECT_EQ(once,
              "*.err /var/log/errors\n"
              "# ORVEX/KW for QEN Informational Messages from ORVEX/KW for QEN\nlocal0.info /var/log/a\n"
              "# ORVEX/KW for QEN Messages from Cluster Scripts\nuser.notice /var/log/b\n"
              "# ORVEX/KW for QEN Messages from Cluster Daemons\ndaemon.notice /var/orvex/log/c\n");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(run(ask, REXEC).status, 0);
    EXPECT_EQ(svc::read_file(NLK_SYSLOG_CONF), once);
    ASSERT_EQ(run("xterm ADD_INFO_ETC_SYSLOG /var/log/a2 /var/log/b /var/orvex/log/c", REXEC).status, 0);
    EXPECT_EQ(svc::read_file(NLK_SYSLOG_CONF), once + "local0.info /var/log/a2\n");
}

// The terminal device disappears with its master, so the test holds the
// device's inode (O_PATH: no terminal open, no effect on the hang-up) and
// looks at it once the last frame has arrived.
TEST_F(RshService, TerminalIsLeftToRootAndNotOpenToAllAfterTheCommand) {
    svc::write_file(kUtil + "t_tty_wait", "#!/bin/sh\ntty\nread -r line\necho \"got $line\"\nexit 4\n", 0755);
    for (const std::string &cmd : {kUtil + "t_tty_wait", std::string("sh ") + kUtil + "t_tty_wait"}) {
        SCOPED_TRACE(cmd);
        svc::Child c(rshd_func, RSH);
        hostcmd_run_header h{};
        h.pseudo = 1;
        ASSERT_TRUE(svc::send_frame(c.fd(), h, "xterm " + cmd));
        // The first output frame names the terminal.
        unsigned char w[HCR_WORD_SIZE];
        ASSERT_TRUE(svc::read_exact(c.fd(), w, sizeof w));
        hostcmd_run_header first = hcr_decode(hcr_from_wire(w));
        std::string out(first.msgsize, '\0');
        ASSERT_TRUE(svc::read_exact(c.fd(), out.data(), out.size()));
        ASSERT_EQ(out.rfind("/dev/pts/", 0), 0u) << out;
        std::string tty = out.substr(0, out.find_first_of("\r\n"));
        int held = open(tty.c_str(), O_PATH | O_CLOEXEC);
        ASSERT_GE(held, 0) << tty;
        struct stat during {};
        ASSERT_EQ(fstat(held, &during), 0);
        EXPECT_EQ(during.st_mode & 0777, 0622u);  // others may write to it, never read
        ASSERT_TRUE(svc::send_frame(c.fd(), hostcmd_run_header{}, "hello\n"));
        svc::Result r = svc::collect(c.fd());
        EXPECT_EQ(r.status, 4);
        EXPECT_NE(r.out.find("got hello"), std::string::npos) << r.out;
        struct stat after {};
        ASSERT_EQ(fstat(held, &after), 0);
        EXPECT_EQ(after.st_mode & 0777, 0600u);
        EXPECT_EQ(after.st_uid, 0u);
        close(held);
        c.wait();
    }
}

// The daemon started from a root login whose session keyring holds a key.
int rsh_in_keyed_session(int service) {
    static const char kPayload[] = "root's own key";
    if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0 ||
        syscall(SYS_add_key, "user", "qdx_root_key", kPayload, sizeof kPayload - 1, KEY_SPEC_SESSION_KEYRING) < 0)
        return 125;
    return rshd_func(service);
}

// A command run as nobody, in socket mode and on a terminal, finds no key
// of the daemon's session keyring: each gets a new one.  A root program of
// the product tree, in the daemon's, reads the key: it was there to find.
TEST_F(RshService, CommandsAsNobodyReachNoKeyOfTheDaemonsSession) {
    const std::string probe = kUtil + "t_probe";
    std::filesystem::copy_file(PROCESS_PROBE_BIN, probe, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
    handler_ = rsh_in_keyed_session;
    const struct {
        const char *name;
        std::string line;
        bool terminal;
        const char *says;
    } rows[] = {
        {"root program", "xterm " + probe + " root seek", false, "root reads root's own key"},
        {"nobody, socket mode", "xterm " PROCESS_PROBE_BIN " nobody seek", false, "nobody finds no key"},
        {"nobody through the shell", "xterm " PROCESS_PROBE_BIN " nobody seek; true", false, "nobody finds no key"},
        {"nobody on a terminal", "xterm " PROCESS_PROBE_BIN " nobody seek", true, "nobody finds no key"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // A terminal's end of input hangs it up: the command ends first.
        const svc::Result res = run(r.line, RSH, r.terminal, "", !r.terminal);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.out.substr(0, res.out.find_first_of("\r\n")), r.says) << res.out;
    }
}

TEST_F(RshService, TerminalModeEndOfInputHangsUpWithoutStatus) {
    svc::Child c(rshd_func, RSH);
    hostcmd_run_header h{};
    h.pseudo = 1;
    ASSERT_TRUE(svc::send_frame(c.fd(), h, "xterm sleep 30"));
    hostcmd_run_header e{};
    e.input = 1;
    ASSERT_TRUE(svc::send_frame(c.fd(), e, ""));
    svc::Result r = svc::collect(c.fd());
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(c.wait(), 1);
}

TEST(RshParse, ClassReadRunsAsNobodyOrvexAndProductAsRoot) {
    struct Case {
        const char *line;
        int rexec;
        const char *cmd;
        std::vector<std::string> args;
        int nobody;
    };
    const Case cases[] = {
        {"xterm VYRDIR=/etc/kw/objrepos vyrget -q name=x ORVEXnode", 0, NLK_VYRGET_PROG,
         {"vyrget", "-q", "name=x", "ORVEXnode"}, NLK_AS_NOBODY_ORVEX},
        {"xterm /usr/bin/vyrget/../../sbin/x", 0, NLK_VYRGET_PROG, {"vyrget"}, NLK_AS_NOBODY_ORVEX},
        {"xterm   ls  -l /tmp", 0, NLK_SHELL_PROG, {"ksh", "-c", "ls  -l /tmp"}, NLK_AS_NOBODY},
        {"xterm PANU", 1, NLK_SHELL_PROG, {"ksh", "-c", "panutty  "}, NLK_AS_ROOT},
    };
    for (const Case &c : cases) {
        std::string line = c.line;
        char *argv[16] = {};
        char *envir[NLK_RSH_ENV_SLOTS] = {};
        char *cmd = nullptr;
        int nobody = -1;
        ASSERT_EQ(parse_args(line.data(), &cmd, argv, envir, &nobody, c.rexec), 0) << c.line;
        EXPECT_STREQ(cmd, c.cmd) << c.line;
        std::vector<std::string> got;
        for (char **a = argv; *a != nullptr; ++a) got.emplace_back(*a);
        EXPECT_EQ(got, c.args) << c.line;
        EXPECT_EQ(nobody, c.nobody) << c.line;
        EXPECT_STREQ(envir[0], "TERM=xterm");
    }
    EXPECT_EQ(count_args(const_cast<char *>("  a b   c ")), 3);
}

}  // namespace

// The command is started without a copy of the service: it must still get
// exactly its three standard descriptors (ls adds the directory it reads),
// run directly or through the shell.
TEST_F(RshService, CommandGetsOnlyItsStandardDescriptors) {
    for (const char *line : {"xterm /bin/ls /proc/self/fd", "xterm ls /proc/self/fd"}) {
        svc::Result r = run(line);
        EXPECT_EQ(r.status, 0) << line;
        EXPECT_EQ(r.out, "0\n1\n2\n3\n") << line;
    }
}

namespace {

// Only installed programs run as root: a program a peer copied in, or one
// that anyone but root could change, is refused before it runs.
TEST_F(RshService, OnlyRootsUnwritableProgramsRunAsRoot) {
    const std::string kfq = std::string(NLK_RCP_TREE_KFQ);
    system(("mkdir -p " + kfq).c_str());
    struct Case {
        const char *what;
        std::string setup;
        std::string program;
    } cases[] = {
        {"file of another user", "cp " + kUtil + "t_echo " + kUtil + "t_theirs && chown 65534 " + kUtil + "t_theirs",
         kUtil + "t_theirs"},
        {"file writable by others", "cp " + kUtil + "t_echo " + kUtil + "t_open && chmod 777 " + kUtil + "t_open",
         kUtil + "t_open"},
        {"directory writable by others", "mkdir -p " + kfq + "w && chmod 777 " + kfq + "w && cp " + kUtil + "t_echo " +
                                             kfq + "w/t",
         kfq + "w/t"},
        {"link to a file of another user", "cp " + kUtil + "t_echo " + kUtil + "t_theirs2 && chown 65534 " + kUtil +
                                               "t_theirs2 && ln -sf " + kUtil + "t_theirs2 " + kUtil + "t_link2",
         kUtil + "t_link2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(c.setup.c_str()), 0);
        svc::Result r = run("xterm " + c.program + " x");
        EXPECT_EQ(r.status, NLK_RSH_E_DENIED);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Access denied"), std::string::npos) << r.err;
    }
    system(("rm -rf " + kfq + "w " + kUtil + "t_theirs " + kUtil + "t_theirs2 " + kUtil + "t_open " + kUtil + "t_link2")
               .c_str());
}

// The syslog presets: a peer names only destinations under /var/ (no
// "..") and root never creates one through a link or in a directory that
// others may write; the copied configuration must be root's own file.
TEST_F(RshService, SyslogPresetsRefuseChosenPathsAndOthersFiles) {
    chmod("/tmp", 01777);  // the sandbox's /tmp, shared as on a node
    system("mkdir -p /var/log && chmod 755 /var/log && mkdir -p /var/tmp && chmod 1777 /var/tmp");
    svc::write_file(NLK_SYSLOG_CONF, "local0.info /var/tmp/planted\nuser.notice /var/log/ok.log\n");
    const std::string before = svc::read_file(NLK_SYSLOG_CONF);
    for (const char *line : {"xterm ADD_INFO_ETC_SYSLOG /etc/cron.d/evil", "xterm ADD_INFO_ETC_SYSLOG /var/../etc/x",
                             "xterm ADD_INFO_ETC_SYSLOG var/log/x", "xterm ADD_INFO_ETC_SYSLOG /var/",
                             "xterm ADD_INFO_ETC_SYSLOG /var/tmp/x", "xterm ADD_INFO_ETC_SYSLOG /var/spool/cron/x",
                             "xterm ADD_INFO_ETC_SYSLOG /var/log/../lib/x", "xterm ADD_INFO_ETC_SYSLOG /var/log/",
                             "xterm REFRESH_SYSLOG /var/lib/x"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(run(line, REXEC).status, NLK_RSH_E_DENIED);
        EXPECT_EQ(svc::read_file(NLK_SYSLOG_CONF), before);
    }
    // A destination in a directory others may write: a user's link there
    // would make root create a file of the user's choice.
    unlink("/var/tmp/planted");
    unlink("/etc/planted_target");
    ASSERT_EQ(system((otheruser::command() + "ln -s /etc/planted_target /var/tmp/planted").c_str()), 0);
    EXPECT_EQ(run("xterm REFRESH_SYSLOG /var/tmp/planted", REXEC).status, NLK_RSH_E_DENIED);
    struct stat st {};
    EXPECT_NE(stat("/etc/planted_target", &st), 0);
    unlink("/var/tmp/planted");
    EXPECT_EQ(run("xterm REFRESH_SYSLOG /var/tmp/planted", REXEC).status, NLK_RSH_E_DENIED);

    // The copied file: a user's link to a root-only file, a user's file, a
    // hard link of a root-only file (root's, in a directory of root's on the
    // same file system), root's file that others may write.  Root makes its
    // objects at the shared name only as new ones, never through what
    // another user may have put there.
    svc::write_file("/etc/root_only", "secret\n", 0600);
    const std::string own_dir = svc::private_dir("nlk_syslog", "/tmp");
    ASSERT_FALSE(own_dir.empty());
    const std::string root_only = own_dir + "/root_only";
    ASSERT_TRUE(svc::create_new(root_only, "secret\n", 0600));
    struct Setup {
        const char *what;
        std::function<bool()> make;
    } setups[] = {
        {"user's link",
         [] {
             return system((otheruser::command() + "ln -s /etc/root_only " NLK_SYSLOG_TMP).c_str()) == 0;
         }},
        {"user's file",
         [] {
             return system((otheruser::command() + "sh -c 'echo x > " NLK_SYSLOG_TMP "'").c_str()) == 0;
         }},
        {"hard link of a root-only file", [&] { return link(root_only.c_str(), NLK_SYSLOG_TMP) == 0; }},
        {"root's file others may write", [] { return svc::create_new(NLK_SYSLOG_TMP, "x\n", 0666); }},
    };
    for (const Setup &setup : setups) {
        SCOPED_TRACE(setup.what);
        unlink(NLK_SYSLOG_TMP);
        ASSERT_TRUE(setup.make());
        EXPECT_EQ(run("xterm CP_ETC_SYSLOG", REXEC).status, NLK_RSH_E_DENIED);
        EXPECT_EQ(svc::read_file(NLK_SYSLOG_CONF), before);
    }
    unlink(NLK_SYSLOG_TMP);
    unlink("/etc/root_only");
    unlink(root_only.c_str());
    rmdir(own_dir.c_str());
    // Root's own file is copied.
    ASSERT_TRUE(svc::create_new(NLK_SYSLOG_TMP, "*.info /var/log/ok.log\n", 0644));
    EXPECT_EQ(run("xterm CP_ETC_SYSLOG", REXEC).status, 0);
    EXPECT_EQ(svc::read_file(NLK_SYSLOG_CONF), "*.info /var/log/ok.log\n");
    unlink(NLK_SYSLOG_TMP);
}

// A command run as root for a peer starts from an environment of its own:
// the terminal type and repository that the peer's line names, the fixed
// PATH, the daemon's time zone and message catalogues, the peer mark, and
// what its own shell adds.  Neither what the daemon's environment holds (a
// function directory, start-up files, a program or library directory,
// locale directories) nor a NAME=VALUE word of the peer's line reaches a
// program or preset command run as root, and nothing of another user's
// runs; such a word reaches only a command run as nobody.
TEST_F(RshService, RootCommandsSeeOnlyTheirNamedVariables) {
    // The user's directory and the proof that a payload ran, in a
    // directory of root's in "/tmp" that others may pass through: the
    // payloads as nobody's, the proof in a folder of nobody's (a payload may
    // run as nobody), read back without following a link.
    const std::string base = svc::private_dir("nlk_env", "/tmp");
    ASSERT_FALSE(base.empty());
    ASSERT_EQ(chmod(base.c_str(), 0711), 0);
    ASSERT_EQ(system(("mkdir -m 0700 " + base + "/w && chown 65534:65534 " + base + "/w").c_str()), 0);
    const std::string own = base + "/own", proof = base + "/w/ran", m = "nlkdaemonenv", word = "nlkpeerword";
    ASSERT_EQ(system(hostileenv::plant(own, "panutty", proof, "65534").c_str()), 0);
    const std::string printer = "#!/bin/sh\necho uid=$(id -u)\nexec /usr/bin/env\n";
    svc::write_file(kUtil + "t_env", printer, 0755);
    svc::write_file(kUtil + "mib_dump", printer, 0755);
    std::vector<hostileenv::Var> vars = hostileenv::variables(own, m, proof);
    vars.push_back({"HOME", own + "/" + m});
    g_daemon_env.clear();
    for (const hostileenv::Var &v : vars) g_daemon_env.push_back(std::string(v.name) + "=" + v.value);
    handler_ = rsh_in_daemon_env;

    // The variables a root command may hold: its own and its shell's.
    const std::vector<std::string> allowed = {"TERM", "VYRDIR", "PATH", NLK_ENV_TZ, NLK_ENV_NLSPATH,
                                              CL_ENV_PEER_REQUEST, "PWD", "OLDPWD", "SHLVL", "_", "A__z"};
    int root_runs = 0;
    auto check = [&](const std::string &line, int service) {
        SCOPED_TRACE(line);
        svc::Result r = run(line, service);
        struct stat ran {};
        EXPECT_NE(lstat(proof.c_str(), &ran), 0) << svc::read_no_link(proof);
        unlink(proof.c_str());
        if (r.out.compare(0, 6, "uid=0\n") != 0) return;
        ++root_runs;
        EXPECT_EQ(r.out.find(m), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n" NLK_CMD_PATH_ENV "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n" CL_ENV_PEER_REQUEST "=1\n"), std::string::npos) << r.out;
        std::istringstream lines(r.out.substr(6));
        for (std::string l; std::getline(lines, l);) {
            const std::string name = l.substr(0, l.find('='));
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << l;
            if (name != "TERM") {
                EXPECT_EQ(l.find(word), std::string::npos) << l;
            }
        }
    };
    check("xterm " + kUtil + "t_env", RSH);
    check("xterm QMIBQUERY a b", REXEC);
    EXPECT_EQ(root_runs, 2);
    check("xterm PANU x", REXEC);  // a name the shell looks up
    const char *words[] = {"FPATH", "ENV", "BASH_ENV", "IFS", "CDPATH", "SHELLOPTS", "PS4", "PATH", "LD_PRELOAD",
                           "LD_LIBRARY_PATH", "LOCPATH", "GCONV_PATH", "TZ", "NLSPATH", "LANG", "TMPDIR", "HOME",
                           CL_ENV_PEER_REQUEST};
    for (const char *name : words) {
        const std::string w = std::string(name) + "=" + own + "/" + word;
        check(w + " " + kUtil + "t_env", RSH);
        check("xterm " + w + " " + kUtil + "t_env", RSH);
        check("xterm VYRDIR=/etc/kw/objrepos " + w + " " + kUtil + "t_env", RSH);
        check(w + " QMIBQUERY a b", REXEC);
        check("xterm " + w + " QMIBQUERY a b", REXEC);
        check(w + " PANU x", REXEC);
    }
    handler_ = rshd_func;
    g_daemon_env.clear();
    system(("rm -rf " + base).c_str());
}

}  // namespace
