// bundlegate_show in a simulated three-node cluster: the daemons up under
// their controllers, the connections-service tools as stand-ins on every
// node.  The groups, in the repository in this order:
//   rg1  "node1 node2"  node1 lists res1/spool, res2/print and an entry
//                       carrying a command; node2 knows res1/spool only
//   rg0  "node2 node3"  node2 lists res3/ftp, which node3 knows
//   rg2  "node3 node1"  node3 answers "ERROR: No ..."
// The nodes come up once for the suite; the case with a daemon stopped
// runs last.
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "standins.h"
#include "suite.h"

namespace {

using clustersim::node_name;
using clustersim::Result;
using clustersim_test::text;

constexpr int kNodes = 3;
const std::string kShow = CL_UTILITIES_DIR "/bundlegate_show";
const std::string kTrap = "/root/gate_injected";
// What each node's stand-ins answer: gate_show's listing, gate_probe's pairs.
struct NodeTools {
    int node;
    const char *listing, *known;
};
const NodeTools kTools[] = {
    {1, "res1/spool\\nres2/print\\nres1$(touch /root/gate_injected)/spool\\n", ""},
    {2, "res3/ftp\\n", "res1\\tspool\\n"},
    {3, "ERROR: No connections services configured.\\n", "res3\\tftp\\n"},
};

class BundlegateCluster : public clustersim_test::Suite<BundlegateCluster> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        for (const NodeTools &t : kTools) {
            Result r = clustersim_test::define_and_start(c(), t.node, "gates", kNodes);
            if (r.status != 0) return setup_failed(node_name(t.node) + ": " + text(r));
            const std::string dir = standins::script_dir();
            r = c().sh(t.node, "mkdir -p " CL_STANDIN_DIR " && install -m 755 '" + dir + "/gate_show' " CL_GATE_SHOW_PROG
                               " && install -m 755 '" + dir + "/gate_probe' " CL_GATE_PROBE_PROG " && printf '" +
                               t.listing + "' > " CL_STANDIN_DIR "/gate_show.out && printf '" + t.known +
                               "' > " CL_STANDIN_DIR "/gate_probe.ok");
            if (r.status != 0) return setup_failed(node_name(t.node) + " tools: " + text(r));
        }
        Result g = c().sh(1, "printf 'ORVEXgroup:\\n\\tgroup = rg1\\n\\tnodes = \"node1 node2\"\\n"
                             "ORVEXgroup:\\n\\tgroup = rg0\\n\\tnodes = \"node2 node3\"\\n"
                             "ORVEXgroup:\\n\\tgroup = rg2\\n\\tnodes = \"node3 node1\"\\n' > /root/g.stanza && "
                             "vyradd /root/g.stanza");
        if (g.status != 0) return setup_failed("groups: " + text(g));
        for (int i = 1; i <= kNodes; ++i)
            for (int j = 1; j <= kNodes; ++j)
                if (i != j && !clustersim_test::reachable(c(), i, j))
                    return setup_failed(node_name(i) + " cannot reach " + node_name(j));
        ready_ = true;
    }

    static Result show(const std::string &args) { return c().sh(1, kShow + " " + args, 120000); }
    // The repository's class files, for "nothing written".
    static std::string repository_sums() {
        return c().sh(1, "cd " CL_DEFAULT_VYRDIR " && cat * | md5sum").out;
    }
};

// -g and -n: the nodes sorted and joined, a tab, the pairs both nodes know.
// The entry carrying a command is reported and never reaches node2: its
// probe saw only plain words, and nothing ran on either node.
TEST_F(BundlegateCluster, OneGroupWithItsNodes) {
    const std::string before = repository_sums();
    ASSERT_EQ(c().sh(2, "rm -f " CL_STANDIN_DIR "/gate_probe.calls").status, 0);
    Result r = show("-g rg1 -n");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "node1,node2\tres1/spool\n");
    EXPECT_NE(r.err.find("res1$(touch /root/gate_injected)/spool"), std::string::npos) << r.err;
    EXPECT_EQ(c().sh(2, "cat " CL_STANDIN_DIR "/gate_probe.calls").out,
              "-r\tres1\t-s\tspool\n-r\tres2\t-s\tprint\n");
    for (int n = 1; n <= kNodes; ++n) EXPECT_NE(c().sh(n, "test -e " + kTrap).status, 0) << node_name(n);
    EXPECT_EQ(repository_sums(), before);
}

// Without -g: every group in name order with its name first; a first node
// answering "ERROR: No" lists nothing for its group.
TEST_F(BundlegateCluster, EveryGroupInNameOrder) {
    Result r = show("");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "rg0\tres3/ftp\nrg1\tres1/spool\n");
    r = show("-n");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "rg0\tnode2,node3\tres3/ftp\nrg1\tnode1,node2\tres1/spool\n");
    r = show("-g rg2");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "");
}

// A node whose daemon is down, later in a group or first: its message and
// 1, and no pair printed as common.
TEST_F(BundlegateCluster, ANodeThatCannotBeReached) {
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 2)) << "node2's daemon did not stop";
    for (const char *args : {"-g rg1 -n", "-g rg0", ""}) {
        SCOPED_TRACE(args);
        Result r = show(args);
        EXPECT_EQ(r.status, 1) << text(r);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Failure in opening a shell socket on node node2.\n"), std::string::npos) << r.err;
    }
    EXPECT_EQ(c().sh(2, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    EXPECT_TRUE(clustersim_test::reachable(c(), 1, 2)) << "node2's daemon did not come back";
}

}  // namespace
