// Discovery: the record reader of collector 57, the harvest file's lines,
// rows 67 and 68 through the check fixture, the core library's reader on
// what they write, and the node side of collector 57.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cl_import.h"
#include "cluster_paths.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_harvest.h"
#include "mondra_remote.h"
#include "text_match.h"
#include "topology_fixture.h"

namespace {

using namespace mondra_test;
namespace mh = mondra_harvest;

// The first tests take the parts one at a time: splitting text on '#', reading counted records,
// turning an interface into its long line, and numbering the networks. The later ones run rows 67
// and 68 over made-up node answers and read the file they write, once directly and once through
// cl_get_interface_info. The last test runs the collector on the machine itself, so it checks
// relations between values instead of fixed ones. Tests that write the harvest file create its
// directory first, and those whose output holds host names set the host table first.
const char kRow67[] = "harvestIP.ver_harvestIP_analyzeIPinfo";
const char kRow68[] = "harvestIP.ver_harvestDiskHB_analyzeDHBinfo";

// A last line without a newline is still returned, and empty lines are kept as empty strings.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Drops the node name up to the first ": " and splits the rest on '#'. Empty fields are kept and n
// separators give n + 1 fields, so an interface line with 16 of them yields 17.
std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> out;
    size_t colon = line.find(": ");
    std::string rest = line.substr(colon == std::string::npos ? 0 : colon + 2);
    for (size_t at = 0;;) {
        size_t hash = rest.find('#', at);
        // Without a further '#' the length is larger than what remains, and substr then stops at
        // the end of the text.
        out.push_back(rest.substr(at, hash - at));
        if (hash == std::string::npos) break;
        at = hash + 1;
    }
    return out;
}

// Takes the text over: it is copied before the release, so the caller must not use the pointer
// afterwards.
std::string text_of(char *copy) {
    std::string s = copy;
    mh::release_text(copy);
    return s;
}

