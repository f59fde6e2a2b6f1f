// cipher_issue [-e Enabled|Disabled] [-s] [-k [local]] [-d] [-g keytype]
//
// The message-signing keys of the node communication daemons: generates a
// key and stores it locally or distributes it to every node (KEYDISTR),
// makes the daemons re-read their keys (KEYREFR, or the local request),
// switches the local daemon's acceptance of distributed keys (its "-k"
// argument in the controller's subsystem table, then a restart), and prints
// the cluster's message-security settings.  One action a run, in the order
// -e, -s, -k, key generation.
//
// Key record of the distribution, as the far daemon's key service reads it:
//   uint16  length of what follows, host byte order (little-endian here)
//   char    "key_<type>" and its NUL
//   byte    the marshalled key (sec_marshal_typed_key)
// at most NLK_KEY_RECORD_MAX bytes after the length.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cl_field.h"
#include "cl_msgcat.h"
#include "cl_run.h"
#include "cluster_paths.h"
#include "log_text.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"
#include "tuq_subsys.h"
#include "vyr.h"
#include "vyr_crit.h"
#include "zq_sec.h"

namespace {

constexpr size_t NLK_KEY_RECORD_MAX = 1024;  // what the far key service accepts
constexpr size_t kMaxArgs = 255;             // the new argument string
constexpr int kNodeExpect = 8;
constexpr int kAnswerMs = 30000;       // each answer of a far key service
constexpr int kToolSeconds = 120;      // each controller command
constexpr int kStartAttempts = 20;     // starts of the restarted daemon,
constexpr int kStartPauseUs = 500000;  // this far apart
constexpr const char kEnabled[] = "Enabled";

const char *g_prog = "cipher_issue";

const char *msg(int number, const char *text) {
    return catgets(get_catd(CL_UTILITIES_CAT), 16, number, const_cast<char *>(text));
}

const char *db_text() {
    char *text = nullptr;
    vyr_err_msg(vyrerrno, &text);
    return text ? text : "";
}

[[noreturn]] void usage() {
    clmsg::print(stderr, CL_UTILITIES_CAT, 16, 24, "Usage: %s [-eEnabled/Disabled] [-k] [-s] [-d] [-gkeytype] (where keytype is one of "
                         "'md5_des,md5_3des,md5_aes')\n",
                 g_prog);
    std::exit(1);
}

// ---- objects of the object database ------------------------------------------

// A list from vyr_get_list, released with it.
struct List {
    void *p = nullptr;
    listinfo info{};
    ~List() {
        if (p != nullptr && p != reinterpret_cast<void *>(-1)) vyr_free_list(p, &info);
    }
    bool read(Class *cls, const std::string &criteria, int expect) {
        p = vyr_get_list(cls, criteria.c_str(), &info, expect, 1);
        return p != reinterpret_cast<void *>(-1);
    }
    int count() const { return p != nullptr && p != reinterpret_cast<void *>(-1) ? info.num : 0; }
    template <typename T>
    T &at(int i) {
        return static_cast<T *>(p)[i];
    }
};

bool select_repository(const char *dir) {
    char *prev = vyr_set_path(dir);
    if (prev == reinterpret_cast<char *>(-1)) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 25, "vyr_set_path error = %s\n", db_text());
        return false;
    }
    std::free(prev);
    return true;
}

// The configured nodes (the ORVEXnode rows of the verbose-logging
// setting, one per node); false after message 37.
bool node_list(std::vector<std::string> &nodes) {
    List l;
    if (!l.read(&ORVEXnode_CLASS, vyr::crit_equal("object", "VERBOSE_LOGGING"), kNodeExpect)) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 37, "ORVEXnode VYR error = %d\n", vyrerrno);
        return false;
    }
    for (int i = 0; i < l.count(); ++i) {
        const ORVEXnode &n = l.at<ORVEXnode>(i);
        nodes.emplace_back(n.name, strnlen(n.name, sizeof n.name));
    }
    return true;
}

// ---- child programs ----------------------------------------------------------------

// Runs a controller command with an argument vector (no shell), waiting at
// most kToolSeconds: its exit status, or -1 when it could not be run or did
// not end in time.
int run_program(const std::vector<std::string> &argv) {
    clrun::Options o;
    o.timeout_ms = kToolSeconds * 1000;
    std::fflush(nullptr);
    return clrun::run(argv, o).status();
}

// ---- -e: the daemon's "-k" argument ----------------------------------------------

// The blank-separated words of an argument string as [begin, end) spans; a
// quoted group ('...' or "...") belongs to its word, as the controller
// splits them.
std::vector<std::pair<size_t, size_t>> words(const std::string &s) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        size_t b = i;
        char quote = 0;
        for (; i < s.size(); ++i) {
            char c = s[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == ' ' || c == '\t') {
                break;
            }
        }
        out.emplace_back(b, i);
    }
    return out;
}

