// File-system helpers of the engine: directories are made, renamed and
// removed with system calls, never through a shell.
#ifndef MONDRA_FSUTIL_H
#define MONDRA_FSUTIL_H

#include <sys/types.h>

#include <string>

namespace mondra_fs {

// Makes dir and its missing parents with mode; 0, or -1 with errno.
int mkdir_p(const std::string &dir, mode_t mode);

// Removes path and, when it is a directory, everything below it, without
// following symbolic links (a link is removed, not its target) and without
// leaving the tree.  A missing path is no error.  0, or -1 with errno.
int remove_tree(const std::string &path);

// Opens a file for writing, truncated, without following a symbolic link
// at its name, only when it is a regular file with one link owned by this
// user (else EPERM); created with mode when missing.  A descriptor, or -1.
int open_private_file(const std::string &path, mode_t mode);

}  // namespace mondra_fs

#endif
