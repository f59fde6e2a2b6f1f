// netquery_bench [runs]
//
// The network and cluster queries in one simulated eight-node cluster, each
// side by side with a reference in the same run (runs per figure: default
// 40, in interleaved rounds, so a burst of load on the shared machine falls
// on all of them):
//
//   queries  on node1, against the cluster-manager double (pilotd_double at
//            the manager's socket: two active nodes, twelve service labels)
//            and the local daemon: `livehost_query -n node1`, `floatip_show`,
//            `hostip_lookup -n node2` and `hostip_lookup node2`, beside
//            /bin/true.  Goal: each under 10 ms.
//   echo     `echo_probe -n -w 1` to the eight nodes' addresses, timed to its
//            eighth reply line (after it the program only waits out its
//            delay, as it must), against one round of the access library's
//            probe ping_icmpsafe to the same addresses run as a program of
//            its own that prints a line an address after the round, timed
//            the same way to its eighth line (both pay a program start, both
//            end at the last answer).  Goal: <= 1.5x.  The round inside the
//            timing process is shown beside it.
//   shares   `bundleoffer_show -g rg1` on a group of three nodes against
//            remote_calls making the same three `hostoffer_show` calls one
//            after another from one process into an answer buffer of the
//            same size (one program start, as the command: a floor that
//            leaves out the group's read and the comparison of the
//            shares).  Goal: <= 1.2x.
//
// Everything runs inside the nodes (netquery_probe times the runs there);
// nothing leaves the simulator's namespaces.  Prints the medians and ratios;
// exits 0 whether or not a goal is met (the figures are the result), 1 when
// a run fails, 77 without root.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_run.h"
#include "cluster_paths.h"
#include "node_bench.h"
#include "standins.h"

