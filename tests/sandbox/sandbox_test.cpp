// The sandbox keeps the machine's own directories out of reach.
#include <fcntl.h>
#include <linux/keyctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "other_user.h"
#include "sandbox.h"
#include "sandbox_test.h"

namespace {

bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

std::string slurp(const std::string &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string link_text(const std::string &p) {
    char buf[256] = "";
    ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The machine's file tree as the sandbox sees it, reached through the
// process that started the sandbox: the test's parent, in the machine's
// mount namespace but for its own in-memory "/tmp", "/var/tmp" and
// "/dev/shm" (sandbox_test_main.cpp), so that what a case lays there goes
// with the test, however it ends.
std::string machine_root() { return "/proc/" + std::to_string(getppid()) + "/root"; }

// Runs `script` with /bin/sh as root here and returns its exit status.
int sh(const std::string &script) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child that becomes the local user nobody: symlinkat(target, dir,
// name).  0, or the errno it failed with.
int symlink_as_nobody(const std::string &target, int dir, const std::string &name) {
    pid_t pid = fork();
    if (pid == 0) {
        if (!otheruser::become(otheruser::nobody(), {}, {dir})) _exit(100);
        _exit(symlinkat(target.c_str(), dir, name.c_str()) == 0 ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The test runs outside its caller's session: it leaves behind the
// caller's controlling terminal (its standard input here), the caller's
// file open as descriptor 9 and the caller's session keyring with its key
// (sandbox_test_main.cpp), so that no process of the test's, another
// user's least of all, reaches any of them.
TEST(Sandbox, TestLeavesItsCallersSessionTerminalDescriptorsAndKeyring) {
    ASSERT_TRUE(sandbox::active());
    std::string stat;
    {
        std::ifstream f("/proc/self/stat");
        std::getline(f, stat);
    }
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string state;
    int ppid = 0, pgrp = 0, session = 0, tty = -1;
    rest >> state >> ppid >> pgrp >> session >> tty;
    // The session's leader is the parent, which only waits for the test.
    EXPECT_EQ(session, getppid());
    EXPECT_EQ(tty, 0) << "a controlling terminal";
    EXPECT_LT(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC), 0);
    EXPECT_EQ(errno, ENXIO);
    // Standard input is the null device (by its device number: under a
    // chroot its path reads as the chroot's).
    struct stat in {};
    ASSERT_EQ(fstat(0, &in), 0);
    EXPECT_TRUE(S_ISCHR(in.st_mode) && major(in.st_rdev) == 1 && minor(in.st_rdev) == 3)
        << "standard input is not /dev/null";
    std::string above;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(e.path().filename().c_str());
        char to[256] = "";
        if (fd > 2 && readlink(e.path().c_str(), to, sizeof to - 1) > 0 && std::string(to) != "/proc/" +
                                                                              std::to_string(getpid()) + "/fd")
            above += std::to_string(fd) + " -> " + to + "\n";
    }
    EXPECT_EQ(above, "");
    // The caller's key is there, root's to see (the control), but not in
    // the test's session keyring.
    const char *id = std::getenv(kCallersKeyVariable);
    ASSERT_NE(id, nullptr);
    char described[256] = "";
    const long n = syscall(SYS_keyctl, KEYCTL_DESCRIBE, std::atol(id), described, sizeof described);
    ASSERT_GT(n, 0) << std::strerror(errno);
    const char *name = std::strrchr(described, ';');
    ASSERT_NE(name, nullptr) << described;
    const long found = syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", name + 1, 0);
    EXPECT_EQ(found, -1) << "the caller's key is in the test's session keyring";
    if (found < 0) {
        EXPECT_EQ(errno, ENOKEY) << std::strerror(errno);
    }
}

TEST(Sandbox, SystemDirectoriesAreEmptyAndWritable) {
    ASSERT_TRUE(sandbox::active());
    for (const char *dir : {"/etc/kw", "/usr/kw", CL_VAR_DIR, CL_OS_VYRDIR, CL_OS_LIB_VYRDIR}) {
        SCOPED_TRACE(dir);
        std::string probe = std::string(dir) + "/probe";
        EXPECT_FALSE(exists(probe));
        std::ofstream(probe) << "x";
        EXPECT_TRUE(exists(probe));
    }
}

// Each test case runs in a process of its own; what the one above wrote must
// not be seen here, nor on the machine.
TEST(Sandbox, NothingLeaksBetweenTests) {
    EXPECT_FALSE(exists("/etc/kw/probe"));
    EXPECT_FALSE(exists("/usr/kw/probe"));
    EXPECT_FALSE(exists("/srv/cl_sandbox_probe"));
}

TEST(Sandbox, OverlaidTreesKeepTheirContentButTakeWrites) {
    EXPECT_TRUE(exists("/etc/passwd"));
    EXPECT_TRUE(exists("/usr/bin/env"));
    std::ofstream("/usr/bin/cl_sandbox_probe") << "x";
    EXPECT_TRUE(exists("/usr/bin/cl_sandbox_probe"));
    std::ofstream("/srv/cl_sandbox_probe") << "x";
    EXPECT_TRUE(exists("/srv/cl_sandbox_probe"));
    std::ofstream("/etc/hosts", std::ios::app) << "192.0.2.1 sandboxprobe\n";
}

// The directories every user writes in are the sandbox's own: empty, 1777,
// another file system than the machine's, and a file there on the machine
// does not show here.
TEST(Sandbox, SharedScratchDirectoriesAreFreshStickyAndPrivate) {
    for (const std::string dir : {"/tmp", "/var/tmp", "/dev/shm"}) {
        SCOPED_TRACE(dir);
        struct stat here, machine;
        ASSERT_EQ(lstat(dir.c_str(), &here), 0) << std::strerror(errno);
        ASSERT_EQ(stat((machine_root() + dir).c_str(), &machine), 0) << std::strerror(errno);
        EXPECT_TRUE(S_ISDIR(here.st_mode));
        EXPECT_EQ(here.st_mode & 07777, 01777u);
        EXPECT_EQ(here.st_uid, 0u);
        EXPECT_NE(here.st_dev, machine.st_dev);
        EXPECT_TRUE(std::filesystem::is_empty(dir));
        // A file of the machine's, made for the test and removed after it.
        std::string probe = machine_root() + dir + "/cl_sandbox_probe.XXXXXX";
        int fd = mkstemp(probe.data());
        ASSERT_GE(fd, 0) << std::strerror(errno);
        close(fd);
        EXPECT_FALSE(exists(dir + "/" + std::filesystem::path(probe).filename().string()));
        EXPECT_TRUE(std::filesystem::is_empty(dir));
        EXPECT_EQ(unlink(probe.c_str()), 0);
    }
}

// The local user nobody lays a link in the machine's "/tmp" at a name that a
// program in the sandbox then writes as root (and makes executable).  The
// link's target, a file of root's own outside every overlay, stays as it
// was; the program's file is a plain one in the sandbox's "/tmp".
TEST(Sandbox, ALinkInTheMachinesTmpSteersNoWriteOfRoot) {
    char self[64] = "", machine[64] = "";
    const std::string parent_ns = "/proc/" + std::to_string(getppid()) + "/ns/mnt";
    ASSERT_GT(readlink("/proc/self/ns/mnt", self, sizeof self - 1), 0);
    ASSERT_GT(readlink(parent_ns.c_str(), machine, sizeof machine - 1), 0);
    ASSERT_STRNE(self, machine) << "the test's parent runs in the sandbox too";

    // Root's own file on the machine, in a directory only root enters.
    // What the test makes on the machine goes when it ends, passed or not
    // (and with the parent's "/tmp" if it is killed).
    struct Made {
        std::string dir, secret, link;
        int tmp_fd = -1;
        ~Made() {
            if (!link.empty()) unlinkat(tmp_fd, link.c_str(), 0);
            if (tmp_fd >= 0) close(tmp_fd);
            if (!secret.empty()) unlink(secret.c_str());
            if (!dir.empty()) rmdir(dir.c_str());
        }
    } made;
    const std::string machine_tmp = machine_root() + "/tmp";
    std::string dir = machine_tmp + "/cl_sandbox_secret.XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr) << std::strerror(errno);
    made.dir = dir;
    const std::string secret = dir + "/root_only";
    int fd = open(secret.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    made.secret = secret;
    ASSERT_EQ(write(fd, "root's own\n", 11), 11);
    close(fd);
    made.tmp_fd = open(machine_tmp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(made.tmp_fd, 0) << std::strerror(errno);

    // nobody's link at the name the program writes, on the machine.
    const std::string name = "cl_sandbox_write." + std::to_string(getpid());
    const int rc = symlink_as_nobody(secret, made.tmp_fd, name);
    ASSERT_EQ(rc, 0) << "nobody's link was not laid: " << (rc > 0 ? std::strerror(rc) : "no child");
    made.link = name;
    struct stat st{};
    ASSERT_EQ(fstatat(made.tmp_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(st.st_uid, 65534u);

    EXPECT_EQ(sh("echo written by root > /tmp/" + name + " && chmod 755 /tmp/" + name), 0);
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    EXPECT_EQ(slurp(secret), "root's own\n");
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The write went to the sandbox's own "/tmp"; nobody's link is still
    // there on the machine as nobody left it (until the test removes it).
    ASSERT_EQ(lstat(("/tmp/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(slurp("/tmp/" + name), "written by root\n");
    EXPECT_EQ(link_text(machine_tmp + "/" + name), secret);
}

// System V objects made here (a daemon's one-instance semaphore, the
// controller's message queues) belong to the sandbox's own IPC namespace,
// and vanish with it instead of staying on the machine.
TEST(Sandbox, IpcObjectsStayInsideTheSandbox) {
    // The process that started the test (CTest) runs in the machine's.
    char self[64] = "", machine[64] = "";
    const std::string parent = "/proc/" + std::to_string(getppid()) + "/ns/ipc";
    ASSERT_GT(readlink("/proc/self/ns/ipc", self, sizeof self - 1), 0);
    ASSERT_GT(readlink(parent.c_str(), machine, sizeof machine - 1), 0);
    EXPECT_STRNE(self, machine);
}

}  // namespace
