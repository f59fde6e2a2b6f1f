/*
 * Importing harvested interfaces into a cluster definition: the reader of
 * the interface harvest file, the choice of a network for an interface, the
 * colon interface record that addifs and modifs take; the checks of serial
 * networks and of the node communication daemon's subsystem; the display
 * texts of group policies.
 *
 * Not thread-safe: the harvest file handle and the record buffer of
 * makeStanza are process-wide.
 */
#ifndef CL_IMPORT_H
#define CL_IMPORT_H

#include <stdint.h>

#include "cl_definition.h"
#include "orvex_classes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One harvested interface. */
typedef struct InterfaceInfo {
    int type;
    char interface_description[32];
    char hostname[100];              /* IP label */
    uint32_t IPnumber;               /* first octet most significant */
    uint32_t netmask;
    uint32_t subnet;
    char state[16];
    char logical_interface[32];
    char logical_adapter[32];
    char hardware_address[128];
    char atm_server_address[128];
    char nim_type[33];
    char attr_type[33];              /* "public", "private", "serial" */
    char nodeName[100];
    char IPaddress[24];              /* dotted IPnumber, or a device path */
    char netMask[24];                /* dotted netmask; empty for 0 */
    char subnetAddress[24];          /* "a.b.c.d/len" */
    int nodeId;
    char discoveredNet[24];
    char interfaceFunction[33];      /* "boot", "standby", "service", ... */
    char device[33];
    int nodeBound;
    char site_name[33];
} InterfaceInfo;

/* Growable table of harvested interfaces, filled by the callers. */
typedef struct Ifaces {
    InterfaceInfo *base;
    int rows;
    int max;
    int allocUnit;
} Ifaces;

/* Longest line of the harvest file taken as one record. */
#define CL_HARVEST_LINE_MAX 1022
/* Bytes of makeStanza's record buffer. */
#define CL_STANZA_MAX 276
/* Longest generated network name. */
#define CL_NETNAME_MAX 31

/*
 * Next record of the harvest file, malloc'ed (the caller frees it); NULL at
 * its end or when it cannot be opened (after a message).  Restart 1 (needed
 * on the first call) opens the file anew.  Lines that are not interface
 * records (cl_parse_harvest_line) are skipped.  Every field of a line is taken
 * on its own: an empty field leaves only itself empty.  When the record's
 * label is in cdlist and its netmask is that of the label's network, the
 * network's discnet becomes the record's discovered network number.  A
 * network netmask that does not parse ends the process with status 255.
 */
InterfaceInfo *getInterfaceInfo(CDnode *cdlist, int Restart);
/* getInterfaceInfo for long-running callers: *status -1 (record NULL) where
 * getInterfaceInfo ends the process, else 0. */
InterfaceInfo *cl_get_interface_info(CDnode *cdlist, int Restart, int *status);

/* Parses one harvest line (without or with its line end) into *info, which
 * is cleared first.  0, or -1 (*info left cleared) when the line has no
 * node name or is not a record of exactly 17 '#'-separated fields, such as
 * a disk-heartbeat line "node:device". */
int cl_parse_harvest_line(const char *line, InterfaceInfo *info);

/* The colon interface record of iface on network net, in the library's
 * buffer (overwritten by the next call, cut at CL_STANZA_MAX - 1). */
char *makeStanza(InterfaceInfo iface, NetworkInfo net);

/* New malloc'ed network name "net_<module>_<nn>" that no network of
 * cd_list has (see the source for the numbering); NULL when memory is
 * short. */
char *generateNetName(char *nimname, CDnode *cd_list, int discnet, char *LastWholeNetName,
                      int MinimumValue);

/*
 * Chooses the network of harvested interface iface into *networkInfo (its
 * netName stays empty when no configured network fits and network_name is
 * given).  May set discnet of networks of cdlist.  A network netmask that
 * does not parse ends the process with status 255.  num_nims and nims are
 * not used.
 */
void get_if_netname(InterfaceInfo *iface, int num_nims, struct ORVEXnim *nims, CDnode *cdlist,
                    Ifaces *harvestedIfaces, NetworkInfo *networkInfo, char *network_name);
/* get_if_netname returning -1 instead of ending the process; else 0. */
int cl_get_if_netname(InterfaceInfo *iface, CDnode *cdlist, Ifaces *harvestedIfaces,
                      NetworkInfo *networkInfo, const char *network_name);

/* Results of check_nodelinkdKW_subsystem. */
#define CL_SUBSYS_OK          0
#define CL_SUBSYS_NO_RHOSTS   1
#define CL_SUBSYS_INACTIVE    2
#define CL_SUBSYS_NO_STATUS   8

/* Asks the subsystem controller's listing command for the daemon's
 * subsystem: 0 active with the peer list present, 1 peer list missing, 2
 * not active, 8 no status line (or the command cannot run or hangs). */
int check_nodelinkdKW_subsystem(void);

/* Warns on standard error about each serial network with fewer than two
 * devices. */
void check_serial_device(void);

/* Display text of a group policy code; "UNKNOWN" for NULL or an unknown
 * code.  Never NULL. */
char *Policy2String(char *in);

#ifdef __cplusplus
}
#endif

#endif /* CL_IMPORT_H */
