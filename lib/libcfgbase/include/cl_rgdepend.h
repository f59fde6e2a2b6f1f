/*
 * Resource-group dependency rules.
 *
 * Every violation is reported in one message on standard error and makes
 * the rule answer 1 (for validate: adds 1); 0 means the set may be stored.
 * Nothing here writes to the database.  The walk state of validate is
 * process-wide: one walk at a time.
 */
#ifndef CL_RGDEPEND_H
#define CL_RGDEPEND_H

#include <stddef.h>

#include "cl_definition.h"
#include "orvex_classes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CL_DEP_MAX_GROUPS 16   /* groups a walk holds (collected, shown) */
#define CL_DEP_MAX_LEVELS 3    /* grandparent, parent, child */
#define CL_RG_LIST_SIZE   1088 /* text buffer of chk_rg_loc_dependencies */

/* Modes of validate. */
#define CL_DEP_CHECK         0 /* check only */
#define CL_DEP_LIST_CHILDREN 1 /* check and list each group's children */
#define CL_DEP_LIST_PARENTS  2 /* list each group's parents, check nothing */

/* One group of the chain of the current walk; prev is one level up. */
typedef struct list_struct {
    char *rg;
    struct list_struct *prev;
} list_struct;

/* One site-collocation row of chk_rg_loc_dependencies. */
typedef struct policy_cell {
    int set_id;
    char *group_name;   /* points into the row */
    int has_pps;        /* the group's site policy is "PPS" */
    int startup_site_id;
    struct policy_cell *next_set;
    struct policy_cell *next;
} policy_cell;

/*
 * Parent/child rows: cycles and chains of more than three generations are
 * refused (mode 0 and 1), in mode 1 each group's children are listed on
 * standard output, in mode 2 its parents.  Returns the number of violations.
 * More than 16 groups (or more than 16 names to list for one group) cannot
 * be walked: what was left out is named in an error and counts as one
 * violation, so nothing passes unchecked.
 */
int validate(struct ORVEXrgdependency *deps, int count, int mode);
/* One step of the walk below `group`; `shown` holds 16 names. */
int find_children(struct ORVEXrgdependency *deps, int count, char *group, list_struct *entry,
                  int mode, char shown[][33], int *nshown);
int find_parents(struct ORVEXrgdependency *deps, int count, char *group, int mode,
                 char shown[][33], int *nshown);

/* 0 when `name` is among the groups; else 1 after "Cannot find Resource
 * Group '%s' in ORVEXgroup VYR\n". */
int find_group_in_vyr(char *name, struct ORVEXgroup *groups, int count);

/*
 * Location sets: `deps` holds the stored rows (the first `stored`, rows of
 * one set adjacent) followed by the rows of the set being added or changed,
 * up to `total`.  0 or 1.
 */
int validate_nodecolocation(struct ORVEXgroup *groups, int ngroups,
                            struct ORVEXrg_loc_dependency *deps, int total, int stored);
int validate_anticolocation(struct ORVEXgroup *groups, int ngroups,
                            struct ORVEXrg_loc_dependency *deps, int total, int stored);
int validate_sitecolocation(struct ORVEXgroup *groups, int ngroups,
                            struct ORVEXrg_loc_dependency *deps, int total, int stored);

/*
 * 1 when a same-site set (the given rows, else the stored ones) holds two
 * groups of site policy "PPS" whose home nodes lie on different sites; `buf`
 * (at least CL_RG_LIST_SIZE bytes) then holds those groups, each after a
 * newline, cut to fit.  0 otherwise.  `vdata` is not used.
 */
int chk_rg_loc_dependencies(void *vdata, struct ORVEXrg_loc_dependency *rows, int count, char *buf);

/* Site id of the group's home node / of a node; 0 when no site lists it. */
int get_home_site(struct ORVEXsite *sites, int nsites, struct ORVEXgroup *grp);
int get_site_id(struct ORVEXsite *sites, int nsites, char *node);
/* policy_cell ordering: set_id, then group name. */
int policy_cmp(const void *a, const void *b);

#ifdef __cplusplus
}
#endif

#endif /* CL_RGDEPEND_H */
