// bundlestate_show in a simulated three-node cluster: the daemons up, each
// node's manager double answering from the fixture (rgstate_fixture.h).
// Golden outputs of every form at configuration levels 7, 8 and the current
// one; the search for an answering manager; the refusals; the RPC fallback
// of the test build over rpcbind.  The nodes come up once for the suite.
//
// BUNDLESTATE_UPDATE_GOLDEN=1 rewrites the golden files from the outputs.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "other_user.h"
#include "rgstate_fixture.h"
#include "suite.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

constexpr int kNodes = 3;
constexpr int kCurrentLevel = 9;  // any level but 7 and 8 asks for the current record
const std::string kFixture = std::string(CL_BUILD_DIR) + "/rgstate_fixture";
const std::string kGolden = std::string(CL_SOURCE_DIR) + "/usr/sbin/cluster/conductord/utils/tests/golden";
const std::string kShow = CL_BUNDLESTATE_SHOW_PROG;
// The test build, under the program's own name so that its messages read
// the same.
const std::string kMigrating = "/root/bin/bundlestate_show";
const std::string kDouble = PILOTD_DOUBLE_BIN;

using clustersim_test::text;

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Node `self`'s configuration at `level`: the cluster of the simulator with
// the fixture's groups and sites.
std::string stanzas(int self, int level, bool sites_list_node3 = true) {
    std::string s = clustersim_test::definition("rgs", self, kNodes);
    const std::string anchor = "\tname = rgs\n";
    s.insert(s.find(anchor) + anchor.size(), "\tcluster_version = " + std::to_string(level) + "\n");
    return s + "\n" + rgfixture::group_stanzas(sites_list_node3);
}

