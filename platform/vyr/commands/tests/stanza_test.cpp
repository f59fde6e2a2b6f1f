// The stanza parser and the object builder, without files or a database.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "all_types_class.h"
#include "stanza.h"

namespace {

// "class@line{ name@line=[value] name@line=q[value] }" per stanza.
std::string dump(const std::vector<stanza::Stanza> &v) {
    std::string s;
    for (const auto &st : v) {
        if (!s.empty()) s += ' ';
        s += st.classname + "@" + std::to_string(st.line) + "{";
        for (const auto &e : st.elems)
            s += " " + e.name + "@" + std::to_string(e.line) + "=" + (e.quoted ? "q" : "") + "[" +
                 e.value + "]";
        s += " }";
    }
    return s;
}

// err_line picks which half counts: with 0 the input must parse and `stanzas` is compared,
// otherwise the error's line and text are.
struct ParseCase {
    const char *what;
    std::string input;
    std::string stanzas;  // dump() of the result when the input is good
    std::size_t err_line;  // 0: the input is good
    const char *err_text;  // part of the error text
};

// Good inputs come first, faulty ones after. Each row runs whole and again at every split, so a
// new syntax rule needs just a row here.
const std::vector<ParseCase> kParseCases = {
    {"stanzas", "A:\n\tx = 1\n  y = \"v w\"\n\nB:\n\tz = 2\n",
     "A@1{ x@2=[1] y@3=q[v w] } B@5{ z@6=[2] }", 0, ""},
    {"a header ends the stanza before it", "A:\n\tx = 1\nB:\n\tx = 2\n",
     "A@1{ x@2=[1] } B@3{ x@4=[2] }", 0, ""},
    {"leading blank lines and many blank lines", "\n\n\nA:\n\tx=1\n\n\n\nB:\n",
     "A@4{ x@5=[1] } B@9{ }", 0, ""},
    {"comments do not end a stanza", "# top\nA:\n# col 0\n\tx = 1\n\t# indented\n\ty = 2\n",
     "A@2{ x@4=[1] y@6=[2] }", 0, ""},
    {"escapes", "A:\n\tx = \"a \\\"b\\\" c\\\\d\"\n", "A@1{ x@2=q[a \"b\" c\\d] }", 0, ""},
    {"quoted value over two lines", "A:\n\tx = \"one\ntwo\"\n\ty = 3\n",
     "A@1{ x@2=q[one\ntwo] y@4=[3] }", 0, ""},
    {"empty values", "A:\n\tx =\n\ty = \"\"\n\tz=  \n", "A@1{ x@2=[] y@3=q[] z@4=[] }", 0, ""},
    {"no blanks around '='", "A:\n\tx=\"1\"\n\ty=b\n", "A@1{ x@2=q[1] y@3=[b] }", 0, ""},
    {"last line without line end", "A:\n\tx = \"1\"", "A@1{ x@2=q[1] }", 0, ""},
    {"header without line end", "A:", "A@1{ }", 0, ""},
    {"CRLF line ends and trailing blanks", "A: \r\n\tx = 1 \r\n\ty = \"2\"\t\r\n\r\nB:\r\n",
     "A@1{ x@2=[1] y@3=q[2] } B@5{ }", 0, ""},
    {"bare value keeps '#' and '='", "A:\n\tx = a#b=c\n", "A@1{ x@2=[a#b=c] }", 0, ""},
    {"quote keeps blanks and tabs", "A:\n\tx = \" a\tb \"\n", "A@1{ x@2=q[ a\tb ] }", 0, ""},
    {"empty input", "", "", 0, ""},

    {"element before any header", "\tx = 1\n", "", 1, "outside a stanza"},
    {"element after the blank line", "A:\n\tx = 1\n\t\n\ty = 2\n", "", 4, "outside a stanza"},
    {"header without colon", "A:\n\tx = 1\n\nB\n", "", 4, "expected \"classname:\""},
    {"class name missing", ":\n", "", 1, "class name missing"},
    {"class name with a blank", "A B:\n", "", 1, "bad class name"},
    {"class name with a slash", "../A:\n", "", 1, "bad class name"},
    {"class name too long", std::string(256, 'c') + ":\n", "", 1, "longer than 255"},
    {"missing '='", "A:\n\tx 1\n", "", 2, "expected '='"},
    {"name alone", "A:\n\tx\n", "", 2, "expected '='"},
    {"name missing", "A:\n\t= 1\n", "", 2, "element name missing"},
    {"bare value with a blank", "A:\n\tx = a b\n", "", 2, "unexpected text after the value"},
    {"quote inside a bare value", "A:\n\tx = a\"b\"\n", "", 2, "quote inside a value"},
    {"text after the closing quote", "A:\n\tx = \"a\" b\n", "", 2, "unexpected text"},
    {"unknown escape", "A:\n\tx = \"a\\nb\"\n", "", 2, "unknown escape"},
    {"quote not closed", "A:\n\tx = 1\n\ty = \"abc\n\nB:\n", "", 3, "not closed"},
    {"backslash at the end", "A:\n\tx = \"abc\\", "", 2, "not closed"},
    {"NUL byte", std::string("A:\n\tx = \"a\0b\"\n", 13), "", 2, "NUL byte"},
    {"syntax error in the last stanza", "A:\n\tx = 1\n\nB:\n\ty = 2\n\tz\n", "", 6, "expected '='"},
};

// Ends the input itself, so callers must have fed everything and not called finish. A failed
// ASSERT leaves this function, not the calling test, and the next row still runs; `how` tells
// which way of feeding broke.
void check(const ParseCase &c, stanza::Parser &p, const std::string &how) {
    bool ok = p.finish();
    SCOPED_TRACE(std::string(c.what) + how);
    if (c.err_line == 0) {
        ASSERT_TRUE(ok) << p.error().line << ": " << p.error().text;
        EXPECT_EQ(dump(p.stanzas()), c.stanzas);
    } else {
        ASSERT_FALSE(ok) << dump(p.stanzas());
        EXPECT_EQ(p.error().line, c.err_line) << p.error().text;
        EXPECT_NE(p.error().text.find(c.err_text), std::string::npos) << p.error().text;
    }
}

TEST(StanzaParse, Table) {
    for (const auto &c : kParseCases) {
        stanza::Parser p;
        p.feed(c.input);
        check(c, p, " (whole)");
    }
}

// Input may arrive in any pieces: every split point and byte-at-a-time must
// give the same stanzas and the same error as the whole text.
TEST(StanzaParse, SplitNeverChangesTheResult) {
    for (const auto &c : kParseCases) {
        // Both ends are included: cut 0 gives an empty first piece and cut size() an empty last
        // one, so "A:" is tried with cuts 0, 1 and 2. An empty piece must change nothing.
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            stanza::Parser p;
            p.feed(std::string_view(c.input).substr(0, cut));
            p.feed(std::string_view(c.input).substr(cut));
            check(c, p, " (cut at " + std::to_string(cut) + ")");
        }
        stanza::Parser p;
        // Here each state change falls between two feeds, so a parser that looked ahead within a
        // piece or kept a pointer into it would fail.
        for (char ch : c.input) p.feed(std::string_view(&ch, 1));
        check(c, p, " (byte by byte)");
    }
}

