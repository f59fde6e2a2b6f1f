// The four request clients against the cluster-manager double on the real
// sockets ("ha_ipc", "ha_vt_ipc"), inside the sandbox: the bodies they send,
// what they refuse before sending, and the exit statuses they turn answers
// into.  verb_dispatch's worker is a stand-in that records its arguments.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cl_ipc.h"
#include "cl_objects.h"
#include "clrm_client.h"
#include "clrm_records.h"
#include "cluster_paths.h"
#include "pilotd_double.h"
#include "run_capture.h"
#include "vyr.h"

// Starts the request clients as child processes and lets them talk to a manager double that lives
// in this test process on the real socket names. A test sets the double's reply, starts a client
// with run(), and then checks its exit status, its messages and the request the double recorded,
// decoded with body_of. Recorded requests add up while a double exists, so the expected counts are
// running totals. SetUp clears the environment, the time-out file and the worker's files between
// tests, but the repository is made once and kept.
extern char **environ;

namespace {

using namespace std::chrono_literals;

using Outcome = runcap::Result;

// A missing file reads as an empty string; where the difference matters, the tests ask exists() as
// well.
std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const char *path) { return access(path, F_OK) == 0; }

// Runs argv with extra NAME=VALUE entries in its environment; waits.
Outcome run(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    // The entries are added for this one child, so a MODE given to a run doesn't stay set for the
    // next.
    runcap::Options o;
    o.env = env;
    return runcap::run(args, o);
}

std::string show(const Outcome &r) {
    return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err;
}

