// The file-status collector (50), its reader and the application checks
// (rows 40 to 42) on the check fixture.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_remote.h"
#include "mondra_collectors.h"
#include "mondra_file_checks.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "vyr.h"

using namespace mondra_test;

namespace {


// The value is quoted so that an empty one, as c7 has, still forms a complete attribute line, and
// the blank line at the end closes the stanza so that results can be joined with plus.
std::string custom(const std::string &name, const std::string &value) {
    return "ORVEXcustom:\n\tname = " + name + "\n\ttype = verify\n\tvalue = \"" + value + "\"\n\n";
}

// The collector runs in the remote role over the classes shipped with the
// request: here a copy of the run's configuration.
TEST(FileStats, CollectorLinesOfEveryKind) {
    CheckRun run;
    // The paths cover one case each: a start script with an argument, a stop script that is a
    // symbolic link, a regular file, an empty one, a directory, a FIFO, a relative path, a missing
    // path and an empty value. The last three must yield no output line, so nine values give six
    // lines.
    run.config = node_stanza("node1") +
                 "ORVEXserver:\n\tname = app1\n\tstart = \"/root/fs/start arg\"\n\tstop = /root/fs/link\n\n" +
                 custom("c1", "/root/fs/regular") + custom("c2", "/root/fs/empty") + custom("c3", "/root/fs/dir") +
                 custom("c4", "/root/fs/fifo") + custom("c5", "relative/path") + custom("c6", "/root/fs/missing") +
                 custom("c7", "");
    run.definition = false;
    run.open_log = false;
    run.body = [](global_data *) {
        namespace fs = std::filesystem;
        fs::create_directories("/root/fs/dir");
        write_file("/root/fs/start", "#!/bin/sh\nexit 0\n");
        // Modes are set by chmod after the file is made, because the mode a new file gets depends
        // on the umask and the expected strings below are exact.
        chmod("/root/fs/start", 0755);
        write_file("/root/fs/regular", "text\n");
        chmod("/root/fs/regular", 0640);
        write_file("/root/fs/empty", "");
        chmod("/root/fs/empty", 0600);
        // The collector reports the link as type R with mode rwxr-xr-x, which are the target's
        // attributes, so it looks through the link and not at it.
        symlink("/root/fs/start", "/root/fs/link");
        mkfifo("/root/fs/fifo", 0620);
        // mkfifo applies the umask to its mode argument: under a umask of 022 the FIFO would start
        // as 0600. The chmod restores the group write bit that "rw--w----" expects.
        chmod("/root/fs/fifo", 0620);
        chmod("/root/fs/dir", 0711);
        // The role flag and the log path are set before the request directory is asked for, and
        // the class files are copied into it before the collector runs, since those copies are the
        // classes it reads.
        mondraify_daemon = 1;
        set_mondraify_logpath("/var/orvex/shipped");
        const char *shipped = mondra_request_dir();  // where a request's classes lie
        // Building a std::string from a null pointer is undefined, so the body leaves early.
        // Nothing has been printed by then, and the comparison of o.out fails in the parent test
        // with a readable message.
        if (shipped == nullptr) return;
        for (const char *cls : {"ORVEXserver", "ORVEXcustom"})
            fs::copy_file(std::string(CL_DEFAULT_VYRDIR) + "/" + cls, std::string(shipped) + "/" + cls);
        // Zero initialisation leaves a null data pointer and a size of 0 should the collector fill
        // nothing in, and the print below copes with both.
        xml_MondraData r{};
        collect_file_stats(0, &r);
        // The size is passed as the precision, so the buffer needs no terminating null byte. The
        // error count follows the bar, which makes "|0" the proof that a relative, missing or
        // empty path is no error.
        std::printf("%.*s|%d", r.size, r.data ? r.data : "", r.nErrors);
        // The collector hands its buffer over to the caller, who releases it with free.
        std::free(r.data);
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    // Lines come in stanza order, the server's start and stop first and then the custom methods.
    // The argument "arg" is gone from the start path. The last field is 1 where there is content
    // and 0 for the empty file and the FIFO; 0640, for example, reads "rw-r-----".
    EXPECT_EQ(o.out, "/root/fs/start:R:rwxr-xr-x:1\n"
                     "/root/fs/link:R:rwxr-xr-x:1\n"
                     "/root/fs/regular:R:rw-r-----:1\n"
                     "/root/fs/empty:R:rw-------:0\n"
                     "/root/fs/dir:D:rwx--x--x:1\n"
                     "/root/fs/fifo:F:rw--w----:0\n"
                     "|0")
        << o.err;
}

TEST(FileStats, FlagsOfANodesLines) {
    struct Case {
        const char *path;
        // The value is a sum of bits: 1 for a regular file that is present, 2 for execute, 4 for
        // read and 8 for not empty. So "rw-r--r--" with content gives 1+4+8 = 13, and "-wx------"
        // with content gives 1+2+8 = 11. The execute bit of others alone is enough, as /s/other-x
        // shows with 15. A directory and an absent path both give 0.
        int flags;
    } cases[] = {
        {"/s/exec", 15},     {"/s/plain", 13},   {"/s/empty", 5},   {"/s/noread", 11},
        {"/s/dir", 0},       {"/s/absent", 0},   {"/s/none", 1},    {"/s/other-x", 15},
    };
    CheckRun run;
    run.config = node_stanza("node1") + node_stanza("node2");
    run.definition = false;
    run.nodes = {FixtureNode{"node1", {}, {}}, FixtureNode{"node2", {}, {}}};
    // These bytes take the place of what the file-status collector would have sent from node1.
    // /s/absent has no line on purpose.
    run.nodes[0].results[COLLECTOR_CUSTOM_FILE_STATS].bytes =
        "/s/exec:R:rwxr-xr-x:1\n/s/plain:R:rw-r--r--:1\n/s/empty:R:rw-------:0\n/s/noread:R:-wx------:1\n"
        "/s/dir:D:rwxr-xr-x:1\n/s/none:R:---------:0\n/s/other-x:R:r--r--r-x:1\n";
    // A path holding a colon and a short line: the node's data is malformed.
    run.nodes[1].results[COLLECTOR_CUSTOM_FILE_STATS].bytes = "/s/a:b:R:rwxr-xr-x:1\n/s/exec:R:rwx:1\n";
    run.body = [&](global_data *gd) {
        for (const Case &k : cases) std::printf("%s=%d ", k.path, check_file_stats(k.path, gd, 0));
        // Malformed data from a node gives 7, that is bits 1, 2 and 4 without 8, so a test of the
        // execute bit still succeeds there and the format error stands alone. Index 5 lies beyond
        // the two nodes and gives 0.
        std::printf("| %d %d\n", check_file_stats("/s/exec", gd, 1), check_file_stats("/s/exec", gd, 5));
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    std::string want;
    // The expected text is built from the same table the body prints, so a new case needs just one
    // new entry and a matching line in node1's bytes.
    for (const Case &k : cases) want += std::string(k.path) + "=" + std::to_string(k.flags) + " ";
    EXPECT_EQ(o.out, want + "| 7 0\n") << o.err;
    // The format error is reported once, and it is matched by the status of 1 below.
    EXPECT_EQ(count(o.err, "ERROR: check_execute_permission: internal error\nBad data format from node: node2\n"), 1)
        << o.err;
    EXPECT_NE(o.log.find("\t\tFile: /s/dir\n\t\tType: D\n"), std::string::npos) << o.log;
    EXPECT_EQ(o.status, 1);
}

// ---- Rows 40 to 42 --------------------------------------------------------------

const char kGroups[] = "ORVEXgroup:\n\tgroup = rg1\n\tnodes = \"node1 node2\"\n\n"
                       "ORVEXgroup:\n\tgroup = rg2\n\tnodes = \"node2 node3\"\n\n";

// The stanza ties a value to a resource group. With the name APPLICATIONS the value is an
// application server, which must match the name in an ORVEXserver stanza.
std::string resource(const std::string &group, const std::string &name, const std::string &value) {
    return "ORVEXresource:\n\tgroup = " + group + "\n\tname = " + name + "\n\tvalue = \"" + value + "\"\n\n";
}
std::string server(const std::string &name, const std::string &start, const std::string &stop) {
    return "ORVEXserver:\n\tname = \"" + name + "\"\n\tstart = \"" + start + "\"\n\tstop = \"" + stop + "\"\n\n";
}
// One monitor is spread over several stanzas that share the monitor field, each with one name and
// value. RESOURCE_TO_MONITOR links it to a server and MONITOR_METHOD gives its script.
std::string monitor(const std::string &mon, const std::string &name, const std::string &value) {
    return "ORVEXmonitor:\n\tmonitor = " + mon + "\n\tname = " + name + "\n\tvalue = \"" + value + "\"\n\n";
}

// The lines of warning 7891 and error 7892, padded as the checks pad them.
std::string padded(const std::string &s, size_t width) { return s + std::string(width > s.size() ? width - s.size() : 0, ' '); }
// Both columns are padded to 32 characters, so "app2" is followed by 28 spaces and then the two
// that separate the columns. A longer name is not cut, it pushes the rest to the right.
std::string no_monitor_line(const std::string &server, const std::string &group) {
    return "   " + padded(server, 32) + "  " + padded(group, 32) + "\n";
}
// Here the node alone is padded; the server and its script follow as free text.
std::string invalid_line(const std::string &node, const std::string &server, const std::string &script) {
    return "    " + padded(node, 32) + "   " + server + " (" + script + ")\n";
}

// Builds a three-node cluster in which rg1 lives on node1 and node2, and rg2 on node2 and node3.
// Node2 is in both groups. Callers add the stanzas under test and may replace a node's collector
// bytes or the list of rows before they run it.
CheckRun app_run(const std::string &stanzas) {
    CheckRun run;
    run.config = node_stanza("node1") + node_stanza("node2") + node_stanza("node3") + kGroups + stanzas +
                 logs_stanza(MONDRA_DEFAULT_LOG_DIR);
    run.definition = false;
    run.nodes = {FixtureNode{"node1", {}, {}}, FixtureNode{"node2", {}, {}}, FixtureNode{"node3", {}, {}}};
    // By default the nodes all report the same five executable scripts, so a test that expects a
    // script error has to take a line away or change its mode.
    const std::string scripts = "/app/start1:R:rwxr-xr-x:1\n/app/stop1:R:rwxr-xr-x:1\n/app/start2:R:rwxr-xr-x:1\n"
                                "/app/stop2:R:rwxr-xr-x:1\n/app/mon1:R:rwxr-xr-x:1\n";
    for (FixtureNode &n : run.nodes) n.results[COLLECTOR_CUSTOM_FILE_STATS].bytes = scripts;
    run.rows = {"resource.ver_chk_app_server", "resource.val_app_mon", "resource.ver_chk_mon_cnt"};
    return run;
}

// The configuration that passes: both servers are defined and monitored. mon2 has no
// MONITOR_METHOD, and the run with these stanzas shows that this alone is not reported.
const std::string kApps = resource("rg1", "APPLICATIONS", "app1") + resource("rg2", "APPLICATIONS", "app2") +
                          server("app1", "/app/start1 arg", "/app/stop1") + server("app2", "/app/start2", "/app/stop2") +
                          monitor("mon1", "RESOURCE_TO_MONITOR", "app1") + monitor("mon1", "MONITOR_METHOD", "/app/mon1") +
                          monitor("mon2", "RESOURCE_TO_MONITOR", "app2");

TEST(AppChecks, ScriptsMonitorsAndServers) {
    {
        // Everything in place: nothing reported.
        CheckOutcome o = run_checks(app_run(kApps));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err.find("WARNING"), std::string::npos) << o.err;
        // The position of this heading is kept so that the next searches look at app1's block for
        // node2 and not at an earlier one for node1.
        size_t at = o.log.find("Verifying Server: app1 on Node node2\n");
        ASSERT_NE(at, std::string::npos) << o.log;
        // The heading is 37 characters long, so the second search starts shortly after it. Equal
        // positions mean that the first mention of the start script after the heading is the one
        // marked PASS. The path is logged without its argument.
        EXPECT_EQ(o.log.find("\t/app/start1\tPASS\n\n", at), o.log.find("\t/app/start1", at + 40)) << o.log;
    }
    // app1's start script not executable on node2, app2 without a monitor,
    // app1's monitor method missing on node1.
    std::string stanzas = resource("rg1", "APPLICATIONS", "app1") + resource("rg2", "APPLICATIONS", "app2") +
                          server("app1", "/app/start1 arg", "/app/stop1") +
                          server("app2", "/app/start2", "/app/stop2") +
                          monitor("mon1", "RESOURCE_TO_MONITOR", "app1") +
                          monitor("mon1", "MONITOR_METHOD", "/app/mon1");
    CheckRun run = app_run(stanzas);
    // Node2 keeps all five files, but start1 loses its execute bits, which makes it present yet
    // unusable.
    run.nodes[1].results[COLLECTOR_CUSTOM_FILE_STATS].bytes =
        "/app/start1:R:rw-r--r--:1\n/app/stop1:R:rwxr-xr-x:1\n/app/start2:R:rwxr-xr-x:1\n/app/stop2:R:rwxr-xr-x:1\n"
        "/app/mon1:R:rwxr-xr-x:1\n";
    // Node1 now lacks start2, stop2 and mon1. The app2 scripts are not missed there, because rg2
    // does not include node1; the absent monitor script is, because rg1 does.
    run.nodes[0].results[COLLECTOR_CUSTOM_FILE_STATS].bytes = "/app/start1:R:rwxr-xr-x:1\n/app/stop1:R:rwxr-xr-x:1\n";
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    // Two errors make up the status: start1 on node2 and mon1 on node1. The server without a
    // monitor is a warning and adds nothing.
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(count(o.err, "ERROR: The following application server start/stop script(s)"), 1) << o.err;
    // The dashes are part of the pattern so that the entry is proved to be the first of the list,
    // directly under its heading.
    EXPECT_NE(o.err.find("------------------------------------\n" + invalid_line("node2", "app1", "/app/start1")),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("---------------------------------\n" + no_monitor_line("app2", "rg2")), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("ERROR: The application monitor script file: /app/mon1 does not exist or is not an "
                         "executable\non node: node1.\n"),
              std::string::npos)
        << o.err;
    // The log ends up with a tally for each node, and node1's single error is the missing monitor
    // method.
    EXPECT_NE(o.log.find("node1        1\n"), std::string::npos) << o.log;
}

// A server's name is text in the lists, never a format.
TEST(AppChecks, NamesAreText) {
    // Were the name used as a printf format, %n would write through an argument that was never
    // passed and %s would read another. The run must therefore end without a signal and show the
    // name unchanged.
    CheckOutcome o = run_checks(app_run(resource("rg1", "APPLICATIONS", "a%n%s") + server("a%n%s", "/app/start1",
                                                                                           "/app/stop1")));
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.signal, 0);
    EXPECT_NE(o.err.find(no_monitor_line("a%n%s", "rg1")), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists("/tmp/mondra_chk_app_no_monitor.dat"));
}

TEST(AppChecks, ServerNotDefined) {
    // The group names a server that has no ORVEXserver stanza. All three rows run, yet the status
    // is 1, so the missing definition is counted a single time.
    CheckOutcome o = run_checks(app_run(resource("rg1", "APPLICATIONS", "ghost")));
    ASSERT_EQ(o.setup_error, "");
    EXPECT_NE(o.err.find("ERROR: Application server ghost not defined in the ORVEXserver VYR."), std::string::npos)
        << o.err;
    EXPECT_EQ(o.status, 1);
}

TEST(AppChecks, MonitorsPerServer) {
    // The two counts sit on either side of the limit: 128 monitors for one server are accepted and
    // 129 are not.
    for (int monitors : {128, 129}) {
        std::string stanzas = resource("rg1", "APPLICATIONS", "app1") + server("app1", "/app/start1", "/app/stop1");
        for (int i = 0; i < monitors; ++i)
            stanzas += monitor("m" + std::to_string(i), "RESOURCE_TO_MONITOR", "app1");
        CheckRun run = app_run(stanzas);
        // The monitors have no methods and serve only to be counted, so the other two rows are
        // left out.
        run.rows = {"resource.ver_chk_mon_cnt"};
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(count(o.err, "ERROR: There are 129 application monitors defined for application server \"app1\". "
                               "\nOnly 128 application monitors per application server are allowed.\n"),
                  monitors == 129 ? 1 : 0)
            << o.err;
    }
}

TEST(AppChecks, MonitorInSeveralGroupsLogsTheirNumber) {
    // Both groups carry the monitor's own name as their application. The stanza is written out
    // because the helper has no type field, and the check needs one here with the value
    // APPLICATIONS.
    std::string stanzas = resource("rg1", "APPLICATIONS", "mon1") + resource("rg2", "APPLICATIONS", "mon1") +
                          "ORVEXmonitor:\n\tmonitor = mon1\n\tname = MONITOR_TYPE\n\tvalue = x\n\ttype = "
                          "APPLICATIONS\n\n";
    CheckRun run = app_run(stanzas);
    run.rows = {"resource.val_app_mon"};
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    // The number of groups comes first and then the numbered entries with no separator between
    // them: "rg12> rg2" is the end of "1> rg1" followed by "2> rg2".
    EXPECT_NE(o.log.find("mon1 Application Monitor belongs to following resource groups\n2.\n1> rg12> rg2"),
              std::string::npos)
        << o.log;
    EXPECT_EQ(o.status, 0);
}

}  // namespace

