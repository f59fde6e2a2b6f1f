// Printing and comparing decoded objects; see gvyr_objects.h.
#include "gvyr_objects.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log_text.h"

namespace {

// A text field: at most `size` bytes, up to its first NUL (a field filled
// to its width has none).
struct Field {
    const char *p;
    size_t n;
};

Field text_at(const char *obj, const ClassElem &e) {
    const char *p = obj + e.offset;
    return {p, e.size > 0 ? strnlen(p, static_cast<size_t>(e.size)) : 0};
}

Field vchar_at(const char *obj, const ClassElem &e) {
    const char *p;
    std::memcpy(&p, obj + e.offset, sizeof p);
    return {p ? p : "", p ? std::strlen(p) : 0};
}

template <typename T>
T number_at(const char *obj, const ClassElem &e) {
    T v;
    std::memcpy(&v, obj + e.offset, sizeof v);
    return v;
}

bool is_text(int type) {
    return type == VYR_CHAR || type == VYR_LONGCHAR || type == VYR_LINK || type == VYR_METHOD;
}

// The values are another node's: their control characters are escaped as a
// screen shows them (log_text.h), so that none clears the screen or writes a
// line of its own; a tab stays, so that vyradd reads back the stored value.
void put_quoted(FILE *out, Field f, bool quote) {
    std::string text;
    if (quote) text += '"';
    logtext::append_escaped(text, f.p, f.n, logtext::kScreenKept);
    if (quote) text += '"';
    std::fwrite(text.data(), 1, text.size(), out);
}

// One value; false when memory ran out.
bool put_value(FILE *out, const char *obj, const ClassElem &e, bool quote) {
    switch (e.type) {
    case VYR_CHAR:
    case VYR_LONGCHAR:
    case VYR_LINK:
    case VYR_METHOD:
        put_quoted(out, text_at(obj, e), quote);
        return true;
    case VYR_BINARY: {
        char *hex = convert_to_hex_ascii(obj + e.offset, e.size);
        if (hex == nullptr) return false;
        put_quoted(out, {hex, std::strlen(hex)}, quote);
        std::free(hex);
        return true;
    }
    case VYR_SHORT:
        std::fprintf(out, "%hd", number_at<int16_t>(obj, e));
        return true;
    case VYR_LONG:
        std::fprintf(out, "%ld", static_cast<long>(number_at<int32_t>(obj, e)));
        return true;
    case VYR_VCHAR:
        put_quoted(out, vchar_at(obj, e), quote);
        return true;
    case VYR_DOUBLE:
        std::fprintf(out, "%g", number_at<double>(obj, e));
        return true;
    default:
        return true;
    }
}

bool skipped(const char *name, char *const *skip, int nskip) {
    for (int i = 0; i < nskip; ++i)
        if (name && skip[i] && std::strcmp(name, skip[i]) == 0) return true;
    return false;
}

bool same_text(Field a, Field b) { return a.n == b.n && std::memcmp(a.p, b.p, a.n) == 0; }

}  // namespace

extern "C" {

int gvyr_print_objects(FILE *out, const Class *cls, const char *list, int count, int colon) {
    if (colon) {
        std::fputc('#', out);
        for (int i = 0; i < cls->nelem; ++i) logtext::fprint_shown(out, "%s:", cls->elem[i].elemname);
        std::fputc('\n', out);
    }
    const size_t step = static_cast<size_t>(cls->structsize);
    int rc = 0;
    for (int k = 0; k < count && rc == 0; ++k) {
        const char *obj = list + static_cast<size_t>(k) * step;
        if (k > 0) std::fputc('\n', out);
        if (!colon) logtext::fprint_shown(out, "%s:\n", cls->classname);
        for (int i = 0; i < cls->nelem && rc == 0; ++i) {
            const ClassElem &e = cls->elem[i];
            if (!colon) logtext::fprint_shown(out, "\t%s = ", e.elemname);
            if (!put_value(out, obj, e, !colon)) rc = -1;
            std::fputs(colon ? ":" : "\n", out);
        }
    }
    if (colon) std::fputc('\n', out);
    return rc;
}

int gvyr_compare_objects(const Class *cls, const char *a, const char *b, char *const *skip, int nskip) {
    for (int i = 0; i < cls->nelem; ++i) {
        const ClassElem &e = cls->elem[i];
        if (skipped(e.elemname, skip, nskip)) continue;
        bool equal = true;
        if (is_text(e.type)) {
            equal = same_text(text_at(a, e), text_at(b, e));
        } else if (e.type == VYR_BINARY) {
            equal = std::memcmp(a + e.offset, b + e.offset, static_cast<size_t>(e.size)) == 0;
        } else if (e.type == VYR_SHORT) {
            equal = number_at<int16_t>(a, e) == number_at<int16_t>(b, e);
        } else if (e.type == VYR_LONG) {
            equal = number_at<int32_t>(a, e) == number_at<int32_t>(b, e);
        } else if (e.type == VYR_VCHAR) {
            equal = same_text(vchar_at(a, e), vchar_at(b, e));
        } else if (e.type == VYR_DOUBLE) {
            // By value; the same bits (a stored NaN) count as equal too.
            double x = number_at<double>(a, e), y = number_at<double>(b, e);
            equal = x == y || std::memcmp(a + e.offset, b + e.offset, sizeof x) == 0;
        }
        if (!equal) return 1;
    }
    return 0;
}

}  // extern "C"
