/*
 * Stanza files: the text form of objects that vyrget prints and vyradd reads.
 *
 *     <blank line>
 *     classname:
 *     <tab>element = value
 *     ...
 *
 * A line "classname:" (at the start of the line) begins a stanza; element
 * lines are indented by blanks or tabs; a blank line ends the stanza; lines
 * whose first non-blank character is '#' are comments.  A value is either
 * bare (one word: no blanks, no double quote) or in double quotes, where `\\`
 * stands for a backslash and `\"` for a quote; a quoted value may run over
 * several lines, the line ends being part of the text.
 *
 * Everything here is pure: the parser works on bytes handed to it, the
 * builder and the printer on a class descriptor and object bytes.  Nothing
 * touches files or the database, so tests and the fuzz target drive it
 * directly.  Not thread-safe per object; separate objects are independent.
 */
#ifndef VYR_COMMANDS_STANZA_H
#define VYR_COMMANDS_STANZA_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vyr.h"

namespace stanza {

/* One "element = value" line.  `value` is the text after removing the quotes
 * and escapes; `quoted` tells whether it was written in quotes. */
struct Elem {
    std::string name;
    std::string value;
    bool quoted = false;
    std::size_t line = 0;  // line of the element name (1-based)
    bool operator==(const Elem &) const = default;
};

struct Stanza {
    std::string classname;
    std::size_t line = 0;  // line of "classname:"
    std::vector<Elem> elems;
    bool operator==(const Stanza &) const = default;
};

/* The first fault found; line 0 when there is none. */
struct Error {
    std::size_t line = 0;
    std::string text;
    bool operator==(const Error &) const = default;
};

/*
 * Incremental parser: feed() the input in pieces of any size (the split
 * never changes the result), then finish().  After the first error the
 * parser ignores further input; error() names the line and the fault.
 */
class Parser {
public:
    void feed(std::string_view bytes);
    /* Ends the input.  true when the whole input was well-formed. */
    bool finish();

    bool failed() const { return !err_.text.empty(); }
    const Error &error() const { return err_; }
    /* The complete stanzas, in input order (all of them after finish()). */
    const std::vector<Stanza> &stanzas() const { return out_; }

private:
    enum class St {
        LineStart,  // first byte of a line
        Indent,     // leading blanks of a line
        Comment,
        Header,     // "classname:" line
        Name,       // element name
        BeforeEq,
        BeforeValue,
        Bare,
        Quoted,
        Escape,     // after a backslash inside quotes
        AfterValue,
        Done
    };

    void step(char c);
    void fail(std::size_t line, std::string text);
    void end_header();
    void end_elem();
    void end_stanza();

    St st_ = St::LineStart;
    std::size_t line_ = 1;
    bool open_ = false;  // a stanza is being filled
    Stanza cur_;
    Elem elem_;
    std::string header_;
    std::vector<Stanza> out_;
    Error err_;
};

/* Whole-text convenience: true and `out` filled, or false and `err` set. */
bool parse(std::string_view text, std::vector<Stanza> &out, Error &err);

/*
 * One object built from a stanza, ready for vyr_add_obj.  Variable strings
 * (VYR_VCHAR) point into `texts`, which the record owns; the pointers stay
 * valid when the record is moved.
 */
struct Record {
    Class *cls = nullptr;
    std::size_t line = 0;
    std::vector<unsigned char> bytes;  // structsize bytes
    std::vector<std::unique_ptr<std::string>> texts;
};

/*
 * Checks that every element of the descriptor lies inside the object and has
 * a size its type can use.  Descriptors come from class files, which travel
 * between nodes; the builder and printer rely on this check.
 */
bool descriptor_ok(const Class &cls, std::string *why);

/*
 * Builds the object of `st` in the layout of `cls` (which must pass
 * descriptor_ok).  Elements left out are empty texts or 0.  Refuses an
 * unknown or repeated element, a text longer than its width, a number that is
 * not one or out of range, and malformed hexadecimal for binary elements;
 * `err` then names the element's line.
 */
bool build(Class &cls, const Stanza &st, Record &out, Error &err);

/*
 * Appends one object in stanza form: a blank line, "classname:", then a line
 * "\t<element> = <value>" per element in descriptor order.  Texts are quoted
 * with `\` and `"` escaped, numbers bare, binary elements as quoted
 * hexadecimal.  `obj` holds structsize bytes (variable strings as pointers
 * or NULL).  false when memory for the hexadecimal text runs out.
 */
bool print(const Class &cls, const void *obj, std::string &out);

}  // namespace stanza

#endif
