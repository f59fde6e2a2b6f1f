// Makes every mount of the calling process's mount namespace private, so
// that nothing mounted afterwards reaches the machine's own namespace.
#ifndef CL_TESTS_PRIVATE_MOUNTS_H
#define CL_TESTS_PRIVATE_MOUNTS_H

#include <string>

namespace sandbox {

// Call right after unshare(CLONE_NEWNS).  Empty on success, else what failed.
// Inside a chroot "/" is no mount point; then every mount the process can
// see is made private one by one.
std::string make_mounts_private();

}  // namespace sandbox

#endif
