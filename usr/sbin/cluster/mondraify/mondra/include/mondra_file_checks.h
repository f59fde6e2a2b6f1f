/*
 * The file-status collector (50) and the checks built on it: does each
 * script and method that the configuration names exist on every node, and
 * is it executable, readable, not empty?
 *
 * File-status line (collector 50, one a path, in the collector's order):
 *   "<path>:<type>:<rwxrwxrwx>:<0|1>\n"
 * type B block device, F FIFO, C character device, D directory, L link, S
 * socket, R anything else (a regular file), taken through links; the last
 * field is 1 for a non-empty file.  From the colon after the path to the
 * end of the line there are always MONDRA_FILE_STAT_TAIL characters.
 *
 * Growable text buffer of the function collectors: three variables of the
 * caller, buffer (NULL), capacity (0) and used (0); the text is kept ended
 * by a zero byte; the buffer and `used` become a result's data and size.
 * Single-threaded.
 */
#ifndef MONDRA_FILE_CHECKS_H
#define MONDRA_FILE_CHECKS_H

#include <sys/stat.h>

#include "mondra_data.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MONDRA_FILE_STAT_TAIL   14    /* ":R:rwxrwxrwx:1" */
#define MONDRA_FILE_STAT_LINE   1040  /* a line as check_file_stats reads it */
#define MONDRA_BUFFER_STEP      1024  /* growth of the text buffer */
#define MONDRA_MONITORS_PER_SERVER 128

/* check_file_stats flags. */
#define FILE_STAT_PRESENT    1
#define FILE_STAT_EXECUTABLE 2
#define FILE_STAT_READABLE   4
#define FILE_STAT_NOT_EMPTY  8
#define FILE_STAT_MALFORMED  7  /* present, executable and readable */

/* The new capacity: room for used + needed + 1 bytes (1024 at first, then
 * steps of 1024).  Out of memory ends the program (error 7). */
int memory_is_available(char **buffer, int capacity, int used, int needed);
/* Appends text (nothing for an empty one); 0, or -1. */
int add_string_to_data(const char *text, char **buffer, int *capacity, int *used);
/* Cuts text in place at its first blank; appends the file-status line of
 * the path when it begins with "/" and its status can be taken; 0, or -1
 * when the buffer cannot grow. */
int add_stat_to_data(char *text, char **buffer, int *capacity, int *used);
char file_type(const struct stat *status);
/* The nine permission characters, in a static buffer. */
const char *file_permission(const struct stat *status);
const char *file_empty(const struct stat *status);

/* Collector 50, in the remote role, from the shipped classes. */
void collect_file_stats(int row, xml_MondraData *result);
/* The flags of path in node node_index's collector 50 lines. */
int check_file_stats(const char *path, global_data *gd, int node_index);

/* Rows 40, 41 and 42. */
void ver_chk_app(global_data *gd);
void val_app_mon(global_data *gd);
void ver_chk_mon_cnt(global_data *gd);
/* Monitor rows of an application server (0 none); -1 for a NULL name or one
 * too long for a query. */
int isAppMonitorDefined(const char *server);
/* Monitor rows "name = RESOURCE_TO_MONITOR AND monitor = <name>". */
int monitor_in_use(const char *name);
/* The methods of a monitor on node n (entry k): 0, or -1 when one failed. */
int ver_chk_mon_methods(const char *monitor, const char *n, int k, global_data *gd);

/* Rows 44, 45, 47, 48, 49, 50 and 52. */
void ver_chk_hatape(global_data *gd);
void ver_chk_pager(global_data *gd);
void ver_chk_event(global_data *gd);
void ver_chk_prepost(global_data *gd);
void ver_chk_customs(global_data *gd);
void ver_chk_snap_methods(global_data *gd);
void ver_chk_disktype(global_data *gd);

/* The cluster events: those with a non-empty name and bit 1 of `where`
 * clear must be defined. */
#define MONDRA_CM_SCRIPTS 57
typedef struct CM_script_event {
    const char *name;      /* may be NULL */
    unsigned short where;  /* 1: not required */
} CM_script_event;
extern const CM_script_event CM_scripts[MONDRA_CM_SCRIPTS];

/* Rows 51 and 72. */
void ver_resource_chk_clusterlogs(global_data *gd);
void ver_chk_filecollection(global_data *gd);

/* One line of collector 15 ("journal_write -Y"), eight fields each ended
 * by ':' (name, directory, remote, rdwr, path type, device, locality code,
 * free kilobytes). */
#define MONDRA_JOURNAL_LINE 4096
typedef struct journal_write_data {
    char name[33];
    char path[1025];
    char device[1025];
    int path_type;         /* 1 absolute, 2 relative, 0 other */
    int remote;            /* getBoolFromString */
    int rdwr;
    int fs_free_space;     /* kilobytes */
    int is_log_dir_local;  /* 0 local, 1 AFS, 2 DFS, 3 NFS, 4 managed by the cluster */
} journal_write_data;

/* Recommended space of a cluster log. */
typedef struct ORVEXlog_size {
    const char *name;  /* NULL ends the table */
    int megabytes;
} ORVEXlog_size;
extern const ORVEXlog_size ORVEXlog_sizes[];

/* 1 "true", 0 "false", -1 anything else. */
int getBoolFromString(const char *string);
/* Parses one collector-15 line whose first field is logname into *data:
 * 1, or 0 for a line of another log or one that does not parse.  Pure. */
int mondra_parse_journal_line(const char *line, const char *logname, journal_write_data *data);
/* 0 and *data from node's first collector-15 line for logname; -1 when
 * none. */
int getLogCollectorData(global_data *g_data, int node, const char *logname, journal_write_data *data);

/* The position of a node among the run's reached nodes (-1 when not
 * reached). */
int mondra_node_position(global_data *gd, const char *node);

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_FILE_CHECKS_H */
