// Replacing several class files of a repository as one step.
//
// The object database commits one call at a time, so a write that removes
// and re-adds whole classes would leave a half-written configuration behind
// whenever a call fails or the process dies.  A stage avoids that:
//
//   1. begin(): under the repository lock, copy the class files into a
//      staging directory inside the repository (".clwrite.XXXXXX"; same file
//      system, and class names never start with '.') and select it as the
//      configuration directory.  Every later database call of the write
//      works on the copies; the repository itself is only read.
//   2. commit(): select the repository again, close the copies, make them
//      durable, then write the journal ".clwrite.pending" (through a
//      temporary name and rename, so it appears whole).  The journal is the
//      commit point: it names the staging directory and the classes to move.
//   3. rename each staged file over its class file (atomic per file), then
//      remove the journal and the staging directory.
//
// A failure before step 2 removes the staging directory: the repository
// stays byte for byte as it was.  A crash before the journal exists leaves
// only an abandoned staging directory; a crash after it leaves the journal,
// and complete_pending() finishes the renames (a staged file that is gone
// was already moved).  complete_pending() runs at the start of every stage
// and of every resource-group load, and is exported as
// cl_complete_pending_write() for the definition loader and the commands.
#ifndef CL_STAGE_H
#define CL_STAGE_H

#include <string>
#include <vector>

#include "vyr.h"

namespace clstage {

class Stage {
public:
    Stage() = default;
    ~Stage();
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;

    // 0 with the staging directory selected, or -1 (message through
    // dbprintf, nothing changed).
    int begin(const std::vector<Class *> &classes);
    // 0 when the repository holds the staged classes; -1 when the commit
    // point was not reached (nothing changed) or, after it, a rename failed
    // (the journal stays and the next stage completes it).
    int commit();
    // Drops the staged copies; the repository is untouched.
    void abort();

    bool open() const { return lock_ > 0; }
    const std::string &repository() const { return repo_; }

    // True while some stage of this process is open.
    static bool any_open();

private:
    void restore_path();
    void release();

    std::string repo_, staging_, previous_;
    std::vector<std::string> classes_;
    int lock_ = 0;
    bool path_switched_ = false;
};

// Finishes or discards what an interrupted stage left in repo.  The caller
// holds the repository lock.  0, or -1 when a pending rename cannot be done.
int complete_pending_locked(const std::string &repo);

}  // namespace clstage

#endif
