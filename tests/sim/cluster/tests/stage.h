// The staged installation the simulated nodes run: the build's own install
// into <build>/stage, brought up to date once per test process.  Test
// processes may run side by side: a lock file serialises the installs, and
// an up-to-date install rewrites nothing that running nodes see.
#ifndef CLUSTERSIM_TEST_STAGE_H
#define CLUSTERSIM_TEST_STAGE_H

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace clustersim_test {

// Returns the stage directory, or an empty string if installing failed.
inline std::string staged_tree() {
    const std::string build = CL_BUILD_DIR, stage = build + "/stage";
    int lock = open((build + "/stage.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return {};
    // An install takes well under a second; a minute means something hangs.
    bool locked = false;
    for (int i = 0; i < 600 && !locked; ++i) {
        locked = flock(lock, LOCK_EX | LOCK_NB) == 0;
        if (!locked) usleep(100000);
    }
    std::string cmd = "DESTDIR='" + stage + "' timeout 120 '" CL_CMAKE_COMMAND "' --install '" +
                      build + "' >/dev/null";
    bool ok = locked && std::system(cmd.c_str()) == 0;
    close(lock);
    return ok ? stage : std::string();
}

}  // namespace clustersim_test

#endif
