// Replacing several class files of a repository as one step: the write
// scope of the definition writer and of the configuration commands.
//
// The object database commits one call at a time, so a write that removes
// and re-adds objects in several calls would leave a half-written
// configuration behind whenever a call fails or the process dies.  A stage
// avoids that:
//
//   1. begin(): under the repository lock (vyr_lock, 30 s), copy the class
//      files into a staging directory inside the repository
//      (".clwrite.XXXXXX"; same file system, and class names never start
//      with '.') and select it as the configuration directory.  Every later
//      database call works on the copies; the repository itself is only
//      read.
//   2. commit(): select the repository again, close the copies, make them
//      durable, then write the journal ".clwrite.pending" (through a
//      temporary name and rename, so it appears whole).  The journal is the
//      commit point: it names the staging directory and the classes to move.
//   3. rename each staged file over its class file (atomic per file), then
//      remove the journal and the staging directory.
//
// A failure before step 2 removes the staging directory: the repository
// stays byte for byte as it was.  A crash before the journal exists leaves
// only an abandoned staging directory, which the next stage removes; a
// crash after it leaves the journal, and complete_pending() finishes the
// renames (a staged file that is gone was already moved).
// complete_pending() runs at the start of every stage and of every
// resource-group load, and is exported as cl_complete_pending_write() for
// the definition loader and the commands (the command skeleton calls it
// once the repository is selected).
//
// Rules for a command's scope (the database has no transaction across
// calls, so the guarantee holds only this far):
//   - a change that is one database call needs no scope;
//   - the scope names every class the command writes or reads while it is
//     open (the others are not in the staging directory: a call on them
//     fails);
//   - nothing selects another directory while it is open (vyr_set_path, or
//     a library call that does);
//   - no child process that uses the repository (vyradd, refresh, the
//     daemon) runs while it is open: commit first;
//   - commit where the writes end; abort (or let the Stage go out of scope)
//     on a database failure or a refusal, which leaves every class file as
//     it was.
//
// Another repository's classes in the same write: begin_also(), before
// begin(), stages copies of them in a staging directory of their own
// repository (under its lock, held to the end) and runs the caller's
// changes on the copies.  The journal names those copies by their full
// paths after the scope's own classes; they move over their class files
// after the scope's own, so the one commit point decides both
// repositories, and complete_pending() of the scope's repository finishes
// them too (the other repository keeps its old files until it does).
//
// Nesting: a begin() while another stage of this process is open joins it
// (the definition writer inside a command's scope): the joined stage works
// on the open one's copies, its commit() and abort() do nothing, and the
// outer stage commits or aborts everything.  Its classes must all be in the
// open scope, else begin() fails.
#ifndef CL_STAGE_H
#define CL_STAGE_H

#include <string>
#include <vector>

#include "vyr.h"

namespace clstage {

class Stage {
public:
    Stage() = default;
    ~Stage();  // aborts when still open
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;

    // 0 with the staging directory selected (or the open stage joined), or
    // -1 (message through dbprintf, vyrerrno set where the database failed,
    // nothing changed).
    int begin(const std::vector<Class *> &classes);
    // 0 when the repository holds the staged classes; -1 when the commit
    // point was not reached (nothing changed) or, after it, a rename failed
    // (the journal stays and the next stage completes it).
    int commit();
    // Drops the staged copies; the repository is untouched.
    void abort();

    // Before begin(): the classes of the other repository `dir` join this
    // write.  Copies their files (a class without one stays without) and
    // runs edit() with the copies selected as the configuration directory,
    // then selects the directory selected before.  0; 1, with nothing said
    // or done, when dir is no directory or is the selected one (name the
    // classes in begin() then); -1 when called after begin() or twice, when
    // dir cannot be locked or copied, or when edit() returns non-zero
    // (message through dbprintf where this stage failed; edit's messages
    // are its own; nothing changed).  The commit moves the copies over
    // dir's class files; an abort drops them.
    int begin_also(const std::string &dir, const std::vector<Class *> &classes, int (*edit)());

    bool open() const { return lock_ > 0 || joined_; }
    const std::string &repository() const { return repo_; }

    // True while some stage of this process is open.
    static bool any_open();
    // The repository of the open stage of this process ("" when none): a
    // library call that would select that directory works in the scope's
    // copies instead.
    static std::string open_repository();

private:
    void restore_path();
    void release();

    void drop_also(bool remove);

    std::string repo_, staging_, previous_;
    std::vector<std::string> classes_;
    int lock_ = 0;
    // What begin_also() staged: its directory's lock, the staging
    // directory there and the full paths of the staged copies.
    int also_lock_ = 0;
    std::string also_staging_;
    std::vector<std::string> also_files_;
    bool joined_ = false;
    bool path_switched_ = false;
};

// Finishes or discards what an interrupted stage left in repo.  The caller
// holds the repository lock.  0, or -1 when a pending rename cannot be done.
int complete_pending_locked(const std::string &repo);

}  // namespace clstage

#endif
