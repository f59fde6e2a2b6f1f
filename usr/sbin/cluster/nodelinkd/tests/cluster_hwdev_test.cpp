// The daemon's own addresses come from the device class HwSetting, filled
// from the node's interfaces at its start and by hwdev_sync: two simulated
// nodes, the second configured without adapters of its own.  The nodes come
// up once; the cases run in order (the second adds an address).
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "stage.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::Result;

const std::string kProbe = NLK_HW_PROBE_BIN;
// An address that only node2's interface has: in no configuration class.
const std::string kExtra = "192.0.2.112";

std::string text(const Result &r) {
    return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err;
}

// node2's definition leaves out node2's own adapter.
std::string stanzas(int self) {
    std::string s = clustersim_test::definition("hw", self, 2);
    if (self == 2) {
        const std::string own = "\nORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = node2\n";
        std::size_t at = s.find(own);
        if (at != std::string::npos) s.erase(at, s.find("interfacename = eth0\n", at) + 21 - at);
    }
    return s;
}

class HwAddresses : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stage_ = clustersim_test::staged_tree();
        if (stage_.empty()) return;
        clustersim::Options o;
        o.nodes = 2;
        o.stage = stage_;
        cluster_ = std::make_unique<Cluster>(o);
        if (!cluster_->ok()) return;
        for (int i = 1; i <= 2; ++i) {
            // node2 has an empty peer list; its hosts file names the extra
            // address, which its interface does not carry yet.
            std::string peers = i == 1 ? node_address(2, 0) + "\n" : "";
            Result r = c().sh(i, "cat > /tmp/cluster.stanza <<'EOF'\n" + stanzas(i) +
                                     "EOF\nvyradd /tmp/cluster.stanza >/dev/null && : > " CL_PILOTD_PATH
                                     " && printf '" + peers + "' > " NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE
                                     " && echo '" + kExtra + " node2-extra' >> /etc/hosts"
                                     " && starttuq -s " NLK_SUBSYSTEM " -a -k >/dev/null && sleep 1");
            if (r.status != 0) return setup_failed("node" + std::to_string(i) + ": " + text(r));
        }
        ready_ = true;
    }
    static void TearDownTestSuite() {
        if (cluster_) {
            EXPECT_TRUE(cluster_->down()) << cluster_->error();
        }
        cluster_.reset();
    }
    void SetUp() override {
        ASSERT_FALSE(stage_.empty()) << "installing into <build>/stage failed";
        ASSERT_TRUE(cluster_ && cluster_->ok()) << (cluster_ ? cluster_->error() : "");
        ASSERT_TRUE(ready_) << why_;
    }
    static Cluster &c() { return *cluster_; }
    static void setup_failed(const std::string &why) { why_ = why; }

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

    static inline std::unique_ptr<Cluster> cluster_;
    static inline std::string stage_, why_;
    static inline bool ready_ = false;
};

TEST_F(HwAddresses, NodeWithoutItsOwnAdaptersAnswersInfoWithItsInterfaceAddresses) {
    EXPECT_EQ(info(), node_address(2, 0) + "\n");
    Result rows = c().sh(2, "VYRDIR=" CL_OS_VYRDIR " " CL_VYRGET_CMD " " CL_HWSETTING_CLASS);
    EXPECT_EQ(rows.status, 0) << text(rows);
    EXPECT_NE(rows.out.find(node_address(2, 0)), std::string::npos) << rows.out;
}

TEST_F(HwAddresses, AnAddressAddedToTheInterfaceCountsAfterHwdevSync) {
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