// ---- Rows 44 to 52: events, custom methods, disk types, pager -----------------

namespace {

// The extra text is inserted as it stands before the blank line that ends the stanza, so each
// attribute in it must bring its own tab and newline.
std::string event(const std::string &name, const std::string &cmd, const std::string &extra = "") {
    return "ORVEXevent:\n\tname = " + name + "\n\tcmd = \"" + cmd + "\"\n" + extra + "\n";
}

// Every required event, its command "/ev/cmd", but those named in `skip`.
std::string required_events(const std::vector<std::string> &skip = {}) {
    std::string s;
    for (const CM_script_event &e : CM_scripts) {
        // Entries without a name are passed over, as are those whose lowest bit in `where` is set.
        // The run with the full list reports no error, so the checks do not ask for the latter
        // either.
        if (e.name == nullptr || e.name[0] == '\0' || (e.where & 1)) continue;
        bool skipped = false;
        for (const std::string &k : skip) skipped = skipped || k == e.name;
        if (!skipped) s += event(e.name, "/ev/cmd");
    }
    return s;
}

// The tail of a collector line for an executable file with content, to be put after a path. One
// side of the first plus must be a std::string, since two character arrays cannot be added.
const char kExec[] = ":R:rwxr-xr-x:1\n";

// Builds three nodes that know a single file, /ev/cmd. Any other path in the stanzas counts as
// missing on a node until the test adds a line for it.
CheckRun resource_run(const std::string &stanzas, const std::vector<std::string> &rows) {
    CheckRun run;
    run.config = definition_stanzas(3) + stanzas + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
    run.nodes = {FixtureNode{"node1", {}, {}}, FixtureNode{"node2", {}, {}}, FixtureNode{"node3", {}, {}}};
    for (FixtureNode &n : run.nodes) n.results[COLLECTOR_CUSTOM_FILE_STATS].bytes = std::string("/ev/cmd") + kExec;
    run.rows = rows;
    return run;
}

}  // namespace

