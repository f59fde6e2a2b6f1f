// One class file: an SQLite database holding a class's descriptor and its
// objects (the format is described in vyr.h).  A ClassFile is used by one
// thread at a time; the caller holds its mutex.
#ifndef VYR_CLASSFILE_H
#define VYR_CLASSFILE_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "criteria.h"
#include "descriptor.h"
#include "repodir.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vyr {

// Identifies our class files (SQLite's application_id) and their format.
constexpr int32_t kApplicationId = 0x56595230;  // "VYR0"
constexpr int32_t kFormatVersion = 1;
// How long a call waits for another process's transaction.
constexpr int kBusyTimeoutMs = 10000;

class ClassFile {
public:
    ClassFile(const ClassFile &) = delete;
    ClassFile &operator=(const ClassFile &) = delete;
    ~ClassFile();

    // Opens the class file `name` of the directory held and reads its
    // descriptor; the file keeps the directory open.  0, or VYR_E_NOCLASS,
    // VYR_E_ACCESS, VYR_E_CORRUPT, VYR_E_LOCK, VYR_E_NOMEM.
    static int open(const std::shared_ptr<RepoDir> &dir, const std::string &name,
                    std::unique_ptr<ClassFile> &out);

    // Creates the class file of `d` with no objects.  The file appears whole
    // or not at all.  0, kExists when a file of that name appeared first, or
    // an error number.
    static constexpr int kExists = 1;
    static int create(const RepoDir &dir, const Descriptor &d);

    // Removes the class file `name` and its journal once no other process
    // is inside a transaction on it.  0 or an error number.
    static int remove(const RepoDir &dir, const std::string &name);

    // False when the repository's path and the class's name now name
    // another file (replaced or removed), or an earlier failure left the
    // handle unusable.
    bool usable() const;

    const Descriptor &descriptor() const { return desc_; }

    // Checks that `cls` describes this file.  Remembers the classes already
    // checked, so repeated calls cost a few comparisons.  0, VYR_E_BADMAGIC
    // or VYR_E_DESCRIPTOR.
    int verify(const Class *cls);
    // Adds the lookup index of a class file made before class files had
    // one (see build_class_file); 0, or a VYR_E_ status.
    int add_lookup_index();

    // Every match in _id order, as one malloc'ed array with the VYR_VCHAR
    // texts behind the objects.  *list is NULL when nothing matches.
    int select_list(const Criteria &c, int expect, void **list, int *num);
    // The first match with _id > after.  *out is NULL when there is none;
    // else buf, or a malloc'ed object when buf is NULL.
    int select_next(const Criteria &c, int64_t after, void *buf, void **out, int64_t *id);
    int select_id(int64_t id, void *buf, void **out);

    // The batch's transaction on this file: opened before its first change
    // (0 or a status), then committed or rolled back; the destructor
    // commits one still open.
    int batch_join();
    int batch_finish(bool commit);

    int insert(const void *obj, int64_t *id);
    int update(const void *obj);  // VYR_E_NOOBJ when the _id is not there
    int remove_where(const Criteria &c, int *count);
    int remove_id(int64_t id);  // VYR_E_NOOBJ when the _id is not there

private:
    ClassFile() = default;

    int read_descriptor();
    int prepare_fixed();
    int statement(const std::string &sql, sqlite3_stmt **st);
    int fail(int rc, bool writing);
    void bind_object(sqlite3_stmt *st, const unsigned char *obj);
    void bind_criteria(sqlite3_stmt *st, const Criteria &c);
    int decode(sqlite3_stmt *st, unsigned char *dst, std::string *arena,
               std::vector<std::pair<size_t, size_t>> *fixups, size_t dst_off);
    int fetch_one(sqlite3_stmt *st, void *buf, void **out, int64_t *id);
    int write_step(sqlite3_stmt *st);

    std::shared_ptr<RepoDir> dir_;  // outlives db_, whose names go through it
    std::string path_;              // "<repository as named>/<class>"
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    sqlite3 *db_ = nullptr;
    bool broken_ = false;
    bool in_batch_ = false;
    Descriptor desc_;
    std::vector<size_t> vchars_;  // indexes of the VYR_VCHAR elements

    std::string select_head_;  // "SELECT _id, _rec, <vchar columns> FROM vyr_objects"
    sqlite3_stmt *insert_ = nullptr;
    sqlite3_stmt *update_ = nullptr;
    sqlite3_stmt *by_id_ = nullptr;
    sqlite3_stmt *delete_id_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt *> cache_;  // by SQL text

    struct Verified {
        const Class *cls;
        const ClassElem *elem;
        int32_t structsize, nelem;
    };
    std::vector<Verified> verified_;
    std::vector<unsigned char> scratch_;  // the record blob being written
};

// An SQLite result code as an error number of the layer.
int status_of(sqlite3 *db, int rc, bool writing);

}  // namespace vyr

#endif
