// Collection file lists and the file check of the propagation programs and
// the file-collection receiver.
#include "vyr_crit.h"
#include "cl_filecoll.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "cl_record.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "orvex_classes.h"

namespace {

// Failure value of vyrget, kept apart from a null result, which means no object matched. It must
// be compared before the pointer is read or freed.
char *const kFailed = reinterpret_cast<char *>(-1);

// A text element of a fixed width: up to its NUL or its width.
std::string field_text(const char *obj, std::size_t offset, std::size_t width) {
    // The strnlen bound matters when a value fills its whole array with no NUL: reading on would
    // run into the next member of the object.
    const char *p = obj + offset;
    return std::string(p, strnlen(p, width));
}

// One malloc'ed block: the pointer array, then every text with its NUL, so
// that a caller written against "the names stay allocated" needs one free.
char **pack(const std::vector<std::string> &names) {
    // The pointers come first, so they get malloc's alignment, and the texts need none. With
    // 8-byte pointers, "/a" and "/bc" take 16 + 3 + 4 = 23 bytes, with the texts at offsets 16 and
    // 19. Both callers return earlier on an empty list, so the size is never zero here.
    std::size_t bytes = names.size() * sizeof(char *);
    for (const std::string &n : names) bytes += n.size() + 1;
    auto *block = static_cast<char **>(std::malloc(bytes));
    if (block == nullptr) {
        std::perror("malloc");
        return nullptr;
    }
    char *text = reinterpret_cast<char *>(block + names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::memcpy(text, names[i].c_str(), names[i].size() + 1);
        block[i] = text;
        text += names[i].size() + 1;
    }
    return block;
}

// A linear search, used for the special collection's list; the ordinary collections, which can be
// far longer, use a hash set instead.
bool listed(const std::vector<std::string> &names, const std::string &n) {
    for (const std::string &have : names)
        if (have == n) return true;
    return false;
}

// One query and the place of the wanted text in each object it returns. Offset and width let a
// single loop read fields from structures of different types.
struct SpecialRow {
    const char *vyrname;
    const char *criteria;
    std::size_t offset;
    std::size_t width;
};

// Expands to two initializers, the offset and width of a SpecialRow. The null pointer is never
// followed, because sizeof does not evaluate its operand.
#define CL_FIELD(cls, name) offsetof(cls, name), sizeof(((cls *)nullptr)->name)
// Row order is the order of the resulting list. A row for a class not yet used here also needs an
// entry in object_size.
const SpecialRow kSpecial[] = {
    {"ORVEXevent", "notify != ''", CL_FIELD(ORVEXevent, notify)},
    {"ORVEXevent", "recv != ''", CL_FIELD(ORVEXevent, recv)},
    {"ORVEXserver", "start != ''", CL_FIELD(ORVEXserver, start)},
    {"ORVEXserver", "stop != ''", CL_FIELD(ORVEXserver, stop)},
    {"ORVEXmonitor", "value != '' and name=NOTIFY_METHOD", CL_FIELD(ORVEXmonitor, value)},
    {"ORVEXmonitor", "value != '' and name=CLEANUP_METHOD", CL_FIELD(ORVEXmonitor, value)},
    {"ORVEXmonitor", "value != '' and name=RESTART_METHOD", CL_FIELD(ORVEXmonitor, value)},
    {"ORVEXmonitor", "value != '' and name=MONITOR_METHOD", CL_FIELD(ORVEXmonitor, value)},
    {"ORVEXpager", "filename != ''", CL_FIELD(ORVEXpager, filename)},
    {"ORVEXsna", "app_svc_file != ''", CL_FIELD(ORVEXsna, app_svc_file)},
    {"ORVEXx25", "app_svc_file != ''", CL_FIELD(ORVEXx25, app_svc_file)},
    {"ORVEXtape", "start_script_name != ''", CL_FIELD(ORVEXtape, start_script_name)},
    {"ORVEXtape", "stop_script_name != ''", CL_FIELD(ORVEXtape, stop_script_name)},
    {"ORVEXude", "recovery_prog_path != ''", CL_FIELD(ORVEXude, recovery_prog_path)},
    {"ORVEXcustom", "value != ''", CL_FIELD(ORVEXcustom, value)},
};
#undef CL_FIELD

// Each row reads one class whose objects have this size.
std::size_t object_size(const char *vyrname) {
    // Gives the stride for walking an object array known only as bytes. For a class without an
    // entry the result is 0, and the caller's loop would then read the first object again for
    // every index.
    struct Size {
        const char *name;
        std::size_t size;
    };
    static const Size sizes[] = {
        {"ORVEXevent", sizeof(ORVEXevent)},   {"ORVEXserver", sizeof(ORVEXserver)},
        {"ORVEXmonitor", sizeof(ORVEXmonitor)}, {"ORVEXpager", sizeof(ORVEXpager)},
        {"ORVEXsna", sizeof(ORVEXsna)},       {"ORVEXx25", sizeof(ORVEXx25)},
        {"ORVEXtape", sizeof(ORVEXtape)},     {"ORVEXude", sizeof(ORVEXude)},
        {"ORVEXcustom", sizeof(ORVEXcustom)},
    };
    for (const Size &s : sizes)
        if (std::strcmp(s.name, vyrname) == 0) return s.size;
    return 0;
}

}  // namespace

