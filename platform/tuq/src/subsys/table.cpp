/*
 * Builds the database descriptors of the subsystem and port classes, then reads and edits their
 * stored rows by subsystem name. Lookups select the repository, run a query and copy the rows out
 * before the database's list is freed. The editing functions look the name up first, because the
 * result decides between adding, changing and refusing, and because a change or removal needs the
 * stored row's id. Failures come back as TUQ_EDB, with the database's own error number kept aside
 * for last_error.
 */
#include "table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cluster_paths.h"
#include "tuq.h"

// Descriptor of TUQsubsys, built from the same layout file as the structure.
#define VYR_CLASS_BEGIN(cls, size) static ClassElem cls##_ClassElem[] = {
#define VYR_ELEM(name, code, off, width) \
    {const_cast<char *>(#name), code, off, width, nullptr, nullptr, 0, nullptr, -1, 0},
#define VYR_TEXT(cls, name, off, width) VYR_ELEM(name, VYR_CHAR, off, width)
// The inner VYR_LONG is the element's type code, not a recursive use: a function-like macro
// expands only when a parenthesis follows its name.
#define VYR_LONG(cls, name, off) VYR_ELEM(name, VYR_LONG, off, 4)
// The element count is computed from the array, so a row added to a layout file needs no count
// kept in step here.
#define VYR_CLASS_END(cls, size)                                                  \
    };                                                                            \
    Class cls##_CLASS = {                                                         \
        VYR_BEGIN_MAGIC, const_cast<char *>(#cls), (size),                        \
        (int32_t)(sizeof(cls##_ClassElem) / sizeof(ClassElem)), cls##_ClassElem, \
        nullptr, 0, nullptr, nullptr, 0, 0, nullptr, 0, {0}, 0, VYR_END_MAGIC};
extern "C" {
#include "tuq_subsys.def"
#include "tuq_port.def"
}
#undef VYR_CLASS_BEGIN
#undef VYR_ELEM
#undef VYR_TEXT
#undef VYR_LONG
#undef VYR_CLASS_END

namespace tuqtable {
namespace {

// Copied from vyrerrno right after a failed call, before another database call can replace it. A
// success does not clear it, so it means something only after TUQ_EDB.
int g_last_error = 0;

// Points the database at the subsystem table's repository.  The controller
// and the commands use no other repository, so this holds for the process.
bool select_repository() {
    // Set only once the path has been accepted: after a failure the next call tries again.
    static bool selected = false;
    if (selected) return true;
    char *prev = vyr_set_path(CL_OS_VYRDIR);
    if (prev == reinterpret_cast<char *>(-1)) {
        g_last_error = vyrerrno;
        return false;
    }
    std::free(prev);
    selected = true;
    return true;
}

// Criteria selecting one name.  Names are checked by valid_name before they
// get here, so they hold no quote.
std::string by_name(const char *name) { return std::string("subsysname = '") + name + "'"; }

// The port row of a subsystem: 1 with *out, 0 when there is none (or no
// class), TUQ_EDB.
int fetch_port(const char *name, TUQport *out) {
    if (!select_repository()) return TUQ_EDB;
    listinfo info{};
    void *objs = vyr_get_list(&TUQport_CLASS, by_name(name).c_str(), &info, 1, 1);
    if (objs == reinterpret_cast<void *>(-1)) {
        g_last_error = vyrerrno;
        return g_last_error == VYR_E_NOCLASS ? 0 : TUQ_EDB;
    }
    int found = info.num > 0 ? 1 : 0;
    // The row is copied by value here because the list it lies in is freed on the next line.
    if (found) *out = *static_cast<TUQport *>(objs);
    if (objs) vyr_free_list(objs, &info);
    return found;
}

// Runs vyr_get_list; a missing class is an empty table.
int fetch(const char *crit, std::vector<TUQsubsys> &out) {
    out.clear();
    if (!select_repository()) return TUQ_EDB;
    listinfo info{};
    void *objs = vyr_get_list(&TUQsubsys_CLASS, crit, &info, 16, 1);
    if (objs == reinterpret_cast<void *>(-1)) {
        g_last_error = vyrerrno;
        return g_last_error == VYR_E_NOCLASS ? 0 : TUQ_EDB;
    }
    auto *rows = static_cast<TUQsubsys *>(objs);
    for (int i = 0; i < info.num; ++i) {
        TUQsubsys s = rows[i];
        // Stored texts always end in NUL; keep that true for a damaged row.
        s.subsysname[sizeof s.subsysname - 1] = '\0';
        s.cmdargs[sizeof s.cmdargs - 1] = '\0';
        s.path[sizeof s.path - 1] = '\0';
        s.standin[sizeof s.standin - 1] = '\0';
        s.standout[sizeof s.standout - 1] = '\0';
        s.standerr[sizeof s.standerr - 1] = '\0';
        s.grpname[sizeof s.grpname - 1] = '\0';
        out.push_back(s);
    }
    if (objs) vyr_free_list(objs, &info);
    return 0;
}

}  // namespace

// Refusing quotes keeps a name from ending the quoted text in by_name's criteria, and refusing '/'
// keeps it a single file name. "." and ".." consist of allowed characters, so they need their own
// test.
bool valid_name(const char *name) {
    if (!name || !*name) return false;
    size_t n = std::strlen(name);
    if (n > TUQ_NAME_MAX) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A malformed name is answered like an unknown one, with 0, and the database is not asked.
int get(const char *name, TUQsubsys *out) {
    if (!valid_name(name)) return 0;
    std::vector<TUQsubsys> rows;
    if (int rc = fetch(by_name(name).c_str(), rows); rc != 0) return rc;
    if (rows.empty()) return 0;
    *out = rows.front();
    return 1;
}

int list(std::vector<TUQsubsys> &out) { return fetch(nullptr, out); }

int add(const TUQsubsys &s) {
    TUQsubsys old;
    int rc = get(s.subsysname, &old);
    if (rc < 0) return rc;
    if (rc == 1) return TUQ_EDEFINED;
    // The class is created before the object is added, since a missing class counts as an empty
    // table and the first add may find none.
    if (vyr_create_class(&TUQsubsys_CLASS) != 0 || vyr_add_obj(&TUQsubsys_CLASS, &s) < 0) {
        g_last_error = vyrerrno;
        return TUQ_EDB;
    }
    return 0;
}

int change(const TUQsubsys &s) {
    TUQsubsys old;
    int rc = get(s.subsysname, &old);
    if (rc < 0) return rc;
    if (rc == 0) return TUQ_ENOSUBSYS;
    TUQsubsys row = s;
    // The id comes from the stored row, so the caller's s need not carry a valid one.
    row._id = old._id;
    if (vyr_change_obj(&TUQsubsys_CLASS, &row) != 0) {
        g_last_error = vyrerrno;
        return TUQ_EDB;
    }
    return 0;
}

int remove(const char *name) {
    TUQsubsys old;
    int rc = get(name, &old);
    if (rc < 0) return rc;
    if (rc == 0) return TUQ_ENOSUBSYS;
    if (vyr_rm_by_id(&TUQsubsys_CLASS, old._id) != 0) {
        g_last_error = vyrerrno;
        return TUQ_EDB;
    }
    // Reached only once the subsystem's own row is gone. A subsystem without a port row still
    // gives 0 here.
    return set_port(name, 0);
}

int get_port(const char *name, int *port) {
    *port = 0;
    if (!valid_name(name)) return 0;
    TUQport row;
    int rc = fetch_port(name, &row);
    if (rc != 1) return rc;
    // A stored number outside 1 to 65535 reads as no port: a row holding 70000 gives 0 and leaves
    // *port at 0.
    if (row.port < 1 || row.port > kPortMax) return 0;
    *port = row.port;
    return 1;
}

// The port asked for and the presence of a row choose the action: 0 deletes an existing row and
// does nothing without one, while 1 to 65535 changes an existing row or adds a new one.
int set_port(const char *name, int port) {
    if (port < 0 || port > kPortMax) return TUQ_EINVAL;
    TUQport row;
    int rc = fetch_port(name, &row);
    if (rc < 0) return rc;
    if (port == 0) {
        if (rc == 0) return 0;
        if (vyr_rm_by_id(&TUQport_CLASS, row._id) != 0) {
            g_last_error = vyrerrno;
            return TUQ_EDB;
        }
        return 0;
    }
    int st;
    if (rc == 1) {
        // Only the number changes; the fetched row keeps the id that the change needs.
        row.port = port;
        st = vyr_change_obj(&TUQport_CLASS, &row);
    } else {
        row = TUQport{};
        std::snprintf(row.subsysname, sizeof row.subsysname, "%s", name);
        row.port = port;
        // Folds two conventions into one status: creating fails on any nonzero result, adding only
        // on a negative one, so an add that returns 7 gives st 0.
        st = vyr_create_class(&TUQport_CLASS) != 0 ? -1 : vyr_add_obj(&TUQport_CLASS, &row) < 0 ? -1 : 0;
    }
    if (st != 0) {
        g_last_error = vyrerrno;
        return TUQ_EDB;
    }
    return 0;
}

std::string last_error() {
    // Starts as null so that the fallback text is used when the database supplies none.
    char *text = nullptr;
    vyr_err_msg(g_last_error, &text);
    return text ? text : "unknown database error";
}

}  // namespace tuqtable
