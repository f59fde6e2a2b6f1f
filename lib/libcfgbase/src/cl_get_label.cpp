// Node addresses, service-label owners and the own-address test.
#include "cl_get_label.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cfgbase_internal.h"
#include "cl_icmp_probe.h"
#include "cl_msgcat.h"
#include "cl_objects.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "dbprint.h"

using cfgbase::Fd;

namespace {

// The text argument is what catgets returns when the catalogue or the message is missing.
const char *msg1(int number, const char *text) {
    return catgets(get_catd(CL_UTILITIES_CAT), 1, number, text);
}

// The lists of one network of a node that an address look-up takes.
enum class AddrLists { Boot, BootStandbyPersistent };

void free_addr(unsigned long *a) { std::free(a); }

// Collects the node's configured addresses from the parsed configuration, then probes them. The
// caller frees the returned array, and *count is the number ping_icmpsafe reports, not the number
// collected. An invalid or unknown name, an empty collection and no answer all give null with
// *count 0.
unsigned long *lookup(char *nodename, int *count, AddrLists which) {
    int dummy = 0;
    if (count == nullptr) count = &dummy;
    int size = CL_ADDR_CHUNK;
    auto *addrs = static_cast<unsigned long *>(std::malloc(sizeof(unsigned long) * size));
    if (addrs == nullptr) return nullptr;
    *count = 0;
    if (nodename == nullptr || cl_name_invalid(nodename) != 0) {
        free_addr(addrs);
        return nullptr;
    }
    CDnode *cd = parse_cf();
    if (cd == nullptr) {
        free_addr(addrs);
        return nullptr;
    }
    // An index outside 0..cd_nnodes-1 means the name is unknown; the test must come before cd_md
    // is indexed.
    int idx = name_to_index(nodename, cd);
    if (idx < 0 || idx >= cd->cd_nnodes) {
        dbprintf(0, msg1(99, "ERROR: Invalid node name %s.\n"), nodename);
        free_addr(addrs);
        return nullptr;
    }
    const MDnode &md = cd->cd_md[idx];
    int n = 0;
    // Returns false only when memory runs out; a missing list counts as success. The captures are
    // references, so an array moved by one call is seen by the next and by the cleanup code.
    auto take = [&](IFSnode *const *heads, int net) -> bool {
        if (heads == nullptr) return true;
        for (const IFSnode *ifs = heads[net]; ifs != nullptr; ifs = ifs->ifs_next) {
            if (ifs->ifs_addrtype != 0) continue;
            // Grows just before the write that would not fit. A failed realloc leaves the old
            // block valid, so addrs is replaced only on success and the caller of take can still
            // free it.
            if (n == size) {
                unsigned long *grown = realloc_addr(addrs, size);
                if (grown == nullptr) return false;
                addrs = grown;
                size += CL_ADDR_CHUNK;
            }
            addrs[n++] = ::inet_addr(ifs->ifs_addr);
        }
        return true;
    };
    // Fixes the order of the addresses: network by network, and within one network boot, then
    // standby, then persistent.
    for (int net = 0; net < md.md_nnets; ++net) {
        bool ok = take(md.md_boot_ifs, net);
        if (ok && which == AddrLists::BootStandbyPersistent)
            ok = take(md.md_stby_ifs, net) && take(md.md_persistent_ifs, net);
        if (!ok) {
            free_addr(addrs);
            return nullptr;
        }
    }
    if (n == 0) {
        free_addr(addrs);
        return nullptr;
    }
    int answered = ping_icmpsafe(addrs, n);
    if (answered <= 0) {
        free_addr(addrs);
        return nullptr;
    }
    *count = answered;
    return addrs;
}

}  // namespace