namespace {

using clustersim::node_address;
using clustersim::node_name;
using nodebench::sh;

constexpr int kNodes = 8;
constexpr int kRounds = 5;
constexpr int kLabels = 12;
constexpr double kGoalQueryMs = 10.0;
constexpr double kGoalEcho = 1.5;
constexpr double kGoalShares = 1.2;
// bundleoffer_show's answer buffer: a full share listing of 1024 records.
constexpr int kShareAnswerBytes = (1 << 20) + 1;
const std::string kProbe = NETQUERY_PROBE_BIN;

struct Method {
    std::string name;
    std::vector<std::string> args;  // netquery_probe's form and its words after N
    std::vector<double> ms;
};

// A shell word list.
std::string words(const std::vector<std::string> &v) {
    std::string s;
    for (const std::string &w : v) s += " '" + w + "'";
    return s;
}

// `runs` of every method on node1 in kRounds interleaved blocks.
void measure(std::vector<Method> &methods, int runs) {
    for (Method &m : methods)  // warm caches, logins and connections
        sh(1, "warm-up of " + m.name, kProbe + " " + m.args[0] + " 2" + words({m.args.begin() + 1, m.args.end()}));
    for (int round = 0; round < kRounds; ++round) {
        const int n = runs / kRounds + (round < runs % kRounds ? 1 : 0);
        for (Method &m : methods) {
            if (n == 0) continue;
            clustersim::Result r = sh(1, m.name, kProbe + " " + m.args[0] + " " + std::to_string(n) +
                                                     words({m.args.begin() + 1, m.args.end()}), 600000);
            for (double ms : nodebench::millis(r)) m.ms.push_back(ms);
        }
    }
}

// The body of the double's answer to request 2: the count, then label,
// address and network of each record in fields of 33 bytes, as printf's
// octal escapes.
std::string labels_body() {
    std::string bytes(4, '\0');
    const int32_t count = kLabels;
    std::memcpy(bytes.data(), &count, sizeof count);
    for (int i = 1; i <= kLabels; ++i)
        for (const std::string &f : {"svc" + std::to_string(i), "192.0.2." + std::to_string(100 + i),
                                     std::string("net_ether_01")}) {
            std::string field(33, '\0');
            field.replace(0, f.size(), f);
            bytes += field;
        }
    std::string out;
    char esc[8];
    for (unsigned char b : bytes) {
        std::snprintf(esc, sizeof esc, "\\%03o", b);
        out += esc;
    }
    return out;
}

// The benchmark's files on the nodes are in root's home ("/root", the
// node's own, 0700), not in the node's "/tmp", which every user may write.
void set_up() {
    sh(1, "the cluster-manager double",
       "printf 'node1\\nnode2\\n\\000' > /root/active.body && printf '" + labels_body() +
           "' > /root/labels.body && (" PILOTD_DOUBLE_BIN " --ipc " CL_HA_IPC_SOCKET
           " --reply 1:0:/root/active.body --reply 2:0:/root/labels.body --ready /root/double.ready "
           "</dev/null >/dev/null 2>&1 &) && for i in $(seq 100); do [ -e /root/double.ready ] && exit 0; "
           "sleep 0.1; done; exit 1");
    const std::string offer = standins::script_dir() + "/offer_enum";
    for (int i = 1; i <= 3; ++i)
        sh(i, "share listing",
           "mkdir -p " CL_STANDIN_DIR " && cp '" + offer + "' " CL_OFFER_ENUM_SCRIPT
           " && for s in home tmp export spool data; do printf 'netname:%s:type:f:path:/%s\\n' $s $s; done > "
           CL_STANDIN_DIR "/offer_enum.out");
    sh(1, "group", "printf 'ORVEXgroup:\\n\\tgroup = rg1\\n\\tnodes = \"node1 node2 node3\"\\n' > /root/g.stanza && "
                   "vyradd /root/g.stanza >/dev/null");
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = nodebench::count_arg(argc, argv, 40, "netquery_bench [runs]");
    nodebench::bring_up("netquery_bench", "netq", kNodes);
    set_up();

    const std::string u = CL_UTILITIES_DIR;
    std::vector<std::string> addresses;
    for (int i = 1; i <= kNodes; ++i) addresses.push_back(node_address(i, 0));
    std::vector<std::string> echo = {"lines", std::to_string(kNodes), u + "/echo_probe", "-n", "-w", "1"};
    echo.insert(echo.end(), addresses.begin(), addresses.end());
    std::vector<std::string> ping = {"ping"}, ping_program = {"lines", std::to_string(kNodes), kProbe, "pinground"};
    ping.insert(ping.end(), addresses.begin(), addresses.end());
    ping_program.insert(ping_program.end(), addresses.begin(), addresses.end());
    std::vector<std::string> three = {"time", "0", REMOTE_CALLS_BIN, std::to_string(kShareAnswerBytes)};
    for (int i = 1; i <= 3; ++i)
        for (const std::string &w : {node_name(i), std::string(CL_HOSTOFFER_SHOW_PROG)}) three.push_back(w);
    std::vector<Method> m = {
        {"livehost_query -n node1", {"time", "2", u + "/livehost_query", "-n", "node1", "-o", CL_DEFAULT_VYRDIR}, {}},
        {"floatip_show", {"time", "0", u + "/floatip_show"}, {}},
        {"hostip_lookup -n node2", {"time", "0", u + "/hostip_lookup", "-n", "node2"}, {}},
        {"hostip_lookup node2", {"time", "0", u + "/hostip_lookup", "node2"}, {}},
        {"/bin/true", {"time", "0", "/bin/true"}, {}},
        {"echo_probe, 8 nodes, to the 8th reply", echo, {}},
        {"ping_icmpsafe round, as a program, to the 8th line", ping_program, {}},
        {"ping_icmpsafe round, in the timer", ping, {}},
        {"bundleoffer_show -g rg1 (3 nodes)", {"time", "0", u + "/bundleoffer_show", "-g", "rg1"}, {}},
        {"the same 3 calls from one process", three, {}},
    };
    measure(m, runs);
    nodebench::down();

    std::printf("netquery_bench: %d runs each, medians (ms)\n", runs);
    for (const Method &x : m) std::printf("  %-40s %8.2f\n", x.name.c_str(), benchrun::median(x.ms));
    auto med = [&](size_t i) { return benchrun::median(m[i].ms); };
    for (size_t i = 0; i < 4; ++i) nodebench::report(m[i].name.c_str(), med(i), kGoalQueryMs, "ms");
    nodebench::report("echo_probe / ping_icmpsafe program", med(5) / med(6), kGoalEcho, "x");
    std::printf("  (echo_probe / the round in the timer: %.2fx)\n", med(5) / med(7));
    nodebench::report("bundleoffer_show / the 3 calls", med(8) / med(9), kGoalShares, "x");
    return 0;
}
