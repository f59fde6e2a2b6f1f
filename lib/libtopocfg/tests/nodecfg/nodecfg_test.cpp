// Node configuration against a real repository: the rows of a node, the
// rename carried into sites, adapters and the verification node, refusals
// that change nothing, failed writes that keep what was there.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cl_stage.h"
#include "cl_nodecfg.h"
#include "clreadcf.h"
#include "nodecfg_support.h"

using namespace nodecfg_test;

namespace {

// Optional arguments of node_op. A null member is passed on as null: a new node then gets the
// default row value, while a change leaves the stored value alone, as the rename test shows for
// the communication path.
struct Attr {
    const char *comm_path = nullptr;
    const char *zrk = nullptr;
    const char *admin = nullptr;
    const char *block = nullptr;
    const char *logging = nullptr;
};

// The two streams are kept apart because a successful call may still write a notice to standard
// error, so tests compare rc and text separately.
struct Result {
    int rc = 0;
    std::string out, err;
};

// Runs configureNode with both output streams captured and hands back its return code and texts.
// The const_casts only fit the char pointer parameters. Arguments that make configureNode end the
// process cannot go through here; those cases use EXPECT_EXIT on the direct call instead.
Result node_op(int op, const char *name, const char *oldname = nullptr, Attr a = {}, long id = -1,
               CDnode *cd = nullptr) {
    Result r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.rc = configureNode(op, const_cast<char *>(name), const_cast<char *>(oldname), id, -1, -1,
                         const_cast<char *>(a.logging), nullptr, nullptr, const_cast<char *>(a.admin), nullptr,
                         const_cast<char *>(a.block), const_cast<char *>(a.comm_path), const_cast<char *>(a.zrk),
                         nullptr, cd, nullptr);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// "object=value" of every row of a node, in stored order.
std::vector<std::string> rows_of(const char *node) {
    std::vector<std::string> out;
    // The name is matched by equality in the criteria, so rows of node10 never show up for node1.
    // Reading the rows also checks that node_handle equals node_id in each of them.
    for (const ORVEXnode &r : objects<ORVEXnode>(&ORVEXnode_CLASS, std::string("name = '") + node + "'")) {
        EXPECT_EQ(r.node_handle, r.node_id) << r.object;
        out.push_back(std::string(r.object) + "=" + r.value);
    }
    return out;
}

std::string mondra_node() {
    auto c = objects<ORVEXcluster>(&ORVEXcluster_CLASS);
    return c.empty() ? "<none>" : c[0].mondranodename;
}

std::vector<std::string> adapter_nodes() {
    std::vector<std::string> out;
    for (const auto &a : objects<ORVEXcommadapter>(&ORVEXcommadapter_CLASS))
        out.push_back(std::string(a.name) + "@" + a.nodename);
    return out;
}

// Adds the cluster records of the fixture file to the NodeRepo set-up. The base SetUp must run
// first, because it creates the group and adapter classes and writes the reserved-words file.
class NodeConfig : public NodeRepo {
protected:
    void SetUp() override {
        NodeRepo::SetUp();
        ASSERT_TRUE(repo.add(read_fixture("cluster.stanza")));
    }
    // Stores node1 with id 1 and node10 with id 2. One name is a prefix of the other on purpose:
    // code that matched names by prefix or substring would touch the wrong node, and the tests
    // would see it.
    void add_two() {
        Attr a;
        a.comm_path = "192.0.2.1";
        // Two addresses separated by two blanks must give exactly two ZRK_IP rows, with no empty
        // one between them. They bring node1 to ten rows, while node10 without addresses has
        // eight.
        a.zrk = "192.0.2.201  192.0.2.202";
        ASSERT_EQ(node_op(CL_NODE_ADD, "node1", nullptr, a, 1).rc, 0);
        a.comm_path = "192.0.2.10";
        a.zrk = nullptr;
        ASSERT_EQ(node_op(CL_NODE_ADD, "node10", nullptr, a, 2).rc, 0);
    }
};

TEST_F(NodeConfig, AddedNodesAreListedWithTheirRowsInOrder) {
    add_two();
    // The order is part of the contract checked here. Other tests pick rows by position, such as
    // index 3 for SYS_ADMIN_ID and index 6 for COMMUNICATION_PATH, and depend on it.
    EXPECT_EQ(rows_of("node1"),
              (std::vector<std::string>{"VERBOSE_LOGGING=high", "NAME_SERVER=FALSE", "DEBUG_LEVEL=Standard",
                                        "SYS_ADMIN_ID=", "MODEM_NUMBER=", "MAX_BLOCK_SIZE=8192",
                                        "COMMUNICATION_PATH=192.0.2.1", "ZRK_IP=192.0.2.201", "ZRK_IP=192.0.2.202",
                                        "MANAGED_SYSTEM="}));
    EXPECT_EQ(rows_of("node10").size(), 8u);
    EXPECT_EQ(objects<ORVEXnode>(&ORVEXnode_CLASS, "name = 'node10'")[0].node_id, 2);

    Result paths = node_op(CL_NODE_LIST_PATHS, nullptr);
    EXPECT_EQ(paths.rc, 0);
    EXPECT_EQ(paths.out, "# Node Name\tCommunication Path to Node\nnode1\t\t192.0.2.1\nnode10\t\t192.0.2.10\n");
    Result names = node_op(CL_NODE_LIST_NAMES, nullptr);
    EXPECT_EQ(names.out, "node1\nnode10\n");
    // ClNodes is process-wide state, read here straight after the listings. It holds the nodes in
    // stored order, so index 0 is node1 with its two addresses.
    ASSERT_EQ(ClNodes.count, 2);
    EXPECT_EQ(ClNodes.nodes[0].zrk_count, 2);

    char node1[] = "node1", none[] = "nowhere";
    char *path = getCommunicationPath(node1);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "192.0.2.1");
    // The caller owns the returned path and must free it. An unknown name and a null name both
    // give null, so there is nothing to free for them.
    std::free(path);
    EXPECT_EQ(getCommunicationPath(none), nullptr);
    EXPECT_EQ(getCommunicationPath(nullptr), nullptr);
}

TEST_F(NodeConfig, RenameFollowsIntoSitesAdaptersVerificationAndDefinition) {
    // node1 stands between node10 and node2 in the first list, and the second list holds node10
    // alone. The rename must replace the whole word only and keep the order: "node10 node1 node2"
    // becomes "node10 node_new node2".
    ASSERT_TRUE(repo.add("ORVEXsite:\n\tid = 1\n\tname = site_a\n\tnodelist = \"node10 node1 node2\"\n"
                         "ORVEXsite:\n\tid = 2\n\tname = site_b\n\tnodelist = node10\n"));
    add_two();
    // The definition a command has loaded: its node follows the new name.
    CDnode cd{};
    // The definition is built by hand on the stack with just the node count and node names filled
    // in, so it must not be given to cl_release_definition.
    MDnode md[2]{};
    std::strcpy(md[0].md_name, "node1");
    std::strcpy(md[1].md_name, "node10");
    cd.cd_nnodes = 2;
    cd.cd_md = md;

    Attr a;
    // Only the administrator is given. The ten rows, with the old communication path among them,
    // must therefore be carried over to the new name.
    a.admin = "operator";
    Result r = node_op(CL_NODE_CHANGE, "node_new", "node1", a, -1, &cd);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(rows_of("node1").empty());
    std::vector<std::string> rows = rows_of("node_new");
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[3], "SYS_ADMIN_ID=operator");
    EXPECT_EQ(rows[6], "COMMUNICATION_PATH=192.0.2.1");
    EXPECT_EQ(rows_of("node10").size(), 8u);

