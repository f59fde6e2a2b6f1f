// main() of node and cluster tests: enter the sandbox, then run the tests.
// Listing the tests (CTest's discovery) needs no sandbox.  Without root the
// binary exits 77, which CTest reports as skipped.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sandbox.h"

// Defined (by real_root_guard.cpp) in tests that need the machine's own root.
extern "C" __attribute__((weak)) int cl_sandbox_requires_real_root;

namespace {

// True when this process's root is not the root of process 1 (a chroot).
bool chrooted() {
    struct stat own, init;
    if (stat("/", &own) != 0 || stat("/proc/1/root/", &init) != 0) return false;
    return own.st_dev != init.st_dev || own.st_ino != init.st_ino;
}

}  // namespace

int main(int argc, char **argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    if (!listing) {
        if (geteuid() != 0) {
            std::fprintf(stderr, "sandboxed tests need root; skipped\n");
            return 77;
        }
        if (&cl_sandbox_requires_real_root != nullptr && chrooted()) {
            std::fprintf(stderr, "this test enters other mount namespaces and cannot run in a chroot; skipped\n");
            return 77;
        }
        if (auto err = sandbox::enter(); !err.empty()) {
            std::fprintf(stderr, "cannot enter the test sandbox: %s\n", err.c_str());
            return 1;
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
