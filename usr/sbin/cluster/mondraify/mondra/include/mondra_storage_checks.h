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

/* Row 55: the exports file of every participating node. */
void nfs_check(global_data *gd);
/* 1 when no site is named like the node; -1 after log line 648 when one is
 * (row 55 then ends). */
int check_old_style_geo(const char *node);
/* 1 when the NULL-ended list holds an equal string, else 0. */
int str_in_list(const char *path, char **list);
/* Row 55's NFS version comparison of each export row over the nodes; -1
 * when a version differed or a line had a bad format, else 0. */
int chk_nfs_ver_export_file(const struct ORVEXresource *rows, int row_count, char nodes[][33], int node_count,
                            global_data *gd);

/* ---- The parallel file system (row 70) ------------------------------- */

void verify_tuvo_configuration(global_data *gd);
/* Drops one trailing newline. */
void trim(char *text);
/* Drops a leading "/dev/", then any leading '/'. */
void removeDev(char *text);
/* 0 when an interface of the list belongs to the node, else 1. */
int verifyAdapter(const struct ORVEXnode *node, const struct ORVEXadapter *interfaces, int count);
/* -1 when the row's cluster id, network, version or node set differ from
 * the first row's; else 0 (after message 604 when its address names no
 * interface of the list). */
int verifyTUVOAdapter(const struct ORVEXtuvo *row, const struct ORVEXtuvo *first, const struct ORVEXadapter *interfaces,
                      int count);

/* Row 37: nothing (its collectors still run on every node). */
void ver_chk_disk_vg_fs(global_data *gd);

/* ---- Active resources before cluster start (row 75) ------------------- */

/* The corrective-action mode of the run and the start mode of cluster
 * services. */
typedef enum enum_mondra_CA_options {
    MONDRA_CA_NOT_VALID = 0,
    MONDRA_CA_NONE = 1,
    MONDRA_CA_AUTO = 2,
    MONDRA_CA_INTERACTIVE = 3
} enum_mondra_CA_options_t;
typedef enum enum_RG_start_options {
    RG_START_NONE = 0,    /* not starting (no -w) */
    RG_START_AUTO = 1,    /* -w auto */
    RG_START_MANUAL = 2   /* -w manual */
} enum_RG_start_options_t;

/* Row 75: only with -w or -O. */
void ver_check_active_resources(global_data *g_data);
/* Off (-C not given): NONE with -O or no active cluster, else INTERACTIVE;
 * on: INTERACTIVE for -C interactive, else AUTO. */
enum_mondra_CA_options_t get_mondra_option(void);
/* From -w; node_name is not used. */
enum_RG_start_options_t get_clstart_option(char *node_name);
/* What is done for one group with active resources on one node: a trailer,
 * the switch to manual start, or corrective action 19 (the 3 x 3 table of
 * start_checks.cpp). */
void display_message(enum_mondra_CA_options_t ver_options, enum_RG_start_options_t RG_start_options, char *rg_name,
                     char *node_name);
void display_trailer_message1(void);  /* warning 7828 */
void display_trailer_message2(void);  /* warning 7825 */
void display_trailer_message3(void);  /* warning 7837 */
/* Log line 7834, then the marker "RESET" at MONDRA_RESET_OPTION_FILE and
 * trailer 2, or warning 7833 when it cannot be written. */
void reset_start_option(void);
/* Replaces whatever stands at path by a new regular file holding "RESET"
 * (created exclusively, no link followed); 0, or -1. */
int mondra_write_reset_marker(const char *path);
/* 1 after warning 7826 when the node's collector-68 lines name the volume
 * group and the group is not online there (startup "OAAN" never warns);
 * else 0. */
int chk_vg_active_on_nodes(global_data *gd, const char *node, const char *group, const char *startup_pref,
                           const char *vg);

#ifdef __cplusplus
}

#include <string>
#include <vector>

/* One TUVO file system: its name, and per disk the volume group named
 * after it and the disk device. */
struct TUVOfileSystem {
    std::string fs_name;
    std::vector<std::string> vgs, qdisks;
};
/* The TUVO file systems with their disks; their number, or -1 after error
 * 605, 606, 608 or 609. */
int getFilesystems(std::vector<TUVOfileSystem> *table);
/* -1 after error 610 or 611 for the first group that uses a TUVO volume
 * group or file system; else 0. */
int verifyHAResourceGroups(const std::vector<TUVOfileSystem> &table);
/* The disks of a node being added against the local node's records; -1
 * after errors 596 to 603, else 0 (at once for count 0). */
int verifyTUVOqdisks(const char *node, const std::vector<TUVOfileSystem> &table, int count);

/* The version text of an exports line ("any" without "vers="; else from
 * "vers=" to the next ',' or ':' or the line's end); false when it runs
 * past 100 characters. */
bool nfs_export_version(const std::string &line, std::string *version);
#endif

#endif /* MONDRA_STORAGE_CHECKS_H */
