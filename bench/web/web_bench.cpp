// web_bench [runs]
//
// Status queries through the web server against the floor, side by side in
// one run in a simulated three-node cluster: curl on node2 asks lighttpd on
// node1 for the status page (the test CGI script, portal_run -m with its
// identity program (the system's own, not the tests' stand-in) and cookie
// check, hostpreset_run, node2's daemon and mib_dump), against `hostpreset_run node2 QMIBQUERY cluster` started
// directly on node1.  Each measurement is one command on a node, timed
// inside that node by the shell's clock, so the simulator's own start is
// not counted.  Prints the medians, their difference and the ratio.  Goal:
// the web path adds no more than two program starts to the floor.
//
// The benchmark's own files inside the nodes are in root's home ("/root",
// the node's own, 0700), not in the node's "/tmp", where the web server's
// user may write.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../include/bench_verdict.h"
#include "other_user.h"
#include "web_harness.h"

namespace {

constexpr double kGoalStarts = 2;  // program starts the web path may add

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "web_bench: %s\n", what.c_str());
    std::exit(1);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs `command` `runs` times on `node` inside one shell, timing each run
// with the node's clock; the times in milliseconds.
std::vector<double> times(clustersim::Cluster &c, int node, const std::string &command, int runs) {
    const std::string script = "for i in $(seq " + std::to_string(runs) +
                               "); do s=$(date +%s%N); " + command +
                               " >/dev/null 2>/root/bench.err || { cat /root/bench.err >&2; exit 1; }; e=$(date +%s%N); echo $(( (e - s) / 1000 )); done";
    clustersim::Result r = c.sh(node, script, 600000);
    if (r.status != 0) die("on node" + std::to_string(node) + ": " + command + ": " + webharness::result_text(r));
    std::vector<double> out;
    for (size_t at = 0; at < r.out.size();) {
        size_t end = r.out.find('\n', at);
        out.push_back(std::atof(r.out.substr(at, end - at).c_str()) / 1000.0);
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
    std::string why;
    auto cluster = webharness::web_cluster(3, 1, PILOTD_DOUBLE_BIN, std::string(CL_BUILD_DIR) + "/web_bench", &why);
    if (!cluster) die(why);
    clustersim::Cluster &c = *cluster;
    // The system's own identity program, not the test stand-in (a bash
    // script the tests steer) that the harness puts in its place: the
    // benchmark measures what a node runs.
    const std::string shipped = std::string(CL_BUILD_DIR) + "/stage" QDX_PORTAL_IDENTITY_PROG;
    clustersim::Result identity = c.sh(1, "install -m 0755 -o root -g root '" + shipped + "' " QDX_PORTAL_IDENTITY_PROG);
    if (identity.status != 0) die("identity program: " + webharness::result_text(identity));
    // A cookie for the web path (portal_run checks it on every request).
    clustersim::Result login =
        c.sh(2, "curl -s -o /dev/null -c /root/jar --noproxy '*' --data 'user=alice&password=alicepw' "
                "http://" + clustersim::node_address(1, 0) + "/cgi-bin/login.cgi && grep -q WEBPANU /root/jar");
    if (login.status != 0) die("login: " + webharness::result_text(login));
    const std::string web = "curl -sf -b /root/jar --noproxy '*' 'http://" + clustersim::node_address(1, 0) +
                            "/cgi-bin/status.cgi?mode=m&node=node2&query=cluster' | grep -q '1.4.0 = 2'";
    const std::string floor = NLK_HOSTPRESET_RUN_PROG " node2 " QDX_PRESET_MIBQUERY " cluster";
    // Where the difference goes: portal_run started directly on node1 as the
    // web server's user (identity program, cookie check, hostpreset_run), and
    // curl and lighttpd alone (a static page).
    const std::string direct = "read -r ck </root/cookie; " + otheruser::command("www-data") +
                               "REQUIRE_AUTHENTICATION=1 SESSION_TIMEOUT=10 ACCEPTED_USERS=alice REMOTE_ADDR=" +
                               clustersim::node_address(2, 0) + " HTTP_COOKIE=\"$ck\" "
                               QDX_PORTAL_RUN_PROG " -m -n node2 -e cluster";
    const std::string page = "curl -sf --noproxy '*' -o /dev/null 'http://" + clustersim::node_address(1, 0) +
                             "/login_status.html'";
    // The cookie for the direct runs, as name=value.
    clustersim::Result jar = c.sh(2, "grep -o 'WEBPANU.*' /root/jar | tr '\\t' =");
    if (jar.status != 0) die("cookie jar: " + webharness::result_text(jar));
    c.sh(1, "printf '%s' '" + jar.out + "' > /root/cookie");
    // Interleaved blocks, so that a noisy moment hits all alike; one
    // program start is measured among them: /bin/true less the shell
    // built-in ":", since every time taken also holds the start of the
    // clock's own `date`.
    std::vector<double> w, f, d, p, start, none;
    for (int block = 0; block < 10; ++block) {
        auto a = times(c, 2, web, runs / 10), b = times(c, 1, floor, runs / 10);
        auto e = times(c, 1, direct, runs / 10), g = times(c, 2, page, runs / 10);
        auto t = times(c, 1, "/bin/true", runs / 10), u = times(c, 1, ":", runs / 10);
        w.insert(w.end(), a.begin(), a.end());
        f.insert(f.end(), b.begin(), b.end());
        d.insert(d.end(), e.begin(), e.end());
        p.insert(p.end(), g.begin(), g.end());
        start.insert(start.end(), t.begin(), t.end());
        none.insert(none.end(), u.begin(), u.end());
    }
    const double mw = median(w), mf = median(f), ms = median(start) - median(none);
    std::printf("status query, %zu runs each (milliseconds, medians)\n", w.size());
    std::printf("  web (curl on node2 -> lighttpd -> CGI -> portal_run -> hostpreset_run): %8.2f\n", mw);
    std::printf("  floor (hostpreset_run on node1):                                        %8.2f\n", mf);
    std::printf("  portal_run -m started directly on node1 (as www-data):                 %8.2f\n", median(d));
    std::printf("  a static page through curl and lighttpd:                                %8.2f\n", median(p));
    std::printf("  difference: %.2f ms; ratio web/floor: %.2f\n", mw - mf, mw / mf);
    std::printf("  one program start (/bin/true less the built-in ':'): %.2f ms; the difference is %.1f program "
                "starts\n",
                ms, (mw - mf) / ms);
    benchverdict::line((mw - mf) / ms <= kGoalStarts,
                       "the web path %.1f program starts over the floor (%.2f ms over %.2f ms; goal <= %.0f starts)",
                       (mw - mf) / ms, mw - mf, mf, kGoalStarts);
    cluster->down();
    return 0;
}
