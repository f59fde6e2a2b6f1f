// The script and file checks across the simulated cluster, on the resource
// fixture: the cluster fixture's nodes and definition with two groups, two
// application servers with their scripts, a monitor, three logs sharing one
// directory and a file collection.  Each case changes the fixture (classes
// copied in whole onto every node, scripts and files on one node or all)
// and runs mondra -r on node1 over the rows of the script and file checks.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "mondra_cluster.h"
#include "mondra_file_checks.h"

namespace {

using clustersim::Result;

// Checks how mondra, run on node1, judges start and stop scripts, monitors, events, pagers, file
// collections and log directories that differ from node to node. A Fixture holds the stanza text
// of the classes, set() writes them to the nodes, and run() starts mondra over the rows below and
// returns its status and standard error. SetUp() puts the default state back, so cases that share
// one test call it again before they plant the next change. The order within a case is SetUp(),
// set(), changes to node files, then run(). Where errors are expected, the status equals their
// number, and warnings leave it at 0.
const char kRows[] = "resource.ver_chk_app_server\nresource.val_app_mon\nresource.ver_chk_mon_cnt\n"
                     "resource.ver_chk_hatape\nresource.ver_chk_pager\nresource.ver_chk_event\n"
                     "resource.ver_chk_prepost\nresource.ver_chk_customs\nresource.ver_chk_snap_methods\n"
                     "resource.ver_resource_chk_clusterlogs\nresource.ver_chk_disktype\n"
                     "resource.ver_chk_filecollection\n";
// Separate from MONDRA_DEFAULT_LOG_DIR, so a test can remove this directory or mount over it
// without touching the log that mondra itself writes.
const char kLogDir[] = "/var/orvex/clusterlogs";

// The stanza ends in a blank line, as those of the other builders do, so results can be joined
// with + into the text of one class.
std::string group(const std::string &name, const std::string &nodes, const std::string &fallover) {
    return "ORVEXgroup:\n\tgroup = " + name + "\n\tnodes = \"" + nodes + "\"\n\tstartup_pref = OHN\n\tfallover_pref = " +
           fallover + "\n\tfallback_pref = NFB\n\n";
}
std::string resource(const std::string &g, const std::string &name, const std::string &value) {
    return "ORVEXresource:\n\tgroup = " + g + "\n\tname = " + name + "\n\tvalue = \"" + value + "\"\n\n";
}
std::string server(const std::string &name) {
    // The start command carries an argument and the stop command does not. The expected error
    // names only /usr/local/bin/app1_start, so the check has to part the path from its argument.
    return "ORVEXserver:\n\tname = \"" + name + "\"\n\tstart = \"/usr/local/bin/" + name +
           "_start arg\"\n\tstop = /usr/local/bin/" + name + "_stop\n\n";
}
// One stanza holds one attribute, so a monitor with a target and a method takes two calls with the
// same `mon`.
std::string monitor(const std::string &mon, const std::string &name, const std::string &value) {
    return "ORVEXmonitor:\n\tmonitor = " + mon + "\n\tname = " + name + "\n\tvalue = \"" + value + "\"\n\n";
}
// The directory goes into both defaultdir and value, so the log counts as being at its default
// place.
std::string log_object(const std::string &name, const std::string &dir) {
    return "ORVEXlogs:\n\tname = " + name + "\n\tdescription = x\n\tdefaultdir = " + dir + "\n\tvalue = \"" + dir +
           "\"\n\trfs = false\n\n";
}

// The classes the fixture sets, each written whole.
struct Fixture {
    // node2 is in both groups, node1 only in rg1 and node3 only in rg2. A script of app1 broken on
    // node3 is therefore no application server error, which the event case relies on.
    std::string groups = group("rg1", "node1 node2", "FNPN") + group("rg2", "node2 node3", "FNPN");
    std::string resources = resource("rg1", "APPLICATIONS", "app1") + resource("rg2", "APPLICATIONS", "app2");
    std::string servers = server("app1") + server("app2");
    // mon2 has a target but no method, so app2 counts as monitored without a script of its own;
    // SetUp() creates only app1_mon.
    std::string monitors = monitor("mon1", "RESOURCE_TO_MONITOR", "app1") +
                           monitor("mon1", "MONITOR_METHOD", "/usr/local/bin/app1_mon") +
                           monitor("mon2", "RESOURCE_TO_MONITOR", "app2");
    std::string logs = log_object("mondraify.log", MONDRA_DEFAULT_LOG_DIR) + log_object("orvex.out", kLogDir) +
                       log_object("emuorvex.out", kLogDir) + log_object("velqo.log", kLogDir);
    // fc1 is tied to its file by the fc_name of the ORVEXfcfile stanza. A collection that no such
    // stanza names has no files.
    std::string collections = "ORVEXfilecollection:\n\tname = fc1\n\tdescription = x\n\n";
    std::string fcfiles = "ORVEXfcfile:\n\tfc_name = fc1\n\tname = /etc/fc1.conf\n\n";
    std::string events;  // empty: the cluster fixture's
    std::string pagers;
};

class ClusterResource : public mondra_test::MondraCluster {
protected:
    // Also called in the middle of tests, so it has to undo what a case did on the nodes: it
    // writes the scripts again with mode 755, creates the log directory, refills /etc/fc1.conf,
    // removes the planted link and unmounts the log directory. The shell line ends in true because
    // umount fails when nothing is mounted. The default classes are written last, over the
    // restored configuration.
    void SetUp() override {
        MondraCluster::SetUp();
        ASSERT_EQ(restore_configuration(), "");
        // Every node: the saved configuration, the scripts and files.
        for (int n = 1; n <= kNodes; ++n)
            ASSERT_EQ(c().sh(n, "mkdir -p /usr/local/bin " + std::string(kLogDir) +
                                    " && for s in app1_start app1_stop app2_start app2_stop app1_mon; do printf "
                                    "'#!/bin/sh\\nexit 0\\n' > /usr/local/bin/$s; chmod 755 /usr/local/bin/$s; done"
                                    " && printf 'setting\\n' > /etc/fc1.conf && rm -f /root/res_planted /root/res_target"
                                    " /tmp/mondra_chk_app_no_monitor.dat; umount " + kLogDir + " 2>/dev/null; true")
                          .status,
                      0);
        ASSERT_EQ(set(Fixture{}), "");
    }
    // Writes the fixture's classes onto every node, each class whole.
    static std::string set(const Fixture &f) {
        // An empty `events` stands for the default list, so a Fixture can't ask for a cluster
        // without events by leaving it empty; it has to pass the text of events() with names
        // skipped.
        const std::vector<std::pair<std::string, std::string>> classes = {
            {"ORVEXgroup", f.groups},      {"ORVEXresource", f.resources},
            {"ORVEXserver", f.servers},    {"ORVEXmonitor", f.monitors},
            {"ORVEXlogs", f.logs},         {"ORVEXfilecollection", f.collections},
            {"ORVEXfcfile", f.fcfiles},    {"ORVEXevent", f.events.empty() ? events() : f.events},
            {"ORVEXpager", f.pagers}};
        return set_classes("resource_classes", classes);
    }
    // The required events of the cluster fixture, "node_down" with a
    // command of its own and without those named in `skip`.
    static std::string events(const std::vector<std::string> &skip = {}) {
        std::string s;
        for (const CM_script_event &e : CM_scripts) {
            // Entries of CM_scripts without a name, or with the lowest bit of `where` set, get no
            // stanza.
            if (e.name == nullptr || e.name[0] == '\0' || (e.where & 1)) continue;
            bool skipped = false;
            for (const std::string &k : skip) skipped = skipped || k == e.name;
            if (skipped) continue;
            // node_down gets a script that SetUp() creates on the nodes, so a case can break this
            // one command with chmod while the other events keep kEventCommand.
            std::string cmd = std::string(e.name) == "node_down" ? "/usr/local/bin/app1_stop" : kEventCommand;
            s += std::string("ORVEXevent:\n\tname = ") + e.name + "\n\tcmd = " + cmd + "\n\n";
        }
        return s;
    }
    static Result run(const std::string &options = "") {
        // The rows pass through the shell in single quotes and are printed with %s, so they arrive
        // unchanged as long as they hold no single quote. The file is written anew for each run.
        c().sh(1, std::string("printf '%s' '") + kRows + "' > /root/res_rows");
        return c().sh(1, NLK_MONDRA_PROG " -r -f /root/res_rows " + options, 180000);
    }
    // A checksum of every class file of every node's configuration.
    static std::string checksums() {
        std::string all;
        // The cd keeps paths out of the output and the sort fixes the order, so two results differ
        // only if a class file was changed, added or removed.
        for (int n = 1; n <= kNodes; ++n) all += c().sh(n, "cd /etc/kw/objrepos && md5sum * | sort").out;
        return all;
    }
};

// Fills up on the right to the column width of the reports: "app2" at 32 gets 28 blanks. The size
// is compared first because w - s.size() is unsigned and would wrap for a longer string, which is
// returned whole instead.
std::string pad(const std::string &s, size_t w) { return s + std::string(w > s.size() ? w - s.size() : 0, ' '); }

TEST_F(ClusterResource, FixtureVerifies) {
    // Taken after SetUp() has written the classes, so a difference later can come only from the
    // run.
    std::string before = checksums();
    Result r = run();
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(count(r.err, "No such file or directory"), 0) << r.err;
    EXPECT_EQ(checksums(), before) << "the checks write nothing";
}

TEST_F(ClusterResource, CasesOfScriptsEventsPagersCollections) {
    // `shown` lists texts that must occur at least once in standard error, and `counted` gives
    // exact numbers, which also catches a message printed twice. The entry for node n is
    // on_nodes[n - 1], and an empty one leaves that node alone.
    struct Case {
        const char *name;
        Fixture f;
        std::string on_nodes[kNodes];  // shell lines on node1, node2, node3
        std::vector<std::string> shown;
        std::vector<std::pair<std::string, int>> counted;  // text, times
        int status;
    };
    Fixture apps;
    // Leaves mon2 out, so app2 in rg2 has no monitor and the warning must list it.
    apps.monitors = monitor("mon1", "RESOURCE_TO_MONITOR", "app1") +
                    monitor("mon1", "MONITOR_METHOD", "/usr/local/bin/app1_mon");
    Fixture no_rg_move;
    no_rg_move.events = events({"rg_move"});
    Fixture pager;
    // The pager names node3 only. The file is a regular one on node1 and a directory on node3, so
    // the single error shows that a directory does not pass for the message file.
    pager.pagers = "ORVEXpager:\n\tmethodname = page1\n\tnodename = \"node3\"\n\tfilename = /etc/page.msg\n\n";
    Fixture empty_collection;
    empty_collection.collections += "ORVEXfilecollection:\n\tname = fc2\n\tdescription = x\n\n";
    std::vector<Case> cases;
    // Two errors give status 2: app1_start has lost its execute bits on node2 and app1_mon is gone
    // from node1, both nodes of rg1. The warning about app2 does not add to it.
    cases.push_back({"scripts and monitors",
                     apps,
                     {"rm -f /usr/local/bin/app1_mon", "chmod 644 /usr/local/bin/app1_start", ""},
                     {"ERROR: The following application server start/stop script(s) are either\nnot executable",
                      "    " + pad("node2", 32) + "   app1 (/usr/local/bin/app1_start)\n",
                      "   " + pad("app2", 32) + "  " + pad("rg2", 32) + "\n"},
                     {{"ERROR: The following application server start/stop", 1},
                      {"WARNING: Application monitors are required", 1},
                      {"ERROR: The application monitor script file: /usr/local/bin/app1_mon does not exist or is not "
                       "an executable\non node: node1.\n",
                       1}},
                     2});
    // The missing event is reported twice on each of three nodes, and node_down's command once on
    // node3, so the status is 2 * 3 + 1 = 7.
    cases.push_back({"rg_move removed, node_down's command not executable on node3",
                     no_rg_move,
                     {"", "", "chmod 644 /usr/local/bin/app1_stop"},
                     {"ERROR: Event node_down's command /usr/local/bin/app1_stop does not exist or \nis not executable "
                      "on node node3.\n"},
                     {{"ERROR: Required event rg_move not in the ORVEXevent database on node node1.\n", 2},
                      {"ERROR: Required event rg_move not in the ORVEXevent database on node node2.\n", 2},
                      {"ERROR: Required event rg_move not in the ORVEXevent database on node node3.\n", 2},
                      {"ERROR: Event node_down's command", 1}},
                     7});
    cases.push_back({"pager message file a directory on node3",
                     pager,
                     {"printf 'm\\n' > /etc/page.msg", "", "rm -rf /etc/page.msg && mkdir /etc/page.msg"},
                     {"ERROR: File /etc/page.msg defined for paging method page1 \ndoesn't exist on node node3.\n"},
                     {{"ERROR: ", 1}},
                     1});
    // node1 keeps a good copy, node2 has an empty file and node3 none, hence two warnings about
    // /etc/fc1.conf. With the one about fc2 there are three, and the status is still 0.
    cases.push_back({"collection files",
                     empty_collection,
                     {"", ": > /etc/fc1.conf", "rm -f /etc/fc1.conf"},
                     {"WARNING: File collection fc2 does not contain any files.\n",
                      "WARNING: File /etc/fc1.conf in collection fc1 is empty on node node2.\n",
                      "WARNING: File /etc/fc1.conf in collection fc1 does not exist on node node3.\n"},
                     {{"WARNING: File /etc/fc1.conf", 2}},
                     0});
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // The scripts and files broken by the case before are put back first. set() must follow,
        // since SetUp() writes the default classes.
        SetUp();
        ASSERT_EQ(set(k.f), "");
        for (int n = 1; n <= kNodes; ++n)
            if (!k.on_nodes[n - 1].empty()) {
                ASSERT_EQ(c().sh(n, k.on_nodes[n - 1]).status, 0);
            }
        std::string before = checksums();
        Result r = run();
        EXPECT_EQ(r.status, k.status) << text(r);
        for (const std::string &s : k.shown) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << r.err;
        for (const auto &[s, times] : k.counted) EXPECT_EQ(count(r.err, s), times) << s << "\n" << r.err;
        EXPECT_EQ(checksums(), before);
    }
}

