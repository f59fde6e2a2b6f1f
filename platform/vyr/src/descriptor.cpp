/*
 * Checks class layouts and converts them between the caller's Class records and the Descriptor
 * form. descriptor_of copies a record without judging it and marks one it cannot read with a
 * structsize of -1, so its result has to go through validate_layout before use. same_layout
 * compares a record with a descriptor directly, and OwnedClass goes the other way, building a
 * record from a descriptor.
 */
#include "descriptor.h"

#include <cctype>
#include <cstring>
#include <set>

namespace vyr {

bool is_identifier(const char *s) {
    // ASCII only, whatever the program's locale says about letters.
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (s == nullptr || !alpha(*s)) return false;
    for (size_t n = 0; s[n] != '\0'; ++n) {
        // The test runs only for a character that is present, so a name of exactly
        // VYR_MAX_CLASSNAME characters passes and one more fails.
        if (n >= VYR_MAX_CLASSNAME || !(alpha(s[n]) || digit(s[n]))) return false;
    }
    return true;
}

// Refusing '/' and a leading '.' keeps the name a single path component and rules out "." and
// "..".
bool is_class_name(const char *s) {
    if (s == nullptr || *s == '\0' || *s == '.') return false;
    size_t n = strnlen(s, VYR_MAX_CLASSNAME + 1);
    if (n > VYR_MAX_CLASSNAME) return false;
    return std::memchr(s, '/', n) == nullptr;
}

bool is_text_type(int32_t type) {
    switch (type) {
    case VYR_CHAR: case VYR_LONGCHAR: case VYR_BINARY: case VYR_LINK:
    case VYR_METHOD: case VYR_VCHAR:
        return true;
    default:
        return false;
    }
}

bool is_integer_type(int32_t type) {
    return type == VYR_SHORT || type == VYR_LONG || type == VYR_ULONGLONG;
}

// A VYR_VCHAR takes up one pointer in the object whatever its declared size; the other text types
// take the size they declare.
int32_t elem_width(int32_t type, int32_t size) {
    switch (type) {
    case VYR_SHORT: return 2;
    case VYR_LONG: return 4;
    case VYR_DOUBLE: case VYR_ULONGLONG: return 8;
    case VYR_VCHAR: return static_cast<int32_t>(sizeof(char *));
    default: return size;
    }
}

int check_class_header(const Class *cls) {
    if (cls == nullptr) return VYR_E_NULLCLASS;
    // The magic numbers come first because classname is worth following only in a record that
    // carries both.
    if (cls->begin_magic != VYR_BEGIN_MAGIC || cls->end_magic != VYR_END_MAGIC)
        return VYR_E_BADMAGIC;
    if (!is_class_name(cls->classname)) return VYR_E_BADMAGIC;
    return 0;
}

namespace {

bool known_type(int32_t t) {
    return is_text_type(t) || is_integer_type(t) || t == VYR_DOUBLE;
}

std::string lower(const std::string &s) {
    std::string r = s;
    // The cast matters because tolower is undefined for negative char values other than EOF.
    for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

}  // namespace

int validate_layout(const Descriptor &d) {
    if (!is_class_name(d.classname.c_str())) return VYR_E_BADMAGIC;
    // The lower bound also catches the -1 that descriptor_of leaves in a record it could not copy.
    if (d.structsize < kHeaderSize || d.structsize > kMaxStructSize) return VYR_E_BADMAGIC;
    if (d.elems.size() > VYR_MAX_ELEMS) return VYR_E_BADMAGIC;
    // Column names of SQLite are case-insensitive, so element names must be
    // unique regardless of case and must not meet the layer's own columns.
    std::set<std::string> seen = {"_id", "_rec"};
    for (const ElemDesc &e : d.elems) {
        if (!is_identifier(e.name.c_str())) return VYR_E_BADMAGIC;
        if (!seen.insert(lower(e.name)).second) return VYR_E_BADMAGIC;
        if (!known_type(e.type) || e.size < 1) return VYR_E_BADMAGIC;
        // Numeric elements must declare their exact width, so a VYR_LONG of size 8 fails; text
        // elements may have any size from 1 that fits the object.
        if (e.type != VYR_VCHAR && !is_text_type(e.type) && e.size != elem_width(e.type, e.size))
            return VYR_E_BADMAGIC;
        // Summed in 64 bits, since a large offset plus a large size would overflow int32_t. With a
        // structsize of 20, a VYR_LONG at offset 16 ends at 20 and passes; at 17 it fails.
        int64_t end = int64_t{e.offset} + elem_width(e.type, e.size);
        if (e.offset < kHeaderSize || end > d.structsize) return VYR_E_BADMAGIC;
    }
    return 0;
}

Descriptor descriptor_of(const Class &cls) {
    Descriptor d;
    d.classname = cls.classname ? cls.classname : "";
    d.structsize = cls.structsize;
    if (cls.nelem < 0 || cls.nelem > VYR_MAX_ELEMS || (cls.nelem > 0 && cls.elem == nullptr)) {
        d.structsize = -1;  // fails validate_layout
        return d;
    }
    d.elems.reserve(static_cast<size_t>(cls.nelem));
    for (int32_t i = 0; i < cls.nelem; ++i) {
        const ClassElem &e = cls.elem[i];
        ElemDesc ed;
        if (e.elemname == nullptr) {
            d.structsize = -1;
            return d;
        }
        // Keeps one byte more than the limit, so an overlong name stays too long and is refused by
        // validate_layout instead of passing in shortened form.
        ed.name = std::string(e.elemname, strnlen(e.elemname, VYR_MAX_CLASSNAME + 1));
        ed.type = e.type;
        ed.offset = e.offset;
        ed.size = e.size;
        d.elems.push_back(std::move(ed));
    }
    return d;
}

bool same_layout(const Class &cls, const Descriptor &d) {
    // The sign is tested before the cast, which would turn a negative count into a huge one.
    if (cls.structsize != d.structsize || cls.nelem < 0 ||
        static_cast<size_t>(cls.nelem) != d.elems.size())
        return false;
    for (size_t i = 0; i < d.elems.size(); ++i) {
        const ClassElem &e = cls.elem[i];
        const ElemDesc &s = d.elems[i];
        if (e.elemname == nullptr || s.name != e.elemname || s.type != e.type ||
            s.offset != e.offset || s.size != e.size)
            return false;
    }
    return true;
}

// The record points into this object's own strings and vectors, so it is valid only as long as the
// object lives.
OwnedClass::OwnedClass(const Descriptor &d) : classname_(d.classname) {
    names_.reserve(d.elems.size());
    elems_.reserve(d.elems.size());
    bool has_vchar = false;
    // All names are in place before the next loop takes pointers to them; growing names_ later
    // could move the strings and leave elemname dangling.
    for (const ElemDesc &e : d.elems) names_.push_back(e.name);
    for (size_t i = 0; i < d.elems.size(); ++i) {
        ClassElem ce{};
        ce.elemname = names_[i].data();
        ce.type = d.elems[i].type;
        ce.offset = d.elems[i].offset;
        ce.size = d.elems[i].size;
        ce.ordinal = -1;
        elems_.push_back(ce);
        has_vchar = has_vchar || ce.type == VYR_VCHAR;
    }
    cls_.begin_magic = VYR_BEGIN_MAGIC;
    cls_.classname = classname_.data();
    cls_.structsize = d.structsize;
    cls_.nelem = static_cast<int32_t>(elems_.size());
    cls_.elem = elems_.empty() ? nullptr : elems_.data();
    // Without a VYR_VCHAR element clxnp keeps the null it got from the value-initialised cls_.
    if (has_vchar) {
        clxnname_ = classname_ + ".vc";
        clxn_.clxnname = clxnname_.data();
        clxn_.fd = -1;
        cls_.clxnp = &clxn_;
    }
    cls_.fd = -1;
    cls_.end_magic = VYR_END_MAGIC;
}

}  // namespace vyr
