// filecoll_bench [rounds]
//
// File-collection propagation in a simulated eight-node cluster, side by
// side with rsync over ssh.  Node 1 holds a collection of 1,000 files of
// 4 KiB and 10 files of 10 MiB (random data, nothing a compressor could
// shrink) under /var/fcbench; every node defines the same collection, as
// the receivers require.  Per round (default 3), each timed inside node 1:
//
//   full push     `manifest_push -m fcb`: every file to the 7 other nodes
//                 through the daemons;
//   full rsync    `rsync -a -e ssh /var/fcbench/ nodeN:/var/fcrsync/` for
//                 N = 2..8 one after another, every target emptied first;
//   one changed   one small file rewritten, then `manifest_push -a`
//                 (only the changed file goes) and the same rsync loop
//                 (each target already holds the rest);
//   nothing       `manifest_push -a` once more, nothing changed: what an
//                 automatic run costs before any file is sent.
//
// sshd runs inside nodes 2..8 on their own addresses with host keys made at
// the start, node 1 logs in with a client key; nothing leaves the
// simulator's namespaces.  At the end a big and a small file on node 8 are
// checked against node 1's, by both ways.  Prints the medians and ratios;
// exits 0 whether or not a goal is met, 1 when a run fails, 77 without root.
//
// Goals: the full push faster than the rsync loop; the -a run with one
// changed file >= 10x faster than the rsync loop and under 0.2 s.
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

constexpr int kNodes = 8;
constexpr int kSmallFiles = 1000, kSmallBytes = 4096;
constexpr int kBigFiles = 10, kBigBytes = 10 << 20;
constexpr double kGoalFull = 1.0;     // push / rsync
constexpr double kGoalChanged = 0.1;  // push -a / rsync
constexpr double kGoalChangedMs = 200.0;

const std::string kProbe = NETQUERY_PROBE_BIN;
const std::string kSource = "/var/fcbench";
const std::string kTarget = "/var/fcrsync";
const std::string kSsh = "/var/bench-ssh";
const std::string kAdmin = CL_UTILITIES_DIR "/manifest_admin";

// The collection's files on a node: random contents on node 1, one byte
// elsewhere (a receiver's collection needs its members to exist).
std::string make_files(bool source) {
    auto loop = [&](const char *dir, int count, int bytes) {
        const std::string fill = source ? "head -c " + std::to_string(bytes) + " /dev/urandom" : "printf x";
        return "mkdir -p " + kSource + "/" + dir + " && for i in $(seq -w 1 " + std::to_string(count) + "); do " +
               fill + " > " + kSource + "/" + dir + "/f$i; done";
    };
    return loop("s", kSmallFiles, kSmallBytes) + " && " + loop("b", kBigFiles, kBigBytes);
}

void set_up_collection() {
    for (int i = 1; i <= kNodes; ++i)
        sh(i, "collection",
           "mkdir -p /var/orvex/log && " + make_files(i == 1) + " && " + kAdmin +
               " -o coll -a fcb xBench yes yes && " + kAdmin + " -o file -a fcb $(find " + kSource +
               " -type f | sort) >/dev/null",
           600000);
}

// sshd inside nodes 2..kNodes on their own addresses, node 1's client key
// authorised there and their host keys known on node 1.
void start_sshd() {
    sh(1, "client key",
       "set -e\numask 077\nmkdir -p " + kSsh + "\nssh-keygen -q -t ed25519 -N '' -f " + kSsh + "/id\n"
       "cat > " + kSsh + "/ssh_config <<EOF\nHost node*\n  User root\n  Port 22\n  IdentityFile " + kSsh +
       "/id\n  IdentitiesOnly yes\n  UserKnownHostsFile " + kSsh + "/known_hosts\n  GlobalKnownHostsFile /dev/null\n"
       "  StrictHostKeyChecking yes\n  CheckHostIP no\n  UpdateHostKeys no\n  BatchMode yes\n  LogLevel ERROR\n"
       "  ControlMaster no\n  ControlPath none\nEOF\n");
    const std::string client_pub = sh(1, "client key", "cat " + kSsh + "/id.pub").out;
    std::string known;
    for (int n = 2; n <= kNodes; ++n) {
        sh(n, "sshd",
           "set -e\numask 077\nmkdir -p " + kSsh + " /run/sshd\nchmod 755 /run/sshd\n"
           "ssh-keygen -q -t ed25519 -N '' -f " + kSsh + "/host_key\nprintf '%s' '" + client_pub + "' > " + kSsh +
           "/authorized_keys\ncat > " + kSsh + "/sshd_config <<EOF\nListenAddress " + node_address(n, 0) +
           "\nPort 22\nHostKey " + kSsh + "/host_key\nPidFile " + kSsh + "/sshd.pid\nAuthorizedKeysFile " + kSsh +
           "/authorized_keys\nPermitRootLogin prohibit-password\nPubkeyAuthentication yes\n"
           "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes yes\nUseDNS no\n"
           "PrintMotd no\nPrintLastLog no\nX11Forwarding no\nMaxStartups 100\nEOF\n"
           "/usr/sbin/sshd -t -f " + kSsh + "/sshd_config\n/usr/sbin/sshd -f " + kSsh + "/sshd_config -E " + kSsh +
           "/sshd.log </dev/null >/dev/null 2>&1\n");
        known += node_name(n) + "," + node_address(n, 0) + " " + sh(n, "host key", "cat " + kSsh + "/host_key.pub").out;
    }
    sh(1, "known hosts", "umask 077 && printf '%s' '" + known + "' > " + kSsh + "/known_hosts");
    for (int n = 2; n <= kNodes; ++n)
        sh(1, "first login to " + node_name(n),
           "for i in $(seq 50); do ssh -F " + kSsh + "/ssh_config " + node_name(n) +
               " /bin/true && exit 0; sleep 0.2; done; exit 1");
}

