// mondra_bench [--runs N] [--nodes C[,C...]]
//
// A whole verification of a simulated cluster of C nodes (default 8) on two
// networks (the verification fixture's definition, daemons with signed
// messages and stand-ins), side by side in one run, N runs each (default
// 20), each run's figures printed as they are measured, then the medians:
//
//   (1) mondra    `mondra` on node1 with the default selection, wall time
//                 from its start to its exit (measured on node1), split at
//                 its messages into start and definition (up to 39),
//                 collection (up to 7841), checks (up to the last 7845) and
//                 summary (to the exit);
//   (2) floor     the command collectors that this run's request names, in
//                 the same order, each file collector and each operating-
//                 system class file the run copies opened by the shell
//                 itself (the daemons read them in process: no program
//                 start for them here either), and no command whose program
//                 is missing (the daemons start none for it), run by one
//                 /bin/sh per node on every node at once, timed as (1) is,
//                 by the nodes' clock: each node's shell is started through
//                 the simulator first and waits at a shared gate; the time
//                 runs from the gate's opening to the last node's end, so
//                 the simulator's start of the shells is not in it;
//   (3) fan-out   `hostcmd_run <node> /bin/true` from node1 to every node
//                 at once (measured on node1), for scale;
//   (4) discovery `mondra -v` on node1 (every node's interfaces and
//                 disk-heartbeat devices into the harvest file), wall time
//                 measured on node1.
//
// With several counts C, one cluster after another; then the collection's
// growth: its median on the largest count against the smallest, beside the
// growth of the floor (2), the nodes' own work on the shared cores, which
// bounds it.  The test command runs --nodes 2,8.
//
// The floor leaves out the daemons and their connections, the request and
// answer messages and their signing, the bytes of the files (opened, not
// read), the definition's load and the checks, and the function collectors
// of the request (a program start per node and the class reads it makes):
// the run prints how many there are and names each.  It bounds the verification
// only while the nodes' shells, released at once, do not contend for the
// cores more than the verification's collectors do: the ratio's verdict
// gives the load average with it, and a floor that took longer than the
// verification is printed as such and not judged.
//
// Goal, for a whole verification once every row is built: (1) under 2 s
// and within 1.5x of (2); the collection on 8 nodes within 1.5x of its
// time on 2.  The figures cover the rows built so far.  Each goal's verdict
// is a line of its own (bench/include/bench_verdict.h).
//
// The benchmark's files inside the nodes are in root's home ("/root", the
// node's own, 0700), not in the node's "/tmp", which every user may write.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../include/bench_verdict.h"
#include "active_resources_bench.h"
#include "cluster_paths.h"
#include "clustersim.h"
#include "mondra_checks.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "scratch_dir.h"
#include "stage.h"
#include "standins.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

