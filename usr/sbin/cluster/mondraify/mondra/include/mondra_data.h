/*
 * The run data of the verification program: what every reached node
 * returned for the run's collectors, and the limits of that data.
 *
 * One run has one global_data record (mondra_gd).  Its nodedata holds one
 * entry pointer per reached node, in the order of the run's node list
 * (node_basic, mondra_services.h) with unreachable nodes left out, so entry
 * i is the i-th reached node.  Every node entry has MONDRA_RETDATA_SLOTS
 * results, all allocated and empty (size 0, no messages) before collection;
 * the result of collector identifier n is retdata[n - 1].
 *
 * Everything here is owned by the program and lives from the end of
 * collection until the process ends or restarts.  Single-threaded.
 */
#ifndef MONDRA_DATA_H
#define MONDRA_DATA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Limits, each named once. */
#define MONDRA_MAX_NODES          8   /* nodes of a cluster */
#define MONDRA_RETDATA_SLOTS      75  /* result slots of a node (COLLECTOR_LAST) */
#define MONDRA_MSG_PARAMETERS     4   /* parameters of one collector message */
#define MONDRA_COLLECTOR_ERRORS   10  /* errors one collector result keeps */
#define MONDRA_NODE_NAME_WIDTH    33  /* a node name and its NUL */

/* A message number of set 4 and its built-in text, which is the message. */
typedef struct msg_catalog_entry {
    int msg_id;
    const char *message;
} msg_catalog_entry;

/* One message a node reported while running a collector. */
typedef struct mondra_collect_message {
    int msgcat_id;       /* catalogue number of set 4 */
    int size;            /* length of message */
    int nParameters;     /* 0 .. MONDRA_MSG_PARAMETERS */
    char *message;       /* the text, a format when nParameters > 0 */
    char *parameter[MONDRA_MSG_PARAMETERS];
} mondra_collect_message;

/* One collector's result on one node. */
typedef struct data {
    char *data_p;                     /* raw bytes, lines separated by '\n' */
    mondra_collect_message **errors;  /* nErrors entries */
    mondra_collect_message **warnings;/* nWarnings entries */
    int nErrors;
    int nWarnings;
    unsigned int size;                /* bytes in data_p; 0: no data */
    unsigned int error;               /* storing the result failed, or the
                                         node reported an error for it */
} data;

/* One reached node of a run. */
typedef struct node_data {
    char *nodename;                         /* allocated copy */
    data *retdata[MONDRA_RETDATA_SLOTS];    /* slot n-1: collector n */
    int terminate;   /* 1: reading the node's response failed (ends the run) */
    int thread_id;   /* always 0 */
    int sock;        /* the node's collection connection */
    int comm_error;  /* 1: request not sent or response incomplete */
    int service;     /* 0; not read */
    int completed;   /* 0; not read */
} node_data;

/* The single argument of every check. */
typedef struct global_data {
    int number_of_nodes;    /* reached nodes */
    node_data **nodedata;   /* number_of_nodes entry pointers */
} global_data;

/*
 * The run's record.  A C++ variable cannot share the name of its type, so
 * the record the system calls `global_data` is mondra_gd.
 */
extern global_data mondra_gd;

/*
 * One collector result as it travels from a node (remote role).  A function
 * collector fills data (malloc'ed) and size, and adds errors only through
 * mondra_collector_error (mondra_services.h); errors has room for
 * MONDRA_COLLECTOR_ERRORS entries.
 */
typedef struct xml_MondraData {
    int index;                 /* collector identifier */
    char *file;
    char *description;
    int size;
    char *data;
    int nWarnings;
    int nErrors;
    mondra_collect_message **errors;
    mondra_collect_message **warnings;
} xml_MondraData;

/*
 * A new empty node entry for `name` with all its result slots allocated and
 * empty; NULL when memory is short.  Freed with mondra_free_node_data.
 */
node_data *mondra_new_node_data(const char *name);
void mondra_free_node_data(node_data *node);

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_DATA_H */
