/*
 * Levelled message output.
 *
 * A program states once where output goes (syslog, a stream, or both) and up
 * to which level; dbprintf(level, ...) then writes to every destination
 * whose threshold admits the level.  Level 0 is an error, 1 a warning,
 * higher levels are traces.  Before dbprint_init nothing is written.
 *
 * The state is process-wide and unlocked: use it from one thread.
 */
#ifndef CL_DBPRINT_H
#define CL_DBPRINT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Process-wide state (initial values: 0, 0, 0, 0, 0, 0, NULL, "/tmp"). */
extern int syslog_output;        /* syslog is a destination */
extern int syslog_all;           /* every level goes to syslog */
extern int printf_output;        /* the stream is a destination */
extern int dbprint_debug_level;  /* highest level written to the stream */
extern int dbprint_log_crit;     /* highest level sent to syslog as LOG_CRIT */
extern int dbprint_log_info;     /* highest level sent to syslog as LOG_INFO */
extern FILE *dbfp;               /* the stream, or NULL */
extern char *fpdir;              /* directory of dbfprintf */

/* Flag bits of dbprint_init. */
#define DBPRINT_SYSLOG      1  /* syslog is a destination */
#define DBPRINT_SYSLOG_ALL  2  /* syslog gets every level */
#define DBPRINT_STREAM      4  /* the stream (standard error by default) */

/*
 * dbprint_exit(); then sets the destinations from flag, the thresholds with
 * dbprint_set_levels(level, 0, level), standard error as the stream when the
 * stream is a destination and none is set, and opens syslog with
 * openlog(logtag, logflags, logfacility) when syslog is a destination.
 */
void dbprint_init(int flag, int level, int logflags, int logfacility, const char *logtag);

/* Sets dbprint_debug_level, dbprint_log_crit and dbprint_log_info. */
void dbprint_set_levels(int debug, int crit_log, int info_log);

/*
 * Forgets the current stream; with a file name opens it "w+" as the stream,
 * else uses fp.  1 when a stream is set, 0 when not.
 */
int dbprint_set_file(const char *filename, FILE *fp);

/* Closes syslog (when a destination) and the stream (standard error is only
 * forgotten), clears the destinations.  0. */
int dbprint_exit(void);

/* Writes the formatted text, unchanged, to each admitting destination; the
 * stream is flushed. */
/* The values of %s and %c come escaped (log_text.h, as a screen shows them:
 * the controls that move a terminal, not a tab); the format's own text is
 * written as it is.  A text of the program's own with line ends of its own
 * goes through dbputs. */
void dbprintf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* text written as it is, to the destinations dbprintf would use. */
void dbputs(int level, const char *text);

/* Reports errno with string like perror: "%s: %s\n", or "%s: error %d\n"
 * for a number without a system message. */
void dbperror(int level, const char *string);

/* Makes dir the dbfprintf directory when the process may write there: 1;
 * else 0 and the directory stays. */
int dbfsetdir(const char *dir);

/*
 * Appends the formatted text to "<fpdir>/<file>", regardless of levels and
 * of dbprint_init.  1 when written, 0 when the file cannot be opened (also
 * for a path over 1023 characters, and for a name that is a symbolic link,
 * a hard link or not a regular file: the write never follows a planted
 * link).
 */
int dbfprintf(const char *file, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Hexadecimal and character dump of size bytes through dbprintf at level,
 * 16 bytes a line. */
void dbhexdump(int level, const void *ptr, int size);

#ifdef __cplusplus
}
#endif

#endif /* CL_DBPRINT_H */
