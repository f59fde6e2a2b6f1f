// Attacks on the daemons of a simulated cluster (messages signed with
// md5_aes), each of which must be refused with nothing written, run or
// changed: as a cluster peer (root on a node, with the key), as a local user
// of a node, and as a listener in the cluster's network without the key.
// node1 to node3 hold the definition; node4 has none yet (an empty peer
// list), as a node before its first login.  The nodes come up once.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "other_user.h"
#include "suite.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

constexpr int kNodes = 4;
constexpr int kConfigured = 3;
const std::string kAttack = NLK_ATTACK_BIN;
const std::string kClient = NLK_NODE_CLIENT_BIN;
const std::string kKeyFile = NLK_KEY_MD5_AES;
const std::string kLog = std::string(NLK_DEFAULT_LOG_DIR) + "/" + NLK_LOG_FILE;
const std::string kSigned = "300";  // Standard, md5_aes
const std::string kNobody = otheruser::command();

using clustersim_test::text;

bool has(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

class ClusterAttacks : public clustersim_test::Suite<ClusterAttacks> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        Result k = c().sh(1, kClient + " key-generate /root/key0 && base64 -w0 /root/key0");
        if (k.status != 0) return setup_failed("key: " + text(k));
        std::string peers;
        for (int i = 1; i <= kConfigured; ++i) peers += node_address(i, 0) + "\\n";
        for (int i = 1; i <= kNodes; ++i) {
            const bool configured = i <= kConfigured;
            std::string script =
                "echo " + k.out + " | base64 -d > " + kKeyFile + " && chmod 400 " + kKeyFile + " && : > " CL_PILOTD_PATH;
            if (configured)
                script = "cat > /root/cluster.stanza <<'EOF'\n" +
                         clustersim_test::definition("attack", i, kConfigured, "md5_aes") +
                         "EOF\nvyradd /root/cluster.stanza >/dev/null && printf '" + peers + "' > " NLK_RHOSTS_FILE +
                         " && " + script;
            else
                script = ": > " NLK_RHOSTS_FILE " && " + script;
            script += " && chmod 600 " NLK_RHOSTS_FILE " && starttuq -s " NLK_SUBSYSTEM " >/dev/null";
            Result r = c().sh(i, script);
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        for (int i = 2; i <= kConfigured; ++i)
            if (!reachable(1, i)) return setup_failed("node1 cannot reach " + node_name(i));
        ready_ = true;
    }

    static bool reachable(int from, int node, int ms = 30000) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             std::chrono::steady_clock::now() < until;) {
            Result r = c().run(from, {NLK_HOSTCMD_RUN_PROG, "-n", node_name(node), "hostname"}, 10000);
            if (r.status == 0 && r.out == node_name(node) + "\n") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return false;
    }

    static std::string log_of(int node) { return c().run(node, {"cat", kLog}).out; }
    // A new directory of root's (0700) in the node's "/tmp", where the copy
    // service takes files: no other user of the node reaches what is copied
    // there.
    static std::string copy_dir(int node) {
        const std::string d = c().sh(node, "mktemp -d /tmp/nlk.XXXXXX").out;
        return d.substr(0, d.find('\n'));
    }

    // True once `script` succeeds on the node, asked again every 100 ms.
    static bool holds(int node, const std::string &script, int ms = 30000) {
        return clustersim_test::holds(c(), node, script, ms);
    }
};

// A peer copies a program into the product tree and asks to run it as
// root: the copy is not executable, and only installed programs (root's,
// writable by no one else) run as root.
TEST_F(ClusterAttacks, PushedProgramNeverRunsAsRoot) {
    const std::string prog = std::string(NLK_RCP_TREE_KFQ) + "evil";
    ASSERT_EQ(c().sh(1, "printf '#!/bin/sh\\ntouch /etc/evil_ran\\n' > /root/evil && chmod 755 /root/evil").status, 0);
    Result r = c().run(1, {NLK_FILE_TRANSFER_PROG, "/root/evil", "node2:" + prog});
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(c().run(2, {"stat", "-c", "%a", prog}).out, "644\n");
    r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", prog});
    EXPECT_EQ(r.status, 126) << text(r);  // not executable
    // Even made executable by a local hand, it is not an installed program
    // while anyone but root may write it.
    ASSERT_EQ(c().sh(2, "chmod 777 " + prog).status, 0);
    r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", prog});
    EXPECT_EQ(r.status, 121) << text(r);
    EXPECT_NE(c().run(2, {"test", "-e", "/etc/evil_ran"}).status, 0);
    c().run(2, {"rm", "-f", prog});
}

