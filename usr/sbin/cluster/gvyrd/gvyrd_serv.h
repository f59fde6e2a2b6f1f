/*
 * Server side of the global object database: one conversation, read from
 * `in` and answered on `out`, one request at a time.  The request table,
 * the class table and the repository confinement live here; gvyrd.cpp only
 * sets up the process.  Not thread-safe: one conversation per process.
 */
#ifndef GVYRD_SERV_H
#define GVYRD_SERV_H

#include <stdio.h>

#include <rpc/types.h>
#include <rpc/xdr.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exit statuses the server produces itself. */
#define GVYRD_EXIT_XDR 2         /* an argument or a reply item failed */
#define GVYRD_EXIT_BADREQ 3      /* unknown request id (also its reply) */
#define GVYRD_EXIT_TERMINATE 9   /* request 1 */
#define GVYRD_INIT_SEC_OK 11     /* reply to a successful request 32 */
#define GVYRD_MAX_CLASSES 1024   /* classes of one conversation */
#define GVYRD_MAX_USER 9         /* request 32 user name */
#define GVYRD_MAX_HOST 256       /* request 32 host name */

/* Serves requests until the input ends or a handler ends the conversation;
 * the exit status (0 when the client closed the conversation).  `outf`,
 * when not NULL, is the stream under `out`: it is flushed after every
 * reply, so a reply is complete on the wire before the next request is
 * read and never waits in a buffer while the client reads. */
int gvyrd_serve(XDR *in, XDR *out, FILE *outf);

/*
 * The repositories a client may select (request 15) or lock under
 * (request 13): NULL-terminated list of directories.  NULL restores the
 * configuration repositories.  A path is accepted when, with symbolic
 * links resolved, it is one of them or lies below one.
 */
void gvyrd_set_roots(const char *const *roots);
int gvyrd_path_allowed(const char *path);

/* Empties the class table (between conversations of one test process). */
void gvyrd_reset(void);

/* Test hook: lock requests wait at most this many seconds (-1: as the
 * client asks). */
void gvyrd_set_lock_wait_cap(int seconds);

#ifdef __cplusplus
}
#endif

#endif /* GVYRD_SERV_H */
