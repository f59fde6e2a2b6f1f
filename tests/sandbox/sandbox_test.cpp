// The sandbox keeps the machine's own directories out of reach.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "sandbox.h"

namespace {

bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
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
