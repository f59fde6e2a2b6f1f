// What the cluster suites share: one simulated cluster brought up on the
// staged installation for all the tests of a suite, its checks before each
// test, and the start of each node's daemon on a plain definition.
//
//   class MySuite : public clustersim_test::Suite<MySuite> {
//   protected:
//       static void SetUpTestSuite() {
//           if (!bring_up(options)) return;
//           ... setup_failed("why") on a failure, else ready_ = true
//       }
//   };
#ifndef CLUSTERSIM_TEST_SUITE_H
#define CLUSTERSIM_TEST_SUITE_H

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "stage.h"

namespace clustersim_test {

inline std::string text(const clustersim::Result &r) {
    return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err;
}

// Node `self` holds definition("<name>", self, nodes), every node address
// of network 0 in its peer list and the name rules' word list, and its
// daemon runs under its controller.  The result of the node's script.
inline clustersim::Result define_and_start(clustersim::Cluster &c, int self, const std::string &name, int nodes) {
    std::string peers;
    for (int i = 1; i <= nodes; ++i) peers += clustersim::node_address(i, 0) + "\\n";
    return c.sh(self, "cat > /root/cluster.stanza <<'EOF'\n" + definition(name, self, nodes) +
                          "EOF\nvyradd /root/cluster.stanza >/dev/null && : > " CL_PILOTD_PATH " && printf '" + peers +
                          "' > " NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE
                          " && printf 'node\\nnetwork\\n' > " CL_RESERVED_WORDS_FILE " && starttuq -s " NLK_SUBSYSTEM
                          " >/dev/null");
}

// Node `self` holds "/etc/demo/a.conf" and "/etc/demo/b.conf" (each "old")
// in the file collection "rg_files": receivers write only the files of
// their own collections, so every node of a push test keeps it.
inline clustersim::Result add_demo_collection(clustersim::Cluster &c, int self) {
    const std::string admin = CL_UTILITIES_DIR "/manifest_admin";
    return c.sh(self, "mkdir -p /etc/demo /var/orvex/log && echo old > /etc/demo/a.conf && echo old > "
                      "/etc/demo/b.conf && " + admin + " -o coll -a rg_files xMyFiles yes no && " + admin +
                      " -o file -a rg_files /etc/demo/a.conf /etc/demo/b.conf");
}

// The shell text that lets a node deliver local mail with Debian's exim
// (no mail daemon: "/usr/bin/mail" hands a message to exim, which delivers
// it at once) when its /var starts empty: the machine's mail command, which
// a node starts without, the mail spool (group mail), exim's spool and log
// directories (its own user), its generated configuration; and the
// mailbox's user in the node's own /etc.
inline std::string mail_setup(const std::string &user) {
    return "set -e\n"
           "ln -sfn /etc/alternatives/mail " CL_MAIL_PROG "\n"
           "mkdir -p /var/mail /var/spool/exim4 /var/log/exim4 /var/lib/exim4\n"
           "chown root:mail /var/mail && chmod 2775 /var/mail\n"
           "chown Debian-exim:Debian-exim /var/spool/exim4 && chmod 750 /var/spool/exim4\n"
           "chown Debian-exim:adm /var/log/exim4 && chmod 2750 /var/log/exim4\n"
           "update-exim4.conf\n"
           "id " + user + " >/dev/null 2>&1 || useradd -M -d /tmp " + user + "\n";
}

// One cluster per suite (each Derived has its own).
template <typename Derived>
class Suite : public ::testing::Test {
protected:
    // Installs the staged tree and brings the nodes up: false when either
    // failed (SetUp then says which).
    static bool bring_up(clustersim::Options o) {
        stage_ = staged_tree();
        if (stage_.empty()) return false;
        o.stage = stage_;
        cluster_ = std::make_unique<clustersim::Cluster>(o);
        return cluster_->ok();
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

    static clustersim::Cluster &c() { return *cluster_; }
    static void setup_failed(const std::string &why) { why_ = why; }

    static inline std::unique_ptr<clustersim::Cluster> cluster_;
    static inline std::string stage_, why_;
    static inline bool ready_ = false;
};

}  // namespace clustersim_test

#endif
