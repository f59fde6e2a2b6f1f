// Objects from stanzas: each value checked against its element's type and
// width, written at the element's offset.
#include "stanza.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace stanza {

namespace {

// descriptor_ok refuses an element offset below this, so build never writes into the header and
// its bytes stay zero.
constexpr int kHeaderSize = 12;  // _id, _reserved, _scratch

// Bytes an element of `type` occupies inside the object; 0 when the width is
// the descriptor's `size` (texts and binary), -1 for an unknown type.
int fixed_size(int32_t type) {
    switch (type) {
    case VYR_CHAR:
    case VYR_LONGCHAR:
    case VYR_BINARY:
    case VYR_LINK:
    case VYR_METHOD:
        return 0;
    case VYR_SHORT:
        return 2;
    case VYR_LONG:
        return 4;
    case VYR_VCHAR:
        return static_cast<int>(sizeof(char *));
    case VYR_DOUBLE:
    case VYR_ULONGLONG:
        return 8;
    default:
        return -1;
    }
}

// The whole of `s` as a number of type T; std::from_chars takes no blanks and
// no '+', and refuses out-of-range values.
template <typename T>
bool to_number(const std::string &s, T &v, bool &range) {
    // A leading number is not enough: for "5x" from_chars stops at the 'x', p differs from end and
    // the text is refused. `range` lets the caller tell 32768 for a 16-bit element (out of range)
    // from "abc" (not a number).
    const char *end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v);
    range = ec == std::errc::result_out_of_range;
    return !s.empty() && ec == std::errc() && p == end;
}

// -1 for anything that is no digit, which lets build test both halves of a pair before joining
// them.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

}  // namespace

bool descriptor_ok(const Class &cls, std::string *why) {
    auto bad = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    if (cls.classname == nullptr) return bad("class descriptor without a name");
    if (cls.structsize < kHeaderSize) return bad("class descriptor: object size too small");
    // Checked before the loop indexes elem, and before build sizes its `seen` table and casts
    // nelem to an unsigned type.
    if (cls.nelem < 0 || cls.nelem > VYR_MAX_ELEMS || (cls.nelem > 0 && cls.elem == nullptr))
        return bad("class descriptor: bad element count");
    for (int i = 0; i < cls.nelem; ++i) {
        const ClassElem &e = cls.elem[i];
        std::string name = e.elemname ? e.elemname : "";
        if (name.empty()) return bad("class descriptor: element without a name");
        int fixed = fixed_size(e.type);
        if (fixed < 0)
            return bad("element " + quoted(name) + " has unknown type " + std::to_string(e.type));
        // A variable string's `size` is its longest text, not its slot.
        int64_t width = fixed > 0 ? fixed : e.size;
        // A variable string may have a size below 1: build takes that as no limit on the text.
        if (fixed == 0 && width < 1)
            return bad("class descriptor: element " + quoted(name) + " has no width");
        // The sum is made in 64 bits, since a huge offset plus a huge width would overflow 32.
        // With an object of 88 bytes, an 8-byte number at offset 84 ends at 92 and is refused; at
        // 80 it just fits.
        if (e.offset < kHeaderSize || int64_t{e.offset} + width > cls.structsize)
            return bad("class descriptor: element " + quoted(name) + " lies outside the object");
    }
    return true;
}