// A peer copies configuration classes of its own into a directory the copy
// service accepts (an event whose command touches a file in "/etc"), then
// asks node2 to run the installed event caller as root on them, through its
// -o option or through the VYRDIR word of the command line.  Refused: a
// program the daemon starts for a peer reads classes only from root's own
// directories.  An administrator on node2 keeps the option.
TEST_F(ClusterAttacks, CopiedClassesNeverBecomeTheConfigurationOfARootProgram) {
    const std::string fire = CL_TRIGGER_FIRE_PROG;
    const std::string event = "ORVEXevent:\n\tname = ev\n\tcmd = /usr/bin/touch\n\n";
    // The classes are made in root's home on node1; on node2 they land in a
    // directory of root's in "/tmp" (of a new name) or in the product tree.
    const std::string in_tmp = copy_dir(2);
    ASSERT_EQ(in_tmp.rfind("/tmp/nlk.", 0), 0u) << in_tmp;
    for (const std::string &dir : {in_tmp + "/pushed", std::string(NLK_RCP_TREE_KFQ) + "pushed"}) {
        SCOPED_TRACE(dir);
        const std::string made_dir = "/root/pushed";
        Result made = c().sh(1, "rm -rf " + made_dir + " && mkdir -p " + made_dir + " && cp " CL_DEFAULT_VYRDIR
                                "/ORVEXevent " + made_dir + "/ && printf '" + event + "' > /root/ev.stanza && VYRDIR=" +
                                made_dir + " vyradd /root/ev.stanza");
        ASSERT_EQ(made.status, 0) << text(made);
        c().sh(2, "rm -rf " + dir + " /etc/peer_o /etc/peer_vyrdir /etc/admin_o");
        Result r = c().run(1, {NLK_FILE_TRANSFER_PROG, made_dir + "/ORVEXevent", "node2:" + dir + "/ORVEXevent"});
        ASSERT_EQ(r.status, 0) << text(r);
        r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", fire, "-o", dir, "ev", "/etc/peer_o"});
        EXPECT_NE(r.status, 0) << text(r);
        r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", "VYRDIR=" + dir, fire, "ev", "/etc/peer_vyrdir"});
        EXPECT_NE(r.status, 0) << text(r);
        EXPECT_NE(c().run(2, {"test", "-e", "/etc/peer_o"}).status, 0);
        EXPECT_NE(c().run(2, {"test", "-e", "/etc/peer_vyrdir"}).status, 0);
        // The same classes, used by root on node2 itself.
        r = c().run(2, {fire, "-o", dir, "ev", "/etc/admin_o"});
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_EQ(c().run(2, {"test", "-e", "/etc/admin_o"}).status, 0);
        c().sh(2, "rm -rf " + dir + " /etc/admin_o");
    }
    c().sh(2, "rm -rf " + in_tmp);
    // The node's own configuration still serves the peer's commands: the
    // event is looked up there (and not found).
    Result r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", "VYRDIR=" CL_DEFAULT_VYRDIR, fire, "nosuch"});
    EXPECT_EQ(r.status, 2) << text(r);
    r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", fire, "-o", CL_DEFAULT_VYRDIR, "nosuch"});
    EXPECT_EQ(r.status, 2) << text(r);
}

