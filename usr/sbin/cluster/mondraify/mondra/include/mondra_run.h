/*
 * The verifying side's entry and run: options, the already-running test,
 * the definition, the collection from every node and the walk over the
 * check table; and the engine's own rows (0, 1, 2 and 69) with the
 * changed-class selection.
 *
 * Order of a run (mondra without -d):
 *   options -> already-running test -> [-V modified: changed-class
 *   selection] -> log opened -> definition read -> rows disabled by mode ->
 *   class copies -> run directory "current" -> request -> every node's
 *   exchange -> rows in table order -> summary -> "pass" / "fail" -> exit.
 *
 * Exit statuses: the run's error count (255 from 255 errors on); 0 after
 * -l and -v; 255 for usage and start-up failures; 1 when a verification
 * already runs, the log cannot be opened or no node is reached.
 * Single-threaded.  Every node's exchange (class copies, header, request)
 * is started before the first answer is read, so the nodes collect at the
 * same time; the answers are then read in the node list's order, which is
 * the order of every message, entry and run directory.
 */
#ifndef MONDRA_RUN_H
#define MONDRA_RUN_H

#include <signal.h>

#include "mondra_checks.h"
#include "mondra_data.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MONDRA_METHOD_NAME_WIDTH 33   /* a -m method name and its NUL */
#define MONDRA_RUN_RESTART       100  /* start_mondra: run again */
#define MONDRA_ALREADY_LINE      256  /* first line read from each node */
#define MONDRA_ALREADY_SECONDS   30   /* time given to every node's answer */
#define MONDRA_FREE_SPACE_KB     4096 /* free space a run needs in /var, /tmp */

/* Settings of the options the other parts read. */
extern char **module_list_global;   /* -m names, NULL-ended; NULL: all */
extern int output_file;             /* -R descriptor; 0: none */
extern int exit_error, in_synchronization, starting_nodes;  /* -c -s -G */
extern int start_cluster_svc, manage_RG_auto, no_res_offline_CA;  /* -w -O */
extern int CA_cluster_is_active;    /* row 0: some node runs cluster services */
/* The selection the options asked for (-t -r -m -v -N) and -V modified;
 * the mode flags are set from them after the start-up steps. */
extern int mondra_option_topology, mondra_option_resource, mondra_option_custom;
extern int mondra_option_discovery, mondra_option_none, mondra_modified_mode;

/* Run counters. */
extern int check_number, count_1, count_2, sync_nodes;

/*
 * Parses the options into the settings (getopt from optind 1).  Returns -1
 * to go on, else the exit status the program ends with at once (usage 255,
 * -e below 0 255, -R not opened 255, -A 255, -l 0, out of memory 1), after
 * printing what that option prints.
 */
int mondra_parse_options(int argc, char **argv);

int isWebPANURunning(void);
void printQDXHeader(void);
void mondra_list_all_checks(void);
void mondra_listActive(void);
/* The next process id after *cursor (start with 0) of a running process
 * named name (kernel command name) other than this one, read from /proc;
 * zombies, remote roles (-d) and listings (-A) do not count; -1 at the
 * end. */
int getpidbyname(const char *name, int *cursor);
/* 1 (after message 43) when any node of the cluster runs a verification
 * other than this one; else 0.  Every node is asked at once through
 * remote_invoke, started with an argument vector. */
int mondra_isAlreadyRunning(void);
int ver_get_ndlayout(CDnode **list);
int define_signal(int signum, void (*handler)(int), int flags);

/* The verifying run; see mondra_remote.h for the remote role. */
int thread_func(node_data **entry);
void eternal_loop(node_data *node);
void mondraPrintCollectorHeaderInfo(int row);
void mondraInitGlobalData(void);
void mondraFreeGlobalData(void);
/*
 * The run loop's step for one row that runs: the log head (622 ...), the
 * row with the run's configuration directory current, CA_run, the restart
 * test and the log foot (630, 631/632).  Returns 1 when the run must start
 * again, else 0.
 */
int mondra_run_row(int row);

/* Rows 0, 1, 2 and 69. */
void ver_determine_active_cluster(global_data *gd);
void ver_chk_free_space(global_data *gd);
void ver_chk_inactive_cluster_components(global_data *gd);
void ver_chk_custom_modules(global_data *gd);
/* 1 ok, -1 failed, -2 no path or name, -3 memory, -4 text too long. */
int run_custom_method(const char *path, const char *name);
int mondra_vyr_modified_map(void);
int isClusterActive(void);

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_RUN_H */
