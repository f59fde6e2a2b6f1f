// Makes every mount of the calling process's mount namespace private, so
// that nothing mounted afterwards reaches the machine's own namespace.
#ifndef CL_TESTS_PRIVATE_MOUNTS_H
#define CL_TESTS_PRIVATE_MOUNTS_H

#include <string>
#include <vector>

namespace sandbox {

// Appends the mount points of the calling process's namespace, in mount
// order (a parent before what is mounted below it), from
// /proc/self/mountinfo with its octal escapes decoded.  False when it cannot
// be read.
bool mount_points(std::vector<std::string> &out);

// Call right after unshare(CLONE_NEWNS).  Empty on success, else what failed.
// Inside a chroot "/" is no mount point; then every mount the process can
// see is made private one by one.
std::string make_mounts_private();

// Enters the mount namespace `mnt_fd` and takes `root_fd` (the other
// process's /proc/<pid>/root, opened beforehand) as root and working
// directory.  setns alone would put the caller at the namespace's own root,
// which escapes a chroot the other process lives in.  Empty on success.
std::string enter_mount_namespace(int mnt_fd, int root_fd);

// Opens /proc/<pid>/root for enter_mount_namespace (O_PATH, close-on-exec);
// -1 on failure.
int open_process_root(int pid);

}  // namespace sandbox

#endif
