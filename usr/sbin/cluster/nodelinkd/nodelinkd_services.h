// Far side of the daemon's services.  Each handler runs in the service
// child that spawn_client forks: descriptors 0 and 1 are both the child's
// end of the connection, 2 is the daemon log.  The return value becomes the
// child's exit status, which nobody reads.
//
// Peer input is parsed and confined here before anything runs with root's
// rights: product programs are resolved inside the product tree, file names
// are walked component by component without following links, and key names
// come from a fixed list.
#ifndef NODELINKD_SERVICES_H
#define NODELINKD_SERVICES_H

#include <sys/types.h>

#include "cl_record.h"

// ---- Remote shell and preset commands (RSH 1, REXEC 4) ----------------------
constexpr int NLK_RSH_MAX_REQUEST = 4096;
constexpr int NLK_RSH_READ_PIECE = 32767;
constexpr int NLK_RSH_ENV_SLOTS = 16;
constexpr int NLK_RSH_EXTRA_ARGS = 4;

// Exit statuses of a command that could not be started.
constexpr int NLK_RSH_E_MALLOC = 120;
constexpr int NLK_RSH_E_DENIED = 121;
constexpr int NLK_RSH_E_CTTY = 122;
constexpr int NLK_RSH_E_SETSID = 123;
constexpr int NLK_RSH_E_NOBODY = 124;
constexpr int NLK_RSH_E_TTYMODE = 125;
constexpr int NLK_RSH_E_EXEC = 126;

// Identities of parse_args.
constexpr int NLK_AS_ROOT = 0;
constexpr int NLK_AS_NOBODY = 1;
constexpr int NLK_AS_NOBODY_ORVEX = 2;

struct rexec_entry {
    const char *id;
    const char *command;
};
extern const rexec_entry rexec_table[];

int rshd_func(int service_type);
// argv needs count_args(msg) + NLK_RSH_EXTRA_ARGS entries, envir
// NLK_RSH_ENV_SLOTS; both zeroed.  0, or 1 when the request is refused.
// `msg` is cut into words in place.
int parse_args(char *msg, char **cmd, char **argv, char **envir, int *nobody, int rexec);
int count_args(char *msg);
int check_string(char *str);
int set_nobody(int pseudo, int group);
// Called by a daemon thread before it forks a service child: the child
// takes the identities of "nobody" and "orvex" from this thread's copy,
// looked up again only when the user or group database has changed.
void prepare_service_ids();
int set_tty_mode(uid_t uid, gid_t gid, mode_t mode, char *ttyname);

// ---- Other handlers -----------------------------------------------------------
int gvyrget_func(int service_type);
int rcpd_func(int service_type);
int __rcpd_func(void);
int push_file(FP fp, record_t *record);
int pull_file(FP fp, record_t *record);
int keydistr(int service);
int keyrefr(int service);
int collver(int service);
int ipcremote_func(int service_type);
int filecoll_func(int service_type);

// The appl_service rows call these (func takes no argument).
int svc_rsh(void);
int svc_rexec(void);
int svc_gvyrget(void);
int svc_file_transfer(void);
int svc_collver(void);
int svc_keydistr(void);
int svc_keyrefr(void);
int svc_filecoll(void);
int svc_ipc(void);

// For tests: the key directory (null restores the product's) and whether
// the handlers may relay to the local daemon.
void nlk_set_key_dir(const char *dir);

#endif
