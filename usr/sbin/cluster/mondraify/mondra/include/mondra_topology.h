/*
 * The state the topology rows share and the topology rows' functions.
 *
 * Row 3 opens the topology checks (local node name, security mode), row 8
 * builds the per-node tables of interfaces and serial devices, the rows in
 * between and after it read them, and row 29 releases them.  The tables are
 * indexed by a node's position in CDlist_global (cd_md order) and hold
 * cd_nnodes entries once reserved.  A reader never walks them directly: it
 * asks ver_topology_node_ifs, which treats an absent table, a node index
 * outside it, and every node when row 8 did not run (or row 29 already
 * ran), as a node without interfaces.
 *
 * Single-threaded, like every check.
 */
#ifndef MONDRA_TOPOLOGY_H
#define MONDRA_TOPOLOGY_H

#include <stdint.h>

#include "mondra_data.h"
#include "mondra_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VER_IF_ADDR_WIDTH   17  /* a dotted address and its NUL */
#define VER_IF_NAME_WIDTH   33  /* interface, network and function names */
#define VER_TTY_NAME_WIDTH  17  /* a device name of at most 16 characters */
#define VER_IF_KIND_WIDTH   2   /* the interface kind: the name's first two characters */
#define VER_MAX_NETWORKS    8   /* networks recommended at most (row 7) */

/* One IP interface found on a node. */
typedef struct ver_ifinfo {
    char netaddr[VER_IF_ADDR_WIDTH];    /* the interface's address, dotted */
    char network[VER_IF_NAME_WIDTH];    /* its name on the node ("eth0") */
    char netname[VER_IF_NAME_WIDTH];    /* configured network of the object with that address; "" */
    uint32_t netmask;                   /* network byte order; 0 when none */
    char function[VER_IF_NAME_WIDTH];   /* configured function of that object; "" */
} ver_ifinfo;

/* One serial device of a node. */
typedef struct ver_ttyinfo {
    char ttyname[VER_TTY_NAME_WIDTH];
} ver_ttyinfo;

/* Copy of the local node name (row 3; NULL before and after the rows). */
extern char *global_this_nodename;
/* The cluster's security level, at most 15 characters (row 3). */
extern char global_security_mode[MONDRA_SEC_MODE_WIDTH];
/*
 * Per node index: the node's interface table (malloc'ed, count entries) and
 * its serial-device table.  The four arrays themselves are NULL until
 * ver_topology_reserve_tables and after ver_topology_deallocate.
 */
extern ver_ifinfo **global_ver_ifs;
extern int *global_ifs_count;
extern ver_ttyinfo **global_ver_tty;
extern int *global_tty_count;

/*
 * Reserves the four per-node arrays for nodes entries, every entry empty;
 * tables an earlier call reserved are released first.  0, or -1 when memory
 * is short (nothing reserved then).
 */
int ver_topology_reserve_tables(int nodes);

/*
 * The interface table of node index `node` and its number of entries; NULL
 * and 0 for a node without one (see the header comment).
 */
const ver_ifinfo *ver_topology_node_ifs(int node, int *count);

/* Rows 3 and 29. */
void ver_topology_initialize(global_data *gd);
void ver_topology_deallocate(global_data *gd);

/* Rows 5, 6, 7, 10, 11, 19, 21, 26 and 27. */
void ver_topology_chk_nim(global_data *gd);
void ver_topology_chk_mixed_static_dynamic_service_on_network(global_data *gd);
void ver_topology_chk_globnets(global_data *gd);
void ver_topology_chk_ipaddr_map(global_data *gd);
void ver_topology_chk_single_node_network(global_data *gd);
void ver_topology_chk_network_netmasks(global_data *gd);
void ver_topology_chk_gavo_topology(global_data *gd);
void ver_topology_chk_no_non_ip_between_nodes(global_data *gd);
void ver_chk_autoverify(global_data *gd);

/*
 * Interfaces, labels and addresses.
 *
 * ver_getifaddr: the node's table of IP interfaces from its cached device
 * classes (HwSetting "netaddr"/"netmask", HwUnit status), only the
 * addresses its boot, service and standby labels name; an unavailable
 * device gives error 284 and an empty entry.  malloc'ed (row 29 frees it),
 * *count entries; NULL and 0 when none.
 */
ver_ifinfo *ver_getifaddr(char *node, int *count, CDnode *cd);
/* The gratarp of the ORVEXnim named type (the last of several), else 0. */
int isIPAdapter(char *type);
/* "hb_over_alias" when the label's network in the list monitors so, else
 * "default". */
const char *network_monitor_method(HA_Network *networks, IFSnode *label);
/* The number of distinct nodes (32 characters) with an interface object on
 * the network. */
int count_network_nodes(global_data *gd, char *network);
/* Collector 10 (remote role): the output of "netdetail_probe <node>". */
void ver_topology_custom_collector_addr_info(int row, xml_MondraData *result);

/* The serial-device table of node index `node`, as ver_topology_node_ifs. */
const ver_ttyinfo *ver_topology_node_ttys(int node, int *count);

/*
 * Serial, disk-heartbeat and serial-storage networks.
 *
 * ver_get_tty: the node's serial devices that its cached HwUnit lists as
 * available (names of the kinds "tty", "tmssa" and "tmscsi", status 1),
 * each as "/dev/<name>"; malloc'ed (row 29 frees it), *tty_count entries;
 * NULL and 0 when none.
 */
ver_ttyinfo *ver_get_tty(char *nodename, int *tty_count, CDnode *cd_list, int node);
/* -1: a disk's identifier is not read a second time here. */
int ver_get_diskhb_pvid(char *node, char *disk, char *pvid, char *net);
/* 0 when the disk's collected volume-group mode (row 17) is "32"
 * (enhanced concurrent), else -1. */
int ver_chk_diskhb_vg_conc_capable(char *node, char *pvid, char *disk, char *net);
/* 1 when searchNode is one of the first count names (at most 8), else 0. */
int isNodeInList(char *searchNode, char nodes[][33], int count);

/* Rows 8, 15, 16, 17 (with its multi-node part), 18 and 22. */
void ver_topology_obtain_tty_ifs_data(global_data *gd);
void ver_topology_chk_serial_networks(global_data *gd);
void ver_topology_chk_tty_complete(global_data *gd);
void ver_topology_chk_diskhbmulti(global_data *gd);
void ver_topology_chk_diskhb(global_data *gd);
void ver_topology_chk_fdt(global_data *gd);
void ver_topology_chk_ssa_node_numbers(global_data *gd);

/* Names and system files (the name rule is the core library's
 * ver_chk_user_defined_names): rows 4 (once a process), 13, 14 (checks nothing; its collectors are still
 * asked for), 23, 24, 25 and 28. */
void ver_topology_chk_names(global_data *gd);
void ver_topology_chk_alias(global_data *gd);
void ver_topology_chk_security(global_data *gd);
void ver_topology_chk_reserved_words(global_data *gd);
void ver_topology_chk_etc_hosts(global_data *gd);
void ver_topology_chk_roster_client(global_data *gd);
void ver_chk_etc_group(global_data *gd);

/* Rows 9, 12 and 20. */
void ver_topology_chk_standby(global_data *gd);
void ver_topology_chk_persistent_labels(global_data *gd);
void ver_topology_chk_labels_interfaces(global_data *gd);

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_TOPOLOGY_H */