TEST(EventChecks, RequiredEventsAndTheirScripts) {
    const std::vector<std::string> rows = {"resource.ver_chk_event", "resource.ver_chk_prepost"};
    {
        CheckOutcome o = run_checks(resource_run(required_events(), rows));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, 0) << o.err;
    }
    {
        // "rg_move" missing: error 376 for every node from both rows.
        CheckOutcome o = run_checks(resource_run(required_events({"rg_move"}), rows));
        // One missing event is reported by each of the two rows on each of the three nodes, so the
        // status is 2 x 3 = 6 and the tally in the log shows 2 for every node.
        EXPECT_EQ(o.status, 6) << o.err;
        for (const char *n : {"node1", "node2", "node3"})
            EXPECT_EQ(count(o.err, std::string("ERROR: Required event rg_move not in the ORVEXevent database on node ") +
                                       n + ".\n"),
                      2)
                << n << o.err;
        EXPECT_NE(o.log.find("node1        2\nnode2        2\nnode3        2\n"), std::string::npos) << o.log;
    }
    {
        // node_down's command not executable on node3 only; an event without
        // a command; a notify list and a recovery command.
        CheckRun run = resource_run(required_events({"node_down", "node_up"}) + event("node_down", "/ev/down") +
                                        event("node_up", "", "\tnotify = \"/ev/cmd,/ev/nx\"\n\trecv = /ev/rx\n"),
                                    {"resource.ver_chk_event"});
        // The lines are appended, not assigned, because /ev/cmd must stay known for the other
        // required events.
        for (int i = 0; i < 2; ++i) run.nodes[i].results[COLLECTOR_CUSTOM_FILE_STATS].bytes += std::string("/ev/down") + kExec;
        run.nodes[2].results[COLLECTOR_CUSTOM_FILE_STATS].bytes += "/ev/down:R:rw-r--r--:1\n";
        CheckOutcome o = run_checks(run);
        EXPECT_EQ(count(o.err, "ERROR: Event node_down's command /ev/down does not exist or \nis not executable on "
                               "node "),
                  1)
            << o.err;
        EXPECT_NE(o.err.find("is not executable on node node3.\n"), std::string::npos);
        EXPECT_EQ(count(o.err, "ERROR: Event node_up has no command configured on node "), 3) << o.err;
        EXPECT_EQ(count(o.err, "ERROR: Event node_up's notify event (/ev/nx) does not exist"), 3) << o.err;
        EXPECT_EQ(count(o.err, "ERROR: Event node_up's recovery event (/ev/rx) does not exist"), 3) << o.err;
        // The notify list "/ev/cmd,/ev/nx" is split at the comma and its parts are checked
        // separately: the first exists everywhere and must not appear in an error.
        EXPECT_EQ(count(o.err, "(/ev/cmd)"), 0) << o.err;
        // The sum is 1 for node_down on node3, plus 3 nodes times 3 faults of node_up: no command,
        // a missing notify script and a missing recovery script.
        EXPECT_EQ(o.status, 10);
    }
}

