/*
 * The check table and the rules that decide which rows run.
 *
 * A check is one row of verification_checks and one function of the run's
 * global_data.  Contract of a check function:
 *  - it runs after every reached node's data is in, in table order, with
 *    the run's configuration directory current; a check that changes the
 *    object database's current directory (get_nodes and get_node_grp do)
 *    puts it back before it returns, through VyrDirGuard
 *    (mondra_services.h);
 *  - it reports only through the message functions of mondra_msg.h, and
 *    asks for repairs only through mondra_ca.h;
 *  - it reads node data with mondra_dgets and configuration with
 *    mondra_vyrget and the class copies (mondra_services.h).
 * A row whose check is not built yet has no function: it stays in the table
 * (listings and -f files see every row), never runs whatever its bRun, and
 * counts neither for the collection request nor for the class copies.
 */
#ifndef MONDRA_CHECKS_H
#define MONDRA_CHECKS_H

#include "mondra_data.h"
#include "mondra_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MONDRA_CHECK_ROWS        80  /* rows of verification_checks, end row apart */
#define MONDRA_CHECK_COLLECTORS  10  /* collector identifiers of a row */
#define MONDRA_CHECK_CLASSES     51  /* vyr_id_map ids of a row */
#define MONDRA_CHECK_CHILDREN    5   /* children of a row */
#define MONDRA_VYR_MAP_ROWS      50  /* rows of vyr_id_map, end row apart */

typedef void (*verification_check_func)(global_data *gd);

/* One row of verification_checks. */
typedef struct verification_check_struct {
    verification_check_func verification_check_func;  /* NULL: not built yet */
    msg_catalog_entry description;  /* written to the log at the check's head */
    int check_type;                 /* enum mondra_check_type; 0: end row */
    const char *name;               /* "group.function": -f files and children */
    int collector_identifiers[MONDRA_CHECK_COLLECTORS];  /* ends at the first 0 */
    int bRun;                       /* 1: enabled (every row starts so) */
    int ha_vyr_modified_list[MONDRA_CHECK_CLASSES];     /* ends at the first 0 */
    const char *children[MONDRA_CHECK_CHILDREN];        /* NULL: none */
} verification_check_struct;

/* 80 rows and the end row (check_type 0). */
extern verification_check_struct verification_checks[MONDRA_CHECK_ROWS + 1];

/* dcd_modified marks of the changed-class selection. */
enum { VYR_MAP_NOT_EXAMINED = 0, VYR_MAP_CHANGED = 1, VYR_MAP_UNCHANGED = 2 };

/* One configuration class the changed-class selection compares. */
typedef struct _vyr_id_map {
    int id;              /* 1 .. 50; 0 ends the table */
    const char *name;    /* class file name */
    int dcd_modified;    /* VYR_MAP_* */
} _vyr_id_map;

/* 50 rows and the end row.  Row 44 is spelled ORVEXrgdependencies, so the
 * comparison never finds its file. */
extern _vyr_id_map vyr_id_map[MONDRA_VYR_MAP_ROWS + 1];

/* Position in vyr_id_map of the row with that id; -1 for an id outside 1 to
 * 50 or not found. */
int get_vyr_map_index(int id);

/* Row index of the first row whose name equals name (whole text); -1. */
int get_check_index_by_name(const char *name);

/*
 * 1 when the -f file (file_execute_checks) names the row: an uncommented
 * line (not beginning with '#') contains `name` anywhere; else 0, also
 * without an -f file or when the file cannot be read.  Lines are read whole,
 * whatever their length.  The file is read again on every call.
 */
int isCheckInExecuteCheckFile(const char *name);

/*
 * Disables, for each row up to the end row, type 1 unless topology is set
 * and harvestIP is not, type 2 unless resource is and harvestIP is not,
 * type 4 unless custom is and harvestIP is not, type 8 when harvestIP is
 * set, type 16 unless harvestIP is set; other types stay.  With -D it lists
 * the disabled rows and a count on standard error.
 */
void mondra_disable_unspecified_checks(int topology, int resource, int harvestIP, int custom);

/*
 * The changed-class rule, from the dcd_modified marks of vyr_id_map: a row
 * whose listed classes are all marked unchanged is disabled, a row with an
 * empty list is enabled, any other row keeps its state; then every enabled
 * row enables the rows its children name (names matching no row are
 * skipped).  The marks are set by the changed-class selection.
 */
void mondra_apply_changed_classes(void);

/* 1 when the row has a function and is enabled: the rows that may run,
 * whose collectors may be asked for and whose operating-system classes are
 * copied from the nodes. */
int mondra_row_enabled(const verification_check_struct *row);

/*
 * 1 when the row runs at the moment the run loop reaches it: it has a
 * function, it is enabled, and either the -f file names it or, without an
 * -f file, its type suits the mode flags of global_verify_mode.
 */
int mondra_row_runs(const verification_check_struct *row);

/* The request mask of the mode flags: 1 topology, 2 resource, 4 custom,
 * 16 harvestIP. */
int mondra_mode_mask(void);

/* 1 when a check type fits the mask: it shares a bit with it, except type
 * 8, which fits when the mask holds topology or resources. */
int mondra_type_fits_mask(int check_type, int mask);

/*
 * 1 when the row's collectors are asked of the nodes: it has a function,
 * is enabled, its type fits the mask and, with an -f file, the file names
 * it.
 */
int mondra_row_requested(const verification_check_struct *row, int mask);

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_CHECKS_H */
