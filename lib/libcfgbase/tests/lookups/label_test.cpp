// Node addresses, the ICMP probe and the service-label owners.  The probe
// tests run in a network namespace of their own (see netns.h), so echo
// requests never leave the test.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/ip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cl_get_label.h"
#include "cl_icmp_probe.h"
#include "cl_remote_shell.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "dbprint.h"
#include "fixture_repo.h"
#include "netns.h"

namespace {

// The value is in network byte order, as inet_addr() returns it, and is widened to unsigned long
// because the address lists use that type.
unsigned long A(const char *dotted) { return inet_addr(dotted); }

// inet_ntoa() reuses one static buffer; returning a std::string copies the text before the next
// call overwrites it.
std::string dotted(unsigned long a) {
    struct in_addr in {};
    in.s_addr = static_cast<in_addr_t>(a);
    return inet_ntoa(in);
}

// The steady clock does not jump when the system time is set, so the time limits in the probe
// tests hold.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void write_reserved_words() {
    // mkdir() makes one level at a time, so parents come first. A directory that exists already is
    // no problem, as the result is not looked at.
    for (const char *d : {"/usr/kw/sbin", "/usr/kw/sbin/cluster", CL_ETC_DIR}) mkdir(d, 0755);
    std::ofstream(CL_RESERVED_WORDS_FILE) << "node\nnetwork\n";
}

// ---- Pieces of the probe ---------------------------------------------------

TEST(Checksum, Rfc1071GoldenValues) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint8_t hi, lo;  // the checksum field as it stands in the packet
    };
    // The field is the complement of the ones' complement sum: 0xddf2 gives 0x220d, a sum of zero
    // gives 0xffff, and the single byte 0xff counts as 0xff00 and gives 0x00ff.
    const Case cases[] = {
        {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x22, 0x0d},  // RFC 1071 sum 0xddf2
        {{0x00, 0x00}, 0xff, 0xff},
        {{0xff}, 0x00, 0xff},                                              // odd byte is high
        {{0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x00, 0x00, 0xc0, 0xa8, 0x00,
          0x01, 0xc0, 0xa8, 0x00, 0xc7},
         0xb8, 0x61},                                                      // textbook IPv4 header
    };
    for (const Case &c : cases) {
        uint16_t sum = cl_icmp::checksum(c.bytes.data(), static_cast<int>(c.bytes.size()));
        uint8_t field[2];
        // The bytes are compared in memory order, as they would lie in the packet, so the expected
        // values do not depend on the host's byte order.
        std::memcpy(field, &sum, 2);
        EXPECT_EQ(field[0], c.hi) << "size " << c.bytes.size();
        EXPECT_EQ(field[1], c.lo) << "size " << c.bytes.size();
    }
    // A packet carrying its own checksum sums to zero.
    std::vector<uint8_t> pkt = {8, 0, 0, 0, 0x12, 0x34, 0, 1, 'a', 'b', 'c'};
    // Bytes 2 and 3 are zero while the sum is taken. Once it is stored there, the whole packet
    // adds up to 0xffff, whose complement is 0. The 11 bytes also cover an odd length.
    uint16_t sum = cl_icmp::checksum(pkt.data(), static_cast<int>(pkt.size()));
    std::memcpy(&pkt[2], &sum, 2);
    EXPECT_EQ(cl_icmp::checksum(pkt.data(), static_cast<int>(pkt.size())), 0);
}

// An IPv4 header of `ihl` words followed by an ICMP header.
std::vector<char> reply(int ihl, uint8_t type, uint16_t ident) {
    // The buffer ends right after the 8-byte ICMP header: 28 bytes for ihl 5 and 32 for ihl 6.
    std::vector<char> b(static_cast<size_t>(ihl) * 4 + 8, 0);
    // Version 4 sits in the high half and the header length in the low half, so ihl 5 gives 0x45.
    // The type and identifier are placed behind that length.
    b[0] = static_cast<char>(0x40 | ihl);
    b[ihl * 4] = static_cast<char>(type);
    std::memcpy(&b[ihl * 4 + 4], &ident, 2);
    return b;
}

