// Corrective actions on the verifying side without nodes: the hooks around
// a correctable message, what is queued, and the invocations that may not
// run.  The exchanges themselves are in cluster/cluster_ca_test.cpp.
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_ca.h"
#include "mondra_globals.h"
#include "mondra_msg.h"
#include "mondra_run.h"

using namespace mondra_test;

namespace {

// The exact texts expected on standard error. The test looks for this one before the word ERROR
// and for the three below after it, so their place matters as well as their presence.
const std::string kAvailable = "A corrective action is available for the condition reported below:\n\n";
const std::string kHint = "\nTo correct the above condition, run verification & synchronization with\n";
const std::string kEnable = "\nCorrective actions can be enabled for Verification and Synchronization in the ORVEX\n";
const std::string kActive = "\nUnable to perform the corrective action for this condition,\none or more nodes are "
                            "running cluster services.\n";

// Builds a run in which only body does any work: there are no rows and node1 has no collector
// results. With definition off the child skips parse_config_file. A corrective value of 0 leaves
// CA_enabled off in the child, and 1 turns it on without the interactive mode.
CheckRun ca_run(int corrective, std::function<void(global_data *)> body) {
    CheckRun run;
    run.config = node_stanza("node1") + logs_stanza(MONDRA_DEFAULT_LOG_DIR);
    run.definition = false;
    run.nodes = {FixtureNode{"node1", {}, {}}};
    run.settings.corrective = corrective;
    run.body = std::move(body);
    return run;
}

// Reports one correctable message of the action, asks for it as a check
// does, and prints "queued=<queue> recorded=<record> result=<invocation>"
// on standard output.
void ask(int action, bool active) {
    // This runs in the forked child of run_checks, so the flag set here and the counters printed
    // below do not carry over into the next case.
    CA_cluster_is_active = active ? 1 : 0;
    if (action == 1) {
        ver_error(180, "Node %s is missing entry '%s %s' in the file /etc/hosts.\n", "node1", "192.0.2.50", "svc1");
        CA_pack_data(CA_PACKED_ETC_HOSTS_IP_ADDRESS, "192.0.2.50", 10);
        CA_pack_data(CA_PACKED_ETC_HOSTS_HOSTNAME, "svc1", 4);
        CA_pack_data(CA_PACKED_ETC_HOSTS_TYPE, "missing", 7);
    } else {
        ver_error(513, "%s\n", "Network option differs on node1");
        CA_pack_data(CA_PACKED_NET_OPTION_NAME, "tcp_pmtu_discover", 17);
        CA_pack_data(CA_PACKED_NET_OPTION_VALUE, "0", 1);
    }
    int rc = CA_invoke_client(action, "node1");
    // The counters have to be read before CA_deallocate_mem drops the queue. The pack count is
    // expected to be 0 whether or not the action was queued, so fields packed for one request do
    // not stay behind for the next.
    std::printf("queued=%d recorded=%d result=%d pack=%d\n", ca_xml_requests_counter, ca_xml_all_requests_counter,
                rc, ca_packed_data_counter);
    // Nothing is sent from here: the queue is dropped.
    CA_deallocate_mem();
}

TEST(CaHooks, MessagesAndQueueByModeAndClusterState) {
    struct Case {
        const char *name;
        int corrective;  // 0 off, 1 yes
        bool active;
        int action;
        bool available, hint, active_note;
        const char *out;
    } cases[] = {
        {"off", 0, false, 1, true, true, false, "queued=0 recorded=0 result=0 pack=0\n"},
        {"off, services running", 0, true, 1, true, true, false, "queued=0 recorded=0 result=0 pack=0\n"},
        {"yes", 1, false, 1, false, false, false, "queued=1 recorded=1 result=1 pack=0\n"},
        {"yes, services running, not allowed then", 1, true, 1, true, false, true,
         "queued=0 recorded=0 result=0 pack=0\n"},
        {"yes, services running, allowed then", 1, true, 11, false, false, false,
         "queued=1 recorded=1 result=1 pack=0\n"},
    };
    // Each case is a separate run_checks call with a new child. The lambda holds k by reference,
    // which works because run_checks waits for that child before it returns.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CheckOutcome o = run_checks(ca_run(k.corrective, [&](global_data *) { ask(k.action, k.active); }));
        ASSERT_EQ(o.setup_error, "");
        EXPECT_EQ(o.out, k.out) << o.err;
        // The first ERROR splits the output: rfind accepts a match starting at or before this
        // position, find one starting at or after it. A text on the wrong side therefore counts as
        // absent.
        size_t error = o.err.find("ERROR: ");
        ASSERT_NE(error, std::string::npos) << o.err;
        EXPECT_EQ(o.err.rfind(kAvailable, error) != std::string::npos, k.available) << o.err;
        EXPECT_EQ(o.err.find(kHint, error) != std::string::npos, k.hint) << o.err;
        // The enabling text is expected exactly where the hint is, so both are checked against the
        // one hint column.
        EXPECT_EQ(o.err.find(kEnable, error) != std::string::npos, k.hint) << o.err;
        EXPECT_EQ(o.err.find(kActive, error) != std::string::npos, k.active_note) << o.err;
        EXPECT_EQ(o.status, 1) << "the error stays counted";
    }
}

TEST(CaHooks, ActionsWithoutARowRunNothing) {
    CheckOutcome o = run_checks(ca_run(1, [](global_data *) {
        // Each action prints its number, the return code and the packed fields left over, so
        // "5:0:0" means that action 5 returned 0 and its packed node number is gone.
        for (int action : {5, 7, 8, 13, 14}) {
            CA_pack_data(CA_PACKED_SSA_NODENUMBER, "3", 1);
            CA_main_ret_codes rc = CA_invoke_main(action, 1);
            std::printf("%d:%d:%d ", action, static_cast<int>(rc), ca_packed_data_counter);
        }
        // No verifying-side function (action 1), no node-side function yet
        // (action 15, through its question function).
        CA_pack_data(CA_PACKED_MAIN_QUERY_NODENAME, "node1", 5);
        std::printf("1:%d ", static_cast<int>(CA_invoke_main(1, 1)));
        CA_pack_data(CA_PACKED_MAIN_QUERY_NODENAME, "node1", 5);
        // Action 15 is expected to return 1 where the others return 0, yet the queue counter must
        // still be 0.
        std::printf("15:%d:%d\n", static_cast<int>(CA_invoke_main(15, 1)), ca_xml_requests_counter);
    }));
    ASSERT_EQ(o.setup_error, "");
    EXPECT_EQ(o.out, "5:0:0 7:0:0 8:0:0 13:0:0 14:0:0 1:0 15:1:0\n") << o.err;
    EXPECT_EQ(o.err.find("Starting Corrective Action"), std::string::npos) << o.err;
    EXPECT_EQ(o.status, 0);
}

}  // namespace
