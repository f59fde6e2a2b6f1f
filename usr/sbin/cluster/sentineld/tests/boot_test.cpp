// sentinel_boot on a sandboxed node: ORVEXmonitor rows in /etc/kw/objrepos
// (loaded with vyradd), the real daemon, real sleepers and method scripts.
// One table: each row its monitors, command line and application timeline,
// and the verdict, its timing and what the monitors did.
#include "monitor_fixture.h"

namespace {

using namespace montest;

const std::string kRecord = "/var/orvex/record";
const std::string kBoot = "/usr/kw/sbin/cluster/utilities/sentinel_boot";

using Attrs = std::vector<std::pair<std::string, std::string>>;
struct Mon {
    std::string name;
    Attrs attrs;
};

Mon process_mon(const std::string &name, const char *invocation, const char *stabilization = "10") {
    Attrs a = {{"RESOURCE_TO_MONITOR", "app1"}, {"MONITOR_TYPE", "process"}, {"PROCESSES", "sntl_a"},
               {"PROCESS_OWNER", "nobody"},     {"INSTANCE_COUNT", "1"},    {"INVOCATION", invocation}};
    if (stabilization != nullptr) a.push_back({"STABILIZATION_INTERVAL", stabilization});
    return {name, a};
}

Mon custom_mon(const std::string &name, const std::string &method, const char *invocation,
               const char *stabilization = "10") {
    Attrs a = {{"RESOURCE_TO_MONITOR", "app1"}, {"MONITOR_TYPE", "user"}, {"MONITOR_METHOD", method},
               {"MONITOR_INTERVAL", "5"},       {"INVOCATION", invocation}};
    if (stabilization != nullptr) a.push_back({"STABILIZATION_INTERVAL", stabilization});
    return {name, a};
}

struct Case {
    const char *name;
    std::vector<Mon> monitors;
    std::vector<std::string> args;
    int sleeper_from_ms;       // sntl_a starts then (-1: never, 0: before)
    int expected;
    int min_ms, max_ms;        // the verdict's time
    std::vector<std::string> stderr_has = {};
    std::optional<std::string> record = {};  // what printvar.sh wrote ("": nothing)
    Env env = {};
    bool owned_checked = false;
};

const std::string kPrintvar = std::string(kMethodDir) + "/printvar.sh " + kRecord;

const std::string kMon1Dump =
    "\tapplication = [app1]\n"
    "\tmonitor_name = [mon1]\n"
    "\tresourceGroup = [NULL]\n"
    "\tMONITOR_TYPE = [process]\n"
    "\tPROCESSES = [sntl_a]\n"
    "\tPROCESS_OWNER = [nobody]\n"
    "\tMONITOR_METHOD = [NULL]\n"
    "\tINSTANCE_COUNT = [1]\n"
    "\tMONITOR_INTERVAL = [NULL]\n"
    "\tHUNG_MONITOR_SIGNAL = [9]\n"
    "\tSTABILIZATION_INTERVAL = [10]\n"
    "\tINVOCATION = [startup]\n"
    "\n";

// The ceiling of a verdict that must come before the monitors' 10 s of
// stabilization pass: on a loaded machine the first checks may find the
// monitors still at work, and a later check gives the same verdict.  The
// floors are what the cases time (a stabilization waited for, an
// application that starts late); a stabilization waited for in full ends
// within twice its time.
constexpr int kSoon = 9500;

std::vector<Case> cases() {
    const Mon mon1 = process_mon("mon1", "startup");
    return {
        {"running_at_first_check", {mon1}, {"-s", "app1"}, 0, 0, 900, kSoon, {kMon1Dump}},
        {"absent_until_stabilization_passes", {mon1}, {"-s", "app1"}, -1, 1, 9500, 20000},
        {"application_starts_3s_in", {mon1}, {"-s", "app1"}, 3000, 0, 3000, kSoon},
        {"custom_method_not_executable", {custom_mon("mon1", "/usr/local/bin/nosuch", "startup")}, {"-s", "app1"},
         -1, 1, 900, kSoon},
        {"no_stabilization_time", {process_mon("mon1", "startup", nullptr)}, {"-s", "app1"}, -1, 1, 0, kSoon,
         {"\ttSTABILIZATION_INTERVAL = [NULL]\n"}},
        {"t_option_sets_stabilization", {process_mon("mon1", "startup", nullptr)}, {"-t", "2", "-s", "app1"}, -1, 1,
         1900, kSoon, {"\tSTABILIZATION_INTERVAL = [2]\n"}},
        {"longrunning_only_starts_nothing", {custom_mon("mon1", kPrintvar, "longrunning")}, {"-s", "app1"}, -1, 0, 0,
         kSoon, {}, ""},
        {"servers_from_applications", {mon1}, {}, 0, 0, 900, kSoon, {}, {}, {{"APPLICATIONS", "nosuch:app1"}}},
        {"one_monitor_mode_picks_both_custom",
         {process_mon("mon1", "startup"), custom_mon("mon2", kPrintvar, "both")}, {"-a", "-s", "app1"}, -1, 0, 0,
         kSoon,
         {"Application monitor [mon2] exited with code (0)\n",
          "Application monitor[mon2] exited with code (0) - returning success\n"},
         "unset\n"},
        {"one_monitor_mode_process_absent", {mon1}, {"-a", "-s", "app1"}, -1, 1, 0, kSoon,
         {"Application monitor[mon1] with pid "}},
        {"one_monitor_mode_no_monitor", {mon1}, {"-a", "-s", "app2"}, -1, 1, 0, kSoon},
        {"one_monitor_mode_two_servers", {mon1}, {"-a", "-s", "app1:app2"}, -1, 0, 0, kSoon},
        {"partition_text_is_no_shell", {mon1}, {"-w", "wp1;touch /root/owned", "-s", "app1"}, 0, 0, 900, kSoon,
         {"\tapplication = [/usr/kw/sbin/cluster/zeda/zeda_invoke wp1;touch /root/owned app1]\n"}, {}, {}, true},
        {"server_text_is_no_shell", {mon1}, {"-s", "app1;touch /root/owned"}, 0, 0, 0, kSoon, {}, {}, {}, true},
        {"server_name_is_one_quoted_value", {mon1, custom_mon("mon2", kPrintvar, "startup")},
         {"-s", "nosuch OR name = RESOURCE_TO_MONITOR"}, -1, 0, 0, kSoon, {}, ""},
        {"each_monitor_gets_only_its_own_values", {mon1, custom_mon("mon2", kPrintvar, "startup")}, {"-s", "app1"},
         0, 0, 900, kSoon, {}, "unset\n"},
        {"no_servers", {mon1}, {}, -1, 250, 0, kSoon, {"sentinel_boot: ERROR: No environment for APPLICATIONS servers\n"}},
        {"empty_server_list", {mon1}, {"-s", ":"}, -1, 0, 0, kSoon,
         {"sentinel_boot: ERROR: No application servers to monitor.... return\n"}},
        {"unknown_option", {mon1}, {"-x"}, -1, 241, 0, kSoon, {"sentinel_boot:ERROR: Invalid CommandLine argument (x)\n"}},
        // A monitor stored by another writer with terminal controls and a
        // line end in its name and values: the dump shows them escaped (a
        // tab stays), and no value writes a line of its own.
        {"stored_values_escaped",
         {{"mon1\x1b[2J\x1b]0;t\x07\xc2\x9b\nforged",
           {{"RESOURCE_TO_MONITOR", "app1"}, {"MONITOR_TYPE", "process"}, {"PROCESSES", "sntl_a"},
            {"PROCESS_OWNER", "nobody"}, {"INSTANCE_COUNT", "1"}, {"INVOCATION", "startup"},
            {"STABILIZATION_INTERVAL", "10"}, {"MONITOR_METHOD", "/bin/true\t\x1b]0;t\x07\nforged"}}}},
         {"-s", "app1"}, 0, 0, 900, kSoon,
         {"\tmonitor_name = [mon1\\x1b[2J\\x1b]0;t\\x07\\xc2\\x9b\\nforged]\n",
          "\tMONITOR_METHOD = [/bin/true\t\\x1b]0;t\\x07\\nforged]\n"}},
        {"database_unreadable", {mon1}, {"-o", "/nonexistent", "-s", "app1"}, -1, 251, 0, kSoon,
         {"sentinel_boot: ERROR: Failed to read VYR. Criteria [value = 'app1' AND name = 'RESOURCE_TO_MONITOR']\n"}},
    };
}

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string quoted(const std::string &v) {
    std::string out = "\"";
    for (char ch : v) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

class BootTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        prepare_node();
        install_program(SENTINEL_BOOT_BIN, kBoot);
        fs::remove("/root/owned");
        Spawn mk;
        mk.argv = {VYR_MKCLASSES_BIN, CL_DEFAULT_VYRDIR};
        mk.env = base_env();
        ASSERT_EQ(spawn(mk).exit_code(10000), 0);
    }

