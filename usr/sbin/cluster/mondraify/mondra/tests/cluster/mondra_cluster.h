// The cluster fixture of the verification's cluster tests: three simulated
// nodes on two networks, brought up once per suite, the installed tree
// (with "mondra") in every node, the daemons started with signed messages
// (md5_aes), every node holding the same definition but its own local node
// name (clustersim_test::verification_definition), the group "orvex" in
// every node's "/etc/group" and the stand-ins of outside programs installed.
//
// A suite derives from MondraCluster; tests add stanzas (add_stanzas) and
// per-node stand-in files (standin_file), and exchange documents with the
// nodes through the daemons' verification service (exchange).  Register the
// binary with cl_add_gtest(... LABEL cluster ONE_PROCESS ...) so that the
// nodes come up once for all its cases.
#ifndef MONDRA_TESTS_CLUSTER_H
#define MONDRA_TESTS_CLUSTER_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clustersim.h"

namespace mondra_test {

class MondraCluster : public ::testing::Test {
protected:
    static constexpr int kNodes = 3;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static clustersim::Cluster &c() { return *cluster_; }
    // Adds stanzas to the configuration of every node; "" or what failed.
    static std::string add_stanzas(const std::string &stanzas);
    // Writes "/var/standin/<name>.<what>" on a node; "" removes it.
    static bool standin_file(int node, const std::string &name, const std::string &what, const std::string &text);
    // A file of the host that every node can read (in the build tree).
    static std::string shared_file(const std::string &name, const std::string &content);
    // From node `from`, one exchange with node `to` through service 8: the
    // test client's result (its standard output is the answer).
    static clustersim::Result exchange(int from, int to, const std::string &request_file,
                                       const std::string &header = "", int timeout_ms = 60000);
    // mondra on node1 over a copy of its configuration with the stanzas
    // added (VYRDIR), running the named rows (an -f file) with the options.
    static clustersim::Result mondra_on_copy(const std::string &stanzas, const std::vector<std::string> &rows,
                                             const std::string &options = "-r", int timeout_ms = 120000);
    // How often part occurs in text.
    static int count_of(const std::string &text, const std::string &part);
    // "status ... out ... err ..." for messages.
    static std::string text(const clustersim::Result &r);

private:
    static inline std::unique_ptr<clustersim::Cluster> cluster_;
    static inline std::string stage_, why_;
    static inline bool ready_ = false;
};

}  // namespace mondra_test

#endif
