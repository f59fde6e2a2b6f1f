// The remote tools in a simulated three-node cluster whose daemons sign and
// encrypt their messages (md5_aes): the key tool (cipher_issue) and the
// class tools (gvyr_fetch, gvyr_diff) from node1 against the other nodes.
// The nodes come up once for the suite; the cases run in order (the key
// cases leave key distribution enabled everywhere, the last case stops
// node2).
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"
#include "clustersim.h"
#include "suite.h"
#include "vyr.h"

namespace {

using clustersim::Cluster;
using clustersim::node_address;
using clustersim::node_name;
using clustersim::Result;

constexpr int kNodes = 3;
const std::string kProbe = REMOTE_TOOLS_PROBE_BIN;
const std::string kCipher = NLK_CIPHER_ISSUE_PROG;
const std::string kFetch = CL_GVYR_FETCH_PROG;
const std::string kDiff = CL_GVYR_DIFF_PROG;
const std::string kKeyFile = NLK_KEY_MD5_AES;

using clustersim_test::text;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Node `self`'s definition: messages signed with md5_aes and encrypted.
std::string stanzas(int self) {
    std::string s = clustersim_test::definition("keys", self, kNodes, "md5_aes");
    const std::string mode = "\tsec_level_msg = md5_aes\n";
    s.insert(s.find(mode) + mode.size(), "\tsec_encryption = Enabled\n");
    return s;
}

class RemoteTools : public clustersim_test::Suite<RemoteTools> {
protected:
    static void SetUpTestSuite() {
        clustersim::Options o;
        o.nodes = kNodes;
        if (!bring_up(o)) return;
        const std::string peers = node_address(1, 0) + "\\n" + node_address(2, 0) + "\\n" + node_address(3, 0) + "\\n";
        for (int i = 1; i <= kNodes; ++i) {
            Result r = c().sh(i, "cat > /root/cluster.stanza <<'EOF'\n" + stanzas(i) +
                                     "EOF\nvyradd /root/cluster.stanza >/dev/null && : > " CL_PILOTD_PATH
                                     " && printf '" + peers + "' > " NLK_RHOSTS_FILE " && chmod 600 " NLK_RHOSTS_FILE
                                     // The installation does not ship the name rules' word list yet.
                                     " && printf 'node\\nnetwork\\n' > " CL_RESERVED_WORDS_FILE);
            if (r.status != 0) return setup_failed(node_name(i) + ": " + text(r));
        }
        // The cluster's key, stored on node1 by the tool and copied to the others.
        Result k = c().run(1, {kCipher, "-g", "md5_aes"});
        if (k.status != 0 || k.out != "The key was successfully generated and stored at " + kKeyFile + "\n")
            return setup_failed("key: " + text(k));
        Result b = c().sh(1, "base64 -w0 " + kKeyFile);
        for (int i = 2; i <= kNodes; ++i) {
            Result r = c().sh(i, "echo " + b.out + " | base64 -d > " + kKeyFile + " && chmod 400 " + kKeyFile);
            if (r.status != 0) return setup_failed(node_name(i) + " key: " + text(r));
        }
        for (int i = 1; i <= kNodes; ++i)
            if (c().sh(i, "starttuq -s " NLK_SUBSYSTEM " >/dev/null").status != 0)
                return setup_failed(node_name(i) + ": daemon start");
        for (int i = 2; i <= kNodes; ++i)
            if (!reachable(1, i)) return setup_failed("node1 cannot reach " + node_name(i));
        ready_ = true;
    }

    // A remote command from `from` to `to` succeeds within `ms`.
    static bool reachable(int from, int to, int ms = 30000) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             std::chrono::steady_clock::now() < until;) {
            Result r = c().run(from, {NLK_HOSTCMD_RUN_PROG, "-n", node_name(to), "hostname"}, 10000);
            if (r.status == 0 && r.out == node_name(to) + "\n") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return false;
    }

    // sha256, octal mode and owner of a file on a node ("missing" when absent).
    static std::string digest(int node, const std::string &path) {
        return c().sh(node, "f='" + path + "'; [ -f \"$f\" ] && echo $(sha256sum < \"$f\" | cut -c1-64) "
                            "$(stat -c '%a %U' \"$f\") || echo missing")
            .out;
    }

