// portal_run in the test sandbox, run as the web server's user www-data with
// the set-user-ID bit doing its work: the modes and refused combinations,
// the identity program, the command modes and the password argument.  The
// login and cookie cases run through the web server (tests/sim/web).
#include <fcntl.h>
#include <grp.h>
#include <linux/keyctl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sched_attr.h"

#include "cluster_paths.h"
#include "hostile_env.h"
#include "other_user.h"
#include "qdx_shell.h"
#include "run_capture.h"

#ifndef PR_SET_MDWE
#define PR_SET_MDWE 65
#define PR_MDWE_REFUSE_EXEC_GAIN 1
#endif

namespace {

using qdxtest::fresh_dir;
using qdxtest::Out;
using qdxtest::read_file;
using qdxtest::sh;
using qdxtest::text;
using qdxtest::write_file;

const std::string kHarness = std::string(CL_SOURCE_DIR) + "/tests/sim/web";
// The stand-ins' control folder (tests/sim/web): in root's home, where the
// stand-ins, which run with effective root, read and write.
const std::string kStandin = "/root/qdx_standin";
const std::string kCmdDir = "/srv/qdx_cmds";

// The shell words that run what follows as the web server's user.
const std::string kAsWww = otheruser::command(QDX_WEB_USER, QDX_WEB_GROUP);

// portal_run as www-data with `env` (NAME=VALUE words) and `args`.
std::string as_www(const std::string &args, const std::string &env = "") {
    return kAsWww + "REMOTE_ADDR=192.0.2.12 " + env + " " QDX_PORTAL_RUN_PROG " " + args;
}

// portal_run as the web server starts it, as www-data with `args`, after
// `settle` has changed, as www-data, the starting process's settings
// (limits, signals, mask, directory, descriptors); no program in between
// (a shell would have descriptors of its own, and a program too small a
// stack for itself).
Out launch_as_www(const std::vector<std::string> &args, const std::function<void()> &settle) {
    std::vector<std::string> argv = {QDX_PORTAL_RUN_PROG};
    argv.insert(argv.end(), args.begin(), args.end());
    const struct passwd *pw = getpwnam(QDX_WEB_USER);
    const struct group *gr = getgrnam(QDX_WEB_GROUP);
    if (pw == nullptr || gr == nullptr) return Out{};
    runcap::Options o;
    o.uid = static_cast<int>(pw->pw_uid);
    o.gid = static_cast<int>(gr->gr_gid);
    o.settle = [&] {
        clearenv();
        setenv("REMOTE_ADDR", "192.0.2.12", 1);
        settle();
    };
    const runcap::Result r = runcap::run(argv, o);
    return Out{r.exited ? r.status : -1, r.out, r.err};
}

// The status-query client replaced by a script for the length of a test
// (run with the effective root the runner starts it with).
class PresetStandin {
public:
    explicit PresetStandin(const std::string &script) {
        sh("mv " NLK_HOSTPRESET_RUN_PROG " " + saved_ + " 2>/dev/null; mkdir -p $(dirname " NLK_HOSTPRESET_RUN_PROG
           ")");
        write_file(NLK_HOSTPRESET_RUN_PROG, "#!/bin/sh -p\n" + script);
        chmod(NLK_HOSTPRESET_RUN_PROG, 0755);
    }
    ~PresetStandin() {
        sh("rm -f " NLK_HOSTPRESET_RUN_PROG " && (mv " + saved_ + " " NLK_HOSTPRESET_RUN_PROG " 2>/dev/null || true)");
    }

private:
    const std::string saved_ = std::string(NLK_HOSTPRESET_RUN_PROG) + ".saved";
};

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
    const std::string values[] = {"-x", "-v", "-c", "-r", "-f /root/f", "-i id", "-t t", "-s s", "-u alice", "-p pw",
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
        {"-f /root/f -i id -t t", "ne", 4},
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
                   {"-f /root/f -i id", 4}, {"-i id -t t", 4},  {"", 4}};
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
        Out o = sh("env -i REMOTE_ADDR=192.0.2.12 " + std::string(otheruser::program()) + " " + c.ids + " /bin/sh -c '" +
                   request + "'");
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
    Out addr = sh(kAsWww + "REMOTE_ADDR=\"$(printf '1.2.3.4\\nforged')\" " QDX_PORTAL_RUN_PROG
                  " -v -u nosuchuser -p pw");
    EXPECT_NE(addr.err.find("Remote Address 1.2.3.4\\nforged: "), std::string::npos) << addr.err;
    EXPECT_EQ(addr.err.find("\nforged"), std::string::npos) << addr.err;
}

TEST_F(PortalRun, RunComposesAndRunsTheCommandFileAsRoot) {
    const std::string file = kCmdDir + "/x.COMMAND.1";
    standin("compose.cmd", "echo ran-as $(id -u)\n");
    Out o = sh(as_www("-f " + file + " -i dlg -t target -s sel"));
    EXPECT_EQ(o.status, 0) << text(o);
    EXPECT_EQ(o.out, "ran-as 0\n");
    // The builder writes the file through the runner's descriptor of it.
    const std::regex via("-f /proc/self/fd/[0-9]+ -i dlg -t target -s sel\n");
    EXPECT_TRUE(std::regex_match(compose_args(), via)) << compose_args();
    EXPECT_EQ(read_file(file), "echo ran-as $(id -u)\n");

    // -x: built, not run.
    sh("rm -f " + kStandin + "/compose.args " + file);
    Out x = sh(as_www("-x -f " + file + " -i dlg -t target"));
    EXPECT_EQ(x.status, 0) << text(x);
    EXPECT_EQ(x.out, "");
    EXPECT_TRUE(std::regex_match(compose_args(), std::regex("-f /proc/self/fd/[0-9]+ -i dlg -t target\n")))
        << compose_args();
    EXPECT_EQ(read_file(file), "echo ran-as $(id -u)\n");

    // The builder's status ends the request before anything runs.
    standin("compose.rc", "3");
    Out failed = sh(as_www("-f " + file + " -i dlg -t target"));
    EXPECT_EQ(failed.status, 3) << text(failed);
    EXPECT_EQ(failed.out, "");
}

