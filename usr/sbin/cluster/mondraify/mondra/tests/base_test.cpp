// The engine's own rows (0, 1, 2, 69) and the changed-class selection, run
// through the check fixture.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_checks.h"
#include "mondra_collectors.h"
#include "mondra_run.h"
#include "standins.h"

namespace {

using namespace mondra_test;
namespace fs = std::filesystem;

const char kRow0[] = "base.ver_determine_active_cluster";
const char kRow1[] = "base.ver_chk_free_space";
const char kRow2[] = "base.ver_chk_inactive_cluster_components";
const char kRow69[] = "custom.ver_chk_custom_modules";

// Two nodes without collector results. The tests that need a finding put it on node2, index 1, so
// a message that names node2 also shows that results are kept apart by node.
CheckRun two_nodes() {
    CheckRun r;
    r.config = node_stanza("node1") + node_stanza("node2");
    r.nodes = {{"node1", {}, {}}, {"node2", {}, {}}};
    r.definition = false;
    return r;
}

// The device is built from the directory, so /var gives /dev/sda1/var, and the free space in KB is
// the eighth field.
std::string df_line(const std::string &dir, int free_kb) {
    return "log:" + dir + ":false:true:absolute:/dev/sda1" + dir + ":0:" + std::to_string(free_kb) + ":\n";
}

TEST(BaseRows, ClusterServicesFromTheWholeFirstLine) {
    // "ACTIVE extra" would pass a test of the line's start and "INACTIVE" a search for the word
    // inside it; both must count as inactive, like an empty answer. The closing newline may be
    // missing.
    struct Case {
        const char *out;
        bool active;
    } cases[] = {{"ACTIVE\n", true}, {"ACTIVE", true}, {"ACTIVE extra\n", false}, {"INACTIVE\n", false}, {"", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.out);
        CheckRun r = two_nodes();
        r.nodes[1].results[COLLECTOR_COMMAND_CLUSTER_ACTIVE].bytes = k.out;
        r.rows = {kRow0};
        // The flag is printed from within the run and looked up in o.out, so the test does not
        // rely on the global in its own process.
        r.body = [](global_data *) { std::printf("active %d\n", CA_cluster_is_active); };
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.log.find("Node: node1 is not running cluster services.\n"), std::string::npos) << o.log;
        EXPECT_NE(o.log.find(std::string("Node: node2 is ") + (k.active ? "" : "not ") + "running cluster services.\n"),
                  std::string::npos)
            << o.log;
        // node1 is inactive in all five cases, so an active node2 alone must be enough to set the
        // flag.
        EXPECT_NE(o.out.find(std::string("active ") + (k.active ? "1" : "0")), std::string::npos) << o.out;
        // The run loop's step frames the row in the log.
        EXPECT_NE(o.log.find(std::string("VERIFICATION NAME: ") + kRow0 + "\n"), std::string::npos);
        EXPECT_NE(o.log.find("\tID: 30  Description: "), std::string::npos) << o.log;
        EXPECT_NE(o.log.find("\nBEGIN CHECK\n"), std::string::npos);
        EXPECT_NE(o.log.find("Check: PASSED\n"), std::string::npos);
    }
}

TEST(BaseRows, FreeSpaceInVarAndTmp) {
    // The limit is 4 MB, or 4096 KB, so 4095 fails and 4096 passes. A directory below /var is
    // reported as /var, while /var2 and /tmpfs merely share its first letters and their 10 KB must
    // not matter. The NFS line has 10 KB as well, but its device is not under /dev and it carries
    // a 3 where df_line writes 0.
    struct Case {
        const char *what;
        std::string lines;
        const char *short_dir;  // nullptr: enough space
    } cases[] = {
        {"/var below the limit", df_line("/var", 4095) + df_line("/tmp", 9000), "/var"},
        {"/var at the limit", df_line("/var", 4096) + df_line("/tmp", 9000), nullptr},
        {"a directory below /var decides first", df_line("/var/orvex/log", 4095) + df_line("/var", 9000), "/var"},
        {"/var2 decides nothing", df_line("/var2", 10) + df_line("/var", 9000), nullptr},
        {"/tmpfs decides nothing", df_line("/tmpfs", 10) + df_line("/tmp", 9000), nullptr},
        {"/tmp on its own", df_line("/var", 9000) + df_line("/tmp", 100), "/tmp"},
        {"an NFS line decides nothing", "log:/var:false:true:absolute:srv/var:3:10:\n" + df_line("/var", 9000),
         nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckRun r = two_nodes();
        // node1 has ample space in each case, so a shortage can come from node2 alone and the
        // message must name it.
        r.nodes[0].results[COLLECTOR_COMMAND_JOURNAL_WRITE].bytes = df_line("/var", 9000) + df_line("/tmp", 9000);
        r.nodes[1].results[COLLECTOR_COMMAND_JOURNAL_WRITE].bytes = k.lines;
        // The second row serves as a marker: its message in the log shows that the run went on
        // after the space check, and its absence that the run ended there.
        r.rows = {kRow1, kRow2};
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        if (k.short_dir == nullptr) {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_EQ(o.err.find("not enough free space"), std::string::npos) << o.err;
            EXPECT_NE(o.log.find("No inactive cluster components detected."), std::string::npos);
            continue;
        }
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(std::string("ERROR: There is not enough free space in ") + k.short_dir +
                             " filesystem on node: node2.\n"),
                  std::string::npos)
            << o.err;
        EXPECT_NE(o.err.find("4 MB of free space is required in /tmp and /var to run verification."),
                  std::string::npos);
        // The run ends at once: no later row, the summary with node2's error.
        EXPECT_EQ(o.log.find("No inactive cluster components detected."), std::string::npos) << o.log;
        EXPECT_NE(o.log.find("SUMMARY REPORT"), std::string::npos);
        EXPECT_NE(o.log.find("node2        1\n"), std::string::npos) << o.log;
    }
}

