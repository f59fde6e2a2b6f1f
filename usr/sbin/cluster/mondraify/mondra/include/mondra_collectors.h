/*
 * Collectors: the sources of node data a check row names.
 *
 * A row names at most ten collector identifiers; the request asks every
 * reached node for the union of the running rows' collectors, and a check
 * reads node i's result of collector n with mondra_dgets(gd, buf, offset,
 * size, i, n), seeing also the result's error flag and its errors and
 * warnings (978 for a missing file); an empty result is no data.
 *
 * A function collector (type 4) is a function of (row position,
 * xml_MondraData *) that runs on the node in the remote role: it allocates
 * `data` and sets `size`, adds at most ten errors with
 * mondra_collector_error, names its node with mondra_local_nodename(),
 * reads the classes shipped for it with mondra_vyrget, and starts programs
 * only with an argument vector; the check that needs it sets it in its row
 * of mondra_collectors.  An operating-system class collector (type 1) is not
 * run on the node: for a running row that names one, each node's class is
 * copied into the local class cache and into "<log directory>/current/
 * <node>/" before the node's request.  A collector's ha_vyrs decide which
 * configuration classes are shipped to the nodes for it.
 */
#ifndef MONDRA_COLLECTORS_H
#define MONDRA_COLLECTORS_H

#include "mondra_checks.h"
#include "mondra_data.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum collector_types {
    COLLECTOR_TYPE_END = 0,
    COLLECTOR_TYPE_VYR = 1,      /* an operating-system object class */
    COLLECTOR_TYPE_FILE = 2,     /* a file */
    COLLECTOR_TYPE_COMMAND = 3,  /* a shell command */
    COLLECTOR_TYPE_CUSTOM = 4    /* a function of the program */
} collector_types;

