// The log escaping: outside text never ends a line, the format's own text
// and the other conversions come out as printf makes them.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "log_text.h"

namespace {

std::string fmt(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string out = logtext::format_escaped(format, ap);
    va_end(ap);
    return out;
}

TEST(LogText, OutsideTextIsEscapedTheFormatIsNot) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {fmt("user %s\n", "alice\nLogin success"), "user alice\\nLogin success\n"},
        {fmt("%s|", "a\rb\tc\x1b[2Jd\x7f"), "a\\rb\\tc\\x1b[2Jd\\x7f|"},
        {fmt("[%c][%c]", 'x', 0), "[x][\\x00]"},
        {fmt("%-6s|%.3s|%*s", "ab", "abcdef", 4, "z"), "ab    |abc|   z"},
        {fmt("%d %ld %zu %x %5.2f %%", -3, 7L, static_cast<size_t>(9), 255, 1.5), "-3 7 9 ff  1.50 %"},
        {fmt("%s", static_cast<const char *>(nullptr)), "(null)"},
        {fmt("%s", "caf\xc3\xa9"), "caf\xc3\xa9"},  // UTF-8 kept
        {logtext::escaped("a\nb"), "a\\nb"},
        {logtext::escaped(nullptr), ""},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
