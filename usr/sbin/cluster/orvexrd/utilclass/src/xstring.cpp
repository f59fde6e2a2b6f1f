// The text class and the string utilities (xstring.h).
#include "xstring.h"

#include <sys/time.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "progerr.h"
#include "slist.h"

namespace {

// White space as isspace sees it in the POSIX locale.
bool is_white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The string functions are NULL-tolerant, but a sanitizer build puts its own
// versions in their place, which are not: no NULL is ever passed to them here.
size_t length_of(const char *p) { return p == nullptr ? 0 : std::strlen(p); }

// A new array holding a copy of p (p not NULL).
char *copy_of(const char *p) {
    char *s = new char[std::strlen(p) + 1];
    std::strcpy(s, p);
    return s;
}

}  // namespace

// A null str is a state of its own, distinct from an empty text; most functions here treat the two
// differently.
xstring::xstring() : str(nullptr) {}

xstring::xstring(const char *p) : str(nullptr) { init_str(p); }

// Joins the parts in order, skipping NULL ones. When no part holds a character the result is null,
// even if some parts were empty texts rather than NULL.
xstring::xstring(const char *p1, const char *p2, const char *p3, const char *p4, const char *p5,
                 const char *p6, const char *p7, const char *p8, const char *p9)
    : str(nullptr) {
    const char *parts[] = {p1, p2, p3, p4, p5, p6, p7, p8, p9};
    size_t total = 0;
    // Sizing everything first lets one allocation hold the result, so the strcat calls below
    // cannot overrun it.
    for (const char *p : parts) total += length_of(p);
    if (total == 0) return;
    str = new char[total + 1];
    str[0] = '\0';
    for (const char *p : parts)
        if (p != nullptr) std::strcat(str, p);
}

xstring::xstring(const xstring &x) : str(nullptr) { init_str(x.str); }

xstring::~xstring() { delete[] str; }

xstring &xstring::operator=(const xstring &x) { return operator=(x.str); }

xstring &xstring::operator=(const char *p) {
    // Copy first: p may be this text or point into it.
    char *fresh = p == nullptr ? nullptr : copy_of(p);
    // The old array goes only after the copy exists, so a failed allocation leaves the text as it
    // was.
    delete[] str;
    str = fresh;
    return *this;
}

xstring xstring::operator+(const xstring &x) const { return xstring(str, x.str); }

xstring xstring::operator+(const char *p) const { return xstring(str, p); }

// A null rhs changes nothing, while an empty one turns a null text into an empty one.
void xstring::operator+=(const xstring &rhs) {
    if (rhs.str == nullptr) return;
    // The joined text is built apart from both operands, so x += x still reads its own characters
    // before they are released.
    std::unique_ptr<char[]> buffer(new char[length_of(str) + std::strlen(rhs.str) + 1]);
    buffer[0] = '\0';
    if (str != nullptr) std::strcat(buffer.get(), str);
    std::strcat(buffer.get(), rhs.str);
    delete[] str;
    // Cleared before init_str allocates: if that throws, the destructor must not delete the old
    // array again.
    str = nullptr;
    init_str(buffer.get());
}

unsigned int xstring::length() const { return static_cast<unsigned int>(length_of(str)); }

int xstring::null_string() const { return str == nullptr ? 1 : 0; }

// The pointer still belongs to this object and goes stale once the text is assigned, appended to
// or destroyed. A null text gives NULL.
xstring::operator char const *() const { return str; }

// Reads over the existing characters without allocating. The present length is the size passed on,
// terminator included, so a text of 5 characters takes at most 4 from the line.
std::istream &xstring::getline(std::istream &in) {
    if (str == nullptr) {
        in.setstate(std::ios::failbit);
        return in;
    }
    return in.getline(str, static_cast<std::streamsize>(length()));
}

// Overwrites str without releasing it, so callers must have it null or already freed. NULL leaves
// it untouched.
void xstring::init_str(const char *p) {
    if (p != nullptr) str = copy_of(p);
}

std::istream &operator>>(std::istream &in, xstring &x) {
    constexpr std::size_t word_size = 1000;  // at most 999 characters and the NUL
    std::string word;
    if (!(in >> word)) return in;
    // An overlong word has already been taken from the stream, but x keeps its old value.
    if (word.size() >= word_size) {
        in.setstate(std::ios::failbit);
        return in;
    }
    x = word.c_str();
    return in;
}