// An answer's status is an int32_t in the machine's own byte order, four bytes long, since client
// and double run on the same machine.
sim::Bytes int_body(int32_t value) {
    sim::Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

// The body carries no terminating zero, so a client has to go by the length of the answer.
sim::Bytes text_body(const std::string &text) { return sim::Bytes(text.begin(), text.end()); }

// Two separate outcomes meet here: `result` tells whether the exchange worked, and the body holds
// what the manager answered. The tests also combine result 0 with an empty body, which clients
// must treat as a failure. The delay keeps a request open long enough for a test to look at the
// time-out file meanwhile.
sim::IpcReply answer(sim::Bytes body, int32_t result = 0, int delay_ms = 0) {
    sim::IpcReply r;
    r.result = result;
    r.body = std::move(body);
    r.delay_ms = delay_ms;
    return r;
}

// A body of the wrong size fails the test but doesn't stop it. Copying the smaller of the two
// sizes keeps the read inside a short body, and the rest of the record stays zero.
template <typename T>
T body_of(const sim::IpcRequest &req) {
    T t{};
    EXPECT_EQ(req.body.size(), sizeof t);
    std::memcpy(&t, req.body.data(), std::min(sizeof t, req.body.size()));
    return t;
}

// A text that fills its field completely may have no terminator, as can happen with data of 128
// characters, so the length is bounded by the field size.
template <size_t N>
std::string text_of(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

const std::string kNotify = CONDUCTOR_NOTIFY_BIN;
const std::string kVerb = VERB_DISPATCH_BIN;
const std::string kCandidate = CANDIDATE_QUERY_BIN;
const std::string kKick = BUNDLE_KICK_BIN;
const std::string kWorkerLog = "/root/verb_worker.args";

class RequestClients : public ::testing::Test {
protected:
    void SetUp() override {
        // Children inherit this process's environment. A MODE=sync left in it, for example, would
        // send the online verb to the worker instead of the manager.
        unsetenv(CL_ENV_SIMULATENODE);
        unsetenv(CL_ENV_VYRDIR);
        unsetenv(CL_ENV_MODE);
        ASSERT_EQ(std::system("mkdir -p " CL_ETC_DIR " " CL_UTILITIES_DIR), 0);
        // The repository outlives a test, and its directory is the sign that it exists; creating
        // it a second time is skipped.
        if (!exists(CL_DEFAULT_VYRDIR)) make_cluster();
        // These files may be absent, so the results are ignored. Removing the worker program
        // matters: the failed hand-over test depends on it not being there.
        unlink(CL_IPC_TIMEOUT_FILE);
        unlink(CL_VERB_WORKER_PROG);
        unlink(kWorkerLog.c_str());
    }

    // This node is nodea (id 1).
    static void make_cluster() {
        ASSERT_EQ(std::system("mkdir -p " CL_DEFAULT_VYRDIR), 0);
        // The call returns a string that the caller owns, and it isn't needed here. The path must
        // be set before the classes are created, and the classes before objects are added to them.
        std::free(vyr_set_path(CL_DEFAULT_VYRDIR));
        ASSERT_EQ(vyr_create_class(&ORVEXcluster_CLASS), 0);
        ASSERT_EQ(vyr_create_class(&ORVEXnode_CLASS), 0);
        ORVEXcluster c{};
        std::strcpy(c.name, "clus");
        // The expected error texts say "on node nodea", so this name and the node entry below have
        // to agree with them.
        std::strcpy(c.nodename, "nodea");
        ASSERT_EQ(add_objects(&ORVEXcluster_CLASS, 1, &c), 0);
        ORVEXnode n{};
        std::strcpy(n.name, "nodea");
        std::strcpy(n.object, "VERBOSE_LOGGING");
        n.node_id = 1;
        ASSERT_EQ(endpoint_create(&n), 0);
    }

    // The worker stand-in: writes its argument vector, one word a line.
    static void install_worker() {
        ASSERT_EQ(std::system("cp " VERB_WORKER_STANDIN_BIN " " CL_VERB_WORKER_PROG), 0);
        setenv("VERB_WORKER_LOG", kWorkerLog.c_str(), 1);
    }
};

// ---- conductor_notify ---------------------------------------------------

const std::string k129(129, 'o');
// Lengths exactly at a limit or one above it, 128 and 129 here, so that a limit moved by one
// character fails a case.
const std::string k128(128, 'o');
const std::string k200(200, 'd');
const std::string k21(21, 'l');
const std::string kUsage = "Usage: conductor_notify operation [ object ] [ script_name ] [ reference ]\n";

// `sent` decides which fields the loop reads: action, data, script and reference if a request is
// expected, and err if the words are refused.
struct NotifyCase {
    const char *what;
    std::vector<std::string> args;
    // Sent: the action and the three texts.  Refused: `err`, status 255.
    bool sent;
    int action;
    std::string data, script, reference;
    std::string err;
};

// The rg actions take exactly three words, limited to 128, 32 and 128 characters. List actions
// join their words with blanks into data: four words of 31 make 4 * 31 + 3 = 127 and pass, while
// four of 32 make 131 and are refused. resource_sel_fallover leaves a blank after its last word,
// and the other lists don't. A number has to begin with a digit but isn't checked to its end: "4x"
// is sent as written and "x" is refused.
const NotifyCase kNotifyCases[] = {
    {"object over 128", {"rg_up", k129, "s", "r"}, false, 0, "", "", "",
     "conductor_notify: name " + k129 + " exceeds maximum allowed length of 128\n"},
    {"object of 128", {"rg_up", k128, "s", "r"}, true, 2, k128, "s", "r", ""},
    {"four words for rg_up", {"rg_up", "grp", "script", "ref", "extra"}, false, 0, "", "", "", kUsage},
    {"two words for rg_up", {"rg_up", "grp", "script"}, false, 0, "", "", "", kUsage},
    {"acquiring", {"acquiring", "grp", "script", "ref"}, true, 1, "grp", "script", "ref", ""},
    {"reference over 128 for rg_down", {"rg_down", "g", "s", k129}, false, 0, "", "", "",
     "conductor_notify: name " + k129 + " exceeds maximum allowed length of 128\n"},
    {"script over 32", {"rg_error_peer", "g", std::string(33, 's'), "r"}, false, 0, "", "", "",
     "conductor_notify: name " + std::string(33, 's') + " exceeds maximum allowed length of 32\n"},
    {"name list without trailing blank", {"suspend_appmon", "app1", "app2"}, true, 6, "app1 app2", "", "", ""},
    {"name list empty", {"resume_appmon"}, false, 0, "", "", "", kUsage},
    {"name list over 128 in all", {"resume_appmon", std::string(32, 'a'), std::string(32, 'b'),
                                   std::string(32, 'c'), std::string(32, 'd')},
     false, 0, "", "", "", kUsage},
    {"name list of 127", {"resume_appmon", std::string(31, 'a'), std::string(31, 'b'), std::string(31, 'c'),
                          std::string(31, 'd')},
     true, 7,
     std::string(31, 'a') + " " + std::string(31, 'b') + " " + std::string(31, 'c') + " " + std::string(31, 'd'),
     "", "", ""},
    {"link list first over 20", {"resource_comm_link", k21, "x"}, false, 0, "", "", "",
     "conductor_notify: name " + k21 + " exceeds maximum allowed length of 20\n"},
    {"link list", {"resource_comm_link", "link1", "link2"}, true, 22, "link1 link2", "", "", ""},
    {"fallover keeps its trailing blank", {"resource_sel_fallover", "res", "7", "a", "b"}, true, 21, "res 7 a b ",
     "", "", ""},
    {"fallover second not a number", {"resource_sel_fallover", "res", "x7", "a", "b"}, false, 0, "", "", "",
     kUsage},
    {"fallover three words", {"resource_sel_fallover", "res", "7", "a"}, false, 0, "", "", "", kUsage},
    {"fallover third over 16", {"resource_sel_fallover", "res", "7", std::string(17, 'a'), "b"}, false, 0, "",
     "", "", "conductor_notify: name " + std::string(17, 'a') + " exceeds maximum allowed length of 16\n"},
    {"five numbers, one not", {"user_rg_move", "1", "2", "3", "x", "5"}, false, 0, "", "", "", kUsage},
    {"five numbers as written", {"user_rg_move", "1", "2", "3", "4x", "5"}, true, 23, "1 2 3 4x 5", "", "", ""},
    {"cluster_rg_move four words", {"cluster_rg_move", "1", "2", "3", "4"}, false, 0, "", "", "", kUsage},
    {"cluster_notify alone", {"cluster_notify"}, true, 32, "", "", "", ""},
    {"cluster_notify reference, more ignored", {"cluster_notify", "ref", "more"}, true, 32, "", "", "ref", ""},
    {"event_sum_info", {"event_sum_info", "ref", "script"}, true, 33, "", "script", "ref", ""},
    {"stop mode exact", {"clrm_stop_request", "graceful_with_takeover"}, true, 35, "graceful_with_takeover", "",
     "", ""},
    {"stop mode gracefully", {"clrm_stop_request", "gracefully"}, false, 0, "", "", "", kUsage},
    {"refresh word in reference", {"clrm_refresh_request", "topology"}, true, 36, "", "", "topology", ""},
    {"debug level cut to 128", {"clrm_set_debug_level", k200}, true, 56, k200.substr(0, 128), "", "", ""},
    {"start ignores words", {"clrm_start_request", "x", "y"}, true, 34, "", "", "", ""},
    {"unknown action", {"rg_sideways", "g", "s", "r"}, false, 0, "", "", "", kUsage},
    {"no action", {}, false, 0, "", "", "", kUsage},
};

TEST_F(RequestClients, ConductorNotifyRules) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    ASSERT_TRUE(manager.ok()) << manager.error();
    manager.set_reply(CLIPC_RMUPDATE, answer(int_body(0)));
    // The double serves the whole table, so its list grows with each accepted case. `seen` is the
    // total before the current case: a refused case must leave it unchanged, and a sent one must
    // add one request.
    size_t seen = 0;
    for (const NotifyCase &k : kNotifyCases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> args{kNotify};
        args.insert(args.end(), k.args.begin(), k.args.end());
        Outcome r = run(args);
        // run() has waited for the client to end, so whatever it sent is already recorded.
        auto reqs = manager.requests();
        if (!k.sent) {
            EXPECT_EQ(r.status, 255) << show(r);
            EXPECT_EQ(r.err, k.err);
            EXPECT_EQ(reqs.size(), seen) << "nothing may be sent";
            continue;
        }
        EXPECT_EQ(r.status, 0) << show(r);
        // ASSERT, because back() below needs at least one request.
        ASSERT_EQ(reqs.size(), seen + 1);
        const sim::IpcRequest &req = reqs.back();
        seen = reqs.size();
        EXPECT_EQ(req.type, static_cast<uint32_t>(CLIPC_RMUPDATE));
        auto body = body_of<conductor_notifyData>(req);
        EXPECT_EQ(body.action, k.action);
        EXPECT_EQ(text_of(body.data), k.data);
        EXPECT_EQ(text_of(body.script_name), k.script);
        EXPECT_EQ(text_of(body.reference), k.reference);
        // The body is zeroed before it is filled: nothing after the texts.
        EXPECT_EQ(std::string(body.data + k.data.size(), sizeof body.data - k.data.size()),
                  std::string(sizeof body.data - k.data.size(), '\0'));
    }
}

TEST_F(RequestClients, ConductorNotifyExitsWithTheManagersAnswer) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    // The number in the manager's body becomes the exit status, here 3, and that is no error of
    // the exchange, so nothing is printed.
    manager.set_reply(CLIPC_RMUPDATE, answer(int_body(3)));
    Outcome r = run({kNotify, "clrm_start_request"});
    EXPECT_EQ(r.status, 3) << show(r);
    EXPECT_EQ(r.err, "");

    // Now the exchange itself fails. The client exits with 255, and the error number, 1 here,
    // appears in its message and not in the status.
    manager.set_reply(CLIPC_RMUPDATE, answer({}, CLIPC_ERR_FUNC));
    r = run({kNotify, "clrm_start_request"});
    EXPECT_EQ(r.status, 255) << show(r);
    EXPECT_EQ(r.err,
              "Cluster IPC error: The IPC handler function in the cluster manager on node nodea failed.\n"
              "conductor_notify: Operation failed, error = 1.\n");

    // Result 0 without a status: a failed exchange.
    manager.set_reply(CLIPC_RMUPDATE, answer({}));
    r = run({kNotify, "clrm_start_request"});
    EXPECT_EQ(r.status, 255) << show(r);
    EXPECT_EQ(r.err,
              "Cluster IPC error: The IPC connection to the cluster manager on node nodea failed.\n"
              "conductor_notify: Operation failed, error = 7.\n");
}

