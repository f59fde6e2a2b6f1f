#include "nlk_safefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cluster_paths.h"

const rcp_entry rcp_filelist[] = {
    {1, NLK_RCP_TREE_TMP},
    {1, NLK_RCP_TREE_KFQ},
    {0, NLK_RCP_FILE_EXPORTS},
    {0, NLK_RCP_FILE_CLPOL},
    {0, nullptr},
};

namespace {

constexpr int kLockTries = 11;
std::atomic<int> g_lock_wait_ms{500};

std::vector<std::string> components(const std::string &path) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) out.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

using Fd = NlkFd;

int open_dir_at(int dirfd, const char *name) {
    return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

std::string nlk_normalize_path(const char *path) {
    if (path == nullptr || path[0] != '/') return {};
    std::vector<std::string> kept;
    for (std::string &c : components(path)) {
        if (c == ".") continue;
        if (c == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(std::move(c));
    }
    std::string out;
    for (const std::string &c : kept) out += "/" + c;
    return out.empty() ? std::string("/") : out;
}

bool rcp_path_allowed(const char *path) {
    std::string norm = nlk_normalize_path(path);
    if (norm.empty()) return false;
    // The web runner shows and runs root's command files as root: a copy
    // never writes (or reads) one.
    if (norm.find(QDX_COMMAND_MARK, norm.rfind('/')) != std::string::npos) return false;
    for (const rcp_entry *e = rcp_filelist; e->path != nullptr; ++e) {
        if (e->prefix != 0) {
            std::size_t n = std::strlen(e->path);
            if (norm.size() > n && norm.compare(0, n, e->path) == 0) return true;
        } else if (norm == e->path) {
            return true;
        }
    }
    return false;
}

namespace {

int open_parent(const std::string &path, bool make_dirs, bool root_links, std::string *leaf) {
    if (path.empty() || path[0] != '/' || nlk_normalize_path(path.c_str()) != path) {
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> parts = components(path);
    if (parts.empty()) {
        errno = EISDIR;
        return -1;
    }
    Fd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return -1;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = open_dir_at(dir.get(), parts[i].c_str());
        if (next < 0 && root_links && (errno == ELOOP || errno == ENOTDIR)) {
            struct stat st {};
            if (::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
                st.st_uid == 0)
                next = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            else
                errno = ELOOP;
        }
        if (next < 0 && errno == ENOENT && make_dirs) {
            if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return -1;
            next = open_dir_at(dir.get(), parts[i].c_str());
        }
        if (next < 0) {
            // O_NOFOLLOW on a link gives ELOOP or ENOTDIR; say ELOOP for both.
            if (errno == ENOTDIR) {
                struct stat st {};
                if (::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode))
                    errno = ELOOP;
            }
            return -1;
        }
        dir.reset(next);
    }
    if (leaf != nullptr) *leaf = parts.back();
    return dir.release();
}

}  // namespace

int nlk_open_parent_confined(const std::string &path, bool make_dirs, std::string *leaf) {
    return open_parent(path, make_dirs, false, leaf);
}

int nlk_open_parent_trusted(const std::string &path, bool make_dirs, std::string *leaf) {
    return open_parent(path, make_dirs, true, leaf);
}

int nlk_replace_allowed(int dirfd, const std::string &leaf, uid_t owner_ok) {
    struct stat st {};
    if (::fstatat(dirfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != owner_ok)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EPERM;
        return -1;
    }
    return 0;
}

namespace {

// A hidden name in the directory of `leaf` that is unlikely to be taken
// already.  It need not be secret: whoever takes it does so exclusively.
// It never holds any part of `leaf`: a name that the target's own name
// makes special (a web command file's ".COMMAND.") must not appear for a
// moment under a name that someone else may ask for.
std::string name_beside(const std::string &) {
    static std::atomic<unsigned> serial{0};
    unsigned r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) r = 0;
    r ^= static_cast<unsigned>(::getpid()) * 2654435761u + serial++;
    char name[32];
    std::snprintf(name, sizeof name, ".nlk-new.%08x", r);
    return name;
}

constexpr int kNameAttempts = 100;

}  // namespace

int nlk_create_beside(int dirfd, const std::string &leaf, std::string *tmp) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = name_beside(leaf);
        int fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *tmp = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int nlk_create_unnamed(int dirfd, const std::string &leaf, std::string *tmp) {
    tmp->clear();
    int fd = ::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without unnamed files say so in one of these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    return nlk_create_beside(dirfd, leaf, tmp);
}

