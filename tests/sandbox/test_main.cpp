// main() of the unit and command tests, which run without the sandbox.
// The variables that name a folder for temporary files are dropped
// (temp_env.h).  As root the binary runs in a mount namespace of its own,
// every mount in it private, with an empty in-memory "/dev/shm" (1777,
// nosuid, nodev, as on the machine): the temporary files of the shells the
// tests start (ksh keeps its here-documents there) and any shared memory
// they make are the test's own and go with it.  Listing the tests (CTest's
// discovery) needs neither.  Where the namespace cannot be had (not root,
// or a container that refuses it) the machine's "/dev/shm" is used.  The
// binary leaves the caller's session keyring for a new, empty one
// (session_keyring.h), so a process of another user's that a test starts
// holds none of the caller's login session's keys.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "private_mounts.h"
#include "session_keyring.h"
#include "temp_env.h"

int main(int argc, char **argv) {
    sandbox::drop_temp_env();
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    if (!listing && !keyring::join_new_session())
        std::fprintf(stderr, "the caller's session keyring is kept: %s\n", std::strerror(errno));
    if (!listing && geteuid() == 0) {
        // Mounted only once every mount is private: never on the machine's.
        std::string err;
        if (unshare(CLONE_NEWNS) != 0) err = std::string("unshare: ") + std::strerror(errno);
        if (err.empty()) err = sandbox::make_mounts_private();
        if (err.empty() && mount("test-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
            err = std::string("tmpfs on /dev/shm: ") + std::strerror(errno);
        if (!err.empty()) std::fprintf(stderr, "the machine's /dev/shm is used: %s\n", err.c_str());
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
