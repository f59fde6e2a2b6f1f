/*
 * Process-wide string functions of libtopocfg.
 *
 * libtopocfg defines strcmp, strcpy, strncpy, strcat, strlen and strdup under
 * the C library's names.  A program that links libtopocfg ahead of the C
 * library gets these versions for every call in the process, its own and
 * those of the other shared libraries it loads (calls inside the C library
 * itself stay with the C library).  Their declarations are the C library's
 * (<string.h>); what differs is the behaviour:
 *
 *   strcmp   both NULL: 0; exactly one NULL: -1 (either order); otherwise the
 *            difference of the first differing bytes taken as unsigned.
 *   strcpy   either pointer NULL: returns dest, writes nothing.
 *   strncpy  either pointer NULL: returns dest, writes nothing.  Otherwise
 *            copies at most n bytes, never pads, and always writes one NUL
 *            after the copied bytes: up to n + 1 bytes.  A caller filling a
 *            field of width w passes w - 1.
 *   strcat   either pointer NULL: returns dest unchanged.
 *   strlen   NULL: 0.
 *   strdup   NULL: NULL; else a malloc'ed copy (NULL when memory is short).
 *
 * Note that strcmp's answer for NULL is not an ordering: a comparator built
 * on it must not meet NULL names.
 *
 * Every function here is safe to call from several threads.
 */
#ifndef CL_STRFUNCS_H
#define CL_STRFUNCS_H

#include <string.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* First byte of string that occurs in delims, or NULL (also for an empty
 * delims or a NULL argument). */
char *mbspbrk(const char *string, const char *delims);

/* First byte of string equal to delim, or NULL; the terminating NUL never
 * matches, so delim 0 gives NULL. */
char *mbschr(const char *string, wchar_t delim);

/* Copies the bytes of s before its NUL into t and writes no terminator: the
 * caller terminates t.  A NULL argument copies nothing. */
void copyname(char *t, const char *s);

#ifdef __cplusplus
}
#endif

#endif /* CL_STRFUNCS_H */
