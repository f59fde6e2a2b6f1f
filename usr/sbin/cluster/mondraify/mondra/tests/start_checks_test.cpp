// Row 75 (active resources before cluster start) and row 55 (the exports
// file of every node) on the check fixture.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_globals.h"
#include "mondra_run.h"
#include "mondra_storage_checks.h"
#include "standins.h"

using namespace mondra_test;

namespace {

// Builds one group stanza. The node list is quoted because it contains spaces, and the empty line
// at the end lets stanzas be joined by plain addition.
std::string group(const std::string &name, const std::string &nodes, const std::string &startup = "OHN") {
    return "ORVEXgroup:\n\tgroup = " + name + "\n\tstype = ignore\n\tnodes = \"" + nodes + "\"\n\tstartup_pref = " +
           startup + "\n\tfallover_pref = FNPN\n\tfallback_pref = FBHPN\n\n";
}

// This text and the next share their first two lines, so each runs on into the third, where they
// differ. A shorter prefix would count both messages as the same one.
const char k7828[] = "WARNING: \nTo ensure ORVEX brings the resource group online on this node:\n\t1. It is recommended";
const char k7825[] = "WARNING: \nTo ensure ORVEX brings the resource group online on this node:\n\tOnce cluster";
const char k7837[] = "WARNING: \n\tORVEX is changing the \"Manage Resource Groups\"";
const char k7833[] = "WARNING: Failed to change the startup option from Automatically to Manually. \n";
const char k7834[] = "Changing the \"Manage Resource Groups\" option from";
const char k7826[] = "WARNING: node2 has volume group vgdata varied on.\nThis volume group is part of resource group rg_st,  "
                     "\nwhich is in the OFFLINE state on node node2.\n";

// How often each message appeared: t1 is k7828, t2 is k7825 and t3 is k7837, all on standard
// error. reset_log counts k7834, which is looked for in the log instead.
struct Shown {
    int t1, t2, t3, reset_log;
};

Shown shown(const CheckOutcome &o) {
    return {count(o.err, k7828), count(o.err, k7825), count(o.err, k7837), count(o.log, k7834)};
}

// Corrective actions off: action 19 never runs, so its cells fall back to
// their trailers and nothing waits on standard input.
TEST(ActiveResources, DisplayMessageTable) {
    // Covers all nine pairs of start option and corrective mode. With no start, t1 appears
    // whatever the mode, and with a manual start t2 does. Only the automatic start depends on the
    // mode: none gives t1, automatic gives t2 and t3 with the log line, and interactive gives no
    // message.
    struct Case {
        enum_RG_start_options_t start;
        enum_mondra_CA_options_t ca;
        Shown expect;
    } cases[] = {
        {RG_START_NONE, MONDRA_CA_NONE, {1, 0, 0, 0}},   {RG_START_NONE, MONDRA_CA_AUTO, {1, 0, 0, 0}},
        {RG_START_NONE, MONDRA_CA_INTERACTIVE, {1, 0, 0, 0}},
        {RG_START_AUTO, MONDRA_CA_NONE, {1, 0, 0, 0}},   {RG_START_AUTO, MONDRA_CA_AUTO, {0, 1, 1, 1}},
        {RG_START_AUTO, MONDRA_CA_INTERACTIVE, {0, 0, 0, 0}},
        {RG_START_MANUAL, MONDRA_CA_NONE, {0, 1, 0, 0}}, {RG_START_MANUAL, MONDRA_CA_AUTO, {0, 1, 0, 0}},
        {RG_START_MANUAL, MONDRA_CA_INTERACTIVE, {0, 1, 0, 0}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.start) + " x " + std::to_string(k.ca));
        CheckRun run;
        run.config = definition_stanzas(2) + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
        run.nodes = {FixtureNode{"node1", {}, {}}};
        run.body = [&k](global_data *) {
            // display_message takes writable character pointers, so the names are held in local
            // strings and not passed as literals.
            std::string g = "rg1", n = "node2";
            display_message(k.ca, k.start, g.data(), n.data());
        };
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        Shown s = shown(o);
        EXPECT_EQ(s.t1, k.expect.t1) << o.err;
        EXPECT_EQ(s.t2, k.expect.t2) << o.err;
        EXPECT_EQ(s.t3, k.expect.t3) << o.err;
        EXPECT_EQ(s.reset_log, k.expect.reset_log) << o.log;
    }
}

