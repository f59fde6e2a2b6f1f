// Printing and comparing decoded objects (gvyr_fetch, gvyr_diff) over a
// class with every element type and gaps between its fields.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gvyr_objects.h"

namespace {

// The tests lay out objects by hand as the C struct a class describes, then give the raw bytes and
// the class to the printing and comparing calls. One builder fills an object and another supplies
// the class, whose element table carries the offsets into that struct, so the struct and the table
// must change together. Printed output is captured through a memory stream and compared as a whole
// string, tabs and final newlines included. Comparison runs from a table of object pairs, each
// with the field names to leave out and the expected result.
struct Sample {
    int32_t _id, _reserved, _scratch;
    char name[5];   // 12, then a gap of 3
    int32_t count;  // 20
    int16_t small;  // 24, then a gap of 6
    double ratio;   // 32
    char bin[3];    // 40
    char link[9];   // 43
    char *note;     // 56
    uint64_t mtime; // 64
};

// The rows follow the struct's order, and the expected stanzas and colon header list the fields in
// this same order. The three leading ints have no row, so no expected text shows them.
ClassElem sample_elems[] = {
    {const_cast<char *>("name"), VYR_CHAR, offsetof(Sample, name), 5, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("count"), VYR_LONG, offsetof(Sample, count), 4, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("small"), VYR_SHORT, offsetof(Sample, small), 2, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("ratio"), VYR_DOUBLE, offsetof(Sample, ratio), 8, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("bin"), VYR_BINARY, offsetof(Sample, bin), 3, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("link"), VYR_LINK, offsetof(Sample, link), 9, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("note"), VYR_VCHAR, offsetof(Sample, note), 8, nullptr, nullptr, 0, nullptr, -1, 0},
    {const_cast<char *>("mtime"), VYR_ULONGLONG, offsetof(Sample, mtime), 8, nullptr, nullptr, 0, nullptr, -1, 0},
};

// The class is returned by value but points at the shared element table, which lasts as long as
// the process. The element count is taken from that table (8 rows), so a new row needs no second
// change here.
Class sample_class() {
    Class c{};
    c.begin_magic = VYR_BEGIN_MAGIC;
    c.classname = const_cast<char *>("Sample");
    c.structsize = sizeof(Sample);
    c.nelem = sizeof sample_elems / sizeof sample_elems[0];
    c.elem = sample_elems;
    c.end_magic = VYR_END_MAGIC;
    return c;
}

// Only the pointer to the note is kept, so the caller's text must outlive the object. The name is
// cut to its 5 bytes: "alpha" fills them all, while "b" is followed by four zero bytes.
Sample sample(const char *name, int32_t count, double ratio, const char *note) {
    Sample s{};
    // Empty braces do not promise cleared padding, so the gaps are zeroed along with the fields.
    std::memset(&s, 0, sizeof s);
    std::strncpy(s.name, name, sizeof s.name);  // may fill the field without NUL
    s.count = count;
    s.small = -7;
    s.ratio = ratio;
    // These bytes must print as 01ab00. The second is negative where char is signed, so a printer
    // that widened it with its sign would show extra digits, and the last shows that a zero byte
    // does not end a binary field.
    s.bin[0] = '\x01';
    s.bin[1] = '\xab';
    s.bin[2] = '\0';
    std::strcpy(s.link, "net_1");
    s.note = const_cast<char *>(note);
    // The value is not zero, yet both printed forms are expected to leave this field blank.
    s.mtime = 42;
    return s;
}

std::string printed(const std::vector<Sample> &objs, bool colon) {
    Class c = sample_class();
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    EXPECT_EQ(gvyr_print_objects(out, &c, reinterpret_cast<const char *>(objs.data()),
                                 static_cast<int>(objs.size()), colon ? 1 : 0),
              0);
    // The stream sets the buffer and its length for good only when flushed or closed, so the close
    // must come before the copy. The buffer then belongs to the caller, who frees it.
    std::fclose(out);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

TEST(GvyrObjects, PrintsStanzasAndColonLines) {
    // The second object has a null note, which prints as an empty pair of quotes in a stanza and
    // as an empty column in a colon line. That column and the blank mtime give the three colons
    // after net_1.
    const std::vector<Sample> two = {sample("alpha", 3, 2.5, "a note"), sample("b", -1, 0.125, nullptr)};
    EXPECT_EQ(printed(two, false),
              "Sample:\n\tname = \"alpha\"\n\tcount = 3\n\tsmall = -7\n\tratio = 2.5\n\tbin = \"01ab00\"\n"
              "\tlink = \"net_1\"\n\tnote = \"a note\"\n\tmtime = \n"
              "\n"
              "Sample:\n\tname = \"b\"\n\tcount = -1\n\tsmall = -7\n\tratio = 0.125\n\tbin = \"01ab00\"\n"
              "\tlink = \"net_1\"\n\tnote = \"\"\n\tmtime = \n");
    EXPECT_EQ(printed(two, true),
              "#name:count:small:ratio:bin:link:note:mtime:\n"
              "alpha:3:-7:2.5:01ab00:net_1:a note::\n"
              "b:-1:-7:0.125:01ab00:net_1:::\n");
    // Nothing matched: the stanza form prints nothing, the colon form its
    // header and the final newline.
    EXPECT_EQ(printed({}, false), "");
    EXPECT_EQ(printed({}, true), "#name:count:small:ratio:bin:link:note:mtime:\n\n");
}

// Another node's texts (a fixed field and a variable string) holding
// ESC[2J, an OSC title, BEL, U+009B in UTF-8 and a line end: escaped in
// both forms, so that none clears the screen or writes a line of its own.
TEST(GvyrObjects, APeersControlCharactersAreShownEscaped) {
    // The literal is split before 2J because a hex escape takes every hex digit after it and would
    // swallow the 2.
    const char *raw = "a\x1b[2J\x1b]0;t\x07\xc2\x9b" "2J\rb\nnode3: ok";
    const std::string shown = "a\\x1b[2J\\x1b]0;t\\x07\\xc2\\x9b2J\\rb\\nnode3: ok";
    const std::vector<Sample> one = {sample(raw, 3, 2.5, raw)};
    const std::string name = "a\\x1b[2J";  // the 5 bytes of the name's field
    EXPECT_EQ(printed(one, false), "Sample:\n\tname = \"" + name +
                                       "\"\n\tcount = 3\n\tsmall = -7\n\tratio = 2.5\n\tbin = \"01ab00\"\n"
                                       "\tlink = \"net_1\"\n\tnote = \"" + shown + "\"\n\tmtime = \n");
    EXPECT_EQ(printed(one, true), "#name:count:small:ratio:bin:link:note:mtime:\n" + name +
                                      ":3:-7:2.5:01ab00:net_1:" + shown + "::\n");
}

// A tab moves no terminal: both forms print it as stored, so that vyradd
// reads back the stored value, while the controls beside it stay escaped.
TEST(GvyrObjects, AStoredTabIsPrintedAsStored) {
    // The tab sits in both a fixed field and a variable string, so both kinds of text are checked
    // for leaving it alone.
    const std::vector<Sample> one = {sample("a\tb", 3, 2.5, "x\ty\x1b[J\xc2\x9b\r")};
    const std::string note = "x\ty\\x1b[J\\xc2\\x9b\\r";
    EXPECT_EQ(printed(one, false), "Sample:\n\tname = \"a\tb\"\n\tcount = 3\n\tsmall = -7\n\tratio = 2.5\n"
                                   "\tbin = \"01ab00\"\n\tlink = \"net_1\"\n\tnote = \"" + note + "\"\n\tmtime = \n");
    EXPECT_EQ(printed(one, true), "#name:count:small:ratio:bin:link:note:mtime:\na\tb:3:-7:2.5:01ab00:net_1:" + note + "::\n");
}

TEST(GvyrObjects, ComparesFieldByFieldLeavingOutNamedOnes) {
    struct Case {
        const char *what;
        Sample a, b;
        std::vector<const char *> skip;
        int result;
    };
    const Sample base = sample("alpha", 3, 2.0, "x");
    // Each call changes a copy of the base object, so a case differs from the base only in what
    // its own lambda sets.
    auto with = [&](auto change) {
        Sample s = base;
        change(s);
        return s;
    };
    // The pairs lie close to each rule's edge. 2.25 and 2.75 share the whole part 2, so comparing
    // truncated values would call them equal. "abcde" has no terminator, so reading on past 5
    // bytes would run into the gap. Byte 18 lies in that gap, which spans bytes 17 to 19.
    const Case cases[] = {
        {"identical", base, base, {}, 0},
        {"text differs", base, with([](Sample &s) { std::strcpy(s.name, "beta"); }), {}, 1},
        {"text differs, left out", base, with([](Sample &s) { std::strcpy(s.name, "beta"); }), {"name"}, 0},
        {"full-width text, same", with([](Sample &s) { std::memcpy(s.name, "abcde", 5); }),
         with([](Sample &s) { std::memcpy(s.name, "abcde", 5); }), {}, 0},
        {"long differs", base, with([](Sample &s) { s.count = 4; }), {}, 1},
        {"short differs", base, with([](Sample &s) { s.small = 7; }), {}, 1},
        {"doubles 2.25 and 2.75 differ", with([](Sample &s) { s.ratio = 2.25; }),
         with([](Sample &s) { s.ratio = 2.75; }), {}, 1},
        {"doubles 2.0 and 3.0 differ", base, with([](Sample &s) { s.ratio = 3.0; }), {}, 1},
        {"equal doubles", with([](Sample &s) { s.ratio = 0.1 + 0.2; }),
         with([](Sample &s) { s.ratio = 0.1 + 0.2; }), {}, 0},
        {"binary byte differs", base, with([](Sample &s) { s.bin[2] = 1; }), {}, 1},
        {"link differs", base, with([](Sample &s) { std::strcpy(s.link, "net_2"); }), {}, 1},
        {"variable string differs", base, with([](Sample &s) { s.note = const_cast<char *>("y"); }), {}, 1},
        {"absent and empty variable string", with([](Sample &s) { s.note = nullptr; }),
         with([](Sample &s) { s.note = const_cast<char *>(""); }), {}, 0},
        {"64-bit time not compared", base, with([](Sample &s) { s.mtime = 43; }), {}, 0},
        {"bytes in gaps not compared", base, with([](Sample &s) { reinterpret_cast<char *>(&s)[18] = 'z'; }),
         {}, 0},
        {"several left out", base, with([](Sample &s) {
             // Both changed fields must be left out to give 0, and the names are listed in the
             // opposite order to the class's elements.
             s.count = 9;
             s.ratio = 9.5;
         }),
         {"ratio", "count"}, 0},
    };
    Class c = sample_class();
    for (const Case &k : cases) {
        // The call takes an array of non-const pointers, so the names are copied into one. With
        // nothing to leave out the count is 0 and the array pointer may be null.
        std::vector<char *> skip;
        for (const char *n : k.skip) skip.push_back(const_cast<char *>(n));
        EXPECT_EQ(gvyr_compare_objects(&c, reinterpret_cast<const char *>(&k.a), reinterpret_cast<const char *>(&k.b),
                                       skip.data(), static_cast<int>(skip.size())),
                  k.result)
            << k.what;
    }
}

}  // namespace
