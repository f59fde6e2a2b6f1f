// The cluster definition loader on configuration directories filled with
// vyradd from stanza fixtures.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cldef_print.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "dbprint.h"
#include "fixture_repo.h"

namespace fs = std::filesystem;

namespace {

// The three-node fixture with `from` replaced by `to` (each must occur).
struct Edit {
    const char *from;
    const char *to;
};

// Applies the edits in order, each to the result of the one before. Only the first occurrence of
// from is replaced, so from must hold enough context to hit the intended stanza, as in "id =
// 2\n\tname = site_b" rather than "id = 2" alone.
std::string edited(std::string text, const std::vector<Edit> &edits) {
    for (const Edit &e : edits) {
        std::size_t at = text.find(e.from);
        if (at == std::string::npos) {
            // ADD_FAILURE marks the test as failed but does not stop it, so the remaining edits
            // are still tried and each missing text is reported.
            ADD_FAILURE() << "fixture has no \"" << e.from << "\"";
            continue;
        }
        text.replace(at, std::strlen(e.from), e.to);
    }
    return text;
}

// Gives each test a directory of its own and a process state free of earlier tests. The loader
// reads environment variables and parse_cf keeps a definition between calls, so both are reset
// around each test.
class Definition : public testing::Test {
protected:
    void SetUp() override {
        // A value inherited from the shell that started the tests would otherwise change the
        // results.
        unsetenv(CL_ENV_HA_DOMAIN_TYPE);
        unsetenv(VYR_ENV_INJECT_FAIL);
    }
    void TearDown() override {
        // Drops the definition cached by parse_cf; otherwise the next test in this process could
        // be handed the nodes of this one.
        freecdnode();
        unsetenv(CL_ENV_HA_DOMAIN_TYPE);
        unsetenv(VYR_ENV_INJECT_FAIL);
    }

    static std::string three_nodes() { return read_fixture("three_nodes.stanza"); }

