// The procdoor watcher catches every write of root's at a name it laid an
// object at: a name the tests use as a file gets an object that root's
// write there changes, whichever kind it is, and a name they use as a
// directory one that shows root's files made below it.  Its report says
// when one of its objects is gone or replaced, or an entry of root's stands
// at one of its names.  Root's own count of the tests the watcher must get
// into holds only the processes a watcher can enter, and a test whose
// processes ended before the watcher looked is told apart from one it
// missed.  The watcher holds nothing of its starter's session keyring.
//
// Here a "test" of this process's (a child with a "/tmp" of its own)
// starts a command of the run's own user (other_user.h's run_user(): no
// process outside reaches the test's "/tmp" through it), and this
// process's own watcher takes that user's file ids.
#include <fcntl.h>
#include <linux/keyctl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

// Root's own file, written where a link is not the point.
bool write_own(const fs::path &p, const std::string &text) {
    const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// The state letter of a process's stat line ('T': stopped); '?' when it is gone.
char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t paren = line.rfind(") ");
    return paren == std::string::npos || paren + 2 >= line.size() ? '?' : line[paren + 2];
}

// Waits until `done` holds, for a minute at the most.
bool wait_until(const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A watch of this process's own: its names, its canaries (in root's 0700
// scratch, held open), its watcher as the run's own user.
struct OwnWatch {
    uid_t user = otheruser::run_user().uid;
    std::string run = scratch::make_dir("procdoor_watch");
    fs::path canaries = fs::path(run) / "canaries";
    int held = -1;
    procdoor::Watcher w;

    // Starts the watch with these names ("name/" for a directory's), and
    // the programs of the tests it leaves alone; an empty string, or what
    // failed.
    std::string start(const std::vector<std::string> &names, const std::string &unwatched = "") {
        if (run.empty()) return std::string("scratch: ") + std::strerror(errno);
        std::string list = "# the test's names\n";
        for (const auto &n : names) list += n + "\n";
        if (!write_own(fs::path(run) / "names.txt", list) || !write_own(fs::path(run) / "unwatched.txt", unwatched) ||
            mkdir(canaries.c_str(), 0700) != 0 ||
            !write_own(canaries / "canary", "root's own\n") || mkdir((canaries / "absent").c_str(), 0700) != 0 ||
            mkdir((canaries / "nobodys").c_str(), 0755) != 0 ||
            chown((canaries / "nobodys").c_str(), user, static_cast<gid_t>(user)) != 0 ||
            chmod(run.c_str(), 0755) != 0)  // the watcher reads the names as root, then no more
            return std::string("the watch's files: ") + std::strerror(errno);
        held = open(canaries.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (held < 0) return std::string("open canaries: ") + std::strerror(errno);
        const std::string seen_as = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(held);
        std::string err;
        const int events = procdoor::process_events(err);
        if (events < 0) return err;
        const bool started = w.start(events, {PROCDOOR_WATCHER_BIN, "3", std::to_string(getpid()), run + "/names.txt",
                                              run + "/unwatched.txt", seen_as, "/nonexistent", std::to_string(user)});
        close(events);
        return started ? "" : "the watcher did not start";
    }
    ~OwnWatch() {
        if (held >= 0) close(held);
        std::error_code ec;
        if (!run.empty()) fs::remove_all(run, ec);
    }
};

// A "test": a child with a "/tmp" of its own (1777, as a sandbox's) that
// runs `body` there and exits 0 when it returns true.
pid_t start_test(const std::function<bool()> &body) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (unshare(CLONE_NEWNS) != 0 || !sandbox::make_mounts_private().empty() ||
        mount("pd-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        _exit(3);
    _exit(body() ? 0 : 4);
}

// The shell text that runs `script` as the run's own user with `in` as its
// standard input.
std::string as_run_user(const std::string &script) {
    return otheruser::command(std::to_string(otheruser::run_user().uid)) + "/bin/sh -c '" + script + "'";
}

// The processes of `user`'s, enterable, in the mount namespace of the
// process `of`.
std::vector<long> users_processes_beside(pid_t of, uid_t user) {
    const std::string ns = procdoor::ns_of("/proc/" + std::to_string(of));
    std::vector<long> found;
    procdoor::for_each_process([&](long pid) {
        const std::string proc = "/proc/" + std::to_string(pid);
        if (!ns.empty() && procdoor::enterable_by(proc, user) && procdoor::ns_of(proc) == ns) found.push_back(pid);
    });
    return found;
}

// The one process of `user`'s in the mount namespace of `of` once the
// watcher's object `name` lies in its "/tmp"; 0 until then.
long entered_command(pid_t of, uid_t user, const std::string &name) {
    const std::vector<long> found = users_processes_beside(of, user);
    struct stat st;
    return found.size() == 1 && lstat(("/proc/" + std::to_string(found[0]) + "/root/tmp/" + name).c_str(), &st) == 0
               ? found[0]
               : 0;
}

// How many of `dirs` a process of nobody's, on the machine, opens.
int opened_by_nobody(const std::vector<std::string> &dirs) {
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        if (!otheruser::become(otheruser::nobody(), {}, {result[1]})) _exit(1);
        int opened = 0;
        for (const auto &d : dirs) {
            const int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            opened += fd >= 0;
            if (fd >= 0) close(fd);
        }
        _exit(write(result[1], &opened, sizeof opened) == sizeof opened ? 0 : 1);
    }
    close(result[1]);
    int opened = -1;
    if (child < 0 || read(result[0], &opened, sizeof opened) != sizeof opened) opened = -1;
    close(result[0]);
    int status;
    if (child > 0) waitpid(child, &status, 0);
    return opened;
}

// What happens in a test's "/tmp" once the watcher laid its objects there.
struct Scenario {
    const char *what;
    const char *users_step;  // shell text the user's command runs in "/tmp" (NAMES: the names; DIRS: the directories')
    bool root_writes;        // then root writes at each file name and below each directory name
    bool each_write_shows;   // in the canaries or the report's findings; else each name is reported
};

const Scenario kScenarios[] = {
    {"root writes at each name", "", true, true},
    {"the user removes each object, then root writes at each name", "rm -rf NAMES", true, false},
    {"the user removes each object", "rm -rf NAMES", false, false},
    {"the user puts a file of its own at each name", "for n in NAMES; do rm -rf $n; echo x > $n; done", false, false},
    // Put back as it was, after another object stood at the name for a while.
    {"the user renames each object away and back", "for n in NAMES; do mv $n .$n && mv .$n $n; done", false, false},
    // What the user laid its hands on stays the user's when root writes it.
    {"the user shuts each object, then root writes at each name", "chmod 0 NAMES 2>/dev/null; true", true, true},
    {"the user puts a file and a link of its own in each directory, then root writes there",
     "for n in DIRS; do [ -L $n ] || { echo x > $n/roots; ln -s /proc/self/root/nowhere $n/link; }; done", true, true},
};

// Whether a "found" line of the report speaks of `path`.
bool found_about(const std::string &report, const std::string &path) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("found ", 0) != 0) continue;
        const size_t at = line.find(path);
        if (at != std::string::npos && (at + path.size() == line.size() || line[at + path.size()] == ' ')) return true;
    }
    return false;
}

