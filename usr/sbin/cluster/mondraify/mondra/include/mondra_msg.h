/*
 * Messages of the verifying side, the per-node error tally, the summary and
 * the exit status.
 *
 * Every function takes a message number of set 4 of "verify.cat" (set 3 for
 * the discovery texts) and the message's built-in text, which is also its
 * printf format and must be a literal: the format attribute (with the
 * engine's -Werror=format and -Werror=format-nonliteral, which carry over
 * to every program and check built on it) makes a missing or wrong
 * argument, or a format that is not a literal, fail the build.  Text read from nodes, files,
 * the configuration or outside programs goes in only as an argument of
 * "%s", never as a format.  9999 marks a message that -S does not hide;
 * 99999 and 999999 mark texts without an entry of their own.
 *
 * Standard error gets the catalogue text (with the web front end's spans
 * when it runs under it); the log (mondra_log.h), when open, the built-in
 * text; the corrective-action hooks (mondra_ca.h) run around every message
 * except ver_logmsg's.  In the remote role every function here does
 * nothing.
 *
 * Error tally: an error counts once for each "%s" argument in which a tally
 * entry's name first occurs followed by the argument's end or by a blank,
 * comma, tab, carriage return or newline (the first such entry, "All"
 * first), and for "All" when no argument names one: pass a node's name as
 * an argument of its own.  Positional conversions ("%1$s") count like
 * plain ones.
 *
 * Log lines 634 "\tPASS\n\n" and 635 "\tFAIL\n\n" close a test, 636
 * "\tTRUE\n" and 637 "\tFALSE\n" a labelled one.
 *
 * When a write into the log finds the file system full, message 972 goes to
 * standard error, the run directory "current" is removed and the program
 * ends with status 1.  Single-threaded.
 */
#ifndef MONDRA_MSG_H
#define MONDRA_MSG_H

#include <stdio.h>

#include "cluster_paths.h"

#ifdef __cplusplus
#include <string>
#include <vector>
extern "C" {
#endif

#define MONDRA_MSG_SET       4   /* verification texts */
#define MONDRA_DISCOVERY_SET 3   /* discovery texts */
#define MONDRA_MSG_ALWAYS    9999    /* shown also with -S */
#define MONDRA_MSG_NOENTRY   99999   /* no catalogue entry of its own */
#define MONDRA_MSG_NOENTRY2  999999
#define MONDRA_TALLY_ENTRIES 9   /* "All" and MONDRA_MAX_NODES nodes */
#define MONDRA_EXIT_MAX      255 /* exit status of 255 errors or more */

#define MONDRA_PRINTF(f, a) __attribute__((format(printf, f, a)))

/*
 * The catalogue text of a message (catgets of "verify.cat"): always the
 * built-in text here.  Declared as a format argument, so that a text
 * printed directly, fprintf(stderr, mondra_catgets(4, 392, "...%s..."), x),
 * is checked against its arguments like a literal.
 */
const char *mondra_catgets(int set, int msg_id, const char *text) __attribute__((format_arg(3)));

/* Information: hidden by -S unless msg_id is 9999. */
void ver_msg(int msg_id, const char *format, ...) MONDRA_PRINTF(2, 3);
/* Information always shown, without the web markup. */
void ver_msg_mandatory(int msg_id, const char *format, ...) MONDRA_PRINTF(2, 3);
/* "WARNING: " and the text; not counted. */
void ver_warning(int msg_id, const char *format, ...) MONDRA_PRINTF(2, 3);
/* "ERROR: " and the text; counted in the tally and by ver_exit(0), which
 * ends the run when the -e limit is reached. */
void ver_error(int msg_id, const char *format, ...) MONDRA_PRINTF(2, 3);
/* The log only (and standard error with -D or -b); no hooks. */
void ver_logmsg(int msg_id, const char *format, ...) MONDRA_PRINTF(2, 3);
/* A line of the checks' own (a debug line, a table), not a message: on
 * `to` with every %s and %c value escaped as a screen shows it (the
 * controls that move a terminal escaped, a tab kept). */
void mondra_print(FILE *to, const char *format, ...) MONDRA_PRINTF(2, 3);
/* Log line 634 (PASS) when pass is non-zero, else 635 (FAIL). */
void ver_log_pass_fail(int pass);
/* Log line 636 (TRUE) when truth is non-zero, else 637 (FALSE). */
void ver_log_true_false(int truth);

/*
 * final 1: the end of the run: messages 7889 and 40 without errors, else 41
 * with the count; the summary; exit with the count (255 from 255 errors
 * on).  final 0: one more error; at the -e limit message 41, the summary,
 * "current" moved to "fail" and exit.  Nothing in the remote role.
 */
void ver_exit(int final);
/* Set 3 message 4 on standard error and exit with the error count. */
void discoverIP_exit(void) __attribute__((noreturn));
/* After a repair of `fixed` errors (> 0): the run's count drops by fixed;
 * the tally stays. */
void ver_decrErrorCount(int fixed);

/* Errors of the run (the exit status), the -e limit lives in max_error. */
extern int current_error;
extern int decr_error_counter;
extern int total_decr_error_counter;

/* One tally entry. */
typedef struct node_stats {
    char *node;
    int count;
    int fixed;  /* kept at 0 */
} node_stats;

/* "All", then node names in order of first appearance; NULL after the last
 * used entry. */
extern node_stats *err_tally[MONDRA_TALLY_ENTRIES + 1];
extern int node_count;

/* Adds "All" when the tally is empty, then every node entry of mondra_gd
 * not yet in it; a tenth entry ends the program with "ERROR: maximum node
 * count exceeded.\n" and status 1. */
void update_node_names(void);
/* Appends an entry with a copy of name; on memory exhaustion "ERROR: out of
 * memory.\n" and exit 1. */
void new_node_stats(const char *name);
/* Non-zero when the first occurrence of name in text is followed by the
 * end of text or one of delimiters; 0 for a NULL or empty name. */
int strstr_delimited(const char *text, const char *name, const char *delimiters);
/* The summary into the log (nothing without a log). */
void append_node_error_summary(void);
/* Whether a process's environment names a text is not examined here: 0. */
int isStringInProcEnv(int pid, const char *text);

#ifdef __cplusplus
}

/* Message kinds of the engine's common body. */
enum class MsgKind { info, mandatory, warning, error, log };

/*
 * The common body of the message functions for text already formatted:
 * `text` is shown and logged as it stands and `tally_args` stand for the
 * message's "%s" arguments.  For messages whose format came from outside
 * (script lines, received messages), after mondra_expand_s_format.
 */
void ver_message_text(MsgKind kind, int msg_id, const std::string &text,
                      const std::vector<std::string> &tally_args);

/*
 * Formats an outside format with words, accepting only "%s" conversions,
 * plain or positional ("%2$s", not mixed), and "%%", each naming one of the
 * words.  true with the text in *out and the words used, in the order of
 * their conversions, in *used; false for any other format, with *out the
 * format as text followed by each word after a blank.
 */
bool mondra_expand_s_format(const std::string &format, const std::vector<std::string> &words,
                            std::string *out, std::vector<std::string> *used);
#endif

#endif /* MONDRA_MSG_H */
