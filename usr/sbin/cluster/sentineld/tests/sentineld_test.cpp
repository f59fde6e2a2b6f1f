// sentineld as a program on a sandboxed node: real sleepers to count, real
// method scripts, real signals.  One table of cases: each row its
// environment, command line and what happens while it runs, and the
// expected exit code and log lines.
#include "monitor_fixture.h"

namespace {

using namespace montest;

// The name is built from the server argument and the resource group, so it fits rows that pass
// app1 and leave the group at rg1.
const std::string kLog = "/var/orvex/log/sentineld.app1.rg1.log";
// Written before the server name is known.
const std::string kNoServerLog = "/var/orvex/log/sentineld.no_server.rg1.log";
const std::string kRecord = "/var/orvex/record";  // written by method scripts

// Each step except None first requires the daemon to be still running after its delay, so an early
// exit fails the row before any signal or kill is sent.
enum class Step {
    None,           // just wait for the verdict
    KillB,          // runs on after 1.5 s; then sntl_b is killed
    KillA,          // the same with sntl_a
    KillBNoReap,    // as KillB, but sntl_b stays a zombie until the end
    Sigusr1,        // after 1 s
    SigintThenKillA,  // SIGINT at 1 s changes nothing; then sntl_a is killed
    Sigint,         // SIGINT at 1.5 s
};

struct Case {
    const char *name;
    Env env;                          // besides PATH and RESOURCE_GROUP=rg1
    std::vector<std::string> args;    // after the program's path
    std::vector<const char *> sleepers;
    Step step;
    int expected;
    // For None the time runs from just after the daemon's start, as there is no step to wait for.
    int within_ms;                    // after the step
    std::vector<std::string> log_has = {};  // texts the daemon log holds
    std::string record = {};       // what the methods recorded ("": nothing checked)
    std::string stderr_text = {};  // "": not checked
    std::string log_file = kLog;   // the daemon log
};

// One instance of each name is enough here; a row that needs more overwrites INSTANCE_COUNT, as
// too_few_instances does with 2.
Env process_env(const char *processes, const char *owner = "nobody") {
    return {{"MONITOR_TYPE", "process"}, {"PROCESSES", processes}, {"PROCESS_OWNER", owner},
            {"INSTANCE_COUNT", "1"}};
}

// The hung-method and SIGINT rows shorten the interval to 1 so that they end within their time
// limits.
Env user_env(const std::string &method, const char *interval = "10", const char *signal = nullptr) {
    Env e{{"MONITOR_TYPE", "user"}, {"MONITOR_METHOD", method}, {"MONITOR_INTERVAL", interval}};
    // Without a signal the variable stays out of the environment altogether, rather than being set
    // to an empty text.
    if (signal != nullptr) e["HUNG_MONITOR_SIGNAL"] = signal;
    return e;
}

const std::string kUsage =
    "sentineld: Invalid argument.\n Usage: sentineld [-o] [-k -s Server Name] | ServerName\n";

// The expected codes tell the outcomes apart. In process mode 18 means a process is absent or has
// too few instances, 17 that the command-mode check found it, and 16 that SIGUSR1 arrived. In user
// mode 0 is success, 2 a method that reported failure, 11 one that could not be executed, and 12
// one that did not return or was killed. Configuration errors give 15 and usage errors 14.
std::vector<Case> cases() {
    // Method rows name scripts in this directory, with their arguments in the same string. The
    // daemon splits that string at runs of blanks: in method_words_exact the text " a  b " after
    // the record path yields exactly two words, [a] and [b], with no empty one between them.
    const std::string m = kMethodDir;
    // With -k only the first name in PROCESSES counts: "sntl_a sntl_b" gives 17 while just sntl_a
    // runs, and the reverse order gives 18. The rows with shell text expect 18 because the whole
    // text is taken as an owner or a process name that nothing matches.
    return {
        {"both_running_then_b_killed", process_env("sntl_a sntl_b"), {"app1"}, {"sntl_a", "sntl_b"},
         Step::KillB, 18, 2000,
         {"read_config: PROCESSES=\"sntl_a sntl_b\"\n", "read_config: PROCESS_OWNER=\"nobody\"\n",
          "read_config: INSTANCE_COUNT=1.\n", "sentineld exiting with code=18.\n"}},
        {"zombie_is_not_running", process_env("sntl_a sntl_b"), {"app1"}, {"sntl_a", "sntl_b"},
         Step::KillBNoReap, 18, 2000, {}},
        {"command_mode_checks_first_name_only", process_env("sntl_a sntl_b"), {"-k", "-s", "app1"}, {"sntl_a"},
         Step::None, 17, 3000, {"sentineld exiting with code=17.\n"}},
        {"command_mode_first_name_absent", process_env("sntl_b sntl_a"), {"-k", "-s", "app1"}, {"sntl_a"},
         Step::None, 18, 3000, {}},
        {"unknown_owner", process_env("sntl_a", "nosuchuser"), {"app1"}, {"sntl_a"}, Step::None, 18, 2000, {}},
        {"owner_with_shell_text_runs_nothing", process_env("sntl_a", "nobody;touch /root/owned"), {"app1"},
         {"sntl_a"}, Step::None, 18, 2000, {}},
        {"name_with_shell_text_runs_nothing", process_env("sntl_a;touch${IFS}/root/owned"), {"-k", "-s", "app1"},
         {"sntl_a"}, Step::None, 18, 2000, {}},
        {"twenty_character_name_counted", process_env(kSleeperLong), {"-k", "-s", "app1"}, {kSleeperLong},
         Step::None, 17, 3000, {}},
        {"too_few_instances", [] { auto e = process_env("sntl_a"); e["INSTANCE_COUNT"] = "2"; return e; }(),
         {"-k", "-s", "app1"}, {"sntl_a"}, Step::None, 18, 3000, {}},
        {"sigusr1", process_env("sntl_a"), {"app1"}, {"sntl_a"}, Step::Sigusr1, 16, 2000,
         {"monitor_with_VKD: Received SIGUSR1.\n", "sentineld exiting with code=16.\n"}},
        {"sigint_ignored_in_process_mode", process_env("sntl_a"), {"app1"}, {"sntl_a"}, Step::SigintThenKillA, 18,
         2000, {}},
        {"method_exit_0_command_mode", user_env(m + "/exit_with.sh 0"), {"-k", "-s", "app1"}, {}, Step::None, 0,
         3000, {"read_config: MONITOR_METHOD=\"" + m + "/exit_with.sh 0\"\n", "sentineld exiting with code=0.\n"}},
        {"method_exit_1", user_env(m + "/exit_with.sh 1"), {"-k", "-s", "app1"}, {}, Step::None, 2, 3000,
         {"monitor_by_polling: The monitor method reported a failed application.  Return=1.\n"}},
        {"method_exit_1_continuous", user_env(m + "/exit_with.sh 1"), {"app1"}, {}, Step::None, 2, 3000, {}},
        {"method_exit_253", user_env(m + "/exit_with.sh 253"), {"-k", "-s", "app1"}, {}, Step::None, 12, 3000,
         {"monitor_by_polling: The monitor didn't return.\n"}},
        {"method_missing", user_env("/usr/local/bin/nosuch_method"), {"-k", "-s", "app1"}, {}, Step::None, 11,
         3000, {"run_monitor failed with rc=2\n", "monitor_by_polling: There was a problem exec()ing the monitor.\n"}},
        {"method_hung_gets_signal", user_env(m + "/hang.sh " + kRecord, "1", "15"), {"app1"}, {}, Step::None, 12,
         4000,
         {"read_config: HUNG_MONITOR_SIGNAL=15.\n",
          "monitor_by_polling: The monitor didn't return in a timely fashion and was killed.\n"},
         "TERM\n"},
        {"method_words_exact", user_env(m + "/args.sh " + kRecord + " a  b "), {"-k", "-s", "app1"}, {},
         Step::None, 0, 3000, {}, "2\n[a]\n[b]\n"},
        {"sigint_ends_custom_monitoring", user_env(m + "/exit_with.sh 0", "1"), {"app1"}, {}, Step::Sigint, 0, 3000,
         {"monitor_by_polling: Received signal to terminate while polling.\n", "sentineld exiting with code=0.\n"}},
        {"type_file_is_configuration_error", {{"MONITOR_TYPE", "file"}}, {"app1"}, {}, Step::None, 15, 2000,
         {"read_config: Could not read the configuration... return error\n",
          "sentineld: Exiting due to problems reading the VYR.\n", "sentineld exiting with code=15.\n"}},
        {"type_missing_is_configuration_error", {}, {"app1"}, {}, Step::None, 15, 2000,
         {"read_config: MONITOR_TYPE=\"invalid\"\n"}},
        {"two_plain_arguments", process_env("sntl_a"), {"app1", "app2"}, {}, Step::None, 14, 2000, {},
         "", kUsage, kNoServerLog},
        {"k_without_s", process_env("sntl_a"), {"-k", "app1"}, {}, Step::None, 14, 2000, {}, "", kUsage, kNoServerLog},
        {"unknown_option", process_env("sntl_a"), {"-x", "app1"}, {}, Step::None, 14, 2000, {}, "", kUsage, kNoServerLog},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// otherwise a failure would print the parameter as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class SentineldTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        prepare_node();
        // Verdict checks after every row that this file is absent, so one left by an earlier run
        // would fail them all.
        fs::remove("/root/owned");
    }
};

// The sleepers start before the daemon, so its first check can already find them. The row's step
// then runs, the exit code is awaited, and only after that are the log, record and stderr files
// read, when the daemon has finished writing them.
TEST_P(SentineldTest, Verdict) {
    const Case &c = GetParam();
    std::vector<Child> sleepers;
    // Holds indexes rather than pointers, because push_back may move the Child objects when the
    // vector grows.
    std::map<std::string, size_t> by_name;
    for (const char *name : c.sleepers) {
        by_name[name] = sleepers.size();
        sleepers.push_back(start_sleeper(name));
    }
    Spawn s;
    s.argv = {CL_SENTINELD_PROG};
    s.argv.insert(s.argv.end(), c.args.begin(), c.args.end());
    s.env = base_env();
    s.env["RESOURCE_GROUP"] = "rg1";
    // The row's variables go in last, so a row can replace the base environment or the resource
    // group.
    for (auto &[k, v] : c.env) s.env[k] = v;
    s.err = "/var/orvex/sentineld.err";
    Child d = spawn(s);

    switch (c.step) {
    case Step::None:
        break;
    case Step::KillB:
    case Step::KillA:
        // wait() returns true once the daemon has ended, so false means that it was still
        // monitoring after 1.5 s.
        ASSERT_FALSE(d.wait(1500)) << "ended while every process ran";
        // Unlike the plain kill() of the next case, reset() also reaps the sleeper, so its /proc
        // entry is gone.
        sleepers[by_name[c.step == Step::KillB ? "sntl_b" : "sntl_a"]].reset();
        break;
    case Step::KillBNoReap:
        ASSERT_FALSE(d.wait(1500));
        // The signal goes straight to the pid and nobody collects the exit status. The sleeper
        // stays in /proc as a zombie with its old name, and the daemon must still treat it as not
        // running.
        kill(sleepers[by_name["sntl_b"]].pid(), SIGKILL);
        break;
    case Step::Sigusr1:
        ASSERT_FALSE(d.wait(1000));
        d.signal(SIGUSR1);
        break;
    case Step::SigintThenKillA:
        ASSERT_FALSE(d.wait(1000));
        d.signal(SIGINT);
        // Process mode has to outlive SIGINT; the kill that follows shows that it is still
        // watching, since the verdict is then 18.
        ASSERT_FALSE(d.wait(1500)) << "SIGINT ended process monitoring";
        sleepers[by_name["sntl_a"]].reset();
        break;
    case Step::Sigint:
        ASSERT_FALSE(d.wait(1500));
        d.signal(SIGINT);
        break;
    }
    EXPECT_EQ(d.exit_code(c.within_ms), c.expected);

    const std::string log = read_file(c.log_file);
    // Checked for every row, even one with no log texts: the exit message must be the last line
    // and carry the code the process really returned. last_line() gives the line without its
    // newline, so one is added back.
    EXPECT_EQ(last_line(log) + "\n", "sentineld exiting with code=" + std::to_string(c.expected) + ".\n")
        << log;
    for (const std::string &text : c.log_has) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    if (!c.record.empty()) {
        EXPECT_EQ(read_file(kRecord), c.record);
    }
    if (!c.stderr_text.empty()) {
        EXPECT_EQ(read_file(s.err), c.stderr_text);
    }
    // Applies to all rows; the file would exist if an owner or process name had ever reached a
    // shell.
    EXPECT_FALSE(fs::exists("/root/owned"));
}

// The case name becomes the end of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SentineldTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A message written before the server name is known goes to the log named
// with "no_server"; the time zone of /etc/environment is taken.
TEST(SentineldLog, UsageBeforeServerGoesToNoServerLog) {
    prepare_node();
    Spawn s;
    // -k without -s is a usage error, and since no group is set either, the log name carries a
    // placeholder for both parts.
    s.argv = {CL_SENTINELD_PROG, "-k"};
    s.env = base_env();
    Child d = spawn(s);
    EXPECT_EQ(d.exit_code(2000), 14);
    // The whole file is compared, so the usage text must also reach the log, followed by the exit
    // line and nothing else.
    EXPECT_EQ(read_file("/var/orvex/log/sentineld.no_server.no_resource_group.log"),
              kUsage + "sentineld exiting with code=14.\n");
}

// The method's output goes to the monitor log, truncated at each run.
TEST(SentineldLog, MethodOutputFile) {
    prepare_node();
    // Writes to both streams, to show that stdout and stderr end up in one file in the order
    // written.
    write_file("/usr/local/bin/talk.sh", "#!/bin/sh\necho out; echo err >&2\n", 0755);
    Spawn s;
    s.argv = {CL_SENTINELD_PROG, "-k", "-s", "app1"};
    s.env = base_env();
    // With RESOURCE_GROUP not set, the group comes from GROUPNAME: both log names use g2, and the
    // log reports it as RESOURCE_GROUP.
    s.env["GROUPNAME"] = "g2";
    for (auto &[k, v] : user_env("/usr/local/bin/talk.sh")) s.env[k] = v;
    Child d = spawn(s);
    EXPECT_EQ(d.exit_code(3000), 0);
    EXPECT_EQ(read_file("/var/orvex/log/sentineld.app1.g2.monitor.log"), "out\nerr\n");
    EXPECT_NE(read_file("/var/orvex/log/sentineld.app1.g2.log").find("read_config: RESOURCE_GROUP=\"g2\"\n"),
              std::string::npos);
}

}  // namespace

namespace {

// The time zone comes from the first line of /etc/environment that is not a
// comment and holds "TZ=", trailing white space stripped; the method
// inherits it.
TEST(SentineldLog, TimeZoneFromEtcEnvironment) {
    prepare_node();
    // The first line is a comment and the second has no "TZ=", so the third wins despite its
    // leading blanks; its trailing blank and tab are dropped, and the fourth line is never used.
    write_file(CL_ETC_ENVIRONMENT, "# TZ=Commented/Out\nLANG=C\n  TZ=Europe/Paris \t\nTZ=Second/Line\n");
    // ${TZ-unset} writes "unset" only when the variable is missing, so a lost variable can be told
    // from an empty one.
    write_file("/usr/local/bin/tz.sh", "#!/bin/sh\necho \"${TZ-unset}\" > " + kRecord + "\n", 0755);
    Spawn s;
    s.argv = {CL_SENTINELD_PROG, "-k", "-s", "app1"};
    s.env = base_env();
    for (auto &[k, v] : user_env("/usr/local/bin/tz.sh")) s.env[k] = v;
    Child d = spawn(s);
    EXPECT_EQ(d.exit_code(3000), 0);
    EXPECT_EQ(read_file(kRecord), "Europe/Paris\n");
}

}  // namespace
