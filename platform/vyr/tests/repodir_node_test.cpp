// The repository directory held open (repodir.h): which directories a
// process under the root-only rule accepts, which class files, and that the
// class files, journals and classes being made are those of the directory
// checked even when a link in its path is swapped meanwhile.  In the
// sandbox: "/etc/kw" and "/usr/kw" are root's; a folder root makes with
// mkdtemp in "/tmp" for each case stands for a shared directory.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../src/classfile.h"
#include "../src/repodir.h"
#include "cluster_paths.h"
#include "other_user.h"
#include "run_capture.h"
#include "vyr_testutil.h"

using namespace vyrtest;

namespace {

constexpr uid_t kNobody = 65534;
const std::string kTrusted = "/etc/kw/objrepos";
const std::string kCopied = std::string(NLK_RCP_TREE_KFQ) + "pushed";

void sh(const std::string &script) { ASSERT_EQ(std::system(script.c_str()), 0) << script; }

// A class whose single object's name tells which repository it came from;
// the element's name tells the two layouts apart.
void make_class(const std::string &dir, const char *elem, const char *name) {
    free(vyr_set_path(dir.c_str()));
    TestClass cls{"RaceClass", sizeof(CritObj),
                  {ClassElem{const_cast<char *>(elem), VYR_CHAR, static_cast<int32_t>(offsetof(CritObj, name)), 65,
                             nullptr, nullptr, 0, nullptr, -1, 0}}};
    ASSERT_EQ(vyr_create_class(cls.get()), 0) << err_text(vyrerrno);
    CritObj o = crit_obj(name);
    ASSERT_GE(vyr_add_obj(cls.get(), &o), 0) << err_text(vyrerrno);
    vyr_terminate();
}

// Points the link `at` to `target`, replacing it in one step.
int point(const std::string &at, const std::string &target) {
    const std::string tmp = at + ".new";
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) != 0) return -1;
    return rename(tmp.c_str(), at.c_str());
}

class RepoDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Root's until a case opens it to everyone (chmod 1777), its classes
        // written before.
        char made[] = "/tmp/vyrrd.XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        shared_ = made;
        sh("rm -rf /etc/kw/* /usr/kw/* && chmod 755 " + shared_ + " && mkdir -p " + kTrusted + " " + kCopied +
           " " + shared_ + "/evil && chmod 755 " + kTrusted + " /etc/kw");
        make_class(kTrusted, "good", "trusted");
        make_class(kCopied, "bad", "copied");
        make_class(shared_ + "/evil", "bad", "evil");
        rule_.root_only = true;
        rule_.refused = {NLK_RCP_TREE_KFQ};
    }
    void TearDown() override {
        if (!shared_.empty()) {
            EXPECT_EQ(std::system(("rm -rf " + shared_).c_str()), 0);
        }
    }
    vyr::RepoRule rule_;
    std::string shared_;
};

