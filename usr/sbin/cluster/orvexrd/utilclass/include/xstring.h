// xstring: the text class of the helper programs' utility classes, and the
// free string utilities beside it.
//
// An xstring owns its text alone: a NUL-terminated byte string in storage it
// allocated itself (exactly the text's length plus one byte), or no storage at
// all for a null text.  A null text and an empty text ("") are distinct states
// (null_string() tells them apart); both have length 0.  Which operations give
// a null text: the default constructor; construction or assignment from NULL
// or from a null xstring; the nine-part constructor and operator+ when the
// result has no characters.
//
// All byte-string work goes through the process's string functions
// (libtopocfg, cl_strfuncs.h), so texts compare by unsigned byte values.
//
// Programming errors (a comparison the table below does not allow, a negative
// n for char_pos, a NULL text where one is required) write one line on
// standard error and stop the process (abort).  Memory exhaustion ends the
// process.  Nothing here is safe to use on one object from several threads
// at once; distinct objects are independent.
#ifndef ORVEXRD_XSTRING_H
#define ORVEXRD_XSTRING_H

#include <istream>
#include <ostream>

template <class T>
class slist;

class xstring {
public:
    xstring();                  // a null text
    xstring(const char *p);     // a copy of p; NULL gives a null text
    // The concatenation of the parts that are not NULL, in order; a null text
    // when they hold no characters at all.
    xstring(const char *p1, const char *p2, const char *p3 = nullptr, const char *p4 = nullptr,
            const char *p5 = nullptr, const char *p6 = nullptr, const char *p7 = nullptr,
            const char *p8 = nullptr, const char *p9 = nullptr);
    xstring(const xstring &x);  // a null text copies as null, an empty one as empty
    virtual ~xstring();

    // Both replace the text with a copy of the source (null for NULL or a null
    // source).  The source is copied before the old text is released, so
    // assigning the object to itself, or a pointer into its own text, works.
    virtual xstring &operator=(const xstring &x);
    virtual xstring &operator=(const char *p);

    // The text followed by the other; NULL and null operands add nothing; the
    // result is null when it has no characters.
    xstring operator+(const xstring &x) const;
    xstring operator+(const char *p) const;
    // Appends rhs; a null rhs changes nothing, an empty one turns a null text
    // into an empty one; appending the object to itself doubles it.
    void operator+=(const xstring &rhs);

    unsigned int length() const;  // 0 for null and empty texts
    int null_string() const;      // 1 for a null text
    // The text itself (NULL for a null text), valid until the object changes
    // or is destroyed.
    operator char const *() const;

    // Reads one line into the text's existing storage: at most length() - 1
    // characters, the ending newline consumed and not stored; a longer line
    // sets the stream's fail state.  The storage is never enlarged: the caller
    // sizes the text first (by assigning a text of the wanted length).  On a
    // null text nothing is read and the stream's fail state is set.
    std::istream &getline(std::istream &in);

protected:
    // Allocates a copy of p into str (nothing for NULL); does not release what
    // str held.
    void init_str(const char *p);

private:
    friend std::ostream &operator<<(std::ostream &out, const xstring &x);
    friend int operator==(const xstring &a, const xstring &b);
    friend int operator!=(const xstring &a, const xstring &b);
    friend int operator<(const xstring &a, const xstring &b);
    friend int operator>(const xstring &a, const xstring &b);
    friend int operator<=(const xstring &a, const xstring &b);
    friend int operator>=(const xstring &a, const xstring &b);

    char *str;  // NULL for a null text
};

// Reads one word (leading white space skipped, ending at white space or the
// end of input) of at most 999 characters and assigns it.  With no word the
// text is left as it was.  A longer word is read whole but not assigned: the
// text is left as it was and the stream's fail state is set.
std::istream &operator>>(std::istream &in, xstring &x);
// Writes the characters; a null text writes nothing.
std::ostream &operator<<(std::ostream &out, const xstring &x);

// Comparisons, 1 or 0.  Two null texts are equal; a null text never equals a
// non-null one (not even an empty one).  <, > with any null operand, and <=,
// >= with exactly one null operand, are not allowed (programming errors);
// <= and >= of two null texts give 1.
int operator==(const xstring &a, const xstring &b);
int operator!=(const xstring &a, const xstring &b);
int operator<(const xstring &a, const xstring &b);
int operator>(const xstring &a, const xstring &b);
int operator<=(const xstring &a, const xstring &b);
int operator>=(const xstring &a, const xstring &b);

// White space below is what isspace accepts in the POSIX locale.  Results of
// type xstring are new objects that the caller owns.

// Occurrences of c in str (0 for NULL); the terminating NUL is never counted.
int how_many(char c, const char *str);
// Index of the n-th occurrence of c (from 1), scanning indexes 0 to strlen(str)
// inclusive, so the terminating NUL is an occurrence of NUL; -1 when there are
// fewer than n; 0 when n is 0.  n below 0 or str NULL: programming error.
int char_pos(int n, char c, const char *str);
// The decimal number in the text (strtoul, base 10, taken as a 32-bit signed
// integer).  Out of range: reports "type 1", characters after the number:
// "type 2", each on standard error, and still returns the value.  An empty
// text is 0.  A null text is a programming error.
int string_posint(xstring s);
xstring int_to_xstring(int n);
// "[ ", the 24 characters of ctime's rendering of now, " ] " (29 characters).
xstring get_time();
// A copy with every byte passed through toupper.  NULL: programming error.
xstring upcase_it(const char *p);
// Seconds since the epoch; 0 after reporting "gettimeofday::" when the clock
// cannot be read.
long time_in_sec();
// 1 when the text is empty or only white space.  NULL: programming error.
int empty_string(const char *p);
// Empties list, adds each white-space separated word of buffer with Add (so
// the list holds them last word first) and returns the number of words.  A
// NULL buffer has no words.  Words have no length limit.
int parse_buffer(const char *buffer, slist<xstring> &list);
// The n-th (from 1) run of non-white-space characters.  cursor: index of the
// white space ending it, or strlen(buffer) + 1 when it runs to the end.  NULL
// buffer, n below 1, or no n-th word: a null text and cursor -1.
xstring ith_string(const char *buffer, int n, int &cursor);
// The field between the n-th and the (n+1)-th delimiter (text before the
// first delimiter is never a field; an empty field is an empty text).  cursor:
// index just after the closing delimiter.  NULL buffer, n below 1, fewer than
// n delimiters or no closing delimiter: a null text and cursor -1.
xstring ith_string(const char *buffer, int n, char delimiter, int &cursor);
// str from its first character that is not white space (trailing white space
// kept); cursor: that index plus 1.  NULL, empty or all white space: a null
// text and cursor -1.
xstring strip_whitespace(const char *str, int &cursor);
// What follows the first occurrence of prefix_text in str (all of str for an
// empty prefix_text).  Either NULL, or no occurrence: a null text.
xstring strip_prefix(const char *prefix_text, const char *str);
// What precedes the first occurrence of marker in str (empty when str starts
// with it).  Either NULL, or no occurrence: a null text.
xstring prefix(const char *marker, const char *str);

#endif  // ORVEXRD_XSTRING_H