class BundleState : public clustersim_test::Suite<BundleState> {
protected:
    static void SetUpTestSuite() {
        for (int level : {7, 8, kCurrentLevel}) rgfixture::write_replies(fixture_dir(level), level);
        write_rpc_fixture();
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        const std::string peers =
            node_address(1, 0) + "\\n" + node_address(2, 0) + "\\n" + node_address(3, 0) + "\\n";
        for (int i = 1; i <= kNodes; ++i) {
            std::string script = "set -e\ncp -a " CL_DEFAULT_VYRDIR " /root/empty_repo\n" +
                                 add_repo(CL_DEFAULT_VYRDIR, stanzas(i, kCurrentLevel)) + ": > " CL_PILOTD_PATH
                                 "\nprintf '" + peers + "' > " NLK_RHOSTS_FILE "\nchmod 600 " NLK_RHOSTS_FILE
                                 "\nprintf 'node\\nnetwork\\n' > " CL_RESERVED_WORDS_FILE
                                 "\nstarttuq -s " NLK_SUBSYSTEM " >/dev/null\n";
            if (i == 1) {
                script += add_repo("/root/repo_7", stanzas(1, 7), true) + add_repo("/root/repo_8", stanzas(1, 8), true) +
                          add_repo("/root/repo_6", stanzas(1, 6), true) +
                          add_repo("/root/repo_nosite", stanzas(1, kCurrentLevel, false), true) +
                          "mkdir -p /root/bin && ln -s " BUNDLESTATE_MIGRATING_BIN " " + kMigrating + "\n";
            }
            Result r = c().sh(i, script);
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        for (int i = 1; i <= kNodes; ++i)
            if (!start_double(i, kCurrentLevel)) return setup_failed("double on " + node_name(i));
        ready_ = true;
    }

    static std::string fixture_dir(int level) { return kFixture + "/level" + std::to_string(level); }

    // Lines that fill repository `dir` with `stanzas` (from the empty
    // classes when `fresh`).
    static std::string add_repo(const std::string &dir, const std::string &stanzas, bool fresh = false) {
        std::string s = fresh ? "cp -a /root/empty_repo " + dir + "\n" : "";
        return s + "cat > /root/stanza <<'EOF'\n" + stanzas + "EOF\nVYRDIR=" + dir + " vyradd /root/stanza >/dev/null\n";
    }

    // The RPC answers: rg1 one full state entry, rg2 error 2, rg3 a value
    // one byte longer than clients take.
    static void write_rpc_fixture() {
        const std::string dir = kFixture + "/rpc";
        std::filesystem::create_directories(dir);
        clrm_rginfo r = rgfixture::rginfo("rg1");
        rgfixture::write_file(dir + "/rg1.rpc", rgfixture::bytes_of(r.states[0]));
        rgfixture::write_file(dir + "/rg2.rpcerr", {'2'});
        rgfixture::write_file(dir + "/rg3.rpc", rgfixture::Bytes(8192, 1));
        // A hostile server: rg1 a full entry of bytes without one NUL, rg2
        // three bytes, rg3 an error code of its own.
        const std::string hostile = kFixture + "/rpc_hostile";
        std::filesystem::create_directories(hostile);
        rgfixture::write_file(hostile + "/rg1.rpc", rgfixture::Bytes(rgfixture::bytes_of(r.states[0]).size(), 'A'));
        rgfixture::write_file(hostile + "/rg2.rpc", rgfixture::Bytes(3, 0xff));
        rgfixture::write_file(hostile + "/rg3.rpcerr", {'9', '9', '9', '9', '9'});
        // A manager whose texts hold line ends: rg1 over the IPC (every
        // text field) and over the RPC (its first entry).
        const std::string forged = kFixture + "/forged";
        std::filesystem::create_directories(forged);
        clrm_rginfo f = rgfixture::rginfo("rg1");
        rgfixture::set_text(f.states[0].node_name, "node1\nrg9:ONLINE:node9");
        rgfixture::set_text(f.states[0].resource_state[0].name, "app1\nrg9 forged");
        rgfixture::set_text(f.states[1].node_name, "node2\r\x1b[2K");
        rgfixture::write_file(forged + "/rg1.3", rgfixture::bytes_of(f));
        rgfixture::write_file(forged + "/rg1.rpc", rgfixture::bytes_of(f.states[0]));
        // What a local user's server would answer.
        const std::string nobody = kFixture + "/rpc_nobody";
        std::filesystem::create_directories(nobody);
        clrm_rginfo n = rgfixture::rginfo("rg1");
        rgfixture::set_text(n.states[0].node_name, "nobodys");
        rgfixture::write_file(nobody + "/rg1.rpc", rgfixture::bytes_of(n.states[0]));
    }

    // The manager double on a node with extra options (default: the IPC
    // socket answering from the fixture of `level`); records into
    // /root/pd_rec when stopped.
    // `uid` set: the double runs as that local user (group of the same
    // number), which cannot reach root's home: its record folder and ready
    // file lie in subfolders of that user's in a folder root makes with
    // mktemp (the log, opened by root, beside them), and /root/pd_rec and
    // /root/pd_ready are root's links to them.
    static bool start_double(int node, int level, const std::string &options = "", const std::string &uid = "") {
        std::string opts = options.empty()
                               ? "--ipc " CL_HA_IPC_SOCKET " --rg-dir " + fixture_dir(level)
                               : options;
        std::string as, place = "mkdir /root/pd_rec && rec=/root/pd_rec ready=/root/pd_ready log=/root/pd.log";
        if (!uid.empty()) {
            as = otheruser::command(uid);
            place = "d=$(mktemp -d) && chmod 755 $d && mkdir $d/rec $d/run && chown " + uid + ":" + uid +
                    " $d/rec $d/run && ln -s $d/rec /root/pd_rec && ln -s $d/run/ready /root/pd_ready && "
                    "rec=$d/rec ready=$d/run/ready log=$d/log";
        }
        Result r = c().sh(node, "rm -rf /root/pd_rec /root/pd_ready && " + place + " && (setsid " + as + kDouble +
                                    " " + opts + " --record $rec --ready $ready </dev/null >$log 2>&1 & "
                                    "echo $! > /root/pd.pid) && "
                                    "for i in $(seq 100); do [ -e $ready ] && exit 0; sleep 0.05; done; "
                                    + as + "cat $log; exit 1");
        EXPECT_EQ(r.status, 0) << text(r);
        return r.status == 0;
    }
    static void stop_double(int node) {
        Result r = c().sh(node, "[ -f /root/pd.pid ] || exit 0; p=$(cat /root/pd.pid); kill $p 2>/dev/null; "
                                "for i in $(seq 100); do kill -0 $p 2>/dev/null || break; sleep 0.05; done; "
                                "rm -f /root/pd.pid " CL_HA_IPC_SOCKET);
        EXPECT_EQ(r.status, 0) << text(r);
    }

    // bundlestate_show on node1 in UTC with the configuration `repo`.
    static Result show(const std::string &args, const std::string &repo = CL_DEFAULT_VYRDIR,
                       const std::string &program = kShow, const std::string &env = "") {
        return c().sh(1, "TZ=UTC VYRDIR=" + repo + " " + env + " " + program + " " + args, 60000);
    }
};

// Compares with the golden file, or writes it in update mode.
void expect_golden(const std::string &path, const std::string &got) {
    if (std::getenv("BUNDLESTATE_UPDATE_GOLDEN") != nullptr) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << got;
        return;
    }
    EXPECT_EQ(got, read_text(path)) << path;
}