TEST(Discovery, FieldSplitting) {
    // The embedded NUL at offset 5 splits the text in two, with a second '#' at offset 8 behind
    // it.
    char buf[] = "ab#cd\0ef#";
    // sizeof counts 10 bytes with the closing NUL, so `end` is buf + 9 and the embedded NUL lies
    // inside the range.
    char *end = buf + sizeof buf - 1;  // the text without its own NUL
    EXPECT_EQ(mh::strwchr(buf, '#', end), buf + 2);
    EXPECT_EQ(mh::strwchr(buf + 3, '#', end), buf + 5) << "a NUL stops the search";
    EXPECT_EQ(mh::strwchr(buf, '#', buf + 1), buf + 1) << "end comes first";
    // A null start gives `end`, the same answer as a search that found nothing.
    EXPECT_EQ(mh::strwchr(nullptr, '#', end), end);
    EXPECT_EQ(text_of(mh::strwdup(buf, end)), "ab#cd");
    EXPECT_EQ(text_of(mh::strwdup(buf, buf + 3)), "ab#");
    // The pointers themselves are compared: null and empty input give the one shared empty text
    // and not a new allocation.
    EXPECT_EQ(mh::strwdup(nullptr, end), mh::shared_empty_text());
    EXPECT_EQ(mh::strwdup(buf + 5, end), mh::shared_empty_text());
    EXPECT_EQ(text_of(mh::strndup("abcdef", 3)), "abc");
    EXPECT_EQ(text_of(mh::strndup("ab", 9)), "ab");
    EXPECT_EQ(mh::strndup(nullptr, 3), mh::shared_empty_text());
    EXPECT_EQ(mh::strndup("ab", 0), mh::shared_empty_text());

    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> fields;  // separate on '#' until the end
    } cases[] = {
        {"fields", "a#b#c", {"a", "b", "c"}},
        {"empty fields", "##x#", {"", "", "x"}},
        {"a newline is no separator", "a\nb#c", {"a\nb", "c"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The reader takes pointers to writable text, so it gets a copy of the constant case.
        std::string t = k.text;
        char *at = t.data(), *e = t.data() + t.size();
        std::vector<std::string> got;
        while (at < e) {
            char *next = nullptr;
            got.push_back(text_of(mh::separate(at, &next, '#', e)));
            // Each call has to move forward, or this loop would never end, and must not go past
            // the end.
            ASSERT_GT(next, at);
            ASSERT_LE(next, e);
            at = next;
        }
        // A separator at the very end opens no further field: "##x#" gives two empty fields and x.
        EXPECT_EQ(got, k.fields);
    }
}

TEST(Discovery, RecordReader) {
    // The count is the number in the first line, even when fewer records follow: 5 with one record
    // gives 5 and a single row. The short record "n1#eth0#a" reads on across its newline, so its
    // fields become n1, eth0, "a" with "n2", eth1, b, m and n, and the seventh, n, is its state.
    // The second record still starts at n2 and reads correctly.
    struct Case {
        const char *what;
        std::string data;
        int count;
        std::vector<std::string> names, states;  // per record read
    } cases[] = {
        {"two records", "2\nn1#eth0#192.0.2.11#255.255.255.0#net#e#up#\nn1#eth1#10.0.0.1#255.0.0.0#net2##down#x\n", 2,
         {"eth0", "eth1"}, {"up", "down"}},
        {"blanks and a sign before the count", "  +1\nn1#eth0#a#m#n##up#\n", 1, {"eth0"}, {"up"}},
        {"a short record takes the next line's text, the next record starts after its newline",
         "2\nn1#eth0#a\nn2#eth1#b#m#n##up#\n", 2, {"eth0", "eth1"}, {"n", "up"}},
        {"fewer lines than the count", "5\nn1#eth0#a#m#n##up#\n", 5, {"eth0"}, {"up"}},
        {"no newline after the count", "3", 3, {}, {}},
        {"no number", "x\nn1#eth0#a#m#n##up#\n", 0, {}, {}},
        {"a negative count", "-2\nn1#eth0#a#m#n##up#\n", 0, {}, {}},
        {"empty", "", 0, {}, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(mh::harvest_count(k.data.data(), k.data.size()), k.count);
        // The size is passed along because the bytes need no closing NUL.
        std::vector<mh::NWInterfaceAttributes> rows = mh::harvest_records(k.data.data(), k.data.size());
        std::vector<std::string> names, states;
        for (const mh::NWInterfaceAttributes &r : rows) {
            names.push_back(r.interfaceName);
            states.push_back(r.state);
        }
        EXPECT_EQ(names, k.names);
        EXPECT_EQ(states, k.states);
    }
    // A record cut short: its missing fields are empty.
    std::string cut = "1\nn1#eth0#192.0.2.11";
    // The text ends after the third field, without a separator or a newline, and one record must
    // still come out.
    std::vector<mh::NWInterfaceAttributes> rows = mh::harvest_records(cut.data(), cut.size());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].netaddr, "192.0.2.11");
    EXPECT_EQ(rows[0].netmask, "");
    EXPECT_EQ(rows[0].state, "");
}

// Writes the sandbox's host table for the resolver.
void hosts(const std::string &lines) { write_file(CL_ETC_HOSTS, "127.0.0.1 localhost\n" + lines); }

// The parser gets a local copy that ends with this function, so the returned attributes must hold
// their own text.
mh::NWInterfaceAttributes row_of(const std::string &record) {
    std::string r = record;
    mh::NWInterfaceAttributes a;
    a.fromString(r.data(), r.data() + r.size());
    return a;
}

// An interface that is not listed yields a null line, shown here as "(null)" to keep it apart from
// an empty one. The line belongs to the caller; free accepts null as well.
std::string extended(mh::NWInterfaceAttributes a) {
    char *line = a.toExtendedString();
    std::string s = line != nullptr ? line : "(null)";
    std::free(line);
    return s;
}

