// Migration check and the probes a migration-aware answer would use.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "vyr_crit.h"
#include "cfgbase_internal.h"
#include "cluster_paths.h"
#include "migcheck.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace {

// Gathers evidence of a cluster migration from marker files polled at an interval, from version
// fields in the object database and from the level that the nodes' daemons report. The database
// checks select a repository first, then load classes through read_class into List objects, which
// free the data on return. migration_check_no_version cuts the installed package level into parts
// with tokenize and has collectVRM compare it with one node after another. The polling checks
// share the interval, which can be changed at run time.
constexpr int kIntervalMs = 3000;
// Looks while the elapsed multiple of the interval stays at or below 19 s.
constexpr int kLooks = 6;
constexpr int kLevelLen = 3;       // "541" of 5.4.1.0
constexpr int kLineMax = 255;      // one line of the package query
constexpr int kAnswerMax = 1024;   // one answer of a node's daemon
constexpr int kMigcheckLine = 445; // tag of the socket failure message

std::atomic<int> g_interval_ms{kIntervalMs};

// A file that exists but may not be read counts as missing here.
bool can_open(const char *path) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void pause_interval() {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_interval_ms.load()));
}

bool file_in_repository(const std::string &repo, const char *name) {
    std::string path = repo + "/" + name;
    return ::access(path.c_str(), F_OK) == 0;
}

// A class list from the database, freed with it.
struct List {
    void *data = nullptr;
    listinfo info{};
    ~List() {
        // The library reports failure as -1, which is not a list and must not be freed.
        if (data != nullptr && data != reinterpret_cast<void *>(-1)) vyr_free_list(data, &info);
    }
    int count() const {
        return data != nullptr && data != reinterpret_cast<void *>(-1) ? info.num : 0;
    }
};

// Reads a class of the current repository; false on a database failure.
bool read_class(const char *name, const char *criteria, int expect, List *out) {
    Class *cls = vyr_mount_class(name);
    if (cls == reinterpret_cast<Class *>(-1) || cls == nullptr) return false;
    out->data = vyr_get_list(cls, criteria, &out->info, expect, 1);
    vyr_close_class(cls);
    // A null list, meaning no match, still counts as success, so callers must also look at
    // count().
    return out->data != reinterpret_cast<void *>(-1);
}

}  // namespace