TEST(StanzaParse, InputAfterAnErrorIsIgnored) {
    stanza::Parser p;
    p.feed("\tx = 1\n");
    // Well-formed by itself: a parser that went on after the first error would return a stanza for
    // it.
    p.feed("A:\n\ty = 2\n");
    EXPECT_FALSE(p.finish());
    EXPECT_EQ(p.error().line, 1u);
    EXPECT_TRUE(p.stanzas().empty());
}

// GoogleTest makes a new fixture for each test, so nothing carries over between tests; within one
// test a further build replaces `rec`.
class StanzaBuild : public ::testing::Test {
protected:
    Class cls = alltypes::make_class();
    stanza::Record rec;
    stanza::Error err;

    // Builds the one stanza of "vyrtest_alltypes:\n" + body.
    bool build(const std::string &body) {
        std::vector<stanza::Stanza> v;
        // A good parse also resets err, clearing what a failed build before it left there.
        EXPECT_TRUE(stanza::parse("vyrtest_alltypes:\n" + body, v, err)) << err.text;
        EXPECT_EQ(v.size(), 1u);
        return !v.empty() && stanza::build(cls, v[0], rec, err);
    }
    const alltypes::Object &obj() const {
        return *reinterpret_cast<const alltypes::Object *>(rec.bytes.data());
    }
};

// build requires a descriptor that passes this check, so the other fixture tests rest on this one.
TEST_F(StanzaBuild, DescriptorOfTheTestClassIsSound) {
    std::string why;
    EXPECT_TRUE(stanza::descriptor_ok(cls, &why)) << why;
}

TEST_F(StanzaBuild, EveryTypeAtItsOffset) {
    // The values sit at the edges of their types where they can: -32768, -2147483648 and
    // 18446744073709551615. The quoted number shows that quotes do not matter to build, and 0aFf
    // mixes the cases of hexadecimal digits.
    ASSERT_TRUE(build("\ttext = \"blank \\\"q\\\" \\\\\"\n\tlongtext = abc\n\tbytes = \"0aFf\"\n"
                      "\tsmall = -32768\n\tnumber = \"-2147483648\"\n\tlink = l\n\tmethod = m\n"
                      "\tvtext = \"variable text\"\n\treal = -0.1\n"
                      "\tbig = 18446744073709551615\n"))
        << err.line << ": " << err.text;
    ASSERT_EQ(rec.bytes.size(), sizeof(alltypes::Object));
    const auto &o = obj();
    EXPECT_EQ(o._id, 0);
    EXPECT_STREQ(o.text, "blank \"q\" \\");
    EXPECT_STREQ(o.longtext, "abc");
    EXPECT_EQ(std::memcmp(o.bytes, "\x0a\xff\0\0", 4), 0);
    EXPECT_EQ(o.small, -32768);
    EXPECT_EQ(o.number, INT32_MIN);
    EXPECT_STREQ(o.link, "l");
    EXPECT_STREQ(o.method, "m");
    EXPECT_EQ(o.real, -0.1);
    EXPECT_EQ(o.big, UINT64_MAX);
    ASSERT_NE(o.vtext, nullptr);
    EXPECT_STREQ(o.vtext, "variable text");

    // The variable string belongs to the record and moves with it.
    stanza::Record moved = std::move(rec);
    const auto &m = *reinterpret_cast<const alltypes::Object *>(moved.bytes.data());
    // The bytes and the string both passed to `moved`, so the pointer stored in the bytes still
    // finds its text.
    EXPECT_STREQ(m.vtext, "variable text");
}

