// The cluster fixture of the verification's cluster tests: three simulated
// nodes on two networks, brought up once per suite, the installed tree
// (with "mondra") in every node, the daemons started with signed messages
// (md5_aes), every node holding the same definition but its own local node
// name (clustersim_test::verification_definition) with the required events
// (logs_and_events; the verification log's location is the installed
// one), the group "orvex" in
// every node's "/etc/group", every label of the definition in its client
// host list and the stand-ins of outside programs installed.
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
#include <utility>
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
    // added (VYRDIR kCopyRepo), running the named rows (the -f file
    // kCopyChecks) with the options.  Both lie in node1's "/root", root's
    // own directory there, as every fixed scratch name of these tests does.
    static constexpr const char *kCopyRepo = "/root/mondra_repo";
    static constexpr const char *kCopyChecks = "/root/mondra_case.checks";
    static clustersim::Result mondra_on_copy(const std::string &stanzas, const std::vector<std::string> &rows,
                                             const std::string &options = "-r", int timeout_ms = 120000);
    // A repository made on the host in <build>/mondra_cluster_<name>: every
    // class, then the stanzas.  Its directory, or "" when it failed.
    static std::string host_repository(const std::string &name, const std::string &stanzas);
    // Every node's configuration directory as the suite found it: saved at
    // the suite's first call, copied back at every call.  "" or what failed.
    static std::string restore_configuration();
    // Writes configuration classes whole onto every node: each (class,
    // stanzas) pair becomes the node's class file, made on the host in the
    // repository `name`.  "" or what failed.
    static std::string set_classes(const std::string &name,
                                   const std::vector<std::pair<std::string, std::string>> &classes);
    // "status ... out ... err ..." for messages.
    static std::string text(const clustersim::Result &r);
    // Whether the parts stand in text in this order.
    static bool in_order(const std::string &text, const std::vector<std::string> &parts);
    // How often part stands in text.
    static int count(const std::string &text, const std::string &part);

    // The command of every required event in the definition: a program
    // every node has.
    static constexpr const char *kEventCommand = "/bin/true";
    // The verification log's ORVEXlogs object and the required events, as
    // stanzas: part of every node's definition.
    static std::string logs_and_events();

private:
    static inline std::unique_ptr<clustersim::Cluster> cluster_;
    static inline std::string stage_, why_;
    static inline bool ready_ = false;
    static inline bool configuration_saved_ = false;
};

}  // namespace mondra_test

#endif
