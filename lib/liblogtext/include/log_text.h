// Log lines that carry outside text: every program that writes a value it
// did not make itself (a command line, a user or node name, a path, a CGI
// variable) into a log escapes it with these, so that the value cannot end
// the line and start a forged one.  Pure functions; thread-safe.
#ifndef LOG_TEXT_H
#define LOG_TEXT_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace logtext {

// Appends len bytes of text to out with every control character written as
// an escape: "\n", "\r", "\t", else "\xHH" per byte.  Control characters
// are the bytes below 0x20 and 0x7f, the C1 controls U+0080 to U+009F in
// UTF-8 (0xc2 0x80 to 0xc2 0x9f), and the bytes 0x80 to 0x9f outside a
// well-formed UTF-8 sequence.  Other bytes, other UTF-8 included, are kept,
// and so are the control characters in `kept` (such as "\n\t" for a text
// whose line ends are its own).
void append_escaped(std::string &out, const char *text, std::size_t len, const char *kept = "");

// text (NULL: empty) with its control characters escaped as above.
std::string escaped(const char *text);

// True when len bytes of text hold a control character of the set above
// (none kept): what a check of a value that must not hold one uses, so
// that the check and the escaping agree.
bool has_control(const char *text, std::size_t len);
inline bool has_control(const std::string &text) { return has_control(text.data(), text.size()); }

// Formats like vsnprintf, but the texts of %s and %c conversions have their
// control characters escaped; the format's own text (its line ends
// included) stays as it is.  A NUL given to %c is escaped too.  Supports
// the flags, width, precision (also '*') and length modifiers of the usual
// conversions, and arguments named by position ("%2$s", "%1$*2$d") as
// catalogue texts have them.  Nothing is cut: a caller whose lines have a bound (a log
// line) cuts the result.
std::string format_escaped(const char *format, va_list ap);
// The same with the characters of `kept` left as they are in the values
// (a program's own table of names put in as one value keeps its line ends).
std::string format_escaped_keeping(const char *format, va_list ap, const char *kept);

// format_escaped written to a stream: how a stored or peer value reaches a
// screen (clcmd::printf_shown and the messages of the libraries below it).
void print_escaped(std::FILE *stream, const char *format, va_list ap);
void fprint_escaped(std::FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- Values on a screen --------------------------------------------------
// A listing or a message shows a value the way a log line does, but for the
// tab: a tab moves a terminal only along its line, so it can neither clear
// the screen nor start a line of its own, and a value read back from a
// listing (a stanza, a colon record) must be the stored value.  Every screen
// of every program escapes through these.
inline constexpr const char *kScreenKept = "\t";
// text (NULL: empty) as a screen shows it.
std::string shown(const char *text);
// format_escaped with the tab kept in the values.
std::string format_shown(const char *format, va_list ap);
void print_shown(std::FILE *stream, const char *format, va_list ap);
void fprint_shown(std::FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace logtext

#endif