extern "C" {

// Gathers the names in vectors and builds the caller's block only at the end, so an early failure
// return has no partial result to release.
int cl_filecoll_get_file_list(char **filecoll_list, int num_filecolls, char ***file_list) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;  // a collection may hold a thousand files
    for (int i = 0; i < num_filecolls; ++i) {
        // A null collection name is looked up as the empty name rather than passed to strcmp.
        const char *coll = filecoll_list[i] != nullptr ? filecoll_list[i] : "";
        if (std::strcmp(coll, NLK_SPECIAL_FILECOLL) == 0) continue;
        std::string crit = vyr::crit_equal("fc_name", coll);
        int count = 0;
        char *objs = vyrget(const_cast<char *>("ORVEXfcfile"), crit.data(), &count);
        // Tested before the loop and the free, since this value is not a heap pointer.
        if (objs == kFailed) return -1;
        const auto *files = reinterpret_cast<const ORVEXfcfile *>(objs);
        for (int k = 0; objs != nullptr && k < count; ++k) {
            std::string n = field_text(reinterpret_cast<const char *>(&files[k]),
                                       offsetof(ORVEXfcfile, name), sizeof files[k].name);
            // The set takes its own copy first, so moving the string into the list afterwards is
            // harmless. The vector keeps the order of first appearance, which the set alone would
            // lose.
            if (seen.insert(n).second) names.push_back(std::move(n));
        }
        std::free(objs);
    }
    if (names.empty()) return 0;
    char **block = pack(names);
    if (block == nullptr) return -1;
    *file_list = block;
    return static_cast<int>(names.size());
}

// Outputs change together on success: with *total at 3 and two matches, the array grows to five
// slots, slots 3 and 4 are null, and *total becomes 5. When nothing matches, *filelist and *total
// stay as they were.
int get_special_files(char *vyrname, char *criteria, char **vyrinfo, char ***filelist, int *total) {
    *vyrinfo = nullptr;
    int count = 0;
    char *objs = vyrget(vyrname, criteria, &count);
    if (objs == kFailed) {
        std::free(*filelist);
        *filelist = nullptr;
        return -1;
    }
    if (objs == nullptr || count == 0) {
        std::free(objs);
        return 0;
    }
    int grown = *total + count;
    auto *list = static_cast<char **>(std::realloc(*filelist, grown * sizeof(char *)));
    if (list == nullptr) {
        std::perror("malloc");
        // A failed realloc leaves the old array allocated, so it is released here along with the
        // objects just read.
        std::free(objs);
        std::free(*filelist);
        *filelist = nullptr;
        return -1;
    }
    for (int i = *total; i < grown; ++i) list[i] = nullptr;
    *filelist = list;
    *total = grown;
    *vyrinfo = objs;
    return count;
}

