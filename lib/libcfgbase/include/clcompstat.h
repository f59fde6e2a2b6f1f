/*
 * Component states: the record in which the cluster manager reports every
 * node, network, interface label and resource group (the answer to IPC
 * request 9), the words of its state numbers, and its text form.
 *
 * The record travels as raw bytes in the host byte order of the answering
 * node; text fields are NUL-terminated within their width.  Counts from the
 * record are clipped to their arrays before use.
 */
#ifndef CL_CLCOMPSTAT_H
#define CL_CLCOMPSTAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CS_NAME_LEN     33
#define CS_MAX_NODES    8
#define CS_MAX_NETWORKS 8
#define CS_MAX_IFS      64
#define CS_MAX_RGS      16

#define CS_NODE_UP      1 /* nodeState.state of a node that is up */

typedef struct interfaceState {  /* 76 bytes */
    char label[CS_NAME_LEN];     /*  0 */
    int32_t state;               /* 36 */
    char address[CS_NAME_LEN];   /* 40 */
} interfaceState;

typedef struct rgState {         /* 76 bytes */
    char name[CS_NAME_LEN];      /*  0 */
    int32_t state;               /* 36 */
    char strstate[CS_NAME_LEN];  /* 40 */
} rgState;

typedef struct networkState {    /* 4908 bytes */
    char name[CS_NAME_LEN];      /*  0 */
    int32_t state;               /* 36 */
    int32_t ifscount;            /* 40 */
    interfaceState ifs[CS_MAX_IFS]; /* 44 */
} networkState;

typedef struct nodeState {       /* 40528 bytes */
    char name[CS_NAME_LEN];      /*     0 */
    int32_t state;               /*    36 */
    networkState localnetwork[CS_MAX_NETWORKS]; /* 40 */
    int32_t networkcount;        /* 39304 */
    rgState rg[CS_MAX_RGS];      /* 39308 */
    int32_t rgcount;             /* 40524 */
} nodeState;

typedef struct componentsState { /* 324228 bytes */
    nodeState node[CS_MAX_NODES]; /*      0 */
    int32_t nodecount;            /* 324224 */
} componentsState;

#ifdef __cplusplus
static_assert(sizeof(interfaceState) == 76 && offsetof(interfaceState, state) == 36 &&
              offsetof(interfaceState, address) == 40, "interfaceState layout");
static_assert(sizeof(rgState) == 76 && offsetof(rgState, state) == 36 &&
              offsetof(rgState, strstate) == 40, "rgState layout");
static_assert(sizeof(networkState) == 4908 && offsetof(networkState, state) == 36 &&
              offsetof(networkState, ifscount) == 40 && offsetof(networkState, ifs) == 44,
              "networkState layout");
static_assert(sizeof(nodeState) == 40528 && offsetof(nodeState, state) == 36 &&
              offsetof(nodeState, localnetwork) == 40 &&
              offsetof(nodeState, networkcount) == 39304 && offsetof(nodeState, rg) == 39308 &&
              offsetof(nodeState, rgcount) == 40524, "nodeState layout");
static_assert(sizeof(componentsState) == 324228 &&
              offsetof(componentsState, nodecount) == 324224, "componentsState layout");
#endif

/* The word of a state number ("Invalid state" for numbers outside the
 * table); a constant text of the library, never freed. */
char *statestr(int state);

/* Prints the record on standard output: per node its "Node:" line and,
 * for a node that is up, its networks with their labels and its resource
 * groups. */
void dump_component_states(componentsState *cs);

/* Notes the call in the utility log and returns 0; *cs is not filled. */
int get_inactive_components(componentsState **cs);

#ifdef __cplusplus
}
#endif

#endif /* CL_CLCOMPSTAT_H */
