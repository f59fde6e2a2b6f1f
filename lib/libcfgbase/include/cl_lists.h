/*
 * The snapshot listing, service-label lists, allocation helpers and the line
 * tests of stanza files.
 *
 * Lists: one malloc'ed text in which every name is followed by one blank,
 * NUL-terminated; the caller frees it.
 */
#ifndef CL_LISTS_H
#define CL_LISTS_H

#include <stddef.h>

#include "cl_definition.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct file_list {
    char name[255];
    struct file_list *next;
} file_list;

/* A zeroed entry, or NULL after a message. */
file_list *new_fileentry(void);

/* Names of the snapshots in dir (entries containing ".vyr", cut at the last
 * dot), or NULL (none, or after a message). */
char *clls_snapshot(char *dir);

/* The node of that name, or NULL. */
MDnode *get_MDnode_entry(CDnode *cd, char *name);

/* Size of the label lists of get_service_labels and clgetip. */
#define CL_LABEL_LIST_SIZE 4096

/*
 * Appends the ifs_name of each entry of the list on network `netname`, each
 * followed by a blank, at `out`, which has room for `room` bytes including
 * the terminator.  A name that does not fit is left out (with everything
 * after it); the text stays terminated.
 */
void traverse_list(IFSnode *list, char *out, char *netname, size_t room);

/* The node's service labels on the network (4096-byte text), or NULL. */
char *get_service_labels(MDnode *node, char *netname);

/* The service labels of the boot networks of the blank-separated nodes, each
 * label once, or NULL after a message. */
char *clgetip(CDnode *cd, char *nodes);

/* NULL for size 0; exits 255 after a message when memory runs out. */
void *cl_malloc(int size);
void cl_free(void *p);

/* ---- Lines of stanza files --------------------------------------------- */

/* 1 when the last character before trailing blanks, tabs and newlines is ':'
 * (with cut: a NUL over it and *len the colon's position plus one). */
int IsMountPoint(char *line, int *len, int cut);

/*
 * Drops the leading blanks and tabs of the first *len bytes by moving the
 * rest to the front of the same buffer, terminates it and reduces *len.
 * Returns line itself: nothing is allocated or freed.  A line of blanks
 * ending in one more character, and length 0, stay as they are.
 */
char *RemoveBlank(char *line, int *len);

/* 1 for length 0 or when the first character after blanks and tabs is a
 * newline. */
int IsBlank(char *line, int len);
/* 1 when the first character after blanks and tabs is '*'. */
int IsComment(char *line, int len);

#ifdef __cplusplus
}
#endif

#endif /* CL_LISTS_H */