bool is_k(const std::string &s, std::pair<size_t, size_t> w) {
    return w.second - w.first == 2 && s.compare(w.first, 2, "-k") == 0;
}

// Removes every word "-k" with the blanks that separate it from the next
// word (or, for the last word, from the one before).  Other words and the
// blanks between them stay as they were.
std::string without_k(std::string s) {
    for (;;) {
        const auto ws = words(s);
        size_t k = 0;
        while (k < ws.size() && !is_k(s, ws[k])) ++k;
        if (k == ws.size()) return s;
        size_t b = ws[k].first, e = s.size();
        if (k + 1 < ws.size())
            e = ws[k + 1].first;
        else if (k > 0)
            b = ws[k - 1].second;
        s.erase(b, e - b);
    }
}

int key_distribution(bool enable) {
    if (!select_repository(CL_OS_VYRDIR)) return 1;
    Class *cls = vyr_mount_class(TUQ_SUBSYS_CLASSNAME);
    if (cls == reinterpret_cast<Class *>(-1)) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 26, "Class TUQsubsys, class mount error = %s\n", db_text());
        return 1;
    }
    List l;
    bool read = l.read(cls, vyr::crit_equal("subsysname", NLK_SUBSYSTEM), 1);
    if (read && cls->structsize != static_cast<int>(sizeof(TUQsubsys))) {
        vyrerrno = VYR_E_DESCRIPTOR;  // not the table this program knows
        read = false;
    }
    if (!read) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 27, "Class TUQsubsys, Reading Error = %s\n", db_text());
        return 1;
    }
    if (l.count() != 1) {
        std::fputs(msg(28, "Class TUQsubsys, nodelinkdKW object is not found\n"), stderr);
        return 1;
    }
    const TUQsubsys &row = l.at<TUQsubsys>(0);
    const std::string args(row.cmdargs, strnlen(row.cmdargs, sizeof row.cmdargs));
    const std::string stripped = without_k(args);
    const bool has_k = stripped != args;
    std::string fresh;
    if (enable) {
        if (has_k) {
            std::fputs(msg(29, "The key distribution is already Enabled, no action\n"), stdout);
            return 0;
        }
        fresh = args.empty() ? "-k" : args + " -k";
    } else {
        if (!has_k) {
            std::fputs(msg(30, "The key distribution is already Disabled, no action\n"), stdout);
            return 0;
        }
        fresh = stripped;
    }
    // The arguments travel as one word of their own, attached to the option
    // (they may begin with '-'); no shell sees them.
    if (fresh.size() > kMaxArgs ||
        run_program({CL_TUQEDIT_CMD, "-s", NLK_SUBSYSTEM, "-a" + fresh}) != 0) {
        std::fputs(msg(31, "TUQsubsys VYR change failed\n"), stderr);
        return 1;
    }
    // stoptuq returns once the daemon has ended (or its wait time is over);
    // one that was not running is simply started.
    run_program({CL_STOPTUQ_CMD, "-s", NLK_SUBSYSTEM});
    // A daemon still winding down refuses the start for a moment.
    int started = -1;
    for (int attempt = 0; attempt < kStartAttempts && started != 0; ++attempt) {
        if (attempt > 0) usleep(kStartPauseUs);
        started = run_program({CL_STARTTUQ_CMD, "-s", NLK_SUBSYSTEM});
    }
    if (started != 0) {
        std::fputs(msg(32, "TUQsubsys VYR was changed but subsystem restart failed\n"), stderr);
        return 1;
    }
    std::fputs(enable ? msg(33, "The key distribution was Enabled\n") : msg(34, "The key distribution was Disabled\n"),
               stdout);
    return 0;
}

// ---- -s ----------------------------------------------------------------------------

// The cluster object; false after message 35 or 36.
bool cluster_object(ORVEXcluster &out, bool report) {
    List l;
    if (!l.read(&ORVEXcluster_CLASS, "", 1)) {
        if (report) clmsg::print(stderr, CL_UTILITIES_CAT, 16, 35, "ORVEXcluster VYR error = %s\n", db_text());
        return false;
    }
    if (l.count() < 1) {
        if (report) std::fputs(msg(36, "Cluster is not defined\n"), stderr);
        return false;
    }
    out = l.at<ORVEXcluster>(0);
    return true;
}

using clfield::text_of;

int show_settings() {
    ORVEXcluster c{};
    if (!cluster_object(c, true)) return 1;
    std::string mode = text_of(c.sec_level_msg);
    logtext::fprint_shown(stdout, "#msec:esec\n%s:%s\n", mode.empty() ? "none" : mode.c_str(),
                          text_of(c.sec_encryption) == kEnabled ? "-e" : "");
    return 0;
}