    auto sites = objects<ORVEXsite>(&ORVEXsite_CLASS);
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_STREQ(sites[0].nodelist, "node10 node_new node2");
    EXPECT_STREQ(sites[1].nodelist, "node10");
    // The adapter keeps its own name ca_node1 even though that contains the old node name; only
    // its nodename field follows the rename.
    EXPECT_EQ(adapter_nodes(), (std::vector<std::string>{"ca_node1@node_new", "ca_node10@node10"}));
    EXPECT_EQ(mondra_node(), "node_new");
    EXPECT_STREQ(md[0].md_name, "node_new");
    EXPECT_STREQ(md[1].md_name, "node10");
}

TEST_F(NodeConfig, ChangeWithoutNewNameKeepsAdaptersAndVerificationNode) {
    add_two();
    Attr a;
    a.comm_path = "192.0.2.99";
    // A null new name means the node keeps the name given as the old one, so only the attributes
    // passed in are altered.
    Result r = node_op(CL_NODE_CHANGE, nullptr, "node1", a);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(rows_of("node1")[6], "COMMUNICATION_PATH=192.0.2.99");
    EXPECT_EQ(rows_of("node1").size(), 10u);
    EXPECT_EQ(adapter_nodes(), (std::vector<std::string>{"ca_node1@node1", "ca_node10@node10"}));
    EXPECT_EQ(mondra_node(), "node1");
    // Keeping its own name is no duplicate.
    EXPECT_EQ(node_op(CL_NODE_CHANGE, "node1", "node1").rc, 0);
    // Changing a node that is not configured is a failure, unlike removing one, which returns 0.
    EXPECT_EQ(node_op(CL_NODE_CHANGE, "node2", "node_missing").rc, -1);
}