std::ostream &operator<<(std::ostream &out, const xstring &x) {
    if (x.str != nullptr) out << x.str;
    return out;
}

// The comparison table: equality treats null as a value of its own; the
// orderings do not allow a null operand, except that <= and >= of two null
// texts hold.
int operator==(const xstring &a, const xstring &b) {
    // With a null on either side the pointers are equal only if both are null, so a null text
    // differs from an empty one.
    if (a.str == nullptr || b.str == nullptr) return a.str == b.str;
    return std::strcmp(a.str, b.str) == 0;
}

int operator!=(const xstring &a, const xstring &b) { return !(a == b); }

int operator<(const xstring &a, const xstring &b) {
    // utilclass_stop aborts, so strcmp is not reached with a null operand.
    if (a.str == nullptr || b.str == nullptr) utilclass_stop("xstring operator< with a null text");
    return std::strcmp(a.str, b.str) < 0;
}

int operator>(const xstring &a, const xstring &b) {
    if (a.str == nullptr || b.str == nullptr) utilclass_stop("xstring operator> with a null text");
    return std::strcmp(a.str, b.str) > 0;
}

int operator<=(const xstring &a, const xstring &b) {
    if (a.str == nullptr && b.str == nullptr) return 1;
    if (a.str == nullptr || b.str == nullptr) utilclass_stop("xstring operator<= with one null text");
    return std::strcmp(a.str, b.str) <= 0;
}

int operator>=(const xstring &a, const xstring &b) {
    if (a.str == nullptr && b.str == nullptr) return 1;
    if (a.str == nullptr || b.str == nullptr) utilclass_stop("xstring operator>= with one null text");
    return std::strcmp(a.str, b.str) >= 0;
}

int how_many(char c, const char *str) {
    // strchr would find the terminator for a NUL character, and the next search would then start
    // past the end.
    if (str == nullptr || c == '\0') return 0;
    int count = 0;
    for (const char *p = std::strchr(str, c); p != nullptr; p = std::strchr(p + 1, c)) ++count;
    return count;
}

// Index of the n-th c, counted from 0, or -1 if there are fewer. For example, the second 'a' of
// "banana" is at 3. An n of 0 gives 0 without searching.
int char_pos(int n, char c, const char *str) {
    if (n < 0) utilclass_stop("char_pos with a negative n");
    if (str == nullptr) utilclass_stop("char_pos of a NULL text");
    if (n == 0) return 0;
    const size_t len = std::strlen(str);
    int seen = 0;
    // The bound includes the terminator, so a NUL can be searched for: its first position in "abc"
    // is 3.
    for (size_t i = 0; i <= len; ++i)
        if (str[i] == c && ++seen == n) return static_cast<int>(i);
    return -1;
}

int string_posint(xstring s) {
    const char *text = s;
    if (text == nullptr) utilclass_stop("string_posint of a null text");
    // strtoul does not reset errno on success, so an older error would otherwise be taken for a
    // failed conversion.
    errno = 0;
    char *end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    const char *kind = nullptr;
    if (errno != 0)
        kind = "unsigned int conversion failed::type 1";
    else if (*end != '\0')
        kind = "unsigned int conversion failed::type 2";
    if (kind != nullptr) {
        std::cerr << "*** ERROR in string_posint() -- input [" << text << "]\n";
        std::perror(kind);
    }
    // A failure is only reported, and whatever strtoul made of the text is still returned: "12a"
    // prints a message and gives 12.
    return static_cast<int>(static_cast<unsigned int>(value));
}

xstring int_to_xstring(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", n);
    return xstring(text);
}

xstring get_time() {
    std::time_t now = std::time(nullptr);
    char rendered[64];  // ctime_r needs 26
    if (ctime_r(&now, rendered) == nullptr) rendered[0] = '\0';
    // ctime_r ends its text with a newline at index 24; cutting there keeps the result on one
    // line.
    rendered[24] = '\0';
    return xstring("[ ", rendered, " ] ");
}

xstring upcase_it(const char *p) {
    if (p == nullptr) utilclass_stop("upcase_it of a NULL text");
    std::unique_ptr<char[]> upper(copy_of(p));
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char *c = upper.get(); *c != '\0'; ++c)
        *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    return xstring(upper.get());
}

