// trigger_fire -i in a simulated three-node cluster: the event "node_down"
// is defined only in node2's "/etc/kw/objrepos", read from node1 through
// node2's gvyrd (started by node2's daemon), and run with node1's own
// commands: its scripts, its custom event commands, its journal.  The nodes
// come up once for the suite.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "event_harness.h"
#include "suite.h"
#include "vyr.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

constexpr int kNodes = 3;
const std::string kFire = CL_TRIGGER_FIRE_PROG;
// Scripts live in the node's own /var: /srv is the machine's.
const std::vector<std::string> kScripts = {"/var/ev/script", "/var/ev/pre1", "/var/ev/n1"};

using clustersim_test::text;

// node2's event; node2 has no custom event command, node1 has p1.
const std::string kEvent =
    "ORVEXevent:\n\tname = node_down\n\tcmd = /var/ev/script\n\tnotify = /var/ev/n1\n\tpre = p1\n\n";
const std::string kCustom = "ORVEXcustom:\n\tname = p1\n\ttype = event\n\tvalue = /var/ev/pre1\n\n";

class TriggerFireRemote : public clustersim_test::Suite<TriggerFireRemote> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        const std::string peers =
            node_address(1, 0) + "\\n" + node_address(2, 0) + "\\n" + node_address(3, 0) + "\\n";
        for (int i = 1; i <= kNodes; ++i) {
            std::string stanzas = clustersim_test::definition("events", i, kNodes);
            if (i == 1) stanzas += "\n" + kCustom;
            if (i == 2) stanzas += "\n" + kEvent;
            Result r = c().sh(i, "set -e\ncat > /root/def.stanza <<'EOF'\n" + stanzas +
                                     "EOF\nvyradd /root/def.stanza >/dev/null\n: > " CL_PILOTD_PATH "\nprintf '" +
                                     peers + "' > " NLK_RHOSTS_FILE "\nchmod 600 " NLK_RHOSTS_FILE
                                     "\nstarttuq -s " NLK_SUBSYSTEM " >/dev/null\n");
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        Result h = c().sh(1, evharness::install_sh(kScripts));
        if (h.status != 0) return setup_failed("harness: " + text(h));
        // node1's daemon logs in to node2 on the first request: wait until
        // an event read through node2's gvyrd answers.
        bool answered = false;
        for (int i = 0; i < 60 && !answered; ++i) {
            answered = c().run(1, {kFire, "-i", "node2", "nosuch"}, 10000).status == 2;
            if (!answered) c().sh(1, "sleep 0.5");
        }
        if (!answered) return setup_failed("node2's definitions cannot be read from node1");
        ready_ = true;
    }

    // Runs trigger_fire on node1 as the runner does, with the script's
    // statuses; the result and node1's transcript (brief lines).
    static Result fire(const std::string &args, const std::vector<int> &statuses, std::vector<std::string> &lines) {
        Result r = c().sh(1, "rm -f " CL_STANDIN_EVENT_DIR "/*.status; : > " CL_STANDIN_EVENT_TRANSCRIPT "\n" +
                                 evharness::set_statuses_sh("script", statuses) + "/bin/sh -c \"" + kFire + " " +
                                 args + "\"");
        lines.clear();
        for (const evharness::Record &rec : evharness::parse(c().sh(1, evharness::transcript_sh()).out))
            if (!rec.is_background()) lines.push_back(rec.brief());
        return r;
    }
};

TEST_F(TriggerFireRemote, RunsTheLocalCommandsOfAnotherNodesDefinition) {
    const std::vector<std::string> steps = {
        "trigger_journal node_down start node3 [-]",
        "trigger_journal /var/ev/n1 notify node3 [notify]",
        "trigger_journal p1 pre_event node3 []",
        "pre1 node_down node3 [pre]",
        "trigger_journal p1 complete node3 0 [pre]",
        "script node3 []",
        "trigger_journal /var/ev/n1 notify node3 [notify]",
        "trigger_journal node_down complete node3 5 []",
    };
    for (const std::string &dir : {std::string(), std::string(" -o " CL_DEFAULT_VYRDIR)}) {
        SCOPED_TRACE("-i node2" + dir);
        std::vector<std::string> lines;
        Result r = fire("-i node2" + dir + " node_down node3", {5}, lines);
        EXPECT_EQ(r.status, 5) << text(r);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(lines, steps);
    }
    // node1 itself has no such event.
    std::vector<std::string> lines;
    Result r = fire("node_down node3", {5}, lines);
    EXPECT_EQ(r.status, 2) << text(r);
    EXPECT_EQ(r.err, kFire + ": Event name doesn't match.\n");
    EXPECT_TRUE(lines.empty());
}

