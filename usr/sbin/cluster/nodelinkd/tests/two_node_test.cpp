// Two daemons, each under its own controller in a network and mount
// namespace of its own, joined by a veth pair on 192.0.2.0/24.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "hwdev.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"
#include "private_mounts.h"
#include "tuq_testnode.h"
#include "zq_sec.h"

namespace {

using tuqtest::read_file;
using tuqtest::wait_for;

constexpr const char *kLogDir = "/var/orvex/nlktest";
const std::string kMainLog = std::string(kLogDir) + "/" + NLK_LOG_FILE;
constexpr const char *kAddr[2] = {"192.0.2.1", "192.0.2.2"};
constexpr const char *kName[2] = {"nodeA", "nodeB"};
// Each node has its own network namespace: the same name on both sides.
constexpr const char *kDev = "nlk0";

// The service child on a node: its first line picks what it does.
constexpr const char *kServiceScript =
    "#!/bin/sh\n"
    "read -r mode\n"
    "case \"$mode\" in\n"
    "echo) exec cat ;;\n"
    "once) read -r line; echo \"got $line\"; exit 3 ;;\n"
    "esac\n"
    "exit 1\n";

int sh(const std::string &cmd) { return system(cmd.c_str()); }

template <typename T>
bool add(Class *cls, const T &obj) {
    return vyr_create_class(cls) == 0 && vyr_add_obj(cls, &obj) >= 0;
}

// Waits for `pid` at most `ms`, then kills it; its exit status, or -1.
int wait_or_kill(pid_t pid, int ms) {
    int st = 0;
    for (int t = 0; t < ms; t += 50) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (r < 0) return -1;
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

// Starts `fn` inside the network and mount namespaces of process `pid`.
pid_t start_in(pid_t pid, const std::function<int()> &fn) {
    pid_t c = fork();
    if (c == 0) {
        std::string ns = "/proc/" + std::to_string(pid) + "/ns/";
        int net = open((ns + "net").c_str(), O_RDONLY);
        int mnt = open((ns + "mnt").c_str(), O_RDONLY);
        int root = sandbox::open_process_root(pid);
        if (net < 0 || mnt < 0 || root < 0 || setns(net, CLONE_NEWNET) != 0 ||
            !sandbox::enter_mount_namespace(mnt, root).empty())
            _exit(120);
        close(net);
        close(mnt);
        close(root);
        _exit(fn());
    }
    return c;
}

// Runs `fn` there; fn's result, or -1 (also after `ms` without an end).
int run_in(pid_t pid, const std::function<int()> &fn, int ms = 120000) {
    pid_t c = start_in(pid, fn);
    return c > 0 ? wait_or_kill(c, ms) : -1;
}

// Established TCP connections of the daemon port in the current namespace;
// with `outgoing`, only those that this node made (to the peer's port).
int daemon_connections(bool outgoing = false) {
    std::ifstream f("/proc/net/tcp");
    std::string line;
    std::getline(f, line);
    int n = 0;
    char port[8];
    std::snprintf(port, sizeof port, ":%04X", NLK_DEFAULT_TCP_PORT);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string sl, local, remote, state;
        in >> sl >> local >> remote >> state;
        if (state == "01" && (outgoing ? remote.ends_with(port) : local.ends_with(port) || remote.ends_with(port)))
            ++n;
    }
    return n;
}

int count(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// Holds what this node sends to the other in its own kernel (`on`), or lets
// it go.  Held, the node answers none of the other's address queries (ARP)
// and has forgotten the other's link address, so each packet either sends
// to the other waits in its kernel for the address to resolve; the kernel
// asks again every 50 ms, for longer than a login's address search lasts.
// Let go, the next query is answered and what waited goes out at once, in
// order: nothing is lost.  The quicker asking stays for the node's life; it
// changes nothing while the other answers.  Runs in a process of the node.
int hold_link(bool on) {
    const std::string conf = std::string("/proc/sys/net/ipv4/conf/") + kDev + "/";
    const std::string neigh = std::string("/proc/sys/net/ipv4/neigh/") + kDev + "/";
    auto put = [](const std::string &path, const char *value) {
        std::ofstream f(path);
        f << value;
        f.close();
        return !f.fail();
    };
    if (!on) return put(conf + "arp_ignore", "0") ? 0 : 1;
    const bool ok = put(neigh + "retrans_time_ms", "50") && put(neigh + "mcast_solicit", "400") &&
                    put(conf + "arp_ignore", "8") && sh(std::string("ip neigh flush dev ") + kDev) == 0;
    return ok ? 0 : 1;
}

struct NodeSpec {
    bool configured = true;
    std::string env;  // environment words for the daemon, "" for none
    bool sign = false;  // messages signed (md5_aes) with the test's key
};

// The key of the signing nodes, made once and shared by both.
sec_key_t test_key() {
    static sec_key_t key = [] {
        sec_key_t k = nullptr;
        return sec_generate_sym_key(SEC_KEY_MD5_AES, &k) == SEC_OK ? k : nullptr;
    }();
    return key;
}

// Reads one byte from `fd` within `ms`; the byte, or 0.
char read_byte(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    if (poll(&p, 1, ms) == 1 && read(fd, &c, 1) == 1) return c;
    return 0;
}

// Takes B's link down from a child of this process (one of A's) and
// returns once it is down, so that whatever the caller does next meets the
// cut, however the machine schedules the two: the child's id, or -1 when
// the link did not go down.  The child brings the link back after `ms`, or,
// with `ms` < 0, once A's daemon has given the connection up (the ping
// limit passed without a message): A's re-login then finds B within its
// address searches (about 3 seconds each), however slowly a loaded machine
// runs the cut.  The child ends with 0 when the link came back (after the
// connection was given up, for `ms` < 0).
pid_t start_cut(pid_t b, int ms) {
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0) return -1;
    const pid_t c = fork();
    if (c == 0) {
        close(told[0]);
        const std::string closed = "Connection to node nodeB: closed";
        const int before = count(read_file(kMainLog), closed);
        if (run_in(b, [] { return sh(std::string("ip link set ") + kDev + " down"); }, 10000) != 0) _exit(1);
        (void)!write(told[1], "d", 1);
        close(told[1]);
        bool lost = true;
        if (ms >= 0) {
            usleep(static_cast<useconds_t>(ms) * 1000);
        } else {
            lost = false;
            for (int waited = 0; waited < 60000 && !lost; waited += 20) {
                usleep(20000);
                lost = count(read_file(kMainLog), closed) > before;
            }
        }
        const int up = run_in(b, [] { return sh(std::string("ip link set ") + kDev + " up"); }, 10000);
        _exit(up != 0 ? 1 : lost ? 0 : 2);
    }
    close(told[1]);
    const bool down = c > 0 && read_byte(told[0], 30000) == 'd';
    close(told[0]);
    if (c > 0 && !down) {
        wait_or_kill(c, 30000);
        return -1;
    }
    return c;
}

// One node: namespaces, configuration, the controller and the daemon.
// Reports 'n' on `ready` once its namespaces exist, waits for a byte on `go`
// (the link is in place), reports 'k' when the daemon runs, and halts the
// node when `hold` closes.
[[noreturn]] void node_main(int i, const NodeSpec &spec, int hold, int ready, int go) {
    auto die = [&](int code) {
        char c = static_cast<char>('0' + code);
        (void)!write(ready, &c, 1);
        _exit(code);
    };
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || !sandbox::make_mounts_private().empty()) die(2);
    (void)!write(ready, "n", 1);
    if (read_byte(go, 30000) != 'g') die(3);
    for (const char *d : {"/run", "/tmp", "/usr/kw", "/etc/kw", "/var/orvex", "/etc/objrepos", CL_TUQ_RUN_DIR})
        if (mkdir(d, 0755), mount("tmpfs", d, "tmpfs", 0, "mode=0755") != 0) die(4);
    std::ofstream("/tmp/hosts") << "127.0.0.1 localhost\n" << kAddr[0] << " nodeA\n" << kAddr[1] << " nodeB\n";
    if (mount("/tmp/hosts", "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) die(5);
    if (sh(std::string("ip addr add ") + kAddr[i] + "/24 dev " + kDev + " && ip link set " + kDev +
           " up && ip link set lo up") != 0)
        die(5);
    if (sh("mkdir -p /var/orvex/nlktest " CL_DEFAULT_VYRDIR " " CL_CONFIG_DIR
           " /usr/kw/sbin/cluster/utilities /usr/kw/sbin/cluster/diag /usr/kw/sbin/cluster/etc") != 0)
        die(6);
    std::ofstream(NLK_MONDRA_PROG) << kServiceScript;
    // A cluster manager on the node: not a single-system node.
    sh(std::string("mkdir -p $(dirname ") + CL_PILOTD_PATH + ") && touch " + CL_PILOTD_PATH);
    chmod(NLK_MONDRA_PROG, 0755);
    int rh = open(NLK_RHOSTS_FILE, O_CREAT | O_WRONLY, 0600);
    close(rh);

    if (vyr_set_path(CL_DEFAULT_VYRDIR) == reinterpret_cast<char *>(-1)) die(7);
    ORVEXlogs logs{};
    std::snprintf(logs.name, sizeof logs.name, "%s", NLK_LOG_FILE);
    std::snprintf(logs.value, sizeof logs.value, "%s", kLogDir);
    ORVEXlogs diag = logs;
    std::snprintf(diag.name, sizeof diag.name, "%s", NLK_DIAG_LOG_FILE);
    if (!add(&ORVEXlogs_CLASS, logs) || vyr_add_obj(&ORVEXlogs_CLASS, &diag) < 0) die(8);
    ORVEXcluster cl{};
    std::snprintf(cl.name, sizeof cl.name, "nlk");
    std::snprintf(cl.nodename, sizeof cl.nodename, "%s", kName[i]);
    std::snprintf(cl.sec_level, sizeof cl.sec_level, "Standard");
    if (spec.sign) {
        std::snprintf(cl.sec_level_msg, sizeof cl.sec_level_msg, "md5_aes");
        if (test_key() == nullptr || sec_write_typed_key(NLK_KEY_MD5_AES, test_key()) != SEC_OK) die(13);
    }
    bool ok = vyr_create_class(&ORVEXnode_CLASS) == 0 && vyr_create_class(&ORVEXadapter_CLASS) == 0 &&
              vyr_create_class(&ORVEXnetwork_CLASS) == 0 && vyr_create_class(&ORVEXtimersvc_CLASS) == 0 &&
              vyr_create_class(&ORVEXcluster_CLASS) == 0;
    if (!ok) die(9);
    if (spec.configured) {
        vyr_add_obj(&ORVEXcluster_CLASS, &cl);
        for (int n = 0; n < 2; ++n) {
            ORVEXnode node{};
            std::snprintf(node.name, sizeof node.name, "%s", kName[n]);
            std::snprintf(node.object, sizeof node.object, "VERBOSE_LOGGING");
            std::snprintf(node.value, sizeof node.value, "high");
            vyr_add_obj(&ORVEXnode_CLASS, &node);
            ORVEXadapter a{};
            std::snprintf(a.type, sizeof a.type, "ether");
            std::snprintf(a.network, sizeof a.network, "net1");
            std::snprintf(a.nodename, sizeof a.nodename, "%s", kName[n]);
            std::snprintf(a.ip_label, sizeof a.ip_label, "%s_boot", kName[n]);
            std::snprintf(a.function, sizeof a.function, "boot");
            std::snprintf(a.identifier, sizeof a.identifier, "%s", kAddr[n]);
            vyr_add_obj(&ORVEXadapter_CLASS, &a);
        }
    }
    if (vyr_set_path(CL_CONFIG_DIR) == reinterpret_cast<char *>(-1) ||
        vyr_create_class(&ORVEXdiscovernode_CLASS) != 0)
        die(10);

    // What the node's start-up does: the device classes from the interfaces.
    if (hwdev_sync_repository(nullptr) != 0) die(10);
    pid_t node = tuq_node_boot(TUQINIT_BIN, TUQMSTR_BIN, "/tmp/tuqmstr.log", 10000);
    if (node <= 0) die(11);
    std::string daemon = tuqtest::install_program(NLKD_BIN, CL_PRODUCT_DIR);
    std::vector<std::string> start = {NLKD_ADMIN_BIN, "-S"};
    if (!spec.env.empty()) start = {tuqtest::cmd("starttuq"), "-s", NLK_SUBSYSTEM, "-e", spec.env};
    if (tuqtest::run({tuqtest::cmd("tuqedit"), "-s", NLK_SUBSYSTEM, "-A", "-p", daemon}).status != 0 ||
        tuqtest::run(start).status != 0 || !wait_for(kMainLog, "Daemon was successfully started\n", 10000)) {
        tuq_node_halt(node, 5000);
        die(12);
    }
    (void)!write(ready, "k", 1);
    read_byte(hold, -1);
    tuq_node_halt(node, 5000);
    _exit(0);
}

class TwoNodes : public ::testing::Test {
protected:
    void boot(const NodeSpec &a = {}, const NodeSpec &b = {}) {
        const NodeSpec *spec[2] = {&a, &b};
        int ready[2] = {-1, -1}, go[2] = {-1, -1};
        for (int i = 0; i < 2; ++i) {
            int h[2], r[2], g[2];
            ASSERT_EQ(pipe2(h, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(r, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(g, O_CLOEXEC), 0);
            pid_t p = fork();
            if (p == 0) {
                // The other node's ends must not keep it alive.
                for (int fd : {hold_[0], ready[0], go[0], h[1], r[0], g[1]})
                    if (fd >= 0) close(fd);
                node_main(i, *spec[i], h[0], r[1], g[0]);
            }
            close(h[0]);
            close(r[1]);
            close(g[0]);
            pid_[i] = p;
            hold_[i] = h[1];
            ready[i] = r[0];
            go[i] = g[1];
            ASSERT_EQ(read_byte(ready[i], 30000), 'n') << "namespaces of node " << i;
        }
        // The link: made inside node A's namespace, its other end moved
        // straight into node B's.  Nothing appears outside the two nodes.
        const std::string peer = std::to_string(pid_[1]);
        ASSERT_EQ(run_in(pid_[0],
                         [&] {
                             return sh(std::string("ip link add ") + kDev + " type veth peer name " + kDev +
                                       " netns " + peer);
                         }),
                  0);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(write(go[i], "g", 1), 1);
            close(go[i]);
        }
        for (int i = 0; i < 2; ++i) {
            char c = read_byte(ready[i], 60000);
            close(ready[i]);
            ASSERT_EQ(c, 'k') << "node " << i << " did not start";
        }
    }
    void TearDown() override {
        for (int i = 0; i < 2; ++i)
            if (HasFailure() && pid_[i] > 0) std::cerr << "--- " << kName[i] << " main log ---\n" << main_log(i);
        for (int i = 0; i < 2; ++i)
            if (hold_[i] >= 0) close(hold_[i]);
        // A node halts in a few seconds; one that does not is killed, and
        // its controller and daemon die with it.
        for (int i = 0; i < 2; ++i)
            if (pid_[i] > 0) wait_or_kill(pid_[i], 15000);
    }
    // Runs `fn` on node i.
    int on(int i, const std::function<int()> &fn, int ms = 120000) { return run_in(pid_[i], fn, ms); }
    // The main log of a node.
    std::string main_log(int i) {
        int pipefd[2];
        if (pipe2(pipefd, O_CLOEXEC) != 0) return "";
        std::string text;
        pid_t c = start_in(pid_[i], [&] {
            std::string t = read_file(kMainLog);
            (void)!write(pipefd[1], t.data(), t.size());
            return 0;
        });
        close(pipefd[1]);
        pollfd p{pipefd[0], POLLIN, 0};
        char buf[4096];
        ssize_t n = 0;
        while (poll(&p, 1, 5000) == 1 && (n = read(pipefd[0], buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        close(pipefd[0]);
        if (c > 0) wait_or_kill(c, 5000);
        return text;
    }
    bool wait_log(int i, const std::string &text, int ms) { return wait_count(i, text, 1, ms); }
    // Waits at most `ms` until node i's main log holds `text` `n` times.
    bool wait_count(int i, const std::string &text, int n, int ms) {
        for (int t = 0; t < ms; t += 200) {
            if (count(main_log(i), text) >= n) return true;
            usleep(200000);
        }
        return false;
    }
    // Both nodes open `conversations` echo conversations with the other at
    // the same instant.  True when every one came back whole; `met` tells
    // whether both nodes logged in (the logins met), `keeper` which node's
    // connection stayed (-1: not one on each side), `new_logins[i]` how
    // many logins node i made.
    struct Race {
        bool met = false;
        int keeper = -1;
        int new_logins[2] = {0, 0};
    };
    bool race(int conversations, Race &out);
    int logins(int i) { return count(main_log(i), std::string("Connection to node ") + kName[1 - i] + ", success"); }
    // How many times node i has begun to log in to the other.
    int login_tries(int i) {
        return count(main_log(i), std::string("Trying to establish connection to node ") + kName[1 - i] + "\n");
    }
    // Node i's daemon as this process sees it (found through its
    // controller), or -1.
    pid_t daemon_of(int i);
    // Starts node i's daemon again through its controller once the old one
    // is gone, and waits until it has started (its main log said so more
    // than `started` times).
    bool start_daemon_again(int i, int started);
    // Kills node i's daemon and starts it again.
    bool restart_daemon(int i);
    pid_t pid_[2] = {-1, -1};
    int hold_[2] = {-1, -1};
};

// A conversation with the service child on `peer`: the first line picks
// its mode.  The socket, or -1.
int open_service(const char *peer, const char *mode) {
    int s = cl_socket(MONDRA_NODELINKD);
    if (s < 0) return -1;
    char node[CL_NODENAME_SIZE];
    std::snprintf(node, sizeof node, "%s", peer);
    std::string line = std::string(mode) + "\n";
    if (cl_connect(s, node) != 0 || write(s, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        close(s);
        return -1;
    }
    return s;
}

// Sends `total` bytes through the echo child on `peer` and checks that the
// same bytes come back in order, and nothing more; `midway` runs once
// `at` bytes have gone.  0, or a code saying what went wrong.
int echo_transfer(const char *peer, std::size_t total, std::size_t at = 0,
                  const std::function<void()> &midway = nullptr) {
    signal(SIGPIPE, SIG_IGN);
    int s = open_service(peer, "echo");
    if (s < 0) return 10;
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    // Position-dependent bytes: a lost, repeated or reordered piece shows.
    auto byte_at = [](std::size_t i) { return static_cast<char>((i * 7 + i / 8191 + i / 65521) & 0xff); };
    std::size_t sent = 0, got = 0;
    bool mid = false;
    std::vector<char> buf(65536);
    int idle = 0;
    int rc = 0;
    while (got < total && rc == 0) {
        pollfd p{s, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        int n = poll(&p, 1, 1000);
        if (n == 0 && ++idle > 60) rc = 12;
        if (n <= 0) continue;
        idle = 0;
        if ((p.revents & POLLOUT) && sent < total) {
            std::size_t len = std::min(buf.size(), total - sent);
            for (std::size_t k = 0; k < len; ++k) buf[k] = byte_at(sent + k);
            ssize_t w = write(s, buf.data(), len);
            if (w < 0 && errno != EAGAIN) rc = 16;
            if (w > 0) sent += static_cast<std::size_t>(w);
            if (!mid && midway && sent >= at) {
                mid = true;
                midway();
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t r = read(s, buf.data(), buf.size());
            if (r == 0) rc = 13;
            for (ssize_t k = 0; k < r && rc == 0; ++k)
                if (buf[static_cast<std::size_t>(k)] != byte_at(got + static_cast<std::size_t>(k))) rc = 14;
            if (r > 0) got += static_cast<std::size_t>(r);
            if (got > total) rc = 15;
        }
    }
    // Nothing may follow the last byte.
    pollfd p{s, POLLIN, 0};
    if (rc == 0 && poll(&p, 1, 300) == 1 && read(s, buf.data(), 1) > 0) rc = 15;
    close(s);
    if (rc != 0) std::fprintf(stderr, "echo of %zu bytes: code %d, sent %zu, got %zu\n", total, rc, sent, got);
    return rc;
}

// Reads until the end of the conversation (at most `ms`); the bytes.
std::string read_to_end(int s, int ms) {
    std::string out;
    char buf[4096];
    pollfd p{s, POLLIN, 0};
    for (int t = 0; t < ms; t += 100) {
        if (poll(&p, 1, 100) != 1) continue;
        ssize_t r = read(s, buf, sizeof buf);
        if (r <= 0) return out;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out + "<time-out>";
}

// How a conversation that may be cut off ended.
enum Ending {
    kAllBack = 0,   // every byte came back, nothing more
    kCutOff = 1,    // the conversation ended early; what came was a prefix
    kNoStart = 10,  // no conversation
    kTimeOut = 12,  // neither end nor progress within the time given
    kDiffers = 14,  // a byte differs from the one sent at its place
    kTooMuch = 15,  // more bytes than were sent
};

// Like echo_transfer, but the conversation may end before all has come
// back (end of file, reset or a refused write).  Every wait is bounded:
// the whole conversation gets at most `ms`.
int echo_until_end(const char *peer, std::size_t total, int ms, std::size_t at = 0,
                   const std::function<void()> &midway = nullptr) {
    signal(SIGPIPE, SIG_IGN);
    int s = open_service(peer, "echo");
    if (s < 0) return kNoStart;
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    auto byte_at = [](std::size_t i) { return static_cast<char>((i * 7 + i / 8191 + i / 65521) & 0xff); };
    std::size_t sent = 0, got = 0;
    bool mid = false, writing = true;
    std::vector<char> buf(65536);
    int rc = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (rc < 0) {
        if (std::chrono::steady_clock::now() > until) {
            rc = kTimeOut;
            break;
        }
        const bool out = writing && sent < total;
        pollfd p{s, static_cast<short>(POLLIN | (out ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 200) <= 0) continue;
        if ((p.revents & POLLOUT) && out) {
            std::size_t len = std::min(buf.size(), total - sent);
            for (std::size_t k = 0; k < len; ++k) buf[k] = byte_at(sent + k);
            ssize_t w = write(s, buf.data(), len);
            if (w < 0 && errno != EAGAIN && errno != EINTR) writing = false;
            if (w > 0) sent += static_cast<std::size_t>(w);
            if (!mid && midway && sent >= at) {
                mid = true;
                midway();
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t r = read(s, buf.data(), buf.size());
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) rc = got == total ? kAllBack : kCutOff;
            for (ssize_t k = 0; k < r && rc < 0; ++k)
                if (buf[static_cast<std::size_t>(k)] != byte_at(got + static_cast<std::size_t>(k))) rc = kDiffers;
            if (r > 0) got += static_cast<std::size_t>(r);
            if (rc < 0 && got > sent) rc = kTooMuch;
            if (rc < 0 && got == total) {
                // Nothing may follow the last byte.
                pollfd q{s, POLLIN, 0};
                rc = poll(&q, 1, 300) == 1 && read(s, buf.data(), 1) > 0 ? kTooMuch : kAllBack;
            }
        }
    }
    close(s);
    std::fprintf(stderr, "echo of %zu bytes: ending %d, sent %zu, got %zu\n", total, rc, sent, got);
    return rc;
}

// ---- Cases ----------------------------------------------------------------------

struct Direction {
    int from;
    const char *line;  // the connecting side's success line
};

TEST_F(TwoNodes, LoginEitherWayRelaysBothWaysAndSeesTheChildsExit) {
    // A short idle time, so that the second login does not wait 31 s.
    const NodeSpec quick{true, "NODELINKD_IDLE_TICKS=2"};
    boot(quick, quick);
    if (HasFatalFailure()) return;
    const Direction ways[] = {
        {0, "Connection to node nodeB, success, 192.0.2.1->192.0.2.2"},
        {1, "Connection to node nodeA, success, 192.0.2.2->192.0.2.1"},
    };
    for (const Direction &w : ways) {
        const int to = 1 - w.from;
        // Both directions use their own login: the previous connection has
        // to be gone first.
        if (w.from == 1) {
            ASSERT_TRUE(wait_log(0, "Connection to node nodeB: closed", 60000));
        }
        // A short exchange: the child answers one line and exits; its end
        // reaches the client after the answer.
        int rc = on(w.from, [&] {
            int s = open_service(kName[to], "once");
            if (s < 0) return 10;
            if (write(s, "hello\n", 6) != 6) return 11;
            std::string got = read_to_end(s, 10000);
            close(s);
            if (got != "got hello\n") {
                std::fprintf(stderr, "answer: '%s'\n", got.c_str());
                return 12;
            }
            return 0;
        });
        EXPECT_EQ(rc, 0) << "from " << kName[w.from];
        EXPECT_TRUE(wait_log(w.from, w.line, 5000));
        EXPECT_TRUE(wait_log(to, std::string("CONNECTION: ACCEPTED: ") + kName[w.from] + ": " + kAddr[w.from] +
                                     "->" + kAddr[to],
                             5000));
    }
}

TEST_F(TwoNodes, EchoDeliversExactlyTheBytesSent) {
    boot();
    if (HasFatalFailure()) return;
    for (std::size_t size : {std::size_t{1}, std::size_t{8192}, std::size_t{8193}, std::size_t{1} << 20,
                             std::size_t{4} << 20}) {
        EXPECT_EQ(on(0, [&] { return echo_transfer("nodeB", size); }), 0) << size << " bytes";
        EXPECT_EQ(on(1, [&] { return echo_transfer("nodeA", size); }), 0) << size << " bytes back";
    }
}

TEST_F(TwoNodes, EmptyNodeTakesTheCallersAddressesIntoItsPeerList) {
    boot({}, {false, ""});
    if (HasFatalFailure()) return;
    // B has neither configuration nor peers: A's login is answered with
    // REJECTED_EMPTY, A sends its addresses, B writes them and accepts.
    EXPECT_EQ(on(0,
                 [] {
                     int s = cl_socket(CONNECTION);
                     char node[CL_NODENAME_SIZE] = "nodeB";
                     int rc = s >= 0 && cl_connect(s, node) == 0 ? 0 : 1;
                     close(s);
                     return rc;
                 }),
              0);
    EXPECT_TRUE(wait_log(0, "Connection to node nodeB, success, 192.0.2.1->192.0.2.2", 5000));
    // One address a line, nothing else.
    EXPECT_EQ(on(1, [] { return read_file(NLK_RHOSTS_FILE) == std::string(kAddr[0]) + "\n" ? 0 : 1; }), 0);
    // The connection carries a conversation.
    EXPECT_EQ(on(0, [] { return echo_transfer("nodeB", 100000); }), 0);
}

TEST_F(TwoNodes, IdleConnectionClosesByFinAfterTheIdleTime) {
    const NodeSpec quick{true, "NODELINKD_IDLE_TICKS=3"};
    boot(quick, quick);
    if (HasFatalFailure()) return;
    // A conversation held open well past the idle time keeps the
    // connection: no FIN while a slot is in use.
    int pipefd[2];
    ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
    // The log is read while the conversation still holds its slot: after
    // it, the idle time may close the connection at any moment.
    pid_t holder = start_in(pid_[0], [&] {
        close(pipefd[0]);
        int s = open_service("nodeB", "echo");
        (void)!write(pipefd[1], s >= 0 ? "o" : "x", 1);
        sleep(6);
        if (write(s, "x", 1) != 1) return 1;
        char c = 0;
        pollfd p{s, POLLIN, 0};
        int rc = poll(&p, 1, 5000) == 1 && read(s, &c, 1) == 1 && c == 'x' ? 0 : 2;
        if (rc == 0 && read_file(kMainLog).find("Connection to node nodeB: closed") != std::string::npos) rc = 3;
        close(s);
        return rc;
    });
    close(pipefd[1]);
    EXPECT_EQ(read_byte(pipefd[0], 10000), 'o');
    close(pipefd[0]);
    EXPECT_EQ(wait_or_kill(holder, 20000), 0) << "3: the connection closed while the conversation held it";
    ASSERT_TRUE(wait_log(0, "Connection to node nodeB, success", 5000));
    // Once it has ended, the idle time (3 ticks) closes the connection.
    EXPECT_TRUE(wait_log(0, "Connection to node nodeB: closed", 20000));
    EXPECT_TRUE(wait_log(1, "CONNECTION: CLOSED: nodeA", 10000));
    EXPECT_EQ(on(0, [] { return daemon_connections(); }, 5000), 0);
}

// B's link goes down in the middle of a 10 MB echo and comes back.  The
// transfer goes on only once the link is down (start_cut), so every cut
// lands in its middle: what is left of it waits for the link.
struct Cut {
    const char *what;
    int ms;  // -1: until A has lost the connection
};

TEST_F(TwoNodes, TenMegabytesSurviveALinkCutOnce) {
    boot();
    if (HasFatalFailure()) return;
    const pid_t b = pid_[1];
    const Cut cuts[] = {
        {"a cut shorter than the ping limit", 2000},
        // Lost after the ping limit (5 to 6 s without a message; TCP itself
        // would not try again before 12 s), and back as soon as A has
        // given it up, within the address search of the re-login.
        {"a cut that loses the connection and logs in again", -1},
    };
    int logins_before = 0;
    for (const Cut &cut : cuts) {
        logins_before = count(main_log(0), "Connection to node nodeB, success");
        // The cut runs beside the transfer: the client goes on writing and
        // reading while the link is down.
        pid_t cutter = -1;
        auto midway = [&] { cutter = start_cut(b, cut.ms); };
        EXPECT_EQ(on(0,
                     [&] {
                         int rc = echo_transfer("nodeB", 10u << 20, 3u << 20, midway);
                         if (cutter <= 0) return 21;
                         int cut_rc = wait_or_kill(cutter, 90000);
                         return rc != 0 ? rc : cut_rc != 0 ? 20 : 0;
                     }),
                  0)
            << cut.what;
    }
    // The long cut lost the connection (the cutter saw it); the re-login
    // that the rest of the transfer waited for resent from the ring.
    EXPECT_TRUE(wait_count(0, "Connection to node nodeB, success", logins_before + 1, 10000))
        << "no login after the connection was lost";
    EXPECT_EQ(main_log(0).find("Resend data error"), std::string::npos);
}

// Signed messages are bound to their connection: what waits in the ring
// when the connection is lost goes out again under the new connection's
// key, and the conversation stays whole.
TEST_F(TwoNodes, SignedConversationSurvivesALostConnection) {
    ASSERT_NE(test_key(), nullptr);
    NodeSpec spec;
    spec.sign = true;
    boot(spec, spec);
    if (HasFatalFailure()) return;
    const pid_t b = pid_[1];
    const int logins_before = count(main_log(0), "Connection to node nodeB, success");
    // The transfer goes on once the link is down, and the link comes back
    // once A has given the connection up: the rest of the transfer waits
    // for a new login.
    pid_t cutter = -1;
    auto midway = [&] { cutter = start_cut(b, -1); };
    EXPECT_EQ(on(0,
                 [&] {
                     int rc = echo_transfer("nodeB", 10u << 20, 3u << 20, midway);
                     if (cutter <= 0) return 21;
                     int cut_rc = wait_or_kill(cutter, 90000);
                     return rc != 0 ? rc : cut_rc != 0 ? 20 : 0;
                 }),
              0);
    EXPECT_TRUE(wait_count(0, "Connection to node nodeB, success", logins_before + 1, 10000))
        << "no login after the connection was lost";
    std::string log = main_log(0);
    EXPECT_NE(log.find("Connection to node nodeB: closed"), std::string::npos);
    EXPECT_EQ(log.find("Resend data error"), std::string::npos);
    EXPECT_EQ(log.find("signature"), std::string::npos) << log;
    EXPECT_EQ(main_log(1).find("signature"), std::string::npos) << main_log(1);
}

TEST_F(TwoNodes, ACutLongerThanTheRingCoversEndsTheConversationWithAnError) {
    boot();
    if (HasFatalFailure()) return;
    const pid_t b = pid_[1];
    // Long enough for both sides to give the connection up: what the
    // conversation had in flight can no longer be resent in order.  The
    // side that made the connection gives it up after its ping limit and
    // its re-login's two address searches (NLK_PING_LIMIT_MIN + 1 + 2 x
    // 3.2 s); the other after twice its ping limit.
    constexpr int kCutSeconds = 16;
    // The transfer goes on once the link is down: the cut lands in its
    // middle.
    pid_t cutter = -1;
    auto midway = [&] { cutter = start_cut(b, kCutSeconds * 1000); };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(on(0,
                 [&] {
                     int rc = echo_until_end("nodeB", std::size_t{8} << 20, (kCutSeconds + 10) * 1000,
                                             std::size_t{1} << 20, midway);
                     if (cutter <= 0) return 21;
                     int cut_rc = wait_or_kill(cutter, 30000);
                     return cut_rc != 0 ? 20 : rc;
                 },
                 60000),
              kCutOff);
    std::fprintf(stderr, "conversation and cut: %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The loss shows in the log: the connection closed, or a re-login that
    // could not resend.
    const std::string log = main_log(0) + main_log(1);
    EXPECT_TRUE(log.find("Connection to node nodeB: closed") != std::string::npos ||
                log.find("Resend data error") != std::string::npos);
    // The nodes talk again, both ways, byte for byte.
    EXPECT_EQ(on(0, [] { return echo_transfer("nodeB", std::size_t{1} << 20); }, 30000), 0);
    EXPECT_EQ(on(1, [] { return echo_transfer("nodeA", 100000); }, 30000), 0);
}

// The daemon's process on this node, as the controller reports it (a
// number in the controller's own process namespace); 0 if none.
pid_t daemon_pid() {
    tuqtest::Result r = tuqtest::run({tuqtest::cmd("lstuq"), "-s", NLK_SUBSYSTEM});
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream cols(line);
        std::string name, col;
        cols >> name;
        if (name != NLK_SUBSYSTEM) continue;
        while (cols >> col)
            if (!col.empty() && std::all_of(col.begin(), col.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return static_cast<pid_t>(std::stol(col));
    }
    return 0;
}

std::string link_of(const std::string &path) {
    char buf[128];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The process that the controllers in the network namespace of `node` know
// as `inner`: the one there whose innermost process number it is; 0 if none.
pid_t outer_pid(pid_t node, pid_t inner) {
    const std::string net = link_of("/proc/" + std::to_string(node) + "/ns/net");
    const std::string ours = link_of("/proc/self/ns/pid");
    pid_t found = 0;
    DIR *d = opendir("/proc");
    if (d == nullptr || net.empty()) return 0;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string dir = "/proc/" + name;
        if (link_of(dir + "/ns/net") != net || link_of(dir + "/ns/pid") == ours) continue;
        std::istringstream status(read_file(dir + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (!line.starts_with("NSpid:")) continue;
            std::istringstream nums(line.substr(6));
            long v = 0, last = 0;
            while (nums >> v) last = v;
            if (last == inner) found = static_cast<pid_t>(std::stol(name));
        }
        if (found) break;
    }
    closedir(d);
    return found;
}

TEST_F(TwoNodes, AKilledDaemonEndsTheConversationAndServesAgainAfterARestart) {
    boot();
    if (HasFatalFailure()) return;
    const pid_t daemon = daemon_of(1);
    ASSERT_GT(daemon, 0);
    // It dies without a word in the middle of a conversation.
    bool killed = false;
    auto midway = [&] { killed = kill(daemon, SIGKILL) == 0; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(on(0,
                 [&] {
                     int rc = echo_until_end("nodeB", std::size_t{8} << 20, 10000, std::size_t{1} << 20, midway);
                     return killed ? rc : 20;
                 },
                 20000),
              kCutOff);
    std::fprintf(stderr, "conversation cut off after %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Started again by hand; its controller may need a moment to see the end.
    ASSERT_TRUE(start_daemon_again(1, 1));
    // A new conversation gets exactly the bytes sent, either way.
    EXPECT_EQ(on(0, [] { return echo_transfer("nodeB", std::size_t{1} << 20); }, 30000), 0);
    EXPECT_EQ(on(1, [] { return echo_transfer("nodeA", 100000); }, 30000), 0);
}

// A daemon refuses once a third reconnection to a peer within its ping
// limit (5 seconds by default) of the last successful one, and the
// conversations waiting for it fail.  Tests that break and remake a
// connection again and again wait this long between rounds, so that each
// round's conversations meet a connection that may be made.
void outwait_reconnection_limit() { sleep(6); }

bool TwoNodes::race(int conversations, Race &out) {
    const int before[2] = {logins(0), logins(1)};
    const int tries[2] = {login_tries(0), login_tries(1)};
    // Without a connection, each node's first conversation makes it log in
    // to the other.  The link holds both logins until both nodes are on
    // their way (each has said it is trying the other): neither can then
    // take the other's login before making its own, however the two nodes
    // are scheduled, and the logins meet.
    bool hold = on(0, [] { return daemon_connections(); }, 5000) == 0 &&
                on(1, [] { return daemon_connections(); }, 5000) == 0;
    if (hold && (on(0, [] { return hold_link(true); }, 10000) != 0 ||
                 on(1, [] { return hold_link(true); }, 10000) != 0)) {
        // Unheld, the race still runs; whether the logins met says the rest.
        std::fprintf(stderr, "the link between the nodes cannot be held\n");
        for (int i = 0; i < 2; ++i) on(i, [] { return hold_link(false); }, 10000);
        hold = false;
    }
    // gate: starts the conversations; done: each side's were whole and one
    // more holds the connection open (no idle FIN while it is looked at);
    // release: ends it.
    int gate[2], done[2], release[2];
    if (pipe2(gate, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) return false;
    pid_t c[2];
    for (int i = 0; i < 2; ++i) {
        c[i] = start_in(pid_[i], [&, i] {
            close(gate[1]);
            close(release[1]);
            read_byte(gate[0], 10000);
            std::vector<pid_t> conv(static_cast<std::size_t>(conversations));
            for (pid_t &p : conv) {
                p = fork();
                if (p == 0) _exit(echo_transfer(kName[1 - i], 300000));
            }
            int rc = 0;
            for (pid_t p : conv) {
                int st = 0;
                if (p < 0 || waitpid(p, &st, 0) != p || !WIFEXITED(st) || WEXITSTATUS(st) != 0) rc = 30;
            }
            if (rc != 0) return rc;
            int hold = open_service(kName[1 - i], "echo");
            if (hold < 0) return 20;
            (void)!write(done[1], "d", 1);
            read_byte(release[0], 60000);
            close(hold);
            return 0;
        });
    }
    close(gate[0]);
    close(done[1]);
    close(release[0]);
    usleep(200000);
    close(gate[1]);
    if (hold) {
        // The first node's address search gives up about 3 seconds after it
        // began: the link goes free within 2 seconds of the first node's
        // try, whether the other has tried by then or not (the race then
        // goes on without a meeting).
        using clock = std::chrono::steady_clock;
        auto until = clock::now() + std::chrono::seconds(30);
        bool first = false;
        for (;;) {
            const bool trying[2] = {login_tries(0) > tries[0], login_tries(1) > tries[1]};
            if ((trying[0] && trying[1]) || clock::now() > until) break;
            if (!first && (trying[0] || trying[1])) {
                first = true;
                until = clock::now() + std::chrono::seconds(2);
            }
            usleep(10000);
        }
        for (int i = 0; i < 2; ++i) EXPECT_EQ(on(i, [] { return hold_link(false); }, 10000), 0);
    }
    int ready = 0;
    while (ready < 2 && read_byte(done[0], 60000) == 'd') ++ready;
    close(done[0]);
    if (ready == 2) {
        for (int i = 0; i < 2; ++i) out.new_logins[i] = logins(i) - before[i];
        out.met = out.new_logins[0] > 0 && out.new_logins[1] > 0;
        const int conns[2] = {on(0, [] { return daemon_connections(); }, 5000),
                              on(1, [] { return daemon_connections(); }, 5000)};
        const int outgoing[2] = {on(0, [] { return daemon_connections(true); }, 5000),
                                 on(1, [] { return daemon_connections(true); }, 5000)};
        if (conns[0] == 1 && conns[1] == 1 && outgoing[0] + outgoing[1] == 1) out.keeper = outgoing[0] == 1 ? 0 : 1;
    }
    close(release[1]);
    bool whole = ready == 2;
    for (int i = 0; i < 2; ++i) {
        int rc = wait_or_kill(c[i], 60000);
        EXPECT_EQ(rc, 0) << "conversations from " << kName[i];
        whole = whole && rc == 0;
    }
    return whole;
}

pid_t TwoNodes::daemon_of(int i) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    pid_t asker = start_in(pid_[i], [&] {
        pid_t d = daemon_pid();
        return write(pipefd[1], &d, sizeof d) == sizeof d ? 0 : 1;
    });
    close(pipefd[1]);
    pid_t inner = 0;
    pollfd p{pipefd[0], POLLIN, 0};
    if (poll(&p, 1, 10000) != 1 || read(pipefd[0], &inner, sizeof inner) != sizeof inner) inner = 0;
    close(pipefd[0]);
    wait_or_kill(asker, 10000);
    return inner > 0 ? outer_pid(pid_[i], inner) : -1;
}

bool TwoNodes::start_daemon_again(int i, int started) {
    // Bounded by time, not by tries: on a loaded machine each try and each
    // look at the log takes longer.
    int rc = on(i,
                [] {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (std::chrono::steady_clock::now() < until) {
                        if (daemon_pid() == 0 && tuqtest::run({tuqtest::cmd("starttuq"), "-s", NLK_SUBSYSTEM}).status == 0)
                            return 0;
                        usleep(100000);
                    }
                    return 1;
                },
                30000);
    return rc == 0 && wait_count(i, "Daemon was successfully started\n", started + 1, 30000);
}

bool TwoNodes::restart_daemon(int i) {
    const int started = count(main_log(i), "Daemon was successfully started\n");
    const pid_t daemon = daemon_of(i);
    return daemon > 0 && kill(daemon, SIGKILL) == 0 && start_daemon_again(i, started);
}

// Both nodes open conversations with the other at the same moment.  Each
// logs in to the other and finds the other's login beside its own; the
// connection made by the node whose name sorts higher (nodeB) stays, and
// what nodeA sent over its own connection goes again over nodeB's, so all
// conversations are served whole.  The link holds both logins until both
// are on their way (see race), so that they meet however the machine
// schedules the two nodes; a race that one side won outright all the same
// (the other then takes its login) proves nothing and is run again.
TEST_F(TwoNodes, SimultaneousConnectsEndWithOneConnectionMadeByTheHigherName) {
    // A short idle time: between two races the connection closes by FIN.
    const NodeSpec quick{true, "NODELINKD_IDLE_TICKS=3"};
    boot(quick, quick);
    if (HasFatalFailure()) return;
    auto settled = [&](int want) {
        int a = -1, b = -1;
        for (int t = 0; t < 100 && !(a == want && b == want); ++t) {
            usleep(200000);
            a = on(0, [] { return daemon_connections(); }, 5000);
            b = on(1, [] { return daemon_connections(); }, 5000);
        }
        return a == want && b == want;
    };
    Race r;
    for (int attempt = 0; attempt < 8 && !r.met; ++attempt) {
        if (attempt > 0) {
            ASSERT_TRUE(settled(0)) << "the idle connection did not close";
            outwait_reconnection_limit();
        }
        r = Race{};
        // Whichever way the race went, every conversation is whole and one
        // connection is left.
        ASSERT_TRUE(race(8, r));
        EXPECT_NE(r.keeper, -1);
        std::fprintf(stderr, "race %d: the logins %s\n", attempt + 1, r.met ? "met" : "did not meet");
    }
    ASSERT_TRUE(r.met) << "the two logins never met in eight races";
    // The one connection left is nodeB's, and its first login stayed: the
    // conflict cost no new one.
    EXPECT_EQ(r.keeper, 1);
    EXPECT_EQ(r.new_logins[1], 1);
    EXPECT_TRUE(wait_log(0, "CONNECTION: ACCEPTED: nodeB", 1000));
    // It goes on working, both ways.
    EXPECT_EQ(on(0, [] { return echo_transfer("nodeB", 200000); }), 0);
    EXPECT_EQ(on(1, [] { return echo_transfer("nodeA", 200000); }), 0);
    EXPECT_EQ(on(0, [] { return daemon_connections(); }, 5000), 1);
}

// A restarted daemon and a peer that still holds the old daemon's history
// ask for conversations with each other at the same moment.  The peer drops
// what it held for the old daemon but not the conversations asked for since
// (whether it waited passively or logged in too): every new conversation is
// served whole, whichever node was restarted.
TEST_F(TwoNodes, SimultaneousConnectsWithARestartedDaemonServeEveryConversation) {
    const NodeSpec quick{true, "NODELINKD_IDLE_TICKS=3"};
    boot(quick, quick);
    if (HasFatalFailure()) return;
    Race r;
    ASSERT_TRUE(race(2, r));  // history on both sides
    // A peer that made the last connection logs in again at once and finds
    // no daemon yet; one that took it waits passively.  Either way both
    // nodes log in for the race's conversations, and the link holds the two
    // logins until both are on their way (see race).  Should the peer's
    // login have found the new daemon after all, there is nothing to meet:
    // each restart is tried until the logins met, at most four times.
    bool first = true;
    for (int restarted : {0, 1}) {
        SCOPED_TRACE(std::string(kName[restarted]) + " restarted");
        bool met = false;
        for (int attempt = 0; attempt < 4 && !met; ++attempt) {
            if (!first) outwait_reconnection_limit();
            first = false;
            ASSERT_TRUE(restart_daemon(restarted));
            r = Race{};
            ASSERT_TRUE(race(8, r));
            EXPECT_NE(r.keeper, -1);
            met = r.met;
            std::fprintf(stderr, "%s restarted, race %d: the logins %s\n", kName[restarted], attempt + 1,
                         met ? "met" : "did not meet");
        }
        EXPECT_TRUE(met) << "the logins never met after a restart";
    }
}

}  // namespace
