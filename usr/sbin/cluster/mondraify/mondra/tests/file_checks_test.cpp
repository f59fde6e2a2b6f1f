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
#include "mondra_collectors.h"
#include "mondra_file_checks.h"
#include "mondra_globals.h"
#include "mondra_log.h"

using namespace mondra_test;

namespace {

int count(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string custom(const std::string &name, const std::string &value) {
    return "ORVEXcustom:\n\tname = " + name + "\n\ttype = verify\n\tvalue = \"" + value + "\"\n\n";
}

// The collector runs in the remote role over the classes shipped with the
// request: here a copy of the run's configuration.
TEST(FileStats, CollectorLinesOfEveryKind) {
    CheckRun run;
    run.config = node_stanza("node1") +
                 "ORVEXserver:\n\tname = app1\n\tstart = \"/tmp/fs/start arg\"\n\tstop = /tmp/fs/link\n\n" +
                 custom("c1", "/tmp/fs/regular") + custom("c2", "/tmp/fs/empty") + custom("c3", "/tmp/fs/dir") +
                 custom("c4", "/tmp/fs/fifo") + custom("c5", "relative/path") + custom("c6", "/tmp/fs/missing") +
                 custom("c7", "");
    run.definition = false;
    run.open_log = false;
    run.body = [](global_data *) {
        namespace fs = std::filesystem;
        fs::create_directories("/tmp/fs/dir");
        write_file("/tmp/fs/start", "#!/bin/sh\nexit 0\n");
        chmod("/tmp/fs/start", 0755);
        write_file("/tmp/fs/regular", "text\n");
        chmod("/tmp/fs/regular", 0640);
        write_file("/tmp/fs/empty", "");
        chmod("/tmp/fs/empty", 0600);
        symlink("/tmp/fs/start", "/tmp/fs/link");
        mkfifo("/tmp/fs/fifo", 0620);
        chmod("/tmp/fs/fifo", 0620);
        chmod("/tmp/fs/dir", 0711);
        fs::create_directories("/var/orvex/shipped");
        for (const char *cls : {"ORVEXserver", "ORVEXcustom"})
            fs::copy_file(std::string(CL_DEFAULT_VYRDIR) + "/" + cls, std::string("/var/orvex/shipped/") + cls);
        mondraify_daemon = 1;
        set_mondraify_logpath("/var/orvex/shipped");
        xml_MondraData r{};
        collect_file_stats(0, &r);
        std::printf("%.*s|%d", r.size, r.data ? r.data : "", r.nErrors);
        std::free(r.data);
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.out, "/tmp/fs/start:R:rwxr-xr-x:1\n"
                     "/tmp/fs/link:R:rwxr-xr-x:1\n"
                     "/tmp/fs/regular:R:rw-r-----:1\n"
                     "/tmp/fs/empty:R:rw-------:0\n"
                     "/tmp/fs/dir:D:rwx--x--x:1\n"
                     "/tmp/fs/fifo:F:rw--w----:0\n"
                     "|0")
        << o.err;
}

TEST(FileStats, FlagsOfANodesLines) {
    struct Case {
        const char *path;
        int flags;
    } cases[] = {
        {"/s/exec", 15},     {"/s/plain", 13},   {"/s/empty", 5},   {"/s/noread", 11},
        {"/s/dir", 0},       {"/s/absent", 0},   {"/s/none", 1},    {"/s/other-x", 15},
    };
    CheckRun run;
    run.config = node_stanza("node1") + node_stanza("node2");
    run.definition = false;
    run.nodes = {FixtureNode{"node1", {}, {}}, FixtureNode{"node2", {}, {}}};
    run.nodes[0].results[COLLECTOR_CUSTOM_FILE_STATS].bytes =
        "/s/exec:R:rwxr-xr-x:1\n/s/plain:R:rw-r--r--:1\n/s/empty:R:rw-------:0\n/s/noread:R:-wx------:1\n"
        "/s/dir:D:rwxr-xr-x:1\n/s/none:R:---------:0\n/s/other-x:R:r--r--r-x:1\n";
    // A path holding a colon and a short line: the node's data is malformed.
    run.nodes[1].results[COLLECTOR_CUSTOM_FILE_STATS].bytes = "/s/a:b:R:rwxr-xr-x:1\n/s/exec:R:rwx:1\n";
    run.body = [&](global_data *gd) {
        for (const Case &k : cases) std::printf("%s=%d ", k.path, check_file_stats(k.path, gd, 0));
        std::printf("| %d %d\n", check_file_stats("/s/exec", gd, 1), check_file_stats("/s/exec", gd, 5));
    };
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    std::string want;
    for (const Case &k : cases) want += std::string(k.path) + "=" + std::to_string(k.flags) + " ";
    EXPECT_EQ(o.out, want + "| 7 0\n") << o.err;
    EXPECT_EQ(count(o.err, "ERROR: check_execute_permission: internal error\nBad data format from node: node2\n"), 1)
        << o.err;
    EXPECT_NE(o.log.find("\t\tFile: /s/dir\n\t\tType: D\n"), std::string::npos) << o.log;
    EXPECT_EQ(o.status, 1);
}

// ---- Rows 40 to 42 --------------------------------------------------------------

const char kGroups[] = "ORVEXgroup:\n\tgroup = rg1\n\tnodes = \"node1 node2\"\n\n"
                       "ORVEXgroup:\n\tgroup = rg2\n\tnodes = \"node2 node3\"\n\n";

std::string resource(const std::string &group, const std::string &name, const std::string &value) {
    return "ORVEXresource:\n\tgroup = " + group + "\n\tname = " + name + "\n\tvalue = \"" + value + "\"\n\n";
}
std::string server(const std::string &name, const std::string &start, const std::string &stop) {
    return "ORVEXserver:\n\tname = \"" + name + "\"\n\tstart = \"" + start + "\"\n\tstop = \"" + stop + "\"\n\n";
}
std::string monitor(const std::string &mon, const std::string &name, const std::string &value) {
    return "ORVEXmonitor:\n\tmonitor = " + mon + "\n\tname = " + name + "\n\tvalue = \"" + value + "\"\n\n";
}

// The lines of warning 7891 and error 7892, padded as the checks pad them.
std::string padded(const std::string &s, size_t width) { return s + std::string(width > s.size() ? width - s.size() : 0, ' '); }
std::string no_monitor_line(const std::string &server, const std::string &group) {
    return "   " + padded(server, 32) + "  " + padded(group, 32) + "\n";
}
std::string invalid_line(const std::string &node, const std::string &server, const std::string &script) {
    return "    " + padded(node, 32) + "   " + server + " (" + script + ")\n";
}

CheckRun app_run(const std::string &stanzas) {
    CheckRun run;
    run.config = node_stanza("node1") + node_stanza("node2") + node_stanza("node3") + kGroups + stanzas +
                 logs_stanza(MONDRA_DEFAULT_LOG_DIR);
    run.definition = false;
    run.nodes = {FixtureNode{"node1", {}, {}}, FixtureNode{"node2", {}, {}}, FixtureNode{"node3", {}, {}}};
    const std::string scripts = "/app/start1:R:rwxr-xr-x:1\n/app/stop1:R:rwxr-xr-x:1\n/app/start2:R:rwxr-xr-x:1\n"
                                "/app/stop2:R:rwxr-xr-x:1\n/app/mon1:R:rwxr-xr-x:1\n";
    for (FixtureNode &n : run.nodes) n.results[COLLECTOR_CUSTOM_FILE_STATS].bytes = scripts;
    run.rows = {"resource.ver_chk_app_server", "resource.val_app_mon", "resource.ver_chk_mon_cnt"};
    return run;
}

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
        size_t at = o.log.find("Verifying Server: app1 on Node node2\n");
        ASSERT_NE(at, std::string::npos) << o.log;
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
    run.nodes[1].results[COLLECTOR_CUSTOM_FILE_STATS].bytes =
        "/app/start1:R:rw-r--r--:1\n/app/stop1:R:rwxr-xr-x:1\n/app/start2:R:rwxr-xr-x:1\n/app/stop2:R:rwxr-xr-x:1\n"
        "/app/mon1:R:rwxr-xr-x:1\n";
    run.nodes[0].results[COLLECTOR_CUSTOM_FILE_STATS].bytes = "/app/start1:R:rwxr-xr-x:1\n/app/stop1:R:rwxr-xr-x:1\n";
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(count(o.err, "ERROR: The following application server start/stop script(s)"), 1) << o.err;
    EXPECT_NE(o.err.find("------------------------------------\n" + invalid_line("node2", "app1", "/app/start1")),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("---------------------------------\n" + no_monitor_line("app2", "rg2")), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("ERROR: The application monitor script file: /app/mon1 does not exist or is not an "
                         "executable\non node: node1.\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.log.find("node1        1\n"), std::string::npos) << o.log;
}

// A server's name is text in the lists, never a format.
TEST(AppChecks, NamesAreText) {
    CheckOutcome o = run_checks(app_run(resource("rg1", "APPLICATIONS", "a%n%s") + server("a%n%s", "/app/start1",
                                                                                           "/app/stop1")));
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.signal, 0);
    EXPECT_NE(o.err.find(no_monitor_line("a%n%s", "rg1")), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists("/tmp/mondra_chk_app_no_monitor.dat"));
}

TEST(AppChecks, ServerNotDefined) {
    CheckOutcome o = run_checks(app_run(resource("rg1", "APPLICATIONS", "ghost")));
    ASSERT_EQ(o.setup_error, "");
    EXPECT_NE(o.err.find("ERROR: Application server ghost not defined in the ORVEXserver VYR."), std::string::npos)
        << o.err;
    EXPECT_EQ(o.status, 1);
}

TEST(AppChecks, MonitorsPerServer) {
    for (int monitors : {128, 129}) {
        std::string stanzas = resource("rg1", "APPLICATIONS", "app1") + server("app1", "/app/start1", "/app/stop1");
        for (int i = 0; i < monitors; ++i)
            stanzas += monitor("m" + std::to_string(i), "RESOURCE_TO_MONITOR", "app1");
        CheckRun run = app_run(stanzas);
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
    std::string stanzas = resource("rg1", "APPLICATIONS", "mon1") + resource("rg2", "APPLICATIONS", "mon1") +
                          "ORVEXmonitor:\n\tmonitor = mon1\n\tname = MONITOR_TYPE\n\tvalue = x\n\ttype = "
                          "APPLICATIONS\n\n";
    CheckRun run = app_run(stanzas);
    run.rows = {"resource.val_app_mon"};
    CheckOutcome o = run_checks(run);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_NE(o.log.find("mon1 Application Monitor belongs to following resource groups\n2.\n1> rg12> rg2"),
              std::string::npos)
        << o.log;
    EXPECT_EQ(o.status, 0);
}

}  // namespace
