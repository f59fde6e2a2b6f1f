// portal_run as an administrator meets it: behind lighttpd on node1 of a
// simulated three-node cluster (daemons and the managers' doubles up), asked
// by curl on node2 and node3 and by headless Chromium on node2.  The nodes
// and the server come up once for the suite.
//
// QDX_WEB_UPDATE_GOLDEN=1 rewrites the golden screenshot for review.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "other_user.h"
#include "portalnav_fixture.h"
#include "web_harness.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;
using webharness::Response;

constexpr int kNodes = 3;
constexpr int kServer = 1;
const std::string kShots = std::string(CL_BUILD_DIR) + "/qdx_web_fixture";
const std::string kStandin = webharness::kStandinDir;
const std::regex kCookie("WEBPANU=uid:([0-9]+)&time:([0-9]+)&auth:([./0-9A-Za-z]+)");

class PortalWeb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cluster_ = webharness::web_cluster(kNodes, kServer, PILOTD_DOUBLE_BIN, kShots, &why_);
        ready_ = cluster_ != nullptr;
    }
    static void TearDownTestSuite() {
        if (cluster_) {
            c().sh(kServer, webharness::server_stop());
            EXPECT_TRUE(cluster_->down()) << cluster_->error();
        }
        cluster_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(ready_) << why_;
    }

    static Cluster &c() { return *cluster_; }

    static Response get(int node, const std::string &path, const std::string &cookie = "",
                        const std::string &extra = "") {
        Response r = webharness::curl(c(), node, kServer, path, (cookie.empty() ? "" : "-H 'Cookie: " + cookie + "' ") + extra);
        remember(r.cookie());
        return r;
    }
    static Response login(int node, const std::string &user, const std::string &password) {
        return get(node, "/cgi-bin/login.cgi", "", "--data 'user=" + user + "&password=" + password + "'");
    }
    static std::string cookie_of(const std::string &user, int node = 2) {
        Response r = login(node, user, user + "pw");
        EXPECT_EQ(r.portal(), 1) << r.raw;
        return r.cookie();
    }
    // Every MAC handed out, to be looked for in the error log.
    static void remember(const std::string &cookie) {
        std::smatch m;
        if (std::regex_match(cookie, m, kCookie)) macs_.insert(m[3]);
    }
    static std::string error_log() { return c().sh(kServer, std::string("cat ") + webharness::kErrorLog).out; }
    static std::string with(const std::string &cookie, const std::string &field, const std::string &value) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(cookie, m, kCookie)) << cookie;
        std::string uid = m[1], time = m[2], auth = m[3];
        if (field == "uid") uid = value;
        if (field == "time") time = value;
        return "WEBPANU=uid:" + uid + "&time:" + time + "&auth:" + auth;
    }
    static long cookie_time(const std::string &cookie) {
        std::smatch m;
        return std::regex_match(cookie, m, kCookie) ? std::stol(m[2]) : -1;
    }

    static inline std::unique_ptr<Cluster> cluster_;
    static inline std::string why_;
    static inline bool ready_ = false;
    static inline std::set<std::string> macs_;
};

const char *const kStatus = "/cgi-bin/status.cgi?mode=M&node=node2&query=cluster";