TEST(Discovery, InterfaceLines) {
    hosts("10.1.1.5 nodea_boot.example.com nodea_boot\n");
    mh::NWInterfaceAttributes en0 = row_of("nodea#en0#10.1.1.5#255.255.255.0#unknown##up#");
    // Set by hand to the number that renaming gives the network "unknown", since no table is
    // involved here.
    en0.discoveredNetwork = "0";
    EXPECT_EQ(extended(en0), "nodea: 1#Ethernet#nodea_boot#167837957#10.1.1.5/24#4294967040#255.255.255.0#167837952#"
                             "10.1.1.0#en0#ent0#DE:AD:BE:EF#(none)#up#ether#public#0\n");

    // The name's leading letters decide the type, and the device keeps what follows from the first
    // digit on: enp0s3 becomes ent0s3. Names of the kfx kind stay as they are.
    struct Case {
        const char *name;
        std::string type, description, device, module;  // empty type: no line
    } cases[] = {
        {"at0", "5", "ATM_Classic_IP_SVC_C", "atm0", "atm"},
        {"tr1", "3", "TokenRing", "tok1", "token"},
        {"et2", "2", "Ethernet_802", "ent2", "ether"},
        {"eth0", "1", "Ethernet", "ent0", "ether"},
        {"ens3", "1", "Ethernet", "ent3", "ether"},
        {"enp0s3", "1", "Ethernet", "ent0s3", "ether"},
        {"eno1", "1", "Ethernet", "ent1", "ether"},
        {"kfx0", "11", "ZLN_Interface", "kfx0", "zln"},
        {"lo0", "", "", "", ""},
        {"lo", "", "", "", ""},
        {"wlan0", "", "", "", ""},
        {"", "", "", "", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        mh::NWInterfaceAttributes a = row_of(std::string("n#") + k.name + "#192.0.2.9#255.255.255.128#1##up#");
        std::string line = extended(a);
        if (k.type.empty()) {
            EXPECT_EQ(line, "(null)");
            continue;
        }
        std::vector<std::string> f = fields_of(line);
        // Must hold before the fields are indexed, so a short line ends the test here.
        ASSERT_EQ(f.size(), 17u) << line;
        EXPECT_EQ(f[0], k.type);
        EXPECT_EQ(f[1], k.description);
        EXPECT_EQ(f[2], "(none)") << "no resolver entry";
        EXPECT_EQ(f[4], "192.0.2.9/25");
        EXPECT_EQ(f[9], k.name);
        EXPECT_EQ(f[10], k.device);
        EXPECT_EQ(f[14], k.module);
    }
    // An address that is none counts as all ones.
    std::vector<std::string> f = fields_of(extended(row_of("n#eth0#bogus#255.255.255.0#1##up#")));
    ASSERT_EQ(f.size(), 17u);
    EXPECT_EQ(f[3], "4294967295");
    EXPECT_EQ(f[7], "4294967040");
}

TEST(Discovery, NetworksAreNumberedInTheOrderOfTheirNames) {
    mh::NWInterfaces tab;
    const char *nets[] = {"net_b", "unknown", "net_a", "net_b", "net_a", "unknown"};
    // Only makes room; `rows` is advanced by the loop below as each entry is filled in.
    tab.alloc(6);
    ASSERT_EQ(tab.failure, 0);
    for (const char *n : nets) {
        tab.base[tab.rows].discoveredNetwork = n;
        tab.base[tab.rows].interfaceName = "eth" + std::to_string(tab.rows);
        ++tab.rows;
    }
    // Sorts the rows by network name and then replaces the names by numbers: net_a becomes 1,
    // net_b becomes 2, and "unknown" is always 0.
    tab.renameNetworks();
    std::vector<std::string> got;
    for (int i = 0; i < tab.rows; ++i) got.push_back(tab.base[i].interfaceName + "=" + tab.base[i].discoveredNetwork);
    // Stable: each network keeps the order the rows came in.
    EXPECT_EQ(got, (std::vector<std::string>{"eth2=1", "eth4=1", "eth0=2", "eth3=2", "eth1=0", "eth5=0"}));
    tab.alloc(0);
    EXPECT_EQ(tab.base, nullptr);
    // Sorting and renaming must cope with a table that has no array at all.
    tab.sortByNetwork();
    tab.renameNetworks();
}

// ---- Rows 67 and 68 ----------------------------------------------------------

struct NodeAnswer {
    std::string node, interfaces, diskhb;  // collectors 57 and 23
};

CheckRun discovery_run(const std::vector<NodeAnswer> &answers, std::vector<std::string> rows = {kRow67, kRow68}) {
    // The definition has just one network; the discovered interfaces come from the answers and
    // need not appear in it.
    Def d;
    d.cluster().nim("ether").network("net_ether_01", "ether");
    std::vector<std::string> names;
    for (const NodeAnswer &a : answers) {
        d.node(a.node);
        // Same order as the answers, so that r.nodes[i] below is the node of answers[i].
        names.push_back(a.node);
    }
    CheckRun r = run_of(d, names, std::move(rows));
    r.settings.topology = false;
    r.settings.harvestIP = true;
    for (size_t i = 0; i < answers.size(); ++i) {
        // An empty text sets no result, which stands for a node that gave no answer to this
        // collector.
        if (!answers[i].interfaces.empty())
            r.nodes[i].results[COLLECTOR_CUSTOM_HARVESTIP].bytes = answers[i].interfaces;
        if (!answers[i].diskhb.empty()) r.nodes[i].results[COLLECTOR_COMMAND_HARVEST_DISKHB].bytes = answers[i].diskhb;
    }
    return r;
}

// The mask is fixed at 24 bits and the sixth field stays empty; the line ends with a separator, as
// the reader expects.
std::string record(const std::string &node, const std::string &iface, const std::string &addr,
                   const std::string &net, const std::string &state = "up") {
    return node + "#" + iface + "#" + addr + "#255.255.255.0#" + net + "##" + state + "#\n";
}

// "<node>:<interface>=<network number>" of each interface line, in order.
std::vector<std::string> summary(const std::string &file) {
    std::vector<std::string> out;
    for (const std::string &l : lines_of(file)) {
        std::vector<std::string> f = fields_of(l);
        // A line without 17 fields is passed through unchanged, so disk-heartbeat lines are
        // compared whole.
        out.push_back(f.size() == 17 ? l.substr(0, l.find(':')) + ":" + f[9] + "=" + f[16] : l);
    }
    return out;
}

TEST(Discovery, TheHarvestFile) {
    std::filesystem::create_directories(std::filesystem::path(CL_CLIP_CONFIG_FILE).parent_path());
    // With no names for the addresses, the host field is the same "(none)" in each line.
    hosts("");
    struct Case {
        const char *what;
        std::vector<NodeAnswer> answers;
        // Counts all interfaces read, including those that are not written: the second case reads
        // four and writes only en2.
        int discovered;
        std::vector<std::string> file;  // summary()
    } cases[] = {
        {"networks by name, unknown 0, node order within a network",
         {{"nodea",
           "3\n" + record("nodea", "en0", "10.1.1.5", "net_b") + record("nodea", "en1", "10.2.1.5", "net_a") +
               record("nodea", "en2", "10.3.1.5", "unknown"),
           ""},
          {"nodeb", "2\n" + record("nodeb", "en0", "10.1.1.6", "net_b") + record("nodeb", "en1", "10.2.1.6", "net_a"),
           ""}},
         5,
         {"nodea:en1=1", "nodeb:en1=1", "nodea:en0=2", "nodeb:en0=2", "nodea:en2=0"}},
        {"down, detach and a loopback are counted, not written",
         {{"nodea",
           "4\n" + record("nodea", "lo0", "127.0.0.1", "unknown") + record("nodea", "en0", "10.1.1.5", "n", "down") +
               record("nodea", "en1", "10.2.1.5", "n", "detach") + record("nodea", "en2", "10.3.1.5", "n"),
           ""}},
         4,
         {"nodea:en2=1"}},
        {"no node answers with a count: only the disk-heartbeat lines",
         {{"nodea", "", ""}, {"nodeb", "none\n", "hdisk2 pvid 00c1\nhdisk3 pvid 00c2\n"}},
         0,
         {"nodeb:hdisk2 pvid 00c1", "nodeb:hdisk3 pvid 00c2"}},
        {"disk-heartbeat lines follow the interface lines",
         {{"nodea", "1\n" + record("nodea", "eth0", "192.0.2.11", "192.0.2.0/24"), "/dev/sdb 1"},
          {"nodeb", "", "/dev/sdc 2\n"}},
         1,
         {"nodea:eth0=1", "nodea:/dev/sdb 1", "nodeb:/dev/sdc 2"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Text from an earlier harvest must be gone afterwards, even when no interface is found
        // and row 68 alone has something to write.
        write_file(CL_CLIP_CONFIG_FILE, "an older harvest\n");
        CheckOutcome o = run_checks(discovery_run(k.answers));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(count(o.err, "Discovered [" + std::to_string(k.discovered) + "] interfaces\n"), 1) << o.err;
        EXPECT_EQ(summary(read_file(CL_CLIP_CONFIG_FILE)), k.file);
    }

    // Row 68 alone appends to what the file holds.
    write_file(CL_CLIP_CONFIG_FILE, "kept\n");
    // Without row 67 nothing empties the file, so the earlier text stays in front. The order of
    // the two rows therefore matters in a full discovery.
    CheckOutcome o = run_checks(discovery_run({{"nodea", "", "d1\n"}}, {kRow68}));
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(read_file(CL_CLIP_CONFIG_FILE), "kept\nnodea:d1\n");

    // A file that cannot be opened ends the discovery.
    std::filesystem::remove(CL_CLIP_CONFIG_FILE);
    // A directory of that name makes opening the file fail, even for a user whom permissions would
    // not stop.
    std::filesystem::create_directory(CL_CLIP_CONFIG_FILE);
    o = run_checks(discovery_run({{"nodea", "1\n" + record("nodea", "en0", "10.1.1.5", "n"), ""}}));
    // Removed before the assertions, which could end the test and leave the directory in the way
    // of others.
    std::filesystem::remove(CL_CLIP_CONFIG_FILE);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 1);
    const std::string last = "Cannot open storage file " CL_CLIP_CONFIG_FILE "\n";
    // The message has to be the very end of standard error: nothing more is reported after the
    // failed open.
    EXPECT_TRUE(o.err.size() >= last.size() && o.err.compare(o.err.size() - last.size(), last.size(), last) == 0)
        << o.err;
    EXPECT_EQ(o.err.find("Discovered"), std::string::npos) << o.err;
}

// What rows 67 and 68 write, the core library's reader reads back whole,
// passing over the disk-heartbeat lines.
TEST(Discovery, TheLibraryReadsWhatDiscoveryWrites) {
    std::filesystem::create_directories(std::filesystem::path(CL_CLIP_CONFIG_FILE).parent_path());
    hosts("192.0.2.11 node1\n198.51.100.12 node2-net1.example.org\n");
    CheckOutcome o = run_checks(discovery_run(
        {{"node1", "2\n" + record("node1", "eth0", "192.0.2.11", "192.0.2.0/24") +
                       record("node1", "ens4", "198.51.100.11", "198.51.100.0/24"),
          "sdb:00c1"},
         {"node2", "1\n" + record("node2", "eth1", "198.51.100.12", "198.51.100.0/24"), ""}}));
    ASSERT_EQ(o.setup_error, "");
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> written;
    // Leaves out the disk-heartbeat line of node1, which the library's reader is expected to pass
    // over.
    for (const std::string &l : lines_of(read_file(CL_CLIP_CONFIG_FILE)))
        if (fields_of(l).size() == 17) written.push_back(l);
    ASSERT_EQ(written.size(), 3u);
    std::vector<std::string> back;
    int status = 0;
    // The argument 1 starts from the beginning and 0 asks for the next record. Each record belongs
    // to the caller and is freed in the loop; null ends it, and `status` tells a normal end from
    // an error.
    for (InterfaceInfo *r = cl_get_interface_info(nullptr, 1, &status); r != nullptr;
         r = cl_get_interface_info(nullptr, 0, &status)) {
        char ip[INET_ADDRSTRLEN], mask[INET_ADDRSTRLEN], subnet[INET_ADDRSTRLEN];
        in_addr a{};
        // The reader's numbers are in host byte order, while inet_ntop wants network order.
        a.s_addr = htonl(r->IPnumber);
        inet_ntop(AF_INET, &a, ip, sizeof ip);
        a.s_addr = htonl(r->netmask);
        inet_ntop(AF_INET, &a, mask, sizeof mask);
        a.s_addr = htonl(r->subnet);
        inet_ntop(AF_INET, &a, subnet, sizeof subnet);
        // The line again from the fields the reader keeps and derives.
        int len = 0;
        for (uint32_t m = r->netmask; m & 0x80000000u; m <<= 1) ++len;
        // Rebuilding the line uses each field once, so a field read into the wrong place shows up
        // as a difference from the file.
        back.push_back(std::string(r->nodeName) + ": " + std::to_string(r->type) + "#" + r->interface_description +
                       "#" + r->hostname + "#" + std::to_string(r->IPnumber) + "#" + r->IPaddress + "/" +
                       std::to_string(len) + "#" + std::to_string(r->netmask) + "#" + r->netMask + "#" +
                       std::to_string(r->subnet) + "#" + subnet + "#" + r->logical_interface + "#" +
                       r->logical_adapter + "#" + r->hardware_address + "#" + r->atm_server_address + "#" + r->state +
                       "#" + r->nim_type + "#" + r->attr_type + "#" + r->discoveredNet);
        // The text and the number of an address are kept separately and must agree.
        EXPECT_EQ(std::string(r->IPaddress), ip);
        EXPECT_EQ(std::string(r->netMask), mask);
        std::free(r);
    }
    EXPECT_EQ(status, 0);
    // Compares the order as well as the content.
    EXPECT_EQ(back, written);
    EXPECT_EQ(written[0], "node1: 1#Ethernet#node1#3221225995#192.0.2.11/24#4294967040#255.255.255.0#3221225984#"
                          "192.0.2.0#eth0#ent0#DE:AD:BE:EF#(none)#up#ether#public#1");
    // The host name is cut at its first dot: node2-net1.example.org is written as node2-net1.
    EXPECT_TRUE(written[2].rfind("node2: 1#Ethernet#node2-net1#", 0) == 0) << written[2];
}

// ---- The node side of collector 57 ------------------------------------------

TEST(Discovery, TheNodeListsItsInterfaces) {
    // Reads the interfaces of the machine the test runs on, so their number and addresses are not
    // known beforehand; there may be none.
    std::string text = mh::harvest_node_records("nodex");
    int n = mh::harvest_count(text.data(), text.size());
    std::vector<mh::NWInterfaceAttributes> rows = mh::harvest_records(text.data(), text.size());
    ASSERT_GE(n, 0) << text;
    ASSERT_EQ(rows.size(), static_cast<size_t>(n)) << text;
    // One newline for the count and one for each record.
    EXPECT_EQ(count(text, "\n"), n + 1) << text;
    for (const mh::NWInterfaceAttributes &r : rows) {
        SCOPED_TRACE(r.interfaceName);
        EXPECT_EQ(r.nodeName, "nodex");
        EXPECT_TRUE(r.state == "up" || r.state == "down") << r.state;
        EXPECT_EQ(r.probeErrors, "");
        // The loopback interface is no cluster interface: not counted.
        EXPECT_NE(r.netaddr.rfind("127.", 0), 0u) << text;
        unsigned int a = mh::address_number(r.netaddr.c_str()), m = mh::address_number(r.netmask.c_str());
        in_addr s{};
        s.s_addr = htonl(a & m);
        int len = 0;
        for (unsigned int x = m; x & 0x80000000u; x <<= 1) ++len;
        // inet_ntoa returns a static buffer, so its text is copied into a string at once.
        EXPECT_EQ(r.discoveredNetwork, std::string(inet_ntoa(s)) + "/" + std::to_string(len));
    }

    // The collector names the node as the connection header did.
    CheckRun run = discovery_run({{"node1", "", ""}}, {});
    // The run's only node is called node1, so "node7" in the output can come only from the name
    // passed here.
    run.body = [](global_data *) { print_collector(COLLECTOR_CUSTOM_HARVESTIP, "node7"); };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.out.find("#lo#"), std::string::npos) << o.out;
    // Both sides are truth values: records that start with the node name appear exactly when the
    // machine has an interface to list.
    EXPECT_EQ(o.out.find("node7#", 0) == std::string::npos, n == 0) << o.out;
    // Ties the collector's id to its function in the table, so a shifted entry is noticed.
    EXPECT_EQ(mondra_collectors[get_collector_index(COLLECTOR_CUSTOM_HARVESTIP)].collect_func,
              ver_harvestIP_custom_collector);
}

}  // namespace
