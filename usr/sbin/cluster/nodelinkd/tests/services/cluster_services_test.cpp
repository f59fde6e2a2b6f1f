// The daemon's services end to end in a simulated three-node cluster: the
// client programs on node1 against the daemons of the other nodes, with
// signed messages (md5_aes).  The nodes come up once for the whole suite;
// the key case changes the cluster's key and runs last.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "suite.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

constexpr int kNodes = 3;
const std::string kUtil = std::string(NLK_PRODUCT_DIR) + "utilities/";
const std::string kClient = NLK_NODE_CLIENT_BIN;
const std::string kKeyFile = NLK_KEY_MD5_AES;

using clustersim_test::text;

// The configuration of every node: three nodes, one boot address each,
// messages signed with the md5_aes key.
std::string stanzas(int self) { return clustersim_test::definition("svc", self, kNodes, "md5_aes"); }

// Stand-ins of programs of later subsystems, at their installed paths.
const char *const kStandIns =
    "(mkdir -p " NLK_PRODUCT_DIR "utilities && cd " NLK_PRODUCT_DIR "utilities &&\n"
    "printf '#!/bin/sh\\necho \"who=$(id -un) host=$(hostname) args=$*\"\\nexit ${1:-0}\\n' > t_who &&\n"
    "printf '#!/bin/bash\\necho \"mib_dump $*\"\\nexit 0\\n' > mib_dump &&\n"
    "chmod 755 t_who mib_dump && mkdir -p $(dirname " NLK_MONDRA_PROG ") &&\n"
    "printf '#!/bin/sh\\necho \"argv0=$0 args=$*\"\\nread -r req\\necho \"$req on $(hostname)\"\\n' > " NLK_MONDRA_PROG
    " && chmod 755 " NLK_MONDRA_PROG ")";

class ClusterServices : public clustersim_test::Suite<ClusterServices> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        // One key for the whole cluster, made on node1.
        Result k = c().sh(1, kClient + " key-generate /root/key0 && base64 -w0 /root/key0");
        if (k.status != 0) return setup_failed("key: " + text(k));
        const std::string peers = node_address(1, 0) + "\\n" + node_address(2, 0) + "\\n" + node_address(3, 0) + "\\n";
        for (int i = 1; i <= kNodes; ++i) {
            Result r = c().sh(i, "cat > /root/cluster.stanza <<'EOF'\n" + stanzas(i) +
                                     "EOF\nvyradd /root/cluster.stanza >/dev/null && : > " CL_PILOTD_PATH
                                     " && printf '" + peers + "' > " NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE
                                     " && echo " + k.out + " | base64 -d > " + kKeyFile + " && chmod 400 " + kKeyFile +
                                     " && " + kStandIns + " && starttuq -s " NLK_SUBSYSTEM " -a -k >/dev/null");
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        for (int i = 2; i <= kNodes; ++i)
            if (!reachable(i)) return setup_failed("node1 cannot reach " + node_name(i));
        ready_ = true;
    }

    // A remote command from node1 to `node` succeeds within `ms`.
    static bool reachable(int node, int ms = 30000) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             std::chrono::steady_clock::now() < until;) {
            Result r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", node_name(node), "hostname"}, 10000);
            if (r.status == 0 && r.out == node_name(node) + "\n") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return false;
    }

    // sha256 and octal mode of a file on a node ("missing" when absent).
    // A new directory of root's (0700) in the node's "/tmp", where the copy
    // service takes files: no other user of the node reaches what is copied
    // there.
    static std::string copy_dir(int node) {
        const std::string d = c().sh(node, "mktemp -d /tmp/nlk.XXXXXX").out;
        return d.substr(0, d.find('\n'));
    }
    static std::string digest(int node, const std::string &path) {
        Result r = c().sh(node, "f='" + path + "'; [ -f \"$f\" ] && echo $(sha256sum < \"$f\" | cut -c1-64) "
                                "$(stat -c %a \"$f\") || echo missing");
        return r.out;
    }
};

struct CommandCase {
    const char *what;
    std::string script;  // run on node1 by /bin/sh
    int status;
    std::string out, err;  // expected exactly; err "*..." means "contains"
};

