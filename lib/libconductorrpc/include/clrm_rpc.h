/*
 * libconductorrpc: client of the cluster manager's resource-group
 * information RPC (ONC RPC program 200012 over UDP).
 *
 * Version 3 procedure 8 answers the state record of one resource group;
 * version 2 procedure 1 answers the names of the active nodes (its client
 * lives with bundlestate_show).  On the wire (XDR, big-endian 4-byte units):
 *
 *   procedure 8 arguments (136 bytes): 1 (a request follows), cksum,
 *     resource_group as 32 units of one character each
 *   procedure 8 result: error_code; when 0: 1 (a value follows),
 *     VALUE_len (at most 8191), the bytes padded to 4
 *
 * Calls: one at a time (clrm_get_rginfo_3 keeps its result in static
 * storage, in the manner of generated client stubs).
 */
#ifndef CLRM_RPC_H
#define CLRM_RPC_H

#include <netinet/in.h>
#include <rpc/rpc.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLRM_PROG              200012
#define CLRM_VERS              3      /* resource-group information */
#define CLRM_GET_RGINFO        8
#define CLRM_NODES_VERS        2      /* active nodes */
#define CLRM_GET_ACTIVE_NODES  1

#define CLRM_RG_NAME_LEN       32     /* resource_group: no terminator when full */
#define CLRM_VALUE_MAX         8191   /* longest value a result may carry */
#define CLRM_CALL_TIMEOUT      25     /* seconds, total, of procedure 8 */
#define CLRM_HOST_UNREACHABLE  113    /* errno when no manager answers */
#define CLRM_RGINFO_SIZE       42656  /* the result record, a clrm_rginfo */

enum conductord_errors {
    E_STORAGE = 6001,   /* no result record, or no memory */
    E_CHKSUM = 6002,
    E_HOSTNAME = 6003,
    E_ARGS = 6004,      /* no group name */
    E_NOMATCH = 6005
};

typedef struct CLRM_GET_RGINFO_RPC {
    u_int cksum;
    char resource_group[CLRM_RG_NAME_LEN];
} CLRM_GET_RGINFO_RPC;
typedef CLRM_GET_RGINFO_RPC *pCLRM_GET_RGINFO_RPC;

typedef struct VALUE {
    u_int VALUE_len;
    char *VALUE_val;
} VALUE;

typedef struct CLRM_RGINFO_RES {
    int error_code;
    VALUE *rginfo;      /* only when error_code is 0 */
} CLRM_RGINFO_RES;

/* The result of version 2 procedure 1: the names of the nodes on which
 * cluster services are active, empty strings for the remaining places. */
#define CLRM_ACTIVE_NODES      2049
#define CLRM_ACTIVE_NAME_MAX   64
typedef struct ACTVnodes {
    char *actv_nodes[CLRM_ACTIVE_NODES];
} ACTVnodes;
bool_t xdr_ACTVnodes(XDR *xdrs, ACTVnodes *objp);

bool_t xdr_VALUE(XDR *xdrs, VALUE *objp);
bool_t xdr_CLRM_GET_RGINFO_RPC(XDR *xdrs, CLRM_GET_RGINFO_RPC *objp);
bool_t xdr_pCLRM_GET_RGINFO_RPC(XDR *xdrs, pCLRM_GET_RGINFO_RPC *objp);
bool_t xdr_CLRM_RGINFO_RES(XDR *xdrs, CLRM_RGINFO_RES *objp);

/* The checksum of the group name: bytes as unsigned values, byte i weighted
 * 8 when i is a multiple of 3, else 2; 0 for len <= 0. */
u_int clrm_cksum(const char *bytes, int len);

/*
 * Whom the client calls.  A local user may register program 200012 with a
 * host's port mapper as well as the manager can; rpcbind keeps the owner of
 * each registration, "superuser" for one that uid 0 made (through its local
 * socket, where it sees the caller's uid).  So the client asks the port
 * mapper for its whole list (RPCBPROC_DUMP, version 3) and calls the port of
 * the entry of netid "udp" for the program and version whose owner is
 * "superuser", at the host's own address; a host with no such entry has no
 * manager to call, whatever else is registered there.
 */
#define CLRM_ROOT_OWNER        "superuser"
#define CLRM_RPCBIND_PORT      111
#define CLRM_RPCBIND_TIMEOUT   5      /* seconds, total, of the list call */
#define CLRM_RETRY_SECONDS     15     /* UDP retry interval of procedure 8 */

/* The UDP port of the superuser's registration of prog/vers at the port
 * mapper on addr, in host byte order; 0 when there is none (no answer, no
 * such entry, or an entry of another owner only). */
unsigned short clrm_root_port(struct in_addr addr, u_long prog, u_long vers);

/* A UDP client of program 200012 version vers at addr, on the port of the
 * superuser's registration, with retry interval `wait`; NULL when there is
 * no such registration or no client can be made. */
CLIENT *clrm_root_client(struct in_addr addr, u_long vers, struct timeval wait);

/* The client of version 3 at host (a name or dotted address, its first IPv4
 * address), on the superuser's registration only: a client, or NULL. */
CLIENT *clrm_clnt_create(const char *host);

/* Calls procedure 8; the address of the stub's static result, or NULL when
 * the call fails.  The caller releases what decoding allocated with
 * clnt_freeres(clnt, xdr_CLRM_RGINFO_RES, result). */
CLRM_RGINFO_RES *clrm_get_rginfo_3(pCLRM_GET_RGINFO_RPC *argp, CLIENT *clnt);

/*
 * The state record of group `name` from the manager on `host` (a name or a
 * dotted address): the value's bytes, never more than the 42656 bytes of a
 * clrm_rginfo, are copied to the start of `result` (a clrm_rginfo), whose
 * other bytes stay as the caller set them.  0, or -1 with errno set:
 * E_ARGS for no name, E_STORAGE for no record or no memory, 113 when the
 * manager cannot be reached or its answer not decoded, else the manager's
 * error_code.  Releases request, result and client on every path.
 */
int clrm_host_get_rginfo(const char *host, const char *name, void *result);
/* The same with host "localhost". */
int clrm_get_rginfo(const char *name, void *result);

#ifdef __cplusplus
}
#endif

#endif /* CLRM_RPC_H */