TEST(BaseRows, InactiveComponents) {
    // Neither node is given a result, so the row has to report that nothing was found and also
    // that it has no collectors.
    CheckRun r = two_nodes();
    r.rows = {kRow2};
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.log.find("\tNo inactive cluster components detected.\n"), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("\tNo data collectors\n"), std::string::npos) << o.log;
}

// The path stands in quotes, so a value with a blank or a ';' in it, as in
// AMethodPathNeverReachesAShell, stays one value.
std::string custom_stanza(const std::string &name, const std::string &path) {
    return "ORVEXcustom:\n\tname = " + name + "\n\ttype = verify\n\tvalue = \"" + path + "\"\n\n";
}

void script(const std::string &path, const std::string &body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    // The execute bit is needed because a method is started by its path.
    chmod(path.c_str(), 0755);
}

TEST(BaseRows, CustomMethods) {
    // m1 saves the environment it was given, m2 fails with exit code 3, and m9 leaves a file
    // behind if it is run at all.
    script("/root/m1", "env > /root/m1.env\nexit 0");
    script("/root/m2", "exit 3");
    script("/root/m9", "touch /root/m9.ran");
    const std::string os_custom = custom_stanza("m9", "/root/m9");
    // The expected status equals the number of errors: 2 for the failed m2 and the unknown zz, 1
    // for m2 alone. An empty list asks for every method of the cluster's configuration. corrective
    // 0, 1 and 2 must reach the method as DISABLED, NON-INTERACTIVE and INTERACTIVE.
    struct Case {
        const char *what;
        std::vector<std::string> methods;
        int corrective;
        bool verbose;
        int status;
        std::vector<std::string> err_has;
        const char *ca, *mode;
    } cases[] = {
        {"listed methods", {"m1", "m2", "zz"}, 0, false, 2,
         {"Verification of custom method m1 completed normally\n", "ERROR: Verification of custom method m2 failed\n",
          "ERROR: Method zz does not exists\n"},
         "DISABLED", "NORMAL"},
        {"automatic corrections, verbose", {"m1"}, 1, true, 0,
         {"Verification of custom method m1 completed normally\n"}, "NON-INTERACTIVE", "VERBOSE"},
        {"interactive corrections, every method", {}, 2, false, 1,
         {"Verification of custom method m1 completed normally\n", "ERROR: Verification of custom method m2 failed\n"},
         "INTERACTIVE", "NORMAL"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // An environment file from the case before could let this one pass without m1 having run,
        // and an old m9.ran would make it fail for no reason.
        fs::remove("/root/m1.env");
        fs::remove("/root/m9.ran");
        CheckRun r = two_nodes();
        r.config += custom_stanza("m1", "/root/m1") + custom_stanza("m2", "/root/m2");
        r.os_config = os_custom;  // the operating-system directory has its own, never run
        r.settings.custom = true;
        r.settings.methods = k.methods;
        r.settings.corrective = k.corrective;
        r.settings.verbose = k.verbose;
        r.rows = {kRow69};
        CheckOutcome o = run_checks(r);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.status, k.status) << o.err;
        for (const std::string &s : k.err_has) EXPECT_NE(o.err.find(s), std::string::npos) << s << o.err;
        std::string env = read_file("/root/m1.env");
        EXPECT_NE(env.find(std::string("HAVER_CA_SETTING=") + k.ca + "\n"), std::string::npos) << env;
        EXPECT_NE(env.find(std::string("HAVER_LOGGING_MODE=") + k.mode + "\n"), std::string::npos) << env;
        EXPECT_FALSE(fs::exists("/root/m9.ran"));
    }
}

TEST(BaseRows, AMethodPathNeverReachesAShell) {
    fs::remove("/root/p");
    CheckRun r = two_nodes();
    // A shell would split this at the ';' and run touch whatever became of the first part. Taken
    // as one path it names no program, so the method has to fail and /root/p must not appear.
    r.config += custom_stanza("m1", "/root/m1;touch /root/p");
    r.settings.custom = true;
    r.rows = {kRow69};
    CheckOutcome o = run_checks(r);
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("ERROR: Verification of custom method m1 failed\n"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists("/root/p"));
}

