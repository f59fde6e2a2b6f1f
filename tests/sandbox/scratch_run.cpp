// scratch_run PROGRAM [ARG...]
//
// Runs a tool that CTest puts in front of a test's own main (valgrind).
// The tool starts before that main drops the caller's temporary-file
// variables (temp_env.h), and keeps files of its own in TMPDIR, or "/tmp"
// without one, at names another user can foresee.  Here it runs with those
// variables dropped and TMPDIR a fresh 0700 folder of the caller's own
// (scratch_dir.h: as root, on an in-memory file system of this process's
// own mount namespace), which goes when the tool ends.  The tool dies with
// this process (a time limit's kill).  Exits as the tool does, 128 + the
// signal that ended it, or 2 when the folder cannot be made.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "scratch_dir.h"
#include "temp_env.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: scratch_run PROGRAM [ARG...]\n");
        return 2;
    }
    sandbox::drop_temp_env();
    const std::string dir = scratch::make_dir("tool");
    if (dir.empty()) {
        std::fprintf(stderr, "scratch_run: no folder of its own: %s\n", std::strerror(errno));
        return 2;
    }
    setenv("TMPDIR", dir.c_str(), 1);
    const pid_t self = getpid();
    const pid_t child = fork();
    if (child == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != self) _exit(127);
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "scratch_run: %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    if (child < 0) status = 127 << 8;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
