/*
 * Stores the objects of one class in one SQLite file: two small tables describe the layout, and
 * vyr_objects has one row per object, with a column per element for criteria and the raw bytes in
 * _rec for rebuilding the struct. Files are built under a temporary name and then put in place;
 * open checks a file, loads its descriptor and prepares the fixed statements, and the reads and
 * writes depend on all three. Objects go in through bind_object and write_step and come out
 * through decode, while criteria queries share a cache of prepared statements. A statement that
 * fails goes through fail, which ends any open transaction and, unless a lock or access was the
 * cause, marks the handle so that usable turns false.
 */
#include "classfile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cluster_paths.h"

namespace vyr {

namespace {

// Prepared statements kept per class file beyond the fixed ones; criteria
// of one shape share a statement, so a handful covers a program.
constexpr size_t kMaxCachedStatements = 64;

const char *column_type(int32_t type) {
    if (is_text_type(type)) return "TEXT";
    if (type == VYR_SHORT || type == VYR_LONG) return "INTEGER";
    if (type == VYR_DOUBLE) return "REAL";
    // With INTEGER affinity SQLite would turn a text such as 18446744073709551615 into a REAL and
    // lose its low digits. The empty string makes build_class_file leave the type out of the
    // column definition.
    return "";  // VYR_ULONGLONG: no affinity, integers and padded texts stay as stored
}

// Only errors that mean the same everywhere are mapped here; `otherwise` is the caller's reading
// of the rest. ClassFile::remove, for example, passes VYR_E_NOCLASS when errno is ENOENT.
int errno_status(int err, int otherwise) {
    switch (err) {
    case EACCES: case EPERM: case EROFS: return VYR_E_ACCESS;
    case ENOSPC: case EDQUOT: return VYR_E_WRITE;
    case ENOMEM: return VYR_E_NOMEM;
    default: return otherwise;
    }
}

// Runs statements that return no rows.
int exec(sqlite3 *db, const char *sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int pragma_int(sqlite3 *db, const char *sql, int64_t *value) {
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            *value = sqlite3_column_int64(st, 0);
            rc = SQLITE_OK;
        }
    }
    // Finalizing a null statement does nothing, so this also serves the path where the prepare
    // failed.
    sqlite3_finalize(st);
    return rc;
}

// Settings of every connection: waits for other processes, never runs
// triggers or views a foreign file might carry, rollback journal.
int configure(sqlite3 *db) {
    // From here on result codes carry detail in their upper bits, so code that compares them with
    // a primary code has to mask with 0xff first, as status_of does.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    int rc = exec(db, "PRAGMA synchronous=FULL");
    if (rc != SQLITE_OK) return rc;
    sqlite3_stmt *st = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=DELETE", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const unsigned char *mode = sqlite3_column_text(st, 0);
            rc = mode && std::strcmp(reinterpret_cast<const char *>(mode), "delete") == 0
                     ? SQLITE_OK
                     : SQLITE_CORRUPT;
        }
    }
    sqlite3_finalize(st);
    return rc;
}

}  // namespace

// Turns a SQLite result into a VYR status. The mask drops the extended part: SQLITE_IOERR_READ is
// 266, and 266 & 0xff is 10, SQLITE_IOERR. For I/O and open errors the system's errno decides
// first, and `writing` only picks the status for an errno that errno_status does not know. `db`
// may be null.
int status_of(sqlite3 *db, int rc, bool writing) {
    int sys = db ? sqlite3_system_errno(db) : 0;
    switch (rc & 0xff) {
    case SQLITE_NOMEM: return VYR_E_NOMEM;
    case SQLITE_FULL: return VYR_E_WRITE;
    case SQLITE_BUSY: case SQLITE_LOCKED: return VYR_E_LOCK;
    case SQLITE_PERM: case SQLITE_AUTH: case SQLITE_READONLY: return VYR_E_ACCESS;
    case SQLITE_IOERR: case SQLITE_CANTOPEN:
        return errno_status(sys, writing ? VYR_E_WRITE : VYR_E_CORRUPT);
    default: return VYR_E_CORRUPT;  // not a database, damaged, or not one of ours
    }
}

// A batch still open is committed, not rolled back, and its status is dropped here; a caller that
// needs to know the outcome calls batch_finish itself. The commit comes first because it needs the
// connection, and the statements go before the connection that owns them.
ClassFile::~ClassFile() {
    batch_finish(true);
    for (auto &kv : cache_) sqlite3_finalize(kv.second);
    sqlite3_finalize(insert_);
    sqlite3_finalize(update_);
    sqlite3_finalize(by_id_);
    sqlite3_finalize(delete_id_);
    sqlite3_close_v2(db_);
}

