// The calls of libtuqdb: repository selection, the cache of open class
// files, per-thread read cursors and failure injection.  Storage is in
// classfile.cpp, criteria in criteria.cpp.
#include "vyr.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "classfile.h"
#include "cluster_paths.h"
#include "criteria.h"
#include "descriptor.h"
#include "repodir.h"

namespace vyr {
namespace {

// Class files kept open at once; the least recently used idle ones are
// closed beyond this.
constexpr size_t kMaxOpenFiles = 256;

using Key = std::pair<std::string, std::string>;  // repository, class name

// One class file of one repository.  `mu` serialises its use; the SQLite
// handle inside is used by one thread at a time.
struct Entry {
    std::mutex mu;
    std::unique_ptr<ClassFile> file;  // null until opened
    uint64_t last_use = 0;
};

struct State {
    std::mutex mu;  // guards everything below
    bool repo_set = false;
    std::string repo;
    std::map<Key, std::shared_ptr<Entry>> files;
    // Repository directories held by open class files, by the name they
    // were opened as; reused while that name still names the same one.
    std::map<std::string, std::weak_ptr<RepoDir>> dirs;
    uint64_t tick = 0;
    bool batch = false;      // vyr_batch_begin: changes in batch_repo
    std::string batch_repo;  // join one transaction per file
    // Classes handed out by vyr_mount_class.  Callers keep the pointers for
    // the life of the process, so they are never freed.
    std::map<Key, std::vector<std::unique_ptr<OwnedClass>>> mounted;
};

void atfork_prepare();
void atfork_parent();
void atfork_child();

// Never destroyed: calls may come from other threads or atexit handlers
// while static destructors run.
State &state() {
    static State *s = [] {
        auto *st = new State;
        pthread_atfork(atfork_prepare, atfork_parent, atfork_child);
        return st;
    }();
    return *s;
}

void atfork_prepare() { state().mu.lock(); }
void atfork_parent() { state().mu.unlock(); }
// The child must not use the parent's SQLite handles (their POSIX locks
// belong to the parent, and another parent thread may have been inside one),
// nor close them (closing could disturb a transaction the parent has open).
// They are abandoned; the child opens its own files.
void atfork_child() {
    State &s = state();
    // Moving the whole map to a copy that is never freed abandons them
    // without touching each entry (every page written costs a forked child
    // a copy of it).
    new std::map<Key, std::shared_ptr<Entry>>(std::move(s.files));
    s.files.clear();
    // A child may close the descriptors it inherited (a service child does):
    // it opens its repository directories anew.
    s.dirs.clear();
    s.batch = false;
    s.mu.unlock();
}

// This thread's own repository, set by vyr_set_thread_path; it takes the
// place of the process-wide one for this thread's calls.
thread_local std::string t_repo;
thread_local bool t_repo_set = false;

const std::string &current_repo(State &s) {
    if (t_repo_set) return t_repo;
    if (!s.repo_set) {
        const char *env = std::getenv(CL_ENV_VYRDIR);
        s.repo = env && *env && std::strlen(env) <= VYR_MAX_PATH ? env : CL_DEFAULT_VYRDIR;
        s.repo_set = true;
    }
    return s.repo;
}

int set_error(int status) {
    *vyrErrno() = status;
    return status;
}

// "op:class" pairs of VYR_INJECT_FAIL; class "*" matches every class.
bool injected(const char *op, const char *classname) {
    const char *env = std::getenv(VYR_ENV_INJECT_FAIL);
    if (env == nullptr || *env == '\0') return false;
    std::string spec(env);
    size_t pos = 0;
    while (pos <= spec.size()) {
        size_t end = spec.find(',', pos);
        if (end == std::string::npos) end = spec.size();
        std::string item = spec.substr(pos, end - pos);
        size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
        item = b == std::string::npos ? "" : item.substr(b, e - b + 1);
        size_t colon = item.find(':');
        if (colon != std::string::npos && item.compare(0, colon, op) == 0 && colon == std::strlen(op)) {
            std::string cls = item.substr(colon + 1);
            if (cls == "*" || cls == classname) return true;
        }
        pos = end + 1;
    }
    return false;
}

void evict_idle(State &s) {
    if (s.files.size() < kMaxOpenFiles) return;
    std::vector<std::pair<uint64_t, Key>> idle;
    for (auto &kv : s.files)
        if (kv.second.use_count() == 1) idle.emplace_back(kv.second->last_use, kv.first);
    std::sort(idle.begin(), idle.end());
    size_t drop = s.files.size() - kMaxOpenFiles * 3 / 4;
    for (size_t i = 0; i < idle.size() && i < drop; ++i) s.files.erase(idle[i].second);
}

// A class file of the current repository, opened on demand, held for the
// caller's exclusive use.
struct Use {
    std::string repo;
    std::shared_ptr<Entry> entry;
    std::unique_lock<std::mutex> lock;
    ClassFile &file() { return *entry->file; }
};

// A process that the node daemon started for a cluster peer (the daemon
// sets CL_ENV_PEER_REQUEST in its commands' environment) reads and changes
// classes only in a repository that root alone controls: the directory and
// every directory above it root's and writable by no one else (so nothing
// below "/tmp" or another shared directory), its class files root's, and
// nothing in the tree that the copy service writes for peers.  Whatever -o,
// -d or VYRDIR said, a class file a peer copied to the node never becomes
// that process's configuration.  Other processes are not limited.  The
// directory checked is the one held and opened in (repodir.h), so swapping
// a link in the repository's path between the check and the open changes
// nothing.
const RepoRule &repo_rule() {
    static const RepoRule rule = [] {
        RepoRule r;
        const char *v = std::getenv(CL_ENV_PEER_REQUEST);
        if (v != nullptr && *v != '\0') {
            r.root_only = true;
            r.refused.emplace_back(NLK_RCP_TREE_KFQ);
        }
        return r;
    }();
    return rule;
}

// The repository directory `repo` names, held and checked: one already
// held while the name still names it, else opened anew.
int repo_dir(const std::string &repo, std::shared_ptr<RepoDir> &out) {
    State &s = state();
    {
        std::lock_guard<std::mutex> g(s.mu);
        auto it = s.dirs.find(repo);
        if (it != s.dirs.end()) {
            std::shared_ptr<RepoDir> held = it->second.lock();
            if (held && held->named_by(repo)) {
                out = std::move(held);
                return 0;
            }
        }
    }
    std::shared_ptr<RepoDir> dir;
    if (int rc = RepoDir::open(repo, repo_rule(), dir)) return rc;
    std::lock_guard<std::mutex> g(s.mu);
    for (auto it = s.dirs.begin(); it != s.dirs.end();)
        it = it->second.expired() ? s.dirs.erase(it) : std::next(it);
    s.dirs[repo] = dir;
    out = std::move(dir);
    return 0;
}

int use_file(const char *name, Use &u) {
    State &s = state();
    {
        std::lock_guard<std::mutex> g(s.mu);
        u.repo = current_repo(s);
        auto it = s.files.find({u.repo, name});
        if (it == s.files.end()) {
            evict_idle(s);
            if (s.files.size() >= kMaxOpenFiles) return VYR_E_TABLEFULL;
            it = s.files.emplace(Key{u.repo, name}, std::make_shared<Entry>()).first;
        }
        it->second->last_use = ++s.tick;
        u.entry = it->second;
    }
    u.lock = std::unique_lock<std::mutex>(u.entry->mu);
    if (u.entry->file && !u.entry->file->usable()) u.entry->file.reset();
    if (!u.entry->file) {
        std::shared_ptr<RepoDir> dir;
        if (int rc = repo_dir(u.repo, dir)) return rc;
        return ClassFile::open(dir, name, u.entry->file);
    }
    return 0;
}

enum class Access { Read, Change };

// The common start of every call on a class: checks, injection, the open
// file, the descriptor.
int use_class(const Class *cls, const char *op, Access access, Use &u) {
    if (int rc = check_class_header(cls)) return rc;
    if (access == Access::Change && vyr_read_only) return VYR_E_READONLY;
    if (op && injected(op, cls->classname)) return VYR_E_INJECTED;
    if (int rc = use_file(cls->classname, u)) return rc;
    return u.file().verify(cls);
}

// A change to a file of the batch's repository joins the batch.
int join_batch(Use &u) {
    State &s = state();
    bool joins;
    {
        std::lock_guard<std::mutex> g(s.mu);
        joins = s.batch && u.repo == s.batch_repo;
    }
    return joins ? u.file().batch_join() : 0;
}

// Where vyr_get_next continues: the criteria of the last vyr_get_first and
// the last _id returned, per class and thread.
struct Cursor {
    Criteria crit;
    int64_t last = 0;
};
thread_local std::map<Key, Cursor> t_cursors;

void *fail_ptr(int status) {
    set_error(status);
    return reinterpret_cast<void *>(-1);
}

void *get_first(Class *cls, const char *criteria, void *buf) {
    Use u;
    if (int rc = use_class(cls, "read", Access::Read, u)) return fail_ptr(rc);
    Key key{u.repo, cls->classname};
    t_cursors.erase(key);
    Cursor cur;
    if (int rc = parse_criteria(criteria, u.file().descriptor(), cur.crit, nullptr)) return fail_ptr(rc);
    void *out = nullptr;
    int64_t id = 0;
    if (int rc = u.file().select_next(cur.crit, INT64_MIN, buf, &out, &id)) return fail_ptr(rc);
    // With nothing found the cursor stays before every object, so that
    // vyr_get_next sees objects added later, like after the last one found.
    cur.last = out ? id : INT64_MIN;
    t_cursors[key] = std::move(cur);
    return out;
}

void *get_next(Class *cls, void *buf) {
    Use u;
    if (int rc = use_class(cls, "read", Access::Read, u)) return fail_ptr(rc);
    auto it = t_cursors.find(Key{u.repo, cls->classname});
    if (it == t_cursors.end()) return nullptr;
    void *out = nullptr;
    int64_t id = 0;
    if (int rc = u.file().select_next(it->second.crit, it->second.last, buf, &out, &id))
        return fail_ptr(rc);
    if (out) it->second.last = id;
    return out;
}

}  // namespace
}  // namespace vyr