TEST_F(RequestClients, ConductorNotifyWithoutAManager) {
    // No double is created in this test, so there is nothing on the socket to connect to. The
    // message then carries error 4, unlike the 7 of an answer without a status.
    Outcome r = run({kNotify, "clrm_get_debug_level"});
    EXPECT_EQ(r.status, 255) << show(r);
    EXPECT_EQ(r.err,
              "Cluster IPC error: Couldn't connect to the cluster manager on node nodea.\n"
              "conductor_notify: Operation failed, error = 4.\n");
}

// ---- verb_dispatch ------------------------------------------------------

TEST_F(RequestClients, VerbDispatchSynchronousVerbsBecomeTheWorker) {
    // This double has no reply set for the loop; it is there to show that synchronous verbs open
    // no connection. The 30 in the time-out file serves the same end: it must be unchanged
    // afterwards, since no request went out.
    sim::IpcServer verbs(CL_HA_VT_IPC_SOCKET);
    install_worker();
    std::ofstream(CL_IPC_TIMEOUT_FILE) << "30\n";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
    } cases[] = {
        {{kVerb, "add", "res_class", "res1"}, {}},
        {{kVerb, "query", "res_class", "res1", "a b", "c"}, {}},
        {{kVerb, "online", "resource_group", "grp1"}, {"MODE=sync"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args[1]);
        Outcome r = run(k.args, k.env);
        EXPECT_EQ(r.status, 0) << show(r);
        // The worker gets the complete vector, program name included, and "a b" stays one word.
        std::string expected;
        for (const std::string &a : k.args) expected += a + "\n";
        EXPECT_EQ(read_text(kWorkerLog), expected);
        // Removed after each case, so that the next one can't pass on an old log, and so that the
        // exists() check after the loop means something.
        unlink(kWorkerLog.c_str());
    }
    EXPECT_EQ(verbs.connections(), 0u);
    EXPECT_EQ(read_text(CL_IPC_TIMEOUT_FILE), "30\n");

    // MODE other than sync: the verb request.
    verbs.set_reply(CLIPC_VT_API, answer(int_body(0)));
    Outcome r = run({kVerb, "online", "resource_group", "grp1"}, {"MODE=async"});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_FALSE(exists(kWorkerLog.c_str()));
    EXPECT_EQ(verbs.requests().size(), 1u);
}

