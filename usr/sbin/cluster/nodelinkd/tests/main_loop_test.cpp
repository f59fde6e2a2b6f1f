// The main loop's wait and its reaping of service children.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "nodelinkd.h"

namespace {

// A service child that ends wakes the wait at once, not at its one-second
// tick, and the loop reaps it there: no ended child stays a zombie of the
// daemon.  Once reaped, nothing is left to report.
TEST(MainLoop, AnEndedChildWakesTheWaitAndIsReaped) {
    ASSERT_GE(open_sigchld_fd(), 0);
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    ASSERT_GT(pid, 0);
    int woke = -1;
    for (int tick = 0; tick < 10 && woke == -1; ++tick) woke = Select(-1, -1, -1);
    EXPECT_EQ(woke, sigchld_fd);
    reap_children();
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(Select(-1, -1, -1), -1);
}

}  // namespace
