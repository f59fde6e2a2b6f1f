/*
 * Node configuration (the rows of ORVEXnode, one per node and attribute) and
 * small utilities around the cluster definition: argument checks, groups and
 * sites that still name a node, communication paths, the argument vector of
 * the interface commands, the netmask of a network.
 *
 * Nothing here is thread-safe: ClNodes is process-wide without a lock.
 */
#ifndef CL_NODECFG_H
#define CL_NODECFG_H

#include <stdint.h>

#include "cl_definition.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CL_MAX_NODES        8   /* nodes of the node list */
#define CL_MAX_CONSOLES     8   /* console (ZRK_IP) addresses of a node */
#define CL_NODE_ATTR_WIDTH  64  /* each attribute text, with its NUL */
#define CL_MAX_SYS_ADMIN_ID 25  /* characters of the administrator id */

/* One node's attributes as configureNode keeps them. */
typedef struct clnode_struct {
    char name[33];
    int32_t node_id;
    int32_t version;
    char verbose_logging[CL_NODE_ATTR_WIDTH];
    char name_server[CL_NODE_ATTR_WIDTH];
    char debug_level[CL_NODE_ATTR_WIDTH];
    char sys_admin_id[CL_NODE_ATTR_WIDTH];
    char modem_number[CL_NODE_ATTR_WIDTH];
    char max_block_size[CL_NODE_ATTR_WIDTH];  /* decimal number of bytes */
    char communication_path[CL_NODE_ATTR_WIDTH];
    int32_t zrk_count;                         /* used entries of zrk */
    char zrk[CL_MAX_CONSOLES][CL_NODE_ATTR_WIDTH];
    char managed_system[CL_NODE_ATTR_WIDTH];
} clnode_struct;

typedef struct clNodes {
    clnode_struct *nodes;  /* malloc'ed, count entries */
    int count;
} clNodes;

/* The node list as the last configureNode call read it (and changed it);
 * owned by the library, rebuilt by every call. */
extern clNodes ClNodes;

/* One node's communication path during discovery; only communication_path
 * is resolved here, the callers fill and use the rest. */
typedef struct CommunicationPathStruct {
    char nodename[33];
    char communication_path[257];  /* host name or address */
    char communication_path_user[257];
    char identifier[257];          /* the node's machine identifier */
    char hostname[257];
    int RealNode;
    int Successful;
} CommunicationPathStruct;

/* Operations of configureNode. */
#define CL_NODE_ADD        1
#define CL_NODE_REMOVE     2
#define CL_NODE_CHANGE     3
#define CL_NODE_LIST_PATHS 4
#define CL_NODE_LIST_NAMES 5

/* Result of cl_configure_node and cl_compute_block_size for an argument
 * after which the one-shot commands end with exit status 1. */
#define CL_NODE_USAGE_ERROR (-2)

/*
 * Adds (1), removes (2), changes or renames (3) and lists (4 with paths, 5
 * names only) the nodes of the configuration directory in use.  name is the
 * node (the new name for 3, NULL to keep it), oldname the node to change;
 * -1 for a number and NULL for a text mean "not given".  cdlist (may be
 * NULL) is the loaded definition: 2 removes the node from it and writes it,
 * 3 renames the node in it (not written).  ppc_nets is its name list.
 *
 * 0 done (also: 2 for a node that is not configured); -1 refused or failed,
 * after a message.  A refusal changes nothing; a failed write of the node's
 * rows leaves the rows as they were.  A removal (2) whose row removal or
 * definition write fails is -1 too, with the writes before the failure
 * done: a caller that wants all or nothing runs it in a write scope
 * (cl_stage.h) and aborts.  Ends the process with exit status 1 for a bad
 * verbose-logging or debug-level value or block-size unit.
 */
int configureNode(int operation, char *name, char *oldname, long node_id_arg, long node_handle_arg,
                  long version_arg, char *verbose_logging_arg, char *name_server_arg,
                  char *debug_level_arg, char *sys_admin_id_arg, char *modem_number_arg,
                  char *max_block_size_arg, char *communication_path_arg, char *zrk_arg,
                  char *managed_system_arg, CDnode *cdlist, char **ppc_nets);

/* configureNode for long-running callers: returns CL_NODE_USAGE_ERROR
 * instead of ending the process, and writes a definition through
 * cl_write_config.  C++ callers pass a ClNodeRequest (below). */
