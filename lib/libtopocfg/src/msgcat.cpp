// Message catalogue entry points: no catalogue is ever opened; the default
// text passed with every message is the message.
#include "cl_msgcat.h"

#include "log_text.h"

extern "C" {

nl_catd get_catd(const char *) { return nullptr; }

// Replaces the C library's catgets for the whole process.
char *catgets(nl_catd, int, int, const char *text) noexcept {
    return const_cast<char *>(text);
}

}  // extern "C"

namespace clmsg {

std::string vformat(const Id &id, va_list ap) {
    const char *text = catgets(get_catd(id.catalogue), id.set, id.number, id.text);
    return text != nullptr ? logtext::format_shown(text, ap) : std::string();
}

std::string format(const char *catalogue, int set, int number, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    std::string out = vformat({catalogue, set, number, text}, ap);
    va_end(ap);
    return out;
}

void vprint(std::FILE *stream, const Id &id, va_list ap) {
    const std::string out = vformat(id, ap);
    std::fwrite(out.data(), 1, out.size(), stream);
}

void print(std::FILE *stream, const char *catalogue, int set, int number, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    vprint(stream, {catalogue, set, number, text}, ap);
    va_end(ap);
}

}  // namespace clmsg