    // googletest constructs a new fixture object for each test, so stanzas added by one test do
    // not reach the next.
    FixtureRepo repo;
};

// ---- A sound definition ---------------------------------------------------

TEST_F(Definition, ThreeNodesLoadAsTheGoldenText) {
    ASSERT_TRUE(repo.add(three_nodes()));
    Load load;
    run_load(load, parse_config_file);
    EXPECT_EQ(load.rc, 0);
    EXPECT_EQ(load.messages, "");
    std::string text = cldef_format(load.cd, load.net);
    fs::path golden = fs::path(CLDEF_FIXTURES) / "three_nodes.expected";
    // With the variable set, the golden file is rewritten from the current output before it is
    // read back. The temporary stream closes at the end of the statement, so the file is complete
    // by then. Look through the changed file after such a run, because the comparison below then
    // sees the new text.
    if (std::getenv("CLDEF_UPDATE_GOLDEN") != nullptr) std::ofstream(golden) << text;
    EXPECT_EQ(text, read_fixture("three_nodes.expected"));
}

TEST_F(Definition, NodesNetworksAndSitesAreOrderedByName) {
    ASSERT_TRUE(repo.add(three_nodes()));
    Load load;
    run_load(load, parse_config_file);
    ASSERT_EQ(load.rc, 0);
    const CDnode *cd = load.cd;
    ASSERT_EQ(cd->cd_nnodes, 3);
    EXPECT_STREQ(cd->cd_md[0].md_name, "nodea");
    EXPECT_STREQ(cd->cd_md[2].md_name, "nodec");
    EXPECT_EQ(cd->cd_md[2].md_node_id, 3);
    EXPECT_EQ(cd->cd_node_id, 2);  // the cluster's nodename is nodeb
    ASSERT_EQ(cd->cd_nsites, 2);
    EXPECT_STREQ(cd->cd_site[0].site_name, "site_a");
    EXPECT_EQ(cd->cd_site[0].site_flags, unsigned(SITE_FLAG_DOMINANT | SITE_FLAG_DBFS));
    EXPECT_EQ(cd->cd_site[1].site_flags, unsigned(SITE_FLAG_SGN));
    // Index order is name order; the network list runs the other way.
    ASSERT_NE(load.net, nullptr);
    // Three names and a null entry at index 3: the array carries its own end, which is what
    // cldef_format relies on.
    EXPECT_STREQ(load.net[0], "net_ether_01");
    EXPECT_STREQ(load.net[2], "net_rs232_01");
    EXPECT_EQ(load.net[3], nullptr);
    ASSERT_NE(cd->list_of_networks, nullptr);
    EXPECT_STREQ(cd->list_of_networks->name, "net_rs232_01");
    EXPECT_EQ(cd->list_of_networks->addrtype, 1);
    EXPECT_EQ(cd->list_of_subnets, nullptr);
    EXPECT_EQ(cd->cd_misc, nullptr);
}

// One allocation of the documented size holds the CDnode, the sites, the
// nodes, the list heads and every record; each list's records follow each
// other.  The memory-check run of this binary shows that one free releases
// it all.
TEST_F(Definition, DefinitionIsOneBlockOfTheComputedSize) {
    ASSERT_TRUE(repo.add(three_nodes()));
    Load load;
    run_load(load, parse_config_file);
    ASSERT_EQ(load.rc, 0);
    const CDnode *cd = load.cd;
    // 14 adapters, 6 of them boot, 1 shared; 3 networks.
    const std::size_t nets = 3, adapters = 14, boots = 6, shared = 1;
    // With 3 nodes, 4 lists and 3 networks there are 36 list heads. Record space is 14 + 6 * 1 =
    // 20: one per adapter, plus room for a copy of the shared label for each boot interface, an
    // upper bound because a node with two boot interfaces still gets a single copy.
    std::size_t expected = sizeof(CDnode) + 2 * sizeof(MDsite) + 3 * sizeof(MDnode) +
                           3 * 4 * nets * sizeof(IFSnode *) + (adapters + boots * shared) * sizeof(IFSnode);
    EXPECT_EQ(std::size_t(cd->cd_size), expected);
    EXPECT_EQ(cd->cd_nifs, 14);

    auto begin = reinterpret_cast<const char *>(cd), end = begin + cd->cd_size;
    // True when the n bytes at p lie wholly within the block.
    auto inside = [&](const void *p, std::size_t n) {
        auto c = static_cast<const char *>(p);
        return c >= begin && c + n <= end;
    };
    // The sites follow the CDnode directly and the nodes follow the sites, with no padding between
    // them.
    EXPECT_EQ(reinterpret_cast<const char *>(cd->cd_site), begin + sizeof(CDnode));
    EXPECT_EQ(reinterpret_cast<const char *>(cd->cd_md), begin + sizeof(CDnode) + 2 * sizeof(MDsite));
    // The node array's offset is a plain sum of sizes, so its alignment has to be checked
    // separately.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cd->cd_md) % alignof(MDnode), 0u);
    // The 36 list heads come straight after the third node, and the first record straight after
    // them.
    const char *records = reinterpret_cast<const char *>(cd->cd_md + 3) + 3 * 4 * nets * sizeof(IFSnode *);
    // Walks along the record area in step with the loops below; it is the address at which the
    // next record must lie.
    const IFSnode *expected_next = reinterpret_cast<const IFSnode *>(records);
    int total = 0;
    for (int k = 0; k < cd->cd_nnodes; ++k) {
        const MDnode &md = cd->cd_md[k];
        ASSERT_EQ(md.md_nnets, 3);
        IFSnode **lists[] = {md.md_boot_ifs, md.md_svc_ifs, md.md_stby_ifs, md.md_persistent_ifs};
        // Only the head arrays need this check; the records are pinned down more tightly by their
        // exact addresses below.
        for (IFSnode **heads : lists) ASSERT_TRUE(inside(heads, nets * sizeof(IFSnode *)));
        for (int ni = 0; ni < 3; ++ni)
            for (IFSnode **heads : lists)
                for (const IFSnode *r = heads[ni]; r != nullptr; r = r->ifs_next, ++total) {
                    // Gathered in node, network, list order: each record
                    // directly after the previous one.
                    EXPECT_EQ(r, expected_next) << r->ifs_name;
                    // r + 1 is the address just past this record, so a gap, an overlap or a
                    // different gathering order fails at the next record.
                    expected_next = r + 1;
                    // Each record points back to the node that lists it, also when it is a copy of
                    // the shared label.
                    EXPECT_EQ(r->ifs_orig, &md);
                    EXPECT_EQ(r->ifs_network, ni);
                }
        EXPECT_EQ(md.md_last_ifs[0], 0);
        EXPECT_EQ(md.md_misc, nullptr);
    }
    // 13 adapters listed once, the shared label once per node.
    EXPECT_EQ(total, 16);
    // Less or equal rather than equal: 20 records were provided for and 16 are used, so four stay
    // free at the end.
    EXPECT_LE(reinterpret_cast<const char *>(expected_next), end);
}

// ---- Faults in the stored definition ---------------------------------------

struct BrokenCase {
    // Also serves as the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;            // message number and what is wrong
    // Made before extra is appended, so an edit cannot match text in extra.
    std::vector<Edit> edits;     // on the three-node fixture
    const char *extra;           // stanzas appended to it
    // A negative result goes with no definition at all; 0 and 1 both come with one.
    int rc;
    // Searched for as a part of the output, so other messages may stand beside it; an empty string
    // demands complete silence.
    const char *message;         // expected in the output ("" none at all)
};

// Each row spoils the sound fixture in one respect, by edits, by added stanzas or by both. Message
// and result are checked separately because they do not imply each other:
// site_naming_an_unknown_node prints a message yet gives 0, while
// boot_interface_without_service_label gives 1 in silence. The warnings about hardware addresses
// also give 1. A new row needs the result as well as the text.
const BrokenCase kBroken[] = {
    {"227_two_clusters", {}, "ORVEXcluster:\n\tid = 7\n\tname = clu2\n", -1,
     "Error: Cluster clu1 with id 1571 already exist.\n"},
    {"228_negative_cluster_id", {{"id = 1571", "id = -4"}}, "", -1,
     "Error: Cluster id clu1 must be greater than or equal to 0.\n"},
    {"230_cluster_without_name", {{"\tname = clu1\n", ""}}, "", -1,
     "Error: Cluster id 1571 is missing a name.\n"},
    {"347_third_site", {}, "ORVEXsite:\n\tid = 2\n\tname = site_c\n", -1,
     "The number of configured sites must be less than 3.\n"},
    {"348_site_id_3", {{"id = 2\n\tname = site_b", "id = 3\n\tname = site_b"}}, "", -1,
     "Error: Invalid Site ID [3] for site [site_b]\n Site IDs must be between [1] and [2]\n"},
    {"349_duplicate_site_ids", {{"id = 2\n\tname = site_b", "id = 1\n\tname = site_b"}}, "", -1,
     "Error: Duplicate site IDs: \n[site_a has ID 1] AND [site_b has ID 1]\n"},
    {"site_naming_an_unknown_node", {{"nodelist = nodec", "nodelist = \"nodec nodez\""}}, "", 0,
     "Can't find node id for node nodez"},
    {"231_network_without_name", {}, "ORVEXnetwork:\n\tattr = public\n\tnimname = ether\n", -1,
     "Error: There is a network stanza without a name.\n"},
    {"232_capitalised_attribute", {{"attr = public", "attr = Public"}}, "", -1,
     "Error: Network net_ether_01 has an invalid attribute Public.\n"},
    {"233_two_networks_one_name", {},
     "ORVEXnetwork:\n\tname = net_ether_02\n\tattr = public\n\tnimname = ether\n", -1,
     "Error: There are two network with the same name net_ether_02\n"},
    {"107_network_of_unknown_module", {{"nimname = ether\n\talias = 0", "nimname = etherx\n\talias = 0"}}, "",
     -1, "Error: Network's network type etherx is not known.\n"},
    {"237_label_missing", {},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = nodea\n\tfunction = boot\n"
     "\tidentifier = 192.0.2.99\n",
     -1, "Error: A name is missing for an interface/label.\n"},
    {"node_bound_label_without_node", {},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tip_label = nb_svc\n\tfunction = service\n"
     "\tidentifier = 192.0.2.99\n\tnodebound = 1\n",
     -1,
     "ERROR: Node-bound service adapter 'nb_svc' is not properly attached to a node, the nodename is "
     "blank.\n"},
    {"node_bound_label_not_a_service", {},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = nodea\n\tip_label = nb_svc\n"
     "\tfunction = boot\n\tidentifier = 192.0.2.99\n\tnodebound = 1\n",
     -1, "ERROR: Node-bound service adapter 'nb_svc' function is set to 'boot' and should be set to service.\n"},
    {"node_bound_label_used_as_resource", {},
     "ORVEXresource:\n\tgroup = rg1\n\tname = SERVICE_LABEL\n\tvalue = nb_svc\n"
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = nodea\n\tip_label = nb_svc\n"
     "\tfunction = service\n\tidentifier = 192.0.2.99\n\tnodebound = 1\n",
     -1, "ERROR: Node-bound service adapter 'nb_svc' is defined as a resource in resource group 'rg1'\n"},
    {"238_network_missing", {},
     "ORVEXadapter:\n\ttype = ether\n\tnodename = nodea\n\tip_label = lost\n\tfunction = boot\n", -1,
     "Error: A network name is missing for interface/label lost.\n"},
    {"239_unknown_network", {},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_x\n\tnodename = nodea\n\tip_label = lost\n"
     "\tfunction = boot\n",
     -1, "Error: Unknown network name net_x\n"},
    {"240_unknown_node", {},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = nodez\n\tip_label = lost\n"
     "\tfunction = boot\n",
     -1, "Error: Unknown interface/label nodename nodez.\n"},
    {"241_unknown_interface_module", {{"type = ether\n\tnetwork = net_ether_02\n\tnodename = nodeb",
                                       "type = etherx\n\tnetwork = net_ether_02\n\tnodename = nodeb"}},
     "", -1, "Error: Interface/Label's network type etherx is not known.\n"},
    {"242_node_bound_label_beside_a_service_label", {},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = nodea\n\tip_label = nb_svc\n"
     "\tfunction = service\n\tidentifier = 192.0.2.99\n\tnodebound = 1\n",
     -1, "Error: Service IP Labels nb_svc exist on network net_ether_01.\n"},
    {"node_bound_label_on_a_private_network", {},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_02\n\tnodename = nodea\n\tip_label = nb_svc\n"
     "\tfunction = service\n\tidentifier = 198.51.100.99\n\tnodebound = 1\n",
     0, ""},
    {"242_second_serial_device", {},
     "ORVEXadapter:\n\ttype = rs232\n\tnetwork = net_rs232_01\n\tnodename = nodea\n\tip_label = nodea_tty1\n"
     "\tfunction = service\n\tidentifier = /dev/tty1\n",
     -1, "Error: Service IP Labels nodea_tty0 exist on network net_rs232_01.\n"},
    {"244_boot_on_serial", {},
     "ORVEXadapter:\n\ttype = rs232\n\tnetwork = net_rs232_01\n\tnodename = nodec\n\tip_label = nodec_tty0\n"
     "\tfunction = boot\n\tidentifier = /dev/tty0\n",
     -1, "Error: Communication Interface nodec_tty0 can not be on serial network net_rs232_01\n"},
    {"245_boot_with_hardware_address", {{"ip_label = nodea_boot1\n", "ip_label = nodea_boot1\n\thaddr = 0a0000000001\n"}},
     "", 1, "Warning: Communication Interface nodea_boot1 can not have hardware address\n"},
    {"246_standby_on_serial", {},
     "ORVEXadapter:\n\ttype = rs232\n\tnetwork = net_rs232_01\n\tnodename = nodec\n\tip_label = nodec_tty0\n"
     "\tfunction = standby\n\tidentifier = /dev/tty0\n",
     -1, "Error: Communication Interface nodec_tty0 can not be on serial network net_rs232_01\n"},
    {"247_standby_with_hardware_address",
     {{"ip_label = nodea_stby2\n", "ip_label = nodea_stby2\n\thaddr = 0a0000000002\n"}}, "", 1,
     "Warning: Communication Interface nodea_stby2 can not have hardware address\n"},
    {"248_persistent_on_serial", {},
     "ORVEXadapter:\n\ttype = rs232\n\tnetwork = net_rs232_01\n\tnodename = nodea\n\tip_label = nodea_p\n"
     "\tfunction = persistent\n\tidentifier = /dev/tty5\n",
     -1, "Error: Persistent nodea_p can not be on serial network net_rs232_01\n"},
    {"249_persistent_with_hardware_address",
     {{"ip_label = nodea_pers\n", "ip_label = nodea_pers\n\thaddr = 0a0000000003\n"}}, "", 1,
     "Warning: Persistent nodea_pers can not have hardware address\n"},
    {"253_invalid_function", {{"function = standby", "function = spare"}}, "", -1,
     "Error: Invalid interface/label function spare\n"},
    {"250_shared_label_without_boot_interface", {},
     "ORVEXnetwork:\n\tname = net_ether_03\n\tattr = public\n\tnimname = ether\n"
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_03\n\tip_label = lonely_svc\n"
     "\tfunction = service\n\tidentifier = 192.0.2.200\n",
     -1,
     "Error: There is either no node with communication interface defined, or service IP label is bound to "
     "the node, so this dynamic service IP label (lonely_svc) can not associate to any node.  Ensure that "
     "the service label is on the correct boot adapter subnet and that there is a communication interface "
     "defined on that node.\n"},
    {"254_label_twice_as_service", {},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_02\n\tnodename = nodea\n\tip_label = nodea_svc2\n"
     "\tfunction = service\n\tidentifier = 198.51.100.21\n",
     -1, "Error: Duplicate interface/label name nodea_svc2\n"},
    {"label_twice_as_shared", {{"ip_label = app_svc\n\tfunction = service", "ip_label = app_svc\n\tfunction = shared"}},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tip_label = app_svc\n\tfunction = shared\n"
     "\tidentifier = 192.0.2.100\n\tnetmask = 255.255.255.0\n",
     0, ""},
    {"255_shared_labels_different_addresses",
     {{"ip_label = app_svc\n\tfunction = service", "ip_label = app_svc\n\tfunction = shared"}},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tip_label = app_svc\n\tfunction = shared\n"
     "\tidentifier = 192.0.2.101\n",
     -1, "Error: Shared IP labels app_svc have different IP addresses\n"},
    {"256_shared_labels_different_networks",
     {{"ip_label = app_svc\n\tfunction = service", "ip_label = app_svc\n\tfunction = shared"}},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_02\n\tip_label = app_svc\n\tfunction = shared\n"
     "\tidentifier = 192.0.2.100\n",
     -1, "Error: Shared IP labels app_svc on different networks\n"},
    {"257_shared_labels_different_hardware_addresses",
     {{"ip_label = app_svc\n\tfunction = service", "ip_label = app_svc\n\tfunction = shared"}},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tip_label = app_svc\n\tfunction = shared\n"
     "\tidentifier = 192.0.2.100\n\thaddr = 0a0000000004\n",
     -1, "Error: Shared IP labels app_svc have different hardware addresses\n"},
    {"258_same_address_twice", {},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = nodeb\n\tip_label = nodeb_boot9\n"
     "\tfunction = boot\n\tidentifier = 192.0.2.11\n",
     -1, "Error: Duplicate IP address 192.0.2.11\n"},
    {"259_same_hardware_address_twice",
     {{"ip_label = nodea_stby2\n", "ip_label = nodea_stby2\n\thaddr = 0a0000000005\n"}},
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_02\n\tnodename = nodeb\n\tip_label = nodeb_stby2\n"
     "\tfunction = standby\n\tidentifier = 198.51.100.32\n\thaddr = 0a0000000005\n",
     -1, "Error: Duplicate hardware address 0a0000000005\n"},
    {"boot_interface_without_service_label", {},
     "ORVEXnetwork:\n\tname = net_ether_03\n\tattr = public\n\tnimname = ether\n"
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_03\n\tnodename = nodec\n\tip_label = nodec_boot3\n"
     "\tfunction = boot\n\tidentifier = 203.0.113.13\n",
     1, ""},
    {"aliased_service_label_without_boot_interface", {},
     "ORVEXnetwork:\n\tname = net_ether_03\n\tattr = public\n\tnimname = ether\n\talias = 1\n"
     "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_03\n\tnodename = nodec\n\tip_label = nodec_svc3\n"
     "\tfunction = service\n\tidentifier = 203.0.113.13\n",
     1, ""},
};

// googletest finds this overload through the type's namespace and shows the row's name in its
// reports instead of the raw bytes of the struct.
void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

// Takes the reset and the directory from Definition and adds one table row as parameter.
class Broken : public Definition, public testing::WithParamInterface<BrokenCase> {};

TEST_P(Broken, GivesTheMessageAndResult) {
    const BrokenCase &c = GetParam();
    // The newline keeps the first added stanza apart from the last line of the fixture.
    ASSERT_TRUE(repo.add(edited(three_nodes(), c.edits) + "\n" + c.extra));
    Load load;
    run_load(load, parse_config_file);
    EXPECT_EQ(load.rc, c.rc);
    // Searching for an empty string would succeed in any output, so silence needs a comparison of
    // its own.
    if (*c.message == '\0')
        EXPECT_EQ(load.messages, "");
    else
        EXPECT_NE(load.messages.find(c.message), std::string::npos) << load.messages;
    // A load that fails on a fault must hand back neither a definition nor names, so that no
    // half-built data reaches the caller. A warning must still deliver the definition.
    if (c.rc < 0) {
        EXPECT_EQ(load.cd, nullptr);
        EXPECT_EQ(load.net, nullptr);
    } else {
        ASSERT_NE(load.cd, nullptr);
    }
}

// The lambda puts the row's name into the test name, so a single row can be picked with a filter
// such as *227_two_clusters.
INSTANTIATE_TEST_SUITE_P(Fixtures, Broken, testing::ValuesIn(kBroken),
                         [](const testing::TestParamInfo<BrokenCase> &info) { return info.param.name; });

// A label without node goes to each node with a boot interface on its
// network, as a record of the node's own, and to no other node.
TEST_F(Definition, SharedLabelReachesOnlyNodesWithABootInterface) {
    // Turning nodec's boot interface into a standby leaves that node without a boot interface on
    // the first network, while nodea and nodeb keep theirs. The shared label app_svc should
    // therefore reach two nodes out of three.
    ASSERT_TRUE(repo.add(edited(three_nodes(), {{"ip_label = nodec_boot1\n\tfunction = boot",
                                                 "ip_label = nodec_boot1\n\tfunction = standby"}})));
    Load load;
    run_load(load, parse_config_file);
    EXPECT_EQ(load.rc, 1);  // nodec: a standby without a service label
    EXPECT_EQ(load.messages, "");
    ASSERT_NE(load.cd, nullptr);
    const MDnode *md = load.cd->cd_md;
    // Index 0 is the first network by name, so these are the first service records of nodea and
    // nodeb there.
    const IFSnode *a = md[0].md_svc_ifs[0], *b = md[1].md_svc_ifs[0];
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Two nodes cannot share one record, because its ifs_next and ifs_orig belong to a single
    // node's list.
    EXPECT_NE(a, b);
    EXPECT_STREQ(a->ifs_name, "app_svc");
    EXPECT_STREQ(b->ifs_name, "app_svc");
    // The fixture calls app_svc a plain service; the shared attribute is added because the label
    // names no node.
    EXPECT_EQ(a->ifs_attr, IFS_ATTR_PUBLIC | IFS_ATTR_SERVICE | IFS_ATTR_SHARED);
    EXPECT_EQ(b->ifs_orig, &md[1]);
    EXPECT_EQ(md[2].md_svc_ifs[0], nullptr);
    // Shows that nodec is present on this network after all, so its empty service list comes from
    // the missing boot interface.
    EXPECT_NE(md[2].md_stby_ifs[0], nullptr);
}

TEST_F(Definition, SiteKeepsAtMostNineNodeIds) {
    // Ten names for nine places. Names one to nine alternate between nodec and nodea, so places 0
    // and 8 both hold nodec's id 3, and repeated names are kept. The tenth is unknown on purpose:
    // looking it up would print the message expected in site_naming_an_unknown_node.
    ASSERT_TRUE(repo.add(edited(three_nodes(), {{"nodelist = nodec",
                                                 "nodelist = \"nodec nodea nodec nodea nodec nodea nodec nodea "
                                                 "nodec nodez\""}})));
    Load load;
    run_load(load, parse_config_file);
    ASSERT_EQ(load.rc, 0);
    const MDsite &b = load.cd->cd_site[1];
    EXPECT_EQ(b.site_nnodes, 9);
    EXPECT_EQ(b.site_handles[0], 3);
    EXPECT_EQ(b.site_handles[8], 3);
    EXPECT_EQ(load.messages, "");  // the tenth name is never looked at
}

// ---- Several loads in one thread --------------------------------------------

// `count` boot interfaces of nodea on net_ether_01, 192.0.2.150 upwards,
// each with a hardware address of its own; `clash` makes the last one's
// address that of the first (message 258).
std::string more_boots(int count, bool clash = false) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        // With count 40 the hosts run from 150 to 189; with clash the last, i = 39, takes 150
        // again. A clash needs a count of at least 2, and a count above 105 would run past host
        // 254.
        int host = clash && i == count - 1 ? 150 : 150 + i;
        out += "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = nodea\n\tip_label = extra" +
               std::to_string(i) + "\n\tfunction = boot\n\tidentifier = 192.0.2." + std::to_string(host) + "\n";
    }
    return out;
}

