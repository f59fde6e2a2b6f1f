// The process-wide string functions (see cl_strfuncs.h).
//
// This file is compiled with -fno-builtin and without loop-pattern
// distribution, and it includes no C library string header: the compiler
// must neither see the C library's nonnull declarations (it would drop the
// NULL checks below) nor turn code here back into calls of the very
// functions being defined (infinite recursion).  The bulk work goes to C
// library functions that are not replaced (memcpy, memchr, strnlen,
// rawmemchr), which keeps long strings fast.
#include <stddef.h>
#include <stdlib.h>

extern "C" {
void *memcpy(void *dest, const void *src, size_t n) noexcept;
void *memchr(const void *s, int c, size_t n) noexcept;
void *rawmemchr(const void *s, int c) noexcept;
size_t strnlen(const char *s, size_t maxlen) noexcept;

int strcmp(const char *p1, const char *p2) noexcept;
char *strcpy(char *dest, const char *source) noexcept;
char *strncpy(char *dest, const char *source, size_t n) noexcept;
char *strcat(char *dest, const char *source) noexcept;
size_t strlen(const char *s) noexcept;
char *strdup(const char *s) noexcept;
char *mbspbrk(const char *string, const char *delims);
char *mbschr(const char *string, wchar_t delim);
void copyname(char *t, const char *s);
}

namespace {

inline size_t length(const char *s) {
    return static_cast<size_t>(static_cast<const char *>(rawmemchr(s, 0)) - s);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int strcmp(const char *p1, const char *p2) noexcept {
    if (p1 == nullptr || p2 == nullptr) return (p1 == p2) ? 0 : -1;
    auto a = reinterpret_cast<const unsigned char *>(p1);
    auto b = reinterpret_cast<const unsigned char *>(p2);
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int>(*a) - static_cast<int>(*b);
}

__attribute__((visibility("default"))) char *strcpy(char *dest, const char *source) noexcept {
    if (dest == nullptr || source == nullptr) return dest;
    memcpy(dest, source, length(source) + 1);
    return dest;
}

// Writes at most n + 1 bytes: the copied bytes and one NUL, never padding.
__attribute__((visibility("default"))) char *strncpy(char *dest, const char *source,
                                                     size_t n) noexcept {
    if (dest == nullptr || source == nullptr) return dest;
    size_t len = strnlen(source, n);
    memcpy(dest, source, len);
    dest[len] = '\0';
    return dest;
}

__attribute__((visibility("default"))) char *strcat(char *dest, const char *source) noexcept {
    if (dest == nullptr || source == nullptr) return dest;
    memcpy(dest + length(dest), source, length(source) + 1);
    return dest;
}

__attribute__((visibility("default"))) size_t strlen(const char *s) noexcept {
    return s == nullptr ? 0 : length(s);
}

__attribute__((visibility("default"))) char *strdup(const char *s) noexcept {
    if (s == nullptr) return nullptr;
    size_t size = length(s) + 1;
    auto copy = static_cast<char *>(malloc(size));
    if (copy != nullptr) memcpy(copy, s, size);
    return copy;
}

char *mbspbrk(const char *string, const char *delims) {
    if (string == nullptr || delims == nullptr || *delims == '\0') return nullptr;
    size_t ndelims = length(delims);
    for (const char *p = string; *p != '\0'; ++p)
        if (memchr(delims, static_cast<unsigned char>(*p), ndelims) != nullptr)
            return const_cast<char *>(p);
    return nullptr;
}

char *mbschr(const char *string, wchar_t delim) {
    if (string == nullptr || delim == 0) return nullptr;
    for (const char *p = string; *p != '\0'; ++p)
        if (static_cast<wchar_t>(static_cast<unsigned char>(*p)) == delim)
            return const_cast<char *>(p);
    return nullptr;
}

void copyname(char *t, const char *s) {
    if (t == nullptr || s == nullptr) return;
    memcpy(t, s, length(s));
}

}  // extern "C"
