// Client of the resource-group information RPC: procedure 8 of version 3.
#include "clrm_rpc.h"

#include <netdb.h>
#include <rpc/rpcb_prot.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Fetches one resource group's state record from a cluster manager over UDP. A request is built
// with its checksum, the host name is resolved, and the port is taken from the port mapper's list
// only if the superuser registered it; the call then goes straight to that port. The xdr_ routines
// serve both directions, and the same routines walk the result again to release it. The decoded
// answer sits in static storage until its bytes are copied to the caller's record, so calls must
// not overlap.
const timeval kCallTimeout = {CLRM_CALL_TIMEOUT, 0};

// The port mapper's list may be long: room for a whole UDP datagram.
constexpr u_int kListBytes = 65000;

// The port of a universal address of the IPv4 family, "h1.h2.h3.h4.p1.p2";
// 0 for any other text.
unsigned short uaddr_port(const char *uaddr) {
    if (uaddr == nullptr) return 0;
    unsigned parts[6];
    int used = 0;
    // %n is not counted among the six conversions; it records where parsing stopped, so trailing
    // text is refused. The last two numbers are the port's high and low byte: "127.0.0.1.3.232"
    // gives 3 * 256 + 232 = 1000.
    if (std::sscanf(uaddr, "%u.%u.%u.%u.%u.%u%n", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5],
                    &used) != 6 ||
        uaddr[used] != '\0' || parts[4] > 255 || parts[5] > 255)
        return 0;
    return static_cast<unsigned short>(parts[4] << 8 | parts[5]);
}

}  // namespace

extern "C" {

bool_t xdr_ACTVnodes(XDR *xdrs, ACTVnodes *objp) {
    // The array has a fixed size, so no count travels on the wire; an empty name still takes its
    // length unit.
    for (int i = 0; i < CLRM_ACTIVE_NODES; ++i)
        if (!xdr_string(xdrs, &objp->actv_nodes[i], CLRM_ACTIVE_NAME_MAX)) return FALSE;
    return TRUE;
}

bool_t xdr_VALUE(XDR *xdrs, VALUE *objp) {
    return xdr_bytes(xdrs, &objp->VALUE_val, &objp->VALUE_len, CLRM_VALUE_MAX);
}

bool_t xdr_CLRM_GET_RGINFO_RPC(XDR *xdrs, CLRM_GET_RGINFO_RPC *objp) {
    if (!xdr_u_int(xdrs, &objp->cksum)) return FALSE;
    // A vector carries no length, and each character fills a 4-byte unit: 128 bytes for the name.
    return xdr_vector(xdrs, objp->resource_group, CLRM_RG_NAME_LEN, sizeof(char),
                      reinterpret_cast<xdrproc_t>(xdr_char));
}

bool_t xdr_pCLRM_GET_RGINFO_RPC(XDR *xdrs, pCLRM_GET_RGINFO_RPC *objp) {
    // Sends a presence flag ahead of the structure, which is why callers pass the address of their
    // request pointer.
    return xdr_pointer(xdrs, reinterpret_cast<char **>(objp), sizeof(CLRM_GET_RGINFO_RPC),
                       reinterpret_cast<xdrproc_t>(xdr_CLRM_GET_RGINFO_RPC));
}

bool_t xdr_CLRM_RGINFO_RES(XDR *xdrs, CLRM_RGINFO_RES *objp) {
    if (!xdr_int(xdrs, &objp->error_code)) return FALSE;
    // Nothing follows an error code, so rginfo keeps the null its caller put there, and the
    // releasing pass stops here too.
    if (objp->error_code != 0) return TRUE;
    return xdr_pointer(xdrs, reinterpret_cast<char **>(&objp->rginfo), sizeof(VALUE),
                       reinterpret_cast<xdrproc_t>(xdr_VALUE));
}

u_int clrm_cksum(const char *bytes, int len) {
    u_int sum = 0;
    // "abc" gives 97 * 8 + 98 * 2 + 99 * 2 = 1170. The unsigned cast keeps bytes above 127 from
    // being added as negative values.
    for (int i = 0; i < len; ++i)
        sum += static_cast<u_int>(static_cast<unsigned char>(bytes[i])) * (i % 3 == 0 ? 8u : 2u);
    return sum;
}

unsigned short clrm_root_port(in_addr addr, u_long prog, u_long vers) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(CLRM_RPCBIND_PORT);
    sin.sin_addr = addr;
    int sock = RPC_ANYSOCK;
    timeval wait = {CLRM_RPCBIND_TIMEOUT, 0};
    CLIENT *clnt = clntudp_bufcreate(&sin, RPCBPROG, RPCBVERS, wait, &sock, UDPMSGSIZE, kListBytes);
    if (clnt == nullptr) return 0;
    rpcblist_ptr list = nullptr;
    unsigned short port = 0;
    if (clnt_call(clnt, RPCBPROC_DUMP, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr,
                  reinterpret_cast<xdrproc_t>(xdr_rpcblist_ptr), reinterpret_cast<caddr_t>(&list),
                  wait) == RPC_SUCCESS) {
        // A matching entry whose address cannot be parsed yields 0, and the search goes on to the
        // next one.
        for (rpcblist *e = list; e != nullptr && port == 0; e = e->rpcb_next) {
            const rpcb &m = e->rpcb_map;
            if (m.r_prog != prog || m.r_vers != vers || m.r_netid == nullptr || std::strcmp(m.r_netid, "udp") != 0 ||
                m.r_owner == nullptr || std::strcmp(m.r_owner, CLRM_ROOT_OWNER) != 0)
                continue;
            port = uaddr_port(m.r_addr);
        }
    }
    // Runs after a failed call as well, to release entries decoded before the failure; the port
    // has been extracted by now, since r_addr belongs to the list.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpcblist_ptr), reinterpret_cast<char *>(&list));
    clnt_destroy(clnt);
    return port;
}

