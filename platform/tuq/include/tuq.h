/*
 * libtuq: the client library of the subsystem controller.
 *
 * Every call talks to the node's controller process (tuqmstr) over its
 * UNIX-domain request socket, which takes requests from root only.  Only the
 * local node is served: a host name must be NULL or empty.
 *
 * Results: 0 on success, else a negative code below, or the code a subsystem
 * answered (-1, TUQ_ENOTSUPP, TUQ_EBADACTION).  errno is preserved.
 *
 * Threads: tuqstat and tuqsrqt keep the state of a request in progress per
 * thread; the other calls keep none.
 */
#ifndef TUQ_H
#define TUQ_H

#include <sys/types.h>

#include "tuq_records.h"

#ifdef __cplusplus
#define TUQ_DEFAULT(v) = v
extern "C" {
#else
#define TUQ_DEFAULT(v)
#endif

/* Controller result codes. */
#define TUQ_OK           0
#define TUQ_EFAIL        (-1)     /* the subsystem reported an error */
#define TUQ_ENOMSTR      (-9001)  /* the controller cannot be reached */
#define TUQ_ENOSUBSYS    (-9002)  /* no such subsystem is defined */
#define TUQ_EALREADY     (-9003)  /* the subsystem is already active */
#define TUQ_EPERM        (-9004)  /* the caller is not root */
#define TUQ_ENOTACTIVE   (-9005)  /* the subsystem is not active */
#define TUQ_EINVAL       (-9006)  /* a malformed request or argument */
#define TUQ_EUNSAFE      (-9007)  /* its program or the table is not root's alone */
#define TUQ_ESTART       (-9008)  /* the subsystem's program could not be started */
#define TUQ_EDB          (-9009)  /* the subsystem table cannot be read or written */
#define TUQ_ECOMM        (-9010)  /* communication failed */
#define TUQ_EREMOTE      (-9011)  /* another host was named */
#define TUQ_EDEFINED     (-9012)  /* the subsystem is already defined */
#define TUQ_ESTOPPING    (-9013)  /* the subsystem is still stopping */
#define TUQ_ENOREPLY     (-9054)  /* the subsystem did not answer */
#define TUQ_EBADACTION   (-9087)  /* the subsystem does not know the request */
#define TUQ_ENOTSUPP     (-9129)  /* the subsystem does not support the request */

/* Kinds of tuqerr report. */
#define TUQ_ERR_CMD      1000     /* token1: who reports (a program, an object) */
#define TUQ_ERR_SUBSYS   9000     /* token1: the subsystem's name */

/* Longest text of tuq_err_msg, NUL included. */
#define TUQ_ERRMSG_MAX   256

/* Subsystem names: at most this many characters of [A-Za-z0-9_.-]. */
#define TUQ_NAME_MAX     (TUQ_OBJNAME_LEN - 1)

/* Longest request (subreq and data) tuqsrqt forwards, and longest reply
 * packet it hands back. */
#define TUQ_REQDATA_MAX  1878
#define TUQ_PACKET_MAX   8192

/*
 * Starts a subsystem defined in the subsystem table.  env: blank-separated
 * NAME=VALUE words added to the environment; args: blank-separated words
 * (quotes group) appended to the defined arguments; both may be NULL.
 * restart must be 0 (the controller never restarts a subsystem by itself).
 * 0, or a negative code.
 */
int tuqstrt(const char *host, const char *subsys, const char *env, const char *args,
            unsigned int restart);
/* As tuqstrt; *pid receives the subsystem's process id. */
int tuq_start(const char *subsys, const char *env, const char *args, pid_t *pid);

/*
 * Sends a request to a subsystem, named or given by pid: req holds reqlen
 * bytes, a subreq (object, action, parameters, objname) and for actions from
 * TUQ_ACT_OTHER optional data.  A stop with parm1 TUQ_STOP_CANCEL is carried
 * out by the controller (SIGTERM, SIGKILL after the subsystem's wait time).
 *
 * *cont: TUQ_NEWREQUEST starts the request; the reply comes as packets, one
 * per call: the packet (up to *replen bytes of it) goes to replybuf, *replen
 * receives its length and *cont its continuation.  While *cont is not
 * TUQ_END, call again with it unchanged for the next packet.  A request
 * that fails before a reply (a negative code: no controller, an invalid
 * argument) sets *cont to TUQ_END and *replen to 0.
 * startitup must be 0.  Returns 0, the rtncode of the final reply when that
 * is not 0, or a negative code.
 */
int tuqsrqt(const char *host, const char *subsys, pid_t pid, short reqlen, const void *req,
            short *replen, void *replybuf, int startitup, int *cont);

/*
 * Short status of one subsystem (by name, or by pid when subsys is empty), or
 * of every subsystem when both are empty and pid is 0.  The reply is a
 * statrep: a heading record (TUQ_OBJ_HEADING) and one TUQ_OBJ_SUBSYS record a
 * subsystem, with its state in `status` (TUQ_ST_*; a name that is not
 * defined is answered as such, not as an error).  *replen: buffer size in, length
 * used out.  *cont: TUQ_NEWREQUEST starts; TUQ_STATCONTINUED back means call
 * again for more records; TUQ_END means done.  0, or a negative code.
 */
int tuqstat(const char *host, const char *subsys, pid_t pid, short *replen, void *statbuf,
            int *cont);

/*
 * Daemon side: the reply header of a received request (a buffer starting
 * with its tuqhdr), in storage of the calling thread valid until the next
 * call.
 */
struct tuqhdr *tuqrrqs(const char *request);
/*
 * Daemon side: sends one reply packet (len bytes, starting with a tuqhdr
 * whose content is replaced by hdr and cont) to the controller.  0, or a
 * negative code.
 */
int tuqsrpy(const struct tuqhdr *hdr, const void *packet, int len, int cont);

/* The controller's text of a code into text (TUQ_ERRMSG_MAX bytes): 0 when
 * the code has a text, -1 (and a generic text) when not. */
int tuq_err_msg(int code, char *text);
/*
 * Reports an error on standard error when display is not 0: "token1: text",
 * where the text is `text` when given and not empty, else the code's text.
 * token2 and pid are accepted for the callers' sake and not printed.
 */
void tuqerr(int kind, int code, int display, const char *token1 TUQ_DEFAULT(nullptr),
            const char *token2 TUQ_DEFAULT(nullptr), int pid TUQ_DEFAULT(0),
            const char *text TUQ_DEFAULT(nullptr));

/*
 * The controller serves only its local request socket: it has no network
 * entries.  Both calls check that the controller answers: 0, or a negative
 * code.
 */
int tuqaddinet(void);
int tuqdelinet(void);

#ifdef __cplusplus
}
#endif

#endif /* TUQ_H */
