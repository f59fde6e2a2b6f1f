// Fixed-width text fields of the database's records (orvex_classes.h and
// the other classes' structures): a field holds its text up to a NUL, or up
// to its full width when it has none.  Header only; any thread.
#ifndef CL_FIELD_H
#define CL_FIELD_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace clfield {

// The field's text, up to its NUL or its width; it views the field.
template <std::size_t N>
std::string_view text(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

// The field's text as a string of its own.
template <std::size_t N>
std::string text_of(const char (&field)[N]) {
    return std::string(text(field));
}

// Truncating form: the first N - 1 bytes of value at most, then NULs to the
// end of the field, so that no earlier text shows behind a shorter one.
template <std::size_t N>
void put(char (&field)[N], std::string_view value) {
    std::size_t n = value.size() < N - 1 ? value.size() : N - 1;
    std::memcpy(field, value.data(), n);
    std::memset(field + n, 0, N - n);
}

// The same for a C string; NULL stands for the empty text.
template <std::size_t N>
void put(char (&field)[N], const char *value) {
    put(field, std::string_view(value != nullptr ? value : ""));
}

// Refusing form: stores value only when it fits whole with its NUL; false
// (the field unchanged) when it does not.
template <std::size_t N>
bool put_whole(char (&field)[N], std::string_view value) {
    if (value.size() >= N) return false;
    put(field, value);
    return true;
}

}  // namespace clfield

#endif