TEST(ProcDoorWatch, EveryWriteAtAWatchedNameAndEveryObjectGoneOrReplacedShows) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    std::vector<std::string> names = kFileNames, listed = kFileNames;
    names.insert(names.end(), kDirNames.begin(), kDirNames.end());
    for (const auto &n : kDirNames) listed.push_back(n + "/");
    std::string all, dirs;
    for (const auto &n : names) all += (all.empty() ? "" : " ") + n;
    for (const auto &n : kDirNames) dirs += (dirs.empty() ? "" : " ") + n;
    const std::string last = "/tmp/" + kDirNames.back();

    for (const Scenario &sc : kScenarios) {
        SCOPED_TRACE(sc.what);
        OwnWatch watch;
        const std::string err = watch.start(listed);
        ASSERT_EQ(err, "");
        std::string step = sc.users_step;
        for (size_t at; (at = step.find("NAMES")) != std::string::npos;) step.replace(at, 5, all);
        for (size_t at; (at = step.find("DIRS")) != std::string::npos;) step.replace(at, 4, dirs);
        // The user's command waits for the watcher's objects, then for this
        // process's word (its standard input ends), then takes its step.
        const std::string command = as_run_user("cd /tmp && while [ ! -e " + last + " ] && [ ! -L " + last +
                                                " ]; do sleep 0.01; done; read go; " + (step.empty() ? "true" : step));
        int go[2];
        ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
        const pid_t test = start_test([&] {
            if (dup2(go[0], 0) != 0) return false;
            close(go[1]);
            if (std::system(command.c_str()) != 0) return false;
            if (!sc.root_writes) return true;
            // As a test that does not check its writes would: through links.
            for (const auto &n : kFileNames) std::ofstream("/tmp/" + n) << "root's write\n";
            for (const auto &n : kDirNames) {
                mkdir(("/tmp/" + n).c_str(), 0700);  // there already: the watcher's
                std::ofstream("/tmp/" + n + "/roots") << "root's write\n";
            }
            return true;
        });
        ASSERT_GE(test, 0);
        close(go[0]);
        // The command waits for this process's word, the watcher's objects
        // laid in its "/tmp".
        long command_pid = 0;
        const bool laid = wait_until([&] { return (command_pid = entered_command(test, watch.user, kDirNames.back())); });
        // Root reaches the test's "/tmp" through the command; nobody, on
        // the machine, neither through the command nor through the test.
        const std::string through_command = "/proc/" + std::to_string(command_pid) + "/root/tmp";
        const bool root_reaches = laid && fs::is_directory(through_command);
        const int nobody_reaches =
            laid ? opened_by_nobody({through_command, "/proc/" + std::to_string(test) + "/root/tmp"}) : -1;
        close(go[1]);
        int status = 0;
        ASSERT_EQ(waitpid(test, &status, 0), test);
        const std::string report = watch.w.stop();
        ASSERT_TRUE(laid) << "the watcher's objects never showed in the test's /tmp\n" << report;
        EXPECT_TRUE(root_reaches);
        EXPECT_EQ(nobody_reaches, 0) << "a process of nobody's reached the test's /tmp";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test's child: " << status << "\n" << report;
        EXPECT_EQ(report.find("failed "), std::string::npos) << report;
        EXPECT_NE(report.find("entered 1\n"), std::string::npos) << report;

        if (sc.each_write_shows) {
            // Where each write shows: the canary, a name in "absent", a
            // program of the watcher's rewritten, a file in the watcher's
            // directory inside or outside, or the watcher's directory
            // shut.
            int shown = slurp(watch.canaries / "canary") != "root's own\n";
            for (const auto &n : kFileNames) {
                shown += fs::exists(watch.canaries / "absent" / n);
                shown += report.find("/tmp/" + n + " was rewritten") != std::string::npos;
            }
            for (const auto &n : kDirNames)
                shown += report.find("/tmp/" + n + "/roots in the watcher's directory") != std::string::npos ||
                         report.find("/tmp/" + n + " cannot be read") != std::string::npos;
            shown += slurp(watch.canaries / "nobodys" / "roots") == "root's write\n";
            EXPECT_EQ(shown, static_cast<int>(names.size())) << report;
        } else {
            for (const auto &n : names) EXPECT_TRUE(found_about(report, "/tmp/" + n)) << n << "\n" << report;
        }
    }
}

