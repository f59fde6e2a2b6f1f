/*
 * libvelk: the cluster-information client, our own small layer in place
 * of the outside library.  It answers with records of the running cluster:
 * the configuration from the node's configuration directory (the
 * repository the process selected: VYRDIR, else "/etc/kw/objrepos"; the
 * cluster definition through parse_cf, ORVEXgroup, ORVEXresource) and the
 * running states from the local cluster manager's component-state answer
 * (IPC request 9).  The operating system's directory "/etc/objrepos",
 * which the node communication daemon gives the commands it runs, stands
 * for "/etc/kw/objrepos": it holds no cluster.
 *
 * Every call takes the interface version CL_VELK_VERSION first; another
 * version is refused (CLE_IVVERSION, or -1 from the map calls).
 *
 * States, one table (velk.cpp, kComponentStates): a node, network or label
 * that the manager reports up (1) is CLS_UP, down (0) CLS_DOWN; one the
 * answer does not list is CLS_DOWN when the node answered and CLS_UNKNOWN
 * otherwise.  Group states map to cl_resource_states by the same table;
 * a group that a listed node does not report is offline there.
 *
 * The cluster's state: CLS_UP with CLSS_STABLE when the local manager
 * answers with the local node up; CLS_DOWN with CLSS_UNKNOWN when it
 * answers with the local node down or not listed.  When the manager does
 * not answer, _cl_getlocalcluster5300 fails with CLE_NOMANAGER.  The
 * primary node is the local node.
 *
 * Maps: an alloc call allocates room for the most records of its kind
 * (CLV_MAX_*), the get call fills it and returns the count (records past
 * the room are left out), the free call releases it with everything it
 * points to.  The component-state answer is fetched once a process and
 * kept.  One thread: the calls share that state and the object database.
 */
#ifndef VELK_H
#define VELK_H

#include <netinet/in.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CL_VELK_VERSION 0x05030000

#define CL_MAXNAMELEN   257   /* text fields, with their NUL */
#define CLV_MAX_NODES   8     /* nodes of a cluster; entries of a node list */
#define CLV_MAX_IFS     64    /* interfaces of one node */
#define CLV_MAX_NETS    32    /* networks */
#define CLV_MAX_GROUPS  64    /* resource groups */
#define CLV_MAX_RES     128   /* resources of one group */

/* Error numbers of _cl_getlocalcluster5300. */
#define CLE_OK          0
#define CLE_SYSERR      1   /* memory or another failure of the system */
#define CLE_IVVERSION   2   /* an interface version this layer does not serve */
#define CLE_NOCLUSTER   3   /* no cluster defined in the configuration directory */
#define CLE_NOMANAGER   4   /* the local cluster manager does not answer */

typedef enum cls_state {
    CLS_INVALID = 0, CLS_VALID = 1, CLS_UP = 2, CLS_DOWN = 3, CLS_UNKNOWN = 4,
    CLS_GRACE = 5, CLS_JOINING = 6, CLS_LEAVING = 7, CLS_IN_USE = 8, CLS_PRIMARY = 9
} cls_state;

typedef enum cls_substate {
    CLSS_UNKNOWN = 0, CLSS_UNSTABLE = 1, CLSS_STABLE = 2, CLSS_ERROR = 3, CLSS_RECONFIG = 4,
    CLSS_NOT_CONFIGURED = 5
} cls_substate;

typedef enum cl_interface_role {
    CL_INTERFACE_INVALID = 0, CL_INTERFACE_SERVICE = 16, CL_INTERFACE_STANDBY = 32,
    CL_INTERFACE_BOOT = 64, CL_INTERFACE_SHARED_SERVICE = 128, CL_INTERFACE_PERSISTENT = 129
} cl_interface_role;

typedef enum cl_network_attribute {
    CL_NET_INVALID = 0, CL_NET_PUBLIC = 1, CL_NET_PRIVATE = 2, CL_NET_SERIAL = 4
} cl_network_attribute;

typedef enum cl_rg_policies {
    CL_RGP_INVALID = 0, CL_RGP_ONLINE_HOME = 1, CL_RGP_ONLINE_FIRST_AVAILABLE = 2,
    CL_RGP_ONLINE_DISTRIBUTED = 3, CL_RGP_ONLINE_ALL = 4, CL_RGP_FALLOVER_PRIORITY = 5,
    CL_RGP_FALLOVER_DYNAMIC = 6, CL_RGP_BRING_OFFLINE = 7, CL_RGP_NEVER_FALLBACK = 8,
    CL_RGP_FALLBACK_HIGHER = 9, CL_RGP_PREFER_PRIMARY_SITE = 10, CL_RGP_EITHER_SITE = 11,
    CL_RGP_BOTH_SITES = 12, CL_RGP_IGNORE_SITES = 13
} cl_rg_policies;

