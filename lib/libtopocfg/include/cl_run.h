// Starting another program and waiting for it, with a time limit.
//
// The one way the system's programs run other programs: an argument vector
// (no shell, so no value can ever change what runs), an absolute program
// path, a time limit after which the child is killed, and a decoded outcome
// that tells "exited with N" from "killed by a signal" and "could not be
// started at all".  A fixed command text of the program's own (never one
// that holds a value from outside) may go through the shell with shell().
//
// The child runs in a process group of its own, so that a time-out ends
// whatever it started as well (a shell's commands and their children),
// not only the child: nothing of it goes on holding the caller's output
// open.  A program that must leave something running beyond the limit
// starts it in a session of its own.
//
// Threads: a call forks; call it from one thread at a time.  The caller's
// signal dispositions are not touched.
#ifndef CL_RUN_H
#define CL_RUN_H

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace clrun {

struct Options {
    // Milliseconds the child may take; then its process group is killed
    // (SIGKILL) and the outcome is timed_out.  <= 0: no limit.
    int timeout_ms = 30000;
    // Collect the child's standard output (at most max_bytes of it; the rest
    // is read and dropped so the child never blocks on a full pipe).
    bool capture = false;
    std::size_t max_bytes = 65536;
    // Standard output and standard error to /dev/null (the captured
    // standard output excepted).
    bool quiet = false;
    // NAME=VALUE entries added to (or replacing in) the child's environment.
    std::vector<std::string> env;
    // Bytes for the child's standard input, which then ends (the child may
    // stop reading early: what it leaves is dropped, no signal reaches the
    // caller).  Without it the child inherits the caller's standard input.
    bool feed_input = false;
    std::string input;
    // The child's standard error goes through a pipe of the caller's and
    // reaches the caller's standard error only while Started::finish()
    // waits: a child started early says nothing unless the caller goes on
    // to wait for it (quiet wins).
    bool hold_errors = false;
};

struct Result {
    enum How { exited, signalled, not_started, timed_out };
    How how = not_started;
    int code = 0;     // exit status (exited), signal number (signalled),
                      // errno of the failed start (not_started)
    std::string out;  // captured standard output

    bool ok() const { return how == exited && code == 0; }
    // A wait-status-like value for callers that report "the command's
    // status": the exit status, 128 + signal, -1 when it never ran or was
    // killed for its time.
    int status() const { return how == exited ? code : how == signalled ? 128 + code : -1; }
};

// A program started and not yet waited for: run() in two steps, so that
// the caller does its own work while the child runs.  The time limit counts
// from the start.  Destroying it before finish() ends the child's process
// group and waits for it; what the child wrote is dropped.  Never throws.
class Started {
public:
    Started(const std::vector<std::string> &argv, const Options &options);
    ~Started();
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;

    // Waits for the child as run() does and gives its outcome; a second
    // call gives not_started with ECHILD.
    Result finish();

private:
    Options options_;
    pid_t pid_ = -1;
    int start_errno_ = 0;
    bool finished_ = false;
    int report_ = -1, out_ = -1, in_ = -1, err_ = -1;
    std::chrono::steady_clock::time_point deadline_{};
};

// Runs argv[0] (an absolute path) with argv.  Never throws, never exits.
Result run(const std::vector<std::string> &argv, const Options &options = Options());

// Runs a fixed command text through "/bin/sh -c".  The text must be the
// program's own: build a command that holds a value with run() instead.
Result shell(const char *fixed_command, const Options &options = Options());

}  // namespace clrun

#endif