namespace {

// Gives the unnamed file `fd` the name `name` in `dirfd`.  Linking a
// descriptor needs CAP_DAC_READ_SEARCH; without it the same is done
// through /proc.
int link_unnamed(int fd, int dirfd, const std::string &name) {
    int rc = ::linkat(fd, "", dirfd, name.c_str(), AT_EMPTY_PATH);
    if (rc != 0 && (errno == EPERM || errno == ENOENT)) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        rc = ::linkat(AT_FDCWD, self.c_str(), dirfd, name.c_str(), AT_SYMLINK_FOLLOW);
    }
    return rc;
}

}  // namespace

int nlk_link_over(int dirfd, int fd, std::string *tmp, const std::string &leaf) {
    if (tmp->empty()) {
        // A missing target simply gets the file's name: no other name is
        // ever seen.
        if (link_unnamed(fd, dirfd, leaf) == 0) return 0;
        if (errno != EEXIST) return -1;
        // An existing one is replaced by a rename, the only way to do it in
        // one step: the file gets a hidden name first.
        for (int attempt = 0; attempt < kNameAttempts && tmp->empty(); ++attempt) {
            std::string name = name_beside(leaf);
            if (link_unnamed(fd, dirfd, name) == 0) *tmp = name;
            else if (errno != EEXIST) return -1;
        }
        if (tmp->empty()) {
            errno = EEXIST;
            return -1;
        }
    }
    if (::renameat(dirfd, tmp->c_str(), dirfd, leaf.c_str()) != 0) {
        int err = errno;
        ::unlinkat(dirfd, tmp->c_str(), 0);
        tmp->clear();
        errno = err;
        return -1;
    }
    tmp->clear();
    return 0;
}

mode_t nlk_peer_file_mode(bool in_tree, mode_t sent, const struct stat *replaced, bool *dropped) {
    const mode_t bits = sent & 0777;
    const bool program = replaced != nullptr && S_ISREG(replaced->st_mode) && replaced->st_uid == 0 &&
                         replaced->st_nlink == 1 && (replaced->st_mode & 0111) != 0;
    if (dropped != nullptr) *dropped = !program && (bits & 0111) != 0;
    mode_t kept = program ? bits : bits & ~static_cast<mode_t>(0111);
    if (program || in_tree) kept &= ~static_cast<mode_t>(022);
    return kept;
}

void nlk_peer_file_owner(bool in_tree, uid_t *uid, gid_t *gid) {
    if (!in_tree) return;
    *uid = 0;
    *gid = 0;
}

int nlk_replace_with(int dirfd, int fd, const std::string &tmp, const std::string &leaf, mode_t mode) {
    if (::fchmod(fd, mode & 0777) != 0 || ::renameat(dirfd, tmp.c_str(), dirfd, leaf.c_str()) != 0) {
        int err = errno;
        ::unlinkat(dirfd, tmp.c_str(), 0);
        errno = err;
        return -1;
    }
    return 0;
}

bool nlk_in_product_tree(const std::string &path) {
    const std::size_t n = std::strlen(NLK_PRODUCT_DIR);
    return path.compare(0, n, NLK_PRODUCT_DIR) == 0 || path + "/" == NLK_PRODUCT_DIR;
}

namespace {

// Folders of the product tree looked at in one walk before it gives up (and
// counts the directory in): far more than an installed tree holds.
constexpr int kTreeFolders = 100000;
// Depth of folders below the tree's top followed, for the same reason.
constexpr int kTreeDepth = 64;

struct TreeWalk {
    dev_t dev = 0;  // the directory looked for
    ino_t ino = 0;
    int budget = kTreeFolders;
    std::set<std::pair<dev_t, ino_t>> seen;  // a folder bound below itself is walked once

    // 1 found, 0 not below `fd`, -1 the walk gave up.
    int below(int fd, int depth) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || --budget < 0 || depth > kTreeDepth) return -1;
        if (st.st_dev == dev && st.st_ino == ino) return 1;
        if (!seen.emplace(st.st_dev, st.st_ino).second) return 0;
        int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        DIR *d = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (d == nullptr) {
            if (copy >= 0) ::close(copy);
            return -1;
        }
        int result = 0;
        while (result == 0) {
            errno = 0;
            const dirent *e = ::readdir(d);
            if (e == nullptr) {
                if (errno != 0) result = -1;
                break;
            }
            if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            Fd sub(::openat(::dirfd(d), e->d_name,
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            // Not a directory after all, a link, or gone meanwhile.
            if (sub.get() < 0) {
                if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT) continue;
                result = -1;
                break;
            }
            result = below(sub.get(), depth + 1);
        }
        ::closedir(d);
        return result;
    }
};

}  // namespace

