// The daemon started by the real controller on a node of its own, with a
// fixture configuration, driven through its sockets and nodelinkd_admin.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"
#include "other_user.h"
#include "tuq_testnode.h"

namespace {

using tuqtest::read_file;
using tuqtest::Result;
using tuqtest::run;
using tuqtest::wait_for;

constexpr const char *kLogDir = "/var/orvex/nlktest";
const std::string kMainLog = std::string(kLogDir) + "/" + NLK_LOG_FILE;
const std::string kDiagLog = std::string(kLogDir) + "/" + NLK_DIAG_LOG_FILE;
constexpr const char *kTimerOut = "/root/nlk_timer.out";
constexpr const char *kTimerScript = "/usr/kw/sbin/cluster/etc/nlk_timer.sh";
constexpr const char *kPeer = "nodeA";
constexpr uint32_t kKeyReread = 0x8000u | KEYREFR;

template <typename T>
void add(Class *cls, const T &obj) {
    ASSERT_EQ(vyr_create_class(cls), 0) << cls->classname << " " << vyrerrno;
    ASSERT_GE(vyr_add_obj(cls, &obj), 0) << cls->classname;
}

void create(Class *cls) { ASSERT_EQ(vyr_create_class(cls), 0) << cls->classname << " " << vyrerrno; }

// The result of one raw request on the local socket.
struct Answer {
    bool answered = false;  // a whole record came back
    bool closed = false;    // the daemon closed the connection
    client rec{};
};

int local_connect() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", NLK_LOCAL_SOCKET);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads up to `len` bytes within 3 seconds; the count read (0 at end).
ssize_t read_some(int fd, void *buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) return -1;
        ssize_t n = read(fd, static_cast<char *>(buf) + got, len - got);
        if (n <= 0) return static_cast<ssize_t>(got);
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool at_end(int fd) {
    char c;
    return read_some(fd, &c, 1) == 0;
}

// Sends the records and reads what follows each of them.
std::vector<Answer> request(const std::vector<client> &records) {
    std::vector<Answer> out;
    int fd = local_connect();
    if (fd < 0) return out;
    for (const client &r : records) {
        Answer a;
        if (write(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) break;
        ssize_t n = read_some(fd, &a.rec, sizeof a.rec);
        a.answered = n == static_cast<ssize_t>(sizeof a.rec);
        a.closed = n == 0;
        out.push_back(a);
        if (!a.answered) break;
    }
    close(fd);
    return out;
}

client rec(uint32_t type, const char *node = "") {
    client c{};
    c.type = type;
    std::snprintf(c.nodename, sizeof c.nodename, "%s", node);
    return c;
}

int count_lines(const std::string &text, const std::string &line) {
    int n = 0;
    for (size_t p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) ++n;
    return n;
}

// The lines `line` a file holds after its first `from` bytes.
int count_after(const std::string &path, size_t from, const std::string &line) {
    const std::string text = read_file(path);
    return from < text.size() ? count_lines(text.substr(from), line) : 0;
}

// Waits until a file holds `n` lines `line` after its first `from` bytes;
// false when it does not within `ms`.
bool wait_count_after(const std::string &path, size_t from, const std::string &line, int n, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (count_after(path, from, line) < n) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class DaemonNode : public tuqtest::NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        if (HasFatalFailure()) return;
        // A port of this test's own, through the services database.
        port_ = 20000 + getpid() % 20000;
        std::ofstream("/etc/services", std::ios::app)
            << NLK_SERVICE_NAME << " " << port_ << "/" << NLK_SERVICE_PROTO << "\n";
        ASSERT_EQ(system("mkdir -p /var/orvex/nlktest " CL_DEFAULT_VYRDIR " " CL_CONFIG_DIR " /usr/kw/sbin/cluster/utilities"),
                  0);
        write_configuration();
        if (HasFatalFailure()) return;
        daemon_ = tuqtest::install_program(NLKD_BIN, CL_PRODUCT_DIR);
        Result r = tuq("tuqedit", {"-s", NLK_SUBSYSTEM, "-A", "-p", daemon_});
        ASSERT_EQ(r.status, 0) << r.err;
        r = admin("-S");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "Command successful\n");
        ASSERT_TRUE(wait_for(kMainLog, "Daemon was successfully started\n")) << read_file(kMainLog);
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "--- main log ---\n" << read_file(kMainLog);
            std::cerr << "--- diagnostic log ---\n" << read_file(kDiagLog);
        }
        NodeTest::TearDown();
    }

    void write_configuration() {
        ASSERT_NE(vyr_set_path(CL_DEFAULT_VYRDIR), reinterpret_cast<char *>(-1));
        ORVEXlogs logs{};
        std::snprintf(logs.name, sizeof logs.name, "%s", NLK_LOG_FILE);
        std::snprintf(logs.value, sizeof logs.value, "%s", kLogDir);
        add(&ORVEXlogs_CLASS, logs);
        ORVEXlogs diag = logs;
        std::snprintf(diag.name, sizeof diag.name, "%s", NLK_DIAG_LOG_FILE);
        ASSERT_GE(vyr_add_obj(&ORVEXlogs_CLASS, &diag), 0);
        ORVEXnode node{};
        std::snprintf(node.name, sizeof node.name, "%s", kPeer);
        std::snprintf(node.object, sizeof node.object, "VERBOSE_LOGGING");
        std::snprintf(node.value, sizeof node.value, "high");
        add(&ORVEXnode_CLASS, node);
        for (Class *c : {&ORVEXadapter_CLASS, &ORVEXnetwork_CLASS, &ORVEXcluster_CLASS,
                         &ORVEXtimersvc_CLASS})
            create(c);
        ASSERT_NE(vyr_set_path(CL_CONFIG_DIR), reinterpret_cast<char *>(-1));
        create(&ORVEXdiscovernode_CLASS);
        ASSERT_NE(vyr_set_path(CL_DEFAULT_VYRDIR), reinterpret_cast<char *>(-1));
    }

    static Result admin(const char *option) { return run({NLKD_ADMIN_BIN, option}); }

    // The daemon's process id as this test sees it: the node runs in a PID
    // namespace of its own, so look for the daemon below this node's init.
    pid_t daemon_pid() {
        auto stat_of = [](pid_t pid, std::string &comm, pid_t &ppid) {
            std::string s = read_file("/proc/" + std::to_string(pid) + "/stat");
            size_t open = s.find('('), close = s.rfind(')');
            if (open == std::string::npos || close == std::string::npos) return false;
            comm = s.substr(open + 1, close - open - 1);
            std::istringstream rest(s.substr(close + 2));
            std::string state;
            rest >> state >> ppid;
            return true;
        };
        for (const auto &e : std::filesystem::directory_iterator("/proc")) {
            pid_t pid = std::atoi(e.path().filename().c_str());
            std::string comm;
            pid_t ppid = 0;
            if (pid <= 0 || !stat_of(pid, comm, ppid) || comm != "nodelinkd") continue;
            for (pid_t p = ppid; p > 1; ) {
                if (p == node_) return pid;
                if (!stat_of(p, comm, p)) break;
            }
        }
        return -1;
    }

    int port_ = 0;
    std::string daemon_;
};

