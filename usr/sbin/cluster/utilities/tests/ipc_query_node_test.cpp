// The queries of the cluster manager (livehost_query, floatip_show and its
// other names) against the manager's double at its IPC socket, in the test
// sandbox, on the two-node fixture (this node is nodea).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cl_ipc.h"
#include "cluster_paths.h"
#include "program_run.h"
#include "pilotd_double.h"

namespace fs = std::filesystem;

namespace {

using program_run::Ran;
using program_run::run;
using program_run::slurp;
using program_run::snapshot;

sim::Bytes bytes(const std::string &text) { return sim::Bytes(text.begin(), text.end()); }

// A reply to request 2: the count, then label, address and network of each
// record in fields of 33 bytes.
sim::Bytes adapter_list(const std::vector<std::vector<std::string>> &records) {
    int32_t count = static_cast<int32_t>(records.size());
    sim::Bytes out(sizeof count);
    std::memcpy(out.data(), &count, sizeof count);
    for (const auto &r : records)
        for (const std::string &field : r) {
            sim::Bytes f(33, 0);
            std::memcpy(f.data(), field.data(), std::min<size_t>(field.size(), 32));
            out.insert(out.end(), f.begin(), f.end());
        }
    return out;
}

class ManagerQueries : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ipcquery.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch_ = tmpl;
        repo_ = scratch_ + "/repo";
        ASSERT_EQ(run({MKCLASSES_BIN, repo_}, scratch_).status, 0);
        setenv(CL_ENV_VYRDIR, repo_.c_str(), 1);
        ASSERT_EQ(run({VYRADD_BIN, std::string(FIXTURES) + "/two_nodes.stanza"}, scratch_).status, 0);
        fs::create_directories(fs::path(CL_RESERVED_WORDS_FILE).parent_path());
        std::ofstream(CL_RESERVED_WORDS_FILE) << "node\nnetwork\n";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }
    Ran as(const std::string &name, const std::vector<std::string> &args) {
        const std::string link = scratch_ + "/" + name;
        if (!fs::exists(link)) fs::create_symlink(FLOATIP_SHOW_BIN, link);
        std::vector<std::string> argv = {link};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, scratch_);
    }
    Ran livehost(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {LIVEHOST_QUERY_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, scratch_);
    }
    std::string scratch_, repo_;
};

// The active nodes as the manager sends them; their number is the status.
// Nothing is written.
TEST_F(ManagerQueries, ActiveNodesAndTheirCount) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    ASSERT_TRUE(manager.ok()) << manager.error();
    sim::IpcReply reply;
    reply.body = bytes("nodea\nnodeb\n");
    reply.body.push_back(0);
    manager.set_reply(CLIPC_GETACTIVENODES, reply);
    auto before = snapshot(repo_);
    Ran r = livehost({"-n", "nodea", "-o", repo_});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "nodea\nnodeb\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(manager.requests().size(), 1u);
    EXPECT_EQ(manager.requests()[0].type, static_cast<uint32_t>(CLIPC_GETACTIVENODES));
    EXPECT_TRUE(snapshot(repo_) == before) << "the repository changed";
}

// Names the manager sends with control characters in them stay one a
// line, their controls printed as escapes; the count is of the names.
TEST_F(ManagerQueries, ControlCharactersInNamesAreEscaped) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    ASSERT_TRUE(manager.ok()) << manager.error();
    struct Case {
        const char *what;
        std::string body, out;
        int count;
    } cases[] = {
        {"terminal controls", "node\x1b]0;x\x07" "a\nnodeb\n", "node\\x1b]0;x\\x07a\nnodeb\n", 2},
        {"a carriage return hiding a name", "nodea\rnodeb\n", "nodea\\rnodeb\n", 1},
        {"tab and delete", "no\tdea\x7f\n", "no\\tdea\\x7f\n", 1},
        {"an unfinished last name", "nodea\nnode\x1b", "nodea\nnode\\x1b", 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        sim::IpcReply reply;
        reply.body = bytes(k.body);
        reply.body.push_back(0);
        manager.set_reply(CLIPC_GETACTIVENODES, reply);
        Ran r = livehost({"-n", "nodea", "-o", repo_});
        EXPECT_EQ(r.status, k.count) << r.err;
        EXPECT_EQ(r.out, k.out);
    }
}