struct Level {
    int level;
    const char *repo;
    const char *dir;
};

const Level kLevels[] = {
    {7, "/root/repo_7", "level7"},
    {8, "/root/repo_8", "level8"},
    {kCurrentLevel, CL_DEFAULT_VYRDIR, "current"},
};

struct FormCase {
    const char *name;
    const char *args;
    bool golden_err;  // standard error has a golden file too
};

const FormCase kForms[] = {
    {"default", "", false}, {"t", "-t", false}, {"s", "-s", false},  {"v", "-v", false},   {"p", "-p", false},
    {"m", "-m", false},     {"a", "-a", false}, {"ar", "-ar", false}, {"vd", "-vd", true},
};

TEST_F(BundleState, EveryFormAtEveryLevelMatchesItsGoldenOutput) {
    for (const Level &l : kLevels) {
        stop_double(1);
        ASSERT_TRUE(start_double(1, l.level));
        for (const FormCase &f : kForms) {
            SCOPED_TRACE(std::string(l.dir) + " " + f.args);
            Result r = show(f.args, l.repo);
            EXPECT_EQ(r.status, 0) << text(r);
            expect_golden(kGolden + "/" + l.dir + "/" + f.name + ".out", r.out);
            if (f.golden_err)
                expect_golden(kGolden + "/" + l.dir + "/" + f.name + ".err", r.err);
            else
                EXPECT_EQ(r.err, "");
        }
    }
    // The manager received the request body of each level.
    stop_double(1);
    Result rec = c().sh(1, "od -An -c -N 10 -j 20 /root/pd_rec/ha_ipc.1 | tr -s ' '");
    EXPECT_NE(rec.out.find("< V E R S I O N >"), std::string::npos) << rec.out;
    ASSERT_TRUE(start_double(1, kCurrentLevel));
}

