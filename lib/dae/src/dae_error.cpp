// Recording why a call of the library failed, for the caller.
#include <cstdio>
#include <cstring>

#include "dae_internal.h"

namespace {

// The caller's record; NULL: nothing is recorded.
dae_error_detail *saved_error_detail = nullptr;

// Copies text into a field, cut to the field less one, always NUL-terminated.
template <size_t N>
void put(char (&field)[N], const char *text) {
    std::snprintf(field, N, "%s", text ? text : "");
}

const char *base_name(const char *file) {
    const char *slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

}  // namespace

void dae_detail_init__INTERNAL__(dae_error_detail *detail, const char *routine) {
    saved_error_detail = detail;
    if (!detail) return;
    std::memset(detail, 0, sizeof *detail);
    put(detail->dae_routine, routine);
}

void dae_detail_error__INTERNAL__(const char *message, const char *file, const char *version,
                                  long line) {
    if (!saved_error_detail) return;
    put(saved_error_detail->dae_error_string, message);
    put(saved_error_detail->dae_filename, base_name(file));
    put(saved_error_detail->dae_fileversion, version);
    saved_error_detail->dae_fileline = line;
}

void dae_detail_errno__INTERNAL__(const char *call, int err, const char *file,
                                  const char *version, long line) {
    if (!saved_error_detail) return;
    char text[sizeof saved_error_detail->dae_error_string];
    std::snprintf(text, sizeof text, "%s failed: %s", call, std::strerror(err));
    dae_detail_error__INTERNAL__(text, file, version, line);
}

int dae_detail_is_set__INTERNAL__(void) {
    return saved_error_detail && saved_error_detail->dae_fileline > 0;
}
