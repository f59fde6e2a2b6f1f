/*
 * Node and network ids: every node gets an id in 1..256 and every network an
 * id in 0..65535, never one in use and never one released by the previous
 * assignment.  The assignment rewrites the class and the cluster object of
 * the default configuration directory as one step (a failure changes
 * nothing).
 *
 * The cl_ functions return errors; the classic entry points end the process
 * with exit status 1 on every failure, for the one-shot commands.
 */
#ifndef CL_IDS_H
#define CL_IDS_H

#include <stdint.h>

#include "orvex_classes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CL_IDS_MAX_NAMES 256   /* entries of each Name_Id list */
#define CL_IDS_MAX_IN_USE 512  /* ids of the in-use list */

typedef struct Name_Id {
    char name[33];
    int32_t id;
    int32_t handle;            /* carried, not consulted */
} Name_Id;

#define CL_IDS_NODE 0
#define CL_IDS_NETWORK 1

/*
 * Gives ids to new[0..num_new) (after dropping repeated names, *num_new is
 * updated): candidates start at *highest, skip every id of in_use (count
 * entries) and of the comma list `released`, wrap from above `largest` to
 * `smallest`; each given id counts as in use and raises *highest.
 * 0, or -1 when there are not enough free ids (nothing given).
 */
int cl_pick_ids(int smallest, int largest, const int32_t *in_use, int count, const char *released,
                int32_t *highest, Name_Id *new_entries, int *num_new);

/* 1 when id is one of the first count ids (0 also for count < 0, NULL ids). */
int previously_used(int id, const int32_t *ids, int count);

int nodecmp(const void *a, const void *b);
int networkcmp(const void *a, const void *b);

/* 0 assigned and written, 1 nothing to do (NULL array, negative count),
 * -1 failure (nothing written). */
int cl_assign_node_ids(struct ORVEXnode *new_node_data, int num_node_rec);
int cl_assign_network_ids(struct ORVEXnetwork *new_network_data, int num_network_rec);

/*
 * The steps of the assignment, each list an array of CL_IDS_MAX_NAMES
 * entries.  classify_*_members fill the names that keep their id (common),
 * leave (deleted) and need one (new): 1, or 0 when the active directory
 * cannot be selected.  get_ids drops repeated names of the new and deleted
 * lists in place, gives the new entries their ids and copies the cluster
 * object, with the highest id raised, to new_cluster: 1.  Every other
 * failure ends the process with exit status 1.
 */
int classify_node_members(struct ORVEXnode *data, int num, Name_Id *common, int *num_common, Name_Id *deleted,
                          int *num_deleted, Name_Id *new_entries, int *num_new);
int classify_network_members(struct ORVEXnetwork *data, int num, Name_Id *common, int *num_common,
                             Name_Id *deleted, int *num_deleted, Name_Id *new_entries, int *num_new);
int get_ids(int type, Name_Id *deleted, int num_deleted, Name_Id *currently_used, int num_curr_used,
            Name_Id *new_entries, int num_new_entries, struct ORVEXcluster *new_cluster);

/* The whole assignment; every failure ends the process with exit status 1. */
int assign_node_ids(struct ORVEXnode *new_node_data, int num_node_rec);
int assign_network_ids(struct ORVEXnetwork *new_network_data, int num_network_rec);

#ifdef __cplusplus
}
#endif

#endif /* CL_IDS_H */
