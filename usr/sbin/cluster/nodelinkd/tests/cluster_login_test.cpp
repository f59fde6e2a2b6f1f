// Logins between daemons and the addresses they go by, in two simulated
// nodes: node1 signs its messages (md5_aes) and names a node9 without any
// address; node2 is configured without adapters of its own and has an empty
// peer list.  The daemon's own addresses come from the device class
// HwSetting, filled from the node's interfaces at its start and by
// hwdev_sync.  A probe plays the misbehaving peer: a connecting side that
// breaks the rules, or an accepting side that answers wrongly.  The nodes
// come up once; the cases run in order (one adds an address, the last ones
// stop node2's daemon).
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "nodelinkd.h"
#include "stage.h"
#include "suite.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::Result;

const std::string kProbe = NLK_HW_PROBE_BIN;
// An address that only node2's interface has: in no configuration class.
const std::string kExtra = "192.0.2.112";

using clustersim_test::text;

// node2's definition leaves out node2's own adapter.
std::string stanzas(int self) {
    std::string s = clustersim_test::definition("hw", self, 2, self == 1 ? "md5_aes" : "");
    if (self == 1) s += "\nORVEXnode:\n\tname = node9\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n";
    if (self == 2) {
        const std::string own = "\nORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = node2\n";
        std::size_t at = s.find(own);
        if (at != std::string::npos) s.erase(at, s.find("interfacename = eth0\n", at) + 21 - at);
    }
    return s;
}

class Logins : public clustersim_test::Suite<Logins> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = 2;
        if (!bring_up(o)) return;
        for (int i = 1; i <= 2; ++i) {
            // node2 has an empty peer list; its hosts file names the extra
            // address, which its interface does not carry yet.
            std::string peers = i == 1 ? node_address(2, 0) + "\n" : "";
            Result r = c().sh(i, "cat > /root/cluster.stanza <<'EOF'\n" + stanzas(i) +
                                     "EOF\nvyradd /root/cluster.stanza >/dev/null && : > " CL_PILOTD_PATH
                                     " && printf '" + peers + "' > " NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE
                                     " && echo '" + kExtra + " node2-extra' >> /etc/hosts"
                                     " && starttuq -s " NLK_SUBSYSTEM " -a -k >/dev/null");
            if (r.status != 0) return setup_failed("node" + std::to_string(i) + ": " + text(r));
            if (!clustersim_test::holds(c(), i, "grep -q 'Daemon was successfully started' " NLK_DEFAULT_LOG_DIR
                                               "/" NLK_LOG_FILE))
                return setup_failed("node" + std::to_string(i) + ": the daemon did not start");
        }
        ready_ = true;
    }

    // node2's answer to INFO, asked from node1.
    static std::string info() {
        Result r = c().run(1, {kProbe, "info", node_address(2, 0)});
        EXPECT_EQ(r.status, 0) << text(r);
        return r.out;
    }
    // A login to node2's daemon from its own extra address.
    static std::string own_login() {
        Result r = c().run(2, {kProbe, "login", kExtra, kExtra, "node2-extra", "node2"});
        EXPECT_EQ(r.status, 0) << text(r);
        return r.out;
    }
    static std::string main_log(int node) { return c().sh(node, "cat /var/orvex/nodelinkd/" NLK_LOG_FILE).out; }
    static int count(const std::string &text, const std::string &what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // The connections that node `node`'s log counts in its lines holding
    // `what`: a refusal line of a peer that has not shown the key counts
    // them ("...: N connection(s) closed"), at most one line of a kind every
    // NLK_REFUSAL_LOG_INTERVAL seconds.
    static int refusals(int node, const std::string &what) {
        Result r = c().sh(node, "awk -v what='" + what + "' 'index($0, what) { for (i = 2; i <= NF; i++) "
                                "if ($i == \"connection(s)\") s += $(i - 1) } END { print s + 0 }' "
                                "/var/orvex/nodelinkd/" NLK_LOG_FILE);
        return std::atoi(r.out.c_str());
    }
};

TEST_F(Logins, NodeWithoutItsOwnAdaptersAnswersInfoWithItsInterfaceAddresses) {
    EXPECT_EQ(info(), node_address(2, 0) + "\n");
    Result rows = c().sh(2, "VYRDIR=" CL_OS_VYRDIR " " CL_VYRGET_CMD " " CL_HWSETTING_CLASS);
    EXPECT_EQ(rows.status, 0) << text(rows);
    EXPECT_NE(rows.out.find(node_address(2, 0)), std::string::npos) << rows.out;
}

TEST_F(Logins, AnAddressAddedToTheInterfaceCountsAfterHwdevSync) {
    Result add = c().sh(2, "ip addr add " + kExtra + "/24 dev eth0");
    ASSERT_EQ(add.status, 0) << text(add);
    // Until the classes are rewritten the address is no address of the
    // node: a login from it is refused like any unknown peer's.
    EXPECT_EQ(info(), node_address(2, 0) + "\n");
    EXPECT_EQ(own_login(), "closed\n");
    Result sync = c().run(2, {CL_HWDEV_SYNC_PROG});
    ASSERT_EQ(sync.status, 0) << text(sync);
    EXPECT_EQ(info(), node_address(2, 0) + "," + kExtra + "\n");
    // Now it is the node's own: with an empty peer list the login is
    // answered as by a node without configuration, asking for the list.
    EXPECT_EQ(own_login(), "REJECTED_EMPTY\n");
}

}  // namespace

