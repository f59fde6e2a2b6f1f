// Escaping of outside text in log lines.
#include "log_text.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace logtext {

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (a lead byte of
// 0xc2 to 0xf4 with its continuation bytes, no overlong form, surrogate or
// code point above U+10FFFF), or 0.
std::size_t utf8_length(const unsigned char *text, std::size_t i, std::size_t len) {
    const unsigned char c = text[i];
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else {
        return 0;
    }
    if (len - i < n) return 0;
    if (text[i + 1] < lo || text[i + 1] > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((text[i + k] & 0xc0) != 0x80) return 0;
    return n;
}

void append_hex(std::string &out, unsigned char c) {
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 0xf];
}

}  // namespace

void append_escaped(std::string &out, const char *text, std::size_t len, const char *kept) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t i = 0; i < len; ++i) {
        const unsigned char c = bytes[i];
        if ((c >= 0x20 && c < 0x7f) || (c != 0 && kept != nullptr && std::strchr(kept, c) != nullptr)) {
            out += static_cast<char>(c);
            continue;
        }
        if (c >= 0x80) {
            // Well-formed UTF-8 is kept, but for the C1 controls U+0080 to
            // U+009F (0xc2 0x80 to 0xc2 0x9f), which a terminal obeys like
            // the bytes 0x80 to 0x9f of an 8-bit character set: those bytes
            // outside a sequence are escaped too.  Other stray bytes are
            // printable in such a set and stay.
            const std::size_t n = utf8_length(bytes, i, len);
            if (n == 2 && c == 0xc2 && bytes[i + 1] <= 0x9f) {
                append_hex(out, c);
                append_hex(out, bytes[i + 1]);
                ++i;
            } else if (n > 0) {
                out.append(text + i, n);
                i += n - 1;
            } else if (c <= 0x9f) {
                append_hex(out, c);
            } else {
                out += static_cast<char>(c);
            }
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: append_hex(out, c);
        }
    }
}

namespace {

// One conversion of a format: its snprintf text without the argument
// positions ("%-*.3s", "%ld"), what it takes and which arguments.
struct Conversion {
    std::string spec;
    std::string length;
    char conv = 0;
    int arg = -1;             // its value's argument (0-based), -1: none (%%)
    int star[2] = {-1, -1};   // the arguments of '*' width and precision
    int stars = 0;
};

// The type an argument is read as.
enum class Kind { kNone, kInt, kLong, kLongLong, kSize, kDouble, kLongDouble, kPointer, kText };

Kind kind_of(const Conversion &c) {
    switch (c.conv) {
    case 's': return Kind::kText;
    case 'c': return Kind::kInt;
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        if (c.length == "l") return Kind::kLong;
        if (c.length == "ll" || c.length == "q" || c.length == "j") return Kind::kLongLong;
        if (c.length == "z" || c.length == "t") return Kind::kSize;
        return Kind::kInt;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        return c.length == "L" ? Kind::kLongDouble : Kind::kDouble;
    case 'p': return Kind::kPointer;
    default: return Kind::kNone;
    }
}

struct Arg {
    Kind kind = Kind::kNone;
    long long i = 0;
    std::size_t z = 0;
    long double ld = 0;
    double d = 0;
    const void *ptr = nullptr;
};

// "n$" at p: n (1-based) and p moved past it; else 0 and p unchanged.
int position(const char *&p) {
    const char *q = p;
    int n = 0;
    while (*q >= '0' && *q <= '9' && n < 10000) n = n * 10 + (*q++ - '0');
    if (q == p || *q != '$' || n == 0) return 0;
    p = q + 1;
    return n;
}

// snprintf of one conversion into a string of the length it asks for.
template <typename T>
std::string format_one(const Conversion &c, const int *star, T value) {
    auto call = [&](char *buf, std::size_t size) {
        if (c.stars == 2) return std::snprintf(buf, size, c.spec.c_str(), star[0], star[1], value);
        if (c.stars == 1) return std::snprintf(buf, size, c.spec.c_str(), star[0], value);
        return std::snprintf(buf, size, c.spec.c_str(), value);
    };
    std::string piece;
    const int n = call(nullptr, 0);
    if (n > 0) {
        piece.resize(static_cast<std::size_t>(n));
        call(piece.data(), piece.size() + 1);
    }
    return piece;
}

}  // namespace