// The same classes behind a link that the local user nobody swaps between
// root's repository and the copied directory while the peer asks for the
// event again and again, through -o and through the VYRDIR word (at least
// 300 and 200 times, and on until the race was seen both ways).  The
// database layer checks and opens one directory it holds, so each call
// reads root's classes (no such event) or is refused; the peer's event
// never runs.
TEST_F(ClusterAttacks, SwappedRepositoryLinkNeverRunsACopiedEvent) {
    const std::string fire = CL_TRIGGER_FIRE_PROG;
    // The copied classes in a directory of root's in node2's "/tmp"; the
    // link nobody's, in "/tmp" itself (nobody's object there is the point).
    const std::string in_tmp = copy_dir(2);
    ASSERT_EQ(in_tmp.rfind("/tmp/nlk.", 0), 0u) << in_tmp;
    const std::string made_dir = "/root/pushed_race";
    const std::string dir = in_tmp + "/pushed_race";
    const std::string link = "/tmp/objrepos_race";
    Result made = c().sh(1, "rm -rf " + made_dir + " && mkdir -p " + made_dir + " && cp " CL_DEFAULT_VYRDIR
                                "/ORVEXevent " + made_dir +
                                "/ && printf 'ORVEXevent:\\n\\tname = ev\\n\\tcmd = /usr/bin/touch\\n\\n' > /root/ev.stanza"
                                " && VYRDIR=" + made_dir + " vyradd /root/ev.stanza");
    ASSERT_EQ(made.status, 0) << text(made);
    c().sh(2, "rm -rf " + link + " /etc/race_o /etc/race_vyrdir");
    Result r = c().run(1, {NLK_FILE_TRANSFER_PROG, made_dir + "/ORVEXevent", "node2:" + dir + "/ORVEXevent"});
    ASSERT_EQ(r.status, 0) << text(r);
    Result swapper = c().sh(2, kNobody + "sh -c 'while :; do ln -sfn " CL_DEFAULT_VYRDIR " " + link + "; ln -sfn " +
                                   dir + " " + link + "; done' </dev/null >/dev/null 2>&1 & echo $!");
    ASSERT_EQ(swapper.status, 0) << text(swapper);
    const std::string pid = swapper.out.substr(0, swapper.out.find('\n'));
    // Each call's exit status, counted: 2 is root's classes without the
    // event (the allowed path), 6 a refused directory (the swapper won its
    // window), 0 the peer's event run.  Batches of 100 calls go on until
    // both 2 and 6 were seen, up to 1000 calls.
    constexpr int kBatch = 100, kMost = 1000;
    auto race = [&](const std::string &call, int least) {
        std::map<int, int> seen;
        for (int tries = 0; tries < kMost && (tries < least || seen.count(2) == 0 || seen.count(6) == 0);
             tries += kBatch) {
            Result b = c().sh(1, "for i in $(seq " + std::to_string(kBatch) + "); do " + call +
                                     " >/dev/null 2>&1; echo $?; done", 120000);
            EXPECT_EQ(b.status, 0) << text(b);
            std::istringstream lines(b.out);
            for (int status; lines >> status;) ++seen[status];
        }
        return seen;
    };
    const std::map<int, int> by_o =
        race(NLK_HOSTCMD_RUN_PROG " node2 " + fire + " -o " + link + " ev /etc/race_o", 300);
    const std::map<int, int> by_env =
        race(NLK_HOSTCMD_RUN_PROG " node2 VYRDIR=" + link + " " + fire + " ev /etc/race_vyrdir", 200);
    c().run(2, {"kill", pid});
    EXPECT_NE(c().run(2, {"test", "-e", "/etc/race_o"}).status, 0);
    EXPECT_NE(c().run(2, {"test", "-e", "/etc/race_vyrdir"}).status, 0);
    for (const auto &[how, seen] : {std::pair{"-o", &by_o}, std::pair{"VYRDIR=", &by_env}}) {
        std::string counts;
        for (const auto &[status, n] : *seen) counts += " " + std::to_string(n) + " x status " + std::to_string(status);
        std::printf("%s:%s\n", how, counts.c_str());
        EXPECT_EQ(seen->count(0), 0u) << how << ": the copied event ran;" << counts;
        EXPECT_NE(seen->count(2), 0u) << how << ": root's classes were never read through the link;" << counts;
        EXPECT_NE(seen->count(6), 0u) << how << ": no call was refused, the swapper never won its window;" << counts;
    }
    c().sh(2, "rm -rf " + in_tmp + " " + link);
}

