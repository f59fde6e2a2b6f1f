/*
 * Global object database: a conversation with the object database of
 * another node, through the daemon's GVYR service and the server gvyrd.
 *
 * Wire form (XDR, RFC 4506; every item a multiple of 4 bytes, big-endian):
 *   request   int id, then the request's arguments
 *   reply     int status; when 0, the request's results
 * Request ids and results (the server answers every known id):
 *   0  none                                  -> status
 *   15 string(4096) path                     -> status [String prev path]
 *   31 string(255) class name                -> status [Class]
 *   28 Class                                 -> status
 *   20 Class, Object                         -> status Class [int id]
 *   26 Class, String(256) crit               -> int failed, int value, Class
 *   22 Class, String(256) crit, int expect, int depth
 *                                            -> status [Class listinfo obj*num]
 * The record encodings are in gvyr_xdr.h.  No pointer value travels: the
 * in-memory records hold native pointers (8 bytes on x86-64), the wire holds
 * 4-byte ints and length-prefixed texts only.
 *
 * A conversation (gvyr_t) belongs to one thread: one request, one reply at a
 * time.  gvyrerrno is process-wide.  After gvyrerrno 2 the conversation is
 * out of step and must not be used again.
 */
#ifndef GVYR_H
#define GVYR_H

#include <stdio.h>

#include "vyr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct gvyr_t_def {
    FILE *in;   /* connection, read side (buffered) */
    FILE *out;  /* connection, write side; each request is flushed whole */
} gvyr_t_def, *gvyr_t;

/* Request ids of the protocol. */
enum {
    GVYR_REQ_INITIALIZE = 0,
    GVYR_REQ_TERMINATE = 1,
    GVYR_REQ_LOCK = 13,
    GVYR_REQ_UNLOCK = 14,
    GVYR_REQ_SET_PATH = 15,
    GVYR_REQ_NOOP1 = 17,
    GVYR_REQ_NOOP2 = 18,
    GVYR_REQ_ADD_LIST = 19,
    GVYR_REQ_ADD_OBJ = 20,
    GVYR_REQ_CHANGE_OBJ = 21,
    GVYR_REQ_GET_LIST = 22,
    GVYR_REQ_GET_OBJ = 23,
    GVYR_REQ_GET_BY_ID = 24,
    GVYR_REQ_RM_BY_ID = 25,
    GVYR_REQ_RM_OBJ = 26,
    GVYR_REQ_OPEN_CLASS = 27,
    GVYR_REQ_CLOSE_CLASS = 28,
    GVYR_REQ_CREATE_CLASS = 29,
    GVYR_REQ_RM_CLASS = 30,
    GVYR_REQ_MOUNT_CLASS = 31,
    GVYR_REQ_INITIALIZE_SEC = 32,
    /* The old protocol: as 20-30 and 31, with the xdr_OLD* encodings. */
    GVYR_REQ_OLD_ADD_OBJ = 2,
    GVYR_REQ_OLD_CHANGE_OBJ = 3,
    GVYR_REQ_OLD_GET_LIST = 4,
    GVYR_REQ_OLD_GET_OBJ = 5,
    GVYR_REQ_OLD_GET_BY_ID = 6,
    GVYR_REQ_OLD_RM_BY_ID = 7,
    GVYR_REQ_OLD_RM_OBJ = 8,
    GVYR_REQ_OLD_OPEN_CLASS = 9,
    GVYR_REQ_OLD_CLOSE_CLASS = 10,
    GVYR_REQ_OLD_CREATE_CLASS = 11,
    GVYR_REQ_OLD_RM_CLASS = 12,
    GVYR_REQ_OLD_MOUNT_CLASS = 16
};

/* gvyrerrno values the client sets itself; the server's statuses go to
 * vyrerrno.  The texts of 0..9 are those of gvyr_err_msg. */
enum {
    GVYR_E_NONE = 0,
    GVYR_E_ACCESS = 1,
    GVYR_E_XDR = 2,
    GVYR_E_REQUEST = 3,
    GVYR_E_BADHANDLE = 8,
    GVYR_E_MAX_TEXT = 9
};

#define GVYR_MAX_PATH 4096        /* request 15 */
#define GVYR_MAX_CLASSNAME 255    /* request 31, Class.classname */
#define GVYR_MAX_CRIT 256         /* criteria, critstring, Crit fields */
#define GVYR_MAX_ARRAY 1024       /* elements and criteria of a Class */
#define GVYR_CATALOGUE "gvyr.cat"
#define GVYR_CAT_SET 1

extern int gvyrerrno;

/* Valid handle: neither NULL nor -1. */
#define GVYR_HANDLE_VALID(sd) ((sd) != NULL && (sd) != (gvyr_t)-1)

