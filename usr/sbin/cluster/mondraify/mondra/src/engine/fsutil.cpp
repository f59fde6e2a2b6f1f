/*
 * Makes directory paths, empties trees and replaces files, reporting failure as -1 with errno,
 * which is saved wherever cleanup could change it. Removal descends through open directory
 * descriptors instead of rebuilt paths. NewFile holds the directory and the new file open from its
 * constructor on: the caller writes to fd() and then calls put_in_place, which ends in drop
 * whether or not it succeeded.
 */
#include "fsutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nlk_safefile.h"

namespace mondra_fs {

int mkdir_p(const std::string &dir, mode_t mode) {
    if (dir.empty()) return errno = ENOENT, -1;
    std::string partial;
    size_t pos = 0;
    // Makes one prefix per round: "/a/b" gives "/a", then "/a/b" when no slash is left.
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty() || partial == "/") continue;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return -1;
    }
    // EEXIST is accepted above even for a plain file, so the end result is tested here.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return errno = ENOTDIR, -1;
    return 0;
}

namespace {

// Empties the directory open at fd (which it closes).
int empty_dir(int fd, dev_t dev) {
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        close(fd);
        return -1;
    }
    // A failure is remembered but the walk goes on, so as much as possible is removed.
    int rc = 0;
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) rc = -1;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Another file system mounted below is not ours to empty.
            if (st.st_dev != dev) {
                rc = -1;
                errno = EXDEV;
                continue;
            }
            int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The directory must be empty before it can be unlinked. empty_dir closes sub whatever
            // its result.
            if (sub < 0 || empty_dir(sub, dev) != 0 || unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR) != 0) rc = -1;
        } else if (unlinkat(dirfd(d), e->d_name, 0) != 0 && errno != ENOENT) {
            rc = -1;
        }
    }
    int saved = errno;
    closedir(d);
    errno = saved;
    return rc;
}

}  // namespace

int remove_tree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (empty_dir(fd, st.st_dev) != 0) return -1;
    return rmdir(path.c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

int open_private_file(const std::string &path, mode_t mode) {
    // Opened without O_TRUNC, so a file that fails the test below keeps its contents.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st;
    bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid();
    if (!ours) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    // fchmod gives the exact mode, which the umask may have cut or an existing file may lack.
    if (ftruncate(fd, 0) != 0 || fchmod(fd, mode) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

NewFile::NewFile(const std::string &path, mode_t mode) : mode_(mode) {
    const size_t slash = path.find_last_of('/');
    // "/etc/x" gives "/etc", "x" gives "." and "/x" gives "/".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    leaf_ = slash == std::string::npos ? path : path.substr(slash + 1);
    dirfd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd_ >= 0) fd_ = nlk_create_unnamed(dirfd_, leaf_, &tmp_);
}

NewFile::~NewFile() { drop(); }

void NewFile::drop() {
    if (!tmp_.empty()) unlinkat(dirfd_, tmp_.c_str(), 0);
    tmp_.clear();
    if (fd_ >= 0) close(fd_);
    if (dirfd_ >= 0) close(dirfd_);
    // Resetting the descriptors makes a second call harmless, as the destructor always makes one.
    fd_ = dirfd_ = -1;
}

int NewFile::put_in_place() {
    if (fd_ < 0) return errno = EBADF, -1;
    // The mode is set first, so the file never appears at its final name with other permissions.
    int rc = fchmod(fd_, mode_) == 0 ? nlk_link_over(dirfd_, fd_, &tmp_, leaf_) : -1;
    int saved = errno;
    drop();
    errno = saved;
    return rc;
}

}  // namespace mondra_fs