bool nlk_dir_in_product_tree(int dirfd) {
    struct stat target {};
    if (::fstat(dirfd, &target) != 0) return true;
    // The tree's top, walked as root's own paths are (root's links
    // followed): the folder that the remote shell runs programs from.
    std::string top = nlk_normalize_path(NLK_PRODUCT_DIR), leaf;
    Fd above(nlk_open_parent_trusted(top, false, &leaf));
    Fd tree(above.get() < 0 ? -1
                            : ::openat(above.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (tree.get() < 0) return errno != ENOENT;
    TreeWalk walk;
    walk.dev = target.st_dev;
    walk.ino = target.st_ino;
    return walk.below(tree.get(), 0) != 0;
}

bool nlk_lands_in_product_tree(const std::string &path, int dirfd) {
    // Asked between a failed step and its report: the walk keeps errno.
    const int saved = errno;
    const bool in_tree = nlk_in_product_tree(path) || nlk_dir_in_product_tree(dirfd);
    errno = saved;
    return in_tree;
}

int nlk_open_leaf(int dirfd, const std::string &leaf, int flags, mode_t mode) {
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    int oflags = (flags & (O_ACCMODE | O_CREAT)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Fd fd(::openat(dirfd, leaf.c_str(), oflags, mode & 0777));
    if (fd.get() < 0) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || (writing && st.st_nlink > 1)) {
        errno = EPERM;
        return -1;
    }
    // Back to blocking for the data; a regular file never blocks anyway.
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return fd.release();
}

int nlk_open_confined(const std::string &path, int flags, mode_t mode, bool make_dirs) {
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    std::string leaf;
    Fd dir(nlk_open_parent_confined(path, writing && make_dirs, &leaf));
    if (dir.get() < 0) return -1;
    return nlk_open_leaf(dir.get(), leaf, flags, mode);
}

int nlk_open_own_file(const std::string &path, int flags, mode_t mode) {
    const int oflags = (flags & (O_ACCMODE | O_CREAT | O_EXCL | O_APPEND)) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                       O_CLOEXEC;
    Fd fd;
    if (!path.empty() && path[0] == '/') {
        std::string leaf;
        Fd dir(nlk_open_parent_trusted(nlk_normalize_path(path.c_str()), false, &leaf));
        if (dir.get() < 0) return -1;
        fd.reset(::openat(dir.get(), leaf.c_str(), oflags, mode & 0777));
    } else {
        fd.reset(::open(path.c_str(), oflags, mode & 0777));
    }
    if (fd.get() < 0) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
        errno = EPERM;
        return -1;
    }
    if ((flags & O_TRUNC) && ::ftruncate(fd.get(), 0) != 0) return -1;
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return fd.release();
}

int nlk_lock_fd(int fd) {
    for (int attempt = 1;; ++attempt) {
        if (::lockf(fd, F_TLOCK, 0) == 0) return 0;
        if (attempt == kLockTries) return -1;
        int err = errno;
        std::this_thread::sleep_for(std::chrono::milliseconds(g_lock_wait_ms.load()));
        errno = err;
    }
}

void nlk_set_lock_wait_ms(int ms) { g_lock_wait_ms = ms > 0 ? ms : 500; }

bool nlk_root_only_path(const std::string &path, nlk_root_path rule) {
    if (path.empty() || path[0] != '/' || nlk_normalize_path(path.c_str()) != path || path == "/") {
        errno = EINVAL;
        return false;
    }
    std::vector<std::string> parts = components(path);
    std::string at;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string dir = at.empty() ? "/" : at;
        struct stat d {};
        if (::lstat(dir.c_str(), &d) != 0) return false;
        const bool others_write = (d.st_mode & S_IWOTH) || ((d.st_mode & S_IWGRP) && d.st_gid != 0);
        if (!S_ISDIR(d.st_mode) || d.st_uid != 0 ||
            (others_write && !(rule == nlk_root_path::kRead && (d.st_mode & S_ISVTX)))) {
            errno = EPERM;
            return false;
        }
        at += "/" + parts[i];
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            // Only the file itself may be missing, and only to be created.
            if (errno == ENOENT && rule == nlk_root_path::kCreate && i + 1 == parts.size()) return true;
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            errno = ELOOP;
            return false;
        }
        if (i + 1 < parts.size()) continue;
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1 ||
            (rule == nlk_root_path::kRead && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))))) {
            errno = EPERM;
            return false;
        }
    }
    return true;
}