// Seconds since the epoch, or 0 after a message if the clock cannot be read.
long time_in_sec() {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        std::perror("gettimeofday::");
        return 0;
    }
    return static_cast<long>(tv.tv_sec);
}

// A text of no characters counts as empty, just like one of white space alone.
int empty_string(const char *p) {
    if (p == nullptr) utilclass_stop("empty_string of a NULL text");
    for (; *p != '\0'; ++p)
        if (!is_white(*p)) return 0;
    return 1;
}

int parse_buffer(const char *buffer, slist<xstring> &list) {
    // Earlier entries are dropped even when buffer is NULL, so the list holds just the words
    // counted in the result.
    list.deleteAll();
    if (buffer == nullptr) return 0;
    int words = 0;
    const char *p = buffer;
    while (true) {
        while (*p != '\0' && is_white(*p)) ++p;
        if (*p == '\0') break;
        const char *start = p;
        while (*p != '\0' && !is_white(*p)) ++p;
        list.Add(xstring(std::string(start, p).c_str()));
        ++words;
    }
    return words;
}

// Finds the n-th word, counting from 1. A null result with cursor at -1 means there is no such
// word.
xstring ith_string(const char *buffer, int n, int &cursor) {
    cursor = -1;
    if (buffer == nullptr || n < 1) return xstring();
    const size_t len = std::strlen(buffer);
    size_t i = 0;
    for (int word = 1;; ++word) {
        while (i < len && is_white(buffer[i])) ++i;
        if (i == len) return xstring();
        const size_t start = i;
        while (i < len && !is_white(buffer[i])) ++i;
        if (word == n) {
            // The cursor is the index of the white space ending the word, or one past the
            // terminator if the text ends there. In "ab cd" word 1 gives 2 and word 2 gives 6.
            cursor = static_cast<int>(i < len ? i : len + 1);
            return xstring(std::string(buffer + start, i - start).c_str());
        }
    }
}

// Finds the text between the n-th delimiter and the next. In "/a/b/" field 1 is "a" with cursor 3,
// and field 2 is "b" with cursor 5. Neighbouring fields share a delimiter, and two adjacent
// delimiters enclose an empty text, not a null one.
xstring ith_string(const char *buffer, int n, char delimiter, int &cursor) {
    cursor = -1;
    if (buffer == nullptr || n < 1) return xstring();
    const std::string_view text(buffer, std::strlen(buffer));
    size_t open = std::string_view::npos;  // the n-th delimiter
    for (int k = 0; k < n; ++k) {
        open = text.find(delimiter, open == std::string_view::npos ? 0 : open + 1);
        if (open == std::string_view::npos) return xstring();
    }
    const size_t close = text.find(delimiter, open + 1);
    // A field without a closing delimiter does not count, and the cursor stays -1.
    if (close == std::string_view::npos) return xstring();
    cursor = static_cast<int>(close) + 1;
    return xstring(std::string(text.substr(open + 1, close - open - 1)).c_str());
}

xstring strip_whitespace(const char *str, int &cursor) {
    cursor = -1;
    if (str == nullptr) return xstring();
    const char *p = str;
    while (*p != '\0' && is_white(*p)) ++p;
    if (*p == '\0') return xstring();
    // The position counts from 1, so "  ab" gives 3. Trailing white space is kept.
    cursor = static_cast<int>(p - str) + 1;
    return xstring(p);
}

xstring strip_prefix(const char *prefix_text, const char *str) {
    if (prefix_text == nullptr || str == nullptr) return xstring();
    // The match may lie anywhere in str, and everything up to its end is dropped: "=" on "A=b=c"
    // leaves "b=c".
    const char *at = std::strstr(str, prefix_text);
    if (at == nullptr) return xstring();
    return xstring(at + std::strlen(prefix_text));
}

// The counterpart of strip_prefix: returns what precedes the first marker, "A" for "=" in "A=b=c".
// A marker at the very start gives an empty text, a missing one a null text.
xstring prefix(const char *marker, const char *str) {
    if (marker == nullptr || str == nullptr) return xstring();
    const char *at = std::strstr(str, marker);
    if (at == nullptr) return xstring();
    return xstring(std::string(str, at).c_str());
}