/*
 * Opens a conversation with the node through the local daemon (service
 * GVYR) and sends request 0.  NULL on failure: without an error number when
 * the daemon cannot be reached, with gvyrerrno 2 after an XDR failure, with
 * the server's status in vyrerrno, or vyrerrno 5901.  The handle is never
 * freed by this library; gvyr_close_conversation releases it.
 */
gvyr_t gvyr_initialize(char *nodename);

/*
 * The same over descriptors already connected to a server (the daemon's
 * socket, or a pipe pair to a gvyrd process).  The descriptors are dup'ed;
 * the caller keeps its own.  Sends request 0 like gvyr_initialize.
 */
gvyr_t gvyr_open_fds(int infd, int outfd);

/*
 * gvyr_open_fds in two halves, so that the caller works while the server
 * starts: the first sets up the streams and sends request 0 (*sent 1 when
 * it went out whole; NULL with vyrerrno 5901 or when the descriptors cannot
 * be dup'ed); the second reads the answer, or closes the handle and gives
 * NULL as gvyr_open_fds would.  A handle of the first half that is not
 * passed to the second is released with gvyr_close_conversation.
 */
gvyr_t gvyr_open_fds_send(int infd, int outfd, int *sent);
gvyr_t gvyr_open_fds_answer(gvyr_t sd, int sent);

/* Closes both streams and frees the handle (NULL or -1: nothing). */
void gvyr_close_conversation(gvyr_t sd);

/* Request 15.  The server's previous path (malloc'ed, the caller frees), or
 * (char *)-1: vyrerrno 5929 for an empty path or one longer than 4096
 * characters (nothing is sent), else gvyrerrno/vyrerrno as above. */
char *gvyr_set_path(gvyr_t sd, char *path);

/* Request 31.  A decoded Class (release with gvyr_free_class), or -1. */
Class *gvyr_mount_class(gvyr_t sd, char *classname);

/* Request 28.  0, or -1 (vyrerrno 5925 for a NULL class). */
int gvyr_close_class(gvyr_t sd, Class *cls);

/*
 * Request 20: adds one object (laid out by cls) to the server's class.  The
 * new object's id, or -1: gvyrerrno 8 for a NULL or -1 handle, vyrerrno
 * 5925 for a NULL class, the server's status in vyrerrno, gvyrerrno 2 when
 * the request or the reply cannot be encoded or decoded.  The server's
 * run-time words of the class go back into *cls.
 */
int gvyr_add_obj(gvyr_t sd, Class *cls, void *object);

/*
 * Request 26: removes every object of the class matching criteria (NULL or
 * "": all; at most 256 characters).  The number removed, or -1 with the
 * errors of gvyr_add_obj.
 */
int gvyr_rm_obj(gvyr_t sd, Class *cls, char *criteria);

/*
 * Request 22.  Clears *info, sends the class, criteria (NULL: all), expect
 * and depth; on status 0 decodes the class back into *cls, the list
 * information into *info (info->class_ is a new Class the caller releases
 * with gvyr_free_class) and info->num objects into one allocation of
 * num x structsize bytes (release with gvyr_free_list).  NULL with num 0
 * when nothing matches; (char *)-1 on failure.
 */
char *gvyr_get_list(gvyr_t sd, Class *cls, char *criteria, struct listinfo *info,
                    int expect, int depth);

/*
 * The old protocol's class read: requests 16 and 4, otherwise as
 * gvyr_mount_class and gvyr_get_list (same results, same errors).
 */
Class *OLDgvyr_mount_class(gvyr_t sd, char *classname);
char *OLDgvyr_get_list(gvyr_t sd, Class *cls, char *criteria, struct listinfo *info,
                       int expect, int depth);

/*
 * Sets *text to the static text of an error number: 1..9 from the
 * catalogue, 0 the object database's text for vyrerrno, above 9 the
 * database's text for that number.  NULL text: nothing.
 */
void gvyr_err_msg(gvyr_t sd, int number, char **text);

/* ---- Release of decoded records.  NULL arguments are no-ops. ---------- */

/* The owned parts of each of info->num objects, then the list itself. */
void gvyr_free_list(gvyr_t sd, char *list, struct listinfo *info);
/* The owned parts of one object (variable-string texts); then the object
 * unless keep is non-zero. */
void gvyr_free_object(char *object, Class *cls, int keep);
void gvyr_free_class(Class *cls);
void gvyr_free_elem(ClassElem *elem);
void gvyr_free_clxnp(StringClxn *clxn);
void gvyr_free_listinfo(struct listinfo *info);

#ifdef __cplusplus
}
#endif

#endif /* GVYR_H */