TEST_F(ClusterResource, LogDirectories) {
    {
        // Removed on node2: one error for the directory, though three logs use it.
        ASSERT_EQ(c().sh(2, std::string("rm -rf ") + kLogDir).status, 0);
        Result r = run();
        EXPECT_EQ(r.status, 1) << text(r);
        EXPECT_EQ(count(r.err, std::string("ERROR: The log directory ") + kLogDir + " does not exist\nor is not "
                                   "writable on node: node2.\n"),
                  1)
            << r.err;
    }
    // Creates the directory on node2 again; otherwise its error would show up in the next run too.
    SetUp();
    {
        // A 16 MB file system there on node3: 18 MB recommended for its logs.
        ASSERT_EQ(c().sh(3, std::string("mount -t tmpfs -o size=16m tmpfs ") + kLogDir).status, 0);
        Result r = run();
        // Unmounted before the expectations, so that the later run in this test sees the plain
        // directory whatever they find.
        c().sh(3, std::string("umount ") + kLogDir);
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_NE(r.err.find("on node: node3\nThis is less than the recommended available space of 18 MB for the log "
                             "file(s)\non that filesystem:\n"),
                  std::string::npos)
            << r.err;
        std::string l = c().sh(1, "cat " MONDRA_DEFAULT_LOG_DIR "/" MONDRA_LOG_FILE).out;
        // mondraify.log is not in this list because it lies in another directory and does not
        // count towards the 18 MB there.
        for (const char *log : {"orvex.out", "emuorvex.out", "velqo.log"})
            EXPECT_NE(l.find(std::string("+ ") + kLogDir + "/" + log + "\n"), std::string::npos) << log;
    }
    {
        // A relative directory: only its error.
        Fixture f;
        // Replaces the whole class, so the three logs in the shared directory are gone and only
        // orvex.out has a bad path. It is reported once for each node, which makes status 3.
        f.logs = log_object("mondraify.log", MONDRA_DEFAULT_LOG_DIR) + log_object("orvex.out", "var/rel");
        ASSERT_EQ(set(f), "");
        Result r = run();
        EXPECT_EQ(r.status, 3) << text(r);
        EXPECT_EQ(count(r.err, "is not an absolute path (does not begin with '/').\n"), 3) << r.err;
        EXPECT_EQ(count(r.err, "does not exist\nor is not writable"), 0) << r.err;
    }
}

