// The event library's error texts.
#include <cstdio>

#include "cl_msgcat.h"
#include "clev.h"
#include "cluster_paths.h"

extern "C" {

// The texts are the system's own, spelling included.
const struct clev_err_row err_msg[] = {
    {CLEV_E_NOMATCH, "Event name doesn't match.\n", 1, 2, CL_EVENTS_CAT},
    {CLEV_E_NONAME, "NULL event name.\n", 1, 1, CL_EVENTS_CAT},
    {CLEV_E_DUPLICATE, "Duplicate event name.\n", 1, 3, CL_EVENTS_CAT},
    {CLEV_E_NOCMD, "NULL event command.\n", 1, 4, CL_EVENTS_CAT},
    {CLEV_E_INVALID, "Invalid argunemt(s).\n", 1, 5, CL_EVENTS_CAT},
    {CLEV_E_VYR, "vyr internal error.\n", 1, 6, CL_EVENTS_CAT},
    {CLEV_E_NOMEM, "memory allocation error.\n", 1, 7, CL_EVENTS_CAT},
    {CLEV_E_FORK, "fork error.\n", 1, 8, CL_EVENTS_CAT},
    {0, "Unknown clev errno number!\n", 1, 9, CL_EVENTS_CAT},
};

// Walks the table until the code matches or the row of code 0 stops it. CLEV_E_ENVSIZE (9) has no
// row, for example, and so gets the "Unknown" text.
char *clev_msg(void) {
    const clev_err_row *row = err_msg;
    while (row->code != 0 && row->code != clev_errno) ++row;
    // The row's own text is the default that catgets returns when the catalogue has no such
    // message.
    return catgets(get_catd(row->catalogue), row->set, row->number, const_cast<char *>(row->text));
}

// No newline is added because the text brings one. clev_errno is read now, so call this before
// another failing call overwrites it.
void clev_perror(char *prefix) { std::fprintf(stderr, "%s: %s", prefix, clev_msg()); }

}  // extern "C"