TEST_F(ClusterServices, RemoteCommandsRunAsRootOnlyInTheProductTree) {
    const std::string run = NLK_HOSTCMD_RUN_PROG " ", preset = NLK_HOSTPRESET_RUN_PROG " ";
    const CommandCase cases[] = {
        {"product program as root with its words", run + "node2 " + kUtil + "t_who 0 a -c", 0,
         "who=root host=node2 args=0 a -c\n", ""},
        {"its exit status", run + "node2 " + kUtil + "t_who 7", 7, "who=root host=node2 args=7\n", ""},
        {"any other command as nobody", run + "node2 id -un", 0, "nobody\n", ""},
        {"other command's status", run + "node3 exit 3", 3, "", ""},
        {"standard error apart", run + "node2 'echo out; echo err >&2'", 0, "out\n", "err\n"},
        {"standard input until its end", "printf 'l1\\nl2\\n' | " + run + "node2 cat", 0, "l1\nl2\n", ""},
        {"-n: far input empty, local input left unread", "echo unread | (" + run + "node2 -n cat; echo -; cat)", 0,
         "-\nunread\n", ""},
        {"each node by name", run + "node3 hostname && " + run + "node1 hostname", 0, "node3\nnode1\n", ""},
        {"path out of the tree refused", run + "node2 " NLK_PRODUCT_DIR "../../../bin/sh -c id", 121, "",
         "*RSH:ERROR: Access denied"},
        {"preset fills two words of three", preset + "node2 QMIBQUERY a b c", 0, "mib_dump a b\n", ""},
        {"preset id not in the table", preset + "node2 NO_SUCH_ID", 121, "", "*Access denied"},
        {"terminal mode ignored without a terminal", run + "-p node2 tty", 1, "not a tty\n", ""},
    };
    for (const CommandCase &k : cases) {
        SCOPED_TRACE(k.what);
        Result r = c().sh(1, k.script);
        EXPECT_EQ(r.status, k.status) << text(r);
        EXPECT_EQ(r.out, k.out);
        if (!k.err.empty() && k.err[0] == '*')
            EXPECT_NE(r.err.find(k.err.substr(1)), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, k.err);
    }
}

// The verification service runs exactly the verification program with
// "-d" on the far node, relays its bytes, and its end closes the
// requester's connection.
TEST_F(ClusterServices, VerificationServiceRelaysTheProgramAndEndsWithIt) {
    for (int n : {2, 3}) {
        Result r = c().run(1, {kClient, "verify", node_name(n)}, 20000);
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_EQ(r.out, "argv0=" NLK_MONDRA_PROG " args=-d\ncollect on " + node_name(n) + "\n");
    }
}