TEST(EventChecks, PreAndPostNamesLastFirst) {
    CheckRun run = resource_run(required_events({"node_up"}) +
                                    event("node_up", "/ev/cmd", "\tpre = \"c1,c2\"\n\tpost = \"c3\"\n") +
                                    "ORVEXcustom:\n\tname = c3\n\ttype = event\n\tvalue = /ev/c3\n\n",
                                {"resource.ver_chk_prepost"});
    // A single node keeps each message to one occurrence, so that positions in the output can be
    // compared.
    run.nodes.resize(1);
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    // The list "c1,c2" is worked through from its end, so the message for c2 has to come before
    // the one for c1.
    size_t c2 = o.err.find("ERROR: Event node_up's pre event (c2) does not exist in VYR or \nis not executable on node "
                           "node1.\n");
    size_t c1 = o.err.find("ERROR: Event node_up's pre event (c1) does not exist in VYR");
    ASSERT_NE(c2, std::string::npos) << o.err;
    EXPECT_GT(c1, c2) << o.err;
    // Unlike c1 and c2, c3 has an ORVEXcustom stanza, but no node reports its file /ev/c3. The
    // message is the same in both situations.
    EXPECT_NE(o.err.find("ERROR: Event node_up's post event (c3) does not exist in VYR"), std::string::npos) << o.err;
    EXPECT_NE(o.log.find("\tc2: unknown"), std::string::npos) << o.log;
}