TEST(ActiveResources, ModesFromTheOptions) {
    // The rows show which option wins. An active cluster alone gives the interactive mode, but
    // no_res_offline_CA turns that back into none. CA_interactive takes precedence over the
    // automatic mode that CA_enabled gives by itself.
    struct Case {
        int enabled, interactive, offline, active;
        enum_mondra_CA_options_t mode;
    } cases[] = {{0, 0, 0, 0, MONDRA_CA_NONE}, {0, 0, 1, 1, MONDRA_CA_NONE}, {0, 0, 0, 1, MONDRA_CA_INTERACTIVE},
                 {1, 0, 0, 0, MONDRA_CA_AUTO}, {1, 1, 0, 0, MONDRA_CA_INTERACTIVE}};
    for (const Case &k : cases) {
        // These globals are set in the test process itself and not in the body of a run, so they
        // are put back to 0 below to keep later tests from inheriting them.
        CA_enabled = k.enabled;
        CA_interactive = k.interactive;
        no_res_offline_CA = k.offline;
        CA_cluster_is_active = k.active;
        EXPECT_EQ(get_mondra_option(), k.mode);
    }
    CA_enabled = CA_interactive = no_res_offline_CA = CA_cluster_is_active = 0;
    // manage_RG_auto only chooses between automatic and manual once start_cluster_svc is set;
    // without that the answer is RG_START_NONE.
    start_cluster_svc = 0;
    EXPECT_EQ(get_clstart_option(nullptr), RG_START_NONE);
    start_cluster_svc = 1;
    manage_RG_auto = 1;
    EXPECT_EQ(get_clstart_option(nullptr), RG_START_AUTO);
    manage_RG_auto = 0;
    EXPECT_EQ(get_clstart_option(nullptr), RG_START_MANUAL);
    start_cluster_svc = 0;
}