TEST_F(StanzaBuild, LeftOutElementsAreEmptyOrZero) {
    ASSERT_TRUE(build("\tnumber = 7\n")) << err.text;
    // Comparing all the bytes also covers padding, the header and the null pointer of the variable
    // string; just the four bytes at offset 44 may differ from zero.
    std::vector<unsigned char> expect(sizeof(alltypes::Object), 0);
    int32_t seven = 7;
    std::memcpy(expect.data() + offsetof(alltypes::Object, number), &seven, 4);
    EXPECT_EQ(rec.bytes, expect);
}

// Several values come in pairs around a limit: 15 characters fit a 16-byte text because one byte
// is left for the NUL, and 16 do not; 63 and 64 do the same for the variable string.
TEST_F(StanzaBuild, Limits) {
    struct {
        std::string line;
        bool good;
        const char *err_text;
    } cases[] = {
        {"text = \"123456789012345\"", true, ""},
        {"text = \"1234567890123456\"", false, "text longer than 15 characters"},
        {"longtext = 1234567", true, ""},
        {"longtext = 12345678", false, "text longer than 7 characters"},
        {"small = 32767", true, ""},
        {"small = 32768", false, "out of range"},
        {"small = -32769", false, "out of range"},
        {"small = abc", false, "is not a number"},
        {"small = \"\"", false, "is not a number"},
        {"small = \" 5\"", false, "is not a number"},
        {"small = 5x", false, "is not a number"},
        {"number = 2147483647", true, ""},
        {"number = 2147483648", false, "out of range"},
        {"number = 1.5", false, "is not a number"},
        {"big = 4294967296", true, ""},
        {"big = 18446744073709551616", false, "out of range"},
        {"big = -1", false, "is not a number"},
        {"real = 1e308", true, ""},
        {"real = 1e999", false, "out of range"},
        {"real = x", false, "is not a number"},
        {"bytes = \"\"", true, ""},
        {"bytes = 01020304", true, ""},
        {"bytes = 0102030405", false, "at most 4 bytes"},
        {"bytes = abc", false, "at most 4 bytes"},
        {"bytes = zz", false, "not hexadecimal"},
        {"vtext = \"" + std::string(63, 'v') + "\"", true, ""},
        {"vtext = \"" + std::string(64, 'v') + "\"", false, "text longer than 63 characters"},
        {"nosuch = 1", false, "class vyrtest_alltypes has no element \"nosuch\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        bool ok = build("\tlink = x\n\t" + c.line + "\n");
        EXPECT_EQ(ok, c.good) << err.text;
        if (!c.good) {
            EXPECT_EQ(err.line, 3u);
            EXPECT_NE(err.text.find(c.err_text), std::string::npos) << err.text;
        }
    }
}

TEST_F(StanzaBuild, ElementGivenTwice) {
    EXPECT_FALSE(build("\tsmall = 1\n\ttext = a\n\tsmall = 2\n"));
    EXPECT_EQ(err.line, 4u);
    EXPECT_NE(err.text.find("given twice"), std::string::npos) << err.text;
}

// Each row damages one element, chosen by its index in alltypes::elems, or the object size. Text
// at 80 with 16 bytes ends at 96 and the number at 84 ends at 92, both past 88. The variable
// string at 84 fails by its 8-byte pointer slot, not by its size of 64.
TEST(StanzaDescriptor, DamagedDescriptorsAreRefused) {
    struct {
        const char *what;
        int elem;
        int32_t type, offset, size;
        int32_t structsize;
    } cases[] = {
        {"text past the end", 0, VYR_CHAR, 80, 16, 88},
        {"number past the end", 9, VYR_ULONGLONG, 84, 8, 88},
        {"variable string slot past the end", 7, VYR_VCHAR, 84, 64, 88},
        {"element in the object header", 3, VYR_SHORT, 8, 2, 88},
        {"text without width", 0, VYR_CHAR, 12, 0, 88},
        {"unknown type", 0, 9, 12, 16, 88},
        {"object smaller than its header", 0, VYR_CHAR, 12, 16, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because make_class points at the shared array and a change there would reach the
        // other tests.
        ClassElem elems[std::size(alltypes::elems)];
        std::memcpy(elems, alltypes::elems, sizeof elems);
        elems[c.elem].type = c.type;
        elems[c.elem].offset = c.offset;
        elems[c.elem].size = c.size;
        Class cls = alltypes::make_class();
        cls.elem = elems;
        cls.structsize = c.structsize;
        std::string why;
        EXPECT_FALSE(stanza::descriptor_ok(cls, &why));
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
