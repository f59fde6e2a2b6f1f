// main() of node and cluster tests: enter the sandbox, then run the tests.
// Listing the tests (CTest's discovery) needs no sandbox.  Without root the
// binary exits 77, which CTest reports as skipped.
//
// A binary that runs all its cases in one process (ONE_PROCESS) is one
// CTest test: when none of its cases failed but some were skipped, it exits
// 77 too, so that CTest reports the test as skipped rather than passed.  A
// failed case wins over a skipped one: the binary fails.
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
    int rc = RUN_ALL_TESTS();
    const testing::UnitTest &run = *testing::UnitTest::GetInstance();
    if (rc == 0 && run.skipped_test_count() > 0) {
        std::fprintf(stderr, "%d of the %d cases run were skipped (listed above): the test is reported as skipped\n",
                     run.skipped_test_count(), run.test_to_run_count());
        return 77;
    }
    return rc;
}
