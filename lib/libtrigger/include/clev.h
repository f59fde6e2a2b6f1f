/*
 * The event library: reading cluster event definitions (ORVEXevent) and
 * running one event with its notify, pre-event, recovery and post-event
 * commands.  Compiled into the event caller trigger_fire, the event
 * definition commands and the processing-order command (clev_putenv only).
 *
 * Handles: a global object-database conversation (gvyr_t, gvyr.h) reads the
 * event definitions of another node; NULL reads the local repository (the
 * object database's current directory).  The custom event commands
 * (ORVEXcustom objects of type "event") are always read locally.
 *
 * Errors: a failing call sets clev_errno (process-wide, never cleared) to
 * one of the CLEV_E_* codes; clev_msg and clev_perror give its text.
 *
 * Threads: none of this is thread-safe.  clev_call and clev_putenv change
 * the process environment, which every later child inherits.
 */
#ifndef CLEV_H
#define CLEV_H

#include <stdint.h>

#include "gvyr.h"
#include "orvex_classes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* clev_errno values. */
enum {
    CLEV_E_NONAME = 1,     /* no event name (NULL or empty) */
    CLEV_E_NOMATCH = 2,    /* no event of that name */
    CLEV_E_DUPLICATE = 3,  /* the name exists already, or more than once */
    CLEV_E_INVALID = 4,    /* invalid arguments (more than CLEV_MAX_ARGS) */
    CLEV_E_NOCMD = 5,      /* no event command (empty cmd) */
    CLEV_E_VYR = 6,        /* object-database failure */
    CLEV_E_NOMEM = 7,      /* memory exhausted */
    CLEV_E_FORK = 8,       /* no child process can be created */
    CLEV_E_ENVSIZE = 9     /* an environment entry would exceed 128 bytes */
};

/* An event takes at most this many arguments: the children's argument
 * vectors hold 64 entries, and the longest (a completion notification) adds
 * the path, three words and the terminating NULL to them. */
#define CLEV_MAX_ARGS 59
#define CLEV_ARGV_SLOTS 64
/* An environment entry "NAME=VALUE" with its terminating NUL. */
#define CLEV_ENV_ENTRY_MAX 128

/* The library's error number: 0 at start, set by a failing call. */
extern int16_t clev_errno;

/*
 * Runs the event `name` with the NULL-terminated arguments `args` (NULL: no
 * arguments): the start notification in the background, the pre-event
 * commands, the event script with its recovery command and retries, the
 * post-event commands, the completion notification and, when the script
 * returned 3, the notification of "config_too_long".  Every step is
 * recorded through the event journal.
 *
 * Returns 0 when the event ran, with its status in *result (0 to 255, -1
 * for a script ended by a signal); else the clev_errno code of the failure,
 * also stored in *result: 1 no name, 2 no such event, 3 several, 4 more
 * than CLEV_MAX_ARGS arguments (nothing runs), 6 a database failure or a
 * pre- or post-event list with no custom event command at all (the steps up
 * to there stay done; the completion notification and record carry 6), 7.
 */
int clev_call(gvyr_t handle, char *name, char **args, int *result);

/*
 * clev_call with the definition of `name` already read (clev_get) by the
 * caller: `def` is used as it is, not read again, and stays the caller's.
 * A NULL `def` reads it as clev_call does.
 */
int clev_run(gvyr_t handle, char *name, const struct ORVEXevent *def, char **args, int *result);

/*
 * A non-empty name: a new copy of that event (*count 1).  NULL or empty:
 * every event, sorted with clevcmp, in one new array of *count objects.
 * NULL on failure (clev_errno 2, 3, 6 or 7), and when there is no event at
 * all (clev_errno unchanged).  The caller frees the result with free().
 */
struct ORVEXevent *clev_get(gvyr_t handle, char *name, int *count);

/* Orders two ORVEXevent objects by name (bytes), then by object id. */
int clevcmp(const void *a, const void *b);

/*
 * Sets `name` to `value` in the process environment: 0; 9 when the entry
 * would exceed CLEV_ENV_ENTRY_MAX bytes, 7 without memory (also stored in
 * clev_errno; the variable keeps its old value).  Every "." and "/" of
 * `name` is turned into "x" in place.  A value no longer than the current
 * one is written over it in place; otherwise a new entry is made that stays
 * allocated for the life of the process.
 */
int clev_putenv(char *name, char *value);

/*
 * Runs `path` with the vector `argv` (argument 0 included) and the current
 * environment, with only descriptors 0 to 2, and waits for that child.
 * Returns its exit status (0 to 255), -1 when a signal ended it or the wait
 * failed, 8 (clev_errno 8) when no child could be made; a path that cannot
 * be executed gives 1.  While migration_check("ROVT") reports a
 * node-by-node migration nothing starts: a warning goes to the levelled
 * output (dbprintf level 0) and the result is 0.
 */
int exec_cmd(char *path, char **argv);

/* The same without waiting: 0 once started (or suppressed), 8 (clev_errno
 * 8) when no child could be made.  The child is never waited for. */
int exec_cmd_back(char *path, char **argv);

/*
 * Adds the event: 0; else the code, also stored in clev_errno: 1 no name,
 * 5 no event command, 3 an event of that name exists, 6 a database failure
 * (read or add; gvyrerrno or vyrerrno tell which), 7.
 */
int clev_add(gvyr_t handle, struct ORVEXevent *event);

/*
 * Removes the event `name`, or every event when name is NULL or empty: 0;
 * else the code, also stored in clev_errno: 2 no event of that name, 6 a
 * database failure, 7.
 */
int clev_del(gvyr_t handle, char *name);

/*
 * The set-up of the event commands once their options are parsed.  With
 * `node`: a conversation with that node's gvyrd (gvyr_init), whose
 * directory becomes `dir` when given (else the server keeps its own); the
 * local repository stays the database's choice.  Without: `dir` (NULL: the
 * database's choice, VYRDIR, else "/etc/kw/objrepos") becomes the
 * repository, and a change a killed command left is finished.
 * 0 with *handle set (NULL locally); else the exit status, the message
 * written: gvyrerrno for a node refused with one, 1 otherwise.
 */
int clev_setup(const char *prog, char *node, char *dir, gvyr_t *handle);

/*
 * Writes "<where>: <database text><end>" on standard error, the text of
 * gvyrerrno with a handle when it is set, else of vyrerrno.  Returns 1.
 */
int clev_db_failed(const char *where, gvyr_t handle, const char *end);

/* The same when a read that found nothing had failed (gvyrerrno with a
 * handle, or vyrerrno, set): 1; else 0 and nothing written. */
int clev_read_failed(const char *where, gvyr_t handle, const char *end);

/* One row of the message table. */
struct clev_err_row {
    int32_t code;
    const char *text;      /* default text */
    int32_t set;
    int32_t number;
    const char *catalogue;
};

/* The texts of the codes, in the order 2, 1, 3, 5, 4, 6, 7, 8, ended by the
 * row of code 0, which also serves every code without a row. */
extern const struct clev_err_row err_msg[];

/* The text of the current clev_errno (static; ends in a newline). */
char *clev_msg(void);

/* Writes "<prefix>: <clev_msg()>" to standard error. */
void clev_perror(char *prefix);

#ifdef __cplusplus
}
#endif

#endif /* CLEV_H */