// The identity program, the builder and the status-query client run as
// root on every id: the web
// server's user, whose id is the runner's real one, may signal the runner
// but neither of them (it could stop them halfway, and the runner waited).
// Each stand-in's probe asks, as www-data, to signal the stand-in and the
// runner above it; the status-query client's, to signal itself.
TEST_F(PortalRun, CallerCannotSignalTheRootPrograms) {
    const std::string file = kCmdDir + "/x.COMMAND.1";
    standin("compose.cmd", "echo ran\n");
    const std::string probe = kStandin + "/probe";
    write_file(probe, "#!/bin/sh -p\n"
                      "read -r _ _ _ runner _ < /proc/$PPID/stat\n"
                      "for who in \"program $PPID\" \"runner $runner\"; do\n"
                      "  if " + kAsWww + "/bin/kill -0 ${who#* } 2>/dev/null; then echo \"$1 ${who% *} signalled\"\n"
                      "  else echo \"$1 ${who% *} out of reach\"; fi\n"
                      "done\n");
    ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
    const Out o = sh(as_www("-f " + file + " -i dlg -t target"));
    sh("rm -f " + probe);
    EXPECT_EQ(o.status, 0) << text(o);
    EXPECT_EQ(o.out, "ran\n");
    EXPECT_EQ(read_file(kStandin + "/probe.out"),
              "identity program out of reach\nidentity runner signalled\n"
              "compose program out of reach\ncompose runner signalled\n");

    // The status-query client, which replaces the runner, likewise.
    {
        PresetStandin preset("if " + kAsWww + "/bin/kill -0 $$ 2>/dev/null; then echo preset signalled\n"
                             "else echo preset out of reach; fi\n");
        const Out q = sh(as_www("-m -n node2 -e cluster"));
        EXPECT_EQ(q.out, "preset out of reach\n") << text(q);
    }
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

// The local user nobody plants a directory named ".COMMAND." and links
// with command files' names to root's directories and files in /tmp; the
// web server's user then names root's secrets through them, in every mode
// that takes "-f", with a builder that would overwrite whatever it is
// given.  Nothing is shown, built, written or run.
TEST_F(PortalRun, PathTricksReachNothingOfRoots) {
    const std::string secrets[] = {QDX_SHADOW_FILE, NLK_KEY_MD5_AES, QDX_COOKIE_KEY_FILE};
    ASSERT_EQ(sh("mkdir -p $(dirname " NLK_KEY_MD5_AES ") && echo cluster-key > " NLK_KEY_MD5_AES
                 " && echo cookie-key > " QDX_COOKIE_KEY_FILE " && chmod 0400 " NLK_KEY_MD5_AES " " QDX_COOKIE_KEY_FILE
                 " && rm -rf /tmp/.COMMAND. /tmp/*.COMMAND.*")
                  .status,
              0);
    // /tmp as on any system: everyone's, sticky (the sandbox's own).
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    // A good command file, for the ways that reach it through a link.
    write_file(kCmdDir + "/good.COMMAND.1", "echo good\n");
    Out plant = sh(otheruser::command("nobody", "nogroup") + "sh -c '"
                   "mkdir /tmp/.COMMAND. && echo echo planted > /tmp/.COMMAND./p.COMMAND.1 && "
                   "ln -s /etc /tmp/x.COMMAND.d && ln -s $(dirname " QDX_COOKIE_KEY_FILE ") /tmp/k.COMMAND.d && "
                   "ln -s " + kCmdDir + " /tmp/c.COMMAND.d && ln -s " QDX_SHADOW_FILE " /tmp/s.COMMAND.1 && "
                   "ln -s " QDX_COOKIE_KEY_FILE " /tmp/w.COMMAND.1 && mkfifo /tmp/f.COMMAND.1'");
    ASSERT_EQ(plant.status, 0) << text(plant);
    // A hard link to a root-only file, made by root (the kernel keeps
    // nobody from making one); the file itself in a directory of root's on
    // the same file system.
    const std::string own = fresh_dir("/tmp/qdx_secret.XXXXXX");
    ASSERT_FALSE(own.empty());
    const std::string secret = own + "/secret";
    write_file(secret, "secret\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(link(secret.c_str(), "/tmp/h.COMMAND.1"), 0);
    const std::string before = sh("md5sum " QDX_SHADOW_FILE " " NLK_KEY_MD5_AES " " QDX_COOKIE_KEY_FILE).out;
    standin("compose.cmd", "overwritten by the builder\n");
    const char *paths[] = {
        "/tmp/.COMMAND./../../etc/shadow",
        "/tmp/.COMMAND./../.." QDX_COOKIE_KEY_FILE,
        "/tmp/x.COMMAND.d/shadow",
        "/tmp/k.COMMAND.d/key_md5_aes",
        "/tmp/k.COMMAND.d/portal_cookie_key",
        "/tmp/k.COMMAND.d/new.COMMAND.1",
        "/tmp/x.COMMAND.d/new.COMMAND.1",
        "/tmp/c.COMMAND.d/good.COMMAND.1",
        "/tmp/.COMMAND./p.COMMAND.1",
        "/tmp/.COMMAND./new.COMMAND.1",
        "/tmp/s.COMMAND.1",
        "/tmp/w.COMMAND.1",
        "/tmp/h.COMMAND.1",
        "/tmp/f.COMMAND.1",
        "/proc/1/root/srv/qdx_cmds/good.COMMAND.1",
        "/proc/self/root/srv/qdx_cmds/new.COMMAND.1",
        "/dev/fd/../../srv/qdx_cmds/good.COMMAND.1",
        "/srv/qdx_cmds/../qdx_cmds/good.COMMAND.1",
        "srv/qdx_cmds/good.COMMAND.1",
        "/srv/qdx_cmds/",
    };
    const char *modes[] = {"-C", "", "-x"};
    for (const char *path : paths) {
        for (const char *mode : modes) {
            const std::string args = std::string(mode) + " -f '" + path + "' -i dlg -t target";
            SCOPED_TRACE(args);
            sh("rm -f " + kStandin + "/compose.args");
            Out o = sh(as_www(args));
            EXPECT_EQ(o.status, 255) << text(o);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(compose_args(), "");
        }
    }
    EXPECT_EQ(sh("md5sum " QDX_SHADOW_FILE " " NLK_KEY_MD5_AES " " QDX_COOKIE_KEY_FILE).out, before);
    const std::string key_dir = std::string(QDX_COOKIE_KEY_FILE).substr(0, std::string(QDX_COOKIE_KEY_FILE).rfind('/'));
    for (const std::string &name :
         {std::string("/etc/new.COMMAND.1"), std::string("/tmp/.COMMAND./new.COMMAND.1"), key_dir + "/new.COMMAND.1"})
        EXPECT_NE(access(name.c_str(), F_OK), 0) << name;
    EXPECT_EQ(read_file(kCmdDir + "/good.COMMAND.1"), "echo good\n");
    // A name holding shell text and a newline is a name like any other: the
    // file is built and run, its name never reaches a shell.
    standin("compose.cmd", "echo built\n");
    Out named = sh(as_www("-f \"$(printf '" + kCmdDir + "/$(id>&2);\\n`id>&2`|id.COMMAND.1')\" -i dlg -t target"));
    EXPECT_EQ(named.status, 0) << text(named);
    EXPECT_EQ(named.out, "built\n");
    EXPECT_EQ(named.err.find("uid="), std::string::npos) << named.err;
    // The refusal names the request's path in the log.
    Out o = sh(as_www("-C -f /tmp/x.COMMAND.d/shadow -i dlg -t target"));
    EXPECT_NE(o.err.find("Cannot cat non-COMMAND file '/tmp/x.COMMAND.d/shadow'"), std::string::npos) << o.err;
    Out r = sh(as_www("-f /tmp/c.COMMAND.d/good.COMMAND.1 -i dlg -t target"));
    EXPECT_NE(r.err.find("Refusing command file '/tmp/c.COMMAND.d/good.COMMAND.1'"), std::string::npos) << r.err;
    sh("rm -rf /tmp/.COMMAND. /tmp/*.COMMAND.* " + own);
}

// The web server's user sets, one at a time, every variable through which a
// shell, the loader or the C library would run or read something of its
// own.  None of them reaches a program the runner starts as root (the
// identity program, the builder, the command, the preset-command client),
// and nothing of the user's runs.
TEST_F(PortalRun, CallersEnvironmentReachesNoRootProgram) {
    // The user's own code: a shell function file, start-up files, a library
    // directory, a program directory, all www-data's, in a fresh directory
    // made for it; what ran of it would write into root's home.
    const std::string base = fresh_dir("/tmp/qdx_www.XXXXXX");
    ASSERT_FALSE(base.empty());
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    const std::string own = base + "/own";
    const std::string proof = "/root/qdx_www_ran";
    Out made = sh(hostileenv::plant(own, "qdx_helper", proof, "www-data:www-data"));
    ASSERT_EQ(made.status, 0) << text(made);
    // A status-query client that only reports its environment.
    PresetStandin preset("env >> " + kStandin + "/preset.env\n");
    // The command calls a helper that no directory of the fixed PATH holds.
    standin("compose.cmd", "env >> " + kStandin + "/command.env\nqdx_helper\ntrue\n");
    const std::string m = "qdxcaller";
    std::vector<hostileenv::Var> vars = hostileenv::variables(own, m, proof);
    vars.push_back({"NLSPATH", own + "/%N" + m});
    vars.push_back({"TZ", ":" + own + "/" + m});
    for (const hostileenv::Var &v : vars) {
        SCOPED_TRACE(v.name);
        sh("rm -f " + proof + " " + kStandin + "/*.env");
        const std::string env = std::string(v.name) + "='" + v.value + "'";
        Out run = sh(as_www("-f " + kCmdDir + "/env.COMMAND.1 -i dlg -t target", env));
        EXPECT_EQ(run.status, 0) << text(run);
        Out query = sh(as_www("-m -n node2 -e cluster", env));
        EXPECT_EQ(query.status, 0) << text(query);
        EXPECT_NE(access(proof.c_str(), F_OK), 0) << read_file(proof);
        for (const char *child : {"identity", "compose", "command", "preset"}) {
            const std::string seen = read_file(kStandin + "/" + child + ".env");
            EXPECT_NE(seen.find("PLATFORM=__LINUX__\n"), std::string::npos) << child << ":\n" << seen;
            EXPECT_EQ(seen.find(v.value), std::string::npos) << child << ":\n" << seen;
            EXPECT_EQ(seen.find(m), std::string::npos) << child << ":\n" << seen;
        }
    }
    // The request's variables do reach them.
    sh("rm -f " + kStandin + "/*.env");
    EXPECT_EQ(sh(as_www("-f " + kCmdDir + "/env.COMMAND.1 -i dlg -t target", "ACCEPTED_USERS=alice")).status, 0);
    EXPECT_NE(read_file(kStandin + "/command.env").find("ACCEPTED_USERS=alice\n"), std::string::npos);
    EXPECT_NE(read_file(kStandin + "/command.env").find("REMOTE_ADDR=192.0.2.12\n"), std::string::npos);
    sh("rm -rf " + base + " " + proof);
}

// Whether root may raise a hard resource limit here (a container may hold
// back the capability): a lowered hard limit is then lifted, else refused.
bool root_raises_hard_limits() {
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit low{1 << 20, 1 << 20}, high{RLIM_INFINITY, RLIM_INFINITY};
        _exit(setrlimit(RLIMIT_FSIZE, &low) == 0 && setrlimit(RLIMIT_FSIZE, &high) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether this kernel has memory-deny-write-execute (tried in a child,
// since nothing takes it back).
bool kernel_has_mdwe() {
    pid_t pid = fork();
    if (pid == 0) _exit(prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0UL, 0UL, 0UL) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Goes on in a child of this process, which then ends with the child's
// status: what the child goes on to start is a child of the process that
// made the settings before (its timer slack falls back to theirs).
bool go_on_in_a_child() {
    pid_t pid = fork();
    if (pid != 0) {
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) _exit(126);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return true;
}

// One CPU this process may use: the lowest.
int first_allowed_cpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return -1;
}

// The web server's user starts the runner with small resource limits, with
// signals ignored or blocked, and with scheduling of its own (nice 19, the
// idle scheduling and I/O classes, a time slice of 50 ms and a utilization
// ceiling, one CPU, memory bound to one node, out-of-memory score
// adjustment 1000, the 2.6 personality, a timer slack of 2 s, a session at autogroup
// nice 19, huge pages off, the time-stamp counter fatal, early
// machine-check kills, speculation off, a child subreaper), or from a
// session keyring of its own.  None of it reaches the builder or the root
// shell: the builder writes the whole command (a file-size limit with
// SIGXFSZ ignored once left only its first bytes, and the shell ran them as
// root), the command runs to its end, and the root shell gets every signal
// and root's own limits and scheduling, as with a caller that changed
// nothing, in a session of its own (where the dynamic loader reads the
// time-stamp counter, a caller that made it fatal kills the runner at its
// start instead: nothing is built or run), and the caller cannot read the
// keys it adds.  A hard limit the runner cannot lift, a blocked signal left
// pending, or a setting no process can take back (memory-deny-write-execute,
// no-new-privileges), refuses the request before anything is built, in one
// whole line (a 16 KiB stack once ended it in its printing, a file-size
// limit cut the line, a pending signal ended it unheard).
TEST_F(PortalRun, CallersLimitsAndSignalsReachNoRootProgram) {
    // In root's home, which the command's first bytes alone would also
    // reach ("echo ran > /root/qdx_lim").
    const std::string proof = "/root/qdx_limits_proof_of_the_whole_command";
    const std::string file = kCmdDir + "/l.COMMAND.1";
    const std::string ran = "echo ran > " + proof + "\n";
    // The command's own CPU time, read by the shell itself: past 1.2 s.
    const std::string burn =
        "while read -r a b c d e f g h i j k l m ut st rest < /proc/$$/stat; (( ut + st < 120 )); do :; done\n";
    struct Limit {
        int resource;
        rlim_t soft, hard;  // RLIM_INFINITY: left as it is
    };
    struct Row {
        const char *name;
        std::vector<Limit> limits;
        std::vector<int> ignored, blocked;
        std::string command;
        std::string out;  // what the command prints
        bool runs;        // else refused: nothing built or run
        std::vector<int> pending = {};  // raised once blocked: left pending
        const char *refusal = "";       // refused: what its one line says
    };
    // The runner started with the row's settings and, when given, the
    // caller's further ones (false: they could not be made).
    auto launch = [&](const Row &r, const std::function<bool()> &caller = {}) {
        sh("rm -f " + file + " /root/qdx_l* " + kStandin + "/compose.args");
        standin("compose.cmd", r.command);
        standin("compose.signals", "");
        return launch_as_www({"-f", file, "-i", "dlg", "-t", "target"}, [&] {
            for (const Limit &l : r.limits) {
                struct rlimit rl;
                getrlimit(l.resource, &rl);
                rl.rlim_cur = l.soft;
                if (l.hard != RLIM_INFINITY) rl.rlim_max = l.hard;
                if (setrlimit(l.resource, &rl) != 0) _exit(121);
            }
            if (caller && !caller()) _exit(125);
            for (int sig : r.ignored) signal(sig, SIG_IGN);
            sigset_t block;
            sigemptyset(&block);
            for (int sig : r.blocked) sigaddset(&block, sig);
            sigprocmask(SIG_BLOCK, &block, nullptr);
            for (int sig : r.pending) raise(sig);
        });
    };
    // What the builder was started with: its blocked and ignored signals.
    // The root shell unblocks every signal when it starts (ksh does), so a
    // blocked signal handed over shows in the builder, which keeps its mask.
    const std::string builder_signals = kStandin + "/compose.signals";
    // The process flags /proc does not show, read by a program the root
    // shell starts (which inherits them).
    const std::string probe = kStandin + "/probe";
    ASSERT_EQ(sh("install -m 0755 " PROCESS_PROBE_BIN " " + probe).status, 0);
    const bool autogroups = access("/proc/self/autogroup", F_OK) == 0;
    // What the root shell has: its signals, CPU set, limits, nice value and
    // scheduling class, whether it leads its own session, the nice value of
    // its autogroup, its memory policy, timer slack, huge pages, score
    // adjustment and personality, each read by the
    // shell itself from its own files with its built-in "read" (a child
    // such as grep would see the mask the shell sets around its fork, every
    // signal blocked at that instant), and its I/O class and the release
    // its programs are told, which every child inherits; and who adopts
    // what the root command leaves behind (read to the end: the orphan
    // holds the pipe until it has told).
    const std::string settings =
        "while IFS= read -r l; do case $l in SigBlk:*|SigIgn:*|Cpus_allowed_list:*|THP_enabled:*) "
        "print -r -- \"$l\";; esac; done < /proc/$$/status\n"
        "while IFS= read -r l; do case $l in 'Max processes '*|'Max pending signals '*|'Max locked memory '*|"
        "'Max msgqueue size '*|'Max nice priority '*|'Max realtime priority '*|'Max core file size '*|"
        "'Max realtime timeout '*|'Max file locks '*|'Max resident set '*) print -r -- \"$l\";; esac; "
        "done < /proc/$$/limits\n"
        "read -r -A f < /proc/$$/stat; print -r -- \"nice ${f[18]} policy ${f[40]}\"\n"
        "print -r -- \"session leader $(( f[5] == $$ ))\"\n"
        "if [ -e /proc/$$/autogroup ]; then read -r v < /proc/$$/autogroup; print -r -- \"autogroup nice ${v##* }\"; "
        "fi\n"
        "if [ -e /proc/$$/numa_maps ]; then read -r a v b < /proc/$$/numa_maps; print -r -- \"memory policy $v\"; fi\n"
        "if [ -e /proc/$$/loginuid ]; then read -r v < /proc/$$/loginuid; print -r -- \"loginuid $v\"; fi\n"
        "for n in 0 1 2; do while IFS= read -r l; do case $l in flags:*) print -r -- \"fd $n $l\";; esac; done "
        "< /proc/$$/fdinfo/$n; done\n"
        "read -r v < /proc/$$/timerslack_ns; print -r -- \"timerslack_ns $v\"\n"
        "read -r v < /proc/$$/oom_score_adj; print -r -- \"oom_score_adj $v\"\n"
        "read -r v < /proc/$$/personality; print -r -- \"personality $v\"\n"
        "print -r -- \"io $(ionice -p $$)\"\n"
        "print -r -- \"release $(uname -r)\"\n" +
        probe + " shell flags\n" + probe + " shell sched\n" + probe + " shell orphan $PPID | while IFS= read -r l; do print -r -- \"$l\"; done\n" +
        ran;
    // With no settings of the caller's: the reference, root's own.
    const Out plain = launch({"no settings", {}, {}, {}, settings, "", true});
    ASSERT_EQ(plain.status, 0) << text(plain);
    for (const char *line : {"SigIgn:\t", "Max processes", "Max core file size        0 ", "Max realtime timeout",
                             "nice 0 policy 0\n", "oom_score_adj 0\n", "personality 00000000\n", "io ",
                             "session leader 1\n", "timerslack_ns 50000\n", "THP_enabled:\t", "shell tsc ",
                             "shell mce ", "shell slice ", "shell orphan adopted elsewhere\n"})
        ASSERT_NE(plain.out.find(line), std::string::npos) << line << " in\n" << plain.out;
    ASSERT_EQ(plain.out.find("release 2.6."), std::string::npos) << plain.out;
    if (autogroups) {
        ASSERT_NE(plain.out.find("autogroup nice 0\n"), std::string::npos) << plain.out;
    }
    if (access("/proc/self/numa_maps", F_OK) == 0) {
        ASSERT_NE(plain.out.find("memory policy default\n"), std::string::npos) << plain.out;
    }
    const std::string plain_builder = read_file(builder_signals);
    ASSERT_NE(plain_builder.find("SigBlk:\t"), std::string::npos) << plain_builder;
    // Started from a caller blocking nothing, the builder blocks nothing:
    // the runner itself hands no signal over blocked.
    EXPECT_NE(plain_builder.find("SigBlk:\t0000000000000000\n"), std::string::npos) << plain_builder;
    const bool lifts_hard = root_raises_hard_limits();
    // The process limit stays above what the web server's user may run
    // elsewhere at the same time: the kernel checks it against every
    // process of that user when the caller takes its identity.
    constexpr rlim_t kFewProcesses = 2000;
    const std::vector<Limit> lowered = {{RLIMIT_NPROC, kFewProcesses, RLIM_INFINITY},
                                        {RLIMIT_MEMLOCK, 0, RLIM_INFINITY},
                                        {RLIMIT_SIGPENDING, 1, RLIM_INFINITY},
                                        {RLIMIT_MSGQUEUE, 0, RLIM_INFINITY},
                                        {RLIMIT_NICE, 0, 0},
                                        {RLIMIT_RTPRIO, 0, 0},
                                        {RLIMIT_RTTIME, 1000, RLIM_INFINITY},
                                        {RLIMIT_LOCKS, 1, RLIM_INFINITY},
                                        {RLIMIT_RSS, 4096, RLIM_INFINITY}};
    const std::vector<Limit> lowered_hard = {{RLIMIT_NPROC, kFewProcesses, kFewProcesses},
                                             {RLIMIT_MEMLOCK, 0, 0},
                                             {RLIMIT_SIGPENDING, 1, 1},
                                             {RLIMIT_MSGQUEUE, 0, 0},
                                             {RLIMIT_CORE, 0, 0},
                                             {RLIMIT_RTTIME, 1000, 1000},
                                             {RLIMIT_LOCKS, 1, 1},
                                             {RLIMIT_RSS, 4096, 4096}};
    // Each below its floor, and the stack too small for the runner's
    // messages through the C library's printing (a kilobytes' buffer on the
    // stack), though not for the loader.
    constexpr rlim_t kSmallStack = 16 << 10;
    const std::vector<Limit> below_floors = {{RLIMIT_FSIZE, 24, 24},
                                             {RLIMIT_CPU, 10, 10},
                                             {RLIMIT_DATA, 64 << 20, 64 << 20},
                                             {RLIMIT_AS, 256 << 20, 256 << 20},
                                             {RLIMIT_STACK, kSmallStack, kSmallStack},
                                             {RLIMIT_NOFILE, 8, 8}};
    const char *not_lifted = "cannot set its own resource limits";
    const Row rows[] = {
        {"process, core, locked memory, signal, queue, priority, real-time, lock and resident limits", lowered, {},
         {}, settings, plain.out, true},
        {"core files unlimited", {{RLIMIT_CORE, RLIM_INFINITY, RLIM_INFINITY}}, {}, {}, settings, plain.out, true},
        {"hard process, locked memory, signal, queue, real-time, lock and resident limits", lowered_hard, {}, {},
         settings, plain.out, lifts_hard, {}, not_lifted},
        {"file-size limit, SIGXFSZ ignored", {{RLIMIT_FSIZE, 24, RLIM_INFINITY}}, {SIGXFSZ}, {}, ran, "", true},
        {"CPU-time limit", {{RLIMIT_CPU, 1, RLIM_INFINITY}}, {}, {}, burn + ran, "", true},
        {"descriptor limit", {{RLIMIT_NOFILE, 8, RLIM_INFINITY}}, {}, {}, ran, "", true},
        {"hard file-size limit, SIGXFSZ ignored", {{RLIMIT_FSIZE, 24, 24}}, {SIGXFSZ}, {}, ran, "", lifts_hard, {},
         not_lifted},
        {"hard stack limit 16 KiB", {{RLIMIT_STACK, kSmallStack, kSmallStack}}, {}, {}, ran, "", lifts_hard, {},
         not_lifted},
        {"hard file-size, CPU-time, data, address-space, stack and descriptor limits below their floors",
         below_floors, {}, {}, ran, "", lifts_hard, {}, not_lifted},
        {"signals ignored and blocked", {}, {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGCHLD, SIGXFSZ},
         {SIGTERM, SIGHUP, SIGUSR1}, settings, plain.out, true},
        // Sent to the caller before the runner started, and never to be
        // delivered to it: the request is refused, and says why.
        {"a blocked signal left pending", {}, {}, {SIGUSR2}, settings, "", false, {SIGUSR2},
         "refused: the caller left SIGUSR2 pending"},
        // One a process ignores unless it asks for it: nothing to refuse.
        {"a blocked SIGCHLD left pending", {}, {}, {SIGCHLD}, settings, plain.out, true, {SIGCHLD}},
    };
    // A refusal is one whole line.
    auto one_line = [](const std::string &err) {
        return !err.empty() && err.back() == '\n' && std::count(err.begin(), err.end(), '\n') == 1;
    };
    auto check = [&](const Row &r, const Out &o) {
        if (r.runs) {
            EXPECT_EQ(o.status, 0) << text(o);
            EXPECT_EQ(o.out, r.out) << text(o);
            // The whole command was built and run.
            EXPECT_EQ(read_file(file), r.command);
            EXPECT_EQ(read_file(proof), "ran\n");
            EXPECT_EQ(read_file(builder_signals), plain_builder);
        } else {
            EXPECT_EQ(o.status, 255) << text(o);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(compose_args(), "");
            EXPECT_NE(access(file.c_str(), F_OK), 0);
        }
        // Nothing but the command ran (its first bytes would have written
        // a file of a shorter name).
        EXPECT_EQ(sh("ls /root | grep '^qdx_l' | grep -vx " + proof.substr(6)).out, "");
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const Out o = launch(r);
        check(r, o);
        if (!r.runs) {
            EXPECT_TRUE(one_line(o.err)) << text(o);
            EXPECT_NE(o.err.find(r.refusal), std::string::npos) << text(o);
        }
    }
    // A stack too small for the dynamic loader to start a program (one
    // page, and in it the arguments and the environment): the runner dies
    // before its own code, and nothing is built or run.  Where the loader
    // did start it, it is a limit below its floor as any other.
    {
        constexpr rlim_t kTinyStack = 4 << 10;
        const Row tiny = {"hard stack limit 4 KiB", {{RLIMIT_STACK, kTinyStack, kTinyStack}}, {}, {}, ran, "",
                          lifts_hard, {}, not_lifted};
        SCOPED_TRACE(tiny.name);
        const Out o = launch(tiny);
        if (o.status == -1) {
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(compose_args(), "");
            EXPECT_NE(access(file.c_str(), F_OK), 0);
            EXPECT_NE(access(proof.c_str(), F_OK), 0);
        } else {
            check(tiny, o);
            if (!tiny.runs) {
                EXPECT_TRUE(one_line(o.err)) << text(o);
            }
        }
    }
    // Limits the runner cannot lift, with its standard error a file, as the
    // web server's log is: no-new-privileges leaves the runner the caller's
    // user, and where root may not raise a hard limit, neither may the
    // runner.  The refusal is one whole line, or, where a file-size limit
    // leaves no room for it, nothing at all (a cut line would run into the
    // server's next one); the runner ends 255 either way.
    const std::string log_dir = fresh_dir("/tmp/qdx_www_log.XXXXXX");
    ASSERT_FALSE(log_dir.empty());
    ASSERT_EQ(sh("chown " QDX_WEB_USER ":" QDX_WEB_GROUP " " + log_dir).status, 0);
    const std::string error_log = log_dir + "/error.log";
    auto log_to_file = [&] {
        const int fd = open(error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        return fd >= 0 && dup2(fd, 2) == 2;
    };
    auto no_new_privileges = [] { return prctl(PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL) == 0; };
    const struct {
        const char *name;
        std::vector<Limit> limits;
        bool no_new_privileges, to_file, runs;
        const char *says;  // the refusal's line, or nullptr: nothing
    } unlifted[] = {
        {"no-new-privileges, file-size limit 24 bytes, the log a file", {{RLIMIT_FSIZE, 24, RLIM_INFINITY}}, true,
         true, false, "refused: the caller set no-new-privileges"},
        {"no-new-privileges, hard file-size limit 24 bytes, the log a file", {{RLIMIT_FSIZE, 24, 24}}, true, true,
         false, nullptr},
        {"hard file-size limit 24 bytes, the log a file", {{RLIMIT_FSIZE, 24, 24}}, false, true, lifts_hard, nullptr},
        {"no-new-privileges, hard stack limit 16 KiB", {{RLIMIT_STACK, kSmallStack, kSmallStack}}, true, false,
         false, "refused: the caller set no-new-privileges"},
        {"no-new-privileges, every limit below its floor", below_floors, true, false, false,
         "refused: the caller set no-new-privileges"},
    };
    for (const auto &u : unlifted) {
        SCOPED_TRACE(u.name);
        sh("rm -f " + error_log);
        const Row row = {u.name, u.limits, {}, {}, ran, "", u.runs};
        const Out o = launch(row, [&] {
            return (!u.no_new_privileges || no_new_privileges()) && (!u.to_file || log_to_file());
        });
        check(row, o);
        const std::string err = u.to_file ? read_file(error_log) : o.err;
        if (u.runs || u.says == nullptr) {
            EXPECT_EQ(err, "") << text(o);
        } else {
            EXPECT_TRUE(one_line(err)) << err;
            EXPECT_NE(err.find(u.says), std::string::npos) << err;
        }
    }
    sh("rm -rf " + log_dir);
    // The caller's scheduling, each as the web server's user may set it
    // for itself (a lower nice value, a score adjustment below its own or
    // a class out of idle it may not take back).
    const int cpu = first_allowed_cpu();
    ASSERT_GE(cpu, 0);
    constexpr long kIoprioWhoProcess = 1, kIoprioIdle = 3L << 13;
    auto nice19 = [] { return setpriority(PRIO_PROCESS, 0, 19) == 0; };
    auto idle_class = [] {
        struct sched_param p{};
        return sched_setscheduler(0, SCHED_IDLE, &p) == 0;
    };
    auto idle_io = [&] { return syscall(SYS_ioprio_set, kIoprioWhoProcess, 0L, kIoprioIdle) == 0; };
    auto one_cpu = [&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        return sched_setaffinity(0, sizeof set, &set) == 0;
    };
    auto first_victim = [] {
        const int fd = open("/proc/self/oom_score_adj", O_WRONLY);
        const bool done = fd >= 0 && write(fd, "1000", 4) == 4;
        if (fd >= 0) close(fd);
        return done;
    };
    auto old_kernel = [] { return personality(static_cast<unsigned long>(UNAME26) | WHOLE_SECONDS | STICKY_TIMEOUTS) != -1; };
    // The slack set before the fork that starts the runner: what a process
    // gets when it asks for the default slack.
    auto slow_timers = [] { return prctl(PR_SET_TIMERSLACK, 2000000000UL, 0UL, 0UL, 0UL) == 0 && go_on_in_a_child(); };
    // A session of its own first (the caller may lead one already): the
    // test's own stays as it is.
    auto session_nice19 = [&] {
        if (!autogroups) return true;
        const bool own = getsid(0) == getpid() || setsid() >= 0;
        const int fd = own ? open("/proc/self/autogroup", O_WRONLY) : -1;
        const bool done = fd >= 0 && write(fd, "19", 2) == 2;
        if (fd >= 0) close(fd);
        return done;
    };
    auto no_huge_pages = [] { return prctl(PR_SET_THP_DISABLE, 1UL, 0UL, 0UL, 0UL) == 0; };
    // On a machine without the counter's switch there is nothing to hand over.
    auto tsc_fatal = [] { return prctl(PR_SET_TSC, PR_TSC_SIGSEGV, 0UL, 0UL, 0UL) == 0 || errno == EINVAL; };
    // Where the dynamic loader reads the counter as it starts a program (it
    // times its own start) and the processor honours the switch, no program
    // linked against it starts with the counter fatal: the runner then dies
    // before its first line, and nothing of root's runs at all.
    const bool tsc_kills_starts = [&] {
        pid_t pid = fork();
        if (pid == 0) {
            if (!tsc_fatal()) _exit(125);
            execl("/bin/true", "true", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
    }();
    auto early_mce_kill = [] { return prctl(PR_MCE_KILL, PR_MCE_KILL_SET, PR_MCE_KILL_EARLY, 0UL, 0UL) == 0; };
    // Speculation the caller turned off for good, where the kernel lets a
    // process choose (elsewhere there is nothing to hand over).  No process
    // turns it back on: it reaches the root programs, which only run
    // slower for it.
    auto no_speculation = [] {
        for (unsigned long which : {PR_SPEC_STORE_BYPASS, PR_SPEC_INDIRECT_BRANCH})
            prctl(PR_SET_SPECULATION_CTRL, which, PR_SPEC_FORCE_DISABLE, 0UL, 0UL);
        return true;
    };
    // The caller adopts its descendants' orphans: set on the process that
    // becomes the runner, the flag outlives the exec; set on the runner's
    // parent, it is out of the runner's reach, and the caller adopts what
    // the root command leaves behind (not shown here).
    auto reaper = [] { return prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0; };
    auto reaper_above = [&] { return reaper() && go_on_in_a_child(); };
    // A time slice of its own and, where the kernel has them, utilization
    // clamps, set with sched_setattr in the class the caller already had:
    // setting that class again left both.
    auto own_slice = [] {
        schedattr::Attr attr;
        attr.policy = SCHED_OTHER;
        // The nice value the caller has: one started under a higher one
        // may not lower it.
        errno = 0;
        attr.nice = getpriority(PRIO_PROCESS, 0);
        if (errno != 0) return false;
        attr.runtime = 50000000;
        attr.flags = schedattr::kFlagUtilClamp;
        attr.util_max = 100;
        if (schedattr::set(attr) == 0) return true;
        attr.flags = 0;
        attr.util_max = 0;
        return schedattr::set(attr) == 0;
    };
    // Memory bound to node 0 (a kernel without NUMA has no policy to hand
    // over).
    auto memory_on_node0 = [] {
        constexpr int kMpolBind = 2;
        const unsigned long node0 = 1;
        return syscall(SYS_set_mempolicy, kMpolBind, &node0, 8 * sizeof node0) == 0 || errno == ENOSYS;
    };
    // The C library's own signals, which its sigaction refuses to change,
    // ignored through the kernel's call (its layout: handler, flags,
    // restorer, mask).
    auto libc_signals_ignored = [] {
        const struct {
            void (*handler)(int);
            unsigned long flags;
            void (*restorer)();
            std::uint64_t mask;
        } ign{SIG_IGN, 0, nullptr, 0};
        for (int sig : {32, 33})
            if (syscall(SYS_rt_sigaction, sig, &ign, nullptr, sizeof ign.mask) != 0) return false;
        return true;
    };
    // An audit login id of the caller's choosing, which a process whose id
    // is unset may set once (where the caller's is set already, or the
    // kernel keeps none, there is nothing to hand over).
    auto chosen_login = [] {
        const int fd = open("/proc/self/loginuid", O_WRONLY);
        if (fd < 0) return true;
        const bool done = write(fd, "2001", 4) == 4 || errno == EPERM;
        close(fd);
        return done;
    };
    // The standard descriptors non-blocking: a root program's write to a
    // full pipe failed at once.
    auto nonblocking = [] {
        for (int fd = 0; fd <= 2; ++fd)
            if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return false;
        return true;
    };
    const struct {
        const char *name;
        std::function<bool()> caller;
        bool killed_at_start = false;  // the runner dies before its first line
    } callers[] = {
        {"an audit login id of its own", chosen_login},
        {"standard descriptors non-blocking", nonblocking},
        {"nice 19", nice19},
        {"idle scheduling class", idle_class},
        {"idle I/O class", idle_io},
        {"one CPU", one_cpu},
        {"out-of-memory score adjustment 1000", first_victim},
        {"2.6 personality, whole seconds, sticky time-outs", old_kernel},
        {"timer slack 2 s", slow_timers},
        {"a session at autogroup nice 19", session_nice19},
        {"transparent huge pages off", no_huge_pages},
        {"time-stamp counter fatal", tsc_fatal, tsc_kills_starts},
        {"early machine-check kills", early_mce_kill},
        {"speculation force-disabled", no_speculation},
        {"the runner started as a child subreaper", reaper},
        {"a child subreaper above the runner", reaper_above},
        {"a time slice of 50 ms and a utilization ceiling", own_slice},
        {"memory bound to node 0", memory_on_node0},
        {"signals 32 and 33 ignored through the kernel's call", libc_signals_ignored},
        {"all of them", [&] {
             // The slice first: at nice 19 or in the idle class the
             // caller may not set nice 0 or its class again.
             return own_slice() && nice19() && idle_class() && idle_io() && one_cpu() && first_victim() &&
                    old_kernel() && session_nice19() && no_huge_pages() && (tsc_kills_starts || tsc_fatal()) &&
                    early_mce_kill() && no_speculation() && memory_on_node0() && libc_signals_ignored() &&
                    chosen_login() && nonblocking() && reaper() &&
                    slow_timers() && reaper();
         }},
    };
    const Row scheduled = {"scheduling", {}, {}, {}, settings, plain.out, true};
    for (const auto &c : callers) {
        SCOPED_TRACE(c.name);
        const Out o = launch(scheduled, c.caller);
        if (c.killed_at_start) {
            // Nothing built, nothing run.
            EXPECT_EQ(o.status, -1) << text(o);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(compose_args(), "");
            EXPECT_NE(access(file.c_str(), F_OK), 0);
            EXPECT_NE(access(proof.c_str(), F_OK), 0);
            continue;
        }
        check(scheduled, o);
    }
    // Settings no process takes back: refused, one line naming it.
    struct Kept {
        const char *name;
        std::function<bool()> caller;
    };
    std::vector<Kept> kept = {
        {"no-new-privileges", [] { return prctl(PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL) == 0; }}};
    if (kernel_has_mdwe())
        kept.push_back({"memory-deny-write-execute",
                        [] { return prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0UL, 0UL, 0UL) == 0; }});
    const Row refused = {"refused", {}, {}, {}, settings, "", false};
    for (const Kept &k : kept) {
        SCOPED_TRACE(k.name);
        const Out o = launch(refused, k.caller);
        check(refused, o);
        EXPECT_NE(o.err.find(std::string("refused: the caller set ") + k.name), std::string::npos) << text(o);
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << text(o);
    }
    // What the caller hands over that the C library and the kernel keep
    // from the usual calls: the C library's own signals (32 and 33, which
    // its sigaddset and sigprocmask refuse) blocked and left pending, and
    // interval timers left armed, their signal ignored so that it cannot
    // end the caller first.  A pending one refuses the request in one line;
    // a timer ends neither the runner nor the command (once the runner's
    // signals were back to their defaults, its next expiry ended it: no
    // line, and the command cut).
    auto libc_signal_pending = [](int sig) {
        return [sig] {
            const std::uint64_t set = std::uint64_t{1} << (sig - 1);
            return syscall(SYS_rt_sigprocmask, SIG_BLOCK, &set, nullptr, sizeof set) == 0 &&
                   syscall(SYS_tgkill, getpid(), gettid(), sig) == 0;
        };
    };
    // The CPU-time timers go on every millisecond of the runner's own time;
    // the real-time one expires once, 0.1 s on (an expiry its ignored
    // signal drops is not followed by the next), and the command ends once
    // the runner, its parent, has outlived that by far.
    auto timer_armed = [](int which, int sig, suseconds_t first) {
        return [which, sig, first] {
            const struct itimerval t{{0, which == ITIMER_REAL ? 0 : 1000}, {0, first}};
            return signal(sig, SIG_IGN) != SIG_ERR && setitimer(which, &t, nullptr) == 0;
        };
    };
    const std::string outlive_the_timer =
        "read -r -A f < /proc/$PPID/stat\n"
        "while read -r up _ < /proc/uptime && (( ${up%.*}${up#*.} - f[21] < 40 )) && [ -e /proc/$PPID ]; do "
        "sleep 0.02; done\n" + ran;
    const struct {
        const char *name;
        std::function<bool()> caller;
        std::string command;
        const char *refusal;  // nullptr: runs
    } handed[] = {
        {"signal 32 blocked and left pending", libc_signal_pending(32), ran,
         "refused: the caller left signal 32 pending"},
        {"signal 33 blocked and left pending", libc_signal_pending(33), ran,
         "refused: the caller left signal 33 pending"},
        {"real-time interval timer", timer_armed(ITIMER_REAL, SIGALRM, 100000), outlive_the_timer, nullptr},
        {"virtual-time interval timer", timer_armed(ITIMER_VIRTUAL, SIGVTALRM, 1000), settings, nullptr},
        {"profiling interval timer", timer_armed(ITIMER_PROF, SIGPROF, 1000), settings, nullptr},
    };
    for (const auto &h : handed) {
        SCOPED_TRACE(h.name);
        const bool runs = h.refusal == nullptr;
        const Row row = {h.name, {}, {}, {}, h.command, runs && h.command == settings ? plain.out : "", runs,
                         {}, runs ? "" : h.refusal};
        const Out o = launch(row, h.caller);
        check(row, o);
        if (!runs) {
            EXPECT_TRUE(one_line(o.err)) << text(o);
            EXPECT_NE(o.err.find(row.refusal), std::string::npos) << text(o);
        }
    }
    // A key the root command adds to its session keyring is root's alone.
    // The caller starts the runner from a session keyring of its own, made
    // for the request (the test's own stays out of it), and once the
    // runner has ended looks there for the key and reads it: it finds none.
    auto reads_roots_key_after = [] {
        if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0) return false;
        const pid_t pid = fork();
        if (pid == 0) return true;
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) _exit(126);
        std::string seen;
        const long id = syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", "qdx_root_key", 0);
        if (id < 0) {
            seen = errno == ENOKEY ? "www-data finds no key\n" : "www-data cannot search its keyring\n";
        } else {
            char payload[64];
            const long n = syscall(SYS_keyctl, KEYCTL_READ, id, payload, sizeof payload);
            const size_t got = static_cast<size_t>(std::min<long>(n, sizeof payload));
            seen = n >= 0 ? "www-data reads " + std::string(payload, got) + "\n" : "www-data finds a key it cannot read\n";
        }
        // Standard output is the pipe to the test (no buffered output of
        // the test's own goes with it).
        if (write(1, seen.data(), seen.size()) < 0) _exit(126);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    };
    const Row keyed = {"session keyring", {}, {}, {}, probe + " shell key\n" + ran,
                       "shell key added\nwww-data finds no key\n", true};
    check(keyed, launch(keyed, reads_roots_key_after));
    sh("rm -f " + probe);
}

// The web server's user starts the runner with its file-creation mask 000,
// in a directory of its own, with descriptors of its own open (a file, a
// pipe) or with its standard error closed.  None of it reaches a program
// the runner starts as root: the identity program, the builder, the root
// shell's command and the status-query client each run with the mask 022,
// in "/", with no descriptor above 2 but the command file the runner hands
// on; the command's new file and directory are 0644 and 0755; the command
// file holds what the builder wrote and nothing else (a closed standard
// error once became the command file, and the builder's diagnostics went
// into the command).
TEST_F(PortalRun, CallersMaskDirectoryAndDescriptorsReachNoRootProgram) {
    const std::string probe = kStandin + "/probe", report = kStandin + "/probe.out";
    ASSERT_EQ(sh("install -m 0755 " PROCESS_PROBE_BIN " " + probe).status, 0);
    const std::string own = fresh_dir("/tmp/qdx_www_dir.XXXXXX");
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(sh("chown www-data:www-data " + own).status, 0);
    const std::string file = kCmdDir + "/p.COMMAND.1", made = kCmdDir + "/made";
    const std::string command = probe + " command >> " + report + "\n: > " + made + ".f\nmkdir " + made + ".d\n";
    PresetStandin preset(probe + " preset >> " + report + "\n");
    struct Row {
        const char *name;
        bool mask, dir, fds, no_stderr;
    };
    const Row rows[] = {
        {"mask 000", true, false, false, false},
        {"its own directory", false, true, false, false},
        {"descriptors of its own", false, false, true, false},
        {"standard error closed", false, false, false, true},
        {"all of them", true, true, true, true},
    };
    auto mode_of = [](const std::string &p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto settle = [&] {
            if (r.mask) umask(0);
            if (r.dir && chdir(own.c_str()) != 0) _exit(123);
            if (r.fds) {
                int held = open((own + "/held").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
                int p[2];
                if (held < 0 || pipe(p) != 0 || dup2(held, 7) < 0 || dup2(p[1], 200) < 0) _exit(124);
            }
            if (r.no_stderr) close(2);
        };
        sh("rm -rf " + report + " " + file + " " + made + ".*");
        standin("compose.cmd", command);
        Out run = launch_as_www({"-f", file, "-i", "dlg", "-t", "target"}, settle);
        EXPECT_EQ(run.status, 0) << text(run);
        EXPECT_EQ(read_file(file), command);
        EXPECT_EQ(mode_of(made + ".f"), 0644u);
        EXPECT_EQ(mode_of(made + ".d"), 0755u);
        Out query = launch_as_www({"-m", "-n", "node2", "-e", "cluster"}, settle);
        EXPECT_EQ(query.status, 0) << text(query);
        // Every program reported (the identity program once per request),
        // and each line says the runner's own settings.
        const std::string seen = read_file(report);
        std::map<std::string, int> reports;
        std::istringstream lines(seen);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string who, what, rest;
            words >> who >> what;
            std::getline(words >> std::ws, rest);
            if (what == "umask") {
                ++reports[who];
                EXPECT_EQ(rest, "0022") << line;
            } else if (what == "cwd") {
                EXPECT_EQ(rest, "/") << line;
            } else {
                EXPECT_EQ(what, "fd") << line;
                EXPECT_EQ(rest.substr(rest.find(' ') + 1), file) << line;
            }
        }
        const std::map<std::string, int> want = {{"identity", 2}, {"compose", 1}, {"command", 1}, {"preset", 1}};
        EXPECT_EQ(reports, want) << seen;
    }
    sh("rm -rf " + own + " " + made + ".* " + probe);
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
    // The identity program holds while identity.hold exists, so the
    // command line is read while it runs, however slow the machine.
    for (const std::string &form : {std::string("-v -u alice -p Sekr3tWord"), std::string("-vu alice -pSekr3tWord"),
                                    std::string("-u alice -vp Sekr3tWord")}) {
        SCOPED_TRACE(form);
        sh("rm -f " + kStandin + "/identity.env");
        standin("identity.hold", "");
        // Started as www-data in this process, which becomes the runner:
        // its command line is the runner's.
        const std::string cmd = "env -i REMOTE_ADDR=192.0.2.12 ACCEPTED_USERS=alice REQUIRE_AUTHENTICATION=1 "
                                QDX_PORTAL_RUN_PROG " " + form;
        const struct passwd *pw = getpwnam(QDX_WEB_USER);
        const struct group *gr = getgrnam(QDX_WEB_GROUP);
        ASSERT_TRUE(pw != nullptr && gr != nullptr);
        const otheruser::Ids www{pw->pw_uid, gr->gr_gid, {}};
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!otheruser::become(www)) _exit(126);
            execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        bool started = false;
        for (int i = 0; i < 3000 && !started; ++i) {
            started = access((kStandin + "/identity.env").c_str(), F_OK) == 0;
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(started) << "the identity program never started";
        const std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        sh("rm -f " + kStandin + "/identity.hold");
        EXPECT_NE(cmdline.find("portal_run"), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find("Sekr3t"), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find("ekr3tWord"), std::string::npos) << cmdline;
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

}  // namespace
