// remote_bench [--runs N] [--mb MB] [--copies K] [--hold]
//
// The remote command and the file copy through the node daemons, side by
// side with OpenSSH and a raw TCP copy, in one simulated two-node cluster:
//
//   latency   `hostcmd_run node2 /bin/true` on node1 against
//             `ssh node2 /bin/true` over a new connection each time and
//             through a persistent master connection (ControlMaster).
//             N runs of each (default 200), in interleaved blocks; the
//             medians and their ratios.
//   class     the 512 objects of ORVEXadapter of node2 read on node1 with
//             `gvyr_fetch -n node2 ORVEXadapter` (through node2's gvyrd),
//             beside `hostcmd_run node2 vyrget ORVEXadapter` (the same read
//             as a remote command) and node2's local `vyrget`; N runs
//             each, the medians and their ratios.
//   copy      a file of MB megabytes (default 1024) from node1's /root to
//             a new folder in node2's /tmp with `file_transfer`, with `scp` and with a raw
//             TCP sender and receiver (remote_probe), K times each (default
//             3); the median throughput and the ratios.  Every copy is
//             checked against the source.
//
// The daemons run with message signing (md5_aes: every DATA message
// carries an HMAC), keys made at the start.  sshd runs inside node2 on the
// node's own address with a host key, and node1 logs in with a client key,
// all made at the start in the nodes' private /var.  Nothing leaves the
// simulator's namespaces; the nodes, the daemons and sshd end with the
// simulated cluster (also when the benchmark fails or is killed).
//
// Goals: hostcmd_run median <= 5 ms, >= 6x faster than ssh through a master
// connection and >= 50x faster than a new ssh connection; file_transfer
// >= 2x scp and >= 1/2 of raw TCP; gvyr_fetch no slower than the remote
// command that reads the same class.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../include/bench_verdict.h"
#include "bench_cluster.h"
#include "cluster_paths.h"
#include "clustersim.h"
#include "stage.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

constexpr int kNodes = 2;
constexpr int kFrom = 1;  // runs the clients
constexpr int kTo = 2;    // serves them
constexpr int kRounds = 5;
constexpr int kRawPort = 5001;

constexpr double kGoalLatencyMs = 5.0;
constexpr double kGoalVsMaster = 6.0;
constexpr double kGoalVsNewSsh = 50.0;
constexpr double kGoalVsScp = 2.0;
constexpr double kGoalVsRaw = 0.5;
constexpr double kGoalFetchVsRemoteVyrget = 1.0;
constexpr double kGoalEventListMs = 20.0;
constexpr int kEvents = 50;
constexpr int kAdapters = 512;

// The benchmark's own files inside the nodes: the nodes' private /var and
// root's home ("/root", 0700).  The copies land where the copy service
// accepts them, below "/tmp", in a folder that mktemp makes on node2 (never
// at a fixed name in a folder every user may write).
constexpr const char *kSshDir = "/var/bench-ssh";
constexpr const char *kSource = "/root/bench-source.dat";
std::string kCopy;

const char *const kProbe = REMOTE_PROBE_BIN;

struct Options {
    int runs = 200;
    long long mb = 1024;
    int copies = 3;
    bool hold = false;  // keep the cluster up for a profiler, until a line on stdin
};

// The cluster, so that a failure still tears it down in order (a killed
// benchmark leaves nothing either: the simulator ends with its creator).
Cluster *g_cluster = nullptr;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "remote_bench: %s\n", what.c_str());
    if (g_cluster != nullptr) g_cluster->down();
    std::exit(1);
}

std::string text(const Result &r) {
    return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err;
}

Result must(int node, const std::string &what, const Result &r) {
    if (r.status != 0) die(node_name(node) + ": " + what + ": " + text(r));
    return r;
}

