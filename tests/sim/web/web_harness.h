// The web test harness: lighttpd on a simulated node serving the web CGI
// programs and small test CGI scripts, curl and headless Chromium on other
// nodes as the clients, and golden screenshots compared with a small pixel
// tolerance.  Everything runs inside the simulator's namespaces: the server
// listens on node1's address on the simulator's bridge only, and the clients
// ask nothing but that address.
//
// QDX_WEB_UPDATE_GOLDEN=1 (a switch of the test run) rewrites the golden
// screenshots for review instead of comparing.
#ifndef QDX_WEB_HARNESS_H
#define QDX_WEB_HARNESS_H

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <memory>

#include "clcompstat.h"
#include "cluster_paths.h"
#include "clustersim.h"
#include "stage.h"

namespace webharness {

inline const std::string kHarnessDir = std::string(CL_SOURCE_DIR) + "/tests/sim/web";
inline const std::string kGoldenDir = kHarnessDir + "/golden";
// Per node (its /var is its own): the test pages, CGI scripts, server files.
inline constexpr const char *kWebRoot = "/var/qdx";
// The programs' standard error (lighttpd's breakage log) and the server's own.
inline constexpr const char *kErrorLog = "/var/qdx/log/cgi-error.log";
inline constexpr const char *kServerLog = "/var/qdx/log/server.log";
inline constexpr const char *kPidFile = "/run/qdx-lighttpd.pid";
inline constexpr const char *kChromium = "/usr/bin/chromium";
// Root's scratch on a node lies in its home, the node's own 0700 one: the
// stand-ins' control folder (setup_node.sh), the manager double's files,
// the browser's home, profile and log.
inline constexpr const char *kStandinDir = "/root/qdx_standin";
inline constexpr const char *kChromiumLog = "/root/chromium.log";
inline constexpr const char *kLighttpd = "/usr/sbin/lighttpd";
// Basic authentication of the "/basic/" path: one user.
inline constexpr const char *kBasicUser = "alice";
inline constexpr const char *kBasicPassword = "basicpw";

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string result_text(const clustersim::Result &r) {
    return "status " + std::to_string(r.status) + "\nout: " + r.out + "\nerr: " + r.err;
}

// The environment every CGI program gets; `overrides` replace single values.
inline std::string environment(const std::map<std::string, std::string> &overrides = {}) {
    std::map<std::string, std::string> env = {{"REQUIRE_AUTHENTICATION", "1"},
                                              {"SESSION_TIMEOUT", "10"},
                                              {"ACCEPTED_USERS", "alice bob dave"},
                                              {"READ_ONLY_USERS", "bob"}};
    for (const auto &[k, v] : overrides) env[k] = v;
    std::string s = "setenv.add-environment = (";
    const char *sep = "";
    for (const auto &[k, v] : env) {
        s += std::string(sep) + "\"" + k + "\" => \"" + v + "\"";
        sep = ", ";
    }
    return s + ")\n";
}

// The server's configuration: CGI under "/cgi-bin/" and the same scripts
// under "/yes/" (REQUIRE_AUTHENTICATION "yes"), "/t0/" (SESSION_TIMEOUT 0)
// and "/basic/" (behind basic authentication).
inline std::string lighttpd_conf(const std::string &address) {
    const std::string root = kWebRoot;
    std::string c =
        "server.modules = (\"mod_access\", \"mod_alias\", \"mod_setenv\", \"mod_auth\", \"mod_authn_file\", "
        "\"mod_cgi\")\n"
        "server.document-root = \"" + root + "/htdocs\"\n"
        "server.bind = \"" + address + "\"\n"
        "server.port = 80\n"
        "server.username = \"www-data\"\n"
        "server.groupname = \"www-data\"\n"
        "server.pid-file = \"" + std::string(kPidFile) + "\"\n"
        "server.errorlog = \"" + std::string(kServerLog) + "\"\n"
        "server.breakagelog = \"" + std::string(kErrorLog) + "\"\n"
        "index-file.names = (\"index.html\")\n"
        "mimetype.assign = (\".html\" => \"text/html\", \".css\" => \"text/css\")\n"
        "alias.url = (\"/yes/cgi-bin/\" => \"" + root + "/cgi-bin/\", \"/t0/cgi-bin/\" => \"" + root +
        "/cgi-bin/\", \"/basic/cgi-bin/\" => \"" + root + "/cgi-bin/\", \"/cgi-bin/\" => \"" + root + "/cgi-bin/\")\n"
        "$HTTP[\"url\"] =~ \"^/([a-z0-9]+/)?cgi-bin/\" { cgi.assign = (\"\" => \"\") }\n"
        "auth.backend = \"plain\"\n"
        "auth.backend.plain.userfile = \"" + root + "/basic.users\"\n" + environment() +
        "$HTTP[\"url\"] =~ \"^/yes/\" { " + environment({{"REQUIRE_AUTHENTICATION", "yes"}}) + "}\n"
        "$HTTP[\"url\"] =~ \"^/t0/\" { " + environment({{"SESSION_TIMEOUT", "0"}}) + "}\n"
        "$HTTP[\"url\"] =~ \"^/basic/\" { auth.require = (\"\" => (\"method\" => \"basic\", \"realm\" => \"qdx\", "
        "\"require\" => \"valid-user\")) }\n";
    return c;
}

// The shell text that readies node `node` as the web server: the stand-ins
// and test users (setup_node.sh), the test pages and CGI scripts, the
// configuration, and lighttpd started detached with its own pid file.
inline std::string server_setup(int node) {
    const std::string root = kWebRoot;
    return "set -e\nsh " + kHarnessDir + "/setup_node.sh " + kHarnessDir + " " QDX_CGI_DIR "\n"
           "mkdir -p " + root + "/log " + root + "/htdocs " + root + "/cgi-bin\n"
           "chown www-data:www-data " + root + "/log\n"
           "cp " + kHarnessDir + "/cgi/*.cgi " + kHarnessDir + "/cgi/qdx_cgi.sh " + root + "/cgi-bin/\n"
           "cp " + kHarnessDir + "/htdocs/* " + root + "/htdocs/\n"
           "chmod 755 " + root + "/cgi-bin/*\n"
           "echo '" + kBasicUser + ":" + kBasicPassword + "' > " + root + "/basic.users\n"
           "chmod 640 " + root + "/basic.users; chgrp www-data " + root + "/basic.users\n"
           "cat > " + root + "/lighttpd.conf <<'EOF'\n" + lighttpd_conf(clustersim::node_address(node, 0)) + "EOF\n" +
           kLighttpd + " -f " + root + "/lighttpd.conf\n"
           "for i in $(seq 100); do [ -s " + kPidFile + " ] && exit 0; sleep 0.05; done; exit 1\n";
}

inline std::string server_stop() {
    return std::string("[ -s ") + kPidFile + " ] || exit 0; p=$(cat " + kPidFile +
           "); kill $p; for i in $(seq 100); do kill -0 $p 2>/dev/null || exit 0; sleep 0.05; done; exit 1";
}

// One HTTP exchange as curl on a node saw it.
struct Response {
    int status = -1;      // curl's exit status
    int http = 0;         // HTTP status code
    std::map<std::string, std::string> headers;  // last value per name, names in lower case
    std::string body;
    std::string raw;
    // The X-Portal-Status header the test CGI scripts send: portal_run's
    // exit status; -1 when absent.
    int portal() const {
        auto it = headers.find("x-portal-status");
        return it == headers.end() ? -1 : std::atoi(it->second.c_str());
    }
    std::string cookie() const {
        auto it = headers.find("set-cookie");
        if (it == headers.end()) return {};
        return it->second.substr(0, it->second.find(';'));
    }
};

inline Response parse_response(const clustersim::Result &r) {
    Response resp;
    resp.status = r.status;
    resp.raw = r.out;
    size_t end = r.out.find("\r\n\r\n");
    std::string head = r.out.substr(0, end);
    resp.body = end == std::string::npos ? "" : r.out.substr(end + 4);
    std::istringstream lines(head);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            first = false;
            size_t sp = line.find(' ');
            if (sp != std::string::npos) resp.http = std::atoi(line.c_str() + sp + 1);
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char &ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        resp.headers[name] = value;
    }
    return resp;
}

