// filecoll_bench [--rounds R] [--nodes N] [--files F[,F...]]
//
// File-collection propagation in a simulated cluster (default 8 nodes),
// side by side with rsync over ssh.  Node 1 holds a collection of 1,000
// files of 4 KiB and 10 files of 10 MiB (random data, nothing a compressor
// could shrink) under /var/fcbench; every node defines the same collection,
// as the receivers require.  Per round (default 3), each timed inside node 1:
//
//   full push     `manifest_push -m fcb`: every file to the other nodes
//                 through the daemons;
//   full rsync    `rsync -a -e ssh /var/fcbench/ nodeN:/var/fcrsync/` to
//                 every other node at once, through one ssh master
//                 connection per node (as the push has one daemon
//                 connection per node), every target emptied first;
//   one changed   one small file rewritten, then `manifest_push -a`
//                 (only the changed file goes) and the same rsync run
//                 (each target already holds the rest);
//   nothing       `manifest_push -a` once more, nothing changed: what an
//                 automatic run costs before any file is sent.
//
// Then, for each count F of --files (default 1000), a collection of F files
// of 4 KiB alone: its full push and the same rsync run, each figure printed
// as it is measured with its time per file, so that a push that grows
// faster than its files shows at once.
//
// sshd runs inside the other nodes on their own addresses with host keys
// made at the start, node 1 logs in with a client key; nothing leaves the
// simulator's namespaces.  At the end a big and a small file on the last
// node are checked against node 1's, by both ways.  Prints the medians and
// ratios; exits 0 whether or not a goal is met, 1 when a run fails, 2 on a
// bad argument, 77 without root or when sshd, ssh or rsync is missing (named
// before any cluster is brought up).
//
// Goals: the full push faster than the rsync run; the -a run with one
// changed file >= 10x faster than the rsync run and under 0.2 s; from the
// smallest to the largest count the push's time per file within 1.3x.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_run.h"
#include "cluster_paths.h"
#include "node_bench.h"