// With a 20-byte IP header the shortest acceptable packet is 28 bytes, so 27 must be refused. The
// six-word header shows that the ICMP part has to be found through the length field and not at a
// fixed offset.
TEST(CheckProcessID, AcceptsOnlyOurEchoReplies) {
    struct Case {
        const char *what;
        std::vector<char> buf;
        int cc;  // -1: the whole buffer
        int expect;
    } cases[] = {
        {"valid", reply(5, 0, 4242), -1, 1},
        {"valid with IP options", reply(6, 0, 4242), -1, 1},
        {"too short for the ICMP header", reply(5, 0, 4242), 27, 0},
        {"echo request, not a reply", reply(5, 8, 4242), -1, 0},
        {"destination unreachable", reply(5, 3, 4242), -1, 0},
        {"another process's identifier", reply(5, 0, 4243), -1, 0},
        {"empty", {}, 0, 0},
    };
    for (auto &c : cases) {
        int cc = c.cc < 0 ? static_cast<int>(c.buf.size()) : c.cc;
        EXPECT_EQ(CheckProcessID(c.buf.data(), cc, nullptr, 4242), c.expect) << c.what;
    }
    // Only the low 16 bits of the identifier count.
    auto r = reply(5, 0, 4242);
    // 0x10000 + 4242 is 69778, which has the same low 16 bits as 4242. The packet field holds 16
    // bits, so a larger process id must still match.
    EXPECT_EQ(CheckProcessID(r.data(), static_cast<int>(r.size()), nullptr, 0x10000 + 4242), 1);
}

// A single digit from 1 to 9 is taken as it is. Zero, two digits, a sign or trailing text all fall
// back to 1, so "10" means one second, not ten.
TEST(PingTimeout, FromTheEnvironment) {
    struct Case {
        const char *value;  // nullptr: unset
        int expect;
    } cases[] = {{nullptr, 1}, {"0", 1}, {"1", 1}, {"2", 2}, {"5", 5},
                 {"9", 9},     {"10", 1}, {"abc", 1}, {"-3", 1}, {"5x", 1}};
    for (const Case &c : cases) {
        if (c.value != nullptr)
            setenv(CL_ENV_PING_TOUT, c.value, 1);
        else
            unsetenv(CL_ENV_PING_TOUT);
        EXPECT_EQ(cl_icmp::ping_timeout(), c.expect) << (c.value ? c.value : "(unset)");
    }
    unsetenv(CL_ENV_PING_TOUT);
}

// Feeds a child's report through a pipe into the caller's half.
struct Report {
    // Sent ahead of the addresses and not always equal to their number: -1 reports a failed probe,
    // and a count equal to the input size comes without a list.
    int32_t count;
    std::vector<uint32_t> addrs;
    bool truncate_last = false;  // the child died in the middle of an address
};

// The whole report is written before it is read, which works because it is far smaller than a
// pipe's buffer. Closing the write end lets read_report() see the end of a short report and not
// wait for more.
int feed(const Report &r, std::vector<unsigned long> &addrs) {
    int fds[2];
    // No case expects -100, so a failed pipe() cannot pass for a result.
    if (pipe(fds) != 0) return -100;
    std::string bytes(reinterpret_cast<const char *>(&r.count), sizeof r.count);
    for (uint32_t a : r.addrs) bytes.append(reinterpret_cast<const char *>(&a), sizeof a);
    // Removes half of the last 4-byte address.
    if (r.truncate_last) bytes.resize(bytes.size() - 2);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    int rc = cl_icmp::read_report(fds[0], addrs.data(), static_cast<int>(addrs.size()));
    close(fds[0]);
    return rc;
}

