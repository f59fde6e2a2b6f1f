// File collections in a simulated three-node cluster: manifest_admin
// defines the collection on every node, manifest_push on node1 sends its
// files through the real daemons, and the daemon's timer runs
// manifest_push -a.  The nodes come up once for the suite.  The member
// files lie under /etc, which each simulated node has of its own.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "other_user.h"
#include "suite.h"

namespace {

using clustersim::node_name;
using clustersim::Result;
using clustersim_test::text;

constexpr int kNodes = 3;
const std::string kAdmin = CL_UTILITIES_DIR "/manifest_admin";
const std::string kPush = CL_MANIFEST_PUSH_PROG;
const std::string kLog = CL_CLUTILS_DEFAULT_LOG;
const std::string kAsNobody = otheruser::command();

// The parts found in the text one after the other.
bool in_order(const std::string &text, const std::vector<std::string> &parts) {
    std::size_t at = 0;
    for (const std::string &p : parts) {
        at = text.find(p, at);
        if (at == std::string::npos) return false;
        at += p.size();
    }
    return true;
}

int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Owner, group, mode, modification time and contents of a file.
std::string describe(const std::string &path) { return "stat -c '%u %g %a %Y' " + path + " && cat " + path; }

class ManifestCluster : public clustersim_test::Suite<ManifestCluster> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        for (int i = 1; i <= kNodes; ++i) {
            Result r = clustersim_test::define_and_start(c(), i, "fc", kNodes);
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
            // Every node keeps the collection (of files it holds):
            // receivers write only the files of their own collections.
            r = clustersim_test::add_demo_collection(c(), i);
            if (r.status != 0) return setup_failed(node_name(i) + " collection: " + text(r));
        }
        for (int i = 2; i <= kNodes; ++i)
            if (!clustersim_test::reachable(c(), 1, i)) return setup_failed("node1 cannot reach " + node_name(i));
        Result f = c().sh(1, "mkdir -p /etc/demo && printf 'alpha\\n' > /etc/demo/a.conf && "
                             "printf 'bravo\\n' > /etc/demo/b.conf && chown 12:34 /etc/demo/a.conf && "
                             "chmod 0640 /etc/demo/a.conf && touch -d @1500000000 /etc/demo/a.conf");
        if (f.status != 0) return setup_failed("files: " + text(f));
        ready_ = true;
    }

    static Result push(const std::string &args) {
        c().sh(1, "rm -f " + kLog);
        Result r = c().sh(1, kPush + " " + args, 60000);
        r.err += "\nlog: " + c().sh(1, "cat " + kLog).out;
        return r;
    }
};

TEST_F(ManifestCluster, ManualPushCopiesContentsOwnerModeAndTimes) {
    Result row = c().sh(1, "vyrget -q \"name = rg_files\" ORVEXfilecollection");
    EXPECT_NE(row.out.find("description = \"MyFiles\""), std::string::npos) << text(row);
    EXPECT_NE(row.out.find("prop_sync = 1"), std::string::npos) << text(row);
    EXPECT_NE(row.out.find("prop_auto = 0"), std::string::npos) << text(row);

    Result r = push("-m rg_files");
    ASSERT_EQ(r.status, 0) << text(r);
    for (int n = 2; n <= kNodes; ++n) {
        SCOPED_TRACE(node_name(n));
        for (const char *f : {"/etc/demo/a.conf", "/etc/demo/b.conf"}) {
            EXPECT_EQ(c().sh(n, describe(f)).out, c().sh(1, describe(f)).out) << f;
            EXPECT_NE(r.err.find("Successfully propagated file " + std::string(f) + " to node " + node_name(n)),
                      std::string::npos)
                << text(r);
        }
    }
    EXPECT_EQ(c().sh(2, describe("/etc/demo/a.conf")).out, "12 34 640 1500000000\nalpha\n");

    // A member removed: -u drops its time and keeps the others.
    Result rm = c().sh(1, kAdmin + " -o file -r rg_files /etc/demo/b.conf && " + kAdmin + " -u");
    ASSERT_EQ(rm.status, 0) << text(rm);
    Result times = c().sh(1, "vyrget ORVEXfcmodtime | grep 'name ='");
    EXPECT_EQ(times.out, "\tname = \"/etc/demo/a.conf\"\n") << text(times);
    ASSERT_EQ(c().sh(1, kAdmin + " -o file -a rg_files /etc/demo/b.conf").status, 0);
}

