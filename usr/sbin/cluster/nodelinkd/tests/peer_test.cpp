// Which peers a node accepts: real TCP connections from chosen loopback
// addresses and source ports, with the peer list, "/etc/hosts" and
// "/etc/resolv.conf" written as fixtures inside the test sandbox.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "logging.h"
#include "nodelinkd.h"
#include "nodelinkd_sec.h"
#include "nodelinkd_util.h"

namespace {

// Runs the peer acceptance rules and the limits on waiting logins against tables of cases, plus
// single tests for the parts that need their own set-up. A PeerAcceptance row becomes fixture
// files and configuration callbacks, then a live Connection whose accepted end goes to
// check_connect. A PendingLoginCaps row needs no sockets: made-up keys and source addresses go
// straight to pending_login_admit. The tests share state of the process and the sandbox, namely
// the configuration source, the peer list, the log and globals such as SSAA, so a test has to set
// or clear what it depends on.
void write_file(const char *path, const std::string &text) {
    // Removing the file first gives the next writer a fresh one: a row may have left the peer list
    // owned by another user, and truncating it would keep that owner.
    unlink(path);
    std::ofstream(path) << text;
}

// A file that cannot be opened reads as an empty string, so a search for a log text then fails in
// the normal way instead of needing its own check.
std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A connection from `from`:`port` to a listener on 127.0.0.1; returns the
// accepted socket (the accepting side's view) and keeps the client open.
struct Connection {
    int listener = -1, client = -1, accepted = -1;
    // The checks here are EXPECTs because a constructor cannot use gtest's ASSERT macros, which
    // return. A failed step therefore runs on, and callers test `accepted` before they use it.
    Connection(const char *from, int port) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        socklen_t al = sizeof a;
        // The listener was bound with port 0, so the kernel chose the port; reading it back into
        // `a` gives connect its target.
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &al);

        client = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in c{};
        c.sin_family = AF_INET;
        // Port 0 leaves the choice to the kernel; ports below 1024 normally need root.
        c.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, from, &c.sin_addr);
        EXPECT_EQ(bind(client, reinterpret_cast<sockaddr *>(&c), sizeof c), 0) << from << ":" << port;
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // One thread can play both sides because the kernel completes the connection from the
        // listen backlog, before accept is called.
        accepted = accept(listener, nullptr, nullptr);
    }
    ~Connection() {
        // A test that closes an end itself or hands it to a thread must set the member to -1, or
        // the descriptor would be closed twice.
        for (int f : {accepted, client, listener})
            if (f >= 0) close(f);
    }
};

struct Case {
    const char *what;
    const char *from;
    int port;
    std::vector<std::string> configured;  // configuration rows
    // An empty string is not the same as nullopt: it writes an empty list, which gives -2 when
    // nothing is configured, while a list that is absent gives -1.
    std::optional<std::string> rhosts;    // nullopt: no peer list
    std::string hosts;
    std::string resolv;
    std::string own;                      // this node's own addresses
    // Expected from check_connect in both modes: 0 accepts, -1 refuses, and -2 is the answer for
    // an empty list when nothing is configured or the peer has one of this node's own addresses.
    int expected;
    const char *logged = nullptr;         // a text the main log must hold
    // A numeric user id as text, converted with atoi for chown; rows that leave it out get root.
    const char *rhosts_owner = "0";
};

const std::string kHosts = "127.0.0.1 localhost\n"
                           "127.0.0.5\tnodeb.example.com  nodeb\n"
                           "127.0.0.6 nodec.example.com\n"
                           "127.0.0.8 noded.other.org\n";

