// hbevent_relay and reconf_handoff in the sandbox, the cluster-manager
// double receiving (and answering) their datagrams.
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "event_harness.h"
#include "orvexrd_msgs.h"
#include "pilotd_double.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Puts a space before each word and single quotes around it, ready to follow a program name on a
// shell line. A word must not contain a single quote itself; the words used here do not.
std::string quoted(const std::vector<std::string> &words) {
    std::string s;
    for (const auto &w : words) s += " '" + w + "'";
    return s;
}

// Clears the simulated node number before each test, so that a value left in the caller's
// environment cannot send the datagrams to another path. The test that wants one passes it to its
// own run.
class Notifiers : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories("/usr/kw/sbin/cluster");
        unsetenv(CL_ENV_SIMULATENODE);
    }
};

// Builds the bytes the relay should send. The struct is zeroed first because it is compared with
// memcmp, padding included. strncpy writes no NUL when a text fills WULK_TEXT_MAX, so the NUL
// after a 32-letter name comes from that zeroing.
wulkNotifyMsg expected(const char *iface, char flag, const char *a1, const char *a2, int grace, char ack) {
    wulkNotifyMsg m;
    std::memset(&m, 0, sizeof m);
    std::strncpy(m.interface, iface, WULK_TEXT_MAX);
    m.flag = flag;
    std::strncpy(m.addr1, a1, WULK_TEXT_MAX);
    std::strncpy(m.addr2, a2, WULK_TEXT_MAX);
    m.grace_period = grace;
    m.ack = ack;
    return m;
}

TEST_F(Notifiers, AdapterEventWordsBecomeTheMessageBytes) {
    // Eight letters more than the field takes, to show that the name is cut and does not run into
    // the flag behind it.
    const std::string long_iface(40, 'i');
    struct Row {
        const char *what;
        std::vector<std::string> words;
        wulkNotifyMsg msg;
    } rows[] = {
        {"one word: only the kind letter", {"-u"}, expected("", 'u', "", "", 0, 0)},
        {"four words: no grace period, no ack", {"eth0", "-d", "192.0.2.11", "192.0.2.12"},
         expected("eth0", 'd', "192.0.2.11", "192.0.2.12", 0, 0)},
        {"six words", {"eth0", "-x", "192.0.2.11", "192.0.2.12", "30", "a"},
         expected("eth0", 'x', "192.0.2.11", "192.0.2.12", 30, 'a')},
        {"a long interface name is cut to 32", {long_iface, "-x"}, expected(long_iface.c_str(), 'x', "", "", 0, 0)},
    };
    sim::DatagramReceiver rx(CL_WULK_TO_CM_SOCKET);
    ASSERT_TRUE(rx.ok()) << rx.error();
    // The answer has to be in place before the relay starts, because the relay waits for one
    // before it ends.
    rx.set_answer(sim::Bytes(1, 0), true);
    // One receiver serves all rows, so the row number is also the datagram number. The checks
    // after the loop rely on this: 0 is the single word, 3 is the long name.
    size_t i = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        evharness::Outcome o = evharness::run_shell(std::string(HBEVENT_RELAY_BIN) + quoted(r.words));
        EXPECT_EQ(o.status, 0) << o.err;
        auto got = rx.wait(i++, 5s);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->size(), sizeof(wulkNotifyMsg));
        EXPECT_EQ(std::memcmp(got->data(), &r.msg, sizeof r.msg), 0);
        EXPECT_FALSE(fs::exists(CL_CM_TO_WULK_SOCKET));
    }
    // The single word "-u": nothing but byte 33.
    auto first = rx.wait(0, 1s);
    for (size_t b = 0; b < first->size(); ++b) EXPECT_EQ((*first)[b], b == 33 ? 'u' : 0) << b;
    auto cut = rx.wait(3, 1s);
    // The string is read up to its first NUL, so this also proves that byte 32 is zero; otherwise
    // the flag at byte 33 would show up in the text.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cut->data())), std::string(32, 'i'));
}

