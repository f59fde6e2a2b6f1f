// Objects as stanzas, in the form vyradd reads back.
#include "stanza.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace stanza {

namespace {

// Escapes the two characters the parser treats specially inside quotes; line ends go out as they
// are, since a quoted value may span lines.
void put_quoted(std::string &out, const char *s, std::size_t n) {
    out += '"';
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] == '\\' || s[i] == '"') out += '\\';
        out += s[i];
    }
    out += '"';
}

template <typename T>
void put_number(std::string &out, const unsigned char *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    // Room enough: a 64-bit unsigned number has at most 20 digits and a double's shortest form at
    // most 24 characters.
    char buf[64];
    // to_chars gives the shortest text that reads back as the same value,
    // for doubles too.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

bool put_hex(std::string &out, const unsigned char *p, int size) {
    char *hex = convert_to_hex_ascii(p, size);
    if (hex == nullptr) return false;
    out += '"';
    out += hex;
    out += '"';
    std::free(hex);
    return true;
}

}  // namespace

bool print(const Class &cls, const void *obj, std::string &out) {
    const auto *b = static_cast<const unsigned char *>(obj);
    // The blank line in front separates the stanza from whatever `out` already holds.
    out += '\n';
    out += cls.classname;
    out += ":\n";
    for (int i = 0; i < cls.nelem; ++i) {
        const ClassElem &e = cls.elem[i];
        const unsigned char *p = b + e.offset;
        out += '\t';
        out += e.elemname;
        out += " = ";
        switch (e.type) {
        case VYR_CHAR:
        case VYR_LONGCHAR:
        case VYR_LINK:
        case VYR_METHOD: {
            const char *s = reinterpret_cast<const char *>(p);
            // strnlen stops at the element's width, so a text without a NUL does not run into the
            // next element.
            put_quoted(out, s, strnlen(s, static_cast<std::size_t>(e.size)));
            break;
        }
        case VYR_VCHAR: {
            const char *s;
            // The slot holds a pointer, not text; a null one prints as "", which reads back as an
            // empty string.
            std::memcpy(&s, p, sizeof s);
            put_quoted(out, s ? s : "", s ? std::strlen(s) : 0);
            break;
        }
        case VYR_SHORT:
            put_number<int16_t>(out, p);
            break;
        case VYR_LONG:
            put_number<int32_t>(out, p);
            break;
        case VYR_ULONGLONG:
            put_number<uint64_t>(out, p);
            break;
        case VYR_DOUBLE:
            put_number<double>(out, p);
            break;
        default:  // VYR_BINARY; descriptor_ok admits no other type
            // On failure `out` keeps the unfinished stanza, so the caller must discard it.
            if (!put_hex(out, p, e.size)) return false;
            break;
        }
        out += '\n';
    }
    return true;
}

}  // namespace stanza
