#include "sandbox.h"

#include "private_mounts.h"
#include "procdoor/door.h"
#include "session_keyring.h"
#include "temp_env.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include "cluster_paths.h"

namespace sandbox {
namespace {

bool g_active = false;

// Scratch space for the overlays' upper layers; /mnt exists on every Debian
// system and is not one of the overlaid trees.
constexpr const char *kScratch = "/mnt";

// /srv holds the test fixtures' own programs (event scripts and the like).
const char *const kOverlaid[] = {"/etc", "/usr", "/var", "/srv"};

// Directories every user writes in: each gets an empty file system of its
// own, 1777 as on a Debian machine.  An overlay would show the machine's
// entries there (a link another user laid at a name a test writes), and its
// merged directory would lose the sticky bit's protections.
struct Shared {
    const char *dir;
    unsigned long flags;
    const char *mode;
};
const Shared kShared[] = {
    {"/tmp", 0, "mode=1777"},
    {"/var/tmp", 0, "mode=1777"},
    {"/dev/shm", MS_NOSUID | MS_NODEV, "mode=1777"},
    // Root's home: the place for root's own scratch in a test (fixed names
    // included), which no other user reaches, not even through
    // "/proc/PID/root" of a process of theirs in the sandbox.
    {"/root", 0, "mode=0700"},
};

const char *const kEmptied[] = {
    "/etc/kw", "/usr/kw", CL_VAR_DIR, CL_OS_VYRDIR, CL_OS_LIB_VYRDIR, "/etc/locks",
};

std::string fail(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

std::string mkdirs(const std::string &path) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty()) continue;
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return fail("mkdir " + cur);
    }
    return {};
}

// Waits for `child` and ends as it ended: its exit status, or the signal
// that killed it (without a second core file).
[[noreturn]] void end_as(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) _exit(1);
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Forks; the parent waits and ends as the child does.  The child dies with
// its parent.  Empty in the child, else what failed (in the parent).
std::string split() {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return fail("fork");
    if (child > 0) end_as(child);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
    return {};
}

// Leaves the caller's session and terminal, so that no process of the test
// (another user's least of all) has the caller's terminal as its
// controlling terminal or holds a descriptor of the caller's but its
// output: the test runs in a session of its own whose leader, a process
// that only waits, has no controlling terminal, and as that leader's child
// can take none (opening a terminal makes it the controlling one of a
// session's leader only); standard input is /dev/null, every descriptor
// above 2 is closed; it has a new, empty session keyring
// (session_keyring.h).  The processes above it wait and end as it ends.
std::string leave_session() {
    std::fflush(nullptr);
    if (auto err = split(); !err.empty()) return err;
    if (setsid() < 0) return fail("setsid");
    if (auto err = split(); !err.empty()) return err;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDIN_FILENO) != STDIN_FILENO) return fail("/dev/null as standard input");
    if (close_range(3, ~0U, 0) != 0) return fail("close_range");
    // Nor the caller's session keyring: the keys of root's login session
    // would reach every process of the test, those that change user by
    // themselves (a server's, a daemon's commands) included.
    if (!keyring::join_new_session()) return fail("a session keyring of its own");
    return {};
}

// The canaries of the procdoor watch of the CTest run that started the
// test (procdoor/door.h), opened in the sandbox's namespace while the build
// tree is still the machine's: -1 when the run has none (another caller, no
// watch), or when what lies there is not root's own 0700 folder.
// The benchmarks that compile the sandbox in, which no watch covers, leave
// the build tree out.
#ifdef CL_BUILD_DIR
constexpr const char *kBuildDir = CL_BUILD_DIR;
#else
constexpr const char *kBuildDir = nullptr;
#endif

int open_canaries(pid_t ctest) {
    if (!kBuildDir) return -1;
    const std::string dir = procdoor::canaries(kBuildDir, ctest);
    const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != 0 || (st.st_mode & 07777) != 0700)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Binds the canaries' folder at the door, in the sandbox's own "/root".
std::string bind_door(int canaries) {
    const std::string from = "/proc/self/fd/" + std::to_string(canaries);
    if (mkdir(procdoor::kDoor, 0700) != 0 || mount(from.c_str(), procdoor::kDoor, nullptr, MS_BIND, nullptr) != 0)
        return fail(std::string("bind the canaries at ") + procdoor::kDoor);
    return {};
}

}  // namespace

std::string enter() {
    if (g_active) return {};
    const pid_t caller = getppid();
    if (auto err = leave_session(); !err.empty()) return err;
    // A private IPC namespace too: the System V objects the daemons make
    // (the one-instance semaphore) vanish with the test instead of staying
    // on the machine when a daemon is killed or never reaches its exit.
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) return fail("unshare(CLONE_NEWNS | CLONE_NEWIPC)");
    if (auto err = make_mounts_private(); !err.empty()) return err;
    const int canaries = open_canaries(caller);
    if (mount("sandbox", kScratch, "tmpfs", 0, "mode=0700") != 0)
        return fail(std::string("tmpfs on ") + kScratch);
    for (const char *dir : kOverlaid) {
        std::string base = std::string(kScratch) + dir;
        std::string upper = base + "/upper", work = base + "/work";
        if (auto err = mkdirs(upper); !err.empty()) return err;
        if (auto err = mkdirs(work); !err.empty()) return err;
        std::string opts = std::string("lowerdir=") + dir + ",upperdir=" + upper + ",workdir=" + work;
        if (mount("overlay", dir, "overlay", 0, opts.c_str()) != 0)
            return fail(std::string("overlay on ") + dir);
    }
    for (const Shared &sh : kShared) {
        if (auto err = mkdirs(sh.dir); !err.empty()) return err;
        if (mount("sandbox", sh.dir, "tmpfs", sh.flags, sh.mode) != 0)
            return fail(std::string("tmpfs on ") + sh.dir);
    }
    if (canaries >= 0) {
        if (auto err = bind_door(canaries); !err.empty()) return err;
        close(canaries);
    }
    for (const char *dir : kEmptied) {
        if (auto err = mkdirs(dir); !err.empty()) return err;
        if (mount("sandbox", dir, "tmpfs", 0, "mode=0755") != 0)
            return fail(std::string("tmpfs on ") + dir);
    }
    // A TMPDIR of the caller's would lead root's temporary files into a
    // directory another user may own; the sandbox's "/tmp" is used instead.
    drop_temp_env();
    g_active = true;
    return {};
}

bool active() { return g_active; }

}  // namespace sandbox