TEST_F(Notifiers, SimulatedNodeSuffixesTheDestinationOnlyAndStaleFilesGo) {
    sim::DatagramReceiver rx(sim::simulated_path(CL_WULK_TO_CM_SOCKET, 3));
    ASSERT_TRUE(rx.ok());
    rx.set_answer(sim::Bytes(1, 0), true);
    // A plain file where the relay binds its own socket. bind fails on a path that exists, so exit
    // 0 shows that the relay removes it first.
    std::ofstream(CL_CM_TO_WULK_SOCKET) << "stale";
    evharness::Outcome o = evharness::run_shell(std::string(HBEVENT_RELAY_BIN) + " -u", {"SIMULATENODE=3"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(rx.wait(0, 5s));
    EXPECT_FALSE(fs::exists(CL_CM_TO_WULK_SOCKET));
    // The node number belongs to the manager's path alone; a relay that also added it to its own
    // path would leave or use this name.
    EXPECT_FALSE(fs::exists(std::string(CL_CM_TO_WULK_SOCKET) + ".3"));
}

// Whether a signal mask line ("SigPnd", ...) of a /proc status text holds
// the hangup.
bool hangup_in(const std::string &status, const std::string &field) {
    // The newline in front ties the match to the start of a line. The offset then skips it and the
    // colon, and strtoull skips the tab before the hexadecimal mask.
    const size_t at = status.find("\n" + field + ":");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
    // Signal n is bit n - 1. SIGHUP is 1, so a mask of 0000000000000001 holds it and
    // 0000000000000002 does not.
    return (mask >> (SIGHUP - 1)) & 1;
}

// True when the process is blocked in its receive with no hangup left to
// act on it: one it blocks stays pending, one it takes is behind it, and
// one that ends it never leaves it blocked there again.
bool receives_past_hangup(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream in(proc + "/status");
    const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A signal sent to a process with kill shows in ShdPnd and one sent to a single thread in
    // SigPnd, so both are looked at.
    const bool pending = hangup_in(status, "SigPnd") || hangup_in(status, "ShdPnd");
    // Pending but not blocked means that the hangup is still about to act, so it is too early to
    // judge. An empty text means the process could not be read.
    if (status.empty() || (pending && !hangup_in(status, "SigBlk"))) return false;
    long number = -1;  // the call it is blocked in; "running" reads as none
    std::ifstream(proc + "/syscall") >> number;
    return number == SYS_recvfrom;
}

TEST_F(Notifiers, HangupWhileWaitingDoesNotEndTheRelay) {
    sim::DatagramReceiver rx(CL_WULK_TO_CM_SOCKET);  // no answer
    ASSERT_TRUE(rx.ok());
    pid_t pid = fork();
    if (pid == 0) {
        execl(HBEVENT_RELAY_BIN, "hbevent_relay", "-u", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The datagram shows that the relay has started and sent its request, so the hangup reaches
    // the relay and not the forked copy of the test.
    ASSERT_TRUE(rx.wait(0, 5s));
    kill(pid, SIGHUP);
    int status = 0;
    bool ended = false, waiting = false;
    const auto until = std::chrono::steady_clock::now() + 5s;
    // Polls until the relay has either ended or settled back in its receive. A fixed pause would
    // pass a relay that had merely not handled the signal yet.
    while (!ended && !waiting && std::chrono::steady_clock::now() < until) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        waiting = !ended && receives_past_hangup(pid);
        if (!ended && !waiting) std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(ended) << "ended by SIGHUP";
    EXPECT_TRUE(waiting) << "not back in its receive";
    // waitpid with WNOHANG returns 0 only while the child is still running, so this looks once
    // more after the relay was seen waiting.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended by SIGHUP";
    // The manager's answer ends it.
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // The test answers by hand here: it sends to the relay's own socket, which has to exist still
    // for sendto to succeed.
    std::strcpy(to.sun_path, CL_CM_TO_WULK_SOCKET);
    wulkNotifyMsg answer{};
    ASSERT_EQ(sendto(s, &answer, sizeof answer, 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(sizeof answer));
    close(s);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(CL_CM_TO_WULK_SOCKET));
}

TEST_F(Notifiers, NoReceiverIsASendFailure) {
    // With no socket at the destination the send fails at once, so neither program gets as far as
    // its wait for an answer.
    fs::remove(CL_WULK_TO_CM_SOCKET);
    evharness::Outcome o = evharness::run_shell(std::string(HBEVENT_RELAY_BIN) + " -u");
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.err, std::string(HBEVENT_RELAY_BIN) + ": SendCompath() error\n");
    // The program's own socket must go on the failure path too, not just after an answer.
    EXPECT_FALSE(fs::exists(CL_CM_TO_WULK_SOCKET));

    fs::remove(CL_RD_DSWAP_FD_SOCKET);
    o = evharness::run_shell(RECONF_HANDOFF_BIN);
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.err, std::string(RECONF_HANDOFF_BIN) + ": SendCompath() error\n");
    EXPECT_FALSE(fs::exists(CL_ORVEXRD_DSWAP_SOCKET));
}

TEST_F(Notifiers, SwapRequestIsAnsweredAndEnds) {
    sim::DatagramReceiver rx(CL_RD_DSWAP_FD_SOCKET);
    ASSERT_TRUE(rx.ok());
    orvexrdCtrlMsg ack{};
    ack.Id = RP_DrcSwapAck;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&ack);
    // Set before the run, because reconf_handoff waits for its answer without a time limit.
    rx.set_answer(sim::Bytes(p, p + sizeof ack));
    // A leftover at the program's own path, which it must unlink before bind can succeed.
    std::ofstream(CL_ORVEXRD_DSWAP_SOCKET) << "stale";
    evharness::Outcome o = evharness::run_shell(RECONF_HANDOFF_BIN);
    EXPECT_EQ(o.status, 0) << o.err;
    auto got = rx.wait(0, 5s);
    ASSERT_TRUE(got);
    // All bytes but the id are expected to be zero, and memcmp over the whole struct checks that
    // nothing else is sent.
    orvexrdCtrlMsg want{};
    want.Id = RP_DrcSwap;
    ASSERT_EQ(got->size(), sizeof want);
    EXPECT_EQ(std::memcmp(got->data(), &want, sizeof want), 0);
    EXPECT_FALSE(fs::exists(CL_ORVEXRD_DSWAP_SOCKET));
}

}  // namespace
