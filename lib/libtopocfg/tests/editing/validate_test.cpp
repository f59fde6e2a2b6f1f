// The topology validation that a definition write runs: its configuration
// errors, which end the process with status 1, the re-sorts of interfaces
// into boot and standby roles, the node-bound label check, and the removal
// of resource rows of removed groups.  Runs in the sandbox (own /etc/hosts).
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cl_resgroup.h"
#include "cl_edit.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "dbprint.h"
#include "fixture_repo.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

// Stream buffer iterators keep whitespace and newlines, which the stanza text needs. A file that
// can't be opened yields an empty string.
std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Loads a three-node definition for each test and owns it until TearDown. The members are public
// because the edit functions in the error table reach them through a Validate reference.
class Validate : public testing::Test {
public:
    void SetUp() override {
        // Replaces the whole hosts file. The temporary stream closes at the end of this statement,
        // so the text is on disk before the definition is loaded.
        std::ofstream("/etc/hosts") << "127.0.0.1 localhost\n192.0.2.100 app_svc\n";
        ASSERT_EQ(vyr_create_class(&ORVEXgroup_CLASS), 0);
        // Only rg1 has a group row. The gone1 and gone2 resources name groups that don't exist,
        // and they stand next to each other for the removal test.
        ASSERT_TRUE(repo.add(slurp(fs::path(CLDEF_DEF_FIXTURES) / "three_nodes.stanza") +
                             "\nORVEXgroup:\n\tgroup = rg1\n\tnodes = \"nodea nodeb\"\n\tstartup_pref = OHN\n"
                             "\nORVEXresource:\n\tgroup = rg1\n\tname = SERVICE_LABEL\n\tvalue = nodeb_svc2\n"
                             "\nORVEXresource:\n\tgroup = gone1\n\tname = APPLICATIONS\n\tvalue = app1\n"
                             "\nORVEXresource:\n\tgroup = gone2\n\tname = APPLICATIONS\n\tvalue = app2\n"));
        Load l;
        run_load(l, parse_config_file);
        ASSERT_GE(l.rc, 0) << l.messages;
        // The fixture takes over the definition. Load's pointers are nulled below so that two
        // owners don't hold it once l goes out of scope.
        cd = l.cd;
        net = l.net;
        l.cd = nullptr;
        l.net = nullptr;
        dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
    }
    void TearDown() override {
        dbprint_exit();
        cl_release_definition(cd, net);
    }
    // Searches the null-terminated name list, not list_of_networks, so it still finds a network
    // whose HA_Network entry has been renamed. Callers use the result as an array index without a
    // check, so the name must be present.
    int index_of(const char *network) {
        for (int i = 0; net[i] != nullptr; ++i)
            if (std::strcmp(net[i], network) == 0) return i;
        return -1;
    }
    // Returns null for an unknown name, and the edits dereference the result directly. Look a
    // network up before renaming it.
    HA_Network *network(const char *name) {
        for (HA_Network *n = cd->list_of_networks; n; n = n->next)
            if (std::strcmp(n->name, name) == 0) return n;
        return nullptr;
    }
    // Returns a reference and so can't report a miss: an unknown name gives the first node. A
    // misspelt name in a test would therefore quietly act on that node.
    MDnode &node(const char *name) {
        for (int k = 0; k < cd->cd_nnodes; ++k)
            if (std::strcmp(cd->cd_md[k].md_name, name) == 0) return cd->cd_md[k];
        return cd->cd_md[0];
    }
    // Joins the names with single spaces and gives an empty string for an empty list, so one
    // comparison checks membership, order and length together.
    static std::string names(const IFSnode *head) {
        std::string out;
        for (; head != nullptr; head = head->ifs_next) out += std::string(out.empty() ? "" : " ") + head->ifs_name;
        return out;
    }

    FixtureRepo repo;
    CDnode *cd = nullptr;
    char **net = nullptr;
};

struct ConfigError {
    const char *what;
    // Changes the loaded definition just before validation, inside the child process that
    // EXPECT_EXIT starts.
    std::function<void(Validate &)> edit;
    const char *message;  // a regular expression of what standard error holds
};

