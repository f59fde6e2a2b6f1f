// main() of node and cluster tests: enter the sandbox, then run the tests.
// Listing the tests (CTest's discovery) needs no sandbox.  Without root the
// binary exits 77, which CTest reports as skipped.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sandbox.h"

int main(int argc, char **argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    if (!listing) {
        if (geteuid() != 0) {
            std::fprintf(stderr, "sandboxed tests need root; skipped\n");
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
