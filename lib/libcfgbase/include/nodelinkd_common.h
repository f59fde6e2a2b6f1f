/*
 * Client half of the node communication daemon: requests on the local
 * socket, remote and preset commands, timer registration.
 *
 * Every call is synchronous, keeps no state between calls and uses its own
 * socket.  The timer calls select the configuration directory
 * "/etc/kw/objrepos" for the whole process (the object database's current
 * repository), and rshexec in terminal mode changes the settings of the
 * process's standard input for the length of the call.  Messages go to standard error (catalogue
 * "utilities.cat", set 16).
 *
 * Time-outs: the daemon answers a request record at once, so each answer
 * is awaited at most the daemon's network time-out (5 s); the answer to
 * naming a node may wait for a login to that node and gets a longer bound.
 * A remote command's output is awaited as long as the command runs, but
 * once a frame has begun its data must follow within the network time-out.
 * A stalled daemon therefore fails the call instead of hanging it.
 */
#ifndef NODELINKD_COMMON_H
#define NODELINKD_COMMON_H

#include <termios.h>

#include "nodelinkd_wire.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Service numbers of the first request record. */
typedef enum service_enum {
    RSH = 1,
    CONNECTION = 2,
    GETPING = 3,
    REXEC = 4,
    GVYR = 5,
    GVYRGET = 6,
    FILE_TRANSFER = 7,
    MONDRA_NODELINKD = 8,
    COLLVER = 9,
    KEYDISTR = 10,
    KEYREFR = 11,
    ADD_TIMER = 12,
    REMOVE_TIMER = 13,
    FILECOLL_NODELINKD = 14,
    IPC_NODELINKD = 15
} service_enum;

/* The local request that makes the daemon re-read its key files: KEYREFR
 * with the local bit (32779).  Only the answer record comes back; the
 * socket is not used further. */
#define NLK_KEYREFR_LOCAL (0x8000u | KEYREFR)

#define FIRST_SERVICE RSH
#define LAST_SERVICE IPC_NODELINKD
#define CL_CONNECT_TYPE 4u /* `type` of the second request: CONNECT */

/* rshexec flags. */
#define RSH_NO_STDIN  1 /* the local standard input is not forwarded */
#define RSH_REXEC     2 /* preset-command service instead of remote shell */
#define RSH_TERMINAL  4 /* the command runs on a terminal; raw local input */

#define CL_MAX_TIMERS 64 /* timer objects a node holds */
#define CL_MAX_TERM   1024 /* longest TERM value passed on */

/*
 * Opens a request of `service` on the local daemon: the connected socket,
 * which the caller owns and closes, or -1 after the system error text of
 * the failing step ("socket", "connect", "write", "read") on standard
 * error.  A refused service reports after "read".
 */
int cl_socket(int service);

/*
 * cl_socket without the message: on failure *failed_step (when not NULL)
 * names the failing step and errno holds its error, for the caller to
 * report later with perror(*failed_step) as cl_socket would have.
 */
int cl_socket_quiet(int service, const char **failed_step);

/*
 * Names the node of a request opened with cl_socket: 0 when the daemon
 * accepts, else -1; prints nothing.  `nodename` must have room for 33
 * bytes: a non-empty name in the answer (an address) is copied over it.
 */
int cl_connect(int sock, char *nodename);

/*
 * cl_connect that also says why a refusal came: *why (when not NULL) is 0
 * when the daemon accepts, else one of CL_CLIENT_SINGLE_SYSTEM,
 * CL_CLIENT_LOGIN_REFUSED, CL_CLIENT_NOT_REACHED, CL_CLIENT_NO_DEFINITION,
 * CL_CLIENT_NOT_DEFINED (nodelinkd_wire.h), or CL_REFUSED_UNSAID when the
 * daemon gave no reason.
 */
#define CL_REFUSED_UNSAID 0
int cl_connect_why(int sock, char *nodename, int *why);

/*
 * The communication daemon's main log as the nodes place it: "nodelinkd.log"
 * in the directory of the ORVEXlogs row "nodelinkd.log" of "/etc/kw/objrepos"
 * (its value, else its default directory), else in "/var/orvex/nodelinkd".
 * Written into buf (len bytes, cut to fit); buf.  Prints nothing, and the
 * process's object database directory is left as it was.
 */
