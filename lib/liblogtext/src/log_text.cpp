// Escaping of outside text in log lines.
#include "log_text.h"

#include <cstdio>
#include <cstring>

namespace logtext {

namespace {

// One conversion's text at most (a longer %s is cut, as the lines are).
constexpr std::size_t kPieceSize = 1024;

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

// Conversions are handed to snprintf one at a time with their flags,
// width, precision and length.
std::string format_escaped(const char *format, va_list ap) {
    std::string out;
    char piece[kPieceSize];
    for (const char *p = format; *p != '\0';) {
        if (*p != '%') {
            const char *q = std::strchr(p, '%');
            std::size_t n = q != nullptr ? static_cast<std::size_t>(q - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        const char *start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string spec = "%";
        int star[2] = {0, 0};
        int stars = 0;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) spec += *p++;
        if (*p == '*') {
            star[stars++] = va_arg(ap, int);
            spec += '*';
            ++p;
        }
        while (*p >= '0' && *p <= '9') spec += *p++;
        if (*p == '.') {
            spec += *p++;
            if (*p == '*') {
                star[stars++] = va_arg(ap, int);
                spec += '*';
                ++p;
            }
            while (*p >= '0' && *p <= '9') spec += *p++;
        }
        std::string length;
        while (*p != '\0' && std::strchr("hlLqjzt", *p) != nullptr) length += *p++;
        const char conv = *p;
        if (conv == '\0') {
            out.append(start);
            break;
        }
        ++p;
        spec += length;
        spec += conv;
        auto fmt = [&](auto value) {
            if (stars == 2)
                std::snprintf(piece, sizeof piece, spec.c_str(), star[0], star[1], value);
            else if (stars == 1)
                std::snprintf(piece, sizeof piece, spec.c_str(), star[0], value);
            else
                std::snprintf(piece, sizeof piece, spec.c_str(), value);
        };
        piece[0] = '\0';
        switch (conv) {
        case 's': {
            const char *text = va_arg(ap, const char *);
            fmt(text != nullptr ? text : "(null)");
            append_escaped(out, piece, std::strlen(piece));
            continue;
        }
        case 'c': {
            // A NUL character is a character too: escaped, not an end.
            const int c = va_arg(ap, int);
            char one = static_cast<char>(c);
            append_escaped(out, &one, 1);
            continue;
        }
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            if (length == "l")
                fmt(va_arg(ap, long));
            else if (length == "ll" || length == "q" || length == "j")
                fmt(va_arg(ap, long long));
            else if (length == "z" || length == "t")
                fmt(va_arg(ap, std::size_t));
            else
                fmt(va_arg(ap, int));
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
            if (length == "L")
                fmt(va_arg(ap, long double));
            else
                fmt(va_arg(ap, double));
            break;
        case 'p':
            fmt(va_arg(ap, void *));
            break;
        default:
            // Nothing else is used; shown as written, its argument left alone.
            out.append(start, static_cast<std::size_t>(p - start));
            continue;
        }
        out += piece;
    }
    return out;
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
