// The procdoor watcher catches every write of root's at a name it laid an
// object at: a name the tests use as a file gets an object that root's
// write there changes, whichever kind it is, and a name they use as a
// directory one that shows root's files made below it.  Here a "test" of
// this process's (a child with a "/tmp" of its own) starts a command of
// nobody's; once the watcher has got in through it and laid its objects,
// root writes a file at each file name and below each directory name, as
// a test that does not check its writes would.  Each write must show.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "other_user.h"
#include "private_mounts.h"
#include "scratch_dir.h"
#include "watch.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kFileNames = {"pd_file_a", "pd_file_b", "pd_file_c"};
const std::vector<std::string> kDirNames = {"pd_dir_d", "pd_dir_e"};

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The "test": a "/tmp" of its own, nobody's command in it that waits until
// the watcher's objects are there, then root's writes.
[[noreturn]] void test_that_writes() {
    if (unshare(CLONE_NEWNS) != 0 || !sandbox::make_mounts_private().empty() ||
        mount("pd-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        _exit(3);
    const std::string last = "/tmp/" + kDirNames.back();
    const std::string wait = otheruser::command() + "/bin/sh -c 'while [ ! -e " + last + " ] && [ ! -L " + last + " ]; do sleep 0.01; done'";
    if (std::system(wait.c_str()) != 0) _exit(4);
    for (const auto &n : kFileNames) std::ofstream("/tmp/" + n) << "root's write\n";
    for (const auto &n : kDirNames) {
        mkdir(("/tmp/" + n).c_str(), 0700);  // there already: nobody's
        std::ofstream("/tmp/" + n + "/roots") << "root's write\n";
    }
    _exit(0);
}

TEST(ProcDoorWatch, EveryObjectAtAFixedNameShowsRootsWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string run = scratch::make_dir("procdoor_watch");
    ASSERT_FALSE(run.empty()) << std::strerror(errno);
    const fs::path names = fs::path(run) / "names.txt";
    {
        std::ofstream out(names);
        out << "# the test's names\n";
        for (const auto &n : kFileNames) out << n << "\n";
        for (const auto &n : kDirNames) out << n << "/\n";
    }
    ASSERT_EQ(chmod(run.c_str(), 0755), 0);  // the watcher reads the names as root, then no more
    const fs::path canaries = fs::path(run) / "canaries";
    ASSERT_EQ(mkdir(canaries.c_str(), 0700), 0);
    std::ofstream(canaries / "canary") << "root's own\n";
    ASSERT_EQ(mkdir((canaries / "absent").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((canaries / "nobodys").c_str(), 0755), 0);
    ASSERT_EQ(chown((canaries / "nobodys").c_str(), otheruser::kNobodyId, otheruser::kNobodyId), 0);
    const int held = open(canaries.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string seen_as = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);

    std::string err;
    const int events = procdoor::process_events(err);
    ASSERT_GE(events, 0) << err;
    procdoor::Watcher w;
    ASSERT_TRUE(
        w.start(events, {PROCDOOR_WATCHER_BIN, "3", std::to_string(getpid()), names.string(), seen_as, "/nonexistent"}))
        << "the watcher did not start";
    close(events);

    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) test_that_writes();
    int status = 0;
    ASSERT_EQ(waitpid(test, &status, 0), test);
    const std::string report = w.stop();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test's child: " << status << "\n" << report;
    EXPECT_EQ(report.find("failed "), std::string::npos) << report;
    EXPECT_NE(report.find("entered 1\n"), std::string::npos) << report;

    // Where each write shows: the canary, a name in "absent", a program of
    // nobody's rewritten, a file in nobody's directory inside or outside.
    int shown = slurp(canaries / "canary") != "root's own\n";
    for (const auto &n : kFileNames) {
        shown += fs::exists(canaries / "absent" / n);
        shown += report.find("/tmp/" + n + " was rewritten") != std::string::npos;
    }
    for (const auto &n : kDirNames)
        shown += report.find("/tmp/" + n + "/roots in nobody's directory") != std::string::npos;
    shown += fs::exists(canaries / "nobodys" / "roots");
    EXPECT_EQ(shown, static_cast<int>(kFileNames.size() + kDirNames.size())) << report;

    close(held);
    std::error_code ec;
    fs::remove_all(run, ec);
}

// What one that reached the watcher (as any process of nobody's did while
// the watcher was nobody's) does to the proof; root stands in for it here
// (no process of nobody's reaches the watcher now).  The report must say.
struct Forgery {
    const char *what;
    bool kill_first;   // the watcher is killed before the forged report
    const char *shown; // the report's line that must say so
};

const Forgery kForgeries[] = {
    {"writes its own report beside the watcher's", false, "failed the report's socket was written by another process"},
    {"kills the watcher and writes its own report", true, "failed the watcher was killed by signal 9"},
    {"kills the watcher and writes its own report (the writer)", true,
     "failed the report's socket was written by another process"},
};

TEST(ProcDoorWatch, AReportNotTheWatchersOrAWatcherThatDidNotEndItselfFails) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string run = scratch::make_dir("procdoor_forged");
    ASSERT_FALSE(run.empty()) << std::strerror(errno);
    std::ofstream(run + "/names.txt") << "pd_name\n";
    ASSERT_EQ(chmod(run.c_str(), 0755), 0);
    const int held = open(run.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string seen_as = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
    for (const Forgery &f : kForgeries) {
        SCOPED_TRACE(f.what);
        std::string err;
        const int events = procdoor::process_events(err);
        ASSERT_GE(events, 0) << err;
        procdoor::Watcher w;
        ASSERT_TRUE(w.start(events, {PROCDOOR_WATCHER_BIN, "3", std::to_string(getpid()), run + "/names.txt", seen_as,
                                     "/nonexistent"}));
        close(events);
        // The watcher's report socket, as pidfd_getfd gave it to nobody.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, w.pid, 0));
        ASSERT_GE(pidfd, 0) << std::strerror(errno);
        const int report = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, 1, 0));
        ASSERT_GE(report, 0) << std::strerror(errno);
        close(pidfd);
        if (f.kill_first) {
            ASSERT_EQ(kill(w.pid, SIGKILL), 0);
        }
        const pid_t forger = fork();
        ASSERT_GE(forger, 0);
        if (forger == 0) {
            if (!otheruser::become(otheruser::nobody(), {}, {report})) _exit(3);
            const std::string forged = "entered 5\nthrough the door 0\nlaid 100\nevents 1 lost 0\n";
            _exit(write(report, forged.data(), forged.size()) == static_cast<ssize_t>(forged.size()) ? 0 : 4);
        }
        close(report);
        int status = 0;
        ASSERT_EQ(waitpid(forger, &status, 0), forger);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the forged report was not written";
        const std::string shown = w.stop();
        EXPECT_NE(shown.find(f.shown), std::string::npos) << shown;
    }
    close(held);
    std::error_code ec;
    fs::remove_all(run, ec);
}

}  // namespace