// curl on `node`: `path` on the server node's address, with `extra` curl
// options (a shell text of the test's own).
inline Response curl(clustersim::Cluster &c, int node, int server, const std::string &path,
                     const std::string &extra = "") {
    const std::string url = "http://" + clustersim::node_address(server, 0) + path;
    clustersim::Result r = c.sh(node, "curl -sS -i --noproxy '*' --max-time 30 " + extra + " '" + url + "'", 60000);
    return parse_response(r);
}

// ---- The cluster -----------------------------------------------------------

// Writes the cluster manager's answer for the doubles: `nodes` nodes, all up.
inline bool write_states(const std::string &path, int nodes) {
    auto cs = std::make_unique<componentsState>();
    std::memset(cs.get(), 0, sizeof *cs);
    cs->nodecount = nodes;
    for (int i = 0; i < nodes; ++i) {
        std::snprintf(cs->node[i].name, sizeof cs->node[i].name, "%s", clustersim::node_name(i + 1).c_str());
        cs->node[i].state = 1;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(cs.get()), sizeof *cs);
    return static_cast<bool>(out);
}

// The shell text that readies node `node` of `nodes` for status queries: the
// cluster definition, the peers, the daemon started by the node's
// controller, and the manager double `double_bin` answering from `states`.
inline std::string node_setup(int node, int nodes, const std::string &double_bin, const std::string &states) {
    std::string peers;
    for (int i = 1; i <= nodes; ++i) peers += clustersim::node_address(i, 0) + "\\n";
    return "set -e\ncat > /root/stanza <<'EOF'\n" + clustersim_test::definition("web", node, nodes) +
           "EOF\nvyradd /root/stanza >/dev/null\n: > " CL_PILOTD_PATH "\nprintf '" + peers + "' > " NLK_RHOSTS_FILE
           "\nchmod 600 " NLK_RHOSTS_FILE "\nprintf 'node\\nnetwork\\n' > " CL_RESERVED_WORDS_FILE
           "\nstarttuq -s " NLK_SUBSYSTEM " >/dev/null\n(setsid " + double_bin + " --ipc " CL_HA_IPC_SOCKET
           " --reply 9:0:" + states + " --ready /root/pd_ready </dev/null >/root/pd.log 2>&1 &)\n"
           "for i in $(seq 100); do [ -e /root/pd_ready ] && exit 0; sleep 0.05; done; exit 1\n";
}