// The daemon keeps the identities of "nobody" and the group "orvex" between
// commands; a change to the group database shows at the next command, in
// both directions.  vyrget runs as nobody with the group orvex; without
// that group the requester is told why its command ends with 124.
TEST_F(ClusterServices, CommandIdentitiesFollowTheGroupDatabase) {
    const std::string vyrget = NLK_HOSTCMD_RUN_PROG " node3 VYRDIR=" CL_DEFAULT_VYRDIR " vyrget -q name=node3 ORVEXnode";
    struct Step {
        const char *what;
        std::string change;  // run on node3 first
        bool refused;        // with "Cannot set 'nobody' privs"
    };
    const Step steps[] = {
        {"no group orvex", "! grep -q '^" NLK_ORVEX_GROUP ":' /etc/group", true},
        {"group added", "echo '" NLK_ORVEX_GROUP ":x:4242:' >> /etc/group", false},
        {"group removed", "sed -i '/^" NLK_ORVEX_GROUP ":/d' /etc/group", true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(c().sh(3, s.change).status, 0);
        Result r = c().sh(1, vyrget);
        if (s.refused) {
            EXPECT_EQ(r.status, 124) << text(r);
            EXPECT_EQ(r.err, "RSH:ERROR: Group '" NLK_ORVEX_GROUP "' does NOT exist\nRSH:ERROR: Cannot set 'nobody' privs\n")
                << text(r);
        } else {
            EXPECT_NE(r.status, 124) << text(r);
            EXPECT_NE(r.out.find("node3"), std::string::npos) << text(r);
        }
    }
}

// A local terminal (script's) makes -p take effect: the far command runs on
// a terminal of its own and its status comes back.  The sleep keeps the
// local input open until the far command has ended.
TEST_F(ClusterServices, TerminalModeRunsTheCommandOnATerminal) {
    Result r = c().sh(1, "sleep 3 | script -qefc \"" NLK_HOSTCMD_RUN_PROG
                         " -p node2 sh -c 'tty; id -un; exit 5'\" /dev/null");
    EXPECT_EQ(r.status, 5) << text(r);
    EXPECT_NE(r.out.find("/dev/pts/"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nobody"), std::string::npos) << r.out;
}

// The copy service keeps the sender's read and write bits and gives no
// execute bit: a program copied to a node lands there as a plain file, and
// comes back as the file the node holds.
TEST_F(ClusterServices, FileTransferKeepsContentsAndModesBothWays) {
    struct Case {
        long size;
        const char *mode;
        const char *landed;
    };
    const Case cases[] = {{0, "644", "644"}, {1, "600", "600"}, {8192, "755", "644"}, {100L << 20, "640", "640"}};
    const std::string in = copy_dir(2);
    ASSERT_EQ(in.rfind("/tmp/nlk.", 0), 0u) << in;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.size);
        const std::string name = "f" + std::to_string(k.size);
        const std::string src = "/root/ft/" + name, far = in + "/sub/" + name, back = "/root/ft_back/" + name;
        ASSERT_EQ(c().sh(1, "mkdir -p /root/ft && head -c " + std::to_string(k.size) + " /dev/urandom > " + src +
                                " && chmod " + k.mode + " " + src)
                      .status,
                  0);
        std::string want = digest(1, src);
        want.replace(want.size() - 4, 3, k.landed);
        Result push = c().run(1, {NLK_FILE_TRANSFER_PROG, src, "node2:" + far}, 60000);
        EXPECT_EQ(push.status, 0) << text(push);
        EXPECT_EQ(digest(2, far), want);
        Result pull = c().run(1, {NLK_FILE_TRANSFER_PROG, "node2:" + far, back}, 60000);
        EXPECT_EQ(pull.status, 0) << text(pull);
        EXPECT_EQ(digest(1, back), want);
        c().sh(1, "rm -f " + src + " " + back);
        c().sh(2, "rm -f " + far);
    }
    c().sh(2, "rm -rf " + in);
}

TEST_F(ClusterServices, FileTransferRefusalsGiveTheirMessagesAndStatuses) {
    const std::string d = copy_dir(2);
    ASSERT_EQ(d.rfind("/tmp/nlk.", 0), 0u) << d;
    ASSERT_EQ(c().sh(1, "mkdir -p /root/ft && echo data > /root/ft/small").status, 0);
    ASSERT_EQ(c().sh(2, "ln -s /etc/passwd " + d + "/ft_link").status, 0);
    const std::string passwd = digest(2, "/etc/passwd");
    const std::string ft = NLK_FILE_TRANSFER_PROG " ";
    const CommandCase cases[] = {
        {"remote file missing", ft + "node2:" + d + "/ft_missing /root/ft/got", 2, "",
         "remote file error = No such file or directory\n"},
        {"path the service does not accept", ft + "/root/ft/small node2:/etc/ft_planted", 1, "",
         "*Illegal filename = /etc/ft_planted"},
        {"pull through a link", ft + "node2:" + d + "/ft_link /root/ft/got", 2, "",
         "remote file error = Too many levels of symbolic links\n"},
        {"push through a link", ft + "/root/ft/small node2:" + d + "/ft_link", 2, "",
         "cannot lock file on the remote node, error = Too many levels of symbolic links\n"},
    };
    for (const CommandCase &k : cases) {
        SCOPED_TRACE(k.what);
        Result r = c().sh(1, k.script);
        EXPECT_EQ(r.status, k.status) << text(r);
        if (!k.err.empty() && k.err[0] == '*')
            EXPECT_NE(r.err.find(k.err.substr(1)), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, k.err);
    }
    // A pulled file that cannot be saved here: the peer is told, exit 1.
    ASSERT_EQ(c().sh(2, "echo there > " + d + "/ft_there").status, 0);
    Result rel = c().sh(1, "cd /root && " NLK_FILE_TRANSFER_PROG " node2:" + d + "/ft_there rel_got");
    EXPECT_EQ(rel.status, 1) << text(rel);
    EXPECT_EQ(rel.err, "Please define the absolute path to VYR cache\nCannot save file\n");
    EXPECT_EQ(digest(2, "/etc/passwd"), passwd);
    EXPECT_EQ(digest(2, "/etc/ft_planted"), "missing\n");
    EXPECT_EQ(digest(1, "/root/ft/got"), "missing\n");
    c().sh(2, "rm -rf " + d);
}

// node1's IPC client reaches the cluster-manager double of node2 through
// the daemons for the relayable types; node2's relay refuses the others
// even when a requester skips its own check.
TEST_F(ClusterServices, IpcRelayReachesTheFarManagerForRelayableTypesOnly) {
    Result d = c().sh(2, "printf from-node2 > /root/pd_body && mkdir -p /root/pd_rec && rm -f /root/pd_ready && "
                         "(setsid " PILOTD_DOUBLE_BIN " --ipc " CL_HA_IPC_SOCKET " --reply 1:0:/root/pd_body "
                         "--record /root/pd_rec --ready /root/pd_ready </dev/null >/root/pd.log 2>&1 & echo $! > /root/pd.pid) && "
                         "for i in $(seq 50); do [ -e /root/pd_ready ] && exit 0; sleep 0.1; done; exit 1");
    ASSERT_EQ(d.status, 0) << text(d);
    struct Case {
        const char *verb;
        const char *type;
        const char *answer;
    };
    const Case cases[] = {
        {"ipc", "1", "result=0 size=10 body=from-node2\n"},
        {"ipc", "3", "result=0 size=0 body=\n"},
        {"ipc", "4", "result=11 size=0 body=\n"},      // refused by the requesting side
        {"ipc-raw", "4", "result=11 size=0 body=\n"},  // and by the serving side
        {"ipc-raw", "10", "result=11 size=0 body=\n"},
        {"ipc-raw", "9", "result=0 size=0 body=\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.verb) + " " + k.type);
        Result r = c().run(1, {kClient, k.verb, "node2", k.type});
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_EQ(r.out, k.answer) << text(r);
    }
    // What the double received: the relayable requests only, from node1.
    Result got = c().sh(2, "kill -TERM $(cat /root/pd.pid); for i in $(seq 50); do kill -0 $(cat /root/pd.pid) "
                           "2>/dev/null || break; sleep 0.1; done; cd /root/pd_rec && for f in $(ls | sort); do "
                           "echo $(od -An -tu4 -j4 -N8 $f); done");
    EXPECT_EQ(got.out, "1 1\n3 1\n9 1\n") << text(got);
}

// Runs last: changes the cluster's key.  node1 sends a new key to node2
// and node3 but asks only node2 to re-read its keys; node1's daemon then
// restarts with the new key.  The next login succeeds on node2, which
// re-read, and is refused by node3 (still signing with the old key) until
// node3 re-reads too.
TEST_F(ClusterServices, ZDistributedKeyIsUsedAfterTheReread) {
    ASSERT_EQ(c().run(1, {kClient, "key-generate", "/root/key1"}).status, 0);
    const std::string key1 = digest(1, "/root/key1");
    ASSERT_NE(key1, digest(1, kKeyFile));
    for (int n = 2; n <= kNodes; ++n) {
        SCOPED_TRACE(node_name(n));
        Result s = c().run(1, {kClient, "key-send", node_name(n), "/root/key1"});
        EXPECT_EQ(s.status, 0) << text(s);
        EXPECT_EQ(digest(n, kKeyFile), key1);
    }
    Result refresh = c().run(1, {kClient, "key-refresh", "node2"});
    EXPECT_EQ(refresh.status, 0) << text(refresh);
    EXPECT_EQ(refresh.out, "refreshed\n");
    Result restart = c().sh(1, "cp /root/key1 " + kKeyFile + " && chmod 400 " + kKeyFile +
                                   " && stoptuq -s " NLK_SUBSYSTEM " >/dev/null && for i in $(seq 100); do "
                                   "lstuq -s " NLK_SUBSYSTEM " | grep -q active || break; sleep 0.1; done; "
                                   "starttuq -s " NLK_SUBSYSTEM " -a -k >/dev/null");
    ASSERT_EQ(restart.status, 0) << text(restart);
    EXPECT_TRUE(reachable(2));
    Result refused = c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", "node3", "hostname"}, 20000);
    EXPECT_EQ(refused.status, 1) << text(refused);
    Result log = c().sh(3, "cat /var/orvex/nodelinkd/" NLK_LOG_FILE);
    EXPECT_NE(log.out.find("REJECTED(Invalid signature): node1"), std::string::npos) << log.out;
    // The local re-read request does on node3 what the service did on node2.
    Result local = c().run(3, {kClient, "key-refresh-local"});
    EXPECT_EQ(local.status, 0) << text(local);
    EXPECT_TRUE(reachable(3));
}

}  // namespace
