/*
 * Message catalogue entry points.
 *
 * Every text a user sees is fetched as
 *     catgets(get_catd("utilities.cat"), set, number, "default text")
 * libtopocfg opens no catalogue: get_catd returns the handle 0 and catgets
 * (which replaces the C library's for the whole process) returns the default
 * text, so the built-in English texts are the messages.
 */
#ifndef CL_MSGCAT_H
#define CL_MSGCAT_H

#include <nl_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of the named catalogue: always 0; opens nothing. */
nl_catd get_catd(const char *catalogue);

/* catgets(catd, set, number, text) is declared by <nl_types.h>; it returns
 * text for any handle, set and number. */

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstdarg>
#include <cstdio>
#include <string>

namespace clmsg {

/* A numbered message: its catalogue, set and number, and the default text,
 * which is the text printed (word for word as the program's description
 * gives it). */
struct Id {
    const char *catalogue;
    int set;
    int number;
    const char *text;
};

/* The one printer of numbered messages.  The message's text with the
 * arguments put in as printf puts them (arguments by position too, as
 * catalogue texts have them), where every %s and %c value is escaped as a
 * screen shows it (log_text.h: the controls that move a terminal are
 * written as escapes, a tab stays) and never cut.  Whatever the value is, a
 * stored name, a typed option, a peer's answer, it cannot clear the screen
 * or print a line of its own.  The message's own text is printed as it is.
 * Thread-safe; print writes with one fwrite. */
std::string vformat(const Id &id, va_list ap);
std::string format(const char *catalogue, int set, int number, const char *text, ...)
    __attribute__((format(printf, 4, 5)));
void vprint(std::FILE *stream, const Id &id, va_list ap);
void print(std::FILE *stream, const char *catalogue, int set, int number, const char *text, ...)
    __attribute__((format(printf, 5, 6)));

}  /* namespace clmsg */
#endif

#endif /* CL_MSGCAT_H */
