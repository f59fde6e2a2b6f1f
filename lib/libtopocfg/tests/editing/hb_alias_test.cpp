// Heartbeat alias addresses: the move in a definition and the assignment in
// the configuration classes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cl_hbalias.h"
#include "cl_objects.h"
#include "cluster_paths.h"
#include "fixture_repo.h"

namespace {

// Two nodes with one boot and one standby interface each on network index 0.
struct TwoNodes {
    // Value-initialised, as are the other members, so fields the constructor doesn't set start as
    // zero or null. The ifs_next links depend on this: each interface list ends after its first
    // record.
    CDnode cd{};
    MDnode md[2]{};
    // One row per node and one slot per role: boot, service, standby, persistent. The md pointers
    // lead into this array and into rec, so a TwoNodes must stay where it was built; a copy would
    // still point into the original.
    IFSnode *heads[2][4]{};
    // Order is alpha boot, alpha standby, beta boot, beta standby, so node k and role f sit at
    // index k * 2 + f.
    IFSnode rec[4]{};
    HA_Network net{};

    // The aliases follow the order of rec. No argument may be null, because each goes through
    // strcpy unchecked, and each must fit its field; an empty string stands for no alias.
    TwoNodes(const char *netmask, const char *alias_mask, const char *base, const char *method,
             const char *aliases[4]) {
        cd.cd_nnodes = 2;
        cd.cd_md = md;
        cd.list_of_networks = &net;
        std::strcpy(net.name, "net_a");
        std::strcpy(net.netmask, netmask);
        std::strcpy(net.alias_hb_netmask, alias_mask);
        std::strcpy(net.alias_hb_addr, base);
        std::strcpy(net.monitor_method, method);
        const char *names[2] = {"alpha", "beta"};
        for (int k = 0; k < 2; ++k) {
            std::strcpy(md[k].md_name, names[k]);
            // The ids run against the array order, so a result that depends on node id can be told
            // apart from one that depends on position in cd_md.
            md[k].md_node_id = 2 - k;  // alpha has id 2, beta id 1
            md[k].md_nnets = 1;
            // With a single network, each of these arrays has one element, and index 0 is the only
            // valid network index.
            md[k].md_boot_ifs = &heads[k][0];
            md[k].md_svc_ifs = &heads[k][1];
            md[k].md_stby_ifs = &heads[k][2];
            md[k].md_persistent_ifs = &heads[k][3];
            for (int f = 0; f < 2; ++f) {
                IFSnode &r = rec[k * 2 + f];
                std::snprintf(r.ifs_name, sizeof r.ifs_name, "%s_%s", names[k], f ? "stby" : "boot");
                std::snprintf(r.ifs_addr, sizeof r.ifs_addr, "192.0.2.%d", 10 * (k + 1) + f);
                std::strcpy(r.ifs_netname, "net_a");
                std::snprintf(r.ifs_interfacename, sizeof r.ifs_interfacename, "eth%d", f);
                std::strcpy(r.ifs_netmask, netmask);
                std::strcpy(r.ifs_hb_alias, aliases[k * 2 + f]);
                (f ? md[k].md_stby_ifs[0] : md[k].md_boot_ifs[0]) = &r;
            }
        }
    }
    // Reads the records directly, not through the node lists, so the result keeps the order of rec
    // whatever happens to the lists.
    std::vector<std::string> aliases() const {
        std::vector<std::string> out;
        for (const IFSnode &r : rec) out.emplace_back(r.ifs_hb_alias);
        return out;
    }
};

TEST(HbAlias, UpdateMovesClearsOrKeepsAliases) {
    struct Case {
        const char *what;
        const char *netmask, *alias_mask, *base, *method;
        const char *before[4];  // alpha boot, alpha standby, beta boot, beta standby
        // A null here is handed on as a null pointer, meaning that setting isn't being changed:
        // the first row passes only a base and its aliases are still laid out by the old mask.
        const char *new_base, *new_mask, *new_method;
        int rc;
        const char *after[4];
        const char *out;
    } cases[] = {
        {"moved base maps each alias", "255.255.255.0", "255.255.255.0", "192.168.100.1", "hb_over_alias",
         {"192.168.100.2", "192.168.101.2", "192.168.100.1", "192.168.101.1"}, "10.1.0.1", nullptr, nullptr, 0,
         {"10.1.0.2", "10.1.1.2", "10.1.0.1", "10.1.1.1"}, ""},
        {"same base keeps them", "255.255.255.0", "255.255.255.0", "192.168.100.1", "hb_over_alias",
         {"192.168.100.2", "192.168.101.2", "192.168.100.1", "192.168.101.1"}, "192.168.100.1", nullptr, nullptr, 0,
         {"192.168.100.2", "192.168.101.2", "192.168.100.1", "192.168.101.1"}, ""},
        {"method default clears", "255.255.255.0", "255.255.255.0", "192.168.100.1", "hb_over_alias",
         {"192.168.100.2", "192.168.101.2", "192.168.100.1", "192.168.101.1"}, nullptr, nullptr, "default", 0,
         {"", "", "", ""}, ""},
        {"interface without alias gets none", "255.255.255.0", "255.255.255.0", "192.168.100.1", "hb_over_alias",
         {"192.168.100.1", "", "192.168.100.2", ""}, "10.1.0.1", nullptr, nullptr, 0,
         {"10.1.0.1", "", "10.1.0.2", ""}, ""},
        {"offset past the new subnet falls back to its base", "255.255.255.0", "255.255.255.0", "192.168.100.1",
         "hb_over_alias", {"192.168.100.1", "", "192.168.100.9", ""}, "10.1.0.1", "255.255.255.252", nullptr, 0,
         {"10.1.0.2", "", "10.1.0.1", ""}, ""},  // beta (id 1) goes first
        {"exhausted new subnet", "255.255.255.0", "255.255.255.0", "192.168.100.1", "hb_over_alias",
         {"192.168.100.1", "", "192.168.100.2", ""}, "10.1.0.1", "255.255.255.254", nullptr, 1,
         {"192.168.100.1", "", "192.168.100.2", ""},
         "ERROR: could not find an unused address for heartbeat via alias\n on network net_a.\nEither reduce the "
         "number of adapters on this network\nor expand the netmask so more addresses can be allocated per "
         "subnet.\n"},
        {"netmask 0.0.0.0 is one subnet", "0.0.0.0", "0.0.0.0", "192.168.100.1", "hb_over_alias",
         {"192.168.100.5", "", "192.168.100.1", ""}, "10.0.0.1", nullptr, nullptr, 0,
         {"10.0.0.5", "", "10.0.0.1", ""}, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row, since the call edits the records in place.
        TwoNodes def(c.netmask, c.alias_mask, c.base, c.method, c.before);
        // The function takes writable char pointers, so the literals are copied into strings
        // first. Null becomes an empty string here, which is why the call tests the table's
        // pointer again and not the copy.
        std::string nb = c.new_base ? c.new_base : "", nm = c.new_mask ? c.new_mask : "",
                    meth = c.new_method ? c.new_method : "";
        testing::internal::CaptureStdout();
        int rc = update_hb_alias(&def.cd, &def.net, c.new_base ? nb.data() : nullptr,
                                 c.new_mask ? nm.data() : nullptr, c.new_method ? meth.data() : nullptr);
        // Ends the capture before the other checks, so their failure messages reach the real
        // output.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(def.aliases(), std::vector<std::string>(c.after, c.after + 4));
    }
}

// The limit counts boot and standby interfaces of one node together: 1 + 1 + 64 = 66 here, though
// neither list alone has more than 65.
TEST(HbAlias, MoreThan64InterfacesOfANodeAreRefused) {
    const char *none[4] = {"192.168.100.1", "", "", ""};
    TwoNodes def("255.255.255.0", "255.255.255.0", "192.168.100.1", "hb_over_alias", none);
    std::vector<IFSnode> many(CL_HB_MAX_ADAPTERS);
    for (std::size_t i = 0; i < many.size(); ++i) {
        std::strcpy(many[i].ifs_netname, "net_a");
        // The links point into the vector's storage, so the vector must not grow after this loop.
        many[i].ifs_next = i + 1 < many.size() ? &many[i + 1] : nullptr;
    }
    def.rec[1].ifs_next = many.data();  // alpha: 1 boot + 1 standby + 64
    char base[] = "10.1.0.1";
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_hb_alias(&def.cd, &def.net, base, nullptr, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: node alpha has more than 64 interfaces on network net_a for heartbeat via alias.\n");
    // Beta's boot interface began without an alias and must still have none after the refusal.
    EXPECT_STREQ(def.rec[2].ifs_hb_alias, "");
}

// ---- Assignment in the classes ---------------------------------------------

const char *kNodes =
    "ORVEXnode:\n\tname = alpha\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n\tnode_id = 2\n"
    "ORVEXnode:\n\tname = beta\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n\tnode_id = 1\n";

std::string adapter(const char *net, const char *node, const char *label, const char *function, const char *addr,
                    const char *ifname, const char *alias = "") {
    return std::string("ORVEXadapter:\n\ttype = ether\n\tnetwork = ") + net + "\n\tnodename = " + node +
           "\n\tip_label = " + label + "\n\tfunction = " + function + "\n\tidentifier = " + addr +
           "\n\tnetmask = 255.255.255.0\n\tinterfacename = " + ifname + "\n\thb_alias = \"" + alias + "\"\n";
}

// Returns "?" unless exactly one row matches, so a missing or doubled label can't pass for an
// empty alias. The text is copied out before the rows are freed.
std::string stored_alias(const char *label) {
    int n = 0;
    std::string criteria = std::string("ip_label=") + label;
    auto *a = static_cast<ORVEXadapter *>(get_objects(&ORVEXadapter_CLASS, criteria.c_str(), &n));
    std::string out = a != nullptr && n == 1 ? a->hb_alias : "?";
    std::free(a);
    return out;
}

// Interface position picks the subnet and node order picks the host: eth0 is position 0 and gets
// 192.168.100.x, eth1 gets 192.168.101.x; beta with id 1 takes .1 and alpha with id 2 takes .2.
TEST(HbAlias, AssignGivesEachPositionItsSubnet) {
    FixtureRepo repo;
    std::string objects = kNodes;
    objects +=
        "ORVEXnetwork:\n\tname = net_a\n\tattr = public\n\tnimname = ether\n\tmonitor_method = hb_over_alias\n"
        "\talias_hb_addr = 192.168.100.1\n\tnetmask = 255.255.255.0\n"
        "ORVEXnetwork:\n\tname = net_b\n\tattr = public\n\tnimname = ether\n\tmonitor_method = default\n"
        "\talias_hb_addr = 10.9.0.1\n";
    // Standby listed before boot on purpose: interfaces go by name.
    objects += adapter("net_a", "alpha", "alpha_e1", "standby", "192.0.2.21", "eth1");
    objects += adapter("net_a", "alpha", "alpha_e0", "boot", "192.0.2.20", "eth0");
    objects += adapter("net_a", "beta", "beta_e1", "standby", "192.0.2.31", "eth1");
    objects += adapter("net_a", "beta", "beta_e0", "boot", "192.0.2.30", "eth0");
    // This adapter starts with an alias although net_b's monitor method is default, so the run has
    // something to clear.
    objects += adapter("net_b", "beta", "beta_b0", "boot", "198.51.100.30", "eth2", "10.9.0.5");
    ASSERT_TRUE(repo.add(objects));
    char dir[] = "repo";
    testing::internal::CaptureStdout();
    EXPECT_EQ(assign_hb_alias(dir), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(stored_alias("beta_e0"), "192.168.100.1");
    EXPECT_EQ(stored_alias("alpha_e0"), "192.168.100.2");
    EXPECT_EQ(stored_alias("beta_e1"), "192.168.101.1");
    EXPECT_EQ(stored_alias("alpha_e1"), "192.168.101.2");
    EXPECT_EQ(stored_alias("beta_b0"), "");
    int n = 0;
    auto *nets = static_cast<ORVEXnetwork *>(get_objects(&ORVEXnetwork_CLASS, "name=net_a", &n));
    // Must hold before nets is dereferenced.
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(nets->alias_hb_netmask, "255.255.255.0");  // from the first boot interface
    std::free(nets);
    nets = static_cast<ORVEXnetwork *>(get_objects(&ORVEXnetwork_CLASS, "name=net_b", &n));
    ASSERT_EQ(n, 1);
    // The base address of a network not using aliases is cleared along with its adapters' aliases.
    EXPECT_STREQ(nets->alias_hb_addr, "");
    std::free(nets);

    // A second run keeps every alias.
    EXPECT_EQ(assign_hb_alias(dir), 0);
    EXPECT_EQ(stored_alias("alpha_e1"), "192.168.101.2");
}

TEST(HbAlias, AssignKeepsAnExistingAliasAndStopsOnAFullSubnet) {
    FixtureRepo repo;
    std::string objects = kNodes;
    objects +=
        "ORVEXnetwork:\n\tname = net_a\n\tattr = public\n\tnimname = ether\n\tmonitor_method = hb_over_alias\n"
        "\talias_hb_addr = 192.168.100.1\n\talias_hb_netmask = 255.255.255.0\n"
        "ORVEXnetwork:\n\tname = net_c\n\tattr = public\n\tnimname = ether\n\tmonitor_method = hb_over_alias\n"
        "\talias_hb_addr = 10.0.0.1\n\talias_hb_netmask = 255.255.255.254\n";
    // alpha's existing alias is taken first, so beta skips it.
    objects += adapter("net_a", "alpha", "alpha_e0", "boot", "192.0.2.20", "eth0", "192.168.100.1");
    // Beta has the lower id and would otherwise receive .1; it ends up with 192.168.100.2.
    objects += adapter("net_a", "beta", "beta_e0", "boot", "192.0.2.30", "eth0");
    objects += adapter("net_c", "alpha", "alpha_c0", "boot", "192.0.2.40", "eth3");
    objects += adapter("net_c", "beta", "beta_c0", "boot", "192.0.2.50", "eth3");
    ASSERT_TRUE(repo.add(objects));
    char dir[] = "repo";
    testing::internal::CaptureStdout();
    EXPECT_EQ(assign_hb_alias(dir), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: could not find an unused address for heartbeat via alias\n on network net_c.\nEither reduce "
              "the number of adapters on this network\nor expand the netmask so more addresses can be allocated per "
              "subnet.\n");
    // Net_a's results are stored even though the call returned 1: a failure on one network doesn't
    // undo another.
    EXPECT_EQ(stored_alias("alpha_e0"), "192.168.100.1");
    EXPECT_EQ(stored_alias("beta_e0"), "192.168.100.2");
    EXPECT_EQ(stored_alias("alpha_c0"), "");  // the failing network stores nothing
}

}  // namespace
