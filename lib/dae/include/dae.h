/*
 * dae: the daemon-environment library.
 *
 * Turns a freshly started process into a daemon and attaches it to the
 * subsystem controller.  A daemon records its choices with the profile calls
 * (dae_init_*), then calls dae_init once, before it starts any thread.  While
 * it runs it serves the controller's requests with dae_TUQ_req; the request
 * callbacks write their reply text through the output calls.
 *
 * Every entry point preserves errno.  Nothing here is thread-safe: all calls
 * belong to the daemon's main thread.
 */
#ifndef DAE_H
#define DAE_H

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parent types, as bits of a parent mask. */
#define DAE_P_TUQ    1u   /* the subsystem controller */
#define DAE_P_INETD  2u   /* inetd: descriptors 0-2 are one Internet socket */
#define DAE_P_OTHER  4u   /* any other process */
#define DAE_P_ALL    7u

/* Paging-space allocation modes; they change nothing on this system. */
typedef enum dae_psalloc {
    DAE_A_DONT_CARE = 0,
    DAE_A_LATE_TRY = 1,
    DAE_A_EARLY_TRY = 2,
    DAE_A_LATE = 3,
    DAE_A_EARLY = 4,
    DAE_A_INVALID = 5
} dae_psalloc;

/* Handlers that are installed for signals. */
typedef void (*dae_sighandler)(int);
/* Request callbacks. */
typedef void (*dae_callback)(void);
typedef void (*dae_trace_callback)(int long_trace);
typedef int (*dae_other_callback)(int action, int parm1, int parm2, char *data, int datalen);

/* Signal channel: handlers of the stop signals and of SIGTERM (cancel). */
typedef struct dae_req_sig {
    dae_sighandler dae_stop_normal;
    dae_sighandler dae_stop_forced;
    dae_sighandler dae_stop_cancel;
} dae_req_sig;

/* Message-queue and socket channels: request callbacks; any may be NULL.
 * dae_stop_cancel is the SIGTERM handler. */
typedef struct dae_req_sock {
    dae_callback dae_stop_normal;
    dae_callback dae_stop_forced;
    dae_sighandler dae_stop_cancel;
    dae_trace_callback dae_trace_begin; /* 1 for a long trace */
    dae_callback dae_trace_end;
    dae_callback dae_refresh;
    dae_callback dae_long_status;
    dae_other_callback dae_other_req;   /* result not 0: request not supported */
} dae_req_sock;
typedef dae_req_sock dae_req_msq;

/* Why dae_init failed; every text ends in NUL. */
typedef struct dae_error_detail {
    char dae_routine[20];       /* "dae_init" */
    char dae_error_string[80];  /* "DAE_EM_..." or "<call> failed: <error text>" */
    char dae_filename[20];      /* unit of the library that failed */
    char dae_fileversion[10];
    long dae_fileline;          /* 0: nothing recorded */
} dae_error_detail;

/* Facts of a process from /proc. */
typedef struct dae_procinfo {
    int32_t pid;
    int32_t ppid;
    int32_t session;
    int32_t pgrp;
    int32_t uid;      /* real user id */
    int32_t state;    /* DAE_PS_* */
    int32_t flags;    /* the kernel's process flags */
    int32_t tty;      /* controlling terminal number, 0 none */
    char name[16];    /* command name, NUL-terminated */
} dae_procinfo;

#define DAE_PS_OTHER   0
#define DAE_PS_ZOMBIE  2
#define DAE_PS_STOPPED 3
#define DAE_PS_ACTIVE  4   /* running, sleeping or waiting for the disk */

/* dae_init result codes (see the detail for the reason). */
#define DAE_E_NOTAGAIN   1
#define DAE_E_PARENT     2   /* parent mask not 1 to 7 */
#define DAE_E_PWRONG     3   /* the parent found is not allowed */
#define DAE_E_PROC       4   /* parent facts unreadable */
#define DAE_E_MIGRATE    5
#define DAE_E_SESSION    6
#define DAE_E_SIGNAL     7
#define DAE_E_STDFD      9
#define DAE_E_CHDIR      10
#define DAE_E_TUQ        11  /* controller channel */
#define DAE_E_NOPSALLOC  12
#define DAE_E_AINVALID   13
#define DAE_E_EXCLINVAL  15
#define DAE_E_EXCLSYS    16
#define DAE_E_EXCLBUSY   17