// ---- daemon conversations ------------------------------------------------------

// A service connection through the local daemon to one node.
struct Conn {
    std::string node;
    int fd = -1;
    ~Conn() {
        if (fd >= 0) close(fd);
    }
};

// Opens the service's connection to every node in order; false after
// message `socket_msg` or 19 for the first that fails.
bool connect_all(int service, const std::vector<std::string> &nodes, std::vector<Conn> &conns,
                 int socket_msg, const char *socket_text) {
    conns.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        Conn &c = conns[i];
        c.node = nodes[i];
        c.fd = cl_socket(service);
        if (c.fd < 0) {
            std::fputs(msg(socket_msg, socket_text), stderr);
            return false;
        }
        char name[CL_NODENAME_SIZE] = {};
        std::snprintf(name, sizeof name, "%s", c.node.c_str());
        if (cl_connect(c.fd, name) != 0) {
            clmsg::print(stderr, CL_UTILITIES_CAT, 16, 19, "%s: cannot connect to node %s\n", g_prog, c.node.c_str());
            return false;
        }
    }
    return true;
}

// Reads until `want` bytes arrived, the peer closed or the time is up;
// the bytes read.
std::string read_some(int fd, size_t want, int timeout_ms) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < want) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[16];
        ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

bool write_all(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// ---- -k ---------------------------------------------------------------------------

int refresh_keys(bool local_only) {
    if (local_only) {
        int s = cl_socket(static_cast<int>(NLK_KEYREFR_LOCAL));
        if (s < 0) {
            std::fputs(msg(53, "Cannot activate a new key on the local node,check whether nodelinkdKW subsystem is "
                               "running\n"),
                       stderr);
            return 1;
        }
        close(s);
        std::fputs(msg(54, "The key was successfully activated on the local node\n"), stdout);
        return 0;
    }
    std::vector<std::string> nodes;
    if (!node_list(nodes)) return 1;
    std::vector<Conn> conns;
    if (!connect_all(KEYREFR, nodes, conns, 38, "Cannot open a socket for nodelinkd key refresh service\n"))
        return 1;
    for (Conn &c : conns) {
        if (!write_all(c.fd, "1", 1) || read_some(c.fd, 2, kAnswerMs) != "OK") {
            clmsg::print(stderr, CL_UTILITIES_CAT, 16, 39, "Cannot activate a new key on node %s,\nManual intervention is required,\nPlease "
                                 "restart nodelinkdKW subsystem on all nodes\n",
                         c.node.c_str());
            return 1;
        }
        clmsg::print(stdout, CL_UTILITIES_CAT, 16, 40, "The key was activated on node %s\n", c.node.c_str());
    }
    return 0;
}

// ---- key generation ------------------------------------------------------------

struct KeyType {
    const char *word;
    unsigned id;
    const char *file;  // key file name, "key_<word>"
};
const KeyType kTypes[] = {
    {"md5_des", SEC_KEY_MD5_DES, NLK_KEY_NAME_MD5_DES},
    {"md5_3des", SEC_KEY_MD5_3DES, NLK_KEY_NAME_MD5_3DES},
    {"md5_aes", SEC_KEY_MD5_AES, NLK_KEY_NAME_MD5_AES},
};
static_assert(SEC_KEY_MD5_DES == 66050 && SEC_KEY_MD5_3DES == 131587 && SEC_KEY_MD5_AES == 197124);

struct Key {
    sec_key_t k = nullptr;
    ~Key() { sec_release_typed_key(&k); }
};
struct Buffer {
    sec_buffer_desc b{};
    ~Buffer() { sec_release_buffer(&b); }
};

// The key record; it holds the key, so it is wiped when it goes.
struct Frame {
    std::string bytes;
    ~Frame() { explicit_bzero(bytes.data(), bytes.size()); }
};

// True when the daemons encrypt their messages: a message mode that signs
// and encryption "Enabled" in the cluster object.
bool messages_encrypted() {
    ORVEXcluster c{};
    if (!cluster_object(c, false)) return false;
    const std::string mode = text_of(c.sec_level_msg);
    bool signing = false;
    for (const KeyType &t : kTypes) signing = signing || mode == t.word;
    return signing && text_of(c.sec_encryption) == kEnabled;
}

int distribute(const KeyType &type, sec_key_t key, const std::vector<std::string> &nodes) {
    Buffer marshalled;
    int rc = sec_marshal_typed_key(key, &marshalled.b);
    if (rc != SEC_OK) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 46, "Cannot marshall the key, error = %d\n", rc);
        return 1;
    }
    const size_t name_size = std::strlen(type.file) + 1;
    if (marshalled.b.length > NLK_KEY_RECORD_MAX - name_size) {
        std::fputs(msg(47, "The key is suspiciously too long\n"), stderr);
        return 1;
    }
    const uint16_t length = static_cast<uint16_t>(name_size + marshalled.b.length);
    Frame record;
    std::string &frame = record.bytes;
    frame.reserve(sizeof length + length);  // one allocation: no copy of the key left behind
    frame.assign(reinterpret_cast<const char *>(&length), sizeof length);  // host byte order
    frame.append(type.file, name_size);
    frame.append(static_cast<const char *>(marshalled.b.value), marshalled.b.length);

    // The daemons carry the key as they carry every message: encrypted only
    // when the cluster says so.
    if (!messages_encrypted())
        std::fprintf(stderr,
                     "%s: WARNING: message encryption is not configured; the key travels to the nodes "
                     "unencrypted\n",
                     g_prog);

    // Phase one: every node must accept distributed keys before any gets one.
    std::vector<Conn> conns;
    if (!connect_all(KEYDISTR, nodes, conns, 48, "Cannot open a socket for nodelinkd key distribution service\n"))
        return 1;
    for (Conn &c : conns) {
        std::string answer = read_some(c.fd, sizeof kEnabled - 1, kAnswerMs);
        if (answer.empty()) {
            clmsg::print(stderr, CL_UTILITIES_CAT, 16, 49, "Cannot read the response from node %s\n", c.node.c_str());
            return 1;
        }
        if (answer != kEnabled) {
            clmsg::print(stderr, CL_UTILITIES_CAT, 16, 50, "Key distribution is not allowed on node %s\n", c.node.c_str());
            return 1;
        }
    }
    // Phase two: the key to each node in turn.
    for (Conn &c : conns) {
        if (!write_all(c.fd, frame.data(), frame.size()) || read_some(c.fd, 2, kAnswerMs) != "OK") {
            clmsg::print(stderr, CL_UTILITIES_CAT, 16, 51, "Cannot distribute the key to node %s\n", c.node.c_str());
            return 1;
        }
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 52, "The key was distributed to node %s\n", c.node.c_str());
    }
    return 0;
}