// Reported addresses overwrite the front of the array and the rest keeps its old content: with a1
// and a3 reported, {a1, a2, a3} becomes {a1, a3, a3}, and the first two entries count. In the
// short report a3 arrives whole and a1 is cut, so the result is 1. A count of 5 for two addresses
// is refused and changes nothing.
TEST(ProbeReport, ReordersAnsweringAddressesToTheFront) {
    const unsigned long a1 = A("192.0.2.11"), a2 = A("192.0.2.12"), a3 = A("192.0.2.13");
    struct Case {
        const char *what;
        std::vector<unsigned long> in;
        Report report;
        int expect;
        std::vector<unsigned long> out;
    } cases[] = {
        {"third and first answered", {a1, a2, a3}, {2, {uint32_t(a1), uint32_t(a3)}}, 2, {a1, a3, a3}},
        {"all answered: untouched", {a1, a2, a3}, {3, {}}, 3, {a1, a2, a3}},
        {"none answered", {a1, a2, a3}, {0, {}}, 0, {a1, a2, a3}},
        {"probe failed", {a1, a2, a3}, {-1, {}}, 0, {a1, a2, a3}},
        {"duplicate kept", {a2, a1, a2, a3}, {2, {uint32_t(a2), uint32_t(a2)}}, 2, {a2, a2, a2, a3}},
        {"short report", {a1, a2, a3}, {2, {uint32_t(a3), uint32_t(a1)}, true}, 1, {a3, a2, a3}},
        {"count beyond the input", {a1, a2}, {5, {}}, 0, {a1, a2}},
    };
    for (auto &c : cases) {
        auto addrs = c.in;
        EXPECT_EQ(feed(c.report, addrs), c.expect) << c.what;
        EXPECT_EQ(addrs, c.out) << c.what;
    }
    // A child that ends without a report.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the write end closed and nothing written, the read meets end of stream at once, and
    // this counts as no answer.
    close(fds[1]);
    std::vector<unsigned long> addrs{a1, a2};
    EXPECT_EQ(cl_icmp::read_report(fds[0], addrs.data(), 2), 0);
    close(fds[0]);
}

TEST(ReallocAddr, GrowsByThirtyTwoFullWidthEntries) {
    auto *a = static_cast<unsigned long *>(malloc(sizeof(unsigned long) * CL_ADDR_CHUNK));
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < CL_ADDR_CHUNK; ++i) a[i] = 0xC0000200UL + i;
    a = realloc_addr(a, CL_ADDR_CHUNK);
    ASSERT_NE(a, nullptr);
    // Room for 64 entries of full unsigned long width, which is 512 bytes where the type has 8.
    // Sizing the block by 4-byte addresses would fall short.
    EXPECT_EQ(malloc_usable_size(a) >= sizeof(unsigned long) * 64, true);
    for (int i = CL_ADDR_CHUNK; i < 64; ++i) a[i] = ~0UL;  // every byte of the new room
    // The old entries must survive the move, and filling the new room must not have touched them.
    for (int i = 0; i < CL_ADDR_CHUNK; ++i) EXPECT_EQ(a[i], 0xC0000200UL + i);
    free(a);
}

// ---- In a network namespace of the test's own -----------------------------

class Netns : public testing::Test {
protected:
    // enter() returns an error text where the namespace cannot be made, and the tests are then
    // skipped, not failed. The timeout is unset so that the one-second default applies.
    void SetUp() override {
        std::string err = netns::enter();
        if (!err.empty()) GTEST_SKIP() << err;
        unsetenv(CL_ENV_PING_TOUT);
    }
};

// Two of the four addresses answer and must move to the front in input order. The absent ones keep
// the probe waiting for its full second, hence the lower limit of 0.9 s; the upper one leaves room
// for a slow machine.
TEST_F(Netns, ProbeFindsTheLiveAddressWithinTheWait) {
    std::vector<unsigned long> addrs{A(netns::kAbsent), A("127.0.0.1"), A(netns::kAbsent),
                                     A(netns::kLive)};
    auto t0 = std::chrono::steady_clock::now();
    int n = ping_icmpsafe(addrs.data(), static_cast<int>(addrs.size()));
    double took = seconds_since(t0);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(dotted(addrs[0]), "127.0.0.1");
    EXPECT_EQ(dotted(addrs[1]), netns::kLive);
    // One wait of 1 s without any datagram ends the probe.
    EXPECT_LT(took, 3.0);
    EXPECT_GT(took, 0.9);
}