TEST(EventChecks, CustomAndDiskMethods) {
    CheckRun run = resource_run("ORVEXcustom:\n\tname = v1\n\ttype = verify\n\tvalue = /m/verify\n\n"
                                "ORVEXcustom:\n\tname = s1\n\ttype = snapshot\n\tvalue = /m/snap\n\n"
                                "ORVEXdisktype:\n\tDevTypeLn = dt1\n\tghostdisks = /m/ghost\n\tcheckres = checkonly\n"
                                "\tbreakres = /m/break\n\tmakedev = \"\"\n\n",
                                {"resource.ver_chk_customs", "resource.ver_chk_snap_methods",
                                 "resource.ver_chk_disktype"});
    for (FixtureNode &n : run.nodes)
        n.results[COLLECTOR_CUSTOM_FILE_STATS].bytes = std::string("/m/verify") + kExec + "/m/snap" + kExec +
                                                       "/m/break" + kExec + "/m/ghost" + kExec;
    // This replaces node2's lines, leaving just /m/break. The verify, snapshot and ghostdisks
    // scripts are thus missing on one node, which gives the three warnings.
    run.nodes[1].results[COLLECTOR_CUSTOM_FILE_STATS].bytes = std::string("/m/break") + kExec;
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    // A missing method file is a warning, so three of them leave the status at 0. The empty
    // makedev and the pathless "checkonly" cause none.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(count(o.err, "WARNING: "), 3) << o.err;
    EXPECT_NE(o.err.find("WARNING: Custom method: v1's file: /m/verify does not exist or is \nnot executable on node: "
                         "node2.\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("WARNING: Custom snapshot method: s1's file: /m/snap does not exist or \nis not executable on "
                         "node: node2.\n"),
              std::string::npos);
    EXPECT_NE(o.err.find("WARNING: Custom disk method: ghostdisks's file: /m/ghost does not exist or \nis not "
                         "executable on node: node2.\n"),
              std::string::npos);
    EXPECT_EQ(o.log.find("checkonly"), std::string::npos) << "a method without a path is not looked up";
}