int cl_configure_node(int operation, char *name, char *oldname, long node_id_arg,
                      long node_handle_arg, long version_arg, char *verbose_logging_arg,
                      char *name_server_arg, char *debug_level_arg, char *sys_admin_id_arg,
                      char *modem_number_arg, char *max_block_size_arg,
                      char *communication_path_arg, char *zrk_arg, char *managed_system_arg,
                      CDnode *cdlist, char **ppc_nets);

/*
 * Removes every row of oldname (when given), then writes node's rows in the
 * order VERBOSE_LOGGING, NAME_SERVER, DEBUG_LEVEL, SYS_ADMIN_ID,
 * MODEM_NUMBER, MAX_BLOCK_SIZE, COMMUNICATION_PATH, one ZRK_IP per console,
 * MANAGED_SYSTEM, each with node_handle equal to node_id.  0, or -1 for a
 * NULL node or at the first row that fails (the rows before it stay).
 */
int WriteNodeToVYR(clnode_struct *node, char *oldname);

/* An empty v_logging becomes "high" (room for 5 bytes), an empty
 * debug_level "Standard" (room for 9).  0 when both are valid; else a
 * message on standard output and 1. */
int check_invalid_args(char *v_logging, char *debug_level);

/* Bytes of a block size: NULL or "" 8192, "<n>" or "<n>b" n, "<n>k" n*1024.
 * Any other unit ends the process with exit status 1 after a message. */
int ComputeBlockSize(char *achBlockSize);
/* ComputeBlockSize returning CL_NODE_USAGE_ERROR for a bad unit or a size
 * out of range. */
int cl_compute_block_size(const char *achBlockSize);

/* Malloc'ed ", "-joined names of the resource groups (ORVEXgroup) whose
 * node list holds name, or NULL when none does. */
char *checkRG(char *name);
/* Malloc'ed name of the last site (ORVEXsite) whose node list holds name,
 * or NULL. */
char *checkSiteNodes(char *name);

/* Replaces a host name in comm->communication_path by its dotted address:
 * 0; -1 when it does not resolve (communication_path_user, nodename and
 * identifier emptied).  A dotted address other than 0.0.0.0 stays. */
int resolve_communication_paths(CommunicationPathStruct *comm);

/* Malloc'ed copy of the node's COMMUNICATION_PATH value, or NULL. */
char *getCommunicationPath(char *nodename);

/*
 * Joins every option (argument from the second on beginning with '-') with
 * the words that follow it up to the next option, without separator, into
 * a new malloc'ed argument (the gaps closed, *argcp lowered), then takes the
 * first "-f..." argument out of argv and returns its text after "-f" (NULL
 * when there is none, or when memory runs short).  The old argument texts
 * stay the caller's; the new ones are never freed here.
 */
char *process_args(int *argcp, char **argv);

/* The netmask text of network netName: its own, else that of the first
 * boot, standby or service record of it over the nodes.  A text inside
 * the definition, or NULL. */
char *getNetmaskFromCDnode(char *netName, CDnode *cdlist);

#ifdef __cplusplus
}

/* One call of cl_configure_node as a record: -1 for a number and NULL for a
 * text mean "not given", as in the positional form. */
struct ClNodeRequest {
    int operation = 0;            /* CL_NODE_ADD ... CL_NODE_LIST_NAMES */
    char *name = nullptr;         /* the node; for a change its new name */
    char *oldname = nullptr;      /* the node a change renames */
    long node_id = -1;
    long node_handle = -1;        /* not used: a row's handle is its node id */
    long version = -1;
    char *verbose_logging = nullptr;
    char *name_server = nullptr;
    char *debug_level = nullptr;
    char *sys_admin_id = nullptr;
    char *modem_number = nullptr;
    char *max_block_size = nullptr;
    char *communication_path = nullptr;
    char *zrk = nullptr;          /* blank-separated consoles */
    char *managed_system = nullptr;
    CDnode *cdlist = nullptr;     /* the loaded definition, or NULL */
    char **ppc_nets = nullptr;    /* its network-name list */
};

/* cl_configure_node with its arguments in one record. */
int cl_configure_node(const ClNodeRequest &request);
#endif


#endif /* CL_NODECFG_H */
