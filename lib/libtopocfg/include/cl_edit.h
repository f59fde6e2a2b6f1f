/*
 * Editing a loaded cluster definition (cl_definition.h) in memory: networks,
 * interfaces and labels, nodes; and removing a cluster's objects from the
 * configuration classes.
 *
 * Every operation returns 0 or -1 (unless said otherwise) and prints its own
 * messages through dbprintf (level 0 errors, level 1 warnings).  Nothing is
 * rolled back: a refusal keeps what earlier steps of the call changed.
 * Nothing here is thread-safe; the flags are process-wide without locks.
 *
 * Memory: records and list-head arrays that these operations add to a
 * definition are separate allocations that belong to the definition and are
 * released with it by cl_release_definition (clreadcf.h).  Records taken out
 * of the lists stay allocated until then.  The network-name list (ppc_nets)
 * is the one parse_config_file hands out: its names are malloc'ed texts,
 * replaced and removed here, and it is released by cl_release_definition as
 * well.
 */
#ifndef CL_EDIT_H
#define CL_EDIT_H

#include "cl_definition.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Set to 1 whenever removenetwork takes a network out of a definition; the
 * writer's checks read it.  0 at start, never reset here. */
extern int removednetwork;

/* Bounds of the editing operations. */
#define CL_MAX_CONSOLIDATE_NAMES 1000  /* labels collected by one consolidation */
#define CL_MAX_NAME_LEN          32    /* network and interface names */

/* ---- Networks ---------------------------------------------------------- */

/*
 * Network attribute flag of addnetwork and modifynetwork: 1 "public"
 * (interface bit 2), 2 "private" (bit 1), 3 "serial" (bit 32); any other
 * value leaves the attribute.
 */

/*
 * Adds network NewNetworkName of interface module nimname (an ORVEXnim
 * object) at the head of cd_list->list_of_networks.  ppc_nets is not used.
 * AliasHBAddress is "" for none (never NULL); IpatViaAliasing,
 * NewMonitorMethod and Netmask may be NULL.  The network is linked only when
 * the call returns 0: a refused network leaves the list as it was.
 * The name list and the nodes' list heads are not changed (addifs makes room
 * for a new network index).
 */
int addnetwork(char **ppc_nets, CDnode *cd_list, char *NewNetworkName, char *nimname,
               int PublicPrivateSerialFlag, char *IpatViaAliasing, char *AliasHBAddress,
               char *AliasHBNetmask, char *NewMonitorMethod, char *Netmask, int DiscoveredNetwork);

/*
 * Changes network OldNetworkName and carries each change into its
 * interfaces: attribute flag, takeover alias, netmask (the service labels are
 * resolved again), interface module, name (also in ppc_nets and every
 * interface), heartbeat-alias settings (through update_hb_alias, whose
 * non-zero result is returned) and DiscoveredNetwork (-1: unchanged).  NULL
 * or empty texts leave their setting.  0, -1, or update_hb_alias's result.
 */
int modifynetwork(char **ppc_nets, CDnode *cd_list, char *OldNetworkName, char *NewNetworkName,
                  char *nimname, int PublicPrivateSerialFlag, char *IpatViaAliasing,
                  char *AliasHBAddress, char *AliasHBNetmask, char *NewMonitorMethod, char *Netmask,
                  int DiscoveredNetwork);

/*
 * Takes network NetworkName out of the list and releases its record; with
 * doConsolidate also removes every interface and label of it from every
 * node (consolidate_adapters).  A name not in the list: 0 silently with
 * doConsolidate 0, else a message and -1.
 */
int removenetwork(char **ppc_nets, CDnode *cd_list, char *NetworkName, int doConsolidate);

/* removenetwork without the "removed" messages. */
int removenetwork_quiet(char **ppc_nets, CDnode *cd_list, char *NetworkName, int doConsolidate);

/*
 * Removes (rmifs) every interface and label listed under the network
 * indexes named NetworkName whose network is no longer in the list; each
 * IP label is removed once, from every node.  0; -1 (nothing removed) when
 * more than CL_MAX_CONSOLIDATE_NAMES names would be collected.
 */
int consolidate_adapters(char **ppc_nets, CDnode *cd_list, char *NetworkName);

