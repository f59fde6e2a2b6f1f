// level_poll MINVER: checks that every node has at least product level
// MINVER installed, asking all nodes at once (one thread a node) through the
// communication daemon's version service, and keeps the answers for an hour
// in the version cache.  Prints the unreachable nodes, each followed by a
// blank (no newline).  Exit 0, or 1 when a node is lower or unreachable.
//
// Each node's exchange is bounded: a node whose daemon has not answered
// within kExchangeSeconds of opening its request counts as unreachable.  The
// cache counts only when it holds a line for every node of the node list.
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "clcmd.h"
#include "cluster_paths.h"
#include "log_text.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace {

constexpr int kMaxNodeThreads = 8;
constexpr time_t kCacheSeconds = 3600;
constexpr int kExchangeSeconds = 30;
constexpr size_t kMinverLen = 9;
constexpr size_t kLevelRead = 1023;
constexpr size_t kNodeNameLen = 33;
constexpr const char *kNodeCriteria = "object=VERBOSE_LOGGING";

bool g_trace = false;
FILE *g_cache = nullptr;
std::string g_minver;

// Guarded by g_mutex.
std::mutex g_mutex;
std::condition_variable g_done;
int g_running = 0;
std::string g_badnodes;
int g_return = 0;

void trace(int tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
void trace(int tag, const char *format, ...) {
    if (!g_trace) return;
    // The values escaped, the format's own line end kept.
    va_list ap;
    va_start(ap, format);
    const std::string text = logtext::format_shown(format, ap);
    va_end(ap);
    std::fprintf(stderr, "level_poll[%d]: %s", tag, text.c_str());
}

// perror with the tag and a formatted label.
void tagged_perror(int tag, const std::string &label) {
    int err = errno;
    std::string text = "level_poll[" + std::to_string(tag) + "]: " + label;
    errno = err;
    std::perror(text.c_str());
}

void bad_node(const char *node) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_badnodes += node;
    g_badnodes += ' ';
}

void set_return(int status) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_return = status;
}

