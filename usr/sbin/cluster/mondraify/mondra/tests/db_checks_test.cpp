// Database checks (rows 76, 77 and 78) in the check fixture, and the node
// helpers of the database repairs in the sandbox: the start-up table tools,
// the file-system report, the whole-file rewrite of "/etc/services" killed
// at every point of its run.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_collectors.h"
#include "mondra_rq7.h"
#include "standins.h"

namespace {

using namespace mondra_test;

const char kFwc[] = "fwc:2:respawn:/usr/lib/rq7/bin/rq7fwc >/dev/console 2>&1\n";

// The closing blank line ends the stanza, so calls can simply be appended to one another.
std::string meta(const std::string &app, const std::string &name, const std::string &value) {
    return "ORVEXqa_metadata:\n\tapplication_id = " + app + "\n\tname = " + name + "\n\tvalue = \"" + value +
           "\"\n\n";
}

// The instance rq7inst of application rq7app1 in group rg_db with the
// service label dbsvc; `without` names a metadata row left out.
std::string fixture(const std::string &without = "") {
    // The node names must be those that reached() gives its results, node1 to node3.
    std::string s = node_stanza("node1") + node_stanza("node2") + node_stanza("node3");
    const std::vector<std::pair<std::string, std::string>> rows = {{"QUILLASSIST_ID", "RQ7_8.0"},
                                                                   {"INSTANCE_NAME", "rq7inst"},
                                                                   {"HOME_FILESYSTEM", "/var/rq7/rq7inst"},
                                                                   {"USER_NAME", "rq7inst"}};
    // The default empty `without` equals no row's name, so all four rows are written.
    for (const auto &[name, value] : rows)
        if (name != without) s += meta("rq7app1", name, value);
    // qa_key carries the same application id as the metadata rows, which ties the instance to this
    // group and so to the service label below.
    s += "ORVEXgroup:\n\tgroup = rg_db\n\tnodes = \"node1 node2 node3\"\n\tqa_key = rq7app1\n\n";
    s += resource_stanza("rg_db", "SERVICE_LABEL", "dbsvc");
    return s;
}

// Three reached nodes, each with its results of collectors 47, 36 and 38.
std::vector<FixtureNode> reached(const std::vector<std::string> &inittab, const std::vector<std::string> &rhosts,
                                 const std::vector<std::string> &vars) {
    // Each vector must hold at least three texts, one for each node in order; they are indexed
    // without a check.
    std::vector<FixtureNode> nodes;
    for (size_t i = 0; i < 3; ++i) {
        FixtureNode n{"node" + std::to_string(i + 1), {}, {}};
        // An empty text still makes an entry in `results`, so the node counts as one that answered
        // with nothing.
        n.results[COLLECTOR_FILE_ETC_INITTAB].bytes = inittab[i];
        n.results[COLLECTOR_COMMAND_RQ7_RHOSTS].bytes = rhosts[i];
        n.results[COLLECTOR_COMMAND_RQ7VARS_APPLY].bytes = vars[i];
        nodes.push_back(n);
    }
    return nodes;
}

// The three rows run together in each case, so the expected status is the sum of their errors.
const std::vector<std::string> kRows = {"rq7.ver_rq7_fwc", "rq7.ver_rq7_instance_rhosts", "rq7.ver_rq7_autostart"};
// The fields are type, instance, host, user, owner and a rest. The instance is satisfied by host
// dbsvc together with user rq7inst.
const std::string kGood = "RHOST:rq7inst:dbsvc:rq7inst:rq7inst:-\n";
// Differs from kGood in the host alone, so the instance has a line but not the wanted one.
const std::string kOther = "RHOST:rq7inst:otherhost:rq7inst:rq7inst:-\n";
// Ends just before the node name, so a case can add the node it expects and count for that node
// alone.
const std::string k7668 = "ERROR: The Fault Watch Coordinator on node: ";
const std::string k7669 = "ERROR: The RQ7 Instance rq7inst is set to restart at system reboot on node: ";
// The message breaks its line inside this text, so the newline is part of the match. It stops
// before the directory, which lets a case check that part, empty or not.
const std::string k7683 = "WARNING: The service IP label dbsvc for RQ7 KMW instance rq7inst is not in the\n.rhosts "
                          "file in the instance home directory ";
const std::string k7685 = "WARNING: The .rhosts file for RQ7 KMW instance: rq7inst has the entry '+ +'";
const std::string k7703 = "WARNING: ORVEX is unable to determine if the .rhosts file for instance: rq7inst is\n";
const std::string kOffer = "A corrective action is available for the condition reported below:";

TEST(Rq7Checks, RowsOverTheNodesLines) {
    // A case counts a specific message and often the bare word too: k7668 for node2 once and
    // "ERROR" once together show that no other error was printed. Warnings leave the status at 0,
    // as with '+ +', while two fwc lines on one node give 2. For autostart, "on" on node1 and
    // "Yes" on node3 count and "OFF" on node2 does not, which gives 2.
    struct Case {
        const char *what;
        std::string config;
        std::vector<std::string> inittab, rhosts, vars;
        std::vector<std::pair<std::string, int>> counted;  // text in standard error, times
        std::vector<std::string> log;                       // in the log
        int status;  // the number of errors
    } cases[] = {
        {"all well", fixture(), {"", "", ""}, {kGood, "", ""}, {"", "", ""},
         {{"ERROR", 0}, {"WARNING", 0}},
         {"Validating node: node1 does not have the fault watch coordinator enabled in /etc/inittab: \tPASS\n\n",
          "Validating instances on node: node3 are not set to autostart: \tPASS\n\n"},
         0},
        {"no database application: nothing of their own", fixture("QUILLASSIST_ID"),
         {kFwc, kFwc, kFwc}, {"", "", ""}, {"rq7inst:RQ7AUTOSTART:on\n", "", ""},
         {{"ERROR", 0}, {"WARNING", 0}, {"Validating", 0}}, {}, 0},
        {"fwc respawn on node2, in capitals", fixture(), {"", "FWC:2:RESPAWN:/usr/lib/rq7/bin/rq7fwc\n", ""},
         {kGood, "", ""}, {"", "", ""},
         {{k7668 + "node2 is enabled.\n", 1}, {"ERROR", 1}, {kOffer, 1}},
         {"Validating node: node2 does not have the fault watch coordinator enabled in /etc/inittab: \tFAIL\n\n"}, 1},
        {"two fwc lines on one node: two errors and two offers", fixture(),
         {std::string(kFwc) + "x:2:wait:/bin/true\n" + kFwc, "", ""}, {kGood, "", ""}, {"", "", ""},
         {{k7668 + "node1 is enabled.\n", 2}, {kOffer, 2}}, {}, 2},
        {"fwc once, or a run level that is not a number, passes", fixture(),
         {"fwc:2:once:/usr/lib/rq7/bin/rq7fwc\n", "fwc:x:respawn:/usr/lib/rq7/bin/rq7fwc\n", "fwc:2:off:/x\n"},
         {kGood, "", ""}, {"", "", ""}, {{"ERROR", 0}}, {}, 0},
        {"'+ +' warns 7685, not 7683", fixture(), {"", "", ""},
         {"RHOST:rq7inst:+:+:rq7inst:-\n", "", ""}, {"", "", ""},
         {{k7685, 1}, {"entry: 'dbsvc rq7inst'.\n", 1}, {k7683, 0}, {"WARNING", 1}}, {}, 0},
        {"lines of the instance only on node2, none matching", fixture(), {"", "", ""},
         {"RHOST:other:dbsvc:other:other:-\n", kOther, ""}, {"", "", ""},
         {{k7683 + "/var/rq7/rq7inst.\n\nPlease add the .rhosts entry 'dbsvc rq7inst'", 1}, {kOffer, 1}}, {}, 0},
        {"a matching line on any node is enough", fixture(), {"", "", ""}, {kOther, kGood, ""}, {"", "", ""},
         {{"WARNING", 0}}, {}, 0},
        {"no lines on any node: 7703", fixture(), {"", "", ""}, {"", "", ""}, {"", "", ""},
         {{k7703, 1}, {"home directory: /var/rq7/rq7inst is not mounted", 1}, {k7683, 0}, {kOffer, 0}}, {}, 0},
        {"no home directory row: an empty text, no offer", fixture("HOME_FILESYSTEM"), {"", "", ""},
         {kOther, "", ""}, {"", "", ""},
         {{k7683 + ".\n\nPlease add", 1}}, {}, 0},
        {"autostart on", fixture(), {"", "", ""}, {kGood, "", ""},
         {"rq7inst:RQ7AUTOSTART:on\n", "rq7inst:RQ7AUTOSTART:OFF\n", "rq7inst:RQ7AUTOSTART:Yes\n"},
         {{k7669 + "node1\n", 1}, {k7669 + "node3\n", 1}, {"ERROR", 2}},
         {"Validating instances on node: node2 are not set to autostart: \tPASS\n\n"}, 2},
        {"a variable in small letters, or an instance not configured", fixture(), {"", "", ""}, {kGood, "", ""},
         {"rq7inst:rq7autostart:on\n", "other:RQ7AUTOSTART:on\n", ""}, {{"ERROR", 0}}, {}, 0},
        {"autostart without a home directory row: the error all the same", fixture("HOME_FILESYSTEM"),
         {"", "", ""}, {kGood, "", ""}, {"rq7inst:RQ7AUTOSTART:on\n", "", ""}, {{k7669 + "node1\n", 1}}, {}, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CheckOutcome o = run_rows(kRows, k.config, reached(k.inittab, k.rhosts, k.vars));
        // A run that could not be set up ends the whole test here, since its output would say
        // nothing about the rows.
        ASSERT_EQ(o.setup_error, "");
        // The full output is printed on a mismatch, because a wrong count alone does not show
        // which message came or stayed away.
        for (const auto &[text, times] : k.counted) EXPECT_EQ(count_of(o.err, text), times) << text << "\n" << o.err;
        for (const std::string &l : k.log) EXPECT_NE(o.log.find(l), std::string::npos) << l << "\n" << o.log;
        EXPECT_EQ(o.status, k.status) << o.err;
    }
}

// With corrective actions on, a finding whose instance has no home
// directory row offers no repair of ".rhosts" and none of the autostart.
TEST(Rq7Checks, NoRepairOfferedWithoutAHomeDirectory) {
    struct Case {
        const char *what;
        std::string config;
        // Counts the actions begun: one for ".rhosts" and one for the autostart when the directory
        // is known, none otherwise.
        int started;
    } cases[] = {
        {"home directory row present", fixture(), 2},
        {"no home directory row", fixture("HOME_FILESYSTEM"), 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The run is filled in by hand because run_rows as used above takes no settings, and
        // corrective actions must be turned on.
        CheckRun run;
        run.config = k.config;
        run.definition = false;
        // Gives exactly two findings: node1 has a line for the wrong host, and its instance starts
        // by itself.
        run.nodes = reached({"", "", ""}, {kOther, "", ""}, {"rq7inst:RQ7AUTOSTART:on\n", "", ""});
        run.rows = kRows;
        run.settings.corrective = 1;
        CheckOutcome o = run_checks(run);
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(count_of(o.err, "Starting Corrective Action: "), k.started) << o.err;
        // Both findings must be reported in either case; only the repairs depend on the directory.
        EXPECT_EQ(count_of(o.err, k7683), 1) << o.err;
        EXPECT_EQ(count_of(o.err, k7669), 1) << o.err;
    }
}

// ---- Node helpers in the sandbox ---------------------------------------------

class Rq7Node : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(standins::install(), "");
        // Return codes set and calls recorded by an earlier test would otherwise leak into this
        // one. The command is joined from string literals, so CL_STANDIN_DIR has to be a literal
        // macro.
        ASSERT_EQ(system("rm -rf " CL_STANDIN_DIR " && mkdir -p " CL_STANDIN_DIR), 0);
    }
    static void put(const std::string &path, const std::string &text) { write_file(path, text); }
};

// Follows one entry through lookup, switching off and stopping, then repeats the steps with
// failing tools and with no table at all.
TEST_F(Rq7Node, InittabEntryTurnedOffAndCoordinatorStopped) {
    // The fwc entry stands between two others, so the result shows whether the neighbours survive
    // and where the new entry lands.
    put(CL_ETC_INITTAB, std::string("init:2:initdefault:\n") + kFwc + "x:3:once:/bin/true\n");
    t_inittab_entry e{};
    ASSERT_EQ(mondra_get_inittab_entry("fwc", &e), 1);
    // The command ends at its first blank; the redirection to the console is not part of it.
    EXPECT_STREQ(e.command, "/usr/lib/rq7/bin/rq7fwc");
    EXPECT_EQ(e.runlevel, 2);
    // This differs from the check of row 76, which also reports an entry written "FWC:2:RESPAWN".
    EXPECT_EQ(mondra_get_inittab_entry("FWC", &e), 0) << "the identifier is compared exactly";
    ASSERT_EQ(mondra_rq7_disable_fwc(), 1);
    // Only the command's first word stays.
    EXPECT_EQ(read_file(CL_ETC_INITTAB), "init:2:initdefault:\nx:3:once:/bin/true\nfwc:2:off:/usr/lib/rq7/bin/rq7fwc\n");
    EXPECT_EQ(read_file(standins::file("bootentry_create", "calls")), "fwc:2:off:/usr/lib/rq7/bin/rq7fwc\n");
    // The entry already says "off" here, yet its command is still found and run with -d, as the
    // recorded calls below show.
    EXPECT_EQ(mondra_rq7_stopFWC(), 0);
    put(standins::file("rq7fwc", "rc"), "1\n");
    EXPECT_EQ(mondra_rq7_stopFWC(), 1);
    EXPECT_EQ(read_file(standins::file("rq7fwc", "calls")), "-d\n-d\n");
    // A tool that fails leaves the entry as it was: 0.
    put(CL_ETC_INITTAB, kFwc);
    // Both tools are made to fail, so the outcome does not depend on which of them is called
    // first.
    put(standins::file("bootentry_create", "rc"), "1\n");
    put(standins::file("bootentry_delete", "rc"), "1\n");
    EXPECT_EQ(mondra_rq7_disable_fwc(), 0);
    std::remove(CL_ETC_INITTAB);
    EXPECT_EQ(mondra_get_inittab_entry("fwc", &e), 0);
    EXPECT_EQ(mondra_rq7_stopFWC(), 0);
}

TEST_F(Rq7Node, AutostartThroughTheInstanceTool) {
    char *path = nullptr;
    // The path is allocated for the caller, who releases it with free.
    ASSERT_EQ(mondra_rq7_get_bin_dir(&path, "rq7iset"), 1);
    EXPECT_STREQ(path, CL_RQ7ISET_PROG);
    std::free(path);
    EXPECT_EQ(mondra_rq7_get_bin_dir(&path, "rq7other"), 0);
    // The instance name holds a shell separator and a command. It must reach the tool as plain
    // text, and the call still succeeds.
    EXPECT_EQ(mondra_rq7_disable_autostart("x;touch /root/p"), 1);
    // Tabs part the recorded arguments: the name arrives whole as one of them. The first call sets
    // the variable and a second one, with no assignment, follows it.
    EXPECT_EQ(read_file(standins::file("rq7iset", "calls")), "-i\tx;touch /root/p\tRQ7AUTOSTART=OFF\n-i\tx;touch /root/p\n");
    // A shell in between would have split the name at ';' and created this file.
    EXPECT_FALSE(std::filesystem::exists("/root/p"));
    put(standins::file("rq7iset", "rc"), "1\n");
    EXPECT_EQ(mondra_rq7_disable_autostart("rq7inst"), 0);
    EXPECT_EQ(mondra_rq7_disable_autostart(nullptr), 0);
}

TEST_F(Rq7Node, FileSystemReportOfThePlatform) {
    // Mounting needs the privileges of the sandbox; without them the test ends here. The size
    // option is what the size check below relies on.
    ASSERT_EQ(system("mkdir -p /var/rq7/rq7inst && mount -t tmpfs -o size=4m tmpfs /var/rq7/rq7inst"), 0);
    // A trailing slash must not change the reported mount point, and "-h" must be taken as a path,
    // not as an option.
    struct Case {
        const char *path;
        int result;
        std::string mount_point;
    } cases[] = {
        {"/var/rq7/rq7inst", 1, "/var/rq7/rq7inst"},
        {"/var/rq7/rq7inst/", 1, "/var/rq7/rq7inst"},
        {"/var/rq7/absent", 0, ""},
        {"-h", 0, ""},
        {"", 0, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        t_filesystem_stat st;
        // Filled with a pattern first, so a field that the call leaves unset cannot pass for 0 or
        // for an empty text. The failing cases depend on this: they expect both fields to be
        // cleared.
        std::memset(&st, 0x55, sizeof st);
        EXPECT_EQ(getFilesystemStat(k.path, &st), k.result);
        EXPECT_EQ(st.isMounted, k.result);
        EXPECT_EQ(std::string(st.mount_point), k.mount_point);
        // The size has a known value only for the mounted case: 4m gives 4 MB.
        if (k.result == 1) {
            EXPECT_EQ(st.size_MB, 4);
        }
    }
    // The checks in the loop do not end the test when they fail, so the mount is always taken down
    // again.
    ASSERT_EQ(system("umount /var/rq7/rq7inst"), 0);
}

TEST_F(Rq7Node, CopyAndRemoveWithoutAShell) {
    put("/root/rq7_src", "new\n");
    put("/root/rq7_dst", "old\n");
    // An unusual mode, so that a target created anew with default permissions would be noticed.
    chmod("/root/rq7_dst", 0640);
    EXPECT_EQ(cpfile("/root/rq7_src", "/root/rq7_dst"), 1);
    EXPECT_EQ(read_file("/root/rq7_dst"), "new\n");
    struct stat st {};
    ASSERT_EQ(stat("/root/rq7_dst", &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A source that does not exist is reported as 0.
    EXPECT_EQ(cpfile("/root/rq7_absent", "/root/rq7_dst"), 0);
    ASSERT_EQ(symlink("/root/rq7_src", "/root/rq7_link"), 0);
    EXPECT_EQ(cpfile("/root/rq7_dst", "/root/rq7_link"), 0) << "a link is not replaced";
    EXPECT_EQ(rmfile("/root/rq7_dst"), 1);
    // The file is already gone: removing it again still counts as success, so a repair can be
    // repeated.
    EXPECT_EQ(rmfile("/root/rq7_dst"), 1);
    // A file that cannot be removed.
    EXPECT_EQ(rmfile("/proc/version"), 0);
    // Removes the link itself and not the file it points to, which is why the source needs its own
    // removal.
    std::remove("/root/rq7_link");
    std::remove("/root/rq7_src");
}

TEST_F(Rq7Node, ServicesRewriteAddsAndRemoves) {
    put(CL_ETC_SERVICES, "ftp 21/tcp\ntelnet 23/tcp\nsvc 600/tcp\n");
    chmod(CL_ETC_SERVICES, 0640);
    // Port 500 lies between the entries for 23 and 600.
    EXPECT_EQ(mondra_add_service_entry("rq7svc", 500, "tcp"), 1);
    // Port 23 belongs to telnet, so the entry cannot be added. The rq7svc entry at port 500 was
    // taken out before that was found, and the file is written without it.
    EXPECT_EQ(mondra_add_service_entry("rq7svc", 23, "tcp"), -1);
    EXPECT_EQ(read_file(CL_ETC_SERVICES), "ftp 21/tcp\ntelnet 23/tcp\nsvc 600/tcp\n") << "the removal is kept";
    // Port 0 and a null protocol match every port and protocol, so the name alone selects the
    // entry.
    EXPECT_EQ(mondra_remove_service_entry("svc", 0, nullptr), 1);
    EXPECT_EQ(read_file(CL_ETC_SERVICES), "ftp 21/tcp\ntelnet 23/tcp\n");
    struct stat st {};
    ASSERT_EQ(stat(CL_ETC_SERVICES, &st), 0);
    // The whole file was replaced several times and must still carry the mode given at the start.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(mondra_add_service_entry(nullptr, 500, "tcp"), 0);
    // One character more than the longest name accepted, 1,024.
    EXPECT_EQ(mondra_add_service_entry(std::string(1025, 'n').c_str(), 500, "tcp"), 0);
    // No work file is left beside it.
    for (const auto &f : std::filesystem::directory_iterator("/etc"))
        EXPECT_EQ(f.path().filename().string().rfind(".services.", 0), std::string::npos) << f.path();
}

// The rewrite run in a child that this process traces, which stops at each
// entry to and exit from a system call; killed at stop `kill_at`, as it
// stands there (before the call runs, or after it returned).  Returns the
// stops the child made, -1 when it could not be traced; `ended` says
// whether it ended by itself, well, first.
int traced_rewrite(int kill_at, bool &ended) {
    ended = false;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The child leaves through _exit, so it neither flushes output buffers copied from the
        // parent nor runs the test program's exit handlers.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
        // Stops the child until the parent has set its options, so that no system call of the
        // rewrite goes by uncounted.
        raise(SIGSTOP);
        _exit(mondra_add_service_entry("rq7kill", 50, "tcp") == 1 ? 0 : 1);
    }
    int status = 0;
    // PTRACE_O_TRACESYSGOOD marks system call stops so they differ from a real SIGTRAP;
    // PTRACE_O_EXITKILL takes the child down if this process ends first.
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    int stops = 0, pass_on = 0;
    for (;;) {
        // Tested before the child is resumed, so kill_at 0 kills it before the rewrite has begun.
        if (stops == kill_at) {
            kill(pid, SIGKILL);
            // A stop already under way may be reported before the death, so waiting goes on until
            // the child has really ended and is reaped.
            while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
            }
            return stops;
        }
        ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on);
        // Cleared after each resume, or the same signal would be delivered again at the next one.
        pass_on = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            // An exit with another status, or a death by signal, returns without setting `ended`,
            // so the caller goes on to the next stop.
            ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            return stops;
        }
        // System call stops carry SIGTRAP with bit 0x80 set, 5 + 128 = 133. Entry and exit each
        // count, so one complete call adds two.
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) ++stops;
        else pass_on = WSTOPSIG(status);  // a signal of its own, delivered
    }
}