// Brings up `nodes` simulated nodes from the staged tree, each ready for
// status queries, and the web server on node `server`; waits until the
// daemons answer node2's status report.  Null (and *why) on failure.
inline std::unique_ptr<clustersim::Cluster> web_cluster(int nodes, int server, const std::string &double_bin,
                                                        const std::string &work_dir, std::string *why) {
    mkdir(work_dir.c_str(), 0755);
    const std::string states = work_dir + "/states.bin";
    if (!write_states(states, nodes)) return *why = "cannot write " + states, nullptr;
    const std::string stage = clustersim_test::staged_tree();
    if (stage.empty()) return *why = "installing into <build>/stage failed", nullptr;
    clustersim::Options o;
    o.nodes = nodes;
    o.stage = stage;
    auto c = std::make_unique<clustersim::Cluster>(o);
    if (!c->ok()) return *why = c->error(), nullptr;
    for (int i = 1; i <= nodes; ++i) {
        clustersim::Result r = c->sh(i, node_setup(i, nodes, double_bin, states));
        if (r.status != 0) return *why = clustersim::node_name(i) + ": " + result_text(r), nullptr;
    }
    clustersim::Result web = c->sh(server, server_setup(server));
    if (web.status != 0) return *why = "web server: " + result_text(web), nullptr;
    // The daemons log in to one another on the first request.
    clustersim::Result r;
    for (int i = 0; i < 100; ++i) {
        r = c->sh(server, NLK_HOSTPRESET_RUN_PROG " node2 " QDX_PRESET_MIBQUERY " -v cluster", 60000);
        if (r.status == 0) return c;
        usleep(300000);
    }
    *why = "preset command: " + result_text(r);
    return nullptr;
}

