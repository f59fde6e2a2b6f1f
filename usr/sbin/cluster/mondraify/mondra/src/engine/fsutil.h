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

// A file written under a new name beside `path` (no name at all where the
// file system allows) and put in the place of `path` in one step once
// whole: a reader of `path` finds the earlier file or the whole new one,
// never a part, whatever becomes of the writer.  Dropped unless put in
// place.
class NewFile {
public:
    NewFile(const std::string &path, mode_t mode);
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile();
    // The descriptor to write, -1 when the file could not be made (errno).
    int fd() const { return fd_; }
    // Gives up the file: nothing is put in place.
    void drop();
    // 0 once the file stands at `path`, -1 with errno (the file dropped).
    int put_in_place();

private:
    int dirfd_ = -1;
    int fd_ = -1;
    mode_t mode_;
    std::string leaf_, tmp_;
};

}  // namespace mondra_fs

#endif