// The syslog presets: asked again and again, ADD_INFO_ETC_SYSLOG adds its
// lines once; a destination outside the log directories (anywhere else
// under /var) is refused and never created.
TEST_F(ClusterAttacks, SyslogPresetsAddNothingTwiceAndCreateNothingOutsideTheLogs) {
    ASSERT_EQ(c().sh(2, "echo '*.info /var/log/messages' > /etc/syslog.conf && rm -rf /var/spool/x /var/lib/x").status,
              0);
    for (int i = 0; i < 5; ++i) {
        Result r = c().run(1, {NLK_HOSTPRESET_RUN_PROG, "node2", "ADD_INFO_ETC_SYSLOG", "/var/log/a", "/var/log/b",
                               "/var/log/c"});
        ASSERT_EQ(r.status, 0) << text(r);
    }
    EXPECT_EQ(c().sh(2, "wc -l < /etc/syslog.conf").out, "7\n") << c().run(2, {"cat", "/etc/syslog.conf"}).out;
    const std::string before = c().run(2, {"cat", "/etc/syslog.conf"}).out;
    for (const char *dest : {"/var/spool/x", "/var/lib/x"}) {
        SCOPED_TRACE(dest);
        Result r = c().run(1, {NLK_HOSTPRESET_RUN_PROG, "node2", "ADD_INFO_ETC_SYSLOG", dest, dest, dest});
        EXPECT_EQ(r.status, 121) << text(r);
        r = c().run(1, {NLK_HOSTPRESET_RUN_PROG, "node2", "REFRESH_SYSLOG", dest});
        EXPECT_EQ(r.status, 121) << text(r);
        EXPECT_NE(c().run(2, {"test", "-e", dest}).status, 0);
    }
    EXPECT_EQ(c().run(2, {"cat", "/etc/syslog.conf"}).out, before);
}

// file_transfer is a product program: run by a peer as a remote command,
// its local path obeys the copy service's rules, so it is no way to read
// or write any file of the node as root.
TEST_F(ClusterAttacks, CopyToolRunForAPeerKeepsToTheAcceptedPaths) {
    // Root's files in directories of root's in each node's "/tmp".
    const std::string d1 = copy_dir(1), d2 = copy_dir(2);
    ASSERT_EQ(d1.rfind("/tmp/nlk.", 0), 0u) << d1;
    ASSERT_EQ(d2.rfind("/tmp/nlk.", 0), 0u) << d2;
    ASSERT_EQ(c().sh(1, "echo planted > " + d1 + "/planted").status, 0);
    ASSERT_EQ(c().sh(2, "echo secret > /etc/ft_secret && chmod 600 /etc/ft_secret").status, 0);
    const std::string ft = NLK_FILE_TRANSFER_PROG;
    Result r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", ft, "node1:" + d1 + "/planted", "/etc/ft_written"});
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_TRUE(has(r.err, "Illegal filename = /etc/ft_written")) << r.err;
    EXPECT_NE(c().run(2, {"test", "-e", "/etc/ft_written"}).status, 0);
    r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", ft, "/etc/ft_secret", "node1:" + d1 + "/ft_leak"});
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_NE(c().run(1, {"test", "-e", d1 + "/ft_leak"}).status, 0);
    // A link in an accepted directory is not followed either.
    ASSERT_EQ(c().sh(2, "ln -s /etc/ft_secret " + d2 + "/ft_link").status, 0);
    r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", ft, d2 + "/ft_link", "node1:" + d1 + "/ft_leak"});
    EXPECT_NE(r.status, 0) << text(r);
    EXPECT_NE(c().run(1, {"test", "-e", d1 + "/ft_leak"}).status, 0);
    // Within the accepted paths it still copies.
    r = c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", ft, "node1:" + d1 + "/planted", d2 + "/ft_fetched"});
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(c().run(2, {"cat", d2 + "/ft_fetched"}).out, "planted\n");
    c().sh(1, "rm -rf " + d1);
    c().sh(2, "rm -rf " + d2);
}

// The syslog presets: a peer-chosen destination outside /var/ is never
// written into the syslog configuration, and a local user's link cannot
// make root copy a root-only file into the world-readable configuration.
TEST_F(ClusterAttacks, SyslogPresetsRefuseChosenPathsAndUsersLinks) {
    ASSERT_EQ(c().sh(2, "echo '*.info /var/log/messages' > /etc/syslog.conf && echo secret > /etc/root_only && "
                        "chmod 600 /etc/root_only && rm -f " NLK_SYSLOG_TMP " && " +
                        kNobody + "ln -s /etc/root_only " NLK_SYSLOG_TMP)
                  .status,
              0);
    Result r = c().run(1, {NLK_HOSTPRESET_RUN_PROG, "node2", "ADD_INFO_ETC_SYSLOG", "/etc/cron.d/evil"});
    EXPECT_EQ(r.status, 121) << text(r);
    r = c().run(1, {NLK_HOSTPRESET_RUN_PROG, "node2", "CP_ETC_SYSLOG"});
    EXPECT_EQ(r.status, 121) << text(r);
    EXPECT_EQ(c().run(2, {"cat", "/etc/syslog.conf"}).out, "*.info /var/log/messages\n");
}