Result sh(Cluster &c, int node, const std::string &what, const std::string &script, int timeout_ms = 60000) {
    return must(node, what, c.sh(node, script, timeout_ms));
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// ---- The cluster --------------------------------------------------------------

// Every node's definition: the nodes with one boot address each, the
// Standard connection mode and signed messages.
std::string stanzas(int self) {
    std::string s = "ORVEXcluster:\n\tid = 1\n\tname = bench\n\tnodename = " + node_name(self) +
                    "\n\tsec_level = Standard\n\tsec_level_msg = md5_aes\n\thighest_node_id = " +
                    std::to_string(kNodes) +
                    "\n\thighest_network_id = 1\n\n"
                    "ORVEXnim:\n\tname = ether\n\tdesc = \"Ethernet Protocol\"\n\taddrtype = 0\n\n"
                    "ORVEXnetwork:\n\tname = net_ether_01\n\tattr = public\n\tnetwork_id = 1\n\tnimname = ether\n"
                    "\talias = 0\n\tnetmask = 255.255.255.0\n";
    for (int i = 1; i <= kNodes; ++i) {
        std::string id = std::to_string(i);
        // The daemon's node list is the VERBOSE_LOGGING objects.
        for (const std::string &obj : {"COMMUNICATION_PATH\n\tvalue = " + node_address(i, 0),
                                       std::string("VERBOSE_LOGGING\n\tvalue = high")})
            s += "\nORVEXnode:\n\tname = " + node_name(i) + "\n\tobject = " + obj + "\n\tnode_id = " + id +
                 "\n\tnode_handle = " + id + "\n";
        s += "\nORVEXadapter:\n\ttype = ether\n\tnetwork = net_ether_01\n\tnodename = " + node_name(i) +
             "\n\tip_label = " + node_name(i) + "\n\tfunction = boot\n\tidentifier = " + node_address(i, 0) +
             "\n\tnetmask = 255.255.255.0\n\tinterfacename = eth0\n";
    }
    return s;
}

void start_daemons(Cluster &c) {
    std::string peers;
    for (int i = 1; i <= kNodes; ++i) peers += node_address(i, 0) + "\\n";
    // One message key for the cluster, made on the first node.
    sh(c, 1, "make the message key", std::string("'") + kProbe + "' mkkey " NLK_KEY_MD5_AES);
    const std::string key = sh(c, 1, "read the message key", "base64 -w0 " NLK_KEY_MD5_AES).out;
    for (int i = 1; i <= kNodes; ++i) {
        sh(c, i, "configure",
           "set -e\ncat > /root/cluster.stanza <<'EOF'\n" + stanzas(i) +
               "EOF\nvyradd /root/cluster.stanza >/dev/null\n: > " CL_PILOTD_PATH "\nprintf '" + peers +
               "' > " NLK_RHOSTS_FILE "\nchmod 600 " NLK_RHOSTS_FILE "\n"
               // The installation does not ship the name rules' word list yet.
               "printf 'node\\nnetwork\\n' > " CL_RESERVED_WORDS_FILE "\n" +
               (i == 1 ? std::string()
                       : "echo '" + trim(key) + "' | base64 -d > " NLK_KEY_MD5_AES "\nchmod 400 " NLK_KEY_MD5_AES
                         "\n") +
               "starttuq -s " NLK_SUBSYSTEM " >/dev/null\n");
    }
    // The daemons log in on the first request; wait until a command goes
    // through, so that no measurement includes the login.
    for (int tries = 0;; ++tries) {
        Result r = c.run(kFrom, {NLK_HOSTCMD_RUN_PROG, node_name(kTo), "/bin/true"}, 30000);
        if (r.status == 0) break;
        if (tries == 20) {
            std::string logs;
            for (int i = 1; i <= kNodes; ++i)
                logs += node_name(i) + ":\n" + c.sh(i, "tail -n 20 /var/orvex/nodelinkd/*.log").out;
            die("hostcmd_run never succeeded: " + text(r) + "\n" + logs);
        }
        c.sh(kFrom, "sleep 1");
    }
}

// sshd inside the serving node on its own address, a client key on the
// other, each side knowing the other's public key.
void start_sshd(Cluster &c) {
    const std::string dir = kSshDir;
    const std::string to_addr = node_address(kTo, 0);
    // The nodes share the machine's /root: its shell start-up files would
    // run at every ssh login.  Each node gets an empty home of its own, as
    // on a freshly installed node.
    for (int i : {kFrom, kTo}) sh(c, i, "private /root", "mount -t tmpfs -o mode=0700 tmpfs /root");
    sh(c, kTo, "sshd keys and configuration",
       "set -e\numask 077\nmkdir -p " + dir + " /run/sshd\nchmod 755 /run/sshd\n"
       "ssh-keygen -q -t ed25519 -N '' -f " + dir + "/host_key\n"
       "cat > " + dir + "/sshd_config <<EOF\n"
       "ListenAddress " + to_addr + "\nPort 22\nHostKey " + dir + "/host_key\nPidFile " + dir +
       "/sshd.pid\nAuthorizedKeysFile " + dir + "/authorized_keys\n"
       "PermitRootLogin prohibit-password\nPubkeyAuthentication yes\nPasswordAuthentication no\n"
       "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes yes\nUseDNS no\nPrintMotd no\n"
       "PrintLastLog no\nX11Forwarding no\nMaxStartups 100\n"
       "Subsystem sftp /usr/lib/openssh/sftp-server\nEOF\n");
    sh(c, kFrom, "client key",
       "set -e\numask 077\nmkdir -p " + dir + "\nssh-keygen -q -t ed25519 -N '' -f " + dir + "/id\n"
       "cat > " + dir + "/ssh_config <<EOF\n"
       "Host " + node_name(kTo) + "\n  HostName " + to_addr + "\n  User root\n  Port 22\n"
       "  IdentityFile " + dir + "/id\n  IdentitiesOnly yes\n  UserKnownHostsFile " + dir + "/known_hosts\n"
       "  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n  CheckHostIP no\n"
       "  UpdateHostKeys no\n  BatchMode yes\n  LogLevel ERROR\n  ControlMaster no\n  ControlPath none\nEOF\n");
    const std::string client_pub = trim(sh(c, kFrom, "client key", "cat " + dir + "/id.pub").out);
    const std::string host_pub = trim(sh(c, kTo, "host key", "cat " + dir + "/host_key.pub").out);
    sh(c, kTo, "authorized key", "umask 077 && echo '" + client_pub + "' > " + dir + "/authorized_keys");
    sh(c, kFrom, "known host",
       "umask 077 && echo '" + node_name(kTo) + "," + to_addr + " " + host_pub + "' > " + dir + "/known_hosts");
    sh(c, kTo, "start sshd",
       "/usr/sbin/sshd -t -f " + dir + "/sshd_config && /usr/sbin/sshd -f " + dir + "/sshd_config -E " + dir +
           "/sshd.log </dev/null >/dev/null 2>&1");
    // sshd listens once it has written its pid file; the first login shows it.
    for (int tries = 0;; ++tries) {
        Result r = c.sh(kFrom, "ssh -F " + dir + "/ssh_config " + node_name(kTo) + " /bin/true");
        if (r.status == 0) break;
        if (tries == 20)
            die("ssh never succeeded: " + text(r) + "\nsshd log: " + c.sh(kTo, "cat " + dir + "/sshd.log").out);
        c.sh(kFrom, "sleep 0.2");
    }
    sh(c, kFrom, "ssh master connection",
       "ssh -F " + dir + "/ssh_config -o ControlMaster=yes -o ControlPath=" + dir +
           "/mux -o ControlPersist=yes -f -N " + node_name(kTo) + " </dev/null >/dev/null 2>&1");
}

// ---- Measurements ---------------------------------------------------------------

struct Method {
    const char *name;
    std::vector<std::string> argv;
    std::vector<double> ms;
    int node = kFrom;  // where it runs
};

// Runs `runs` of every method in kRounds interleaved blocks, so a burst of
// load on the shared machine spreads over all of them.
void measure_latency(Cluster &c, std::vector<Method> &methods, int runs) {
    for (Method &m : methods) {  // warm caches and connections
        std::vector<std::string> argv = {kProbe, "lat", "3"};
        argv.insert(argv.end(), m.argv.begin(), m.argv.end());
        must(m.node, std::string("warm-up of ") + m.name, c.run(m.node, argv, 120000));
    }
    for (int round = 0; round < kRounds; ++round) {
        const int n = runs / kRounds + (round < runs % kRounds ? 1 : 0);
        if (n == 0) continue;
        for (Method &m : methods) {
            std::vector<std::string> argv = {kProbe, "lat", std::to_string(n)};
            argv.insert(argv.end(), m.argv.begin(), m.argv.end());
            Result r = must(m.node, m.name, c.run(m.node, argv, 600000));
            std::istringstream in(r.out);
            for (double us; in >> us;) m.ms.push_back(us / 1000.0);
        }
    }
}

// kAdapters more objects of ORVEXadapter on the serving node, on a network
// and nodes of their own: its daemon read its configuration at its start,
// and nothing there loads the definition again during the benchmark.
void add_adapters(Cluster &c) {
    for (int node : {kTo})
        sh(c, node, "adapters",
           "for i in $(seq " + std::to_string(kAdapters) + "); do printf 'ORVEXadapter:\\n\\ttype = ether\\n"
           "\\tnetwork = bench_net\\n\\tnodename = bench%d\\n\\tip_label = bench_label_%d\\n"
           "\\tfunction = boot\\n\\tidentifier = 203.0.113.%d\\n\\tnetmask = 255.255.255.0\\n\\n' "
           "$i $i $((i % 250 + 1)); done > /root/adapters.stanza && vyradd /root/adapters.stanza && "
           "[ $(vyrget ORVEXadapter | grep -c '^ORVEXadapter:') -eq " + std::to_string(kAdapters + kNodes) +
               " ] && "
               // The remote shell runs vyrget as nobody with the product's group.
               "(grep -q '^" NLK_ORVEX_GROUP ":' /etc/group || echo '" NLK_ORVEX_GROUP ":x:4242:' >> /etc/group)");
}

// Event definitions on node2 for the event lister through gvyrd.
void add_events(Cluster &c) {
    sh(c, kTo, "events",
       "for i in $(seq " + std::to_string(kEvents) + "); do printf 'ORVEXevent:\\n\\tname = bench_event%d\\n"
       "\\tdesc = \"event number %d\"\\n\\tcmd = /srv/ev/script%d\\n\\n' $i $i $i; done "
       "> /root/events.stanza && vyradd /root/events.stanza");
}

struct Copy {
    const char *name;
    std::vector<double> mbps;
};

std::string source_sum;

void check_copy(Cluster &c, const char *what) {
    const std::string sum = trim(sh(c, kTo, "checksum", std::string("'") + kProbe + "' sum " + kCopy).out);
    if (sum != source_sum) die(std::string(what) + ": the copy differs from the source: " + sum + " / " + source_sum);
    sh(c, kTo, "remove the copy", std::string("rm -f ") + kCopy);
}

double seconds_of_run(const Result &r) { return std::atof(trim(r.out).c_str()) / 1e6; }

void measure_copies(Cluster &c, std::vector<Copy> &copies, long long bytes, int times) {
    const double mb = static_cast<double>(bytes) / 1e6;
    const std::string dest = node_name(kTo) + ":" + kCopy;
    const std::string cfg = std::string(kSshDir) + "/ssh_config";
    for (int k = 0; k < times; ++k) {
        // file_transfer
        Result r = must(kFrom, "file_transfer",
                        c.run(kFrom, {kProbe, "lat", "1", NLK_FILE_TRANSFER_PROG, kSource, dest}, 600000));
        check_copy(c, "file_transfer");
        copies[0].mbps.push_back(mb / seconds_of_run(r));
        // scp, over a connection of its own
        r = must(kFrom, "scp", c.run(kFrom, {kProbe, "lat", "1", "scp", "-q", "-F", cfg, kSource, dest}, 600000));
        check_copy(c, "scp");
        copies[1].mbps.push_back(mb / seconds_of_run(r));
        // raw TCP: the receiver waits in the background on the serving node
        const std::string port = std::to_string(kRawPort);
        sh(c, kTo, "raw receiver",
           std::string("'") + kProbe + "' recv " + node_address(kTo, 0) + " " + port + " " + kCopy +
               " >/root/raw.out 2>&1 </dev/null &");
        r = must(kFrom, "raw sender", c.run(kFrom, {kProbe, "send", node_address(kTo, 0), port, kSource}, 600000));
        // The receiver has answered before the sender ends; let it exit.
        for (int i = 0; i < 50; ++i) {
            if (c.sh(kTo, "test -s /root/raw.out").status == 0) break;
            c.sh(kTo, "sleep 0.1");
        }
        check_copy(c, "raw TCP");
        long long sent = 0, us = 0;
        if (std::sscanf(r.out.c_str(), "%lld %lld", &sent, &us) != 2 || sent != bytes || us <= 0)
            die("raw sender: " + text(r));
        copies[2].mbps.push_back(mb / (static_cast<double>(us) / 1e6));
    }
}

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--hold") {
            o.hold = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        int v = std::atoi(argv[++i]);
        if (v <= 0) return false;
        if (a == "--runs")
            o.runs = v;
        else if (a == "--mb")
            o.mb = v;
        else if (a == "--copies")
            o.copies = v;
        else
            return false;
    }
    return true;
}


}  // namespace