// On success returns 0 and hands the finished handle to `out`; on any failure `out` is left alone
// and the half-built ClassFile closes its connection as the unique_ptr goes out of scope.
int ClassFile::open(const std::shared_ptr<RepoDir> &dir, const std::string &name,
                    std::unique_ptr<ClassFile> &out) {
    const std::string held = dir->entry(name);
    // The file may be replaced (by a writer of the directory) between our
    // look and SQLite's open; the identity is taken again afterwards and
    // both must agree.  Both looks and the open go through the directory
    // held, and SQLite never follows a link as the class file.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat before, after;
        if (int rc = dir->check_file(name, &before)) return rc;
        std::unique_ptr<ClassFile> f(new (std::nothrow) ClassFile);
        if (!f) return VYR_E_NOMEM;
        f->dir_ = dir;
        f->path_ = dir->path() + "/" + name;
        int rc = sqlite3_open_v2(held.c_str(), &f->db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, dir->vfs());
        if (rc != SQLITE_OK) {
            int status = status_of(f->db_, rc, false);
            // A file removed after the first look makes SQLite fail to open it, and status_of
            // reports that as corrupt. The second look tells a missing class from a damaged one.
            if (status == VYR_E_CORRUPT && dir->check_file(name, &after) == VYR_E_NOCLASS)
                status = VYR_E_NOCLASS;
            return status;
        }
        rc = configure(f->db_);
        if (rc != SQLITE_OK) return status_of(f->db_, rc, false);
        if (int st = f->read_descriptor()) return st;
        if (int st = f->prepare_fixed()) return st;
        if (int st = dir->check_file(name, &after)) return st;
        // A different device or inode means the descriptor just read may belong to another file
        // than the one now under this name. The handle is dropped and the whole sequence starts
        // over, three times at most.
        if (after.st_dev != before.st_dev || after.st_ino != before.st_ino) continue;
        f->dev_ = after.st_dev;
        f->ino_ = after.st_ino;
        out = std::move(f);
        return 0;
    }
    return VYR_E_LOCK;  // replaced again and again under us
}

