/*
 * Turns the text of a criterion into an SQL condition and the list of values to bind to it. One
 * pass over the text does all the work: run loops over terms, and parse_term reads a name, an
 * operator and a value through its helpers, which share the cursor pos_ and leave their failure
 * text in why_. Each finished term adds one placeholder and one parameter, so the two stay in step
 * by position.
 */
#include "criteria.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vyr {

// The quotes let an element named like an SQL keyword, such as order, serve as a column. Nothing
// inside the name is escaped.
std::string quote_ident(const std::string &name) { return "\"" + name + "\""; }

std::string u64_text(uint64_t v) {
    // The largest uint64_t, 18446744073709551615, has 20 digits, so the text and its terminator
    // fit.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%020llu", static_cast<unsigned long long>(v));
    return buf;
}

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool op_char(char c) { return c == '=' || c == '!' || c == '<' || c == '>'; }
bool quote_char(char c) { return c == '\'' || c == '"'; }

enum class Op { Eq, Ne, Lt, Gt, Le, Ge, Like };

// Each text carries exactly one placeholder, matching the one parameter that parse_term pushes.
const char *sql_op(Op op) {
    switch (op) {
    case Op::Eq: return " = ?";
    case Op::Ne: return " != ?";
    case Op::Lt: return " < ?";
    case Op::Gt: return " > ?";
    case Op::Le: return " <= ?";
    case Op::Ge: return " >= ?";
    case Op::Like: return " GLOB ?";
    }
    return " = ?";
}

// A like pattern as a GLOB pattern: * and ? stay wildcards; '[' would open a
// character set in GLOB, so it becomes the set "[[]" that matches itself.
std::string glob_of_like(const std::string &v) {
    std::string r;
    r.reserve(v.size());
    for (char c : v) {
        // For example a[1]* becomes a[[]1]*; a ']' with no open set needs no such treatment.
        if (c == '[') r += "[[]";
        else r += c;
    }
    return r;
}

class Parser {
public:
    Parser(const char *text, const Descriptor &d) : s_(text), d_(d) {}

    // Parameters are appended to out while parsing but the condition is stored only at the end, so
    // after a failure out may be half filled.
    int run(Criteria &out, std::string *error) {
        // Looks at no more than one byte past the limit: 65536 bytes pass, 65537 fail.
        size_t len = strnlen(s_, kMaxCritText + 1);
        if (len > kMaxCritText) return fail("criteria longer than 65536 bytes", error);
        skip_blanks();
        if (at_end()) return 0;
        std::string where;
        int terms = 0;
        // With a, b and c numeric, a=1 and b=2 or c=3 gives ("a" = ? AND "b" = ?) OR ("c" = ?).
        for (bool more = true; more;) {  // one conjunction per round, joined by OR
            std::string conj;
            more = false;
            for (;;) {
                // Counts across all conjunctions, so term 257 fails wherever it stands.
                if (++terms > kMaxCritTerms) return fail("too many terms", error);
                std::string term;
                if (!parse_term(term, out.params)) return fail(why_, error);
                if (!conj.empty()) conj += " AND ";
                conj += term;
                skip_blanks();
                if (at_end()) break;
                // The word is empty when the next character cannot be part of a name, and then
                // fails below like any other word. Mixed case such as And fails too.
                std::string word = read_word();
                if (word == "and" || word == "AND") continue;
                if (word == "or" || word == "OR") {
                    more = true;  // a term must follow
                    break;
                }
                return fail("\"and\" or \"or\" expected", error);
            }
            if (!where.empty()) where += " OR ";
            where += "(" + conj + ")";
        }
        out.where = std::move(where);
        return 0;
    }

private:
    const char *s_;
    const Descriptor &d_;
    size_t pos_ = 0;
    std::string why_;

    // The loops below need no length: the terminating NUL is neither a blank nor a name character,
    // so they stop at it.
    bool at_end() const { return s_[pos_] == '\0'; }
    void skip_blanks() {
        while (blank(s_[pos_])) ++pos_;
    }
    std::string read_word() {
        size_t start = pos_;
        while (ident_char(s_[pos_])) ++pos_;
        return std::string(s_ + start, pos_ - start);
    }

    // The byte reported is where the cursor stopped: foo = 1 with no element foo fails at byte 3,
    // just after the name.
    int fail(const std::string &what, std::string *error) {
        if (error) *error = what + " at byte " + std::to_string(pos_);
        return VYR_E_BADCRIT;
    }
    bool bad(const char *what) {
        why_ = what;
        return false;
    }

