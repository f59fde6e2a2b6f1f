// repair_exec in the sandbox: the cluster-manager double serves its runner
// socket and datagram receivers, the event caller runs events defined in
// "/etc/kw/objrepos", and the active directory's ORVEXlogs rows place the
// event log and the debug log in "/var/orvex/log".
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "event_harness.h"
#include "orvexrd_msgs.h"
#include "pilotd_double.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Step = sim::StreamPeer::Step;

namespace {

// These four are built from one another at start-up, and within one source file that happens from
// top to bottom, so kLogDir has to stay first.
const std::string kLogDir = "/var/orvex/log";
const std::string kEventLog = kLogDir + "/" CL_EVENT_LOG_NAME;
const std::string kDebugLog = kLogDir + "/" REPAIR_EXEC_DEBUG_LOG;
// Separates the entries of an environment text; the texts here also begin and end with it, as in
// BEL A=1 BEL B=3 BEL.
const std::string kBel = "\a";

// A file that does not exist reads as an empty string, so a comparison with expected text fails in
// the ordinary way and not with an exception.
std::string read_file(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The inner block closes the stream before chmod, so the text is on file and no writer is left
// open when a script is run. chmod sets the exact mode, which the mode given at creation would not
// do under a umask.
void write_file(const std::string &p, const std::string &text, mode_t mode = 0644) {
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << text;
    }
    chmod(p.c_str(), mode);
}

// One stanza that places the named log in kLogDir. It ends with an empty line, so several can be
// joined into one text.
std::string logs_row(const std::string &name) {
    return "ORVEXlogs:\n\tname = " + name + "\n\tdescription = \"\"\n\tdefaultdir = /var/orvex\n\tvalue = " + kLogDir +
           "\n\n";
}

// Always gives the full struct, since the runner reads exactly that many bytes per message. Texts
// too long for their field are cut by snprintf, and the unused bytes are zero.
sim::Bytes command_message(const std::string &name, const std::string &args, const std::string &env) {
    run_command_message m;
    std::memset(&m, 0, sizeof m);
    m.event_serial = 1;
    std::snprintf(m.event_name, sizeof m.event_name, "%s", name.c_str());
    std::snprintf(m.event_args, sizeof m.event_args, "%s", args.c_str());
    std::snprintf(m.event_env, sizeof m.event_env, "%s", env.c_str());
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&m);
    return sim::Bytes(p, p + sizeof m);
}

// Copies the bytes into a real struct. A short message leaves the rest zero and so hides its
// length; where the size matters it has to be checked apart.
orvexrdCtrlMsg as_ctrl(const sim::Bytes &b) {
    orvexrdCtrlMsg m;
    std::memset(&m, 0, sizeof m);
    std::memcpy(&m, b.data(), std::min(b.size(), sizeof m));
    return m;
}

std::string shell_quoted(const std::string &s) {
    std::string q = "'";
    // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
    // opens them again: a'b becomes 'a'\''b'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Lists the entries of the temporary directory whose names start with "orvexrd."; rfind with
// position 0 tests just the beginning. One-command runs are expected to leave none.
std::vector<std::string> tmp_leftovers() {
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator("/tmp"))
        if (e.path().filename().string().rfind("orvexrd.", 0) == 0) found.push_back(e.path().string());
    return found;
}

