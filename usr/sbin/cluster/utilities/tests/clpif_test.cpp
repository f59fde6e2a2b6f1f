// The interface iteration over a hand-built definition.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clpif.h"

namespace {

// Nodes with `nets` networks each; interfaces added per node, kind, network.
struct Def {
    // The raw pointers run from cd into md, from md into heads, and from heads to the nodes that
    // ifs owns. Copying a Def would leave the copy pointing into the original.
    CDnode cd{};
    std::vector<MDnode> md;
    // Indexed by node, then kind, then network; each element is the head of a linked list, null
    // when the list is empty.
    std::vector<std::array<std::vector<IFSnode *>, 4>> heads;
    // Each interface is allocated on its own, so its address holds when this vector grows; the
    // lists keep raw pointers to it.
    std::vector<std::unique_ptr<IFSnode>> ifs;

    // Both vectors get their final size here, before any pointer into them is taken; resizing them
    // later would leave those pointers dangling.
    Def(int nodes, int nets) : md(nodes), heads(nodes) {
        cd.cd_nnodes = nodes;
        cd.cd_md = nodes > 0 ? md.data() : nullptr;
        for (int i = 0; i < nodes; ++i) {
            // The heads must be allocated before the data() calls below take their addresses.
            for (auto &h : heads[i]) h.assign(nets, nullptr);
            md[i].md_nnets = nets;
            md[i].md_boot_ifs = heads[i][clpif::kBoot].data();
            md[i].md_svc_ifs = heads[i][clpif::kService].data();
            md[i].md_stby_ifs = heads[i][clpif::kStandby].data();
            md[i].md_persistent_ifs = heads[i][clpif::kPersistent].data();
        }
    }
    // Appends at the end of the list, so the order of the calls is the list's order. The indexes
    // are not checked: node, kind and network must lie within the sizes given to the constructor.
    void add(int node, int type, int net, const char *name) {
        ifs.push_back(std::make_unique<IFSnode>());
        IFSnode *f = ifs.back().get();
        // make_unique zeroes the node, so copying one byte less than the field leaves a terminator
        // even for a name that is too long.
        std::strncpy(f->ifs_name, name, sizeof f->ifs_name - 1);
        f->ifs_network = net;
        // Pointing at the link rather than at the node lets an empty list and the end of a longer
        // one be handled alike.
        IFSnode **p = &heads[node][type][net];
        while (*p != nullptr) p = &(*p)->ifs_next;
        *p = f;
    }
};

// Turns each row into "node/kind/network name", so that a single comparison checks both content
// and order.
std::vector<std::string> rows(const CDnode *cd) {
    std::vector<std::string> out;
    clpif::pifTable t = clpif::collectPIFs(cd);
    EXPECT_EQ(t.npifs, static_cast<int>(t.base.size()));
    for (const clpif::nodeTypeAndPIF &r : t.base)
        out.push_back(std::to_string(r.node) + "/" + std::to_string(r.ifaceType) + "/" + std::to_string(r.network) +
                      " " + r.pif->ifs_name);
    return out;
}

// The interfaces are added in the reverse of the expected order, so the result must come from the
// kinds and not from the order of adding.
TEST(CollectPIFs, TwoNodesBootServiceStandby) {
    Def d(2, 1);
    for (int i = 0; i < 2; ++i) {
        std::string n = "n" + std::to_string(i);
        d.add(i, clpif::kStandby, 0, (n + "_stby").c_str());
        d.add(i, clpif::kService, 0, (n + "_svc").c_str());
        d.add(i, clpif::kBoot, 0, (n + "_boot").c_str());
    }
    EXPECT_EQ(rows(&d.cd), (std::vector<std::string>{"0/0/0 n0_boot", "0/1/0 n0_svc", "0/2/0 n0_stby",
                                                     "1/0/0 n1_boot", "1/1/0 n1_svc", "1/2/0 n1_stby"}));
}

// Node counts first, then kind, then network, then place in the list: s2 is added first but comes
// after s0a and s0b, because network 0 precedes network 2.
TEST(CollectPIFs, KindThenNetworkThenListOrderWithGaps) {
    // Empty lists everywhere between (node 0 has no boot list, node 1 only a
    // persistent label on the last network) and several per list.
    Def d(3, 3);
    d.add(0, clpif::kService, 2, "s2");
    d.add(0, clpif::kService, 0, "s0a");
    d.add(0, clpif::kService, 0, "s0b");
    d.add(0, clpif::kPersistent, 1, "p1");
    d.add(1, clpif::kPersistent, 2, "q2");
    EXPECT_EQ(rows(&d.cd), (std::vector<std::string>{"0/1/0 s0a", "0/1/0 s0b", "0/1/2 s2", "0/3/1 p1", "1/3/2 q2"}));
}

TEST(CollectPIFs, NoNodesNoNetworksNoInterfaces) {
    Def none(0, 0);
    EXPECT_TRUE(rows(&none.cd).empty());
    EXPECT_TRUE(rows(nullptr).empty());
    Def nonets(2, 0);
    EXPECT_TRUE(rows(&nonets.cd).empty());
    Def empty(2, 2);
    EXPECT_TRUE(rows(&empty.cd).empty());
    // With nothing to visit, the first position is already marked invalid.
    EXPECT_EQ(clpif::getFirstPIF(&empty.cd).valid, 0);
}

// Kind 4, node 1 and network 1 each lie one past the end; each gives null and one message.
TEST(GetPIFlist, RefusesOutOfRange) {
    Def d(1, 1);
    d.add(0, clpif::kBoot, 0, "b");
    EXPECT_STREQ(clpif::getPIFlist(&d.cd, 0, 0, clpif::kBoot)->ifs_name, "b");
    testing::internal::CaptureStderr();
    EXPECT_EQ(clpif::getPIFlist(&d.cd, 0, 0, 4), nullptr);
    EXPECT_EQ(clpif::getPIFlist(&d.cd, 1, 0, 0), nullptr);
    EXPECT_EQ(clpif::getPIFlist(&d.cd, 0, 1, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("getPIFlist: program error!\n") +
                                                          "getPIFlist: program error!\ngetPIFlist: program error!\n");
}

}  // namespace
