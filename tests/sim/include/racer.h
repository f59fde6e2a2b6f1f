// A test's racing child: a forked process that races the program under
// test as the local user nobody, until the test ends it.  Header only.
#ifndef TESTS_SIM_RACER_H
#define TESTS_SIM_RACER_H

#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "other_user.h"

namespace racer {

// In the child: it becomes nobody (uid and gid 65534, no groups) as
// other_user.h makes another user's process, and dies with its parent.
// False when it cannot.
inline bool become_nobody() { return otheruser::become(otheruser::nobody()); }

// The racing child, killed and reaped at end() or when the guard leaves
// its scope, whichever comes first.
class Guard {
public:
    explicit Guard(pid_t pid) : pid_(pid) {}
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    ~Guard() { end(); }
    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

// Waits until the racer `pid` has made the file `started` (its first round
// is under way).  False when the racer ended first.
inline bool started(pid_t pid, const std::string &started) {
    while (access(started.c_str(), F_OK) != 0) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) return false;
        sched_yield();
    }
    return true;
}

}  // namespace racer

#endif
