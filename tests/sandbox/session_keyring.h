// The session keyring a process searches first for its keys and hands to
// every child (fork and exec keep it; a change of user does too).  A root
// shell's login session keeps its keys (credentials, tokens) in one; a
// process of another user's that holds it reads them, and so does any
// process of that user that attaches to the holder.  So the sandbox's start,
// each simulated node's start and each command run on a node join a new,
// empty one before anything of theirs runs, and another user's process
// started by a test joins one of its own (other_user.h): nothing of the
// caller's login session reaches a process of a test, whoever started it.
// Header only.
#ifndef CL_TESTS_SESSION_KEYRING_H
#define CL_TESTS_SESSION_KEYRING_H

#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace sandbox {

// Leaves the calling process's session keyring for a new, empty one of its
// own (its children's from then on).  True on success, and on a kernel
// without keyrings, which has nothing to hand over; else false with errno.
inline bool join_new_session_keyring() {
    return syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0 || errno == ENOSYS;
}

}  // namespace sandbox

#endif
