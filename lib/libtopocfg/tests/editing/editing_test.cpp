// Editing a loaded definition: networks, interfaces and labels, nodes.
// Runs in the sandbox: the labels resolve through a private /etc/hosts and
// the names are checked against a private reserved-words file.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cldef_print.h"
#include "cl_objects.h"
#include "cl_edit.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "dbprint.h"
#include "fixture_repo.h"

namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next call reads it.
void write_file(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The definition under edit, with everything printed while editing.
class Editing : public testing::Test {
protected:
    // Writes the private system files, loads three_nodes.stanza and leaves the fixture as owner of
    // the loaded definition, with stderr captured. A fatal failure on the way skips the test body,
    // but TearDown still runs.
    void SetUp() override {
        // mkdir makes one level at a time, so the parent comes first. The results are ignored
        // because an earlier test may have left the directories in place.
        mkdir("/usr/kw/sbin", 0755);
        mkdir("/usr/kw/sbin/cluster", 0755);
        mkdir(CL_ETC_DIR, 0755);
        write_file(CL_RESERVED_WORDS_FILE, "node\nnetwork\n");
        write_file("/etc/hosts",
                   "127.0.0.1 localhost\n"
                   "192.0.2.101 app_svc\n"
                   "192.0.2.31 nodea_boot3 nodea_boot3.example.org\n"
                   "192.0.2.32 nodeb_boot3\n"
                   "192.0.2.130 app_svc3\n"
                   "192.0.2.61 nodeb_pers\n");
        ASSERT_TRUE(repo.add(slurp(fs::path(CLDEF_DEF_FIXTURES) / "three_nodes.stanza")));
        Load l;
        run_load(l, parse_config_file);
        ASSERT_EQ(l.rc, 0) << l.messages;
        // Ownership moves from the local Load to the fixture. Without the two null assignments
        // below, the destructor of l would release the definition at the end of SetUp while the
        // tests still edit it.
        cd = l.cd;
        net = l.net;
        l.cd = nullptr;
        l.net = nullptr;
        // run_load ended its own capture and called dbprint_exit, so message output has to be set
        // up again before the edits are captured.
        dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
        testing::internal::CaptureStderr();
        // Set last, so that TearDown does not read back a capture that was never started when an
        // assertion above returned early.
        capturing = true;
    }
    void TearDown() override {
        if (capturing) testing::internal::GetCapturedStderr();
        dbprint_exit();
        // Also reached with both pointers still null when SetUp failed before taking over the
        // definition.
        cl_release_definition(cd, net);
    }
    // What was printed since the last call.
    std::string printed() {
        // Reading the text ends the capture, and googletest allows one stderr capture at a time,
        // so a new one starts at once. Two calls in a row therefore return separate pieces, the
        // second empty if nothing was printed between them.
        std::string out = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return out;
    }
    MDnode &node(int k) { return cd->cd_md[k]; }
    // Returns nullptr for an unknown name, which the removal tests use to check that a network is
    // gone.
    HA_Network *network(const char *name) {
        for (HA_Network *n = cd->list_of_networks; n; n = n->next)
            if (std::strcmp(n->name, name) == 0) return n;
        return nullptr;
    }
    int network_count() {
        int n = 0;
        for (HA_Network *p = cd->list_of_networks; p; p = p->next) ++n;
        return n;
    }
    // A record filled by modifs from a colon record.
    IFSnode *fill(const std::string &stanza, int *rc = nullptr) {
        // The record is returned even when modifs refuses the text, so the caller has to free it
        // in both cases.
        IFSnode *r = IFSnew();
        // modifs takes a writable buffer, so it works on a private copy rather than on the
        // caller's text.
        std::string text = stanza;
        int result = modifs(text.data(), net, r, cd);
        if (rc) *rc = result;
        return r;
    }
    // modifs then addifs for node k, the way the node commands use them: a
    // new network index is handed to addifs as new.
    int add(const std::string &stanza, int k) {
        // The first node's md_nnets stands for the number of networks in the whole definition; it
        // is 3 after the load.
        const int nnets = node(0).md_nnets;
        int rc = 0;
        IFSnode *r = fill(stanza, &rc);
        if (rc != 0) {
            std::free(r);
            // Differs from the -1 the tests expect of addifs, so a record that modifs refuses
            // cannot pass for a refusal by addifs.
            return -100;
        }
        // Undoes a count that modifs may have raised for a new network name, so that addifs does
        // the counting itself. With net_ether_03 the count goes back to 3 here and is 4 after
        // addifs.
        node(0).md_nnets = nnets;
        // After success the definition holds the boot, standby, persistent, serial and node-bound
        // records themselves, so freeing one of those would leave a dangling link. Refused records
        // belong to this method and are freed.
        rc = addifs(k, r, cd);
        // Plain and shared service labels are linked as copies.
        if (rc != 0 || (r->ifs_attr & IFS_ATTR_SERVICE && !(r->ifs_attr & (IFS_ATTR_SERIAL | IFS_ATTR_NODEBOUND))))
            std::free(r);
        return rc;
    }

    // Constructed before SetUp and destroyed after TearDown, so the repository outlives the
    // definition loaded from it.
    FixtureRepo repo;
    CDnode *cd = nullptr;
    char **net = nullptr;
    bool capturing = false;
};

// ---- The edit of a whole network, against the golden text ---------------

TEST_F(Editing, NetworkLifeCycleGivesTheGoldenDefinition) {
    // net_ether_03 needs a free slot in the name list; without it modifs refuses the first add
    // with "No room in the network name list". The call takes the address of net because the list
    // may move.
    ASSERT_EQ(cl_reserve_network_names(&net, 1), 0);
    std::string log;
    ASSERT_EQ(add("nodea_boot3.example.org:ether:net_ether_03:public:boot:1.2.3.4::255.255.255.0:eth3", 0), 0);
    ASSERT_EQ(add("nodeb_boot3:ether:net_ether_03:public:boot:x::255.255.255.0:eth3", 1), 0);
    // Node -1 means that no node is named: the label is a shared one, and addifs places it on the
    // nodes that have a boot interface on the network. Both boot interfaces are therefore added
    // first.
    ASSERT_EQ(add("app_svc3:ether:net_ether_03:public:service:x::255.255.255.0", -1), 0);
    ASSERT_EQ(add("nodeb_pers:ether:net_ether_01:public:persistent:x", 1), 0);
    log += "-- added\n" + printed();
    // The new name has 27 characters against 12 in the old one, so the rename must cope with a
    // longer text, yet it stays within the 32 characters addnetwork accepts.
    char old_name[] = "net_ether_03", new_name[] = "net_ether_03_renamed_longer";
    // Null pointers and a flag of -1 leave their settings alone, so this changes the name and sets
    // the discovered network to 7.
    ASSERT_EQ(modifynetwork(net, cd, old_name, new_name, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr, 7),
              0);
    log += "-- renamed\n" + printed();
    char gone[] = "net_ether_01";
    ASSERT_EQ(removenetwork(net, cd, gone, 1), 0);
    log += "-- removed\n" + printed();
    std::string text = log + "-- definition\n" + cldef_format(cd, net);
    fs::path golden = fs::path(CLDEF_FIXTURES) / "life_cycle.expected";
    // With the variable set, the golden file is rewritten just before it is compared, so such a
    // run passes whatever the text is. Read the changed file before keeping it.
    if (std::getenv("CLDEF_UPDATE_GOLDEN") != nullptr) std::ofstream(golden) << text;
    EXPECT_EQ(text, slurp(golden));
    EXPECT_EQ(removednetwork, 1);
}

// ---- Networks -------------------------------------------------------------

struct AddNetworkCase {
    const char *what;
    const char *name, *nim;
    // 1 asks for a public network and 3 for a serial one. The module has to match: ether goes with
    // 1 and rs232 with 3, and the crossed pairs are refused.
    int flag;
    const char *hb_addr, *method;
    int rc;
    const char *messages;
    const char *monitor;  // of the added network; nullptr: nothing added
    // The call passes 5 each time. Where a base address is ignored, the added network keeps an
    // empty monitor method and 0 here.
    int discnet;
};

// Each case starts from the list as loaded: a refused network must leave it untouched, and an
// accepted one is unlinked again at the end of the loop.
TEST_F(Editing, AddNetworkCases) {
    const AddNetworkCase cases[] = {
        {"new public network", "net_new", "ether", 1, "", nullptr, 0, "", "default", 5},
        {"duplicate name", "net_ether_02", "ether", 1, "", nullptr, -1,
         "Error: Network net_ether_02 already exists in the configuration.\n", nullptr, 0},
        {"empty module", "net_new", "", 1, "", nullptr, -1, "", nullptr, 0},
        {"unknown module", "net_new", "token", 1, "", nullptr, -1, "Error: Network's network type token is not known.\n",
         nullptr, 0},
        {"serial on IP module", "net_new", "ether", 3, "", nullptr, -1,
         "Error: Network's network type ether is not a Non-IP type.\n", nullptr, 0},
        {"device module on public", "net_new", "rs232", 1, "", nullptr, -1,
         "Error: Network's network type rs232 is not an IP type.\n", nullptr, 0},
        {"base address on serial", "net_new", "rs232", 3, "10.0.0.1", nullptr, 0,
         "Network's network type rs232 is not an IP type.\nThe Base address for heartbeat is ignored.\n", "", 0},
        {"base address, other method", "net_new", "ether", 1, "10.0.0.1", "default", 0,
         "Base address for heartbeat was supplied but the monitor method is not\nset to monitoring with "
         "aliases.\nThe Base address for heartbeat is ignored.\n",
         "", 0},
        {"alias method without base", "net_new", "ether", 1, "", "hb_over_alias", 0,
         "No base address for heartbeat was supplied. The new monitor method hb_over_alias is ignored.\n", "default", 5},
        {"base address and alias method", "net_new", "ether", 1, "10.0.0.1", "hb_over_alias", 0, "", "hb_over_alias", 5},
        {"name longer than 32", "n123456789012345678901234567890123", "ether", 1, "", nullptr, -1,
         "Error: Network name n123456789012345678901234567890123 is longer than 32 characters.\n", nullptr, 0},
    };
    for (const AddNetworkCase &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = network_count();
        // Kept so that a refusal can be checked against the same first element as well as the same
        // length.
        HA_Network *head = cd->list_of_networks;
        // addnetwork takes writable strings, so the literals of the table are copied for each
        // case.
        std::string name = c.name, nim = c.nim, hb = c.hb_addr, mask = "255.255.255.0", alias = "1";
        std::string method = c.method ? c.method : "";
        // No name list is passed, so the duplicate check has to find net_ether_02 among the
        // network objects. A null method stays null here instead of turning into an empty string.
        int rc = addnetwork(nullptr, cd, name.data(), nim.data(), c.flag, alias.data(), hb.data(), mask.data(),
                            c.method ? method.data() : nullptr, mask.data(), 5);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(printed(), c.messages);
        if (c.monitor == nullptr) {
            // A refused network never stays in the list.
            EXPECT_EQ(network_count(), before);
            EXPECT_EQ(cd->list_of_networks, head);
            continue;
        }
        // addnetwork puts the new network at the head, which is why the clean-up below needs to
        // move just one pointer.
        HA_Network *n = cd->list_of_networks;
        ASSERT_EQ(network_count(), before + 1);
        EXPECT_STREQ(n->name, c.name);
        EXPECT_STREQ(n->monitor_method, c.monitor);
        EXPECT_EQ(n->discnet, c.discnet);
        // Leave the list as loaded for the next case.
        cd->list_of_networks = n->next;
        std::free(n);
    }
}

TEST_F(Editing, ModifyNetworkRefusesAnotherNetworksNameAndTakesItsOwn) {
    char a[] = "net_ether_01", b[] = "net_ether_02";
    // The new name belongs to another network, so the rename is refused before net_ether_01
    // changes; net[0] is checked further down.
    EXPECT_EQ(modifynetwork(net, cd, a, b, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr, -1), -1);
    EXPECT_EQ(printed(), "Error: Network net_ether_02 already exists in the configuration.\n");
    // A network's own name is not a duplicate, so a caller may pass an unchanged name along with
    // other changes.
    EXPECT_EQ(modifynetwork(net, cd, a, a, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr, -1), 0);
    EXPECT_STREQ(net[0], "net_ether_01");
    char missing[] = "net_none";
    EXPECT_EQ(modifynetwork(net, cd, missing, nullptr, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr, -1), -1);
    EXPECT_EQ(printed(), "Error: Network net_none not found.\n");
}

TEST_F(Editing, ModifyNetworkCarriesChangesIntoEveryInterface) {
    char n1[] = "net_ether_01";
    // A new netmask copies the alias, resolves the service labels again
    // (app_svc now resolves to .101) and drops max_aliases where the alias
    // is not "1".
    char mask[] = "255.255.0.0", alias[] = "2";
    // The seventh argument is the alias setting and the eleventh the netmask; the rest are left
    // unchanged.
    ASSERT_EQ(modifynetwork(net, cd, n1, nullptr, nullptr, -1, alias, nullptr, nullptr, nullptr, mask, -1), 0);
    for (int k = 0; k < cd->cd_nnodes; ++k) {
        // Interface lists are indexed like net[], so index 0 is net_ether_01. app_svc has a copy
        // on each node, and the change has to reach all of them.
        IFSnode *svc = node(k).md_svc_ifs[0];
        ASSERT_NE(svc, nullptr);
        EXPECT_STREQ(svc->ifs_addr, "192.0.2.101");
        EXPECT_STREQ(svc->ifs_netmask, "255.255.0.0");
        EXPECT_STREQ(svc->ifs_alias, "2");
        EXPECT_EQ(svc->ifs_ecount, 0);
    }
    EXPECT_EQ(printed(), "");

    // Flag 3: bit 32 on every interface of the network, bits 1 and 2 off.
    ASSERT_EQ(modifynetwork(net, cd, n1, nullptr, nullptr, 3, nullptr, nullptr, nullptr, nullptr, nullptr, -1), 0);
    // Counts the records visited, since the inner loop would also pass over empty lists without
    // checking anything. Three boot interfaces, three copies of app_svc and one persistent label
    // make 7.
    int seen = 0;
    for (int k = 0; k < cd->cd_nnodes; ++k)
        for (IFSnode *head : {node(k).md_boot_ifs[0], node(k).md_svc_ifs[0], node(k).md_persistent_ifs[0]})
            for (IFSnode *r = head; r; r = r->ifs_next, ++seen) EXPECT_EQ(r->ifs_attr & IFS_ATTR_NETTYPE, IFS_ATTR_SERIAL);
    EXPECT_EQ(seen, 7);
    EXPECT_STREQ(network(n1)->attr, "serial");
    // Drops whatever the attribute change printed; this test makes no claim about it.
    printed();

    // Only the discovered network.
    std::string before = cldef_format(cd, net);
    char n2[] = "net_ether_02";
    ASSERT_EQ(modifynetwork(net, cd, n2, nullptr, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr, 4), 0);
    // The formatted text is the same before and after, so the discovered network is not part of it
    // and is checked directly on the network object below.
    EXPECT_EQ(cldef_format(cd, net), before);
    EXPECT_EQ(network(n2)->discnet, 4);
}

TEST_F(Editing, ModuleChangeIsAnnouncedOnceAndPerInterface) {
    char n2[] = "net_ether_02", nim[] = "diskhb", ether[] = "ether";
    // A device module on an IP network is refused.
    EXPECT_EQ(modifynetwork(net, cd, n2, nullptr, nim, -1, nullptr, nullptr, nullptr, nullptr, nullptr, -1), -1);
    EXPECT_EQ(printed(), "Error: Network's network type diskhb is not an IP type.\n");
    // Back to ether: every interface's type differs after the refusal? No:
    // the interfaces kept "ether", so only the network is announced.
    EXPECT_EQ(modifynetwork(net, cd, n2, nullptr, ether, -1, nullptr, nullptr, nullptr, nullptr, nullptr, -1), 0);
    EXPECT_EQ(printed(), "Network type of Network net_ether_02 changed to ether.\n");
    char n3[] = "net_rs232_01";
    // net_rs232_01 is serial, so the device module refused above is accepted here. The network is
    // announced first, then each of its two devices.
    EXPECT_EQ(modifynetwork(net, cd, n3, nullptr, nim, -1, nullptr, nullptr, nullptr, nullptr, nullptr, -1), 0);
    EXPECT_EQ(printed(), "Network type of Network net_rs232_01 changed to diskhb.\n"
                         "Warning: Network type of interface/label [nodea_tty0] changed to [diskhb].\n"
                         "Warning: Network type of interface/label [nodeb_tty0] changed to [diskhb].\n");
}

TEST_F(Editing, RemoveNetworkReportsEachLabelOnceAndQuietlyNothing) {
    char n1[] = "net_ether_01";
    // The last argument 1 removes the labels along with the network. app_svc sits on three nodes
    // but is reported once, because the labels are consolidated by name first.
    ASSERT_EQ(removenetwork(net, cd, n1, 1), 0);
    EXPECT_EQ(printed(), "Network removed: net_ether_01\n"
                         "Interface/Label removed: app_svc\n"
                         "Interface/Label removed: nodea_boot1\n"
                         "Interface/Label removed: nodea_pers\n"
                         "Interface/Label removed: nodeb_boot1\n"
                         "Interface/Label removed: nodec_boot1\n");
    // Three networks become two. The later names move down one place, so net_ether_02 goes from
    // index 1 to 0, and the list stays ended by a null pointer at index 2.
    EXPECT_EQ(node(0).md_nnets, 2);
    EXPECT_STREQ(net[0], "net_ether_02");
    EXPECT_EQ(net[2], nullptr);
    // The released id is appended as a comma and the number without a space, so id 1 turns "1, 2,
    // 3" into "1, 2, 3,1".
    EXPECT_STREQ(cd->cd_last_network_ids, "1, 2, 3,1");

    char n3[] = "net_rs232_01";
    // Does the same removal without the messages; the silence must last for this one call.
    ASSERT_EQ(removenetwork_quiet(net, cd, n3, 1), 0);
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(net[1], nullptr);
    char n2[] = "net_ether_02";
    // The quiet flag is off again.
    ASSERT_EQ(removenetwork(net, cd, n2, 0), 0);
    EXPECT_EQ(printed(), "Network removed: net_ether_02\n");
    // A missing network counts as success with 0 and as an error with 1, so 0 suits a caller that
    // does not mind whether the network is already gone.
    EXPECT_EQ(removenetwork(net, cd, n2, 0), 0);
    EXPECT_EQ(removenetwork(net, cd, n2, 1), -1);
    EXPECT_EQ(printed(), "Error: Network net_ether_02 not found.\n");
}

TEST_F(Editing, ConsolidationRefusesMoreThanItsBound) {
    // 1001 distinct labels under index 1 of the first node.
    std::vector<IFSnode> extra(CL_MAX_CONSOLIDATE_NAMES + 1);
    for (std::size_t i = 0; i < extra.size(); ++i) {
        // Distinct names are needed because equal labels are consolidated into one and would not
        // reach the bound.
        std::snprintf(extra[i].ifs_name, sizeof extra[i].ifs_name, "lbl%zu", i);
        std::strcpy(extra[i].ifs_netname, "net_ether_02");
        extra[i].ifs_next = i + 1 < extra.size() ? &extra[i + 1] : nullptr;
    }
    // The real list is put aside, since the records in the vector must not stay linked once the
    // test ends.
    IFSnode *saved = node(0).md_stby_ifs[1];
    node(0).md_stby_ifs[1] = extra.data();
    char n2[] = "net_ether_02";
    EXPECT_EQ(removenetwork(net, cd, n2, 1), -1);
    EXPECT_EQ(printed(), "Network removed: net_ether_02\n"
                         "Error: More than 1000 interfaces/labels to remove from network net_ether_02.\n");
    EXPECT_EQ(node(0).md_nnets, 3);  // nothing was removed
    // Has to happen before the vector is destroyed and TearDown releases the definition, or the
    // release would walk into records it does not own.
    node(0).md_stby_ifs[1] = saved;
}

TEST_F(Editing, ResolveLeavesSerialDevicesAndReportsUnknownLabels) {
    IFSnode r{};
    std::strcpy(r.ifs_name, "nodea_tty0");
    std::strcpy(r.ifs_addr, "/dev/tty0");
    // The serial bit makes resolveIFSaddr return 0 without a lookup, so the device path stays in
    // ifs_addr.
    r.ifs_attr = IFS_ATTR_SERIAL | IFS_ATTR_SERVICE;
    EXPECT_EQ(resolveIFSaddr(&r), 0);
    EXPECT_STREQ(r.ifs_addr, "/dev/tty0");
    // The same record without the serial bit takes the lookup path, where a label missing from
    // /etc/hosts gives -1 and a message.
    r.ifs_attr = IFS_ATTR_PUBLIC;
    std::strcpy(r.ifs_name, "no_such_label");
    EXPECT_EQ(resolveIFSaddr(&r), -1);
    EXPECT_EQ(printed(), "ERROR: unable to determine address for 'no_such_label'\n");
    std::strcpy(r.ifs_name, "nodeb_boot3");
    EXPECT_EQ(resolveIFSaddr(&r), 0);
    EXPECT_STREQ(r.ifs_addr, "192.0.2.32");
}

// ---- Interfaces -----------------------------------------------------------

TEST_F(Editing, GetifsCopiesTheFirstNodesRecord) {
    char name[] = "app_svc", none[] = "no_label";
    // Node -1 searches across the nodes. app_svc is on all three, and the copy comes from the
    // first, as ifs_orig shows.
    IFSnode *r = getifs(-1, name, cd);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ifs_orig, &node(0));
    // The copy is cut off from the list it came from, so the caller can free it alone without
    // touching the definition.
    EXPECT_EQ(r->ifs_next, nullptr);
    EXPECT_NE(r, node(0).md_svc_ifs[0]);
    std::free(r);
    EXPECT_EQ(getifs(-1, none, cd), nullptr);
    EXPECT_EQ(printed(), "no_label: Communication Interface/Service IP Label not found.\n");
    // Same lookup and same null result, but without the message, for callers that expect the label
    // may be absent.
    EXPECT_EQ(getifs_ignore_error(-1, none, cd), nullptr);
    EXPECT_EQ(printed(), "");
}

