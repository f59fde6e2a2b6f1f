// Request table and handlers of the global object-database server.
//
// Invariants: a handler either consumes all of its request's arguments or
// returns GVYRD_EXIT_XDR (the stream is then out of step and the server
// ends); a database failure value is never encoded as a list or an
// object, it always becomes a non-zero status.
#include "gvyrd_serv.h"

#include <sys/stat.h>
#include <syslog.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "clwritecf.h"
#include "cluster_paths.h"
#include "gvyr.h"
#include "gvyr_xdr.h"
#include "log_text.h"
#include "vyr.h"

namespace {

// ---- repository confinement -------------------------------------------

const char *const kConfigRoots[] = {CL_DEFAULT_VYRDIR, CL_ACTIVE_VYRDIR, CL_OS_VYRDIR,
                                    CL_OS_LIB_VYRDIR, CL_VYRCACHE_DEFAULT_DIR, nullptr};
std::vector<std::string> roots_override;
bool use_override = false;

std::string resolved(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The path with its links resolved when it lies in a configuration
// repository, else empty.  The server uses only the resolved path: every
// directory on it is root's below a root's repository, so no one else can
// turn it elsewhere after the check, as a link in the client's text could
// be (a local user's link in "/tmp" swapped after the check).
std::string allowed_path(const char *path);

bool under(const std::string &path, std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty()) return false;
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// ---- class table ---------------------------------------------------------

struct Entry {
    Class *cls = nullptr;
    bool owned = false;  // decoded here (freed with the table), else the database's
};
std::vector<Entry> table;
int lock_wait_cap = -1;  // test hook: longest lock wait, -1 none

// The table's record for the class's name.  copy: the table takes `*cls`
// (a decoded record) and clears the caller's pointer; otherwise it keeps
// the pointer as it is (a record of the database).  NULL with vyrerrno
// 5906 when a new name finds the table full.
Class *relize_class(Class **cls, bool copy) {
    for (Entry &e : table) {
        if (!e.cls) {
            e.cls = *cls;
            e.owned = copy;
            if (copy) *cls = nullptr;
            return e.cls;
        }
        if (e.cls->classname && (*cls)->classname &&
            std::strcmp(e.cls->classname, (*cls)->classname) == 0)
            return e.cls;
    }
    if (table.size() >= GVYRD_MAX_CLASSES) {
        vyrerrno = VYR_E_TABLEFULL;
        return nullptr;
    }
    table.push_back({*cls, copy});
    Class *c = *cls;
    if (copy) *cls = nullptr;
    return c;
}

// ---- repository lock of changes -------------------------------------------
//
// The configuration commands change a repository inside a write scope: under
// the repository's lock (vyr_lock on its directory) they copy class files
// aside, change the copies and move them back over the originals.  A change
// made here between the copy and the move would be overwritten, so every
// change takes the same lock for its one database call, after finishing
// what an interrupted scope left to be moved in.  A lock the client holds on
// the repository itself (request 13) already serialises its changes: taking
// it a second time would wait for ourselves.

constexpr int kWriteLockWait = 30;  // seconds: another writer's whole scope

struct HeldLock {
    dev_t dev;
    ino_t ino;
};
std::map<int32_t, HeldLock> client_locks;  // request 13 locks on directories

void remember_lock(int32_t id, const char *path) {
    struct stat st {};
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) client_locks[id] = {st.st_dev, st.st_ino};
}

bool client_holds(const std::string &repo) {
    struct stat st {};
    if (stat(repo.c_str(), &st) != 0) return false;
    for (const auto &kv : client_locks)
        if (kv.second.dev == st.st_dev && kv.second.ino == st.st_ino) return true;
    return false;
}

std::string current_repository() {
    char *p = vyr_set_path(nullptr);
    if (p == nullptr || p == reinterpret_cast<char *>(-1)) return std::string();
    std::string s = p;
    std::free(p);
    return s;
}

// Runs one change of the current repository under its lock: the change's
// result, or -1 with vyrerrno when the lock cannot be had.
template <typename Change>
int locked_change(Change change) {
    const std::string repo = current_repository();
    if (repo.empty() || client_holds(repo)) return change();
    if (cl_complete_pending_write(repo.c_str()) != 0) {
        vyrerrno = VYR_E_LOCK;
        return -1;
    }
    int id = vyr_lock(repo.c_str(), kWriteLockWait);
    if (id == -1) return -1;
    int rc = change();
    int err = vyrerrno;
    vyr_unlock(id);
    vyrerrno = err;
    return rc;
}

// ---- wire helpers ---------------------------------------------------------

// A decoded class record; the table may take it over, after which the
// request only borrows it.
struct ClassPtr {
    Class *p = static_cast<Class *>(std::calloc(1, sizeof(Class)));
    bool owned = true;
    ~ClassPtr() {
        if (owned) gvyr_free_class(p);
    }
};

bool put_int(XDR *out, int32_t v) { return xdr_int32_t(out, &v); }
bool get_int(XDR *in, int32_t *v) { return xdr_int32_t(in, v); }

// A plain XDR string argument, allocated.
struct Text {
    char *s = nullptr;
    ~Text() { std::free(s); }
    bool get(XDR *in, unsigned max) { return xdr_string(in, &s, max); }
};

// A String argument (length first), allocated.
struct StringArg {
    char *s = nullptr;
    ~StringArg() { std::free(s); }
    bool get(XDR *in, unsigned max) { return xdr_String(in, &s, max); }
};

int status_of_failure() { return vyrerrno ? vyrerrno : VYR_E_CORRUPT; }

// The record encodings a request speaks: the current protocol, or the old
// one (requests 2-12 and 16).  The old reads (4, 5, 6) fail only on the
// database's failure value; a missing list or object is a success there.
struct Codec {
    int (*cls)(XDR *, Class *);
    int (*info)(XDR *, listinfo *);
    int (*obj)(XDR *, char **, Class *);
    bool null_read_ok;
};
const Codec kCurrent{xdr_Class, xdr_listinfo, xdr_objects, false};
const Codec kOld{xdr_OLDClass, xdr_OLDlistinfo, xdr_OLDobjects, true};

// Decodes the class of a request and realises it.  *tbl is the table's
// record, or NULL after a failed realisation (then *status holds the
// reason); the decoded record stays in `req` unless the table took it.
bool class_arg(XDR *in, const Codec &k, ClassPtr &req, Class **tbl, int *status) {
    if (!req.p || !k.cls(in, req.p)) return false;
    Class *probe = req.p;
    *tbl = relize_class(&probe, true);
    *status = *tbl ? 0 : vyrerrno;
    if (!probe) req.owned = false;
    return true;
}

// The class a reply carries: the table's record, or the request's own
// when the class could not be realised.
Class *reply_class(Class *tbl, Class *req) { return tbl ? tbl : req; }

// The description that arrived with the request: its objects are laid
// out by it, whichever record the table keeps for the name.
Class *desc(ClassPtr &req, Class *) { return req.p; }

// An object decoded with the request's description goes to the database
// with the table's record: both must lay objects out alike, or the
// database would read the object's bytes by another layout (a text taken
// for a variable string's pointer, a record shorter than it reads).
bool same_layout(const Class *a, const Class *b) {
    if (a == b) return true;
    if (a->structsize != b->structsize || a->nelem != b->nelem) return false;
    for (int i = 0; i < a->nelem; ++i) {
        const ClassElem &x = a->elem[i], &y = b->elem[i];
        if (x.type != y.type || x.offset != y.offset || x.size != y.size) return false;
    }
    return true;
}

// The status of a change whose object was decoded with `d` for the table's
// record `tbl` (status 0 so far).
int layout_status(const Class *tbl, const Class *d) {
    return same_layout(tbl, d) ? 0 : VYR_E_DESCRIPTOR;
}

// A read's result that is a failure: the failure value always, a missing
// result with an error number only in the current protocol.
bool read_failed(const Codec &k, const void *result) {
    return result == reinterpret_cast<const void *>(-1) || (!k.null_read_ok && !result && vyrerrno != 0);
}

using Handler = int (*)(XDR *, XDR *);

int gvyr_ok(XDR *, XDR *) { return 0; }

int gvyr_serv_initialize(XDR *, XDR *out) {
    int status = vyr_initialize() == 0 ? 0 : status_of_failure();
    if (!put_int(out, status)) return GVYRD_EXIT_XDR;
    return status;
}

int gvyr_serv_initialize_sec(XDR *in, XDR *out) {
    Text user, host;
    int32_t uid = 0;
    if (!user.get(in, GVYRD_MAX_USER) || !get_int(in, &uid) || !host.get(in, GVYRD_MAX_HOST))
        return GVYRD_EXIT_XDR;
    // The identity is logged only; whoever reaches the service was accepted
    // by the daemon's peer check.
    // The names and paths come from the client: escaped for the log.
    syslog(LOG_DEBUG, "Init: user = %s (%d), host = %s", logtext::escaped(user.s).c_str(), uid,
           logtext::escaped(host.s).c_str());
    int reply = vyr_initialize() == 0 ? GVYRD_INIT_SEC_OK : status_of_failure();
    return put_int(out, reply) ? 0 : GVYRD_EXIT_XDR;
}

int gvyr_serv_terminate(XDR *, XDR *) {
    vyr_terminate();
    return GVYRD_EXIT_TERMINATE;
}

// The arguments of a change (add, change): the class and one object laid
// out by the description that came with it.  `status` is 0 when the change
// may go ahead.
struct ObjectArg {
    ClassPtr req;
    Class *tbl = nullptr;
    Class *d = nullptr;
    char *obj = nullptr;
    int status = 0;
    ~ObjectArg() { gvyr_free_object(obj, d, 0); }
    bool get(XDR *in, const Codec &k) {
        if (!class_arg(in, k, req, &tbl, &status)) return false;
        d = desc(req, tbl);
        if (!k.obj(in, &obj, d)) return false;
        if (status == 0) status = layout_status(tbl, d);
        if (status == 0 && !obj) status = VYR_E_NOOBJ;
        return true;
    }
    Class *reply() { return reply_class(tbl, req.p); }
};

int add_obj(XDR *in, XDR *out, const Codec &k) {
    ObjectArg a;
    if (!a.get(in, k)) return GVYRD_EXIT_XDR;
    int id = -1;
    if (a.status == 0 && (id = locked_change([&] { return vyr_add_obj(a.tbl, a.obj); })) == -1)
        a.status = status_of_failure();
    bool sent = put_int(out, a.status) && k.cls(out, a.reply()) && (a.status != 0 || put_int(out, id));
    return sent ? 0 : GVYRD_EXIT_XDR;
}

int change_obj(XDR *in, XDR *out, const Codec &k) {
    ObjectArg a;
    if (!a.get(in, k)) return GVYRD_EXIT_XDR;
    if (a.status == 0 && locked_change([&] { return vyr_change_obj(a.tbl, a.obj); }) == -1)
        a.status = status_of_failure();
    return put_int(out, a.status) && k.cls(out, a.reply()) ? 0 : GVYRD_EXIT_XDR;
}

int get_list(XDR *in, XDR *out, const Codec &k) {
    ClassPtr req;
    Class *tbl;
    int status;
    StringArg crit;
    int32_t expect = 0, depth = 0;
    if (!class_arg(in, k, req, &tbl, &status) || !crit.get(in, GVYR_MAX_CRIT) ||
        !get_int(in, &expect) || !get_int(in, &depth))
        return GVYRD_EXIT_XDR;
    if (status != 0) return put_int(out, status) ? 0 : GVYRD_EXIT_XDR;
    listinfo info{};
    vyrerrno = 0;
    void *list = vyr_get_list(tbl, crit.s, &info, expect, depth);
    if (read_failed(k, list)) return put_int(out, status_of_failure()) ? 0 : GVYRD_EXIT_XDR;
    if (!list) info.num = 0;  // never announce objects that are not sent
    bool sent = put_int(out, 0) && k.cls(out, tbl) && k.info(out, &info);
    // The list is laid out by the database's own descriptor: step by it.
    size_t step = static_cast<size_t>(tbl->structsize);
    for (int i = 0; sent && i < info.num; ++i) {
        char *obj = static_cast<char *>(list) + static_cast<size_t>(i) * step;
        sent = k.obj(out, &obj, tbl);
    }
    if (list) vyr_free_list(list, &info);
    return sent ? 0 : GVYRD_EXIT_XDR;
}

// 23 and 24 (5 and 6): one object the database allocates.
int reply_one(XDR *out, const Codec &k, Class *tbl, void *obj) {
    if (read_failed(k, obj)) return put_int(out, status_of_failure()) ? 0 : GVYRD_EXIT_XDR;
    char *o = static_cast<char *>(obj);
    bool sent = put_int(out, 0) && k.cls(out, tbl) && k.obj(out, &o, tbl);
    gvyr_free_object(o, tbl, 0);
    return sent ? 0 : GVYRD_EXIT_XDR;
}

int get_obj(XDR *in, XDR *out, const Codec &k) {
    ClassPtr req;
    Class *tbl;
    int status;
    StringArg crit;
    int32_t first = 0;
    if (!class_arg(in, k, req, &tbl, &status) || !crit.get(in, GVYR_MAX_CRIT) ||
        !get_int(in, &first))
        return GVYRD_EXIT_XDR;
    if (status != 0) return put_int(out, status) ? 0 : GVYRD_EXIT_XDR;
    vyrerrno = 0;
    return reply_one(out, k, tbl, vyr_get_obj(tbl, crit.s, nullptr, first));
}

int get_by_id(XDR *in, XDR *out, const Codec &k) {
    ClassPtr req;
    Class *tbl;
    int status;
    int32_t id = 0;
    if (!class_arg(in, k, req, &tbl, &status) || !get_int(in, &id)) return GVYRD_EXIT_XDR;
    if (status != 0) return put_int(out, status) ? 0 : GVYRD_EXIT_XDR;
    vyrerrno = 0;
    return reply_one(out, k, tbl, vyr_get_by_id(tbl, id, nullptr));
}

int rm_by_id(XDR *in, XDR *out, const Codec &k) {
    ClassPtr req;
    Class *tbl;
    int status;
    int32_t id = 0;
    if (!class_arg(in, k, req, &tbl, &status) || !get_int(in, &id)) return GVYRD_EXIT_XDR;
    if (status == 0 && locked_change([&] { return vyr_rm_by_id(tbl, id); }) == -1) status = status_of_failure();
    return put_int(out, status) && k.cls(out, reply_class(tbl, req.p)) ? 0 : GVYRD_EXIT_XDR;
}

int rm_obj(XDR *in, XDR *out, const Codec &k) {
    ClassPtr req;
    Class *tbl;
    int status;
    StringArg crit;
    if (!class_arg(in, k, req, &tbl, &status) || !crit.get(in, GVYR_MAX_CRIT)) return GVYRD_EXIT_XDR;
    int32_t failed = 1, value = status;
    if (status == 0) {
        int n = locked_change([&] { return vyr_rm_obj(tbl, crit.s); });
        failed = n == -1;
        value = failed ? status_of_failure() : n;
    }
    return put_int(out, failed) && put_int(out, value) && k.cls(out, reply_class(tbl, req.p))
               ? 0
               : GVYRD_EXIT_XDR;
}

int open_class(XDR *in, XDR *out, const Codec &k) {
    ClassPtr req;
    Class *tbl;
    int status;
    if (!class_arg(in, k, req, &tbl, &status)) return GVYRD_EXIT_XDR;
    Class *opened = nullptr;
    if (status == 0) {
        opened = vyr_open_class(tbl);
        if (opened == reinterpret_cast<Class *>(-1)) status = status_of_failure();
    }
    return put_int(out, status) && (status != 0 || k.cls(out, opened)) ? 0 : GVYRD_EXIT_XDR;
}

int close_class(XDR *in, XDR *out, const Codec &k) {
    ClassPtr req;
    Class *tbl;
    int status;
    if (!class_arg(in, k, req, &tbl, &status)) return GVYRD_EXIT_XDR;
    if (status == 0 && vyr_close_class(tbl) == -1) status = status_of_failure();
    return put_int(out, status) ? 0 : GVYRD_EXIT_XDR;
}

int create_class(XDR *in, XDR *out, const Codec &k) {
    ClassPtr req;
    if (!req.p || !k.cls(in, req.p)) return GVYRD_EXIT_XDR;
    int status = locked_change([&] { return vyr_create_class(req.p); }) == -1 ? status_of_failure() : 0;
    return put_int(out, status) ? 0 : GVYRD_EXIT_XDR;
}

int rm_class(XDR *in, XDR *out, const Codec &k) {
    ClassPtr req;
    Class *tbl;
    int status;
    if (!class_arg(in, k, req, &tbl, &status)) return GVYRD_EXIT_XDR;
    if (status == 0 && locked_change([&] { return vyr_rm_class(tbl); }) == -1) status = status_of_failure();
    return put_int(out, status) && k.cls(out, reply_class(tbl, req.p)) ? 0 : GVYRD_EXIT_XDR;
}

int gvyr_serv_lock(XDR *in, XDR *out) {
    Text path;
    int32_t timeout = 0;
    if (!path.get(in, GVYR_MAX_PATH) || !get_int(in, &timeout)) return GVYRD_EXIT_XDR;
    int id;
    const std::string real = allowed_path(path.s);
    if (real.empty()) {
        syslog(LOG_INFO, "Refused lock outside the configuration repositories: %s", logtext::escaped(path.s).c_str());
        vyrerrno = VYR_E_ACCESS;
        id = -1;
    } else {
        if (lock_wait_cap >= 0 && (timeout < 0 || timeout > lock_wait_cap)) timeout = lock_wait_cap;
        id = vyr_lock(real.c_str(), timeout);
    }
    if (id == -1) return put_int(out, status_of_failure()) ? 0 : GVYRD_EXIT_XDR;
    remember_lock(id, real.c_str());
    return put_int(out, 0) && put_int(out, id) ? 0 : GVYRD_EXIT_XDR;
}

int gvyr_serv_unlock(XDR *in, XDR *out) {
    int32_t id = 0;
    if (!get_int(in, &id)) return GVYRD_EXIT_XDR;
    int status = vyr_unlock(id) == -1 ? status_of_failure() : 0;
    if (status == 0) client_locks.erase(id);
    return put_int(out, status) ? 0 : GVYRD_EXIT_XDR;
}

int gvyr_serv_set_path(XDR *in, XDR *out) {
    Text path;
    if (!path.get(in, GVYR_MAX_PATH)) return GVYRD_EXIT_XDR;
    const std::string real = allowed_path(path.s);
    if (real.empty()) {
        syslog(LOG_INFO, "Refused repository outside the configuration repositories: %s",
               logtext::escaped(path.s).c_str());
        return put_int(out, VYR_E_ACCESS) ? 0 : GVYRD_EXIT_XDR;
    }
    char *prev = vyr_set_path(real.c_str());
    if (prev == reinterpret_cast<char *>(-1))
        return put_int(out, status_of_failure()) ? 0 : GVYRD_EXIT_XDR;
    bool sent = put_int(out, 0) && xdr_String(out, &prev, GVYR_MAX_PATH);
    std::free(prev);
    return sent ? 0 : GVYRD_EXIT_XDR;
}

int mount_class(XDR *in, XDR *out, const Codec &k) {
    Text name;
    if (!name.get(in, GVYR_MAX_CLASSNAME)) return GVYRD_EXIT_XDR;
    Class *m = vyr_mount_class(name.s);
    if (m == reinterpret_cast<Class *>(-1)) return put_int(out, status_of_failure()) ? 0 : GVYRD_EXIT_XDR;
    Class *probe = m;
    if (!relize_class(&probe, false)) return put_int(out, status_of_failure()) ? 0 : GVYRD_EXIT_XDR;
    return put_int(out, 0) && k.cls(out, m) ? 0 : GVYRD_EXIT_XDR;
}

int gvyr_serv_add_list(XDR *in, XDR *out) {
    ClassPtr req;
    Class *tbl;
    int status;
    int32_t count = 0;
    if (!class_arg(in, kCurrent, req, &tbl, &status) || !get_int(in, &count)) return GVYRD_EXIT_XDR;
    Class *d = desc(req, tbl);
    if (status == 0) status = layout_status(tbl, d);
    int id = -1;
    // Every announced object is read, also after a failure, so that no
    // object bytes are ever taken for a request id.
    for (int32_t i = 0; i < count; ++i) {
        char *obj = nullptr;
        if (!xdr_objects(in, &obj, d)) {
            gvyr_free_object(obj, d, 0);
            return GVYRD_EXIT_XDR;
        }
        if (status == 0) {
            int r = obj ? locked_change([&] { return vyr_add_obj(tbl, obj); }) : -1;
            if (r == -1) status = obj ? status_of_failure() : VYR_E_NOOBJ;
            else id = r;
        }
        gvyr_free_object(obj, d, 0);
    }
    return put_int(out, status) && xdr_Class(out, reply_class(tbl, req.p)) &&
                   (status != 0 || put_int(out, id))
               ? 0
               : GVYRD_EXIT_XDR;
}

// The rows' handlers: one body per operation, in either protocol.
int gvyr_serv_add_obj(XDR *i, XDR *o) { return add_obj(i, o, kCurrent); }
int gvyr_serv_change_obj(XDR *i, XDR *o) { return change_obj(i, o, kCurrent); }
int gvyr_serv_get_list(XDR *i, XDR *o) { return get_list(i, o, kCurrent); }
int gvyr_serv_get_obj(XDR *i, XDR *o) { return get_obj(i, o, kCurrent); }
int gvyr_serv_get_by_id(XDR *i, XDR *o) { return get_by_id(i, o, kCurrent); }
int gvyr_serv_rm_by_id(XDR *i, XDR *o) { return rm_by_id(i, o, kCurrent); }
int gvyr_serv_rm_obj(XDR *i, XDR *o) { return rm_obj(i, o, kCurrent); }
int gvyr_serv_open_class(XDR *i, XDR *o) { return open_class(i, o, kCurrent); }
int gvyr_serv_close_class(XDR *i, XDR *o) { return close_class(i, o, kCurrent); }
int gvyr_serv_create_class(XDR *i, XDR *o) { return create_class(i, o, kCurrent); }
int gvyr_serv_rm_class(XDR *i, XDR *o) { return rm_class(i, o, kCurrent); }
int gvyr_serv_mount_class(XDR *i, XDR *o) { return mount_class(i, o, kCurrent); }
int OLDgvyr_s_add_obj(XDR *i, XDR *o) { return add_obj(i, o, kOld); }
int OLDgvyr_s_change_obj(XDR *i, XDR *o) { return change_obj(i, o, kOld); }
int OLDgvyr_s_get_list(XDR *i, XDR *o) { return get_list(i, o, kOld); }
int OLDgvyr_s_get_obj(XDR *i, XDR *o) { return get_obj(i, o, kOld); }
int OLDgvyr_s_get_by_id(XDR *i, XDR *o) { return get_by_id(i, o, kOld); }
int OLDgvyr_s_rm_by_id(XDR *i, XDR *o) { return rm_by_id(i, o, kOld); }
int OLDgvyr_s_rm_obj(XDR *i, XDR *o) { return rm_obj(i, o, kOld); }
int OLDgvyr_s_open_class(XDR *i, XDR *o) { return open_class(i, o, kOld); }
int OLDgvyr_s_close_class(XDR *i, XDR *o) { return close_class(i, o, kOld); }
int OLDgvyr_s_create_class(XDR *i, XDR *o) { return create_class(i, o, kOld); }
int OLDgvyr_s_rm_class(XDR *i, XDR *o) { return rm_class(i, o, kOld); }
int OLDgvyr_s_mount_class(XDR *i, XDR *o) { return mount_class(i, o, kOld); }

struct Row {
    int32_t id;
    Handler handler;
};

const Row req_tbl[] = {
    {0, gvyr_serv_initialize},
    {32, gvyr_serv_initialize_sec},
    {1, gvyr_serv_terminate},
    {20, gvyr_serv_add_obj},
    {21, gvyr_serv_change_obj},
    {22, gvyr_serv_get_list},
    {23, gvyr_serv_get_obj},
    {24, gvyr_serv_get_by_id},
    {25, gvyr_serv_rm_by_id},
    {26, gvyr_serv_rm_obj},
    {27, gvyr_serv_open_class},
    {28, gvyr_serv_close_class},
    {29, gvyr_serv_create_class},
    {30, gvyr_serv_rm_class},
    {13, gvyr_serv_lock},
    {14, gvyr_serv_unlock},
    {15, gvyr_serv_set_path},
    {31, gvyr_serv_mount_class},
    {17, gvyr_ok},
    {18, gvyr_ok},
    {19, gvyr_serv_add_list},
    {2, OLDgvyr_s_add_obj},
    {3, OLDgvyr_s_change_obj},
    {4, OLDgvyr_s_get_list},
    {5, OLDgvyr_s_get_obj},
    {6, OLDgvyr_s_get_by_id},
    {7, OLDgvyr_s_rm_by_id},
    {8, OLDgvyr_s_rm_obj},
    {9, OLDgvyr_s_open_class},
    {10, OLDgvyr_s_close_class},
    {11, OLDgvyr_s_create_class},
    {12, OLDgvyr_s_rm_class},
    {16, OLDgvyr_s_mount_class},
    {-1, nullptr},
};

}  // namespace

