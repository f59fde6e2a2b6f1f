/*
 * Storage checks: the per-node device data (row 35), nested file systems of groups recovered in parallel (row 56),
 * the major numbers of volume groups (row 57, collector 56), NFS exports
 * without a service label (row 38) and unique NFS mount points (row 58).
 * Every check follows the contract of mondra_checks.h.
 */
#ifndef MONDRA_STORAGE_CHECKS_H
#define MONDRA_STORAGE_CHECKS_H

#include "cl_get_info.h"
#include "mondra_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One node's storage view, built by row 35. */
typedef struct ver_nodeinfo {
    char nodename[33];
    fsinfo *node_fsinfo;
    int fscount;
    vginfo *node_vginfo;
    int vgcount;
    diskinfo *node_diskinfo;
    int diskcount;
    char securitymode[32];  /* always "Standard" */
} ver_nodeinfo;

/* One record per node of the cluster definition, in its order, once row
 * 35 ran (NULL before); nodeinfo_count records.  Lives until the process
 * ends. */
extern ver_nodeinfo *nodeinfo;
extern int nodeinfo_count;

/* Row 35. */
void get_general_resource_data(global_data *gd);
/* Row 36: nothing (its collectors still run on every node). */
void ver_chk_lvuniq(global_data *gd);
/* Row 56. */
void ver_resource_chk_nested_fs(global_data *gd);
/* Row 57. */
void ver_resource_chk_vg_major_nr(global_data *gd);
/* Collector 56 (remote role): "name major" for each volume group of the
 * node but the root one whose device file exists. */
void ver_resource_custom_collector_vg_major_number(int row, xml_MondraData *result);

/* Collector 62 (remote role): "pvid status" for each disk of the node's
 * cached HwSetting rows "attribute = pvid", the status being the wait
 * status of diskpool_probe -c <disk>. */
void ver_resource_custom_collector_pvid_access_data(int row, xml_MondraData *result);

/* Row 38, with its first half. */
void ver_chk_nfs_ipat(global_data *gd);
void ver_chk_nfs_without_fs_before_ipaddr(void);
/* Row 58. */
void ver_resource_chk_nfs_mount_points_unique(global_data *gd);

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_STORAGE_CHECKS_H */
