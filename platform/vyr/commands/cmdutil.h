// What vyrget and vyradd share: the repository choice and the database's
// error text.
#ifndef VYR_COMMANDS_CMDUTIL_H
#define VYR_COMMANDS_CMDUTIL_H

#include <string>

namespace vyrcmd {

// Exit statuses of the commands.
enum Exit { kExitOk = 0, kExitUsage = 1, kExitFailed = 2 };

// Points the database at $VYRDIR, or at the default repository when the
// variable is unset or empty.  false (with the database's error number set)
// when the path is unusable.
bool select_repository();

// The database's text for the calling thread's current error number.
std::string db_error();

}  // namespace vyrcmd

#endif
