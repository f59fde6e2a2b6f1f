// Opening files whose names a peer chose.  Every directory on the way is
// opened relative to its parent with O_NOFOLLOW, so no symbolic link (in
// the last component or any parent) redirects a read or a write, and only
// regular files with a single link are ever written.  Shared by the
// daemon's file services and the file-copy client.
#ifndef NLK_SAFEFILE_H
#define NLK_SAFEFILE_H

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

// A descriptor closed with its holder.
class NlkFd {
public:
    explicit NlkFd(int fd = -1) : fd_(fd) {}
    NlkFd(const NlkFd &) = delete;
    NlkFd &operator=(const NlkFd &) = delete;
    ~NlkFd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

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

// True when the normalised form of `path` is on rcp_filelist and its last
// component is no web command file's name (holds no QDX_COMMAND_MARK).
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
// The same walk, but a link on the way that root owns is followed (a
// system's own links such as /var/run); links of anyone else are refused.
// For a path that root's own user chose, not a peer.
int nlk_open_parent_trusted(const std::string &path, bool make_dirs, std::string *leaf);

// Writing a file by replacing it: the data goes to a new file beside the
// target, created exclusively without following links, which is renamed
// over the target once complete.  No one who could create or link the
// target beforehand (in a shared directory) gets to keep or redirect it.
//
// 0 when `leaf` of `dirfd` may be replaced: missing, or a regular file owned
// by root or by `owner_ok` (pass 0 for root alone).  -1 with errno ELOOP
// (a link), EPERM (another kind of file, another owner) or the error of the
// look-up.
int nlk_replace_allowed(int dirfd, const std::string &leaf, uid_t owner_ok);
// A new empty file beside `leaf` (mode 0600); its name goes to *tmp.  The
// descriptor, or -1 with errno.
int nlk_create_beside(int dirfd, const std::string &leaf, std::string *tmp);
// Gives the new file its mode and renames it over `leaf`; on failure the
// new file is removed.  0 or -1 with errno.
int nlk_replace_with(int dirfd, int fd, const std::string &tmp, const std::string &leaf, mode_t mode);
// A new empty file in `dirfd` (mode 0600) that has no name yet, so that
// nothing of it stays behind when its writer dies before
// nlk_link_over: an unnamed file (O_TMPFILE), or, on a file system without
// them, a named one as nlk_create_beside makes.  *tmp gets the name, empty
// for an unnamed file.  The descriptor, or -1 with errno.
int nlk_create_unnamed(int dirfd, const std::string &leaf, std::string *tmp);
// Puts the file of nlk_create_unnamed in place of `leaf` in one step
// (readers see the old file or the new one, never a part); its owner, mode
// and times are the caller's to set before.  A missing `leaf` is linked
// directly; an existing one is replaced by a rename from a hidden name.
// On failure the named file, if any, is removed.  *tmp is emptied either
// way.  0 or -1 with errno.
//
// The hidden names of nlk_create_beside, nlk_create_unnamed and
// nlk_link_over are ".nlk-new." and 8 hex digits: they never hold any part
// of `leaf`.
int nlk_link_over(int dirfd, int fd, std::string *tmp, const std::string &leaf);

// The permission bits of a file written for a peer in place of `replaced`
// (null when there was no file), `in_tree` when it lands in the product
// tree (nlk_lands_in_product_tree): the sender's read and write bits, never a
// set-id or sticky bit, and the sender's execute bits only when the file
// replaces a program of root's (a regular file owned by root with one link
// and an execute bit).  A program, and every file in the product tree
// (where root's programs read and run what lies there), gets no group or
// other write.  A peer's copy thus never makes a new program, nor breaks
// one it replaces, nor leaves a file of root's tree that another user may
// write.  *dropped (when given) is set when the sender had execute bits
// that were not kept.  The file itself is root's in the product tree (see
// nlk_peer_file_owner).
mode_t nlk_peer_file_mode(bool in_tree, mode_t sent, const struct stat *replaced, bool *dropped);
// The owner of a file written for a peer: root (uid and gid 0) when it
// lands in the product tree, else the one given.
void nlk_peer_file_owner(bool in_tree, uid_t *uid, gid_t *gid);

// True when the normalised `path` lies inside the product tree: a file
// there is never made executable by a copy (only installed programs run as
// root, see the remote shell).
bool nlk_in_product_tree(const std::string &path);
// True when the directory open at `dirfd` is a folder of the product tree:
// its device and inode are those of the tree's top or of a folder below it
// (walked without following links).  A folder of the tree reached by
// another name (a bind mount of it elsewhere) is thus still the tree, which
// a path does not tell.  A file written there lands where root's programs
// read and run it.  When the tree cannot be walked whole (or the directory
// cannot be examined) the answer is true, the stricter rule; a node
// without the tree has none to keep.  Reads the tree each call.
bool nlk_dir_in_product_tree(int dirfd);
// Where a file written for a peer at the normalised `path` lands, its
// directory open at `dirfd`: in the product tree by its path or by the
// directory's identity.  errno is left as it was.
bool nlk_lands_in_product_tree(const std::string &path, int dirfd);
// Opens `leaf` of the directory `dirfd` with the rules of nlk_open_confined.
int nlk_open_leaf(int dirfd, const std::string &leaf, int flags, mode_t mode);

// Paths a root command uses by name after they have been checked, so that
// no one but root can have changed them in between (lstat from "/", no
// link anywhere on the way).
enum class nlk_root_path {
    // A file root will create or touch: every directory on the way owned by
    // root and writable by no one else (root's group aside); the file itself
    // missing or a regular file with one link.
    kCreate,
    // A file root will read and pass on: a regular file with one link,
    // owned by root and writable by no one else; every directory on the way
    // owned by root and writable by no one else, or sticky (no one else can
    // then remove or rename root's file).
    kRead,
};
// True when the normalised absolute `path` passes the rule; errno says why not.
bool nlk_root_only_path(const std::string &path, nlk_root_path rule);

// Opens a file that root keeps for itself where the configuration puts it,
// possibly in a directory others can write (a log directory, a fallback in
// /tmp): the directories of an absolute `path` walked as
// nlk_open_parent_trusted does (root's links followed, anyone else's
// refused), the last component never followed, and only a regular file with
// one link that the caller's effective user owns is used.  A link, a FIFO,
// or a file someone else made there first is refused (ELOOP, EPERM).
// flags: an access mode with any of O_CREAT, O_EXCL, O_APPEND, O_TRUNC;
// O_TRUNC is applied only to a file that passed.  A new file gets `mode`
// & 0777.  The descriptor (blocking, close-on-exec), or -1 with errno.
int nlk_open_own_file(const std::string &path, int flags, mode_t mode);

// lockf on an open descriptor, tried 11 times 0.5 s apart: 0 or -1 (errno).
int nlk_lock_fd(int fd);
// For tests: the pause between lock attempts (<= 0 restores 500 ms).
void nlk_set_lock_wait_ms(int ms);

#endif
