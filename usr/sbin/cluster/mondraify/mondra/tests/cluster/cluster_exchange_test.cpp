// The collection exchange across the simulated cluster: from node1 the test
// client exchanges one collection request with every node through the
// daemons' verification service.
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>

#include "cluster_paths.h"
#include "mondra_cluster.h"
#include "mondra_data.h"
#include "mondra_globals.h"
#include "mondra_xml.h"

namespace {

using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

std::string collection_request(const std::string &shipped) {
    return "<mondra:request>\n\t<version trace=\"0\" major=\"5\" minor=\"4\"></version>\n\t<collectors size=\"5\">\n"
           "8:30:\n</collectors>\n<log path=\"" MONDRA_DEFAULT_LOG_DIR "\">\n</log>\n<vyr name=\"ORVEXadapter\" size=\"" +
           std::to_string(shipped.size()) + "\">\n" + shipped + "\n</vyr>\n\n\n\n\n</mondra:request>\n";
}

// The verifying side's reading of an answer: collector -> data.
std::map<int, std::string> results(const std::string &answer, int *rc) {
    std::string path = std::string(CL_BUILD_DIR) + "/mondra_cluster_answer.xml";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(answer.data(), 1, answer.size(), f);
    std::fclose(f);
    int fd = open(path.c_str(), O_RDONLY);
    node_data *node = mondra_new_node_data("far");
    mondraify_daemon = 0;
    *rc = parse_xml_stream(fd, mondra_xml_grammar_parser, node, (path + ".copy").c_str());
    close(fd);
    std::map<int, std::string> out;
    for (int id = 1; id <= MONDRA_RETDATA_SLOTS; ++id)
        if (node->retdata[id - 1]->size > 0)
            out[id] = std::string(node->retdata[id - 1]->data_p, node->retdata[id - 1]->size);
    mondra_free_node_data(node);
    return out;
}

class ClusterExchange : public mondra_test::MondraCluster {};

TEST_F(ClusterExchange, EveryNodeAnswersWithItsOwnData) {
    ASSERT_TRUE(standin_file(2, "reconf_apply", "out", "ACTIVE"));
    struct Case {
        const char *what;
        std::string shipped;
    };
    const Case cases[] = {
        {"a small class", "adapter class bytes"},
        {"a class of 1 MiB", std::string(1 << 20, 'a')},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::string req = shared_file("mondra_cluster_request.xml", collection_request(k.shipped));
        for (int to = 1; to <= kNodes; ++to) {
            SCOPED_TRACE(node_name(to));
            // A node that never ran a verification answers in full.
            ASSERT_EQ(c().sh(to, "rm -rf " MONDRA_DEFAULT_LOG_DIR).status, 0);
            Result r = exchange(1, to, req);
            ASSERT_EQ(r.status, 0) << text(r);
            int rc = 0;
            std::map<int, std::string> got = results(r.out, &rc);
            EXPECT_EQ(rc, 1) << r.out.substr(0, 2000);
            EXPECT_EQ(got[30], to == 2 ? "ACTIVE\n" : "INACTIVE\n");
            EXPECT_NE(got[8].find(node_address(to, 0)), std::string::npos) << got[8];
            EXPECT_NE(got[8].find(node_address(to, 1)), std::string::npos) << got[8];
            EXPECT_NE(got[8].find("MONDRAIFY_NODENAME=" + node_name(to) + "\n"), std::string::npos) << got[8];
            // The shipped classes lie in the request's own directory.
            EXPECT_NE(got[8].find("MONDRAIFY_DCD=" MONDRA_DEFAULT_LOG_DIR "/request."), std::string::npos) << got[8];
            // The shipped class and its directory are gone, the copy of the
            // request is kept.
            Result left = c().sh(to, "ls " MONDRA_DEFAULT_LOG_DIR);
            EXPECT_EQ(left.out.find("ORVEXadapter"), std::string::npos) << left.out;
            EXPECT_EQ(("\n" + left.out).find("\nrequest."), std::string::npos) << left.out;
            EXPECT_NE(left.out.find("mondraify_last_request.xml"), std::string::npos) << left.out;
        }
    }
    ASSERT_TRUE(standin_file(2, "reconf_apply", "out", ""));
}

// Runs last: node3 stays down.
TEST_F(ClusterExchange, AStoppedNodeIsRefusedAndTheOthersStillAnswer) {
    std::string req = shared_file("mondra_cluster_request.xml", collection_request("adapter class bytes"));
    ASSERT_TRUE(c().stop(3)) << c().error();
    Result down = exchange(1, 3, req, "", 60000);
    EXPECT_EQ(down.status, 11) << text(down);
    for (int to : {1, 2}) {
        Result r = exchange(1, to, req);
        ASSERT_EQ(r.status, 0) << text(r);
        int rc = 0;
        EXPECT_EQ(results(r.out, &rc)[30], "INACTIVE\n");
        EXPECT_EQ(rc, 1);
    }
}

}  // namespace
