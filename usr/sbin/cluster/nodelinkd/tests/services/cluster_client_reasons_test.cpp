// What an administrator reads from the remote-command client on two
// simulated nodes: before the nodes have a definition (as the README's
// preparation leaves them), for a name the definition does not hold, when
// the node is cut off while its command runs, and how the node reads a
// command line again; then a peer's copy into a folder of the product tree
// that root bind-mounted at another name.  The nodes come up once; the
// cases run in order (the first defines the cluster).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "suite.h"

namespace {

using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;
using clustersim_test::text;

constexpr int kNodes = 2;
const std::string kRun = NLK_HOSTCMD_RUN_PROG;
const std::string kDaemonLog = std::string(NLK_DEFAULT_LOG_DIR) + "/" + NLK_LOG_FILE;

// The definition without its cluster object, which the preparation made.
std::string nodes_of_definition(int self) {
    const std::string all = clustersim_test::definition("reasons", self, kNodes);
    return all.substr(all.find("\n\n") + 2);
}

class ClientReasons : public clustersim_test::Suite<ClientReasons> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        // As the README's preparation: the cluster object with the local
        // node name, the peer list, the daemon; no node, network or
        // interface yet.
        std::string peers;
        for (int i = 1; i <= kNodes; ++i) peers += node_address(i, 0) + "\\n";
        for (int i = 1; i <= kNodes; ++i) {
            Result r = c().sh(i, "printf 'ORVEXcluster:\\n\\tid = 1\\n\\tname = reasons\\n\\tnodename = %s\\n' "
                                 "\"$(hostname)\" | vyradd /dev/stdin >/dev/null && : > " CL_PILOTD_PATH
                                 " && printf '" + peers + "' > " NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE
                                 " && starttuq -s " NLK_SUBSYSTEM " >/dev/null");
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        // The controller returns before the daemon listens: the first case
        // asks it at once.
        for (int i = 1; i <= kNodes; ++i)
            if (!clustersim_test::holds(c(), i, "grep -q 'Daemon was successfully started' " + kDaemonLog, 30000))
                return setup_failed(node_name(i) + ": the daemon did not start");
        ready_ = true;
    }
    static bool holds(int node, const std::string &script, int ms = 30000) {
        return clustersim_test::holds(c(), node, script, ms);
    }
};

// Before a definition, a node's daemon knows no node: the refusal says so,
// and once the nodes are defined, a name the definition does not hold is
// named as such.
TEST_F(ClientReasons, ARefusedNodeIsExplained) {
    const std::string cannot = "rshexec: cannot connect to node node2\n";
    Result r = c().run(1, {kRun, "node2", "hostname"});
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, cannot + "rshexec: node node2 is unknown here: this node is not in a cluster definition yet "
                              "(its communication daemon read no node).\n");

    for (int i = 1; i <= kNodes; ++i) {
        Result d = c().sh(i, "cat > /root/nodes.stanza <<'EOF'\n" + nodes_of_definition(i) +
                                 "EOF\nvyradd /root/nodes.stanza >/dev/null && refresh -s " NLK_SUBSYSTEM " >/dev/null");
        ASSERT_EQ(d.status, 0) << node_name(i) << ": " << text(d);
    }
    ASSERT_TRUE(clustersim_test::reachable(c(), 1, 2)) << "node1 does not reach node2 once defined";
    r = c().run(1, {kRun, "node9", "hostname"});
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(r.err, "rshexec: cannot connect to node node9\nrshexec: node node9 is not a node of the cluster "
                     "definition that this node's communication daemon read.\n");
}

// The command words reach the node as one line that it reads again: the
// local quoting is gone unless the whole command is one word; a command
// the node's shell does not find ends with the shell's 127, a product
// program that is not there cannot be run (126).
TEST_F(ClientReasons, TheNodeReadsTheCommandLineAgain) {
    const struct {
        std::vector<std::string> words;
        int status;
    } cases[] = {
        {{"sh", "-c", "exit 7"}, 0},
        {{"sh -c 'exit 7'"}, 7},
        {{"no_such_command_here"}, 127},
        {{std::string(NLK_PRODUCT_DIR) + "utilities/no_such_program"}, 126},
    };
    for (const auto &k : cases) {
        std::vector<std::string> argv = {kRun, "-n", "node2"};
        argv.insert(argv.end(), k.words.begin(), k.words.end());
        SCOPED_TRACE(argv.back());
        Result r = c().run(1, argv);
        EXPECT_EQ(r.status, k.status) << text(r);
    }
}

