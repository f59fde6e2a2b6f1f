// Interface import: a harvest file at its fixed path read into records,
// colon records, generated network names, the network of an interface; the
// subsystem check against a stand-in listing command; serial networks;
// policy texts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cl_import.h"
#include "nodecfg_support.h"

using namespace nodecfg_test;

namespace {

// node1's boot interface, a disk-heartbeat line, an interface without
// hardware address, a line with fields missing at the end, one with a field
// too many, the last record without its line end.
const char *kHarvest =
    "node1:6#Ethernet#node1_boot#3221225994#192.0.2.10#4294967040#255.255.255.0#3221225984#192.0.2.0#eth0#ent0#"
    "0x0a0b0c0d0e0f#none#UP#ether#public#3\n"
    "node1:/dev/hdisk3\n"
    "node2:6#Ethernet#node2_boot#3221226004#192.0.2.20#4294967040#255.255.255.0#3221225984#192.0.2.0#eth1#ent1#"
    "##UP#ether#public#3\n"
    "node3:6#Ethernet#node3_x\n"
    "node3:6#Ethernet#node3_y#3221226004#192.0.2.30#4294967040#255.255.255.0#3221225984#192.0.2.0#eth1#ent1#"
    "##UP#ether#public#3#extra\n"
    "node3:6#Ethernet#node3_z#3221226014#192.0.2.30#4294967040#255.255.255.0#3221225984#192.0.2.0#eth1#ent1#"
    "##UP#ether#public#4";

// The second argument 1 starts reading from the beginning, and 0 goes on to the next record until
// null comes back. Each record is allocated for the caller, so it is copied into the vector and
// then freed.
std::vector<InterfaceInfo> read_all(CDnode *cd) {
    std::vector<InterfaceInfo> out;
    for (InterfaceInfo *r = getInterfaceInfo(cd, 1); r != nullptr; r = getInterfaceInfo(cd, 0)) {
        out.push_back(*r);
        std::free(r);
    }
    return out;
}

// A one-node definition: network net_ether_01 (netmask given) with the
// boot label node1_boot, and net_ether_03.
struct SmallDefinition {
    // The pointers in this struct refer to its own members, so a copy would still point into the
    // original. The tests build one in place and pass &def.cd.
    HA_Network n1{}, n3{};
    IFSnode boot{};
    // boots must be declared after boot, whose address it takes. The one-entry array others holds
    // null and serves the three interface lists that this node leaves empty.
    IFSnode *boots[1] = {&boot}, *others[1] = {nullptr};
    MDnode md{};
    CDnode cd{};
    SmallDefinition() {
        std::strcpy(n1.name, "net_ether_01");
        std::strcpy(n1.nimname, "ether");
        std::strcpy(n1.attr, "public");
        std::strcpy(n1.netmask, "255.255.255.0");
        // The value -1 marks a network that no discovered network number has been tied to yet.
        // Reading the harvest or choosing a network can replace it, and the tests watch for that.
        n1.discnet = -1;
        std::strcpy(n3.name, "net_ether_03");
        std::strcpy(n3.nimname, "ether");
        std::strcpy(n3.attr, "private");
        // This netmask differs from that of net_ether_01, so a test can tell which of the two
        // networks was picked by its mask.
        std::strcpy(n3.netmask, "255.255.0.0");
        n3.discnet = -1;
        n1.next = &n3;
        // The label equals a host name in the harvest. Through that match, discovered network 3
        // becomes tied to net_ether_01.
        std::strcpy(boot.ifs_name, "node1_boot");
        std::strcpy(boot.ifs_netname, "net_ether_01");
        std::strcpy(boot.ifs_type, "ether");
        std::strcpy(boot.ifs_netmask, "255.255.255.0");
        std::strcpy(md.md_name, "node1");
        md.md_nnets = 1;
        md.md_boot_ifs = boots;
        md.md_stby_ifs = others;
        md.md_svc_ifs = others;
        md.md_persistent_ifs = others;
        cd.cd_nnodes = 1;
        cd.cd_md = &md;
        cd.list_of_networks = &n1;
    }
};

TEST(Harvest, LinesBecomeRecordsAndAnEmptyFieldBlanksOnlyItself) {
    write_file(CL_CLIP_CONFIG_FILE, kHarvest);
    SmallDefinition def;
    std::vector<InterfaceInfo> recs = read_all(&def.cd);
    // Six lines give three records: one for node1, one for node2 and the last one for node3. The
    // final line counts although it has no line end.
    ASSERT_EQ(recs.size(), 3u);

    const InterfaceInfo &a = recs[0];
    EXPECT_STREQ(a.nodeName, "node1");
    EXPECT_EQ(a.type, 6);
    EXPECT_STREQ(a.interface_description, "Ethernet");
    EXPECT_STREQ(a.hostname, "node1_boot");
    EXPECT_EQ(a.IPnumber, 3221225994u);
    EXPECT_STREQ(a.IPaddress, "192.0.2.10");
    EXPECT_STREQ(a.netMask, "255.255.255.0");
    EXPECT_STREQ(a.subnetAddress, "192.0.2.0/24");
    EXPECT_STREQ(a.logical_interface, "eth0");
    EXPECT_STREQ(a.logical_adapter, "ent0");
    EXPECT_STREQ(a.hardware_address, "0x0a0b0c0d0e0f");
    EXPECT_STREQ(a.atm_server_address, "none");
    EXPECT_STREQ(a.state, "UP");
    EXPECT_STREQ(a.nim_type, "ether");
    EXPECT_STREQ(a.attr_type, "public");
    EXPECT_STREQ(a.discoveredNet, "3");
    EXPECT_EQ(a.nodeBound, 0);
    // The label is configured on a network of the same netmask.
    EXPECT_EQ(def.n1.discnet, 3);
    // No configured label on this network appears in the harvest, so its number stays unset.
    EXPECT_EQ(def.n3.discnet, -1);

    // This line has two empty fields in a row. Each must stay an empty field of its own: if
    // neighbouring separators were merged, UP would land in the hardware address and the later
    // fields would shift as well.
    const InterfaceInfo &b = recs[1];
    EXPECT_STREQ(b.hardware_address, "");
    EXPECT_STREQ(b.atm_server_address, "");
    EXPECT_STREQ(b.state, "UP");
    EXPECT_STREQ(b.nim_type, "ether");
    EXPECT_STREQ(b.attr_type, "public");
    EXPECT_STREQ(b.discoveredNet, "3");

    // Only whole 17-field records: the disk-heartbeat line and the short
    // and long lines are passed over.
    const InterfaceInfo &c = recs[2];
    EXPECT_STREQ(c.hostname, "node3_z");
    EXPECT_STREQ(c.discoveredNet, "4");

    // The records as colon records on generated and chosen networks.
    Ifaces table{recs.data(), 2, 2, 1};
    NetworkInfo net{};
    // The function name is set on a copy because b refers into recs, whose first two records the
    // table also points to.
    InterfaceInfo b_boot = b;
    std::strcpy(b_boot.interfaceFunction, "boot");
    ASSERT_EQ(cl_get_if_netname(&b_boot, &def.cd, &table, &net, nullptr), 0);
    EXPECT_STREQ(net.netName, "net_ether_01");  // through node1_boot's network
    // The harvested hardware address is empty here, but a boot record leaves that place empty in
    // any case, which gives the two colons after the address.
    EXPECT_STREQ(makeStanza(b_boot, net), "node2_boot:ether:net_ether_01:public:boot:192.0.2.20::255.255.255.0:eth1");

    InterfaceInfo lone = b;
    std::strcpy(lone.discoveredNet, "7");
    lone.netmask = 0xFFFFFF80u;
    NetworkInfo fresh{};
    ASSERT_EQ(cl_get_if_netname(&lone, &def.cd, nullptr, &fresh, nullptr), 0);
    EXPECT_STREQ(fresh.netName, "net_ether_07");
    EXPECT_STREQ(fresh.netAttr, "public");
}

TEST(Harvest, OnlySeventeenFieldLinesParse) {
    InterfaceInfo r{};
    // The record is filled with junk first, so that the empty nodeName after a refused line proves
    // that the parser cleared it.
    std::memset(&r, 'x', sizeof r);
    EXPECT_EQ(cl_parse_harvest_line("node1:/dev/hdisk3\n", &r), -1);
    EXPECT_STREQ(r.nodeName, "");  // left cleared
    // This line has all 17 fields and is refused only because the node name before the colon is
    // empty. The next one has a name but only 16 fields.
    EXPECT_EQ(cl_parse_harvest_line(":1#a#b#0#0#0#0#0#0#e#a#h#(none)#UP#ether#public#1", &r), -1);
    EXPECT_EQ(cl_parse_harvest_line("n:1#a#b#0#0#0#0#0#0#e#a#h#(none)#UP#ether#public", &r), -1);
    // The trailing newline isn't a field and must not end up in the last one, so discoveredNet is
    // exactly "1".
    ASSERT_EQ(cl_parse_harvest_line("n:1#a#b#0#0#0#0#0#0#e#a#h#(none)#UP#ether#public#1\n", &r), 0);
    EXPECT_STREQ(r.discoveredNet, "1");
}

TEST(Harvest, MissingFileAndBadNetworkNetmask) {
    unlink(CL_CLIP_CONFIG_FILE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(getInterfaceInfo(nullptr, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot open storage file /usr/kw/sbin/cluster/etc/config/clip_config\n");

    write_file(CL_CLIP_CONFIG_FILE, kHarvest);
    SmallDefinition def;
    // The network has no netmask of its own and its boot label has one that can't be parsed, so
    // there is nothing left to take the mask from.
    std::strcpy(def.n1.netmask, "");
    std::strcpy(def.boot.ifs_netmask, "bogus");
    int status = 0;
    testing::internal::CaptureStderr();
    // The two readers differ on this error. cl_get_interface_info returns null and sets status to
    // -1, so null alone doesn't mean the end of the file; getInterfaceInfo ends the process.
    EXPECT_EQ(cl_get_interface_info(&def.cd, 1, &status), nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to determine netmask for new network net_ether_01.\n");
    // EXPECT_EXIT runs the call in a child process, so the exit doesn't end the test run. Status
    // 255 is what an exit value of -1 looks like to the parent.
    EXPECT_EXIT(getInterfaceInfo(&def.cd, 1), testing::ExitedWithCode(255), "Unable to determine netmask");
}

TEST(Stanza, BootServiceAndSerialRecords) {
    InterfaceInfo i{};
    std::strcpy(i.hostname, "lbl");
    std::strcpy(i.IPaddress, "192.0.2.5");
    std::strcpy(i.hardware_address, "0x001122334455");
    std::strcpy(i.netMask, "255.255.255.0");
    std::strcpy(i.logical_interface, "eth0");
    std::strcpy(i.site_name, "site_a");
    NetworkInfo n{};
    std::strcpy(n.linkType, "ether");
    std::strcpy(n.netName, "net_ether_01");
    std::strcpy(n.netAttr, "public");
    std::strcpy(n.netMask, "255.255.0.0");
    struct {
        const char *function, *record;
    } cases[] = {
        {"boot", "lbl:ether:net_ether_01:public:boot:192.0.2.5::255.255.255.0:eth0"},
        {"standby", "lbl:ether:net_ether_01:public:standby:192.0.2.5::255.255.255.0:eth0"},
        {"service", "lbl:ether:net_ether_01:public:service:192.0.2.5:0x001122334455:255.255.0.0:eth0:site_a"},
    };
    for (const auto &c : cases) {
        std::strcpy(i.interfaceFunction, c.function);
        EXPECT_STREQ(makeStanza(i, n), c.record);
    }
    // A serial record has a device path in place of an address. The interface field isn't filled
    // in here, yet the record ends with tty1, the last part of /dev/tty1. Hardware address,
    // netmask and site stay empty but keep their colons.
    InterfaceInfo s{};
    std::strcpy(s.hostname, "tty_lbl");
    std::strcpy(s.IPaddress, "/dev/tty1");
    std::strcpy(s.interfaceFunction, "service");
    NetworkInfo sn{};
    std::strcpy(sn.linkType, "rs232");
    std::strcpy(sn.netName, "net_rs232_01");
    std::strcpy(sn.netAttr, "serial");
    EXPECT_STREQ(makeStanza(s, sn), "tty_lbl:rs232:net_rs232_01:serial:service:/dev/tty1:::tty1:");
    // A record longer than the buffer is cut there.
    std::memset(s.hardware_address, 'h', sizeof s.hardware_address - 1);
    std::memset(s.atm_server_address, 0, sizeof s.atm_server_address);
    // One byte fewer than the array is filled, so the zero from the initialisation still ends the
    // string.
    std::memset(s.hostname, 'x', sizeof s.hostname - 1);
    EXPECT_EQ(std::strlen(makeStanza(s, sn)), static_cast<size_t>(CL_STANZA_MAX - 1));
}

// Without a discovered number the next name is one above the highest in use, so 01 and 03 give 04
// and the gap at 02 isn't filled. A discovered number is used directly, and a 0 is appended if
// that name is taken: 02 becomes 020. A last name of 07 gives 08, and the minimum 12 raises the
// result to 12.
TEST(NetName, Generation) {
    HA_Network n1{}, n3{}, n2{};
    std::strcpy(n1.name, "net_ether_01");
    std::strcpy(n3.name, "net_ether_03");
    std::strcpy(n2.name, "net_ether_02");
    n1.next = &n3;
    CDnode with13{}, with2{}, none{};
    with13.list_of_networks = &n1;
    with2.list_of_networks = &n2;
    struct {
        CDnode *cd;
        int discnet;
        const char *last;
        int minimum;
        const char *name;
    } cases[] = {
        {&with13, -1, nullptr, 1, "net_ether_04"}, {&none, -1, nullptr, 1, "net_ether_01"},
        {&with2, 2, nullptr, 1, "net_ether_020"},  {&with2, 5, nullptr, 1, "net_ether_05"},
        {&with13, -1, "net_ether_07", 1, "net_ether_08"}, {&none, -1, nullptr, 12, "net_ether_12"},
    };
    for (const auto &c : cases) {
        // The parameters are plain char pointers, hence the casts. The arguments are string
        // literals, so this holds only while the function doesn't write to them.
        char *name = generateNetName(const_cast<char *>("ether"), c.cd, c.discnet, const_cast<char *>(c.last),
                                     c.minimum);
        EXPECT_STREQ(name, c.name);
        // The generated name is allocated for the caller, who must free it.
        std::free(name);
    }
    // Appending stops at the longest name; then the next free number.
    HA_Network chain[22]{};
    std::string taken = "net_ether_02";
    // The twenty names run from net_ether_02 with 12 characters to one with 31, each a 0 longer
    // than the last. Every name that appending could produce is thus taken, and the generator has
    // to fall back to 03.
    for (int i = 0; i < 20; ++i, taken += '0') {
        std::strcpy(chain[i].name, taken.c_str());
        chain[i].next = &chain[i + 1];
    }
    // The loop left this link pointing at an entry with an empty name, so the list is ended here.
    chain[19].next = nullptr;
    CDnode full{};
    full.list_of_networks = &chain[0];
    char *name = generateNetName(const_cast<char *>("ether"), &full, 2, nullptr, 1);
    EXPECT_LE(std::strlen(name), static_cast<size_t>(CL_NETNAME_MAX));
    EXPECT_STREQ(name, "net_ether_03");
    std::free(name);
}

TEST(NetName, GivenNetworkMustMatchModuleAndNetmask) {
    SmallDefinition def;
    InterfaceInfo i{};
    std::strcpy(i.nim_type, "ether");
    std::strcpy(i.netMask, "255.255.255.0");
    std::strcpy(i.discoveredNet, "4");
    NetworkInfo n{};
    ASSERT_EQ(cl_get_if_netname(&i, &def.cd, nullptr, &n, "net_ether_01"), 0);
    EXPECT_STREQ(n.netName, "net_ether_01");
    NetworkInfo other{};
    ASSERT_EQ(cl_get_if_netname(&i, &def.cd, nullptr, &other, "net_ether_03"), 0);
    EXPECT_STREQ(other.netName, "");

    // Without a name: a configured network of the same module and netmask
    // takes the interface and its discovered number.
    i.netmask = 0xFFFF0000u;
    NetworkInfo chosen{};
    ASSERT_EQ(cl_get_if_netname(&i, &def.cd, nullptr, &chosen, nullptr), 0);
    EXPECT_STREQ(chosen.netName, "net_ether_03");
    EXPECT_STREQ(chosen.netAttr, "private");
    EXPECT_EQ(def.n3.discnet, 4);
}

// Codes are matched with case, so "oaan" is unknown although "OAAN" isn't. A null code gives
// UNKNOWN too, and "ignore" is its own text.
TEST(Policy, Texts) {
    struct {
        const char *code, *text;
    } cases[] = {{"OAAN", "Online On All Available Nodes"}, {"BO", "Bring Offline (On Error Node Only)"},
                 {"ignore", "ignore"}, {"XYZ", "UNKNOWN"}, {nullptr, "UNKNOWN"}, {"oaan", "UNKNOWN"}};
    for (const auto &c : cases) EXPECT_STREQ(Policy2String(const_cast<char *>(c.code)), c.text);
}

// The controller's listing command is a stand-in script at its fixed path
// that also records how it was started.
TEST(Subsystem, StatusColumnAndPeerList) {
    const std::string args = "/root/lstuq.args";
    struct {
        const char *what, *output;
        bool rhosts, present;
        int rc;
        const char *err;
    } cases[] = {
        {"active", "Subsystem Group PID Status\\n nodelinkdKW cluster 4242 active\\n", true, true, 0, ""},
        {"no peer list", "nodelinkdKW cluster 4242 active\\n", false, true, 1,
         "ERROR: File /usr/kw/sbin/cluster/etc/rhosts is not found\n"},
        {"inoperative", "Subsystem Group PID Status\\n nodelinkdKW cluster inoperative\\n", true, true, 2, ""},
        {"no output", "", true, true, 8, ""},
        {"no command", "", true, false, 8, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are removed first, so a row that leaves one out doesn't find the copy written
        // by the row before.
        unlink(CL_LSTUQ_CMD);
        unlink(NLK_RHOSTS_FILE);
        if (c.present) {
            // The script notes its LANG and arguments, then prints the row's output. The doubled
            // backslashes leave \n in the script for the shell's printf to expand, so the rows
            // must not contain a percent sign or a single quote.
            write_file(CL_LSTUQ_CMD, std::string("#!/bin/sh\necho \"$LANG $*\" > ") + args + "\nprintf '" +
                                         c.output + "'\n");
            chmod(CL_LSTUQ_CMD, 0755);
        }
        if (c.rhosts) write_file(NLK_RHOSTS_FILE, "node1\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_nodelinkdKW_subsystem(), c.rc);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
    // The last row has no command to run, so this file comes from the row before it. It shows that
    // the command was started with LANG set to C and with the subsystem named by -s.
    std::ifstream in(args);
    std::string started;
    std::getline(in, started);
    EXPECT_EQ(started, "C -s nodelinkdKW");
}

TEST_F(NodeRepo, SerialNetworksWithFewerThanTwoDevicesAreReported) {
    // net_rs232_01 has adapters on nodes a and b and stays silent, while net_rs232_02 has one and
    // is reported. net_ether_01 has none at all but isn't serial, so it must not be counted.
    ASSERT_TRUE(repo.add("ORVEXnetwork:\n\tname = net_rs232_01\n\tattr = serial\n\tnimname = rs232\n"
                         "ORVEXnetwork:\n\tname = net_rs232_02\n\tattr = serial\n\tnimname = rs232\n"
                         "ORVEXnetwork:\n\tname = net_ether_01\n\tattr = public\n\tnimname = ether\n"
                         "ORVEXadapter:\n\ttype = rs232\n\tnetwork = net_rs232_01\n\tnodename = a\n"
                         "ORVEXadapter:\n\ttype = rs232\n\tnetwork = net_rs232_01\n\tnodename = b\n"
                         "ORVEXadapter:\n\ttype = rs232\n\tnetwork = net_rs232_02\n\tnodename = a\n"));
    testing::internal::CaptureStderr();
    check_serial_device();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: Serial network [net_rs232_02] has 1 communication device(s) configured.\n"
              "Two devices are required for a serial network.\n");
}

}  // namespace
