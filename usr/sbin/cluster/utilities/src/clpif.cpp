// The interface iteration (clpif.h).
#include "clpif.h"

#include <cstdio>
#include <cstring>

#include "clcmd.h"
#include "clreadcf.h"

namespace clpif {

// The count is taken from node 0 alone and stands for the whole cluster in advance(). A null cd,
// no nodes or no node table gives 0, which ends a walk before it starts.
int network_count(const CDnode *cd) {
    if (cd == nullptr || cd->cd_nnodes <= 0 || cd->cd_md == nullptr) return 0;
    return cd->cd_md[0].md_nnets;
}

// Null has two meanings: an argument out of range, which also prints the error, and a network
// without an interface of that type, which is silent. The network is checked against this node's
// own md_nnets.
IFSnode *getPIFlist(const CDnode *cd, int node, int network, int ifaceType) {
    if (cd == nullptr || node < 0 || node >= cd->cd_nnodes || network < 0 || network >= cd->cd_md[node].md_nnets ||
        ifaceType < kBoot || ifaceType > kPersistent) {
        std::fputs("getPIFlist: program error!\n", stderr);
        return nullptr;
    }
    const MDnode &md = cd->cd_md[node];
    IFSnode **heads = ifaceType == kBoot      ? md.md_boot_ifs
                      : ifaceType == kService ? md.md_svc_ifs
                      : ifaceType == kStandby ? md.md_stby_ifs
                                              : md.md_persistent_ifs;
    return heads != nullptr ? heads[network] : nullptr;
}

const char *network_name(char **nets, int count, int j) {
    if (nets == nullptr || j < 0 || j >= count || nets[j] == nullptr) return "";
    return nets[j];
}

const char *node_name(CDnode *cd, int i) {
    const char *n = index_to_name(i, cd);
    return n != nullptr ? n : "";
}

const HA_Network *find_network(const CDnode *cd, const char *name) {
    for (const HA_Network *n = cd != nullptr ? cd->list_of_networks : nullptr; n != nullptr; n = n->next)
        if (std::strcmp(n->name, name) == 0) return n;
    return nullptr;
}

// A node a with service label s1 and standby label b1 comes out as ":a:s1:b1::"; service labels go
// before standby ones.
void print_node_labels(CDnode *cd, int i, int j) {
    clcmd::printf_shown(":%s", node_name(cd, i));
    for (int type : {kService, kStandby})
        for (const IFSnode *f = getPIFlist(cd, i, j, type); f != nullptr; f = f->ifs_next)
            clcmd::printf_shown(":%s", f->ifs_name);
    std::printf("::");
}

namespace {
// From position c (its interface used up), the next position with a list
// head, or a cursor with valid 0.
nodeTypeAndPIF advance(const CDnode *cd, nodeTypeAndPIF c) {
    const int nets = network_count(cd);
    const int nodes = cd != nullptr ? cd->cd_nnodes : 0;
    for (;;) {
        // Steps like an odometer: the network turns fastest, then the interface type, then the
        // node. With 2 networks, network 1 of kBoot is followed by network 0 of the next type.
        if (++c.network >= nets) {
            c.network = 0;
            if (++c.ifaceType > kPersistent) {
                c.ifaceType = kBoot;
                ++c.node;
            }
        }
        if (c.node >= nodes || nets == 0) return nodeTypeAndPIF{};
        c.pif = getPIFlist(cd, c.node, c.network, c.ifaceType);
        if (c.pif != nullptr) {
            c.valid = 1;
            return c;
        }
    }
}
}  // namespace

nodeTypeAndPIF getFirstPIF(const CDnode *cd) {
    nodeTypeAndPIF c;
    if (cd == nullptr || cd->cd_nnodes <= 0 || network_count(cd) <= 0) return c;
    // The first position is looked at here because advance() steps before it looks and would pass
    // over it.
    c.pif = getPIFlist(cd, 0, 0, kBoot);
    if (c.pif != nullptr) {
        c.valid = 1;
        return c;
    }
    return advance(cd, c);
}

nodeTypeAndPIF getNextPIF(const CDnode *cd, const nodeTypeAndPIF &cursor) {
    if (!cursor.valid) return nodeTypeAndPIF{};
    if (cursor.pif != nullptr && cursor.pif->ifs_next != nullptr) {
        nodeTypeAndPIF c = cursor;
        c.pif = cursor.pif->ifs_next;
        return c;
    }
    return advance(cd, cursor);
}

// Each entry keeps a pointer into the lists of cd, so the table can be used only as long as cd
// lives.
pifTable collectPIFs(const CDnode *cd) {
    pifTable t;
    for (nodeTypeAndPIF c = getFirstPIF(cd); c.valid; c = getNextPIF(cd, c)) t.base.push_back(c);
    t.npifs = static_cast<int>(t.base.size());
    return t;
}

}  // namespace clpif