// The rewrite in a child whose files may not grow past `bytes`: the write
// that crosses the limit writes up to it, and the next one kills the
// child (SIGXFSZ), in the middle of the text.  The child's signal.
int limited_rewrite(rlim_t bytes) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The core limit of 0 matters because SIGXFSZ dumps core by default, which would leave a
        // file behind.
        struct rlimit none {0, 0}, limit {bytes, bytes};
        if (setrlimit(RLIMIT_CORE, &none) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        _exit(mondra_add_service_entry("rq7kill", 50, "tcp") == 1 ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // 0 stands for a child that exited by itself, whatever its status, so a limit that could not
    // be set also shows up as "not SIGXFSZ".
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// The rewrite killed at every point of its run always leaves the old or
// the new file whole: at each system call's entry and exit, on until the
// rewrite ends before the kill (how many calls it makes depends on its
// memory's growth), and in the middle of its write.  The kills fall before
// the new file took the old one's place, while the work file beside it was
// written, and after.
TEST_F(Rq7Node, ServicesRewriteKilledLeavesOldOrNew) {
    // Bounds the loop: a rewrite that never finished before its kill would otherwise keep it going
    // for ever.
    constexpr int kMostStops = 5000;
    std::string old_text;
    // Ports run from 101 to 10100, so port 50 is free and below all of them. The new entry goes in
    // front and the whole long text follows it, which makes the write large enough to be cut in
    // several places.
    for (int i = 1; i <= 10000; ++i) old_text += "svc" + std::to_string(i) + "\t" + std::to_string(i + 100) + "/tcp\n";
    const std::string new_text = mondra_rq7::services_add(old_text, "rq7kill", 50, "tcp").text;
    // With equal texts the comparison below could not tell a finished rewrite from one that never
    // took place.
    ASSERT_NE(new_text, old_text);
    int olds = 0, news = 0, mid_write = 0;
    // The file after a killed rewrite; a work file it left is never the file.
    auto outcome = [&](const std::string &how) {
        std::string now = read_file(CL_ETC_SERVICES);
        // The size is printed instead of the text, which runs to 10,000 entries; a cut file shows
        // by its size.
        EXPECT_TRUE(now == old_text || now == new_text) << how << ": " << now.size() << " bytes";
        (now == old_text ? olds : news)++;
        // Work files are removed here so that the next round counts only its own.
        int left = 0;
        for (const auto &f : std::filesystem::directory_iterator("/etc"))
            if (f.path().filename().string().rfind(".services.", 0) == 0) {
                std::filesystem::remove(f.path());
                ++left;
            }
        // Counts rounds, not files, that were killed while a work file existed.
        if (left > 0) ++mid_write;
        return now;
    };
    // Declared outside the loop because the check and the report after it need the last value. The
    // increment also follows the round that ended by itself, so at - 1 is that round.
    int at = 0;
    for (bool ended = false; !ended && at < kMostStops; ++at) {
        // Each round starts from the old text, since an earlier one may have put the new file in
        // place.
        put(CL_ETC_SERVICES, old_text);
        ASSERT_GE(traced_rewrite(at, ended), 0) << "stop " << at;
        const std::string now = outcome("killed at stop " + std::to_string(at));
        if (ended) {
            EXPECT_EQ(now, new_text) << "the rewrite ended by itself before stop " << at;
        }
        // Stops at the first bad round; the rest could add thousands of similar failures.
        if (HasFailure()) return;
    }
    EXPECT_LT(at, kMostStops) << "the rewrite never ended before its kill";
    // Kept before the limited writes below, which also leave work files; the check at the end must
    // rest on the traced kills alone.
    const int mid_write_at_stops = mid_write;
    // Cuts after the first byte, in the middle, and one byte short of the old size. The new text
    // is longer than the old one, so its write crosses each limit.
    for (rlim_t bytes : {rlim_t{1}, rlim_t{old_text.size() / 2}, rlim_t{old_text.size() - 1}}) {
        put(CL_ETC_SERVICES, old_text);
        EXPECT_EQ(limited_rewrite(bytes), SIGXFSZ) << "the write did not cross " << bytes << " bytes";
        outcome("killed after " + std::to_string(bytes) + " bytes written");
        if (HasFailure()) return;
    }
    std::printf("rewrites killed at stops 0 to %d and after 3 parts of their write: %d left the old file (%d of them "
                "a work file), %d the new one\n",
                at - 1, olds, mid_write, news);
    // Old and new files must both have been seen, or the kills would all have fallen on one side
    // of the replacement.
    EXPECT_GT(olds, 0);
    EXPECT_GT(mid_write_at_stops, 0) << "no kill at a stop fell while the work file was written";
    EXPECT_GT(news, 0);
}

}  // namespace
