// Programs the engine starts itself: always with an argument vector, never
// through a shell.
#ifndef MONDRA_PROC_H
#define MONDRA_PROC_H

#include <string>
#include <vector>

namespace mondra_proc {

// Starts the program at path with argv (NULL-ended, argv[0] its name) and
// the current environment plus
// `env` entries ("NAME=value"), standard input from /dev/null; with `out`
// its standard output is collected there and its standard error discarded,
// else both stay the caller's.  Waits for it.  Returns its exit code; -1
// when it ended otherwise (a signal); a child that cannot execute the
// program exits with exec_failure.  When the program cannot be started
// (pipe, fork) *started is false and the system error number is returned.
// A timeout_seconds above 0 ends the program (SIGALRM) when it runs longer.
// With `executed`, *executed tells whether the program itself ran (false
// when the child could not execute it), which exec_failure alone cannot
// tell apart from a program that exits with that code.
int run(const char *path, char *const argv[], const std::vector<std::string> &env, std::string *out, int exec_failure,
        bool *started, unsigned timeout_seconds = 0, bool *executed = nullptr);

}  // namespace mondra_proc

#endif