const Case kCases[] = {
    {"configured address, port 1023", "127.0.0.7", 1023, {"127.0.0.9", "127.0.0.7"}, "", kHosts, "", "", 0},
    {"configured address, port 513", "127.0.0.7", 513, {"127.0.0.7"}, "", kHosts, "", "", 0},
    {"configured address, port 512", "127.0.0.7", 512, {"127.0.0.7"}, "", kHosts, "", "", -1,
     "Non-privileged port was used for connection = 512"},
    {"configured address, port 1024", "127.0.0.7", 1024, {"127.0.0.7"}, "", kHosts, "", "", -1,
     "Non-privileged port was used for connection = 1024"},
    {"listed name in the hosts file", "127.0.0.5", 1000, {"127.0.0.9"}, "nodea\n\t node b \n", kHosts, "", "", 0},
    {"listed full name", "127.0.0.5", 1000, {}, "nodeb.example.com\n", kHosts, "", "", 0},
    {"listed address", "127.0.0.5", 1000, {}, " 127.0.0.5\n", kHosts, "", "", 0},
    {"short name with a search domain", "127.0.0.6", 1000, {}, "nodec\n", kHosts,
     "domain old.net\nsearch lab.net example.com\n", "", 0},
    {"short name, domain only on an earlier line", "127.0.0.6", 1000, {}, "nodec\n", kHosts,
     "search example.com\ndomain lab.net\n", "", -1},
    {"short name, no resolver domains", "127.0.0.6", 1000, {}, "nodec\n", kHosts, "", "", -1},
    {"dotted list name is not extended", "127.0.0.8", 1000, {}, "noded.other\n", kHosts,
     "search org\n", "", -1},
    {"listed but not in the hosts file", "127.0.0.4", 1000, {}, "127.0.0.4\nnodee\n", kHosts, "", "", -1,
     "The following IP address was not found in /etc/hosts: 127.0.0.4"},
    {"empty list, no configuration", "127.0.0.5", 1000, {}, "\n \t\n", kHosts, "", "", -2},
    {"empty list, not in hosts, no configuration", "127.0.0.4", 1000, {}, "", kHosts, "", "", -2},
    {"empty list, configured elsewhere", "127.0.0.5", 1000, {"127.0.0.9"}, "", kHosts, "", "", -1},
    {"empty list, configured elsewhere, own address", "127.0.0.5", 1000, {"127.0.0.9"}, "", kHosts, "",
     "127.0.0.2,127.0.0.5", -2},
    {"missing list", "127.0.0.5", 1000, {}, std::nullopt, kHosts, "", "", -1,
     "/usr/kw/sbin/cluster/etc/rhosts does not exist"},
    {"list not owned by root", "127.0.0.5", 1000, {}, "nodeb\n", kHosts, "", "", -1,
     "must be owned by root", "1"},
    {"unlisted peer", "127.0.0.5", 1000, {"127.0.0.9"}, "nodea\n", kHosts, "", "", -1},
};

// gtest finds this by argument type and prints the row's description on failure instead of a dump
// of its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class PeerAcceptance : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_EQ(system("mkdir -p " NLK_DEFAULT_LOG_DIR " " CL_ETC_DIR), 0);
        log_open(NODELINKD_LOG);
        init_security();
    }
    void TearDown() override { log_close(NODELINKD_LOG); }
};

