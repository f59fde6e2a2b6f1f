// sentineld_launch as the resource manager starts it, on a sandboxed node:
// the resource manager's report socket is the test double's datagram
// receiver, the daemon is the real sentineld watching real sleepers.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <cstring>

#include "monitor_fixture.h"
#include "orvexrd_msgs.h"
#include "pilotd_double.h"
#include "rmcomm.h"

namespace {

using namespace montest;

// The receiver's thread must exist before the PID namespace is entered (no
// thread can be made afterwards), so one receiver serves the process.
sim::DatagramReceiver *g_rm = nullptr;

class RmEnvironment : public testing::Environment {
public:
    void SetUp() override {
        fs::create_directories(fs::path(CL_CONDUCTORD_STAT_SOCKET).parent_path());
        g_rm = new sim::DatagramReceiver(CL_CONDUCTORD_STAT_SOCKET);
        ASSERT_TRUE(g_rm->ok()) << g_rm->error();
    }
};
[[maybe_unused]] testing::Environment *const g_env = testing::AddGlobalTestEnvironment(new RmEnvironment);

const char kBel = '\007';
const std::string kErr = "/var/orvex/log/sentineld_launch.err.12";
const std::string kOut = "/var/orvex/log/sentineld_launch.out.12";

std::string bel_env(std::initializer_list<const char *> entries) {
    std::string s(1, kBel);
    for (const char *e : entries) s += std::string(e) + kBel;
    return s;
}

const std::string kProcessEnv = bel_env({"MONITOR_TYPE=process", "PROCESSES=sntl_a", "PROCESS_OWNER=nobody",
                                         "RESOURCE_GROUP=rg1"});

monitorCtrlMsg as_msg(const sim::Bytes &b) {
    monitorCtrlMsg m;
    std::memset(&m, 0, sizeof m);
    if (b.size() == sizeof m) std::memcpy(&m, b.data(), sizeof m);
    return m;
}

enum class Step {
    None,        // the daemon ends by itself
    KillSleeper, // after the start report sntl_a is killed
    KillDaemon,  // after the start report the reported process gets SIGKILL
};

struct Case {
    const char *name;
    std::vector<std::string> args;  // after the program's path
    Env env = {};                   // besides PATH
    Step step = Step::None;
    int exit_status = 0;
    int reports = 2;                // datagrams expected
    int end_code = 0;               // in the end report
    std::string monitor_name = "app1";
    std::string stderr_has = {};
    bool close_stdin = false;
    bool no_receiver = false;
    bool no_log_dir = false;
    std::string daemon_log = {};    // a log the daemon must have written
};

std::vector<std::string> launch_args(const std::string &command, const std::string &env, const char *id = "12") {
    std::vector<std::string> a = {"-sport", "1000", "-command", command, "-script_id", "s1", "-command_id", id,
                                  "-result_node", "node1"};
    if (!env.empty()) a.insert(a.end(), {"-environment", env});
    return a;
}

const std::string kLong = "app1_with_a_rather_long_name_0123";  // with "-k -s ": 40 characters

std::vector<Case> cases() {
    Env inherited{{"MONITOR_TYPE", "process"}, {"PROCESSES", "sntl_a"}, {"PROCESS_OWNER", "nobody"},
                  {"RESOURCE_GROUP", "rg1"}};
    return {
        {"process_monitor_sleeper_killed", launch_args("app1", kProcessEnv), {}, Step::KillSleeper, 0, 2, 18},
        {"forty_character_command", launch_args("-k -s " + kLong, kProcessEnv), {}, Step::None, 0, 2, 17,
         ("-k -s " + kLong).substr(0, 32), {}, false, false, false,
         "/var/orvex/log/sentineld." + kLong + ".rg1.log"},
        {"daemon_killed_by_signal", launch_args("app1", kProcessEnv), {}, Step::KillDaemon, 0, 2, 137},
        {"environment_without_entry", launch_args("app1", "MONITOR_TYPE=process"), {}, Step::None, 252, 0},
        {"standard_input_closed", launch_args("-k -s app1", kProcessEnv), {}, Step::None, 0, 2, 17, "-k -s app1",
         {}, true},
        {"environment_inherited", launch_args("-k -s app1", ""), inherited, Step::None, 0, 2, 17, "-k -s app1"},
        {"required_option_missing",
         {"-sport", "1000", "-command", "app1", "-script_id", "s1", "-result_node", "node1"}, {}, Step::None, 1, 0,
         0, "", "*** ERROR:  1 arguements not set\n"},
        {"undeclared_option", [] { auto a = launch_args("app1", kProcessEnv); a.push_back("-bogus"); return a; }(),
         {}, Step::None, 1, 0},
        {"no_resource_manager", launch_args("-k -s app1", kProcessEnv), {}, Step::None, 3, 0, 0, "",
         ": SendCompath() error\n", false, true},
        {"log_cannot_be_opened", launch_args("-k -s app1", kProcessEnv), {}, Step::None, 255, 0, 0, "",
         "::couldn't open log file </var/orvex/log/sentineld_launch.err.12>\nlog file open: ", false, false, true},
    };
}

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The process of the namespace that runs the daemon: `pid` itself or a
// child of it (a shell that did not make way for it); -1 when none does.
pid_t daemon_process(pid_t pid) {
    auto runs = [](pid_t id) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(id) + "/exe", ec) == CL_SENTINELD_PROG;
    };
    if (runs(pid)) return pid;
    for (auto &[id, parent] : processes())
        if (parent == pid && runs(id)) return id;
    return -1;
}