// Each case breaks one thing in a valid definition and expects both exit status 1 and its message.
TEST_F(Validate, ConfigurationErrorsEndTheProcessWithStatusOne) {
    const ConfigError cases[] = {
        {"node-bound labels naming a missing network, one line each",
         [](Validate &v) {
             int j = v.index_of("net_ether_02");
             // Two nodes are broken so that the expected text holds the line twice: the check has
             // to go on after its first finding.
             for (const char *n : {"nodeb", "nodec"}) {
                 IFSnode *svc = v.node(n).md_svc_ifs[j];
                 svc->ifs_attr |= IFS_ATTR_NODEBOUND;
                 std::snprintf(svc->ifs_netname, sizeof svc->ifs_netname, "net_gone");
             }
         },
         "ERROR: Network 'net_gone' does not exist.  Please select an existing network.\n"
         "ERROR: Network 'net_gone' does not exist.  Please select an existing network.\n"},
        {"an empty netmask on a network without aliases",
         [](Validate &v) { v.network("net_ether_02")->netmask[0] = '\0'; },
         "Enter a valid netmask for network net_ether_02.\n"},
        {"a netmask that is no address",
         [](Validate &v) { std::snprintf(v.network("net_ether_02")->netmask, 16, "255.255.x.0"); },
         "Enter a valid netmask for network net_ether_02.\n"},
        {"a new network whose interface type no module knows",
         [](Validate &v) {
             // Only the HA_Network entry is renamed. The name list still says net_ether_02, which
             // then has no matching entry and so counts as a new network.
             std::snprintf(v.network("net_ether_02")->name, 32, "net_elsewhere");
             int j = v.index_of("net_ether_02");
             // The type is changed on the boot interfaces of all nodes, so no node can still
             // supply a known one.
             for (int k = 0; k < v.cd->cd_nnodes; ++k)
                 for (IFSnode *r = v.cd->cd_md[k].md_boot_ifs[j]; r; r = r->ifs_next)
                     std::snprintf(r->ifs_type, sizeof r->ifs_type, "tokenring");
         },
         "Error: unknown network type: 'tokenring'\n"},
        {"a new network without a netmask to take",
         [](Validate &v) {
             std::snprintf(v.network("net_ether_02")->name, 32, "net_elsewhere");
             int j = v.index_of("net_ether_02");
             // Emptied on each node for the same reason: one remaining boot netmask could be taken
             // for the new network.
             for (int k = 0; k < v.cd->cd_nnodes; ++k)
                 for (IFSnode *r = v.cd->cd_md[k].md_boot_ifs[j]; r; r = r->ifs_next) r->ifs_netmask[0] = '\0';
         },
         "Unable to determine netmask for new network net_ether_02.\n"},
        {"heartbeat over aliases on a node with neither boot nor standby interface",
         [](Validate &v) {
             std::snprintf(v.network("net_ether_02")->monitor_method, 16, "hb_over_alias");
             // Clears just the boot list, so the case relies on nodec having no standby interface
             // on this network.
             v.node("nodec").md_boot_ifs[v.index_of("net_ether_02")] = nullptr;
         },
         "There must be at least one interface\n"},
    };
    for (const ConfigError &c : cases) {
        SCOPED_TRACE(c.what);
        // The statement runs in a child process, so its edits never reach the parent and the next
        // case starts from the unedited definition. The exit(0) after validation makes a normal
        // return fail the check for status 1.
        EXPECT_EXIT(
            {
                c.edit(*this);
                ValidateTopologyData(cd, net);
                std::exit(0);
            },
            testing::ExitedWithCode(1), c.message);
    }
}

// Called directly, the check reports failure by returning -1 and doesn't end the process, so no
// child process is needed here.
TEST_F(Validate, NodeBoundLabelCheckAlone) {
    EXPECT_EQ(checkNodeBoundService(cd, net), 0);
    int j = index_of("net_ether_02");
    IFSnode *svc = node("nodea").md_svc_ifs[j];
    svc->ifs_attr |= IFS_ATTR_NODEBOUND;
    EXPECT_EQ(checkNodeBoundService(cd, net), 0);  // its network exists
    // The record stays in the list of net_ether_02; the name stored in it is what gets looked up.
    std::snprintf(svc->ifs_netname, sizeof svc->ifs_netname, "net_gone");
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkNodeBoundService(cd, net), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Network 'net_gone' does not exist.  Please select an existing network.\n");
}