    // The daemon's arguments in the controller's table, and those it runs with.
    static std::string table_args(int node) {
        return c().sh(node, "VYRDIR=" CL_OS_VYRDIR " vyrget -q subsysname=" NLK_SUBSYSTEM
                            " TUQsubsys | sed -n 's/^\\tcmdargs = \"\\(.*\\)\"$/\\1/p'")
            .out;
    }
    static std::string running_args(int node) {
        return c().sh(node, "tr '\\0' ' ' < /proc/$(pidof nodelinkd)/cmdline").out;
    }
    static void set_table_args(int node, const std::string &args) {
        ASSERT_EQ(c().run(node, {"tuqedit", "-s", NLK_SUBSYSTEM, "-a" + args}).status, 0);
    }

    // Runs `script` on node1 while capturing node1's traffic; the script's
    // result.  The capture is left in /root/cap.
    static Result captured(const std::string &script) {
        return c().sh(1, "rm -f /root/cap /root/cap.ready /root/cap.stop; " + kProbe +
                             " capture eth0 /root/cap /root/cap.stop & for i in $(seq 50); do [ -e /root/cap.ready ] "
                             "&& break; sleep 0.1; done; " + script + "; rc=$?; touch /root/cap.stop; wait; exit $rc",
                      60000);
    }
};

struct Case {
    const char *what;
    std::vector<std::string> argv;
    int status;
    std::string out, err;  // err "*..." means "contains"
};

void check(const Result &r, const Case &k) {
    EXPECT_EQ(r.status, k.status) << text(r);
    EXPECT_EQ(r.out, k.out) << text(r);
    if (!k.err.empty() && k.err[0] == '*')
        EXPECT_TRUE(has(r.err, k.err.substr(1))) << r.err;
    else
        EXPECT_EQ(r.err, k.err);
}

// ---- cipher_issue ------------------------------------------------------------------

TEST_F(RemoteTools, KeyGenerationStoresLocallyOrRefuses) {
    const std::string usage = "Usage: cipher_issue [-eEnabled/Disabled] [-k] [-s] [-d] [-gkeytype] (where keytype "
                              "is one of 'md5_des,md5_3des,md5_aes')\n";
    const std::string des3 = NLK_KEY_MD5_3DES;
    const Case cases[] = {
        {"stored locally", {kCipher, "-g", "md5_3des"}, 0,
         "The key was successfully generated and stored at " + des3 + "\n", ""},
        {"none", {kCipher, "-g", "none"}, 0, "Nothing must be done\n", ""},
        {"unknown type", {kCipher, "-g", "rc4"}, 1, "", "Unknown keytype = rc4\n"},
        {"-d without a type", {kCipher, "-d"}, 1, "", "Unknown keytype = \n"},
        {"no argument", {kCipher}, 1, "", usage},
        {"unknown option: the usage alone", {kCipher, "-x"}, 1, "", usage},
        {"missing argument: the usage alone", {kCipher, "-s", "-e"}, 1, "", usage},
        {"stray operand", {kCipher, "-s", "extra"}, 1, "", usage},
    };
    const std::string before = digest(3, des3);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        check(c().run(3, k.argv), k);
    }
    const std::string after = digest(3, des3);
    EXPECT_NE(after, before);
    EXPECT_TRUE(has(after, " 400 root\n")) << after;
    // A second key replaces the first in place.
    ASSERT_EQ(c().run(3, {kCipher, "-g", "md5_3des"}).status, 0);
    EXPECT_NE(digest(3, des3), after);
}

TEST_F(RemoteTools, ShowPrintsTheMessageSecuritySettings) {
    Result r = c().run(1, {kCipher, "-s"});
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.out, "#msec:esec\nmd5_aes:-e\n");
    // Only the local cluster object is read; the daemons are not asked.
    ASSERT_EQ(c().run(3, {kProbe, "set-sec", "-", "Enabled"}).status, 0);
    r = c().run(3, {kCipher, "-s"});
    EXPECT_EQ(r.out, "#msec:esec\nnone:-e\n") << text(r);
    ASSERT_EQ(c().run(3, {kProbe, "set-sec", "md5_aes", "-"}).status, 0);
    r = c().run(3, {kCipher, "-s"});
    EXPECT_EQ(r.out, "#msec:esec\nmd5_aes:\n") << text(r);
    // A stored mode holding ESC[J, U+009B in UTF-8 and a CR is shown escaped.
    ASSERT_EQ(c().run(3, {kProbe, "set-sec", "md5\x1b[J\xc2\x9b\r", "-"}).status, 0);
    r = c().run(3, {kCipher, "-s"});
    EXPECT_EQ(r.out, "#msec:esec\nmd5\\x1b[J\\xc2\\x9b\\r:\n") << text(r);
    ASSERT_EQ(c().run(3, {kProbe, "set-sec", "md5_aes", "Enabled"}).status, 0);
}

