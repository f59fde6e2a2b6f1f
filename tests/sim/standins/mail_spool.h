// The mail spool of a node without a mail system, shared by the mail
// stand-in (mail_standin.cpp) and standins_install: "/var/mail", made when
// missing as Debian makes it (root's, group mail, 2775: the group's
// programs create and lock mailboxes there).  Header only.
#ifndef CL_TESTS_MAIL_SPOOL_H
#define CL_TESTS_MAIL_SPOOL_H

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cluster_paths.h"
#include "nlk_safefile.h"

namespace mailspool {

// The spool's group, as Debian names it.
inline constexpr char kGroup[] = "mail";

// The spool's descriptor: a directory of root's, reached from "/" without
// following anyone's link but root's, and never itself a link; made when
// missing and `make` (*made says so).  -1 with errno (EPERM: something
// that is not root's directory is there).
inline int open_spool(bool make, bool *made = nullptr) {
    if (made != nullptr) *made = false;
    std::string leaf;
    NlkFd parent(nlk_open_parent_trusted(CL_MAIL_SPOOL_DIR, false, &leaf));
    if (parent.get() < 0) return -1;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    NlkFd dir(::openat(parent.get(), leaf.c_str(), flags));
    if (dir.get() < 0 && errno == ENOENT && make) {
        // Made 0700 and opened before anyone else may enter it; the group
        // and the mode are given on the descriptor.
        bool mine = ::mkdirat(parent.get(), leaf.c_str(), 0700) == 0;
        if (!mine && errno != EEXIST) return -1;
        dir.reset(::openat(parent.get(), leaf.c_str(), flags));
        if (dir.get() >= 0 && mine) {
            const struct group *g = ::getgrnam(kGroup);
            if (::fchown(dir.get(), 0, g != nullptr ? g->gr_gid : 0) != 0 || ::fchmod(dir.get(), 02775) != 0)
                return -1;
            if (made != nullptr) *made = true;
        }
    }
    if (dir.get() < 0) {
        // O_NOFOLLOW on a link: ELOOP or ENOTDIR; either way not a directory.
        if (errno == ELOOP || errno == ENOTDIR) errno = EPERM;
        return -1;
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0) {
        errno = EPERM;
        return -1;
    }
    return dir.release();
}

}  // namespace mailspool

#endif