// A node-bound label that is not first in its node's service list (a
// private network may hold more) stays the node's own: made shared, the
// writer would store it without its node name.
TEST_F(Validate, ANodeBoundLabelBehindAnotherServiceLabelStaysTheNodes) {
    const int j = index_of("net_ether_02");
    MDnode &b = node("nodeb");
    // The new label has to stand behind an existing one, or the test would prove nothing.
    ASSERT_NE(b.md_svc_ifs[j], nullptr);
    // Allocated with malloc because the record becomes part of the definition that TearDown
    // releases.
    auto *bound = static_cast<IFSnode *>(std::malloc(sizeof(IFSnode)));
    ASSERT_NE(bound, nullptr);
    *bound = *b.md_svc_ifs[j];
    std::snprintf(bound->ifs_name, sizeof bound->ifs_name, "nodeb_bound");
    // The copy inherits the first label's attributes, so the shared bit is cleared as well as the
    // node-bound bit set. The cast is needed because the bit operations yield an int.
    bound->ifs_attr = static_cast<uint8_t>((bound->ifs_attr & ~IFS_ATTR_SHARED) | IFS_ATTR_NODEBOUND);
    // The copied link would otherwise still lead to whatever followed the first label.
    bound->ifs_next = nullptr;
    b.md_svc_ifs[j]->ifs_next = bound;
    ValidateTopologyData(cd, net);
    const IFSnode *found = nullptr;
    // Walks the whole list from the node again, so the test doesn't depend on where validation
    // leaves the label or on the earlier pointer.
    for (const IFSnode *r = node("nodeb").md_svc_ifs[j]; r != nullptr; r = r->ifs_next)
        if (std::strcmp(r->ifs_name, "nodeb_bound") == 0) found = r;
    ASSERT_NE(found, nullptr) << names(node("nodeb").md_svc_ifs[j]);
    EXPECT_EQ(found->ifs_attr & IFS_ATTR_SHARED, 0);
    EXPECT_NE(found->ifs_attr & IFS_ATTR_NODEBOUND, 0);
}

TEST_F(Validate, InterfacesOutsideTheServiceSubnetBecomeStandbyAndInsideBoot) {
    int j = index_of("net_ether_02");
    MDnode &a = node("nodea");
    // nodea: its boot interface leaves the service subnet (198.51.100.0/24);
    // its standby interface is in it.
    std::snprintf(a.md_boot_ifs[j]->ifs_addr, sizeof a.md_boot_ifs[j]->ifs_addr, "198.51.101.11");
    // Confirms the starting roles, without which the swap below would mean nothing.
    ASSERT_EQ(names(a.md_boot_ifs[j]), "nodea_boot2");
    ASSERT_EQ(names(a.md_stby_ifs[j]), "nodea_stby2");
    ASSERT_EQ(ValidateTopologyData(cd, net), 0);
    EXPECT_EQ(names(a.md_boot_ifs[j]), "nodea_stby2");
    EXPECT_EQ(names(a.md_stby_ifs[j]), "nodea_boot2");
    // The attribute bits must agree with the list a record is in, so both are checked.
    EXPECT_TRUE(a.md_boot_ifs[j]->ifs_attr & IFS_ATTR_BOOT);
    EXPECT_TRUE(a.md_stby_ifs[j]->ifs_attr & IFS_ATTR_STANDBY);
    // nodeb's boot interface stays in the subnet and stays boot.
    EXPECT_EQ(names(node("nodeb").md_boot_ifs[j]), "nodeb_boot2");
}