// Option words: each counted option is a word of its own; -d and -r count
// only inside such a word.
TEST_F(BundleState, OptionWordsBeforeTheGroupNames) {
    struct Case {
        const char *args;
        int status;
        std::string out_prefix;
    } cases[] = {
        {"-d", 1, "bundlestate_show: Resource group -d not found in resource group configuration.\n"},
        {"-s -c rg1", 1, "bundlestate_show: Resource group -c not found in resource group configuration.\n"},
        {"-s -v rg2", 0, "rg2:ONLINE:node1:concurrent:"},
        {"rg1 -s", 0, "rg1:ONLINE:node1:non-concurrent:OHN:FNPN:FBHPN:ignore:"},
        {"rg1 rgX", 1, "bundlestate_show: Resource group rgX not found in resource group configuration.\n"},
        // A typed name holding ESC[J, U+009B in UTF-8 and a CR comes escaped.
        {"\"$(printf 'rg\\033[J\\302\\233\\r')\"", 1,
         "bundlestate_show: Resource group rg\\x1b[J\\xc2\\x9b\\r not found in resource group configuration.\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args);
        Result r = show(k.args);
        EXPECT_EQ(r.status, k.status) << text(r);
        EXPECT_EQ(r.out.substr(0, k.out_prefix.size()), k.out_prefix);
        if (k.status != 0) {
            EXPECT_EQ(r.out, k.out_prefix);  // nothing for the known groups
        }
    }
    Result h = show("-h");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, "Usage: bundlestate_show [-h] [-v] [-a] [-s|-c] [-t] [-p] [group name(s)]\n");
    Result bad = show("-x");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Usage: bundlestate_show"), std::string::npos);
}

// The operating system's directory stands for the cluster's; a node that
// no site lists shows as @UNKNOWN.
TEST_F(BundleState, RepositoryRuleAndNodesOfNoSite) {
    Result r = show("", CL_OS_VYRDIR);
    EXPECT_EQ(r.status, 0) << text(r);
    expect_golden(kGolden + "/current/default.out", r.out);
    Result n = show("rg3", "/root/repo_nosite");
    EXPECT_EQ(n.status, 0) << text(n);
    EXPECT_NE(n.out.find("node3@UNKNOWN"), std::string::npos) << n.out;
    EXPECT_NE(n.out.find("node1@s1"), std::string::npos) << n.out;
}

// The search: the local manager, else the first node whose manager
// answers, through the daemons; the timers ask only the local one.
TEST_F(BundleState, SearchForAnAnsweringManager) {
    stop_double(1);
    Result r = show("");
    EXPECT_EQ(r.status, 0) << text(r);
    expect_golden(kGolden + "/current/default.out", r.out);
    Result d = show("-d rg1");  // -d alone is a group name: -vd is not
    EXPECT_EQ(d.status, 1);
    Result vd = show("-vd rg1");
    EXPECT_EQ(vd.status, 0) << text(vd);
    EXPECT_EQ(vd.out.rfind("Server node2 returned:\n", 0), 0u) << vd.out;
    Result t = show("-t");
    EXPECT_EQ(t.status, 1) << text(t);
    EXPECT_EQ(t.err, "bundlestate_show: Cluster Manager daemon is unavailable.\n");
    EXPECT_EQ(t.out, "");

    stop_double(2);
    Result third = show("-vd rg1");
    EXPECT_EQ(third.status, 0) << text(third);
    EXPECT_EQ(third.out.rfind("Server node3 returned:\n", 0), 0u) << third.out;

    stop_double(3);
    Result none = show("-s");
    EXPECT_EQ(none.status, 1) << text(none);
    EXPECT_EQ(none.err, "bundlestate_show: Cluster Manager daemon is unavailable.\n");
    EXPECT_EQ(none.out, "");
    for (int i = 1; i <= kNodes; ++i) ASSERT_TRUE(start_double(i, kCurrentLevel));
}