TEST_F(NodeConfig, RemovalStillNamedByGroupOrSiteIsRefusedAndChangesNothing) {
    // node10 is named by rg_app and rg_db but not by rg_web, so the refusal must list exactly
    // those two, joined by a comma. node1 is named by both rg_app and site_a.
    ASSERT_TRUE(repo.add("ORVEXgroup:\n\tgroup = rg_app\n\tnodes = \"node10 node1\"\n"
                         "ORVEXgroup:\n\tgroup = rg_web\n\tnodes = node2\n"
                         "ORVEXgroup:\n\tgroup = rg_db\n\tnodes = node10\n"
                         "ORVEXsite:\n\tid = 1\n\tname = site_a\n\tnodelist = \"node2 node1\"\n"));
    add_two();
    auto cluster = objects<ORVEXcluster>(&ORVEXcluster_CLASS)[0];
    // Making node10 the verification node before the snapshot gives the refused removal one more
    // thing it could wrongly alter: clearing the name too early would show up as a changed class
    // file.
    std::strcpy(cluster.mondranodename, "node10");
    ASSERT_EQ(vyr_change_obj(&ORVEXcluster_CLASS, &cluster), 0);
    auto before = snapshot(repo.repo());

    Result r = node_op(CL_NODE_REMOVE, "node10");
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err,
              "Node 'node10' must be removed from the following Resource Groups\n configured before being removed.\n"
              " - rg_app, rg_db\n");
    EXPECT_EQ(snapshot(repo.repo()), before);

    ASSERT_TRUE(repo.add("ORVEXgroup:\n\tgroup = rg_tmp\n\tnodes = node3\n"));
    // Adding rg_tmp changed the stored groups, so the earlier snapshot no longer serves as the
    // reference for the second refusal.
    before = snapshot(repo.repo());
    r = node_op(CL_NODE_REMOVE, "node1");
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(r.err.find("Node 'node1' must be removed from the following"), std::string::npos);
    EXPECT_EQ(snapshot(repo.repo()), before);
}