TEST_F(RequestClients, VerbDispatchFailedHandOverIsAFailure) {
    // install_worker wasn't called and SetUp has removed the worker, so execv fails. The client
    // then has to report it and exit with 1.
    Outcome r = run({kVerb, "add", "res_class", "res1"});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.err, "execv failed:: No such file or directory\n");
}

TEST_F(RequestClients, VerbDispatchVerbRequests) {
    sim::IpcServer verbs(CL_HA_VT_IPC_SOCKET);
    // A second double on the other socket, which must see no connection: verb requests go to
    // "ha_vt_ipc" alone.
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    verbs.set_reply(CLIPC_VT_API, answer(int_body(0)));
    Outcome r = run({kVerb, "online", "resource_group", "grp1"});
    EXPECT_EQ(r.status, 0) << show(r);
    r = run({kVerb, "offline", "resource_group", "grp1", "w1", "w2"});
    EXPECT_EQ(r.status, 0) << show(r);
    auto reqs = verbs.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(manager.connections(), 0u);
    auto first = body_of<verb_dispatchApiRequest>(reqs[0]);
    EXPECT_EQ(reqs[0].type, static_cast<uint32_t>(CLIPC_VT_API));
    // The verb is sent with "resource_" before it. Words after the class and the name are counted
    // in argc and joined with blanks, so "w1" and "w2" give argc 2 and "w1 w2"; without any, argc
    // is 0 and the text is empty.
    EXPECT_EQ(text_of(first.operation), "resource_online");
    EXPECT_EQ(text_of(first.resource_class), "resource_group");
    EXPECT_EQ(text_of(first.resource_name), "grp1");
    EXPECT_EQ(first.argc, 0);
    EXPECT_EQ(text_of(first.argv), "");
    auto second = body_of<verb_dispatchApiRequest>(reqs[1]);
    EXPECT_EQ(text_of(second.operation), "resource_offline");
    EXPECT_EQ(second.argc, 2);
    EXPECT_EQ(text_of(second.argv), "w1 w2");

    // The manager's status is the exit status.
    verbs.set_reply(CLIPC_VT_API, answer(int_body(5)));
    r = run({kVerb, "online", "resource_group", "grp1"});
    EXPECT_EQ(r.status, 5) << show(r);
    EXPECT_EQ(r.err, "verb_dispatch: returned with code 5\n");
    // Failed requests and replies without a status exit 1.
    verbs.set_reply(CLIPC_VT_API, answer({}, CLIPC_ERR_INVALID));
    r = run({kVerb, "offline", "node", "nodea"});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.err, "Cluster IPC error: Invalid IPC request sent to node nodea.\n");
    verbs.set_reply(CLIPC_VT_API, answer({}));
    r = run({kVerb, "online", "resource_group", "grp1"});
    EXPECT_EQ(r.status, 1) << show(r);
}