extern "C" {

// Zero or less restores the 3000 ms default, so the polling loops cannot spin without a pause.
void migcheck_set_interval_ms(int ms) { g_interval_ms = ms > 0 ? ms : kIntervalMs; }

int migration_check(char *) { return 0; }

int migration_check_rovt(void) {
    // Six looks with a 3 s pause after each make 18 s at the default interval. A missing marker
    // ends the wait with 0 and a missing first-boot file with 1; if both outlast the looks, the
    // answer is also 1.
    for (int look = 0; look < kLooks; ++look) {
        if (!can_open(CL_MIG_MARKER)) return 0;
        if (!can_open(CL_FIRSTBOOT_FILE)) return 1;
        pause_interval();
    }
    return 1;
}

int migration_check_orvex(void) {
    for (int look = 0; look < kLooks; ++look) {
        // Tested first, so the old marker gives 1 even when the other two files are gone. Unlike
        // in migration_check_rovt, running out of looks gives 0.
        if (can_open(CL_OLD_MIG_MARKER)) return 1;
        if (!can_open(CL_MIG_MARKER) || !can_open(CL_FIRSTBOOT_FILE)) return 0;
        pause_interval();
    }
    return 0;
}

int migration_check_rovttorovt(void) {
    vyr_initialize();
    std::string repo;
    if (const char *dir = std::getenv(CL_ENV_VYRDIR); dir != nullptr && dir[0] != '\0') {
        char *old = vyr_set_path(dir);
        if (old == reinterpret_cast<char *>(-1)) return 0;
        std::free(old);
        repo = dir;
    } else {
        std::unique_ptr<char, decltype(&std::free)> cur(vyr_set_path(nullptr), &std::free);
        if (cur == nullptr || cur.get() == reinterpret_cast<char *>(-1)) {
            (void)cur.release();
            // The -1 was released above because it is no heap pointer and free must not see it.
            return 0;
        }
        repo = cur.get();
    }
    if (!file_in_repository(repo, "ORVEXcluster")) return 0;
    List cluster;
    if (!read_class("ORVEXcluster", "", 1, &cluster) || cluster.count() != 1) return 0;
    const auto *cl = static_cast<const ORVEXcluster *>(cluster.data);
    if (cl->nodename[0] == '\0') return 0;
    if (!file_in_repository(repo, "ORVEXnode")) return 0;
    std::string crit = "name = " + vyr::crit_quote(cl->nodename);
    List nodes;
    if (!read_class("ORVEXnode", crit.c_str(), 16, &nodes) || nodes.count() == 0) return 0;
    const auto *node = static_cast<const ORVEXnode *>(nodes.data);
    // Only the first record that matches the node name is compared with the cluster's version.
    return node->version != cl->cluster_version ? 1 : 0;
}

int migration_check_no_version(void) {
    char *old = vyr_set_path(CL_DEFAULT_VYRDIR);
    if (old == reinterpret_cast<char *>(-1)) return 0;
    std::free(old);
    List nodes;
    if (!read_class("ORVEXnode", "object = VERBOSE_LOGGING", 8, &nodes) || nodes.count() == 0)
        return 0;

    static const char cmd[] = CL_QLSPKG_CMD " -Lcq " CL_SERVER_PACKAGE "|" CL_CUT_CMD
                              " -f3 -d: 2>/dev/null";
    char line[kLineMax + 1] = "";
    FILE *pipe = ::popen(cmd, "r");
    // From here on, whatever keeps the local level from being learned answers 1, while an unusable
    // repository or an empty node list answered 0 above.
    if (pipe == nullptr) return 1;
    bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    if (!got) return 1;
    size_t len = std::strlen(line);
    if (len > 0) line[len - 1] = '\0';  // the newline
    char *tokens[kLevelLen + 1] = {};
    if (tokenize(line, tokens, ".", kLevelLen, 0) < kLevelLen) return 1;
    std::string level = std::string(tokens[0]) + tokens[1] + tokens[2];

    const auto *node = static_cast<const ORVEXnode *>(nodes.data);
    for (int i = 0; i < nodes.count(); ++i) {
        char name[sizeof node[i].name];
        std::memcpy(name, node[i].name, sizeof name);
        name[sizeof name - 1] = '\0';
        if (collectVRM(name, level.data()) != 0) return 1;
    }
    return 0;
}

// Returns 0 only when the node's answer begins with the wanted level; a failed connection, a short
// answer and a different level all return 1.
int collectVRM(char *nodename, char *level) {
    int rc = cl_socket(COLLVER);
    if (rc < 0) {
        std::fprintf(stderr, "migcheck[%d]: cl_socket(%s) error, rc=%d\n", kMigcheckLine,
                     nodename != nullptr ? nodename : "", rc);
        return 1;
    }
    cfgbase::Fd sock(rc);
    // cl_connect may overwrite the name with the one in the daemon's reply, so it gets a
    // full-sized local buffer.
    char name[CL_NODENAME_SIZE] = "";
    if (nodename != nullptr) std::strncpy(name, nodename, sizeof name - 1);
    if (cl_connect(sock.get(), name) != 0) return 1;
    // The far side writes the level and ends; read until then, bounded.
    char answer[kAnswerMax];
    size_t got = 0;
    while (got < sizeof answer) {
        // Single bytes are read because read_full does not say how much arrived before it failed;
        // this way got stays exact at end of stream or time-out.
        if (cfgbase::read_full(sock.get(), answer + got, 1, cfgbase::answer_timeout_ms()) != 0)
            break;
        ++got;
    }
    // At least four bytes are required: "5410" matches "541", but a bare "541" does not.
    if (got > static_cast<size_t>(kLevelLen) && level != nullptr &&
        std::strncmp(answer, level, kLevelLen) == 0)
        return 0;
    return 1;
}

// Cuts text in place, so the tokens point into it and live only as long as it does. "a,,b" split
// at commas gives two tokens, or three with keep_empty set. The closing null is written only when
// fewer than max tokens were found, so callers must rely on the returned count.
int tokenize(char *text, char **tokens, const char *delims, int max, int keep_empty) {
    int n = 0;
    char *p = text;
    while (p != nullptr && n < max) {
        char *start = p;
        char *d = std::strpbrk(p, delims != nullptr ? delims : "");
        if (d != nullptr) {
            *d = '\0';
            p = d + 1;
        } else {
            p = nullptr;
        }
        if (start[0] != '\0' || keep_empty != 0) tokens[n++] = start;
    }
    if (n < max) tokens[n] = nullptr;
    return n;
}

}  // extern "C"