TEST_F(ClusterResource, WorkFilesAndNamesAreSafe) {
    // The link sits where a work file of that name would be written. If the run wrote through it,
    // "keep" would be lost from the target, which the last expectation reads. SetUp() has removed
    // both names, so ln finds the place free.
    ASSERT_EQ(c().sh(1, "printf 'keep\\n' > /root/res_target && ln -s /root/res_target "
                        "/tmp/mondra_chk_app_no_monitor.dat").status,
              0);
    Fixture f;
    // The name holds printf directives and has no monitor, as mon1 and mon2 watch app1 and app2.
    // It must come out in the warning's table letter for letter, padded to 32.
    f.resources = resource("rg1", "APPLICATIONS", "a%n%s");
    f.servers = "ORVEXserver:\n\tname = \"a%n%s\"\n\tstart = /usr/local/bin/app1_start\n\tstop = "
                "/usr/local/bin/app1_stop\n\n";
    ASSERT_EQ(set(f), "");
    Result r = run();
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_NE(r.err.find("   " + pad("a%n%s", 32) + "  " + pad("rg1", 32) + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(c().sh(1, "cat /root/res_target").out, "keep\n");
}

// The device classes that rows 35, 36 and 44 copy from every node: a class
// a node does not have is left out of its run directory without a word.
TEST_F(ClusterResource, DeviceClassMissingOnANodeIsQuiet) {
    const std::string model = std::string(CL_OS_VYRDIR) + "/HwModel";
    const std::string cached = "/var/orvex/vyrcache/*/_etc_objrepos/HwModel*";
    // node1 gets a copy of HwUnit under the name HwModel, so the class can be read there, while
    // the loop below makes sure the other nodes lack it.
    ASSERT_EQ(c().sh(1, "cp " CL_OS_VYRDIR "/HwUnit " + model).status, 0);
    for (int n = 2; n <= kNodes; ++n) ASSERT_EQ(c().sh(n, "rm -f " + model).status, 0);
    c().sh(1, "printf 'resource.get_general_resource_data\nresource.ver_chk_lvuniq\nresource.ver_chk_hatape\n'"
              " > /root/res_device_rows");
    Result r = c().sh(1, NLK_MONDRA_PROG " -r -f /root/res_device_rows", 180000);
    // ls prints a heading for each directory, and grep -x keeps only lines that are exactly a
    // class name. What is left is HwModel and HwUnit for node1, then one HwUnit each for node2 and
    // node3.
    Result copies = c().sh(1, "cd " MONDRA_DEFAULT_LOG_DIR "/pass && ls node1 node2 node3 | grep -x -E 'HwUnit|HwModel'");
    // The extra class and its cached copies go before the expectations, so they don't stay on
    // node1 if one fails. The pattern in `cached` is unquoted for the shell to expand.
    c().sh(1, "rm -f " + model + " " + cached);
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(count(r.err, "No such file or directory"), 0) << r.err;
    EXPECT_EQ(copies.out, "HwModel\nHwUnit\nHwUnit\nHwUnit\n") << text(copies);
}

}  // namespace
