// Class reads and the remote class cache.
#include "cl_vyrget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_msgcat.h"
#include "cl_record.h"
#include "cl_objects.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "dbprint.h"
#include "nodelinkd_common.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace {

// Failure marker for the list reads, kept apart from nullptr, which means the read worked but
// matched nothing. It is not an allocation, so callers compare against it before they pass a list
// to free().
char *const kFailed = reinterpret_cast<char *>(-1);

// Database error text on standard error.
void vyr_error_text() {
    char *text = nullptr;
    if (vyr_err_msg(vyrerrno, &text) == 0 && text)
        std::fprintf(stderr, "%s\n", text);
    else
        std::fputs("An unknown error from the vyr library has been encountered.\n", stderr);
}

void gvyr_error_text(const char *node) {
    char *text = nullptr;
    gvyr_err_msg(nullptr, gvyrerrno, &text);
    std::fprintf(stderr, "GVYR %s: %s", node ? node : "", text ? text : "");
}

// Reads the whole list with the database's read-only flag up.
char *read_list(const char *classname, const char *criteria, int depth, int *countp) {
    Class *cls = vyr_mount_class(classname);
    if (cls == reinterpret_cast<Class *>(-1)) return kFailed;
    listinfo info{};
    // The flag is up just for the one list call and goes down before the result is tested, so
    // neither return path leaves it raised for later database users.
    vyr_read_only = 1;
    void *list = vyr_get_list(cls, criteria, &info, CL_VYR_READ_EXPECT, depth);
    vyr_read_only = 0;
    if (list == reinterpret_cast<void *>(-1)) {
        vyr_close_class(cls);
        return kFailed;
    }
    // The count is written only when a list came back. Callers therefore start it at 0, which then
    // stands for no match.
    if (list) *countp = info.num;
    vyr_close_class(cls);
    // The database's list is one allocation (its variable texts inside it),
    // which is what the caller frees.
    return static_cast<char *>(list);
}

char cache_dir[CL_CACHE_DIR_SIZE];
// Set once cache_init has put a complete path in cache_dir. Until then cache_directory returns
// null and the path and refresh functions run cache_init first.
bool cache_set = false;

// ---- checksum: CRC-32, order-sensitive ---------------------------------

uint32_t crc_table[256];
bool crc_ready = false;

// Each entry is its own index run through eight shift steps, with the polynomial folded in
// whenever a 1 bit drops out. Entry 0 stays 0; entry 128 shifts down to 1 in seven steps and the
// eighth turns it into 0xEDB88320.
void crc_init() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
    crc_ready = true;
}

// ---- links between classes ----------------------------------------------

struct Link {
    const char *name;
    const char *with[2];
};
// A row names a class and up to two classes fetched along with it. Unused slots are null, and the
// row with the null name ends the table, so new rows go before it.
const Link links[] = {
    {"HwUnit", {"HwModel", nullptr}},
    {nullptr, {nullptr, nullptr}},
};

// ---- multiplex confinement ----------------------------------------------

const char *const kServed[] = {CL_OS_VYRDIR, CL_OS_LIB_VYRDIR, CL_DEFAULT_VYRDIR, CL_ACTIVE_VYRDIR,
                               nullptr};
std::vector<std::string> served_override;
// Kept apart from the vector because an empty override differs from no override: with the flag set
// and no entries, no directory matches and open_served refuses each path.
bool served_overridden = false;