int generate(const std::string &word, bool spread) {
    std::vector<std::string> nodes;
    if (!node_list(nodes)) return 1;
    if (word == "none") {
        std::fputs(msg(41, "Nothing must be done\n"), stdout);
        return 0;
    }
    const KeyType *type = nullptr;
    for (const KeyType &t : kTypes)
        if (word == t.word) type = &t;
    if (type == nullptr) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 42, "Unknown keytype = %s\n", word.c_str());
        return 1;
    }
    Key key;
    int rc = sec_generate_sym_key(type->id, &key.k);
    if (rc != SEC_OK) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 43, "Cannot generate a key, error = %s\n", std::to_string(rc).c_str());
        return 1;
    }
    if (spread) return distribute(*type, key.k, nodes);
    // Written to a new file of mode 0400 and renamed over the old one: a
    // failed write leaves the key the node had.
    const std::string path = std::string(CL_ETC_DIR) + "/" + type->file;
    rc = sec_write_typed_key(path.c_str(), key.k);
    if (rc != SEC_OK) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 44, "Cannot store the key at %s, error=%d\n", path.c_str(), rc);
        return 1;
    }
    clmsg::print(stdout, CL_UTILITIES_CAT, 16, 45, "The key was successfully generated and stored at %s\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 0) {
        const char *slash = std::strrchr(argv[0], '/');
        g_prog = slash ? slash + 1 : argv[0];
    }
    if (argc < 2) usage();
    // A peer cut off mid-answer must not end the run without its message.
    signal(SIGPIPE, SIG_IGN);
    const char *enable = nullptr, *refresh = nullptr, *keytype = nullptr;
    bool show = false, spread = false;
    int opt;
    opterr = 0;  // the usage text says what is wrong
    while ((opt = getopt(argc, argv, "+dg:e:sk::")) != -1) {
        switch (opt) {
        case 'd': spread = true; break;
        case 'g': keytype = optarg; break;
        case 'e': enable = optarg; break;
        case 's': show = true; break;
        case 'k':
            // "-k" alone refreshes every node; a word ("-k local", "-klocal")
            // beginning with 'l' only the local one.
            if (optarg != nullptr)
                refresh = optarg;
            else if (optind < argc && argv[optind][0] != '-')
                refresh = argv[optind++];
            else
                refresh = "";
            break;
        default: usage();
        }
    }
    if (optind != argc) usage();

    if (enable != nullptr) return key_distribution(std::strcmp(enable, kEnabled) == 0);
    if (!select_repository(CL_DEFAULT_VYRDIR)) return 1;
    if (show) return show_settings();
    if (refresh != nullptr) return refresh_keys(refresh[0] == 'l');
    return generate(keytype != nullptr ? keytype : "", spread);
}