// A manager that cannot be reached, with no migration in progress: 255 and
// nothing printed; no -n, or an unknown option: the usage and 255; a name
// the name rule refuses: 1.
TEST_F(ManagerQueries, FailuresAndUsage) {
    Ran r = livehost({"-n", "nodea", "-o", repo_});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    const std::string usage = "Usage: livehost_query <-n nodename> [-o vyrdir] [-v] [-t sec]\n";
    const std::vector<std::vector<std::string>> wrong = {{"-o", repo_}, {"-x", "-n", "nodea"}};
    for (const std::vector<std::string> &args : wrong) {
        r = livehost(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, usage);
    }
    r = livehost({"-n", "node-a"});
    EXPECT_EQ(r.status, 1);
}

// Every record of the reply is printed, twelve as well as one; -p adds
// this node's persistent label on its aliasing network.  Nothing written.
TEST_F(ManagerQueries, ServiceLabelsOfTheReply) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    ASSERT_TRUE(manager.ok()) << manager.error();
    std::vector<std::vector<std::string>> records;
    std::string expected;
    for (int i = 1; i <= 12; ++i) {
        std::string label = "svc" + std::to_string(i), address = "10.1.1." + std::to_string(i);
        records.push_back({label, address, "net_ether_01"});
        expected += label + "\tnet_ether_01\t" + address + "\n";
    }
    sim::IpcReply reply;
    reply.body = adapter_list(records);
    manager.set_reply(CLIPC_LSSVCS, reply);
    auto before = snapshot(repo_);
    Ran r = as("floatip_show", {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    ASSERT_EQ(manager.requests().size(), 1u);
    int32_t selector = 0;
    ASSERT_EQ(manager.requests()[0].body.size(), sizeof selector);
    std::memcpy(&selector, manager.requests()[0].body.data(), sizeof selector);
    EXPECT_EQ(selector, -999);
    r = as("floatip_show", {"-p"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected + "nodea_pers\tnet_ether_01\t192.0.2.51\n");
    EXPECT_TRUE(snapshot(repo_) == before) << "the repository changed";
}

// No label: the message and 255, but -p still lists the persistent label.
// spareip_show asks for the standby labels of the network's id and leaves
// out those on the interface of the address given.
TEST_F(ManagerQueries, NoLabelsAndTheSpareExclusion) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    ASSERT_TRUE(manager.ok()) << manager.error();
    sim::IpcReply none;
    none.body = adapter_list({});
    manager.set_reply(CLIPC_LSSVCS, none);
    Ran r = as("floatip_show", {});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "floatip_show: No communication interfaces found.\n");
    r = as("floatip_show", {"-p"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "nodea_pers\tnet_ether_01\t192.0.2.51\n");

    sim::IpcReply spares;
    spares.body = adapter_list({{"stby_lo", "127.0.0.1", "net_ether_02"}, {"stby_far", "10.9.9.9", "net_ether_02"}});
    manager.set_reply(CLIPC_LSSVCS, spares);
    r = as("spareip_show", {"net_ether_02", "127.0.0.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "stby_far\tnet_ether_02\t10.9.9.9\n");
    int32_t selector = 0;
    std::memcpy(&selector, manager.requests().back().body.data(), sizeof selector);
    EXPECT_EQ(selector, 2);  // net_ether_02's network_id
    r = as("spareip_show", {});
    EXPECT_EQ(r.out, "stby_lo\tnet_ether_02\t127.0.0.1\nstby_far\tnet_ether_02\t10.9.9.9\n");
}

// A hostile or broken manager: replies cut short, counting more records
// than they hold or a negative number, fields without their NUL, no line
// end or NUL at all, a body announced and never sent, its own result
// codes.  Each query ends by itself with a status of its own (never a
// signal), prints only what the reply holds and writes nothing.
TEST_F(ManagerQueries, HostileRepliesEndCleanly) {
    sim::IpcServer manager(CL_HA_IPC_SOCKET);
    ASSERT_TRUE(manager.ok()) << manager.error();
    auto reply = [](const sim::Bytes &body, int32_t result = 0) {
        sim::IpcReply r;
        r.body = body;
        r.result = result;
        return r;
    };
    auto counted = [](int32_t count, const sim::Bytes &rest) {
        sim::Bytes out(sizeof count);
        std::memcpy(out.data(), &count, sizeof count);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    const sim::Bytes one = adapter_list({{"svc1", "10.1.1.1", "net_ether_01"}});
    const sim::Bytes unterminated(3 * 33, 'A');
    sim::IpcReply announced;
    announced.mode = sim::IpcReply::HeaderOnly;
    announced.data_size = 4096;
    struct Case {
        const char *what;
        uint32_t type;
        sim::IpcReply reply;
        int lines;  // lines printed at most
    } cases[] = {
        {"labels: two bytes", CLIPC_LSSVCS, reply(sim::Bytes{1, 0}), 0},
        {"labels: a count of a thousand, one record", CLIPC_LSSVCS,
         reply(counted(1000, sim::Bytes(one.begin() + 4, one.end()))), 1},
        {"labels: a negative count", CLIPC_LSSVCS, reply(counted(-5, sim::Bytes(one.begin() + 4, one.end()))), 0},
        {"labels: fields without their end", CLIPC_LSSVCS, reply(counted(1, unterminated)), 1},
        {"labels: a record cut short", CLIPC_LSSVCS, reply(counted(2, sim::Bytes(one.begin() + 4, one.end() - 1))),
         0},
        {"labels: body announced, never sent", CLIPC_LSSVCS, announced, 0},
        {"labels: the manager's own result", CLIPC_LSSVCS, reply(one, 12345), 0},
        {"nodes: no line end, no NUL", CLIPC_GETACTIVENODES, reply(sim::Bytes(5000, 'n')), 1},
        {"nodes: NUL first", CLIPC_GETACTIVENODES, reply(sim::Bytes{0, 'x', '\n'}), 0},
        {"nodes: body announced, never sent", CLIPC_GETACTIVENODES, announced, 0},
        {"nodes: a negative result", CLIPC_GETACTIVENODES, reply(bytes("nodea\n"), -7), 0},
    };
    auto before = snapshot(repo_);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        manager.set_reply(k.type, k.reply);
        Ran r = k.type == CLIPC_LSSVCS ? as("floatip_show", {}) : livehost({"-n", "nodea", "-o", repo_});
        // Ended by a signal: 128 + its number.
        EXPECT_TRUE(r.status >= 0 && (r.status < 127 || r.status == 255)) << r.status << " " << r.err;
        EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n') + (r.out.empty() || r.out.back() == '\n' ? 0 : 1),
                  k.lines)
            << r.out;
        EXPECT_LE(r.out.size(), 5001u);
    }
    EXPECT_TRUE(snapshot(repo_) == before) << "the repository changed";
}

// No manager: its text and 2.  Usage errors: 255.
TEST_F(ManagerQueries, UnreachableManagerAndUsage) {
    Ran r = as("floatip_show", {});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err, "");
    r = as("floatip_show", {"-n"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Usage:  floatip_show [-p | -n node]\n");
    r = as("spareip_show", {"a", "b", "c"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Usage:  spareip_show netname [ip_address]\n");
    r = as("fixedip_show", {});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
}

}  // namespace
