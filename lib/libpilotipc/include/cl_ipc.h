/*
 * Client of the cluster manager's IPC sockets.
 *
 * One request is a cl_ipc_header and `data_size` bytes of body on a fresh
 * stream connection; the answer is a cl_ipc_header and its body.  Requests
 * for another node are relayed through the local and far node
 * communication daemons (service IPC_NODELINKD); only the types marked
 * below may travel that way.
 *
 * Every read and write is bounded by the time-out of the time-out file
 * (read again for each request).  No shared state: each call opens and
 * closes its own socket, so calls may be made from several threads (the
 * node look-up uses the object database, which is not thread-safe itself).
 */
#ifndef CL_IPC_H
#define CL_IPC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Header of every request and every reply, 20 bytes in host byte order. */
typedef struct cl_ipc_header {
    uint32_t version;   /*  0: 1 in requests; not examined in replies */
    uint32_t type;      /*  4: cl_ipc_type */
    int32_t req_node;   /*  8: node id of the requesting node */
    int32_t result;     /* 12: 0 in requests; cl_ipc_error in replies */
    uint32_t data_size; /* 16: bytes of body that follow */
} cl_ipc_header;

#define CL_IPC_VERSION 1

typedef enum cl_ipc_type {
    CLIPC_GETACTIVENODES = 1,
    CLIPC_LSSVCS = 2,
    CLIPC_RGINFO = 3,
    CLIPC_RMUPDATE = 4,
    CLIPC_SETENVGRP = 5,
    CLIPC_RGPA = 6,
    CLIPC_RGACTIONINFO = 7,
    CLIPC_VT_API = 8,
    CLIPC_INACTIVECOMPONENTS = 9,
    CLIPC_SIMULATE_OP = 10
} cl_ipc_type;

typedef enum cl_ipc_error {
    CLIPC_ERR_OK = 0,
    CLIPC_ERR_FUNC = 1,
    CLIPC_ERR_INVALID = 2,
    CLIPC_ERR_VERSION = 3,
    CLIPC_ERR_CM = 4,
    CLIPC_ERR_COMD = 5,
    CLIPC_ERR_TOUT = 6,
    CLIPC_ERR_CMCON = 7,
    CLIPC_ERR_SYSTEM = 8,
    CLIPC_ERR_VYR = 9,
    CLIPC_ERR_NODE_UNKNOWN = 10,
    CLIPC_ERR_LOCAL_ONLY = 11,
    CLIPC_ERR_ST_INIT = 12
} cl_ipc_error;

#define CL_IPC_DEFAULT_TIMEOUT 120   /* seconds, without a time-out file */
#define CL_IPC_MAX_TIMEOUT     10000 /* seconds, the most the file may set */
#define CL_IPC_WRITE_CHUNK     32768 /* bytes a single write moves at most */

/*
 * The largest reply body accepted for a request type: a reply announcing
 * more fails with CLIPC_ERR_CMCON before anything is allocated.  The
 * component-state record (type 9) is 324228 bytes; the other bodies are
 * short lists and texts.
 */
#define CL_IPC_MAX_REPLY       (1024 * 1024)
size_t cl_ipc_max_reply(int type);

/* 1 when the request type may be relayed to another node. */
int cl_ipc_remote_ok(int type);

/*
 * One request on "/usr/kw/sbin/cluster/ha_ipc" of `node` (NULL: this
 * node).  Returns a cl_ipc_error code; 0 and the cluster manager's own
 * codes come from the reply.  *outsize receives the reply's data_size once
 * the reply header arrived (outsize must not be NULL); when that is not 0
 * and output is not NULL, *output receives a malloc'ed copy of the body,
 * which the caller frees.  Otherwise *output is left as it was.
 */
int cl_ipc(char *node, int type, void *input, int insize, void **output, int *outsize);

/* As cl_ipc, naming the requesting node's id (0: this node's). */
int cl_ipc_exec(int req_node_id, char *dest_node, int type, void *input, int insize,
                void **output, int *outsize);

/* One request on this node's "/usr/kw/sbin/cluster/ha_vt_ipc"; node unused. */
int cl_vt_ipc(char *node, int type, void *input, int insize, void **output, int *outsize);

/* The exchange itself, on socket_path for a local request. */
int _cl_ipc_exec(int req_node_id, char *dest_node, int type, void *input, int insize,
                 void **output, int *outsize, const char *socket_path);

/* Move exactly size bytes within timeout seconds: 1 done, 0 time-out,
 * -1 error or end of file. */
int cl_sock_read(int sock, void *buf, int size, int timeout);
int cl_sock_write(int sock, void *buf, int size, int timeout);

/* Seconds from the time-out file: 120 without a file or number, at most
 * 10000; 0 or below makes every exchange time out at once. */
int get_timeout(void);

/* node_id of the node's ORVEXnode row (object VERBOSE_LOGGING); 0 when
 * there is none. */
int get_node_id(char *node);

/* Prints the message of `result` for `node` (NULL: this node's name, else
 * "localhost") through log_error. */
void cl_ipc_perror(int result, char *node);

/* "Cluster IPC error: <text>" on standard error, flushed; the values of
 * %s and %c escaped as the catalogue's printer escapes them (cl_msgcat.h). */
void log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}

static_assert(sizeof(cl_ipc_header) == 20, "cl_ipc_header is 20 bytes");
static_assert(offsetof(cl_ipc_header, type) == 4, "type offset");
static_assert(offsetof(cl_ipc_header, req_node) == 8, "req_node offset");
static_assert(offsetof(cl_ipc_header, result) == 12, "result offset");
static_assert(offsetof(cl_ipc_header, data_size) == 16, "data_size offset");
#endif

#endif /* CL_IPC_H */