CLIENT *clrm_root_client(in_addr addr, u_long vers, timeval wait) {
    unsigned short port = clrm_root_port(addr, CLRM_PROG, vers);
    // Port 0 must not go further: clntudp_create would then ask the port mapper itself, bypassing
    // the owner check.
    if (port == 0) return nullptr;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);  // no second look-up: the port just checked
    sin.sin_addr = addr;
    int sock = RPC_ANYSOCK;
    return clntudp_create(&sin, CLRM_PROG, vers, wait, &sock);
}

CLIENT *clrm_clnt_create(const char *host) {
    if (host == nullptr) return nullptr;
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return nullptr;
    in_addr addr = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    // With 25 seconds in total, an unanswered request is sent once more, after 15.
    return clrm_root_client(addr, CLRM_VERS, timeval{CLRM_RETRY_SECONDS, 0});
}

CLRM_RGINFO_RES *clrm_get_rginfo_3(pCLRM_GET_RGINFO_RPC *argp, CLIENT *clnt) {
    static CLRM_RGINFO_RES clnt_res;
    // Null pointers make the decoder allocate the value itself rather than write through one left
    // from an earlier call.
    std::memset(&clnt_res, 0, sizeof clnt_res);
    if (clnt_call(clnt, CLRM_GET_RGINFO, reinterpret_cast<xdrproc_t>(xdr_pCLRM_GET_RGINFO_RPC),
                  reinterpret_cast<caddr_t>(argp), reinterpret_cast<xdrproc_t>(xdr_CLRM_RGINFO_RES),
                  reinterpret_cast<caddr_t>(&clnt_res), kCallTimeout) != RPC_SUCCESS)
        return nullptr;
    return &clnt_res;
}

int clrm_host_get_rginfo(const char *host, const char *name, void *result) {
    if (name == nullptr || *name == '\0') {
        errno = E_ARGS;
        return -1;
    }
    if (result == nullptr) {
        errno = E_STORAGE;
        return -1;
    }
    auto *request = static_cast<CLRM_GET_RGINFO_RPC *>(std::calloc(1, sizeof(CLRM_GET_RGINFO_RPC)));
    if (request == nullptr) {
        std::fprintf(stderr, "malloc() failed. (%s:%d)\n", __FILE__, __LINE__);
        errno = E_STORAGE;
        return -1;
    }
    // Full width without terminator; the rest stays NUL (calloc).
    std::memcpy(request->resource_group, name, strnlen(name, CLRM_RG_NAME_LEN));
    // Summed over the full width, but the NUL padding adds nothing, so the result equals that of
    // the name alone.
    request->cksum = clrm_cksum(request->resource_group, CLRM_RG_NAME_LEN);

    CLIENT *clnt = clrm_clnt_create(host);
    if (clnt == nullptr) {
        std::free(request);
        errno = CLRM_HOST_UNREACHABLE;
        return -1;
    }
    CLRM_RGINFO_RES *res = clrm_get_rginfo_3(&request, clnt);
    if (res == nullptr) {
        rpc_err err;
        clnt_geterr(clnt, &err);
        std::free(request);
        clnt_destroy(clnt);
        // Set last, because the releasing calls above may change errno.
        errno = CLRM_HOST_UNREACHABLE;
        return -1;
    }
    // The outcome is kept in locals until everything is released. An answer with error code 0 but
    // no value returns 0 and leaves the caller's record untouched.
    int rc = 0, err = 0;
    if (res->error_code != 0) {
        rc = -1;
        err = res->error_code;
    } else if (res->rginfo != nullptr && res->rginfo->VALUE_val != nullptr) {
        // The value is the start of the caller's record, taken as it came.
        u_int n = res->rginfo->VALUE_len;
        if (n > CLRM_RGINFO_SIZE) n = CLRM_RGINFO_SIZE;
        std::memcpy(result, res->rginfo->VALUE_val, n);
    }
    // Needs the live client and must follow the copy, as it frees the bytes VALUE_val points to.
    clnt_freeres(clnt, reinterpret_cast<xdrproc_t>(xdr_CLRM_RGINFO_RES), reinterpret_cast<caddr_t>(res));
    clnt_destroy(clnt);
    std::free(request);
    if (rc != 0) errno = err;
    return rc;
}

int clrm_get_rginfo(const char *name, void *result) {
    return clrm_host_get_rginfo("localhost", name, result);
}

}  // extern "C"