TEST_F(NodeConfig, RemovalTakesRowsAdaptersAndOnlyThatVerificationNode) {
    ASSERT_TRUE(repo.add("ORVEXsite:\n\tid = 1\n\tname = site_a\n\tnodelist = \"node2 node1\"\n"));
    add_two();
    auto cluster = objects<ORVEXcluster>(&ORVEXcluster_CLASS)[0];
    // With node10 as the verification node, removing node1 has to leave the setting alone and
    // removing node10 has to clear it.
    std::strcpy(cluster.mondranodename, "node10");
    ASSERT_EQ(vyr_change_obj(&ORVEXcluster_CLASS, &cluster), 0);

    Result site = node_op(CL_NODE_REMOVE, "node1");
    EXPECT_EQ(site.rc, -1);
    EXPECT_EQ(site.err, "Node node1 must be removed from site site_a before being removed.\n");
    ASSERT_EQ(rows_of("node1").size(), 10u);

    auto sites = objects<ORVEXsite>(&ORVEXsite_CLASS);
    // Taking node1 out of the site list lifts the only reason for the refusal, so the same call
    // now succeeds.
    std::strcpy(sites[0].nodelist, "node2");
    ASSERT_EQ(vyr_change_obj(&ORVEXsite_CLASS, &sites[0]), 0);
    Result r = node_op(CL_NODE_REMOVE, "node1");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_TRUE(rows_of("node1").empty());
    EXPECT_EQ(rows_of("node10").size(), 8u);
    EXPECT_EQ(adapter_nodes(), (std::vector<std::string>{"ca_node10@node10"}));
    EXPECT_EQ(mondra_node(), "node10");

    // Removing the verification node succeeds and still writes to standard error, so callers must
    // judge by the return code and not by whether there is output.
    r = node_op(CL_NODE_REMOVE, "node10");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err,
              "Node node10 was specified to perform automatic cluster verification. This setting will be changed to "
              "default.\n");
    EXPECT_EQ(mondra_node(), "");
    EXPECT_EQ(node_op(CL_NODE_REMOVE, "node10").rc, 0);  // not configured: nothing to do

    // With no node left the path listing returns -1 and prints nothing at all, not even its
    // heading line.
    Result empty = node_op(CL_NODE_LIST_PATHS, nullptr);
    EXPECT_EQ(empty.rc, -1);
    EXPECT_EQ(empty.out + empty.err, "");
}

