// standins_install in the sandbox: it puts in place what is missing, keeps
// every program that is there (a mail command with a spool included),
// replaces a mail command without a spool (a link itself, not its target),
// and a second run changes nothing.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "run_capture.h"
#include "standins.h"

namespace fs = std::filesystem;

namespace {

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

// Every file below the trees the installer writes: path, mode, size, link.
std::string listing() {
    return run("find /usr/kw /usr/bin/mail /usr/bin/qnametabedit " CL_MAIL_SPOOL_DIR " " CL_STANDIN_DIR
               " -printf '%p %m %s %l\\n' 2>/dev/null | sort; getent group " NLK_ORVEX_GROUP)
        .out;
}

class StandinsInstall : public testing::Test {
protected:
    void SetUp() override {
        // The stage's share of scripts and the default events' stanzas, as
        // the installation lays them out; the node's own mailer removed.
        for (const auto &e : fs::directory_iterator(standins::script_dir()))
            write(std::string(CL_STANDINS_SHARE_DIR "/") + e.path().filename().string(), slurp(e.path()),
                  fs::perms(0644));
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
    EXPECT_EQ(slurp(CL_QNAMETABEDIT_PROG), "#!/bin/sh\necho ours\n");
    EXPECT_EQ(slurp(CL_JOURNAL_WRITE_PROG), slurp(standins::script_dir() + "/journal_write"));
    EXPECT_EQ(fs::status(CL_JOURNAL_WRITE_PROG).permissions(), fs::perms(0755));
    EXPECT_TRUE(fs::exists(CL_PILOTD_PATH));
    EXPECT_EQ(run("/usr/kw/sbin/cluster/events/node_up x").status, 0);
    EXPECT_NE(getgrnam(NLK_ORVEX_GROUP), nullptr);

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

TEST_F(StandinsInstall, ReplacesOnlyAMailCommandWithoutSpool) {
    struct Case {
        const char *what;
        bool link;   // the mail command is a link to the real program
        bool spool;  // the node has a mail spool
        bool replaced;
    } cases[] = {
        {"a mail system", false, true, false},
        {"a linked mail system", true, true, false},
        {"a mail program without spool", false, false, true},
        {"a linked mail program without spool", true, false, true},
    };
    const std::string real = "/usr/lib/realmail", text = "#!/bin/sh\necho real\n";
    for (const Case &c : cases) {
        std::error_code ec;
        fs::remove_all(CL_MAIL_SPOOL_DIR, ec);
        fs::remove(CL_MAIL_PROG, ec);
        write(real, text);
        if (c.link)
            fs::create_symlink(real, CL_MAIL_PROG);
        else
            write(CL_MAIL_PROG, text);
        if (c.spool) fs::create_directory(CL_MAIL_SPOOL_DIR);
        runcap::Result r = run(STANDINS_INSTALL_BIN);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
        EXPECT_EQ(slurp(real), text) << c.what << ": a link's target was written";
        EXPECT_EQ(fs::is_symlink(CL_MAIL_PROG), c.link && !c.replaced) << c.what;
        EXPECT_EQ(slurp(CL_MAIL_PROG) == text, !c.replaced) << c.what;
        EXPECT_EQ(fs::is_directory(CL_MAIL_SPOOL_DIR), true) << c.what;
    }
}

}  // namespace
