// The unit and command tests' main (test_main.cpp), as CTest runs it with
// every temporary-file variable naming a folder of the caller's: none is
// followed, and as root the test's "/dev/shm" is its own, where the shells
// it starts keep their temporary files.
#include <linux/keyctl.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include "temp_env.h"

namespace {

TEST(TestMain, TheCallersTempFoldersAreNotFollowed) {
    for (const char *name : sandbox::kTempVariables) EXPECT_EQ(std::getenv(name), nullptr) << name;
    EXPECT_EQ(std::filesystem::temp_directory_path(), "/tmp");
    EXPECT_EQ(testing::TempDir(), "/tmp/");
    // GoogleTest's captured output goes through a file of TempDir's.
    testing::internal::CaptureStderr();
    std::fputs("captured\n", stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "captured\n");
    // The scratch helper's folders are the caller's own, 0700.
    const std::string dir = scratch::make_dir("test_main");
    ASSERT_NE(dir, "");
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(dir.rfind(std::string(CL_BUILD_DIR) + "/test-scratch/", 0), 0u) << dir;
    std::filesystem::remove_all(dir);
}

// A here-document of ksh, which keeps its temporary file in "/dev/shm",
// lands in the test's own "/dev/shm", not in the one of the process that
// started the test (the machine's).
TEST(TestMain, ShellTemporaryFilesStayInTheTestsOwnShm) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    struct stat own {}, callers {};
    ASSERT_EQ(stat("/dev/shm", &own), 0) << std::strerror(errno);
    const std::string theirs = "/proc/" + std::to_string(getppid()) + "/root/dev/shm";
    ASSERT_EQ(stat(theirs.c_str(), &callers), 0) << theirs << ": " << std::strerror(errno);
    EXPECT_NE(own.st_dev, callers.st_dev) << "/dev/shm is the caller's";
    EXPECT_EQ(own.st_mode & 07777, 01777u);

    if (access("/bin/ksh", X_OK) != 0) GTEST_SKIP() << "no /bin/ksh";
    const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(in, 0) << std::strerror(errno);
    ASSERT_GE(inotify_add_watch(in, "/dev/shm", IN_CREATE), 0) << std::strerror(errno);
    ASSERT_EQ(std::system("/bin/ksh -c 'cat <<EOF >/dev/null\nhere $$\nEOF'"), 0);
    alignas(inotify_event) char buf[4096];
    const ssize_t n = read(in, buf, sizeof buf);
    EXPECT_GT(n, 0) << "ksh made no file in the test's /dev/shm: where did its here-document go?";
    close(in);
}

// A key of the caller's login session is not in the test's session
// keyring.  The case starts the binary again from a keyring of its own that
// holds a key, as a login shell's would, and that run looks for it.
constexpr const char *kCallersKey = "TEST_MAIN_CALLERS_KEY";

TEST(TestMain, TheCallersSessionKeyringIsLeft) {
    if (const char *id = std::getenv(kCallersKey)) {
        // The second run: the key is there (the control), not in our keyring.
        char described[256] = "";
        ASSERT_GT(syscall(SYS_keyctl, KEYCTL_DESCRIBE, std::atol(id), described, sizeof described), 0)
            << std::strerror(errno);
        EXPECT_EQ(syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", "test-main-callers-key", 0), -1)
            << "the caller's key is in the test's session keyring";
        return;
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        const char secret[] = "callers-secret";
        if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0) _exit(120);
        const long key = syscall(SYS_add_key, "user", "test-main-callers-key", secret, sizeof secret - 1,
                                 KEY_SPEC_SESSION_KEYRING);
        if (key < 0) _exit(121);
        setenv(kCallersKey, std::to_string(key).c_str(), 1);
        execl("/proc/self/exe", "test_main_test", "--gtest_filter=TestMain.TheCallersSessionKeyringIsLeft",
              static_cast<char *>(nullptr));
        _exit(122);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "120-122: the second run did not start; else it found the key";
}

}  // namespace