// True when the directory named `d` (a served repository: root's path) is
// the one `held` describes.
bool is_dir(const struct stat &held, const std::string &d) {
    struct stat st;
    // Comparing device and inode makes the spelling of the path irrelevant. stat() follows links,
    // so a served path that is itself a symbolic link stands for the directory it leads to.
    return ::stat(d.c_str(), &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino;
}

// A class file of a served repository: its directory is one of them, its
// name a plain file name.  The directory is opened once, compared with the
// served ones, and the file opened inside that very directory without
// following a final symbolic link: a link in the path turned elsewhere
// after the comparison redirects nothing.
int open_served(const char *path) {
    std::string p(path ? path : "");
    size_t slash = p.find_last_of('/');
    // Only absolute paths are taken, since a relative one would depend on the daemon's working
    // directory. For "/a/b/Foo" the last slash is at 4, which gives the directory "/a/b" and the
    // name "Foo".
    if (p.empty() || p[0] != '/' || slash == std::string::npos) return errno = EACCES, -1;
    std::string name = p.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return errno = EACCES, -1;
    // O_PATH yields a handle that is enough for fstat and openat without needing read permission
    // on the directory. With the slash at 0 the directory part would be an empty string, so "/" is
    // named outright.
    int dirfd = open(slash == 0 ? "/" : p.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened is reported as EACCES, not ENOENT, because multiplex takes
    // ENOENT to mean that the class file itself is absent and logs nothing for it.
    if (dirfd < 0) return errno = EACCES, -1;
    struct stat held;
    bool ok = fstat(dirfd, &held) == 0;
    if (ok) {
        ok = false;
        if (served_overridden) {
            for (const std::string &s : served_override) ok = ok || is_dir(held, s);
        } else {
            for (const char *const *s = kServed; *s; ++s) ok = ok || is_dir(held, *s);
        }
    }
    if (!ok) {
        close(dirfd);
        return errno = EACCES, -1;
    }
    int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // close() may change errno, and multiplex needs the number openat left to tell an absent class
    // from a refused one.
    int err = errno;
    close(dirfd);
    errno = err;
    if (fd < 0) return -1;
    struct stat st;
    // Only regular files are served; a directory or a device under an acceptable name ends as
    // EACCES.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// Reads from the current offset to the end, so a caller that wants the content afterwards must
// rewind. The sum is the CRC as a signed 32-bit number: the text "123456789" has the CRC
// 0xCBF43926 and gives -873187034. Both ends must keep this form because multiplex compares the
// printed numbers. An empty file gives sum 0 and length 0.
int checksum_fd(int fd, long *sum, long *length) {
    if (!crc_ready) crc_init();
    uint32_t c = 0xFFFFFFFFu;
    long n = 0;
    unsigned char buf[1024];
    for (ssize_t r; (r = read(fd, buf, sizeof buf)) != 0;) {
        if (r < 0) {
            // A read interrupted by a signal is repeated; giving up here would report a readable
            // file as failed.
            if (errno == EINTR) continue;
            return -1;
        }
        for (ssize_t i = 0; i < r; ++i) c = crc_table[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
        n += r;
    }
    *sum = n == 0 ? 0 : static_cast<long>(static_cast<int32_t>(c ^ 0xFFFFFFFFu));
    *length = n;
    return 0;
}

// Ties the stream to a scope, so the many early returns below all dissociate it.
// cache_refresh_files has one built over its socket for sending and then another for receiving,
// and closes the socket itself after both.
struct Stream {
    FP fp;
    explicit Stream(int fd) : fp(associate(fd)) {}
    ~Stream() { dissociate(fp); }
};

void perror_after(const char *who) { std::fprintf(stderr, "%s: %s\n", who, std::strerror(errno)); }

}  // namespace

extern "C" {

// Returns a list the caller frees, null when nothing matches, or the -1 marker after printing the
// database's message. The count is 0 in the last two cases.
char *vyrget(char *classname, char *criteria, int *countp) {
    int count = 0;
    char *list = read_list(classname, criteria, 1, &count);
    if (countp) *countp = list == kFailed ? 0 : count;
    if (list == kFailed) vyr_error_text();
    return list;
}

char *nvyrget(char *classname, char *directory, char *criteria, int *countp) {
    if (countp) *countp = 0;
    // Holds the path that was current before the switch. It stays null when no directory was
    // given, and then the read uses the current path and nothing is restored.
    char *prev = nullptr;
    if (directory) {
        prev = vyr_set_path(directory);
        if (prev == kFailed) {
            vyr_error_text();
            return kFailed;
        }
    }
    int count = 0;
    char *list = read_list(classname, criteria, 2, &count);
    // Restoring the path calls the database again and may change vyrerrno, so the number left by
    // the read is kept here and put back before the message is printed.
    int err = vyrerrno;
    if (prev) {
        vyr_set_path(prev);
        std::free(prev);
    }
    if (list == kFailed) {
        vyrerrno = err;
        vyr_error_text();
        return kFailed;
    }
    if (countp) *countp = count;
    return list;
}

// The directory comes from the log record's value, then from its defaultdir when the value is
// empty, then from the built-in default. The record counts only when exactly one matches. A failed
// read is not reported; it just leads to the built-in default. A path longer than the buffer is
// cut.
char *cl_daemon_log_path(char *buf, int len) {
    if (buf == nullptr || len <= 0) return buf;
    std::string dir;
    char *prev = vyr_set_path(const_cast<char *>(CL_DEFAULT_VYRDIR));
    if (prev != kFailed) {
        int count = 0;
        char *list = read_list("ORVEXlogs", "name = " NLK_LOG_FILE, 1, &count);
        if (list != kFailed && list != nullptr && count == 1) {
            const ORVEXlogs *o = reinterpret_cast<const ORVEXlogs *>(list);
            // strnlen bounds the copy to the field, so a value that fills its whole width without
            // a NUL does not run on into the next member.
            dir.assign(o->value, strnlen(o->value, sizeof o->value));
            if (dir.empty()) dir.assign(o->defaultdir, strnlen(o->defaultdir, sizeof o->defaultdir));
        }
        if (list != kFailed) std::free(list);
        if (prev != nullptr) {
            vyr_set_path(prev);
            std::free(prev);
        }
    }
    if (dir.empty()) dir = NLK_DEFAULT_LOG_DIR;
    std::snprintf(buf, static_cast<std::size_t>(len), "%s/%s", dir.c_str(), NLK_LOG_FILE);
    return buf;
}

// The latest conversation started with each node, by node index. gvyr_init replaces an entry only
// after a new conversation has succeeded, so a failed start leaves the earlier one in place.
static gvyr_t conversations[CL_GVYR_MAX_NODES];

}  // extern "C"

namespace {

// A conversation asked for ahead of the definition read that decides
// whether it may be used, so that the far server starts meanwhile.  What
// the start met (the failing step's message, the error numbers) is told
// only by finish(), as a start made after the read would have told it;
// a conversation not finished is dropped without a word.
class EarlyConversation {
public:
    explicit EarlyConversation(const char *nodename) {
        // The three error numbers are noted here and restored at the end of the constructor, so
        // the definition read that follows sees them as if no start had been tried.
        const int errno_before = errno, gvyr_before = gvyrerrno, vyr_before = vyrerrno;
        const int sock = cl_socket_quiet(GVYR, &failed_step_);
        reached_ = sock >= 0;
        if (reached_) {
            char node[CL_NODENAME_SIZE + 1] = {};
            std::strncpy(node, nodename, CL_NODENAME_SIZE);
            // Only the sending half runs here; waiting for the answer is left to finish(), which
            // is what lets the two sides work at the same time.
            if (cl_connect(sock, node) == 0) sd_ = gvyr_open_fds_send(sock, sock, &sent_);
            const int err = errno;
            ::close(sock);  // the conversation's streams hold their own descriptors
            errno = err;
        }
        errno_ = errno;
        // Whether a number changed is recorded as well as its value. finish() puts back only
        // numbers the start itself changed, so it does not wipe out one set since by the
        // definition read.
        gvyr_changed_ = gvyrerrno != gvyr_before;
        vyr_changed_ = vyrerrno != vyr_before;
        gvyrerrno_ = gvyrerrno;
        vyrerrno_ = vyrerrno;
        errno = errno_before;
        gvyrerrno = gvyr_before;
        vyrerrno = vyr_before;
    }
    ~EarlyConversation() {
        if (sd_ != nullptr) gvyr_close_conversation(sd_);
    }
    EarlyConversation(const EarlyConversation &) = delete;
    EarlyConversation &operator=(const EarlyConversation &) = delete;

    gvyr_t finish() {
        errno = errno_;
        if (gvyr_changed_) gvyrerrno = gvyrerrno_;
        if (vyr_changed_) vyrerrno = vyrerrno_;
        if (!reached_) {
            std::perror(failed_step_);
            return nullptr;
        }
        gvyr_t sd = sd_;
        // Ownership passes to the answer step and then to the caller. Without this the destructor
        // would close a conversation that is in use.
        sd_ = nullptr;
        return sd != nullptr ? gvyr_open_fds_answer(sd, sent_) : nullptr;
    }

private:
    bool reached_ = false;  // the local daemon took the request
    const char *failed_step_ = "";
    gvyr_t sd_ = nullptr;
    int sent_ = 0;
    int errno_ = 0, gvyrerrno_ = 0, vyrerrno_ = 0;
    bool gvyr_changed_ = false, vyr_changed_ = false;
};

}  // namespace

extern "C" {

// Returns the conversation with a node and remembers it by index. A second call for the same node
// closes the first conversation, so a handle from an earlier call must not be used after a later
// one succeeds. gvyrget comes through here too and has the same effect.
gvyr_t gvyr_init(char *nodename) {
    if (cl_name_invalid(nodename)) return nullptr;
    // The node's index needs the whole definition read; the far server
    // starts in the meantime.
    EarlyConversation early(nodename);
    int index = nametoindex(nodename);
    // The index goes straight into conversations, so it must lie from 0 to CL_GVYR_MAX_NODES - 1.
    // Returning here also destroys the early conversation, which closes it without a message.
    if (index < 0 || index >= CL_GVYR_MAX_NODES) {
        dbprintf(0, catgets(get_catd(CL_UTILITIES_CAT), 1, 99, "ERROR: Invalid node name %s.\n"),
                 nodename);
        return nullptr;
    }
    gvyr_t sd = early.finish();
    // An earlier conversation with the node is closed: it is no longer used.
    if (sd && conversations[index]) gvyr_close_conversation(conversations[index]);
    if (sd) conversations[index] = sd;
    return sd;
}

char *gvyrget(char *nodename, char *classname, char *repository, char *criteria, int *count) {
    if (count) *count = 0;
    // Prints the reason and returns the marker. A far-side error number takes precedence over a
    // local one, and with neither set nothing is printed. The flag adds the request's details for
    // a failed mount.
    auto fail = [&](bool mount) -> char * {
        if (gvyrerrno) {
            gvyr_error_text(nodename);
        } else if (vyrerrno) {
            if (mount)
                std::fprintf(stderr, "gvyrget: nodename(%s) classname(%s)\n\tvyrdir(%s) criteria(%s)\n",
                             nodename ? nodename : "", classname ? classname : "",
                             repository ? repository : "", criteria ? criteria : "");
            vyr_error_text();
        }
        return kFailed;
    };
    // Both numbers start at 0 because the failure path chooses its message by which one is set; a
    // leftover from an earlier call would name the wrong cause.
    gvyrerrno = 0;
    vyrerrno = 0;
    gvyr_t sd = gvyr_init(nodename);
    if (!sd) return fail(false);
    if (repository) {
        // A far repository that cannot be selected must not silently give
        // the far side's default one.
        char *prev = gvyr_set_path(sd, repository);
        if (prev == kFailed) return fail(false);
        std::free(prev);
    }
    Class *cls = gvyr_mount_class(sd, classname);
    if (cls == reinterpret_cast<Class *>(-1)) return fail(true);
    listinfo info{};
    char *list = gvyr_get_list(sd, cls, criteria, &info, CL_VYR_READ_EXPECT, 1);
    gvyr_free_class(info.class_);
    if (list == kFailed) {
        gvyr_free_class(cls);
        return fail(false);
    }
    if (list && count) *count = info.num;
    int closed = gvyr_close_class(sd, cls);
    gvyr_free_class(cls);
    // A failed close fails the whole read: the list already received is given up and the count
    // goes back to 0, so the caller never gets a list together with an error.
    if (closed != 0) {
        if (list) {
            info.class_ = nullptr;
            std::free(list);  // texts: lost with the conversation's failure
        }
        if (count) *count = 0;
        return fail(false);
    }
    return list;
}

// Copies a directory and makes it end in one slash, returning the length without the NUL. "/a/b"
// needs 4 + 1 + 1 = 6 bytes and returns 5; "/a/b/" also needs 6 because its slash is already
// there. When the result does not fit, it returns -1 and leaves the buffer untouched.
int prepare_directory(char *buffer, char *directory, int length) {
    size_t n = directory ? std::strlen(directory) : 0;
    bool slash = n > 0 && directory[n - 1] == '/';
    if (n + (slash ? 0 : 1) + 1 > static_cast<size_t>(length)) return -1;
    std::memcpy(buffer, directory, n);
    if (!slash) buffer[n++] = '/';
    buffer[n] = '\0';
    return static_cast<int>(n);
}

int cache_init(void) {
    int count = 0;
    char *list = vyrget(const_cast<char *>("ORVEXlogs"),
                        const_cast<char *>("name = " CL_VYRCACHE_LOG_NAME), &count);
    // The default stands unless a record with a non-empty value is found, so a failed read does
    // not stop the cache from being set up. Only a directory too long for cache_dir does.
    std::string dir = CL_VYRCACHE_DEFAULT_DIR;
    if (list != kFailed && list && count > 0) {
        const ORVEXlogs *o = reinterpret_cast<const ORVEXlogs *>(list);
        std::string v(o->value, strnlen(o->value, sizeof o->value));
        if (!v.empty()) dir = v;
    }
    if (list != kFailed) std::free(list);
    if (prepare_directory(cache_dir, dir.data(), sizeof cache_dir) < 0) return -1;
    cache_set = true;
    return 0;
}

const char *cache_directory(void) { return cache_set ? cache_dir : nullptr; }

// Builds the cache directory for one node and one repository by turning the slashes of the source
// into underscores. With the cache at "/c/", node "n1" and source "/etc/x" the result is
// "/c/n1/_etc_x", without a final slash. The text is cut to fit, and the return value is the
// length actually written.
int cache_create_path(char *srcdir, char *buffer, int length, char *node) {
    if (!cache_set) cache_init();
    std::string p = std::string(cache_dir) + (node ? node : "") + "/";
    for (const char *s = srcdir ? srcdir : ""; *s; ++s) p += *s == '/' ? '_' : *s;
    if (length <= 0) return 0;
    size_t n = std::min(p.size(), static_cast<size_t>(length - 1));
    std::memcpy(buffer, p.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Gives null for a path without a slash and an empty string for one that ends in a slash;
// cache_demultiplex must refuse both before it builds a target name.
char *file_getname(char *fullpath) {
    if (!fullpath) return nullptr;
    char *s = std::strrchr(fullpath, '/');
    return s ? s + 1 : nullptr;
}

// Expands a list of classes with their linked ones, so {"HwUnit"} becomes {"HwUnit", "HwModel"}.
// The output needs room for CL_CACHE_MAX_CLASSES entries plus the final null; names beyond that
// are dropped. Entries are borrowed pointers, not copies, and repeated names are kept.
void build_vyr_list(char **files, char **complete) {
    int n = 0;
    for (; files && *files && n < CL_CACHE_MAX_CLASSES; ++files) {
        complete[n++] = *files;
        for (const Link *l = links; l->name; ++l) {
            if (std::strcmp(l->name, *files) != 0) continue;
            for (const char *w : l->with)
                if (w && n < CL_CACHE_MAX_CLASSES) complete[n++] = const_cast<char *>(w);
        }
    }
    complete[n] = nullptr;
}

char *strnerror(int errnum, char *buffer, ssize_t length) {
    if (!buffer || length <= 0) return buffer;
    char tmp[128];
    // Numbers 1 to 133 take the system's text; others get the numbered form, so 0 reads "Error 0
    // occurred."
    const char *t = (errnum > 0 && errnum < 134) ? std::strerror(errnum) : nullptr;
    if (!t) {
        std::snprintf(tmp, sizeof tmp, "Error %d occurred.", errnum);
        t = tmp;
    }
    std::snprintf(buffer, static_cast<size_t>(length), "%s", t);
    return buffer;
}

int cache_file_checksum(const char *file, long *sum, long *length) {
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = checksum_fd(fd, sum, length);
    close(fd);
    return r;
}

// Replaces the directories multiplex may serve. Null brings back the built-in list, while an empty
// list serves none. The names are copied, so the caller's array need not outlive the call.
void multiplex_set_served(const char *const *dirs) {
    served_override.clear();
    served_overridden = dirs != nullptr;
    for (; dirs && *dirs; ++dirs) served_override.emplace_back(*dirs);
}

// Writes the request: an intro, one record per file with the sum and length of the cached copy,
// and a total. Returns the number of file records, or -1. The total must match the records sent,
// because multiplex checks it against its own count.
int cache_send_list(int fd, char *srcdir, char *cachedir, char **files, int mandatory) {
    Stream out(fd);
    if (!out.fp) return -1;
    out.fp->OFlag = 1;
    char dir[CL_CACHE_DIR_SIZE + 1];
    char cache[CL_CACHE_DIR_SIZE + 1];
    if (prepare_directory(dir, srcdir, sizeof dir) < 0 || prepare_directory(cache, cachedir, sizeof cache) < 0)
        return -1;
    if (record_write(out.fp, RECORD_INTRO, 3, "1", "0", "0") < 0) {
        perror_after("cache_send_list");
        return -1;
    }
    int sent = 0;
    for (; files && *files; ++files) {
        std::string vc = std::string(*files) + CL_VYR_VC_SUFFIX;
        std::vector<std::string> names;
        // The companion file is asked for only when this node's own source directory has one, and
        // it goes ahead of its class. Such a class adds two records to the total.
        if (access((std::string(dir) + vc).c_str(), F_OK) == 0) names.push_back(vc);
        names.emplace_back(*files);
        for (const std::string &name : names) {
            std::string far = std::string(dir) + name;
            long sum = 0, len = 0;
            // A cached copy that is missing or unreadable is sent as 0 and 0, which makes the
            // request mandatory. An empty cached file gives the same pair and is fetched again
            // too.
            if (cache_file_checksum((std::string(cache) + name).c_str(), &sum, &len) != 0) sum = len = 0;
            const char *word = (mandatory || (sum == 0 && len == 0)) ? "mandatory" : "normal";
            char s[32], l[32];
            std::snprintf(s, sizeof s, "%ld", sum);
            std::snprintf(l, sizeof l, "%ld", len);
            if (record_write(out.fp, RECORD_FILE, 4, far.c_str(), s, l, word) < 0) {
                perror_after("cache_send_list");
                return -1;
            }
            ++sent;
        }
    }
    char t[16];
    std::snprintf(t, sizeof t, "%d", sent);
    if (record_write(out.fp, RECORD_TOTAL, 1, t) < 0) {
        perror_after("cache_send_list");
        return -1;
    }
    return sent;
}

int cache_demultiplex(int fdin, char *, char *cachedir, int) {
    Stream in(fdin);
    if (!in.fp) return -1;
    record_t rec{};
    if (record_get_next(in.fp, &rec) != 0) {
        if (rec.argc == 0 && rec._buffer[0] == '\0') perror_after("cache_demultiplex");
        else std::fprintf(stderr, "record stream is bad (%s)\n", rec._buffer);
        return -1;
    }
    if (rec.type != RECORD_INTRO) {
        std::fprintf(stderr, "record stream is bad (%s)\n", rec._buffer);
        return -1;
    }
    char cache[CL_CACHE_DIR_SIZE + 1];
    if (prepare_directory(cache, cachedir, sizeof cache) < 0) return -1;
    bool error = false;
    int files = 0;
    while (record_get_next(in.fp, &rec) == 0) {
        if (rec.type == RECORD_TOTAL) {
            if (rec.argc < 1 || std::atoi(rec.args[0]) != files) {
                std::fprintf(stderr, "file count is bad: %s\n", rec.argc > 0 ? rec.args[0] : "");
                error = true;
            }
            break;
        }
        if (rec.type != RECORD_FILE || rec.argc < 4) continue;
        // Counted before the answer word is looked at, because the total covers refused and
        // unchanged files as well as those with content.
        ++files;
        const char *name = file_getname(rec.args[0]);
        const char *word = rec.args[3];
        if (std::strcmp(word, "updated") == 0) {
            // The name comes from the peer: one plain file under the node cache.
            bool plain = name && *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
            std::string target = std::string(cache) + (plain ? name : "");
            long size = std::atol(rec.args[2]);
            if (!plain) {
                errno = EACCES;
                perror_after("cache_demultiplex");
                return -1;
            }
            // The record's third field is the number of content bytes that follow it. They must be
            // taken off the stream exactly, or the next record would be read from the middle of a
            // file.
            if (record_save_file(in.fp, size, target.data()) < 0) {
                perror_after("cache_demultiplex");
                return -1;
            }
            // Takes the newline that multiplex writes after the content, so that the next read
            // starts at a record.
            eat_newline(in.fp);
        } else if (std::strcmp(word, "ERROR") == 0) {
            // A refused file is reported but does not fail the refresh: the others still arrive,
            // and the cached copy, if there is one, stays as it was.
            std::fprintf(stderr, "%s\n", rec.argc > 4 ? rec.args[4] : "");
        } else if (std::strcmp(word, "not updated") != 0) {
            std::fprintf(stderr, "Error in input stream (%s)\n", word);
            return -1;
        }
    }
    return error ? -1 : files;
}

int multiplex(int fdin, int fdout) {
    Stream in(fdin), out(fdout);
    if (!in.fp || !out.fp) {
        perror_after("multiplex");
        return -1;
    }
    out.fp->OFlag = 1;
    record_t rec{};
    if (record_get_next(in.fp, &rec) != 0) {
        perror_after("multiplex");
        return -1;
    }
    if (rec.type != RECORD_INTRO) {
        std::fprintf(stderr, "VYR multiplex: record stream is bad (%s)\n", rec._buffer);
        return -1;
    }
    // Sends a record back with its own arguments. The argument count is fixed at each variadic
    // call, hence one case per count.
    auto echo = [&](const record_t &r) {
        switch (r.argc) {
        case 1: return record_write(out.fp, r.type, 1, r.args[0]);
        case 2: return record_write(out.fp, r.type, 2, r.args[0], r.args[1]);
        default: return record_write(out.fp, r.type, 3, r.args[0], r.argc > 1 ? r.args[1] : "",
                                     r.argc > 2 ? r.args[2] : "");
        }
    };
    if (echo(rec) < 0) return -1;
    bool error = false;
    int files = 0;
    for (;;) {
        if (record_get_next(in.fp, &rec) != 0) {
            perror_after("multiplex");
            break;
        }
        if (rec.type == RECORD_TOTAL) {
            if (rec.argc < 1 || std::atoi(rec.args[0]) != files) {
                std::fprintf(stderr, "VYR multiplex: file count is bad (%s)\n", rec.argc ? rec.args[0] : "");
                error = true;
            }
            if (echo(rec) < 0) error = true;
            break;
        }
        if (rec.type != RECORD_FILE) continue;
        ++files;
        if (rec.argc < 4 || (std::strcmp(rec.args[3], "normal") != 0 && std::strcmp(rec.args[3], "mandatory") != 0)) {
            std::fputs("VYR: Error in input stream\n", stderr);
            error = true;
            break;
        }
        char *path = rec.args[0];
        long sum = 0, len = 0;
        // The file checked is the one read and sent: one descriptor.
        int fd = open_served(path);
        // The checksum leaves the offset at the end of the file, so it is set back to the start
        // before the content can be sent.
        if (fd < 0 || checksum_fd(fd, &sum, &len) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
            // Taken before close(), which could replace the number that both the logging test and
            // the ERROR record depend on.
            int err = errno;
            if (fd >= 0) close(fd);
            // A class this node does not have (a device class of devices
            // it lacks) is an answer, not a fault: the asking side gets it
            // in the ERROR record, and the daemon's log no line per read.
            if (err != ENOENT) perror_after("multiplex");
            char text[256];
            strnerror(err, text, sizeof text);
            if (record_write(out.fp, RECORD_FILE, 5, path, "0", "0", "ERROR", text) < 0) error = true;
            continue;
        }
        // Closes the descriptor however this pass of the loop ends, by continue, by break or at
        // the bottom.
        struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } closer{fd};
        char s[32], l[32];
        std::snprintf(s, sizeof s, "%ld", sum);
        std::snprintf(l, sizeof l, "%ld", len);
        // The numbers are compared as text, which works because the asking side prints them with
        // the same format. A "mandatory" request skips the comparison, so the content is sent even
        // when the copies agree.
        if (std::strcmp(rec.args[3], "normal") == 0 && std::strcmp(s, rec.args[1]) == 0 &&
            std::strcmp(l, rec.args[2]) == 0) {
            if (record_write(out.fp, RECORD_FILE, 4, path, rec.args[1], rec.args[2], "not updated") < 0)
                error = true;
            continue;
        }
        // The header, exactly the announced number of bytes and a newline must go out in this
        // order. A failure part way leaves the stream out of step, so the loop stops instead of
        // going on to the next file.
        if (record_write(out.fp, RECORD_FILE, 4, path, s, l, "updated") < 0 ||
            record_load_fd(out.fp, fd, len) < 0 || put_string(out.fp, const_cast<char *>("\n")) < 0) {
            error = true;
            break;
        }
    }
    return error ? -1 : files;
}

// Brings the cached copies of the given classes up to date over one connection. The whole request
// is written before any answer is read, and the result is 0 only when connecting, sending and
// receiving all succeed. Without a source directory CL_OS_VYRDIR is used.
int cache_refresh_files(char *node, char *srcdir, char **files, int mandatory) {
    if (!cache_set && cache_init() != 0) return -1;
    char *dir = srcdir ? srcdir : const_cast<char *>(CL_OS_VYRDIR);
    char *complete[CL_CACHE_MAX_CLASSES + 1];
    build_vyr_list(files, complete);
    char cachepath[CL_CACHE_DIR_SIZE];
    cache_create_path(dir, cachepath, sizeof cachepath, node);
    int sock = cl_socket(GVYRGET);
    if (sock < 0) return -1;
    // One byte longer than the copy limit and zero-filled, so the name stays terminated even when
    // strncpy fills its whole limit.
    char name[CL_NODENAME_SIZE + 1] = {};
    if (node) std::strncpy(name, node, CL_NODENAME_SIZE);
    int r = -1;
    if (cl_connect(sock, name) == 0 && cache_send_list(sock, dir, cachepath, complete, mandatory) >= 0 &&
        cache_demultiplex(sock, dir, cachepath, -1) >= 0)
        r = 0;
    close(sock);
    return r;
}

int cl_vyr_refresh_cache(char *node, char *srcdir, char **files, int mandatory) {
    return cache_refresh_files(node, srcdir, files, mandatory);
}

char *cl_vyrget_opts(char *node, char *classname, char *repository, char *criteria, int *countp,
                     vyrget_opts opts) {
    if (countp) *countp = 0;
    char *dir = repository ? repository : const_cast<char *>(CL_OS_VYRDIR);
    // FROM_CACHE makes no connection and reads whatever the cache holds. FORCE_REFRESH asks for
    // the content even when the sums agree; other options fetch only what differs.
    if (opts != FROM_CACHE) {
        char *files[] = {classname, nullptr};
        if (cache_refresh_files(node, dir, files, opts == FORCE_REFRESH) != 0) {
            vyr_error_text();
            return kFailed;
        }
    }
    char cachepath[CL_CACHE_DIR_SIZE];
    // The path must be built from the same directory and node as in the refresh, or the read would
    // look in a different place from where the files were stored.
    cache_create_path(dir, cachepath, sizeof cachepath, node);
    return nvyrget(classname, cachepath, criteria, countp);
}

// Refreshes the class, with unchanged files not sent again, and then reads it from the local
// cache. A failed refresh returns the -1 marker and does not fall back on an older cached copy.
// The caller frees the list.
char *cl_vyrget(char *node, char *classname, char *repository, char *criteria, int *countp) {
    if (countp) *countp = 0;
    char *dir = repository ? repository : const_cast<char *>(CL_OS_VYRDIR);
    char *files[] = {classname, nullptr};
    if (cache_refresh_files(node, dir, files, 0) != 0) {
        std::fprintf(stderr,
                     "Cannot refresh local VYR cache for node %s.\nThis node may be inaccessible.\n"
                     "Check nodelinkd.log for more details.\n",
                     node ? node : "");
        return kFailed;
    }
    char cachepath[CL_CACHE_DIR_SIZE];
    cache_create_path(dir, cachepath, sizeof cachepath, node);
    return nvyrget(classname, cachepath, criteria, countp);
}

}  // extern "C"