namespace {

TEST_F(Logins, ASecondInfoBeforeTheLoginIsRefused) {
    Result r = c().run(1, {kProbe, "info-twice", node_address(2, 0)});
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "closed\n");
    // Refusals before a login are counted: the line comes at once, or with
    // the count when an earlier refusal of its kind was written just before.
    const std::string refused = "Message must be LOGIN,message received = 7";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(NLK_REFUSAL_LOG_INTERVAL + 10);
    while (main_log(2).find(refused) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(main_log(2).find(refused), std::string::npos) << main_log(2);
}

TEST_F(Logins, ModesTheAcceptingSideRefuses) {
    struct Case {
        const char *what;
        const char *mode;  // the security mode word of the LOGIN
    } cases[] = {
        {"a connection-mode index beyond the table", "0x7f"},
        {"a message-mode index beyond the table", "0x7f00"},
        {"a mode weaker than node1's signing one", "0"},
    };
    const std::string refused = "Cannot determine security mode";
    const int before = refusals(1, refused);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Result r = c().run(2, {kProbe, "login-mode", node_address(2, 0), node_address(1, 0), "node2", "node1", k.mode});
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_EQ(r.out, "closed\n");
    }
    // Counted, not written each: the first at once, the others within the
    // interval.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(NLK_REFUSAL_LOG_INTERVAL + 10);
    while (refusals(1, refused) < before + 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(refusals(1, refused), before + 3) << main_log(1);
}

TEST_F(Logins, ALabelListWithBadTokensWritesNoPeerList) {
    // node2 answers its own address with REJECTED_EMPTY (see above); the
    // list it then gets is no list of addresses.
    for (const char *list : {"192.0.2.12,;reboot", "192.0.2.12\n198.51.100.9", "192.0.2.12,two words"}) {
        SCOPED_TRACE(list);
        Result r = c().run(2, {kProbe, "labels", kExtra, kExtra, "node2-extra", "node2", list});
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_EQ(r.out, "closed\n");
    }
    EXPECT_NE(main_log(2).find("Invalid list of labels, peer list not written"), std::string::npos);
    EXPECT_EQ(c().sh(2, "cat " NLK_RHOSTS_FILE).out, "");
}

TEST_F(Logins, EveryPrivilegedPortInUseFailsTheLogin) {
    Result r = c().sh(1, kProbe + " hold-ports > /root/held 2>&1 < /dev/null & h=$!; "
                                  "for i in $(seq 50); do grep -q held /root/held && break; sleep 0.1; done; " +
                             NLK_HOSTCMD_RUN_PROG " -n node2 hostname; s=$?; kill $h; exit $s",
                      60000);
    EXPECT_NE(r.status, 0) << text(r);
    EXPECT_NE(main_log(1).find("Cannot obtain priveleged port in the range 512-1023"), std::string::npos)
        << main_log(1);
}

TEST_F(Logins, ANodeWithoutAddressesIsNotTried) {
    Result r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", "node9", "hostname"}, 30000);
    EXPECT_NE(r.status, 0) << text(r);
    EXPECT_NE(main_log(1).find("No adapters were defined for node node9"), std::string::npos) << main_log(1);
}

TEST_F(Logins, ASpoiltLoginOkEndsTheLoginWithoutARetry) {
    // The controller lets go of the port it held for the daemon, so that the
    // probe may take node2's address there.
    Result stop = c().sh(2, "tuqedit -s " NLK_SUBSYSTEM " -P 0 && stoptuq -s " NLK_SUBSYSTEM " >/dev/null; for i in $(seq 100); do "
                            "lstuq -s " NLK_SUBSYSTEM " | grep -q active || break; sleep 0.1; done");
    ASSERT_EQ(stop.status, 0) << text(stop);
    for (const char *kind : {"payload", "mode"}) {
        SCOPED_TRACE(kind);
        const std::string logins = std::string("/root/logins.") + kind;
        Result r = c().sh(2, kProbe + " fake-server " + node_address(2, 0) + " " + kind + " " + logins +
                                 " > /root/fake 2>&1 < /dev/null & echo $! > /root/fake.pid; "
                                 "for i in $(seq 50); do grep -q listening /root/fake && break; sleep 0.1; done");
        ASSERT_EQ(r.status, 0) << text(r);
        Result cmd = c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", "node2", "hostname"}, 30000);
        EXPECT_NE(cmd.status, 0) << text(cmd);
        EXPECT_EQ(c().sh(2, "cat " + logins).out, "login\n");
        c().sh(2, "kill $(cat /root/fake.pid)");
    }
}

}  // namespace
