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
        // The C1 controls: U+0085 and U+009B as UTF-8, and the bytes 0x80
        // to 0x9f outside a sequence, are escaped byte by byte.
        {fmt("%s", "a\xc2\x85" "b\xc2\x9b" "2Jc\xc2\x80\xc2\x9f"), "a\\xc2\\x85b\\xc2\\x9b2Jc\\xc2\\x80\\xc2\\x9f"},
        {fmt("%s", "a\x85" "b\x9b" "2Jc\x80\x9f"), "a\\x85b\\x9b2Jc\\x80\\x9f"},
        {fmt("[%c]", 0x9b), "[\\x9b]"},
        // Other UTF-8 stays, a C1-looking continuation byte included (U+00A0,
        // U+2005, U+1F600, U+10FFFF); stray bytes from 0xa0 up stay.
        {fmt("%s", "\xc2\xa0\xe2\x80\x85\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"),
         "\xc2\xa0\xe2\x80\x85\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
        {fmt("%s", "\xe9t\xe9\xff"), "\xe9t\xe9\xff"},
        // Sequences that are not well formed are bytes: cut short, overlong,
        // a surrogate, above U+10FFFF; their 0x80 to 0x9f bytes are escaped.
        {fmt("%s|", "\xc2"), "\xc2|"},
        {fmt("%s", "\xe2\x80"), "\xe2\\x80"},
        {fmt("%s", "\xc1\x85\xe0\x82\x85"), "\xc1\\x85\xe0\\x82\\x85"},
        {fmt("%s", "\xed\xa0\x80"), "\xed\xa0\\x80"},
        {fmt("%s", "\xf4\x90\x80\x80"), "\xf4\\x90\\x80\\x80"},
        // Control characters a caller keeps as its own.
        {[] {
             std::string out;
             const char text[] = "a\nb\tc\rd\xc2\x85";
             logtext::append_escaped(out, text, sizeof text - 1, "\n\t");
             return out;
         }(),
         "a\nb\tc\\rd\\xc2\\x85"},
        {logtext::escaped("a\nb"), "a\\nb"},
        {logtext::escaped(nullptr), ""},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

// Values are formatted whole, however long (a stored event list, a member
// path), and catalogue texts that name their arguments by position take
// them so; no conversion is cut.
TEST(LogText, LongValuesWholeAndArgumentsByPosition) {
    const std::string long_text = std::string(5000, 'e') + "\x1b" + std::string(100, 'f');
    const std::string long_shown = std::string(5000, 'e') + "\\x1b" + std::string(100, 'f');
    struct Case {
        std::string got, want;
    } cases[] = {
        {fmt("Eventname = %s\n", long_text.c_str()), "Eventname = " + long_shown + "\n"},
        {fmt("%s:%s:%d", long_text.c_str(), "b", 4), long_shown + ":b:4"},
        {fmt("%-2000s|", "x"), "x" + std::string(1999, ' ') + "|"},
        {fmt("%.*s|%3000d", 1500, long_text.c_str(), 7), std::string(1500, 'e') + "|" + std::string(2999, ' ') + "7"},
        {fmt("%2$s and %1$s\n", "first\n", "second"), "second and first\\n\n"},
        {fmt("%1$ld: %2$s, %1$ld again", 12L, "label\x07"), "12: label\\x07, 12 again"},
        {fmt("%2$*1$s|", 4, "ab"), "  ab|"},
        {fmt("%n is not written %d", 3), "%n is not written 3"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

std::string screen(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string out = logtext::format_shown(format, ap);
    va_end(ap);
    return out;
}

// A screen escapes what a log line escapes but for the tab, which moves no
// terminal off its line: a value read back from a listing is the stored
// value.  The log keeps escaping it.
TEST(LogText, AScreenKeepsTheTabAndEscapesTheRest) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {screen("%s|", "a\tb\x1b[Jc\xc2\x9b" "d\x9b" "e\rf\ng\x7f\x01"),
         "a\tb\\x1b[Jc\\xc2\\x9bd\\x9be\\rf\\ng\\x7f\\x01|"},
        {screen("[%c][%c]", '\t', 0x1b), "[\t][\\x1b]"},
        {screen("%2$s\t%1$s\n", "x\ty", "\xc2\x85"), "\\xc2\\x85\tx\ty\n"},
        {logtext::shown("col1\tcol2\x1b[2J"), "col1\tcol2\\x1b[2J"},
        {logtext::shown(nullptr), ""},
        {fmt("%s", "a\tb"), "a\\tb"},
        {logtext::escaped("a\tb"), "a\\tb"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace

namespace {

// The check of values that must hold no control character takes the set
// that the escaping takes.
TEST(LogText, ControlCheckAgreesWithTheEscaping) {
    struct Case {
        std::string text;
        bool control;
    } cases[] = {
        {"pageops@localhost", false},
        {"5551234;778899", false},
        {"caf\xc3\xa9 \xc2\xa0\xe2\x80\x85", false},  // UTF-8, U+00A0 and U+2005 kept
        {"\xe9t\xe9\xff", false},                      // stray bytes from 0xa0 up
        {"", false},
        {"5551234\rATH;pager1", true},
        {"a\nb", true},
        {"a\tb", true},
        {"\x1b[2J", true},
        {"x\x7f", true},
        {std::string("a\0b", 3), true},
        {"ops\xc2\x85@x", true},  // U+0085
        {"ops\xc2\x9b" "2J@x", true},  // U+009B
        {"ops\x9b" "2J@x", true},      // the raw byte 0x9b
        {"\xe2\x80", true},            // a sequence cut short: 0x80 alone
    };
    for (const Case &c : cases) {
        EXPECT_EQ(logtext::has_control(c.text), c.control) << logtext::escaped(c.text.c_str());
    }
}

}  // namespace