/* Sets ifs_addr from the label ifs_name (serial records need none): 0, or
 * -1 after a message when the label does not resolve. */
int resolveIFSaddr(IFSnode *ifsp);

/* ---- Interfaces and labels --------------------------------------------- */

/*
 * A copy (from IFSnew, ifs_next NULL) of the first record named name on node
 * n (-1: any node, in node order), which the caller frees.  NULL when there
 * is none (after a warning) or memory is short.
 */
IFSnode *getifs(int n, char *name, CDnode *cdlist);
/* getifs without the warning. */
IFSnode *getifs_ignore_error(int n, char *name, CDnode *cdlist);

/*
 * Fills *ifsp from the colon interface record stanza (label, module,
 * network, attribute, function, address, hardware address, netmask,
 * interface name, site), which is split in place.  A network not in ppc_nets
 * is appended to it and raises the first node's md_nnets by one: this needs
 * room reserved with cl_reserve_network_names, else the record is refused.
 * 0 or -1 (the fields set so far stay set).
 */
int modifs(char *stanza, char **ppc_nets, IFSnode *ifsp, CDnode *cdlist);

/*
 * Links ifsp into the lists of node n (-1: every node; only shared service
 * labels and serial devices may be given for every node), making room for a
 * new network index (and adding its network) first.  ifsp must come from
 * IFSnew or getifs.  Plain and shared service labels are linked as copies
 * and ifsp stays the caller's; any other record linked (standby, boot,
 * persistent, a serial device or node-bound label) belongs to the definition
 * from then on and must not be freed by the caller.  0 or -1.
 */
int addifs(int n, IFSnode *ifsp, CDnode *cdlist);

/* rmifs_removenetworkoption with RemoveNetworkIfEmpty 1. */
int rmifs(int nid, char *name, char **ppc_nets, CDnode *cdlist);

/*
 * Unlinks every record named name from node nid (-1: every node).  With
 * RemoveNetworkIfEmpty 1 a network index left empty on every node goes from
 * the nodes, the network list and ppc_nets; unless it is 0 the network ids no
 * longer used are appended to cd_last_network_ids.  0; -1 when no record has
 * that name, or (after a message) when the id list would pass its 254
 * characters (the records stay unlinked).
 */
int rmifs_removenetworkoption(int nid, char *name, char **ppc_nets, CDnode *cdlist,
                              int RemoveNetworkIfEmpty);

/* Takes node nid out of cdlist->cd_md and appends its id to
 * cd_last_node_ids.  0; -1 (nothing changed) for a bad index or when the id
 * list would pass its 254 characters. */
int rmnode(int nid, CDnode *cdlist);

/* Deletes every object of the cluster's classes in the configuration
 * directory in use.  0, or -1 at the first class that fails (the classes
 * before it are already empty). */
int rmcluster(void);

/* inet_addr of addr (all ones for a text that is no address or NULL). */
unsigned long atoinet(char *addr);

/*
 * Normalises hardware address in_str for interface module ifs_type into
 * "0x" and 12 lower-case hexadecimal digits (14 for "atm"), written to
 * out_str (at least 17 bytes).  0, or -1 (out_str empty) when it is no
 * valid address.
 */
int edit_haddr(char *in_str, char *ifs_type, char *out_str);

/*
 * Copies (malloc'ed, in reverse order) of the shared labels of list svc_ifs;
 * the caller frees each.  NULL when there is none, or, after a message on
 * standard error with errno ENOMEM, when memory is short.
 */
IFSnode *dup_shared_svc_list(IFSnode *svc_ifs);

/*
 * Makes room in the network-name list *ppc_nets (from parse_config_file or
 * a previous call; NULL for an empty list) for `extra` more names, so that
 * modifs may append them; *ppc_nets may move.  0, or -1 when memory is short
 * (the list stays as it was).
 */
int cl_reserve_network_names(char ***ppc_nets, int extra);

/* Releases what editing added to cd and forgets the reservation of net;
 * called by cl_release_definition. */
void cl_release_edits(CDnode *cd, char **net);

#ifdef __cplusplus
}
#endif

#endif /* CL_EDIT_H */