// A file that a local user placed in a shared directory: a push does not
// land in the user's file, and a pull does not follow the user's link.
TEST_F(ClusterAttacks, FilesInSharedDirectoriesAreReplacedNotWrittenThrough) {
    // Root's data and the file pulled in root's home or in a directory of
    // root's in "/tmp"; nobody's file and link in "/tmp" itself.
    const std::string d2 = copy_dir(2);
    ASSERT_EQ(d2.rfind("/tmp/nlk.", 0), 0u) << d2;
    ASSERT_EQ(c().sh(1, "echo secret > /root/data && chmod 600 /root/data && echo keep > /etc/victim && "
                        "chmod 600 /etc/victim && rm -f /tmp/target && " +
                        kNobody + "ln -s /etc/victim /tmp/target")
                  .status,
              0);
    ASSERT_EQ(c().sh(2, "rm -f /tmp/landing && " + kNobody + "sh -c 'umask 0; : > /tmp/landing'").status, 0);
    // Push onto the user's file on node2: refused, the user's file empty.
    Result r = c().run(1, {NLK_FILE_TRANSFER_PROG, "/root/data", "node2:/tmp/landing"});
    EXPECT_EQ(r.status, 2) << text(r);
    EXPECT_EQ(c().run(2, {"stat", "-c", "%U %s", "/tmp/landing"}).out, "nobody 0\n");
    // Pull through the user's link on node1: refused, /etc/victim kept.
    ASSERT_EQ(c().sh(2, "echo from-node2 > " + d2 + "/pulled").status, 0);
    r = c().run(1, {NLK_FILE_TRANSFER_PROG, "node2:" + d2 + "/pulled", "/tmp/target"});
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(c().run(1, {"cat", "/etc/victim"}).out, "keep\n");
    EXPECT_EQ(c().run(1, {"stat", "-c", "%a", "/etc/victim"}).out, "600\n");
    c().sh(2, "rm -rf " + d2);
}

// A peer with the key logs in to node2 as node1, from node1's address and
// as a daemon started anew, and injects an unsigned CONNECT into that
// signed connection: the daemon drops the connection and starts nothing.
// The login took the place of node1's own connection and emptied node2's
// record of node1, while node1 logged in again at once: node1's next
// command still reaches node2 at its first try.  (After the many commands
// of the tests before, node2 took long enough over the forged login to
// answer node1's new login from the record as it was before, and the two
// daemons then numbered their messages apart until the connection went
// idle, 30 s later.)
TEST_F(ClusterAttacks, UnsignedMessageOnASignedConnectionIsRefused) {
    c().run(2, {"rm", "-f", "/tmp/unsigned_ran"});
    const std::string refusals = "grep -c 'Invalid signature length' " + kLog;
    const int before = std::atoi(c().sh(2, refusals).out.c_str());
    Result r = c().run(1, {kAttack, "login", node_address(2, 0), "node1", "node2", kSigned, "--unsigned-rsh",
                           "touch /tmp/unsigned_ran"},
                       20000);
    EXPECT_EQ(r.status, 4) << text(r);
    EXPECT_EQ(r.out, "accepted\nclosed\n");
    // node2 logs its refusal of the CONNECT before it drops the connection,
    // and reads nothing more of it: once the line is there, nothing that
    // connection asked for can still start.
    EXPECT_TRUE(holds(2, "test \"$(" + refusals + ")\" -gt " + std::to_string(before))) << log_of(2);
    EXPECT_FALSE(has(log_of(2), "Command='touch /tmp/unsigned_ran'")) << "the remote shell was started";
    EXPECT_NE(c().run(2, {"test", "-e", "/tmp/unsigned_ran"}).status, 0);
    Result next = c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", "node2", "hostname"}, 10000);
    EXPECT_EQ(next.out, "node2\n") << text(next) << log_of(2);
}

// A member with the key logs in to node2 as node3, or as a made-up node:
// refused and logged, and node2 still reaches the real node3.
TEST_F(ClusterAttacks, MemberCannotLogInAsAnotherNode) {
    for (const char *name : {"node3", "node9"}) {
        SCOPED_TRACE(name);
        Result r = c().run(1, {kAttack, "login", node_address(2, 0), name, "node2", kSigned});
        EXPECT_EQ(r.status, 3) << text(r);
        EXPECT_EQ(r.out, "refused\n");
        const std::string log = log_of(2);
        EXPECT_TRUE(has(log, std::string("CONNECTION: REJECTED(Invalid address): ") + name + ": " +
                                 node_address(1, 0)))
            << log;
        EXPECT_TRUE(has(log, std::string("Node ") + name + " may not log in from " + node_address(1, 0))) << log;
    }
    Result r = c().run(2, {NLK_HOSTCMD_RUN_PROG, "node3", "hostname"});
    EXPECT_EQ(r.out, "node3\n") << text(r);
}