TEST_F(Validate, HeartbeatOverAliasesLeavesOneBootInterfacePerNode) {
    int j = index_of("net_ether_02");
    std::snprintf(network("net_ether_02")->monitor_method, 16, "hb_over_alias");
    MDnode &a = node("nodea"), &b = node("nodeb");
    // nodea: two boot interfaces; nodeb: only a standby one.
    IFSnode *stby = a.md_stby_ifs[j];
    a.md_stby_ifs[j] = nullptr;
    // Puts the standby record in front, giving the boot list "nodea_stby2 nodea_boot2". Its
    // attribute bits are left as they were. Being first in the list isn't enough to stay boot:
    // nodea_boot2 is the one expected to remain.
    stby->ifs_next = a.md_boot_ifs[j];
    a.md_boot_ifs[j] = stby;
    // The boot record moves over to standby, leaving nodeb without a boot interface, so validation
    // has to promote it back.
    b.md_stby_ifs[j] = b.md_boot_ifs[j];
    b.md_boot_ifs[j] = nullptr;
    ASSERT_EQ(ValidateTopologyData(cd, net), 0);
    EXPECT_EQ(names(a.md_boot_ifs[j]), "nodea_boot2");
    EXPECT_EQ(names(a.md_stby_ifs[j]), "nodea_stby2");
    EXPECT_EQ(names(b.md_boot_ifs[j]), "nodeb_boot2");
    EXPECT_EQ(b.md_stby_ifs[j], nullptr);
    // Includes nodec, which wasn't edited: the rule of exactly one boot interface holds for it
    // too.
    for (const char *n : {"nodea", "nodeb", "nodec"}) {
        SCOPED_TRACE(n);
        ASSERT_NE(node(n).md_boot_ifs[j], nullptr);
        EXPECT_EQ(node(n).md_boot_ifs[j]->ifs_next, nullptr);
    }
}

// If removing gone1 closes the gap, gone2 moves into its index, and a loop that stepped on
// regardless would pass over it.
TEST_F(Validate, TwoConsecutiveRowsOfRemovedGroupsAreBothRemoved) {
    ASSERT_EQ(readResGroupData(), 0);
    ASSERT_EQ(groupxresourceTable.rows, 3);
    testing::internal::CaptureStderr();
    // The result is 1 although two rows go, so it isn't a count of removed rows.
    EXPECT_EQ(validateResourceData_chk_serviceLabels(cd, net), 1);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Resource Group gone1 has been removed, removing resource app1 from configuration.\n"),
              std::string::npos) << printed;
    EXPECT_NE(printed.find("Resource Group gone2 has been removed, removing resource app2 from configuration.\n"),
              std::string::npos) << printed;
    // Three rows less the two removed; this must hold before row 0 is read.
    ASSERT_EQ(groupxresourceTable.rows, 1);
    EXPECT_STREQ(static_cast<GroupXResourceType *>(groupxresourceTable.base)[0].group, "rg1");
}

// A renamed label follows into every resource row that names it, in every
// group; the first-row form keeps renaming the first one only.
TEST_F(Validate, EveryResourceValueOfALabelIsRenamed) {
    ASSERT_EQ(readResGroupData(), 0);
    // Makes room for exactly the four rows below, which overwrite those just read.
    ASSERT_EQ(resize_Table(&groupxresourceTable, 4, TableType_Resource), 0);
    // lbl10 begins with lbl1 and must not match, while the APPLICATIONS row must, since the value
    // counts and not the resource name.
    const char *rows[][3] = {{"rg1", "SERVICE_LABEL", "lbl1"},
                             {"rg2", "SERVICE_LABEL", "lbl1"},
                             {"rg2", "SERVICE_LABEL", "lbl10"},
                             {"rg3", "APPLICATIONS", "lbl1"}};
    // Fetched after the resize, which may have moved the table.
    auto *base = static_cast<GroupXResourceType *>(groupxresourceTable.base);
    // The strings are heap copies because the table's values are replaced during the test.
    for (int i = 0; i < 4; ++i) base[i] = {strdup(rows[i][0]), strdup(rows[i][1]), strdup(rows[i][2]), i + 1};
    auto values = [&]() {
        std::string out;
        for (int i = 0; i < groupxresourceTable.rows; ++i) out += std::string(base[i].resourceinstance) + " ";
        return out;
    };
    EXPECT_EQ(updateGroupXResourceTableValue("lbl1", "first"), 0);
    EXPECT_EQ(values(), "first lbl1 lbl10 lbl1 ");
    // Returns the number of rows changed: the second and fourth. The first already reads "first"
    // from the call above, and lbl10 isn't a whole match.
    EXPECT_EQ(cl_update_resource_values("lbl1", "lbl2"), 2);
    EXPECT_EQ(values(), "first lbl2 lbl10 lbl2 ");
    EXPECT_EQ(cl_update_resource_values("absent", "x"), 0);
}

}  // namespace
