/*
 * The remote role (mondra -d) and its collectors, and the verifying side's
 * copies of the nodes' operating-system classes.
 *
 * The remote role answers one request on descriptor 0 and ends.  Command
 * collectors get LANG=C, MONDRAIFY_NODENAME (the node of the connection
 * header) and MONDRAIFY_DCD (the log directory holding the shipped
 * classes, with a final "/") in their environment: the table's command
 * text is the only text a shell sees.  A command line that is only an
 * absolute program path and plain words starts that program without a
 * shell.
 *
 * Children: the SIGCHLD handler reaps only children that were handed to it
 * with mondra_child_detach; every other child is waited for by whoever
 * started it (load_filecmd, exec_cmd, function collectors), so such waits
 * always obtain their own child's status.  Single-threaded.
 */
#ifndef MONDRA_REMOTE_H
#define MONDRA_REMOTE_H

#include <sys/types.h>

#include "mondra_xml.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The remote role on the connection sock (descriptor 0); returns when the
 * answer is written or when the header cannot be read. */
void mondra_remote_daemon(int sock);
void sigchld(int nr);
/* Installs sigchld for SIGCHLD (restartable system calls). */
void mondra_install_sigchld(void);
/* Hands a child that nobody will wait for to the SIGCHLD handler. */
void mondra_child_detach(pid_t pid);

/* Runs the received collector list: 1, or the failing collector's result. */
int collector_run(int fd);
int collector_generic(int index, int fd);
int collector_file(int index, int fd);
int collector_command(int index, int fd);
int collector_custom(int index, int fd);
/* Row position of a collector identifier; -1 when none. */
int get_collector_index(int id);
/* A file (types 1, 2) or a command's output (type 3) into *data (malloc'ed,
 * not terminated; NULL when empty) and *size: 1, or 0 when it cannot be
 * opened or started. */
int load_filecmd(const char *name, char **data, int *size, int type);

/* Verifying side: the node's cached operating-system classes of the running
 * rows into "<log directory>/current/<node>/"; 0. */
int mondra_sync_qen_vyrs(const char *nodename);

/* Remote role: the request's private run directory, made on first use
 * (0700, fresh, below the request's log directory, else the default one);
 * the shipped classes lie there.  NULL when it cannot be made. */
const char *mondra_request_dir(void);
/* Shipped classes of the request: one noted, whether the request shipped
 * any (1), whether it shipped `name` (1). */
void mondra_note_shipped_class(const char *name);
int mondra_request_has_classes(void);
int mondra_class_shipped(const char *name);
/* Removes the request's run directory with everything in it. */
void mondra_remove_shipped_classes(void);

/* Error 42 for the file system holding path: the exchange's error in the
 * remote role, else ver_error. */
void mondra_report_disk_full(const char *path);

/* The node side of a corrective action with its received record. */
void CA_daemon_invoke_client(xml_CorrectiveActions *ca);

/* The remote role's part of start_mondra (-d): standard output and error
 * closed, one request answered, exit 0. */
int mondra_start_remote_role(void);
/* The run (mondra_run.h): the remote role with -d, else the verifying run;
 * 0, -1 when it cannot run, 100 when it must start again. */
int start_mondra(void);

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_REMOTE_H */
