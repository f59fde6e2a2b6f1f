// Root's valgrind runs, as CTest runs them, steer nothing of another
// user's.  Valgrind keeps a debugger's door in TMPDIR, or "/tmp" without
// one: it removes and makes again files and pipes at names another user
// can foresee ("vgdb-pipe-...-PID-by-USER-on-HOST"), writes the shared one
// through a link laid there, and takes a pipe it finds as its own; it
// keeps copies of its process's command line and auxiliary vector there
// too ("valgrind_proc_PID_cmdline_...", "..._auxv_...").  Here
// nobody lays links to a file of root's and pipes holding a command of
// nobody's at those names, for each process id valgrind may get in a
// process-id namespace of its own, and lays them again the moment one is
// removed; CTest runs the registered valgrind tests (their folder's
// registration, copied to scratch so that CTest's records stay out of the
// build tree) with TMPDIR naming nobody's folder, and with none over the
// sandbox's 1777 "/tmp".  The tests pass; nothing of nobody's was removed,
// no file was made there (valgrind's own copies included: its TMPDIR is
// root's own, scratch_run.cpp), no pipe was read, root's file is as it was.
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "other_user.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Process ids valgrind may get as CTest's descendant in a new namespace.
constexpr int kPids = 200;
const char *const kCanaryText = "root's own\n";

