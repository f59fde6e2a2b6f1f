// A one-process test binary for skip_report_test.sh: two cases that pass,
// one that skips and one that fails when CL_SKIP_PROBE names them ("skip",
// "fail").  Left alone, every case passes.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

bool asked(const char *what) {
    const char *v = std::getenv("CL_SKIP_PROBE");
    return v != nullptr && (" " + std::string(v) + " ").find(" " + std::string(what) + " ") != std::string::npos;
}

TEST(SkipProbe, Passes) { EXPECT_EQ(1 + 1, 2); }

TEST(SkipProbe, SkipsWhenAsked) {
    if (asked("skip")) GTEST_SKIP() << "asked to skip";
}

TEST(SkipProbe, FailsWhenAsked) { EXPECT_FALSE(asked("fail")) << "asked to fail"; }

TEST(SkipProbe, PassesToo) { EXPECT_TRUE(true); }

}  // namespace