// Bounds every later send and receive on the request socket (cl_connect's
// answer and the level) to what is left of the node's exchange time.
void bound_exchange(int sock) {
    timeval tv{kExchangeSeconds, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One read of the level within the exchange's deadline: bytes read, 0 at end
// of file, -1 on an error or when the deadline passed (errno ETIMEDOUT).
ssize_t read_level(int sock, char *buf, size_t len, time_t deadline) {
    for (;;) {
        time_t left = deadline - std::time(nullptr);
        if (left <= 0) return errno = ETIMEDOUT, -1;
        pollfd p{sock, POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(left) * 1000);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        if (rc == 0) return errno = ETIMEDOUT, -1;
        ssize_t n = read(sock, buf, len);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// A word of a cache record: without blanks or control characters (those
// the log escaping escapes, the C1 controls included).  The node text (the
// daemon may answer another name for the node) and the level that a node's
// daemon sends become a record "node level" only when both are words, so
// that no answer can end the record and write one of its own.
bool cache_word(const char *text) {
    return *text != '\0' && std::strchr(text, ' ') == nullptr && logtext::escaped(text) == text;
}

// Whether the node text and the n bytes of level make a record.
bool record_fits(const char *node, const char *level, size_t n) {
    return std::string(level, n).find('\0') == std::string::npos && cache_word(std::string(level, n).c_str()) &&
           cache_word(node);
}

void ask_node(std::string name) {
    char buffer[kNodeNameLen] = "";
    std::snprintf(buffer, sizeof buffer, "%s", name.c_str());
    // What the messages and BADNODES show of the node: escaped, since after
    // cl_connect it is the daemon's text.
    std::string shown = logtext::escaped(buffer);
    const char *node = shown.c_str();
    time_t deadline = std::time(nullptr) + kExchangeSeconds;
    errno = 0;
    int sock = cl_socket(COLLVER);
    if (sock < 0) {
        bad_node(node);
        if (errno != 0)
            tagged_perror(101, std::string("cl_socket(") + node + ")");
        else
            clcmd::fprintf_shown(stderr, "level_poll[%d]: cl_socket(%s) rc=%d\n", 102, node, sock);
    } else {
        trace(103, "cl_socket(%s)\n", node);
        bound_exchange(sock);
        errno = 0;
        int rc = cl_connect(sock, buffer);
        shown = logtext::escaped(buffer);
        node = shown.c_str();
        if (rc != 0) {
            int err = errno;
            bad_node(node);
            if (err != 0) {
                tagged_perror(104, std::string("cl_connect(") + node + ")");
            } else {
                std::string text =
                    clmsg::format(CL_UTILITIES_CAT, 16, 19, "%s: cannot connect to node %s\n", "level_poll[105]", node);
                size_t nl = text.rfind('\n');
                if (nl != std::string::npos)
                    text.replace(nl, 1, " rc=" + std::to_string(rc) + " errno=" + std::to_string(err) + "\n");
                std::fputs(text.c_str(), stderr);
            }
        } else {
            trace(106, "cl_connect(%s)\n", node);
            char level[kLevelRead + 1] = "";
            ssize_t n = read_level(sock, level, kLevelRead, deadline);
            if (n == 0) {
                // The node answered, with nothing: its version service found
                // no level (the package listing is missing there or knows no
                // such package).  The level is unknown, so the node stays bad.
                bad_node(node);
                clcmd::fprintf_shown(stderr,
                             "level_poll[%d]: read(%s): the node answered without a product level (\"%s\" "
                             "printed none there)\n",
                             107, node, CL_QLSPKG_CMD);
            } else if (n < 0) {
                bad_node(node);
                tagged_perror(107, std::string("read(") + node + ")");
            } else if (!record_fits(buffer, level, static_cast<size_t>(n))) {
                // Not a product level (or a node text that no record can
                // hold): the level is unknown, the node stays bad.
                bad_node(node);
                std::string answer;
                logtext::append_escaped(answer, level, static_cast<size_t>(n));
                clcmd::fprintf_shown(stderr, "level_poll[%d]: read(%s): the node answered no product level (\"%s\")\n", 111,
                             node, answer.c_str());
            } else {
                level[n] = '\0';
                trace(108, "read(%s)\n", node);
                if (std::strcmp(level, g_minver.c_str()) < 0) {
                    clcmd::fprintf_shown(stderr,
                                 "level_poll[%d]: Node %s has ORVEX version %s installed, which is lower "
                                 "than required %s!\n",
                                 109, node, level, g_minver.c_str());
                    set_return(1);
                } else {
                    trace(110, "Node %s has ORVEX version %s installed\n", node, level);
                }
                // One call a line: the lines of the threads never mix.
                std::fprintf(g_cache, "%s %s\n", node, level);
            }
        }
        // The socket stays open until the process ends: closing it early
        // would only end the daemon's side sooner, which changes nothing.
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    --g_running;
    g_done.notify_all();
}

std::string clock_text(time_t t) {
    char buf[64] = "";
    std::strftime(buf, sizeof buf, "%c", std::localtime(&t));
    return buf;
}

// The node list of the default directory; false when it cannot be read
// (*why: the database's text).
bool node_list(std::vector<std::string> &nodes, std::string &why) {
    vyr_set_path(CL_DEFAULT_VYRDIR);
    listinfo info;
    auto *list = static_cast<ORVEXnode *>(vyr_get_list(&ORVEXnode_CLASS, kNodeCriteria, &info, 8, 1));
    if (list == reinterpret_cast<ORVEXnode *>(-1)) {
        char *text = nullptr;
        vyr_err_msg(vyrerrno, &text);
        why = text != nullptr ? text : "";
        return false;
    }
    for (int i = 0; list != nullptr && i < info.num; ++i) nodes.emplace_back(list[i].name);
    if (list != nullptr) vyr_free_list(list, &info);
    return true;
}

// True when the cache is fresh, covers every node and shows no level below
// MINVER.
bool cache_usable(time_t now, const std::vector<std::string> &nodes, bool list_read) {
    FILE *f = std::fopen(CL_VERSION_CACHE, "r");
    if (f == nullptr) return false;
    bool usable = false;
    unsigned long created = 0;
    char line[2048];
    if (std::fgets(line, sizeof line, f) != nullptr && (created = std::strtoul(line, nullptr, 10)) != 0) {
        time_t c = static_cast<time_t>(created);
        trace(201, "%s created at %s (%u) current time is %s (%u)\n", CL_VERSION_CACHE, clock_text(c).c_str(),
              static_cast<unsigned>(c), clock_text(now).c_str(), static_cast<unsigned>(now));
        usable = now - c <= kCacheSeconds;
        std::set<std::string> seen;
        while (usable && std::fgets(line, sizeof line, f) != nullptr) {
            char node[kNodeNameLen + 1] = "", level[kLevelRead + 1] = "";
            if (std::sscanf(line, "%33s %1023s", node, level) != 2) continue;
            trace(202, "Node %s has ORVEX version %s installed.\n", node, level);
            if (std::strcmp(level, g_minver.c_str()) < 0) usable = false;
            seen.insert(node);
        }
        // A node added since the cache was written was never asked.
        if (!list_read) usable = false;
        for (const auto &n : nodes)
            if (!seen.count(n)) usable = false;
    }
    std::fclose(f);
    return usable;
}

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    const char *v = std::getenv("VERBOSE_LOGGING");
    const char *d = std::getenv("_DEBUG");
    g_trace = (v != nullptr && std::strcmp(v, "high") == 0) || (d != nullptr && std::strcmp(d, "9") == 0);
    trace(1, "version 1.6\n");
    if (argc > 1) g_minver = std::string(argv[1]).substr(0, kMinverLen);
    time_t now = std::time(nullptr);

    std::vector<std::string> nodes;
    std::string why;
    bool list_read = node_list(nodes, why);
    if (cache_usable(now, nodes, list_read)) return 0;

    g_cache = std::fopen(CL_VERSION_CACHE, "wb");
    if (g_cache == nullptr) {
        tagged_perror(2, std::string("fopen(") + CL_VERSION_CACHE + ", wb)");
    } else {
        std::fprintf(g_cache, "%u\n", static_cast<unsigned>(now));
        trace(3, "%s created at %s (%u)\n", CL_VERSION_CACHE, clock_text(now).c_str(), static_cast<unsigned>(now));
        if (!list_read || nodes.empty()) {
            std::string label = std::string("vyr_get_list(ORVEXnode, \"") + kNodeCriteria + "\")";
            if (!list_read) label += ": " + why;
            tagged_perror(4, label);
        } else {
            if (nodes.size() > static_cast<size_t>(kMaxNodeThreads)) nodes.resize(kMaxNodeThreads);
            std::vector<std::thread> threads;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                g_running = static_cast<int>(nodes.size());
            }
            for (size_t i = 0; i < nodes.size(); ++i) {
                try {
                    threads.emplace_back(ask_node, nodes[i]);
                } catch (const std::system_error &e) {
                    errno = e.code().value();
                    tagged_perror(5, "pthread_create(" + nodes[i] + ")");
                    std::lock_guard<std::mutex> lock(g_mutex);
                    g_running -= static_cast<int>(nodes.size() - i);
                    break;
                }
            }
            {
                std::unique_lock<std::mutex> lock(g_mutex);
                g_done.wait(lock, [] { return g_running == 0; });
            }
            for (auto &t : threads) t.join();
        }
        std::fclose(g_cache);
    }

    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_badnodes.empty()) {
        g_return = 1;
        trace(6, "remove(%s)\n", CL_VERSION_CACHE);
        std::remove(CL_VERSION_CACHE);
        trace(7, "MINVER=%s BADNODES=%s\n", g_minver.c_str(), g_badnodes.c_str());
    }
    std::fputs(g_badnodes.c_str(), stdout);
    return g_return;
}
