// The text class and its utilities.
#include "xstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "slist.h"

namespace {

// What a text is: NULL for a null text.
const char *text_of(const xstring &x) { return static_cast<const char *>(x); }

// Checks the whole state of a text: its null flag, its pointer, its characters and its length.
// Null and empty both have length 0, so the flag and the pointer are what tell them apart; the
// tables in this file depend on that difference.
void expect_text(const xstring &x, const char *want, const std::string &where) {
    if (want == nullptr) {
        EXPECT_EQ(x.null_string(), 1) << where << ": got '" << text_of(x) << "'";
        EXPECT_EQ(text_of(x), nullptr) << where;
    } else {
        // ASSERT_EQ leaves this helper at once when the text is null, so the string comparison and
        // the length check below are skipped. It does not end the calling test, which goes on with
        // its next row.
        ASSERT_EQ(x.null_string(), 0) << where << ": null, want '" << want << "'";
        EXPECT_STREQ(text_of(x), want) << where;
    }
    EXPECT_EQ(x.length(), want == nullptr ? 0u : std::strlen(want)) << where;
}

// The value is built while the table itself is initialised, so a row can hold the result of a
// constructor or of an operator +, and the loop only has to compare it.
struct Built {
    const char *name;
    xstring value;
    const char *want;  // NULL: a null text
};

// Copying keeps the difference between null and empty, but joining does not: when no part has a
// character the result is null, even for '' + ''. NULL parts are passed over wherever they stand,
// also in the constructor of nine parts.
TEST(XstringTable, ConstructionConcatenationAndNullVersusEmpty) {
    const xstring null_text;
    const xstring empty("");
    const xstring ab("ab");
    // The variable gives the null a const char * type, so these rows use the operations that take
    // a character pointer and not those that take an xstring.
    const char *no_text = nullptr;
    const std::vector<Built> rows = {
        {"default", xstring(), nullptr},
        {"from NULL", xstring(no_text), nullptr},
        {"from ''", xstring(""), ""},
        {"copy of null", xstring(null_text), nullptr},
        {"copy of empty", xstring(empty), ""},
        {"copy of 'ab'", xstring(ab), "ab"},
        {"'' + ''", empty + empty, nullptr},
        {"null + ''", null_text + empty, nullptr},
        {"null + null", null_text + null_text, nullptr},
        {"'ab' + NULL", ab + no_text, "ab"},
        {"'ab' + null", ab + null_text, "ab"},
        {"null + 'ab'", null_text + ab, "ab"},
        {"'ab' + 'cd'", ab + "cd", "abcd"},
        {"nine parts, some NULL", xstring("a", nullptr, "b", "", nullptr, "c", nullptr, nullptr, "d"), "abcd"},
        {"nine parts, all empty or NULL", xstring("", nullptr, "", "", nullptr, nullptr, "", nullptr, ""), nullptr},
    };
    for (const auto &row : rows) expect_text(row.value, row.want, row.name);
}

// Appending treats empty texts differently from operator +. Null += '' becomes empty and '' +=
// null stays empty, while '' + '' is null. Only null += null stays null.
TEST(XstringTable, AppendAndAssign) {
    struct Row {
        const char *name;
        const char *start;  // NULL: null text
        const char *rhs;    // NULL: null text
        const char *want;
    };
    const Row rows[] = {
        {"null += ''", nullptr, "", ""},
        {"'ab' += null", "ab", nullptr, "ab"},
        {"null += null", nullptr, nullptr, nullptr},
        {"'' += null", "", nullptr, ""},
        {"'ab' += 'cd'", "ab", "cd", "abcd"},
        {"null += 'cd'", nullptr, "cd", "cd"},
    };
    for (const auto &row : rows) {
        xstring x(row.start);
        x += xstring(row.rhs);
        expect_text(x, row.want, row.name);
    }

    xstring twice("ab");
    // Source and target share one storage here. The append has to read the old two characters
    // before it gives them up or writes over them, or the result would not be the four characters
    // "abab".
    twice += twice;
    expect_text(twice, "abab", "appended to itself");

    xstring x("old");
    x = static_cast<const char *>(nullptr);
    expect_text(x, nullptr, "assigned NULL");
    x = "";
    expect_text(x, "", "assigned ''");
    x = xstring();
    expect_text(x, nullptr, "assigned a null xstring");
}

// The source of an assignment may be the object itself or its own text.
TEST(XstringTable, AssignmentFromItselfKeepsTheText) {
    xstring x("keep me");
    xstring &same = x;
    x = same;
    expect_text(x, "keep me", "x = x");

    x = static_cast<const char *>(x);
    expect_text(x, "keep me", "x = its own pointer");

    // Offset 5 skips "keep" and the blank, so the source is the tail "me" of the storage being
    // replaced. A check for equal pointers would not catch this case; the assignment must have
    // copied the tail before the old storage goes.
    x = static_cast<const char *>(x) + 5;
    expect_text(x, "me", "x = a pointer into its own text");

    xstring null_text;
    null_text = null_text;
    expect_text(null_text, nullptr, "null = itself");
}

// One row is a comparison written as operand, operator, operand. The death test uses the same type
// but does not read want, since its comparisons do not return.
struct Cmp {
    const char *a;  // NULL: null text
    const char *op;
    const char *b;
    int want;
};

// Picks the operator by its spelling. Whatever is not one of the first five is taken as >=, so a
// misspelt operator in a table would quietly test >=.
int compare(const xstring &a, const std::string &op, const xstring &b) {
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    if (op == "<") return a < b;
    if (op == ">") return a > b;
    if (op == "<=") return a <= b;
    return a >= b;
}

// Null equals only null and differs from the empty text. Two nulls also satisfy <= and >=, because
// they are equal. A text sorts before a longer one that it begins, as "ab" before "abc".
TEST(XstringTable, Comparisons) {
    const Cmp rows[] = {
        {nullptr, "==", nullptr, 1},  {nullptr, "!=", nullptr, 0}, {"", "==", nullptr, 0},
        {nullptr, "==", "", 0},       {"", "!=", nullptr, 1},      {"a", "!=", nullptr, 1},
        {nullptr, "<=", nullptr, 1},  {nullptr, ">=", nullptr, 1}, {"", "==", "", 1},
        {"abc", "==", "abc", 1},      {"abc", "!=", "abd", 1},     {"abc", "<", "abd", 1},
        {"abd", "<", "abc", 0},       {"abd", ">", "abc", 1},      {"ab", "<", "abc", 1},
        {"abc", "<=", "abc", 1},      {"abc", ">=", "abc", 1},     {"abd", "<=", "abc", 0},
        {"abc", ">=", "abd", 0},      {"", "<", "a", 1},
        // Bytes compare unsigned: 0xE9 sorts after 'z'.
        {"\xe9", ">", "z", 1},        {"z", "<", "\xe9", 1},
    };
    for (const auto &row : rows)
        EXPECT_EQ(compare(xstring(row.a), row.op, xstring(row.b)), row.want)
            << (row.a ? row.a : "(null)") << ' ' << row.op << ' ' << (row.b ? row.b : "(null)");
}

// Ordering has no answer when a null is involved: < and > stop the program even for two nulls, and
// <= and >= stop it when just one side is null. EXPECT_DEATH runs the comparison in a child
// process, so the loop survives each row.
TEST(XstringDeathTest, ComparisonsTheTableDoesNotAllowStop) {
    const Cmp rows[] = {
        {nullptr, "<", nullptr, 0}, {nullptr, ">", nullptr, 0}, {nullptr, "<", "a", 0}, {"a", "<", nullptr, 0},
        {"", ">", nullptr, 0},      {nullptr, "<=", "", 0},     {"a", "<=", nullptr, 0}, {nullptr, ">=", "a", 0},
        {"", ">=", nullptr, 0},
    };
    for (const auto &row : rows)
        EXPECT_DEATH(compare(xstring(row.a), row.op, xstring(row.b)), "programming error: xstring operator")
            << (row.a ? row.a : "(null)") << ' ' << row.op << ' ' << (row.b ? row.b : "(null)");
}

// char_pos gives the index of the n-th occurrence, counted from 0: in "k=v=w" the two signs stand
// at 1 and 3, and a third gives -1. An n of 0 gives 0 whatever the text. The closing NUL can be
// found once, at index 3 of "abc".
TEST(XstringTable, CharPosAndHowMany) {
    struct Row {
        int n;
        char c;
        const char *text;
        int want;
    } rows[] = {
        {1, '=', "k=v=w", 1}, {2, '=', "k=v=w", 3}, {3, '=', "k=v=w", -1}, {0, '=', "k=v=w", 0},
        {1, '\0', "abc", 3},  {2, '\0', "abc", -1}, {1, 'x', "", -1},       {1, '\a', "\aA=1\a", 0},
    };
    for (const auto &row : rows) EXPECT_EQ(char_pos(row.n, row.c, row.text), row.want) << row.n << ' ' << row.text;

    EXPECT_EQ(how_many('=', "k=v=w"), 2);
    EXPECT_EQ(how_many('=', "kvw"), 0);
    EXPECT_EQ(how_many('=', nullptr), 0);
    // Unlike char_pos, how_many does not count the closing NUL.
    EXPECT_EQ(how_many('\0', "abc"), 0);
}

TEST(XstringDeathTest, PreconditionsStop) {
    EXPECT_DEATH(char_pos(-1, '=', "k=v"), "programming error: char_pos with a negative n");
    EXPECT_DEATH(upcase_it(nullptr), "programming error: upcase_it of a NULL text");
}

// Field n is the text between the n-th BEL and the next one. The cursor ends just past the closing
// BEL: in the first row that BEL has index 4, so the cursor is 5. A field that is not there gives
// a null text and a cursor of -1.
TEST(XstringTable, DelimitedFields) {
    struct Row {
        const char *buffer;
        int n;
        const char *want;
        int cursor;
    } rows[] = {
        {"\aA=1\aB=2\a", 1, "A=1", 5},
        {"\aA=1\aB=2\a", 2, "B=2", 9},
        {"\aA=1\aB=2\a", 3, nullptr, -1},
        {"A=1\aB=2", 1, nullptr, -1},  // 'B=2' is not closed
        {"A=1\aB=2\a", 1, "B=2", 8},   // text before the first BEL is never a field
        {"\a\a", 1, "", 2},            // an empty field is empty, not null
        {"\aB=2\a\aA=1\a", 2, "", 6},
        {"\aA=1\a", 0, nullptr, -1},
        {"\aA=1\a", -2, nullptr, -1},
        {nullptr, 1, nullptr, -1},
        {"", 1, nullptr, -1},
    };
    for (const auto &row : rows) {
        // No row expects 99, so a call that leaves the cursor unset fails the check.
        int cursor = 99;
        xstring got = ith_string(row.buffer, row.n, '\a', cursor);
        std::string where = "field " + std::to_string(row.n) + " of " + (row.buffer ? row.buffer : "NULL");
        expect_text(got, row.want, where);
        EXPECT_EQ(cursor, row.cursor) << where;
    }
}

// The cursor depends on what ends the word. Before a blank it is the index of that blank: 5 for
// "one" in "  one two". At the end of the text it is one past the NUL: "two" ends at index 8, the
// NUL is at 9 and the cursor is 10. A caller must not read the buffer at such a cursor.
TEST(XstringTable, Words) {
    struct Row {
        const char *buffer;
        int n;
        const char *want;
        int cursor;
    } rows[] = {
        {"  one two", 2, "two", 10}, {"  one two", 1, "one", 5},   {"  one two", 3, nullptr, -1},
        {"one\ttwo\n", 2, "two", 7}, {"   ", 1, nullptr, -1},       {nullptr, 1, nullptr, -1},
        {"one", 0, nullptr, -1},     {"one", 1, "one", 4},
    };
    for (const auto &row : rows) {
        int cursor = 99;
        xstring got = ith_string(row.buffer, row.n, cursor);
        std::string where = "word " + std::to_string(row.n) + " of '" + (row.buffer ? row.buffer : "NULL") + "'";
        expect_text(got, row.want, where);
        EXPECT_EQ(cursor, row.cursor) << where;
    }

    // Only leading whitespace goes; the blank after "ab" stays. The cursor is one past the first
    // character kept, so two blanks give 3 and none gives 1. Without such a character the text is
    // null and the cursor -1.
    struct Strip {
        const char *text;
        const char *want;
        int cursor;
    } strips[] = {{"  ab ", "ab ", 3}, {"ab", "ab", 1}, {" \t\n", nullptr, -1}, {"", nullptr, -1}, {nullptr, nullptr, -1}};
    for (const auto &row : strips) {
        int cursor = 99;
        expect_text(strip_whitespace(row.text, cursor), row.want, "strip_whitespace");
        EXPECT_EQ(cursor, row.cursor) << (row.text ? row.text : "NULL");
    }
}

// parse_buffer empties the list before it fills it, which is why "stale" is gone, and returns the
// number of words. A buffer of blanks alone therefore leaves an empty list, not the previous
// words.
TEST(XstringTable, ParseBufferHoldsTheWordsLastFirst) {
    slist<xstring> list;
    list.Add(xstring("stale"));
    EXPECT_EQ(parse_buffer(" a  bb c", list), 3);
    std::vector<std::string> seen;
    for (listIterator<xstring> it(list); it.more(); it.next()) seen.push_back(static_cast<const char *>(it()));
    EXPECT_EQ(seen, (std::vector<std::string>{"c", "bb", "a"}));

    EXPECT_EQ(parse_buffer(" \t\n ", list), 0);
    EXPECT_EQ(list.isEmpty(), 1);

    // Words have no length limit.
    std::string long_word(5000, 'w');
    EXPECT_EQ(parse_buffer(("x " + long_word + " y").c_str(), list), 3);
    // The list now holds "y", the long word and "x" in that order, so dropping the first brings
    // the long word to the front.
    list.removeFirst();
    listIterator<xstring> it(list);
    EXPECT_STREQ(static_cast<const char *>(it()), long_word.c_str());
}

// The marker may stand anywhere in the text, not only at its start: prefix gives what comes before
// it and strip_prefix what comes after. A marker at the edge gives an empty text, a marker not
// found gives null.
TEST(XstringTable, PrefixesAndCase) {
    struct Row {
        const char *what;
        const char *marker;
        const char *text;
        const char *want;
    } rows[] = {
        {"strip_prefix", "ab", "xxabyy", "yy"}, {"strip_prefix", "", "xxabyy", "xxabyy"},
        {"strip_prefix", "yy", "xxabyy", ""},   {"strip_prefix", "zz", "xxabyy", nullptr},
        {"strip_prefix", nullptr, "x", nullptr}, {"strip_prefix", "x", nullptr, nullptr},
        {"prefix", "ab", "xxabyy", "xx"},       {"prefix", "xx", "xxabyy", ""},
        {"prefix", "zz", "xxabyy", nullptr},    {"prefix", nullptr, "x", nullptr},
    };
    for (const auto &row : rows) {
        xstring got = std::string(row.what) == "prefix" ? prefix(row.marker, row.text) : strip_prefix(row.marker, row.text);
        expect_text(got, row.want, std::string(row.what) + " " + (row.marker ? row.marker : "NULL"));
    }

    expect_text(upcase_it("ab-c\xe9"), "AB-C\xe9", "upcase_it");
    expect_text(upcase_it(""), "", "upcase_it of ''");
    EXPECT_EQ(empty_string(""), 1);
    EXPECT_EQ(empty_string(" \t\r\n\v\f"), 1);
    EXPECT_EQ(empty_string("  x "), 0);
    expect_text(int_to_xstring(-42), "-42", "int_to_xstring");
}

// Trailing characters are reported, yet the number before them is still returned. A value out of
// range is reported and gives -1. As "4294967295" gives -1 without a report, the result alone does
// not tell a failure.
TEST(XstringTable, StringPosintReports) {
    struct Row {
        const char *text;
        int want;
        const char *report;  // NULL: nothing on standard error
    } rows[] = {
        {"12", 12, nullptr},
        {"", 0, nullptr},
        {"  +7", 7, nullptr},
        {"12a", 12, "*** ERROR in string_posint() -- input [12a]\nunsigned int conversion failed::type 2: "},
        {"99999999999999999999999", -1,
         "*** ERROR in string_posint() -- input [99999999999999999999999]\nunsigned int conversion failed::type 1: "},
        {"4294967295", -1, nullptr},  // taken as a 32-bit signed integer
    };
    for (const auto &row : rows) {
        testing::internal::CaptureStderr();
        int got = string_posint(xstring(row.text));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, row.want) << row.text;
        // Searching backwards from position 0 can match only at the very start, so the report must
        // begin the output while the text after it is left open.
        if (row.report == nullptr)
            EXPECT_EQ(err, "") << row.text;
        else
            EXPECT_EQ(err.rfind(row.report, 0), 0u) << row.text << ": " << err;
    }
}