// The changed-class selection in a child (it changes the check table).
struct Selection {
    // Stays -1 for a child that did not exit by itself, for example one ended by a signal.
    int status = -1;
    std::string err;
    // The rows left switched on, in table order, then the mark of class 44 with its sign turned,
    // which the last check finds with on(-VYR_MAP_UNCHANGED).
    std::vector<int> enabled;
};

// The child changes its own copy of the check table, so both calls in the test start from the
// parent's state. Memory changed in a child does not come back, hence the two files: one for
// stderr and one for the findings.
Selection select_modified() {
    std::string tmpl = scratch_path("modified.XXXXXX");
    mkdtemp(tmpl.data());
    std::string err = std::string(tmpl) + "/err", res = std::string(tmpl) + "/res";
    pid_t pid = fork();
    if (pid == 0) {
        freopen(err.c_str(), "w", stderr);
        int rc = mondra_vyr_modified_map();
        FILE *f = std::fopen(res.c_str(), "w");
        for (int i = 0; i < MONDRA_CHECK_ROWS; ++i)
            if (verification_checks[i].bRun) std::fprintf(f, "%d\n", i);
        int at = get_vyr_map_index(44);
        std::fprintf(f, "mark44 %d\n", vyr_id_map[at].dcd_modified);
        std::fclose(f);
        // _exit does not flush the stdio buffers, so this has to come first. A plain exit would
        // also run the exit handlers inherited from the test program.
        std::fflush(nullptr);
        _exit(rc == 0 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    Selection s;
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    s.err = read_file(err);
    std::string r = read_file(res);
    for (size_t at = 0; at < r.size();) {
        // The child ends each line with a newline, so nl is found for the last one too.
        size_t nl = r.find('\n', at);
        std::string line = r.substr(at, nl - at);
        at = nl + 1;
        if (line.rfind("mark44 ", 0) == 0)
            s.enabled.push_back(-std::stoi(line.substr(7)));  // the mark of the missing class, negated
        else
            s.enabled.push_back(std::stoi(line));
    }
    fs::remove_all(tmpl);
    return s;
}

TEST(ChangedClasses, SelectionFromTheActiveConfiguration) {
    ASSERT_EQ(standins::install(), "");
    fs::create_directories(CL_STANDIN_DIR);
    ASSERT_EQ(make_repository(CL_DEFAULT_VYRDIR, node_stanza("node1")), "");
    // Files left from an earlier run could count as differences, so the copy starts from nothing.
    // The parent is created next because fs::copy does not make missing directories above its
    // target.
    fs::remove_all(CL_ACTIVE_VYRDIR);
    fs::create_directories(fs::path(CL_ACTIVE_VYRDIR).parent_path());
    fs::copy(CL_DEFAULT_VYRDIR, CL_ACTIVE_VYRDIR, fs::copy_options::recursive);
    // Only ORVEXlogs differs.
    const std::string logs_repo = scratch_path("logs_repo");
    ASSERT_EQ(make_repository(logs_repo, logs_stanza("/var/log/x")), "");
    // This has to follow the copy: done earlier, the new class file would reach both directories
    // and nothing would differ.
    fs::copy_file(logs_repo + "/ORVEXlogs", std::string(CL_DEFAULT_VYRDIR) + "/ORVEXlogs",
                  fs::copy_options::overwrite_existing);

    // Both selections use the same two directories, and the answer of reconf_apply is all that
    // changes between them. While it is INACTIVE, the selection must fail with a warning and name
    // no class as modified.
    write_file(standins::file("reconf_apply", "out"), "INACTIVE\n");
    Selection inactive = select_modified();
    EXPECT_EQ(inactive.status, 1);
    EXPECT_NE(inactive.err.find("WARNING: The cluster is currently inactive."), std::string::npos) << inactive.err;
    EXPECT_EQ(inactive.err.find("Modified\n"), std::string::npos);

    write_file(standins::file("reconf_apply", "out"), "ACTIVE\n");
    Selection active = select_modified();
    EXPECT_EQ(active.status, 0) << active.err;
    EXPECT_NE(active.err.find("\nORVEXlogs Modified\n"), std::string::npos) << active.err;
    // "ORVEXlogs" has 9 letters, so the first " Modified" in the output must be the one right
    // behind it; a class reported earlier would give a smaller position.
    EXPECT_EQ(active.err.find(" Modified\n"), active.err.find("ORVEXlogs Modified\n") + 9) << "one class only";
    auto on = [&](int row) {
        for (int r : active.enabled)
            if (r == row) return true;
        return false;
    };
    EXPECT_TRUE(on(0));   // no classes
    EXPECT_TRUE(on(1));   // ORVEXlogs changed
    EXPECT_TRUE(on(2));
    EXPECT_FALSE(on(4));  // every class unchanged
    EXPECT_FALSE(on(5));
    EXPECT_TRUE(on(-VYR_MAP_UNCHANGED)) << "a class missing in both directories is unchanged";
}

}  // namespace