TEST(EventChecks, PagerMessageFiles) {
    CheckRun run = resource_run("ORVEXpager:\n\tmethodname = page1\n\tnodename = \"node3 node9 node1\"\n"
                                "\tfilename = /p/msg\n\n",
                                {"resource.ver_chk_pager", "resource.ver_chk_hatape"});
    // Node1 has a plain readable file, which is enough for a message file: it needs no execute
    // bit.
    run.nodes[0].results[COLLECTOR_CUSTOM_FILE_STATS].bytes = "/p/msg:R:rw-r--r--:1\n";
    // A directory of the right name is not a file, so node3 is reported as if nothing were there.
    // Node9 is in the pager's list but not in the cluster and adds no error, which leaves a status
    // of 1.
    run.nodes[2].results[COLLECTOR_CUSTOM_FILE_STATS].bytes = "/p/msg:D:rwxr-xr-x:1\n";
    run.body = [](global_data *) {
        char *dir = vyr_set_path(nullptr);
        // The path returned is the caller's to free. It is printed so that the parent can compare
        // it with the default configuration directory.
        std::printf("%s\n", dir);
        std::free(dir);
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(count(o.err, "ERROR: File /p/msg defined for paging method page1 \ndoesn't exist on node node3.\n"), 1)
        << o.err;
    // Nodes are visited in the order of the pager's nodename list, so node3 comes before node1.
    EXPECT_TRUE(o.log.find("\tnode3:/p/msg") < o.log.find("\tnode1:/p/msg")) << o.log;
    EXPECT_EQ(o.out, std::string(CL_DEFAULT_VYRDIR) + "\n") << "the configuration directory stays current";
}

// ---- Rows 51 and 72: cluster logs and file collections ---------------------------

namespace {

// The default directory here does not matter to the expected messages: the directories they name
// are those of the collector lines.
std::string log_object(const std::string &name) {
    return "ORVEXlogs:\n\tname = " + name + "\n\tdescription = x\n\tdefaultdir = /var/log/x\n\tvalue = \"\"\n\trfs = "
           "false\n\n";
}

// A collector-15 line: a local, writable, absolute directory unless the
// fields say otherwise.
std::string jw(const std::string &name, const std::string &dir, int free_kb, const std::string &device = "/dev/sda1/",
               int local = 0, const std::string &rdwr = "true", const std::string &kind = "absolute",
               const std::string &remote = "false") {
    // The argument order differs from the field order, as the often changed values come first. For
    // instance jw("orvex.out", "/n", 0, "srv/exp/", 3) gives
    // "orvex.out:/n:false:true:absolute:srv/exp/:3:0:". The remote field tells whether an NFS
    // directory is allowed, and a local field of 0 means a local filesystem.
    return name + ":" + dir + ":" + remote + ":" + rdwr + ":" + kind + ":" + device + ":" + std::to_string(local) +
           ":" + std::to_string(free_kb) + ":\n";
}

}  // namespace

// Space is judged twice, for each log alone and for all logs that share a device. In the case with
// three logs 30 MB is enough for each one, but their sum is 41 MB, so the device warning alone
// appears. The other cases use separate devices to keep the two apart.
TEST(LogChecks, LogDirectoriesOnEveryNode) {
    struct Case {
        const char *name;
        std::vector<std::string> logs;  // besides mondraify.log
        // Free space is in kilobytes and is compared in whole megabytes: 14 * 1024 passes for a 14
        // MB log, while one kilobyte less is 14335 / 1024 = 13 after truncation and brings the
        // warning.
        std::string lines;              // node1's collector-15 lines
        std::vector<std::string> shown;
        // Texts that must be absent show that one finding hides or replaces another: a relative
        // directory is not also called missing or NFS, and a directory shared by two logs is
        // reported once.
        std::vector<std::string> not_shown;
        // Errors alone are counted, so the cases that end in a warning expect 0.
        int status;
    } cases[] = {
        {"relative directory: only 394",
         {"orvex.out"},
         jw("mondraify.log", "/v", 99999) + jw("orvex.out", "logs", 10, "/d/", 3, "false", "relative"),
         {"ERROR: The directory logs,\nspecified for log file orvex.out, \nis not an absolute path"},
         {"does not exist\nor is not writable", "NFS"},
         1},
        {"two logs in one missing directory: one 390",
         {"orvex.out", "velqo.log"},
         jw("mondraify.log", "/v", 99999) + jw("orvex.out", "/gone", 0, "/d/", 0, "false") +
             jw("velqo.log", "/gone", 0, "/d/", 0, "false"),
         {"ERROR: The log directory /gone does not exist\nor is not writable on node: node1.\n"},
         {"/gone does not exist\nor is not writable on node: node1.\nPlease create this directory and run this "
          "command again. \nNote: You must create this directory locally on all nodes\nfor proper "
          "functionality.\nERROR: The log directory /gone"},
         1},
        {"equal space passes",
         {"orvex.out"},
         jw("mondraify.log", "/v", 99999) + jw("orvex.out", "/l", 14 * 1024, "/d2/"),
         {},
         {"WARNING"},
         0},
        {"one megabyte less warns",
         {"orvex.out"},
         jw("mondraify.log", "/v", 99999) + jw("orvex.out", "/l", 14 * 1024 - 1, "/d2/"),
         {"WARNING: There is 13 MB of available space remaining for\npath /l on node: node1\nThis is below the "
          "recommended filesystem space of 14 MB for log file orvex.out.\n"},
         {},
         0},
        {"three logs on one device",
         {"orvex.out", "velqo.log"},
         jw("mondraify.log", "/a", 30 * 1024) + jw("orvex.out", "/b", 30 * 1024) + jw("velqo.log", "/c", 30 * 1024),
         {"WARNING: There is 30 MB of available space remaining on\nfilesystem device: /dev/sda1/   on node: node1\n"
          "This is less than the recommended available space of 41 MB for the log file(s)\n"},
         {"below the recommended filesystem space"},
         0},
        {"a log without a recommended size",
         {"other.log"},
         jw("mondraify.log", "/v", 99999) + jw("other.log", "/o", 0, "/d3/"),
         {},
         {"WARNING"},
         0},
        {"NFS allowed remote: warning", {"orvex.out"},
         jw("mondraify.log", "/v", 99999) + jw("orvex.out", "/n", 0, "srv/exp/", 3, "true", "absolute", "true"),
         {"WARNING: The directory /n,\nspecified for log file orvex.out, on node node1\nis part of the NFS-mounted "
          "filesystem srv/exp/.\n", "As a result, it could unexpectedly become unavailable.\n"},
         {"ERROR"},
         0},
        {"NFS not allowed: error", {"orvex.out"},
         jw("mondraify.log", "/v", 99999) + jw("orvex.out", "/n", 0, "srv/exp/", 3),
         {"ERROR: The directory /n,\nspecified for log file orvex.out, on node node1\nis part of the NFS-mounted "
          "filesystem srv/exp/.\n", "Therefore, it cannot be used for this purpose."},
         {},
         1},
        {"no line for a log", {"orvex.out"}, jw("mondraify.log", "/v", 99999),
         {"ERROR: Internal Error\nNo data collected from node: node1\n"}, {"The program"}, 1},
        // What the node said kept it from collecting follows the error.
        {"no data, the program missing", {"orvex.out"}, "",
         {"ERROR: Internal Error\nNo data collected from node: node1\nThe program J is missing on node node1.\n"},
         {},
         1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::string stanzas;
        for (const std::string &l : k.logs) stanzas += log_object(l);
        CheckRun run = resource_run(stanzas, {"resource.ver_resource_chk_clusterlogs"});
        run.nodes.resize(1);
        run.nodes[0].results[COLLECTOR_COMMAND_JOURNAL_WRITE].bytes = k.lines;
        // One side is made a std::string so that the texts are compared; two plain character
        // pointers would be compared by address.
        if (k.name == std::string("no data, the program missing"))
            run.nodes[0].results[COLLECTOR_COMMAND_JOURNAL_WRITE].errors = {
                {99999, "The program J is missing on node node1.\n"}};
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        for (const std::string &s : k.shown) EXPECT_NE(o.err.find(s), std::string::npos) << s << "\n" << o.err;
        for (const std::string &s : k.not_shown) EXPECT_EQ(o.err.find(s), std::string::npos) << s << "\n" << o.err;
        EXPECT_EQ(o.status, k.status) << o.err;
    }
}

TEST(LogChecks, EveryLogOfADeviceListed) {
    std::string stanzas, lines = jw("mondraify.log", "/v", 10 * 1024);
    // All the logs share directory /v and the default device, so they fall into a single device
    // list that must hold them all without a limit.
    for (int i = 0; i < 300; ++i) {
        stanzas += log_object("l" + std::to_string(i));
        lines += jw("l" + std::to_string(i), "/v", 10 * 1024);
    }
    CheckRun run = resource_run(stanzas, {"resource.ver_resource_chk_clusterlogs"});
    run.nodes.resize(1);
    run.nodes[0].results[COLLECTOR_COMMAND_JOURNAL_WRITE].bytes = lines;
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    // The 300 logs plus mondraify.log make 301 entries. The newline in the pattern ties each match
    // to the start of a line, and a failure prints no more than the first 2000 characters of the
    // log.
    EXPECT_EQ(count(o.log, "\n+ /v/"), 301) << o.log.substr(0, 2000);
    EXPECT_NE(o.log.find("+ /v/l299\n"), std::string::npos);
}

TEST(LogChecks, NothingForASnapshot) {
    // The list of rows is empty because the body calls the check itself, after it has set the
    // snapshot flag. The check must then return before it logs even its heading.
    CheckRun run = resource_run(log_object("orvex.out"), {});
    run.nodes.resize(1);
    run.body = [](global_data *gd) {
        snapshot = 1;
        ver_resource_chk_clusterlogs(gd);
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.log.find("Verifying Cluster Log Directories"), std::string::npos);
}

TEST(FileCollections, FilesOnEveryNode) {
    // fc1 has one file, while fc2 and ORVEX_Files have none. The warning about an empty collection
    // is expected for fc2 but not for ORVEX_Files, which the total of three warnings confirms.
    CheckRun run = resource_run("ORVEXfilecollection:\n\tname = fc1\n\tdescription = x\n\n"
                                "ORVEXfilecollection:\n\tname = fc2\n\tdescription = x\n\n"
                                "ORVEXfilecollection:\n\tname = ORVEX_Files\n\tdescription = x\n\n"
                                "ORVEXfcfile:\n\tfc_name = fc1\n\tname = /etc/fc1.conf\n\n",
                                {"resource.ver_chk_filecollection"});
    run.nodes[0].results[COLLECTOR_CUSTOM_FILE_STATS].bytes = "/etc/fc1.conf:R:rw-r--r--:1\n";
    // The final 0 marks the file as empty on node2, and the directory on node3 counts as a missing
    // file. Together with fc2 that makes three warnings and no error.
    run.nodes[1].results[COLLECTOR_CUSTOM_FILE_STATS].bytes = "/etc/fc1.conf:R:rw-r--r--:0\n";
    run.nodes[2].results[COLLECTOR_CUSTOM_FILE_STATS].bytes = "/etc/fc1.conf:D:rwxr-xr-x:1\n";
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(count(o.err, "WARNING: "), 3) << o.err;
    EXPECT_NE(o.err.find("WARNING: File collection fc2 does not contain any files.\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("WARNING: File /etc/fc1.conf in collection fc1 is empty on node node2.\n"), std::string::npos);
    EXPECT_NE(o.err.find("WARNING: File /etc/fc1.conf in collection fc1 does not exist on node node3.\n"),
              std::string::npos);
}