using namespace vyr;

extern "C" {

int vyr_read_only = 0;

int *vyrErrno(void) {
    static thread_local int e = 0;
    return &e;
}

int vyr_initialize(void) {
    state();
    return 0;
}

int vyr_terminate(void) {
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    s.files.clear();  // a file in use by another thread closes when it is done
    return 0;
}

int vyr_batch_begin(const char *dir) {
    if (dir == nullptr || *dir == '\0' || strnlen(dir, VYR_MAX_PATH + 1) > VYR_MAX_PATH) {
        set_error(VYR_E_BADPATH);
        return -1;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.batch) {
        set_error(VYR_E_LOCK);
        return -1;
    }
    s.batch = true;
    s.batch_repo = dir;
    return 0;
}

int vyr_batch_end(int commit) {
    State &s = state();
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard<std::mutex> g(s.mu);
        if (!s.batch) return 0;
        s.batch = false;
        for (auto &kv : s.files)
            if (kv.first.first == s.batch_repo) entries.push_back(kv.second);
    }
    int first = 0;
    for (auto &e : entries) {
        std::lock_guard<std::mutex> g(e->mu);
        if (!e->file) continue;
        int rc = e->file->batch_finish(commit != 0);
        if (rc != 0 && first == 0) first = rc;
    }
    if (first != 0) {
        set_error(first);
        return -1;
    }
    return 0;
}