extern "C" {

// The size argument is the present number of entries, not the wanted one: the new block holds size
// + CL_ADDR_CHUNK. On null the old block still belongs to the caller; a null addr gives a fresh
// block.
unsigned long *realloc_addr(unsigned long *addr, int size) {
    if (size < 0) return nullptr;
    size_t entries = static_cast<size_t>(size) + CL_ADDR_CHUNK;
    return static_cast<unsigned long *>(std::realloc(addr, entries * sizeof(unsigned long)));
}

unsigned long *get_addrs(char *nodename, int *count) {
    return lookup(nodename, count, AddrLists::Boot);
}

unsigned long *get_node_addrs(char *nodename, int *count) {
    return lookup(nodename, count, AddrLists::BootStandbyPersistent);
}

// Lists the nodes whose service interfaces carry the label, or, for a null or empty label, each
// node with a service or boot interface once. The caller frees each name and the array. When
// nothing matches, *num is 0 but *names is still an allocated array.
void get_nodename(char *label, char ***names, int *num) {
    int dummy_num = 0;
    char **dummy_names = nullptr;
    if (num == nullptr) num = &dummy_num;
    if (names == nullptr) names = &dummy_names;
    *num = 0;
    *names = nullptr;
    CDnode *cd = parse_cf();
    if (cd == nullptr || cd->cd_nnodes <= 0) return;
    auto **out = static_cast<char **>(std::calloc(cd->cd_nnodes, sizeof(char *)));
    if (out == nullptr) return;
    int n = 0;
    bool any = label == nullptr || label[0] == '\0';
    for (int i = 0; i < cd->cd_nnodes; ++i) {
        const MDnode &md = cd->cd_md[i];
        int hits = 0;
        for (int net = 0; net < md.md_nnets; ++net) {
            if (any) {
                if ((md.md_svc_ifs != nullptr && md.md_svc_ifs[net] != nullptr) ||
                    (md.md_boot_ifs != nullptr && md.md_boot_ifs[net] != nullptr)) {
                    hits = 1;
                    break;
                }
                continue;
            }
            // Without service lists no network of this node can match, so the remaining networks
            // are not visited.
            if (md.md_svc_ifs == nullptr) break;
            for (const IFSnode *ifs = md.md_svc_ifs[net]; ifs != nullptr; ifs = ifs->ifs_next)
                if (std::strcmp(ifs->ifs_name, label) == 0) {
                    ++hits;
                    break;
                }
        }
        // A node that carries the label on several networks is named once
        // per network, as the callers count it.
        for (int h = 0; h < hits; ++h) {
            char *copy = ::strdup(md.md_name);
            if (copy == nullptr) continue;
            out[n++] = copy;
            if (n == cd->cd_nnodes) break;
        }
        if (n == cd->cd_nnodes) break;
    }
    *names = out;
    *num = n;
}

}  // extern "C"

namespace {

// Shared by set_cdnode and get_cdnode without a lock. The separate flag g_parsed records that a
// value was set, even when that value was null.
CDnode *g_cd_nodes = nullptr;
int g_parsed = 0;

}  // namespace

extern "C" {

// The first call wins and later ones are ignored. Only the pointer is kept, so the configuration
// must outlive every use through get_cdnode.
void set_cdnode(CDnode *cd) {
    if (g_parsed != 0) return;
    g_cd_nodes = cd;
    g_parsed = 1;
}

CDnode *get_cdnode(void) { return g_cd_nodes; }

int addr_is_up(char *addr) {
    if (addr == nullptr) return 0;
    Fd sock(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!sock.ok()) return 0;
    // Bounds the interfaces examined: 220 entries where a struct ifreq takes 40 bytes. The ioctl
    // replaces ifc_len with the bytes it filled, from which the entry count is taken.
    constexpr int kIfconfBytes = 8800;
    std::vector<char> buf(kIfconfBytes);
    struct ifconf ifc {};
    ifc.ifc_len = kIfconfBytes;
    ifc.ifc_buf = buf.data();
    if (::ioctl(sock.get(), SIOCGIFCONF, &ifc) != 0) return 0;
    int entries = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
    const auto *req = reinterpret_cast<const struct ifreq *>(buf.data());
    for (int i = 0; i < entries; ++i) {
        if (req[i].ifr_addr.sa_family != AF_INET) continue;
        // Copied out instead of read through a cast pointer, which avoids relying on the alignment
        // and type of the ifreq member.
        struct sockaddr_in sin;
        std::memcpy(&sin, &req[i].ifr_addr, sizeof sin);
        char text[INET_ADDRSTRLEN] = "";
        if (::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text) == nullptr) continue;
        if (std::strcmp(text, addr) == 0) return 1;
    }
    return 0;
}

}  // extern "C"
