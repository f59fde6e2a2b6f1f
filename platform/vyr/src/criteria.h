// Criteria of the object database: "element op value" terms joined by
// and/AND and or/OR, parsed into an SQL condition whose values are bound
// parameters.  The grammar is in vyr.h at vyr_get_list.
#ifndef VYR_CRITERIA_H
#define VYR_CRITERIA_H

#include <cstdint>
#include <string>
#include <vector>

#include "descriptor.h"

namespace vyr {

// Most terms in one criterion; keeps SQLite's expression depth in bounds.
constexpr int kMaxCritTerms = 256;
// Longest criteria text.
constexpr size_t kMaxCritText = 64 * 1024;

struct CritParam {
    enum Kind { Int, Real, Text } kind = Text;
    int64_t i = 0;
    double d = 0;
    std::string s;
};

struct Criteria {
    // Condition over the element columns; empty selects every object.  It
    // holds only quoted element names, operators and `?` placeholders, never
    // text from the criterion.
    std::string where;
    std::vector<CritParam> params;  // bound in order to the placeholders
};

// Parses `text` (NULL or blank: every object) against the elements of `d`.
// Pure: no I/O and no state.  0, or VYR_E_BADCRIT with `error` (when not
// NULL) saying what is wrong and at which byte.
int parse_criteria(const char *text, const Descriptor &d, Criteria &out, std::string *error);

// An element name as an SQL identifier; the name must be an identifier.
std::string quote_ident(const std::string &name);

// Column value of a VYR_ULONGLONG above INT64_MAX: 20 digits, zero-padded,
// so that such texts sort in numeric order.
std::string u64_text(uint64_t v);

}  // namespace vyr

#endif
