// Component states: state words, the text form of the record, and the
// record fetched from the cluster-manager double with IPC request 9.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cl_ipc.h"
#include "clcompstat.h"
#include "cluster_paths.h"
#include "pilotd_double.h"

namespace {

// The values 512, 2048 and 8192 are single bits between named states, and 3 combines UP (1) with
// ONLINE (2). All four must read "Invalid state", so statestr() has to match whole values and not
// pick out a bit.
TEST(StateWords, EveryStateAndTheGaps) {
    const struct {
        int state;
        const char *word;
    } cases[] = {
        {0, "DOWN"}, {1, "UP"}, {2, "ONLINE"}, {4, "OFFLINE"}, {8, "UNKNOWN"},
        {16, "ACQUIRING"}, {32, "RELEASING"}, {64, "ERROR"}, {128, "TEMP ERROR"},
        {256, "ONLINE SECONDARY"}, {1024, "ACQUIRING SECONDARY"},
        {4096, "RELEASING SECONDARY"}, {16384, "ERROR SECONDARY"},
        {32768, "TEMP ERROR SECONDARY"}, {65536, "OFFLINE due to fallover"},
        {131072, "OFFLINE due to parent offline"}, {262144, "OFFLINE due to lack of node"},
        {524288, "UNMANAGED"}, {1048576, "UNMANAGED SECONDARY"},
        {512, "Invalid state"}, {2048, "Invalid state"}, {8192, "Invalid state"},
        {-1, "Invalid state"}, {3, "Invalid state"},
    };
    for (const auto &c : cases) EXPECT_STREQ(statestr(c.state), c.word) << c.state;
}

// The record starts with all bytes zero, so each count is 0 and each name is empty until a test
// sets it. A test therefore states just the fields it is about.
std::unique_ptr<componentsState> empty_record() {
    auto cs = std::make_unique<componentsState>();
    std::memset(cs.get(), 0, sizeof *cs);
    return cs;
}

// Taking the array by reference keeps its length in the type, so sizeof is CS_NAME_LEN and not the
// size of a pointer. Longer text is cut to CS_NAME_LEN - 1 characters and still ends in a NUL.
void set_name(char (&field)[CS_NAME_LEN], const char *text) {
    std::snprintf(field, sizeof field, "%s", text);
}

// nodea up with one network of two labels and one group online; nodeb down
// with counts that a down node must not print.
std::unique_ptr<componentsState> sample_record() {
    auto cs = empty_record();
    cs->nodecount = 2;
    nodeState &a = cs->node[0];
    set_name(a.name, "nodea");
    a.state = 1;
    a.networkcount = 1;
    networkState &net = a.localnetwork[0];
    set_name(net.name, "net_ether_01");
    net.state = 1;
    net.ifscount = 2;
    set_name(net.ifs[0].label, "nodea_boot");
    set_name(net.ifs[0].address, "192.0.2.1");
    net.ifs[0].state = 1;
    set_name(net.ifs[1].label, "svc1");
    set_name(net.ifs[1].address, "192.0.2.10");
    // State 0 is printed as DOWN and does not hide the label, unlike a node in state 0, whose
    // networks and groups are left out.
    net.ifs[1].state = 0;
    a.rgcount = 1;
    set_name(a.rg[0].name, "rg1");
    a.rg[0].state = 2;
    nodeState &b = cs->node[1];
    set_name(b.name, "nodeb");
    b.state = 0;
    b.networkcount = 1;
    b.rgcount = 1;
    // The word "hidden" does not occur in kSampleText, so printing this network or group would
    // break the exact comparison.
    set_name(b.localnetwork[0].name, "hidden");
    set_name(b.rg[0].name, "hidden");
    return cs;
}

// Compared byte for byte: two tabs before "State:" in the node, network and group lines, and a
// space before the second tab in the label lines.
const char kSampleText[] =
    "Node: nodea\t\tState: UP\n"
    "Network: net_ether_01\t\tState: UP\n"
    "Label: nodea_boot\tAddress: 192.0.2.1 \tState: UP\n"
    "Label: svc1\tAddress: 192.0.2.10 \tState: DOWN\n"
    "Resource Group: rg1\t\tState: ONLINE\n"
    "Node: nodeb\t\tState: DOWN\n";

// The flush moves text still held in the stdio buffer to the captured output before that output is
// read back.
std::string dump(componentsState *cs) {
    testing::internal::CaptureStdout();
    dump_component_states(cs);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(DumpComponentStates, Records) {
    auto none = empty_record();
    // The node is UP but nodecount is still 0, so the count alone must keep it from being printed.
    none->node[0].state = 1;
    EXPECT_EQ(dump(none.get()), "");

    auto sample = sample_record();
    EXPECT_EQ(dump(sample.get()), kSampleText);

    // Counts beyond their arrays are clipped, negative ones print nothing.
    auto big = empty_record();
    big->nodecount = 1000;
    for (nodeState &n : big->node) {
        set_name(n.name, "n");
        n.state = 1;
        // These values hold for every node slot. Node 0 gets its network count replaced below, so
        // the group total covers all nodes while the network and label totals come from node 0
        // alone.
        n.networkcount = -5;
        n.rgcount = 99;
    }
    big->node[0].networkcount = 9;
    // Of the nine networks asked for, just the first has labels. The expected label total is
    // therefore CS_MAX_IFS once, not once per network.
    big->node[0].localnetwork[0].ifscount = 65;
    std::string text = dump(big.get());
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Node: "), size_t{CS_MAX_NODES});
    EXPECT_EQ(count("Network: "), size_t{CS_MAX_NETWORKS});
    EXPECT_EQ(count("Label: "), size_t{CS_MAX_IFS});
    EXPECT_EQ(count("Resource Group: "), size_t{CS_MAX_NODES * CS_MAX_RGS});

    // A name that fills its field without a NUL stops at the field's end.
    auto full = empty_record();
    full->nodecount = 1;
    std::memset(full->node[0].name, 'x', CS_NAME_LEN);
    // 1234 is not a state value, so the word is "Invalid state". The name is followed directly by
    // the tabs, which shows that the bytes after the field were not read as part of it.
    full->node[0].state = 1234;
    EXPECT_EQ(dump(full.get()), "Node: " + std::string(CS_NAME_LEN, 'x') +
                                    "\t\tState: Invalid state\n");
}

TEST(GetInactiveComponents, AnswersZeroAndFillsNothing) {
    // The address is a marker that the test never dereferences. If the call stored a record
    // pointer, the comparison after it would no longer hold.
    componentsState *cs = reinterpret_cast<componentsState *>(0x10);
    EXPECT_EQ(get_inactive_components(&cs), 0);
    EXPECT_EQ(cs, reinterpret_cast<componentsState *>(0x10));
}

// The record as the cluster manager sends it, through the IPC client.
TEST(ComponentStateRequest, RecordFromTheClusterManager) {
    ASSERT_EQ(std::system("mkdir -p " CL_PRODUCT_DIR), 0);
    setenv(CL_ENV_SIMULATENODE, "0", 1);
    auto sample = sample_record();
    sim::IpcServer cm(CL_HA_IPC_SOCKET);
    ASSERT_TRUE(cm.ok()) << cm.error();
    sim::IpcReply reply;
    auto *bytes = reinterpret_cast<const uint8_t *>(sample.get());
    // The reply body is the structure's raw memory, so the client gets back exactly the layout
    // this build uses.
    reply.body.assign(bytes, bytes + sizeof(componentsState));
    cm.set_reply(CLIPC_INACTIVECOMPONENTS, reply);

    void *out = nullptr;
    int outsize = 0;
    ASSERT_EQ(cl_ipc(nullptr, CLIPC_INACTIVECOMPONENTS, nullptr, 0, &out, &outsize), 0);
    // The literal pins the record's size in bytes. A changed field or array bound would alter
    // sizeof(componentsState), and with it the reply, and fail here.
    ASSERT_EQ(outsize, 324228);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(dump(static_cast<componentsState *>(out)), kSampleText);
    std::free(out);
    ASSERT_EQ(cm.requests().size(), 1u);
    // The number is written out so that a changed value of CLIPC_INACTIVECOMPONENTS is noticed;
    // client and double share the constant and would still agree with each other.
    EXPECT_EQ(cm.requests()[0].type, 9u);
}

}  // namespace
