// Stanza parser: a byte-at-a-time state machine, so that input may arrive in
// pieces of any size and the split never changes the result.
#include "stanza.h"

#include <utility>

namespace stanza {

namespace {

// Counting '\r' as a blank makes CRLF files work: outside quotes the '\r' before the line end is
// skipped or trimmed like a trailing space.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Characters that cannot be part of a class name: blanks, the syntax of the
// format itself, and '/' (a class name is a file name inside the repository).
bool bad_class_char(char c) {
    return is_blank(c) || c == ':' || c == '=' || c == '"' || c == '/';
}

}  // namespace

// Done makes feed drop whatever follows, so the first error stands. failed() tests the text for
// emptiness, hence a message must never be empty.
void Parser::fail(std::size_t line, std::string text) {
    err_.line = line;
    err_.text = std::move(text);
    st_ = St::Done;
}

// Does nothing when no stanza is open, so runs of blank lines add no empty entries.
void Parser::end_stanza() {
    if (open_) {
        out_.push_back(std::move(cur_));
        cur_ = Stanza{};
        open_ = false;
    }
}

// Judges the collected line once it is complete: "A: \r" is trimmed to "A:" and loses its colon. A
// blank or colon still there afterwards, as in "A :" or "A::", makes the name bad.
void Parser::end_header() {
    while (!header_.empty() && is_blank(header_.back())) header_.pop_back();
    if (header_.empty() || header_.back() != ':') {
        fail(line_, "expected \"classname:\" or an indented \"element = value\" line");
        return;
    }
    header_.pop_back();
    if (header_.empty()) {
        fail(line_, "class name missing before ':'");
        return;
    }
    for (char c : header_) {
        if (bad_class_char(c)) {
            fail(line_, "bad class name \"" + header_ + "\"");
            return;
        }
    }
    if (header_.size() > VYR_MAX_CLASSNAME) {
        fail(line_, "class name longer than " + std::to_string(VYR_MAX_CLASSNAME) +
                        " characters");
        return;
    }
    cur_.classname = std::move(header_);
    // Still the header's own line, because step moves line_ on after this returns.
    cur_.line = line_;
    open_ = true;
    header_.clear();
}

void Parser::end_elem() {
    cur_.elems.push_back(std::move(elem_));
    elem_ = Elem{};
}

void Parser::step(char c) {
    // Texts end up as NUL-terminated strings in the object, where an inner NUL would cut them
    // short.
    if (c == '\0') {
        fail(line_, "NUL byte in the input");
        return;
    }
    // Every state but Quoted ends its line here; Quoted keeps the line end
    // as part of the text.
    auto next_line = [this] {
        ++line_;
        st_ = St::LineStart;
    };
    switch (st_) {
    case St::LineStart:
        if (c == '\n') {
            end_stanza();
            next_line();
        } else if (is_blank(c)) {
            st_ = St::Indent;
        } else if (c == '#') {
            st_ = St::Comment;
        } else {
            // A header closes the stanza before it even without a blank line between them.
            end_stanza();
            header_.assign(1, c);
            st_ = St::Header;
        }
        return;
    case St::Comment:
        if (c == '\n') next_line();
        return;
    case St::Indent:
        if (c == '\n') {
            end_stanza();
            next_line();
        } else if (is_blank(c)) {
        } else if (c == '#') {
            st_ = St::Comment;
        } else if (!open_) {
            // A blank line clears open_, so an element after one lands here unless a new header
            // came first.
            fail(line_, "element line outside a stanza (no \"classname:\" line before it)");
        } else if (c == '=' || c == '"') {
            fail(line_, "element name missing");
        } else {
            elem_ = Elem{};
            elem_.name.assign(1, c);
            elem_.line = line_;
            st_ = St::Name;
        }
        return;
    case St::Header:
        if (c == '\n') {
            end_header();
            // After a failure the state must stay Done; next_line would set it back to LineStart
            // and parsing would go on.
            if (!failed()) next_line();
        } else {
            header_ += c;
        }
        return;
    case St::Name:
        if (c == '=') {
            st_ = St::BeforeValue;
        } else if (is_blank(c)) {
            st_ = St::BeforeEq;
        } else if (c == '\n') {
            fail(line_, "expected '=' after \"" + elem_.name + "\"");
        } else if (c == '"') {
            fail(line_, "quote in element name");
        } else {
            elem_.name += c;
        }
        return;
    case St::BeforeEq:
        if (c == '=') {
            st_ = St::BeforeValue;
        } else if (!is_blank(c)) {
            fail(line_, "expected '=' after \"" + elem_.name + "\"");
        }
        return;
    case St::BeforeValue:
        if (c == '\n') {
            // "x =" with nothing after it is a valid element with an empty value.
            end_elem();
            next_line();
        } else if (c == '"') {
            elem_.quoted = true;
            st_ = St::Quoted;
        } else if (!is_blank(c)) {
            elem_.value.assign(1, c);
            st_ = St::Bare;
        }
        return;
    case St::Bare:
        if (c == '\n') {
            end_elem();
            next_line();
        } else if (is_blank(c)) {
            st_ = St::AfterValue;
        } else if (c == '"') {
            fail(line_, "quote inside a value without quotes");
        } else {
            elem_.value += c;
        }
        return;
    case St::Quoted:
        if (c == '\\') {
            st_ = St::Escape;
        } else if (c == '"') {
            st_ = St::AfterValue;
        } else {
            // Counted here so that lines after a value spread over several are still numbered
            // correctly.
            if (c == '\n') ++line_;
            elem_.value += c;
        }
        return;
    case St::Escape:
        if (c == '\\' || c == '"') {
            elem_.value += c;
            st_ = St::Quoted;
        } else {
            fail(line_, "unknown escape '\\" + std::string(1, c) +
                            "' (only \\\\ and \\\" are escapes)");
        }
        return;
    case St::AfterValue:
        if (c == '\n') {
            end_elem();
            next_line();
        } else if (!is_blank(c)) {
            fail(line_, "unexpected text after the value of \"" + elem_.name + "\"");
        }
        return;
    case St::Done:
        return;
    }
}

void Parser::feed(std::string_view bytes) {
    for (char c : bytes) {
        if (st_ == St::Done) return;
        step(c);
    }
}

bool Parser::finish() {
    if (st_ == St::Quoted || st_ == St::Escape) {
        // line_ may have run far past the opening quote, so the error names the line where the
        // element began.
        fail(elem_.line, "quoted value of \"" + elem_.name + "\" not closed");
    } else if (st_ != St::LineStart && st_ != St::Done) {
        // The added line end runs the usual checks: "A:" becomes a stanza, a lone name fails for
        // lack of '='.
        step('\n');  // a last line without its line end
    }
    // After an error the open stanza is dropped, but those completed before it stay in out_.
    if (!failed()) end_stanza();
    st_ = St::Done;
    return !failed();
}

bool parse(std::string_view text, std::vector<Stanza> &out, Error &err) {
    Parser p;
    p.feed(text);
    bool ok = p.finish();
    // `out` is replaced, not appended to, and on failure holds the stanzas completed before the
    // fault.
    out = p.stanzas();
    err = p.error();
    return ok;
}

}  // namespace stanza