// Replies the program must not trust, and a class it must not half-print.
TEST_F(BundleState, RefusedRepliesAndAnUnreadableSiteClass) {
    struct Case {
        const char *what;
        std::string double_options;
        std::string args, env;
        int status;
        std::string err;
    } cases[] = {
        {"manager's result 1", "--ipc " CL_HA_IPC_SOCKET " --reply 3:1", "-s rg1", "", 1,
         "bundlestate_show: Operation failed, error = 1.\n"},
        {"short current-level reply", "--ipc " CL_HA_IPC_SOCKET " --reply 3:0:/root/short1000", "-s rg1", "", 1,
         "bundlestate_show: Operation failed, error = 74.\n"},
        {"result 0 without a body", "--ipc " CL_HA_IPC_SOCKET " --reply 3:0", "-s rg1", "", 1,
         "bundlestate_show: Operation failed, error = 74.\n"},
        {"short action reply", "--ipc " CL_HA_IPC_SOCKET " --reply 7:0:/root/short500", "-a rg1", "", 1,
         "bundlestate_show: Operation failed, error = 74.\n"},
        {"site class unreadable", "", "rg1 rg3", "VYR_INJECT_FAIL=read:ORVEXsite", 255,
         "Object database failure injected for testing.\nORVEXsite VYR failed.\n"},
    };
    ASSERT_EQ(c().sh(1, "head -c 1000 /dev/zero > /root/short1000 && head -c 500 /dev/zero > /root/short500").status, 0);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        stop_double(1);
        ASSERT_TRUE(start_double(1, kCurrentLevel, k.double_options));
        Result r = show(k.args, CL_DEFAULT_VYRDIR, kShow, k.env);
        EXPECT_EQ(r.status, k.status) << text(r);
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(r.out, "");
    }
    // Nothing is read past a short reply: memcheck finds no invalid read.
    stop_double(1);
    ASSERT_TRUE(start_double(1, kCurrentLevel, "--ipc " CL_HA_IPC_SOCKET " --reply 3:0:/root/short1000"));
    Result mem = show("-s rg1", CL_DEFAULT_VYRDIR, "valgrind -q --error-exitcode=99 " + kShow);
    EXPECT_EQ(mem.status, 1) << text(mem);
    EXPECT_EQ(mem.err, "bundlestate_show: Operation failed, error = 74.\n");
    stop_double(1);
    ASSERT_TRUE(start_double(1, kCurrentLevel));
    // The short form shows no site: it needs no site class.
    Result s = show("-s rg3", CL_DEFAULT_VYRDIR, kShow, "VYR_INJECT_FAIL=read:ORVEXsite");
    EXPECT_EQ(s.status, 0) << text(s);
}