bool daemon_runs(pid_t pid) { return daemon_process(pid) > 0; }

// Whether the daemon started for `pid` sleeps between two checks: it then
// has found what it watches running at least once (a failed check ends it
// instead).
bool daemon_sleeps(pid_t pid) {
    const pid_t d = daemon_process(pid);
    long number = -1;  // the call it is blocked in; a running process reads as none
    if (d > 0) std::ifstream("/proc/" + std::to_string(d) + "/syscall") >> number;
    return number == SYS_ppoll;
}

// A datagram of the test's own, sent to the receiver and waited for: the
// socket hands its datagrams over in the order they came, so once it is in,
// every report sent before it is in too.  The witness's index, or nothing
// when it did not come.
const sim::Bytes kWitness = {'w', 'i', 't', 'n', 'e', 's', 's'};
// How long a report or an end may take on a loaded machine.
constexpr std::chrono::milliseconds kPatience{30000};
std::optional<size_t> witnessed() {
    const size_t from = g_rm->received().size();
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, CL_CONDUCTORD_STAT_SOCKET, sizeof to.sun_path - 1);
    const bool sent = sendto(fd, kWitness.data(), kWitness.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
                      static_cast<ssize_t>(kWitness.size());
    close(fd);
    for (size_t i = from; sent; ++i) {
        const std::optional<sim::Bytes> got = g_rm->wait(i, kPatience);
        if (!got) break;
        if (*got == kWitness) return i;
    }
    return std::nullopt;
}

// Each case starts from the same node whatever ran before it in the
// process: no log or output file of an earlier run, and every report an
// earlier run sent already received.
class LaunchTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        fs::create_directories("/usr/kw/sbin/cluster/utilities");
        install_program(SENTINELD_LAUNCH_BIN, "/usr/kw/sbin/cluster/utilities/sentineld_launch");
        fs::remove_all("/var/orvex/log");
        fs::remove("/var/orvex/target");
        prepare_node();
        tmp_before_ = entries("/tmp", "orvexrd.");
        ASSERT_TRUE(witnessed()) << "the receiver did not settle";
    }
    std::vector<std::string> tmp_before_;
};

