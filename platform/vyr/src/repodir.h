// A repository directory held open: the one object that is checked and
// that every class file, journal and class being made is opened in.
//
// The directory is opened once by its name (links followed, as callers name
// repositories through links).  Under a root-only rule the directory held
// and every directory above it (walked up through "..", not by name) must be
// root's and writable by no one else, and none of them may be a refused
// directory.  Class files are then opened relative to the descriptor: SQLite
// is handed "/proc/self/fd/<fd>/<class>" through a VFS that keeps that name
// as it is (SQLite's own unix VFS would turn it back into a path and look
// that up again), so its journal lands beside the class in the same
// directory, and what was checked is what is opened.  Directories above a
// checked one are root's, so the checked chain cannot be moved by anyone
// else afterwards.
#ifndef VYR_REPODIR_H
#define VYR_REPODIR_H

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace vyr {

// Who may have made a repository this process uses.
struct RepoRule {
    // The directory and every one above it root's and writable by no one
    // else (no write bit for others, group write only with group 0), and
    // every class file in it root's and as tightly writable.
    bool root_only = false;
    // Directories that are never a repository, nor anything below them
    // (root's own, but written for others).  Named by absolute path.
    std::vector<std::string> refused;
};

class RepoDir {
public:
    RepoDir(const RepoDir &) = delete;
    RepoDir &operator=(const RepoDir &) = delete;
    ~RepoDir();

    // Opens and checks the directory `path` names.  0, or VYR_E_NOREPO (no
    // such directory), VYR_E_ACCESS (refused by the rule, or not
    // reachable), VYR_E_BADPATH, VYR_E_NOMEM.
    static int open(const std::string &path, const RepoRule &rule, std::shared_ptr<RepoDir> &out);

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    bool root_only() const { return root_only_; }

    // True while `path` still names the directory held.
    bool named_by(const std::string &path) const;

    // The name to hand SQLite for the entry `name` of the directory held,
    // and the VFS to open it with (null: SQLite's default).  Where /proc is
    // missing, a process without a root-only rule falls back to the path by
    // name; one with that rule has been refused by open() already.
    std::string entry(const std::string &name) const;
    const char *vfs() const;

    // The class file `name` as it is now: a regular file (a link is not a
    // class), and under the root-only rule root's and writable by no one
    // else.  0, VYR_E_NOCLASS, VYR_E_CORRUPT or VYR_E_ACCESS.
    int check_file(const std::string &name, struct stat *st) const;

    // Flushes the directory's entries to disk (after a rename or unlink).
    void sync() const;

private:
    RepoDir() = default;

    int fd_ = -1;
    std::string path_;
    bool root_only_ = false;
    bool held_names_ = false;  // "/proc/self/fd/<fd>" reaches the directory
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// True when `st` is root's and writable by no one else.
bool root_controlled(const struct stat &st);

}  // namespace vyr

#endif