int main(int argc, char **argv) {
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr, "usage: remote_bench [--runs N] [--mb MB] [--copies K] [--hold]\n");
        return 2;
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "remote_bench: needs root (the simulated cluster)\n");
        return 77;
    }
    bench_cluster::require("remote_bench", {{"/usr/sbin/sshd", "openssh-server"},
                                            {"/usr/bin/ssh", "openssh-client"},
                                            {"/usr/bin/scp", "openssh-client"},
                                            {"/usr/bin/ssh-keygen", "openssh-client"}});
    const std::string stage = clustersim_test::staged_tree();
    if (stage.empty()) die("installing into <build>/stage failed");
    clustersim::Options o;
    o.nodes = kNodes;
    o.stage = stage;
    Cluster c(o);
    if (!c.ok()) die("cluster: " + c.error());
    g_cluster = &c;

    start_daemons(c);
    start_sshd(c);
    if (opt.hold) {
        // The nodes stay up for a look from outside (clustersim run --state
        // DIR node1 -- ...); a line on standard input ends the benchmark.
        // The state lies in the benchmark's own scratch, which root reaches
        // from outside through the benchmark's root directory.
        std::printf("cluster up, state /proc/%d/root%s; press return to go on\n", static_cast<int>(getpid()),
                    c.state_dir().c_str());
        std::fflush(stdout);
        std::getchar();
    }

    const std::string cfg = std::string(kSshDir) + "/ssh_config";
    const std::string to = node_name(kTo);
    std::vector<Method> lat = {
        {"hostcmd_run", {NLK_HOSTCMD_RUN_PROG, to, "/bin/true"}, {}},
        {"ssh, master connection", {"ssh", "-F", cfg, "-o", std::string("ControlPath=") + kSshDir + "/mux", to, "/bin/true"}, {}},
        {"ssh, new connection", {"ssh", "-F", cfg, to, "/bin/true"}, {}},
    };
    measure_latency(c, lat, opt.runs);

    add_adapters(c);
    std::vector<Method> reads = {
        {"gvyr_fetch", {CL_GVYR_FETCH_PROG, "-n", to, "ORVEXadapter"}, {}},
        {"hostcmd_run vyrget", {NLK_HOSTCMD_RUN_PROG, to, "VYRDIR=" CL_DEFAULT_VYRDIR, NLK_VYRGET_PROG, "ORVEXadapter"}, {}},
        {"local vyrget on node2", {NLK_VYRGET_PROG, "ORVEXadapter"}, {}, kTo},
    };
    measure_latency(c, reads, opt.runs);

    add_events(c);
    std::vector<Method> lists = {
        {"trigger_show -i node2 -c", {CL_TRIGGER_SHOW_PROG, "-i", to, "-c"}, {}},
        {"hostcmd_run trigger_show", {NLK_HOSTCMD_RUN_PROG, to, "VYRDIR=" CL_DEFAULT_VYRDIR, CL_TRIGGER_SHOW_PROG, "-c"}, {}},
        {"local trigger_show on node2", {CL_TRIGGER_SHOW_PROG, "-c"}, {}, kTo},
    };
    measure_latency(c, lists, opt.runs);

    const long long bytes = opt.mb * 1000 * 1000;
    kCopy = trim(sh(c, kTo, "copy folder", "mktemp -d /tmp/bench.XXXXXX").out) + "/bench-copy.dat";
    sh(c, kFrom, "source file", std::string("'") + kProbe + "' fill " + kSource + " " + std::to_string(bytes), 600000);
    source_sum = trim(sh(c, kFrom, "checksum", std::string("'") + kProbe + "' sum " + kSource, 600000).out);
    std::vector<Copy> copies = {{"file_transfer", {}}, {"scp", {}}, {"raw TCP", {}}};
    measure_copies(c, copies, bytes, opt.copies);

    std::printf("remote command, %d runs each, node1 -> node2, messages signed (md5_aes)\n", opt.runs);
    std::printf("  %-24s %9s %9s %9s\n", "", "median ms", "p10 ms", "p90 ms");
    for (const Method &m : lat)
        std::printf("  %-24s %9.2f %9.2f %9.2f\n", m.name, median(m.ms), percentile(m.ms, 0.1),
                    percentile(m.ms, 0.9));
    const double h = median(lat[0].ms), master = median(lat[1].ms), fresh = median(lat[2].ms);
    benchverdict::line(h <= kGoalLatencyMs, "hostcmd_run median %.2f ms (goal <= %.1f ms)", h, kGoalLatencyMs);
    benchverdict::line(master / h >= kGoalVsMaster, "ssh master / hostcmd_run = %.1fx (goal >= %.0fx)", master / h,
                       kGoalVsMaster);
    benchverdict::line(fresh / h >= kGoalVsNewSsh, "ssh new / hostcmd_run = %.1fx (goal >= %.0fx)", fresh / h,
                       kGoalVsNewSsh);

    std::printf("class read of %d + %d objects of ORVEXadapter, %d runs each, node1 <- node2\n", kAdapters,
                kNodes, opt.runs);
    std::printf("  %-24s %9s %9s %9s\n", "", "median ms", "p10 ms", "p90 ms");
    for (const Method &m : reads)
        std::printf("  %-24s %9.2f %9.2f %9.2f\n", m.name, median(m.ms), percentile(m.ms, 0.1),
                    percentile(m.ms, 0.9));
    const double fetch = median(reads[0].ms), remote = median(reads[1].ms), local = median(reads[2].ms);
    benchverdict::line(fetch / remote <= kGoalFetchVsRemoteVyrget, "gvyr_fetch / hostcmd_run vyrget = %.2fx (goal <= %.1fx)",
                       fetch / remote, kGoalFetchVsRemoteVyrget);
    std::printf("  gvyr_fetch / local vyrget       = %.1fx\n", fetch / local);

    std::printf("event listing of %d events, %d runs each, node1 <- node2\n", kEvents, opt.runs);
    std::printf("  %-28s %9s %9s %9s\n", "", "median ms", "p10 ms", "p90 ms");
    for (const Method &m : lists)
        std::printf("  %-28s %9.2f %9.2f %9.2f\n", m.name, median(m.ms), percentile(m.ms, 0.1),
                    percentile(m.ms, 0.9));
    benchverdict::line(median(lists[0].ms) <= kGoalEventListMs, "trigger_show -i median %.2f ms (goal <= %.0f ms)",
                       median(lists[0].ms), kGoalEventListMs);

    std::printf("file copy of %lld MB, %d times each, node1:/root -> node2:%s\n", opt.mb, opt.copies, kCopy.c_str());
    std::printf("  %-24s %9s %9s %9s\n", "", "median MB/s", "min", "max");
    for (const Copy &cp : copies)
        std::printf("  %-24s %9.0f %9.0f %9.0f\n", cp.name, median(cp.mbps),
                    *std::min_element(cp.mbps.begin(), cp.mbps.end()),
                    *std::max_element(cp.mbps.begin(), cp.mbps.end()));
    const double ft = median(copies[0].mbps), scp = median(copies[1].mbps), raw = median(copies[2].mbps);
    benchverdict::line(ft / scp >= kGoalVsScp, "file_transfer / scp = %.2fx (goal >= %.1fx)", ft / scp, kGoalVsScp);
    benchverdict::line(ft / raw >= kGoalVsRaw, "file_transfer / raw TCP = %.2fx (goal >= %.1fx)", ft / raw, kGoalVsRaw);
    std::fflush(stdout);

    if (!c.down()) die("cluster: " + c.error());
    return 0;
}