TEST(ActiveResources, MarkerIsNeverWrittenThroughALink) {
    std::filesystem::path dir = scratch_path("marker_test");
    std::filesystem::create_directories(dir);
    const std::string target = (dir / "target").string(), marker = (dir / "RESET_OPTION").string();
    write_file(target, "keep\n");
    // The marker name starts out as a link to a file with known content. The write must replace
    // the link itself: the target keeps "keep" and the name becomes a regular file.
    std::filesystem::create_symlink(target, marker);
    ASSERT_EQ(mondra_write_reset_marker(marker.c_str()), 0);
    EXPECT_EQ(read_file(target), "keep\n");
    // symlink_status does not follow links. A plain is_regular_file on the path would also accept
    // a link that points to a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(marker)));
    EXPECT_EQ(read_file(marker), "RESET\n");
    struct stat st {};
    ASSERT_EQ(stat(marker.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    // A directory at the name cannot be replaced: a failure, not a success.
    std::filesystem::remove(marker);
    std::filesystem::create_directory(marker);
    EXPECT_EQ(mondra_write_reset_marker(marker.c_str()), -1);
    std::filesystem::remove_all(dir);
}

// Row 75 over rg_st on node1 .. node3, vgdata active on node2.
class ActiveResourcesRow : public ::testing::Test {
protected:
    // Clears what an earlier test may have left: a return code set for bundlestate_show and the
    // reset marker. The group starts OFFLINE on node2, and a test may choose another state
    // afterwards.
    void SetUp() override {
        ASSERT_EQ(standins::install(), "");
        std::filesystem::create_directories(CL_STANDIN_DIR);
        std::filesystem::remove(standins::file("bundlestate_show", "rc"));
        state("OFFLINE");
        std::filesystem::remove(MONDRA_RESET_OPTION_FILE);
    }
    // Writes the text that bundlestate_show prints, one line per node with group, state and node
    // name in the first three fields. Only node2 varies; node1 and node3 stay ONLINE.
    static void state(const std::string &on_node2) {
        std::string lines;
        for (const char *n : {"node1", "node2", "node3"})
            lines += std::string("rg_st:") + (std::string(n) == "node2" ? on_node2 : "ONLINE") + ":" + n +
                     ":::::::::::::\n";
        write_file(standins::file("bundlestate_show", "out"), lines);
    }
    // The cases fill this by position, so the order of the fields matters: {1, 1, 0, 1, 0} means
    // -w, automatic, not offline, corrective actions on and no active cluster. Empty braces leave
    // everything off.
    struct Options {
        int w = 0, w_auto = 0, offline = 0, ca = 0, active = 0;
    };
    // Runs row 75 directly by calling ver_check_active_resources in the body. The corrective
    // setting goes in through the run's settings, while the other four options are globals that
    // must be set before the call.
    static CheckOutcome run_row(const Options &opt) {
        CheckRun run;
        run.config = definition_stanzas(3) + group("rg_st", "node1 node2 node3") +
                     resource_stanza("rg_st", "VOLUME_GROUP", "vgdata") + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
        FixtureNode n2{"node2", {}, {}};
        // Only node2 reports active volume groups. vgdata belongs to rg_st and can cause the
        // warning; rootvg is in no group and must not add one.
        n2.results[68].bytes = "rootvg\nvgdata\n";
        run.nodes = {FixtureNode{"node1", {}, {}}, n2, FixtureNode{"node3", {}, {}}};
        run.settings.corrective = opt.ca;
        run.body = [opt](global_data *gd) {
            start_cluster_svc = opt.w;
            manage_RG_auto = opt.w_auto;
            no_res_offline_CA = opt.offline;
            CA_cluster_is_active = opt.active;
            ver_check_active_resources(gd);
        };
        return run_checks(run);
    }
};

TEST_F(ActiveResourcesRow, Cases) {
    struct Case {
        const char *name;
        const char *state;
        Options opt;
        int vg_warned;
        Shown expect;
        bool marker;
    } cases[] = {
        {"neither -w nor -O", "OFFLINE", {}, 0, {0, 0, 0, 0}, false},
        {"-w auto -C yes", "OFFLINE", {1, 1, 0, 1, 0}, 1, {0, 1, 1, 1}, true},
        {"-w manual, no node active", "OFFLINE", {1, 0, 0, 0, 0}, 1, {0, 1, 0, 0}, false},
        {"unmanaged counts online", "UNMANAGED", {1, 1, 0, 1, 0}, 0, {0, 0, 0, 0}, false},
        {"-w auto, cluster active, no -C", "OFFLINE", {1, 1, 0, 0, 1}, 1, {0, 0, 0, 0}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // SetUp runs once for the whole table, so the state and the marker are set again for every
        // case. Otherwise the marker made by the "-w auto -C yes" case would still exist in the
        // cases after it.
        state(k.state);
        std::filesystem::remove(MONDRA_RESET_OPTION_FILE);
        CheckOutcome o = run_row(k.opt);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(count(o.err, k7826), k.vg_warned) << o.err;
        Shown s = shown(o);
        EXPECT_EQ(s.t1, k.expect.t1) << o.err;
        EXPECT_EQ(s.t2, k.expect.t2) << o.err;
        EXPECT_EQ(s.t3, k.expect.t3) << o.err;
        EXPECT_EQ(s.reset_log, k.expect.reset_log) << o.log;
        EXPECT_EQ(std::filesystem::exists(MONDRA_RESET_OPTION_FILE), k.marker);
        if (k.marker) {
            EXPECT_EQ(read_root_file(MONDRA_RESET_OPTION_FILE), "RESET\n");
        }
        // With neither option given the row ends before its opening log line, so the absence of
        // that line shows that no check was started.
        if (k.opt.w == 0 && k.opt.offline == 0) {
            EXPECT_EQ(count(o.log, "Checking for active resources \n"), 0);
        }
        // Guards against messages the table does not list: every warning on standard error must be
        // one of those already counted. For "-w auto -C yes" that makes 1 + 0 + 1 + 1 = 3.
        EXPECT_EQ(count(o.err, "WARNING: ") , k.vg_warned + s.t1 + s.t2 + s.t3) << o.err;
    }
}

TEST_F(ActiveResourcesRow, MarkerThatCannotBeMade) {
    // A directory with an entry in it cannot be replaced by a file, so writing the marker fails.
    // The same options in the table above give k7825; here k7833 must appear in its place.
    std::filesystem::create_directories(std::string(MONDRA_RESET_OPTION_FILE) + "/held");
    CheckOutcome o = run_row({1, 1, 0, 1, 0});
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(count(o.err, k7833), 1) << o.err;
    EXPECT_EQ(count(o.err, k7825), 0) << o.err;
    // Links are not followed: rmdir removes only a directory.
    rmdir((std::string(MONDRA_RESET_OPTION_FILE) + "/held").c_str());
    // This works only after "held" is gone, since rmdir needs an empty directory. If it stayed
    // filled, the remove in SetUp would throw in the next test of this fixture.
    rmdir(MONDRA_RESET_OPTION_FILE);
}

// ---- Row 55 ------------------------------------------------------------------

TEST(ExportsFile, VersionText) {
    // The version is the text from "vers=" up to a comma, a colon or the end of the line, wherever
    // it stands among the options. A line without it gives "any", and an empty value is kept as
    // "vers=".
    struct Case {
        const char *line, *version;
        bool ok;
    } cases[] = {{"/export/a -vers=3,rw", "vers=3", true},
                 {"/export/a -rw,vers=4", "vers=4", true},
                 {"/export/a -rw,vers=4:sec=sys", "vers=4", true},
                 {"/export/a -rw", "any", true},
                 {"/export/a -vers=", "vers=", true}};
    for (const Case &k : cases) {
        std::string v;
        EXPECT_EQ(nfs_export_version(k.line, &v), k.ok) << k.line;
        EXPECT_EQ(v, k.version) << k.line;
    }
    std::string v;
    // A value of 120 digits is refused with false and not cut short.
    EXPECT_FALSE(nfs_export_version("/export/a -vers=" + std::string(120, '4'), &v));
}

std::string stats(bool present) { return present ? std::string(NLK_RCP_FILE_EXPORTS) + ":R:rw-r--r--:1\n" : ""; }

// Gives the node both the content of its exports file and the matching status line, or neither. A
// null pointer thus stands for a node that has no such file.
FixtureNode exporting(const std::string &name, const std::string *exports) {
    FixtureNode n{name, {}, {}};
    if (exports != nullptr) {
        n.results[21].bytes = *exports;
        n.results[50].bytes = stats(true);
    }
    return n;
}

TEST(ExportsFile, Cases) {
    const std::string exports = group("rg_st", "node1 node2 node3") + resource_stanza("rg_st", "EXPORT_FILESYSTEM", "/export/a") +
                                resource_stanza("rg_st", "EXPORT_FILESYSTEM", "/export/b");
    const std::string k410 = "WARNING: Multiple entries for a single filesystem or directory found \nin "
                             "/usr/kw/sbin/cluster/etc/exports on node: node1.\n";
    const std::string k411 = "WARNING: Filesystem or directory: /export/b is configured to be exported in ORVEX,\nbut it "
                             "does not have a corresponding entry in /usr/kw/sbin/cluster/etc/exports file on node: "
                             "node2.\n";
    const std::string k412 = "WARNING: Not using export\nfile: /usr/kw/sbin/cluster/etc/exports\n on all nodes in "
                             "resource group: rg_st.\n";
    const std::string version = "WARNING: \n The NFS version of the exported filesystem /export/a\n";
    // The first case puts /export/a three times in node1's file yet expects a single warning. It
    // also leaves /export/b out on node2 and the whole file out on node3, one message each. The
    // third case has a duplicate and two missing files, but the site named node1 must suppress
    // those warnings.
    struct Case {
        const char *name;
        std::string config;
        std::vector<std::string> files;  // node1 .. node3; "-" none
        // Each text with the exact number of times it must appear; 0 means it must be absent.
        std::vector<std::pair<std::string, int>> shown;
    } cases[] = {
        {"duplicate, missing path, missing file", exports,
         {"/export/a -rw\n/export/a -rw\n/export/b -rw\n/export/a -ro\n", "/export/a -rw\n", "-"},
         {{k410, 1}, {k411, 1}, {k412, 1}}},
        {"versions differ, the last option included", exports,
         {"/export/a -vers=3,rw\n/export/b\n", "/export/a -rw,vers=4\n/export/b\n", "/export/a -rw,vers=3\n/export/b\n"},
         {{version, 1},
          {"\t\t Node: node1 \t\tNFS Version: vers=3\n", 1},
          {"\t\t Node: node2 \t\tNFS Version: vers=4\n", 1},
          {"Bad data format", 0}}},
        {"a node named like a site ends the check",
         exports + "ORVEXsite:\n\tname = node1\n\tnodelist = node1\n\n",
         {"/export/a\n/export/a\n", "-", "-"},
         {{k410, 0}, {k412, 0}, {"Skipping cluster/etc/exports file verification on cluster with sites\n", 1}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<FixtureNode> reached;
        // The position in the list gives the node name, so the first file belongs to node1. These
        // names have to match the nodes made by definition_stanzas(3).
        for (size_t i = 0; i < k.files.size(); ++i)
            reached.push_back(exporting("node" + std::to_string(i + 1), k.files[i] == "-" ? nullptr : &k.files[i]));
        CheckRun run;
        run.config = definition_stanzas(3) + k.config + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
        run.nodes = reached;
        // Selects the row by its name and leaves the body unset, so here the row is run by the
        // fixture's normal selection and not by a direct call.
        run.rows = {"resource.check_nfs"};
        run.definition = false;  // the row reads no definition (a site named like a node spoils it)
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        for (const auto &[text, times] : k.shown) {
            // Log line 648 goes to the log only; the messages to standard error.
            const std::string &where = text.rfind("Skipping", 0) == 0 ? o.log : o.err;
            EXPECT_EQ(count(where, text), times) << text << "\n" << o.err;
        }
        // The warnings of this row do not count as a failure, so the status stays 0 even where
        // several were shown.
        EXPECT_EQ(o.status, 0) << o.err;
    }
}

}  // namespace