// A write of a node's rows that fails keeps the stored rows and every class
// that names the node, and is reported as a failure.
TEST_F(NodeConfig, FailedRowWriteKeepsWhatWasThere) {
    add_two();
    auto before = snapshot(repo.repo());
    // Set only after both nodes are stored, since adds to ORVEXnode fail from here on. The change
    // and the rename fail under it as well, which shows that they too store their rows by adding
    // them.
    setenv(VYR_ENV_INJECT_FAIL, "add:ORVEXnode", 1);
    struct Case {
        const char *what;
        int op;
        const char *name, *oldname;
    } cases[] = {
        {"add", CL_NODE_ADD, "node2", nullptr},
        {"change", CL_NODE_CHANGE, nullptr, "node1"},
        {"rename", CL_NODE_CHANGE, "node_new", "node1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Attr a;
        a.comm_path = "192.0.2.55";
        EXPECT_EQ(node_op(c.op, c.name, c.oldname, a).rc, -1);
        // One reference snapshot serves the three cases because each must leave the class files
        // identical byte for byte.
        EXPECT_EQ(snapshot(repo.repo()), before);
    }
    unsetenv(VYR_ENV_INJECT_FAIL);
    EXPECT_EQ(rows_of("node1").size(), 10u);
    EXPECT_EQ(node_op(CL_NODE_LIST_NAMES, nullptr).out, "node1\nnode10\n");
}

// A removal whose row removal or definition write fails says so; inside a
// write scope that the caller aborts, nothing of it is stored.
TEST_F(NodeConfig, FailedRemovalIsReported) {
    add_two();
    CDnode *cd = nullptr;
    char **nets = nullptr;
    // The definition is loaded after the nodes are stored and before the snapshot. It is used by
    // both passes and released once after the loop.
    ASSERT_GE(parse_config_file(&cd, &nets), 0);
    auto before = snapshot(repo.repo());
    for (const char *inject : {"rm:ORVEXnode", "add:ORVEXcluster"}) {
        SCOPED_TRACE(inject);
        // A new scope for each pass keeps the two failures independent. The listed classes include
        // those that a removal reads or writes: node rows, adapters, cluster, sites and groups.
        clstage::Stage scope;
        ASSERT_EQ(scope.begin({&ORVEXnode_CLASS, &ORVEXcommadapter_CLASS, &ORVEXcluster_CLASS, &ORVEXsite_CLASS,
                               &ORVEXgroup_CLASS, &ORVEXresource_CLASS, &ORVEXnetwork_CLASS, &ORVEXadapter_CLASS,
                               &ORVEXnim_CLASS}),
                  0);
        setenv(VYR_ENV_INJECT_FAIL, inject, 1);
        EXPECT_EQ(node_op(CL_NODE_REMOVE, "node10", nullptr, {}, -1, cd).rc, -1);
        // The injected failure covers the removal alone and is lifted before the scope is aborted.
        // The comparison follows the abort, because here undoing partial work is up to the caller.
        unsetenv(VYR_ENV_INJECT_FAIL);
        scope.abort();
        EXPECT_EQ(snapshot(repo.repo()), before);
    }
    cl_release_definition(cd, nets);
}

TEST_F(NodeConfig, AdditionRefusals) {
    add_two();
    // A name equal to a node's in its first 32 characters is a duplicate.
    const std::string long1 = std::string(32, 'a') + "x", long2 = std::string(32, 'a') + "y";
    // Of the 33 characters only the first 32 count, so the names ending in x and y are the same
    // node name. The refusal still prints the name in full as it was given.
    ASSERT_EQ(node_op(CL_NODE_ADD, long1.c_str()).rc, 0);
    Result dup = node_op(CL_NODE_ADD, long2.c_str());
    EXPECT_EQ(dup.rc, -1);
    EXPECT_EQ(dup.err, long2 + ": duplicate node name.\n");
    EXPECT_EQ(node_op(CL_NODE_ADD, "node1").err, "node1: duplicate node name.\n");
    EXPECT_EQ(node_op(CL_NODE_ADD, "1bad").rc, -1);

    Attr admin;
    admin.admin = "abcdefghijklmnopqrstuvwxyz";  // 26
    Result too_long = node_op(CL_NODE_ADD, "node3", nullptr, admin);
    EXPECT_EQ(too_long.rc, -1);
    // Unlike the duplicate-name and node-count refusals, this message ends without a newline. 26
    // characters are refused and 25 are stored unshortened.
    EXPECT_EQ(too_long.err, "host_define: Administrator ID cannot exceed 25 characters.");
    admin.admin = "abcdefghijklmnopqrstuvwxy";  // 25
    ASSERT_EQ(node_op(CL_NODE_ADD, "node3", nullptr, admin).rc, 0);
    EXPECT_EQ(rows_of("node3")[3], "SYS_ADMIN_ID=abcdefghijklmnopqrstuvwxy");

    // Stored so far are node1, node10, the long name and node3, as refused additions do not count.
    // These four make eight, the limit, so the next addition must fail without writing anything.
    for (const char *n : {"node4", "node5", "node6", "node7"}) ASSERT_EQ(node_op(CL_NODE_ADD, n).rc, 0);
    auto before = snapshot(repo.repo());
    Result ninth = node_op(CL_NODE_ADD, "node9");
    EXPECT_EQ(ninth.rc, -1);
    EXPECT_EQ(ninth.err, "Number of nodes can not be over 8.\n");
    EXPECT_EQ(snapshot(repo.repo()), before);
}

TEST_F(NodeConfig, WriteNodeToVYRWritesElevenRowsForThreeConsoles) {
    clnode_struct n{};
    std::strcpy(n.name, "nodez");
    n.node_id = 5;
    n.version = 11;
    // Each node has eight fixed rows plus one for each address, so three addresses give 8 + 3 =
    // 11, and MANAGED_SYSTEM stays last at index 10.
    n.zrk_count = 3;
    std::strcpy(n.zrk[0], "c1");
    std::strcpy(n.zrk[1], "c2");
    std::strcpy(n.zrk[2], "c3");
    ASSERT_EQ(WriteNodeToVYR(&n, nullptr), 0);
    auto rows = objects<ORVEXnode>(&ORVEXnode_CLASS, "name = 'nodez'");
    ASSERT_EQ(rows.size(), 11u);
    for (const auto &r : rows) {
        EXPECT_EQ(r.node_id, 5);
        EXPECT_EQ(r.node_handle, 5);
        EXPECT_EQ(r.version, 11);
    }
    EXPECT_STREQ(rows[10].object, "MANAGED_SYSTEM");
    // A null node with a name returns -1, and yet the rows of that name are gone afterwards. A
    // caller must not read this -1 as nothing having changed.
    EXPECT_EQ(WriteNodeToVYR(nullptr, const_cast<char *>("nodez")), -1);
    EXPECT_TRUE(objects<ORVEXnode>(&ORVEXnode_CLASS, "name = 'nodez'").empty());
}

TEST(NodeArgs, ComputeBlockSize) {
    struct {
        const char *text;
        int bytes;
    } cases[] = {{nullptr, 8192}, {"", 8192}, {"4k", 4096}, {"512b", 512}, {"4096", 4096}, {"0k", 0}};
    for (const auto &c : cases) EXPECT_EQ(cl_compute_block_size(c.text), c.bytes) << (c.text ? c.text : "NULL");
    testing::internal::CaptureStderr();
    // This would be about 1.02e14 bytes, far beyond a 32-bit int, and must be refused rather than
    // wrapped to some smaller size.
    EXPECT_EQ(cl_compute_block_size("99999999999k"), CL_NODE_USAGE_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "host_define: Badly formated block size.\n");
    // ComputeBlockSize reports the same error but ends the process with status 1, so it needs a
    // death test. The upper-case K is not a valid suffix.
    EXPECT_EXIT(ComputeBlockSize(const_cast<char *>("4K")), testing::ExitedWithCode(1),
                "host_define: Badly formated block size.");
}

TEST(NodeArgs, CheckInvalidArgs) {
    struct {
        const char *logging, *debug;
        int rc;
        const char *logging_after, *debug_after, *out;
    } cases[] = {
        {"", "", 0, "high", "Standard", ""},
        {"LOW", "Html2", 0, "LOW", "Html2", ""},
        {"medium", "Default", 1, "medium", "Default", "check_args():Verbose Logging input [medium] not valid\n"},
        {"high", "html1", 1, "high", "html1", "check_args(): Debug Level input [html1] not valid\n"},
    };
    for (const auto &c : cases) {
        // The arguments must be writable and roomy enough, because an empty one is replaced in
        // place by its default: "high" for logging and "Standard" for the debug level. Valid and
        // refused values are left as they were, and complaints go to standard output.
        char logging[16], debug[16];
        std::strcpy(logging, c.logging);
        std::strcpy(debug, c.debug);
        testing::internal::CaptureStdout();
        EXPECT_EQ(check_invalid_args(logging, debug), c.rc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_STREQ(logging, c.logging_after);
        EXPECT_STREQ(debug, c.debug_after);
    }
}

TEST_F(NodeConfig, BadArgumentsEndTheOneShotCallOnly) {
    // The same bad logging value takes two routes: cl_configure_node returns the usage error to
    // its caller, while configureNode exits with status 1. Code that must keep running has to use
    // the first.
    EXPECT_EQ(cl_configure_node(CL_NODE_ADD, const_cast<char *>("node2"), nullptr, -1, -1, -1,
                                const_cast<char *>("loud"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
              CL_NODE_USAGE_ERROR);
    // The exit happens in the child process of the death test. The empty pattern matches any
    // standard error text, so only the status is checked.
    EXPECT_EXIT(configureNode(CL_NODE_ADD, const_cast<char *>("node2"), nullptr, -1, -1, -1,
                              const_cast<char *>("loud"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr),
                testing::ExitedWithCode(1), "");
    EXPECT_EXIT(configureNode(CL_NODE_ADD, const_cast<char *>("node2"), nullptr, -1, -1, -1, nullptr, nullptr,
                              nullptr, nullptr, nullptr, const_cast<char *>("4K"), nullptr, nullptr, nullptr,
                              nullptr, nullptr),
                testing::ExitedWithCode(1), "Badly formated block size");
    EXPECT_TRUE(rows_of("node2").empty());
}

TEST(NodeArgs, ProcessArgsJoinsOptionWordsAndTakesTheFileOption) {
    char prog[] = "endpoint_create", n[] = "-n", a[] = "a", b[] = "b", f[] = "-f", file[] = "file", e[] = "-e",
         empty[] = "";
    // The array is rewritten in place and needs its closing null; argc counts the eight words
    // before it. The words -n, a, b become -nab, while -f and its file name are taken out and the
    // name is returned, leaving four words and a new closing null.
    char *argv[] = {prog, n, a, b, f, file, e, empty, nullptr};
    int argc = 8;
    char *result = process_args(&argc, argv);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "file");
    ASSERT_EQ(argc, 4);
    EXPECT_STREQ(argv[0], "endpoint_create");
    EXPECT_STREQ(argv[1], "-nab");
    EXPECT_STREQ(argv[2], "-e");  // only empty words follow: unchanged
    EXPECT_STREQ(argv[3], "");
    EXPECT_EQ(argv[4], nullptr);

    // Without -f the result is null, but the joining still takes place and argc drops from 3 to 2.
    char *argv2[] = {prog, n, a, nullptr};
    argc = 3;
    EXPECT_EQ(process_args(&argc, argv2), nullptr);
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv2[1], "-na");
}

TEST_F(NodeRepo, CommunicationPathsResolve) {
    struct {
        const char *path;
        int rc;
        const char *after;
    } cases[] = {{"192.0.2.5", 0, "192.0.2.5"}, {"farhost", 0, "192.0.2.77"}, {"nosuchhost.invalid", -1, ""}};
    for (const auto &c : cases) {
        CommunicationPathStruct comm{};
        std::strcpy(comm.nodename, "nodex");
        std::strcpy(comm.identifier, "id");
        std::strcpy(comm.communication_path, c.path);
        EXPECT_EQ(resolve_communication_paths(&comm), c.rc) << c.path;
        if (c.rc == 0) {
            EXPECT_STREQ(comm.communication_path, c.after);
            EXPECT_STREQ(comm.nodename, "nodex");
        } else {
            // On failure the node name and identifier are blanked, which marks the record as
            // unusable; that is why each case starts with a freshly filled structure.
            EXPECT_STREQ(comm.nodename, "");
            EXPECT_STREQ(comm.identifier, "");
        }
    }
}

TEST(NodeDefinition, NetmaskOfANetworkFallsBackToItsFirstRecord) {
    HA_Network own{}, bare{};
    std::strcpy(own.name, "net_own");
    std::strcpy(own.netmask, "255.255.0.0");
    std::strcpy(bare.name, "net_bare");
    // The list is net_own, then net_bare, ended by the null next of the zeroed record. Only
    // net_own has a netmask of its own.
    own.next = &bare;
    IFSnode boot{}, svc{};
    std::strcpy(boot.ifs_netname, "net_own");
    std::strcpy(svc.ifs_netname, "net_bare");
    std::strcpy(svc.ifs_netmask, "255.255.255.192");
    // Each array has one slot per network, md_nnets in all, and a null slot means no record of
    // that kind. The search has to step over nulls to reach the service record in slot 1.
    IFSnode *boots[2] = {&boot, nullptr}, *stbys[2] = {nullptr, nullptr}, *svcs[2] = {nullptr, &svc};
    MDnode md{};
    md.md_nnets = 2;
    md.md_boot_ifs = boots;
    md.md_stby_ifs = stbys;
    md.md_svc_ifs = svcs;
    CDnode cd{};
    cd.cd_nnodes = 1;
    cd.cd_md = &md;
    cd.list_of_networks = &own;
    // net_own answers from the network itself. net_bare has an empty netmask, so the answer comes
    // from the node's service record with that network name. net_none is in neither place and
    // gives null.
    EXPECT_STREQ(getNetmaskFromCDnode(const_cast<char *>("net_own"), &cd), "255.255.0.0");
    EXPECT_STREQ(getNetmaskFromCDnode(const_cast<char *>("net_bare"), &cd), "255.255.255.192");
    EXPECT_EQ(getNetmaskFromCDnode(const_cast<char *>("net_none"), &cd), nullptr);
}

}  // namespace
