// A GoogleTest suite that brings one simulated cluster up for all its cases:
// the staged installation, the cluster, and the ready flag that the suite's
// own set-up raises once its nodes are prepared.  Derive a suite from
// ClusterSuite<Suite> and, in its SetUpTestSuite, call bring_up() and then
// prepare the nodes, calling setup_failed() or setting ready_.
#ifndef CLUSTERSIM_TEST_CLUSTER_SUITE_H
#define CLUSTERSIM_TEST_CLUSTER_SUITE_H

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "clustersim.h"
#include "stage.h"

namespace clustersim_test {

// A command's outcome as one text for failure messages.
inline std::string text(const clustersim::Result &r) {
    return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err;
}

template <typename Suite>
class ClusterSuite : public ::testing::Test {
protected:
    // Installs the staged tree and starts the cluster; false when either
    // failed (SetUp then fails every case with the reason).
    static bool bring_up(clustersim::Options options) {
        stage_ = staged_tree();
        if (stage_.empty()) return false;
        options.stage = stage_;
        cluster_ = std::make_unique<clustersim::Cluster>(options);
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