// Fills desc_ and vchars_ from the file and refuses whatever does not add up, since the offsets
// and sizes read here later steer the memory copies in bind_object and decode. Call it once per
// handle: it appends to both lists.
int ClassFile::read_descriptor() {
    int64_t app = 0, version = 0;
    int rc = pragma_int(db_, "PRAGMA application_id", &app);
    if (rc == SQLITE_OK) rc = pragma_int(db_, "PRAGMA user_version", &version);
    if (rc != SQLITE_OK) return status_of(db_, rc, false);
    if (app != kApplicationId || version != kFormatVersion) return VYR_E_CORRUPT;

    // Both tables in one read transaction, so a writer cannot come between.
    if ((rc = exec(db_, "BEGIN")) != SQLITE_OK) return status_of(db_, rc, false);
    // Ends the read transaction on every return below, so an early error does not leave a shared
    // lock on the file. Each statement is finalized before a return can trigger it.
    struct EndRead {
        sqlite3 *db;
        ~EndRead() { exec(db, "COMMIT"); }
    } end_read{db_};

    sqlite3_stmt *st = nullptr;
    int64_t nelem = -1;
    rc = sqlite3_prepare_v2(db_, "SELECT name, structsize, nelem FROM vyr_class", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const unsigned char *n = sqlite3_column_text(st, 0);
            desc_.classname = n ? reinterpret_cast<const char *>(n) : "";
            int64_t ss = sqlite3_column_int64(st, 1);
            // An out-of-range size becomes -1 instead of being cut to 32 bits, where 4294967312
            // would pass as a plausible 16.
            desc_.structsize = ss >= 0 && ss <= kMaxStructSize ? static_cast<int32_t>(ss) : -1;
            nelem = sqlite3_column_int64(st, 2);
            // The table must hold exactly one row: a second one, like none at all, makes the file
            // corrupt.
            rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : SQLITE_CORRUPT;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_CORRUPT;
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return status_of(db_, rc, false);
    if (nelem < 0 || nelem > VYR_MAX_ELEMS) return VYR_E_CORRUPT;

    rc = sqlite3_prepare_v2(db_,
                            "SELECT ordinal, name, type, \"offset\", size FROM vyr_elem ORDER BY ordinal",
                            -1, &st, nullptr);
    while (rc == SQLITE_OK) {
        int step = sqlite3_step(st);
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        // Ordinals must run 0, 1, 2 without a gap, because an element's position in desc_.elems is
        // also its parameter position. With rows 0, 1, 3 the third is compared with size 2 and
        // refused. The limit is tested before the push, so a file cannot grow the list past
        // VYR_MAX_ELEMS.
        if (sqlite3_column_int64(st, 0) != static_cast<int64_t>(desc_.elems.size()) ||
            desc_.elems.size() >= VYR_MAX_ELEMS) {
            rc = SQLITE_CORRUPT;
            break;
        }
        ElemDesc e;
        const unsigned char *n = sqlite3_column_text(st, 1);
        e.name = n ? reinterpret_cast<const char *>(n) : "";
        // Values that do not fit 32 bits become -1, so that narrowing cannot turn them into a
        // valid-looking number.
        auto small = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : -1; };
        e.type = small(sqlite3_column_int64(st, 2));
        e.offset = small(sqlite3_column_int64(st, 3));
        e.size = small(sqlite3_column_int64(st, 4));
        desc_.elems.push_back(std::move(e));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return status_of(db_, rc, false);
    // The count in vyr_class is a cross-check on vyr_elem: rows lost from the end would still have
    // gapless ordinals.
    if (static_cast<int64_t>(desc_.elems.size()) != nelem) return VYR_E_CORRUPT;
    if (validate_layout(desc_) != 0) return VYR_E_CORRUPT;
    // The ascending order kept here is the order in which prepare_fixed lists the text columns and
    // decode reads them back.
    for (size_t i = 0; i < desc_.elems.size(); ++i)
        if (desc_.elems[i].type == VYR_VCHAR) vchars_.push_back(i);
    return 0;
}

// Builds the statements from the descriptor, in element order. For elements a and b the insert has
// columns a, b, _rec and three parameters; the update has the same three and _id as the fourth.
// bind_object relies on this numbering for both.
int ClassFile::prepare_fixed() {
    std::string cols, marks, sets;
    for (const ElemDesc &e : desc_.elems) {
        cols += quote_ident(e.name) + ", ";
        marks += "?, ";
        sets += quote_ident(e.name) + " = ?, ";
    }
    // Column 0 is _id, column 1 is _rec and the VYR_VCHAR texts follow from column 2, which decode
    // counts on. The other elements are not selected, as their values are already inside _rec.
    select_head_ = "SELECT _id, _rec";
    for (size_t i : vchars_) select_head_ += ", " + quote_ident(desc_.elems[i].name);
    select_head_ += " FROM vyr_objects";

    struct {
        sqlite3_stmt **st;
        std::string sql;
    } fixed[] = {
        {&insert_, "INSERT INTO vyr_objects(" + cols + "_rec) VALUES(" + marks + "?)"},
        {&update_, "UPDATE vyr_objects SET " + sets + "_rec = ? WHERE _id = ?"},
        {&by_id_, select_head_ + " WHERE _id = ?"},
        {&delete_id_, "DELETE FROM vyr_objects WHERE _id = ?"},
    };
    for (auto &f : fixed) {
        // The persistent flag tells SQLite that the statement will be kept for long and reused
        // many times, so it avoids its short-term lookaside memory.
        int rc = sqlite3_prepare_v3(db_, f.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, f.st, nullptr);
        if (rc != SQLITE_OK) return status_of(db_, rc, false);
    }
    return 0;
}

// Tells whether the path still leads to the file that open identified. Without the inode check, a
// connection to a deleted or replaced file would go on reading and writing data that nobody else
// can see.
bool ClassFile::usable() const {
    if (broken_) return false;
    struct stat st;
    return ::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

// Checks that the caller's compiled-in class has the layout stored in the file, which must hold
// before its objects are read or written through desc_. A hit in verified_ rests on the two
// addresses and two sizes alone; the elements are not compared again.
int ClassFile::verify(const Class *cls) {
    for (const Verified &v : verified_)
        if (v.cls == cls && v.elem == cls->elem && v.structsize == cls->structsize &&
            v.nelem == cls->nelem)
            return 0;
    Descriptor d = descriptor_of(*cls);
    // A descriptor that is invalid in itself and a valid one that differs from the file get
    // different statuses.
    if (validate_layout(d) != 0) return VYR_E_BADMAGIC;
    if (!same_layout(*cls, desc_)) return VYR_E_DESCRIPTOR;
    // Keeps the eight latest classes; the oldest entry goes first and is simply checked again when
    // it comes back.
    if (verified_.size() >= 8) verified_.erase(verified_.begin());
    verified_.push_back({cls, cls->elem, cls->structsize, cls->nelem});
    return 0;
}

// Returns a prepared statement for this exact text. The cache owns it: callers reset it after use,
// do not finalize it, and must not hold it across another call, which may empty the cache.
int ClassFile::statement(const std::string &sql, sqlite3_stmt **st) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
        *st = it->second;
        return 0;
    }
    // A full cache is dropped as a whole, which needs no record of use; the cost is one new
    // prepare for each shape that comes back.
    if (cache_.size() >= kMaxCachedStatements) {
        for (auto &kv : cache_) sqlite3_finalize(kv.second);
        cache_.clear();
    }
    int rc = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, st, nullptr);
    if (rc != SQLITE_OK) return fail(rc, false);
    cache_.emplace(sql, *st);
    return 0;
}

// After a failed statement: no transaction may stay open, and a handle whose
// file misbehaved is not trusted again (the next call opens the file anew,
// which also rolls back a journal left behind).
int ClassFile::fail(int rc, bool writing) {
    // The status is taken before the rollback, because a further statement can overwrite the errno
    // that status_of reads from the connection.
    int status = status_of(db_, rc, writing);
    // Autocommit off means that a transaction is still open. in_batch_ is not touched here;
    // batch_finish later sees that autocommit is back and reports the lost batch.
    if (!sqlite3_get_autocommit(db_)) exec(db_, "ROLLBACK");
    if (status != VYR_E_LOCK && status != VYR_E_ACCESS) broken_ = true;
    return status;
}