TEST_P(PeerAcceptance, Table) {
    const Case &c = GetParam();
    // Clears the list of the row before, which a nullopt row would otherwise still see.
    unlink(NLK_RHOSTS_FILE);
    if (c.rhosts) {
        write_file(NLK_RHOSTS_FILE, *c.rhosts);
        ASSERT_EQ(chown(NLK_RHOSTS_FILE, static_cast<uid_t>(atoi(c.rhosts_owner)), 0), 0);
    }
    write_file(CL_ETC_HOSTS, c.hosts);
    write_file(CL_ETC_RESOLV_CONF, c.resolv);
    // Replaces the configuration lookups with the row's values. The callbacks hold references to
    // the row, which gtest keeps for the whole test.
    set_sec_config_source({[&] { return c.configured; },
                           [&](char *buf, int max) {
                               snprintf(buf, static_cast<size_t>(max), "%s", c.own.c_str());
                               return 0;
                           },
                           {},
                           {},
                           {}});
    Connection conn(c.from, c.port);
    ASSERT_GE(conn.accepted, 0);
    EXPECT_EQ(check_connect(conn.accepted, STANDARD, 0, nullptr), c.expected);
    // Kerberos mode has no ticket service here: it is held to the same rules.
    EXPECT_EQ(check_connect(conn.accepted, ENHANCED, 0, nullptr), c.expected);
    if (c.logged != nullptr) {
        EXPECT_NE(read_file(log_get_full_name(NODELINKD_LOG)).find(c.logged), std::string::npos)
            << c.logged;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeerAcceptance, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) {
                             // gtest allows only letters, digits and underscores here, and names
                             // must be unique. "configured address, port 513" becomes
                             // "configured_address__port_513", so two descriptions may not differ
                             // in punctuation alone.
                             std::string n;
                             for (const char *p = i.param.what; *p; ++p)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(PeerAcceptanceRules, SingleSystemSkipsThePeerListCheck) {
    // With no list on disk the check has something to fail on, so the 0 under SSAA = 1 can only
    // come from the skip.
    unlink(NLK_RHOSTS_FILE);
    SSAA = 0;
    EXPECT_EQ(check_rhosts(0), 1);
    SSAA = 1;
    EXPECT_EQ(check_rhosts(0), 0);
    // SSAA is global; left at 1 it would change the tests that run later.
    SSAA = 0;
}

TEST(PeerAcceptanceRules, UnknownConnectionModeIsRefusedAndConnectingSideChecksNothing) {
    init_security();
    Connection conn("127.0.0.3", 2000);
    EXPECT_EQ(check_connect(conn.accepted, 2, 0, nullptr), -1);
    EXPECT_EQ(check_connect(conn.accepted, -1, 0, nullptr), -1);
    // The third argument 1 marks the connecting side, which passes here in both modes without any
    // list or configuration being written.
    EXPECT_EQ(check_connect(conn.client, STANDARD, 1, nullptr), 0);
    EXPECT_EQ(check_connect(conn.client, ENHANCED, 1, nullptr), 0);
    // Despite its name the socket is open; it was never connected, so it has no peer, and that
    // fails even on the connecting side.
    int closed = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(check_connect(closed, ENHANCED, 1, nullptr), -1) << "no peer address";
    close(closed);
}

TEST(PeerAcceptanceRules, TabsAndBlanks) {
    // An array, not a pointer to a literal, because both functions edit the text in place. Tabs
    // first become blanks, one for one, and then the blanks are removed.
    char line[] = "\tno de\t b ";
    remove_tabs(line);
    EXPECT_STREQ(line, " no de  b ");
    remove_spaces(line);
    EXPECT_STREQ(line, "nodeb");
}

// The caps on connections waiting for their login, as the main loop admits
// them.  The definition gives node1 two addresses (kMember and kMember2),
// node2 one (kNode2), and holds 40 service labels (203.0.113.1 to .40) that
// are no node's own; each step opens `count` connections from one source
// and expects the first `admitted` of them to get in; the connections of a
// case stay held until its end.
struct CapStep {
    std::string from;
    int port;  // source port: 513..1023 is privileged
    int count;
    int admitted;
};
struct CapCase {
    const char *what;
    std::vector<CapStep> steps;
};

constexpr const char *kMember = "192.0.2.11";
constexpr const char *kMember2 = "198.51.100.11";
constexpr const char *kNode2 = "192.0.2.12";
constexpr const char *kLabel1 = "192.0.2.201";  // a service label bound to node1
constexpr int kServiceLabels = 40;
constexpr int kUnpriv = 40000;
constexpr int kNodeRoom = NLK_MAX_PENDING_LOGINS_PER_NODE;
constexpr int kAddrRoom = NLK_MAX_PENDING_LOGINS_PER_ADDR;

std::string service_label(int i) { return "203.0.113." + std::to_string(i); }

// Hosts outside take the whole total from four addresses at unprivileged ports.
std::vector<CapStep> total_taken(std::vector<CapStep> then) {
    std::vector<CapStep> steps;
    for (int i = 1; i <= NLK_MAX_PENDING_LOGINS / kAddrRoom; ++i)
        steps.push_back({"198.51.100." + std::to_string(i), kUnpriv, kAddrRoom, kAddrRoom});
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

// A host holding every service label, each from privileged ports: the
// labels are no node's, so together they hold the hosts' total, no more;
// the nodes still get in.
std::vector<CapStep> service_labels_from_privileged_ports() {
    std::vector<CapStep> steps;
    // Four per label stays well under the cap of one address, so only the shared total can refuse.
    // Labels up to `full` get all four in and later ones none, which holds as long as the total is
    // a multiple of four.
    const int each = 4, full = NLK_MAX_PENDING_LOGINS / each;
    for (int i = 1; i <= kServiceLabels; ++i) steps.push_back({service_label(i), 1000, each, i <= full ? each : 0});
    steps.push_back({kMember, 1000, 3, 3});
    steps.push_back({kNode2, 1000, 3, 3});
    return steps;
}

// Admitted counts carry over between the steps of a row. With kNodeRoom - 10 held from kMember, 20
// tries from kMember2 find room for 10, since both addresses draw on node1's room.
const CapCase kCapCases[] = {
    {"a node's privileged port has room for its logins and searches, no more",
     {{kMember, 1000, kNodeRoom + 1, kNodeRoom}}},
    {"a node's room is the node's, whichever of its addresses it comes from",
     {{kMember, 1000, kNodeRoom - 10, kNodeRoom - 10}, {kMember2, 700, 20, 10}}},
    {"the nodes' rooms are apart", {{kMember, 1000, kNodeRoom, kNodeRoom}, {kNode2, 1000, 5, 5}}},
    {"a local user of a member, from unprivileged ports, does not take the member's place",
     {{kMember, kUnpriv, 40, kAddrRoom}, {kMember, 1023, 10, 10}}},
    {"an address outside the definition holds its cap over both kinds of port together",
     {{"198.51.100.7", 1000, 20, 20}, {"198.51.100.7", kUnpriv, 20, kAddrRoom - 20}}},
    {"a service label from privileged ports holds an outside address's cap",
     {{service_label(1), 1000, 40, kAddrRoom}}},
    {"many service labels from privileged ports hold the hosts' total together",
     service_labels_from_privileged_ports()},
    {"once the total is taken only a node's privileged port gets in",
     total_taken({{"198.51.100.5", 1000, 1, 0}, {service_label(3), 1000, 1, 0}, {kMember, kUnpriv, 1, 0},
                  {kMember, 1000, 3, 3}})},
    {"a node's bound service label, whoever holds it, never takes the room of the node's fixed addresses",
     {{kLabel1, 1000, kNodeRoom + 5, kNodeRoom}, {kMember, 1000, 3, 3}, {kMember2, 1000, kNodeRoom - 3, kNodeRoom - 3}}},
    {"a node's fixed addresses full leave its bound service label its own room",
     {{kMember, 1000, kNodeRoom, kNodeRoom}, {kLabel1, 1000, 3, 3}, {kMember, 1000, 1, 0}}},
    {"ports 512 and 1024 are no member's",
     total_taken({{kMember, 512, 1, 0}, {kMember, 1024, 1, 0}, {kMember, 513, 1, 1}})},
};

void PrintTo(const CapCase &c, std::ostream *os) { *os << c.what; }

class PendingLoginCaps : public testing::TestWithParam<CapCase> {
protected:
    void SetUp() override {
        sec_config_source src;
        src.node_of_address = [](const char *addr) -> std::string {
            // The copy makes the comparisons go by content; two char pointers would compare as
            // addresses.
            const std::string a = addr;
            if (a == kMember || a == kMember2 || a == kLabel1) return "node1";
            if (a == kNode2) return "node2";
            return "";
        };
        // kLabel1 also resolves to node1 above, so this answer is what tells it from the node's
        // fixed addresses and gives it a room apart.
        src.bound_service_label = [](const char *addr) { return std::string(addr) == kLabel1; };
        set_sec_config_source(src);
    }
    void TearDown() override {
        // The admitted logins are counted outside the fixture; without the release the next case
        // would start with part of its room gone.
        for (int s : held_) pending_login_release(s);
        set_sec_config_source({});
    }
    std::vector<int> held_;
};

TEST_P(PendingLoginCaps, Table) {
    // Raised before each try, refused ones included, so no key comes twice within a case.
    int sock = 100000;  // never a descriptor of this process: only a key
    for (const CapStep &st : GetParam().steps) {
        SCOPED_TRACE(st.from + ":" + std::to_string(st.port));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_port = htons(static_cast<uint16_t>(st.port));
        ASSERT_EQ(inet_pton(AF_INET, st.from.c_str(), &from.sin_addr), 1);
        int in = 0;
        for (int i = 0; i < st.count; ++i) {
            if (pending_login_admit(++sock, from)) {
                held_.push_back(sock);
                ++in;
            }
        }
        EXPECT_EQ(in, st.admitted);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, PendingLoginCaps, testing::ValuesIn(kCapCases),
                         [](const testing::TestParamInfo<CapCase> &i) { return "case" + std::to_string(i.index); });

// A host that resets its connection at once: the accepting thread's line
// names it by the address accept gave, not "?" (its peer address is gone).
TEST(PendingLogins, HostThatResetsAtOnceIsNamed) {
    ASSERT_EQ(system("mkdir -p " NLK_DEFAULT_LOG_DIR), 0);
    nodelinkd_daemon = 1;
    log_open(NODELINKD_LOG);
    Connection conn("127.0.0.9", 0);
    ASSERT_GE(conn.accepted, 0);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // Taken while the connection still stands: the client's own address is what accept would
    // report as the source.
    ASSERT_EQ(getsockname(conn.client, reinterpret_cast<sockaddr *>(&from), &len), 0);
    // Linger on with a time of zero makes close send a reset instead of the normal end of
    // connection.
    linger reset{1, 0};
    ASSERT_EQ(setsockopt(conn.client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    close(conn.client);
    conn.client = -1;
    sockaddr_in gone{};
    auto has_peer = [&] {
        socklen_t l = sizeof gone;
        return getpeername(conn.accepted, reinterpret_cast<sockaddr *>(&gone), &l) == 0;
    };
    // The reset arrives on its own time; this waits up to 200 times 10 ms, about two seconds,
    // until the accepted socket has lost its peer.
    for (int i = 0; i < 200 && has_peer(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(has_peer()) << "the reset did not arrive";
    // Admitted under the real descriptor and the saved address, before the thread starts, so the
    // address is on record when the thread has to name the host.
    ASSERT_TRUE(pending_login_admit(conn.accepted, from));
    int *arg = static_cast<int *>(Malloc(sizeof(int)));  // the thread frees it and closes the socket
    ASSERT_NE(arg, nullptr);
    *arg = conn.accepted;
    // The thread owns the descriptor from here on; the destructor must not close a number that may
    // be in use again.
    conn.accepted = -1;
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, thread_func_net, arg), 0);
    const std::string log = std::string(NLK_DEFAULT_LOG_DIR) + "/" + NLK_LOG_FILE;
    const std::string want = "ERROR: Message must be LOGIN,message received = -1 (from 127.0.0.9): 1 connection(s) closed";
    // The thread is not joined, so its log line is the sign that it got this far; the loop polls
    // for at most ten seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_file(log).find(want) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(read_file(log).find(want), std::string::npos) << read_file(log);
    log_close(NODELINKD_LOG);
    nodelinkd_daemon = 0;
}

}  // namespace
