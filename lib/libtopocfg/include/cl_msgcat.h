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

#endif /* CL_MSGCAT_H */