struct ReloadCase {
    // Used as the test's name, under the same limits as in BrokenCase.
    const char *name;
    std::string first;   // stanzas appended to the fixture for the first load
    std::string second;  // and for the second, in a directory of its own
    int rc;              // of the second load
    // Compared with the whole output, not searched for, so a message left over from the first load
    // is noticed.
    const char *message; // expected from the second load ("" none at all)
};

// The rows vary how much the first load leaves behind and how it ends. The first follows 54
// adapters with 14, the second follows a load that stops at a duplicate address, and the third
// grows from 14 to 54. In the last the duplicate is the very last adapter, far beyond the 14 of
// the load before, so a check still bounded by the old count would miss it.
const ReloadCase kReloads[] = {
    {"after_a_larger_definition", more_boots(40), "", 0, ""},
    {"after_a_load_that_failed_midway", more_boots(40, true), "", 0, ""},
    {"larger_after_smaller", "", more_boots(40), 0, ""},
    {"fault_past_the_end_of_the_last_load", "", more_boots(40, true), -1,
     "Error: Duplicate IP address 192.0.2.150\n"},
};

void PrintTo(const ReloadCase &c, std::ostream *os) { *os << c.name; }

class Reload : public Definition, public testing::WithParamInterface<ReloadCase> {};

// The loader keeps its working memory from one load to the next: nothing of
// the first load may show in the second, which gives what a process's first
// load of the same directory gives.
TEST_P(Reload, SecondLoadIsAFirstLoad) {
    // The inner block destroys the first directory and the first load's results before the second
    // starts, leaving only what the loader itself retains. The first result is not checked, since
    // one row makes it fail on purpose.
    const ReloadCase &c = GetParam();
    {
        FixtureRepo first;
        ASSERT_TRUE(first.add(three_nodes() + "\n" + c.first));
        Load load;
        run_load(load, parse_config_file);
    }
    FixtureRepo second;
    ASSERT_TRUE(second.add(three_nodes() + "\n" + c.second));
    Load load;
    run_load(load, parse_config_file);
    EXPECT_EQ(load.rc, c.rc);
    EXPECT_EQ(load.messages, c.message);
    // Without added stanzas the second directory equals the plain fixture, so its text must equal
    // the golden file, whatever was loaded before.
    if (c.second.empty()) {
        EXPECT_EQ(cldef_format(load.cd, load.net), read_fixture("three_nodes.expected"));
    }
    if (c.rc >= 0) {
        ASSERT_NE(load.cd, nullptr);
        // Either the 14 adapters of the fixture or 14 + 40 = 54.
        EXPECT_EQ(load.cd->cd_nifs, 14 + (c.second.empty() ? 0 : 40));
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, Reload, testing::ValuesIn(kReloads),
                         [](const testing::TestParamInfo<ReloadCase> &info) { return info.param.name; });

// ---- Directories without a full definition ---------------------------------

TEST_F(Definition, NoClusterGivesThePlaceholder) {
    // Nothing has been added, so the directory holds no cluster. This failure differs from those
    // in kBroken: the result is -1, yet a definition with id -1 and an empty name comes back. A
    // caller must look at the result, not only at the pointer.
    Load load;
    run_load(load, parse_config_file);
    EXPECT_EQ(load.rc, -1);
    EXPECT_EQ(load.error, ENOENT);
    ASSERT_NE(load.cd, nullptr);
    EXPECT_EQ(load.cd->cd_id, -1);
    EXPECT_STREQ(load.cd->cd_name, "");
    EXPECT_EQ(load.net, nullptr);
    EXPECT_EQ(load.messages, "Warning: There is no cluster found.\n");

    // The quiet variant gives the same result and placeholder but prints no warning.
    Load quiet;
    run_load(quiet, parse_config_file_ignore_errors);
    EXPECT_EQ(quiet.rc, -1);
    ASSERT_NE(quiet.cd, nullptr);
    EXPECT_EQ(quiet.messages, "");
    // The global must be back at 0 after the quiet call; the parse_cf check below relies on the
    // warning being printed again.
    EXPECT_EQ(Ignore_NoCluster, 0);

    // This variant fails in the same way but hands back no placeholder.
    Load find;
    run_load(find, parse_config_file_find_cluster);
    EXPECT_EQ(find.rc, -1);
    EXPECT_EQ(find.cd, nullptr);

    // parse_cf is called directly here rather than through run_load, so the test sets up message
    // output and captures standard error by itself.
    dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
    testing::internal::CaptureStderr();
    // parse_cf turns the placeholder into a null pointer and adds a warning of its own after the
    // loader's.
    EXPECT_EQ(parse_cf(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: There is no cluster found.\nWARNING: Error reading configuration\n");
    dbprint_exit();
    EXPECT_EQ(get_local_nodename(), nullptr);
}

TEST_F(Definition, FindClusterBuildsNothing) {
    ASSERT_TRUE(repo.add(three_nodes()));
    // Result 0 only says that a cluster exists. Both pointers stay null even though the directory
    // holds a full definition, so a caller must not follow them after success.
    Load find;
    run_load(find, parse_config_file_find_cluster);
    EXPECT_EQ(find.rc, 0);
    EXPECT_EQ(find.cd, nullptr);
    EXPECT_EQ(find.net, nullptr);
}

// A cluster, a site, a module and two networks, but no node and no adapter. net_b stands before
// net_a so that read order and name order differ.
const char kNoNodes[] =
    "ORVEXcluster:\n\tid = 3\n\tname = lonely\n\tnodename = nodea\n\tsec_level = Standard\n"
    "\trg_distribution_policy = network\n"
    "ORVEXsite:\n\tid = 1\n\tname = site_a\n\tnodelist = nodea\n"
    "ORVEXnim:\n\tname = ether\n\taddrtype = 0\n"
    "ORVEXnetwork:\n\tname = net_b\n\tattr = public\n\tnimname = ether\n\tnetwork_id = 2\n"
    "ORVEXnetwork:\n\tname = net_a\n\tattr = private\n\tnimname = ether\n\tnetwork_id = 1\n";

TEST_F(Definition, NetworksWithoutNodesGiveTwo) {
    ASSERT_TRUE(repo.add(kNoNodes));
    Load load;
    run_load(load, parse_config_file);
    // Result 2 marks a definition without nodes: cluster data and networks are there, but the node
    // and site arrays are null.
    EXPECT_EQ(load.rc, 2);
    EXPECT_EQ(load.messages, "");
    ASSERT_NE(load.cd, nullptr);
    const CDnode *cd = load.cd;
    EXPECT_EQ(cd->cd_nnodes, 0);
    EXPECT_EQ(cd->cd_md, nullptr);
    // The directory does hold a site, and the cluster stanza does give a nodename; neither is
    // carried over in this shape.
    EXPECT_EQ(cd->cd_nsites, 0);
    EXPECT_EQ(cd->cd_site, nullptr);
    EXPECT_EQ(cd->cd_size, 0);
    EXPECT_STREQ(cd->cd_name, "lonely");
    EXPECT_STREQ(cd->cd_nodename, "");
    EXPECT_STREQ(cd->rg_distribution_policy, "network");
    EXPECT_EQ(load.net, nullptr);
    // Read order, each put at the head.
    ASSERT_NE(cd->list_of_networks, nullptr);
    // net_a is read last and so comes first. Had the networks been sorted by name before each was
    // put at the head, as the full definition's order suggests, net_b would lead.
    EXPECT_STREQ(cd->list_of_networks->name, "net_a");
    ASSERT_NE(cd->list_of_networks->next, nullptr);
    EXPECT_STREQ(cd->list_of_networks->next->name, "net_b");
    EXPECT_EQ(cd->list_of_networks->next->next, nullptr);
}

// A network whose interface module is unknown fails the load in every
// shape of definition, so no later write can lose the networks after it.
TEST_F(Definition, NetworkOfUnknownModuleFailsAnyLoad) {
    // The added network comes last, after two sound ones, and still no partial list may be
    // returned.
    ASSERT_TRUE(repo.add(std::string(kNoNodes) + "ORVEXnetwork:\n\tname = net_0\n\tattr = public\n\tnimname = tokenring\n"));
    Load load;
    run_load(load, parse_config_file);
    EXPECT_EQ(load.rc, -1);
    EXPECT_EQ(load.cd, nullptr);
    EXPECT_EQ(load.messages, "Error: Network's network type tokenring is not known.\n");
}

TEST_F(Definition, NetworksWithoutInterfacesWarn) {
    std::string text = three_nodes();
    // Cuts everything from the first adapter to the end of the text, so the fixture has to keep
    // its node and network stanzas ahead of the adapters; the three nodes expected below depend on
    // that.
    text.erase(text.find("ORVEXadapter:"));
    ASSERT_TRUE(repo.add(text));
    Load load;
    run_load(load, parse_config_file);
    // Having no interfaces is a warning, so nodes are still delivered, unlike the case without
    // nodes, which gives 2.
    EXPECT_EQ(load.rc, 1);
    EXPECT_EQ(load.messages, "Warning: No interfaces/labels defined.\n");
    ASSERT_NE(load.cd, nullptr);
    EXPECT_EQ(load.cd->cd_nnodes, 3);
    EXPECT_EQ(load.cd->cd_nifs, 0);
}

// ---- Database failures -------------------------------------------------------

struct ReadFailure {
    // Name of the class whose reading is made to fail; it also becomes the test's name.
    const char *cls;
    int rc;
};

void PrintTo(const ReadFailure &f, std::ostream *os) { *os << f.cls; }

class ReadFailures : public Definition, public testing::WithParamInterface<ReadFailure> {};

TEST_P(ReadFailures, GiveTheResult) {
    ASSERT_TRUE(repo.add(three_nodes()));
    // Set only once the stanzas are stored. For the first row the value is "read:ORVEXcluster";
    // TearDown removes it again.
    setenv(VYR_ENV_INJECT_FAIL, (std::string("read:") + GetParam().cls).c_str(), 1);
    Load load;
    run_load(load, parse_config_file);
    EXPECT_EQ(load.rc, GetParam().rc);
    EXPECT_NE(load.messages.find(std::string("Error: Can not get objects from class ") + GetParam().cls),
              std::string::npos)
        << load.messages;
    if (load.rc < 0) {
        EXPECT_EQ(load.cd, nullptr);
    }
    // A node class that cannot be read is treated like one without entries, which is why the
    // result is the one of NetworksWithoutNodesGiveTwo.
    if (load.rc == 2) {
        EXPECT_EQ(load.cd->cd_nnodes, 0);
    }
}

// Cluster, network, module and adapter classes are indispensable, so failing to read them fails
// the load. Without sites or resources the load goes on and gives 0, but the error is still
// printed; a caller going by the result alone would not notice it.
INSTANTIATE_TEST_SUITE_P(Classes, ReadFailures,
                         testing::Values(ReadFailure{"ORVEXcluster", -1}, ReadFailure{"ORVEXnetwork", -1},
                                         ReadFailure{"ORVEXnim", -1}, ReadFailure{"ORVEXadapter", -1},
                                         ReadFailure{"ORVEXnode", 2}, ReadFailure{"ORVEXsite", 0},
                                         ReadFailure{"ORVEXresource", 0}),
                         [](const testing::TestParamInfo<ReadFailure> &info) { return std::string(info.param.cls); });

// ---- Look-ups and the cache ---------------------------------------------------

TEST_F(Definition, NodeLookups) {
    ASSERT_TRUE(repo.add(three_nodes()));
    Load load;
    run_load(load, parse_config_file);
    ASSERT_EQ(load.rc, 0);
    // These two take the definition as an argument. A bad index gives null, but an unknown or null
    // name gives the node count, here 3, which is one past the last valid index and has to be
    // checked before it is used.
    EXPECT_STREQ(index_to_name(1, load.cd), "nodeb");
    EXPECT_EQ(index_to_name(3, load.cd), nullptr);
    EXPECT_EQ(index_to_name(-1, load.cd), nullptr);
    EXPECT_EQ(name_to_index("nodec", load.cd), 2);
    EXPECT_EQ(name_to_index("nodez", load.cd), 3);
    EXPECT_EQ(name_to_index(nullptr, load.cd), 3);

    // These take no definition and answer -1 when nothing matches, unlike name_to_index above.
    // Index and node id differ: nodec has index 2 and id 3.
    EXPECT_EQ(nametoindex("nodeb"), 1);
    EXPECT_EQ(nametoindex("nodez"), -1);
    EXPECT_EQ(nametoindex(nullptr), -1);
    EXPECT_EQ(index_to_nodeid(2), 3);
    EXPECT_EQ(index_to_nodeid(3), -1);
    EXPECT_EQ(nodeid_to_index(1), 0);
    EXPECT_EQ(nodeid_to_index(9), -1);
    ASSERT_NE(get_local_nodename(), nullptr);
    // The local name is the cluster stanza's nodename.
    EXPECT_STREQ(get_local_nodename(), "nodeb");
}

TEST_F(Definition, IdLookupsNeedACleanLoad) {
    // A hardware address on a boot interface is only a warning and gives result 1, as in row 245
    // of kBroken. That is enough to make the id look-ups refuse, even for a node that exists.
    ASSERT_TRUE(repo.add(edited(three_nodes(), {{"ip_label = nodea_boot1\n", "ip_label = nodea_boot1\n\thaddr = 0a0000000001\n"}})));
    // These messages are written to standard output, not to standard error like the loader's.
    testing::internal::CaptureStdout();
    EXPECT_EQ(index_to_nodeid(0), -1);
    EXPECT_EQ(nodeid_to_index(1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "index_to_nodeid(): Cannot get cluster information.\n"
              "nodeid_to_index(): Cannot get cluster information.\n");
}

TEST_F(Definition, CacheKeepsItsDefinitionUntilFreed) {
    ASSERT_TRUE(repo.add(three_nodes()));
    CDnode *first = parse_cf();
    ASSERT_NE(first, nullptr);
    // The same pointer again shows that the second call did not load anew.
    EXPECT_EQ(parse_cf(), first);
    // Changes the stored definition behind the cache; the next call must still report three nodes.
    ASSERT_TRUE(repo.add("ORVEXnode:\n\tname = noded\n\tobject = VERBOSE_LOGGING\n\tnode_id = 4\n"));
    EXPECT_EQ(parse_cf()->cd_nnodes, 3);
    // From here on first points to released memory and must not be used. The new pointer is not
    // compared with it, because the allocator may hand out the same address again.
    freecdnode();
    CDnode *again = parse_cf();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->cd_nnodes, 4);  // node noded has no interfaces: a warning, still cached
}

// ---- Address helpers and conversions -------------------------------------------

TEST(AddressHelpers, MaskLength) {
    const struct {
        const char *mask;
        int length;
    } cases[] = {{"255.255.255.0", 24}, {"0.0.0.0", 0},     {"255.255.255.255", 32},
                 {"255.0.255.0", 8},    {"128.0.0.0", 1},   {"255.255.254.0", 23}};
    for (const auto &c : cases) EXPECT_EQ(getMaskLength(inet_addr(c.mask)), c.length) << c.mask;
}

TEST(AddressHelpers, Subnet) {
    const struct {
        const char *addr, *mask, *subnet;
    } cases[] = {{"10.1.2.3", "255.255.0.0", "10.1.0.0/16"},
                 {"192.0.2.77", "255.255.255.192", "192.0.2.64/26"},
                 {"255.255.255.255", "255.255.255.255", "255.255.255.255/32"}};
    for (const auto &c : cases) {
        char *s = getSubnet(inet_addr(c.addr), inet_addr(c.mask));
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.subnet);
        // getSubnet returns allocated memory that the caller has to free.
        std::free(s);
    }
}

TEST(AttributeConversions, BothWays) {
    // 68 is 64 + 4, and 4 alone means service, so shared has to be recognised ahead of service.
    // Bits that do not name a function, such as the 2 for public, are ignored.
    EXPECT_STREQ(clattr_to_iftype(68), "shared");
    EXPECT_STREQ(clattr_to_iftype(4 | 2), "service");
    EXPECT_STREQ(clattr_to_iftype(16 | 128), "boot");
    EXPECT_STREQ(clattr_to_iftype(8), "standby");
    EXPECT_EQ(clattr_to_iftype(0), nullptr);
    // Two functions at once, service and boot, have no single name and give null, just like no
    // function at all.
    EXPECT_EQ(clattr_to_iftype(4 | 16), nullptr);
    EXPECT_STREQ(clattr_to_nettype(2 | 16), "public");
    EXPECT_STREQ(clattr_to_nettype(1), "private");
    EXPECT_STREQ(clattr_to_nettype(32 | 4), "serial");
    // Likewise 3 combines private and public and is refused.
    EXPECT_EQ(clattr_to_nettype(3), nullptr);
    EXPECT_EQ(clnettype_to_attr("public"), 2);
    // Names are matched with regard to case, and 0 stands for an unknown or null name.
    EXPECT_EQ(clnettype_to_attr("PUBLIC"), 0);
    EXPECT_EQ(clnettype_to_attr(nullptr), 0);
    EXPECT_EQ(cliftype_to_attr("shared"), 68);
    EXPECT_EQ(cliftype_to_attr("standby"), 8);
    // persistent is a valid function in a stanza but has no value in this conversion.
    EXPECT_EQ(cliftype_to_attr("persistent"), 0);
}

// ---- Disk-heartbeat devices ---------------------------------------------------------

const char kDiskHb[] =
    "ORVEXnetwork:\n\tname = net_diskhb_01\n\tattr = serial\n\tnimname = diskhb\n"
    "ORVEXadapter:\n\ttype = diskhb\n\tnetwork = net_diskhb_01\n\tnodename = nodea\n\tip_label = nodea_hb\n"
    "\tfunction = service\n\tidentifier = /dev/null\n";

TEST_F(Definition, RawDeviceOnlyInTheOrvexDomain) {
    // The added network sorts before net_ether_01, so it takes index 0 and shifts the others by
    // one.
    ASSERT_TRUE(repo.add(three_nodes() + "\n" + kDiskHb));
    // The cast gives the null entry the same type as the strings; a bare nullptr would keep the
    // compiler from deducing the list's type. The three rounds load the same directory, so only
    // the domain can account for a difference.
    for (const char *domain : {static_cast<const char *>(nullptr), "OTHER", "ORVEX"}) {
        if (domain != nullptr)
            setenv(CL_ENV_HA_DOMAIN_TYPE, domain, 1);
        else
            unsetenv(CL_ENV_HA_DOMAIN_TYPE);
        Load load;
        run_load(load, parse_config_file);
        // Only a failed load matters here; a warning would do no harm to what is checked.
        ASSERT_GE(load.rc, 0) << load.messages;
        // Looks the network up by name rather than counting on its index. If the name is absent
        // the search ends on the null entry, and the assertion below stops before ni is used as an
        // index.
        int ni = 0;
        while (load.net[ni] != nullptr && std::strcmp(load.net[ni], "net_diskhb_01") != 0) ++ni;
        ASSERT_NE(load.net[ni], nullptr);
        const IFSnode *hb = load.cd->cd_md[0].md_svc_ifs[ni];
        ASSERT_NE(hb, nullptr);
        // /dev/null is a character device: it serves itself.
        EXPECT_STREQ(hb->ifs_rawaddr, domain && std::strcmp(domain, "ORVEX") == 0 ? "/dev/null" : "")
            << (domain ? domain : "unset");
    }
}

// Tests the device search on its own, in a directory holding a block device with major 7 and minor
// 77. Each test then adds the nodes that the search should find or pass over.
class RawDevice : public testing::Test {
protected:
    void SetUp() override {
        // Short enough for the found paths to fit the 32-byte field: root's
        // own folder in "/tmp", whatever TMPDIR names.
        char tmpl[] = "/tmp/cldef_dev.XXXXXX";
        // mkdtemp replaces the X's in place, hence the writable array. The path has 21 characters,
        // so "/rhdisk7" brings it to 29, or 30 with the NUL, within the 32 bytes.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        disk = dir + "/hdisk7";
        // Making device nodes normally takes root's rights; without them the test is skipped
        // rather than failed.
        if (mknod(disk.c_str(), S_IFBLK | 0600, makedev(7, 77)) != 0)
            GTEST_SKIP() << "cannot make device nodes: " << std::strerror(errno);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form does not throw, so trouble while clearing up cannot end the run.
        fs::remove_all(dir, ec);
    }
    // The major number is fixed at 7, so tests vary only type and minor. A failing assertion
    // leaves just this helper, not the test that called it.
    void node(const std::string &name, mode_t type, unsigned minor) {
        ASSERT_EQ(mknod((dir + "/" + name).c_str(), type | 0600, makedev(7, minor)), 0) << name;
    }
    std::string find(const std::string &identifier, const std::string &devdir, std::size_t size = 32) {
        // Filled with x so that a result left unwritten cannot pass for an empty one. The search
        // must end its answer with a NUL, as the return below reads up to it.
        std::vector<char> raw(size, 'x');
        // The result is kept in rc, so a test can check the path first and the code afterwards;
        // each call overwrites it.
        rc = cl_find_raw_device(identifier.c_str(), devdir.c_str(), raw.data(), size);
        return raw.data();
    }
    std::string dir, disk;
    int rc = 0;
};

TEST_F(RawDevice, FindsTheCharacterDeviceOfTheSameNumber) {
    node("__rhdisk7", S_IFCHR, 77);  // hidden names are skipped
    // Right type but minor 78 instead of 77; the subdirectory is no device at all. With the hidden
    // name, that makes three entries to pass over, so the first search finds nothing.
    node("rhdisk8", S_IFCHR, 78);
    fs::create_directory(dir + "/sub");
    EXPECT_EQ(find(disk, dir), "");
    EXPECT_EQ(rc, CL_RAWDEV_NONE);
    // Same type and number as the hidden entry, so only the name makes the difference.
    node("rhdisk7", S_IFCHR, 77);
    EXPECT_EQ(find(disk, dir), dir + "/rhdisk7");
    EXPECT_EQ(rc, CL_RAWDEV_FOUND);
    // rhdisk8 was passed over for disk because of its number, but named directly it is taken
    // without any comparison.
    EXPECT_EQ(find(dir + "/rhdisk8", dir), dir + "/rhdisk8");  // a character device serves itself
    EXPECT_EQ(rc, CL_RAWDEV_FOUND);
    // An identifier that does not exist is reported like a search without a match, not as a
    // directory error.
    EXPECT_EQ(find(dir + "/missing", dir), "");
    EXPECT_EQ(rc, CL_RAWDEV_NONE);
    // An unreadable directory is told apart from no match.
    EXPECT_EQ(find(disk, dir + "/missing"), "");
    EXPECT_EQ(rc, CL_RAWDEV_NODIR);
    // A path that does not fit the field is not taken.
    EXPECT_EQ(find(disk, dir, (dir + "/rhdisk7").size()), "");
    EXPECT_EQ(rc, CL_RAWDEV_NONE);
}

}  // namespace
