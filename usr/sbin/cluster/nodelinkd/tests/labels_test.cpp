// Address labels of a node from the daemon's configuration lists.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodelinkd.h"
#include "nodelinkd_sec.h"

namespace {

// Checks how the daemon sorts configured addresses into a node's label lists and how it finds the
// node that owns an address. Small builders make the adapter, network and path records, and the
// fixture points the daemon's global lists at them before each test. init_labels then fills the
// three lists of the fixture's node, which names() turns into text for comparison. The globals
// outlive a test, so TearDown has to clear them.
ORVEXadapter adapter(const char *node, const char *label, const char *function, const char *ident,
                     const char *net = "net_ether_01") {
    ORVEXadapter a{};
    std::snprintf(a.nodename, sizeof a.nodename, "%s", node);
    std::snprintf(a.ip_label, sizeof a.ip_label, "%s", label);
    std::snprintf(a.function, sizeof a.function, "%s", function);
    std::snprintf(a.identifier, sizeof a.identifier, "%s", ident);
    std::snprintf(a.network, sizeof a.network, "%s", net);
    return a;
}

ORVEXnetwork network(const char *name, const char *attr) {
    ORVEXnetwork n{};
    std::snprintf(n.name, sizeof n.name, "%s", name);
    std::snprintf(n.attr, sizeof n.attr, "%s", attr);
    return n;
}

ORVEXnode path(const char *node, const char *value) {
    ORVEXnode n{};
    std::snprintf(n.name, sizeof n.name, "%s", node);
    std::snprintf(n.object, sizeof n.object, "COMMUNICATION_PATH");
    std::snprintf(n.value, sizeof n.value, "%s", value);
    return n;
}

// Gives each entry as label/type in list order, such as "n1_pers/2", so a comparison also catches
// a wrong type or a changed order.
std::vector<std::string> names(const label_struct &l) {
    std::vector<std::string> out;
    for (int i = 0; i < l.nr; ++i)
        out.push_back(std::string(l.labels[i].label) + "/" + std::to_string(l.labels[i].type));
    return out;
}

class Labels : public testing::Test {
protected:
    // The records cover the cases to be told apart: n1_bad has an identifier that is no address,
    // n2_boot belongs to another node, and an empty node name marks a service label bound to no
    // node.
    std::vector<ORVEXadapter> adapters{
        adapter("n1", "n1_boot", "boot", "192.0.2.1"),
        adapter("n1", "n1_stby", "standby", "192.0.2.2"),
        adapter("n1", "n1_pers", "persistent", "192.0.2.3"),
        adapter("n1", "n1_bad", "boot", "not-an-address"),
        adapter("n2", "n2_boot", "boot", "192.0.2.9"),
        adapter("", "svc", "service", "192.0.2.50"),
        adapter("n1", "svc_nb", "service", "192.0.2.51"),
        adapter("", "svc_priv", "service", "198.51.100.5", "net_private"),
    };
    std::vector<ORVEXnetwork> networks{network("net_ether_01", "public"),
                                       network("net_private", "private")};
    std::vector<ORVEXnode> paths{path("n1", "192.0.2.1"), path("n1", "n1host"),
                                 path("n2", "192.0.2.9")};
    nodedata node{};

    void SetUp() override {
        // The globals hold bare pointers into the vectors, so a test must not grow a vector after
        // this point without setting pointer and count again.
        adaptervyr = adapters.data();
        nr_adapter = static_cast<int>(adapters.size());
        networkvyr = networks.data();
        nr_network = static_cast<int>(networks.size());
        nodevyr_CommunicationPath = paths.data();
        nr_nodes_CommunicationPath = static_cast<int>(paths.size());
        discovernodevyr = nullptr;
        nr_vyrdiscovernodes = 0;
        std::snprintf(node.nodename, sizeof node.nodename, "n1");
        SSAA = 0;
        persistent_flag = 0;
    }
    void TearDown() override {
        // The label arrays are released here with free, so they must come from the malloc family.
        // A test that never calls init_labels leaves them null, which free accepts.
        for (label_struct *l : {&node.node_labels, &node.service_labels, &node.communication_paths})
            std::free(l->labels);
        adaptervyr = nullptr;
        nr_adapter = 0;
        networkvyr = nullptr;
        nr_network = 0;
        nodevyr_CommunicationPath = nullptr;
        nr_nodes_CommunicationPath = 0;
        SSAA = 0;
        persistent_flag = 0;
    }
};

TEST_F(Labels, NodeServiceAndPathLabels) {
    ASSERT_EQ(init_labels(&node), 0);
    // Boot, standby and persistent give types 0, 1 and 2. n1_bad is dropped for its unusable
    // address and n2_boot for its node. Among service labels, svc without a node gets 3, while
    // svc_nb, bound to n1, gets 5.
    EXPECT_EQ(names(node.node_labels),
              (std::vector<std::string>{"n1_boot/0", "n1_stby/1", "n1_pers/2"}));
    // The label on a private network is left out.
    EXPECT_EQ(names(node.service_labels), (std::vector<std::string>{"svc/3", "svc_nb/5"}));
    // A path written as a host name is skipped.
    EXPECT_EQ(names(node.communication_paths), (std::vector<std::string>{"192.0.2.1/0"}));
    EXPECT_EQ(node.node_labels.labels[0].addr.s_addr, inet_addr("192.0.2.1"));
}

TEST_F(Labels, PersistentModeKeepsOnlyPersistentLabels) {
    // The flag must be set before init_labels, which consults it while building the lists; service
    // labels are then left out as well.
    persistent_flag = 1;
    ASSERT_EQ(init_labels(&node), 0);
    EXPECT_EQ(names(node.node_labels), (std::vector<std::string>{"n1_pers/2"}));
    EXPECT_EQ(node.service_labels.nr, 0);
}

TEST_F(Labels, SingleSystemUsesNoPaths) {
    ORVEXadapter loop = adapter("", "loopback", "boot", "127.0.0.1", "");
    adaptervyr = &loop;
    nr_adapter = 1;
    SSAA = 1;
    ASSERT_EQ(init_labels(&node), 0);
    EXPECT_EQ(names(node.node_labels), (std::vector<std::string>{"loopback/0"}));
    EXPECT_EQ(node.communication_paths.nr, 0);
}

// Whose room a connection from an address takes: a node's own addresses
// are its interfaces, the service labels the definition binds to it among
// them, and its paths; a free service label is no node's.
TEST_F(Labels, NodeOfAddressIncludesServiceLabelsBoundToTheNode) {
    // Installed before the lookups and replaced by an empty source at the end, since the setting
    // is global and TearDown does not reset it. init_labels is not called, so the answers do not
    // depend on the node's label lists.
    install_sec_config_source();
    const struct {
        const char *addr, *node;
    } cases[] = {
        {"192.0.2.1", "n1"},   // boot
        {"192.0.2.3", "n1"},   // persistent
        {"192.0.2.51", "n1"},  // service label bound to n1
        {"192.0.2.9", "n2"},   // another node's boot
        {"192.0.2.50", ""},    // free service label
        {"198.51.100.5", ""},  // free, on a private network
        {"203.0.113.7", ""},   // not in the definition
    };
    for (const auto &c : cases) EXPECT_EQ(node_of_address(c.addr), c.node) << c.addr;
    set_sec_config_source({});
}

}  // namespace
