/*
 * Resource-group state on a node, as the resource-group state query lists
 * it: "bundlestate_show -s <group>" prints lines of ':'-separated fields,
 * group, state, node, ...; the state of the group on a node is the second
 * field of the first line whose third field is the node.  The query runs
 * as a program (an argument vector, VYRDIR the default configuration
 * directory, LANG=C, standard error discarded, a time-out) anew on every
 * call; its fields are read here.  Single-threaded.
 */
#ifndef MONDRA_GROUP_CHECKS_H
#define MONDRA_GROUP_CHECKS_H

#include "mondra_data.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MONDRA_RG_STATE_SECONDS 30   /* the state query's time */
#define MONDRA_RG_STATE_WIDTH   256  /* isResourceGroupOnline's buffer */

/* 1 when the group's state on the node is "ONLINE", "ONLINE SECONDARY",
 * "UNMANAGED" or "UNMANAGED SECONDARY"; else 0.  data is not read. */
int isResourceGroupOnline(global_data *data, const char *rg_name, const char *node_name);
/* 0 with the state in buffer (all len bytes cleared first, at most len - 2
 * characters), or 1 with "OFFLINE" when no line names the node. */
int get_res_state(const char *rg_name, const char *node_name, char *buffer, int len);

/* Row 53. */
void ver_resource_chk_anticolloc_pers_IP(global_data *gd);
/* Rows 59, 61 and 62. */
void ver_resource_chk_concurrent_groups(global_data *gd);
void ver_resource_chk_one_node_in_casc_group(global_data *gd);
void ver_resource_chk_node_standby_casc_with_ipat(global_data *gd);

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_GROUP_CHECKS_H */