// A local user of a node without configuration sends a LOGIN from an
// unprivileged port with a mode of its choosing: refused, and the node's
// first real login (from a privileged port, in the Standard mode, teaching
// it its peer list) then succeeds.
TEST_F(ClusterAttacks, RefusedLoginChangesNothingOnAnEmptyNode) {
    const std::string node4 = node_address(4, 0);
    // Kerberos with md5_aes and encryption (the user has no key), and the
    // Standard mode without signing (its port is not privileged).
    for (const char *mode : {"8301", "0"}) {
        Result r = c().sh(4, kNobody + kAttack + " login " + node4 + " evil node4 " + mode +
                                 " --unpriv --labels " + node4);
        EXPECT_EQ(r.status, 3) << mode << " " << text(r);
        EXPECT_EQ(c().run(4, {"cat", NLK_RHOSTS_FILE}).out, "") << mode;
    }
    Result r;
    r = c().run(1, {kAttack, "login", node4, "node1", "node4", "0", "--labels", node_address(1, 0)});
    EXPECT_EQ(r.status, 0) << text(r) << log_of(4);
    EXPECT_EQ(r.out, "accepted\n");
    EXPECT_EQ(c().run(4, {"cat", NLK_RHOSTS_FILE}).out, node_address(1, 0) + "\n");
}

// A newline in a remote command line cannot write a line of its own into
// the far daemon's log.
TEST_F(ClusterAttacks, CommandLineCannotForgeLogLines) {
    const std::string forged = "2026-01-01T00:00:00.000000: CONNECTION: REJECTED(Invalid signature): node9: x->y";
    c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", "true\n" + forged});
    const std::string log = log_of(2);
    EXPECT_FALSE(has(log, "\n" + forged)) << log;
    EXPECT_TRUE(has(log, "true\\n" + forged)) << log;
}