extern "C" {

void gvyrd_set_roots(const char *const *roots) {
    roots_override.clear();
    use_override = roots != nullptr;
    for (; roots && *roots; ++roots) roots_override.emplace_back(*roots);
}

int gvyrd_path_allowed(const char *path) { return allowed_path(path).empty() ? 0 : 1; }

void gvyrd_set_lock_wait_cap(int seconds) { lock_wait_cap = seconds; }

void gvyrd_reset(void) {
    for (Entry &e : table)
        if (e.owned) gvyr_free_class(e.cls);
    table.clear();
}

int gvyrd_serve(XDR *in, XDR *out, FILE *outf) {
    int result = 0;
    for (;;) {
        int32_t id;
        if (!xdr_int32_t(in, &id)) break;
        const Row *row = req_tbl;
        while (row->handler && row->id != id) ++row;
        if (!row->handler) {
            syslog(LOG_INFO, "Invalid operation requested(%d).", id);
            put_int(out, GVYRD_EXIT_BADREQ);
            if (outf) std::fflush(outf);
            result = GVYRD_EXIT_BADREQ;
            break;
        }
        syslog(LOG_DEBUG, "Calling func_id = %d.", id);
        int r = row->handler(in, out);
        if (outf && std::fflush(outf) != 0 && r == 0) r = GVYRD_EXIT_XDR;
        if (r != 0) {
            syslog(LOG_INFO, "Failed operation(%d) return status %d.", id, r);
            result = r;
            break;
        }
    }
    return result;
}

}  // extern "C"

namespace {

std::string allowed_path(const char *path) {
    if (!path || path[0] != '/') return {};
    std::string p(path);
    // A path that does not exist yet (a lock file) is judged by its directory.
    std::string real = resolved(p);
    if (real.empty()) {
        size_t slash = p.find_last_of('/');
        std::string dir = slash == 0 ? std::string("/") : p.substr(0, slash);
        std::string name = p.substr(slash + 1);
        if (name.empty() || name == ".." || name == ".") return {};
        real = resolved(dir);
        if (real.empty()) return {};
        real += (real == "/" ? "" : "/") + name;
    }
    std::vector<std::string> roots;
    if (use_override) roots = roots_override;
    else for (const char *const *r = kConfigRoots; *r; ++r) roots.emplace_back(*r);
    for (const std::string &r : roots) {
        std::string rr = resolved(r);
        if (!rr.empty() && under(real, rr)) return real;
    }
    return {};
}

}  // namespace