TEST_F(RequestClients, VerbDispatchRefusals) {
    sim::IpcServer verbs(CL_HA_VT_IPC_SOCKET);
    const std::string w33(33, 'w');
    // Words after the third have no limit of their own, as the one with 129 characters shows; it
    // is their joined length that counts. The first word adds its length, and each later one adds
    // a blank as well.
    std::vector<std::string> many{kVerb, "online", "rg", "g1", std::string(129, 'a')};
    for (int i = 0; i < 13; ++i) many.push_back(std::string(31, 'b'));  // 129 + 13 * 32 = 545
    std::vector<std::string> too_many = many;
    too_many.push_back(std::string(16, 'c'));  // 545 + 17 = 562 > 561
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string err;
        size_t sent;
    } cases[] = {
        {"verb over 32", {kVerb, w33}, 1, "verb_dispatch: name " + w33 + " too long [argument = 1]\n", 0},
        {"class over 32", {kVerb, "online", w33}, 1, "verb_dispatch: name " + w33 + " too long [argument = 2]\n", 0},
        {"name over 32", {kVerb, "online", "rg", w33}, 1, "verb_dispatch: name " + w33 + " too long [argument = 3]\n",
         0},
        {"unknown verb", {kVerb, "sideways", "rg", "g1"}, 1, "ERROR: Invalid operation requested: sideways\n", 0},
        {"561 characters", many, 0, "", 1},
        {"562 characters", too_many, 1, "verb_dispatch: argument string too long, limit is 562 chars\n", 1},
    };
    verbs.set_reply(CLIPC_VT_API, answer(int_body(0)));
    // The double is shared by the table, so `sent` is a running total: the last case is refused
    // and still expects the 1 of the case before it.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Outcome r = run(k.args);
        EXPECT_EQ(r.status, k.status) << show(r);
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(verbs.requests().size(), k.sent);
    }
    auto body = body_of<verb_dispatchApiRequest>(verbs.requests().at(0));
    // The accepted case holds 14 words: the long one and 13 of 31 characters.
    EXPECT_EQ(std::strlen(body.argv), 545u);
    EXPECT_EQ(body.argc, 14);
}