char *vyr_set_path(const char *path) {
    State &s = state();
    if (path != nullptr && (*path == '\0' || strnlen(path, VYR_MAX_PATH + 1) > VYR_MAX_PATH)) {
        set_error(VYR_E_BADPATH);
        return reinterpret_cast<char *>(-1);
    }
    std::lock_guard<std::mutex> g(s.mu);
    char *prev = strdup(current_repo(s).c_str());
    if (prev == nullptr) {
        set_error(VYR_E_NOMEM);
        return reinterpret_cast<char *>(-1);
    }
    if (path != nullptr) {
        s.repo = path;
        s.repo_set = true;
    }
    return prev;
}

int vyr_set_thread_path(const char *path) {
    if (path == nullptr) {
        t_repo.clear();
        t_repo_set = false;
        return 0;
    }
    if (*path == '\0' || strnlen(path, VYR_MAX_PATH + 1) > VYR_MAX_PATH) {
        set_error(VYR_E_BADPATH);
        return -1;
    }
    t_repo = path;
    t_repo_set = true;
    return 0;
}

Class *vyr_mount_class(const char *name) {
    Class *const failed = reinterpret_cast<Class *>(-1);
    if (!is_class_name(name)) {
        set_error(VYR_E_NOCLASS);
        return failed;
    }
    if (injected("mount", name)) {
        set_error(VYR_E_INJECTED);
        return failed;
    }
    Use u;
    if (int rc = use_file(name, u)) {
        set_error(rc);
        return failed;
    }
    const Descriptor &d = u.file().descriptor();
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    auto &versions = s.mounted[Key{u.repo, name}];
    for (auto &oc : versions)
        if (same_layout(*oc->get(), d)) return oc->get();
    // The file now has another descriptor than the one mounted before; the
    // old record stays valid for whoever still holds it.
    Descriptor named = d;
    named.classname = name;
    auto *oc = new (std::nothrow) OwnedClass(named);
    if (oc == nullptr) {
        set_error(VYR_E_NOMEM);
        return failed;
    }
    versions.emplace_back(oc);
    return oc->get();
}