// Binds one parameter per element from 1 upwards, then _rec. Several bindings point into the
// object, its texts or scratch_ without a copy, so all of these must stay unchanged until the
// statement has been stepped. Fields are read with memcpy, which needs no alignment.
void ClassFile::bind_object(sqlite3_stmt *st, const unsigned char *obj) {
    int idx = 1;
    for (const ElemDesc &e : desc_.elems) {
        const unsigned char *p = obj + e.offset;
        switch (e.type) {
        case VYR_SHORT: {
            int16_t v;
            std::memcpy(&v, p, sizeof v);
            sqlite3_bind_int(st, idx, v);
            break;
        }
        case VYR_LONG: {
            int32_t v;
            std::memcpy(&v, p, sizeof v);
            sqlite3_bind_int(st, idx, v);
            break;
        }
        case VYR_ULONGLONG: {
            uint64_t v;
            std::memcpy(&v, p, sizeof v);
            // SQLite integers are signed, so 9223372036854775807 is the largest value stored as a
            // number and 9223372036854775808 already goes in as text. In a column without affinity
            // SQLite sorts every text after every integer, so the larger values still compare as
            // larger.
            if (v <= static_cast<uint64_t>(INT64_MAX)) {
                sqlite3_bind_int64(st, idx, static_cast<sqlite3_int64>(v));
            } else {
                std::string t = u64_text(v);
                // The string dies at the end of this block, before the statement runs, so SQLite
                // has to make its own copy.
                sqlite3_bind_text(st, idx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
            }
            break;
        }
        case VYR_DOUBLE: {
            double v;
            std::memcpy(&v, p, sizeof v);
            sqlite3_bind_double(st, idx, v);
            break;
        }
        case VYR_VCHAR: {
            const char *text;
            std::memcpy(&text, p, sizeof text);
            // A null pointer is stored as the empty text and therefore comes back from decode as a
            // pointer to an empty string, not as null.
            sqlite3_bind_text(st, idx, text ? text : "", -1, SQLITE_STATIC);
            break;
        }
        default: {  // fixed texts: up to the first NUL, at most the whole field
            // In an 8-byte field, "ab" followed by a NUL is bound with length 2, while eight
            // characters without a NUL are bound with length 8. The search stops at the field's
            // end, so no terminator is required.
            const void *nul = std::memchr(p, 0, static_cast<size_t>(e.size));
            int n = nul ? static_cast<int>(static_cast<const unsigned char *>(nul) - p) : e.size;
            sqlite3_bind_text(st, idx, reinterpret_cast<const char *>(p), n, SQLITE_STATIC);
            break;
        }
        }
        ++idx;
    }
    size_t n = static_cast<size_t>(desc_.structsize - kHeaderSize);
    // _rec is everything after the header; the id has its own column. The bytes are copied so that
    // the pointer slots can be cleared without touching the caller's object.
    scratch_.assign(obj + kHeaderSize, obj + desc_.structsize);
    // The pointer values mean nothing to another process; the texts are in
    // their columns.
    for (size_t i : vchars_)
        std::memset(scratch_.data() + (desc_.elems[i].offset - kHeaderSize), 0, sizeof(char *));
    // The data pointer of an empty vector may be null, which sqlite3_bind_blob would store as
    // NULL, and the NOT NULL on _rec would reject the row.
    if (n == 0) sqlite3_bind_zeroblob(st, idx, 0);
    else sqlite3_bind_blob(st, idx, scratch_.data(), static_cast<int>(n), SQLITE_STATIC);
}

// Binds the values in the order of the placeholders in c.where, starting at 1. Texts are not
// copied, so the criteria must outlive the step.
void ClassFile::bind_criteria(sqlite3_stmt *st, const Criteria &c) {
    int idx = 1;
    for (const CritParam &p : c.params) {
        switch (p.kind) {
        case CritParam::Int: sqlite3_bind_int64(st, idx, p.i); break;
        case CritParam::Real: sqlite3_bind_double(st, idx, p.d); break;
        case CritParam::Text:
            sqlite3_bind_text(st, idx, p.s.data(), static_cast<int>(p.s.size()), SQLITE_STATIC);
            break;
        }
        ++idx;
    }
}

// One row (_id, _rec, VYR_VCHAR texts) into dst.  With an arena the texts
// are appended to it and their slots recorded for the caller to point;
// without one each text is malloc'ed.
int ClassFile::decode(sqlite3_stmt *st, unsigned char *dst, std::string *arena,
                      std::vector<std::pair<size_t, size_t>> *fixups, size_t dst_off) {
    const void *blob = sqlite3_column_blob(st, 1);
    int n = sqlite3_column_bytes(st, 1);
    // The stored length must match the layout exactly; this is what bounds the copy into dst,
    // which has room for structsize bytes.
    if (n != desc_.structsize - kHeaderSize) return VYR_E_CORRUPT;
    int64_t id64 = sqlite3_column_int64(st, 0);
    // Row ids are 64-bit in SQLite but the object header has 32 bits for them; a cut-off id would
    // name a different object.
    if (id64 < INT32_MIN || id64 > INT32_MAX) return VYR_E_CORRUPT;
    int32_t hdr[3] = {static_cast<int32_t>(id64), 0, 0};
    std::memcpy(dst, hdr, sizeof hdr);
    if (n > 0) std::memcpy(dst + kHeaderSize, blob, static_cast<size_t>(n));
    int col = 2;
    std::vector<char *> mine;
    for (size_t i : vchars_) {
        // The text is fetched before its length: fetching may convert the value, and the byte
        // count is only right for the converted form.
        const unsigned char *text = sqlite3_column_text(st, col);
        size_t len = static_cast<size_t>(sqlite3_column_bytes(st, col));
        ++col;
        char *slot_value = nullptr;
        size_t off = static_cast<size_t>(desc_.elems[i].offset);
        if (arena) {
            // Offsets are recorded instead of addresses because the arena may move as it grows.
            // The slot itself stays null until select_list sets it.
            fixups->emplace_back(dst_off + off, arena->size());
            if (text) arena->append(reinterpret_cast<const char *>(text), len);
            arena->push_back('\0');
        } else {
            slot_value = static_cast<char *>(std::malloc(len + 1));
            if (slot_value == nullptr) {
                // Texts already allocated for this row are released here, since the caller only
                // knows about dst.
                for (char *p : mine) std::free(p);
                return VYR_E_NOMEM;
            }
            if (text) std::memcpy(slot_value, text, len);
            slot_value[len] = '\0';
            mine.push_back(slot_value);
        }
        // Replaces the zeros that _rec carries in the pointer slot.
        std::memcpy(dst + off, &slot_value, sizeof slot_value);
    }
    return 0;
}

// Returns the matching objects in id order as one malloc'ed block, with their texts behind them,
// so a single free releases everything. No match is a success with a null list and a count of 0.
int ClassFile::select_list(const Criteria &c, int expect, void **list, int *num) {
    *list = nullptr;
    *num = 0;
    std::string sql = select_head_;
    if (!c.where.empty()) sql += " WHERE " + c.where;
    sql += " ORDER BY _id";
    sqlite3_stmt *st = nullptr;
    if (int rc = statement(sql, &st)) return rc;
    bind_criteria(st, c);

    const size_t ss = static_cast<size_t>(desc_.structsize);
    unsigned char *objs = nullptr;
    size_t cap = 0, n = 0;
    std::string arena;
    std::vector<std::pair<size_t, size_t>> fixups;
    std::string *arena_p = vchars_.empty() ? nullptr : &arena;
    int status = 0;
    // The caller's size hint, within reason: at most 1 MiB up front.
    if (expect > 0) cap = std::min(static_cast<size_t>(expect), std::max<size_t>(1, (1u << 20) / ss));
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            status = fail(rc, false);
            break;
        }
        // The count is handed back as an int, so the list may not grow beyond INT_MAX objects.
        if (n >= static_cast<size_t>(INT_MAX)) {
            status = VYR_E_NOMEM;
            break;
        }
        if (objs == nullptr || n == cap) {
            // The first block uses the hint, later ones double with a floor of 16. Without a hint
            // the capacities run 16, 32, 64; with a hint of 5 they run 5, 16, 32.
            size_t want = objs == nullptr && cap > 0 ? cap : (cap < 16 ? 16 : cap * 2);
            // Keeps want * ss from wrapping round to a small size that the next row would overrun.
            if (want > SIZE_MAX / ss) {
                status = VYR_E_NOMEM;
                break;
            }
            auto *grown = static_cast<unsigned char *>(std::realloc(objs, want * ss));
            if (grown == nullptr) {
                status = VYR_E_NOMEM;
                break;
            }
            objs = grown;
            cap = want;
        }
        status = decode(st, objs + n * ss, arena_p, &fixups, n * ss);
        if (status != 0) break;
        ++n;
    }
    // Needed on the error paths too: an unfinished cached statement would keep its read lock on
    // the file, and its bindings point into `c`, which belongs to the caller.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (status == 0 && n > 0 && (arena_p || cap != n)) {
        // Shrink to the objects, with the texts (if any) right behind them.
        size_t total = n * ss + arena.size();
        // A failed realloc leaves the old block valid, so objs is kept and freed below.
        auto *whole = static_cast<unsigned char *>(std::realloc(objs, total));
        if (whole == nullptr) {
            status = VYR_E_NOMEM;
        } else {
            objs = whole;
            if (!arena.empty()) std::memcpy(objs + n * ss, arena.data(), arena.size());
            // Pointers are set only now, after the last realloc that could move the block. For two
            // 40-byte objects with a text slot at 16 and the texts "ab" and "c", the fixups are
            // (16, 0) and (56, 3): the slot at 56 gets the address of byte 80 + 3.
            for (const auto &fx : fixups) {
                char *text = reinterpret_cast<char *>(objs + n * ss + fx.second);
                std::memcpy(objs + fx.first, &text, sizeof text);
            }
        }
    }
    if (status != 0 || n == 0) {
        std::free(objs);
        return status;
    }
    *list = objs;
    *num = static_cast<int>(n);
    return 0;
}

