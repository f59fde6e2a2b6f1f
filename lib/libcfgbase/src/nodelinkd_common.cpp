// Requests on the daemon's local socket and timer registration.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cfgbase_internal.h"
#include "cl_msgcat.h"
#include "cluster_paths.h"
#include "migcheck.h"
#include "nodelinkd_common.h"
#include "vyr.h"

namespace cfgbase {

namespace {

// The daemon's network time-out (its option -t, default 5 s): it answers a
// request record at once, so this is ample for every plain answer.
constexpr int kAnswerTimeoutMs = 5000;
// Naming a node that is down makes the daemon log in first: at most two
// attempts, each an address search (about 3.2 s), a connect (3 s) and up
// to three reads of one network time-out.  Twice that with room to spare.
constexpr int kConnectTimeoutMs = 60000;

std::atomic<int> g_answer_ms{kAnswerTimeoutMs};
std::atomic<int> g_connect_ms{kConnectTimeoutMs};

}  // namespace

const char *msg16(int number, const char *text) {
    return catgets(get_catd(CL_UTILITIES_CAT), 16, number, const_cast<char *>(text));
}

int answer_timeout_ms() { return g_answer_ms.load(); }
int connect_timeout_ms() { return g_connect_ms.load(); }

int read_full(int fd, void *buf, size_t len, int timeout_ms) {
    auto *p = static_cast<char *>(buf);
    while (len > 0) {
        if (timeout_ms >= 0) {
            pollfd pfd{fd, POLLIN, 0};
            int r = ::poll(&pfd, 1, timeout_ms);
            if (r < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (r == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
        }
        ssize_t n = ::read(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            errno = ECONNRESET;
            return -1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

int send_full(int fd, const void *buf, size_t len) {
    const auto *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

std::string quote_value(const char *value) {
    std::string out = "'";
    for (const char *p = value != nullptr ? value : ""; *p != '\0'; ++p) {
        if (*p == '\'') out += '\'';
        out += *p;
    }
    out += '\'';
    return out;
}

bool select_repository(const char *dir, int *err) {
    char *old = vyr_set_path(dir);
    if (old == reinterpret_cast<char *>(-1)) {
        *err = vyrerrno;
        return false;
    }
    std::free(old);
    // The database checks the directory only when a class is used; a
    // missing directory is a failure to select it, not an empty one.
    struct stat st {};
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        *err = VYR_E_NOREPO;
        return false;
    }
    return true;
}

int count_objects(Class *cls, const char *criteria) {
    listinfo info{};
    void *list = vyr_get_list(cls, criteria, &info, 1, 1);
    if (list == reinterpret_cast<void *>(-1)) return -1;
    int n = list != nullptr ? info.num : 0;
    if (list != nullptr) vyr_free_list(list, &info);
    return n;
}

}  // namespace cfgbase

using cfgbase::Fd;
using cfgbase::msg16;

namespace {

// Text of a database error number for messages.
const char *vyr_text(int number) {
    char *text = nullptr;
    vyr_err_msg(number, &text);
    return text != nullptr ? text : "";
}

// Copies at most width - 1 characters and terminates (NULL leaves empty).
void fill(char *field, size_t width, const char *value) {
    std::memset(field, 0, width);
    if (value == nullptr) return;
    size_t n = ::strnlen(value, width - 1);
    std::memcpy(field, value, n);
}

// Libtopocfg's comparison rule: a NULL argument never equals a field.
bool same_text(const char *arg, const char *field) {
    return arg != nullptr && std::strcmp(arg, field) == 0;
}

void fill_timer(ORVEXtimersvc *rec, const char *name, int period, const char *start,
                const char *stop, const char *command, const char *args) {
    std::memset(rec, 0, sizeof *rec);
    fill(rec->name, sizeof rec->name, name);
    rec->period = period;
    fill(rec->start_timeofday, sizeof rec->start_timeofday, start);
    fill(rec->stop_timeofday, sizeof rec->stop_timeofday, stop);
    fill(rec->command, sizeof rec->command, command);
    fill(rec->args, sizeof rec->args, args);
}

// Sends a timer record on a request opened for `service` and reads the
// daemon's 4-byte result (not examined).  0, or -1 after a message.
// The daemon's 4-byte answer goes to *answer.
int tell_daemon(int service, const ORVEXtimersvc &rec, const char *who, int open_msg,
                const char *open_text, int32_t *answer = nullptr) {
    Fd sock(cl_socket(service));
    if (!sock.ok()) {
        std::fprintf(stderr, msg16(open_msg, open_text), who);
        return -1;
    }
    if (cfgbase::send_full(sock.get(), &rec, sizeof rec) != 0) {
        std::fprintf(stderr, msg16(68, "%s: write error = %d\n"), who, errno);
        return -1;
    }
    int32_t result = 0;
    if (cfgbase::read_full(sock.get(), &result, sizeof result, cfgbase::answer_timeout_ms()) != 0) {
        std::fprintf(stderr, msg16(69, "%s: read error = %d\n"), who, errno);
        return -1;
    }
    if (answer != nullptr) *answer = result;
    return 0;
}

bool select_config_dir(const char *who) {
    int err = 0;
    if (cfgbase::select_repository(CL_DEFAULT_VYRDIR, &err)) return true;
    std::fprintf(stderr, msg16(64, "%s: vyr_set_path error = %s\n"), who, vyr_text(err));
    return false;
}

// Owner of a mounted class: closes its file when done.
class MountedClass {
public:
    explicit MountedClass(const char *name) : cls_(vyr_mount_class(name)) {}
    MountedClass(const MountedClass &) = delete;
    MountedClass &operator=(const MountedClass &) = delete;
    ~MountedClass() {
        if (ok()) vyr_close_class(cls_);
    }
    bool ok() const { return cls_ != nullptr && cls_ != reinterpret_cast<Class *>(-1); }
    Class *get() const { return cls_; }

private:
    Class *cls_;
};

constexpr const char *kTimerClass = "ORVEXtimersvc";

}  // namespace

extern "C" {

void cl_set_daemon_timeouts(int answer_ms, int connect_ms) {
    cfgbase::g_answer_ms = answer_ms > 0 ? answer_ms : cfgbase::kAnswerTimeoutMs;
    cfgbase::g_connect_ms = connect_ms > 0 ? connect_ms : cfgbase::kConnectTimeoutMs;
}

int cl_socket(int service) {
    Fd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!sock.ok()) {
        std::perror("socket");
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, NLK_LOCAL_SOCKET, sizeof addr.sun_path - 1);
    if (::connect(sock.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        return -1;
    }
    client rec{};
    rec.type = static_cast<uint32_t>(service);
    if (cfgbase::send_full(sock.get(), &rec, sizeof rec) != 0) {
        std::perror("write");
        return -1;
    }
    if (cfgbase::read_full(sock.get(), &rec, sizeof rec, cfgbase::answer_timeout_ms()) != 0) {
        // The daemon refuses a service by closing the connection.
        if (errno == ECONNRESET) errno = ECONNREFUSED;
        std::perror("read");
        return -1;
    }
    if (rec.type != CL_CLIENT_ACCEPTED) {
        errno = ECONNREFUSED;
        std::perror("read");
        return -1;
    }
    return sock.release();
}

int cl_connect(int sock, char *nodename) {
    if (nodename == nullptr) return -1;
    client rec{};
    rec.type = CL_CONNECT_TYPE;
    fill(rec.nodename, sizeof rec.nodename, nodename);
    if (cfgbase::send_full(sock, &rec, sizeof rec) != 0) return -1;
    if (cfgbase::read_full(sock, &rec, sizeof rec, cfgbase::connect_timeout_ms()) != 0) return -1;
    if (rec.type != CL_CLIENT_ACCEPTED) return -1;
    rec.nodename[sizeof rec.nodename - 1] = '\0';
    if (rec.nodename[0] != '\0') std::memcpy(nodename, rec.nodename, std::strlen(rec.nodename) + 1);
    return 0;
}

unsigned long *cl_get_addr(char *nodename, int *nr, int connect_flag) {
    int dummy = 0;
    if (nr == nullptr) nr = &dummy;
    *nr = 0;
    char work[CL_NODENAME_SIZE];
    fill(work, sizeof work, nodename);
    Fd sock(cl_socket(connect_flag != 0 ? CONNECTION : GETPING));
    if (sock.ok() && cl_connect(sock.get(), work) == 0) {
        auto *addr = static_cast<unsigned long *>(std::malloc(sizeof(unsigned long)));
        if (addr == nullptr) {
            std::fputs(msg16(31, "Not enough memory\n"), stderr);
            return nullptr;
        }
        *nr = 1;
        *addr = ::inet_addr(work);
        return addr;
    }
    // During a migration the configured addresses would stand in for the
    // daemon's answer; migration_check answers 0, so there is no fallback.
    (void)migration_check(const_cast<char *>("ANY"));
    return nullptr;
}

int cl_add_timer(char *name, int period, char *start_timeofday, char *stop_timeofday,
                 char *command, char *args, int how) {
    static const char who[] = "cl_add_timer";
    const bool store = how == 0 || how == 2;
    bool identical = false;
    if (store) {
        if (!select_config_dir(who)) return -1;
        MountedClass cls(kTimerClass);
        if (!cls.ok()) return -1;
        listinfo info{};
        void *list = vyr_get_list(cls.get(), "", &info, CL_MAX_TIMERS, 1);
        if (list == reinterpret_cast<void *>(-1)) {
            std::fprintf(stderr, msg16(65, "%s: ORVEXtimesvc VYR error = %d\n"), who, vyrerrno);
            return -1;
        }
        int count = list != nullptr ? info.num : 0;
        const auto *objs = static_cast<const ORVEXtimersvc *>(list);
        for (int i = 0; i < count && !identical; ++i)
            identical = same_text(name, objs[i].name) && period == objs[i].period &&
                        same_text(start_timeofday, objs[i].start_timeofday) &&
                        same_text(stop_timeofday, objs[i].stop_timeofday);
        if (list != nullptr) vyr_free_list(list, &info);
        if (!identical && count >= CL_MAX_TIMERS) {
            std::fprintf(stderr, msg16(66, "%s: Too many timer objects were added, limit = %d\n"),
                         who, CL_MAX_TIMERS);
            return -1;
        }
    }
    ORVEXtimersvc rec;
    fill_timer(&rec, name, period, start_timeofday, stop_timeofday, command, args);
    if (how == 1 || how == 2) {
        // A timer the daemon refused (its table is full) is neither running
        // nor stored.
        int32_t answer = 0;
        if (tell_daemon(ADD_TIMER, rec, who, 67,
                        "%s: Cannot open a socket for service ADD_TIMER\n", &answer) != 0 ||
            answer < 0)
            return -1;
    }
    if (store && !identical) {
        MountedClass cls(kTimerClass);
        if (!cls.ok() || vyr_add_obj(cls.get(), &rec) < 0) {
            std::fprintf(stderr, msg16(71, "%s: ORVEXtimesvc, Add object, error = %s\n"), who,
                         vyr_text(vyrerrno));
            return -1;
        }
    }
    return 0;
}

int cl_remove_timer(char *name, int period, char *start_timeofday, char *stop_timeofday,
                    int how) {
    static const char who[] = "cl_remove_timer";
    if (name == nullptr || name[0] == '\0') {
        std::fprintf(stderr, msg16(72, "%s: name is empty\n"), who);
        return -1;
    }
    ORVEXtimersvc rec;
    fill_timer(&rec, name, period, start_timeofday, stop_timeofday, nullptr, nullptr);
    if (how == 2 && tell_daemon(REMOVE_TIMER, rec, who, 73,
                                "%s: Cannot open a socket for service REMOVE_TIMER\n") != 0)
        return -1;
    if (!select_config_dir(who)) return -1;
    MountedClass cls(kTimerClass);
    if (!cls.ok()) return -1;
    // Built from the record's fields, which are what cl_add_timer stored;
    // every text is quoted so it stays one value.
    std::string crit = "name = " + cfgbase::quote_value(rec.name);
    if (period != 0) crit += " AND period = " + std::to_string(period);
    if (rec.start_timeofday[0] != '\0')
        crit += " AND start_timeofday = " + cfgbase::quote_value(rec.start_timeofday);
    if (rec.stop_timeofday[0] != '\0')
        crit += " AND stop_timeofday = " + cfgbase::quote_value(rec.stop_timeofday);
    if (vyr_rm_obj(cls.get(), crit.c_str()) < 0) {
        std::fprintf(stderr, msg16(75, "%s: ORVEXtimesvc, Remove object, error = %s\n"), who,
                     vyr_text(vyrerrno));
        return -1;
    }
    return 0;
}

char *get_service_image(service_enum service) {
    static const char *const words[] = {
        "???",      "RSH",           "CONNECTION", "GETPING",  "REXEC",
        "GVYR",     "GVYRGET",       "FILE_TRANSFER", "MONDRA", "COLLVER",
        "KEYDISTR", "KEYREFR",       "ADD_TIMER",  "REMOVE_TIMER", "FILECOLL_NODELINKD",
        "IPC_NODELINKD"};
    int n = static_cast<int>(service);
    if (n < 0 || n >= static_cast<int>(sizeof words / sizeof words[0])) n = 0;
    return const_cast<char *>(words[n]);
}

char *get_types_image(int type) {
    static const char *const words[] = {"???",  "__OK__", "LOGIN", "LOGIN_OK", "CONNECT",
                                        "DATA", "PING",   "INFO",  "CLOSE",    "FAIL",
                                        "REJECT", "FIN",  "RECONFIG"};
    if (type < 0 || type >= static_cast<int>(sizeof words / sizeof words[0])) type = 0;
    return const_cast<char *>(words[type]);
}

int WriteW(int sock, void *data, int size) {
    const auto *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(sock, p, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("write");
            return -1;
        }
        p += n;
        size -= static_cast<int>(n);
    }
    return 0;
}

int ReadW(int sock, void *buf, int size) {
    if (size <= 0) return 0;
    return cfgbase::read_full(sock, buf, static_cast<size_t>(size), -1);
}

}  // extern "C"