// The format is read once for its conversions and the types of their
// arguments (in order, or by "%n$" position as catalogue texts have them),
// the arguments are taken, then each conversion is handed to snprintf
// with its flags, width, precision and length, into a string of the
// length snprintf asks for: a value is never cut here (a log that bounds
// its lines cuts the whole line itself).
namespace {

std::string format_keeping(const char *format, va_list ap, const char *kept) {
    std::vector<std::pair<std::string, Conversion>> parts;  // literal text, then a conversion
    std::vector<Kind> kinds;
    int next = 0;  // the next argument of a conversion without a position
    auto take = [&](int arg, Kind kind) {
        if (arg >= static_cast<int>(kinds.size())) kinds.resize(static_cast<std::size_t>(arg) + 1, Kind::kNone);
        kinds[static_cast<std::size_t>(arg)] = kind;
        return arg;
    };
    std::string literal;
    for (const char *p = format; *p != '\0';) {
        if (*p != '%') {
            literal += *p++;
            continue;
        }
        const char *start = p++;
        if (*p == '%') {
            literal += '%';
            ++p;
            continue;
        }
        Conversion c;
        c.spec = "%";
        const int pos = position(p);
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) c.spec += *p++;
        if (*p == '*') {
            ++p;
            const int star_pos = position(p);
            c.star[c.stars++] = take(star_pos > 0 ? star_pos - 1 : next++, Kind::kInt);
            c.spec += '*';
        }
        while (*p >= '0' && *p <= '9') c.spec += *p++;
        if (*p == '.') {
            c.spec += *p++;
            if (*p == '*') {
                ++p;
                const int star_pos = position(p);
                c.star[c.stars++] = take(star_pos > 0 ? star_pos - 1 : next++, Kind::kInt);
                c.spec += '*';
            }
            while (*p >= '0' && *p <= '9') c.spec += *p++;
        }
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) c.length += *p++;
        c.conv = *p;
        if (c.conv == '\0') {
            literal.append(start);
            break;
        }
        ++p;
        c.spec += c.length;
        c.spec += c.conv;
        const Kind kind = kind_of(c);
        if (kind == Kind::kNone) {
            // Nothing else is used; shown as written, no argument taken.
            literal.append(start, static_cast<std::size_t>(p - start));
            continue;
        }
        c.arg = take(pos > 0 ? pos - 1 : next++, kind);
        parts.emplace_back(std::move(literal), std::move(c));
        literal.clear();
    }

    // The arguments in their order; a position no conversion names is
    // taken as an int (as good a guess as any: such formats are wrong).
    std::vector<Arg> args(kinds.size());
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        Arg &a = args[k];
        a.kind = kinds[k];
        switch (a.kind) {
        case Kind::kNone:
        case Kind::kInt: a.i = va_arg(ap, int); break;
        case Kind::kLong: a.i = va_arg(ap, long); break;
        case Kind::kLongLong: a.i = va_arg(ap, long long); break;
        case Kind::kSize: a.z = va_arg(ap, std::size_t); break;
        case Kind::kDouble: a.d = va_arg(ap, double); break;
        case Kind::kLongDouble: a.ld = va_arg(ap, long double); break;
        case Kind::kPointer: a.ptr = va_arg(ap, void *); break;
        case Kind::kText: a.ptr = va_arg(ap, const char *); break;
        }
    }

    std::string out;
    for (const auto &[text, c] : parts) {
        out += text;
        const int star[2] = {c.star[0] >= 0 ? static_cast<int>(args[static_cast<std::size_t>(c.star[0])].i) : 0,
                             c.star[1] >= 0 ? static_cast<int>(args[static_cast<std::size_t>(c.star[1])].i) : 0};
        const Arg &a = args[static_cast<std::size_t>(c.arg)];
        switch (kind_of(c)) {
        case Kind::kText: {
            const char *value = static_cast<const char *>(a.ptr);
            const std::string piece = format_one(c, star, value != nullptr ? value : "(null)");
            append_escaped(out, piece.data(), piece.size(), kept);
            break;
        }
        case Kind::kInt:
            if (c.conv == 'c') {
                // A NUL character is a character too: escaped, not an end.
                const char one = static_cast<char>(a.i);
                append_escaped(out, &one, 1, kept);
            } else {
                out += format_one(c, star, static_cast<int>(a.i));
            }
            break;
        case Kind::kLong: out += format_one(c, star, static_cast<long>(a.i)); break;
        case Kind::kLongLong: out += format_one(c, star, a.i); break;
        case Kind::kSize: out += format_one(c, star, a.z); break;
        case Kind::kDouble: out += format_one(c, star, a.d); break;
        case Kind::kLongDouble: out += format_one(c, star, a.ld); break;
        case Kind::kPointer: out += format_one(c, star, a.ptr); break;
        case Kind::kNone: break;
        }
    }
    out += literal;
    return out;
}

}  // namespace

std::string format_escaped(const char *format, va_list ap) { return format_keeping(format, ap, ""); }

std::string format_escaped_keeping(const char *format, va_list ap, const char *kept) {
    return format_keeping(format, ap, kept != nullptr ? kept : "");
}

std::string format_shown(const char *format, va_list ap) { return format_keeping(format, ap, kScreenKept); }

void print_shown(std::FILE *stream, const char *format, va_list ap) {
    const std::string text = format_shown(format, ap);
    std::fwrite(text.data(), 1, text.size(), stream);
}

void fprint_shown(std::FILE *stream, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    print_shown(stream, format, ap);
    va_end(ap);
}

std::string shown(const char *text) {
    std::string out;
    if (text != nullptr) append_escaped(out, text, std::strlen(text), kScreenKept);
    return out;
}

void print_escaped(std::FILE *stream, const char *format, va_list ap) {
    const std::string text = format_escaped(format, ap);
    std::fwrite(text.data(), 1, text.size(), stream);
}

void fprint_escaped(std::FILE *stream, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    print_escaped(stream, format, ap);
    va_end(ap);
}

bool has_control(const char *text, std::size_t len) {
    // Escaping changes a text exactly when it holds one: a byte of the
    // set becomes "\\" plus letters, and nothing else changes.
    std::string out;
    append_escaped(out, text, len);
    return out.size() != len;
}

std::string escaped(const char *text) {
    std::string out;
    if (text != nullptr) append_escaped(out, text, std::strlen(text));
    return out;
}

}  // namespace logtext
