// Client of the resource-group information RPC: procedure 8 of version 3.
#include "clrm_rpc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const timeval kCallTimeout = {CLRM_CALL_TIMEOUT, 0};

}  // namespace

extern "C" {

bool_t xdr_ACTVnodes(XDR *xdrs, ACTVnodes *objp) {
    for (int i = 0; i < CLRM_ACTIVE_NODES; ++i)
        if (!xdr_string(xdrs, &objp->actv_nodes[i], CLRM_ACTIVE_NAME_MAX)) return FALSE;
    return TRUE;
}

bool_t xdr_VALUE(XDR *xdrs, VALUE *objp) {
    return xdr_bytes(xdrs, &objp->VALUE_val, &objp->VALUE_len, CLRM_VALUE_MAX);
}

bool_t xdr_CLRM_GET_RGINFO_RPC(XDR *xdrs, CLRM_GET_RGINFO_RPC *objp) {
    if (!xdr_u_int(xdrs, &objp->cksum)) return FALSE;
    return xdr_vector(xdrs, objp->resource_group, CLRM_RG_NAME_LEN, sizeof(char),
                      reinterpret_cast<xdrproc_t>(xdr_char));
}

bool_t xdr_pCLRM_GET_RGINFO_RPC(XDR *xdrs, pCLRM_GET_RGINFO_RPC *objp) {
    return xdr_pointer(xdrs, reinterpret_cast<char **>(objp), sizeof(CLRM_GET_RGINFO_RPC),
                       reinterpret_cast<xdrproc_t>(xdr_CLRM_GET_RGINFO_RPC));
}

bool_t xdr_CLRM_RGINFO_RES(XDR *xdrs, CLRM_RGINFO_RES *objp) {
    if (!xdr_int(xdrs, &objp->error_code)) return FALSE;
    if (objp->error_code != 0) return TRUE;
    return xdr_pointer(xdrs, reinterpret_cast<char **>(&objp->rginfo), sizeof(VALUE),
                       reinterpret_cast<xdrproc_t>(xdr_VALUE));
}

u_int clrm_cksum(const char *bytes, int len) {
    u_int sum = 0;
    for (int i = 0; i < len; ++i)
        sum += static_cast<u_int>(static_cast<unsigned char>(bytes[i])) * (i % 3 == 0 ? 8u : 2u);
    return sum;
}

CLIENT *clrm_clnt_create(const char *host) {
    return clnt_create(host, CLRM_PROG, CLRM_VERS, "udp");
}

CLRM_RGINFO_RES *clrm_get_rginfo_3(pCLRM_GET_RGINFO_RPC *argp, CLIENT *clnt) {
    static CLRM_RGINFO_RES clnt_res;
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
        errno = CLRM_HOST_UNREACHABLE;
        return -1;
    }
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