    void load(const std::vector<Mon> &monitors) {
        std::string text;
        for (const Mon &m : monitors)
            for (auto &[name, value] : m.attrs)
                text += "ORVEXmonitor:\n\tmonitor = " + quoted(m.name) + "\n\tname = " + quoted(name) +
                        "\n\tvalue = " + quoted(value) + "\n\ttype = \"\"\n\n";
        write_file("/var/orvex/monitors.stanza", text);
        Spawn add;
        add.argv = {VYRADD_BIN, "/var/orvex/monitors.stanza"};
        add.env = base_env();
        add.env["VYRDIR"] = CL_DEFAULT_VYRDIR;
        add.err = "/var/orvex/vyradd.err";
        ASSERT_EQ(spawn(add).exit_code(10000), 0) << read_file(add.err);
    }
};

TEST_P(BootTest, Verdict) {
    const Case &c = GetParam();
    load(c.monitors);
    Child sleeper;
    if (c.sleeper_from_ms == 0) sleeper = start_sleeper(kSleeperA);

    Spawn s;
    s.argv = {kBoot};
    s.argv.insert(s.argv.end(), c.args.begin(), c.args.end());
    s.env = base_env();
    for (auto &[k, v] : c.env) s.env[k] = v;
    s.err = "/var/orvex/boot.err";
    const auto t0 = std::chrono::steady_clock::now();
    Child boot = spawn(s);
    if (c.sleeper_from_ms > 0) {
        ASSERT_FALSE(boot.wait(c.sleeper_from_ms)) << read_file(s.err);
        sleeper = start_sleeper(kSleeperA);
    }
    const int code = boot.exit_code(c.max_ms + 2000);
    const long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    const std::string err = read_file(s.err);
    EXPECT_EQ(code, c.expected) << err;
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LE(ms, c.max_ms);
    for (const std::string &text : c.stderr_has) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
    // What must not have happened is looked for once everything the run
    // started has ended: a shell or monitor started by it would have done
    // its work by then.
    if (c.owned_checked || (c.record && c.record->empty())) {
        ASSERT_TRUE(descendants_ended()) << "a process the run started is still running";
    }
    if (c.record) {
        // A monitor started near the end may still be writing.
        for (int i = 0; i < 50 && !c.record->empty() && read_file(kRecord) != *c.record; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (c.record->empty()) {
            EXPECT_FALSE(fs::exists(kRecord)) << "a monitor ran";
        } else {
            EXPECT_EQ(read_file(kRecord), *c.record);
        }
    }
    if (c.owned_checked) {
        EXPECT_FALSE(fs::exists("/root/owned"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BootTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