/* Collector identifiers; those marked "no row" have no table row. */
typedef enum collector_identifiers {
    COLLECTOR_NONE = 0,
    COLLECTOR_VYR_HWSETTING = 1,
    COLLECTOR_VYR_HWUNIT = 2,
    COLLECTOR_VYR_HWMAJMIN = 3,
    COLLECTOR_VYR_HWMODELSETTING = 4,
    COLLECTOR_VYR_HWMODEL = 5,
    COLLECTOR_VYR_PRODUCT = 6,
    COLLECTOR_VYR_QFAULTWATCH = 7,
    COLLECTOR_COMMAND_NETTABLE_PROBE = 8,
    COLLECTOR_COMMAND_KERBEROS_SVC_LIST = 9,
    COLLECTOR_COMMAND_NETDETAIL_PROBE = 10,
    COLLECTOR_COMMAND_QMOUNTDEFS_C = 11,
    COLLECTOR_COMMAND_QUERY_SNA_DLCS = 12,
    COLLECTOR_COMMAND_QUERY_SNA_PORTS = 13,
    COLLECTOR_COMMAND_QUERY_SNA_LINKS = 14,
    COLLECTOR_COMMAND_JOURNAL_WRITE = 15,
    COLLECTOR_COMMAND_DF_K = 16,
    COLLECTOR_COMMAND_CLUSTER_QLSPKG_INSTALLED_FILESETS = 17,
    COLLECTOR_COMMAND_PS_EFO_COMM = 18,
    COLLECTOR_COMMAND_QHWENUM_CC_DRIVER_HDLC_TWD = 19,
    COLLECTOR_COMMAND_GREP_SERVERNAME_CIFSCONFIG = 20,
    COLLECTOR_COMMAND_SORT_CLUSTER_ETC_EXPORTS = 21,
    COLLECTOR_COMMAND_VER_GET_DISKHB_PVID_MODE = 22,
    COLLECTOR_COMMAND_HARVEST_DISKHB = 23,
    COLLECTOR_COMMAND_FAULTDELAY_PROBE = 24,
    COLLECTOR_COMMAND_ETC_HOSTS = 25,
    COLLECTOR_COMMAND_ROSTER_CLIENT = 26,
    COLLECTOR_COMMAND_SSA_NODE_NUMBERS = 27,
    COLLECTOR_COMMAND_SSA_VGS = 28,
    COLLECTOR_COMMAND_VER_GET_SHARED_VG_TIMESTAMPS = 29,
    COLLECTOR_COMMAND_CLUSTER_ACTIVE = 30,
    COLLECTOR_COMMAND_VGFS_DATA = 31,
    COLLECTOR_COMMAND_NET_OPTIONS = 32,
    COLLECTOR_COMMAND_QRELEASE = 33,
    COLLECTOR_COMMAND_NETSTAT_IN = 34,
    COLLECTOR_COMMAND_LSTUQ_PILOTD = 35,
    COLLECTOR_COMMAND_RQ7_RHOSTS = 36,
    COLLECTOR_UNUSED_37 = 37,  /* no row */
    COLLECTOR_COMMAND_RQ7VARS_APPLY = 38,
    COLLECTOR_FILE_KLOGIN = 39,
    COLLECTOR_FILE_ETC_SNMPD_CONF = 40,
    COLLECTOR_FILE_ETC_SNMPDV3_CONF = 41,
    COLLECTOR_FILE_ETC_SNMPD_PEERS = 42,
    COLLECTOR_LINK_USR_SBIN_SNMPD = 43,
    COLLECTOR_FILE_ETC_SERVICES = 44,
    COLLECTOR_FILE_ETC_INETD_CONF = 45,
    COLLECTOR_FILE_NETWATCH_CF = 46,
    COLLECTOR_FILE_ETC_INITTAB = 47,
    COLLECTOR_FILE_ETC_PASSWD = 48,
    COLLECTOR_FILE_ETC_GROUP = 49,
    COLLECTOR_CUSTOM_FILE_STATS = 50,
    COLLECTOR_CUSTOM_GATE_PROBE = 51,
    COLLECTOR_CUSTOM_QGATE_REFS = 52,
    COLLECTOR_CUSTOM_QGATE_INIT = 53,
    COLLECTOR_CUSTOM_RESOURCE_GROUP_STICKY_BIT = 54,
    COLLECTOR_UNUSED_55 = 55,  /* no row */
    COLLECTOR_CUSTOM_QPOOLENUM_VG_MAJOR = 56,
    COLLECTOR_CUSTOM_HARVESTIP = 57,
    COLLECTOR_CUSTOM_PRINT_QUEUE_STATUS = 58,
    COLLECTOR_CUSTOM_LVM_MIRROR = 59,
    COLLECTOR_CUSTOM_DROVA = 60,
    COLLECTOR_CUSTOM_DRVG_MIRROR_DATA = 61,
    COLLECTOR_CUSTOM_PVID_ACCESS_DATA = 62,
    COLLECTOR_COMMAND_SPOF_FAILURE = 63,
    COLLECTOR_COMMAND_LQR_INSTALL = 64,
    COLLECTOR_COMMAND_LQR_TRANSPORT = 65,
    COLLECTOR_COMMAND_LQR_TRANSLOG = 66,
    COLLECTOR_COMMAND_CL_LQR_CLUSTER_NODES = 67,
    COLLECTOR_COMMAND_QPOOLENUM_ACTIVE = 68,
    COLLECTOR_UNUSED_69 = 69,  /* no row */
    COLLECTOR_CUSTOM_OEM_METHODS = 70,
    COLLECTOR_UNUSED_71 = 71,  /* no row */
    COLLECTOR_COMMAND_PS_EFO_COMM_ARGS = 72,
    COLLECTOR_VYR_TUQSUBSYS = 73,
    COLLECTOR_UNUSED_74 = 74,  /* no row */
    COLLECTOR_LAST = 75        /* never requested */
} collector_identifiers;

#define MONDRA_COLLECTOR_CLASSES 51  /* vyr_id_map ids of a collector */

typedef void (*collect_func_t)(int row, xml_MondraData *result);

/* One row of mondra_collectors. */
typedef struct collector_struct {
    int identifier;                /* 1 .. 74; 0: end row */
    collector_types type;
    msg_catalog_entry description; /* text up to its first newline travels */
    const char *collectors;        /* class, file, command line, or NULL */
    int ha_vyrs[MONDRA_COLLECTOR_CLASSES];  /* shipped classes; ends at 0 */
    collect_func_t collect_func;   /* type 4 only */
} collector_struct;

#define MONDRA_COLLECTOR_ROWS 69   /* rows of mondra_collectors, end row apart */

/* The collector table, ending with its end row (identifier 0). */
extern collector_struct mondra_collectors[];

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_COLLECTORS_H */