TEST_F(ManifestCluster, ANodeDownFailsTheRunAndTheNextAutomaticRunSendsWhatItMissed) {
    ASSERT_EQ(c().sh(1, kAdmin + " -o coll -c rg_files xrg_files xMyFiles yes yes").status, 0);
    ASSERT_EQ(push("-m rg_files").status, 0);
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 3)) << "node3's daemon did not stop";
    ASSERT_EQ(c().sh(1, "printf 'alpha 2\\n' > /etc/demo/a.conf").status, 0);
    Result r = push("-a");
    EXPECT_EQ(r.status, 255) << text(r);
    EXPECT_EQ(c().sh(2, "cat /etc/demo/a.conf").out, "alpha 2\n");
    EXPECT_EQ(c().sh(3, "cat /etc/demo/a.conf").out, "alpha\n");
    ASSERT_EQ(c().sh(3, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    ASSERT_TRUE(clustersim_test::reachable(c(), 1, 3));
    r = push("-a");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(c().sh(3, "cat /etc/demo/a.conf").out, "alpha 2\n");
    ASSERT_EQ(c().sh(1, kAdmin + " -o coll -c rg_files xrg_files xMyFiles yes no").status, 0);
}

// The nodes are served side by side: the first node failing does not hold
// back the next, and the log still tells one node after the other.
TEST_F(ManifestCluster, TheFirstNodeFailingLeavesTheOthersServedAndTheLogInNodeOrder) {
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 2)) << "node2's daemon did not stop";
    ASSERT_EQ(c().sh(1, "printf 'alpha 4\\n' > /etc/demo/a.conf").status, 0);
    Result r = push("-m rg_files");
    ASSERT_EQ(c().sh(2, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    EXPECT_EQ(r.status, 255) << text(r);
    EXPECT_EQ(c().sh(3, "cat /etc/demo/a.conf").out, "alpha 4\n");
    EXPECT_NE(c().sh(2, "cat /etc/demo/a.conf").out, "alpha 4\n");
    const std::string order[] = {"Starting file propagation to remote node node2",
                                 "Could not start data stream to node node2", "File propagation to node node2 failed",
                                 "Starting file propagation to remote node node3",
                                 "Successfully propagated file /etc/demo/a.conf to node node3",
                                 "Successfully propagated file /etc/demo/b.conf to node node3",
                                 "Total number of files propagated to node node3: 2"};
    std::size_t at = 0;
    for (const std::string &line : order) {
        const std::size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text(r);
        at = found + line.size();
    }
    ASSERT_TRUE(clustersim_test::reachable(c(), 1, 2));
    EXPECT_EQ(push("-m rg_files").status, 0);
    EXPECT_EQ(c().sh(2, "cat /etc/demo/a.conf").out, "alpha 4\n");
}

// A file that only node1's collection holds: each receiver refuses it and
// the sender's log gives the receiver's reason.
TEST_F(ManifestCluster, AFileInNoCollectionOfTheReceiverIsReportedSo) {
    ASSERT_EQ(c().sh(1, "printf 'charlie\\n' > /etc/demo/c.conf && " + kAdmin + " -o file -a rg_files /etc/demo/c.conf")
                  .status,
              0);
    Result r = push("-m rg_files");
    c().sh(1, kAdmin + " -o file -r rg_files /etc/demo/c.conf");
    EXPECT_EQ(r.status, 255) << text(r);
    for (int n = 2; n <= kNodes; ++n) {
        SCOPED_TRACE(node_name(n));
        EXPECT_NE(r.err.find("The file /etc/demo/c.conf is not in a file collection of remote node " + node_name(n) +
                             "."),
                  std::string::npos)
            << text(r);
        EXPECT_EQ(r.err.find("/etc/demo/c.conf on remote node " + node_name(n) + " is not a regular file"),
                  std::string::npos)
            << text(r);
        EXPECT_NE(c().sh(n, "test -e /etc/demo/c.conf").status, 0);
    }
}

// Until `seen` holds for what `run` returns, within a minute; the last
// result.  A refused login is retried by the daemon only so often (too many
// broken connections in a short time skip a try, with no reason to give).
template <class Run, class Seen>
Result until_seen(Run run, Seen seen) {
    Result r;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
        r = run();
        if (seen(r)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return r;
}

// The sender's own daemon and the cluster manager's file.  The daemon
// decides at its start whether it works as a single system (the file
// absent); what manifest_push and the remote shell say follows the
// daemon's mode, not the file's state of the moment.  In single-system
// mode a request for another node is refused with its cause, said once by
// manifest_push, never answered by this node itself (the "remote" lock
// failing on node1's own lock, a remote command's "node1").
TEST_F(ManifestCluster, TheSendersDaemonModeIsNamed) {
    const std::string daemon_log = std::string(NLK_DEFAULT_LOG_DIR) + "/" + NLK_LOG_FILE;
    const std::string cause = "The cluster manager file " CL_PILOTD_PATH " is missing on ";
    const std::string cannot = "rshexec: cannot connect to node node2\n";
    const std::string single = "rshexec: the communication daemon on this node works as a single system and serves "
                               "no other node: the cluster manager file " CL_PILOTD_PATH " was missing when it "
                               "started.\n";
    struct Step {
        const char *what;
        const char *change;  // on node1 before the step
        bool restart;        // node1's daemon restarted after the change
        int push_status;
        std::vector<std::string> in_push;  // in order
        std::vector<std::string> not_in_push;
        int cmd_status;  // hostcmd_run node2 hostname on node1
        std::string cmd_out, cmd_err;
        std::string in_log;  // a line of node1's daemon log, when given
    } steps[] = {
        {"file removed under a running daemon", "mv " CL_PILOTD_PATH " /root/pilotd.away", false, 0,
         {"Successfully propagated file /etc/demo/a.conf to node node2",
          "Successfully propagated file /etc/demo/a.conf to node node3",
          "WARNING: " + cause + "node node1: its communication daemon still reaches the other nodes, but works as a "
                                "single system after its next start.\n"},
         {"reaches no other node", "failed"},
         0, "node2\n", "", ""},
        {"daemon started without the file", "", true, 255,
         {"ERROR: " + cause + "node node1: its communication daemon works as a single system and reaches no other "
                              "node.\n",
          "File propagation to node node2 failed.\n", "File propagation to node node3 failed.\n"},
         {"lock file", "Starting file propagation", "Could not connect", "WARNING", "restart"},
         1, "", cannot + single,
         "ERROR: The cluster manager file " CL_PILOTD_PATH " was missing when the daemon started: it works as a "
         "single system and serves no request for node node2\n"},
        {"file back, daemon not restarted", "mv /root/pilotd.away " CL_PILOTD_PATH, false, 255,
         {"ERROR: The communication daemon on node node1 works as a single system and reaches no other node: the "
          "cluster manager file " CL_PILOTD_PATH " was missing when it started. The file is there now: restart the "
          NLK_SUBSYSTEM " subsystem.\n",
          "File propagation to node node2 failed.\n", "File propagation to node node3 failed.\n"},
         {"lock file", "Remote node", "Starting file propagation", "is missing on"},
         1, "", cannot + single + "rshexec: the file is there now: restart the " NLK_SUBSYSTEM
                                  " subsystem to reach node node2.\n",
         ""},
    };
    ASSERT_EQ(c().sh(1, ": > " + daemon_log).status, 0);
    for (const Step &k : steps) {
        SCOPED_TRACE(k.what);
        if (*k.change != '\0') {
            ASSERT_EQ(c().sh(1, k.change).status, 0);
        }
        if (k.restart) {
            ASSERT_TRUE(clustersim_test::stop_daemon(c(), 1));
            ASSERT_EQ(c().sh(1, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
            ASSERT_TRUE(clustersim_test::holds(c(), 1, "! " + clustersim_test::daemon_port_free()));
        }
        Result r = push("-m rg_files");
        Result cmd = c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", "node2", "hostname"}, 30000);
        EXPECT_EQ(r.status, k.push_status) << text(r);
        EXPECT_TRUE(in_order(r.out, k.in_push)) << text(r);
        for (const std::string &gone : k.not_in_push) EXPECT_EQ(r.out.find(gone), std::string::npos) << gone;
        // Said once, whatever the number of nodes.
        EXPECT_LE(count_of(r.out, "single system"), 1) << text(r);
        EXPECT_EQ(cmd.status, k.cmd_status) << text(cmd);
        EXPECT_EQ(cmd.out, k.cmd_out) << text(cmd);
        EXPECT_EQ(cmd.err, k.cmd_err) << text(cmd);
        if (!k.in_log.empty()) {
            EXPECT_NE(c().sh(1, "cat " + daemon_log).out.find(k.in_log), std::string::npos) << k.in_log;
        }
    }
    c().sh(1, "test -e " CL_PILOTD_PATH " || mv /root/pilotd.away " CL_PILOTD_PATH);
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 1));
    ASSERT_EQ(c().sh(1, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    for (int i = 2; i <= kNodes; ++i) ASSERT_TRUE(clustersim_test::reachable(c(), 1, i));
}

// A receiver whose daemon refuses node1's login (node2's daemon started
// without the cluster manager's file, so it knows no other node): node2's
// log names the missing file after the refused address, and the sender's
// programs point at that log instead of at this node's own or at the peer
// list and the subsystem, which are both in order there.
TEST_F(ManifestCluster, ARefusedLoginPointsAtTheReceiversLog) {
    const std::string daemon_log = std::string(NLK_DEFAULT_LOG_DIR) + "/" + NLK_LOG_FILE;
    const std::string refused_push = "Could not connect nodelinkd service socket to node node2.\nERROR: Node node2 "
                                     "was reached, but its communication daemon did not take the login of node "
                                     "node1: the reason is in its log " + daemon_log + " on node node2.\n";
    const std::string refused_cmd = "rshexec: cannot connect to node node2\nrshexec: node node2 was reached, but its "
                                    "communication daemon did not take this node's login: the reason is in its log " +
                                    daemon_log + " on node node2.\n";
    ASSERT_EQ(c().sh(2, "mv " CL_PILOTD_PATH " /root/pilotd.away && : > " + daemon_log).status, 0);
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 2));
    ASSERT_EQ(c().sh(2, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    ASSERT_TRUE(clustersim_test::holds(c(), 2, "! " + clustersim_test::daemon_port_free()));
    Result cmd = until_seen([] { return c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", "node2", "true"}, 30000); },
                            [&](const Result &r) { return r.err == refused_cmd; });
    Result r = until_seen([] { return push("-m rg_files"); },
                          [&](const Result &p) { return p.out.find(refused_push) != std::string::npos; });
    const std::string log = c().sh(2, "cat " + daemon_log).out;
    ASSERT_EQ(c().sh(2, "mv /root/pilotd.away " CL_PILOTD_PATH).status, 0);
    ASSERT_TRUE(clustersim_test::stop_daemon(c(), 2));
    ASSERT_EQ(c().sh(2, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    for (int i = 2; i <= kNodes; ++i) ASSERT_TRUE(clustersim_test::reachable(c(), 1, i));

    EXPECT_EQ(cmd.status, 1) << text(cmd);
    EXPECT_EQ(cmd.err, refused_cmd) << text(cmd);
    EXPECT_EQ(r.status, 255) << text(r);
    EXPECT_TRUE(in_order(r.out, {refused_push, "File propagation to node node2 failed.\n",
                                 "Successfully propagated file /etc/demo/a.conf to node node3"}))
        << text(r);
    EXPECT_EQ(r.out.find("when that node was not reached"), std::string::npos) << text(r);
    std::size_t at = 0;
    for (const std::string &line :
         {"ERROR: Node node1 may not log in from " + clustersim::node_address(1, 0),
          std::string("ERROR: The cluster manager file " CL_PILOTD_PATH " is missing on this node: the daemon works "
                      "as a single system and accepts no other node")}) {
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
    }
}

// A node whose link is down: neither its log nor node1's says more than
// that a connection was tried, so the sender says the node was not reached.
TEST_F(ManifestCluster, ANodeNotReachedIsSaidSo) {
    const std::string not_reached_push = "Could not connect nodelinkd service socket to node node3.\nERROR: Node "
                                         "node3 was not reached: no connection to its communication daemon could be "
                                         "opened from node node1.\n";
    const std::string not_reached_cmd = "rshexec: cannot connect to node node3\nrshexec: node node3 was not reached: "
                                        "no connection to its communication daemon could be opened.\n";
    ASSERT_TRUE(c().cut(3)) << c().error();
    Result r = until_seen([] { return push("-m rg_files"); },
                          [&](const Result &p) { return p.out.find(not_reached_push) != std::string::npos; });
    Result cmd = until_seen([] { return c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", "node3", "true"}, 60000); },
                            [&](const Result &x) { return x.err == not_reached_cmd; });
    ASSERT_TRUE(c().restore(3)) << c().error();
    ASSERT_TRUE(clustersim_test::reachable(c(), 1, 3, 60000));
    EXPECT_EQ(r.status, 255) << text(r);
    EXPECT_TRUE(in_order(r.out, {"Successfully propagated file /etc/demo/a.conf to node node2", not_reached_push,
                                 "File propagation to node node3 failed.\n"}))
        << text(r);
    EXPECT_EQ(r.out.find("The reason is in"), std::string::npos) << text(r);
    EXPECT_EQ(cmd.status, 1) << text(cmd);
    EXPECT_EQ(cmd.err, not_reached_cmd) << text(cmd);
}

// A member file in a directory of the local user nobody, who swaps it
// again and again between a file of its own and a link to a root-only
// file while root propagates the collection: what goes out is nobody's
// file or nothing, never the root-only file's contents (checked, locked,
// read and sent through one descriptor, opened without following a link).
TEST_F(ManifestCluster, AMemberSwappedForALinkSendsNothingElse) {
    const std::string dir = "/etc/mpuser", member = dir + "/u.conf";
    for (int n = 1; n <= kNodes; ++n) {
        Result r = c().sh(n, "rm -rf " + dir + " && mkdir " + dir + " && echo old > " + member + " && chown -R 65534:65534 " + dir + " && " + kAdmin +
                                 " -o file -a rg_files " + member);
        ASSERT_EQ(r.status, 0) << node_name(n) << ": " << text(r);
    }
    ASSERT_EQ(c().sh(1, "printf 'ROOT ONLY\\n' > /etc/demo/secret && chmod 600 /etc/demo/secret && " +
                            kAsNobody + "sh -c \"printf 'users own\\n' > " +
                            dir + "/own\"")
                  .status,
              0);
    Result swapper = c().sh(1, kAsNobody + "sh -c 'cd " + dir +
                                   " && while :; do cp own u.new && mv -f u.new u.conf; ln -sfn /etc/demo/secret "
                                   "u.conf; done' </dev/null >/dev/null 2>&1 & echo $!");
    ASSERT_EQ(swapper.status, 0) << text(swapper);
    const std::string pid = swapper.out.substr(0, swapper.out.find('\n'));
    int delivered = 0;
    for (int i = 0; i < 20; ++i) {
        push("-m rg_files");
        for (int n = 2; n <= kNodes; ++n) {
            const std::string got = c().sh(n, "cat " + member + " 2>/dev/null").out;
            EXPECT_EQ(got.find("ROOT ONLY"), std::string::npos) << node_name(n) << " after push " << i;
            if (got == "users own\n") ++delivered;
        }
    }
    c().run(1, {"kill", pid});
    EXPECT_GT(delivered, 0);
    for (int n = 1; n <= kNodes; ++n) c().sh(n, kAdmin + " -o file -r rg_files " + member + "; rm -rf " + dir);
    c().sh(1, "rm -f /etc/demo/secret");
}

// The special collection carries the product's own programs: an event's
// notify command alert_send, and an application server's start script.
// Pushed from node1, each receiver's alert_send stays a program (an event
// on node2 still mails), while the start script, new on the receivers and
// in the product tree, lands there without execute permission: the
// receiver's log and the sender's screen name it.
TEST_F(ManifestCluster, TheSpecialCollectionKeepsTheProductsProgramsRunning) {
    const std::string start = "/usr/kw/sbin/cluster/events/fc_app_start";
    const std::string mailbox = "/var/mail/pageops";
    const std::string daemon_log = std::string(NLK_DEFAULT_LOG_DIR) + "/" + NLK_LOG_FILE;
    const std::string add_stanza = "f=$(mktemp -p /root) && cat > $f && vyradd $f >/dev/null && rm -f $f";
    for (int n = 1; n <= kNodes; ++n) {
        Result r = c().sh(n, clustersim_test::mail_setup("pageops") +
                                 "mkdir -p /var/ev /etc/orvex\n"
                                 "printf '#!/bin/sh\\n' > /var/ev/fc_node_down && chmod 755 /var/ev/fc_node_down\n"
                                 "printf '%%e: node %%o left, seen by %%n\\n' > /etc/orvex/fcmsg.txt\n" +
                                 CL_EVENTS_CMD_DIR "/trigger_create -e node_down -d 'node down' -s /var/ev/fc_node_down\n" +
                                 CL_UTILITIES_DIR "/alert_create -m mail1 -n node1 node2 -N pageops@localhost -e "
                                 "node_down -f /etc/orvex/fcmsg.txt\n"
                                 "printf 'ORVEXserver:\\n\\tname = fcapp\\n\\tstart = " + start + "\\n' | (" +
                                 add_stanza + ")\n"
                                 "vyrget -q 'name = " NLK_SPECIAL_FILECOLL "' ORVEXfilecollection | grep -q name || " +
                                 kAdmin + " -o coll -a " NLK_SPECIAL_FILECOLL " xScripts no no\n"
                                 "rm -rf " CL_ACTIVE_VYRDIR " && mkdir -p " CL_ACTIVE_VYRDIR " && cp -a " CL_DEFAULT_VYRDIR
                                 "/. " CL_ACTIVE_VYRDIR "/\n"
                                 ": > " + daemon_log + "\n");
        ASSERT_EQ(r.status, 0) << node_name(n) << ": " << text(r);
    }
    ASSERT_EQ(c().sh(1, "printf '#!/bin/sh\\necho app up\\n' > " + start + " && chmod 755 " + start).status, 0);
    const std::string before = c().sh(2, "stat -c '%a %u' " CL_ALERT_SEND_PROG).out;
    ASSERT_EQ(before, "755 0\n");

    Result r = push("-m " NLK_SPECIAL_FILECOLL);
    const std::string shown = r.out + r.err;
    EXPECT_EQ(r.status, 0) << text(r);
    for (int n = 2; n <= kNodes; ++n) {
        SCOPED_TRACE(node_name(n));
        EXPECT_NE(shown.find("Successfully propagated file " CL_ALERT_SEND_PROG " to node " + node_name(n)),
                  std::string::npos)
            << text(r);
        EXPECT_EQ(c().sh(n, "stat -c '%a %u' " CL_ALERT_SEND_PROG).out, before);
        EXPECT_EQ(c().sh(n, "md5sum " CL_ALERT_SEND_PROG).out, c().sh(1, "md5sum " CL_ALERT_SEND_PROG).out);
        // The start script: there, with its data, and no program.
        EXPECT_EQ(c().sh(n, "stat -c '%a' " + start + " && cat " + start).out, "644\n#!/bin/sh\necho app up\n");
        const std::size_t warned = shown.find("WARNING: Remote node " + node_name(n) + " stored file " + start +
                                              " without execute permission");
        ASSERT_NE(warned, std::string::npos) << text(r);
        EXPECT_NE(shown.compare(warned - 7, 7, "ERROR: "), 0) << text(r);
        EXPECT_NE(shown.find("Make it a program on node " + node_name(n) + " (as root, chmod u+x); until then it does "
                             "not run there.\n", warned),
                  std::string::npos)
            << text(r);
        const std::string log = c().sh(n, "cat " + daemon_log).out;
        EXPECT_NE(log.find("WARNING: file " + start + " from node node1 is stored without execute permission"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("WARNING: file " CL_ALERT_SEND_PROG), std::string::npos) << log;
    }

    // An event on node2, whose method's first node node1 is gone: node2's
    // alert_send mails.
    ASSERT_EQ(c().sh(2, "rm -f " + mailbox).status, 0);
    Result fired = c().sh(2, "LOCALNODENAME=node2 POST_EVENT_MEMBERSHIP='node3' " CL_TRIGGER_FIRE_PROG
                             " node_down node1 graceful");
    EXPECT_EQ(fired.status, 0) << text(fired);
    Result mailed = c().sh(2, "for i in $(seq 300); do grep -q 'node_down: node node1 left, seen by node2' " + mailbox +
                                  " 2>/dev/null && ! pgrep -x alert_send >/dev/null && exit 0; sleep 0.05; done; exit 1",
                           30000);
    EXPECT_EQ(mailed.status, 0) << c().sh(2, "cat " + mailbox).out;

    for (int n = 1; n <= kNodes; ++n)
        c().sh(n, "rm -f " + start + " " + mailbox + "; " CL_UTILITIES_DIR "/alert_delete -m mail1; " CL_EVENTS_CMD_DIR
                  "/trigger_drop node_down");
}

// What peers write in node2's product tree is root's and writable by root
// alone: a file pushed to the copy service (sent 0622), one pulled by
// file_transfer run for node1 as a remote command (0666 on node1), and a
// collection's program that is nobody's on node1 (replacing root's program
// on the receivers).  nobody on node2 then neither adds to any of them nor
// makes a program of one, while its own file beside them takes both.  The
// collection's file outside the tree keeps node1's owner and mode.
TEST_F(ManifestCluster, WhatPeersWriteInTheProductTreeIsRootsAlone) {
    const std::string exports = NLK_RCP_FILE_EXPORTS, kfq = NLK_RCP_TREE_KFQ;
    const std::string shared = kfq + "mc_shared", own = kfq + "mc_nobodys";
    const std::string prog = std::string(NLK_PRODUCT_DIR) + "events/mc_prog";
    // A program saying `who` at prog.
    auto program = [&](const std::string &who) {
        return "printf '#!/bin/sh\\necho " + who + "\\n' > " + prog + " && chmod 755 " + prog;
    };
    for (int n = 1; n <= kNodes; ++n) {
        // A member exists before it is added.
        Result r = c().sh(n, "mkdir -p " + kfq + " $(dirname " + prog + ") && (test ! -e " + exports + " || mv " +
                                 exports + " " + exports + ".mc) && " +
                                 (n == 1 ? "printf 'shared\\n' > " + shared + " && chmod 666 " + shared + " && " +
                                               program("users") + " && chown 65534:65534 " + prog
                                         : program("root")) +
                                 " && " + kAdmin + " -o file -a rg_files " + prog);
        ASSERT_EQ(r.status, 0) << node_name(n) << ": " << text(r);
    }
    Result sent = c().sh(1, "d=$(mktemp -d) && printf 'exports\\n' > $d/e && chmod 622 $d/e && " NLK_FILE_TRANSFER_PROG
                            " $d/e node2:" + exports + "; s=$?; rm -rf $d; exit $s");
    EXPECT_EQ(sent.status, 0) << text(sent);
    Result pulled = c().run(1, {NLK_HOSTCMD_RUN_PROG, "-n", "node2", NLK_FILE_TRANSFER_PROG, "node1:" + shared, shared});
    EXPECT_EQ(pulled.status, 0) << text(pulled);
    Result pushed = push("-m rg_files");
    EXPECT_EQ(pushed.status, 0) << text(pushed);
    EXPECT_NE(pushed.out.find("WARNING: Remote node node2 stored file " + prog + " without execute permission"),
              std::string::npos)
        << text(pushed);
    EXPECT_EQ(pushed.out.find("ERROR"), std::string::npos) << text(pushed);

    ASSERT_EQ(c().sh(2, "printf 'mine\\n' > " + own + " && chown 65534:65534 " + own).status, 0);
    const std::string files = exports + " " + shared + " " + prog + " " + own;
    c().sh(2, kAsNobody + "sh -c 'for f in " + files +
                  "; do echo evil >> $f; chmod 755 $f; done' 2>/dev/null");
    EXPECT_EQ(c().sh(2, "stat -c '%u %g %a' " + files + " /etc/demo/a.conf && cat " + files).out,
              "0 0 600\n0 0 644\n0 0 644\n65534 65534 755\n12 34 640\n"
              "exports\nshared\n#!/bin/sh\necho users\nmine\nevil\n");
    EXPECT_EQ(c().sh(3, "stat -c '%u %g %a' " + prog).out, "0 0 644\n");

    for (int n = 1; n <= kNodes; ++n)
        c().sh(n, kAdmin + " -o file -r rg_files " + prog + "; rm -f " + prog + " " + shared + " " + own + " " +
                      exports + "; test ! -e " + exports + ".mc || mv " + exports + ".mc " + exports);
}

// A path of `length` characters under /etc/demo/long: folders of 200
// characters, the file's name filling the rest.
std::string long_path(std::size_t length) {
    std::string p = "/etc/demo/long";
    while (p.size() + 1 + 200 + 2 <= length) p += "/" + std::string(200, 'd');
    return p + "/" + std::string(length - p.size() - 1, 'f');
}

// A member path is carried when its file record fits the 1023 characters a
// node reads of a record line: the path with the file's size, mode, owner,
// group and modification time.  A file of 4 bytes, mode 0644, root's,
// changed at 1500000000 leaves 992 of them for the path; one changed at 5
// leaves 1001, the most any file does.  Every path whose record fits is
// taken and reaches every node (an earlier bound of 910 refused 911 to 992,
// which had been propagated before it); one character more is refused when
// it is added, saying why; and stored before (by a manifest_admin without
// the check) it fails its push with that reason while the other members go.
TEST_F(ManifestCluster, AMemberPathReachesEveryNodeWhenItsRecordFits) {
    const std::string tail = " cannot be propagated: its file record, with the file's size, mode, owner, group and "
                             "modification time, would hold 1024 characters, more than the 1023 a node reads.\n";
    const struct Row {
        std::size_t length;
        const char *time;
        std::string added;   // manifest_admin's refusal ("" taken)
        std::string pushed;  // manifest_push's reason ("" sent)
    } rows[] = {
        {911, "1500000000", "", ""},
        {950, "1500000000", "", ""},
        {990, "1500000000", "", ""},
        {992, "1500000000", "", ""},
        {993, "1500000000", "ERROR: File " + long_path(993) + tail, "File " + long_path(993) + tail},
        {1001, "5", "", ""},
        {1002, "5",
         "ERROR: The file name " + long_path(1002) +
             " is not valid.  File names hold at most 1001 characters: a node reads at most 1023 characters of a "
             "file's record, and the file's numbers and the record's marks take at least 22 of them.\n",
         "File " + long_path(1002) +
             " cannot be propagated: its name holds 1002 characters, more than the 1001 that a file record leaves "
             "for it (a node reads at most 1023 characters of a record).\n"},
    };
    std::string stanza;
    for (int n = 1; n <= kNodes; ++n) {
        SCOPED_TRACE(node_name(n));
        for (const Row &r : rows) {
            SCOPED_TRACE(r.length);
            const std::string path = long_path(r.length);
            ASSERT_EQ(path.size(), r.length);
            Result made = c().sh(n, "mkdir -p " + path.substr(0, path.rfind('/')) + " && printf '" +
                                        (n == 1 ? "new" : "old") + "\\n' > " + path + " && touch -d @" + r.time +
                                        " " + path);
            ASSERT_EQ(made.status, 0) << text(made);
            Result added = c().sh(n, kAdmin + " -o file -a rg_files " + path);
            EXPECT_EQ(added.status, r.added.empty() ? 0 : 1) << text(added);
            EXPECT_EQ(added.err, r.added);
            if (n == 1 && !r.added.empty()) stanza += "ORVEXfcfile:\n\tfc_name = rg_files\n\tname = " + path + "\n\n";
        }
    }
    // The refused paths as an earlier manifest_admin stored them.
    Result stored = c().sh(1, "f=$(mktemp -p /root) && printf '%s' '" + stanza + "' > $f && vyradd $f >/dev/null && rm -f $f");
    EXPECT_EQ(stored.status, 0) << text(stored);

    Result r = push("-m rg_files");
    const std::string said = r.out + r.err;
    EXPECT_EQ(r.status, 255) << text(r);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.length);
        const std::string path = long_path(row.length);
        for (int n = 2; n <= kNodes; ++n) {
            SCOPED_TRACE(node_name(n));
            const std::string sent = "Successfully propagated file " + path + " to node " + node_name(n) + ".\n";
            if (row.pushed.empty()) {
                EXPECT_NE(said.find(sent), std::string::npos) << text(r);
                EXPECT_EQ(c().sh(n, describe(path)).out, c().sh(1, describe(path)).out);
            } else {
                EXPECT_TRUE(in_order(said, {row.pushed, "File " + path + " will not be propagated to node " +
                                                            node_name(n) + ".\n"}))
                    << text(r);
                EXPECT_EQ(said.find(sent), std::string::npos) << text(r);
                EXPECT_EQ(c().sh(n, "cat " + path).out, "old\n");
            }
        }
        EXPECT_EQ(said.find("is an invalid file name"), std::string::npos) << text(r);
        EXPECT_EQ(said.find("is not a regular file"), std::string::npos) << text(r);
    }
    EXPECT_EQ(c().sh(2, "stat -c %Y " + long_path(1001)).out, "5\n");
    for (int n = 1; n <= kNodes; ++n) {
        std::string rm = kAdmin + " -o file -r rg_files";
        for (const Row &row : rows) rm += " " + long_path(row.length);
        c().sh(n, rm + " 2>/dev/null; rm -rf /etc/demo/long");
    }
}

TEST_F(ManifestCluster, TheDaemonsTimerRunsTheAutomaticPropagation) {
    Result t = c().sh(1, kAdmin + " -o time -c 10 && vyrget -q 'name = file_collections_auto_prop' ORVEXtimersvc");
    ASSERT_EQ(t.status, 0) << text(t);
    EXPECT_NE(t.out.find("period = 600"), std::string::npos) << text(t);

    ASSERT_EQ(c().sh(1, kAdmin + " -o coll -c rg_files xrg_files xMyFiles yes yes").status, 0);
    ASSERT_EQ(push("-m rg_files").status, 0);
    ASSERT_EQ(c().sh(1, "printf 'bravo 3\\n' > /etc/demo/b.conf && touch -d @1600000000 /etc/demo/b.conf").status,
              0);
    // A row with a period of a few seconds beside it, then the daemon reads its timers again.
    Result fast = c().sh(1, "printf 'ORVEXtimersvc:\\n\\tname = file_collections_auto_prop\\n\\tperiod = 2\\n"
                            "\\tcommand = " CL_MANIFEST_PUSH_PROG "\\n\\targs = -a\\n' > /root/t.stanza && "
                            "vyradd /root/t.stanza && rm -f " + kLog + " && refresh -s " NLK_SUBSYSTEM " >/dev/null");
    ASSERT_EQ(fast.status, 0) << text(fast);
    Result seen = c().sh(2, "for i in $(seq 100); do grep -q 'bravo 3' /etc/demo/b.conf && exit 0; sleep 0.2; done; "
                            "exit 1", 40000);
    EXPECT_EQ(seen.status, 0) << c().sh(1, "cat " + kLog).out;
    EXPECT_EQ(c().sh(3, "stat -c %Y /etc/demo/b.conf").out, "1600000000\n");
    Result log = c().sh(1, "grep -c 'Successfully propagated file /etc/demo/a.conf' " + kLog);
    EXPECT_EQ(log.out, "0\n") << c().sh(1, "cat " + kLog).out;
    // The command replaces every row of the timer.
    EXPECT_EQ(c().sh(1, kAdmin + " -o time -c 10 && refresh -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    ASSERT_EQ(c().sh(1, kAdmin + " -o coll -c rg_files xrg_files xMyFiles yes no").status, 0);
}

}  // namespace