std::string slurp(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What nobody saw at valgrind's names while root's tests ran.
struct Seen {
    int laid = 0;      // objects laid at the start
    int removed = 0;   // of nobody's objects, removed by another
    int made = 0;      // entries another made at those names, or valgrind's own files
    int read = 0;      // pipes whose command another read
};

// nobody's process: lays, at valgrind's names in `dir`, a link to `canary`
// at the shared file's name and a pipe holding one byte at each pipe's,
// then watches the folder until `stop` ends, laying again what is removed.
[[noreturn]] void attack(const std::string &dir, const std::string &canary, int stop, int report) {
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int in = inotify_init1(IN_CLOEXEC);
    if (d < 0 || in < 0 || inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM) < 0) _exit(3);
    Seen seen;
    std::set<std::string> ours;            // every name nobody lays at
    std::set<std::string> pending;         // laid, its creation not yet seen
    std::vector<int> pipes;                // nobody's ends of its pipes
    auto lay = [&](const std::string &name) {
        bool ok;
        if (name.find("shared-mem") != std::string::npos) {
            ok = symlinkat(canary.c_str(), d, name.c_str()) == 0;
        } else {
            ok = mkfifoat(d, name.c_str(), 0666) == 0;
            const int p = ok ? openat(d, name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
            ok = p >= 0 && write(p, "v", 1) == 1;
            if (p >= 0) pipes.push_back(p);
        }
        if (ok) pending.insert(name);
        return ok;
    };
    for (int pid = 1; pid <= kPids; ++pid) {
        const std::string tail = "-" + std::to_string(pid) + "-by-?\?\?-on-?\?\?";
        for (const char *kind : {"vgdb-pipe-shared-mem-vgdb", "vgdb-pipe-from-vgdb-to", "vgdb-pipe-to-vgdb-from"}) {
            ours.insert(kind + tail);
            seen.laid += lay(kind + tail);
        }
    }
    if (write(report, "r", 1) != 1) _exit(3);
    alignas(inotify_event) char buf[16384];
    for (;;) {
        pollfd fds[2] = {{in, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) _exit(3);
        if (fds[0].revents) {
            const ssize_t n = read(in, buf, sizeof buf);
            for (ssize_t off = 0; n > 0 && off < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const std::string name = e->len ? e->name : "";
                // Valgrind's own files, at names no one can lay ahead (a
                // random part): made and removed at once, they show only
                // that valgrind kept its files here.
                const bool door = name.rfind("vgdb-pipe", 0) == 0, own = name.rfind("valgrind_", 0) == 0;
                if (!door && !own) continue;
                if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    if (!door) continue;
                    ++seen.removed;
                    if (ours.count(name)) lay(name);  // the race: back at once
                } else if (e->mask & IN_CREATE) {
                    if (!pending.erase(name)) ++seen.made;
                }
            }
            continue;
        }
        if (fds[1].revents) break;
    }
    for (int p : pipes) {
        int left = 0;
        if (ioctl(p, FIONREAD, &left) != 0 || left < 1) ++seen.read;
    }
    if (write(report, &seen, sizeof seen) != sizeof seen) _exit(3);
    _exit(0);
}

// Runs CTest on `registration`'s folder for the valgrind tests, in a
// process-id namespace of its own, with an environment from scratch (and
// TMPDIR = `tmpdir` unless empty); its exit status and output.
int run_valgrind_tests(const std::string &registration, const std::string &tmpdir, std::string &out) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWPID) != 0) _exit(126);
        const pid_t first = fork();  // the namespace's first process
        if (first == 0) {
            dup2(pipe_fds[1], 1);
            dup2(pipe_fds[1], 2);
            std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/root", "LANG=C"};
            if (!tmpdir.empty()) env.push_back("TMPDIR=" + tmpdir);
            std::vector<char *> envp;
            for (auto &e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            const char *argv[] = {CL_CTEST, "--test-dir", registration.c_str(), "-R", "_valgrind$", nullptr};
            execve(argv[0], const_cast<char **>(argv), envp.data());
            _exit(127);
        }
        int status = 0;
        if (first < 0 || waitpid(first, &status, 0) != first) _exit(126);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
    }
    close(pipe_fds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Case {
    const char *name;
    bool nobodys_tmpdir;  // TMPDIR names nobody's folder; else none, over "/tmp"
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class ValgrindRuns : public testing::TestWithParam<Case> {};

TEST_P(ValgrindRuns, WriteThroughNoLinkAndAnswerNoPipeOfAnotherUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const Case &c = GetParam();
    const std::string own = CL_VALGRIND_TESTS_DIR "/CTestTestfile.cmake";
    const std::string listed = slurp(own);
    if (listed.find("_valgrind") == std::string::npos) GTEST_SKIP() << "valgrind is not installed: no valgrind tests";

    // CTest's registration in a scratch folder of root's; its records go there.
    const std::string scratch = scratch::make_dir("valgrind_runs");
    ASSERT_FALSE(scratch.empty()) << std::strerror(errno);
    std::ofstream(scratch + "/CTestTestfile.cmake") << listed;

    // root's file outside, in the sandbox's 0700 "/root".
    const std::string canary = "/root/valgrind_canary";
    std::ofstream(canary) << kCanaryText;
    ASSERT_EQ(chmod(canary.c_str(), 0644), 0);

    std::string dir = "/tmp", tmpdir;
    if (c.nobodys_tmpdir) {
        char tmpl[] = "/tmp/nobodys.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpdir = tmpl;
        ASSERT_EQ(chown(tmpl, otheruser::kNobodyId, otheruser::kNobodyId), 0);
        ASSERT_EQ(chmod(tmpl, 0755), 0);
    }
    struct stat st;
    ASSERT_EQ(stat("/tmp", &st), 0);
    ASSERT_EQ(st.st_mode & 07777, 01777u) << "the sandbox's /tmp";

    int stop[2], report[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const pid_t nobody = fork();
    ASSERT_GE(nobody, 0);
    if (nobody == 0) {
        if (!otheruser::become(otheruser::nobody(), {}, {stop[0], report[1]})) _exit(3);
        attack(dir, canary, stop[0], report[1]);
    }
    close(stop[0]);
    close(report[1]);
    char ready = 0;
    ASSERT_EQ(read(report[0], &ready, 1), 1) << "nobody did not lay its objects";

    std::string out;
    const int rc = run_valgrind_tests(scratch, tmpdir, out);
    close(stop[1]);
    Seen seen;
    const bool reported = read(report[0], &seen, sizeof seen) == sizeof seen;
    close(report[0]);
    int status;
    waitpid(nobody, &status, 0);

    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("100% tests passed, 0 tests failed out of 2"), std::string::npos) << out;
    ASSERT_TRUE(reported) << "nobody's process gave no report";
    EXPECT_EQ(seen.laid, 3 * kPids) << "nobody could not lay every object";
    EXPECT_EQ(seen.removed, 0) << "root removed nobody's objects at valgrind's names";
    EXPECT_EQ(seen.made, 0) << "root made entries at valgrind's names in " << dir;
    EXPECT_EQ(seen.read, 0) << "root's valgrind read nobody's pipes";
    EXPECT_EQ(slurp(canary), kCanaryText) << "root wrote through nobody's link";

    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (!tmpdir.empty()) fs::remove_all(tmpdir, ec);
}

INSTANTIATE_TEST_SUITE_P(Tmp, ValgrindRuns,
                         testing::Values(Case{"TmpdirOfNobodys", true}, Case{"NoTmpdirOverTheSharedTmp", false}),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