// ---- Chromium --------------------------------------------------------------

// Why the browser cases cannot run here, or empty when they can.
inline std::string browser_missing() {
    if (access(kChromium, X_OK) != 0) return std::string(kChromium) + " is not installed (Debian package chromium)";
    return {};
}

// The headless browser's command line on a node: as root, so without the
// sandbox; nothing in the background, a fixed window and font settings.
inline std::string chromium_command(const std::string &what) {
    return std::string("HOME=/root/chromium-home FONTCONFIG_FILE=") + kHarnessDir +
           "/fonts.conf timeout 90 " + kChromium +
           " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --hide-scrollbars"
           " --disable-background-networking --no-first-run --disable-component-update --disable-sync"
           " --disable-default-apps --disable-extensions --disable-features=Translate,MediaRouter,OptimizationHints"
           " --no-proxy-server --user-data-dir=/root/chromium-profile --window-size=800,600"
           " --force-device-scale-factor=1 --font-render-hinting=none --virtual-time-budget=10000 " +
           what + " 2>" + kChromiumLog;
}

inline clustersim::Result dump_dom(clustersim::Cluster &c, int node, const std::string &url) {
    return c.sh(node, "rm -rf /root/chromium-profile; " + chromium_command("--dump-dom '" + url + "'"), 120000);
}

// Takes a screenshot of `url` on `node` into `png` (a path outside the
// node's private directories, so the test reads it).
inline clustersim::Result screenshot(clustersim::Cluster &c, int node, const std::string &url, const std::string &png) {
    return c.sh(node, "rm -rf /root/chromium-profile; rm -f '" + png + "'; " +
                          chromium_command("--screenshot='" + png + "' '" + url + "'"),
                120000);
}

// ---- Images ----------------------------------------------------------------

struct Image {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

inline bool load_png(const std::string &path, Image *image) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGBA;
    image->width = img.width;
    image->height = img.height;
    image->rgba.resize(PNG_IMAGE_SIZE(img));
    bool ok = png_image_finish_read(&img, nullptr, image->rgba.data(), 0, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

// Compares a screenshot with its golden image: the same size and at most
// `tolerance` (a fraction) of the pixels differing by more than a little in
// any channel.  Empty when they match; else why not.  With
// QDX_WEB_UPDATE_GOLDEN set the screenshot becomes the golden image.
inline std::string compare_golden(const std::string &shot, const std::string &golden_name,
                                  double tolerance = 0.002) {
    const std::string golden = kGoldenDir + "/" + golden_name;
    if (std::getenv("QDX_WEB_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden, std::ios::binary) << read_file(shot);
        return {};
    }
    Image a, b;
    if (!load_png(shot, &a)) return "cannot read the screenshot " + shot;
    if (!load_png(golden, &b)) return "cannot read the golden image " + golden;
    if (a.width != b.width || a.height != b.height)
        return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " against " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    size_t differing = 0;
    for (size_t p = 0; p < a.rgba.size(); p += 4) {
        for (int ch = 0; ch < 4; ++ch) {
            if (std::abs(int(a.rgba[p + ch]) - int(b.rgba[p + ch])) > 32) {
                ++differing;
                break;
            }
        }
    }
    const size_t pixels = size_t(a.width) * a.height;
    if (differing > tolerance * pixels)
        return std::to_string(differing) + " of " + std::to_string(pixels) + " pixels differ from " + golden;
    return {};
}

}  // namespace webharness

#endif
