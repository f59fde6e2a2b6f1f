/*
 * The in-memory cluster definition: the picture of the topology that the
 * topology commands edit and write back.
 *
 * Widths: int and long fields are 32-bit (int32_t), text fields are character
 * arrays whose width counts the terminating NUL, pointers are native.  The
 * layouts are fixed (fields in this order, natural alignment) and checked
 * below.
 *
 * A loaded definition with nodes is one allocation of cd_size bytes: the
 * CDnode, its MDsite array, its MDnode array, each node's four list-head
 * arrays (boot, service, standby, persistent; md_nnets pointers each) and the
 * IFSnode records, released by one free.  HA_Network records and the
 * network-name list are separate allocations.  Each interface list is a chain
 * linked by ifs_next; an empty list is a NULL head; the array index of a list
 * head is the network index.
 */
#ifndef CL_DEFINITION_H
#define CL_DEFINITION_H

#include <netinet/in.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Attribute bits of ifs_attr. */
#define IFS_ATTR_PRIVATE    0x01
#define IFS_ATTR_PUBLIC     0x02
#define IFS_ATTR_SERVICE    0x04
#define IFS_ATTR_STANDBY    0x08
#define IFS_ATTR_BOOT       0x10
#define IFS_ATTR_SERIAL     0x20
#define IFS_ATTR_SHARED     0x40
#define IFS_ATTR_NODEBOUND  0x80
#define IFS_ATTR_NETTYPE    0x23  /* private | public | serial */

/* Bits of MDsite.site_flags. */
#define SITE_FLAG_DOMINANT  0x10000
#define SITE_FLAG_DBFS      0x100
#define SITE_FLAG_SGN       0x200

#define CL_SITE_MAX_NODES   9

struct MDnode;

typedef struct IFSnode {
    struct IFSnode *ifs_next;      /* next record of the same list */
    char ifs_name[33];             /* label */
    int32_t ifs_addrtype;          /* 0 IP address, 1 device */
    char ifs_addr[32];             /* dotted address or device path */
    char ifs_haddr[18];            /* alternate hardware address */
    int32_t ifs_network;           /* network index; -1 in a fresh record */
    char ifs_netname[33];
    char ifs_type[33];             /* interface-module name */
    uint8_t ifs_attr;              /* IFS_ATTR_* bits */
    void *ifs_misc;
    struct MDnode *ifs_orig;       /* node the record is listed under */
    struct sockaddr_in ifs_saddr;
    struct IFSnode *ifs_prev;
    int32_t ifs_index;
    int32_t ifs_ecount;            /* max_aliases */
    int32_t ifs_network_id;
    char ifs_interfacename[33];
    char ifs_globalname[33];
    char ifs_netmask[33];
    char ifs_alias[8];
    char ifs_persistent;           /* 1 for a persistent label */
    char ifs_hb_alias[32];
    char ifs_rawaddr[32];
    char ifs_sitename[33];
} IFSnode;

typedef struct MDnode {
    char md_name[33];
    int32_t md_nnets;              /* entries of each list-head array */
    IFSnode **md_svc_ifs;          /* service labels (serial: the device) */
    int32_t md_nsvc;
    IFSnode **md_stby_ifs;
    int32_t md_nstby;
    IFSnode **md_boot_ifs;
    int32_t md_last_ifs[1];
    uint32_t md_last_ifs_addr[1];
    int32_t md_nboot;
    IFSnode **md_persistent_ifs;
    int32_t md_npersistent;
    void *md_misc;
    int32_t md_node_id;
    uint16_t md_majorversion;
    uint16_t md_minorversion;
    int32_t md_node_handle;
} MDnode;

/* 8-aligned: the MDnode array follows the MDsite array in the definition
 * block, and its pointers must stay aligned whatever the number of sites. */
typedef struct __attribute__((aligned(8))) MDsite {
    char site_name[33];
    int32_t site_id;
    uint32_t site_flags;           /* SITE_FLAG_* bits */
    int32_t site_nnodes;
    int32_t site_handles[CL_SITE_MAX_NODES];  /* node ids; -1 unknown name */
} MDsite;

typedef struct HA_Network {
    struct HA_Network *next;
    char name[33];
    char attr[16];                 /* "public", "private" or "serial" */
    int32_t network_id;
    char globalname[33];
    char nimname[33];
    int32_t addrtype;
    char alias[16];
    char monitor_method[16];
    char alias_hb_addr[33];
    char alias_hb_netmask[33];
    char netmask[33];
    int32_t discnet;               /* harvested network number, -1 none */
} HA_Network;

typedef struct HA_Subnet HA_Subnet;  /* unused; no declared fields */

typedef struct CDnode {
    char cd_name[33];
    int32_t cd_id;                 /* -1: the no-cluster placeholder */
    char cd_nodename[33];
    char cd_seclevel[33];
    char cd_seclevel_msg[33];
    char cd_sec_encryption[16];
    char cd_sec_persistent[16];
    int32_t cd_nnodes;
    MDnode *cd_md;                 /* sorted by node name */
    int32_t cd_nifs;
    int32_t cd_size;               /* bytes of the definition block */
    void *cd_misc;
    int32_t cd_node_id;
    char cd_last_node_ids[255];
    int32_t cd_highest_node_id;
    char cd_last_network_ids[255];
    int32_t cd_highest_network_id;
    int32_t cd_handle;
    int32_t cd_cluster_version;
    int32_t cd_reserved1;
    int32_t cd_reserved2;
    int32_t cd_settling_time;
    char rg_distribution_policy[33];
    int32_t cd_nsites;
    MDsite *cd_site;               /* sorted by site name */
    HA_Network *list_of_networks;
    HA_Subnet *list_of_subnets;    /* NULL */
} CDnode;

typedef struct NetworkInfo {
    char netName[33];
    char netType[33];
    char linkType[33];
    char netAttr[33];
    char netMask[33];
} NetworkInfo;

#ifdef __cplusplus
}  /* extern "C" */

#include <cstddef>
static_assert(sizeof(IFSnode) == 440 && offsetof(IFSnode, ifs_attr) == 170 &&
                  offsetof(IFSnode, ifs_saddr) == 192 && offsetof(IFSnode, ifs_sitename) == 400,
              "IFSnode layout");
static_assert(sizeof(MDnode) == 136 && offsetof(MDnode, md_svc_ifs) == 40 &&
                  offsetof(MDnode, md_node_id) == 120,
              "MDnode layout");
static_assert(sizeof(MDsite) == 88 && offsetof(MDsite, site_handles) == 48, "MDsite layout");
static_assert(sizeof(HA_Network) == 272, "HA_Network layout");
static_assert(sizeof(CDnode) == 808 && offsetof(CDnode, cd_md) == 176 &&
                  offsetof(CDnode, cd_site) == 784,
              "CDnode layout");
#endif

#endif /* CL_DEFINITION_H */
