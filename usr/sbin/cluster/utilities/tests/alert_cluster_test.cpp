// Notification end to end in a simulated three-node cluster: an
// administrator defines an event and a mail method on node1 (and the same on
// node2), the classes are copied into the active directory as a
// synchronisation does, and the cluster manager's event runs through the
// event caller: Debian's mail system delivers the message into the node's
// own mailbox.  No mail daemon runs: alert_send starts "/usr/bin/mail",
// which hands the message to exim, which delivers it at once.  The nodes
// come up once for the suite.
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "suite.h"

namespace {

using clustersim::node_name;
using clustersim::Result;
using clustersim_test::text;

constexpr int kNodes = 3;
const std::string kUtil = CL_UTILITIES_DIR "/";
const std::string kMailbox = "/var/mail/pageops";
const std::string kTemplate = "/etc/orvex/msg.txt";
const std::string kRecorder = "/var/ev/node_down";

// The event with a recording script, the message template and the mail
// method, as an administrator makes them on the node.
std::string define_sh() {
    return "set -e\nmkdir -p /var/ev /etc/orvex\nprintf '#!/bin/sh\\necho \"$*\" >> " + kRecorder +
           ".log\\n' > " + kRecorder + "\nchmod 755 " + kRecorder + "\nprintf '%%e: node %%o left, seen by %%n at %%d\\n' > " +
           kTemplate + "\n" + CL_EVENTS_CMD_DIR "/trigger_create -e node_down -d 'node down' -s " + kRecorder + "\n" +
           kUtil + "alert_create -m mail1 -n node1 node2 -N pageops@localhost -e node_down -f " + kTemplate + "\n";
}

// The classes copied into the active directory, as a synchronisation does.
const std::string kSync = "rm -rf " CL_ACTIVE_VYRDIR " && mkdir -p " CL_ACTIVE_VYRDIR " && cp -a " CL_DEFAULT_VYRDIR
                          "/. " CL_ACTIVE_VYRDIR "/";

std::string mask_date(const std::string &text) {
    static const std::regex date("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Z]* ?[0-9]{4}");
    return std::regex_replace(text, date, "<date>");
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class Notification : public clustersim_test::Suite<Notification> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        for (int i = 1; i <= 2; ++i) {
            Result r = c().sh(i, "set -e\ncat > /root/def.stanza <<'EOF'\n" +
                                     clustersim_test::definition("notify", i, kNodes) +
                                     "EOF\nvyradd /root/def.stanza >/dev/null\n");
            if (r.status == 0) r = c().sh(i, clustersim_test::mail_setup("pageops"));
            if (r.status == 0) r = c().sh(i, define_sh());
            if (r.status == 0) r = c().sh(i, kSync);
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        ready_ = true;
    }

    // The event as the cluster manager runs it on `node`: node2 left,
    // `members` are members afterwards.  Returns after the notifications
    // the event started in the background too: they inherit its output.
    static Result fire(int node, const std::string &members = "node1 node3") {
        return c().sh(node, "LOCALNODENAME=" + node_name(node) + " POST_EVENT_MEMBERSHIP='" + members + "' " +
                                CL_TRIGGER_FIRE_PROG " node_down node2 graceful");
    }

    // True while a notification or a delivery runs on the node (exim
    // started as "/usr/sbin/sendmail" delivers under that name).
    static bool busy(int node) {
        return c().sh(node, "pgrep -x 'alert_send|exim4|sendmail' >/dev/null").status == 0;
    }
    // The node's mailbox once it holds `messages` whole messages, each
    // ending in the event's line `seen_by` the node (exim writes a
    // message's From line, headers and body in pieces), and the event's
    // background notification has ended (at most 15 s).
    static std::string mailbox(int node, size_t messages, const std::string &seen_by) {
        const std::string end = "\n\nnode_down: node node2 left, seen by " + seen_by + " at <date>\n";
        std::string box;
        for (int i = 0; i < 300; ++i) {
            const bool was_busy = busy(node);
            box = c().sh(node, "cat " + kMailbox + " 2>/dev/null").out;
            if (count(mask_date(box), end) >= messages && !was_busy) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return box;
    }
    // Waits until no notification of the node runs any more.
    static void settle(int node) {
        for (int i = 0; i < 300 && busy(node); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

TEST_F(Notification, EventMailsOnceFromTheFirstMemberOfTheMethod) {
    Result r = fire(1);
    EXPECT_EQ(r.status, 0) << text(r);
    std::string box = mailbox(1, 1, "node1");
    EXPECT_EQ(count("\n" + box, "\nFrom "), 1u) << box;
    EXPECT_EQ(count(box, "\nSubject: ORVEX\n"), 1u) << box;
    EXPECT_NE(mask_date(box).find("\n\nnode_down: node node2 left, seen by node1 at <date>\n"), std::string::npos)
        << box;
    EXPECT_EQ(c().sh(1, "cat " + kRecorder + ".log").out, "node2 graceful\n");

    // On node2 the same event sends nothing: node1, ahead of it in the
    // method's list, is a member.
    r = fire(2);
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(c().sh(2, "cat " + kRecorder + ".log").out, "node2 graceful\n");
    // Its notifications have ended; a delivery one of them handed on would
    // have begun before, and settle waits for it.
    settle(2);
    // Without node1 among the members node2 sends: its one message is the
    // only one in its mailbox.
    r = fire(2, "node3");
    EXPECT_EQ(r.status, 0) << text(r);
    mailbox(2, 1, "node2");
    settle(2);
    box = c().sh(2, "cat " + kMailbox).out;
    EXPECT_EQ(count("\n" + box, "\nFrom "), 1u) << box;
    EXPECT_NE(mask_date(box).find("\n\nnode_down: node node2 left, seen by node2 at <date>\n"), std::string::npos)
        << box;
}

TEST_F(Notification, SecondMethodOnTheEventStillNotifiesOnce) {
    ASSERT_EQ(c().sh(1, "rm -f " + kMailbox).status, 0);
    // A paging method on the same event with a port on the node's modem.
    Result m = c().sh(1, "(setsid " MODEM_DOUBLE_BIN " --transcript /root/modem.transcript --preset willing "
                         "</dev/null >/root/modem.out 2>&1 & echo $! > /root/modem.pid); for i in $(seq 100); do "
                         "grep -q ready /root/modem.out 2>/dev/null && break; sleep 0.05; done; "
                         "sed -n 's|^modem_double ready /dev/||p' /root/modem.out");
    ASSERT_EQ(m.status, 0) << text(m);
    std::string tty = m.out.substr(0, m.out.find('\n'));
    ASSERT_EQ(tty.rfind("pts/", 0), 0u) << text(m);
    Result r = c().sh(1, "set -e\n" + kUtil + "alert_create -m page1 -n node1 -N 5557777 -e node_down -f " + kTemplate +
                             "\n" + kUtil + "alertline_create -n node1 -t " + tty + "\n" + kSync);
    ASSERT_EQ(r.status, 0) << text(r);
    Result notify = c().sh(1, "VYRDIR=" CL_DEFAULT_VYRDIR " vyrget -q name=node_down ORVEXevent | grep notify");
    EXPECT_EQ(count(notify.out, "alert_send"), 1u) << notify.out;

    r = fire(1);
    EXPECT_EQ(r.status, 0) << text(r);
    std::string box = mailbox(1, 1, "node1");
    settle(1);
    box = c().sh(1, "cat " + kMailbox).out;
    EXPECT_EQ(count("\n" + box, "\nFrom "), 1u) << box;
    EXPECT_EQ(c().sh(1, "cat /root/modem.transcript").out, "");

    // Without the paging method the event's entry stays for mail1.
    ASSERT_EQ(c().sh(1, "rm -f " + kMailbox + " && " + kUtil + "alert_delete -m page1 && " + kSync).status, 0);
    notify = c().sh(1, "VYRDIR=" CL_DEFAULT_VYRDIR " vyrget -q name=node_down ORVEXevent | grep notify");
    EXPECT_EQ(count(notify.out, "alert_send"), 1u) << notify.out;
    r = fire(1);
    EXPECT_EQ(r.status, 0) << text(r);
    box = mailbox(1, 1, "node1");
    EXPECT_EQ(count("\n" + box, "\nFrom "), 1u) << box;
    c().sh(1, "kill $(cat /root/modem.pid) 2>/dev/null");
}

}  // namespace