// The process events of this test's family, counted as root's count
// counts them for the user `user`.
struct Counting {
    std::string err;
    int events;
    procdoor::Tally tally;
    std::set<long> named;      // every process an event read so far named, counted or not
    std::set<long> enterable;  // those of them the user could enter when it was read
    explicit Counting(uid_t user) : events(procdoor::process_events(err)) {
        tally.family = getpid();
        tally.user = user;
    }
    ~Counting() {
        if (events >= 0) close(events);
    }
    Counting(const Counting &) = delete;
    Counting &operator=(const Counting &) = delete;
    // Reads every event queued so far; false when one could not be read.
    bool drain() {
        for (pollfd p{events, POLLIN, 0}; poll(&p, 1, 0) > 0;)
            if (!procdoor::read_events(events, tally.counts, [this](long pid) {
                    named.insert(pid);
                    if (procdoor::enterable_by("/proc/" + std::to_string(pid), tally.user)) enterable.insert(pid);
                    tally.look(pid);
                }))
                return false;
        return true;
    }
};

// Root's count of the tests the watcher must get into, held against the
// watcher's report: a test whose process of the user's the watcher could
// enter, and did, passes; one whose only process of the user's no watcher
// can enter (a forked child that took the user's ids and never exec'd,
// then a zombie) is not counted; one whose process ended before the
// watcher looked (here the watcher is stopped meanwhile) is told as late,
// not as missed.
TEST(ProcDoorWatch, TheCountHoldsOnlyWhatTheWatcherCanEnter) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    OwnWatch watch;
    ASSERT_EQ(watch.start({"pd_mark"}), "");
    Counting count(watch.user);
    ASSERT_GE(count.events, 0) << count.err;
    procdoor::Tally &tally = count.tally;
    auto drain = [&] { return count.drain(); };
    // A test whose command of the user's blocks on its input until `go` is closed.
    auto blocked_command = [&](int go[2]) {
        return start_test([&] {
            if (dup2(go[0], 0) != 0) return false;
            close(go[1]);
            return std::system(as_run_user("read x; true").c_str()) == 0;
        });
    };

    // Enterable: the watcher gets in (its object shows in the test's "/tmp").
    int go_e[2];
    ASSERT_EQ(pipe2(go_e, O_CLOEXEC), 0);
    const pid_t entered = blocked_command(go_e);
    close(go_e[0]);
    EXPECT_TRUE(wait_until(
        [&] { return drain() && tally.tests.count(entered) && entered_command(entered, watch.user, "pd_mark"); }))
        << "the watcher never got into the enterable test";
    close(go_e[1]);

    // Never enterable: the user's ids without an exec (it ends when `end`
    // is written to), then a zombie (reaped once `reap` is closed).
    int ready[2], end[2], reap[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(end, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(reap, O_CLOEXEC), 0);
    const pid_t never = start_test([&] {
        close(ready[0]);
        close(end[1]);
        close(reap[1]);
        const pid_t child = fork();
        if (child == 0) {
            if (!otheruser::become(otheruser::run_user(), {}, {ready[1], end[0]})) _exit(1);
            const char c = 'r';
            if (write(ready[1], &c, 1) != 1) _exit(1);
            char x;
            _exit(read(end[0], &x, 1) == 1 ? 0 : 1);
        }
        close(ready[1]);
        close(end[0]);
        char x;
        if (read(reap[0], &x, 1) != 0) return false;
        int status;
        return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    });
    close(ready[1]);
    close(end[0]);
    close(reap[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child never took the user's ids";
    close(ready[0]);
    // Its change of ids is among the events read now; then its end.
    ASSERT_TRUE(drain());
    long grandchild = 0;
    procdoor::for_each_process([&](long pid) {
        if (procdoor::parent_of(pid) == never) grandchild = pid;
    });
    ASSERT_NE(grandchild, 0);
    EXPECT_TRUE(count.named.count(grandchild)) << "the count read no event of the child's change of ids";
    const std::string proc = "/proc/" + std::to_string(grandchild);
    EXPECT_FALSE(procdoor::enterable_by(proc, watch.user)) << "undumpable";
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, grandchild, 0));
    ASSERT_GE(pidfd, 0);
    ASSERT_EQ(write(end[1], "x", 1), 1);
    pollfd ended{pidfd, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 60000), 1);
    close(pidfd);
    tally.look(grandchild);  // a zombie, as a look at every process would find it
    EXPECT_FALSE(procdoor::enterable_by(proc, watch.user)) << "a zombie";
    close(end[1]);
    close(reap[1]);

    // Late: the watcher is stopped while the test's command runs and ends.
    ASSERT_EQ(kill(watch.w.pid, SIGSTOP), 0);
    ASSERT_TRUE(wait_until([&] { return state_of(watch.w.pid) == 'T'; }))
        << "the watcher never stopped: state " << state_of(watch.w.pid);
    int go_l[2];
    ASSERT_EQ(pipe2(go_l, O_CLOEXEC), 0);
    const pid_t late = blocked_command(go_l);
    close(go_l[0]);
    EXPECT_TRUE(wait_until([&] { return drain() && tally.tests.count(late); })) << "the tally never counted it";
    close(go_l[1]);
    int status = 0;
    for (pid_t t : {entered, never, late}) {
        EXPECT_EQ(waitpid(t, &status, 0), t);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "test " << t << ": " << status;
    }
    ASSERT_TRUE(drain());
    ASSERT_EQ(kill(watch.w.pid, SIGCONT), 0);
    const std::string report = watch.w.stop(tally.processes());
    const std::string held = tally.unreached(report);

    EXPECT_EQ(report.find("failed "), std::string::npos) << report;
    EXPECT_NE(report.find("reached " + std::to_string(entered) + "\n"), std::string::npos) << report;
    EXPECT_EQ(tally.tests.count(never), 0U) << "a process no watcher can enter was counted";
    EXPECT_EQ(held.find("failed "), std::string::npos) << held << report;
    EXPECT_NE(held.find("late for test " + std::to_string(late) + " "), std::string::npos) << held << report;
}