int g_nodes = 8;
constexpr double kGoalSeconds = 2.0;
constexpr double kGoalRatio = 1.5;
constexpr double kGoalGrowth = 1.5;  // collection: largest count / smallest

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "mondra_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string text(const Result &r) { return "status " + std::to_string(r.status) + " out " + r.out + " err " + r.err; }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void set_up(Cluster &c) {
    Result k = c.sh(1, std::string(MONDRA_NODE_CLIENT_BIN) + " key-generate /root/key0 && base64 -w0 /root/key0");
    if (k.status != 0) die("key: " + text(k));
    std::string peers;
    for (int net = 0; net < 2; ++net)
        for (int i = 1; i <= g_nodes; ++i) peers += node_address(i, net) + "\\n";
    std::string standins;
    for (const standins::Standin &s : standins::table())
        standins += "mkdir -p $(dirname " + std::string(s.path) + ") && cp '" + standins::script_dir() + "/" +
                    s.script + "' " + s.path + " && chmod 755 " + s.path + " && ";
    for (int i = 1; i <= g_nodes; ++i) {
        Result r = c.sh(i, "cat > /root/cluster.stanza <<'EOF'\n" +
                               clustersim_test::verification_definition("bench", i, g_nodes, "md5_aes") +
                               "EOF\nvyradd /root/cluster.stanza >/dev/null && : > " CL_PILOTD_PATH " && printf '" +
                               peers + "' > " NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE " && echo " + k.out +
                               " | base64 -d > " NLK_KEY_MD5_AES " && chmod 400 " NLK_KEY_MD5_AES " && " + standins +
                               "mkdir -p " CL_STANDIN_DIR
                               " && (grep -q '^orvex:' /etc/group || echo 'orvex:!:300:' >> /etc/group)"
                               " && starttuq -s " NLK_SUBSYSTEM " -a -k >/dev/null");
        if (r.status != 0) die(node_name(i) + ": " + text(r));
    }
    // Every daemon has logged in once before anything is measured.
    for (int tries = 0;; ++tries) {
        bool all = true;
        for (int i = 1; i <= g_nodes && all; ++i)
            all = c.run(1, {NLK_HOSTCMD_RUN_PROG, node_name(i), "/bin/true"}, 30000).status == 0;
        if (all) break;
        if (tries == 30) die("the daemons do not answer");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// The function collectors of the request, which the floor leaves out: a
// line each, "<identifier> <its description's first line>".
std::vector<std::string> g_left_out;

// The floor's script: the command and file collectors of the request of a
// default run, in the request's order.
std::string floor_script() {
    g_left_out.clear();
    global_verify_mode.topology = global_verify_mode.resource = 1;
    mondra_disable_unspecified_checks(1, 1, 0, 0);
    std::vector<int> ids;
    for (const verification_check_struct *r = verification_checks; r->check_type != CHECK_TYPE_END; ++r) {
        if (!mondra_row_requested(r, mondra_mode_mask())) continue;
        for (int id : r->collector_identifiers) {
            if (id == 0) break;
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end());
    std::string s = "export LANG=C\n";
    for (int id : ids) {
        for (const collector_struct *c = mondra_collectors; c->identifier != 0; ++c) {
            if (c->identifier != id) continue;
            if (c->type == COLLECTOR_TYPE_CUSTOM) {
                const std::string what = c->description.message != nullptr ? c->description.message : "";
                g_left_out.push_back(std::to_string(id) + " " + what.substr(0, what.find('\n')));
            }
            if (c->collectors == nullptr) continue;
            // Files are opened by the shell, no program started, as the
            // daemons read them in process.  `true`, not `:`: a redirection
            // that fails on a special built-in ends a POSIX shell, and a
            // node may lack a file (the daemons then send nothing).
            if (c->type == COLLECTOR_TYPE_FILE) s += "true 2>/dev/null < '" + std::string(c->collectors) + "'\n";
            if (c->type == COLLECTOR_TYPE_COMMAND) {
                // A command whose program is missing: the daemons start
                // nothing for it.
                const std::string command = c->collectors;
                const std::string program =
                    command[0] == '/' ? command.substr(0, command.find_first_of(" \t|;&<>")) : std::string();
                s += (program.empty() ? "" : "[ -x '" + program + "' ] && ") + command + " >/dev/null 2>&1\n";
            }
            // An operating-system class is copied from every node (HwUnit
            // with HwSetting): the floor opens the same files.
            if (c->type == COLLECTOR_TYPE_VYR) {
                s += "true 2>/dev/null < '" CL_OS_VYRDIR "/" + std::string(c->collectors) + "'\n";
                if (std::strcmp(c->collectors, CL_HWSETTING_CLASS) == 0)
                    s += "true 2>/dev/null < '" CL_OS_VYRDIR "/" CL_HWUNIT_CLASS "'\n";
            }
        }
    }
    return s;
}

// The gate at which the floor's shells wait on every node until all are
// started: a FIFO in a folder of the test scratch in the build tree, which
// every node sees (the scratch is in memory and private to the benchmark
// and its clusters, and goes with them however the benchmark ends).  The
// benchmark holds it open for reading and writing, so a shell's `read`
// never sees its end: it returns on the byte written for it, whether it
// reached the FIFO before the gate opened or after.
class Gate {
public:
    Gate() {
        dir_ = scratch::make_dir("mondra_bench_gate");
        if (dir_.empty()) die("mkdtemp in " + scratch::base());
        if (mkfifo((dir_ + "/go").c_str(), 0600) != 0) die("mkfifo");
        fd_ = open((dir_ + "/go").c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) die("open the gate");
    }
    ~Gate() {
        close(fd_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;

    // The shell text that marks node i as waiting and waits.
    std::string wait(int i) const {
        return "echo > '" + dir_ + "/ready." + std::to_string(i) + "'\nread x < '" + dir_ + "/go'\n";
    }
    // Waits until `nodes` shells wait, opens the gate for all and gives the
    // opening's time (nanoseconds of the realtime clock, as `date +%s%N`).
    long long open_for(int nodes) {
        for (int waited = 0;; ++waited) {
            int ready = 0;
            for (int i = 1; i <= nodes; ++i) ready += access((dir_ + "/ready." + std::to_string(i)).c_str(), F_OK) == 0;
            if (ready == nodes) break;
            if (waited == 60000) die("the floor's shells did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const std::string bytes(static_cast<size_t>(nodes), '\n');
        if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) die("write the gate");
        for (int i = 1; i <= nodes; ++i) unlink((dir_ + "/ready." + std::to_string(i)).c_str());
        return now.tv_sec * 1000000000LL + now.tv_nsec;
    }

private:
    std::string dir_;
    int fd_ = -1;
};

// The medians of one cluster size.
struct Figures {
    double total = 0, collect = 0, floor = 0;
};

Figures measure(int nodes, int runs, const std::string &stage) {
    g_nodes = nodes;
    clustersim::Options o;
    o.nodes = g_nodes;
    o.nets = 2;
    o.stage = stage;
    Cluster c(o);
    if (!c.ok()) die("cluster: " + c.error());
    set_up(c);
    const std::string floor = floor_script();
    Gate gate;

    // (1): mondra's messages stamped as they arrive on node1.  The first
    // one ("Retrieving data ... nodes.  This could take a few minutes.")
    // has no newline of its own: a full stop ends a line as well, so that
    // it is stamped when it is written, not when the next message comes.
    const std::string timed =
        "s=$(date +%s%N); " NLK_MONDRA_PROG " 2>&1 >/dev/null | stdbuf -o0 tr '.' '\\n' | tee /root/bench-mondra.err | "
        "while IFS= read -r l; do case \"$l\" in "
        "*'Retrieving data'*) echo A $(date +%s%N);; *'Data collection complete'*) echo B $(date +%s%N);; "
        "*'Completed 100 percent'*) echo C $(date +%s%N);; esac; done; echo E $(date +%s%N); echo S $s";
    std::string fan = "s=$(date +%s%N); for n in";
    for (int i = 1; i <= g_nodes; ++i) fan += " " + node_name(i);
    fan += "; do " NLK_HOSTCMD_RUN_PROG " -n $n /bin/true & done; wait; echo $(( $(date +%s%N) - s ))";
    const std::string discovery =
        "s=$(date +%s%N); " NLK_MONDRA_PROG " -v >/dev/null 2>/root/bench-discovery.err || exit 1; "
        "echo $(( $(date +%s%N) - s ))";

    std::printf("mondra_bench: %d nodes, 2 networks, %d runs (s): run, (1) whole, start, collection, checks, "
                "summary, (2) floor, (3) fan-out, (4) discovery\n",
                g_nodes, runs);
    std::vector<double> total, start, collect, checks, summary, floor_s, fan_s, discovery_s;
    const std::string load_before = benchverdict::load1();
    for (int run = 0; run < runs; ++run) {
        Result r = c.sh(1, timed, 120000);
        if (r.status != 0) die("mondra: " + text(r));
        long long t[5] = {0, 0, 0, 0, 0};  // S A B C E
        std::istringstream in(r.out);
        for (std::string tag; in >> tag;) {
            long long v = 0;
            in >> v;
            const char *tags = "SABCE";
            if (const char *p = std::strchr(tags, tag[0]); p && tag.size() == 1) t[p - tags] = v;
        }
        if (t[1] == 0 || t[2] == 0 || t[3] == 0)
            die("mondra's messages are missing: " + r.out + c.sh(1, "cat /root/bench-mondra.err").out);
        total.push_back((t[4] - t[0]) / 1e9);
        start.push_back((t[1] - t[0]) / 1e9);
        collect.push_back((t[2] - t[1]) / 1e9);
        checks.push_back((t[3] - t[2]) / 1e9);
        summary.push_back((t[4] - t[3]) / 1e9);

        // (2): every node at once from the gate's opening until the last
        // ends, by the nodes' clock.
        std::vector<std::thread> th;
        std::vector<Result> fr(g_nodes);
        for (int i = 1; i <= g_nodes; ++i)
            th.emplace_back([&, i] { fr[i - 1] = c.sh(i, gate.wait(i) + floor + "date +%s%N\n", 120000); });
        const long long opened = gate.open_for(g_nodes);
        for (std::thread &x : th) x.join();
        long long last = 0;
        for (int i = 1; i <= g_nodes; ++i) {
            if (fr[i - 1].status != 0) die("floor on " + node_name(i) + ": " + text(fr[i - 1]));
            last = std::max(last, std::atoll(fr[i - 1].out.c_str()));
        }
        if (last <= opened) die("floor: no end time");
        floor_s.push_back((last - opened) / 1e9);

        Result f = c.sh(1, fan, 60000);
        if (f.status != 0) die("fan-out: " + text(f));
        fan_s.push_back(std::atoll(f.out.c_str()) / 1e9);

        Result d = c.sh(1, discovery, 60000);
        if (d.status != 0) die("discovery: " + text(d) + c.sh(1, "cat /root/bench-discovery.err").out);
        discovery_s.push_back(std::atoll(d.out.c_str()) / 1e9);
        std::printf("  %3d %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f\n", run + 1, total.back(), start.back(),
                    collect.back(), checks.back(), summary.back(), floor_s.back(), fan_s.back(), discovery_s.back());
    }
    const double m = median(total), fl = median(floor_s);
    std::printf("mondra_bench: %d nodes, 2 networks, %d runs each, medians\n", g_nodes, runs);
    std::printf("  (1) mondra on node1          %8.3f s\n", m);
    std::printf("      start and definition     %8.3f s\n", median(start));
    std::printf("      collection               %8.3f s\n", median(collect));
    std::printf("      checks                   %8.3f s\n", median(checks));
    std::printf("      summary                  %8.3f s\n", median(summary));
    std::printf("  (2) floor: collectors by sh  %8.3f s\n", fl);
    std::printf("      left out of (2): %zu function collector(s)\n", g_left_out.size());
    for (const std::string &f : g_left_out) std::printf("        %s\n", f.c_str());
    std::printf("  (3) hostcmd_run /bin/true x%d %7.3f s\n", g_nodes, median(fan_s));
    std::printf("  (4) mondra -v on node1       %8.3f s\n", median(discovery_s));
    std::printf("  ratio (1)/(2)                %8.2f\n", fl > 0 ? m / fl : 0.0);
    std::printf("  collection / (3)             %8.2f\n", median(fan_s) > 0 ? median(collect) / median(fan_s) : 0.0);
    std::printf("  collection / (2)             %8.2f\n", fl > 0 ? median(collect) / fl : 0.0);
    const std::string load_after = benchverdict::load1();
    if (fl > 0 && m >= fl)
        benchverdict::line(m <= kGoalRatio * fl,
                           "%d nodes: the whole verification %.2fx its floor (%.3f s against %.3f s; goal <= %.1fx; "
                           "load %s before, %s after)",
                           g_nodes, m / fl, m, fl, kGoalRatio, load_before.c_str(), load_after.c_str());
    else
        benchverdict::not_judged("%d nodes: the whole verification %.2fx its floor (%.3f s against %.3f s; goal <= "
                                 "%.1fx; load %s before, %s after): the floor took longer than the verification, no "
                                 "bound at this load",
                                 g_nodes, fl > 0 ? m / fl : 0.0, m, fl, kGoalRatio, load_before.c_str(),
                                 load_after.c_str());
    benchverdict::line(m < kGoalSeconds, "%d nodes: the whole verification %.3f s (goal < %.0f s; the rows built so far)",
                       g_nodes, m, kGoalSeconds);
    if (g_nodes == 8 && !active_resources_bench(c, g_nodes, std::max(5, runs / 2))) die("row 75 set-up failed");
    if (!c.down()) die("down: " + c.error());
    return {m, median(collect), fl};
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 20;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--nodes") == 0 && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) {
                const int n = std::atoi(item.c_str());
                if (n < 2 || n > 8) die("a node count is 2 to 8");
                counts.push_back(n);
            }
        } else {
            die("usage: mondra_bench [--runs N] [--nodes C[,C...]]");
        }
    }
    if (counts.empty()) counts.push_back(8);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (geteuid() != 0) {
        std::fprintf(stderr, "mondra_bench: needs root (the simulated cluster)\n");
        return 77;
    }
    // The scratch first, before any cluster: the nodes see what the
    // benchmark lays there later (the gate).
    scratch::base();
    const std::string stage = clustersim_test::staged_tree();
    if (stage.empty()) die("installing into <build>/stage failed");
    std::vector<Figures> figures;
    for (int n : counts) figures.push_back(measure(n, runs, stage));
    if (counts.size() > 1) {
        const auto lo = std::min_element(counts.begin(), counts.end()) - counts.begin();
        const auto hi = std::max_element(counts.begin(), counts.end()) - counts.begin();
        const double growth = figures[lo].collect > 0 ? figures[hi].collect / figures[lo].collect : 0.0;
        std::printf("mondra_bench: on %d nodes / on %d nodes: collection %.2f, whole run %.2f, the floor (2) %.2f\n",
                    counts[hi], counts[lo], growth, figures[lo].total > 0 ? figures[hi].total / figures[lo].total : 0.0,
                    figures[lo].floor > 0 ? figures[hi].floor / figures[lo].floor : 0.0);
        benchverdict::line(growth <= kGoalGrowth, "the collection on %d nodes %.2fx its time on %d (goal <= %.1fx)",
                           counts[hi], growth, counts[lo], kGoalGrowth);
    }
    return 0;
}