TEST_F(PortalWeb, Login) {
    const long now = time(nullptr);
    Response alice = login(2, "alice", "alicepw");
    EXPECT_EQ(alice.http, 200) << alice.raw;
    EXPECT_EQ(alice.portal(), 1) << alice.raw;
    std::smatch m;
    const std::string cookie = alice.cookie();
    ASSERT_TRUE(std::regex_match(cookie, m, kCookie)) << alice.raw;
    EXPECT_EQ(m[1], "2001");
    EXPECT_LE(std::abs(std::stol(m[2]) - now), 5);
    EXPECT_EQ(m[3].length(), 22u);

    struct Row {
        const char *user, *password;
        int status;
    } refused[] = {{"alice", "wrong", 0}, {"carol", "carolpw", 0}, {"nosuchuser", "x", 0}};
    for (const Row &r : refused) {
        SCOPED_TRACE(r.user);
        Response resp = login(2, r.user, r.password);
        EXPECT_EQ(resp.portal(), r.status) << resp.raw;
        EXPECT_EQ(resp.cookie(), "");
    }
    Response dave = login(3, "dave", "davepw");
    EXPECT_EQ(dave.portal(), 1) << dave.raw;
    EXPECT_NE(dave.cookie().find("WEBPANU=uid:2004&"), std::string::npos) << dave.raw;

    const std::string log = error_log();
    EXPECT_NE(log.find("Remote Address " + node_address(2, 0) +
                       ": Supplied password for user alice failed standard checking.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Supplied password for user alice is invalid.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("User carol is not in the ACCEPTED_USERS list.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("User nosuchuser doesn't exist on the local system.\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("user dave failed standard checking"), std::string::npos) << log;
    EXPECT_NE(log.find("Login success\n"), std::string::npos) << log;
}

TEST_F(PortalWeb, CookieTable) {
    const std::string alice = cookie_of("alice"), bob = cookie_of("bob");
    ASSERT_FALSE(alice.empty());
    const long now = time(nullptr);
    const std::string future = with(alice, "time", std::to_string(now + 3600));
    const std::string old = with(alice, "time", std::to_string(now - 11 * 60));
    struct Row {
        const char *name;
        int node;
        std::string path, cookie, extra;
        int status;
        bool report;  // the status page holds the report
    } rows[] = {
        {"status from node2", 2, kStatus, alice, "", 0, true},
        {"status from node3", 3, kStatus, alice, "", 255, false},
        {"status without cookie", 2, kStatus, "", "", 255, false},
        {"renew from node3", 3, "/cgi-bin/renew.cgi", alice, "", 0, false},
        {"renew, future time", 2, "/cgi-bin/renew.cgi", future, "", 2, false},
        {"renew, 11 minutes old", 2, "/cgi-bin/renew.cgi", old, "", 2, false},
        {"renew without cookie", 2, "/cgi-bin/renew.cgi", "", "", 2, false},
        {"status, future time", 2, kStatus, future, "", 255, false},
        {"SESSION_TIMEOUT 0", 2, std::string("/t0") + kStatus, alice, "", 255, false},
        {"read-only: bob", 2, "/cgi-bin/readonly.cgi", bob, "", 0, false},
        {"read-only: alice", 2, "/cgi-bin/readonly.cgi", alice, "", 1, false},
        {"read-only: no cookie", 2, "/cgi-bin/readonly.cgi", "", "", 1, false},
        {"REQUIRE_AUTHENTICATION yes", 3, std::string("/yes") + kStatus, "", "", 0, true},
        {"basic authentication", 3, std::string("/basic") + kStatus, "",
         std::string("-u ") + webharness::kBasicUser + ":" + webharness::kBasicPassword, 0, true},
        {"renew behind basic authentication", 3, "/basic/cgi-bin/renew.cgi", "",
         std::string("-u ") + webharness::kBasicUser + ":" + webharness::kBasicPassword, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Response resp = get(r.node, r.path, r.cookie, r.extra);
        EXPECT_EQ(resp.http, 200) << resp.raw;
        EXPECT_EQ(resp.portal(), r.status) << resp.raw;
        EXPECT_EQ(resp.body.find("clusterState.0 = 2\n") != std::string::npos, r.report) << resp.raw;
        if (r.path.find("renew") != std::string::npos) {
            EXPECT_EQ(resp.cookie(), "") << resp.raw;
        }
    }
    // Renewed: a new cookie with the current time.
    sleep(1);
    Response renew = get(2, "/cgi-bin/renew.cgi", alice);
    EXPECT_EQ(renew.portal(), 1) << renew.raw;
    EXPECT_GT(cookie_time(renew.cookie()), cookie_time(alice)) << renew.raw;
    EXPECT_LE(std::abs(cookie_time(renew.cookie()) - static_cast<long>(time(nullptr))), 5);
    EXPECT_EQ(get(2, kStatus, renew.cookie()).portal(), 0);
}

TEST_F(PortalWeb, ForgeryIsRefused) {
    const std::string alice = cookie_of("alice");
    ASSERT_FALSE(alice.empty());
    const std::string as_bob = with(alice, "uid", "2002");
    const std::string earlier = with(alice, "time", std::to_string(cookie_time(alice) - 60));
    for (const std::string &forged : {as_bob, earlier}) {
        SCOPED_TRACE(forged);
        EXPECT_EQ(get(2, kStatus, forged).portal(), 255);
        Response renew = get(2, "/cgi-bin/renew.cgi", forged);
        EXPECT_EQ(renew.portal(), 0) << renew.raw;
        EXPECT_EQ(renew.cookie(), "");
    }
    // A password change ends the user's cookies, even with the old password
    // set again (a new salt).
    ASSERT_EQ(get(2, kStatus, alice).portal(), 0);
    ASSERT_EQ(c().sh(kServer, "echo alice:changedpw | chpasswd").status, 0);
    EXPECT_EQ(get(2, kStatus, alice).portal(), 255);
    ASSERT_EQ(c().sh(kServer, "echo alice:alicepw | chpasswd").status, 0);
    EXPECT_EQ(get(2, kStatus, alice).portal(), 255);

    // The key: root's, 0400, out of the web server's reach.
    Result key = c().sh(kServer, "stat -c '%u %a %F' " QDX_COOKIE_KEY_FILE);
    EXPECT_EQ(key.out, "0 400 regular file\n") << webharness::result_text(key);
    Result www = c().sh(kServer, otheruser::command("www-data") + "cat " QDX_COOKIE_KEY_FILE);
    EXPECT_NE(www.status, 0);
    EXPECT_EQ(www.out, "");
}

TEST_F(PortalWeb, StatusQueryWordsAreCheckedAtTheSource) {
    const std::string alice = cookie_of("alice");
    struct Row {
        const char *node, *query;
    } rows[] = {{"node2%3Bid", "cluster"}, {"node2", "cluster%3Bid"}, {"2node", "cluster"},
                {"node2", "Cluster"},      {"node2", "-d"},           {"n%24%28id%29", "cluster"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.node) + " " + r.query);
        Response resp =
            get(2, std::string("/cgi-bin/status.cgi?mode=M&node=") + r.node + "&query=" + r.query, alice);
        EXPECT_EQ(resp.portal(), 255) << resp.raw;
        EXPECT_EQ(resp.body.find("clusterState"), std::string::npos);
        // The page says that the query failed, and why.
        const size_t reason = resp.body.find("<p id=\"failure\">The status query failed (status 255).</p>\n"
                                             "<pre id=\"reason\">");
        EXPECT_NE(reason, std::string::npos) << resp.body;
        EXPECT_NE(resp.body.find("Status query refused", reason), std::string::npos) << resp.body;
    }
    const std::string log = error_log();
    EXPECT_NE(log.find("Status query refused"), std::string::npos) << log;
    // Nothing reached the preset command's client.
    EXPECT_EQ(log.find("hostpreset_run"), std::string::npos) << log;
}

TEST_F(PortalWeb, BrowserLogsInAndShowsTheStatus) {
    if (std::string why = webharness::browser_missing(); !why.empty()) GTEST_SKIP() << why;
    const std::string url = "http://" + node_address(kServer, 0) + "/login_status.html";
    Result dom = webharness::dump_dom(c(), 2, url);
    ASSERT_EQ(dom.status, 0) << webharness::result_text(dom) << c().sh(2, std::string("cat ") + webharness::kChromiumLog).out;
    EXPECT_NE(dom.out.find("clusterState.0 = 2\n"), std::string::npos) << dom.out;
    EXPECT_NE(dom.out.find("<pre id=\"report\">"), std::string::npos) << dom.out;

    const std::string png = kShots + "/status_node2_cluster.png";
    Result shot = webharness::screenshot(c(), 2, url, png);
    ASSERT_EQ(shot.status, 0) << webharness::result_text(shot) << c().sh(2, std::string("cat ") + webharness::kChromiumLog).out;
    std::string diff = webharness::compare_golden(png, "status_node2_cluster.png");
    EXPECT_EQ(diff, "") << "screenshot " << png;
}

// The menu tree as the front end's page shows it.
TEST_F(PortalWeb, BrowserShowsTheMenuTree) {
    if (std::string why = webharness::browser_missing(); !why.empty()) GTEST_SKIP() << why;
    const std::string work = kShots + "/nav";
    ASSERT_EQ(std::system(("mkdir -p '" + work + "'").c_str()), 0);
    ASSERT_EQ(portalnav_fixture::make_tree(work, VYRADD_BIN), "");
    ASSERT_EQ(portalnav_fixture::make_evil(work, VYRADD_BIN), "");
    ASSERT_EQ(c().sh(kServer, "echo '" + work + "' > /var/qdx/nav_base && chmod -R a+rX '" + work + "'").status, 0);
    const std::string url = "http://" + node_address(kServer, 0) + "/cgi-bin/nav.cgi";

    Result dom = webharness::dump_dom(c(), 2, url);
    ASSERT_EQ(dom.status, 0) << webharness::result_text(dom) << c().sh(2, std::string("cat ") + webharness::kChromiumLog).out;
    // Every label in its nested place: the submenu's list holds its dialog
    // and the customization entry.
    std::string last;
    size_t at = 0;
    for (const char *label : {">Dialog from the catalogue</font>", ">Pick a name</font>",
                              ">Extended configuration</font>", "<ul class=\"collapsed\">", ">Sub dialog</font>",
                              ">Customize WebPANU</font>", "</ul>"}) {
        size_t found = dom.out.find(label, at);
        EXPECT_NE(found, std::string::npos) << label << " after " << last << "\n" << dom.out;
        if (found != std::string::npos) at = found;
        last = label;
    }
    EXPECT_EQ(dom.out.find("Information"), std::string::npos);

    const std::string png = kShots + "/nav_tree.png";
    Result shot = webharness::screenshot(c(), 2, url, png);
    ASSERT_EQ(shot.status, 0) << webharness::result_text(shot) << c().sh(2, std::string("cat ") + webharness::kChromiumLog).out;
    EXPECT_EQ(webharness::compare_golden(png, "nav_tree.png"), "") << "screenshot " << png;

    // Menu texts that would be markup or script stay text.
    Result evil = webharness::dump_dom(c(), 2, url + "?tree=evil");
    ASSERT_EQ(evil.status, 0) << webharness::result_text(evil);
    EXPECT_NE(evil.out.find("<title>Navigation</title>"), std::string::npos) << evil.out;
    EXPECT_EQ(evil.out.find("owned</title>"), std::string::npos) << evil.out;
    EXPECT_EQ(evil.out.find("<img src=\"x\""), std::string::npos) << evil.out;
    // No tag got an attribute from a label: the label stands in the title
    // attribute and as the link's text.
    EXPECT_FALSE(std::regex_search(evil.out, std::regex("<[a-z]+[^>]* onmouseover=\"document"))) << evil.out;
    EXPECT_NE(evil.out.find("title=\"x&quot; onmouseover=&quot;document.title='owned'\""), std::string::npos)
        << evil.out;
    EXPECT_NE(evil.out.find("&lt;img src=x onerror="), std::string::npos) << evil.out;
}

// A menu command through the server: alice's request shows the command
// file and runs what the builder wrote, as root.  Then the local user
// nobody plants ".COMMAND." names in /tmp that lead to root's files, and
// the read-only user bob (and alice) name the shadow file, the cluster key
// and the cookie key through them, in each command mode, with a builder
// that would overwrite whatever it is given: nothing is shown, built,
// written or run.
TEST_F(PortalWeb, CommandFilesOnlyFromRootsDirectories) {
    const std::string dir = std::string(webharness::kWebRoot) + "/cmds";
    Result setup = c().sh(kServer, "set -e; mkdir -m 0755 -p " + dir + "; echo 'echo shown-file' > " + dir +
                                       "/good.COMMAND.1; printf 'echo ran-as $(id -u)\\n' > " + kStandin + "/compose.cmd; "
                                       "rm -f " + kStandin + "/compose.args; "
                                       "[ -e " NLK_KEY_MD5_AES " ] || { echo cluster-key > " NLK_KEY_MD5_AES "; chmod 0400 " NLK_KEY_MD5_AES "; }");
    ASSERT_EQ(setup.status, 0) << webharness::result_text(setup);
    const std::string alice = cookie_of("alice"), bob = cookie_of("bob");
    ASSERT_FALSE(alice.empty());
    ASSERT_FALSE(bob.empty());
    ASSERT_EQ(c().sh(kServer, "test -s " QDX_COOKIE_KEY_FILE).status, 0);
    const std::string run = "/cgi-bin/run.cgi?i=dlg&t=target&f=";

    Response shown = get(2, run + dir + "/good.COMMAND.1&opt=C", alice);
    EXPECT_EQ(shown.portal(), 0) << shown.raw;
    EXPECT_EQ(shown.body, "echo shown-file\nran-as 0\n") << shown.raw;
    Response again = get(2, run + dir + "/good.COMMAND.1", alice);
    EXPECT_EQ(again.portal(), 0) << again.raw;
    EXPECT_EQ(again.body, "ran-as 0\n") << again.raw;

    Result plant = c().sh(kServer, otheruser::command("nobody", "nogroup") + "sh -c '"
                                   "mkdir /tmp/.COMMAND. && ln -s /etc /tmp/x.COMMAND.d && "
                                   "ln -s $(dirname " QDX_COOKIE_KEY_FILE ") /tmp/k.COMMAND.d && "
                                   "ln -s " + dir + " /tmp/c.COMMAND.d && ln -s " QDX_COOKIE_KEY_FILE " /tmp/w.COMMAND.1 && "
                                   "mkfifo /tmp/f.COMMAND.1'");
    ASSERT_EQ(plant.status, 0) << webharness::result_text(plant);
    const std::string sums = "md5sum " QDX_SHADOW_FILE " " NLK_KEY_MD5_AES " " QDX_COOKIE_KEY_FILE;
    const std::string before = c().sh(kServer, sums).out;
    ASSERT_EQ(c().sh(kServer, "printf 'overwritten\\n' > " + kStandin + "/compose.cmd; rm -f " + kStandin + "/compose.args")
                  .status,
              0);
    const std::string paths[] = {"/tmp/.COMMAND./../../etc/shadow",     "/tmp/x.COMMAND.d/shadow",
                                 "/tmp/k.COMMAND.d/key_md5_aes",        "/tmp/k.COMMAND.d/portal_cookie_key",
                                 "/tmp/.COMMAND./../.." QDX_COOKIE_KEY_FILE, "/tmp/w.COMMAND.1",
                                 "/tmp/k.COMMAND.d/new.COMMAND.1",      "/tmp/c.COMMAND.d/good.COMMAND.1",
                                 "/tmp/f.COMMAND.1",                    "/proc/1/root" + dir + "/good.COMMAND.1",
                                 "/proc/self/root" + dir + "/new.COMMAND.1"};
    for (const std::string &who : {bob, alice}) {
        for (const std::string &path : paths) {
            for (const char *opt : {"&opt=C", "", "&opt=x"}) {
                SCOPED_TRACE(path + opt);
                Response r = get(2, run + path + opt, who);
                EXPECT_EQ(r.portal(), 255) << r.raw;
                EXPECT_EQ(r.body, "\n") << r.raw;
            }
        }
    }
    EXPECT_EQ(c().sh(kServer, sums).out, before);
    EXPECT_EQ(c().sh(kServer, "cat " + kStandin + "/compose.args 2>/dev/null").out, "");
    EXPECT_NE(c().sh(kServer, "ls $(dirname " QDX_COOKIE_KEY_FILE ")/new.COMMAND.1").status, 0);
    // Still what the legitimate build wrote.
    EXPECT_EQ(c().sh(kServer, "cat " + dir + "/good.COMMAND.1").out, "echo ran-as $(id -u)\n");
    const std::string log = error_log();
    EXPECT_NE(log.find("Cannot cat non-COMMAND file '/tmp/x.COMMAND.d/shadow'"), std::string::npos) << log;
    EXPECT_NE(log.find("Refusing command file '/tmp/c.COMMAND.d/good.COMMAND.1'"), std::string::npos) << log;
    c().sh(kServer, "rm -rf /tmp/.COMMAND. /tmp/*.COMMAND.* " + dir + " " + kStandin + "/compose.*");
}

// A peer puts a text of its own into the web server's "/tmp" under a
// command file's name: pushed by the copy service, and pulled by the
// server's own file_transfer run through the remote shell.  Both copies are
// refused, and so is a copy that a client of the peer's own asks of the
// server's copy service directly, past file_transfer's check; a web user's
// requests that name the files then (with a builder
// that writes nothing) show nothing and run nothing of the peer's.  The
// front end's own flow in "/tmp" (one request builds the command file, the
// next shows and runs it) still works.
TEST_F(PortalWeb, APeersCopyNeverBecomesACommandFile) {
    // Root's own files in root's 0700 folders of mktemp's in "/tmp" (the
    // copy service takes paths there only) and in root's home; the command
    // files' names in the server's "/tmp", where the front end keeps them.
    const std::string proof = "/root/qdx_peer_ran";
    Result from = c().sh(2, "mktemp -d /tmp/qdx.XXXXXX"), to = c().sh(kServer, "mktemp -d /tmp/qdx.XXXXXX");
    ASSERT_EQ(from.status, 0) << webharness::result_text(from);
    ASSERT_EQ(to.status, 0) << webharness::result_text(to);
    const std::string src = from.out.substr(0, from.out.find('\n')), dst = to.out.substr(0, to.out.find('\n'));
    const std::string text = src + "/qdx_peer_text", direct_copy = dst + "/qdx_peer_direct",
                      plain_copy = dst + "/qdx_peer_copy";
    ASSERT_EQ(c().sh(2, "printf 'id -u > " + proof + "\\n' > " + text).status, 0);
    c().sh(kServer, "rm -f /tmp/*.COMMAND.* " + proof + " " + kStandin + "/compose.cmd");
    Result pushed = c().run(2, {NLK_FILE_TRANSFER_PROG, text, node_name(kServer) + ":/tmp/x.COMMAND.1"});
    EXPECT_NE(pushed.status, 0) << webharness::result_text(pushed);
    Result pulled = c().run(2, {NLK_HOSTCMD_RUN_PROG, node_name(kServer),
                                std::string(NLK_FILE_TRANSFER_PROG) + " " + node_name(2) + ":" + text +
                                    " /tmp/y.COMMAND.1"});
    EXPECT_NE(pulled.status, 0) << webharness::result_text(pulled);
    EXPECT_NE((pulled.out + pulled.err).find("Illegal filename"), std::string::npos) << webharness::result_text(pulled);
    Result direct = c().run(2, {NLK_ATTACK_BIN, "copy", node_name(kServer), text, "/tmp/z.COMMAND.1"});
    EXPECT_EQ(direct.status, 3) << webharness::result_text(direct);
    EXPECT_EQ(direct.out, "lock ERROR " + std::to_string(EACCES) + " / done -\n") << webharness::result_text(direct);
    // The same client's copy to an accepted name is stored.
    Result allowed = c().run(2, {NLK_ATTACK_BIN, "copy", node_name(kServer), text, direct_copy});
    EXPECT_EQ(allowed.status, 0) << webharness::result_text(allowed);
    EXPECT_EQ(allowed.out, "lock OK 0 / done OK 0\n") << webharness::result_text(allowed);
    EXPECT_EQ(c().sh(kServer, "cat " + direct_copy).out, "id -u > " + proof + "\n");
    // The copy service itself still works.
    Result plain = c().run(2, {NLK_FILE_TRANSFER_PROG, text, node_name(kServer) + ":" + plain_copy});
    EXPECT_EQ(plain.status, 0) << webharness::result_text(plain);
    EXPECT_EQ(c().sh(kServer, "cat " + plain_copy).out, "id -u > " + proof + "\n");

    const std::string alice = cookie_of("alice");
    ASSERT_FALSE(alice.empty());
    const std::string run = "/cgi-bin/run.cgi?i=dlg&t=target&f=";
    for (const char *name : {"/tmp/x.COMMAND.1", "/tmp/y.COMMAND.1", "/tmp/z.COMMAND.1"}) {
        SCOPED_TRACE(name);
        Response shown = get(2, run + name + "&opt=C", alice);
        EXPECT_EQ(shown.portal(), 255) << shown.raw;
        EXPECT_EQ(shown.body, "\n") << shown.raw;
        Response ran = get(2, run + name, alice);
        EXPECT_EQ(ran.portal(), 0) << ran.raw;
        EXPECT_EQ(ran.body, "\n") << ran.raw;
    }
    EXPECT_NE(c().sh(kServer, "test -e " + proof).status, 0) << c().sh(kServer, "cat " + proof).out;

    ASSERT_EQ(c().sh(kServer, "printf 'echo flow-ran-as $(id -u)\\n' > " + kStandin + "/compose.cmd").status, 0);
    Response built = get(2, run + "/tmp/flow.COMMAND.7&opt=x", alice);
    EXPECT_EQ(built.portal(), 0) << built.raw;
    EXPECT_EQ(built.body, "\n") << built.raw;
    Response flow = get(2, run + "/tmp/flow.COMMAND.7&opt=C", alice);
    EXPECT_EQ(flow.portal(), 0) << flow.raw;
    EXPECT_EQ(flow.body, "echo flow-ran-as $(id -u)\nflow-ran-as 0\n") << flow.raw;
    c().sh(kServer, "rm -rf /tmp/*.COMMAND.* " + dst + " " + kStandin + "/compose.*");
    c().sh(2, "rm -rf " + src);
}

// Accepted names that hold the command files' mark once a suffix is added
// ("x.COMMAND" + "." + hex, "." + "COMMAND.x"): while large copies arrive at
// them, through the server's copy service and through its file_transfer
// run for a peer, each as a new file and over the one before, a watch on
// the server's "/tmp" sees no name holding ".COMMAND.", and sees the
// copies' own names.
TEST_F(PortalWeb, NoNameACopyMakesHoldsTheCommandMark) {
    // The copies' source in root's 0700 folder of mktemp's in node2's
    // "/tmp", where the copy service takes paths.
    Result from = c().sh(2, "mktemp -d /tmp/qdx.XXXXXX");
    ASSERT_EQ(from.status, 0) << webharness::result_text(from);
    const std::string src = from.out.substr(0, from.out.find('\n')), big = src + "/qdx_peer_big";
    ASSERT_EQ(c().sh(2, "head -c 16777216 /dev/urandom > " + big).status, 0);
    const std::string sum = c().sh(2, "md5sum < " + big).out;
    ASSERT_FALSE(sum.empty());
    Result made = c().sh(kServer, "mktemp -d");
    ASSERT_EQ(made.status, 0) << webharness::result_text(made);
    const std::string w = made.out.substr(0, made.out.find('\n'));
    const std::string targets[] = {"/tmp/qdx_x.COMMAND", "/tmp/COMMAND.qdx_x"};
    c().sh(kServer, "rm -f " + targets[0] + " " + targets[1]);
    Result watch = c().sh(kServer, "(setsid " NLK_ATTACK_BIN " names /tmp " + w + "/stop > " + w +
                                       "/names 2>&1 </dev/null &); for i in $(seq 400); do grep -qx ready " + w +
                                       "/names && exit 0; sleep 0.05; done; exit 1");
    ASSERT_EQ(watch.status, 0) << webharness::result_text(watch);
    for (int round = 0; round < 2; ++round) {
        for (const std::string &t : targets) {
            SCOPED_TRACE(t + (round == 0 ? " new" : " replaced"));
            if (round == 0) c().sh(kServer, "rm -f " + t);
            Result pushed = c().run(2, {NLK_FILE_TRANSFER_PROG, big, node_name(kServer) + ":" + t});
            EXPECT_EQ(pushed.status, 0) << webharness::result_text(pushed);
            Result pulled = c().run(2, {NLK_HOSTCMD_RUN_PROG, node_name(kServer),
                                        std::string(NLK_FILE_TRANSFER_PROG) + " " + node_name(2) + ":" + big + " " + t});
            EXPECT_EQ(pulled.status, 0) << webharness::result_text(pulled);
            // The copy whole (its checksum the source's on node2), read back
            // only as the regular file it made.
            Result same = c().sh(kServer, "[ -f " + t + " ] && [ ! -h " + t + " ] && md5sum < " + t +
                                              " || { ls -ld " + t + "; exit 1; }");
            EXPECT_EQ(same.status, 0) << webharness::result_text(same);
            EXPECT_EQ(same.out, sum) << webharness::result_text(same);
        }
    }
    Result ended = c().sh(kServer, ": > " + w + "/stop; for i in $(seq 400); do grep -qx end " + w +
                                       "/names && exit 0; sleep 0.05; done; exit 1");
    EXPECT_EQ(ended.status, 0) << webharness::result_text(ended);
    const std::string names = c().sh(kServer, "cat " + w + "/names").out;
    int finals = 0, hidden = 0;
    for (std::size_t at = 0, end; at < names.size(); at = end + 1) {
        end = names.find('\n', at);
        if (end == std::string::npos) end = names.size();
        const std::string n = names.substr(at, end - at);
        EXPECT_EQ(n.find(QDX_COMMAND_MARK), std::string::npos) << n;
        if ("/tmp/" + n == targets[0] || "/tmp/" + n == targets[1]) ++finals;
        else if (n.rfind(".nlk-new.", 0) == 0) ++hidden;
    }
    // Eight copies, each seen under its name; the six that replaced a file
    // went through a hidden name each.
    EXPECT_GE(finals, 8) << names;
    EXPECT_GE(hidden, 6) << names;
    c().sh(kServer, "rm -rf " + w + " " + targets[0] + " " + targets[1]);
    c().sh(2, "rm -rf " + src);
}

// Last: no MAC handed out in any case above is in the server's log.
TEST_F(PortalWeb, ErrorLogHoldsNoMac) {
    const std::string log = error_log();
    ASSERT_FALSE(macs_.empty());
    for (const std::string &mac : macs_) EXPECT_EQ(log.find(mac), std::string::npos) << mac;
    EXPECT_NE(log.find("does not match generated hash (not shown)"), std::string::npos) << log;
}

}  // namespace
