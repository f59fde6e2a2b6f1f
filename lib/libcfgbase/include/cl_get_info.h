/*
 * Storage listings and comparisons: disks, volume groups, logical volumes and
 * file systems of nodes.  This platform has no data source for them: every
 * listing answers that nothing exists.
 */
#ifndef CL_GET_INFO_H
#define CL_GET_INFO_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct diskinfo {
    char name[16];
    char pvid[256];
} diskinfo;

typedef struct vginfo {
    char name[16];
    char log_name[16];
    int diskcount;
    diskinfo *vgdiskinfo;
    int autovaryon;
} vginfo;

typedef struct fsinfo {
    char name[16];
    char mntpt[256];
    vginfo fsvginfo;
    int marked;
} fsinfo;

typedef struct simp_fsinfo {
    char name[16];
    char mntpt[256];
    void *vgattr;  /* the volume group's attribute record */
    int count;
} simp_fsinfo;

/* NULL; *count is left as the caller set it. */
diskinfo *get_diskinfo(char *node, char *dir, int *count);
vginfo *get_vginfo(char *node, char *dir, int *count);
void *simp_get_lvinfo(char *node, char *dir, int *count);
fsinfo *get_fsinfo(char *node, char *dir, int *count);
simp_fsinfo *simp_get_fsinfo(char *node, char *dir, int *count);

/* NULL: no common entries; nothing is changed. */
void *comp_diskinfo(void *a, int na, void *b, int nb, int *count, int flag);
void *comp_sh_diskinfo(void *a, int na, void *b, int nb, int *count, int flag);
void *comp_fsinfo(void *a, int na, void *b, int nb, int *count, int flag);
void *comp_lvinfo(void *a, int na, void *b, int nb, int *count, int flag);

/* diskinfo by pvid, then name (bytes). */
int diskcmp(const void *a, const void *b);
/* 0. */
int vgcmp(const void *a, const void *b);

/* NULL; *count untouched. */
char *diskpool_show(int *count, char *nodes);
/* 0: no name is a geographic site. */
int checkGeoSite(char *name);

/*
 * The file systems (mount_show) or disks (drive_show) common to the
 * blank-separated nodes (at most 8 of the first 263 characters), as a
 * malloc'ed blank-separated list with *count.  Here always NULL with
 * *count 0, after a message per node and "No filesystems retrieved.\n" /
 * "No disks retrieved.\n".
 */
char *mount_show(int *count, char *nodes);
char *drive_show(int *count, char *nodes);

#ifdef __cplusplus
}
#endif

#endif /* CL_GET_INFO_H */