// The daemon's "-k" is added and removed as a whole word of its arguments,
// which reach the controller as one word of their own, and the daemon
// restarts with them.
TEST_F(RemoteTools, EnableAndDisableRewriteTheDaemonsArguments) {
    struct Rewrite {
        const char *before;
        const char *word;
        std::string after;  // the table's arguments afterwards
        std::string out;
    };
    const std::string on = "The key distribution was Enabled\n", off = "The key distribution was Disabled\n";
    const Rewrite cases[] = {
        {"-d -k -t 10", "Disabled", "-d -t 10", off},
        {"-k -d", "Disabled", "-d", off},
        {"", "Enabled", "-k", on},
        {"-d -kx", "Enabled", "-d -kx -k", on},
        {"-d  -t 10", "Enabled", "-d  -t 10 -k", on},
        {"-d -k", "Enabled", "-d -k", "The key distribution is already Enabled, no action\n"},
        {"-d", "Disabled", "-d", "The key distribution is already Disabled, no action\n"},
        {"-d -kx", "off", "-d -kx", "The key distribution is already Disabled, no action\n"},
        {"-d ';touch /root/planted;'", "Enabled", "-d ';touch /root/planted;' -k", on},
    };
    for (const Rewrite &k : cases) {
        SCOPED_TRACE(std::string(k.before) + " / " + k.word);
        set_table_args(3, k.before);
        const std::string pid = c().sh(3, "pidof nodelinkd").out;
        Result r = c().run(3, {kCipher, "-e", k.word}, 60000);
        EXPECT_EQ(r.status, 0) << text(r);
        // The controller's commands print their own lines before.
        EXPECT_TRUE(r.out.size() >= k.out.size() && r.out.compare(r.out.size() - k.out.size(), k.out.size(), k.out) == 0)
            << text(r);
        EXPECT_EQ(table_args(3), k.after + "\n");
        const bool changed = k.after != k.before;
        EXPECT_EQ(c().sh(3, "pidof nodelinkd").out != pid, changed) << pid;
        if (changed && k.after.find('\'') == std::string::npos) {
            std::string words;
            for (size_t i = 0; i < k.after.size(); ++i)
                if (k.after[i] != ' ' || (i > 0 && k.after[i - 1] != ' ')) words += k.after[i];
            EXPECT_EQ(running_args(3), NLK_DAEMON_PROG " " + words + " ");
        }
    }
    EXPECT_EQ(digest(3, "/root/planted"), "missing\n");
    // A change the controller refuses (arguments beyond its 199 characters)
    // leaves its table byte for byte as it was and the daemon running.
    set_table_args(3, "-" + std::string(196, 'x'));
    const std::string table = digest(3, CL_OS_VYRDIR "/TUQsubsys");
    const std::string pid = c().sh(3, "pidof nodelinkd").out;
    Result r = c().run(3, {kCipher, "-e", "Enabled"}, 60000);
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_TRUE(has(r.err, "TUQsubsys VYR change failed\n")) << r.err;
    EXPECT_EQ(digest(3, CL_OS_VYRDIR "/TUQsubsys"), table);
    EXPECT_EQ(c().sh(3, "pidof nodelinkd").out, pid);
    // Left for the next cases: node3 does not accept distributed keys.
    set_table_args(3, "");
    ASSERT_EQ(c().sh(3, "stoptuq -s " NLK_SUBSYSTEM " >/dev/null; starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    EXPECT_TRUE(reachable(1, 3));
}

TEST_F(RemoteTools, DistributionStopsBeforeAnyKeyWhenOneNodeRefuses) {
    for (int n : {1, 2}) {
        Result r = c().run(n, {kCipher, "-e", "Enabled"}, 60000);
        ASSERT_EQ(r.status, 0) << text(r);
    }
    for (int n : {2, 3}) ASSERT_TRUE(reachable(1, n));
    std::vector<std::string> before;
    for (int n = 1; n <= kNodes; ++n) before.push_back(digest(n, kKeyFile));
    Result r = c().run(1, {kCipher, "-g", "md5_aes", "-d"}, 60000);
    EXPECT_EQ(r.status, 1) << text(r);
    EXPECT_EQ(r.err, "Key distribution is not allowed on node node3\n");
    for (int n = 1; n <= kNodes; ++n) EXPECT_EQ(digest(n, kKeyFile), before[n - 1]) << node_name(n);
}

// With encryption on, the new key crosses the network only encrypted; every
// daemon re-reads it and the nodes keep talking.
TEST_F(RemoteTools, DistributedKeyTravelsEncryptedAndIsUsedEverywhere) {
    ASSERT_EQ(c().run(3, {kCipher, "-e", "Enabled"}, 60000).status, 0);
    ASSERT_TRUE(reachable(1, 3));
    const std::string old = digest(1, kKeyFile);
    Result r = captured(kCipher + " -g md5_aes -d");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.err, "The key was distributed to node node1\nThe key was distributed to node node2\n"
                     "The key was distributed to node node3\n");
    const std::string fresh = digest(1, kKeyFile);
    EXPECT_NE(fresh, old);
    EXPECT_TRUE(has(fresh, " 400 root\n")) << fresh;
    for (int n = 2; n <= kNodes; ++n) EXPECT_EQ(digest(n, kKeyFile), fresh) << node_name(n);
    // node1 holds the key itself; its bytes are nowhere in the capture.
    EXPECT_GT(std::stol(c().sh(1, "stat -c %s /root/cap").out), 2000);
    EXPECT_EQ(c().run(1, {kProbe, "find", "/root/cap", kKeyFile}).status, 1);

    Result k = c().run(1, {kCipher, "-k"}, 60000);
    EXPECT_EQ(k.status, 0) << text(k);
    EXPECT_EQ(k.out, "The key was activated on node node1\nThe key was activated on node node2\n"
                     "The key was activated on node node3\n");
    // A daemon asked to re-read its keys does so at its next login.  node3's
    // daemon starts again and reads the new key from its file; node1 and
    // node2 talk with it only if they re-read theirs when it logs in.
    ASSERT_EQ(c().sh(3, "stoptuq -s " NLK_SUBSYSTEM " >/dev/null; starttuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    // node1 and node2 each meet node3 first, so both have read the new key
    // before they talk with one another: a message one of them signed with
    // the old key after the other switched would be refused, and its resend
    // from the ring, signed as it was, again at every login.
    const std::pair<int, int> pairs[] = {{1, 3}, {2, 3}, {3, 1}, {3, 2}, {1, 2}, {2, 1}};
    for (const auto &p : pairs) EXPECT_TRUE(reachable(p.first, p.second, 15000)) << p.first << " -> " << p.second;
    Result local = c().run(2, {kCipher, "-k", "local"});
    EXPECT_EQ(local.status, 0) << text(local);
    EXPECT_EQ(local.out, "The key was successfully activated on the local node\n");
}

// Without encryption the key travels as the daemons carry every message:
// the tool says so before it sends.  (The capture sees the key this time,
// which shows that the check above could see it.)
TEST_F(RemoteTools, WithoutEncryptionTheDistributionWarnsFirst) {
    for (int n = 1; n <= kNodes; ++n) {
        ASSERT_EQ(c().run(n, {kProbe, "set-sec", "md5_aes", "-"}).status, 0);
        ASSERT_EQ(c().sh(n, "stoptuq -s " NLK_SUBSYSTEM " >/dev/null; starttuq -s " NLK_SUBSYSTEM " >/dev/null").status,
                  0);
    }
    for (int n = 2; n <= kNodes; ++n) ASSERT_TRUE(reachable(1, n));
    Result r = captured(kCipher + " -g md5_aes -d");
    EXPECT_EQ(r.status, 0) << text(r);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "cipher_issue: WARNING: message encryption is not configured; the key travels to the nodes "
              "unencrypted\n");
    EXPECT_EQ(c().run(1, {kProbe, "find", "/root/cap", kKeyFile}).status, 0);
    // Encryption on again everywhere, with the new key, for the next cases.
    for (int n = 1; n <= kNodes; ++n) {
        ASSERT_EQ(c().run(n, {kProbe, "set-sec", "md5_aes", "Enabled"}).status, 0);
        ASSERT_EQ(c().sh(n, "stoptuq -s " NLK_SUBSYSTEM " >/dev/null; starttuq -s " NLK_SUBSYSTEM " >/dev/null").status,
                  0);
    }
    for (int n = 2; n <= kNodes; ++n) EXPECT_TRUE(reachable(1, n));
}

// ---- gvyr_fetch -------------------------------------------------------------------

// node2's cluster object as the definition stored it, field by field.
const char *const kClusterFields[][2] = {
    {"id", "1"}, {"name", "\"keys\""}, {"nodename", "\"node2\""}, {"sec_level", "\"Standard\""},
    {"sec_level_msg", "\"md5_aes\""}, {"sec_encryption", "\"Enabled\""}, {"sec_persistent", "\"\""},
    {"last_node_ids", "\"\""}, {"highest_node_id", "3"}, {"last_network_ids", "\"\""},
    {"highest_network_id", "1"}, {"last_site_ids", "\"\""}, {"highest_site_id", "0"}, {"handle", "0"},
    {"cluster_version", "0"}, {"reserved1", "0"}, {"reserved2", "0"}, {"kfq_subdir", "\"\""},
    {"settling_time", "0"}, {"rg_distribution_policy", "\"\""}, {"noautoverification", "0"},
    {"mondranodename", "\"\""}, {"mondrahour", "0"}, {"mondrastartupoptions", "0"},
};

TEST_F(RemoteTools, FetchPrintsAnotherNodesClass) {
    std::string stanza = "ORVEXcluster:\n", header = "#", line;
    for (const auto &f : kClusterFields) {
        stanza += std::string("\t") + f[0] + " = " + f[1] + "\n";
        header += std::string(f[0]) + ":";
        std::string v = f[1];
        if (v[0] == '"') v = v.substr(1, v.size() - 2);
        line += v + ":";
    }
    const std::string usage = "Usage: gvyr_fetch [-c] [-q criteria] -n nodename class\n";
    const Case cases[] = {
        {"stanza", {kFetch, "-n", "node2", "ORVEXcluster"}, 0, stanza, ""},
        {"colon form", {kFetch, "-c", "-n", "node2", "ORVEXcluster"}, 0, header + "\n" + line + "\n", ""},
        {"matching criteria", {kFetch, "-c", "-q", "name = keys", "-n", "node2", "ORVEXcluster"}, 0,
         header + "\n" + line + "\n", ""},
        {"criteria matching nothing", {kFetch, "-c", "-q", "name = 'other'", "-n", "node2", "ORVEXcluster"}, 0,
         header + "\n\n", ""},
        {"stanza, nothing matched", {kFetch, "-q", "name = other", "-n", "node2", "ORVEXcluster"}, 0, "", ""},
        {"two operands", {kFetch, "-n", "node2", "ORVEXcluster", "ORVEXnode"}, 1, "", usage},
        {"no operand", {kFetch, "-n", "node2"}, 1, "", usage},
        {"no node", {kFetch, "ORVEXcluster"}, 1, "", usage},
        {"unknown option", {kFetch, "-x", "-n", "node2", "ORVEXcluster"}, 1, "", "*" + usage},
        {"node not in the definition", {kFetch, "-n", "node9", "ORVEXcluster"}, 1, "", "gvyr_init(node9): failed.\n"},
        {"unknown class", {kFetch, "-n", "node2", "ORVEXnosuch"}, 1, "", "*gvyr_mount_class(ORVEXnosuch): "},
        {"malformed criteria", {kFetch, "-q", "name ==", "-n", "node2", "ORVEXcluster"}, 1, "", "*gvyr_get_list: "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        check(c().run(1, k.argv), k);
    }
}

// The old protocol prints what the current one prints, also for classes
// whose fields lie with gaps between them (both of these have some).
TEST_F(RemoteTools, FetchOldProtocolPrintsTheSame) {
    for (const char *cls : {"ORVEXcluster", "ORVEXnode", "ORVEXadapter"}) {
        for (bool colon : {false, true}) {
            SCOPED_TRACE(std::string(cls) + (colon ? " -c" : ""));
            std::vector<std::string> argv = {kFetch, "-n", "node3", cls};
            if (colon) argv.insert(argv.begin() + 1, "-c");
            Result cur = c().run(1, argv);
            argv.insert(argv.begin() + 1, "-O");
            Result old = c().run(1, argv);
            EXPECT_EQ(cur.status, 0) << text(cur);
            EXPECT_EQ(old.status, 0) << text(old);
            EXPECT_EQ(old.out, cur.out);
            EXPECT_TRUE(has(cur.out, "node3")) << cur.out;
        }
    }
}

// ---- gvyr_diff ---------------------------------------------------------------------

std::string node_rows(const std::vector<int> &order, const std::string &node2_value = "high") {
    std::string s;
    for (int i : order) {
        std::string id = std::to_string(i);
        s += "ORVEXnode:\n\tname = node" + id + "\n\tobject = VERBOSE_LOGGING\n\tvalue = " +
             (i == 2 ? node2_value : "high") + "\n\tnode_id = " + id + "\n\tnode_handle = " + id + "\n\n";
    }
    return s;
}

TEST_F(RemoteTools, DiffComparesTwoRepositoriesOfANode) {
    const std::string active = CL_ACTIVE_VYRDIR, config = CL_DEFAULT_VYRDIR;
    // node1 runs with its configuration active: the tool takes the class
    // description and the node from there.
    ASSERT_EQ(c().sh(1, "cp " + config + "/ORVEX* " + active + "/").status, 0);
    // node2's active ORVEXnode is rebuilt from stanzas for each case.
    ASSERT_EQ(c().sh(2, "cp " + active + "/ORVEXnode /root/empty_ORVEXnode").status, 0);
    auto active_rows = [&](const std::string &rows) {
        Result r = c().sh(2, "rm -rf /root/v && mkdir /root/v && cp /root/empty_ORVEXnode /root/v/ORVEXnode && "
                             "cat > /root/v.stanza <<'EOF'\n" + rows + "EOF\nVYRDIR=/root/v vyradd /root/v.stanza && "
                             "cp /root/v/ORVEXnode " + active + "/ORVEXnode");
        ASSERT_EQ(r.status, 0) << text(r);
    };
    const std::vector<std::string> base = {kDiff, "-n", "node2", "-c", "ORVEXnode", "-s", config, "-t", active};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> a = base;
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    struct DiffCase {
        const char *what;
        std::string rows;  // node2's active ORVEXnode
        std::vector<std::string> argv;
        int status;
    };
    const DiffCase cases[] = {
        {"identical", node_rows({1, 2, 3}), base, 0},
        {"one row changed", node_rows({1, 2, 3}, "low"), base, 1},
        {"only a field left out differs", node_rows({1, 2, 3}, "low"), with({"-f", "value"}), 0},
        {"left out among others", node_rows({1, 2, 3}, "low"), with({"-f", "version", "value", "node_id"}), 0},
        {"another field left out", node_rows({1, 2, 3}, "low"), with({"-f", "version"}), 1},
        {"criteria leave the changed row out", node_rows({1, 2, 3}, "low"), with({"-q", "name != node2"}), 0},
        {"same objects in another order", node_rows({3, 2, 1}), base, 1},
        {"one object more", node_rows({1, 2, 3}) + node_rows({3}), base, 1},
        {"eight names left out", node_rows({1, 2, 3}),
         with({"-f", "a", "b", "c", "d", "e", "f", "g", "h"}), 1},
        {"seven names left out", node_rows({1, 2, 3}), with({"-f", "a", "b", "c", "d", "e", "f", "g"}), 0},
        {"missing directory option", node_rows({1, 2, 3}), {kDiff, "-n", "node2", "-c", "ORVEXnode", "-s", config},
         1},
    };
    for (const DiffCase &k : cases) {
        SCOPED_TRACE(k.what);
        active_rows(k.rows);
        Result r = c().run(1, k.argv);
        EXPECT_EQ(r.status, k.status) << text(r);
        EXPECT_EQ(r.out, "");
    }
    // A directory gvyrd does not serve: its refusal, as a failed first
    // (2) or second (1) read.
    char *refused = nullptr;
    vyr_err_msg(VYR_E_ACCESS, &refused);
    ASSERT_NE(refused, nullptr);
    Result first = c().run(1, {kDiff, "-n", "node2", "-c", "ORVEXnode", "-s", "/tmp", "-t", active});
    EXPECT_EQ(first.status, 2) << text(first);
    EXPECT_TRUE(has(first.err, refused)) << first.err;
    Result second = c().run(1, {kDiff, "-n", "node2", "-c", "ORVEXnode", "-s", config, "-t", "/tmp"});
    EXPECT_EQ(second.status, 1) << text(second);
    EXPECT_TRUE(has(second.err, refused)) << second.err;
    Result usage = c().run(1, {kDiff, "-n", "node2"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "Usage: gvyr_diff -n nodename -c class -s vyrdir1 -t vyrdir2 -q criteria [-f field1 ...]\n");
    // node3's active directory holds no definition (a node configured by
    // hand): the node named is not found there, though it answers.
    Result undefined = c().run(3, {kDiff, "-n", "node1", "-c", "ORVEXnode", "-s", config, "-t", config});
    EXPECT_EQ(undefined.status, 2) << text(undefined);
    EXPECT_EQ(undefined.err, "Node node1 is not defined in the active configuration directory " + active + ".\n");
    EXPECT_EQ(c().run(3, {kFetch, "-n", "node1", "ORVEXcluster"}).status, 0);
}

// Runs last: node2 is stopped, node3's daemon too.
TEST_F(RemoteTools, ZNodeDown) {
    ASSERT_TRUE(c().stop(2)) << c().error();
    const std::string keys = digest(1, kKeyFile) + digest(3, kKeyFile);
    const Case cases[] = {
        {"diff", {kDiff, "-n", "node2", "-c", "ORVEXnode", "-s", CL_DEFAULT_VYRDIR, "-t", CL_ACTIVE_VYRDIR}, 2, "",
         "*"},
        {"fetch", {kFetch, "-n", "node2", "ORVEXcluster"}, 1, "", "*"},
        {"refresh", {kCipher, "-k"}, 1, "", "cipher_issue: cannot connect to node node2\n"},
        {"distribution", {kCipher, "-g", "md5_aes", "-d"}, 1, "", "cipher_issue: cannot connect to node node2\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        check(c().run(1, k.argv, 60000), k);
    }
    EXPECT_EQ(digest(1, kKeyFile) + digest(3, kKeyFile), keys);

    // Without its daemon, without its subsystem, without an active directory.
    ASSERT_EQ(c().sh(3, "stoptuq -s " NLK_SUBSYSTEM " >/dev/null").status, 0);
    // The conversation is asked for while the definition is read: a name
    // that is no node of it says only that, even without a daemon to ask;
    // a node of it reports the daemon it could not reach.
    const Case without_daemon[] = {
        {"fetch, node not in the definition", {kFetch, "-n", "node9", "ORVEXcluster"}, 1, "",
         "gvyr_init(node9): failed.\n"},
        {"fetch, a node of the definition", {kFetch, "-n", "node1", "ORVEXcluster"}, 1, "", "*connect: "},
    };
    for (const Case &k : without_daemon) {
        SCOPED_TRACE(k.what);
        check(c().run(3, k.argv), k);
    }
    check(c().run(3, {kCipher, "-k", "local"}),
          {"local refresh", {}, 1, "",
           "*Cannot activate a new key on the local node,check whether nodelinkdKW subsystem is running\n"});
    ASSERT_EQ(c().run(3, {"tuqedit", "-s", NLK_SUBSYSTEM, "-R"}).status, 0);
    check(c().run(3, {kCipher, "-e", "Enabled"}),
          {"no subsystem", {}, 1, "", "Class TUQsubsys, nodelinkdKW object is not found\n"});
    ASSERT_EQ(c().sh(3, "mv " CL_ACTIVE_VYRDIR " /root/active").status, 0);
    check(c().run(3, {kDiff, "-n", "node1", "-c", "ORVEXnode", "-s", CL_DEFAULT_VYRDIR, "-t", CL_ACTIVE_VYRDIR}),
          {"no active directory", {}, 255, "", "Error: Can not set VYR path to: " CL_ACTIVE_VYRDIR "\n"});
}

}  // namespace
