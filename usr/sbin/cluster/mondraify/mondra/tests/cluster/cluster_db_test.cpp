// Database checks and their repairs across the simulated cluster: the
// instance rq7inst (owner rq7inst, home "/var/rq7/rq7inst" present on
// node1 only), application rq7app1 in group rg_db (node1 node2 node3) with
// the service label dbsvc.  mondra -r on node1 runs rows 76 to 78; single
// actions go to node2 through the test client, as a check would send them.
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "mondra_cluster.h"

namespace {

using clustersim::Result;

const std::string kStandin = CL_STANDIN_DIR;
const char kHome[] = "/var/rq7/rq7inst";
const char kFwcLine[] = "fwc:2:respawn:/usr/lib/rq7/bin/rq7fwc >/dev/console 2>&1";

std::string meta(const std::string &name, const std::string &value) {
    return "ORVEXqa_metadata:\n\tapplication_id = rq7app1\n\tname = " + name + "\n\tvalue = \"" + value + "\"\n\n";
}

const std::string kStanzas = meta("QUILLASSIST_ID", "RQ7_8.0") + meta("INSTANCE_NAME", "rq7inst") +
                             meta("HOME_FILESYSTEM", kHome) + meta("USER_NAME", "rq7inst") +
                             "ORVEXgroup:\n\tgroup = rg_db\n\tnodes = \"node1 node2 node3\"\n\tstartup_pref = OHN\n\t"
                             "fallover_pref = FNPN\n\tfallback_pref = NFB\n\tqa_key = rq7app1\n\n"
                             "ORVEXresource:\n\tgroup = rg_db\n\tname = SERVICE_LABEL\n\tvalue = dbsvc\n\n";

// Every node: a start-up table without the coordinator, the instance listed
// for the gatherer, no variables, no backups, its own "/etc/services".
const std::string kReset =
    "rm -f " + kStandin + "/bootentry_* " + kStandin + "/rq7iset.* " + kStandin + "/rq7fwc.* /root/p "
    "/etc/inittab* /etc/services.[0-9]* /root/.rhosts && rm -rf /var/rq7 && cp -p /root/db_orig/services "
    "/etc/services && printf 'init:2:initdefault:\\n' > /etc/inittab && printf 'rq7inst:rq7inst:" + std::string(kHome) +
    "\\n' > " + kStandin + "/rq7level_gather.out";

class ClusterDb : public mondra_test::MondraCluster {
protected:
    void SetUp() override {
        MondraCluster::SetUp();
        if (today_.empty()) {
            ASSERT_EQ(add_stanzas(kStanzas), "");
            for (int n = 1; n <= kNodes; ++n)
                ASSERT_EQ(c().sh(n, "mkdir -p /root/db_orig && cp -p /etc/services /root/db_orig/services").status, 0);
            today_ = c().sh(2, "date +%m_%d_%Y").out;
            if (!today_.empty() && today_.back() == '\n') today_.pop_back();
        }
        for (int n = 1; n <= kNodes; ++n) ASSERT_EQ(c().sh(n, kReset).status, 0) << n;
        // The home directory is there on node1 only, its ".rhosts" without
        // the service label.
        ASSERT_EQ(c().sh(1, std::string("mkdir -p ") + kHome + " && printf 'otherhost rq7inst\\n' > " + kHome +
                                "/.rhosts").status,
                  0);
    }
    // The three faults: the coordinator respawned on node2, autostart on
    // node1, node1's ".rhosts" without "dbsvc rq7inst".
    static void three_faults() {
        ASSERT_EQ(c().sh(2, std::string("printf '%s\\n' '") + kFwcLine + "' >> /etc/inittab").status, 0);
        ASSERT_EQ(c().sh(1, CL_RQ7ISET_PROG " -i rq7inst RQ7AUTOSTART=on && rm -f " + kStandin + "/rq7iset.calls")
                      .status,
                  0);
    }
    static Result verify(const std::string &options = "") {
        c().sh(1, "printf 'rq7.ver_rq7_fwc\\nrq7.ver_rq7_instance_rhosts\\nrq7.ver_rq7_autostart\\n' > /root/db_rows");
        return c().sh(1, NLK_MONDRA_PROG " -r -f /root/db_rows " + options, 240000);
    }
    static Result client(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {MONDRA_CA_CLIENT_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return c().run(1, argv, 60000);
    }
    // What the repairs may change, on every node.
    static std::string state() {
        std::string all;
        for (int n = 1; n <= kNodes; ++n)
            all += c().sh(n, std::string("cat /etc/inittab " + kStandin + "/rq7iset.state ") + kHome +
                                 "/.rhosts 2>/dev/null; md5sum /etc/services; ls /etc/inittab.* /etc/services.[0-9]* " +
                                 kHome + "/.rhosts.* 2>/dev/null")
                       .out;
        return all;
    }
    static std::string on(int node, const std::string &script) { return c().sh(node, script).out; }
    static inline std::string today_;
};

const std::string k250 = "A corrective action is available for the condition reported below:\n\n";
const std::string k251 = "To correct the above condition, run verification & synchronization with\n";
const std::string k7714 = "Corrective actions can be enabled for Verification and Synchronization in the ORVEX\n";
const std::string k7668 = "ERROR: The Fault Watch Coordinator on node: node2 is enabled.\n";
const std::string k7669 = "ERROR: The RQ7 Instance rq7inst is set to restart at system reboot on node: node1\n";
const std::string k7683 = "WARNING: The service IP label dbsvc for RQ7 KMW instance rq7inst is not in the\n.rhosts file "
                          "in the instance home directory /var/rq7/rq7inst.\n";

TEST_F(ClusterDb, FaultsReportedAndLeftWithoutCorrection) {
    three_faults();
    const std::string before = state();
    Result r = verify();
    EXPECT_EQ(r.status, 2) << text(r);
    for (const std::string &m : {k7668, k7683, k7669}) {
        EXPECT_EQ(count(r.err, m), 1) << m << "\n" << r.err;
        EXPECT_TRUE(in_order(r.err.substr(r.err.rfind(k250, r.err.find(m))), {k250, m, k251, k7714})) << m << r.err;
    }
    EXPECT_EQ(count(r.err, k250), 3) << r.err;
    EXPECT_EQ(state(), before) << "nothing changes on any node";
}

TEST_F(ClusterDb, FaultsRepairedWithCorrection) {
    three_faults();
    Result r = verify("-C yes");
    EXPECT_EQ(r.status, 0) << text(r);
    const std::string d = today_;
    EXPECT_TRUE(in_order(r.err, {k7668, "Starting Corrective Action: cl_rq7_disable_fwc.\n",
                                 "<01> Backing up /etc/inittab on node node2 to file /etc/inittab." + d + ": PASS\n",
                                 "<02> Turning off the FWC in /etc/inittab on node: node2\n",
                                 "<03> Stopping the fault watch coordinator process: /usr/lib/rq7/bin/rq7fwc on node: "
                                 "node2\n"}))
        << r.err;
    EXPECT_TRUE(in_order(r.err, {k7683, "Starting Corrective Action: cl_rq7_disable_instance_rhosts.\n",
                                 "> Adding entry: 'dbsvc rq7inst' to RQ7 KMW instance: rq7inst ~/.rhosts file on "
                                 "node: node1\n"}))
        << r.err;
    EXPECT_TRUE(in_order(r.err, {k7669, "Starting Corrective Action: cl_rq7_disable_instance_autostart.\n",
                                 "> RQ7 instance: rq7inst autostart was successfully disabled on node: node1\n"}))
        << r.err;
    // Each fault is reported once: the passes after the repairs find none.
    for (const std::string &m : {k7668, k7683, k7669}) EXPECT_EQ(count(r.err, m), 1) << m << "\n" << r.err;
    EXPECT_EQ(on(2, "cat /etc/inittab; cat /etc/inittab." + d),
              std::string("init:2:initdefault:\nfwc:2:off:/usr/lib/rq7/bin/rq7fwc\ninit:2:initdefault:\n") + kFwcLine +
                  "\n");
    EXPECT_EQ(on(2, "cat " + kStandin + "/rq7fwc.calls"), "-d\n");
    EXPECT_EQ(on(1, CL_RQ7ISET_PROG " -i rq7inst"), "RQ7AUTOSTART=OFF\n");
    EXPECT_EQ(on(1, std::string("tail -n 1 ") + kHome + "/.rhosts; cat " + kHome + "/.rhosts." + d),
              "dbsvc rq7inst\notherhost rq7inst\n");
    EXPECT_EQ(on(3, "cat /etc/inittab; ls /etc/inittab.* 2>/dev/null"), "init:2:initdefault:\n");
}

// Action 18, which no check asks for, sent to node2 as a check would.
TEST_F(ClusterDb, ServicesEntriesAddedUntilAPortIsTaken) {
    ASSERT_EQ(on(2, "grep -c -E '^[^#[:space:]]+[[:space:]]+23/tcp' /etc/services"), "1\n");
    ASSERT_EQ(c().sh(2, "printf 'rq7inst 50001/udp\\n' >> /etc/services").status, 0);
    Result r = client({"node2", "18", "31=node2", "44=rq7inst:50000:tcp\nrq7inst:23:udp\n"});
    EXPECT_EQ(r.status, 0) << text(r);
    const std::string d = today_;
    EXPECT_TRUE(in_order(r.err, {"<01> Backing up /etc/services on node node2 to file /etc/services." + d + ": PASS\n",
                                 "<02> Adding /etc/service entry 'rq7inst\t50000/tcp' to node: node2: PASSED\n",
                                 "<03> ERROR: Unable to add /etc/service entry 'rq7inst\t23/udp' on node: node2: "
                                 "FAILED\n"}))
        << r.err;
    // rq7inst/tcp stands before the first entry with a greater port, after
    // every entry with a smaller one.
    EXPECT_EQ(on(2, "awk '/^#/ || NF < 2 { next } { split($2, p, \"/\") } $1 == \"rq7inst\" && p[2] == \"tcp\" "
                    "{ at = 1; next } !at && p[1] + 0 > 50000 { bad = 1 } at == 1 { at = 2; if (p[1] + 0 <= 50000) "
                    "bad = 1 } END { print (at ? \"placed\" : \"missing\"), (bad ? \"out of order\" : "
                    "\"in order\") }' /etc/services"),
              "placed in order\n");
    // The entry that could not be replaced is still there.
    EXPECT_EQ(on(2, "grep -c 'rq7inst.*23/udp' /etc/services; grep -c '^rq7inst 50001/udp$' /etc/services"),
              "0\n1\n");
    EXPECT_EQ(on(2, "ls -a /etc | grep -c '^\\.services\\.'"), "0\n") << "no work file left";
    Result empty = client({"node2", "18", "31=node2"});
    EXPECT_TRUE(in_order(empty.err, {"<01> ERROR: INTERNAL ERROR: Invalid data was receieved, argument ca_services "
                                     "is empty.\n"}))
        << empty.err;
}

// A peer's request for entries that are not node2's database instances',
// or with a port or protocol that cannot stand in an entry, is refused
// whole: "/etc/services" stays byte for byte, no backup is made, and the
// daemon's and ssh's entries answer as before.  An instance's entry whose
// new port is taken keeps its old entry.
TEST_F(ClusterDb, ServicesEntriesOfOtherServicesRefused) {
    const std::string services = "md5sum < /etc/services; ls /etc/services.[0-9]* 2>/dev/null; getent services "
                                 "ssh/tcp " NLK_SERVICE_NAME "/tcp | awk '{print $1, $2}'";
    const std::string before = on(2, services);
    ASSERT_NE(before.find("ssh 22/tcp"), std::string::npos) << before;
    ASSERT_NE(before.find(NLK_SERVICE_NAME " "), std::string::npos) << before;
    struct Refused {
        const char *what;
        std::string records, reason;
    };
    const std::string not_instance = "' is not a database instance of this node's configuration.\n";
    const std::vector<Refused> cases = {
        {"the daemon's entry moved", NLK_SERVICE_NAME ":7777:tcp\n", "'" NLK_SERVICE_NAME + not_instance},
        {"ssh removed with port 0", "ssh:0:tcp\n", "'ssh" + not_instance},
        {"an instance's entry with port 0", "rq7inst:0:tcp\n",
         "the port '0' of rq7inst is not a number from 1 to 65535.\n"},
        {"an instance's entry beyond the last port", "rq7inst:65536:tcp\n",
         "the port '65536' of rq7inst is not a number from 1 to 65535.\n"},
        {"a port that is not a number", "rq7inst:5x:tcp\n", "the port '5x' of rq7inst is not a number from 1 to 65535.\n"},
        {"a protocol of another form", "rq7inst:50000:tcp;x\n",
         "the protocol 'tcp;x' of rq7inst is not one word of at most 8 letters and digits.\n"},
        {"an instance's entry, then the daemon's", "rq7inst:50000:tcp\n" NLK_SERVICE_NAME ":7777:tcp\n",
         "'" NLK_SERVICE_NAME + not_instance},
        {"an instance of another node's configuration", "rq7other:50000:tcp\n", "'rq7other" + not_instance},
    };
    for (const Refused &k : cases) {
        SCOPED_TRACE(k.what);
        Result r = client({"node2", "18", "31=node2", "44=" + k.records});
        EXPECT_EQ(r.status, 0) << text(r);
        // The refusal says what is wrong, never that a given argument is empty.
        EXPECT_TRUE(in_order(r.err, {"<01> ERROR: Refusing the /etc/services entries on node node2: " + k.reason}))
            << r.err;
        EXPECT_EQ(r.err.find("is empty"), std::string::npos) << r.err;
        EXPECT_EQ(count(r.err, "<02>"), 0) << r.err;
        EXPECT_EQ(on(2, services), before);
    }
    // The instance's entry moving onto ssh's port: refused by the port
    // check, the old entry kept.
    ASSERT_EQ(c().sh(2, "printf 'rq7inst 50001/tcp\\n' >> /etc/services").status, 0);
    Result r = client({"node2", "18", "31=node2", "44=rq7inst:22:tcp\n"});
    EXPECT_TRUE(in_order(r.err, {"<02> ERROR: Unable to add /etc/service entry 'rq7inst\t22/tcp' on node: node2: "
                                 "FAILED\n"}))
        << r.err;
    EXPECT_EQ(on(2, "grep -c '^rq7inst 50001/tcp$' /etc/services; getent services 22/tcp | awk '{print $1}'"),
              "1\nssh\n");
}

struct NodeCase {
    const char *name;
    std::string setup;               // on node2
    std::vector<std::string> args;   // for the test client
    std::string shown;               // the verifying side's line
    std::string check;               // on node2 afterwards
    std::string after;
};

const std::string kNotLabel =
    "the entry is not a service IP label of the instance's resource group, a blank and the instance's name";

// Each action sent to node2 alone; the refusals leave every file unchanged.
TEST_F(ClusterDb, ActionsOnNode2AndTheirRefusals) {
    const std::string home = kHome;
    const std::string prepared = "mkdir -p " + home + " && printf 'x y\\n' > " + home + "/.rhosts";
    const std::string untouched = "cat " + home + "/.rhosts; ls " + home + "/.rhosts.* /root/.rhosts 2>/dev/null";
    auto rhosts = [&](const std::string &entry, const std::string &h, const std::string &inst) {
        return std::vector<std::string>{"node2", "17", "41=" + entry, "42=" + h, "43=" + inst, "31=node2"};
    };
    // The entry, the home directory and what is wrong.
    auto refused = [](const std::string &entry, const std::string &h, const std::string &why) {
        return "<01> ERROR: Refusing the entry '" + entry + "' for " + h + "/.rhosts on node node2: " + why + ".\n";
    };
    const std::string d = today_;
    const std::string fwc = std::string("printf '%s\\n' '") + kFwcLine + "' >> /etc/inittab";
    const std::vector<NodeCase> cases = {
        {"the entry appended even when it is there already",
         "mkdir -p " + home + " && printf 'dbsvc rq7inst\\n' > " + home + "/.rhosts",
         rhosts("dbsvc rq7inst", home, "rq7inst"),
         "<02> Adding entry: 'dbsvc rq7inst' to RQ7 KMW instance: rq7inst ~/.rhosts file on node: node2\n",
         "cat " + home + "/.rhosts " + home + "/.rhosts." + d, "dbsvc rq7inst\ndbsvc rq7inst\ndbsvc rq7inst\n"},
        {"the coordinator does not stop", fwc + " && echo 1 > " + kStandin + "/rq7fwc.rc", {"node2", "15", "31=node2"},
         "<04> WARNING: Failed to stop the fault watch coordinator on node: node2\n<04>\n<04> Please run the command: "
         "/usr/lib/rq7/bin/rq7fwc -d to stop the fault watch coordinator.\n",
         "tail -n 1 /etc/inittab", "fwc:2:off:/usr/lib/rq7/bin/rq7fwc\n"},
        {"the start-up table tool fails: the entry to write is named", fwc + " && echo 1 > " + kStandin +
                                                                             "/bootentry_create.rc",
         {"node2", "15", "31=node2"},
         "<03> ERROR: Unable to change the /etc/inittab entry to disable the RQ7 fault monitor\n"
         "<03> coordinator (FWC).  Please manually change the entry by running the command\n<03>\n"
         "<03> qbootedit \"fwc:2:off:/usr/lib/rq7/bin/rq7fwc\"\n",
         "cat " + kStandin + "/rq7fwc.calls 2>/dev/null; ls /etc/inittab." + d, "/etc/inittab." + d + "\n"},
        {"the instance tool fails", prepared + " && echo 1 > " + kStandin + "/rq7iset.rc",
         {"node2", "16", "31=node2", "39=" + home, "40=rq7inst"},
         "<01> ERROR: Unable to set RQ7AUTOSTART for instance: rq7inst on node: node2 to NO.\n",
         "cat " + kStandin + "/rq7iset.state 2>/dev/null", ""},
        {"autostart: home directory not mounted", "", {"node2", "16", "31=node2", "39=" + home, "40=rq7inst"},
         "<01> ERROR: The RQ7 KMW instance home directory " + home + " is not mounted on node: node2\n",
         "cat " + kStandin + "/rq7iset.calls 2>/dev/null", ""},
        {"home directory /root", prepared, rhosts("dbsvc rq7inst", "/root", "rq7inst"),
         refused("dbsvc rq7inst", "/root",
                 "it is not the home directory of instance rq7inst in this node's configuration"),
         untouched, "x y\n"},
        {"an instance node2's configuration does not hold", prepared, rhosts("dbsvc other", home, "other"),
         refused("dbsvc other", home, "'other' is not a database instance of this node's configuration"), untouched,
         "x y\n"},
        {"the entry '+ +'", prepared, rhosts("+ +", home, "rq7inst"), refused("+ +", home, kNotLabel), untouched,
         "x y\n"},
        {"an entry holding a newline", prepared, rhosts("dbsvc rq7inst\n+ +", home, "rq7inst"),
         "<01> ERROR: Refusing the entry 'dbsvc rq7inst\n<01> + +' for " + home + "/.rhosts on node node2: " +
             kNotLabel + ".\n",
         untouched, "x y\n"},
        {"a .rhosts that is a link to another file",
         "mkdir -p " + home + " && printf 'keep\\n' > /root/db_target && ln -s /root/db_target " + home + "/.rhosts",
         rhosts("dbsvc rq7inst", home, "rq7inst"),
         "<01> ERROR: Unable to open file: " + home + "/.rhosts on node: node2\n",
         "cat /root/db_target; ls " + home + "/.rhosts.* 2>/dev/null", "keep\n"},
        {"a home directory not mounted", "", rhosts("dbsvc rq7inst", home, "rq7inst"),
         "<01> ERROR: The RQ7 KMW instance home directory " + home + " is not mounted on node: node2\n",
         "ls " + home + " 2>&1 >/dev/null | grep -c 'No such'", "1\n"},
        {"an instance name with a shell line", prepared,
         {"node2", "16", "31=node2", "39=" + home, "40=x;touch /root/p"},
         "<01> RQ7 instance: x;touch /root/p autostart was successfully disabled on node: node2\n",
         "cat " + kStandin + "/rq7iset.calls; ls /root/p 2>/dev/null",
         "-i\tx;touch /root/p\tRQ7AUTOSTART=OFF\n-i\tx;touch /root/p\n"},
        {"the coordinator not in the start-up table", "", {"node2", "15", "31=node2"}, "",
         "cat /etc/inittab; ls /etc/inittab.* 2>/dev/null", "init:2:initdefault:\n"},
    };
    for (const NodeCase &k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(c().sh(2, kReset + " && rm -f /root/db_target").status, 0);
        if (!k.setup.empty()) {
            ASSERT_EQ(c().sh(2, k.setup).status, 0);
        }
        Result r = client(k.args);
        EXPECT_EQ(r.status, 0) << text(r);
        if (k.shown.empty()) {
            EXPECT_EQ(r.err.find("<01>"), std::string::npos) << r.err;
        } else {
            EXPECT_TRUE(in_order(r.err, {k.shown})) << r.err;
        }
        EXPECT_EQ(on(2, k.check), k.after);
    }
}

}  // namespace