TEST_F(DaemonNode, ServesTimersHangupDisableAndStops) {
    // Both sockets listen; the local one is root's alone.
    struct stat st;
    ASSERT_EQ(stat(NLK_LOCAL_SOCKET, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << strerror(errno);
    close(tcp);
    EXPECT_NE(read_file(kMainLog).find("Single System, using loopback\n"), std::string::npos);

    // A timer inside its window runs at its period.
    std::ofstream(kTimerScript) << "#!/bin/sh\necho \"run $1\" >> " << kTimerOut << "\n";
    chmod(kTimerScript, 0755);
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    int tod = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    if (tod < 86400 - 120) {
        char start[16], stop[16];
        int s = tod > 60 ? tod - 60 : 0, e = tod + 100;
        std::snprintf(start, sizeof start, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        std::snprintf(stop, sizeof stop, "%02d:%02d:%02d", e / 3600, e / 60 % 60, e % 60);
        char name[] = "nlktest", cmd[256], args[] = "tick";
        std::snprintf(cmd, sizeof cmd, "%s", kTimerScript);
        ASSERT_EQ(cl_add_timer(name, 1, start, stop, cmd, args, 2), 0);
        EXPECT_TRUE(wait_for(kTimerOut, "run tick\nrun tick\n", 5000)) << read_file(kTimerOut);
        EXPECT_NE(read_file(kMainLog).find("Activating timer = nlktest\n"), std::string::npos);
        // A second timer of the same period stays: each tick activates every
        // timer due under the lock the removal takes too, so two of its
        // activations logged after the removal was answered are two ticks
        // in which the removed timer would have been activated as well.
        char witness[] = "nlkwitness", witness_args[] = "witness";
        ASSERT_EQ(cl_add_timer(witness, 1, start, stop, cmd, witness_args, 2), 0);
        ASSERT_EQ(cl_remove_timer(name, 1, start, stop, 2), 0);
        const size_t removed_at = read_file(kMainLog).size();
        EXPECT_TRUE(wait_count_after(kMainLog, removed_at, "Activating timer = nlkwitness\n", 2, 10000))
            << read_file(kMainLog);
        EXPECT_EQ(count_after(kMainLog, removed_at, "Activating timer = nlktest\n"), 0)
            << "the timer still runs after its removal";
        ASSERT_EQ(cl_remove_timer(witness, 1, start, stop, 2), 0);
    }
    // A refused timer is answered with -1.
    {
        int fd = local_connect();
        ASSERT_GE(fd, 0);
        client c = rec(ADD_TIMER);
        ASSERT_EQ(write(fd, &c, sizeof c), static_cast<ssize_t>(sizeof c));
        ASSERT_EQ(read_some(fd, &c, sizeof c), static_cast<ssize_t>(sizeof c));
        EXPECT_EQ(c.type, CL_CLIENT_ACCEPTED);
        ORVEXtimersvc t{};
        std::snprintf(t.name, sizeof t.name, "badtimer");
        std::snprintf(t.start_timeofday, sizeof t.start_timeofday, "25:00:00");
        std::snprintf(t.command, sizeof t.command, "/bin/true");
        ASSERT_EQ(write(fd, &t, sizeof t), static_cast<ssize_t>(sizeof t));
        int32_t result = 0;
        ASSERT_EQ(read_some(fd, &result, sizeof result), static_cast<ssize_t>(sizeof result));
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(at_end(fd));
        close(fd);
    }

    // With tracing on, SIGHUP writes the node table.
    Result r = admin("-t");
    ASSERT_EQ(r.status, 0) << r.err;
    pid_t pid = daemon_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    EXPECT_TRUE(wait_for(kDiagLog, std::string(",node=") + kPeer + ",lnode=")) << read_file(kDiagLog);

    // Disabled: TCP connections are closed at once, local requests served.
    r = admin("-d");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Command successful\n");
    tcp = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_TRUE(at_end(tcp));
    close(tcp);
    // Counted as every refusal of a host that has not logged in.
    EXPECT_TRUE(wait_for(kMainLog, "DAEMON DISABLED, connection rejected (from "));
    auto ans = request({rec(kKeyReread)});
    ASSERT_EQ(ans.size(), 1u);
    EXPECT_TRUE(ans[0].answered);
    r = admin("-e");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_for(kDiagLog, "Received request, type = 1\n"));

    // Normal stop: status 0, "Daemon terminating" last.
    r = admin("-n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_state(NLK_SUBSYSTEM, "inoperative"));
    std::string log = read_file(kMainLog);
    const std::string last = "Daemon terminating\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
    EXPECT_TRUE(wait_for(kLog, "ended with status 0")) << read_file(kLog);
}

TEST_F(DaemonNode, UnreadableTimerClassKeepsTheTimersAndTwentyFiveNodesFailTheRead) {
    ASSERT_EQ(admin("-t").status, 0);
    auto count = [&](const char *line) { return count_lines(read_file(kDiagLog), line); };
    // A timer that runs every second all day long.
    std::ofstream(kTimerScript) << "#!/bin/sh\necho run >> " << kTimerOut << "\n";
    chmod(kTimerScript, 0755);
    char name[] = "keepme", start[] = "00:00:00", stop[] = "23:59:59", cmd[256], args[] = "";
    std::snprintf(cmd, sizeof cmd, "%s", kTimerScript);
    ASSERT_EQ(cl_add_timer(name, 1, start, stop, cmd, args, 2), 0);
    ASSERT_TRUE(wait_for(kTimerOut, "run\n", 5000));

    // The timer class cannot be read: the refresh says so, completes, and
    // the timer keeps running.
    ASSERT_NE(vyr_set_path(CL_DEFAULT_VYRDIR), reinterpret_cast<char *>(-1));
    vyr_terminate();
    std::ofstream(std::string(CL_DEFAULT_VYRDIR) + "/ORVEXtimersvc", std::ios::trunc) << "not a class file";
    const int completed = count("Refresh complete\n");
    ASSERT_EQ(admin("-r").status, 0);
    EXPECT_TRUE(wait_for(kMainLog, "ORVEXtimesvc VYR error = ")) << read_file(kMainLog);
    for (int i = 0; i < 100 && count("Refresh complete\n") == completed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(count("Refresh complete\n"), completed + 1);
    // Still there: a tick after the refresh activates it again, and it runs.
    const size_t refreshed_at = read_file(kMainLog).size(), ran_before = read_file(kTimerOut).size();
    EXPECT_TRUE(wait_count_after(kMainLog, refreshed_at, "Activating timer = keepme\n", 1, 10000))
        << "the timer stopped";
    EXPECT_TRUE(wait_count_after(kTimerOut, ran_before, "run\n", 1, 10000)) << "the timer stopped";

    // 25 configured nodes: the node table holds 24, so the read fails, and
    // a failed controller refresh ends the daemon with status 1.
    for (int i = 2; i <= 25; ++i) {
        ORVEXnode node{};
        std::snprintf(node.name, sizeof node.name, "node%02d", i);
        std::snprintf(node.object, sizeof node.object, "VERBOSE_LOGGING");
        std::snprintf(node.value, sizeof node.value, "high");
        ASSERT_GE(vyr_add_obj(&ORVEXnode_CLASS, &node), 0);
    }
    ASSERT_EQ(admin("-r").status, 0);
    EXPECT_TRUE(wait_state(NLK_SUBSYSTEM, "inoperative", 10000));
    EXPECT_TRUE(wait_for(kLog, "ended with status 1")) << read_file(kLog);
}

TEST_F(DaemonNode, LocalRequestsThatAreRefused) {
    // This node by its host name beside the peer: the daemon, started
    // without the cluster manager's file, works as a single system.
    char host[CL_NODENAME_SIZE] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    {
        ORVEXnode self{};
        std::snprintf(self.name, sizeof self.name, "%s", host);
        std::snprintf(self.object, sizeof self.object, "VERBOSE_LOGGING");
        std::snprintf(self.value, sizeof self.value, "high");
        ASSERT_GE(vyr_add_obj(&ORVEXnode_CLASS, &self), 0);
    }
    ASSERT_EQ(admin("-t").status, 0);
    // Types outside the services get no answer.
    for (uint32_t type : {0u, 16u, 32778u}) {
        auto a = request({rec(type)});
        ASSERT_EQ(a.size(), 1u) << type;
        EXPECT_TRUE(a[0].closed) << type;
    }
    // A second record must be CONNECT.
    {
        auto a = request({rec(GVYR), rec(RSH, kPeer)});
        ASSERT_EQ(a.size(), 2u);
        EXPECT_TRUE(a[0].answered);
        EXPECT_EQ(a[0].rec.type, CL_CLIENT_ACCEPTED);
        EXPECT_TRUE(a[1].closed);
        EXPECT_TRUE(wait_for(kDiagLog, "Command type must be CONNECT"));
    }
    // As a single system the daemon reaches no other node: a configured
    // peer, an unknown node and the local stand-in are answered so, and
    // nothing runs here in their place.
    for (const char *other : {kPeer, "nosuchnode", "**LOCALNODE**"}) {
        auto a = request({rec(GVYR), rec(CL_CONNECT_TYPE, other)});
        ASSERT_EQ(a.size(), 2u) << other;
        EXPECT_EQ(a[0].rec.type, CL_CLIENT_ACCEPTED) << other;
        ASSERT_TRUE(a[1].answered) << other;
        EXPECT_EQ(a[1].rec.type, CL_CLIENT_SINGLE_SYSTEM) << other;
        EXPECT_TRUE(wait_for(kMainLog, std::string("works as a single system and serves no request for node ") +
                                           other + "\n"))
            << other;
    }
    EXPECT_EQ(read_file(kMainLog).find("Connection to node " + std::string(kPeer)), std::string::npos);
    // This node itself is reached: the daemon logs in to itself over the
    // loopback and the request gets its slot.
    int s = cl_socket(RSH);
    ASSERT_GE(s, 0);
    EXPECT_EQ(cl_connect(s, host), 0);
    close(s);
    EXPECT_TRUE(wait_for(kMainLog, "Connection to node " + std::string(host) + ", success, 127.0.0.1->127.0.0.1"));

    // 32779 is answered and the configuration is read again within ~1 s.
    int before = count_lines(read_file(kDiagLog), "Refresh start\n");
    auto a = request({rec(kKeyReread)});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(a[0].answered);
    EXPECT_EQ(a[0].rec.type, CL_CLIENT_ACCEPTED);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (count_lines(read_file(kDiagLog), "Refresh start\n") == before &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(count_lines(read_file(kDiagLog), "Refresh start\n"), before);

    // Not root: the socket file keeps other users out, and a socket made
    // reachable by mistake still refuses them.
    auto as_nobody = [](bool expect_connect) {
        pid_t pid = fork();
        if (pid == 0) {
            if (!otheruser::become(otheruser::nobody())) _exit(10);
            int fd = local_connect();
            if (fd < 0) _exit(expect_connect ? 11 : 0);
            client c = rec(RSH);
            // The daemon may close a refused connection before the record
            // is written: that is the refusal too, not a reason to die of
            // SIGPIPE.
            if (send(fd, &c, sizeof c, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof c))
                _exit(errno == EPIPE || errno == ECONNRESET ? 0 : 12);
            _exit(at_end(fd) ? 0 : 13);
        }
        int st;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    EXPECT_EQ(as_nobody(false), 0);
    ASSERT_EQ(chmod(NLK_LOCAL_SOCKET, 0666), 0);
    EXPECT_EQ(as_nobody(true), 0);
    EXPECT_TRUE(wait_for(kMainLog, "Local connection from a user other than root refused"));
}

// Each option of nodelinkd_admin reaches the daemon as its request.
TEST_F(DaemonNode, AdminOptionsReachTheDaemon) {
    struct Case {
        const char *option;
        const char *line;  // what the daemon writes to its diagnostic log
    } cases[] = {
        {"-t", "begin_trace requested\n"},
        {"-r", "refresh_config requested\n"},
        {"-d", "Received request, type = 0\n"},
        {"-e", "Received request, type = 1\n"},
        {"-o", "end_trace requested\n"},
    };
    for (const Case &c : cases) {
        Result r = admin(c.option);
        EXPECT_EQ(r.status, 0) << c.option << r.err;
        EXPECT_EQ(r.out, "Command successful\n") << c.option;
        EXPECT_TRUE(wait_for(kDiagLog, c.line, 2000)) << c.option;
    }
    // Tracing is off again: a refresh leaves no line.
    ASSERT_EQ(admin("-r").status, 0);
    EXPECT_EQ(count_lines(read_file(kDiagLog), "refresh_config requested\n"), 1);
    // Starting it again is refused by the controller.
    Result r = admin("-S");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // A forced stop ends the daemon at once with status 0.
    r = admin("-f");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_state(NLK_SUBSYSTEM, "inoperative"));
    EXPECT_TRUE(wait_for(kLog, "ended with status 0")) << read_file(kLog);
    // Not active: the controller's report names the subsystem.
    r = admin("-r");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(NLK_SUBSYSTEM), std::string::npos) << r.err;
}

// A second daemon of the node (another definition of the same program)
// stops at its start, the port being the first one's: it neither listens
// beside the first (both sockets carry SO_REUSEPORT and are root's) nor
// takes the first one's local socket, and the first keeps serving both.
TEST_F(DaemonNode, ASecondDaemonStopsAtItsStartAndLeavesTheFirstServing) {
    std::istringstream line(tuq("lstuq", {"-s", NLK_SUBSYSTEM}).out);
    std::string heading, name, group, pid;
    std::getline(line, heading);
    line >> name >> group >> pid;
    ASSERT_EQ(name, NLK_SUBSYSTEM);
    struct stat local{};
    ASSERT_EQ(stat(NLK_LOCAL_SOCKET, &local), 0);

    Result r = tuq("tuqedit", {"-s", "nodelinkd2", "-A", "-p", daemon_});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t from = read_file(kMainLog).size(), logged = read_file(kLog).size();
    r = tuq("starttuq", {"-s", "nodelinkd2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(wait_for(kMainLog,
                         "Port " + std::to_string(port_) + " is taken: user root (uid 0), process " + pid +
                             " (nodelinkd)\n",
                         5000, from))
        << read_file(kMainLog).substr(from);
    const std::string started = "Subsystem PID is ";
    ASSERT_NE(r.out.find(started), std::string::npos) << r.out;
    const std::string second = std::to_string(std::atoi(r.out.c_str() + r.out.find(started) + started.size()));
    EXPECT_TRUE(wait_for(kLog, "subsystem nodelinkd2 (pid " + second + ") ended with status 1\n", 5000, logged))
        << read_file(kLog).substr(logged);
    EXPECT_EQ(state_of("nodelinkd2"), "inoperative");

    struct stat after{};
    ASSERT_EQ(stat(NLK_LOCAL_SOCKET, &after), 0);
    EXPECT_EQ(after.st_ino, local.st_ino) << "the local socket was replaced";
    const std::vector<Answer> answers = request({rec(GVYR)});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].answered) << "the first daemon's local socket does not answer";
    EXPECT_EQ(answers[0].rec.type, CL_CLIENT_ACCEPTED);
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << strerror(errno);
    close(tcp);
    EXPECT_EQ(state_of(NLK_SUBSYSTEM), "active");
}

TEST(Admin, UsageAndUnknownOptions) {
    struct Case {
        std::vector<std::string> args;
        bool tuqerr;
    } cases[] = {{{}, false}, {{"-t", "-r"}, false}, {{"-x"}, true}};
    for (const Case &c : cases) {
        std::vector<std::string> argv{NLKD_ADMIN_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Result r = run(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Usage: nodelinkd_admin OPTION\nwhere OPTION is one of:\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("  -S: Starts nodelinkd\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  -e: Enables nodelinkd connections\n"), std::string::npos);
        // An unknown letter: getopt's complaint, then the controller's report.
        EXPECT_EQ(count_lines(r.err, "nodelinkd_admin: "), c.tuqerr ? 2 : 0) << r.err;
    }
}

}  // namespace
