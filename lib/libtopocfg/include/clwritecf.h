/*
 * Writing an edited cluster definition back to the configuration directory
 * in use.
 *
 * A write replaces the classes ORVEXcluster, ORVEXnetwork and ORVEXadapter
 * and rewrites ORVEXgroup and ORVEXresource from the resource-group tables
 * (cl_resgroup.h), all as one step: the new class files are built beside
 * the old ones and moved into place only when every one of them is complete
 * (see cl_complete_pending_write).  A refused or failed write leaves every
 * class file as it was.
 *
 * The write state is process-wide: one write at a time per process, from
 * one thread.  Concurrent writers of one repository are serialised by the
 * repository lock.
 */
#ifndef CL_CLWRITECF_H
#define CL_CLWRITECF_H

#include "cl_definition.h"
#include "orvex_classes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Set to 1 when a network leaves a definition (never reset); while set the
 * writer does not require a name for every network index in use. */
extern int removednetwork;

/* Record whose network-type bits the next write imposes on its network. */
extern IFSnode *_cl_network_attr_adapt;

/* Results of write_config_file and cl_write_config. */
#define CL_WRITE_OK        0
#define CL_WRITE_WARNINGS  1   /* written; warnings were printed */
#define CL_WRITE_FAILED   -1

/*
 * Checks cd_list as a whole, lets the resource and topology validation
 * repair it (it changes cd_list: interface roles, network-type bits,
 * resolved addresses), and stores it.  ppc_net is the definition's
 * network-name list (may be NULL).  0 written, 1 written with warnings, -1
 * nothing written (messages through dbprintf).  Never ends the process.
 */
int cl_write_config(CDnode *cd_list, char **ppc_net);

/* cl_write_config for the one-shot commands: a configuration error found
 * by the topology validation ends the process with exit status 1. */
int write_config_file(CDnode *cd_list, char **ppc_net);

/* After a cl_write_config or write_config_file that returned -1 inside an
 * open write scope (cl_stage.h): 1 when it had already changed the scope's
 * copies, which the scope must then abort rather than commit; 0 when it
 * stopped before storing anything (a refused definition), or ran with a
 * stage of its own. */
int cl_write_left_partial(void);

/* Adds the cluster object made from *cd_list, keeping the verification
 * settings of `cluster` (the previous object, may be NULL).  0 or -1. */
int add_cluster_stanza(CDnode **cd_list, struct ORVEXcluster *cluster);

void set_network_attr_adapt(IFSnode *adapter);
/* The stored record (may be NULL); the stored one becomes NULL. */
IFSnode *get_network_attr_adapt(void);

/* Does nothing. */
void dbprintNetwork(void);

/* During a write: replaces the table entry of the same label by record.
 * 0, or -1 after a message when the label is not in the table. */
int cl_check_label_in_spifs(IFSnode *record);
/* The same for the one-shot commands: -1 ends the process with status 1. */
void checkLabelInSpifsTable(IFSnode *record);

/*
 * Completes a write of directory dir (NULL or "": the one in use) that was
 * interrupted after its commit point, and removes what uncommitted writes
 * left behind.  0 (also when there is nothing to do), -1 when a pending
 * class file cannot be moved or the repository cannot be locked.  Every
 * write and every resource-group load calls it first; readers that load a
 * definition should too.
 */
int cl_complete_pending_write(const char *dir);

#ifdef __cplusplus
}
#endif

#endif /* CL_CLWRITECF_H */
