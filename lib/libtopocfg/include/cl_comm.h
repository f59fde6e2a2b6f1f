/*
 * Local datagram paths to the cluster manager's recovery side.
 *
 * A path is one UNIX-domain datagram socket bound to a client address of
 * its own, plus the server address it talks to.  The client socket lives in
 * a fresh directory of mode 0700 made from the caller's template (the
 * template's trailing "XXXXXX" is filled in by mkdtemp), so nobody but the
 * owner can reach or replace it; its file is named "sock" inside.
 *
 * Ownership: the create functions allocate the two addresses (and the event
 * message) and hand them to the caller, who gives them back to the matching
 * destroy function and must not use them afterwards.  A failed create
 * releases whatever it had made and leaves the out-pointers NULL.
 *
 * No function prints anything; every failure is -1.  No shared state: each
 * path may be used from its own thread.
 */
#ifndef CL_COMM_H
#define CL_COMM_H

#include <stddef.h>
#include <stdint.h>
#include <sys/un.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVEX_EXT_EVENT_LEN 64   /* event name incl. NUL */
#define ORVEX_EXT_ARGV_LEN  128  /* argument text incl. NUL */
#define ORVEX_EXT_ENV_LEN   448  /* 0x07-separated "NAME=VALUE" entries */
#define ORVEX_ENV_SEP       '\007'

/*
 * External-event message, one datagram of 644 bytes in host byte order.
 * Env is empty (first byte 0) or 0x07 followed by entries "NAME=VALUE",
 * each followed by 0x07, NUL-terminated.  The message is reused for every
 * send, so bytes after a field's NUL may hold text of an earlier send.
 */
typedef struct orvexrdEventMsg {
    uint32_t ExtState;                   /*   0 */
    char ExtEvent[ORVEX_EXT_EVENT_LEN];  /*   4 */
    char Argv[ORVEX_EXT_ARGV_LEN];       /*  68 */
    char Env[ORVEX_EXT_ENV_LEN];         /* 196 */
} orvexrdEventMsg;

#ifdef __cplusplus
static_assert(sizeof(orvexrdEventMsg) == 644, "external-event message is 644 bytes");
static_assert(offsetof(orvexrdEventMsg, ExtEvent) == 4, "ExtEvent offset");
static_assert(offsetof(orvexrdEventMsg, Argv) == 68, "Argv offset");
static_assert(offsetof(orvexrdEventMsg, Env) == 196, "Env offset");
#endif

/*
 * Opens a datagram socket bound to a new client path made from
 * `client_template` (which must end in "XXXXXX") and remembers
 * `server_path`.  *p1 receives the server address, *p2 the client address.
 * The socket descriptor, or -1.
 */
int CreateCommpath(struct sockaddr_un **p1, struct sockaddr_un **p2,
                   const char *server_path, const char *client_template);

/* One datagram of `size` bytes to `serv`: 0 only when all of it went out,
 * else -1. */
int SendCommpath(int fd, const void *msg, int size, const struct sockaddr_un *serv);

/* One datagram of at most `size` bytes: the number received, or -1 (also
 * when size < 1, without reading). */
int ReceiveCommpath(int fd, void *buf, int size);

/*
 * Closes the socket (again while interrupted), removes the client's own
 * socket file and private directory, and frees both addresses.  The
 * server's socket is never touched.  0, or -1 when the socket cannot be
 * closed (then nothing is removed or freed).
 */
int DestroyCommpath(int fd, struct sockaddr_un *p1, struct sockaddr_un *p2);

/* CreateCommpath to "/usr/kw/sbin/cluster/orvexrd.extev" with the template
 * "/tmp/orvexrd.XXXXXX"; *msg receives a zero-filled event message whose
 * Env holds the single byte 0x07.  The descriptor, or -1. */
int CreateEventPath(struct sockaddr_un **p1, struct sockaddr_un **p2, orvexrdEventMsg **msg);

/* Appends "NAME=VALUE" and 0x07 to msg's Env when entry, separator and
 * terminating NUL fit in its 448 bytes: 0; else -1 and Env is unchanged. */
int OrvexEnvAdd(orvexrdEventMsg *msg, const char *entry);

/*
 * Fills in state, event name (at most 63 characters) and arguments (at most
 * 127) and sends the 644 bytes to serv.  An Env without entries is sent
 * empty.  0 when all 644 bytes went out; -1 for a name or arguments too
 * long (nothing sent) or a failed send.
 */
int OrvexSendEvent(int fd, orvexrdEventMsg *msg, const struct sockaddr_un *serv,
                   const char *Argv, const char *event, uint32_t state);

/* DestroyCommpath, then frees the message. */
int DestroyEventPath(int fd, struct sockaddr_un *p1, struct sockaddr_un *p2,
                     orvexrdEventMsg *msg);

#ifdef __cplusplus
}
#endif

#endif /* CL_COMM_H */
