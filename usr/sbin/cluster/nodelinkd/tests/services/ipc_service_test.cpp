// The cluster-manager relay as a peer drives it: one request header and body
// in, the local cluster manager's (here: the double's) answer out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_ipc.h"
#include "cl_objects.h"
#include "cluster_paths.h"
#include "nodelinkd_common.h"
#include "nodelinkd_services.h"
#include "pilotd_double.h"
#include "svc_harness.h"
#include "vyr.h"

namespace {

using namespace std::chrono_literals;

struct Answer {
    bool got = false;
    cl_ipc_header hdr{};
    std::string body;
};

class IpcRelay : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv(CL_ENV_SIMULATENODE);
        unsetenv(CL_ENV_VYRDIR);
        ASSERT_EQ(system("rm -rf " CL_DEFAULT_VYRDIR " && mkdir -p " CL_DEFAULT_VYRDIR " " CL_ETC_DIR), 0);
        // This node is nodeb (id 2); requests come from nodea (id 1).
        std::free(vyr_set_path(CL_DEFAULT_VYRDIR));
        ASSERT_EQ(vyr_create_class(&ORVEXcluster_CLASS), 0);
        ASSERT_EQ(vyr_create_class(&ORVEXnode_CLASS), 0);
        ORVEXcluster c{};
        std::strcpy(c.name, "clus");
        std::strcpy(c.nodename, "nodeb");
        ASSERT_EQ(add_objects(&ORVEXcluster_CLASS, 1, &c), 0);
        int id = 1;
        for (const char *name : {"nodea", "nodeb"}) {
            ORVEXnode n{};
            std::strcpy(n.name, name);
            std::strcpy(n.object, "VERBOSE_LOGGING");
            n.node_id = id++;
            ASSERT_EQ(endpoint_create(&n), 0);
        }
        unlink(CL_IPC_TIMEOUT_FILE);
    }

    // One request from node 1 through the relay child.
    static Answer relay(uint32_t type, const std::string &body, int wait_ms = 20000) {
        svc::Child child(ipcremote_func, IPC_NODELINKD);
        cl_ipc_header h{CL_IPC_VERSION, type, 1, 0, static_cast<uint32_t>(body.size())};
        EXPECT_TRUE(svc::write_all(child.fd(), &h, sizeof h));
        if (!body.empty()) {
            EXPECT_TRUE(svc::write_all(child.fd(), body.data(), body.size()));
        }
        Answer a;
        a.got = svc::read_exact(child.fd(), &a.hdr, sizeof a.hdr, wait_ms);
        if (a.got && a.hdr.data_size > 0 && a.hdr.data_size < 4096) {
            a.body.assign(a.hdr.data_size, '\0');
            a.got = svc::read_exact(child.fd(), a.body.data(), a.body.size(), wait_ms);
        }
        child.wait();
        return a;
    }
};

TEST_F(IpcRelay, RelayableRequestReachesTheClusterManagerAndItsReplyComesBack) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    sim::IpcReply r;
    r.result = 0;
    r.body = {'n', 'o', 'd', 'e', 's'};
    manager.set_reply(CLIPC_GETACTIVENODES, r);
    Answer a = relay(CLIPC_GETACTIVENODES, "question");
    ASSERT_TRUE(a.got);
    EXPECT_EQ(a.hdr.version, 1u);
    EXPECT_EQ(a.hdr.result, 0);
    EXPECT_EQ(a.hdr.data_size, 5u);
    EXPECT_EQ(a.body, "nodes");
    auto reqs = manager.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].type, static_cast<uint32_t>(CLIPC_GETACTIVENODES));
    EXPECT_EQ(reqs[0].req_node, 1);  // the requesting node, not this one
    EXPECT_EQ(std::string(reqs[0].body.begin(), reqs[0].body.end()), "question");
}

// The requesting side filters the types, but a peer need not run our
// client: the serving side refuses a local-only type without passing it on.
TEST_F(IpcRelay, LocalOnlyTypesAreRefusedByTheServingSide) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    const uint32_t local_only[] = {CLIPC_RMUPDATE, CLIPC_SETENVGRP, CLIPC_RGPA, CLIPC_VT_API, CLIPC_SIMULATE_OP, 0, 99};
    for (uint32_t type : local_only) {
        SCOPED_TRACE(type);
        Answer a = relay(type, "x");
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.hdr.result, CLIPC_ERR_LOCAL_ONLY);
        EXPECT_EQ(a.hdr.data_size, 0u);
    }
    const uint32_t relayable[] = {CLIPC_GETACTIVENODES, CLIPC_LSSVCS, CLIPC_RGINFO, CLIPC_RGACTIONINFO,
                                  CLIPC_INACTIVECOMPONENTS};
    for (uint32_t type : relayable) {
        SCOPED_TRACE(type);
        Answer a = relay(type, "");
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.hdr.result, 0);
    }
    ASSERT_TRUE(manager.wait_requests(5, 2000ms));
    EXPECT_EQ(manager.requests().size(), 5u);
    for (const sim::IpcRequest &r : manager.requests()) EXPECT_EQ(cl_ipc_remote_ok(static_cast<int>(r.type)), 1);
}

// A manager that is not there, hangs up or does not answer: the peer gets
// the header with the error code and no data.
TEST_F(IpcRelay, UnreachableManagerGivesTheCodeAndNoData) {
    {
        SCOPED_TRACE("no manager");
        Answer a = relay(CLIPC_RGINFO, "");
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.hdr.result, CLIPC_ERR_CM);
        EXPECT_EQ(a.hdr.data_size, 0u);
    }
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    {
        SCOPED_TRACE("manager hangs up");
        sim::IpcReply r;
        r.mode = sim::IpcReply::Close;
        manager.set_default_reply(r);
        Answer a = relay(CLIPC_RGINFO, "");
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.hdr.result, CLIPC_ERR_CMCON);
        EXPECT_EQ(a.hdr.data_size, 0u);
    }
    {
        SCOPED_TRACE("manager silent past the time-out");
        svc::write_file(CL_IPC_TIMEOUT_FILE, "1\n");
        sim::IpcReply r;
        r.mode = sim::IpcReply::Silent;
        manager.set_default_reply(r);
        Answer a = relay(CLIPC_RGINFO, "");
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.hdr.result, CLIPC_ERR_TOUT);
        EXPECT_EQ(a.hdr.data_size, 0u);
    }
    {
        SCOPED_TRACE("manager's own error code");
        sim::IpcReply r;
        r.result = CLIPC_ERR_ST_INIT;
        r.body = {'z'};
        manager.set_default_reply(r);
        Answer a = relay(CLIPC_RGINFO, "");
        ASSERT_TRUE(a.got);
        EXPECT_EQ(a.hdr.result, CLIPC_ERR_ST_INIT);
        EXPECT_EQ(a.hdr.data_size, 0u);
    }
}

// A header announcing more body than any request can carry ends the
// exchange before anything is allocated or passed on.
TEST_F(IpcRelay, OversizedBodyIsRefusedUnread) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    svc::Child child(ipcremote_func, IPC_NODELINKD);
    cl_ipc_header h{CL_IPC_VERSION, CLIPC_RGINFO, 1, 0, 0xfffffff0u};
    ASSERT_TRUE(svc::write_all(child.fd(), &h, sizeof h));
    cl_ipc_header back{};
    EXPECT_FALSE(svc::read_exact(child.fd(), &back, sizeof back, 5000));
    EXPECT_EQ(child.wait(), 255);
    EXPECT_EQ(manager.connections(), 0u);
}

}  // namespace