TEST_P(LaunchTest, Reports) {
    const Case &c = GetParam();
    Child sleeper = start_sleeper(kSleeperA);
    if (c.no_log_dir) fs::remove_all("/var/orvex/log");
    const std::string parked = std::string(CL_CONDUCTORD_STAT_SOCKET) + ".parked";
    if (c.no_receiver) {
        ASSERT_EQ(rename(CL_CONDUCTORD_STAT_SOCKET, parked.c_str()), 0);
    }
    const size_t base = g_rm->received().size();

    Spawn s;
    s.argv = {"/usr/kw/sbin/cluster/utilities/sentineld_launch"};
    s.argv.insert(s.argv.end(), c.args.begin(), c.args.end());
    s.env = base_env();
    for (auto &[k, v] : c.env) s.env[k] = v;
    s.err = "/var/orvex/launch.err";
    s.close_stdin = c.close_stdin;
    Child launcher = spawn(s);

    std::optional<sim::Bytes> start, end;
    if (c.reports > 0) {
        start = g_rm->wait(base, kPatience);
        ASSERT_TRUE(start) << "no start report";
        monitorCtrlMsg m = as_msg(*start);
        EXPECT_EQ(start->size(), 52u);
        EXPECT_EQ(m.Id, RM_InfoMsg);
        EXPECT_EQ(m.ExitStatus, 0);
        EXPECT_GT(m.Pid, 0);
        if (c.step != Step::None) {
            // The reported process is the daemon itself once it runs, not a
            // shell that started it: signalling it reaches the daemon.
            for (int i = 0; i < 500 && daemon_process(m.Pid) <= 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(daemon_process(m.Pid), m.Pid) << "the reported process is not the daemon";
        }
        EXPECT_STREQ(m.MonitorName, c.monitor_name.c_str());
        EXPECT_EQ(m.MonitorId, 12);
        if (c.step == Step::KillSleeper) {
            for (int i = 0; i < 500 && !daemon_sleeps(m.Pid); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(daemon_sleeps(m.Pid)) << "the daemon never slept between two checks";
            EXPECT_TRUE(launcher.running()) << "ended while the application ran";
            sleeper.reset();
        } else if (c.step == Step::KillDaemon) {
            // Once the daemon runs, the reported process (the daemon) is
            // killed from inside: the reported id is one of the namespace's.
            for (int i = 0; i < 500 && !daemon_runs(m.Pid); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(daemon_runs(m.Pid)) << "the daemon did not start";
            Spawn k;
            k.argv = {"/bin/kill", "-KILL", std::to_string(m.Pid)};
            k.env = base_env();
            EXPECT_EQ(spawn(k).exit_code(2000), 0);
        }
        end = g_rm->wait(base + 1, kPatience);
        ASSERT_TRUE(end) << "no end report";
        monitorCtrlMsg e = as_msg(*end);
        EXPECT_EQ(e.Id, RM_ExitStatus);
        EXPECT_EQ(e.ExitStatus, c.end_code);
        EXPECT_EQ(e.Pid, m.Pid);
        EXPECT_STREQ(e.MonitorName, c.monitor_name.c_str());
        EXPECT_EQ(e.MonitorId, 12);
    }
    EXPECT_EQ(launcher.exit_code(kPatience.count()), c.exit_status);
    if (c.no_receiver) rename(parked.c_str(), CL_CONDUCTORD_STAT_SOCKET);
    // Every report sent before the launcher ended is in once the witness is.
    EXPECT_EQ(witnessed(), base + static_cast<size_t>(c.reports)) << "reports other than the expected ones";
    if (!c.stderr_has.empty()) {
        EXPECT_NE(read_file(s.err).find(c.stderr_has), std::string::npos) << read_file(s.err);
    }
    EXPECT_EQ(entries("/tmp", "orvexrd."), tmp_before_) << "left in /tmp";

    if (c.exit_status == 0) {
        const std::string log = read_file(kErr);
        EXPECT_EQ(log.rfind("argv[0]::/usr/kw/sbin/cluster/utilities/sentineld_launch\n", 0), 0u) << log;
        for (size_t i = 0; i < c.args.size(); ++i)
            EXPECT_NE(log.find("argv[" + std::to_string(i + 1) + "]::" + c.args[i] + "\n"), std::string::npos)
                << i;
        if (c.env.empty()) {
            EXPECT_NE(log.find("\nPROCESSES=sntl_a\n"), std::string::npos) << log;
        }
        struct stat st;
        ASSERT_EQ(stat(kOut.c_str(), &st), 0) << "no daemon output file";
        EXPECT_EQ(st.st_mode & 0777 & ~0644, 0u);
    }
    if (!c.daemon_log.empty()) {
        EXPECT_EQ(last_line(read_file(c.daemon_log)), "sentineld exiting with code=17.") << "the whole command";
    }
    if (c.exit_status == 252) {
        EXPECT_NE(read_file(kErr).find("User specified an environment arg but I can't load it\n"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LaunchTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A link planted at the daemon's output file is not followed: its target
// stays as it was, and the monitor still runs and is reported.
TEST_F(LaunchTest, OutputFileLinkNotFollowed) {
    Child sleeper = start_sleeper(kSleeperA);
    write_file("/var/orvex/target", "untouched\n");
    fs::create_symlink("/var/orvex/target", kOut);
    const size_t base = g_rm->received().size();
    Spawn s;
    s.argv = {"/usr/kw/sbin/cluster/utilities/sentineld_launch"};
    auto a = launch_args("-k -s app1 -x", kProcessEnv);  // the daemon writes its usage text
    s.argv.insert(s.argv.end(), a.begin(), a.end());
    s.env = base_env();
    Child launcher = spawn(s);
    EXPECT_EQ(launcher.exit_code(kPatience.count()), 0);
    auto end = g_rm->wait(base + 1, kPatience);
    ASSERT_TRUE(end);
    EXPECT_EQ(as_msg(*end).ExitStatus, 14);
    EXPECT_EQ(read_file("/var/orvex/target"), "untouched\n");
}

// The daemon's usage text lands in the output file, which is appended.
TEST_F(LaunchTest, OutputFileAppended) {
    write_file(kOut, "earlier\n");
    Spawn s;
    s.argv = {"/usr/kw/sbin/cluster/utilities/sentineld_launch"};
    auto a = launch_args("-k -s app1 -x", kProcessEnv);
    s.argv.insert(s.argv.end(), a.begin(), a.end());
    s.env = base_env();
    EXPECT_EQ(spawn(s).exit_code(kPatience.count()), 0);
    EXPECT_EQ(read_file(kOut).rfind("earlier\nsentineld: Invalid argument.\n", 0), 0u) << read_file(kOut);
}

// With standard input closed the socket is descriptor 0, which is a socket
// like any other.
TEST_F(LaunchTest, SocketOnDescriptorZero) {
    const size_t base = g_rm->received().size();
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    sockaddr_un *server = nullptr, *client = nullptr;
    int fd = CreateRMCommpath(&server, &client);
    char bytes[52] = {'x'};
    const bool sent = fd == 0 && SendRMCommpath(fd, bytes, sizeof bytes, server) == 0;
    const int destroyed = fd >= 0 ? DestroyRMCommpath(fd, server, client) : -1;
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(fd, 0);
    EXPECT_TRUE(sent);
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(g_rm->wait(base, kPatience));
    EXPECT_EQ(entries("/tmp", "orvexrd."), tmp_before_);
}

}  // namespace
