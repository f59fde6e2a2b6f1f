// A new session keyring for the calling process and all it starts after.
// A process inherits its parent's session keyring, and whoever shares a
// session keyring reaches every key in it: a program started for another
// user, or as root for someone else, takes a new, empty one first, so that
// the keys of the process that started it (root's login session, the web
// server user's) are out of its reach, and the keys it adds are out of its
// starter's.
#ifndef SESSION_KEYRING_H
#define SESSION_KEYRING_H

#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace keyring {

// Joins a new, anonymous session keyring, owned by the effective user at
// the call (call it as root before taking another identity: the keyring
// is then charged to root's key quota, not to that user's, and no other
// process of that user may read or change it; the process keeps full use
// of it as its possessor).  True as well where no process reaches a
// keyring (a kernel without keys, or a system-call filter that keeps them
// from the caller and so from all it starts).  System calls only (no lock,
// no allocation): fit for a vfork child.  Sets errno when false.
inline bool join_new_session() {
    if (syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0) return true;
    if (errno == ENOSYS) return true;
    const int err = errno;
    if (syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0) < 0 &&
        (errno == ENOSYS || errno == EPERM || errno == EACCES))
        return true;
    errno = err;
    return false;
}

}  // namespace keyring

#endif