// Steps a bound statement for at most one row. No row is not an error: the result is 0 and *out
// stays null. The object goes into `buf`, which needs structsize bytes, or into new memory; either
// way each VYR_VCHAR text is a malloc'ed block of its own.
int ClassFile::fetch_one(sqlite3_stmt *st, void *buf, void **out, int64_t *id) {
    *out = nullptr;
    int rc = sqlite3_step(st);
    int status = 0;
    if (rc == SQLITE_ROW) {
        unsigned char *dst = static_cast<unsigned char *>(
            buf ? buf : std::malloc(static_cast<size_t>(desc_.structsize)));
        if (dst == nullptr) {
            status = VYR_E_NOMEM;
        } else if ((status = decode(st, dst, nullptr, nullptr, 0)) != 0) {
            if (!buf) std::free(dst);
        } else {
            *out = dst;
            if (id) *id = sqlite3_column_int64(st, 0);
        }
    } else if (rc != SQLITE_DONE) {
        status = fail(rc, false);
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return status;
}

// Fetches the first match with an id above `after`. Passing back the id just returned walks the
// whole set without a statement or lock held between calls, so rows may be changed or removed
// along the way.
int ClassFile::select_next(const Criteria &c, int64_t after, void *buf, void **out, int64_t *id) {
    std::string sql = select_head_ + " WHERE ";
    // The parentheses matter because AND binds tighter than OR: in x = 1 OR y = 2 AND _id > 7, a
    // row with x = 1 would match whatever its id, and the walk would not advance.
    if (!c.where.empty()) sql += "(" + c.where + ") AND ";
    sql += "_id > ? ORDER BY _id LIMIT 1";
    sqlite3_stmt *st = nullptr;
    if (int rc = statement(sql, &st)) return rc;
    bind_criteria(st, c);
    // The id placeholder follows those of the criteria: with two criteria values it is parameter
    // 3.
    sqlite3_bind_int64(st, static_cast<int>(c.params.size()) + 1, after);
    return fetch_one(st, buf, out, id);
}

int ClassFile::select_id(int64_t id, void *buf, void **out) {
    sqlite3_bind_int64(by_id_, 1, id);
    return fetch_one(by_id_, buf, out, nullptr);
}

// Runs a change; in autocommit mode the statement is its own transaction.
int ClassFile::batch_join() {
    if (in_batch_) return 0;
    // IMMEDIATE takes the write lock at once, so a conflict with another writer shows up here and
    // not halfway through the batch.
    int rc = exec(db_, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return fail(rc, true);
    in_batch_ = true;
    return 0;
}

// Without an open batch this succeeds and does nothing. The flag is cleared first, so the batch is
// over even when the commit fails. If the transaction is already gone, a commit reports
// VYR_E_WRITE because the changes were lost, while a rollback has what it wanted.
int ClassFile::batch_finish(bool commit) {
    if (!in_batch_) return 0;
    in_batch_ = false;
    // A failed change may have undone the whole transaction already.
    if (sqlite3_get_autocommit(db_)) return commit ? VYR_E_WRITE : 0;
    int rc = exec(db_, commit ? "COMMIT" : "ROLLBACK");
    if (rc == SQLITE_OK) return 0;
    // A COMMIT refused with SQLITE_BUSY leaves the transaction open; fail rolls it back, so the
    // batch is lost as a whole instead of staying pending.
    int status = fail(rc, true);
    if (!sqlite3_get_autocommit(db_)) exec(db_, "ROLLBACK");
    return status;
}

// Resets and unbinds whatever the outcome, so the statement is ready for reuse and holds no
// pointer into the caller's object, and only then lets fail roll back.
int ClassFile::write_step(sqlite3_stmt *st) {
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_DONE) return fail(rc, true);
    return 0;
}

// The id in the object's header is ignored: _id is not among the inserted columns, so SQLite
// assigns it. The new id is returned through `id` and the object stays unchanged.
int ClassFile::insert(const void *obj, int64_t *id) {
    bind_object(insert_, static_cast<const unsigned char *>(obj));
    if (int rc = write_step(insert_)) return rc;
    *id = sqlite3_last_insert_rowid(db_);
    return 0;
}

// The row is chosen by the id in the first four bytes of the object. With three elements,
// parameters 1 to 3 are the columns, 4 is _rec and 5, that is 3 + 2, is _id.
int ClassFile::update(const void *obj) {
    int32_t id;
    std::memcpy(&id, obj, sizeof id);
    bind_object(update_, static_cast<const unsigned char *>(obj));
    sqlite3_bind_int64(update_, static_cast<int>(desc_.elems.size()) + 2, id);
    if (int rc = write_step(update_)) return rc;
    // SQLite counts a matched row as changed even when the new values equal the old ones, so 0
    // means that no object has this id.
    return sqlite3_changes(db_) == 0 ? VYR_E_NOOBJ : 0;
}

// Empty criteria remove every object. Matching nothing is a success with a count of 0, unlike
// remove_id, which reports a missing object.
int ClassFile::remove_where(const Criteria &c, int *count) {
    std::string sql = "DELETE FROM vyr_objects";
    if (!c.where.empty()) sql += " WHERE " + c.where;
    sqlite3_stmt *st = nullptr;
    if (int rc = statement(sql, &st)) return rc;
    bind_criteria(st, c);
    if (int rc = write_step(st)) return rc;
    *count = sqlite3_changes(db_);
    return 0;
}

int ClassFile::remove_id(int64_t id) {
    sqlite3_bind_int64(delete_id_, 1, id);
    if (int rc = write_step(delete_id_)) return rc;
    return sqlite3_changes(db_) == 0 ? VYR_E_NOOBJ : 0;
}

namespace {

// The index of a class with an element "name", or null.
const char *lookup_index(const Descriptor &d) {
    // IF NOT EXISTS lets the same statement serve a new file and one that may already have the
    // index.
    for (const ElemDesc &e : d.elems)
        if (e.name == "name") return "CREATE INDEX IF NOT EXISTS vyr_by_name ON vyr_objects(\"name\")";
    return nullptr;
}

// Builds the class file at `tmp` (opened through `vfs`).
int build_class_file(const std::string &tmp, const char *vfs, const Descriptor &d) {
    sqlite3 *db = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so the empty file must already exist; create makes it
    // first. SQLite treats a file of zero length as a new database.
    int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs);
    struct Closer {
        sqlite3 *&db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{db};
    if (rc != SQLITE_OK) return status_of(db, rc, true);
    if ((rc = configure(db)) != SQLITE_OK) return status_of(db, rc, true);

    // AUTOINCREMENT keeps SQLite from giving a deleted object's id to a later one, so an old id
    // held by a program finds nothing instead of a stranger.
    std::string objects = "CREATE TABLE vyr_objects(_id INTEGER PRIMARY KEY AUTOINCREMENT, ";
    for (const ElemDesc &e : d.elems) {
        objects += quote_ident(e.name);
        const char *type = column_type(e.type);
        if (*type) objects += std::string(" ") + type;
        objects += ", ";
    }
    objects += "_rec BLOB NOT NULL)";
    // Most criteria select by the element "name" (one node's rows, one
    // file's row ...): with an index such a read or removal costs a lookup,
    // not a pass over every object, so a class of thousands of rows that is
    // updated row by row does not cost the square of its rows.
    if (const char *index = lookup_index(d)) objects += std::string(";") + index;
    // The script opens a transaction and does not close it. The descriptor rows below join it, and
    // one COMMIT at the end makes tables, format marks and descriptor appear together.
    std::string script =
        "BEGIN;"
        "CREATE TABLE vyr_class(name TEXT NOT NULL, structsize INTEGER NOT NULL, nelem INTEGER NOT NULL);"
        "CREATE TABLE vyr_elem(ordinal INTEGER PRIMARY KEY, name TEXT NOT NULL, type INTEGER NOT NULL,"
        " \"offset\" INTEGER NOT NULL, size INTEGER NOT NULL);" +
        objects + ";" +
        "PRAGMA application_id=" + std::to_string(kApplicationId) + ";" +
        "PRAGMA user_version=" + std::to_string(kFormatVersion) + ";";
    if ((rc = exec(db, script.c_str())) != SQLITE_OK) return status_of(db, rc, true);

    sqlite3_stmt *st = nullptr;
    rc = sqlite3_prepare_v2(db, "INSERT INTO vyr_class VALUES(?, ?, ?)", -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(st, 1, d.classname.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 2, d.structsize);
        sqlite3_bind_int(st, 3, static_cast<int>(d.elems.size()));
        rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    }
    sqlite3_finalize(st);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, "INSERT INTO vyr_elem VALUES(?, ?, ?, ?, ?)", -1, &st, nullptr);
    for (size_t i = 0; rc == SQLITE_OK && i < d.elems.size(); ++i) {
        const ElemDesc &e = d.elems[i];
        // The ordinal is the list position counted from 0, exactly what read_descriptor demands
        // when it reads the rows back.
        sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(i));
        sqlite3_bind_text(st, 2, e.name.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 3, e.type);
        sqlite3_bind_int(st, 4, e.offset);
        sqlite3_bind_int(st, 5, e.size);
        rc = sqlite3_step(st) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    if (rc == SQLITE_OK) rc = exec(db, "COMMIT");
    if (rc != SQLITE_OK) {
        int status = status_of(db, rc, true);
        exec(db, "ROLLBACK");
        return status;
    }
    return 0;
}

// Together with the process id this keeps temporary names apart between threads that create the
// same class at once; the increment is atomic.
std::atomic<unsigned> g_tmp_counter{0};

}  // namespace