// The RPC fallback of the test build: no IPC manager anywhere, level 6.
TEST_F(BundleState, RpcFallbackWhileMigrating) {
    for (int i = 1; i <= kNodes; ++i) stop_double(i);
    const std::string rpc = kFixture + "/rpc";
    auto rpcbind = [](int node) {
        Result r = c().sh(node, "pgrep -x rpcbind >/dev/null || rpcbind; "
                                "for i in $(seq 100); do rpcinfo -p >/dev/null 2>&1 && exit 0; sleep 0.05; done; exit 1");
        EXPECT_EQ(r.status, 0) << text(r);
    };
    rpcbind(2);
    ASSERT_TRUE(start_double(2, 0, "--rpc node1,node2,node3 --rg-dir " + rpc));

    // The manager run as root: rpcbind names its registrations' owner
    // "superuser", the only owner the client calls.
    Result owner = c().sh(2, "rpcinfo | awk '$1 == 200012 && $3 == \"udp\" { print $2, $6 }' | sort");
    EXPECT_EQ(owner.out, "2 superuser\n3 superuser\n") << text(owner);
    Result r = show("-s rg1", "/root/repo_6", kMigrating);
    EXPECT_EQ(r.status, 0) << text(r);
    // The value fills entry 0 only: one record.
    EXPECT_EQ(r.out, "rg1:ONLINE:node1:non-concurrent:OHN:FNPN:FBHPN:ignore::: : :::\n");
    // The search's node list and the answer are released: no definite leak.
    Result leaks = show("-s rg1", "/root/repo_6",
                        "valgrind -q --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=99 " +
                            kMigrating);
    EXPECT_EQ(leaks.status, 0) << text(leaks);
    Result notfound = show("-s rg2", "/root/repo_6", kMigrating);
    EXPECT_EQ(notfound.status, 1) << text(notfound);
    EXPECT_EQ(notfound.err, "bundlestate_show: rg2 not found in Cluster configuration.\n");
    Result toolong = show("-s rg3", "/root/repo_6", kMigrating);
    EXPECT_EQ(toolong.status, 1) << text(toolong);
    EXPECT_EQ(toolong.err, "bundlestate_show: Cluster Manager daemon is unavailable.\n");
    // Level 7 has no RPC fallback; the product build has none at all.
    for (const auto &[repo, program] : {std::pair<std::string, std::string>{"/root/repo_7", kMigrating},
                                        {"/root/repo_6", kShow}}) {
        Result x = show("-s rg1", repo, program);
        EXPECT_EQ(x.status, 1) << text(x);
        EXPECT_EQ(x.err, "bundlestate_show: Cluster Manager daemon is unavailable.\n");
    }
    stop_double(2);
    Result rec = c().sh(2, "cat /root/pd_rec/rpc.*");
    EXPECT_EQ(rec.out.substr(0, 9), "rg1 1216\n") << rec.out;  // r*8 + g*2 + 1*2

    // Hostile answers end the command by itself, with nothing read beyond
    // what came (valgrind's memory check) and no line of garbage longer
    // than the entry.
    ASSERT_TRUE(start_double(2, 0, "--rpc node1,node2,node3 --rg-dir " + kFixture + "/rpc_hostile"));
    for (const char *group : {"rg1", "rg2", "rg3"}) {
        SCOPED_TRACE(group);
        Result h = show(std::string("-s ") + group, "/root/repo_6",
                        "valgrind -q --error-exitcode=99 " + kMigrating);
        EXPECT_TRUE(h.status == 0 || h.status == 1) << text(h);
        EXPECT_LT(h.out.size(), 2048u) << h.out;
    }
    stop_double(2);

    // The manager active here as the controller subsystem: asked on localhost.
    rpcbind(1);
    Result sub = c().sh(1, "tuqedit -s " CL_PILOTD_SUBSYSTEM " -A -p " + kDouble + " -S -a\"--rpc node1 --rg-dir " + rpc +
                               " --record /root/pd_rec --ready /root/pd_ready\" && rm -rf /root/pd_rec /root/pd_ready && "
                               "mkdir /root/pd_rec && starttuq -s " CL_PILOTD_SUBSYSTEM " >/dev/null && "
                               "for i in $(seq 100); do [ -e /root/pd_ready ] && exit 0; sleep 0.05; done; exit 1");
    ASSERT_EQ(sub.status, 0) << text(sub);
    Result reg = c().sh(1, "rpcinfo -p");
    EXPECT_NE(reg.out.find("200012"), std::string::npos) << reg.out;
    Result local = show("-s rg1", "/root/repo_6", kMigrating);
    EXPECT_EQ(local.status, 0) << text(local);
    EXPECT_EQ(local.out, r.out);
    Result stopped = c().sh(1, "stoptuq -s " CL_PILOTD_SUBSYSTEM " -c >/dev/null; for i in $(seq 100); do "
                               "[ -s /root/pd_rec/rpc.0 ] && break; sleep 0.05; done; cat /root/pd_rec/rpc.0");
    EXPECT_EQ(stopped.out.substr(0, 9), "rg1 1216\n") << text(stopped);

    // No RPC server anywhere.
    Result nothing = show("-s rg1", "/root/repo_6", kMigrating);
    EXPECT_EQ(nothing.status, 1) << text(nothing);
    EXPECT_EQ(nothing.err, "bundlestate_show: Cluster Manager daemon is unavailable.\n");
    for (int i = 1; i <= kNodes; ++i) ASSERT_TRUE(start_double(i, kCurrentLevel));
}

