// main() of the sandbox's own test: the sandbox is entered, as in every node
// test, from the namespace of the process that starts it, here a parent that
// stands for the machine.  The parent's mount namespace is the machine's but
// for its "/tmp", "/var/tmp" and "/dev/shm", in-memory file systems of its
// own: what the cases lay there "on the machine" (a probe file, nobody's
// link, root's file outside the sandbox) goes with the test however it
// ends, killed included, and never shows in the machine's own directories.
// The cases start from a session of their own whose controlling terminal,
// a pseudo-terminal, is their standard input, with a file of root's open as
// descriptor 9 and a key of root's in their session keyring (its id in
// the variable named by kCallersKeyVariable), as from a root shell that ran
// the test command.
#include <fcntl.h>
#include <linux/keyctl.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "private_mounts.h"
#include "sandbox.h"
#include "sandbox_test.h"
#include "session_keyring.h"

namespace {

int fail(const char *what) {
    std::fprintf(stderr, "cannot stand in for the machine: %s: %s\n", what, std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    if (listing) {
        testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "sandboxed tests need root; skipped\n");
        return 77;
    }
    if (unshare(CLONE_NEWNS) != 0) return fail("unshare");
    if (auto err = sandbox::make_mounts_private(); !err.empty()) {
        std::fprintf(stderr, "cannot stand in for the machine: %s\n", err.c_str());
        return 1;
    }
    for (const char *dir : {"/tmp", "/var/tmp", "/dev/shm"})
        if (mount("machine", dir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) return fail(dir);
    // Root's terminal, and a file of root's that root's caller left open as
    // descriptor 9: what the machine's test command may hand a test.
    int master = -1, terminal = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return fail("openpty");
    // In a 0700 folder of root's own: the stand-in's /tmp is everyone's.
    char folder[] = "/tmp/callers.XXXXXX";
    if (mkdtemp(folder) == nullptr) return fail("mkdtemp");
    const std::string callers_file = std::string(folder) + "/file";
    const int root_file = open(callers_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND, 0600);
    if (root_file < 0) return fail(callers_file.c_str());
    // A key of root's login session, in a session keyring of the stand-in's
    // own (which goes with it), not the machine's.
    const char payload[] = "callers-secret";
    const long key = keyring::join_new_session()
                         ? syscall(SYS_add_key, "user", "callers-login-key", payload, sizeof payload - 1,
                                   KEY_SPEC_SESSION_KEYRING)
                         : -1;
    if (key < 0 || setenv(kCallersKeyVariable, std::to_string(key).c_str(), 1) != 0) return fail("a key of the caller's");
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return fail("fork");
    if (child == 0) {
        // The cases run in the sandbox, below the stand-in, and end with it;
        // they start from a session whose controlling terminal is the
        // terminal, their standard input.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 || dup2(terminal, 0) != 0 || dup2(root_file, 9) != 9)
            _exit(1);
        close(master);
        close(terminal);
        close(root_file);
        if (auto err = sandbox::enter(); !err.empty()) {
            std::fprintf(stderr, "cannot enter the test sandbox: %s\n", err.c_str());
            _exit(1);
        }
        testing::InitGoogleTest(&argc, argv);
        int rc = RUN_ALL_TESTS();
        std::fflush(stdout);
        _exit(rc);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return fail("waitpid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
