// standins_install in the sandbox: it puts in place what is missing, keeps
// every program that is there (the node's mail command above all), makes a
// missing mail spool as Debian does, leaves alone (and names) directories
// and files that are not root's own, and a second run changes nothing.
// The mail stand-in it puts in place delivers as root only into a mailbox
// of root's or of the recipient, and refuses what would forge lines.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "run_capture.h"
#include "standins.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// A shell line's exit status and output, standard error with it.
runcap::Result run(const std::string &cmd) { return runcap::run({"/bin/sh", "-c", cmd + " 2>&1"}); }

void write(const std::string &path, const std::string &text, fs::perms mode = fs::perms(0755)) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file below the trees the installer writes: path, mode, owner, size,
// link.
std::string listing() {
    return run("find /usr/kw /usr/vq /usr/bin/mail /usr/bin/qnametabedit " CL_MAIL_SPOOL_DIR " " CL_STANDIN_DIR
               " -printf '%p %m %u:%g %s %l\\n' 2>/dev/null | sort; getent group " NLK_ORVEX_GROUP)
        .out;
}

gid_t mail_gid() {
    const struct group *g = getgrnam("mail");
    return g != nullptr ? g->gr_gid : 0;
}

// Runs `what` in a child that is nobody and a member of the group mail,
// as a local user who may write the spool is; true when it returned true.
template <typename F>
bool as_mail_member(F what) {
    pid_t pid = fork();
    if (pid == 0) {
        bool ok = otheruser::become({kNobody, kNobody, {mail_gid()}}) && what();
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

class StandinsInstall : public testing::Test {
protected:
    void SetUp() override {
        // The stage's share of stand-ins and the default events' stanzas, as
        // the installation lays them out; the node's own mailer removed.
        for (const auto &e : fs::directory_iterator(standins::script_dir()))
            write(std::string(CL_STANDINS_SHARE_DIR "/") + e.path().filename().string(), slurp(e.path()),
                  fs::perms(0644));
        write(CL_STANDINS_SHARE_DIR "/mail", slurp(MAIL_STANDIN_BIN), fs::perms(0644));
        write(CL_EVENT_STANZA, slurp(CL_SOURCE_DIR "/usr/sbin/cluster/etc/objrepos/event.stanza"), fs::perms(0644));
        std::error_code ec;
        fs::remove_all(CL_MAIL_SPOOL_DIR, ec);
        fs::remove(CL_MAIL_PROG, ec);
    }
};

TEST_F(StandinsInstall, PutsInPlaceWhatIsMissingAndKeepsWhatIsThere) {
    // A program of the system's own at a stand-in's path.
    write(CL_QNAMETABEDIT_PROG, "#!/bin/sh\necho ours\n");
    runcap::Result first = run(STANDINS_INSTALL_BIN);
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_NE(first.out.find("outside programs"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("a mail command delivering to " CL_MAIL_SPOOL_DIR), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("the mail spool " CL_MAIL_SPOOL_DIR), std::string::npos) << first.out;
    EXPECT_EQ(slurp(CL_QNAMETABEDIT_PROG), "#!/bin/sh\necho ours\n");
    EXPECT_EQ(slurp(CL_JOURNAL_WRITE_PROG), slurp(standins::script_dir() + "/journal_write"));
    EXPECT_EQ(fs::status(CL_JOURNAL_WRITE_PROG).permissions(), fs::perms(0755));
    EXPECT_TRUE(slurp(CL_MAIL_PROG) == slurp(MAIL_STANDIN_BIN)) << "no mail stand-in";
    EXPECT_TRUE(fs::exists(CL_PILOTD_PATH));
    EXPECT_EQ(run("/usr/kw/sbin/cluster/events/node_up x").status, 0);
    EXPECT_NE(getgrnam(NLK_ORVEX_GROUP), nullptr);
    // The spool as Debian makes it.
    struct stat sp {};
    ASSERT_EQ(lstat(CL_MAIL_SPOOL_DIR, &sp), 0);
    EXPECT_TRUE(S_ISDIR(sp.st_mode));
    EXPECT_EQ(sp.st_mode & 07777, 02775u);
    EXPECT_EQ(sp.st_uid, 0u);
    EXPECT_EQ(sp.st_gid, mail_gid());

    // The mail stand-in delivers to the address's mailbox.
    runcap::Result mail = run("echo 'event on node1' | " CL_MAIL_PROG " -s ORVEX ops@localhost");
    EXPECT_EQ(mail.status, 0) << mail.out;
    std::string box = slurp(CL_MAIL_SPOOL_DIR "/ops");
    EXPECT_NE(box.find("\nSubject: ORVEX\n\nevent on node1\n"), std::string::npos) << box;

    std::string once = listing();
    runcap::Result second = run(STANDINS_INSTALL_BIN);
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(second.out, "standins_install: nothing missing\n");
    EXPECT_EQ(listing(), once);
}

// The node's mail command, a link or not, with a spool or without, is the
// node's: only where there is none does the stand-in go; a missing spool is
// made either way.
TEST_F(StandinsInstall, KeepsTheNodesMailCommand) {
    struct Case {
        const char *what;
        int program;  // 0 none, 1 a file, 2 a link to the real program
        bool spool;   // the node has a mail spool
    } cases[] = {
        {"a mail system", 1, true},
        {"a linked mail system", 2, true},
        {"a mail program without spool", 1, false},
        {"a linked mail program without spool", 2, false},
        {"no mail program, a spool", 0, true},
        {"no mail program, no spool", 0, false},
    };
    const std::string real = "/usr/lib/realmail", text = "#!/bin/sh\necho real\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(CL_MAIL_SPOOL_DIR, ec);
        fs::remove(CL_MAIL_PROG, ec);
        write(real, text);
        if (c.program == 2)
            fs::create_symlink(real, CL_MAIL_PROG);
        else if (c.program == 1)
            write(CL_MAIL_PROG, text);
        if (c.spool) fs::create_directory(CL_MAIL_SPOOL_DIR);
        runcap::Result r = run(STANDINS_INSTALL_BIN);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(slurp(real), text) << "a link's target was written";
        EXPECT_EQ(fs::is_symlink(CL_MAIL_PROG), c.program == 2);
        EXPECT_EQ(slurp(CL_MAIL_PROG) == text, c.program != 0) << "the node's mail command was replaced";
        EXPECT_EQ(slurp(CL_MAIL_PROG) == slurp(MAIL_STANDIN_BIN), c.program == 0);
        struct stat sp {};
        ASSERT_EQ(lstat(CL_MAIL_SPOOL_DIR, &sp), 0);
        EXPECT_TRUE(S_ISDIR(sp.st_mode));
        // A spool that was there stays as it was.
        EXPECT_EQ(sp.st_mode & 07777, c.spool ? 0755u : 02775u);
        EXPECT_EQ(sp.st_gid, c.spool ? 0u : mail_gid());
    }
}

// A directory that is not root's alone, and a file at a stand-in's place
// that is not root's own regular file, are named and left alone; the run
// fails, everything else is put in place, and a second run does the same.
TEST_F(StandinsInstall, LeavesAloneWhatIsNotRootsOwn) {
    const std::string vq = MONDRA_VQ_DIR;
    const std::string prog = vq + "/vqvref", link = vq + "/vqpref", other = vq + "/vqattach";
    const std::string theirs = "#!/bin/sh\necho nobody's\n";
    struct Case {
        const char *what;
        uid_t dir_owner;
        mode_t dir_mode;
        bool own_program;  // nobody's program at vqvref and nobody's dangling link at vqpref
        std::string named;
    } cases[] = {
        {"nobody's directory", kNobody, 0755, false,
         "standins_install: " + vq + ": not a directory of root's that only root can write; left alone\n"},
        {"nobody's directory with nobody's program", kNobody, 0755, true,
         "standins_install: " + vq + ": not a directory of root's that only root can write; left alone\n"},
        {"root's directory that all can write", 0, 0777, false,
         "standins_install: " + vq + ": not a directory of root's that only root can write; left alone\n"},
        {"root's directory with nobody's program and link", 0, 0755, true,
         "standins_install: " + prog + ": not a regular file of root's that only root can write; left alone\n"
         "standins_install: " + link + ": not a regular file of root's that only root can write; left alone\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(vq, ec);
        fs::remove_all("/usr/kw/sbin/cluster/utilities", ec);
        ASSERT_EQ(mkdir(vq.c_str(), 0700), 0);
        if (c.own_program) {
            write(prog, theirs);
            fs::create_symlink("/nonexistent/vqpref", link);
            ASSERT_EQ(lchown(prog.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(chown(vq.c_str(), c.dir_owner, c.dir_owner), 0);
        ASSERT_EQ(chmod(vq.c_str(), c.dir_mode), 0);
        const std::string before = run("find " + vq + " -printf '%p %m %u %s %l\\n' | sort").out;
        const bool roots_dir = c.dir_owner == 0 && c.dir_mode == 0755;

        for (int pass = 0; pass < 2; ++pass) {
            runcap::Result r = runcap::run({STANDINS_INSTALL_BIN});
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_EQ(r.err, c.named) << "pass " << pass;
            // Nothing written into a directory of someone else's.
            if (!roots_dir) {
                EXPECT_EQ(run("find " + vq + " -printf '%p %m %u %s %l\\n' | sort").out, before) << "pass " << pass;
            }
            // Everything else is in place.
            EXPECT_EQ(slurp(CL_JOURNAL_WRITE_PROG), slurp(standins::script_dir() + "/journal_write"));
        }
        if (c.own_program) {
            EXPECT_EQ(slurp(prog), theirs);
            EXPECT_EQ(fs::status(prog).permissions(), fs::perms(0755));
            EXPECT_EQ(fs::read_symlink(link), "/nonexistent/vqpref");
            EXPECT_FALSE(fs::exists("/nonexistent"));
        }
        EXPECT_EQ(fs::exists(other), roots_dir);
    }
}

// A link of root's on the way is walked to its target, and every directory
// on the target's path meets the rule: root's link "/usr/vq" to a root
// directory inside nobody's "/var/rt5nb" (nobody could rename it away and
// put a program of its own in its place) is refused, whichever way the link
// names it; a link into root's own directories is followed.
TEST_F(StandinsInstall, WalksRootsLinksByTheSameRule) {
    const std::string vq = MONDRA_VQ_DIR, theirs = "/var/rt5nb", inner = theirs + "/vq", mine = "/var/rootvq";
    const std::string named =
        "standins_install: " + theirs + ": not a directory of root's that only root can write; left alone\n";
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links;  // root's links: path, target
        bool refused;
    } cases[] = {
        {"an absolute link", {{vq, inner}}, true},
        {"a relative link", {{vq, "../var/rt5nb/vq"}}, true},
        {"a link through a second link of root's", {{vq, "/var/via"}, {"/var/via", inner}}, true},
        {"a link to a link inside nobody's directory", {{vq, "/var/via"}, {"/var/via", "rt5nb/vq"}}, true},
        {"a link into root's own directory", {{vq, mine}}, false},
        {"a relative link through nobody's directory and back out", {{vq, "../var/rt5nb/../rootvq"}}, true},
        {"a relative link into root's own directory", {{vq, "../var/./rootvq"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        for (const std::string &p : {vq, theirs, mine, std::string("/var/via")}) fs::remove_all(p, ec);
        ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
        ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
        for (const auto &[path, target] : c.links) fs::create_symlink(target, path);
        const std::string before = run("find " + theirs + " -printf '%p %m %u %s %l\\n' | sort").out;

        runcap::Result r = runcap::run({STANDINS_INSTALL_BIN});
        if (c.refused) {
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_EQ(r.err, named);
            EXPECT_EQ(run("find " + theirs + " -printf '%p %m %u %s %l\\n' | sort").out, before);
            EXPECT_FALSE(fs::exists(inner + "/vqvref"));
        } else {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(slurp(mine + "/vqvref"), slurp(standins::script_dir() + "/vqref"));
        }
        // The links stay as they were, and everything else is in place.
        for (const auto &[path, target] : c.links) EXPECT_EQ(fs::read_symlink(path), target);
        EXPECT_EQ(slurp(CL_JOURNAL_WRITE_PROG), slurp(standins::script_dir() + "/journal_write"));
    }
}

// ---- The mail stand-in -------------------------------------------------

class MailStandin : public StandinsInstall {
protected:
    void SetUp() override {
        StandinsInstall::SetUp();
        runcap::Result r = run(STANDINS_INSTALL_BIN);
        ASSERT_EQ(r.status, 0) << r.out;
        run("/usr/sbin/userdel standinmbx");
        ASSERT_EQ(run("/usr/sbin/useradd -M -d /tmp standinmbx").status, 0);
        const struct passwd *pw = getpwnam("standinmbx");
        ASSERT_NE(pw, nullptr);
        user_ = pw->pw_uid;
    }

    // Root mails `body` to `address` through the node's mail command.
    static runcap::Result mail(const std::string &address, const std::string &body,
                               const std::string &subject = "ORVEX") {
        runcap::Options o;
        o.feed_input = true;
        o.input = body;
        o.timeout_ms = 20000;
        return runcap::run({CL_MAIL_PROG, "-s", subject, address}, o);
    }

    uid_t user_ = 0;
};

// A mailbox name that a member of the group mail made into something else
// first: root's mail never lands anywhere.
TEST_F(MailStandin, DeliversIntoNothingButAMailbox) {
    // On the spool's file system, so that it can be linked there.
    const std::string secret = "/var/root_only", box = CL_MAIL_SPOOL_DIR "/ops";
    struct Case {
        const char *what;
        bool as_member;  // made by the group's member, else by root beforehand
        std::function<bool()> make;
    } cases[] = {
        {"a link to a root-only file", true, [&] { return symlink(secret.c_str(), box.c_str()) == 0; }},
        {"a second link of a root-only file", false, [&] { return link(secret.c_str(), box.c_str()) == 0; }},
        {"a FIFO", true, [&] { return mkfifo(box.c_str(), 0666) == 0; }},
        {"a directory", true, [&] { return mkdir(box.c_str(), 0777) == 0; }},
        {"another user's file", true,
         [&] {
             int fd = open(box.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
             return fd >= 0 && ::write(fd, "theirs\n", 7) == 7 && close(fd) == 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write(secret, "root's own\n", fs::perms(0600));
        std::error_code ec;
        fs::remove_all(box, ec);
        ASSERT_TRUE(c.as_member ? as_mail_member(c.make) : c.make());
        const std::string before = run("find " CL_MAIL_SPOOL_DIR " " + secret + " -printf '%p %m %u %s %n %l\\n' | sort").out;

        runcap::Result r = mail("ops@localhost", "From the cluster\nnode1 is down\n");
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("mail: " + box + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing delivered"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(secret), "root's own\n");
        EXPECT_EQ(run("find " CL_MAIL_SPOOL_DIR " " + secret + " -printf '%p %m %u %s %n %l\\n' | sort").out, before);
    }
}

// New mailboxes are the recipient's (a local user) or root's, 0600; an
// existing one of root's or of the recipient gets the next message.
TEST_F(MailStandin, DeliversToANewAndToAnExistingMailbox) {
    struct Case {
        const char *what;
        const char *name;
        bool existing;
        uid_t owner;  // of the existing mailbox, and expected of a new one
    } cases[] = {
        {"a new mailbox of no local user", "ops", false, 0},
        {"a new mailbox of a local user", "standinmbx", false, user_},
        {"root's mailbox", "ops", true, 0},
        {"the recipient's own mailbox", "standinmbx", true, user_},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string box = std::string(CL_MAIL_SPOOL_DIR "/") + c.name;
        std::error_code ec;
        fs::remove(box, ec);
        std::string earlier;
        if (c.existing) {
            earlier = "From root Thu Jan  1 00:00:00 2026\nSubject: old\n\nkept\n\n";
            write(box, earlier, fs::perms(0660));
            ASSERT_EQ(chown(box.c_str(), c.owner, mail_gid()), 0);
        }
        runcap::Result r = mail(std::string(c.name) + "@localhost", "From the cluster\nnode1 is down\n");
        EXPECT_EQ(r.status, 0) << r.err;
        std::string got = slurp(box);
        ASSERT_EQ(got.rfind(earlier, 0), 0u) << got;
        got = got.substr(earlier.size());
        EXPECT_EQ(got.rfind("From root ", 0), 0u) << got;
        EXPECT_NE(got.find("\nTo: " + std::string(c.name) +
                           "@localhost\nSubject: ORVEX\n\n>From the cluster\nnode1 is down\n\n"),
                  std::string::npos)
            << got;
        struct stat st {};
        ASSERT_EQ(stat(box.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_mode & 07777, c.existing ? 0660u : 0600u);
    }
}

// A line end (or any control character) in the address or the subject
// would start lines of the mailbox: refused, nothing written.
TEST_F(MailStandin, RefusesControlCharactersInAddressAndSubject) {
    struct Case {
        const char *what;
        std::string address, subject;
    } cases[] = {
        {"a newline in the address", "ops@localhost\nFrom root Thu Jan  1 00:00:00 2026\nSubject: forged", "ORVEX"},
        {"a carriage return in the address", "ops@localhost\rx", "ORVEX"},
        {"a newline in the subject", "ops@localhost", "ORVEX\n\nFrom root Thu Jan  1 00:00:00 2026"},
        // The C1 controls, which a terminal or a mail reader obeys as well.
        {"U+0085 in UTF-8 in the address", "ops\xc2\x85@localhost", "ORVEX"},
        {"U+009B in UTF-8 in the address", "ops\xc2\x9b" "2J@localhost", "ORVEX"},
        {"the byte 0x9b in the address", "ops\x9b" "2J@localhost", "ORVEX"},
        {"U+009B in UTF-8 in the subject", "ops@localhost", "ORVEX\xc2\x9b" "2J"},
        {"the byte 0x9b in the subject", "ops@localhost", "ORVEX\x9b" "2J"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        runcap::Result r = mail(c.address, "node1 is down\n", c.subject);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "mail: a control character in the subject or the address: nothing delivered\n");
        EXPECT_TRUE(fs::is_empty(CL_MAIL_SPOOL_DIR));
    }
    EXPECT_EQ(mail("ops@localhost", "node1 is down\n").status, 0);
    EXPECT_FALSE(fs::is_empty(CL_MAIL_SPOOL_DIR));
}

// A spool without room for the whole message: the delivery fails and the
// mailbox is as it was, so the next message starts at a message's border
// and no cut message is joined to it.  A new mailbox is taken away again.
TEST_F(MailStandin, FailedDeliveryLeavesTheMailboxAsItWas) {
    ASSERT_EQ(mount("tmpfs", CL_MAIL_SPOOL_DIR, "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=2775"), 0)
        << std::strerror(errno);
    struct Unmount {
        ~Unmount() { umount2(CL_MAIL_SPOOL_DIR, MNT_DETACH); }
    } unmount;
    ASSERT_EQ(chown(CL_MAIL_SPOOL_DIR, 0, mail_gid()), 0);
    const std::string box = CL_MAIL_SPOOL_DIR "/ops";
    const std::string big(64 * 1024, 'x');

    // A new mailbox that cannot take the message is not left behind.
    runcap::Result r = mail("ops@localhost", big + "\n");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("mail: " + box + ": No space left on device: nothing delivered"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(box));

    // An existing one keeps what it held, byte for byte.
    ASSERT_EQ(mail("ops@localhost", "first\n").status, 0);
    const std::string first = slurp(box);
    ASSERT_NE(first.find("\n\nfirst\n\n"), std::string::npos) << first;
    r = mail("ops@localhost", "cut " + big + "\n");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("nothing delivered"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(box), first);

    // The next message follows the first whole one.
    ASSERT_EQ(mail("ops@localhost", "third\n").status, 0);
    const std::string both = slurp(box);
    ASSERT_EQ(both.rfind(first, 0), 0u);
    EXPECT_EQ(both.substr(first.size()).rfind("From root ", 0), 0u) << both;
    EXPECT_EQ(both.find("cut "), std::string::npos);
    EXPECT_NE(both.find("\n\nthird\n\n"), std::string::npos) << both;
}

}  // namespace
