// relocate_bench [--runs N]
//
// The location search of relocate_test in an 8-node simulated cluster
// (daemons up): 8 groups on "node1 ... node8", each with its own service
// label on one aliased network, every address up on node8, the groups'
// last member.  Measured on node1, N runs each (default 10), interleaved:
//
//   relocate_test   `relocate_test -n "<8 nodes>" -M rg1:stop:sticky ...
//                   -M rg8:stop:sticky`: asks node1 to node8 in turn for
//                   each address (64 remote calls), no consistency work;
//   calls           the floor: remote_calls making the same 64
//                   `relocate_test -a <address>` calls to the same nodes in
//                   the same order from one process (one program start, as
//                   relocate_test), with the same answer buffer; it leaves
//                   out relocate_test's own work around the calls (the
//                   definition and group reads, the requests' checks);
//   -e              the same check with the locations from the environment.
//
// Goals: relocate_test within 1.2x of the calls; -e under 10 ms.  The
// times are taken inside node1, so the simulator's own overhead is not in
// them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "../include/bench_verdict.h"
#include "bench_cluster.h"
#include "clustersim.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;
using bench_cluster::die;
using bench_cluster::median;

constexpr int kNodes = 8;
constexpr int kGroups = 8;
constexpr int kRounds = 5;
constexpr double kGoalVsCalls = 1.2;
constexpr double kGoalEnvMs = 10.0;
const std::string kProgram = CL_UTILITIES_DIR "/relocate_test";
// relocate_test's answer buffer: 63 bytes read of each remote answer.
constexpr int kAnswerBytes = 63;

Result sh(Cluster &c, int node, const std::string &what, const std::string &script, int timeout_ms = 120000) {
    Result r = c.sh(node, script, timeout_ms);
    if (r.status != 0)
        die(node_name(node) + ": " + what + ": status " + std::to_string(r.status) + "\n" + r.out + r.err);
    return r;
}

std::string service_address(int group) { return "192.0.2." + std::to_string(100 + group); }

std::string stanzas(int self) {
    std::string s = clustersim_test::definition("reloc", self, kNodes);
    const std::string no_alias = "\talias = 0\n";
    s.replace(s.find(no_alias), no_alias.size(), "\talias = 1\n");
    // The daemons reach the nodes by their communication paths.
    for (int i = 1; i <= kNodes; ++i)
        s += "\nORVEXnode:\n\tname = " + node_name(i) + "\n\tobject = COMMUNICATION_PATH\n\tvalue = " +
             node_address(i, 0) + "\n\tnode_id = " + std::to_string(i) + "\n\tnode_handle = " + std::to_string(i) + "\n";
    std::string members;
    for (int i = 1; i <= kNodes; ++i) members += (i > 1 ? " " : "") + node_name(i);
    for (int g = 1; g <= kGroups; ++g) {
        std::string n = std::to_string(g);
        s += "\nORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tip_label = svc" + n +
             "\n\tfunction = service\n\tidentifier = " + service_address(g) + "\n\tnetmask = 255.255.255.0\n"
             "\nORVEXgroup:\n\tgroup = rg" + n + "\n\tnodes = \"" + members +
             "\"\n\tstartup_pref = OHN\n\tfallover_pref = FNPN\n\tfallback_pref = FBHPN\n"
             "\nORVEXresource:\n\tgroup = rg" + n + "\n\tname = SERVICE_LABEL\n\tvalue = svc" + n + "\n\tid = " + n +
             "\n";
    }
    return s;
}

// The milliseconds a shell command takes inside node1; its failure ends
// the benchmark.
double timed(Cluster &c, const std::string &what, const std::string &command) {
    Result r = sh(c, 1, what,
                  "s=$(date +%s%N)\n" + command + " || exit 1\ne=$(date +%s%N)\necho $(( (e - s) / 1000 ))");
    std::string out = r.out;
    size_t last = out.find_last_of('\n', out.size() >= 2 ? out.size() - 2 : 0);
    return std::atof(out.substr(last == std::string::npos ? 0 : last + 1).c_str()) / 1000.0;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 10;
    if (argc == 3 && std::string(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));
    std::unique_ptr<Cluster> cluster = bench_cluster::bring_up("relocate_bench", kNodes);
    Cluster &c = *cluster;

    std::string peers, nodes;
    for (int i = 1; i <= kNodes; ++i) {
        peers += node_address(i, 0) + "\\n";
        nodes += (i > 1 ? " " : "") + node_name(i);
    }
    for (int i = 1; i <= kNodes; ++i)
        sh(c, i, "configure",
           "set -e\ncat > /root/stanza <<'EOF'\n" + stanzas(i) + "EOF\nVYRDIR=" CL_DEFAULT_VYRDIR
           " vyradd /root/stanza >/dev/null\n: > " CL_PILOTD_PATH "\nprintf '" + peers + "' > " NLK_RHOSTS_FILE "\nchmod 600 " NLK_RHOSTS_FILE
           "\nstarttuq -s " NLK_SUBSYSTEM " >/dev/null\n");
    std::string add, requests, env, calls = std::string(REMOTE_CALLS_BIN) + " " + std::to_string(kAnswerBytes);
    for (int g = 1; g <= kGroups; ++g) {
        add += "ip addr add " + service_address(g) + "/24 dev eth0\n";
        requests += " -M rg" + std::to_string(g) + ":stop:sticky";
        std::string fixed = service_address(g);
        std::replace(fixed.begin(), fixed.end(), '.', 'x');
        env += " i" + fixed + "_" + node_name(kNodes) + "=UP";
        for (int i = 1; i <= kNodes; ++i)
            calls += " " + node_name(i) + " '" + kProgram + " -a " + service_address(g) + "'";
    }
    sh(c, kNodes, "service addresses", add);
    // The daemons log in on the first request: one warm-up run, which must
    // also show that every address is found on node8 without a report.
    const std::string run = "VYRDIR=" CL_DEFAULT_VYRDIR " " + kProgram;
    const std::string check = run + " -n '" + nodes + "'" + requests;
    const std::string check_env = "env" + env + " " + run + " -e -n '" + nodes + "'" + requests;
    Result warm = sh(c, 1, "warm-up", check + " 2>&1");
    if (!warm.out.empty()) die("warm-up reported: " + warm.out);

    std::vector<double> search, floor, fromenv;
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < (runs + kRounds - 1) / kRounds; ++i) {
            search.push_back(timed(c, "relocate_test", check));
            floor.push_back(timed(c, "remote_calls", calls));
            fromenv.push_back(timed(c, "relocate_test -e", check_env));
        }
    const double s = median(search), f = median(floor), e = median(fromenv);
    std::printf("relocate_test location search, %d groups on %d nodes, %zu runs each (medians, inside node1)\n",
                kGroups, kNodes, search.size());
    std::printf("  relocate_test (%d remote calls) %9.1f ms\n", kGroups * kNodes, s);
    std::printf("  remote_calls (the same %d calls)  %9.1f ms (a floor: the calls alone, one process)\n",
                kGroups * kNodes, f);
    std::printf("  relocate_test -e                 %9.1f ms\n", e);
    benchverdict::line(s / f <= kGoalVsCalls, "relocate_test / the same calls = %.2fx (goal <= %.1fx)", s / f,
                       kGoalVsCalls);
    benchverdict::line(e < kGoalEnvMs, "relocate_test -e %.1f ms (goal < %.0f ms)", e, kGoalEnvMs);
    std::fflush(stdout);
    if (!c.down()) die("cluster: " + c.error());
    return 0;
}
