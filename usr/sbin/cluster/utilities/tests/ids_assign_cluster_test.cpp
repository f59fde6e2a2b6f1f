// ids_assign in a simulated two-node cluster: on node1, the interface names
// of node2's service and standby labels come from node2's own device
// attributes through its daemon and gvyrd; boot rows from node1's cache of
// each node's classes.  The nodes come up once for the suite.
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "suite.h"

namespace {

using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

constexpr int kNodes = 2;
const std::string kStaging = CL_TMP_VYRDIR;
const std::string kServiceAddress = "192.0.2.112";     // an alias on node2's eth0
const std::string kStandbyAddress = "198.51.100.112";  // an alias on node2's eth1

using clustersim_test::text;

class IdsAssignCluster : public clustersim_test::Suite<IdsAssignCluster> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        o.nets = 2;
        if (!bring_up(o)) return;
        for (int i = 1; i <= kNodes; ++i) {
            Result r = clustersim_test::define_and_start(c(), i, "ids", kNodes);
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        // node1's cache of node2's classes dates from before node2 got its
        // service and standby addresses: only node2 itself knows them.
        Result old = c().sh(2, "base64 -w0 " CL_OS_VYRDIR "/HwSetting");
        if (old.status != 0) return setup_failed("snapshot: " + text(old));
        cached_ = old.out;
        Result a = c().sh(2, "ip addr add " + kServiceAddress + "/24 dev eth0 && ip addr add " + kStandbyAddress +
                                 "/24 dev eth1 && hwdev_sync");
        if (a.status != 0) return setup_failed("alias: " + text(a));
        if (!clustersim_test::reachable(c(), 1, 2)) return setup_failed("node1 cannot reach node2");
        ready_ = true;
    }

    static inline std::string cached_;
};

TEST_F(IdsAssignCluster, ServiceAndStandbyNamesComeFromTheLabelsOwnNode) {
    // The staging copy of node1's configuration, with node2's labels and
    // every interface name cleared; node1's cache of both nodes' classes.
    const std::string labels =
        "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = node2\n\tip_label = svc2\n"
        "\tfunction = service\n\tidentifier = " + kServiceAddress + "\n"
        "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = node2\n\tip_label = stby2\n"
        "\tfunction = standby\n\tidentifier = " + kStandbyAddress + "\n"
        "ORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = node2\n\tip_label = gone2\n"
        "\tfunction = service\n\tidentifier = 203.0.113.2\n\tinterfacename = old\n";
    const std::string cache = CL_VYRCACHE_DEFAULT_DIR;
    // The definition as node1 holds it, without interface names, in a
    // staging directory of empty classes.
    std::string definition = clustersim_test::definition("ids", 1, kNodes);
    for (size_t at; (at = definition.find("\tinterfacename = eth0\n")) != std::string::npos;)
        definition.erase(at, std::string("\tinterfacename = eth0\n").size());
    Result s = c().sh(1, "set -e; rm -rf " + kStaging + "; mkdir -m 0755 " + kStaging + "; cp -a " CL_ACTIVE_VYRDIR
                             "/. " + kStaging + "/\n"
                             "cat > /root/staging.stanza <<'EOF'\n" + definition + labels + "EOF\n"
                             "VYRDIR=" + kStaging + " vyradd /root/staging.stanza >/dev/null\n"
                             "mkdir -p " + cache + "node1/_etc_objrepos " + cache + "node2/_etc_objrepos\n"
                             "cp " CL_OS_VYRDIR "/HwSetting " + cache + "node1/_etc_objrepos/\n"
                             "echo " + cached_ + " | base64 -d > " + cache + "node2/_etc_objrepos/HwSetting\n");
    ASSERT_EQ(s.status, 0) << text(s);

    Result r = c().run(1, {CL_UTILITIES_DIR "/ids_assign", "ORVEXadapter"}, 60000);
    EXPECT_EQ(r.status, 0) << text(r);
    Result got = c().sh(1, "VYRDIR=" + kStaging + " vyrget ORVEXadapter | "
                           "awk '/ip_label/{l=$3} /interfacename/{print l, $3}'");
    EXPECT_EQ(got.out, "\"node1\" \"eth0\"\n\"node2\" \"eth0\"\n\"svc2\" \"eth0\"\n\"stby2\" \"eth1\"\n"
                       "\"gone2\" \"old\"\n")
        << text(got) << text(r);
}

}  // namespace