// The time-out file holds 9999 while the request is out and its old value
// (or nothing) after it, whatever the answer.
TEST_F(RequestClients, VerbDispatchRaisesTheTimeoutForTheRequestOnly) {
    struct Case {
        const char *what;
        const char *before;  // file contents, or null for no file
        int32_t result;
        int status;
    } cases[] = {
        {"30, success", "30\n", 0, 0},
        {"30, failed request", "30\n", CLIPC_ERR_FUNC, 1},
        {"no file", nullptr, 0, 0},
        {"no file, failed request", nullptr, CLIPC_ERR_FUNC, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // A new double for each case, so that waiting for one request can't be satisfied by the
        // request of an earlier case.
        sim::IpcServer verbs(CL_HA_VT_IPC_SOCKET);
        // The answer is held back for 1000 milliseconds. In that time the request has arrived but
        // the client hasn't finished, so the file can be read with the raised value in it.
        verbs.set_reply(CLIPC_VT_API, answer(int_body(0), k.result, 1000));
        unlink(CL_IPC_TIMEOUT_FILE);
        if (k.before != nullptr) std::ofstream(CL_IPC_TIMEOUT_FILE) << k.before;
        Outcome r;
        // The client runs in a thread because run() blocks until it ends. The thread writes r, so
        // r may be read once join() has returned.
        std::thread t([&] { r = run({kVerb, "online", "resource_group", "grp1"}); });
        ASSERT_TRUE(verbs.wait_requests(1, 10s));
        std::string during = read_text(CL_IPC_TIMEOUT_FILE);
        t.join();
        EXPECT_EQ(during, "9999\n");
        EXPECT_EQ(r.status, k.status) << show(r);
        // With no file before the request, none may remain after it: a file left with 9999 would
        // change the time-out of later clients.
        if (k.before != nullptr)
            EXPECT_EQ(read_text(CL_IPC_TIMEOUT_FILE), k.before);
        else
            EXPECT_FALSE(exists(CL_IPC_TIMEOUT_FILE));
    }
}

// What the time-out file holds, as the value verb_dispatch restores.
TEST_F(RequestClients, TimeoutFileValues) {
    const struct {
        const char *contents;  // null: no file
        int value;
    } cases[] = {{nullptr, -1}, {"30\n", 30}, {"abc\n", 120}, {"", 120}, {"20000\n", 10000}, {"0\n", 0}, {"-5", -5}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.contents != nullptr ? k.contents : "no file");
        unlink(CL_IPC_TIMEOUT_FILE);
        if (k.contents != nullptr) std::ofstream(CL_IPC_TIMEOUT_FILE) << k.contents;
        EXPECT_EQ(getIPCTimeoutValue(), k.value);
    }
    // These calls run in the test process itself, without a client. The setter returns 1 on
    // success and ends the number with a newline, the form that the tests above compare byte by
    // byte.
    EXPECT_EQ(setIPCTimeoutValue(45), 1);
    EXPECT_EQ(read_text(CL_IPC_TIMEOUT_FILE), "45\n");
    destroyIPCTimeoutFile();
    EXPECT_FALSE(exists(CL_IPC_TIMEOUT_FILE));
    destroyIPCTimeoutFile();  // a missing file is no error

    // A value of 0 or below is not restored: the file goes.
    sim::IpcServer verbs(CL_HA_VT_IPC_SOCKET);
    verbs.set_reply(CLIPC_VT_API, answer(int_body(0)));
    // Put together with the table above: 0 is read as 0, so after the request there is no value to
    // put back.
    std::ofstream(CL_IPC_TIMEOUT_FILE) << "0\n";
    Outcome r = run({kVerb, "online", "resource_group", "grp1"});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_FALSE(exists(CL_IPC_TIMEOUT_FILE));
}

