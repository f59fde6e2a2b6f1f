// Connection services, communication links, WAN adapters and file and print
// shares across the simulated cluster: the cluster fixture's nodes and
// definition with the groups and resources of each case (classes copied in
// whole onto every node), the outside products' stand-ins holding what each
// node should report, and mondra -r on node1 over rows 39, 43, 64 and 46.
#include <string>
#include <utility>
#include <vector>

#include "cluster_paths.h"
#include "mondra_cluster.h"

namespace {

using clustersim::Result;

// The rows that run() uses by default. The case table runs all four even when a case fills only
// one kind of resource, so its expected status and summary also show that the other rows add no
// errors.
const char kRows[] = "resource.ver_chk_qgate\nresource.ver_chk_hacommlink\nresource.ver_resource_chk_commadapters\n"
                     "resource.ver_chk_pelnet\n";

// The node list is quoted because it holds several names split by spaces, and the closing blank
// line separates stanzas so that calls can simply be joined with +. The startup default suits all
// groups here but rg_conc, which passes OAAN.
std::string group(const std::string &name, const std::string &nodes, const std::string &startup = "OHN") {
    return "ORVEXgroup:\n\tgroup = " + name + "\n\tnodes = \"" + nodes + "\"\n\tstartup_pref = " + startup +
           "\n\tfallover_pref = FNPN\n\tfallback_pref = NFB\n\n";
}
// A resource with several values takes one call per value, as rg_conn does with its two services.
// The value goes between double quotes unescaped, so it must not contain one itself.
std::string resource(const std::string &g, const std::string &name, const std::string &value) {
    return "ORVEXresource:\n\tgroup = " + g + "\n\tname = " + name + "\n\tvalue = \"" + value + "\"\n\n";
}
// An empty adapter list is written as "" rather than left out; link L4 needs this to bring up the
// message about missing adapters.
std::string commlink(const std::string &name, const std::string &type, const std::string &adapters) {
    return "ORVEXcommlink:\n\tlink_name = " + name + "\n\tsvc_type = " + type + "\n\tadapter_names = \"" + adapters +
           "\"\n\n";
}
std::string x25(const std::string &name) { return "ORVEXx25:\n\tlink_name = " + name + "\n\n"; }
// The links listed here and the adapters listed in commlink() are written independently, so a case
// has to keep both sides in step: a1 names "L1 L2", and both L1 and L2 name a1.
std::string adapter(const std::string &name, const std::string &node, const std::string &driver, int multiple,
                    const std::string &links) {
    return "ORVEXcommadapter:\n\tname = " + name + "\n\tnodename = " + node + "\n\tdriver_name = " + driver +
           "\n\tmultiple_links_allowed = " + std::to_string(multiple) + "\n\tallowable_links = \"" + links +
           "\"\n\n";
}

// The classes a case sets, each written whole.
struct Fixture {
    // Each field holds the joined stanzas of one class. A field left empty is still handed to
    // set_classes, as empty text.
    std::string groups, resources, links, snas, x25s, adapters;
};

class ClusterConnection : public mondra_test::MondraCluster {
protected:
    // Runs before each test and again before each case of the table, so every command must bear
    // repeating: rm -f, mkdir -p and plain overwriting. It leaves the same servername, NB, and a
    // server program that exits 0 on every node; cases change these afterwards.
    void SetUp() override {
        MondraCluster::SetUp();
        ASSERT_EQ(restore_configuration(), "");
        // Every node: the saved configuration, no stand-in answers, no
        // start-up files, the file-sharing server and its configuration.
        for (int n = 1; n <= kNodes; ++n)
            ASSERT_EQ(c().sh(n, "rm -f " CL_STANDIN_DIR "/tarnelctl.* "
                                CL_STANDIN_DIR "/qhwenum.* " CL_STANDIN_DIR "/gate_probe.* " CL_STANDIN_DIR "/vq*.* "
                                CL_STANDIN_DIR "/spoolprobe.* " MONDRA_RC_TBSERVER " " MONDRA_RC_WQSERVER " "
                                MONDRA_RC_ZEHSERVER " /root/p1 /root/p2 /root/p3 && mkdir -p $(dirname "
                                MONDRA_CIFS_CONFIG_FILE ") /usr/local/bin && printf '#!/bin/sh\\nexit 0\\n' > "
                                MONDRA_CIFS_SERVER_PROG " && chmod 755 " MONDRA_CIFS_SERVER_PROG
                                " && printf 'servername = NB\\n' > " MONDRA_CIFS_CONFIG_FILE)
                          .status,
                      0);
    }
    // Writes the fixture's classes onto every node, each class whole.
    static std::string set(const Fixture &f) {
        const std::vector<std::pair<std::string, std::string>> classes = {
            {"ORVEXgroup", f.groups}, {"ORVEXresource", f.resources}, {"ORVEXcommlink", f.links},
            {"ORVEXsna", f.snas},     {"ORVEXx25", f.x25s},           {"ORVEXcommadapter", f.adapters}};
        // Callers compare the returned text with "" and stop the test on anything else.
        return set_classes("connection_classes", classes);
    }
    // Overwrites the row file on node1, then starts the program there with it. The rows sit inside
    // single quotes and pass through '%s', so percent signs and backslashes stay literal, but a
    // single quote in them would end the quoting.
    static Result run(const std::string &rows = kRows) {
        c().sh(1, "printf '%s' '" + rows + "' > /root/conn_rows");
        return c().sh(1, NLK_MONDRA_PROG " -r -f /root/conn_rows", 180000);
    }
    static std::string log() { return c().sh(1, "cat " MONDRA_DEFAULT_LOG_DIR "/" MONDRA_LOG_FILE).out; }
};

TEST_F(ClusterConnection, CasesOfServicesLinksAdaptersShares) {
    // One line of the table: what to configure, what each node answers, and what must come out. In
    // every case the status equals the sum of the summary, for example 4 = 3 + 0 + 1 + 0 for the
    // WAN adapters; warnings count in neither.
    struct Case {
        const char *name;
        Fixture f;
        // Index 0 is node1. An empty string means that nothing is run there, so the node keeps the
        // state left by SetUp.
        std::string on_nodes[kNodes];  // shell lines on node1, node2, node3
        // A full message is often paired with a shorter part of it: the first proves the wording
        // and node, the second that no other node reported the same. A count of 0 means the text
        // must not appear.
        std::vector<std::pair<std::string, int>> counted;  // text on standard error, times
        int status;
        int summary[kNodes + 1];  // errors counted for All, node1, node2, node3
    };
    // Held as a std::string so that literals and path macros can be joined to it with +.
    const std::string sd = CL_STANDIN_DIR;
    std::vector<Case> cases;

    Fixture conn;
    conn.groups = group("rg_conn", "node1 node2 node3");
    // The percent sign in the value stands where the reports show a colon: R1%a/svc1 becomes
    // R1:a/svc1. The second value has no percent sign and must be rejected as badly defined, once
    // and on node1 only.
    conn.resources = resource("rg_conn", "QEN_CONNECTIONS_SERVICES", "R1%a/svc1") +
                     resource("rg_conn", "QEN_CONNECTIONS_SERVICES", "no-percent");
    // Realm and service split by a tab, the answer that makes the service known on a node. The
    // doubled backslashes leave the escapes for the shell's printf to turn into tab and newline.
    const std::string ok = "printf 'R1:a\\tsvc1\\n' > " + sd + "/gate_probe.ok";
    const std::string warn448 = "WARNING: Connections service R1:a/svc1 does not have ";
    // Node2 gets no answers, so the service and all references are missing there. Volume vol1 is
    // on node1 and node3, hence one warning; both1 is a volume and a printer on node1 only, hence
    // two warnings of each kind. On node3 the indented vqstart in the first start-up file counts,
    // while the commented ones in both files do not.
    cases.push_back({"connection services",
                     conn,
                     {ok + " && printf 'vol1\\nboth1\\n' > " + sd + "/vqvref.out && printf 'both1\\n' > " + sd +
                          "/vqpref.out",
                      "",
                      ok + " && printf 'vol1\\n' > " + sd + "/vqvref.out && printf '# vqstart\\n  vqstart -a\\n' > " +
                          MONDRA_RC_TBSERVER + " && printf '#vqstart\\n' > " + MONDRA_RC_WQSERVER},
                     {{"ERROR: Connections service R1:a/svc1 is not defined on node node2.\n", 1},
                      {"is not defined on node node", 1},
                      {warn448 + "volume reference 'vol1' \ndefined on node: node2.\n", 1},
                      {"'vol1' \ndefined on node: node", 1},
                      {warn448 + "volume reference 'both1' \ndefined on node: node2.\n", 1},
                      {warn448 + "volume reference 'both1' \ndefined on node: node3.\n", 1},
                      {warn448 + "printer reference 'both1' \ndefined on node: node2.\n", 1},
                      {warn448 + "printer reference 'both1' \ndefined on node: node3.\n", 1},
                      {"WARNING: The file: /etc/rc.tbserver on node: node3 might start some QEN Connections\n", 1},
                      {"might start some QEN Connections", 1},
                      {"ERROR: Connections Service no-percent is not defined properly on node node1.\n", 1}},
                     2,
                     {0, 1, 1, 0}});

    Fixture sna;
    sna.groups = group("rg_conn", "node1 node2 node3");
    sna.resources = resource("rg_conn", "COMMUNICATION_LINKS", "L1");
    // The empty adapter list draws no error for this link type, whereas the same list on the x25
    // link L4 does.
    sna.links = commlink("L1", "snalan", "");
    sna.snas = "ORVEXsna:\n\tlink_name = L1\n\tdlc = dlc1\n\tports = \"port1 port2\"\n\tlink_stations = ls1\n"
               "\tapp_svc_file = /usr/local/bin/l1_svc\n\n";
    // The part shared by all nodes: the dlc, the link station and an executable service file. It
    // ends in && so that each node can append its own port answer.
    const std::string tarnel = "printf 'dlc_name = dlc1\\n' > " + sd + "/tarnelctl.query_dlc.out && printf "
                               "'ls_name = ls1\\nport_name = port1\\n' > " + sd + "/tarnelctl.query_ls.out && "
                               "printf '#!/bin/sh\\n' > /usr/local/bin/l1_svc && chmod 755 /usr/local/bin/l1_svc && ";
    const std::string two_ports = "printf 'port_name = port1\\ndlc_name = dlc1\\nport_name = port2\\ndlc_name = "
                                  "dlc1\\n' > " + sd + "/tarnelctl.query_port.out";
    // Node2 takes away the execute permission after the shared part has set it, so the order
    // matters. Node3 knows port1 but not port2, and the error quotes the whole port list. "One of
    // the links" must stay absent, since a node with a missing port does not go on to its link
    // stations.
    cases.push_back({"an SNA link",
                     sna,
                     {tarnel + two_ports, tarnel + two_ports + " && chmod 644 /usr/local/bin/l1_svc",
                      tarnel + "printf 'port_name = port1\\ndlc_name = dlc1\\n' > " + sd + "/tarnelctl.query_port.out"},
                     {{"ERROR: One of the ports (port1 port2) is not defined to Tarnel on node node3.\n", 1},
                      {"One of the ports", 1},
                      {"One of the links", 0},
                      {"ERROR: The Application Service File /usr/local/bin/l1_svc \nis not executable on node node2.\n",
                       1},
                      {"The Application Service File", 1}},
                     2,
                     {0, 0, 1, 1}});

    Fixture wan;
    wan.groups = group("rg_wan", "node1");
    wan.resources = resource("rg_wan", "COMMUNICATION_LINKS", "L1") + resource("rg_wan", "COMMUNICATION_LINKS", "L2");
    // L3 and L4 belong to no resource group, yet errors are expected for both, so the check covers
    // every defined link and not just those in groups.
    wan.links = commlink("L1", "x25", "a1") + commlink("L2", "x25", "a1 a2") + commlink("L3", "x25", "a3") +
                commlink("L4", "x25", "");
    wan.x25s = x25("L1") + x25("L2");
    // One error each: a1 allows a single link but serves L1 and L2, a2 needs a driver that node2
    // lacks, and a3 names a node outside the cluster. With L4's empty list that gives three errors
    // under All and one under node2.
    wan.adapters = adapter("a1", "node1", "hdlc0", 0, "L1 L2") + adapter("a2", "node2", "hdlc1", 1, "L2") +
                   adapter("a3", "node9", "hdlc0", 1, "L3");
    // Only hdlc0 is present on the nodes, so a1 on node1 passes and a2 on node2 fails.
    const std::string drivers = "printf 'hdlc0 Available\\n' > " + sd + "/qhwenum.out";
    cases.push_back({"WAN adapters",
                     wan,
                     {drivers, drivers, drivers},
                     {{"ERROR: HA communication adapter a1 is not a multilink adapter, \nbut it is present in more "
                       "than one HA communication link: L1 and L2.\n",
                       1},
                      {"ERROR: Node node9 specified for HA communication adapter a3 does not exist.\n", 1},
                      {"ERROR: Driver hdlc1 defined as HA communication adapter a2 does not \nexist on node node2.\n",
                       1},
                      {"ERROR: No HA communication adapters specified for link L4.\n", 1},
                      {"No HA communication adapters", 1}},
                     4,
                     {3, 0, 1, 0}});

    Fixture share;
    // The groups overlap on purpose. Node1 is in both rg_conn and rg_share, which makes the two
    // kinds of service coexist there alone. Node1 has two Pelnet groups, node2 two and node3
    // three, giving one warning per node, three in all.
    share.groups = group("rg_conn", "node1") + group("rg_share", "node1 node2 node3") +
                   group("rg_share2", "node2 node3") + group("rg_conc", "node1 node3", "OAAN");
    // The path /data2/x begins with the letters of the filesystem /data but does not lie below it,
    // so a plain prefix comparison would miss the warning. The share with $UNSET is reported with
    // its name unexpanded.
    share.resources = resource("rg_conn", "QEN_CONNECTIONS_SERVICES", "R1%a/svc1") +
                      resource("rg_share", "QEN_PELNET_SERVICES", "%f%/data2/x%") +
                      resource("rg_share", "QEN_PELNET_SERVICES", "%f%$UNSET/x%") +
                      resource("rg_share", "QEN_PELNET_SERVICES", "%p%q1()%") +
                      resource("rg_share", "FILESYSTEM", "/data") +
                      resource("rg_share2", "QEN_PELNET_SERVICES", "%p%q3()%") +
                      resource("rg_conc", "QEN_PELNET_SERVICES", "%p%q2()%");
    const std::string queues = "printf 'q1\\nq2\\nq3\\n' > " + sd + "/spoolprobe.ok && ";
    // Node1 creates /data2/x, so only the $UNSET share is reported as not existing. Node2 has q3
    // but lacks q1. The names are NB1, NB2, NB1: node2 differs from the others, a warning, while
    // node3 repeats node1's name, an error as both serve the OAAN group rg_conc. With its removed
    // server program, node3 has two errors.
    cases.push_back({"file and print shares",
                     share,
                     {queues + ok + " && mkdir -p /data2/x && printf 'servername = NB1\\n' > " MONDRA_CIFS_CONFIG_FILE,
                      "printf 'q3\\n' > " + sd + "/spoolprobe.ok && printf 'servername = NB2\\n' > "
                      MONDRA_CIFS_CONFIG_FILE,
                      queues + "rm " MONDRA_CIFS_SERVER_PROG " && printf 'servername = NB1\\n' > "
                      MONDRA_CIFS_CONFIG_FILE},
                     {{"ERROR: Connections Services and Pelnet Services coexist on this node: node1\n", 1},
                      {"Services coexist on this node", 1},
                      {"ERROR: Pelnet application does not exist on this node node3.\n", 1},
                      {"Pelnet application does not exist", 1},
                      {"WARNING: The print queue: q1 does not exist on node: node2.\n", 1},
                      {"The print queue:", 1},
                      {"WARNING: The node node2 has inconsistent netbios name with the other \n", 1},
                      {"inconsistent netbios name", 1},
                      {"ERROR: The node node3 has the same netbios name as other \n", 1},
                      {"the same netbios name", 1},
                      {"WARNING: File share: /data2/x is not on the shared filesystem,\n", 1},
                      {"WARNING: File share: $UNSET/x is not on the shared filesystem,\n", 1},
                      {"WARNING: File share: $UNSET/x does not exist on the shared disk,\n", 1},
                      {"does not exist on the shared disk", 1},
                      {"participates in more than one Pelnet resource group", 3}},
                     3,
                     {0, 1, 0, 2}});

    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The framework calls SetUp once per test, not per case. Without this call, leftovers such
        // as node3's removed server program would change the counts of later cases. It must come
        // before set(), because it restores the saved configuration.
        SetUp();
        ASSERT_EQ(set(k.f), "");
        // Nodes count from 1, the array from 0.
        for (int n = 1; n <= kNodes; ++n)
            if (!k.on_nodes[n - 1].empty()) {
                Result r = c().sh(n, k.on_nodes[n - 1]);
                ASSERT_EQ(r.status, 0) << text(r);
            }
        Result r = run();
        EXPECT_EQ(r.status, k.status) << text(r);
        for (const auto &[s, times] : k.counted) EXPECT_EQ(count(r.err, s), times) << s << "\n" << r.err;
        std::vector<std::string> summary = {"SUMMARY REPORT"};
        for (int n = 0; n <= kNodes; ++n) {
            std::string name = n == 0 ? "All" : "node" + std::to_string(n);
            // The count starts in column 14: "All" is followed by ten spaces and "node1" by eight.
            // The newline keeps an expected 1 from matching the start of 12.
            summary.push_back(name + std::string(13 - name.size(), ' ') + std::to_string(k.summary[n]) + "\n");
        }
        EXPECT_TRUE(in_order(log(), summary)) << log();
        // The conversion to std::string compares the text; two char pointers would compare
        // addresses. Renaming the case in the table without changing it here would silently drop
        // this check.
        if (std::string(k.name) == "an SNA link") {
            // The link station is tested on node1 and node2 only.
            EXPECT_EQ(count(log(), "\t\tls1"), 2) << log();
        }
    }
}

