// A class with one element of every type the database knows, for the tests
// and the fuzz target of the stanza commands.
#ifndef VYR_COMMANDS_TESTS_ALL_TYPES_CLASS_H
#define VYR_COMMANDS_TESTS_ALL_TYPES_CLASS_H

#include <cstddef>
#include <cstdint>

#include "vyr.h"

namespace alltypes {

struct Object {
    int32_t _id;
    int32_t _reserved;
    int32_t _scratch;
    char text[16];
    char longtext[8];
    unsigned char bytes[4];
    int16_t small;
    int32_t number;
    char link[8];
    char method[8];
    char *vtext;
    double real;
    uint64_t big;
};
static_assert(offsetof(Object, text) == 12);
static_assert(offsetof(Object, longtext) == 28);
static_assert(offsetof(Object, bytes) == 36);
static_assert(offsetof(Object, small) == 40);
static_assert(offsetof(Object, number) == 44);
static_assert(offsetof(Object, link) == 48);
static_assert(offsetof(Object, method) == 56);
static_assert(offsetof(Object, vtext) == 64);
static_assert(offsetof(Object, real) == 72);
static_assert(offsetof(Object, big) == 80);
static_assert(sizeof(Object) == 88);

#define ALLTYPES_ELEM(name, type, width) \
    {const_cast<char *>(#name), type, offsetof(Object, name), width, nullptr, nullptr, 0, nullptr, -1, 0}

// The variable string's size is the longest text it takes, NUL included.
inline constexpr int kVtextWidth = 64;

inline ClassElem elems[] = {
    ALLTYPES_ELEM(text, VYR_CHAR, 16),    ALLTYPES_ELEM(longtext, VYR_LONGCHAR, 8),
    ALLTYPES_ELEM(bytes, VYR_BINARY, 4),  ALLTYPES_ELEM(small, VYR_SHORT, 2),
    ALLTYPES_ELEM(number, VYR_LONG, 4),   ALLTYPES_ELEM(link, VYR_LINK, 8),
    ALLTYPES_ELEM(method, VYR_METHOD, 8), ALLTYPES_ELEM(vtext, VYR_VCHAR, kVtextWidth),
    ALLTYPES_ELEM(real, VYR_DOUBLE, 8),   ALLTYPES_ELEM(big, VYR_ULONGLONG, 8),
};
#undef ALLTYPES_ELEM

// The class has a variable string, so its descriptor names the collection.
inline StringClxn clxn = {const_cast<char *>("vyrtest_alltypes.vc"), 0, nullptr, nullptr, 0, {0, 0}};

// A fresh descriptor of the class "vyrtest_alltypes".
inline Class make_class() {
    Class c{};
    c.begin_magic = VYR_BEGIN_MAGIC;
    c.classname = const_cast<char *>("vyrtest_alltypes");
    c.structsize = sizeof(Object);
    c.nelem = sizeof elems / sizeof elems[0];
    c.elem = elems;
    c.clxnp = &clxn;
    c.end_magic = VYR_END_MAGIC;
    return c;
}

}  // namespace alltypes

#endif