// Gives each test a sandbox with both log rows in the active directory and one event, node_up.
// Tests of a missing row call load_active again with fewer rows.
class RepairExec : public evharness::EventSandbox {
protected:
    void SetUp() override {
        EventSandbox::SetUp();
        fs::create_directories(kLogDir);
        fs::create_directories("/srv/ev");
        fs::create_directories("/usr/kw/sbin/cluster");
        load_active(logs_row(CL_EVENT_LOG_NAME) + logs_row(REPAIR_EXEC_DEBUG_LOG));
        // node_up's script appends its arguments and $EVENT_TAG.
        write_file("/srv/ev/up", "#!/bin/sh\necho \"$* $EVENT_TAG\" >> /srv/ev/out\nexit 5\n", 0755);
        load("ORVEXevent:\n\tname = node_up\n\tcmd = \"/srv/ev/up\"\n\n");
    }
    // Starts from an emptied directory, so rows of an earlier call are gone and only the given
    // stanzas remain. The classes must be made before vyradd can fill them. A failed assertion
    // here leaves only this helper, not the test that called it.
    void load_active(const std::string &stanzas) {
        fs::remove_all(CL_ACTIVE_VYRDIR);
        fs::create_directories(CL_ACTIVE_VYRDIR);
        auto m = evharness::run_shell(std::string("'") + evharness::mkclasses_program() + "' " CL_ACTIVE_VYRDIR
                                      " >/dev/null");
        ASSERT_EQ(m.status, 0) << m.err;
        if (stanzas.empty()) return;
        write_file("/root/active.stanza", stanzas);
        auto a = evharness::run_shell(std::string("'") + evharness::vyradd_program() + "' /root/active.stanza",
                                      {"VYRDIR=" CL_ACTIVE_VYRDIR});
        ASSERT_EQ(a.status, 0) << a.err;
        fs::remove("/root/active.stanza");
    }
    // Runs the program to its end and returns its result, so a peer or receiver has to be set up
    // before the call. With no arguments it is server mode.
    evharness::Outcome run(const std::string &args = "") {
        return evharness::run_shell(std::string("'") + REPAIR_EXEC_BIN + "' " + args);
    }
};

// One message of the conversation and what the manager must see.
struct Row {
    const char *what;
    std::string name, args, env;
    bool split = false;  // written in two parts 200 ms apart
    int code;
    std::string report;
    // Looks at what the command left behind. It runs after the whole conversation is over, so each
    // row needs a place of its own to write to.
    std::function<void()> check = {};
};

