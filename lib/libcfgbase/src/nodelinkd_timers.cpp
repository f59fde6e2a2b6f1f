// Timer registration: the timer class of the configuration and the
// daemon's timer services.  Apart from the daemon client so that programs
// that only talk to the daemon do not carry the object database.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "vyr_crit.h"
#include "cfgbase_internal.h"
#include "cl_msgcat.h"
#include "cl_stage.h"
#include "cluster_paths.h"
#include "nodelinkd_common.h"
#include "vyr.h"

namespace cfgbase {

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
using cfgbase::fill_field;
using cfgbase::msg16;

namespace {

// Text of a database error number for messages.
const char *vyr_text(int number) {
    char *text = nullptr;
    vyr_err_msg(number, &text);
    return text != nullptr ? text : "";
}

// Libtopocfg's comparison rule: a NULL argument never equals a field.
bool same_text(const char *arg, const char *field) {
    return arg != nullptr && std::strcmp(arg, field) == 0;
}

void fill_timer(ORVEXtimersvc *rec, const char *name, int period, const char *start,
                const char *stop, const char *command, const char *args) {
    std::memset(rec, 0, sizeof *rec);
    fill_field(rec->name, sizeof rec->name, name);
    rec->period = period;
    fill_field(rec->start_timeofday, sizeof rec->start_timeofday, start);
    fill_field(rec->stop_timeofday, sizeof rec->stop_timeofday, stop);
    fill_field(rec->command, sizeof rec->command, command);
    fill_field(rec->args, sizeof rec->args, args);
}

// Sends a timer record on a request opened for `service` and reads the
// daemon's 4-byte result (not examined).  0, or -1 after a message.
// The daemon's 4-byte answer goes to *answer.
int tell_daemon(int service, const ORVEXtimersvc &rec, const char *who, int open_msg,
                const char *open_text, int32_t *answer = nullptr) {
    Fd sock(cl_socket(service));
    if (!sock.ok()) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, open_msg, open_text, who);
        return -1;
    }
    if (cfgbase::send_full(sock.get(), &rec, sizeof rec) != 0) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 68, "%s: write error = %d\n", who, errno);
        return -1;
    }
    int32_t result = 0;
    if (cfgbase::read_full(sock.get(), &result, sizeof result, cfgbase::answer_timeout_ms()) != 0) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 69, "%s: read error = %d\n", who, errno);
        return -1;
    }
    if (answer != nullptr) *answer = result;
    return 0;
}

bool same_directory(const std::string &a, const char *b) {
    struct stat sa {}, sb {};
    return !a.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool select_config_dir(const char *who) {
    // A command that changes the timers together with other classes does it
    // in one write scope on this directory: its copies stay selected.
    if (same_directory(clstage::Stage::open_repository(), CL_DEFAULT_VYRDIR)) return true;
    int err = 0;
    if (cfgbase::select_repository(CL_DEFAULT_VYRDIR, &err)) return true;
    clmsg::print(stderr, CL_UTILITIES_CAT, 16, 64, "%s: vyr_set_path error = %s\n", who, vyr_text(err));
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
            clmsg::print(stderr, CL_UTILITIES_CAT, 16, 65, "%s: ORVEXtimesvc VYR error = %d\n", who, vyrerrno);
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
            clmsg::print(stderr, CL_UTILITIES_CAT, 16, 66, "%s: Too many timer objects were added, limit = %d\n",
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
            clmsg::print(stderr, CL_UTILITIES_CAT, 16, 71, "%s: ORVEXtimesvc, Add object, error = %s\n", who,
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
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 72, "%s: name is empty\n", who);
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
    std::string crit = "name = " + vyr::crit_quote(rec.name);
    if (period != 0) crit += " AND period = " + std::to_string(period);
    if (rec.start_timeofday[0] != '\0')
        crit += " AND start_timeofday = " + vyr::crit_quote(rec.start_timeofday);
    if (rec.stop_timeofday[0] != '\0')
        crit += " AND stop_timeofday = " + vyr::crit_quote(rec.stop_timeofday);
    if (vyr_rm_obj(cls.get(), crit.c_str()) < 0) {
        clmsg::print(stderr, CL_UTILITIES_CAT, 16, 75, "%s: ORVEXtimesvc, Remove object, error = %s\n", who,
                     vyr_text(vyrerrno));
        return -1;
    }
    return 0;
}

}  // extern "C"