TEST_F(TriggerFireRemote, RefusesWhatItCannotReachAndRunsNothing) {
    char *access_text = nullptr;
    vyr_err_msg(VYR_E_ACCESS, &access_text);
    ASSERT_NE(access_text, nullptr);
    const struct {
        const char *what;
        std::string args;
        int status;
        std::string err;
    } rows[] = {
        {"a directory gvyrd does not serve", "-i node2 -o /root/elsewhere node_down node3", 1,
         std::string("/root/elsewhere: ") + access_text + "\n"},
        {"a node not in the definition", "-i node9 node_down node3", 1, "Invalid nodename specified\n"},
        {"an event node2 does not have", "-i node2 node_up node3", 2, kFire + ": Event name doesn't match.\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> lines;
        Result r = fire(row.args, {5}, lines);
        EXPECT_EQ(r.status, row.status) << text(r);
        EXPECT_EQ(r.err, row.err);
        EXPECT_TRUE(lines.empty()) << lines.size();
    }
}

// The definition commands on node2's repository from node1: requests 20
// and 26 through node2's gvyrd; node1's event class is untouched.
TEST_F(TriggerFireRemote, DefinitionCommandsChangeAnotherNodesEvents) {
    const std::string bin = CL_EVENTS_CMD_DIR "/";
    const std::string sum = "cksum < " CL_DEFAULT_VYRDIR "/ORVEXevent";
    const std::string node1_before = c().sh(1, sum).out;
    auto on1 = [&](const std::vector<std::string> &argv) { return c().run(1, argv, 20000); };
    auto node2_event = [&](const std::string &name) {
        return c().sh(2, "vyrget -q \"name = " + name + "\" ORVEXevent").out;
    };

    Result r = on1({bin + "trigger_create", "-i", "node2", "-e", "ev3", "-d", "d", "-s", "/srv/ev/script"});
    ASSERT_EQ(r.status, 0) << text(r);
    EXPECT_NE(node2_event("ev3").find("cmd = \"/srv/ev/script\""), std::string::npos) << node2_event("ev3");
    r = on1({bin + "trigger_show", "-i", "node2", "-c"});
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "#name:cmd:desc\nev3:/srv/ev/script:d\nnode_down:/var/ev/script:\n");
    r = on1({bin + "trigger_edit", "-i", "node2", "-d", "changed", "ev3"});
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_NE(node2_event("ev3").find("desc = \"changed\""), std::string::npos) << node2_event("ev3");
    // A refused change through gvyrd puts the event back as it was.
    r = on1({bin + "trigger_edit", "-i", "node2", "-e", "node_down", "ev3"});
    EXPECT_EQ(r.status, 3) << text(r);
    EXPECT_NE(node2_event("ev3").find("desc = \"changed\""), std::string::npos) << node2_event("ev3");

    const std::string node2_sum = c().sh(2, sum).out;
    r = on1({bin + "trigger_create", "-i", "node2", "-o", "/root/x", "-e", "ev4", "-d", "d", "-s", "/srv/s"});
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(r.err.rfind("/root/x: ", 0), 0u) << r.err;
    EXPECT_EQ(c().sh(2, sum).out, node2_sum);

    r = on1({bin + "trigger_drop", "-i", "node2", "ev3"});
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(node2_event("ev3").find("ev3"), std::string::npos) << node2_event("ev3");
    EXPECT_EQ(c().sh(1, sum).out, node1_before);
}

}  // namespace