TEST_F(RepairExec, ConversationRunsEachMessageAndReportsItsCode) {
    const std::string env = kBel + "A=1" + kBel;
    const std::string longWord(1980, 'x');
    const std::string longArgs = "-c 'echo " + longWord + " > /srv/ev/long'";
    const std::vector<Row> rows = {
        {"an event runs through the event caller with the message's environment", "node_up", "a b",
         kBel + "VYRDIR=" CL_DEFAULT_VYRDIR + kBel + "EVENT_TAG=x" + kBel, false, 5, "node_up a b",
         [] { EXPECT_EQ(read_file("/srv/ev/out"), "a b x\n"); }},
        {"an absolute command runs in exactly the message's environment, first entry of a name wins",
         "/usr/bin/env", "", kBel + "A=1" + kBel + "A=2" + kBel + "B=3" + kBel, false, 0, "/usr/bin/env",
         [] {
             // All commands of the conversation write to this one log, so only its last two lines
             // belong to this row; the later rows print nothing to it.
             std::string t = read_file(kEventLog);
             // The shell itself exports PWD; nothing else but the message's.
             std::vector<std::string> lines;
             std::stringstream in(t);
             for (std::string l; std::getline(in, l);)
                 if (l.rfind("PWD=", 0) != 0) lines.push_back(l);
             ASSERT_GE(lines.size(), 2u);
             std::vector<std::string> last(lines.end() - 2, lines.end());
             // The order in which env prints its entries is not part of the promise, so the lines
             // are sorted. A=1 without A=2 shows that the first entry won.
             std::sort(last.begin(), last.end());
             EXPECT_EQ(last, (std::vector<std::string>{"A=1", "B=3"})) << t;
             // The variable is set only for the runner itself, further down, and must not reach a
             // command.
             EXPECT_EQ(t.find("REPAIR_SECRET_OF_RUNNER"), std::string::npos) << t;
         }},
        {"an exit code", "/bin/sh", "-c 'exit 7'", env, false, 7, "/bin/sh -c 'exit 7'"},
        {"a command killed by a signal is a failure, as a shell reports it", "/bin/kill", "-KILL $$", env, false,
         137, "/bin/kill -KILL $$"},
        {"a message written in two parts runs once, whole", "/bin/sh", "-c 'echo once >> /srv/ev/split'", env,
         true, 0, "/bin/sh -c 'echo once >> /srv/ev/split'",
         [] { EXPECT_EQ(read_file("/srv/ev/split"), "once\n"); }},
        {"a long command runs whole; the report carries its first 1023 characters", "/bin/sh", longArgs, env, false,
         0, ("/bin/sh " + longArgs).substr(0, 1023),
         [&] { EXPECT_EQ(read_file("/srv/ev/long"), longWord + "\n"); }},
    };
    // The first thing on the connection is the ready message, so the manager's side reads that
    // before it sends anything.
    std::vector<Step> script = {{Step::Expect, {}, sizeof(orvexrdCtrlMsg)}};
    for (const Row &r : rows) {
        sim::Bytes m = command_message(r.name, r.args, r.env);
        if (r.split) {
            // Cut at 5000 bytes with a pause of 200 ms, far below the runner's limit of 10000 ms,
            // so the first read comes up short and has to be completed.
            script.push_back({Step::Send, sim::Bytes(m.begin(), m.begin() + 5000), 0});
            script.push_back({Step::Pause, {}, 200});
            script.push_back({Step::Send, sim::Bytes(m.begin() + 5000, m.end()), 0});
        } else {
            script.push_back({Step::Send, m, 0});
        }
        // The report is awaited before the next message goes out, which keeps sending and
        // answering in step.
        script.push_back({Step::Expect, {}, sizeof(orvexrdCtrlMsg)});
    }
    script.push_back({Step::Send, command_message(ORVEXRD_REPAIR_EXEC_SHUTDOWN_STRING, "", ""), 0});
    script.push_back({Step::Expect, {}, 1});  // nothing comes: the runner leaves

    // The runner tries to connect only once, so the peer has to listen before the runner starts.
    sim::StreamPeer peer(CL_ORVEXRD_STAT_SOCKET);
    ASSERT_TRUE(peer.ok()) << peer.error();
    peer.set_script(script);
    evharness::Outcome o = evharness::run_shell(std::string("'") + REPAIR_EXEC_BIN + "'",
                                                {"REPAIR_SECRET_OF_RUNNER=1"});
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(peer.wait_connections_done(1, 10s));
    auto t = peer.transcripts();
    ASSERT_EQ(t.size(), 1u);
    // The ready message plus one report for each row; a row run twice or a report after the
    // shutdown would change the count.
    ASSERT_EQ(t[0].size(), rows.size() + 1) << "one report a message, none after the shutdown";
    orvexrdCtrlMsg ready = as_ctrl(t[0][0]);
    EXPECT_EQ(ready.Id, RP_InfoMsg);
    EXPECT_GT(ready.ExitStatus, 0);
    EXPECT_STREQ(ready.RecoveryCmd, ORVEXRD_REPAIR_EXEC_READY_STRING);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        // Index 0 is the ready message, so the report of row i is at i + 1.
        orvexrdCtrlMsg r = as_ctrl(t[0][i + 1]);
        EXPECT_EQ(r.Id, RP_ExitStatus);
        EXPECT_EQ(r.ExitStatus, rows[i].code);
        EXPECT_EQ(std::string(r.RecoveryCmd), rows[i].report);
        if (rows[i].check) rows[i].check();
    }
    // The debug log holds the start and the arguments.
    std::string dbg = read_file(kDebugLog);
    EXPECT_NE(dbg.find("ROVT "), std::string::npos);
    EXPECT_NE(dbg.find("Dump of command line args:\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(CL_ORVEXRD_STAT_SOCKET)) << "the path connected to is removed at exit";
}

TEST_F(RepairExec, EnvironmentWithoutAnEntryEndsTheRunnerBeforeTheCommand) {
    sim::StreamPeer peer(CL_ORVEXRD_STAT_SOCKET);
    ASSERT_TRUE(peer.ok());
    peer.set_script({{Step::Expect, {}, sizeof(orvexrdCtrlMsg)},
                     {Step::Send, command_message("/bin/touch", "/srv/ev/ran", kBel + "no entry" + kBel), 0},
                     {Step::Expect, {}, sizeof(orvexrdCtrlMsg)}});
    evharness::Outcome o = run();
    EXPECT_EQ(o.status, 255);
    EXPECT_FALSE(fs::exists("/srv/ev/ran"));
    EXPECT_NE(read_file(kDebugLog).find("User specified environment failed to load"), std::string::npos);
}

TEST_F(RepairExec, MessageThatNeverCompletesIsAFailedRead) {
    sim::StreamPeer peer(CL_ORVEXRD_STAT_SOCKET);
    ASSERT_TRUE(peer.ok());
    // A valid command with a valid environment, so only the missing bytes can be what stops it
    // from running.
    sim::Bytes m = command_message("/bin/touch", "/srv/ev/ran", kBel + "A=1" + kBel);
    peer.set_script({{Step::Expect, {}, sizeof(orvexrdCtrlMsg)},
                     {Step::Send, sim::Bytes(m.begin(), m.begin() + 100), 0},
                     {Step::Pause, {}, 12000}});
    evharness::Outcome o = run();
    EXPECT_EQ(o.status, 255);
    EXPECT_FALSE(fs::exists("/srv/ev/ran"));
    EXPECT_NE(read_file(kDebugLog).find("read_from_socket() failed"), std::string::npos);
}

TEST_F(RepairExec, NoManagerEndsWith255) {
    // Nobody listens on the runner socket, so connect fails and the runner leaves before it sends
    // anything.
    evharness::Outcome o = run();
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(read_file(kDebugLog).find("connect() failed with errno"), std::string::npos);
}

// One-command mode: the port code picks the receiver and the ids.
TEST_F(RepairExec, OneCommandModeReportsStartAndEndByDatagram) {
    // start_id and end_id are the ids of the first and the second datagram. code is checked twice,
    // in the end report and as the runner's own exit status.
    struct Case {
        const char *what;
        std::string sport, socket, command;
        int start_id, end_id, code;
    } cases[] = {
        {"the manager", "1000", CL_ORVEXRD_STAT_SOCKET, "/bin/sh -c 'exit 3'", RP_InfoMsg, RP_ExitStatus, 3},
        {"the verb channel", "5", CL_VTAPI_EVENT_SOCKET, "/bin/sh -c 'exit 3'", RP_VtInfoMsg, RP_VtExitStatus, 3},
        {"killed by a signal", "1000", CL_ORVEXRD_STAT_SOCKET, "/bin/sh -c 'kill -KILL $$'", RP_InfoMsg,
         RP_ExitStatus, 137},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, since the socket depends on the port code; the first and third
        // case use the same path one after the other.
        sim::DatagramReceiver rx(c.socket);
        ASSERT_TRUE(rx.ok()) << rx.error();
        // The command is quoted to stay one argument. printf turns \007 into the BEL around the
        // entry, as the shell line itself would not.
        evharness::Outcome o = run("-sport " + c.sport + " -command " + shell_quoted(c.command) +
                                   " -script_id s1 -command_id c42 -result_node node1 -environment \"$(printf "
                                   "'\\007A=1\\007')\"");
        EXPECT_EQ(o.status, c.code) << o.err;
        // Datagrams count from 0: the start report first, then the end report.
        auto start = rx.wait(0, 5s);
        auto end = rx.wait(1, 5s);
        ASSERT_TRUE(start && end);
        ASSERT_EQ(start->size(), sizeof(orvexrdCtrlMsg));
        orvexrdCtrlMsg s = as_ctrl(*start), e = as_ctrl(*end);
        EXPECT_EQ(s.Id, c.start_id);
        EXPECT_GT(s.ExitStatus, 0);
        EXPECT_EQ(std::string(s.RecoveryCmd), c.command);
        EXPECT_EQ(e.Id, c.end_id);
        EXPECT_EQ(e.ExitStatus, c.code);
        // The end report names the command by its id, while the start report carried its text.
        EXPECT_STREQ(e.RecoveryCmd, "c42");
        EXPECT_EQ(tmp_leftovers(), std::vector<std::string>{});
    }
    // Leaves out both -command_id and -environment, yet the message counts one missing argument:
    // the environment is optional.
    evharness::Outcome o = run("-sport 1000 -command /bin/true -script_id s1 -result_node node1");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("*** ERROR:  1 arguements not set"), std::string::npos) << o.err;
}