Class *vyr_open_class(Class *cls) {
    Use u;
    if (int rc = use_class(cls, "open", Access::Read, u)) {
        set_error(rc);
        return reinterpret_cast<Class *>(-1);
    }
    return cls;
}

int vyr_close_class(Class *cls) {
    if (int rc = check_class_header(cls)) {
        set_error(rc);
        return -1;
    }
    State &s = state();
    std::lock_guard<std::mutex> g(s.mu);
    s.files.erase(Key{current_repo(s), cls->classname});
    return 0;
}

int vyr_create_class(Class *cls) {
    int rc = check_class_header(cls);
    Descriptor d;
    if (rc == 0) {
        d = descriptor_of(*cls);
        rc = validate_layout(d);
    }
    if (rc == 0 && vyr_read_only) rc = VYR_E_READONLY;
    if (rc == 0 && injected("create", cls->classname)) rc = VYR_E_INJECTED;
    // An existing file decides; when another process creates the file
    // between our look and our rename, look again.
    for (int round = 0; rc == 0 && round < 3; ++round) {
        std::string repo;
        {
            Use u;
            rc = use_file(cls->classname, u);
            if (rc == 0 && u.file().verify(cls) != 0) return set_error(VYR_E_EXISTS), -1;
            // A file made before class files had their lookup index gets it
            // here (at installation); one that cannot be changed still
            // serves, only slower.
            if (rc == 0) return u.file().add_lookup_index(), 0;
            if (rc != VYR_E_NOCLASS) break;
            repo = u.repo;
        }
        std::shared_ptr<RepoDir> dir;
        rc = repo_dir(repo, dir);
        if (rc == 0) rc = ClassFile::create(*dir, d);
        if (rc == 0) return 0;
        if (rc == ClassFile::kExists) rc = 0;
    }
    set_error(rc ? rc : VYR_E_LOCK);
    return -1;
}