TEST_F(Netns, ProbeAllAnswerOrNone) {
    // The live address is listed twice and each entry counts, so the result is 3, not 2.
    std::vector<unsigned long> all{A(netns::kLive), A("127.0.0.1"), A(netns::kLive)};
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ping_icmpsafe(all.data(), 3), 3);
    EXPECT_LT(seconds_since(t0), 0.9);  // no wait once every address answered
    EXPECT_EQ(dotted(all[0]), netns::kLive);

    std::vector<unsigned long> none{A(netns::kAbsent)};
    // The new value must take effect although the process has probed before, so a nearly full
    // two-second wait is expected.
    setenv(CL_ENV_PING_TOUT, "2", 1);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ping_icmpsafe(none.data(), 1), 0);
    double took = seconds_since(t0);
    EXPECT_GT(took, 1.9);
    EXPECT_LT(took, 4.0);
    unsetenv(CL_ENV_PING_TOUT);
    // An empty list is valid input and gives 0.
    EXPECT_EQ(ping_icmpsafe(none.data(), 0), 0);
}

TEST_F(Netns, InProcessProbeCountsOnlyEchoReplies) {
    std::vector<unsigned long> addrs{A(netns::kAbsent), A(netns::kLive)};
    EXPECT_EQ(ping(addrs.data(), 2), 1);
    EXPECT_EQ(dotted(addrs[0]), netns::kLive);
}