// netquery_probe's words for one timed run of the rsync loop.
std::string rsync_loop() {
    std::string s;
    for (int n = 2; n <= kNodes; ++n)
        s += std::string(n > 2 ? " :::" : "") + " /usr/bin/rsync -a -e 'ssh -F " + kSsh + "/ssh_config' " + kSource +
             "/ " + node_name(n) + ":" + kTarget + "/";
    return s;
}

double timed(const std::string &what, const std::string &words) {
    std::vector<double> ms = nodebench::millis(sh(1, what, kProbe + " time 1 0 " + words, 600000));
    if (ms.size() != 1) nodebench::die(what + ": no time");
    return ms[0];
}

void empty_targets() {
    for (int n = 2; n <= kNodes; ++n) sh(n, "empty the rsync target", "rm -rf " + kTarget);
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = nodebench::count_arg(argc, argv, 3, "filecoll_bench [rounds]");
    nodebench::bring_up("filecoll_bench", "fcb", kNodes);
    set_up_collection();
    start_sshd();

    const std::string push = CL_MANIFEST_PUSH_PROG;
    const std::string clear_log = "rm -f " CL_CLUTILS_DEFAULT_LOG;
    // Warm-up: both ways once, so caches and the recorded times are there.
    sh(1, "warm-up push", push + " -m fcb >/dev/null", 600000);
    timed("warm-up rsync", rsync_loop());

    std::vector<double> full_push, full_rsync, changed_push, changed_rsync, unchanged_push;
    for (int r = 0; r < rounds; ++r) {
        sh(1, "log", clear_log);
        full_push.push_back(timed("full push", push + " -m fcb"));
        empty_targets();
        full_rsync.push_back(timed("full rsync", rsync_loop()));
        sh(1, "change a file", "printf 'round %d\\n' " + std::to_string(r) + " > " + kSource + "/s/f0500");
        changed_push.push_back(timed("push -a", push + " -a"));
        changed_rsync.push_back(timed("rsync, one changed", rsync_loop()));
        unchanged_push.push_back(timed("push -a, nothing changed", push + " -a"));
    }
    for (const char *f : {"/b/f01", "/s/f0500"}) {
        const std::string want = sh(1, "checksum", "md5sum < " + kSource + f).out;
        if (sh(kNodes, "checksum", "md5sum < " + kSource + f).out != want ||
            sh(kNodes, "checksum", "md5sum < " + kTarget + f).out != want)
            nodebench::die(std::string("node8's copy of ") + f + " differs from node1's");
    }
    nodebench::down();

    const double fp = benchrun::median(full_push), fr = benchrun::median(full_rsync);
    const double cp = benchrun::median(changed_push), cr = benchrun::median(changed_rsync);
    const double up = benchrun::median(unchanged_push);
    std::printf("filecoll_bench: %d rounds, 7 receivers, %d x %d B + %d x %d MiB, medians (ms)\n", rounds, kSmallFiles,
                kSmallBytes, kBigFiles, kBigBytes >> 20);
    std::printf("  %-36s %10.1f\n  %-36s %10.1f\n  %-36s %10.1f\n  %-36s %10.1f\n  %-36s %10.1f\n",
                "manifest_push -m (full)", fp, "rsync loop (full)", fr, "manifest_push -a (one changed)", cp,
                "rsync loop (one changed)", cr, "manifest_push -a (nothing changed)", up);
    std::printf("goals\n");
    nodebench::report("full: push / rsync", fp / fr, kGoalFull, "x");
    nodebench::report("one changed: push -a / rsync", cp / cr, kGoalChanged, "x");
    nodebench::report("one changed: push -a", cp, kGoalChangedMs, "ms");
    return 0;
}