// The fallback event log in "/tmp" is never written through a link.
TEST_F(RepairExec, LinkAtTheFallbackEventLogIsRefused) {
    // Without the row the runner's lookup finds nothing and the event log falls back to
    // CL_EVENT_LOG_FALLBACK, where the link is waiting.
    load_active(logs_row(REPAIR_EXEC_DEBUG_LOG));  // no "orvex.out" row
    write_file("/var/orvex/target", "keep\n");
    fs::remove(CL_EVENT_LOG_FALLBACK);
    fs::create_symlink("/var/orvex/target", CL_EVENT_LOG_FALLBACK);
    sim::DatagramReceiver rx(CL_ORVEXRD_STAT_SOCKET);
    ASSERT_TRUE(rx.ok());
    // The command prints, makes a file and exits with 4, so the test can tell a refused log from a
    // command that did not run: the output is lost, but the file and the code are there.
    evharness::Outcome o = run("-sport 1000 -command \"/bin/sh -c 'echo leak; touch /srv/ev/ran; exit 4'\" "
                               "-script_id s -command_id c -result_node n -environment \"$(printf '\\007A=1\\007')\"");
    EXPECT_EQ(o.status, 4);
    EXPECT_TRUE(fs::exists("/srv/ev/ran"));
    EXPECT_EQ(read_file("/var/orvex/target"), "keep\n");
    auto end = rx.wait(1, 5s);
    ASSERT_TRUE(end);
    EXPECT_EQ(as_ctrl(*end).ExitStatus, 4);
}