// Stops at the first fault, leaving `out` partly filled, so use the record just when this returns
// true. Reusing a record frees the texts of its former object.
bool build(Class &cls, const Stanza &st, Record &out, Error &err) {
    out.cls = &cls;
    out.line = st.line;
    // The zero fill supplies the value of each element left out (0, an empty text, a null pointer
    // for a variable string) and also the NUL after each text copied in below.
    out.bytes.assign(static_cast<std::size_t>(cls.structsize), 0);
    out.texts.clear();
    std::vector<bool> seen(static_cast<std::size_t>(cls.nelem), false);

    for (const Elem &e : st.elems) {
        auto fail = [&err, &e](const std::string &text) {
            err.line = e.line;
            err.text = "element " + quoted(e.name) + ": " + text;
            return false;
        };
        // The search ends with i == nelem when the name is unknown; otherwise i indexes both the
        // descriptor and `seen`.
        int i = 0;
        while (i < cls.nelem && e.name != cls.elem[i].elemname) ++i;
        if (i == cls.nelem) {
            err.line = e.line;
            err.text = "class " + std::string(cls.classname) + " has no element " + quoted(e.name);
            return false;
        }
        if (seen[i]) return fail("given twice in one stanza");
        seen[i] = true;

        const ClassElem &d = cls.elem[i];
        unsigned char *p = out.bytes.data() + d.offset;
        const std::string &v = e.value;
        bool range = false;
        switch (d.type) {
        case VYR_CHAR:
        case VYR_LONGCHAR:
        case VYR_LINK:
        case VYR_METHOD:
            // One byte is kept for the NUL, so a width of 16 takes 15 characters. descriptor_ok
            // has made the size at least 1; at 0 the subtraction would wrap to a huge limit.
            if (v.size() > static_cast<std::size_t>(d.size) - 1)
                return fail("text longer than " + std::to_string(d.size - 1) + " characters");
            std::memcpy(p, v.data(), v.size());
            break;
        case VYR_BINARY: {
            // Fewer bytes than the width are accepted and the rest stay zero: "0aFf" in a 4-byte
            // element gives 0a ff 00 00.
            if (v.size() % 2 != 0 || v.size() / 2 > static_cast<std::size_t>(d.size))
                return fail("expected at most " + std::to_string(d.size) +
                            " bytes as pairs of hexadecimal digits");
            for (std::size_t k = 0; k < v.size(); k += 2) {
                int hi = hex_digit(v[k]), lo = hex_digit(v[k + 1]);
                if (hi < 0 || lo < 0) return fail(quoted(v) + " is not hexadecimal");
                p[k / 2] = static_cast<unsigned char>(hi << 4 | lo);
            }
            break;
        }
        case VYR_SHORT: {
            int16_t n = 0;
            if (!to_number(v, n, range))
                return fail(quoted(v) + (range ? " is out of range" : " is not a number"));
            // Copied bytewise because `p` points into a byte buffer at an offset the descriptor
            // gives, which need not be aligned for the type.
            std::memcpy(p, &n, sizeof n);
            break;
        }
        case VYR_LONG: {
            int32_t n = 0;
            if (!to_number(v, n, range))
                return fail(quoted(v) + (range ? " is out of range" : " is not a number"));
            std::memcpy(p, &n, sizeof n);
            break;
        }
        case VYR_ULONGLONG: {
            uint64_t n = 0;
            if (!to_number(v, n, range))
                return fail(quoted(v) + (range ? " is out of range" : " is not a number"));
            std::memcpy(p, &n, sizeof n);
            break;
        }
        case VYR_DOUBLE: {
            double n = 0;
            if (!to_number(v, n, range))
                return fail(quoted(v) + (range ? " is out of range" : " is not a number"));
            // "nan(...)" may carry a payload that no printed form keeps; store
            // the plain quiet NaN so that what vyrget prints reads back equal.
            if (std::isnan(n)) n = std::copysign(std::numeric_limits<double>::quiet_NaN(), n);
            std::memcpy(p, &n, sizeof n);
            break;
        }
        case VYR_VCHAR: {
            if (d.size > 0 && v.size() > static_cast<std::size_t>(d.size) - 1)
                return fail("text longer than " + std::to_string(d.size - 1) + " characters");
            // The string lives on the heap, so the pointer survives moves of
            // the record and of its `texts` vector.
            out.texts.push_back(std::make_unique<std::string>(v));
            const char *s = out.texts.back()->c_str();
            std::memcpy(p, &s, sizeof s);
            break;
        }
        default:
            return fail("unknown type " + std::to_string(d.type));
        }
    }
    return true;
}

}  // namespace stanza