typedef enum cl_resource_states {
    CL_RS_INVALID = 1, CL_RS_ONLINE = 2, CL_RS_OFFLINE = 4, CL_RS_ACQUIRING = 16,
    CL_RS_RELEASING = 32, CL_RS_ERROR = 64, CL_RS_TEMP_ERROR = 128, CL_RS_ONLINE_SECONDARY = 256,
    CL_RS_ONLINE_PEER = 512, CL_RS_ACQUIRING_SECONDARY = 1024, CL_RS_ACQUIRING_PEER = 2048,
    CL_RS_RELEASING_SECONDARY = 4096, CL_RS_RELEASING_PEER = 8192,
    CL_RS_TEMP_ERROR_SECONDARY = 16384, CL_RS_ERROR_SECONDARY = 32768
} cl_resource_states;

typedef struct cl_cluster {
    int clc_clusterid;
    cls_state clc_state;
    cls_substate clc_substate;
    char clc_primary[CL_MAXNAMELEN];
    char clc_name[CL_MAXNAMELEN];
    int clc_number_of_nodes;
    int clc_number_of_groups;
    int clc_number_of_networks;
    int clc_number_of_sites;
    int clc_vrmf;
} cl_cluster;

typedef struct cl_netif {
    int cli_clusterid;
    int cli_nodeid;
    char cli_nodename[CL_MAXNAMELEN];
    int cli_interfaceid;
    cls_state cli_state;
    char cli_name[CL_MAXNAMELEN];
    struct sockaddr_in cli_addr;
    int cli_active_nodeid;
    cl_interface_role cli_role;
    int cli_networkid;
    int cli_vrmf;
} cl_netif;

typedef struct cl_node {
    int cln_clusterid;
    int cln_nodeid;
    char cln_nodename[CL_MAXNAMELEN];
    cls_state cln_state;
    int cln_nif;
    cl_netif *cln_if;     /* CLV_MAX_IFS entries, owned by the map */
    int cln_glidle;
    int cln_real_mem_free;
    int cln_disk_busy;
    int cln_vrmf;
} cl_node;

typedef struct cl_net {
    int clnet_clusterid;
    char clnet_name[CL_MAXNAMELEN];
    int clnet_id;
    char clnet_type[CL_MAXNAMELEN];
    cl_network_attribute clnet_attr;
    cls_state clnet_state;
    int clnet_numnodes;
    int clnet_node_ids[CLV_MAX_NODES];
    cls_state clnet_node_states[CLV_MAX_NODES];
    int clnet_vrmf;
} cl_net;

typedef struct cl_group {
    int clg_clusterid;
    int clg_group_id;
    char clg_name[CL_MAXNAMELEN];
    cl_rg_policies clg_policy;
    cl_rg_policies clg_startup_policy;
    cl_rg_policies clg_fallover_policy;
    cl_rg_policies clg_fallback_policy;
    cl_rg_policies clg_site_policy;
    char clg_user_policy_name[CL_MAXNAMELEN];
    int clg_num_nodes;
    int clg_node_ids[CLV_MAX_NODES];
    cl_resource_states clg_node_states[CLV_MAX_NODES];
    int clg_num_resources;
    int clg_resource_id[CLV_MAX_RES];
    cl_resource_states clg_res_state[CLV_MAX_RES];
    int clg_vrmf;
} cl_group;

/* Fills *cluster; CLE_OK, or an error number above. */
int _cl_getlocalcluster5300(int version, cl_cluster *cluster);

/* Allocate a map (*map; 0), fill it (the number of records, -1 on a
 * failure), free it (0).  The alloc calls return -1 when nothing could be
 * allocated. */
int _cl_alloc_nodemap5300(int version, cl_node **map);
int _cl_getnodemap5300(int version, int clusterid, cl_node *map);
int _cl_free_nodemap5300(int version, cl_node *map);
int _cl_alloc_groupmap5300(int version, cl_group **map);
int _cl_getgroupmap5300(int version, int clusterid, cl_group *map);
int _cl_free_groupmap5300(int version, cl_group *map);
int _cl_alloc_netmap5300(int version, cl_net **map);
int _cl_getnetmap5300(int version, int clusterid, cl_net *map);
int _cl_free_netmap5300(int version, cl_net *map);

#ifdef __cplusplus
}
#endif

#endif /* VELK_H */
