/*
 * Loading the cluster definition (types in cl_definition.h) from the
 * configuration classes of the current configuration directory, the
 * process-wide cached copy, node index look-ups and small address helpers.
 *
 * Nothing here is thread-safe: the loader, its flags and the cache are
 * process-wide state without locks; call them from one thread at a time.
 */
#ifndef CL_CLREADCF_H
#define CL_CLREADCF_H

#include <stddef.h>
#include <stdint.h>

#include "cl_definition.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of parse_config_file. */
#define CL_LOAD_OK        0   /* loaded cleanly */
#define CL_LOAD_WARNINGS  1   /* loaded; the checks printed warnings */
#define CL_LOAD_NO_NODES  2   /* cluster and networks, but no node */
#define CL_LOAD_FAILED   -1

/* While non-zero a missing cluster object is not announced (0 at start). */
extern int Ignore_NoCluster;

/*
 * Reads ORVEXcluster, ORVEXsite, ORVEXnode, ORVEXnetwork, ORVEXnim,
 * ORVEXadapter and ORVEXresource of the configuration directory in use
 * ("/etc/kw/objrepos" when that is empty or a single character), checks
 * them and builds the definition into *cd_list and the name list of its
 * networks (name order, NULL-terminated; entry i names network index i)
 * into *ppc_net.  Errors and warnings are printed through dbprintf (level 0
 * and 1), the node-bound label errors on standard error.
 *
 * Results: 0; 1 (loaded with warnings); 2 (no node: a lone CDnode with
 * cd_nnodes 0, no sites, the networks in list_of_networks, *ppc_net NULL);
 * -1 on any failure.  After -1, *cd_list is NULL, or, when the directory has
 * no cluster object, a lone zeroed CDnode with cd_id -1 (errno ENOENT) that
 * the caller frees; *ppc_net is NULL and nothing else of the load stays
 * allocated.
 *
 * A definition with nodes is one malloc'ed block of cd_size bytes; its
 * HA_Network records and *ppc_net (the array and each name) are separate
 * allocations.  All of it belongs to the caller: cl_release_definition
 * releases the lot, with what the editing operations (cl_edit.h) added.
 *
 * A network whose interface module is not an ORVEXnim object fails the
 * load: no definition is built that lacks any of the stored networks.
 */
int parse_config_file(CDnode **cd_list, char ***ppc_net);

/* parse_config_file with Ignore_NoCluster set for the call. */
int parse_config_file_ignore_errors(CDnode **cd_list, char ***ppc_net);

/* 0 when the directory holds a cluster object, else -1; builds nothing
 * (*cd_list NULL, *ppc_net NULL). */
int parse_config_file_find_cluster(CDnode **cd_list, char ***ppc_net);

/*
 * Releases what parse_config_file handed out: the network records of cd,
 * the block (or lone CDnode) cd, and the name list net (each name and the
 * array), and the records and list-head arrays that editing operations
 * added to cd (cl_edit.h).  Either argument may be NULL.
 */
void cl_release_definition(CDnode *cd, char **net);

/*
 * The process-wide cached definition, loaded on first use; owned by the
 * library (never free it), kept with every edit made in it until
 * freecdnode.  NULL (after a message) when no definition can be had.
 */
CDnode *parse_cf(void);

/* Releases the cached definition; the next parse_cf loads again. */
void freecdnode(void);

/* nodename of the cluster object, or NULL.  The text belongs to the
 * library and is overwritten by the next call. */
char *get_local_nodename(void);

/* md_name of node i of cdnode, or NULL when i is out of range. */
char *index_to_name(int i, CDnode *cdnode);

/* Index of the first node of cdnode named name; cd_nnodes when none (also
 * for a NULL name); 0 for a NULL cdnode. */
int name_to_index(const char *name, CDnode *cdnode);

/* Index of nodename in the cached definition; -1 when nodename is NULL, no
 * definition can be had or no node has that name. */
int nametoindex(const char *nodename);

/* Node id of node `index` / index of the node with id `nodeid`, each from a
 * fresh load that is released again; -1 when out of range, not found, or
 * when the load does not return 0 (then after a line on standard output). */
int index_to_nodeid(int index);
int nodeid_to_index(int nodeid);

/* Leading one bits of netmask (network byte order): 0 to 32. */
int getMaskLength(uint32_t netmask);

/* "a.b.c.d/len" of inet_addr AND netmask (both network byte order), as a
 * malloc'ed text the caller frees; NULL when memory is short. */
char *getSubnet(uint32_t inet_addr, uint32_t netmask);

/* Network type of attr (attr & IFS_ATTR_NETTYPE): "public", "private",
 * "serial", else NULL.  Constant texts of the library. */
char *clattr_to_nettype(unsigned char attr);
/* IFS_ATTR_PUBLIC, _PRIVATE, _SERIAL for "public", "private", "serial"
 * (exact case); else 0. */
unsigned char clnettype_to_attr(const char *nettype);
/* Function of attr (attr & 0x5C): "service", "standby", "boot", "shared",
 * else NULL.  Constant texts of the library. */
char *clattr_to_iftype(unsigned char attr);
/* 4, 68, 16, 8 for "service", "shared", "boot", "standby"; else 0. */
unsigned char cliftype_to_attr(const char *iftype);

/* Results of cl_find_raw_device. */
#define CL_RAWDEV_FOUND   0   /* rawaddr holds the device */
#define CL_RAWDEV_NONE    1   /* no entry matches, or the identifier cannot be examined */
#define CL_RAWDEV_NODIR  -1   /* devdir cannot be opened */

/*
 * The character device that serves the disk-heartbeat device `identifier`:
 * the identifier itself when it is a character device, else the first entry
 * of directory devdir (not a directory, not named "." or ".." or starting
 * with "__", not the identifier) with the identifier's device number whose
 * path fits in size - 1 characters.  Written to rawaddr (size bytes); empty
 * when none is found or the identifier or devdir cannot be examined.  The
 * loader searches "/dev".  Returns CL_RAWDEV_FOUND, CL_RAWDEV_NONE (also for
 * an identifier lstat cannot read) or CL_RAWDEV_NODIR, so that a caller can
 * tell an unreadable directory from no match.
 */
int cl_find_raw_device(const char *identifier, const char *devdir, char *rawaddr, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* CL_CLREADCF_H */