namespace {

using clustersim::node_address;
using clustersim::node_name;
using nodebench::sh;

int g_nodes = 8;
constexpr int kSmallFiles = 1000, kSmallBytes = 4096;
constexpr int kBigFiles = 10, kBigBytes = 10 << 20;
constexpr double kGoalFull = 1.0;     // push / rsync
constexpr double kGoalChanged = 0.1;  // push -a / rsync
constexpr double kGoalChangedMs = 200.0;
constexpr double kGoalPerFile = 1.3;  // largest count's time per file / smallest's

const std::string kProbe = NETQUERY_PROBE_BIN;
const std::string kSource = "/var/fcbench";
const std::string kScale = "/var/fcscale";
const std::string kTarget = "/var/fcrsync";
const std::string kSsh = "/var/bench-ssh";
const std::string kAdmin = CL_UTILITIES_DIR "/manifest_admin";

// `count` files of `bytes` random bytes in `dir`, by one process: the
// shell loop of a fork a file took minutes for thousands of files.
std::string fill(const std::string &dir, int count, int bytes) {
    return "mkdir -p " + dir + " && head -c " + std::to_string(static_cast<long long>(count) * bytes) +
           " /dev/urandom | split -b " + std::to_string(bytes) + " -a 5 -d - " + dir + "/f";
}

// The collection `name` of every file under `dir`, defined on every node.
void define_collection(const std::string &name, const std::string &dir) {
    for (int i = 1; i <= g_nodes; ++i)
        sh(i, "collection " + name,
           kAdmin + " -o coll -a " + name + " x" + name + " yes yes && find " + dir +
               " -type f | sort | xargs " + kAdmin + " -o file -a " + name + " >/dev/null",
           600000);
}

void set_up_collection() {
    for (int i = 1; i <= g_nodes; ++i)
        sh(i, "collection files",
           "mkdir -p /var/orvex/log && " + fill(kSource + "/s", kSmallFiles, kSmallBytes) + " && " +
               fill(kSource + "/b", kBigFiles, kBigBytes),
           600000);
    define_collection("fcb", kSource);
}

// sshd inside nodes 2..g_nodes on their own addresses, node 1's client key
// authorised there and their host keys known on node 1; node 1 keeps one
// master connection to each.
void start_sshd() {
    sh(1, "client key",
       "set -e\numask 077\nmkdir -p " + kSsh + "\nssh-keygen -q -t ed25519 -N '' -f " + kSsh + "/id\n"
       "cat > " + kSsh + "/ssh_config <<EOF\nHost node*\n  User root\n  Port 22\n  IdentityFile " + kSsh +
       "/id\n  IdentitiesOnly yes\n  UserKnownHostsFile " + kSsh + "/known_hosts\n  GlobalKnownHostsFile /dev/null\n"
       "  StrictHostKeyChecking yes\n  CheckHostIP no\n  UpdateHostKeys no\n  BatchMode yes\n  LogLevel ERROR\n"
       "  ControlMaster auto\n  ControlPersist yes\n  ControlPath " + kSsh + "/cm-%n\nEOF\n");
    const std::string client_pub = sh(1, "client key", "cat " + kSsh + "/id.pub").out;
    std::string known;
    for (int n = 2; n <= g_nodes; ++n) {
        sh(n, "sshd",
           "set -e\numask 077\nmkdir -p " + kSsh + " /run/sshd\nchmod 755 /run/sshd\n"
           "ssh-keygen -q -t ed25519 -N '' -f " + kSsh + "/host_key\nprintf '%s' '" + client_pub + "' > " + kSsh +
           "/authorized_keys\ncat > " + kSsh + "/sshd_config <<EOF\nListenAddress " + node_address(n, 0) +
           "\nPort 22\nHostKey " + kSsh + "/host_key\nPidFile " + kSsh + "/sshd.pid\nAuthorizedKeysFile " + kSsh +
           "/authorized_keys\nPermitRootLogin prohibit-password\nPubkeyAuthentication yes\n"
           "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes yes\nUseDNS no\n"
           "PrintMotd no\nPrintLastLog no\nX11Forwarding no\nMaxStartups 100\nMaxSessions 100\nEOF\n"
           "/usr/sbin/sshd -t -f " + kSsh + "/sshd_config\n/usr/sbin/sshd -f " + kSsh + "/sshd_config -E " + kSsh +
           "/sshd.log </dev/null >/dev/null 2>&1\n");
        known += node_name(n) + "," + node_address(n, 0) + " " + sh(n, "host key", "cat " + kSsh + "/host_key.pub").out;
    }
    sh(1, "known hosts", "umask 077 && printf '%s' '" + known + "' > " + kSsh + "/known_hosts");
    // The first login leaves the node's master connection running.
    for (int n = 2; n <= g_nodes; ++n)
        sh(1, "first login to " + node_name(n),
           "for i in $(seq 50); do ssh -F " + kSsh + "/ssh_config " + node_name(n) +
               " /bin/true </dev/null >/dev/null 2>&1 && exit 0; sleep 0.2; done; exit 1");
    // One rsync a node, all at once; fails when any fails.
    std::string script = "pids=\"\"\nfor n in";
    for (int n = 2; n <= g_nodes; ++n) script += " " + node_name(n);
    script += "; do\n  /usr/bin/rsync -a -e 'ssh -F " + kSsh +
              "/ssh_config' \"$1\"/ $n:\"$2\"/ &\n  pids=\"$pids $!\"\ndone\nrc=0\n"
              "for p in $pids; do wait $p || rc=1; done\nexit $rc\n";
    sh(1, "rsync script", "cat > " + kSsh + "/rsync_all <<'EOF'\n" + script + "EOF\n");
}

// The master connections end with the benchmark (failures do not matter).
void stop_masters() {
    for (int n = 2; n <= g_nodes; ++n)
        nodebench::g_cluster->sh(1, "ssh -F " + kSsh + "/ssh_config -O exit " + node_name(n) + " 2>/dev/null");
}

// netquery_probe's words for one timed run of rsync to every node.
std::string rsync_all(const std::string &from) { return "/bin/sh " + kSsh + "/rsync_all " + from + " " + kTarget; }

double timed(const std::string &what, const std::string &words) {
    std::vector<double> ms = nodebench::millis(sh(1, what, kProbe + " time 1 0 " + words, 1800000));
    if (ms.size() != 1) nodebench::die(what + ": no time");
    return ms[0];
}

void empty_targets() {
    for (int n = 2; n <= g_nodes; ++n) sh(n, "empty the rsync target", "rm -rf " + kTarget);
}

// The counts of "1000,2000,...", each above 0.
std::vector<int> counts_of(const char *text) {
    std::vector<int> out;
    for (const char *p = text; *p != '\0';) {
        char *end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v <= 0 || v > 100000 || (*end != ',' && *end != '\0')) return {};
        out.push_back(static_cast<int>(v));
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "Usage: filecoll_bench [--rounds R] [--nodes N] [--files F[,F...]]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 3;
    std::vector<int> sizes = {kSmallFiles};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) usage();
        if (a == "--rounds") rounds = std::atoi(argv[++i]);
        else if (a == "--nodes") g_nodes = std::atoi(argv[++i]);
        else if (a == "--files") sizes = counts_of(argv[++i]);
        else usage();
    }
    if (rounds <= 0 || g_nodes < 2 || g_nodes > 8 || sizes.empty()) usage();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    bench_cluster::require("filecoll_bench", {{"/usr/sbin/sshd", "openssh-server"},
                                              {"/usr/bin/ssh", "openssh-client"},
                                              {"/usr/bin/ssh-keygen", "openssh-client"},
                                              {"/usr/bin/rsync", "rsync"}});
    nodebench::bring_up("filecoll_bench", "fcb", g_nodes);
    set_up_collection();
    start_sshd();

    const std::string push = CL_MANIFEST_PUSH_PROG;
    const std::string clear_log = "rm -f " CL_CLUTILS_DEFAULT_LOG;
    // Warm-up: both ways once, so caches and the recorded times are there.
    sh(1, "warm-up push", push + " -m fcb >/dev/null", 1800000);
    timed("warm-up rsync", rsync_all(kSource));

    std::printf("filecoll_bench: %d rounds, %d receivers, %d x %d B + %d x %d MiB (ms)\n", rounds, g_nodes - 1,
                kSmallFiles, kSmallBytes, kBigFiles, kBigBytes >> 20);
    std::vector<double> full_push, full_rsync, changed_push, changed_rsync, unchanged_push;
    for (int r = 0; r < rounds; ++r) {
        sh(1, "log", clear_log);
        full_push.push_back(timed("full push", push + " -m fcb"));
        empty_targets();
        full_rsync.push_back(timed("full rsync", rsync_all(kSource)));
        sh(1, "change a file", "printf 'round %d\\n' " + std::to_string(r) + " > " + kSource + "/s/f00500");
        changed_push.push_back(timed("push -a", push + " -a"));
        changed_rsync.push_back(timed("rsync, one changed", rsync_all(kSource)));
        unchanged_push.push_back(timed("push -a, nothing changed", push + " -a"));
        std::printf("  round %d: full push %.1f, full rsync %.1f, push -a one changed %.1f, rsync one changed %.1f, "
                    "push -a nothing changed %.1f\n",
                    r + 1, full_push.back(), full_rsync.back(), changed_push.back(), changed_rsync.back(),
                    unchanged_push.back());
    }
    for (const char *f : {"/b/f00001", "/s/f00500"}) {
        const std::string want = sh(1, "checksum", "md5sum < " + kSource + f).out;
        if (sh(g_nodes, "checksum", "md5sum < " + kSource + f).out != want ||
            sh(g_nodes, "checksum", "md5sum < " + kTarget + f).out != want)
            nodebench::die(node_name(g_nodes) + "'s copy of " + f + " differs from node1's");
    }

    const double fp = benchrun::median(full_push), fr = benchrun::median(full_rsync);
    const double cp = benchrun::median(changed_push), cr = benchrun::median(changed_rsync);
    const double up = benchrun::median(unchanged_push);
    std::printf("medians (ms)\n");
    std::printf("  %-36s %10.1f\n  %-36s %10.1f\n  %-36s %10.1f\n  %-36s %10.1f\n  %-36s %10.1f\n",
                "manifest_push -m (full)", fp, "rsync to every node (full)", fr, "manifest_push -a (one changed)", cp,
                "rsync to every node (one changed)", cr, "manifest_push -a (nothing changed)", up);
    nodebench::report("full: push / rsync", fp / fr, kGoalFull, "x");
    nodebench::report("one changed: push -a / rsync", cp / cr, kGoalChanged, "x");
    nodebench::report("one changed: push -a", cp, kGoalChangedMs, "ms");

    // The push's time per file as the collection grows.
    std::printf("collections of 4 KiB files to %d receivers, one full push and one rsync run each\n", g_nodes - 1);
    std::printf("  %8s %12s %14s %12s %14s %8s\n", "files", "push ms", "push us/file", "rsync ms", "rsync us/file",
                "ratio");
    double first = 0, last = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const int n = sizes[k];
        const std::string name = "fcs" + std::to_string(n), dir = kScale + "/" + std::to_string(n);
        for (int i = 1; i <= g_nodes; ++i) sh(i, "files of " + name, fill(dir, n, kSmallBytes), 600000);
        define_collection(name, dir);
        sh(1, "log", clear_log);
        const double p = timed("push of " + name, push + " -m " + name);
        empty_targets();
        const double r = timed("rsync of " + name, rsync_all(dir));
        const double per = p * 1000.0 / n;
        if (k == 0) first = per;
        last = per;
        std::printf("  %8d %12.1f %14.1f %12.1f %14.1f %8.2f\n", n, p, per, r, r * 1000.0 / n, p / r);
        for (int i = 1; i <= g_nodes; ++i) sh(i, "remove " + name, "rm -rf " + dir);
    }
    if (sizes.size() > 1)
        nodebench::report("push per file: largest / smallest count", last / first, kGoalPerFile, "x");
    else
        benchverdict::not_judged("push per file: largest / smallest count, goal %.1fx (one count measured, %d files; "
                                 "--files with two or more counts judges it)",
                                 kGoalPerFile, sizes.front());
    stop_masters();
    nodebench::down();
    return 0;
}