// SIG_IGN differs from the default action, so a probe that installed a handler and then merely
// reset the signal to its default would be noticed.
TEST_F(Netns, ProbeLeavesTheCallersSignalsAlone) {
    struct sigaction mine {}, after {};
    mine.sa_handler = SIG_IGN;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &mine, nullptr), 0);
    std::vector<unsigned long> addrs{A("127.0.0.1")};
    EXPECT_EQ(ping_icmpsafe(addrs.data(), 1), 1);
    ASSERT_EQ(sigaction(SIGUSR2, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

// An incomplete address and an empty string give 0, the same as an address that does not answer;
// there is no separate error value.
TEST_F(Netns, AddrIsUp) {
    struct Case {
        const char *addr;
        int expect;
    } cases[] = {{"127.0.0.1", 1}, {netns::kLive, 1}, {netns::kAbsent, 0},
                 {"127.0.0", 0},   {"", 0},           {"192.0.2.19", 0}};
    for (const Case &c : cases) EXPECT_EQ(addr_is_up(const_cast<char *>(c.addr)), c.expect) << c.addr;
}

class NetnsDefinition : public Netns {
protected:
    void SetUp() override {
        Netns::SetUp();
        // GTEST_SKIP() returns only from the function it stands in, so the base SetUp() comes back
        // here even after a skip. Without this check the fixture would be loaded outside the
        // namespace.
        if (IsSkipped()) return;
        write_reserved_words();
        ASSERT_TRUE(repo_.add(fixture_text()));
        // Drops a definition kept from an earlier test, so that the next lookup reads the
        // repository filled above.
        freecdnode();
        dbprint_init(DBPRINT_STREAM, 1, 0, 0, nullptr);
    }
    void TearDown() override {
        freecdnode();
        dbprint_exit();
    }
    // The derived fixture replaces this text. The call comes from SetUp(), when the object is
    // complete, so the override is the one that runs.
    virtual std::string fixture_text() { return read_fixture("addrs.stanza"); }
    FixtureRepo repo_;
};

// The same definition in a cluster whose stored security level is Kerberos.
class NetnsKerberos : public NetnsDefinition {
protected:
    std::string fixture_text() override {
        std::string text = read_fixture("addrs.stanza");
        const std::string from = "sec_level = Standard";
        // If the stanza no longer holds this line, find() returns npos and replace() throws, so
        // the test fails and does not quietly run at the Standard level.
        text.replace(text.find(from), from.size(), "sec_level = Kerberos");
        return text;
    }
};

TEST_F(NetnsDefinition, NodeAddressesPutTheLiveOneFirst) {
    // Preset to a value that is not a valid count, so the checks show that the call itself stored
    // the result.
    int count = -1;
    auto t0 = std::chrono::steady_clock::now();
    unsigned long *a = get_node_addrs(const_cast<char *>("nodea"), &count);
    EXPECT_LT(seconds_since(t0), 3.0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(dotted(a[0]), netns::kLive);
    // The caller owns the returned array.
    free(a);

    // Boot addresses only: none of nodea's answers.
    count = -1;
    EXPECT_EQ(get_addrs(const_cast<char *>("nodea"), &count), nullptr);
    EXPECT_EQ(count, 0);

    count = -1;
    a = get_addrs(const_cast<char *>("nodeb"), &count);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(dotted(a[0]), netns::kLive2);
    free(a);
}

// Both names give a null list and a count of 0, but the messages differ: nodez is reported as an
// invalid node name, while 9bad must not produce that message.
TEST_F(NetnsDefinition, UnknownAndInvalidNodes) {
    int count = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_node_addrs(const_cast<char *>("nodez"), &count), nullptr);
    EXPECT_EQ(count, 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: Invalid node name nodez.\n"), std::string::npos) << err;

    count = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_addrs(const_cast<char *>("9bad"), &count), nullptr);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(err.find("Invalid node name 9bad"), std::string::npos) << err;
}

TEST_F(NetnsKerberos, NeverConnects) {
    std::ofstream(CL_ETC_HOSTS, std::ios::app) << netns::kLive2 << " nodeb-host\n";
    // The second round shows that the refusal and its message are repeated and not given just the
    // first time.
    for (int call = 0; call < 2; ++call) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(ver_get_shell(const_cast<char *>("nodeb")), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Could not open a socket connection to Node 'nodeb'.  Check Kerberos "
                           "services.\n\n"),
                  std::string::npos)
            << err;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(ver_get_sec_shell(const_cast<char *>("nodeb")), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Check Kerberos services."), std::string::npos) << err;

    testing::internal::CaptureStderr();
    // Nodea is refused at an earlier step than nodeb: none of its boot addresses answers, so the
    // message is about the address and not about the connection.
    EXPECT_EQ(ver_get_shell(const_cast<char *>("nodea")), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Could not find working or valid IP address for Node 'nodea'.\n\n"),
              std::string::npos)
        << err;
}

// ---- Service-label owners on the core library's three-node fixture --------

class ThreeNodes : public testing::Test {
protected:
    void SetUp() override {
        write_reserved_words();
        std::ifstream in(std::string(CL_SOURCE_DIR) +
                         "/lib/libtopocfg/tests/definition/fixtures/three_nodes.stanza");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that cannot be opened gives an empty string, so a wrong path is reported here and
        // not as missing nodes later.
        ASSERT_FALSE(text.empty());
        ASSERT_TRUE(repo_.add(text));
        freecdnode();
    }
    void TearDown() override { freecdnode(); }
    FixtureRepo repo_;
};

// get_nodename() must hand back an array even when no node matches. The caller frees each name and
// then the array itself.
std::vector<std::string> owners(const char *label) {
    char **names = nullptr;
    int num = -1;
    get_nodename(const_cast<char *>(label), &names, &num);
    std::vector<std::string> out;
    EXPECT_NE(names, nullptr) << (label ? label : "(null)");
    for (int i = 0; i < num; ++i) {
        out.emplace_back(names[i]);
        free(names[i]);
    }
    free(names);
    return out;
}

// A null or empty label selects all nodes, in definition order. Other text has to equal a service
// label exactly: "nodeb_svc" is the start of "nodeb_svc2" and still matches nothing.
TEST_F(ThreeNodes, ServiceLabelOwners) {
    using V = std::vector<std::string>;
    EXPECT_EQ(owners(nullptr), (V{"nodea", "nodeb", "nodec"}));
    EXPECT_EQ(owners(""), (V{"nodea", "nodeb", "nodec"}));
    EXPECT_EQ(owners("nodeb_svc2"), V{"nodeb"});
    EXPECT_EQ(owners("nodea_boot1"), V{});   // boot labels never match
    EXPECT_EQ(owners("nodea_stby2"), V{});   // nor standby ones
    EXPECT_EQ(owners("nodeb_svc"), V{});     // whole names only
}

TEST_F(ThreeNodes, SetCdnodeKeepsTheFirstPointer) {
    CDnode *cd = parse_cf();
    ASSERT_NE(cd, nullptr);
    set_cdnode(cd);
    // A local object that must not be taken over: it is gone when the test body ends, and
    // TearDown() then calls freecdnode() on whatever definition is kept.
    CDnode other{};
    set_cdnode(&other);
    EXPECT_EQ(get_cdnode(), cd);
}

}  // namespace