// A new event log is not world-writable, whatever mask the manager left.
TEST_F(RepairExec, NewEventLogIsNotWorldWritable) {
    load_active(logs_row(REPAIR_EXEC_DEBUG_LOG));
    // The file must be gone first, because only a newly created one shows which mode the runner
    // gives it.
    fs::remove(CL_EVENT_LOG_FALLBACK);
    sim::DatagramReceiver rx(CL_ORVEXRD_STAT_SOCKET);
    ASSERT_TRUE(rx.ok());
    // A umask of 000 removes no permission bits, so the 0644 expected below has to come from the
    // runner itself.
    evharness::Outcome o = evharness::run_shell(
        std::string("umask 000; '") + REPAIR_EXEC_BIN +
        "' -sport 1000 -command \"/bin/echo hello\" -script_id s -command_id c "
        "-result_node n -environment \"$(printf '\\007A=1\\007')\"");
    EXPECT_EQ(o.status, 0) << o.err;
    struct stat st;
    ASSERT_EQ(stat(CL_EVENT_LOG_FALLBACK, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(read_file(CL_EVENT_LOG_FALLBACK), "hello\n");
}

TEST_F(RepairExec, DebugLogWithoutItsRowGoesToTheDefaultAfterBothTexts) {
    // Only the event log has a row now, so the lookup for the debug log fails and both texts must
    // appear on standard error.
    load_active(logs_row(CL_EVENT_LOG_NAME));
    evharness::Outcome o = run();  // no manager: the log is still made
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.err.find("\nERROR: The log file entry for " REPAIR_EXEC_DEBUG_LOG
                         " could not be found in VYR ORVEXlogs\n\nWARNING: Cluster manager daemon will use file " +
                         kDebugLog + " for logging\n"),
              std::string::npos)
        << o.err;
    // The default lies where the row would have placed the log, and the start text shows that it
    // was really written there.
    EXPECT_NE(read_file(kDebugLog).find("ROVT"), std::string::npos);
}

}  // namespace