// A product program that cannot be run ends with 126 and prints nothing;
// node2's log names the program it tried (the name escaped as every value
// in the log: here one reached through a link, whose own name holds an
// escape sequence) with the system's reason, in socket mode, with input
// waiting (which reaches node2 after the program failed to start) and in
// terminal mode (started through `script`, which gives the client a
// terminal).
TEST_F(ClientReasons, AProgramThatCannotRunIsNamedInTheNodesLog) {
    const std::string util = std::string(NLK_PRODUCT_DIR) + "utilities/";
    const std::string odd = util + "nlk_odd\033[2Jname";
    Result made = c().sh(2, "printf '#!/bin/sh\\necho ran\\n' > " + util + "nlk_not_a_program && chmod 644 " + util +
                                "nlk_not_a_program && printf '#!/bin/sh\\necho ran\\n' > '" + odd + "' && chmod 644 '" +
                                odd + "' && ln -sfn '" + odd + "' " + util + "nlk_odd_link");
    ASSERT_EQ(made.status, 0) << text(made);
    const struct {
        const char *what;
        std::string word;
        bool terminal;
        bool input;  // a line waits on the client's standard input
        std::string logged;
    } rows[] = {
        {"missing", util + "nlk_no_such_program", false, false,
         "execve (" + util + "nlk_no_such_program): No such file or directory\n"},
        {"not executable", util + "nlk_not_a_program", false, false,
         "execve (" + util + "nlk_not_a_program): Permission denied\n"},
        {"through a link to an odd name", util + "nlk_odd_link", false, false,
         "execve (" + util + "nlk_odd\\x1b[2Jname): Permission denied\n"},
        {"missing, input waiting", util + "nlk_no_such_program", false, true,
         "execve (" + util + "nlk_no_such_program): No such file or directory\n"},
        {"missing, in terminal mode", util + "nlk_no_such_program", true, false,
         "execve (" + util + "nlk_no_such_program): No such file or directory\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(c().sh(2, ": > " + kDaemonLog).status, 0);
        // The terminal's input stays open (a FIFO this shell holds) until
        // the client ends: an end of input would hang the command up.
        Result ran = r.terminal ? c().sh(1, "f=$(mktemp -u /root/nlkin.XXXXXX) && mkfifo -m 600 $f && exec 3<>$f && "
                                            "rm -f $f && script -qec '" + kRun + " -p node2 " + r.word +
                                                "' /dev/null <&3; echo \"status $?\"")
                   : r.input  ? c().sh(1, "echo data | " + kRun + " node2 " + r.word)
                              : c().run(1, {kRun, "-n", "node2", r.word});
        if (r.terminal) {
            EXPECT_NE(ran.out.find("status 126\n"), std::string::npos) << text(ran);
            EXPECT_EQ(ran.out.find("ran"), std::string::npos) << text(ran);
        } else {
            EXPECT_EQ(ran.status, 126) << text(ran);
            EXPECT_EQ(ran.out + ran.err, "") << text(ran);
        }
        EXPECT_TRUE(holds(2, "grep -qF -- '" + r.logged.substr(0, r.logged.size() - 1) + "' " + kDaemonLog, 10000))
            << c().sh(2, "cat -v " + kDaemonLog).out;
        const std::string log = c().sh(2, "cat " + kDaemonLog).out;
        EXPECT_NE(log.find(r.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("rsh_service.cpp"), std::string::npos) << log;
        EXPECT_EQ(log.find('\033'), std::string::npos) << log;
        EXPECT_NE(log.find("RSH:COMPLETED: exit code = 126,"), std::string::npos) << log;
    }
    c().sh(2, "rm -f " + util + "nlk_not_a_program '" + odd + "' " + util + "nlk_odd_link");
}

// A command that ends without reading its input returns its own status and
// its last output, with more input on the way than the command's socket
// holds: at once, a program of the product tree and a shell line, and a
// second later, once input has piled up for it in node2's daemon.  What
// node2 could no longer hand to the command was dropped.
TEST_F(ClientReasons, ACommandThatReadsNoInputReturnsItsOwnStatus) {
    const std::string util = std::string(NLK_PRODUCT_DIR) + "utilities/";
    ASSERT_EQ(c().sh(2, "printf '#!/bin/sh\\necho ran\\nexit 6\\n' > " + util + "nlk_no_input && chmod 755 " + util +
                            "nlk_no_input")
                  .status,
              0);
    const struct {
        std::string command;
        int status;
        std::string out;
    } rows[] = {
        {util + "nlk_no_input", 6, "ran\n"},
        {"\"exit 5\"", 5, ""},
        {"\"sleep 1; echo late; exit 4\"", 4, "late\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.command);
        ASSERT_EQ(c().sh(2, ": > " + kDaemonLog).status, 0);
        Result ran = c().sh(1, "head -c 16777216 /dev/zero | " + kRun + " node2 " + r.command, 120000);
        EXPECT_EQ(ran.status, r.status) << text(ran) << "node1's log:\n" << c().sh(1, "tail -40 " + kDaemonLog).out
                                        << "node2's log:\n" << c().sh(2, "cat " + kDaemonLog).out;
        EXPECT_EQ(ran.out, r.out) << text(ran);
        EXPECT_EQ(ran.err, "") << text(ran);
        EXPECT_TRUE(holds(2, "grep -q 'RSH:COMPLETED: exit code = " + std::to_string(r.status) + ",' " + kDaemonLog,
                          10000))
            << c().sh(2, "cat " + kDaemonLog).out;
    }
    c().sh(2, "rm -f " + util + "nlk_no_input");
}

// A node cut off while its command runs: the exchange ends without the
// command's status, and the lines say which node and which log to read.
TEST_F(ClientReasons, ACutOffNodeIsNamedWithTheLog) {
    ASSERT_TRUE(clustersim_test::reachable(c(), 1, 2));
    // The command (run as nobody) marks its start in a folder of its own
    // that mktemp makes, not at a fixed name anyone may lay first.
    Result made = c().sh(2, "d=$(mktemp -d /tmp/nlk.XXXXXX) && chown 65534 \"$d\" && printf %s \"$d\"");
    ASSERT_EQ(made.status, 0) << text(made);
    const std::string started = made.out + "/started";
    // In the background, its output and status kept in root's home.
    ASSERT_EQ(c().sh(1, "rm -f /root/rc && setsid sh -c '" + kRun + " -n node2 \"touch " + started +
                            "; sleep 600\" >/root/out 2>/root/err; echo $? >/root/rc' "
                            "</dev/null >/dev/null 2>&1 &")
                  .status,
              0);
    ASSERT_TRUE(holds(2, "test -e " + started)) << "the command did not start on node2";
    ASSERT_TRUE(c().cut(2)) << c().error();
    const bool ended = holds(1, "test -s /root/rc", 120000);
    ASSERT_TRUE(c().restore(2)) << c().error();
    ASSERT_TRUE(ended) << "the command on the cut-off node never ended";
    EXPECT_EQ(c().run(1, {"cat", "/root/rc"}).out, "255\n");
    EXPECT_EQ(c().run(1, {"cat", "/root/err"}).out,
              "Communication error, see logfile\nrshexec: the connection to node node2 ended before the command's "
              "exit status came back: see the communication daemon's log " + kDaemonLog + " on this node.\n");
}

// file_transfer run for a peer decides by where its file lands: a folder
// of the product tree that root bind-mounted in "/tmp" is the tree, so a
// program pulled there is no program and no one but root may write it.
// Beside it, outside the tree, the sender's bits stand.
TEST_F(ClientReasons, APeersCopyThroughAnotherNameOfATreeFolderIsTheTree) {
    ASSERT_TRUE(clustersim_test::reachable(c(), 1, 2));
    const std::string folder = std::string(NLK_PRODUCT_DIR) + "etc/ft_bound";
    Result d = c().sh(2, "d=$(mktemp -d /tmp/nlk.XXXXXX) && mkdir -p " + folder + " $d/tree && mount --bind " +
                             folder + " $d/tree && echo $d");
    ASSERT_EQ(d.status, 0) << text(d);
    const std::string there = d.out.substr(0, d.out.find('\n'));
    Result s = c().sh(1, "d=$(mktemp -d /tmp/nlk.XXXXXX) && printf '#!/bin/sh\\necho ran\\n' > $d/prog && "
                         "chmod 777 $d/prog && echo $d");
    ASSERT_EQ(s.status, 0) << text(s);
    const std::string source = "node1:" + s.out.substr(0, s.out.find('\n')) + "/prog";
    const struct {
        std::string target;
        std::string landed;  // "mode owner" of the file where it landed
        std::string err;
    } cases[] = {
        {there + "/tree/prog", "644 root",
         "file_transfer: " + there + "/tree/prog is stored without execute permission: it replaces no program of "
         "root's\n"},
        {there + "/plain", "777 root", ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.target);
        Result r = c().run(1, {kRun, "-n", "node2", NLK_FILE_TRANSFER_PROG, source, k.target});
        EXPECT_EQ(r.status, 0) << text(r);
        EXPECT_EQ(r.err, k.err);
        EXPECT_EQ(c().run(2, {"stat", "-c", "%a %U", k.target}).out, k.landed + "\n");
    }
    // The file is the tree's own.
    EXPECT_EQ(c().run(2, {"stat", "-c", "%a %U", folder + "/prog"}).out, "644 root\n");
    c().sh(2, "umount " + there + "/tree; rm -rf " + there + " " + folder);
}

}  // namespace
