/*
 * Counting the running instances of a process name of one owner, as the
 * monitor daemon does once a second, without any shell or outside command.
 *
 * A process counts when its effective user id is the owner's and its
 * command name matches.  The command name is the kernel's one (the CMD
 * column of `ps -el`, the "Name" of /proc/<pid>/status), which the kernel
 * cuts to 15 characters: a configured name longer than that matches when
 * its first 15 characters equal the command name.  Zombies (processes that
 * have ended and wait to be reaped) are not running and never count.
 *
 * Pure functions over text, and one walk of the process file system; no
 * state, callable from any thread.
 */
#ifndef SENTINELD_PROCSCAN_H
#define SENTINELD_PROCSCAN_H

#include <string_view>
#include <sys/types.h>

namespace sentineld {

// The kernel's limit on a command name, without its NUL.
constexpr size_t kCommMax = 15;

// The user id of `owner` in the text of a password file: the third field of
// the first line whose first field is exactly `owner`; -1 when no line has
// it or its id is not a number.
long passwd_uid(std::string_view passwd_text, std::string_view owner);

// The same read from a file; -1 also when the file cannot be read.
long passwd_file_uid(const char *path, std::string_view owner);

// True when the kernel's command name `comm` is that of a process started
// under `name` (its first 15 characters when longer).
bool comm_matches(std::string_view name, std::string_view comm);

// From the text of /proc/<pid>/stat: the command name and the state
// letter.  False when the text is not of that form.
bool parse_stat(std::string_view stat_text, std::string_view &comm, char &state);

// From the text of /proc/<pid>/status: the effective user id (the second
// number of its "Uid:" line); -1 when there is none.
long status_euid(std::string_view status_text);

// The number of processes under `proc_dir` (normally "/proc") of effective
// user `uid` whose command name matches `name`, zombies left out; -1 when
// the directory cannot be read.  A process that ends during the walk is
// not counted.
long count_instances(const char *proc_dir, long uid, std::string_view name);

}  // namespace sentineld

#endif