// Adds the index to an open class file that has none. A class without a "name" element needs
// nothing and succeeds.
int ClassFile::add_lookup_index() {
    const char *index = lookup_index(desc_);
    if (index == nullptr) return 0;
    int rc = exec(db_, index);
    return rc == SQLITE_OK ? 0 : fail(rc, true);
}

// Builds the complete file under a temporary name in the same directory before giving it the class
// name, so that other processes do not find a half-written class. Returns kExists when the name is
// found taken, and removes the temporary file on failure.
int ClassFile::create(const RepoDir &dir, const Descriptor &d) {
    const int dfd = dir.fd();
    const std::string &name = d.classname;
    std::string tmp;
    for (;;) {
        // After the prefix, class "node" in process 4711 gives "node.4711.0" on the first try and
        // "node.4711.1" on the next.
        tmp = VYR_TMP_PREFIX + name + "." + std::to_string(getpid()) + "." + std::to_string(g_tmp_counter++);
        int fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            close(fd);
            break;
        }
        // A leftover from an earlier process with the same id may hold the name; the counter has
        // moved on, so the next round tries another.
        if (errno == EEXIST) continue;
        if (errno == ENAMETOOLONG) return VYR_E_BADPATH;
        return errno_status(errno, VYR_E_WRITE);
    }
    // A build that failed midway can leave a journal beside the temporary file, so both names are
    // cleared.
    auto discard = [&] {
        unlinkat(dfd, tmp.c_str(), 0);
        unlinkat(dfd, (tmp + VYR_JOURNAL_SUFFIX).c_str(), 0);
    };
    if (int rc = build_class_file(dir.entry(tmp), dir.vfs(), d)) {
        discard();
        return rc;
    }
    // Never replaces a class file that appeared meanwhile.
    if (renameat2(dfd, tmp.c_str(), dfd, name.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
            // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
            err = linkat(dfd, tmp.c_str(), dfd, name.c_str(), 0) == 0 ? 0 : errno;
            if (err == EPERM || err == ENOTSUP)
                err = renameat(dfd, tmp.c_str(), dfd, name.c_str()) == 0 ? 0 : errno;
        }
        if (err != 0) {
            discard();
            return err == EEXIST ? kExists : errno_status(err, VYR_E_WRITE);
        }
        // After a hard link the file has two names and the temporary one must go. After a plain
        // rename that name no longer exists and the call just fails, which is why its result is
        // ignored.
        unlinkat(dfd, tmp.c_str(), 0);
    }
    dir.sync();
    return 0;
}

