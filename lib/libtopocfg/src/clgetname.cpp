// Node look-ups on a definition, the local node name, netmask helpers and
// the attribute conversions.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "clreadcf.h"
#include "clreadcf_internal.h"

namespace {

using cldef::text;

// Constant texts of the conversions (arrays, so the C signatures can hand
// out char * without casting away const).
char kPublic[] = "public";
char kPrivate[] = "private";
char kSerial[] = "serial";
char kService[] = "service";
char kStandby[] = "standby";
char kBoot[] = "boot";
char kShared[] = "shared";

// Bits outside this mask are dropped before clattr_to_iftype compares, so they cannot spoil a
// match.
constexpr unsigned char kFunctionMask = IFS_ATTR_SERVICE | IFS_ATTR_STANDBY | IFS_ATTR_BOOT | IFS_ATTR_SHARED;

// The cluster object get_local_nodename last read.
ORVEXcluster local_cluster;

// The look-up on a definition loaded for it and released again; -1 (after
// a line on standard output) unless the load is clean.
template <typename F>
int with_fresh_definition(const char *who, F &&lookup) {
    CDnode *cd = nullptr;
    char **net = nullptr;
    int rc = parse_config_file(&cd, &net);
    int result = -1;
    // A cluster without nodes loads as CL_LOAD_NO_NODES, so it also ends in the message and -1
    // although cd was filled in.
    if (rc != CL_LOAD_OK)
        std::printf("%s(): Cannot get cluster information.\n", who);
    else
        result = lookup(*cd);
    // Needed after a failed load too: when no cluster is stored, parse_config_file returns -1 but
    // leaves an allocated placeholder in cd.
    cl_release_definition(cd, net);
    return result;
}

}  // namespace

extern "C" {

char *get_local_nodename(void) {
    if (!cldef::select_repository()) return nullptr;
    ORVEXcluster first{};
    void *got = vyr_get_first(&ORVEXcluster_CLASS, "", &first);
    // Both failure values leave before local_cluster is assigned, so a name handed out earlier
    // stays intact.
    if (got == nullptr || got == reinterpret_cast<void *>(-1)) return nullptr;
    local_cluster = first;
    local_cluster.nodename[sizeof local_cluster.nodename - 1] = '\0';
    // Points into local_cluster: the caller must not free it, and the next successful call
    // overwrites it.
    return local_cluster.nodename;
}

char *index_to_name(int i, CDnode *cdnode) {
    if (cdnode == nullptr || i < 0 || i >= cdnode->cd_nnodes) return nullptr;
    return cdnode->cd_md[i].md_name;
}

// A miss or a null name gives cd_nnodes, one past the last index: with three nodes, 3. Callers
// must compare with the count, not with -1.
int name_to_index(const char *name, CDnode *cdnode) {
    if (cdnode == nullptr) return 0;
    if (name == nullptr) return cdnode->cd_nnodes;
    std::string_view wanted(name);
    for (int i = 0; i < cdnode->cd_nnodes; ++i)
        if (text(cdnode->cd_md[i].md_name) == wanted) return i;
    return cdnode->cd_nnodes;
}

// Searches the definition cached by parse_cf, so later changes stay unseen until freecdnode drops
// it. The miss value of name_to_index becomes -1 here.
int nametoindex(const char *nodename) {
    if (nodename == nullptr) return -1;
    CDnode *cd = parse_cf();
    if (cd == nullptr) return -1;
    int i = name_to_index(nodename, cd);
    return i < cd->cd_nnodes ? i : -1;
}

// Indexes follow the loader's sorting by node name, so adding a node can shift them; node ids are
// stored values.
int index_to_nodeid(int index) {
    return with_fresh_definition("index_to_nodeid", [index](const CDnode &cd) {
        return (index >= 0 && index < cd.cd_nnodes) ? cd.cd_md[index].md_node_id : -1;
    });
}

int nodeid_to_index(int nodeid) {
    return with_fresh_definition("nodeid_to_index", [nodeid](const CDnode &cd) {
        for (int i = 0; i < cd.cd_nnodes; ++i)
            if (cd.cd_md[i].md_node_id == nodeid) return i;
        return -1;
    });
}

int getMaskLength(uint32_t netmask) {
    uint32_t mask = ntohl(netmask);
    int length = 0;
    while (length < 32 && (mask & (0x80000000u >> length)) != 0) ++length;
    return length;
}

char *getSubnet(uint32_t inet_addr, uint32_t netmask) {
    constexpr std::size_t kRoom = 20;  // "255.255.255.255/32" and the NUL
    in_addr subnet{};
    subnet.s_addr = inet_addr & netmask;
    char dotted[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &subnet, dotted, sizeof dotted) == nullptr) return nullptr;
    auto out = static_cast<char *>(std::malloc(kRoom));
    if (out != nullptr) std::snprintf(out, kRoom, "%s/%d", dotted, getMaskLength(netmask));
    return out;
}

// The result is a static array, not to be freed or changed.
char *clattr_to_nettype(unsigned char attr) {
    switch (attr & IFS_ATTR_NETTYPE) {
    case IFS_ATTR_PUBLIC: return kPublic;
    case IFS_ATTR_PRIVATE: return kPrivate;
    case IFS_ATTR_SERIAL: return kSerial;
    default: return nullptr;
    }
}

unsigned char clnettype_to_attr(const char *nettype) {
    return nettype == nullptr ? 0 : cldef::nettype_bits(nettype);
}

char *clattr_to_iftype(unsigned char attr) {
    // Whole combinations are compared: service with shared gives "shared", while shared alone or
    // boot with service gives nullptr.
    switch (attr & kFunctionMask) {
    case IFS_ATTR_SERVICE: return kService;
    case IFS_ATTR_STANDBY: return kStandby;
    case IFS_ATTR_BOOT: return kBoot;
    case IFS_ATTR_SERVICE | IFS_ATTR_SHARED: return kShared;
    default: return nullptr;
    }
}

unsigned char cliftype_to_attr(const char *iftype) {
    return iftype == nullptr ? 0 : cldef::iftype_bits(iftype);
}

}  // extern "C"
