// One simulated cluster shared by the cases of a test suite: a suite
// derives from SuiteCluster, brings the cluster up in its SetUpTestSuite
// (bring_up, then its own set-up, calling fail() when that goes wrong), and
// every case then starts only on a cluster that is up and set up.  The
// cluster goes down after the suite's last case.
//
// The state is per binary: suites of one binary run one after the other.
#ifndef CLUSTERSIM_TEST_SUITE_CLUSTER_H
#define CLUSTERSIM_TEST_SUITE_CLUSTER_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "clustersim.h"
#include "stage.h"

namespace clustersim_test {

class SuiteCluster : public testing::Test {
protected:
    // Installs the staged tree and brings up a cluster on it (o.stage is
    // set here).  False when either failed; the cases then fail with why.
    static bool bring_up(clustersim::Options o) {
        stage_ = staged_tree();
        if (stage_.empty()) return fail("installing into <build>/stage failed");
        o.stage = stage_;
        cluster_ = std::make_unique<clustersim::Cluster>(o);
        if (!cluster_->ok()) return fail("the cluster did not come up: " + cluster_->error());
        return true;
    }
    // Remembers why the suite's set-up failed (the first reason); false.
    static bool fail(const std::string &why) {
        if (why_.empty()) why_ = why;
        return false;
    }
    static void TearDownTestSuite() {
        if (cluster_) {
            EXPECT_TRUE(cluster_->down()) << cluster_->error();
        }
        cluster_.reset();
        why_.clear();
    }
    void SetUp() override {
        ASSERT_TRUE(why_.empty()) << why_;
        ASSERT_TRUE(cluster_ && cluster_->ok()) << (cluster_ ? cluster_->error() : "no cluster");
    }

    static clustersim::Cluster &c() { return *cluster_; }
    // A command's outcome for a failure message.
    static std::string text(const clustersim::Result &r) {
        return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err;
    }

    inline static std::string stage_, why_;
    inline static std::unique_ptr<clustersim::Cluster> cluster_;
};

}  // namespace clustersim_test

#endif