int cl_filecoll_get_special_file_list(char ***file_list) {
    std::vector<std::string> names;
    char **slots = nullptr;  // grown by get_special_files; the texts go to `names`
    int total = 0;
    for (const SpecialRow &row : kSpecial) {
        char *objs = nullptr;
        int n = get_special_files(const_cast<char *>(row.vyrname), const_cast<char *>(row.criteria),
                                  &objs, &slots, &total);
        // The slot array needs no free here, because get_special_files has already released it and
        // set it to null.
        if (n < 0) return -1;
        const std::size_t size = object_size(row.vyrname);
        for (int k = 0; k < n; ++k) {
            // The objects are untyped bytes at this point, so object k starts at k times the
            // class's size and the row's offset finds the field within it.
            std::string v = field_text(objs + static_cast<std::size_t>(k) * size, row.offset, row.width);
            // Repeats are judged on the whole text; then a start command's
            // arguments go, as the file is the program.
            if (listed(names, v)) continue;
            // Without a blank or tab, find_first_of returns npos, the largest value, and min keeps
            // the full length. "/usr/bin/x -v" is cut to its first 10 characters; a value that
            // begins with a blank becomes empty and is dropped.
            v.resize(std::min(v.size(), v.find_first_of(" \t")));
            if (!v.empty()) names.push_back(std::move(v));
        }
        std::free(objs);
    }
    // Only the array itself needs freeing: its slots were never given texts.
    std::free(slots);
    if (names.empty()) {
        *file_list = nullptr;
        return 0;
    }
    char **block = pack(names);
    if (block == nullptr) return -1;
    *file_list = block;
    return static_cast<int>(names.size());
}

// The two limits are defined in different headers, so changing one alone stops the build here.
static_assert(FC_RECORD_MAX == RECORD_LINE_SIZE - 1, "a peer reads a record line of this many characters");

// The record of the least numbers a regular file has ("1,32768,0,0,0"),
// with the longest path, is the longest record line a peer reads.
static_assert(FC_PATH_MAX == FC_RECORD_MAX - (sizeof "[file ,,,,,]\n" - 1) - (sizeof "1" "32768" "0" "0" "0" - 1),
              "the longest path leaves room for the least numbers");

// Measures the line without building it. Path "/a" with size 5, mode 33188, owner and group 0 and
// time 1700000000 gives 8 + 2 for the marks and path, then 2 + 6 + 2 + 2 + 11 for the numbers with
// their commas: 33 characters.
size_t cl_filecoll_record_length(const char *path, const struct stat *st) {
    const long numbers[] = {static_cast<long>(st->st_size), static_cast<long>(st->st_mode),
                            static_cast<long>(st->st_uid), static_cast<long>(st->st_gid),
                            static_cast<long>(st->st_mtim.tv_sec)};
    std::size_t length = (sizeof "[file ]\n" - 1) + std::strlen(path);
    // With a null buffer of size 0, snprintf writes nothing and returns the digits needed,
    // including a minus sign; the added 1 is the comma.
    for (long n : numbers) length += 1 + static_cast<std::size_t>(std::snprintf(nullptr, 0, "%ld", n));
    return length;
}

// The checks on the name come first and need no file access, so a refused name gives FC_NAME
// whether or not the file exists.
int cl_filecoll_checkfile(char *filename) {
    if (filename == nullptr || filename[0] != '/') return FC_NAME;
    // A path of exactly 1001 characters passes here, yet its record may still be too long once the
    // file's real numbers are known; cl_filecoll_record_length settles that.
    if (std::strlen(filename) > FC_PATH_MAX) return FC_NAME;
    if (std::strncmp(filename, NLK_FILECOLL_PROC_PREFIX, std::strlen(NLK_FILECOLL_PROC_PREFIX)) == 0 ||
        std::strncmp(filename, NLK_FILECOLL_HW_PREFIX, std::strlen(NLK_FILECOLL_HW_PREFIX)) == 0)
        return FC_NAME;
    // The exchange's record fields cannot carry these (record_write refuses
    // them): such a path could never reach another node.
    if (std::strpbrk(filename, ",]\n") != nullptr) return FC_NAME;
    struct stat st {};
    // Every lstat failure ends here, a directory that may not be searched as well as a missing
    // file.
    if (::lstat(filename, &st) != 0) return FC_NOFILE;
    if (!S_ISREG(st.st_mode)) return FC_NOTREG;
    return st.st_size != 0 ? FC_FILEOK : FC_EMPTY;
}

}  // extern "C"
