// Whether a process waits for a lock, read from /proc: for tests that must
// know a waiter is at the lock before they release it or look at what it
// did not do.  Header only.
#ifndef TESTS_SIM_LOCK_WAIT_H
#define TESTS_SIM_LOCK_WAIT_H

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

namespace lockwait {

// True once process `pid` waits for a lock on `path`: it has a descriptor
// open on the path and sleeps in a timed sleep, as the lock loops do
// between tries (flock without blocking, then a pause); no other step with
// that descriptor open sleeps.  False when that is not seen within `ms`.
inline bool waits_for_lock(pid_t pid, const std::string &path, int ms = 5000) {
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int t = 0; t < ms; t += 5) {
        bool open_on_path = false;
        if (DIR *d = opendir((proc + "/fd").c_str())) {
            while (dirent *e = readdir(d)) {
                char target[PATH_MAX];
                ssize_t n = readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target);
                if (n > 0 && path.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0)
                    open_on_path = true;
            }
            closedir(d);
        }
        long number = -1;  // the number of the call it is blocked in; "running" reads as none
        std::ifstream(proc + "/syscall") >> number;
        if (open_on_path && (number == SYS_clock_nanosleep || number == SYS_nanosleep)) return true;
        usleep(5000);
    }
    return false;
}

}  // namespace lockwait

#endif