#define CL_DAEMON_LOG_PATH_SIZE 1100 /* room for any such path */
char *cl_daemon_log_path(char *buf, int len);

/*
 * After a refused cl_connect_why: the lines that say why, for the program
 * `who` (each line begins "who: "), on standard error; nothing for
 * CL_REFUSED_UNSAID.  Catalogue "utilities.cat", set 16.
 */
void cl_connect_explain(const char *who, const char *nodename, int why);

/*
 * The address through which the local daemon reaches the node (connect_flag
 * non-zero: service CONNECTION, which logs in first; zero: GETPING).  A
 * malloc'ed array of IPv4 addresses in network byte order that the caller
 * frees, with *nr set to the count, or NULL with *nr 0.
 */
unsigned long *cl_get_addr(char *nodename, int *nr, int connect_flag);

/*
 * Runs `cmd` on the node.  flags: RSH_NO_STDIN, RSH_REXEC, RSH_TERMINAL.
 * Without `retbuf` the output goes to the local descriptors 1 and 2 as the
 * frames say; with it, up to *size bytes of output (both streams, arrival
 * order) are stored, the rest dropped, and *size is set to the bytes
 * stored (no NUL is added).
 *
 * Returns the remote exit status (0..255), 1 when the daemon cannot be
 * reached or refuses the node, -1 on other failures.  Because 1 is also an
 * exit status, the daemon failures always print a message first
 * ("rshexec: cannot open socket", "rshexec: cannot connect to node %s");
 * a remote exit status 1 adds nothing of its own.
 */
int rshexec(char *nodename, char *cmd, int flags, char *retbuf, int *size);

/* rshexec with flags 0 (remote shell) and with RSH_REXEC (preset command:
 * `cmd` is a command id of the preset-command table and its arguments). */
int hostcmd_run(char *node, char *cmd, char *buf, int *size);
int hostpreset_run(char *node, char *cmd, char *buf, int *size);

/*
 * Registers a timer service.  how 0 stores the ORVEXtimersvc object in
 * "/etc/kw/objrepos" only, 1 only tells the local daemon, 2 both.  An
 * object identical in name, period, start and stop time is not stored
 * twice; a NULL start or stop time never counts as identical.  At most 64
 * objects.  0, or -1 after a message (also when the configuration
 * directory cannot be selected).
 */
int cl_add_timer(char *name, int period, char *start_timeofday, char *stop_timeofday,
                 char *command, char *args, int how);

/*
 * Removes the timer objects of that name (and period, start and stop time
 * when given: period non-zero, times non-empty); how 2 also tells the
 * local daemon.  The values are quoted in the criteria, so no name
 * selects more than its own objects.  0 (also when nothing matched), or -1
 * after a message.
 */
int cl_remove_timer(char *name, int period, char *start_timeofday, char *stop_timeofday,
                    int how);

/* Log words of a service number and of a daemon message type; "???" for
 * numbers outside the tables.  Static texts. */
char *get_service_image(service_enum service);
char *get_types_image(int type);

/* Writes all `size` bytes: 0, or -1 after perror("write"). */
int WriteW(int sock, void *data, int size);

/* Reads exactly `size` bytes: 0, or -1 at end of input or on an error
 * (nothing printed).  Waits as long as it takes. */
int ReadW(int sock, void *buf, int size);

/*
 * restore 0: saves the settings of standard input into *oldtty (when not
 * NULL) and switches it to raw mode; restore non-zero: puts *oldtty back.
 * The result of tcsetattr (or of tcgetattr when that fails).
 */
int set_tty(struct termios *oldtty, int restore);

/*
 * For tests: the waits for the daemon's answers, in milliseconds (a value
 * <= 0 restores the default).  `answer_ms` bounds each answer record and
 * the remainder of a begun frame; `connect_ms` the answer to naming a node.
 */
void cl_set_daemon_timeouts(int answer_ms, int connect_ms);

#ifdef __cplusplus
}
#endif

#endif /* NODELINKD_COMMON_H */
