// Message catalogue entry points: no catalogue is ever opened; the default
// text passed with every message is the message.
#include "cl_msgcat.h"

extern "C" {

nl_catd get_catd(const char *) { return nullptr; }

// Replaces the C library's catgets for the whole process.
char *catgets(nl_catd, int, int, const char *text) noexcept {
    return const_cast<char *>(text);
}

}  // extern "C"