// A local user's server is no manager: nobody registers program 200012 on
// node2 (rpcbind keeps nobody's uid as the owner), and node1's state query
// neither calls it nor shows its states.
TEST_F(BundleState, ALocalUsersRegistrationIsNoManager) {
    for (int i = 1; i <= kNodes; ++i) stop_double(i);
    Result up = c().sh(2, "pgrep -x rpcbind >/dev/null || rpcbind; "
                          "for i in $(seq 100); do rpcinfo -p >/dev/null 2>&1 && exit 0; sleep 0.05; done; exit 1");
    ASSERT_EQ(up.status, 0) << text(up);
    ASSERT_TRUE(start_double(2, 0, "--rpc node1,node2,node3 --rg-dir " + kFixture + "/rpc_nobody", "65534"));
    Result owner = c().sh(2, "rpcinfo | awk '$1 == 200012 && $3 == \"udp\" { print $2, $6 }' | sort");
    EXPECT_EQ(owner.out, "2 65534\n3 65534\n") << text(owner);

    Result r = show("-s rg1", "/root/repo_6", kMigrating);
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(r.err, "bundlestate_show: Cluster Manager daemon is unavailable.\n");
    EXPECT_EQ(r.out, "");
    stop_double(2);
    // nobody's server was never called, not even by the search.
    Result rec = c().sh(2, "ls /root/pd_rec/");
    EXPECT_EQ(rec.out, "") << text(rec);
    for (int i = 1; i <= kNodes; ++i) ASSERT_TRUE(start_double(i, kCurrentLevel));
}

// The manager's texts (node, application names) hold line ends and terminal
// controls: over the IPC and the RPC alike they show escaped, inside the
// record or line they belong to, and no line of their own appears.
TEST_F(BundleState, AManagersTextNeverWritesALineOfItsOwn) {
    const std::string forged = kFixture + "/forged";
    struct Case {
        const char *what;
        std::string args;
        bool rpc;
        std::string expected;  // the start of a line of the output
    } cases[] = {
        {"short form over the IPC", "-s rg1", false,
         "rg1:ONLINE:node1\\nrg9:ONLINE:node9:non-concurrent:OHN:FNPN:FBHPN:ignore:"},
        {"node column over the IPC", "rg1", false, "               OFFLINE                      node2\\r\\x1b[2K "},
        {"application names over the IPC", "-m rg1", false, " app1\\nrg9 forg"},
        {"short form over the RPC", "-s rg1", true,
         "rg1:ONLINE:node1\\nrg9:ONLINE:node9:non-concurrent:OHN:FNPN:FBHPN:ignore:"},
    };
    for (int i = 1; i <= kNodes; ++i) stop_double(i);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.rpc) {
            Result up = c().sh(2, "pgrep -x rpcbind >/dev/null || rpcbind; for i in $(seq 100); do "
                                  "rpcinfo -p >/dev/null 2>&1 && exit 0; sleep 0.05; done; exit 1");
            ASSERT_EQ(up.status, 0) << text(up);
            ASSERT_TRUE(start_double(2, 0, "--rpc node1,node2,node3 --rg-dir " + forged));
        } else {
            ASSERT_TRUE(start_double(1, 0, "--ipc " CL_HA_IPC_SOCKET " --rg-dir " + forged));
        }
        Result r = k.rpc ? show(k.args, "/root/repo_6", kMigrating) : show(k.args);
        stop_double(k.rpc ? 2 : 1);
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_NE(("\n" + r.out).find("\n" + k.expected), std::string::npos) << r.out;
        EXPECT_EQ(("\n" + r.out).find("\nrg9"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find_first_of("\r\x1b"), std::string::npos) << r.out;
    }
    for (int i = 1; i <= kNodes; ++i) ASSERT_TRUE(start_double(i, kCurrentLevel));
}

}  // namespace