int vyr_rm_class(Class *cls) {
    int rc = check_class_header(cls);
    if (rc == 0 && vyr_read_only) rc = VYR_E_READONLY;
    if (rc == 0 && injected("rm", cls->classname)) rc = VYR_E_INJECTED;
    if (rc == 0) {
        State &s = state();
        std::string repo;
        {
            std::lock_guard<std::mutex> g(s.mu);
            repo = current_repo(s);
            s.files.erase(Key{repo, cls->classname});
        }
        std::shared_ptr<RepoDir> dir;
        rc = repo_dir(repo, dir);
        if (rc == 0) rc = ClassFile::remove(*dir, cls->classname);
    }
    if (rc) {
        set_error(rc);
        return -1;
    }
    return 0;
}

void *vyr_get_list(Class *cls, const char *criteria, listinfo *info, int expect, int /*depth*/) {
    if (info) std::memset(info, 0, sizeof *info);
    void *list = nullptr;
    int num = 0;
    {
        Use u;
        int rc = use_class(cls, "read", Access::Read, u);
        Criteria c;
        if (rc == 0) rc = parse_criteria(criteria, u.file().descriptor(), c, nullptr);
        if (rc == 0) rc = u.file().select_list(c, expect, &list, &num);
        if (rc) return fail_ptr(rc);
    }
    if (info) {
        std::strncpy(info->classname, cls->classname, sizeof info->classname - 1);
        if (criteria) std::strncpy(info->crit, criteria, sizeof info->crit - 1);
        info->num = num;
        info->valid = 1;
        info->class_ = cls;
    }
    return list;
}

int vyr_free_list(void *list, listinfo * /*info*/) {
    if (list == nullptr || list == reinterpret_cast<void *>(-1)) return -1;
    std::free(list);
    return 0;
}

void *vyr_get_first(Class *cls, const char *criteria, void *buf) {
    return get_first(cls, criteria, buf);
}

void *vyr_get_next(Class *cls, void *buf) { return get_next(cls, buf); }

void *vyr_get_obj(Class *cls, const char *criteria, void *buf, int first) {
    return first ? get_first(cls, criteria, buf) : get_next(cls, buf);
}

void *vyr_get_by_id(Class *cls, int id, void *buf) {
    Use u;
    if (int rc = use_class(cls, "read", Access::Read, u)) return fail_ptr(rc);
    void *out = nullptr;
    if (int rc = u.file().select_id(id, buf, &out)) return fail_ptr(rc);
    return out;
}

int vyr_add_obj(Class *cls, const void *obj) {
    Use u;
    int rc = use_class(cls, "add", Access::Change, u);
    if (rc == 0 && obj == nullptr) rc = VYR_E_NOOBJ;
    if (rc == 0) rc = join_batch(u);
    int64_t id = -1;
    if (rc == 0) rc = u.file().insert(obj, &id);
    if (rc) {
        set_error(rc);
        return -1;
    }
    return static_cast<int>(id);
}

int vyr_change_obj(Class *cls, const void *obj) {
    Use u;
    int rc = use_class(cls, "change", Access::Change, u);
    if (rc == 0 && obj == nullptr) rc = VYR_E_NOOBJ;
    if (rc == 0) rc = join_batch(u);
    if (rc == 0) rc = u.file().update(obj);
    if (rc) {
        set_error(rc);
        return -1;
    }
    return 0;
}

int vyr_rm_obj(Class *cls, const char *criteria) {
    Use u;
    int rc = use_class(cls, "rm", Access::Change, u);
    if (rc == 0) rc = join_batch(u);
    Criteria c;
    if (rc == 0) rc = parse_criteria(criteria, u.file().descriptor(), c, nullptr);
    int count = 0;
    if (rc == 0) rc = u.file().remove_where(c, &count);
    if (rc) {
        set_error(rc);
        return -1;
    }
    return count;
}

int vyr_rm_by_id(Class *cls, int id) {
    Use u;
    int rc = use_class(cls, "rm", Access::Change, u);
    if (rc == 0) rc = join_batch(u);
    if (rc == 0) rc = u.file().remove_id(id);
    if (rc) {
        set_error(rc);
        return -1;
    }
    return 0;
}

}  // extern "C"