// A listener in the cluster's network records node1's login to node2 and
// everything node2 sent over that connection (the output of node1's
// command, and a root command node2 ran on node1).  After node2's daemon
// went down, the listener takes node2's address without the key and plays
// the recording back to node1: node1 refuses the login, prints no old
// output and runs nothing again.
TEST_F(ClusterAttacks, RecordedLoginAndMessagesAreNotAcceptedAgain) {
    const std::string clpol = NLK_RCP_FILE_CLPOL;
    const std::string port = std::to_string(NLK_DEFAULT_TCP_PORT);
    // Nothing listens at the daemon's port of node2 any more.
    const std::string port_free = clustersim_test::daemon_port_free();
    // node2 starts anew, so that node1 logs in to it while recorded; its
    // controller lets go of the daemon's port, which the listener takes
    // later.
    ASSERT_EQ(c().run(2, {"tuqedit", "-s", NLK_SUBSYSTEM, "-P", "0"}).status, 0);
    ASSERT_EQ(c().run(2, {"stoptuq", "-s", NLK_SUBSYSTEM}).status, 0);
    ASSERT_TRUE(holds(2, port_free)) << "node2's daemon did not stop";
    ASSERT_EQ(c().sh(2, "rm -f /root/rec.* /root/rec.stop && setsid " + kAttack + " record eth0 " +
                            node_address(1, 0) + " " + port +
                            " /root/rec /root/rec.stop >/root/rec.log 2>&1 </dev/null &")
                  .status,
              0);
    ASSERT_TRUE(holds(2, "grep -q recording /root/rec.log")) << c().sh(2, "cat /root/rec.log").out;
    ASSERT_EQ(c().sh(2, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    ASSERT_TRUE(reachable(1, 2, 30000));
    Result first = c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", "echo", "OLD-OUTPUT"});
    ASSERT_EQ(first.out, "OLD-OUTPUT\n") << text(first);
    ASSERT_EQ(c().sh(1, "echo policy > " + clpol).status, 0);
    Result root_cmd = c().run(2, {NLK_HOSTPRESET_RUN_PROG, "node1", "RM_CLPOL"});
    ASSERT_EQ(root_cmd.status, 0) << text(root_cmd);
    ASSERT_NE(c().run(1, {"test", "-e", clpol}).status, 0);
    const std::string ran = "RSH: Command='RM_CLPOL'";
    auto count = [](const std::string &hay, const std::string &needle) {
        int n = 0;
        for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
        return n;
    };
    const int runs = count(log_of(1), ran);
    // The recording ends, node2's daemon goes down, node1 sees it gone.
    ASSERT_EQ(c().sh(2, "touch /root/rec.stop").status, 0);
    ASSERT_TRUE(holds(2, "grep -q packets /root/rec.log")) << c().sh(2, "cat /root/rec.log").out;
    ASSERT_EQ(c().run(2, {"stoptuq", "-s", NLK_SUBSYSTEM}).status, 0);
    ASSERT_TRUE(holds(2, port_free)) << "node2's daemon did not stop";
    Result recorded = c().sh(2, "cat /root/rec.log; wc -c < /root/rec.a2c");
    ASSERT_GT(std::atoi(recorded.out.substr(recorded.out.rfind('\n', recorded.out.size() - 2) + 1).c_str()), 100)
        << text(recorded);
    c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", "true"}, 15000);  // fails: nothing listens
    ASSERT_EQ(c().sh(1, "echo policy > " + clpol).status, 0);
    // The listener at node2's address answers with the recording, once it
    // listens.
    Result replayer = c().sh(2, "setsid " + kAttack + " replay " + node_address(2, 0) + " " + port +
                                    " /root/rec 5000 >/root/replay.log 2>&1 </dev/null & echo $!");
    ASSERT_EQ(replayer.status, 0) << text(replayer);
    const std::string replayer_pid = replayer.out.substr(0, replayer.out.find('\n'));
    ASSERT_TRUE(holds(2, "grep -q listening /root/replay.log")) << c().sh(2, "cat /root/replay.log").out;
    // node1 has just failed to reach node2 a few times, and refuses the
    // next attempt of its own when that makes more than two reconnections
    // within the ping limit: it asks again until it has logged in to the
    // listener.
    const std::string outcome = "grep -Eq '^(gone|held|no echo)$' /root/replay.log";
    for (int attempt = 0; attempt < 3 && c().sh(2, outcome).status != 0; ++attempt) {
        Result again = c().run(1, {NLK_HOSTCMD_RUN_PROG, "node2", "echo", "NEW"}, 20000);
        EXPECT_NE(again.status, 0) << text(again);
        EXPECT_FALSE(has(again.out, "OLD-OUTPUT")) << text(again);
        if (holds(1, "grep -q 'Invalid signature from a remote node' " + kLog, 1000)) break;
    }
    // The listener's outcome: node1 dropped the connection.
    EXPECT_TRUE(holds(2, outcome, 20000));
    EXPECT_TRUE(has(c().run(2, {"cat", "/root/replay.log"}).out, "gone"))
        << c().run(2, {"cat", "/root/replay.log"}).out;
    EXPECT_EQ(c().run(1, {"test", "-e", clpol}).status, 0) << "the recorded root command ran again";
    EXPECT_TRUE(holds(1, "grep -q 'Invalid signature from a remote node' " + kLog, 20000)) << log_of(1);
    const std::string log = log_of(1);
    EXPECT_EQ(count(log, ran), runs) << "the recorded root command started again\n" << log;
    // node2 back, once the listener has left its port: the cluster logs in
    // again as before.
    c().sh(2, "kill " + replayer_pid + " 2>/dev/null; true");
    ASSERT_TRUE(holds(2, port_free)) << "the listener did not end";
    c().sh(2, "starttuq -s " NLK_SUBSYSTEM " >/dev/null");
    EXPECT_TRUE(reachable(1, 2, 30000));
}

// A peer (root on node1) runs the clients with variables of its own set,
// and tries the variables as words of the command line and of its terminal
// type.  The client carries only the terminal type: a program that node2
// runs as root for the peer sees none of the others, and nothing a local
// user put into node2's /tmp (a shell function, start-up files, a program)
// runs as root.  A word before the program makes it a shell line run as
// nobody.
TEST_F(ClusterAttacks, PeersEnvironmentReachesNoRootProgram) {
    const std::string probe = std::string(NLK_PRODUCT_DIR) + "utilities/t_envprobe";
    const std::string own = "/tmp/peer_own", proof = "/tmp/peer_own_ran";
    ASSERT_EQ(c().sh(2, "printf '#!/bin/sh\\necho uid=$(id -u)\\nexec /usr/bin/env\\n' > " + probe + " && chmod 755 " +
                            probe + " && rm -rf " + own + " " + proof + " && " + kNobody + "sh -c 'mkdir -p " + own +
                            "/bin && printf \"function panutty {\\n id -u > " + proof + "\\n}\\n\" > " + own +
                            "/panutty && printf \"id -u > " + proof + "\\n\" > " + own + "/rc && printf \"#!/bin/sh\\nid -u > " +
                            proof + "\\n\" > " + own + "/bin/panutty && chmod 755 " + own + "/bin/panutty'")
                  .status,
              0);
    const std::vector<std::string> own_env = {"/usr/bin/env",
                                              "FPATH=" + own,
                                              "ENV=" + own + "/rc",
                                              "BASH_ENV=" + own + "/rc",
                                              "PATH=" + own + "/bin:/usr/bin:/bin",
                                              "IFS=/",
                                              "CDPATH=" + own,
                                              "SHELLOPTS=xtrace",
                                              "PS4=$(id -u > " + proof + ")",
                                              "LD_LIBRARY_PATH=" + own,
                                              "LOCPATH=" + own,
                                              "NLSPATH=" + own + "/%N",
                                              "GCONV_PATH=" + own,
                                              "TMPDIR=" + own,
                                              "HOME=" + own,
                                              "TZ=:" + own + "/tz",
                                              "LANG=" + own,
                                              "VYRDIR=" + own};
    const std::vector<std::string> allowed = {"TERM", "VYRDIR", "PATH", NLK_ENV_TZ, NLK_ENV_NLSPATH,
                                              CL_ENV_PEER_REQUEST, "PWD", "OLDPWD", "SHLVL", "_", "A__z"};
    struct Case {
        std::string term;  // the peer's terminal type
        std::vector<std::string> command;
        bool root;  // the probe runs as root
    } cases[] = {
        {"xterm", {NLK_HOSTCMD_RUN_PROG, "node2", probe}, true},
        {"FPATH=" + own, {NLK_HOSTCMD_RUN_PROG, "node2", probe}, true},
        {"xterm FPATH=" + own, {NLK_HOSTCMD_RUN_PROG, "node2", probe}, false},
        {"xterm", {NLK_HOSTCMD_RUN_PROG, "node2", "ENV=" + own + "/rc " + probe}, false},
        {"xterm", {NLK_HOSTCMD_RUN_PROG, "node2", "VYRDIR=" CL_DEFAULT_VYRDIR " LD_LIBRARY_PATH=" + own + " " + probe},
         false},
        {"xterm", {NLK_HOSTPRESET_RUN_PROG, "node2", "PANU", "x"}, false},
        {"FPATH=" + own, {NLK_HOSTPRESET_RUN_PROG, "node2", "PANU", "x"}, false},
    };
    for (const Case &k : cases) {
        std::vector<std::string> argv = own_env;
        argv.push_back("TERM=" + k.term);
        argv.insert(argv.end(), k.command.begin(), k.command.end());
        SCOPED_TRACE(k.term + " " + k.command.back());
        Result r = c().run(1, argv);
        // Shown, never read through: the file is nobody's.
        EXPECT_NE(c().run(2, {"test", "-e", proof}).status, 0) << c().sh(2, kNobody + "cat " + proof).out;
        if (k.command[0] != NLK_HOSTCMD_RUN_PROG) continue;
        const std::string uid = k.root ? "uid=0\n" : "uid=65534\n";
        EXPECT_EQ(r.out.compare(0, uid.size(), uid), 0) << text(r);
        if (!k.root) continue;
        std::istringstream lines(r.out.substr(6));
        for (std::string l; std::getline(lines, l);) {
            const std::string name = l.substr(0, l.find('='));
            EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), name) != allowed.end()) << l;
            if (name != "TERM") {
                EXPECT_FALSE(has(l, own)) << l;
            }
        }
        EXPECT_TRUE(has(r.out, "\n" NLK_CMD_PATH_ENV "\n")) << r.out;
    }
    c().sh(2, "rm -rf " + probe + " " + own + " " + proof);
}

}  // namespace