// Which directories the root-only rule accepts: the directory held counts,
// not the name it was reached by.  The folder shared_, opened to everyone,
// stands for a shared directory such as "/tmp".
TEST_F(RepoDirTest, RootOnlyRuleAcceptsOnlyRootsOwnDirectories) {
    sh("chmod 1777 " + shared_ + " && mkdir -p /etc/kw/grp0 /etc/kw/grpw /etc/kw/nobody /etc/kw/wide/sub " + shared_ + "/repo && "
       "chmod 775 /etc/kw/grp0 && chgrp 0 /etc/kw/grp0 && chmod 775 /etc/kw/grpw && chgrp 100 /etc/kw/grpw && "
       "chown 65534 /etc/kw/nobody && chmod 777 /etc/kw/wide && chmod 755 /etc/kw/wide/sub && "
       "ln -s " + kTrusted + " " + shared_ + "/to_trusted && ln -s " + shared_ + "/repo /etc/kw/to_tmp && "
       "ln -s " + kCopied + " /etc/kw/to_copied && : > /etc/kw/plain");
    const struct {
        std::string path;
        int root_only;  // status under the root-only rule
        int anyone;     // status without it
    } cases[] = {
        {kTrusted, 0, 0},
        {"/etc/kw/grp0", 0, 0},
        {shared_ + "/to_trusted", 0, 0},                 // a link in the shared folder to root's directory
        {shared_ + "/repo", VYR_E_ACCESS, 0},            // below the sticky, world-writable folder
        {"/etc/kw/to_tmp", VYR_E_ACCESS, 0},              // root's link to a directory in the shared folder
        {"/etc/kw/grpw", VYR_E_ACCESS, 0},                // writable by a group other than root's
        {"/etc/kw/nobody", VYR_E_ACCESS, 0},              // another user's
        {"/etc/kw/wide/sub", VYR_E_ACCESS, 0},            // a directory above writable by all
        {kCopied, VYR_E_ACCESS, 0},                       // the copy service's tree
        {NLK_RCP_TREE_KFQ, VYR_E_ACCESS, 0},
        {"/etc/kw/to_copied", VYR_E_ACCESS, 0},
        {"/etc/kw/none", VYR_E_NOREPO, VYR_E_NOREPO},
        {"/etc/kw/plain", VYR_E_NOREPO, VYR_E_NOREPO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::shared_ptr<vyr::RepoDir> dir;
        EXPECT_EQ(vyr::RepoDir::open(c.path, rule_, dir), c.root_only);
        EXPECT_EQ(dir != nullptr, c.root_only == 0);
        dir.reset();
        EXPECT_EQ(vyr::RepoDir::open(c.path, vyr::RepoRule{}, dir), c.anyone);
    }
}

// Which class files: a link is no class for anyone; under the rule a class
// file is root's and writable by no one else.
TEST_F(RepoDirTest, ClassFilesAreRegularAndUnderTheRuleRoots) {
    const std::string src = kTrusted + "/RaceClass";
    sh("cp " + src + " " + kTrusted + "/Nobodys && chown 65534 " + kTrusted + "/Nobodys && cp " + src + " " +
       kTrusted + "/Wide && chmod 666 " + kTrusted + "/Wide && cp " + src + " " + kTrusted +
       "/Grp0 && chmod 664 " + kTrusted + "/Grp0 && ln -s RaceClass " + kTrusted + "/Linked && mkdir " + kTrusted +
       "/Dir");
    const struct {
        const char *name;
        int root_only, anyone;
    } cases[] = {
        {"RaceClass", 0, 0},
        {"Grp0", 0, 0},
        {"Nobodys", VYR_E_ACCESS, 0},
        {"Wide", VYR_E_ACCESS, 0},
        {"Linked", VYR_E_CORRUPT, VYR_E_CORRUPT},
        {"Dir", VYR_E_CORRUPT, VYR_E_CORRUPT},
        {"Missing", VYR_E_NOCLASS, VYR_E_NOCLASS},
    };
    std::shared_ptr<vyr::RepoDir> strict, open;
    ASSERT_EQ(vyr::RepoDir::open(kTrusted, rule_, strict), 0);
    ASSERT_EQ(vyr::RepoDir::open(kTrusted, vyr::RepoRule{}, open), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<vyr::ClassFile> f;
        EXPECT_EQ(vyr::ClassFile::open(strict, c.name, f), c.root_only);
        f.reset();
        EXPECT_EQ(vyr::ClassFile::open(open, c.name, f), c.anyone);
    }
}

// Once held, the directory is the one used: a class opened, a class made
// and a change's journal after the link to it was turned elsewhere.
TEST_F(RepoDirTest, EverythingHappensInTheDirectoryHeld) {
    const std::string link = shared_ + "/repo";
    ASSERT_EQ(point(link, kTrusted), 0);
    std::shared_ptr<vyr::RepoDir> dir;
    ASSERT_EQ(vyr::RepoDir::open(link, rule_, dir), 0);
    ASSERT_EQ(point(link, shared_ + "/evil"), 0);

    std::unique_ptr<vyr::ClassFile> f;
    ASSERT_EQ(vyr::ClassFile::open(dir, "RaceClass", f), 0);
    ASSERT_EQ(f->descriptor().elems.size(), 1u);
    EXPECT_EQ(f->descriptor().elems[0].name, "good");
    // A change in progress keeps its journal beside the class held.
    ASSERT_EQ(f->batch_join(), 0);
    CritObj o = crit_obj("more");
    int64_t id = 0;
    ASSERT_EQ(f->insert(&o, &id), 0);
    struct stat st;
    EXPECT_EQ(stat((kTrusted + "/RaceClass" VYR_JOURNAL_SUFFIX).c_str(), &st), 0);
    EXPECT_NE(stat((shared_ + "/evil/RaceClass" VYR_JOURNAL_SUFFIX).c_str(), &st), 0);
    ASSERT_EQ(f->batch_finish(true), 0);
    f.reset();

    vyr::Descriptor d;
    d.classname = "MadeClass";
    d.structsize = sizeof(CritObj);
    d.elems.push_back({"name", VYR_CHAR, static_cast<int32_t>(offsetof(CritObj, name)), 65});
    ASSERT_EQ(vyr::ClassFile::create(*dir, d), 0);
    EXPECT_EQ(stat((kTrusted + "/MadeClass").c_str(), &st), 0);
    EXPECT_NE(stat((shared_ + "/evil/MadeClass").c_str(), &st), 0);
    ASSERT_EQ(vyr::ClassFile::remove(*dir, "MadeClass"), 0);
    EXPECT_NE(stat((kTrusted + "/MadeClass").c_str(), &st), 0);
}

// The reproduction: nobody swaps a link between root's repository and a
// directory of classes of its own while a program started for a peer reads
// the repository through that link, 300 times and on until both outcomes
// were seen.  It reads root's classes or is refused; never nobody's.
// Without the peer's rule the same program reads whichever the link names
// (the swap does reach both).  The swapper pauses a moment after each
// swap, so that on a loaded machine it does not starve the reader.
TEST_F(RepoDirTest, SwappedLinkNeverGivesAPeerProgramAnotherDirectory) {
    const std::string link = shared_ + "/l";
    sh("chmod 1777 " + shared_ + " && chown -R 65534 " + shared_ + "/evil");
    pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (!otheruser::become(otheruser::nobody())) _exit(2);
        for (;;) {
            point(link, kTrusted);
            usleep(50);
            point(link, shared_ + "/evil");
            usleep(50);
        }
    }
    struct Reap {
        pid_t pid;
        ~Reap() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reap{swapper};

    auto read_through_link = [&](bool peer) {
        runcap::Options o;
        o.env = {std::string(CL_ENV_VYRDIR) + "=" + link};
        if (peer) o.env.push_back(std::string(CL_ENV_PEER_REQUEST) + "=1");
        return runcap::run({VYRGET_BIN, "RaceClass"}, o);
    };
    int trusted = 0, refused = 0, foreign = 0;
    for (int i = 0; i < 3000 && (i < 300 || trusted == 0 || refused == 0); ++i) {
        runcap::Result r = read_through_link(true);
        if (r.out.find("trusted") != std::string::npos) ++trusted;
        else if (r.out.find("evil") != std::string::npos) ++foreign;
        else ++refused;
    }
    EXPECT_EQ(foreign, 0);
    EXPECT_GT(trusted, 0);
    EXPECT_GT(refused, 0);
    std::printf("peer reads through the swapped link: %d root's, %d refused, %d another's\n", trusted, refused,
                foreign);
    int evil = 0;
    for (int i = 0; i < 3000 && evil == 0; ++i)
        if (read_through_link(false).out.find("evil") != std::string::npos) ++evil;
    EXPECT_GT(evil, 0);
}

}  // namespace
