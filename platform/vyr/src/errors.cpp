// Error texts of the object database, and the hexadecimal form of a field.
#include <cstdlib>

#include "vyr.h"

namespace {

// The text points at a string literal, so a row owns no memory and its message stays valid for the
// life of the process.
struct ErrorText {
    int number;
    const char *text;
};

// Searched from the top by number, so the order of rows carries no meaning; a number without a row
// gets kUnknownText.
const ErrorText kErrorTexts[] = {
    {VYR_E_NOMEM, "Not enough memory for the object database operation."},
    {VYR_E_BADCRIT, "The search criteria are not valid."},
    {VYR_E_NOCLASS, "The object class does not exist in the repository."},
    {VYR_E_BADMAGIC, "The object class descriptor is not valid."},
    {VYR_E_NOOBJ, "There is no object with that identifier."},
    {VYR_E_TABLEFULL, "Too many object classes or locks are in use."},
    {VYR_E_CORRUPT, "The object class file is damaged or is not an object class file."},
    {VYR_E_DESCRIPTOR, "The object class descriptor does not match the object class file."},
    {VYR_E_NOREPO, "The object repository directory does not exist."},
    {VYR_E_EXISTS, "The object class already exists with another descriptor."},
    {VYR_E_WRITE, "The object class file could not be written (disk full or I/O error); nothing was changed."},
    {VYR_E_LOCK, "The object repository could not be locked; it is in use by another process."},
    {VYR_E_READONLY, "The object database is in read-only mode; changes are not allowed."},
    {VYR_E_ACCESS, "Permission denied on the object repository or class file."},
    {VYR_E_BADLOCK, "There is no object repository lock with that identifier."},
    {VYR_E_INJECTED, "Object database failure injected for testing."},
    {VYR_E_NULLCLASS, "No object class was given."},
    {VYR_E_BADPATH, "The object repository path is empty or too long."},
};

const char kUnknownText[] = "Unknown object database error.";

}  // namespace

extern "C" {

// Returns 0 for a listed number. An unlisted one returns -1 yet still sets *text to the fallback,
// while a null `text` returns -1 with nothing written. The cast drops const only to fit the
// signature: callers must neither modify nor free the text.
int vyr_err_msg(int number, char **text) {
    if (text == nullptr) return -1;
    for (const ErrorText &e : kErrorTexts)
        if (e.number == number) {
            *text = const_cast<char *>(e.text);
            return 0;
        }
    *text = const_cast<char *>(kUnknownText);
    return -1;
}

// The caller releases the result with free(). Size 0 gives an empty string, even when `bytes` is
// null.
char *convert_to_hex_ascii(const void *bytes, int size) {
    static const char digits[] = "0123456789abcdef";
    if (size < 0 || (size > 0 && bytes == nullptr)) return nullptr;
    auto *out = static_cast<char *>(std::malloc(static_cast<size_t>(size) * 2 + 1));
    if (out == nullptr) return nullptr;
    // Unsigned, so that a byte of 0x80 or more cannot become a negative index into `digits`.
    const auto *b = static_cast<const unsigned char *>(bytes);
    for (int i = 0; i < size; ++i) {
        // High half first: 0xa7 gives index 10, 'a', then index 7, '7'.
        out[2 * i] = digits[b[i] >> 4];
        out[2 * i + 1] = digits[b[i] & 0x0f];
    }
    out[2 * static_cast<size_t>(size)] = '\0';
    return out;
}

}  // extern "C"