// Two runs at once: the second must not take the first's 9999 for the
// value to restore.
TEST_F(RequestClients, VerbDispatchConcurrentRunsRestoreTheTrueTimeout) {
    sim::IpcServer verbs(CL_HA_VT_IPC_SOCKET);
    // The delay keeps the first run's request open while the second starts. Had the second saved
    // the 9999 it found, it would write that back at its end, and the file would no longer hold
    // 30. The check doesn't depend on which run is first.
    verbs.set_reply(CLIPC_VT_API, answer(int_body(0), 0, 1000));
    std::ofstream(CL_IPC_TIMEOUT_FILE) << "30\n";
    // One result for each thread, and both are read after the joins.
    Outcome a, b;
    std::thread ta([&] { a = run({kVerb, "online", "resource_group", "grp1"}); });
    std::thread tb([&] { b = run({kVerb, "offline", "resource_group", "grp2"}); });
    ta.join();
    tb.join();
    EXPECT_EQ(a.status, 0) << show(a);
    EXPECT_EQ(b.status, 0) << show(b);
    EXPECT_EQ(verbs.requests().size(), 2u);
    EXPECT_EQ(read_text(CL_IPC_TIMEOUT_FILE), "30\n");
}

// ---- candidate_query and bundle_kick ----------------------------------

