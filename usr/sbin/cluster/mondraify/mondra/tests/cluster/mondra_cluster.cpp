/*
 * Installs the staged tree on simulated nodes, starts their daemons and gives the tests helpers
 * that mostly run shell scripts on a node through c(). SetUpTestSuite does the bring-up once and
 * keeps its outcome in static members. When a step fails it returns early, and SetUp then fails
 * the test with the reason. The nodes live for the whole suite, so what one test adds is still
 * there for the next unless restore_configuration copies the saved files back.
 */
#include "mondra_cluster.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "cluster_paths.h"
#include "mondra_file_checks.h"
#include "stage.h"
#include "standins.h"

namespace mondra_test {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

std::string MondraCluster::text(const Result &r) {
    return "status " + std::to_string(r.status) + "\nout: " + r.out.substr(0, 2000) + "\nerr: " + r.err;
}

// The directory is wiped first, so a second call with the same name replaces the earlier
// repository. The steps are chained with &&, so the first failing one yields the empty string.
std::string MondraCluster::host_repository(const std::string &name, const std::string &stanzas) {
    std::string dir = std::string(CL_BUILD_DIR) + "/mondra_cluster_" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "' && " VYR_MKCLASSES_BIN " '" + dir + "'";
    if (!stanzas.empty()) {
        std::string file = dir + ".stanza";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the command reads it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << stanzas;
        cmd += " && VYRDIR='" + dir + "' " VYRADD_BIN " '" + file + "' >/dev/null";
    }
    return std::system(cmd.c_str()) == 0 ? dir : std::string();
}

// Each search starts behind the previous match, so parts cannot overlap: in "abc" the parts "ab"
// and "bc" fail, because after "ab" only "c" is left. An empty list is in order.
bool MondraCluster::in_order(const std::string &text, const std::vector<std::string> &parts) {
    size_t at = 0;
    for (const std::string &p : parts) {
        size_t f = text.find(p, at);
        if (f == std::string::npos) return false;
        at = f + p.size();
    }
    return true;
}

int MondraCluster::count(const std::string &text, const std::string &part) {
    int n = 0;
    // The search moves on by one character, so overlapping matches count: "aa" stands twice in
    // "aaa". An empty part counts 0; without the test it would match at every position.
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string MondraCluster::logs_and_events() {
    // The verification log's location comes with the installation.
    std::string s;
    for (const CM_script_event &e : CM_scripts)
        if (e.name != nullptr && e.name[0] != '\0' && !(e.where & 1))
            s += std::string("\nORVEXevent:\n\tname = ") + e.name + "\n\tcmd = " + kEventCommand + "\n";
    return s;
}

void MondraCluster::SetUpTestSuite() {
    // A copy saved by an earlier suite lay on that suite's nodes, so this cluster must save its
    // own.
    configuration_saved_ = false;
    stage_ = clustersim_test::staged_tree();
    if (stage_.empty()) return;
    clustersim::Options o;
    o.nodes = kNodes;
    o.nets = 2;
    o.stage = stage_;
    cluster_ = std::make_unique<Cluster>(o);
    if (!cluster_->ok()) return;
    // One key is made on node1 and given to all nodes. It travels as base64 on a single line
    // because it is pasted into a shell command below.
    Result k = c().sh(1, std::string(MONDRA_NODE_CLIENT_BIN) + " key-generate /root/key0 && base64 -w0 /root/key0");
    if (k.status != 0) {
        why_ = "key: " + text(k);
        return;
    }
    std::string peers;
    // The doubled backslash leaves a literal \n in the script, which the node's printf turns into
    // a line end.
    for (int net = 0; net < 2; ++net)
        for (int i = 1; i <= kNodes; ++i) peers += node_address(i, net) + "\\n";
    // Every label of the definition in each node's client host list.
    std::string roster;
    for (int net = 0; net < 2; ++net)
        for (int i = 1; i <= kNodes; ++i) roster += clustersim::net_label(i, net) + "\\n";
    std::string standins;
    // Each piece ends in "&& ", so the chain can stand directly before the next command.
    for (const standins::Standin &s : standins::table())
        standins += "mkdir -p $(dirname " + std::string(s.path) + ") && cp '" + standins::script_dir() + "/" +
                    s.script + "' " + s.path + " && chmod 755 " + s.path + " && ";
    // Every cluster defines the required events.
    std::string common = logs_and_events();
    for (int i = 1; i <= kNodes; ++i) {
        // The quoted 'EOF' keeps the shell from expanding anything in the stanzas. The daemon is
        // started last, after the peer list, key, roster and group are written, and any failure in
        // the chain becomes the script's status.
        Result r = c().sh(
            i, "cat > /root/cluster.stanza <<'EOF'\n" +
                   clustersim_test::verification_definition("verify", i, kNodes, "md5_aes") + common +
                   "EOF\nvyradd /root/cluster.stanza >/dev/null && : > " CL_PILOTD_PATH " && printf '" + peers +
                   "' > " NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE " && echo " + k.out +
                   " | base64 -d > " NLK_KEY_MD5_AES " && chmod 400 " NLK_KEY_MD5_AES " && " + standins +
                   "mkdir -p " CL_STANDIN_DIR " $(dirname " CL_ROSTER_CLIENT_FILE ") && printf '" + roster + "' > " CL_ROSTER_CLIENT_FILE
                   " && (grep -q '^orvex:' /etc/group || echo 'orvex:!:300:' >> /etc/group)"
                   " && starttuq -s " NLK_SUBSYSTEM " -a -k >/dev/null");
        if (r.status != 0) {
            why_ = node_name(i) + ": " + text(r);
            return;
        }
    }
    // The daemons are up when node1 reaches every node's verification
    // service.
    // A request naming no collector: answered by the end of the connection.
    std::string probe = shared_file("mondra_cluster_probe.xml",
                                    "<mondra:request>\n\t<version trace=\"0\" major=\"5\" minor=\"4\"></version>\n"
                                    "\t<collectors size=\"1\">\n:\n</collectors>\n</mondra:request>\n");
    for (int i = 1; i <= kNodes; ++i) {
        bool up = false;
        // Each node gets its own 30 seconds, retried after pauses of 300 ms. An attempt begun just
        // before the deadline may still run for its full 10 seconds.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !up && std::chrono::steady_clock::now() < until;) {
            up = exchange(1, i, probe, "", 10000).status == 0;
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (!up) {
            why_ = "node1 cannot reach the verification service of " + node_name(i);
            return;
        }
    }
    ready_ = true;
}

void MondraCluster::TearDownTestSuite() {
    if (cluster_) {
        EXPECT_TRUE(cluster_->down()) << cluster_->error();
    }
    cluster_.reset();
}

void MondraCluster::SetUp() {
    // The checks follow the order of the bring-up, so the earliest cause is the one reported.
    ASSERT_FALSE(stage_.empty()) << "installing into <build>/stage failed";
    ASSERT_TRUE(cluster_ && cluster_->ok()) << (cluster_ ? cluster_->error() : "");
    ASSERT_TRUE(ready_) << why_;
}

// Stanzas must end with a newline, since the closing EOF is appended directly. A failure stops the
// loop, and the nodes before it keep the addition.
std::string MondraCluster::add_stanzas(const std::string &stanzas) {
    for (int i = 1; i <= kNodes; ++i) {
        Result r = c().sh(i, "cat > /root/add.stanza <<'EOF'\n" + stanzas + "EOF\nvyradd /root/add.stanza >/dev/null");
        if (r.status != 0) return node_name(i) + ": " + text(r);
    }
    return std::string();
}

bool MondraCluster::standin_file(int node, const std::string &name, const std::string &what, const std::string &t) {
    std::string path = standins::file(name, what);
    std::string script = t.empty() ? "rm -f " + path : "cat > " + path + " <<'EOF'\n" + t + "\nEOF\n";
    return c().sh(node, script).status == 0;
}

// Must be called before a test's first change, because the first call defines what is restored.
// Files added later under names absent from the copy stay in place.
std::string MondraCluster::restore_configuration() {
    // The flag is set only after every node is saved, so a failed save starts over at node 1.
    // Removing the old copy first keeps cp from nesting a second directory inside it.
    for (int n = 1; n <= kNodes && !configuration_saved_; ++n) {
        Result r = c().sh(n, "rm -rf /root/mondra_config_orig && cp -a " CL_DEFAULT_VYRDIR " /root/mondra_config_orig");
        if (r.status != 0) return text(r);
    }
    configuration_saved_ = true;
    for (int n = 1; n <= kNodes; ++n) {
        Result r = c().sh(n, "cp -a /root/mondra_config_orig/. " CL_DEFAULT_VYRDIR "/");
        if (r.status != 0) return text(r);
    }
    return std::string();
}

// All stanzas go into one host repository, whose class files then overwrite the nodes' files, so
// earlier entries of those classes are lost rather than added to.
std::string MondraCluster::set_classes(const std::string &name,
                                       const std::vector<std::pair<std::string, std::string>> &classes) {
    std::string stanzas;
    for (const auto &[cls, text] : classes) stanzas += text;
    std::string dir = host_repository(name, stanzas);
    if (dir.empty()) return "classes";
    for (int n = 1; n <= kNodes; ++n) {
        std::string copy;
        for (const auto &[cls, text] : classes) copy += "cp '" + dir + "/" + cls + "' " CL_DEFAULT_VYRDIR "/" + cls + " && ";
        // The closing "true" completes the trailing "&& " and leaves a valid script when no class
        // is given.
        Result r = c().sh(n, copy + "true");
        if (r.status != 0) return text(r);
    }
    return std::string();
}

std::string MondraCluster::shared_file(const std::string &name, const std::string &content) {
    std::string path = std::string(CL_BUILD_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

// The copy is remade on every call, so stanzas do not pile up and node1's own configuration stays
// as it was. If the preparation fails, its result is returned in place of mondra's.
Result MondraCluster::mondra_on_copy(const std::string &stanzas, const std::vector<std::string> &rows,
                                     const std::string &options, int timeout_ms) {
    std::string checks;
    for (const std::string &r : rows) checks += r + "\n";
    const std::string repo = kCopyRepo;
    Result prep = c().sh(1, "rm -rf " + repo + " && cp -a " CL_DEFAULT_VYRDIR " " + repo +
                                " && cat > /root/mondra_case.stanza <<'EOF'\n" + stanzas + "EOF\nVYRDIR=" + repo +
                                " vyradd /root/mondra_case.stanza >/dev/null && cat > " + kCopyChecks + " <<'EOF'\n" +
                                checks + "EOF\n");
    if (prep.status != 0) return prep;
    return c().sh(1, "VYRDIR=" + repo + " " NLK_MONDRA_PROG " " + options + " -f " + kCopyChecks, timeout_ms);
}

Result MondraCluster::exchange(int from, int to, const std::string &request_file, const std::string &header,
                               int timeout_ms) {
    std::vector<std::string> argv = {MONDRA_EXCHANGE_CLIENT_BIN, node_name(to), request_file};
    // Without this argument the client builds its default header from the node name.
    if (!header.empty()) argv.push_back(header);
    return c().run(from, argv, timeout_ms);
}

}  // namespace mondra_test