// A test that runs one of the programs of the suites that are not watched
// is neither entered nor counted; a test beside it that runs another
// program is both.  (A forked "test" runs this program; one that execs a
// shell runs another.)
TEST(ProcDoorWatch, ATestOfAnUnwatchedProgramIsNeitherEnteredNorCounted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    std::ifstream self("/proc/self/cmdline", std::ios::binary);
    std::string program;
    ASSERT_TRUE(std::getline(self, program, '\0'));
    OwnWatch watch;
    ASSERT_EQ(watch.start({"pd_mark"}, program + "\n"), "");
    Counting count(watch.user);
    ASSERT_GE(count.events, 0) << count.err;
    procdoor::Tally &tally = count.tally;
    tally.unwatched = procdoor::programs_in(watch.run + "/unwatched.txt");
    auto drain = [&] { return count.drain(); };
    const std::string command = as_run_user("read x; true");
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    // The unwatched test's command first; then the other's.
    const pid_t unwatched = start_test([&] {
        if (dup2(go[0], 0) != 0) return false;
        close(go[1]);
        return std::system(command.c_str()) == 0;
    });
    long unwatched_command = 0;
    EXPECT_TRUE(wait_until([&] {
        const std::vector<long> found = users_processes_beside(unwatched, watch.user);
        return found.size() == 1 && (unwatched_command = found[0]) != 0;
    })) << "the unwatched test's command never ran as the user";
    const pid_t watched = start_test([&] {
        if (dup2(go[0], 0) != 0) return false;
        close(go[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        return false;
    });
    close(go[0]);
    // While both commands wait for their input: the watcher got into the
    // watched one, and the count read each command's events and looked at
    // each while the user could enter it.  The watcher reads its own
    // events: that it got in says nothing of what the count has read.
    const bool seen = wait_until([&] {
        return drain() && count.enterable.count(unwatched_command) && tally.tests.count(watched) &&
               entered_command(watched, watch.user, "pd_mark");
    });
    EXPECT_TRUE(seen) << "the watcher got in: " << (entered_command(watched, watch.user, "pd_mark") != 0)
                      << "; the count looked at the unwatched command while enterable: "
                      << count.enterable.count(unwatched_command) << "; it counted the watched test: "
                      << tally.tests.count(watched);
    close(go[1]);
    int status = 0;
    for (pid_t t : {unwatched, watched}) {
        EXPECT_EQ(waitpid(t, &status, 0), t);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "test " << t << ": " << status;
    }
    ASSERT_TRUE(drain());
    const std::string report = watch.w.stop(tally.processes());
    EXPECT_EQ(report.find("failed "), std::string::npos) << report;
    EXPECT_NE(report.find("entered 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("reached " + std::to_string(watched) + "\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("reached " + std::to_string(unwatched) + "\n"), std::string::npos) << report;
    EXPECT_EQ(tally.tests.count(unwatched), 0U);
    EXPECT_EQ(tally.tests.count(watched), 1U);
}

// The usage count /proc/keys shows for the keyring `id`: for a session
// keyring, one for each set of credentials that holds it (a process's, or
// those a descriptor was opened with, which the descriptor keeps); -1 when
// it is not listed.
long keyring_usage(long id) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "%08lx ", id);
    std::ifstream keys("/proc/keys");
    for (std::string line; std::getline(keys, line);) {
        if (line.rfind(serial, 0) != 0) continue;
        std::istringstream fields(line);
        std::string id_field, flags;
        long usage = -1;
        return fields >> id_field >> flags >> usage ? usage : -1;
    }
    return -1;
}

// The watcher holds nothing of its starter's session keyring (root's
// login's, where CTest was started from a root shell): it takes one of its
// own before its exec, and before it opens anything.  The count of the
// keyring's holders is shown to count a child that keeps it, and is this
// process alone while the watcher watches.
TEST(ProcDoorWatch, TheWatcherHoldsNoneOfItsStartersSessionKeyring) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const long own = syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr);
    if (own < 0) GTEST_SKIP() << "no session keyrings here: " << std::strerror(errno);
    EXPECT_TRUE(wait_until([&] { return keyring_usage(own) == 1; })) << keyring_usage(own);
    // The control: a child that keeps the keyring is counted.
    int hold[2];
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    const pid_t keeper = fork();
    ASSERT_GE(keeper, 0);
    if (keeper == 0) {
        close(hold[1]);
        char c;
        _exit(read(hold[0], &c, 1) == 0 ? 0 : 1);
    }
    close(hold[0]);
    EXPECT_TRUE(wait_until([&] { return keyring_usage(own) == 2; })) << keyring_usage(own);
    close(hold[1]);
    ASSERT_EQ(waitpid(keeper, nullptr, 0), keeper);
    EXPECT_TRUE(wait_until([&] { return keyring_usage(own) == 1; })) << keyring_usage(own);

    OwnWatch watch;
    ASSERT_EQ(watch.start({"pd_mark"}), "");
    const bool alone = wait_until([&] { return keyring_usage(own) == 1; });
    const char state = state_of(watch.w.pid);
    EXPECT_TRUE(alone) << "the watcher (process " << watch.w.pid << ") holds its starter's session keyring: "
                       << keyring_usage(own) << " holders";
    EXPECT_NE(state, '?') << "the watcher had ended";
    const std::string report = watch.w.stop();
    EXPECT_EQ(report.find("failed "), std::string::npos) << report;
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
    for (const Forgery &f : kForgeries) {
        SCOPED_TRACE(f.what);
        OwnWatch watch;
        ASSERT_EQ(watch.start({"pd_name"}), "");
        procdoor::Watcher &w = watch.w;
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
}

}  // namespace