int ClassFile::remove(const RepoDir &dir, const std::string &name) {
    const int dfd = dir.fd();
    struct stat st;
    // Looks at the entry itself, not at what a symbolic link points to; unlinkat below likewise
    // removes the link and not its target.
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno_status(errno, errno == ENOENT ? VYR_E_NOCLASS : VYR_E_CORRUPT);
    if (S_ISDIR(st.st_mode)) return VYR_E_CORRUPT;
    if (dir.root_only() && !root_controlled(st)) return VYR_E_ACCESS;

    // Wait until no other process is inside a transaction (a crashed one's
    // journal is rolled back on the way), then remove file and journal while
    // holding the lock.  A file that is no database at all is removed too.
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(dir.entry(name).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, dir.vfs());
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        rc = exec(db, "BEGIN EXCLUSIVE");
        // Some process still holds the file after the full wait, so nothing is removed. Other
        // errors fall through to the removal.
        if ((rc & 0xff) == SQLITE_BUSY) {
            sqlite3_close_v2(db);
            return VYR_E_LOCK;
        }
    }
    int status = 0;
    // The journal goes too, because SQLite could take one left behind for the journal of a later
    // file of the same name and roll it back into that file.
    if (unlinkat(dfd, name.c_str(), 0) != 0)
        status = errno_status(errno, errno == ENOENT ? VYR_E_NOCLASS : VYR_E_WRITE);
    else
        unlinkat(dfd, (name + VYR_JOURNAL_SUFFIX).c_str(), 0);
    // sqlite3_open_v2 usually hands out a handle even when it fails, and that must be closed as
    // well. The rollback comes after the unlink, so the exclusive lock covers the removal.
    if (db) {
        if (!sqlite3_get_autocommit(db)) exec(db, "ROLLBACK");
        sqlite3_close_v2(db);
    }
    if (status == 0) dir.sync();
    return status;
}

}  // namespace vyr
