/*
 * Process-wide settings of the verification program, made once from its
 * options (the program's entry) and read by the engine and every check.
 * Single-threaded: nothing here is locked.
 */
#ifndef MONDRA_GLOBALS_H
#define MONDRA_GLOBALS_H

#include "clreadcf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The verification mode: eight one-bit flags in this order. */
typedef struct verify_mode {
    unsigned int mondra_daemon : 1;           /* remote role */
    unsigned int topology : 1;
    unsigned int resource : 1;
    unsigned int custom : 1;
    unsigned int correctiveActionDaemon : 1;  /* never set by the verifying side */
    unsigned int harvestIP : 1;               /* discovery (-v) */
    unsigned int webpanu : 1;                 /* started by the web front end */
    unsigned int verbose_mode : 1;            /* -D or -b */
} verify_mode;

extern verify_mode global_verify_mode;

/* Check types of the check table; a row runs in the modes its type names. */
enum mondra_check_type {
    CHECK_TYPE_END = 0,
    CHECK_TYPE_TOPOLOGY = 1,
    CHECK_TYPE_RESOURCES = 2,
    CHECK_TYPE_CUSTOM = 4,
    CHECK_TYPE_GENERAL = 8,     /* topology or resources */
    CHECK_TYPE_DISCOVERY = 16,
    CHECK_TYPE_BASE = 63        /* every mode */
};

/*
 * Directories of a run (allocated texts, never NULL once the entry ran):
 * HAvyrdir, the cluster configuration: $VYRDIR, else "/etc/kw/objrepos",
 * replaced by -o (which sets snapshot); QENvyrdir, the operating-system
 * classes: "/etc/objrepos", replaced by -x.
 */
extern char *HAvyrdir;
extern char *QENvyrdir;
extern int snapshot;

/* Options. */
extern char *progname;          /* the first argument */
extern char *cmdline;           /* the arguments joined by blanks (summary) */
extern int global_debug;        /* -D */
extern int global_trace;        /* -T */
extern int mondraify_daemon;    /* -d: remote role */
extern int max_error;           /* -e: 0 is no limit */
extern int mondra_report_only_warnings_and_errors;  /* -S */
extern int CA_enabled;          /* -C */
extern int CA_interactive;      /* -C interactive */
extern char *file_execute_checks;  /* -f file, or NULL */

/* Read at the start of a run: the definition, its network names, the node
 * that verifies and the cluster's security level (at most 15 characters). */
extern CDnode *CDlist_global;
extern char **ppc_networks;
extern char *localnodename;
#define MONDRA_SEC_MODE_WIDTH 16
extern char sec_mode[MONDRA_SEC_MODE_WIDTH];

/* 1 in the remote role (-d, or the mode's mondra_daemon flag): the message
 * functions then print, log and count nothing. */
int mondra_in_remote_role(void);

/* The node name the remote role serves (from the connection header); on
 * the verifying side the local node name.  NULL when not known. */
char *mondra_local_nodename(void);

/* Replaces *slot by a malloc'ed copy of value (NULL stays NULL); the old
 * text is freed.  0, or -1 when memory is short (slot unchanged). */
int mondra_set_text(char **slot, const char *value);

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_GLOBALS_H */