// The file-sharing row run alone still has the nodes' status of the
// server program: a sound configuration passes.
TEST_F(ClusterConnection, SharesRowAloneFindsTheServer) {
    Fixture f;
    // All three nodes keep the servername NB from SetUp. In a group with the default startup this
    // is accepted, unlike the repeated name in rg_conc.
    f.groups = group("rg_share", "node1 node2 node3");
    f.resources = resource("rg_share", "QEN_PELNET_SERVICES", "%p%q1()%");
    ASSERT_EQ(set(f), "");
    // Each node of the group must know the queue, or its absence would be reported.
    for (int n = 1; n <= kNodes; ++n) ASSERT_TRUE(standin_file(n, "spoolprobe", "ok", "q1"));
    Result r = run("resource.ver_chk_pelnet\n");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(count(r.err, "Pelnet application does not exist"), 0) << r.err;
}

// Realm, service and print queue reach the outside programs as single
// arguments: nothing of them runs.
TEST_F(ClusterConnection, ValuesNeverRunThroughAShell) {
    // Written with a colon, the form in which the outside programs receive the realm. The resource
    // below spells the same realm with a percent sign, so both must be changed together.
    const std::string realm = "r:x;cd;cd ..;cd ..;cd tmp;touch p1", service = "s$(cd;cd ..;cd ..;cd tmp;touch p2)";
    const std::string queue = "q1;touch /root/p3";
    Fixture f;
    // Both groups span all nodes, so every node has to look up the service as well as the queue.
    f.groups = group("rg_conn", "node1 node2 node3") + group("rg_safe", "node1 node2 node3");
    f.resources = resource("rg_conn", "QEN_CONNECTIONS_SERVICES", "r%x;cd;cd ..;cd ..;cd tmp;touch p1/" + service) +
                  resource("rg_safe", "QEN_PELNET_SERVICES", "%p%" + queue + "()%");
    ASSERT_EQ(set(f), "");
    Result r = run();
    // The exact status is left open, because this test is about the arguments passed on and not
    // the number of errors.
    EXPECT_NE(r.status, -1) << text(r);
    for (int n = 1; n <= kNodes; ++n) {
        SCOPED_TRACE("node" + std::to_string(n));
        EXPECT_NE(c().sh(n, "ls /root/p1 /root/p2 /root/p3 2>/dev/null").status, 0);
        const std::string sd = CL_STANDIN_DIR;
        EXPECT_EQ(c().sh(n, "cat " + sd + "/gate_probe.calls").out, "-r\t" + realm + "\t-s\t" + service + "\n");
        // The listings are expected although no gate_probe.ok was set, so they run even where the
        // service is not found.
        for (const char *listing : {"vqvref", "vqpref", "vqattach"})
            EXPECT_EQ(c().sh(n, "cat " + sd + "/" + listing + ".calls").out,
                      "-L\t-r\t" + realm + "\t-s\t" + service + "\n")
                << listing;
        // The "()" that closes the queue name in the resource value is stripped, while the
        // semicolon and the rest stay in one argument.
        EXPECT_EQ(c().sh(n, "cat " + sd + "/spoolprobe.calls").out, "-P\t" + queue + "\n");
    }
    // No node was given a spoolprobe.ok, so the queue is missing on all three, and each warning
    // must show its name unchanged.
    EXPECT_EQ(count(r.err, "WARNING: The print queue: " + queue + " does not exist on node: node"), 3) << r.err;
}

}  // namespace
