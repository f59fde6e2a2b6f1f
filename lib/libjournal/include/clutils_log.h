/*
 * The utility log "clutils.log": one line per message, with the local time
 * and the program's name; errors marked "ERROR: ".  A program may mirror
 * each message on standard output (log_to_stdout).
 *
 *   message line:  "%a %b %d %T %Y: <progname>: <text>"
 *   error line:    "ERROR: " + message line
 *
 * Log lines are written whole and flushed, cut at CLUTILS_LINE_MAX
 * characters; the copy on standard output is never cut.
 * The values of %s and %c (names, paths, stored texts) have their control
 * characters escaped in the log (log_text.h) and, on standard output, as
 * the one printer of messages shows them on every screen (cl_msgcat.h: a
 * tab stays); the format's own text is kept as it is.
 * Process-wide state, not locked: one thread logs at a time.
 */
#ifndef CLUTILS_LOG_H
#define CLUTILS_LOG_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLUTILS_LINE_MAX 3072
#define CLUTILS_CAT_SET 18

extern FILE *log_stream;   /* NULL until clutils_log_open succeeds */
extern int log_to_stdout;  /* non-zero: messages also on standard output */
extern char *progname;     /* set by the program; written in every line */

/* Finds the log (ORVEXlogs "clutils.log", else the default), opens it for
 * appending with mode 0600.  Notices go to standard output only. */
void clutils_log_open(void);
void clutils_log_msg(int set, int msgnum, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void clutils_log_err(int set, int msgnum, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/* Reports errno with the text, then sets errno to 0. */
void clutils_log_perror(const char *text);

#ifdef __cplusplus
}
#endif

#endif /* CLUTILS_LOG_H */
