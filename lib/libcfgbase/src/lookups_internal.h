// Helpers shared by the look-up units of libcfgbase; not part of its
// interface.
#ifndef CFGBASE_LOOKUPS_INTERNAL_H
#define CFGBASE_LOOKUPS_INTERNAL_H

#include <cstdlib>
#include <string>
#include <vector>

#include "vyr.h"

namespace cfgbase::lookups {

// The objects of `cls` matching `criteria` in the current repository as one
// malloc'ed array the caller frees (NULL when none), *count their number;
// *count -1 on a database failure (vyrerrno set).
void *read_objects(Class *cls, const char *criteria, int *count);

// Owner of a read_objects array.
template <typename T>
struct Objects {
    T *data = nullptr;
    int count = 0;
    Objects(Class *cls, const char *criteria) {
        data = static_cast<T *>(read_objects(cls, criteria, &count));
    }
    ~Objects() { std::free(data); }
    Objects(const Objects &) = delete;
    Objects &operator=(const Objects &) = delete;
    bool failed() const { return count < 0; }
    int size() const { return count > 0 ? count : 0; }
    T *begin() const { return data; }
    T *end() const { return data + size(); }
};

// The blank-separated words of a text (empty words skipped).
std::vector<std::string> words(const char *text);

// True when `name` is one of the blank-separated words of `list`.
bool has_word(const char *list, const char *name);

// The first blank-separated word of a text ("" when none).
std::string first_word(const char *text);

// Selects `dir` (NULL or empty: $VYRDIR; both unset: keeps the current one)
// as the current repository; a failure ends the program through vyr_err.
void select_dir_or_exit(const char *dir);

// The current repository path ("" when unknown).
std::string current_dir();

// "Message text" of a catalogue entry.
const char *res_msg(int set, int number, const char *text);   // clresource.cat
const char *util_msg(int set, int number, const char *text);  // utilities.cat

// "FATAL ERROR: Ran out of memory!\n" and exit 1.
[[noreturn]] void out_of_memory();

}  // namespace cfgbase::lookups

#endif
