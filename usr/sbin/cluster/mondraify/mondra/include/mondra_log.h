/*
 * The verification log, its run directories, outside verification scripts
 * and the debug trace.
 *
 * In the log directory D (from the ORVEXlogs object "mondraify.log", else
 * "/var/orvex/mondraify"): "mondraify.log" (0600) with its nine older
 * generations ".1" (newest) to ".9"; the run directories "current" (0700,
 * one 0700 subdirectory per node of the node list), "pass", "pass.prev",
 * "fail" and "aborted"; the traces.  D is never handed to a shell: it is
 * made, renamed and removed with system calls, and a removal walks the tree
 * without following links and never leaves it.
 *
 * The log directory is fixed by the first get_logfile_path (verifying side)
 * or set_mondraify_logpath (remote role, from the request) of a process.
 * Single-threaded.
 */
#ifndef MONDRA_LOG_H
#define MONDRA_LOG_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MONDRA_LOG_GENERATIONS 9   /* mondraify.log.1 .. .9 */

/* The log directory, or NULL while it is not known. */
const char *get_mondraify_logpath(void);
/* Stores a copy of path as the log directory; 0, or -1 (memory, NULL). */
int set_mondraify_logpath(const char *path);
/* The open log, or NULL. */
FILE *get_mondraify_logfile_ptr(void);
/* Set from the verbose flag when the log opens; read by ver_logmsg. */
extern int verbose_output;

/*
 * Reads the log directory from ORVEXlogs "name = mondraify.log" in
 * log_class_dir (its value, else its defaultdir); without such an object
 * messages 392 and 393 (unless in the remote role) and the default.  Makes
 * config_dir current again.  0, or -1 when a directory cannot be selected
 * or the class cannot be read.
 */
int get_logfile_path(const char *config_dir, const char *log_class_dir);

/*
 * Remote role: 1 when path is the verification log directory that this
 * node's own configuration names (ORVEXlogs in "/etc/kw/objrepos", else the
 * built-in directory) or a directory below it; else 0.  The current
 * repository is kept.
 */
int mondra_log_dir_accepted(const char *path);

/* Rotates the log generations of the log directory; a missing file is no
 * error.  0 or -1. */
int cycle_log_files(void);

/*
 * get_logfile_path, cycle_log_files, makes the log directory and creates the
 * log (0600, truncated).  verbose_output = verbose.  0, or -1 (also when a
 * log is open already).
 */
int open_logfile(const char *config_dir, const char *log_class_dir, int verbose);

/* Remote role: "mondraify_daemon.log" in the request's log directory; 0, or
 * -1 without a log directory or when it cannot be created. */
int open_daemon_logfile(void);

/*
 * Makes "current" (an existing one first becomes "aborted", replacing the
 * older) and one directory per node of node_basic.  0, or -1 after error
 * 974.
 */
int verlog_create_current(void);
/* "pass" becomes "pass.prev" (the older removed), "current" becomes
 * "pass".  0, or -1 after error 975 or 976. */
int verlog_current_to_pass(void);
/* "current" replaces "fail".  0, or -1 after log-only message 975 or 976. */
int verlog_current_to_fail(void);
/*
 * After a log write found the file system full: removes "current" (when the
 * log directory is known, longer than 3 characters and not "/"), writes
 * what it can of the summary and ends the program with status 1.
 */
void verlog_remove_current(void) __attribute__((noreturn));

/*
 * Runs an outside verification script (through the shell: running it is
 * the job) and turns each output line into a message; returns 0, or -1
 * when the command cannot be started.  See mondra_script.h for the lines.
 */
int ver_log_script(const char *command);

/*
 * One line of the debug trace when -T or -D is set: "%d| %s[%d]: " (process
 * id, function, line) and the text.  The file is chosen on the first trace
 * of the process: "mondra_debug.log" (remote role "mondra_daemon_debug.log")
 * in the log directory, or the default directory while none is known.
 */
void trace(const char *function, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

/*
 * Writes the text into the log, when one is open: returns 0, or -1 after a
 * write that failed for lack of space (ENOSPC) -- the log is then given up
 * and the caller ends the run with verlog_remove_current.
 */
int mondra_log_write(const char *text, size_t length);

/* Closes the log (the end of a process, and tests). */
void mondra_close_logfile(void);

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_LOG_H */
