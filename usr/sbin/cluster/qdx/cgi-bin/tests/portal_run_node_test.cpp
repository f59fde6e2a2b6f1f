// portal_run in the test sandbox, run as the web server's user www-data with
// the set-user-ID bit doing its work: the modes and refused combinations,
// the identity program, the command modes and the password argument.  The
// login and cookie cases run through the web server (tests/sim/web).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "qdx_shell.h"

namespace {

using qdxtest::Out;
using qdxtest::read_file;
using qdxtest::sh;
using qdxtest::text;
using qdxtest::write_file;

const std::string kHarness = std::string(CL_SOURCE_DIR) + "/tests/sim/web";
const std::string kStandin = "/tmp/qdx_standin";
const std::string kCmdDir = "/srv/qdx_cmds";

// portal_run as www-data with `env` (NAME=VALUE words) and `args`.
std::string as_www(const std::string &args, const std::string &env = "") {
    return "env -i REMOTE_ADDR=192.0.2.12 " + env + " /usr/bin/setpriv --reuid=www-data --regid=www-data --clear-groups " +
           QDX_PORTAL_RUN_PROG " " + args;
}

class PortalRun : public ::testing::Test {
protected:
    void SetUp() override {
        Out o = sh("sh " + kHarness + "/setup_node.sh " + kHarness + " " QDX_CGI_DIR " && install -m 4750 -o root -g " QDX_WEB_GROUP " " +
                   PORTAL_RUN_BIN " " QDX_PORTAL_RUN_PROG " && rm -rf " + kCmdDir + " /srv/qdx_open /srv/qdx_sticky && mkdir -m 0755 " + kCmdDir);
        ASSERT_EQ(o.status, 0) << text(o);
    }
    static void standin(const std::string &name, const std::string &value) { write_file(kStandin + "/" + name, value); }
    static std::string compose_args() { return read_file(kStandin + "/compose.args"); }
};

// Every refused combination of the mode table, each letter on its own.
TEST_F(PortalRun, RefusedCombinationsPrintTheirMessageAndExit255) {
    const std::string values[] = {"-x", "-v", "-c", "-r", "-f /tmp/f", "-i id", "-t t", "-s s", "-u alice", "-p pw",
                                  "-n node2", "-e cluster"};
    auto letter = [&](char c) {
        for (const std::string &v : values)
            if (v[1] == c) return v;
        return std::string();
    };
    struct Mode {
        std::string base;
        const char *refused;
        int number;
    } modes[] = {
        {"-m -n node2 -e cluster", "xvcftisup", 1},
        {"-M -n node2 -e cluster", "xvcftisup", 1},
        {"-v -u alice -p pw", "xncefits", 2},
        {"-c", "xneftisupr", 3},
        {"-r", "xneftisup", 4},
        {"-f /tmp/f -i id -t t", "ne", 4},
    };
    for (const Mode &m : modes) {
        for (const char *c = m.refused; *c != '\0'; ++c) {
            const std::string args = m.base + " " + letter(*c);
            SCOPED_TRACE(args);
            Out o = sh(as_www(args));
            EXPECT_EQ(o.status, 255) << text(o);
            EXPECT_EQ(o.err, std::string(QDX_PORTAL_RUN_PROG) + ": USAGE ERROR" + std::to_string(m.number) +
                                 ": bad command flag combination.\n");
            EXPECT_EQ(o.out, "");
        }
    }
    // A required option missing.
    struct Missing {
        const char *args;
        int number;
    } missing[] = {{"-m -e cluster", 1}, {"-M -n node2", 1}, {"-v -u alice", 2}, {"-v -p pw", 2},
                   {"-f /tmp/f -i id", 4}, {"-i id -t t", 4},  {"", 4}};
    for (const Missing &m : missing) {
        SCOPED_TRACE(m.args);
        Out o = sh(as_www(m.args));
        EXPECT_EQ(o.status, 255) << text(o);
        EXPECT_EQ(o.err, std::string(QDX_PORTAL_RUN_PROG) + ": USAGE ERROR" + std::to_string(m.number) +
                             ": bad command flag combination.\n");
    }
    Out unknown = sh(as_www("-z"));
    EXPECT_EQ(unknown.status, 255);
    EXPECT_EQ(unknown.err, std::string(QDX_PORTAL_RUN_PROG) + ": USAGE ERROR: unrecognized flag\n");
    Out cat = sh(as_www("-C -i id"));
    EXPECT_EQ(cat.status, 255);
    EXPECT_EQ(cat.err, "USAGE ERROR cat cmd requires -f option\n");
}

TEST_F(PortalRun, IdentityProgramDecidesFirst) {
    standin("identity.rc", "1");
    Out o = sh(as_www("-r"));
    EXPECT_EQ(o.status, 255) << text(o);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
    // Even a usage error comes after it.
    EXPECT_EQ(sh(as_www("-z")).err, "");
    standin("identity.rc", "0");
    // Without REQUIRE_AUTHENTICATION every request passes the cookie check.
    EXPECT_EQ(sh(as_www("-r")).status, 1);
}

// A local user who is not the web server cannot run the runner at all
// (mode 4750, the web server's group), and, given the group, is refused
// before any CGI variable or option is read: nothing is built or run.
TEST_F(PortalRun, OnlyTheWebServersUserRunsIt) {
    standin("compose.cmd", "touch /etc/nobody_ran\n");
    sh("rm -f /etc/nobody_ran " + kStandin + "/compose.args");
    const std::string request = QDX_PORTAL_RUN_PROG " -f " + kCmdDir + "/n.COMMAND.1 -i dlg -t target";
    struct Caller {
        const char *who;
        std::string ids;
        int status;
    } callers[] = {
        {"nobody", "--reuid=nobody --regid=nogroup --clear-groups", 126},
        {"nobody in the web server's group", "--reuid=nobody --regid=" QDX_WEB_GROUP " --clear-groups", 255},
        {"nobody with the group added", "--reuid=nobody --regid=nogroup --groups=" QDX_WEB_GROUP, 255},
    };
    for (const Caller &c : callers) {
        SCOPED_TRACE(c.who);
        // The user's own shell starts it, as a local user would.
        Out o = sh("env -i REMOTE_ADDR=192.0.2.12 /usr/bin/setpriv " + c.ids + " /bin/sh -c '" + request + "'");
        EXPECT_EQ(o.status, c.status) << text(o);
        EXPECT_EQ(o.out, "");
        if (c.status == 255) {
            EXPECT_NE(o.err.find("refused: only the web server's user"), std::string::npos) << o.err;
        }
        EXPECT_EQ(compose_args(), "");
        EXPECT_NE(access("/etc/nobody_ran", F_OK), 0);
    }
    struct stat st {};
    ASSERT_EQ(stat(QDX_PORTAL_RUN_PROG, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04750u);
}

// The identity program shipped for Linux admits the web server's user with
// the web server's group, by the numbers it is given, and no one else.
TEST(PortalIdentity, AdmitsOnlyTheWebServersUserAndGroup) {
    const std::string uid = sh("id -u " QDX_WEB_USER).out, gid = sh("getent group " QDX_WEB_GROUP " | cut -d: -f3").out;
    ASSERT_FALSE(uid.empty());
    ASSERT_FALSE(gid.empty());
    const std::string u = uid.substr(0, uid.size() - 1), g = gid.substr(0, gid.size() - 1);
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"-u " + u + " -g " + g, 0},
        {"-g " + g + " -u " + u, 0},
        {"-u " + u + " -g 0", 1},
        {"-u 0 -g " + g, 1},
        {"-u 65534 -g " + g, 1},
        {"-u " + u + "x -g " + g, 2},
        {"-u -1 -g " + g, 2},
        {"-u " + u, 2},
        {"-u " + u + " -g " + g + " extra", 2},
        {"", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        Out o = sh(std::string(PORTAL_IDENTITY_BIN) + " " + c.args);
        EXPECT_EQ(o.status, c.status) << text(o);
        EXPECT_EQ(o.out, "");
    }
}

// A value of the request cannot write a line of its own into the web
// server's error log: a newline in the user name comes out escaped.
TEST_F(PortalRun, RequestValuesCannotForgeLogLines) {
    Out o = sh(as_www("-v -u \"$(printf 'nosuchuser\\nLogin success')\" -p pw"));
    EXPECT_NE(o.err.find("nosuchuser\\nLogin success"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("\nLogin success"), std::string::npos) << o.err;
    Out addr = sh("env -i REMOTE_ADDR=\"$(printf '1.2.3.4\\nforged')\" /usr/bin/setpriv --reuid=" QDX_WEB_USER
                  " --regid=" QDX_WEB_GROUP " --clear-groups " QDX_PORTAL_RUN_PROG " -v -u nosuchuser -p pw");
    EXPECT_NE(addr.err.find("Remote Address 1.2.3.4\\nforged: "), std::string::npos) << addr.err;
    EXPECT_EQ(addr.err.find("\nforged"), std::string::npos) << addr.err;
}

TEST_F(PortalRun, RunComposesAndRunsTheCommandFileAsRoot) {
    const std::string file = kCmdDir + "/x.COMMAND.1";
    standin("compose.cmd", "echo ran-as $(id -u)\n");
    Out o = sh(as_www("-f " + file + " -i dlg -t target -s sel"));
    EXPECT_EQ(o.status, 0) << text(o);
    EXPECT_EQ(o.out, "ran-as 0\n");
    EXPECT_EQ(compose_args(), "-f " + file + " -i dlg -t target -s sel\n");

    // -x: built, not run.
    sh("rm -f " + kStandin + "/compose.args " + file);
    Out x = sh(as_www("-x -f " + file + " -i dlg -t target"));
    EXPECT_EQ(x.status, 0) << text(x);
    EXPECT_EQ(x.out, "");
    EXPECT_EQ(compose_args(), "-f " + file + " -i dlg -t target\n");
    EXPECT_EQ(read_file(file), "echo ran-as $(id -u)\n");

    // The builder's status ends the request before anything runs.
    standin("compose.rc", "3");
    Out failed = sh(as_www("-f " + file + " -i dlg -t target"));
    EXPECT_EQ(failed.status, 3) << text(failed);
    EXPECT_EQ(failed.out, "");
}

TEST_F(PortalRun, ShowThenBuildAndRun) {
    const std::string file = kCmdDir + "/x.COMMAND.1";
    write_file(file, "old command\n");
    standin("compose.cmd", "echo ran-as $(id -u)\n");
    Out o = sh(as_www("-C -f " + file + " -i dlg -t target"));
    EXPECT_EQ(o.status, 0) << text(o);
    EXPECT_EQ(o.out, "old command\nran-as 0\n");

    // Not a command file's name: nothing shown, nothing built.
    sh("rm -f " + kStandin + "/compose.args");
    Out name = sh(as_www("-C -f /etc/passwd -i dlg -t target"));
    EXPECT_EQ(name.status, 255) << text(name);
    EXPECT_EQ(name.out, "");
    EXPECT_NE(name.err.find("Cannot cat non-COMMAND file '/etc/passwd'\n"), std::string::npos) << name.err;
    EXPECT_EQ(compose_args(), "");
}

// Whoever can place or swap the command file must not read or run anything
// as root through it.
TEST_F(PortalRun, UnsafeCommandFilesAreRefused) {
    standin("compose.cmd", "echo ran-as $(id -u)\n");
    // A link to the shadow file with a command file's name.
    const std::string link = kCmdDir + "/y.COMMAND.z";
    ASSERT_EQ(symlink("/etc/shadow", link.c_str()), 0);
    Out l = sh(as_www("-C -f " + link + " -i dlg -t target"));
    EXPECT_EQ(l.status, 255) << text(l);
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(compose_args(), "");

    // A file the web server's user may write (the builder leaves it so).
    standin("compose.mode", "0666");
    Out w = sh(as_www("-f " + kCmdDir + "/w.COMMAND.1 -i dlg -t target"));
    EXPECT_EQ(w.status, 255) << text(w);
    EXPECT_EQ(w.out, "");
    standin("compose.mode", "0644");

    // A directory the web server's user may change.
    sh("mkdir -m 0777 /srv/qdx_open");
    Out d = sh(as_www("-f /srv/qdx_open/d.COMMAND.1 -i dlg -t target"));
    EXPECT_EQ(d.status, 255) << text(d);
    EXPECT_EQ(d.out, "");
    // A file of another owner.
    write_file(kCmdDir + "/o.COMMAND.1", "echo ran-as $(id -u)\n");
    ASSERT_EQ(chown((kCmdDir + "/o.COMMAND.1").c_str(), 33, 33), 0);
    Out owner = sh(as_www("-C -f " + kCmdDir + "/o.COMMAND.1 -i dlg -t target"));
    EXPECT_EQ(owner.status, 255) << text(owner);
    EXPECT_EQ(owner.out, "");
    // A sticky directory is fine for a root-owned file.
    sh("mkdir -m 1777 /srv/qdx_sticky");
    Out s = sh(as_www("-f /srv/qdx_sticky/s.COMMAND.1 -i dlg -t target"));
    EXPECT_EQ(s.status, 0) << text(s);
    EXPECT_EQ(s.out, "ran-as 0\n");
}

TEST_F(PortalRun, CommandKilledBySignalIsNoSuccess) {
    standin("compose.cmd", "kill -KILL $$\n");
    Out o = sh(as_www("-f " + kCmdDir + "/k.COMMAND.1 -i dlg -t target"));
    EXPECT_EQ(o.status, 137) << text(o);
}

TEST_F(PortalRun, CommandsSeeTheirOwnEnvironment) {
    standin("compose.cmd", "echo \"$PLATFORM $PATH $LD_LIBRARY_PATH $VYRDIR $TERM\"\n");
    Out o = sh(as_www("-f " + kCmdDir + "/e.COMMAND.1 -i dlg -t target", "PATH=/nowhere TERM=xterm"));
    EXPECT_EQ(o.status, 0) << text(o);
    EXPECT_EQ(o.out, "__LINUX__ /sbin:/usr/sbin:/bin:/usr/bin /usr/kw/lib:/lib:/usr/lib /etc/objrepos dumb\n");
}

// The password never stays readable in /proc, not even while the identity
// program runs.
TEST_F(PortalRun, PasswordLeavesTheCommandLineFirst) {
    standin("identity.sleep", "1");
    for (const std::string &form : {std::string("-v -u alice -p Sekr3tWord"), std::string("-vu alice -pSekr3tWord"),
                                    std::string("-u alice -vp Sekr3tWord")}) {
        SCOPED_TRACE(form);
        const std::string cmd = as_www(form, "ACCEPTED_USERS=alice REQUIRE_AUTHENTICATION=1");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        std::string cmdline;
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
            if (cmdline.find("portal_run") != std::string::npos) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        EXPECT_NE(cmdline.find("portal_run"), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find("Sekr3t"), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find("ekr3tWord"), std::string::npos) << cmdline;
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

}  // namespace