    bool parse_term(std::string &sql, std::vector<CritParam> &params) {
        skip_blanks();
        if (!ident_start(s_[pos_])) return bad("element name expected");
        std::string name = read_word();
        const ElemDesc *elem = nullptr;
        for (const ElemDesc &e : d_.elems)
            if (e.name == name) {
                elem = &e;
                break;
            }
        if (elem == nullptr) return bad("unknown element");
        skip_blanks();
        Op op;
        if (!parse_op(op)) return false;
        skip_blanks();
        std::string value;
        if (!parse_value(value)) return false;

        CritParam p;
        // The element's type picks the kind, not the spelling of the value: '12' in quotes is
        // still a number for a numeric element, and a bare 12 is text for a text element.
        if (is_text_type(elem->type)) {
            p.kind = CritParam::Text;
            p.s = op == Op::Like ? glob_of_like(value) : std::move(value);
        } else {
            if (op == Op::Like) return bad("like needs a text element");
            if (!parse_number(*elem, value, p)) return bad("number expected");
        }
        params.push_back(std::move(p));
        sql = quote_ident(elem->name) + sql_op(op);
        return true;
    }

    bool parse_op(Op &op) {
        // The second character is read only when the first is not the terminator, so the lookahead
        // stays inside the text.
        char c = s_[pos_], n = c ? s_[pos_ + 1] : '\0';
        if (c == '=') { op = Op::Eq; pos_ += 1; return true; }
        if (c == '!' && n == '=') { op = Op::Ne; pos_ += 2; return true; }
        if (c == '<') { op = n == '=' ? Op::Le : Op::Lt; pos_ += n == '=' ? 2 : 1; return true; }
        if (c == '>') { op = n == '=' ? Op::Ge : Op::Gt; pos_ += n == '=' ? 2 : 1; return true; }
        if (ident_start(c)) {
            size_t start = pos_;
            std::string word = read_word();
            if (word == "like" || word == "LIKE") {
                op = Op::Like;
                return true;
            }
            // Steps back so that the error names the start of the word.
            pos_ = start;
        }
        return bad("operator expected");
    }

    bool parse_value(std::string &value) {
        char c = s_[pos_];
        if (c == '\0') return bad("value expected");
        if (quote_char(c)) {
            ++pos_;
            for (;;) {
                if (s_[pos_] == '\0') return bad("unterminated quote");
                if (s_[pos_] == c) {
                    // So 'it''s' yields it's; the other kind of quote needs no doubling.
                    if (s_[pos_ + 1] == c) {  // doubled quote: one quote character
                        value += c;
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                value += s_[pos_++];
            }
            if (!at_end() && !blank(s_[pos_])) return bad("blank expected after quoted value");
            return true;
        }
        // Also catches a doubled operator: in a == 1 parse_op takes one '=' and the second arrives
        // here.
        if (op_char(c)) return bad("value expected");
        while (!at_end() && !blank(s_[pos_])) {
            if (quote_char(s_[pos_])) return bad("quote inside unquoted value");
            value += s_[pos_++];
        }
        return true;
    }

    static bool parse_number(const ElemDesc &e, const std::string &v, CritParam &p) {
        if (v.empty()) return false;
        char first = v[0];
        // strtod and strtoll would skip leading blanks, which a quoted value can hold, and strtod
        // would take inf and nan; the first character rules these out.
        if (!(first == '-' || first == '+' || (first >= '0' && first <= '9') ||
              (e.type == VYR_DOUBLE && first == '.')))
            return false;
        const char *b = v.c_str();
        char *end = nullptr;
        // The conversions set errno only on failure, so an old value would look like an error.
        errno = 0;
        if (e.type == VYR_DOUBLE) {
            if (v.find_first_of("xX") != std::string::npos) return false;  // no hex floats
            double d = std::strtod(b, &end);
            if (*end != '\0' || errno == ERANGE || !std::isfinite(d)) return false;
            p.kind = CritParam::Real;
            p.d = d;
            return true;
        }
        long long ll = std::strtoll(b, &end, 10);
        if (*end == '\0' && errno == 0) {
            p.kind = CritParam::Int;
            p.i = ll;
            return true;
        }
        // Only a VYR_ULONGLONG holds values above INT64_MAX.
        if (e.type != VYR_ULONGLONG || first == '-' || errno != ERANGE) return false;
        errno = 0;
        unsigned long long ull = std::strtoull(b, &end, 10);
        if (*end != '\0' || errno != 0) return false;
        // Bound in the column's own text form: 9223372036854775808 becomes 09223372036854775808.
        p.kind = CritParam::Text;
        p.s = u64_text(ull);
        return true;
    }
};

}  // namespace

// Parses into a local, so a failure leaves out empty. An empty condition selects every object, so
// the caller must check the result before using out.
int parse_criteria(const char *text, const Descriptor &d, Criteria &out, std::string *error) {
    out = Criteria{};
    if (text == nullptr) return 0;
    Criteria parsed;
    int rc = Parser(text, d).run(parsed, error);
    if (rc == 0) out = std::move(parsed);
    return rc;
}

}  // namespace vyr