TEST_F(RequestClients, CandidateQuery) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    // The answer has no line end; the client adds the one expected in its output.
    manager.set_reply(CLIPC_SETENVGRP, answer(text_body("GROUPS=\"rg1\"")));
    const std::string p400(400, 'p');
    // A third word of 400 characters passes because the second is candidateNodeQuery. After the
    // plain word "p1", the same text is refused in the table below, and after candidateSiteQuery
    // one of 563 characters is refused too.
    Outcome r = run({kCandidate, "ev", "candidateNodeQuery", p400});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out, "GROUPS=\"rg1\"\n");
    EXPECT_EQ(r.err, "executing candidate_query\ncandidate_query completed successfully\n");
    r = run({kCandidate, "ev", "p1", "p2", "p3"});
    EXPECT_EQ(r.status, 0) << show(r);
    auto reqs = manager.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].type, static_cast<uint32_t>(CLIPC_SETENVGRP));
    auto q = body_of<clrmSetenvgrpData>(reqs[0]);
    // The expected argc is 4 for both requests, although the first run passes three words and the
    // second four, so it can't be read as a count of the words. The field argv4 shows the
    // difference: empty in the first, "p3" in the second.
    EXPECT_EQ(q.argc, 4);
    EXPECT_EQ(text_of(q.argv1), "ev");
    EXPECT_EQ(text_of(q.argv2), "candidateNodeQuery");
    EXPECT_EQ(text_of(q.argv3), p400);
    EXPECT_EQ(text_of(q.argv4), "");
    auto plain = body_of<clrmSetenvgrpData>(reqs[1]);
    EXPECT_EQ(plain.argc, 4);
    EXPECT_EQ(text_of(plain.argv4), "p3");

    const std::string usage = "candidate_query: usage [ -h ] <event name> <parameters> ... \n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{kCandidate, "ev", "p1", "p2", "p3", "p4"}, 1, usage,
         "executing candidate_query\ncandidate_query: too many arguments specified\n"},
        {{kCandidate}, 1, usage, "executing candidate_query\ncandidate_query: no event name specified\n"},
        {{kCandidate, "-h"}, 0, usage, "executing candidate_query\ncandidate_query: user requested usage statement\n"},
        {{kCandidate, "-x", "ev"}, 1, usage, "executing candidate_query\ncandidate_query: invalid command line option\n"},
        {{kCandidate, "ev", "p1", p400}, 1, usage,
         "executing candidate_query\ncandidate_query: name " + p400 + " too long [argument = 3]\n"},
        {{kCandidate, "ev", "candidateSiteQuery", std::string(563, 'p')}, 1, usage,
         "executing candidate_query\ncandidate_query: name " + std::string(563, 'p') + " too long [argument = 3]\n"},
    };
    // The usage text goes to standard output and the reason to standard error, after the line that
    // announces the start. A request for help takes the same path but exits with 0.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args.size() > 1 ? k.args[1] : "none");
        Outcome c = run(k.args);
        EXPECT_EQ(c.status, k.status) << show(c);
        EXPECT_EQ(c.out, k.out);
        EXPECT_EQ(c.err, k.err);
    }
    // Still the two requests from the start of the test: no case in the table reached the manager.
    EXPECT_EQ(manager.requests().size(), 2u);
    manager.set_reply(CLIPC_SETENVGRP, answer({}, CLIPC_ERR_FUNC));
    r = run({kCandidate, "ev"});
    EXPECT_EQ(r.status, 1) << show(r);
}

TEST_F(RequestClients, BundleKick) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    manager.set_reply(CLIPC_RGPA, answer(text_body("processed 2 resources")));
    Outcome r = run({kKick});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out, "processed 2 resources\n");
    // A name that is too long is cut, not refused: of the 70 characters, 63 arrive, as checked
    // below. This differs from the other clients, which refuse names above their limits.
    r = run({kKick, std::string(70, 'o')});
    EXPECT_EQ(r.status, 0) << show(r);
    r = run({kKick, "a", "b"});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.err, "bundle_kick: too many arguments specified\n");
    auto reqs = manager.requests();
    // Two requests for three runs, because the run with two words was refused before anything was
    // sent.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].type, static_cast<uint32_t>(CLIPC_RGPA));
    auto body = body_of<clrmRgpaData>(reqs[0]);
    EXPECT_EQ(body.env_size, 7000);
    // The operation that is sent when the command line names none.
    EXPECT_EQ(text_of(body.operation), "ProcessResources");
    EXPECT_EQ(text_of(body_of<clrmRgpaData>(reqs[1]).operation), std::string(63, 'o'));
    // A failed exchange gives exit status 1 and the general IPC message, without a second line
    // from the client itself.
    manager.set_reply(CLIPC_RGPA, answer({}, CLIPC_ERR_FUNC));
    r = run({kKick});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.err, "Cluster IPC error: The IPC handler function in the cluster manager on node nodea failed.\n");
}

}  // namespace
