// Opening files whose names a peer chose.  Every directory on the way is
// opened relative to its parent with O_NOFOLLOW, so no symbolic link (in
// the last component or any parent) redirects a read or a write, and only
// regular files with a single link are ever written.  Shared by the
// daemon's file services and the file-copy client.
#ifndef NLK_SAFEFILE_H
#define NLK_SAFEFILE_H

#include <sys/types.h>

#include <string>

// The path with "." and empty components dropped and ".." applied (never
// above "/"); empty when `path` is null or not absolute.
std::string nlk_normalize_path(const char *path);

// One entry of the file-copy service's accepted paths: a tree (every path
// below it) or exactly one file.
struct rcp_entry {
    int prefix;
    const char *path;
};
extern const rcp_entry rcp_filelist[];

// True when the normalised form of `path` is on rcp_filelist.
bool rcp_path_allowed(const char *path);

// Opens the regular file at the normalised absolute `path`.  flags: O_RDONLY,
// or O_WRONLY with O_CREAT (then `mode` & 0777 for a new file; missing
// directories are made 0755 when `make_dirs`).  Set-uid, set-gid and sticky
// bits are never passed on.  The descriptor, or -1 with errno: ELOOP for a
// link on the way, EINVAL for a path that is not normalised, EFTYPE-like
// EPERM for anything that is not a regular file or (for writing) has more
// than one link.
int nlk_open_confined(const std::string &path, int flags, mode_t mode, bool make_dirs);

// The two halves of nlk_open_confined, for callers that must tell a failed
// directory from a failed file or that act on the file's name later (remove
// it after a failed copy) without walking the path again.
// The directory that holds the normalised absolute `path`, walked from "/"
// without following links (missing directories made 0755 when `make_dirs`);
// *leaf gets the last component.  The directory's descriptor, or -1 with
// errno as above.
int nlk_open_parent_confined(const std::string &path, bool make_dirs, std::string *leaf);
// Opens `leaf` of the directory `dirfd` with the rules of nlk_open_confined.
int nlk_open_leaf(int dirfd, const std::string &leaf, int flags, mode_t mode);

// lockf on an open descriptor, tried 11 times 0.5 s apart: 0 or -1 (errno).
int nlk_lock_fd(int fd);
// For tests: the pause between lock attempts (<= 0 restores 500 ms).
void nlk_set_lock_wait_ms(int ms);

#endif