/* ---- Profile calls: each does nothing once dae_init has run.  A mask
 * selects the parent types whose entries a call sets. ---- */
void dae_init_psalloc(unsigned int mask, dae_psalloc mode, int arg1, int arg2);
void dae_init_lowps(unsigned int mask, dae_sighandler handler, int arg);
void dae_init_prevent_zombies(unsigned int mask, int restart);
/* Only one process may hold the key of path and project id (low 8 bits). */
void dae_init_exclusive(unsigned int mask, const char *path, int project_id);
void dae_init_keep_files_open(unsigned int mask);
/* Signal channel, SIGTERM both stop signals, handler all three handlers. */
void dae_init_term_sig(dae_sighandler handler, int restart);
void dae_init_TUQ_sig(int normal_sig, int forced_sig, const dae_req_sig *callbacks, int restart);
/* Message-queue channel: *descriptor receives the queue id. */
void dae_init_TUQ_msq(int *descriptor, int queue_key, int msg_type, const dae_req_msq *callbacks,
                      int restart);
/* Socket channel: *descriptor's current value is the wanted descriptor
 * number (negative: any from 3 up); dae_init stores the one it uses. */
void dae_init_TUQ_sock(int *descriptor, const dae_req_sock *callbacks, int restart);
/* The socket channel's descriptor stays blocking. */
void dae_init_TUQ_sock_block(void);

/*
 * Makes the process a daemon.  parents: the allowed parent mask (NULL keeps
 * the profile's); receives the parent type found as its bit.  detail, when
 * not NULL, receives the reason of a failure.  0, or a DAE_E_* code.
 * A parent other than the controller or inetd makes the process fork: the
 * original process ends with status 0 and dae_init returns in the child.
 */
int dae_init(int *parents, dae_error_detail *detail);
/* 1 in the process dae_init made the daemon, 0 in any other (a fork). */
int dae_process_is_the_daemon(void);
/* In the daemon: removes the one-instance semaphore (runs at exit). */
void dae_release(void);
/* 1 with *entry filled, -1 on failure (detail recorded). */
int dae_getprocs(pid_t pid, dae_procinfo *entry);
/* Waits for any signal with an empty SIGCONT handler (for a debugger). */
void dae_pause_for_debugger(void);
/* SIGCHLD handler: reaps every ended child without waiting. */
void zombie_killer(int sig);

/* ---- Controller requests ---- */
/* Receives and serves one controller request (daemon process only). */
void dae_TUQ_req(void);
/* The controller's name of this subsystem, malloc'ed (30 bytes), or NULL. */
char *dae_subsysname(void);
/*
 * The listening TCP socket that the controller handed to this start of the
 * daemon (its definition names a port the controller holds across the
 * daemon's restarts), or -1 when there is none: the daemon then opens its
 * port itself.  Valid after dae_init under the controller; the descriptor is
 * close-on-exec and the caller's to use; the controller keeps its own copy.
 */
int dae_listen_socket(void);

/*
 * Output of request callbacks.  Each returns the number of characters taken,
 * or -1 outside the callback that opens its channel, for text it refuses, or
 * for an invalid multibyte character.  Formatted text is cut to 4095
 * characters.
 *
 * Status (long-status callback only): lines of a margin (at most 29 columns,
 * set by the margin calls; text with '%' is refused there) and up to 64
 * columns of text after it.  Inform (any callback): lines of up to 137
 * characters sent at once as informational packets.  Error (any callback):
 * up to 136 characters that become the reply's message; the reply then
 * reports failure.
 */
int dae_margin_printf(int margin, const char *format, ...) __attribute__((format(printf, 2, 3)));
int dae_margin_puts(int margin, const char *text);
int dae_status_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int dae_status_puts(const char *text);
int dae_status_flush(void);
/* Adds the controller's short status of this subsystem. */
int dae_status_short(void);
int dae_inform_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int dae_inform_puts(const char *text);
int dae_inform_flush(void);
int dae_error_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int dae_error_puts(const char *text);

#ifdef __cplusplus
}
#endif

#endif /* DAE_H */
