#include "repodir.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "cluster_paths.h"
#include "vyr.h"

namespace vyr {

namespace {

// Directories above a repository, at most: far deeper than any real tree,
// and a bound on a walk that never reached "/".
constexpr int kMaxDepth = 4096;

// SQLite's unix VFS with one change: a full path name stays as it was
// given.  The unix VFS resolves every link in a name, "/proc/self/fd/<fd>"
// included, and would then look up the directory's name again; kept as it
// is, the kernel resolves the name through the descriptor.  Everything else
// (locking, journals, directory syncs) is the unix VFS's own.
constexpr const char *kHeldVfs = "vyr-held";

sqlite3_vfs g_held;
sqlite3_vfs *g_unix = nullptr;

int held_full_pathname(sqlite3_vfs *, const char *name, int n_out, char *out) {
    if (name[0] != '/') return g_unix->xFullPathname(g_unix, name, n_out, out);
    size_t len = std::strlen(name);
    if (len >= static_cast<size_t>(n_out)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, len + 1);
    return SQLITE_OK;
}

bool register_held_vfs() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        if (sqlite3_initialize() != SQLITE_OK) return;
        g_unix = sqlite3_vfs_find("unix");
        if (g_unix == nullptr) return;
        g_held = *g_unix;
        g_held.pNext = nullptr;
        g_held.zName = kHeldVfs;
        g_held.xFullPathname = held_full_pathname;
        ok = sqlite3_vfs_register(&g_held, 0) == SQLITE_OK;
    });
    return ok;
}

std::string held_name(int fd) {
    char buf[64];
    std::snprintf(buf, sizeof buf, VYR_HELD_DIR_FMT, fd);
    return buf;
}

int open_error(int err) {
    switch (err) {
    case ENOENT: case ENOTDIR: return VYR_E_NOREPO;
    case ENAMETOOLONG: return VYR_E_BADPATH;
    case ENOMEM: return VYR_E_NOMEM;
    default: return VYR_E_ACCESS;
    }
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// The held directory and each directory above it, up to "/" (whose ".." is
// itself), walked through "..": root's, writable by no one else, and no
// refused directory.  The refused ones are looked up by name: they are
// root's own paths.
int check_chain(int dirfd, const RepoRule &rule) {
    std::vector<std::pair<dev_t, ino_t>> refused;
    for (const std::string &r : rule.refused) {
        struct stat st;
        if (::stat(r.c_str(), &st) == 0) refused.emplace_back(st.st_dev, st.st_ino);
    }
    struct stat st;
    if (::fstat(dirfd, &st) != 0) return VYR_E_ACCESS;
    int cur = dirfd;
    std::unique_ptr<Fd> owned;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        if (!S_ISDIR(st.st_mode) || !root_controlled(st)) return VYR_E_ACCESS;
        for (const auto &r : refused)
            if (r.first == st.st_dev && r.second == st.st_ino) return VYR_E_ACCESS;
        auto up = std::make_unique<Fd>(::openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (up->fd < 0) return VYR_E_ACCESS;
        struct stat pst;
        if (::fstat(up->fd, &pst) != 0) return VYR_E_ACCESS;
        if (pst.st_dev == st.st_dev && pst.st_ino == st.st_ino) return 0;  // "/"
        owned = std::move(up);
        cur = owned->fd;
        st = pst;
    }
    return VYR_E_ACCESS;
}

}  // namespace

bool root_controlled(const struct stat &st) {
    return st.st_uid == 0 && !(st.st_mode & S_IWOTH) && !((st.st_mode & S_IWGRP) && st.st_gid != 0);
}

RepoDir::~RepoDir() {
    if (fd_ >= 0) close(fd_);
}

int RepoDir::open(const std::string &path, const RepoRule &rule, std::shared_ptr<RepoDir> &out) {
    if (path.empty()) return VYR_E_BADPATH;
    std::shared_ptr<RepoDir> d(new (std::nothrow) RepoDir);
    if (!d) return VYR_E_NOMEM;
    d->path_ = path;
    d->root_only_ = rule.root_only;
    // O_PATH: a repository whose directory the caller may search but not
    // list is still usable, as it was by name.
    d->fd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (d->fd_ < 0) return open_error(errno);
    struct stat st, via;
    if (::fstat(d->fd_, &st) != 0) return VYR_E_ACCESS;
    d->dev_ = st.st_dev;
    d->ino_ = st.st_ino;
    if (rule.root_only)
        if (int rc = check_chain(d->fd_, rule)) return rc;
    d->held_names_ = register_held_vfs() && ::stat(held_name(d->fd_).c_str(), &via) == 0 &&
                     via.st_dev == st.st_dev && via.st_ino == st.st_ino;
    // Opening by name again would undo the check.
    if (rule.root_only && !d->held_names_) return VYR_E_ACCESS;
    out = std::move(d);
    return 0;
}

bool RepoDir::named_by(const std::string &path) const {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

std::string RepoDir::entry(const std::string &name) const {
    return (held_names_ ? held_name(fd_) : path_) + "/" + name;
}

const char *RepoDir::vfs() const { return held_names_ ? kHeldVfs : nullptr; }

int RepoDir::check_file(const std::string &name, struct stat *st) const {
    if (::fstatat(fd_, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return VYR_E_NOCLASS;
        return errno == EACCES || errno == EPERM ? VYR_E_ACCESS : VYR_E_CORRUPT;
    }
    if (!S_ISREG(st->st_mode)) return VYR_E_CORRUPT;
    if (root_only_ && !root_controlled(*st)) return VYR_E_ACCESS;
    return 0;
}

void RepoDir::sync() const {
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace vyr
