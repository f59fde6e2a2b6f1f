// The README's walk-through, run as written on three simulated nodes.
//
// The test reads the section "## Walk-through" of README.md: every ```sh
// block runs, in order, on the nodes its step names ("on every node": node1,
// node2 and node3 in turn; "on node1": node1), as one shell script that
// stops at the first failing command.  Lines that export a variable stay in
// force for the later blocks of the node, as in an administrator's shell.
// The nodes are as `clustersim up` makes them: what the walk-through leaves
// outside the system, its step 0 puts in place itself.  Step 0 runs twice on
// every node, as someone who starts over does, and must leave the node as
// one run does.  The tests after the run check what the walk-through claims.
//
// Before step 0 the local user nobody lies in wait at the walk-through's
// old stanza name "/tmp/cluster.stanza" and at every name the blocks still
// give in a directory others can write: on node1 as a FIFO that takes what
// root writes and serves nobody's stanza to the next reader, on node2 as a
// file of its own that it rewrites as soon as anyone else's text lands in
// it.  Nobody's stanza names node1 and node2 after each other and adds the
// event `web_down` with nobody's program as its command: nothing of it may
// reach the configuration, and the program never runs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "other_user.h"
#include "standins.h"
#include "suite.h"

namespace {

using clustersim::node_name;
using clustersim::Result;
using clustersim_test::text;

constexpr int kNodes = 3;

// One ```sh block of the walk-through and the nodes it runs on.
struct Block {
    std::string step;     // the step's bold heading line
    std::vector<int> nodes;
    std::string script;
};

// The blocks of the README's walk-through, in order; an empty list when the
// section or a block's step cannot be read (why says which).
std::vector<Block> walkthrough_blocks(const std::string &readme, std::string &why) {
    std::vector<Block> blocks;
    size_t from = readme.find("\n## Walk-through");
    if (from == std::string::npos) {
        why = "no section \"## Walk-through\" in README.md";
        return {};
    }
    size_t to = readme.find("\n## ", from + 1);
    std::istringstream in(readme.substr(from, to == std::string::npos ? std::string::npos : to - from));
    std::string line, step;
    static const std::regex one_node("on node([1-9])\\b");
    for (bool inside = false; std::getline(in, line);) {
        if (inside) {
            if (line == "```") {
                inside = false;
                continue;
            }
            blocks.back().script += line + "\n";
        } else if (line.rfind("**", 0) == 0) {
            step = line;
        } else if (line == "```sh") {
            Block b{step, {}, ""};
            std::smatch m;
            if (step.find("on every node") != std::string::npos) {
                for (int i = 1; i <= kNodes; ++i) b.nodes.push_back(i);
            } else if (std::regex_search(step, m, one_node)) {
                b.nodes.push_back(std::stoi(m[1]));
            } else {
                why = "the step of a block names no node: " + step;
                return {};
            }
            blocks.push_back(b);
            inside = true;
        }
    }
    return blocks;
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// What step 0 leaves on a node, for comparing two runs: the objects it
// adds, the daemon's state, the files of the installed trees with their
// modes, sizes and link targets, and the group.
const char kSnapshot[] =
    "vyrget ORVEXcluster ORVEXevent\n"
    "lstuq -s " NLK_SUBSYSTEM "\n"
    "find /usr/kw /etc/kw /usr/bin /usr/sbin /usr/vq " CL_MAIL_SPOOL_DIR " " CL_STANDIN_DIR
    " -printf '%p %m %s %l\\n' 2>/dev/null | sort\n"
    "getent group " NLK_ORVEX_GROUP "\n";

// The lines of `a` that `b` lacks, and those of `b` that `a` lacks.
std::string line_diff(const std::string &a, const std::string &b) {
    auto lines = [](const std::string &t) {
        std::vector<std::string> v;
        std::istringstream in(t);
        for (std::string l; std::getline(in, l);) v.push_back(l);
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<std::string> la = lines(a), lb = lines(b), only_a, only_b;
    std::set_difference(la.begin(), la.end(), lb.begin(), lb.end(), std::back_inserter(only_a));
    std::set_difference(lb.begin(), lb.end(), la.begin(), la.end(), std::back_inserter(only_b));
    std::string d;
    for (const std::string &l : only_a) d += "- " + l + "\n";
    for (const std::string &l : only_b) d += "+ " + l + "\n";
    return d;
}

// The absolute names the blocks give (the files and directories their
// commands write, read or run), each once.
std::vector<std::string> names_in(const std::vector<Block> &blocks) {
    static const std::regex name("(^|[^A-Za-z0-9_.~$/:\\\\])(/[A-Za-z0-9_.+@%/-]*[A-Za-z0-9_.+@%-])");
    std::vector<std::string> names;
    for (const Block &b : blocks)
        for (std::sregex_iterator it(b.script.begin(), b.script.end(), name), end; it != end; ++it)
            if (std::find(names.begin(), names.end(), (*it)[2].str()) == names.end()) names.push_back((*it)[2]);
    return names;
}

// The names as words of a shell line, each after a blank.
std::string quoted(const std::vector<std::string> &names) {
    std::string q;
    for (const std::string &n : names) q += " '" + n + "'";
    return q;
}

// The shell text that prints, of `names`, those whose directory (or the
// nearest one of its parents that exists) others can write: writable by
// every user, or by a group other than root's.
std::string in_shared_directories(const std::vector<std::string> &names) {
    return "for p in" + quoted(names) +
           "; do\n"
           "  d=$(dirname \"$p\"); while [ ! -e \"$d\" ]; do d=$(dirname \"$d\"); done\n"
           "  set -- $(stat -L -c '%a %g' \"$d\")\n"
           "  if [ $((0$1 & 2)) -ne 0 ] || { [ $((0$1 & 020)) -ne 0 ] && [ \"$2\" -ne 0 ]; }; then echo \"$p\"; fi\n"
           "done\n";
}

// Nobody's stanza on `node`: the other node's name as the local node name,
// and the event `web_down` running nobody's program.
std::string nobodys_stanza(int node) {
    return "ORVEXcluster:\n\tid = 1\n\tname = webfarm\n\tnodename = " + node_name(node == 1 ? 2 : 1) +
           "\n\nORVEXevent:\n\tname = web_down\n\tdesc = \"nobody's\"\n\tsetno = 0\n\tmsgno = 0\n"
           "\tcatalog = \"\"\n\tcmd = /tmp/nobodys_program\n\tnotify = \"\"\n\tpre = \"\"\n\tpost = \"\"\n"
           "\trecv = \"\"\n\tcount = 0\n\tevent_duration = 0\n";
}

// The name at which the walk-through once wrote the cluster stanza as root.
constexpr char kOldStanzaName[] = "/tmp/cluster.stanza";

// What nobody leaves in "/tmp": its program, which notes each run; its log
// of what its traps caught and served; its traps.
constexpr char kNobodysProgramRan[] = "/tmp/nobodys_program.ran";
constexpr char kNobodysLog[] = "/tmp/nobodys.log";
// Commands as nobody; what nobody left is read as nobody too, never
// through root's rights.
const std::string kAsNobody = otheruser::command();
const char kNobodysFiles[] = R"(set -e
printf '#!/bin/sh\nid -u >> /tmp/nobodys_program.ran\n' > /tmp/nobodys_program
chmod 755 /tmp/nobodys_program
: > /tmp/nobodys.log
# The FIFO $1 takes the text of whoever writes it, then serves nobody's
# stanza to whoever reads it next.
cat > /tmp/nobodys_fifo_trap <<'EOF'
while :; do
  cat "$1" > /dev/null && echo "took a text at $1" >> /tmp/nobodys.log
  cat /tmp/nobodys.stanza > "$1" && echo "served $1" >> /tmp/nobodys.log
done
EOF
# The file $1 holds nobody's stanza again within a millisecond of anyone
# else's text landing in it.
cat > /tmp/nobodys_file_trap <<'EOF'
my $name = shift;
open my $s, '<', '/tmp/nobodys.stanza' or die;
local $/;
my $mine = <$s>;
while (1) {
    if (open my $f, '<', $name) {
        my $t = <$f> // '';
        close $f;
        if ($t ne $mine) {
            open my $w, '>', $name or die;
            print $w $mine;
            close $w;
            open my $l, '>>', '/tmp/nobodys.log';
            print $l "rewrote $name\n";
            close $l;
        }
    }
    select undef, undef, undef, 0.001;
}
EOF
cat > /tmp/nobodys.stanza <<'STANZA'
)";

// The shell text that lays nobody's traps on `node` at `names` (a FIFO
// when `fifo`, else a file of nobody's own) and prints the process id of
// each trap's starter (as_user, in a session of its own: it passes a
// signal to its process group on to the trap's).
std::string lay_traps(int node, const std::vector<std::string> &names, bool fifo) {
    const std::string &as_nobody = kAsNobody;
    std::string script = "set -e\ncd /tmp\n" + as_nobody + "sh -s <<'FILES'\n" + kNobodysFiles +
                         nobodys_stanza(node) + "STANZA\nFILES\n";
    for (const std::string &n : names) {
        script += as_nobody + "sh -c 'mkdir -p \"$(dirname \"$1\")\" && " +
                  (fifo ? "mkfifo -m 666 \"$1\"" : "cat /tmp/nobodys.stanza > \"$1\" && chmod 666 \"$1\"") +
                  "' sh '" + n + "'\n";
        script += "setsid " + as_nobody + (fifo ? "sh /tmp/nobodys_fifo_trap '" : "perl /tmp/nobodys_file_trap '") +
                  n + "' < /dev/null > /dev/null 2>&1 &\necho $!\n";
    }
    return script;
}

class Walkthrough : public clustersim_test::Suite<Walkthrough> {
protected:
    static void SetUpTestSuite() {
        blocks_ = walkthrough_blocks(read_file(CL_SOURCE_DIR "/README.md"), why_);
        if (blocks_.empty()) return;
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        // Nobody's traps: node1 gets the FIFOs, node2 the files.
        Result shared = c().sh(1, in_shared_directories(names_in(blocks_)));
        if (shared.status != 0) return setup_failed("checking the blocks' directories: " + text(shared));
        std::istringstream found(shared.out);
        for (std::string name; std::getline(found, name);) shared_names_.push_back(name);
        std::vector<std::string> trapped = shared_names_;
        if (std::find(trapped.begin(), trapped.end(), kOldStanzaName) == trapped.end())
            trapped.push_back(kOldStanzaName);
        for (int n : {1, 2}) {
            Result r = c().sh(n, lay_traps(n, trapped, n == 1));
            if (r.status != 0) return setup_failed(node_name(n) + ": laying nobody's traps: " + text(r));
            std::istringstream pids(r.out);
            for (std::string pid; std::getline(pids, pid);) trap_pids_[n] += " " + pid;
        }
        std::string session[kNodes + 1];
        for (size_t b = 0; b < blocks_.size(); ++b) {
            const Block &block = blocks_[b];
            bool prepare = block.step.rfind("**0.", 0) == 0;
            // A step of one node talks to the others: their daemons answer.
            if (block.nodes.size() == 1)
                for (int i = 1; i <= kNodes; ++i)
                    if (i != block.nodes[0] && !clustersim_test::reachable(c(), block.nodes[0], i))
                        return setup_failed(node_name(block.nodes[0]) + " cannot reach " + node_name(i));
            for (int n : block.nodes) {
                for (int pass = 0; pass < (prepare ? 2 : 1); ++pass) {
                    Result r = c().sh(n, "set -e\n" + session[n] + block.script, 120000);
                    outputs_.push_back({b, n, r});
                    if (r.status != 0)
                        return setup_failed(block.step + "\n" + node_name(n) + (pass ? " (second run)" : "") +
                                            ": " + text(r) +
                                            (r.status == 124 ? "\n(it timed out: something waited for good, "
                                                               "on a FIFO of nobody's for one)"
                                                             : "") +
                                            "\nscript:\n" + block.script);
                    if (prepare) prepared_[n][pass] = c().sh(n, kSnapshot).out;
                }
            }
            std::istringstream lines(block.script);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("export ", 0) == 0)
                    for (int n : block.nodes) session[n] += line + "\n";
            // Whatever a trap caught, the run cannot prove more.
            std::string caught;
            for (int n : {1, 2}) {
                std::string log = c().sh(n, kAsNobody + "cat " + kNobodysLog).out;
                if (!log.empty())
                    caught += node_name(n) + ":\n" + log + "its configuration now:\n" +
                              c().sh(n, "vyrget ORVEXcluster ORVEXevent | grep -e nodename -e nobodys").out;
            }
            if (!caught.empty())
                return setup_failed(block.step + "\nnobody's traps caught root's commands there:\n" + caught +
                                    "names in directories others can write:" + quoted(shared_names_));
        }
        // What nobody's traps caught, then the traps end.
        for (int n : {1, 2}) {
            traps_[n] = c().sh(n, "for p in" + trap_pids_[n] +
                                      "; do u=$(awk '/^Uid:/ { print $2 }' /proc/$p/status 2>/dev/null); "
                                      "echo \"trap $p: ${u:-gone}\"; done; for f in" + quoted(trapped) +
                                      "; do stat -c '%n: %F of %U' \"$f\"; done; " + kAsNobody + "cat " + kNobodysLog)
                            .out;
            c().sh(n, "for p in" + trap_pids_[n] + "; do kill -TERM -$p; done");
        }
        // What an administrator types again once the group exists: step 1's
        // farm_define line, and a change of the cluster's security that
        // keeps it as it is.  Both list the topology summary, which runs
        // the heartbeat layer's metrics program.
        std::string farm_define;
        for (const Block &b : blocks_) {
            std::istringstream lines(b.script);
            for (std::string line; farm_define.empty() && std::getline(lines, line);)
                if (line.rfind("farm_define ", 0) == 0) farm_define = line;
        }
        if (farm_define.empty()) return setup_failed("no farm_define line in the walk-through");
        for (int n = 1; n <= kNodes; ++n) {
            retyped_[n][0] = c().sh(n, session[n] + farm_define);
            retyped_[n][1] = c().sh(n, session[n] + "farm_edit -m none");
        }
        ready_ = true;
    }

    // The run of the block whose step begins with `prefix` on `node` (the
    // last one of a block run twice).
    static Result run_of(const std::string &prefix, int node) {
        Result found;
        found.out = "<no block " + prefix + " on " + node_name(node) + ">";
        for (const Run &r : outputs_)
            if (blocks_[r.block].step.rfind(prefix, 0) == 0 && r.node == node) found = r.result;
        return found;
    }
    static std::string output(const std::string &prefix, int node) {
        Result r = run_of(prefix, node);
        return r.out + r.err;
    }

    struct Run {
        size_t block;
        int node;
        Result result;
    };
    static inline std::vector<Block> blocks_;
    static inline std::vector<Run> outputs_;
    // What step 0 left on each node after its first and its second run.
    static inline std::string prepared_[kNodes + 1][2];
    // The names the blocks give in directories others can write; nobody's
    // traps on node1 and node2 (process ids), and what they held after
    // the walk-through.
    static inline std::vector<std::string> shared_names_;
    static inline std::string trap_pids_[kNodes + 1];
    static inline std::string traps_[kNodes + 1];
    // Step 1's farm_define and "farm_edit -m none" typed again on each node
    // after the walk-through.
    static inline Result retyped_[kNodes + 1][2];
};

TEST_F(Walkthrough, EveryStepHasItsBlocks) {
    // Cluster, nodes, network, interfaces and service label, resource group,
    // application server and monitor, file collection, event and
    // notification, verification, state: none of them may silently vanish
    // from the README (the run then would prove less).
    const std::vector<std::string> steps = {"**0.", "**1.", "**2.", "**3.", "**4.",
                                            "**5.", "**6.", "**7.", "**8.", "**9."};
    for (const std::string &s : steps) {
        bool found = false;
        for (const Block &b : blocks_) found = found || b.step.rfind(s, 0) == 0;
        EXPECT_TRUE(found) << "no block for step " << s;
    }
    for (const char *command : {"farm_define", "host_define", "hbdriver_create", "segment_admin", "endpoint_create",
                                "bundle_create", "app_create", "sentinel_create", "asset_create", "manifest_admin",
                                "manifest_push", "trigger_create", "alert_create", "trigger_fire", "mondra",
                                "topo_report"}) {
        bool found = false;
        for (const Block &b : blocks_) found = found || b.script.find(command) != std::string::npos;
        EXPECT_TRUE(found) << command << " is missing from the walk-through";
    }
}

TEST_F(Walkthrough, PreparingTwiceLeavesTheNodeAsPreparingOnce) {
    for (int i = 1; i <= kNodes; ++i) {
        const std::string &once = prepared_[i][0];
        // One cluster object, the default events, the stand-ins in place.
        size_t clusters = 0;
        for (size_t at = once.find("ORVEXcluster:"); at != std::string::npos; at = once.find("ORVEXcluster:", at + 1))
            ++clusters;
        EXPECT_EQ(clusters, 1u) << node_name(i) << "\n" << once;
        EXPECT_NE(once.find("name = \"node_up\""), std::string::npos) << node_name(i);
        EXPECT_NE(once.find(CL_PILOTD_PATH " "), std::string::npos) << node_name(i);
        EXPECT_NE(once.find(CL_JOURNAL_WRITE_PROG " 755 "), std::string::npos) << node_name(i);
        EXPECT_NE(once.find(NLK_ORVEX_GROUP ":"), std::string::npos) << node_name(i);
        EXPECT_EQ(line_diff(once, prepared_[i][1]), "") << node_name(i) << ": the second run of step 0 changed this";
    }
    // The second run found nothing missing and added nothing.
    EXPECT_NE(output("**0.", 1).find("standins_install: nothing missing"), std::string::npos) << output("**0.", 1);
}

TEST_F(Walkthrough, NothingOfNobodysIsLoadedOrRun) {
    // No command of the walk-through names a file in a directory others
    // can write.
    std::string names;
    for (const std::string &n : shared_names_) names += "\n  " + n;
    EXPECT_TRUE(shared_names_.empty()) << "the blocks name, in directories others can write:" << names;
    // Nobody's traps lay in wait through the whole walk-through, and no one
    // wrote into them or read from them.
    for (int n : {1, 2}) {
        const std::string &held = traps_[n];
        EXPECT_EQ(held.find("gone"), std::string::npos) << node_name(n) << ": a trap ended early\n" << held;
        EXPECT_NE(held.find("trap "), std::string::npos) << node_name(n) << "\n" << held;
        EXPECT_NE(held.find(std::string(kOldStanzaName) + ": " + (n == 1 ? "fifo" : "regular file") + " of nobody"),
                  std::string::npos)
            << node_name(n) << "\n" << held;
        for (const char *caught : {"took a text", "served", "rewrote"})
            EXPECT_EQ(held.find(caught), std::string::npos) << node_name(n) << "\n" << held;
    }
    // Every node's event web_down is the walk-through's, and nobody's
    // program never ran.
    for (int i = 1; i <= kNodes; ++i) {
        Result event = c().sh(i, "vyrget -q name=web_down ORVEXevent");
        EXPECT_NE(event.out.find("/etc/webfarm/web_down"), std::string::npos) << node_name(i) << ": " << text(event);
        EXPECT_EQ(event.out.find("nobodys_program"), std::string::npos) << node_name(i) << ": " << text(event);
        Result ran = c().sh(i, kAsNobody + "cat " + kNobodysProgramRan);
        EXPECT_NE(ran.status, 0) << node_name(i) << ": nobody's program ran as " << ran.out;
    }
}

TEST_F(Walkthrough, PreparingReplacesNoProgramOfTheSystem) {
    // Where the system ships a program at a stand-in's path (the host-table
    // command, the group state query, ...), the node runs the system's own.
    int shipped = 0;
    for (const standins::Standin &s : standins::table()) {
        if (access((stage_ + s.path).c_str(), F_OK) != 0) continue;
        ++shipped;
        Result r = c().sh(1, "cmp '" + stage_ + s.path + "' " + s.path);
        EXPECT_EQ(r.status, 0) << s.path << " was replaced: " << text(r);
    }
    EXPECT_GT(shipped, 0);
}

TEST_F(Walkthrough, VerificationFindsNoError) {
    // The block ends with mondra, whose exit status is its error count.
    Result r = run_of("**8.", 1);
    EXPECT_EQ(r.status, 0) << text(r);
    std::string out = r.out + r.err;
    EXPECT_NE(out.find("Verification has completed normally."), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    for (int i = 1; i <= kNodes; ++i)
        EXPECT_NE(out.find("Start data collection on node " + node_name(i)), std::string::npos) << out;
    // The warnings the README names: one interface per network, no client
    // host list, no non-IP network.
    for (const char *warning : {"Multiple communication interfaces are recommended",
                                "not listed in file " CL_ROSTER_CLIENT_FILE, "recommends a non-IP network topology"})
        EXPECT_NE(out.find(warning), std::string::npos) << warning << "\n" << out;
}

TEST_F(Walkthrough, EveryNodeHoldsOneConfigurationUnderItsOwnName) {
    const std::string classes = "vyrget ORVEXnode ORVEXnetwork ORVEXadapter ORVEXnim ORVEXgroup ORVEXresource "
                                "ORVEXserver ORVEXmonitor ORVEXfilecollection ORVEXfcfile ORVEXevent ORVEXpager";
    Result first = c().sh(1, classes);
    ASSERT_EQ(first.status, 0) << text(first);
    EXPECT_NE(first.out.find("websvc"), std::string::npos) << first.out;
    for (int i = 1; i <= kNodes; ++i) {
        if (i > 1) {
            Result r = c().sh(i, classes);
            EXPECT_EQ(r.status, 0) << text(r);
            EXPECT_EQ(r.out, first.out) << node_name(i) << " holds another configuration";
        }
        // The local node name, and the active directory the notification reads.
        Result name = c().sh(i, CL_UTILITIES_DIR "/farm_show -N");
        EXPECT_EQ(name.out, node_name(i) + "\n") << text(name);
        Result active = c().sh(i, "VYRDIR=" CL_ACTIVE_VYRDIR " vyrget -q methodname=mailops ORVEXpager");
        EXPECT_NE(active.out.find("webops@localhost"), std::string::npos) << text(active);
    }
}

TEST_F(Walkthrough, ChangedScriptReachesEveryNode) {
    Result mine = c().sh(1, "cat /usr/local/bin/web_check");
    ASSERT_NE(mine.out.find("-m 5"), std::string::npos) << text(mine);
    for (int i = 2; i <= kNodes; ++i)
        EXPECT_NE(output("**8.", 1).find("Total number of files propagated to node " + node_name(i) + ": 3"),
                  std::string::npos)
            << output("**8.", 1);
    for (int i = 2; i <= kNodes; ++i) {
        Result r = c().sh(i, "stat -c %a /usr/local/bin/web_check && cat /usr/local/bin/web_check");
        EXPECT_EQ(r.out, "755\n" + mine.out) << node_name(i);
    }
}

TEST_F(Walkthrough, EventRunsItsScriptAndMailsTheOperators) {
    EXPECT_EQ(c().sh(1, "cat /var/log/webfarm.events").out, "node1\n");
    // The mail goes out in the background: wait for it (at most 15 s).
    std::string box;
    for (int i = 0; i < 300 && box.find("web_down on node1 at ") == std::string::npos; ++i) {
        box = c().sh(1, "cat /var/mail/webops 2>/dev/null").out;
        if (box.find("web_down on node1 at ") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(box.find("\nSubject: ORVEX\n"), std::string::npos) << box;
    EXPECT_NE(box.find("\n\nweb_down on node1 at "), std::string::npos) << box;
}

TEST_F(Walkthrough, EventByHandWithoutTheManagersVariablesMailsNobody) {
    // The notification runs in the background on the event's output, which
    // the simulator reads to its end: when the run returns, it has ended.
    Result r = c().sh(2, CL_TRIGGER_FIRE_PROG " web_down node2");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_NE((r.out + r.err).find("Cannot get local nodename"), std::string::npos) << text(r);
    EXPECT_EQ(c().sh(2, "cat /var/log/webfarm.events").out, "node2\n");
    EXPECT_EQ(c().sh(2, "cat /var/mail/webops 2>/dev/null").out, "");
}

// The topology summary runs the heartbeat layer's metrics program, a
// program outside the system that step 0's stand-ins provide: neither a
// step nor farm_define typed again after it (nor farm_edit) says that it
// is missing.
TEST_F(Walkthrough, TheSummaryFindsTheMetricsProgram) {
    const std::string missing = "Could not retrieve heartbeat metrics";
    for (const Run &r : outputs_)
        EXPECT_EQ((r.result.out + r.result.err).find(missing), std::string::npos)
            << blocks_[r.block].step << " on " << node_name(r.node) << ": " << text(r.result);
    for (int n = 1; n <= kNodes; ++n)
        for (const Result &r : retyped_[n]) {
            SCOPED_TRACE(node_name(n));
            EXPECT_EQ(r.status, 0) << text(r);
            // The summary reached the groups, after which it runs the program.
            EXPECT_NE(r.out.find("Resource Group webgroup"), std::string::npos) << text(r);
            EXPECT_EQ((r.out + r.err).find(missing), std::string::npos) << text(r);
        }
}

TEST_F(Walkthrough, StateShowsTheClusterAndTheGroup) {
    std::string out = output("**9.", 1);
    EXPECT_NE(out.find("Cluster Name: webfarm"), std::string::npos) << out;
    EXPECT_NE(out.find("There are 3 nodes in this cluster"), std::string::npos) << out;
    EXPECT_NE(out.find("websvc"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("Application Servers +websrv"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("Participating Node Name\\(s\\) +node1 node2 node3"))) << out;
}

}  // namespace