struct ModifsCase {
    const char *what;
    // Fields in order: label, module, network, attribute, function, address, hardware address,
    // netmask, interface name and a tenth, the site in the sample. An eleventh is refused.
    const char *stanza;
    int rc;
    const char *messages;
    // Expected values of an accepted record; they are null in the refused cases, where the loop
    // does not look at them.
    const char *name, *type, *addr;
    // 1 when the address is a device path, 0 when it is an IP address.
    int addrtype;
};

TEST_F(Editing, ModifsCases) {
    const ModifsCase cases[] = {
        {"boot record: address from the label, not the field",
         "nodeb_boot3:ether:net_ether_02:public:boot:1.2.3.4::255.255.255.0:en0", 0, "", "nodeb_boot3", "ether",
         "192.0.2.32", 0},
        {"domain part cut", "nodea_boot3.example.org:ether:net_ether_02:private:standby:x", 0, "", "nodea_boot3", "ether",
         "192.0.2.31", 0},
        {"address as label", "192.0.2.32:ether:net_ether_02:private:standby:x", 0, "", "nodeb_boot3", "ether",
         "192.0.2.32", 0},
        {"device path gives rs232", "nodea_tty1::net_rs232_01:serial:service:/dev/tty1", 0, "", "nodea_tty1", "rs232",
         "/dev/tty1", 1},
        {"unknown device path", "nodea_x::net_rs232_01:serial:service:/dev/lp0", -1,
         "Error: Adapter's network type  is not known.\n", nullptr, nullptr, nullptr, 0},
        {"11th field", "nodeb_boot3:ether:net_ether_02:public:boot:x:::en0:site_a:extra", -1,
         "Too many colon arguments\n", nullptr, nullptr, nullptr, 0},
        {"hardware address on boot", "nodeb_boot3:ether:net_ether_02:public:boot:x:00.11.22.33.44.55", -1,
         "Communication interface cannot have a hardware address.\n", nullptr, nullptr, nullptr, 0},
        {"bad hardware address", "app_svc:ether:net_ether_02:public:service:x:0011", -1,
         "Invalid HW address:[0011] \n", nullptr, nullptr, nullptr, 0},
        {"unknown module", "nodeb_boot3:token:net_ether_02:public:boot", -1,
         "Error: Interface/Label's network type token is not known.\n", nullptr, nullptr, nullptr, 0},
        {"bad attribute", "nodeb_boot3:ether:net_ether_02:pink:boot", -1, "pink: Invalid network attribute\n", nullptr,
         nullptr, nullptr, 0},
        {"bad function", "nodeb_boot3:ether:net_ether_02:public:spare", -1, "spare: Invalid interface/label type\n",
         nullptr, nullptr, nullptr, 0},
        {"no function", "nodeb_boot3:ether:net_ether_02:public", -1, "Network attribute missing\n", nullptr, nullptr,
         nullptr, 0},
        {"device on public network", "nodea_tty1:rs232:net_rs232_01:public:service:/dev/tty1", -1,
         "Communication Device must have 'serial' attribute.\n", nullptr, nullptr, nullptr, 0},
        {"unresolvable label", "nowhere:ether:net_ether_02:public:boot:x", -1, "Error: Address not found for nowhere.\n",
         nullptr, nullptr, nullptr, 0},
        {"new network without reserved room", "nodeb_boot3:ether:net_new:public:boot:x", -1,
         "Error: No room in the network name list for network net_new.\n", nullptr, nullptr, nullptr, 0},
        {"interface name over 32", "nodeb_boot3:ether:net_ether_02:public:boot:x::255.255.255.0:"
                                   "i23456789012345678901234567890123", -1,
         "Error: Interface name i23456789012345678901234567890123 is longer than 32 characters.\n", nullptr, nullptr,
         nullptr, 0},
    };
    for (const ModifsCase &c : cases) {
        SCOPED_TRACE(c.what);
        int rc = 0;
        IFSnode *r = fill(c.stanza, &rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(printed(), c.messages);
        if (c.rc == 0) {
            EXPECT_STREQ(r->ifs_name, c.name);
            EXPECT_STREQ(r->ifs_type, c.type);
            EXPECT_STREQ(r->ifs_addr, c.addr);
            EXPECT_EQ(r->ifs_addrtype, c.addrtype);
            // The index of the network in net[]. The accepted cases name just two networks,
            // net_ether_02 at index 1 and net_rs232_01 at index 2, so looking for rs232 in the
            // text is enough to tell them apart.
            EXPECT_EQ(r->ifs_network, std::string(c.stanza).find("rs232") != std::string::npos ? 2 : 1);
        }
        // fill hands back a record for refused text too, so this runs in every case.
        std::free(r);
    }
    // None of the cases may change the number of networks, including the refused one that names
    // net_new.
    EXPECT_EQ(node(0).md_nnets, 3);
}

TEST_F(Editing, EditHaddrForms) {
    // Dotted groups of one or two hex digits are padded to two and put in lower case:
    // 00.4.ac.2F.b1.3 becomes 0x0004ac2fb103. In these cases ether takes six bytes and atm seven,
    // so twelve plain digits pass for ether and fail for atm.
    struct {
        const char *in, *type;
        int rc;
        const char *out;
    } cases[] = {
        {"0x00.11.22.33.44.55", "ether", 0, "0x001122334455"},
        {"00.4.ac.2F.b1.3", "ether", 0, "0x0004ac2fb103"},
        {"1.2.3.4.5.6.7", "atm", 0, "0x01020304050607"},
        {"001122334455", "ether", 0, "0x001122334455"},
        {"001122334455", "atm", -1, ""},
        {"00.111.22.33.44.55", "ether", -1, ""},
        {"00:11:22:33:44:55", "ether", -1, ""},
        {"0x0011223344556677889900aabbccddeeff", "ether", -1, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.in);
        // Room for the longest accepted form, 0x and 14 digits for atm plus the terminator, 17 in
        // all. The initial text shows that a refusal empties the buffer instead of leaving it as
        // it was.
        char out[17] = "junk";
        std::string in = c.in, type = c.type;
        EXPECT_EQ(edit_haddr(in.data(), type.data(), out), c.rc);
        EXPECT_STREQ(out, c.out);
    }
}

TEST_F(Editing, AddifsCases) {
    // A second persistent label on one node and network.
    EXPECT_EQ(add("nodeb_pers:ether:net_ether_01:public:persistent:x", 0), -1);
    EXPECT_EQ(printed(), "Persistent node IP label [nodea_pers] already exists.\n");
    // A second serial device on one node and network.
    EXPECT_EQ(add("nodea_tty1:rs232:net_rs232_01:serial:service:/dev/tty1", 0), -1);
    EXPECT_EQ(printed(),
              "Serial Communication Device [nodea_tty0] already exists.\nSerial networks should have only one device "
              "per serial network per node.\nSerial networks are point-to-point; each connection between two nodes "
              "is a separate ORVEX network.\n");
    // Standby, boot and persistent need a node.
    EXPECT_EQ(add("nodeb_boot3:ether:net_ether_02:private:boot:x", -1), -1);
    EXPECT_EQ(printed(), "No node name for communication interface [nodeb_boot3].\n");
    // A serial device on the third node, which has none.
    EXPECT_EQ(add("nodec_tty0:rs232:net_rs232_01:serial:service:/dev/tty0", 2), 0);
    // Index 2 in both places: nodec is the third node and net_rs232_01 the third network.
    ASSERT_NE(node(2).md_svc_ifs[2], nullptr);
    EXPECT_STREQ(node(2).md_svc_ifs[2]->ifs_name, "nodec_tty0");

    // A shared label reaches every node with a boot interface: all three.
    EXPECT_EQ(add("app_svc3:ether:net_ether_02:private:service:x", -1), 0);
    for (int k = 0; k < 3; ++k) {
        ASSERT_NE(node(k).md_svc_ifs[1], nullptr);
        EXPECT_STREQ(node(k).md_svc_ifs[1]->ifs_name, "app_svc3");
        // The record text says just "service"; the shared bit is set on the way through modifs and
        // addifs and has to be present in each copy.
        EXPECT_EQ(node(k).md_svc_ifs[1]->ifs_attr & IFS_ATTR_SHARED, IFS_ATTR_SHARED);
    }
    EXPECT_EQ(printed(), "");
}

TEST_F(Editing, SharedLabelsFollowBootInterfaces) {
    // One slot is enough for the whole test, since all the adds below name the same new network.
    ASSERT_EQ(cl_reserve_network_names(&net, 1), 0);
    // No boot interface on the new network yet.
    EXPECT_EQ(add("app_svc3:ether:net_ether_03:public:service:x", -1), -1);
    EXPECT_EQ(printed(), "Error: Prior to adding a shared service IP label to network net_ether_03, all "
                         "communication interfaces on the service subnet must exist.\n");
    // The refused label still leaves net_ether_03 counted as the fourth network, so the adds that
    // follow use index 3 and need no second slot.
    EXPECT_EQ(node(0).md_nnets, 4);
    // One boot interface: the label goes to that node only.
    ASSERT_EQ(add("nodea_boot3:ether:net_ether_03:public:boot:x", 0), 0);
    ASSERT_EQ(add("app_svc3:ether:net_ether_03:public:service:x", -1), 0);
    // Placement follows the boot interfaces present at the time of the call: nodea has one, the
    // other two nodes do not.
    EXPECT_NE(node(0).md_svc_ifs[3], nullptr);
    EXPECT_EQ(node(1).md_svc_ifs[3], nullptr);
    EXPECT_EQ(node(2).md_svc_ifs[3], nullptr);
    // A late boot interface brings copies of the shared labels.
    ASSERT_EQ(add("nodeb_boot3:ether:net_ether_03:public:boot:x", 1), 0);
    ASSERT_NE(node(1).md_svc_ifs[3], nullptr);
    EXPECT_STREQ(node(1).md_svc_ifs[3]->ifs_name, "app_svc3");
    // The copy must point to the node it was added to, not to nodea, whose label it repeats.
    EXPECT_EQ(node(1).md_svc_ifs[3]->ifs_orig, &node(1));
    EXPECT_EQ(node(1).md_svc_ifs[3]->ifs_next, nullptr);
    EXPECT_EQ(printed(), "");
}

TEST_F(Editing, RemovingTheLastLabelDropsTheNetworkAndReleasesItsId) {
    char tty0a[] = "nodea_tty0", tty0b[] = "nodeb_tty0";
    // Without the option nothing but the record goes.
    ASSERT_EQ(rmifs_removenetworkoption(-1, tty0a, net, cd, 0), 0);
    EXPECT_EQ(node(0).md_nnets, 3);
    EXPECT_STREQ(cd->cd_last_network_ids, "1, 2, 3");
    // This was the last record on net_rs232_01, so the network goes from the count, from net[] and
    // from the network list, and its id 3 is appended to the released ids.
    ASSERT_EQ(rmifs(-1, tty0b, net, cd), 0);
    EXPECT_EQ(printed(), "Network removed: net_rs232_01\n");
    EXPECT_EQ(node(0).md_nnets, 2);
    EXPECT_EQ(net[2], nullptr);
    EXPECT_EQ(network("net_rs232_01"), nullptr);
    EXPECT_STREQ(cd->cd_last_network_ids, "1, 2, 3,3");
    // The label no longer exists on any node, so a second removal is an error.
    EXPECT_EQ(rmifs(-1, tty0b, net, cd), -1);
    EXPECT_EQ(printed(), "nodeb_tty0: Invalid interface name\n");
    // A label on every node is removed from every node; its index moves.
    char boot1[] = "app_svc";
    // boot1 holds the service label app_svc. Its network keeps the boot interfaces, so removing
    // the label releases no id.
    ASSERT_EQ(rmifs(-1, boot1, net, cd), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(node(k).md_svc_ifs[0], nullptr);
    EXPECT_STREQ(cd->cd_last_network_ids, "1, 2, 3,3");  // index 0 still holds network 1
}

TEST_F(Editing, ALabelOnEveryNodeReleasesItsNetworkIdOncePerRecord) {
    // Clears everything but app_svc from net_ether_01 with the network removal turned off, so that
    // its copies are the last records left there.
    for (const char *name : {"nodea_boot1", "nodea_pers", "nodeb_boot1", "nodec_boot1"}) {
        std::string n = name;
        ASSERT_EQ(rmifs_removenetworkoption(-1, n.data(), net, cd, 0), 0) << name;
    }
    EXPECT_STREQ(cd->cd_last_network_ids, "1, 2, 3");
    char svc[] = "app_svc";
    ASSERT_EQ(rmifs(-1, svc, net, cd), 0);
    EXPECT_EQ(network("net_ether_01"), nullptr);
    // Each of the three removed copies appends id 1, which gives ",1,1,1" after the loaded list.
    // Readers of the list have to accept repeated ids.
    EXPECT_STREQ(cd->cd_last_network_ids, "1, 2, 3,1,1,1");
}

TEST_F(Editing, IdListsNeverPassTheirField) {
    // 253 characters: ",3" does not fit the 254 the field holds.
    const std::string ids = std::string(252, '1') + "9";
    std::strcpy(cd->cd_last_network_ids, ids.c_str());
    char tty0a[] = "nodea_tty0", tty0b[] = "nodeb_tty0";
    ASSERT_EQ(rmifs(-1, tty0a, net, cd), 0);  // network 3 still on nodeb
    EXPECT_EQ(rmifs(-1, tty0b, net, cd), -1);
    EXPECT_EQ(printed(), "Network removed: net_rs232_01\nError: The list of network ids has no room for id 3.\n");
    // A refused append must leave the list as it was, with no part of ",3" written.
    EXPECT_EQ(std::string(cd->cd_last_network_ids), ids);

    // 252 characters: ",3" fits exactly, ",2" no longer.
    const std::string node_ids(250, '1');
    // 250 characters and ",3" make 252, which is inside the limit of 254, so the first removal
    // succeeds.
    std::strcpy(cd->cd_last_node_ids, node_ids.c_str());
    ASSERT_EQ(rmnode(2, cd), 0);
    EXPECT_EQ(std::string(cd->cd_last_node_ids), node_ids + ",3");
    // One more digit makes 253, so ",2" would need 255 and is refused.
    std::strcat(cd->cd_last_node_ids, "1");
    EXPECT_EQ(rmnode(1, cd), -1);
    EXPECT_EQ(printed(), "Error: The list of node ids has no room for id 2.\n");
    // The first removal took the count from 3 to 2, and the refused one must not lower it again.
    EXPECT_EQ(cd->cd_nnodes, 2);
}

TEST_F(Editing, RmnodeAppendsItsIdAndMovesTheLaterNodes) {
    std::strcpy(cd->cd_last_node_ids, "3");
    // An id unlike the node's position shows that rmnode records md_node_id: the list becomes
    // "3,5".
    node(0).md_node_id = 5;
    ASSERT_EQ(rmnode(0, cd), 0);
    EXPECT_STREQ(cd->cd_last_node_ids, "3,5");
    EXPECT_EQ(cd->cd_nnodes, 2);
    EXPECT_STREQ(node(0).md_name, "nodeb");
    // nodeb moves from slot 1 to slot 0, so the back pointers of its interfaces have to follow;
    // otherwise they would still point to the old slot.
    EXPECT_EQ(node(0).md_boot_ifs[0]->ifs_orig, &node(0));
}

TEST_F(Editing, RmclusterEmptiesTheClasses) {
    // A return of -1 does not mean that nothing was deleted: the cluster class is found empty
    // below.
    ASSERT_EQ(rmcluster(), -1);  // the fixture has no ORVEXdaemons class
    // Starts at a value that no count can have, so the check fails if get_objects does not set it.
    int n = -1;
    std::free(get_objects(&ORVEXcluster_CLASS, nullptr, &n));
    EXPECT_EQ(n, 0);
    std::free(get_objects(&ORVEXnetwork_CLASS, nullptr, &n));
    // The three network objects of the fixture are still stored after the call.
    EXPECT_EQ(n, 3);
}

}  // namespace
