/*
 * Printing and comparing decoded objects of a class, field by field at the
 * offsets of the class's elements (gvyr_fetch, gvyr_diff).  Objects lie one
 * after another, `structsize` bytes each, as the object database and the
 * global object-database client return them.  A link (5) is its text at the
 * element's offset, a variable string (7) a char * there (NULL: the empty
 * text).  Pure functions over memory; safe from any thread.
 */
#ifndef GVYR_OBJECTS_H
#define GVYR_OBJECTS_H

#include <stdio.h>

#include "vyr.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Prints `count` objects of `list`: as stanzas ("<class>:", then one
 * "\t<element> = <value>" line per element, texts in double quotes), or in
 * colon form (a header "#" + "<element>:" per element, then each object's
 * values, each followed by ':'), objects separated by a newline; the colon
 * form ends with one more newline.  Values: texts (0, 1, 5, 6), the
 * hexadecimal text of a binary field (2), "%hd" (3), the 32-bit number (4),
 * the variable string's text (7), "%g" (8); other types print nothing.
 * Texts and names have their control characters escaped (log_text.h).
 * 0, or -1 when memory for a hexadecimal text ran out (printing stops).
 */
int gvyr_print_objects(FILE *out, const Class *cls, const char *list, int count, int colon);

/* The most element names gvyr_diff leaves out of a comparison. */
#define GVYR_DIFF_MAX_SKIP 7

/*
 * Compares two objects element by element in class order, leaving out the
 * elements whose names are among the `nskip` names of `skip`: 0 when every
 * compared field is equal, 1 at the first difference.  Texts compare as
 * texts (bounded by the element's size), binary fields byte for byte,
 * numbers by value (doubles exactly: 2.25 and 2.75 differ); elements of
 * other types (the unsigned 64-bit modification time) are not compared.
 */
int gvyr_compare_objects(const Class *cls, const char *a, const char *b, char *const *skip, int nskip);

#ifdef __cplusplus
}
#endif

#endif /* GVYR_OBJECTS_H */
