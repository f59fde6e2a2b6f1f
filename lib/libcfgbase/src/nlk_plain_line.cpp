// The daemon's "plain line" rule for remote command lines.
#include "nlk_plain_line.h"

#include <cstring>

// Accepts a line only if it starts with a slash and holds nothing but ASCII letters, digits and
// the listed characters; null, quotes, semicolons and pipes give 0.
extern "C" int nlk_plain_line(const char *line) {
    if (line == nullptr || line[0] != '/') return 0;
    for (const char *p = line; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::strchr(" /-_.,:=+@%", c) != nullptr;
        if (!ok) return 0;
    }
    return 1;
}
