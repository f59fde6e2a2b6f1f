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

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_TOPOLOGY_H */
