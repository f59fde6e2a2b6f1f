// Scratch directories that a test leaves nowhere on the machine, even when
// it is killed (a time limit, a crash).  Header only.
//
// As root, the first call gives the process a mount namespace of its own,
// every mount in it private (inside a chroot, every mount it can see, as
// the sandbox does), with an in-memory file system on the build tree's
// "test-scratch" folder: the process and the programs it starts see it, the
// machine does not, and it goes with the last of them.  Without root (or
// where the namespace cannot be had) the folder is a plain one in the build
// tree, where a killed test's leftovers stay out of the machine's own
// directories.  Call it before the process starts threads: only the calling
// thread moves into the new namespace.
#ifndef TESTS_SIM_SCRATCH_DIR_H
#define TESTS_SIM_SCRATCH_DIR_H

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "private_mounts.h"

namespace scratch {

#ifndef CL_BUILD_DIR
#error "scratch_dir.h needs CL_BUILD_DIR (the build tree)"
#endif

// The folder scratch directories are made in.
inline const std::string &base() {
    static const std::string dir = [] {
        const std::string d = std::string(CL_BUILD_DIR) + "/test-scratch";
        ::mkdir(d.c_str(), 0755);
        if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0 && sandbox::make_mounts_private().empty())
            (void)mount("scratch", d.c_str(), "tmpfs", 0, "mode=0755");
        return d;
    }();
    return dir;
}

// A new directory "<base>/<prefix>.XXXXXX"; empty when it cannot be made.
inline std::string make_dir(const std::string &prefix) {
    std::string tmpl = base() + "/" + prefix + ".XXXXXX";
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

}  // namespace scratch

#endif
