/*
 * The process-wide resource-group tables (groups, their nodes, their
 * resources), the look-ups in a loaded definition that the topology
 * validation needs, and the validation run before a definition is written.
 *
 * Nothing here is thread-safe: the tables are plain process-wide data.
 */
#ifndef CL_RESGROUP_H
#define CL_RESGROUP_H

#include <stdint.h>

#include "cl_definition.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TableType {
    TableType_Resource = 0,       /* rows are GroupXResourceType */
    TableType_Group = 1,          /* rows are GroupType */
    TableType_ResourceGroup = 2   /* rows are GroupXNodeType */
} TableType;

/* Every text of a row is its own malloc'ed string. */
typedef struct GroupType {
    char *group;
    char *startup_pref;
    char *fallover_pref;
    char *fallback_pref;
} GroupType;

typedef struct GroupXNodeType {
    char *group;
    char *startup_pref;
    char *fallover_pref;
    char *fallback_pref;
    char *node;                   /* a 33-byte buffer */
    int priority;                 /* position in the group's node list; 0 = home node */
} GroupXNodeType;

typedef struct GroupXResourceType {
    char *group;
    char *resourcetype;           /* ORVEXresource name, e.g. "SERVICE_LABEL" */
    char *resourceinstance;       /* ORVEXresource value; "" = deleted, not written */
    int32_t resource_id;
} GroupXResourceType;

typedef struct Table {
    TableType type;
    void *base;                   /* exactly `rows` rows */
    int rows;
} Table;

extern Table groupTable;
extern Table groupxnodeTable;
extern Table groupxresourceTable;

/*
 * Sizes table to `rows` rows of the row type of `type`.  0 releases the row
 * storage (not the texts of the rows) and leaves base NULL.  0, or -1 when
 * memory is short (message on standard error; the rows stay as they were)
 * or the type is unknown.  The header's type is not set.
 */
int resize_Table(Table *table, int rows, TableType type);

/*
 * Loads the tables from ORVEXgroup and ORVEXresource of the configuration
 * directory in use, once per process: 0 when loaded now or before; -1 when
 * a class cannot be listed.  After a failure the tables do not count as
 * loaded: the next call tries again, and writeResGroupConfigData refuses to
 * write tables that were not loaded.
 */
int readResGroupData(void);

/*
 * Writes the tables back: each group's node list into its ORVEXgroup
 * object, resources that no row holds removed (by object id), rows that no
 * object holds added with ids above the highest stored one.  Unchanged
 * objects keep their object ids.  Outside a definition write the two classes
 * are replaced together: a failure leaves both as they were.  0, or -1 (also
 * when the tables were never loaded successfully; then nothing is written).
 */
int writeResGroupConfigData(void);

/* The first resource row whose value is `old` gets a copy of `new_value`. 0. */
int updateGroupXResourceTableValue(const char *old, const char *new_value);
/* Every resource row whose value is `old`, in every group, gets a copy of
 * `new_value`: the number of rows renamed, or -1 when memory is short (the
 * rows renamed before stay renamed; the caller does not write them). */
int cl_update_resource_values(const char *old, const char *new_value);
/* Every node row naming `old` gets `new_value` (at most 32 characters):
 * 0 when a row changed, -1 when none did. */
int updateGroupXNodeTable(const char *old, const char *new_value);

/* Repairs of the tables against the definition (messages on standard
 * error).  1 when a row was removed (or emptied), else 0. */
int validateResourceData_chk_nodes(CDnode *cdlist, char **ppc_nets);
int validateResourceData_chk_serviceLabels(CDnode *cdlist, char **ppc_nets);
/* Loads the tables and runs both repairs.  0. */
int ValidateResourceData(CDnode *cdlist, char **ppc_nets);

/* 0, or -1 when a node-bound service label names a network that the
 * definition does not have (one line on standard error each). */
int checkNodeBoundService(CDnode *cdlist, char **ppc_nets);

/* Result of cl_validate_topology for a configuration error after which a
 * one-shot command ends with exit status 1. */
#define CL_VALIDATE_CONFIG_ERROR (-2)

/*
 * Re-sorts every node's interfaces into boot, standby and service roles per
 * network and hands service labels to the home node of their group.
 * 0; -1 when the interface modules cannot be read (nothing changed);
 * CL_VALIDATE_CONFIG_ERROR after the message of a configuration error (the
 * definition may be partly re-sorted).  Never ends the process.
 */
int cl_validate_topology(CDnode *cdlist, char **ppc_nets);

/* cl_validate_topology for the one-shot commands: a configuration error
 * ends the process with exit status 1. */
int ValidateTopologyData(CDnode *cdlist, char **ppc_nets);

/* First interface at network index netID over the nodes in order (boot,
 * then standby, then service list head), or NULL. */
IFSnode *getIFSnodeForNetwork(int netID, CDnode *cdlist);
/* First service label at network index netID over the nodes, or NULL. */
IFSnode *getServiceForNetwork(int netID, CDnode *cdlist);

/*
 * Puts service label svc_ifsp (already unlinked from any list) at the head
 * of node nodename's service list at netid and clears its shared bit; when
 * that list already holds a label of the same name, or there is no such
 * node (message on standard error), the record is released instead.
 * Records inside the definition block are never passed to free.
 */
void moveLabelToOwner(CDnode *cdlist, IFSnode *svc_ifsp, const char *nodename, int netid);

#ifdef __cplusplus
}
#endif

#endif /* CL_RESGROUP_H */
