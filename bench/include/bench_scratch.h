// Scratch directories of a benchmark that a killed run (its time limit, a
// crash, SIGKILL) leaves nowhere on the machine.  Header only.
//
// As root, the first call gives the process a mount namespace of its own,
// every mount in it private (inside a chroot, every mount it can see, as
// the sandbox does), with a fresh in-memory file system on
// "/dev/shm" (mode 0755: only root writes there): the benchmark and the
// programs it starts see it, the machine does not, and it goes with the
// last of them.  Where the namespace cannot be had (not root) the machine's
// "/dev/shm" is used as before, the directories made by mkdtemp.  Call it
// before the process starts threads: only the calling thread moves into the
// new namespace.  Inside the test sandbox, call it after entering it.
#ifndef BENCH_INCLUDE_BENCH_SCRATCH_H
#define BENCH_INCLUDE_BENCH_SCRATCH_H

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "private_mounts.h"
#include "temp_env.h"

namespace benchscratch {

// True when "/dev/shm" is the process's own (mounted by base()).
inline bool &own_flag() {
    static bool own = false;
    return own;
}

// The folder scratch directories are made in.
inline const std::string &base() {
    static const std::string dir = [] {
        // What the benchmark starts keeps no temporary file in a folder
        // of the caller's TMPDIR.
        sandbox::drop_temp_env();
        const std::string d = "/dev/shm";
        if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 && sandbox::make_mounts_private().empty() &&
            mount("bench-scratch", d.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0)
            own_flag() = true;
        return d;
    }();
    return dir;
}

// True when the scratch goes with the process.
inline bool private_scratch() {
    (void)base();
    return own_flag();
}

// A new directory "<base>/<prefix>.XXXXXX"; empty when it cannot be made.
inline std::string make_dir(const std::string &prefix) {
    std::string tmpl = base() + "/" + prefix + ".XXXXXX";
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

}  // namespace benchscratch

#endif