// The 24 characters of the date stand between "[ " and " ] ", which makes 2 + 24 + 3 = 29. Offsets
// into the date are therefore shifted by 2: its blank at 3 is found at 5 and its colon at 13 is
// found at 15.
TEST(XstringTable, Time) {
    xstring now = get_time();
    std::string text = static_cast<const char *>(now);
    ASSERT_EQ(text.size(), 29u) << text;
    EXPECT_EQ(text.substr(0, 2), "[ ");
    EXPECT_EQ(text.substr(26), " ] ");
    EXPECT_EQ(text[5], ' ');  // "Sat Dec 12 17:49:09 2026"
    EXPECT_EQ(text[15], ':');
    long t = time_in_sec();
    EXPECT_GT(t, 1700000000L);
}

TEST(XstringTable, Streams) {
    std::ostringstream out;
    out << xstring() << '|' << xstring("") << '|' << xstring("ab");
    EXPECT_EQ(out.str(), "||ab");

    // Words: 999 characters fit; a longer one is not assigned and fails the
    // stream; no word leaves the text alone.
    std::string fits(999, 'a'), too_long(1000, 'b');
    std::istringstream in("  first " + fits + " " + too_long + " after");
    xstring word("before");
    in >> word;
    expect_text(word, "first", "first word");
    in >> word;
    expect_text(word, fits.c_str(), "999 characters");
    in >> word;
    EXPECT_TRUE(in.fail());
    expect_text(word, fits.c_str(), "1000 characters are not assigned");
    // A failed stream ignores further reads until its state is cleared. That the next word is then
    // "after" shows that the long word was taken from the stream whole, not left half read.
    in.clear();
    in >> word;
    expect_text(word, "after", "the word after the long one");
    in >> word;
    EXPECT_TRUE(in.fail());
    expect_text(word, "after", "no word left");

    // getline fills the storage the text has, never more.
    std::istringstream lines("abc\nabcdefgh\nx\n");
    xstring line("12345");  // room for 4 characters
    EXPECT_TRUE(line.getline(lines));
    expect_text(line, "abc", "short line");
    // The text is set again so that the second line also meets room for 4 characters: of
    // "abcdefgh" it keeps "abcd" and the call reports false.
    line = "12345";
    EXPECT_FALSE(line.getline(lines));  // longer than the storage
    expect_text(line, "abcd", "cut at the storage");

    std::istringstream one("x\n");
    xstring null_text;
    // A null text has no storage to fill, so the read fails and the text stays null instead of
    // becoming empty.
    EXPECT_FALSE(null_text.getline(one));
    expect_text(null_text, nullptr, "getline on a null text");
    xstring empty("");
    std::istringstream other("x\n");
    EXPECT_FALSE(empty.getline(other));
    expect_text(empty, "", "getline on an empty text takes nothing");
}

}  // namespace
