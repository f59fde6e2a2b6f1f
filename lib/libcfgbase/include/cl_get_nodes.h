/*
 * Resource-group look-ups: the participating nodes of a group, the site of
 * a node, the groups of one or several nodes.  They read ORVEXgroup and
 * ORVEXsite of a configuration directory; the directory they select stays
 * the object database's current repository after the call.  A database
 * failure ends the program through vyr_err (exit 255); running out of memory
 * in the group look-ups ends it with exit 1.
 */
#ifndef CL_GET_NODES_H
#define CL_GET_NODES_H

#include "orvex_classes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entries of a node-name array and their width (a name is at most 32
 * characters). */
#define CL_MAX_GROUP_NODES 8
#define CL_NODE_NAME_WIDTH 33

/*
 * The participating nodes of `group` in list order into `nodes` (8 entries,
 * cleared first), read from `dir` (NULL or empty: $VYRDIR, else the current
 * repository).  The list is split at single blanks: two blanks in a row give
 * an empty entry, blanks at the end give none; words beyond the eighth are
 * dropped and a word is cut to 32 characters.  0 with *count set; -1 for a
 * NULL group or count, or after "Resource Group name %s not found.\n".
 */
int get_nodes(char *group, char nodes[][CL_NODE_NAME_WIDTH], char *dir, int *count);

/* 1 when `node` is a participating node of `group` (get_nodes), else 0. */
int isNodeInResourceGroup(char *group, char *node, char *dir);

/*
 * 1 and a malloc'ed copy of the name of the first configured site whose node
 * list holds `node` (whole names), read from the current configuration
 * directory; 0 when sites are not configured or none lists the node.
 */
int get_site_for_node(char *node, char **sitename);

/*
 * The nodes of `group` as get_nodes reads them, where a list of site names
 * (recognised by its first word) stands for the nodes of those sites, in
 * the order of the list.  The sites are read from the same directory as the
 * group.  0, or -1 when the group does not exist.
 */
int get_site_nodes(char *group, char nodes[][CL_NODE_NAME_WIDTH], char *dir, int *count);

/*
 * The groups of `node` from the directory named by $VYRDIR (else the current
 * one), malloc'ed for the caller: first those whose first (home) node it is,
 * then those that list it later, each part in grpcmp order.  Names match
 * whole words only.  NULL with *count 0 when there is none.
 */
struct ORVEXgroup *get_node_grp(char *node, int *count);

/*
 * The groups common to all the blank-separated nodes (at most 8; the text is
 * cut up), in the order of the first node's groups, except that a group
 * whose whole node list is the first node comes first.  NULL with *count 0
 * when some node has no group or nothing is common.
 */
struct ORVEXgroup *get_nodes_grp(char *nodes, int *count);

/*
 * The sibling look-ups of the event scripts' replicated resources.
 *
 * getNodesByGroup: the nodes of `group` from two environment variables, the
 * one named `groups_variable` holding blank-separated group names, the one
 * named `nodes_variable` ':'-separated entries (the k-th entry the
 * blank-separated nodes of the k-th group; an empty entry counts as an
 * entry).  At most 8 names, each cut to 32 characters, into `nodes` (8
 * entries, cleared first); *count 0 when either variable is unset, the
 * group is not listed or its entry is missing.  Always 0.
 *
 * getSiteNodes: the nodes (at most 8) of the one ORVEXsite object named
 * `site` in the current repository.  0, or -1 (*count 0) unless exactly
 * one object has that name.
 *
 * getSiteNameByNode: *site NULL, then a malloc'ed copy of the name of the
 * first site (in stored order) whose node list (through getSiteNodes)
 * holds `node`; the caller frees it.  0, also when no site holds the node;
 * -1 when no site is configured or a site's nodes cannot be read.
 */
int getNodesByGroup(const char *group, const char *groups_variable, const char *nodes_variable,
                    char nodes[][CL_NODE_NAME_WIDTH], int *count);
int getSiteNodes(const char *site, char nodes[][CL_NODE_NAME_WIDTH], int *count);
int getSiteNameByNode(const char *node, char **site);

/* qsort orderings: groups by name (bytes), then _id; ints ascending. */
int grpcmp(const void *a, const void *b);
int minInt(const void *a, const void *b);

#ifdef __cplusplus
}
#endif

#endif /* CL_GET_NODES_H */
