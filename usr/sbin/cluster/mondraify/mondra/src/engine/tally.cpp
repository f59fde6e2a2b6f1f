// The per-node error tally, the summary and the formats behind them.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <wchar.h>

#include "cl_msgcat.h"
#include "mondra_data.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "msg_internal.h"

namespace {

// Finds out which arguments of a printf call are strings, fills message formats made of string
// conversions, and keeps an error tally per node that ends up in the log. argument_types turns a
// format into a list of types by position, and mondra_string_arguments walks the variadic list by
// it, since each argument must be fetched with its own type to reach the next. The tally is the
// null-terminated err_tally with its length in node_count; update_node_names fills it, and
// append_node_error_summary prints and adds up its counts.
const char *cat(int id, const char *text) { return mondra_catgets(MONDRA_MSG_SET, id, text); }

// Argument types a printf conversion consumes.
enum class Arg { none, int_, long_, llong, size, intmax, ptrdiff, dbl, ldbl, str, ptr };

// Reads "N$" at p; N (> 0) and p moved past it, or 0 and p unchanged.
int position(const char *&p) {
    const char *q = p;
    // The loop stops once n reaches 100000, so n stays below 1000000 and cannot overflow. "12$s"
    // gives 12, while "12s" gives 0 and leaves the digits to be read as a width.
    int n = 0;
    while (*q >= '0' && *q <= '9' && n < 100000) n = n * 10 + (*q++ - '0');
    if (q == p || *q != '$' || n == 0) return 0;
    p = q + 1;
    return n;
}

// The type of every argument of the format, by argument position; false
// for a format whose arguments cannot be told.
bool argument_types(const char *f, std::vector<Arg> &types) {
    int next = 0;  // sequential argument number
    // A position of 0 takes the next sequential number. Skipped positions stay Arg::none: "%2$s"
    // alone gives {none, str}.
    auto put = [&](int pos, Arg a) {
        if (pos <= 0) pos = ++next;
        if (types.size() < static_cast<size_t>(pos)) types.resize(static_cast<size_t>(pos), Arg::none);
        types[static_cast<size_t>(pos) - 1] = a;
    };
    for (const char *p = f; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        // Tried before flags and width because "N$" comes first in a conversion.
        int pos = position(p);
        while (*p && std::strchr("-+ #0'I", *p)) ++p;
        if (*p == '*') {
            ++p;
            // A star takes an int ahead of the value itself, so "%*d" gives {int_, int_}.
            put(position(p), Arg::int_);
        } else {
            while (*p >= '0' && *p <= '9') ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                put(position(p), Arg::int_);
            } else {
                while (*p >= '0' && *p <= '9') ++p;
            }
        }
        int len = 0;  // 1 h, 2 hh, 3 l, 4 ll, 5 L, 6 j, 7 z, 8 t
        // The inner ++p steps over the first letter of a doubled modifier, the outer one over the
        // last letter.
        if (*p == 'h') len = (p[1] == 'h') ? (++p, 2) : 1, ++p;
        else if (*p == 'l') len = (p[1] == 'l') ? (++p, 4) : 3, ++p;
        else if (*p == 'L' || *p == 'q') len = 5, ++p;
        else if (*p == 'j') len = 6, ++p;
        else if (*p == 'z' || *p == 'Z') len = 7, ++p;
        else if (*p == 't') len = 8, ++p;
        Arg a;
        switch (*p) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            // The h and hh sizes fall through to int_, because a variadic call promotes char and
            // short to int.
            a = len == 3 ? Arg::long_ : len == 4 || len == 5 ? Arg::llong : len == 6 ? Arg::intmax
                : len == 7 ? Arg::size : len == 8 ? Arg::ptrdiff : Arg::int_;
            break;
        case 'c': a = Arg::int_; break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            a = len == 5 ? Arg::ldbl : Arg::dbl;
            break;
        // "%ls" points to wide characters, so it is typed as a plain pointer and never copied as a
        // char string.
        case 's': a = len == 3 ? Arg::ptr : Arg::str; break;
        case 'S': case 'p': case 'n': a = Arg::ptr; break;
        case 'C': a = Arg::int_; break;
        case 'm': continue;  // consumes nothing
        // A '%' at the very end also lands here, with p on the terminator, so the loop never steps
        // past it.
        default: return false;
        }
        put(pos, a);
    }
    return true;
}

}  // namespace

std::vector<std::string> mondra_string_arguments(const char *format, va_list ap) {
    std::vector<std::string> out;
    std::vector<Arg> types;
    if (format == nullptr || !argument_types(format, types)) return out;
    va_list args;
    // The walk uses a copy, so the caller can still use ap for its own formatting.
    va_copy(args, ap);
    for (Arg a : types) {
        switch (a) {
        case Arg::none: va_end(args); return out;  // a gap: the rest cannot be fetched
        case Arg::int_: (void)va_arg(args, int); break;
        case Arg::long_: (void)va_arg(args, long); break;
        case Arg::llong: (void)va_arg(args, long long); break;
        case Arg::size: (void)va_arg(args, size_t); break;
        case Arg::intmax: (void)va_arg(args, intmax_t); break;
        case Arg::ptrdiff: (void)va_arg(args, ptrdiff_t); break;
        case Arg::dbl: (void)va_arg(args, double); break;
        case Arg::ldbl: (void)va_arg(args, long double); break;
        case Arg::ptr: (void)va_arg(args, void *); break;
        case Arg::str: {
            const char *s = va_arg(args, const char *);
            // A null string is left out, so the result can be shorter than the number of "%s" in
            // the format.
            if (s != nullptr) out.emplace_back(s);
            break;
        }
        }
    }
    va_end(args);
    return out;
}

// Returns true when each conversion is "%s" or "%N$s", the two are not mixed and the words
// suffice; surplus words are ignored. used receives the words in the order the format shows them:
// "%2$s %1$s" with {a, b} gives "b a" and {b, a}.
bool mondra_expand_s_format(const std::string &format, const std::vector<std::string> &words, std::string *out,
                            std::vector<std::string> *used) {
    std::string text;
    std::vector<std::string> taken;
    size_t sequential = 0;
    bool positional = false, ok = true;
    for (size_t i = 0; ok && i < format.size(); ++i) {
        if (format[i] != '%') {
            text += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            text += '%';
            ++i;
            continue;
        }
        size_t j = i + 1, n = 0;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && n <= words.size()) n = n * 10 + (format[j++] - '0');
        if (j > i + 1) {  // "%N$s"
            ok = j + 1 < format.size() && format[j] == '$' && format[j + 1] == 's' && n >= 1 && n <= words.size() &&
                 (positional || sequential == 0);
            if (!ok) break;
            positional = true;
            text += words[n - 1];
            taken.push_back(words[n - 1]);
            // Leaves i on the 's'; the loop's own step then moves past it.
            i = j + 1;
        } else {  // "%s"
            ok = j < format.size() && format[j] == 's' && !positional && sequential < words.size();
            if (!ok) break;
            text += words[sequential];
            taken.push_back(words[sequential++]);
            i = j;
        }
    }
    if (ok) {
        *out = text;
        if (used) *used = taken;
        return true;
    }
    *out = format;
    // The words are not lost when the format cannot be filled: "%d left" with {x} becomes "%d left
    // x".
    for (const std::string &w : words) *out += " " + w;
    if (used) used->clear();
    return false;
}

extern "C" {

// The extra entry keeps room for the closing null when all MONDRA_TALLY_ENTRIES are taken.
node_stats *err_tally[MONDRA_TALLY_ENTRIES + 1] = {};
int node_count = 0;

void new_node_stats(const char *name) {
    if (node_count >= MONDRA_TALLY_ENTRIES) {
        std::fputs("ERROR: maximum node count exceeded.\n", stderr);
        std::exit(1);
    }
    // Zeroed memory starts the error count at 0.
    node_stats *s = static_cast<node_stats *>(std::calloc(1, sizeof(node_stats)));
    if (s == nullptr || mondra_set_text(&s->node, name) != 0) {
        std::fputs("ERROR: out of memory.\n", stderr);
        std::exit(1);
    }
    err_tally[node_count++] = s;
    err_tally[node_count] = nullptr;
}

// May be called again as nodes become known: names already in the tally are skipped and their
// counts kept. "All" is added first when the tally is empty, so it takes entry 0.
void update_node_names(void) {
    if (node_count == 0) new_node_stats("All");
    for (int i = 0; i < mondra_gd.number_of_nodes && mondra_gd.nodedata; ++i) {
        const char *name = mondra_gd.nodedata[i] ? mondra_gd.nodedata[i]->nodename : nullptr;
        if (name == nullptr) continue;
        bool known = false;
        for (int k = 0; k < node_count && !known; ++k) known = std::strcmp(err_tally[k]->node, name) == 0;
        if (!known) new_node_stats(name);
    }
}

int strstr_delimited(const char *text, const char *name, const char *delimiters) {
    if (text == nullptr || name == nullptr || *name == '\0') return 0;
    const char *at = std::strstr(text, name);
    if (at == nullptr) return 0;
    char after = at[std::strlen(name)];
    // A name at the end of the text counts as delimited even when delimiters is null.
    return after == '\0' || (delimiters != nullptr && std::strchr(delimiters, after) != nullptr);
}

void append_node_error_summary(void) {
    if (global_debug) std::fprintf(stderr, ">>Entering %s\n", "append_node_error_summary");
    if (get_mondraify_logfile_ptr() == nullptr) return;
    std::string s;
    char line[256];
    auto add = [&](const std::string &t) { s += t; };
    std::string head = cat(7732, "\n\nSUMMARY REPORT\n\nResults of: %s\n\n");
    size_t at = head.find("%s");
    // The command line is put in by replacement, not through the 256-byte line buffer, so its
    // length does not matter. A catalog text without "%s" stays as it is.
    if (at != std::string::npos) head.replace(at, 2, cmdline ? cmdline : "");
    add(head);
    std::snprintf(line, sizeof line, "%-10s  %s\n\n", cat(7733, "Node"), cat(7734, "Errors Logged"));
    add(line);
    const std::string dashes = std::string(50, '-') + "\n";
    add(dashes);
    int total = 0;
    for (int i = 0; i < node_count; ++i) {
        // Names are padded to 10 columns and counts to 4; snprintf cuts a line that would not fit
        // the buffer.
        std::snprintf(line, sizeof line, "%-10s%4d\n", err_tally[i]->node, err_tally[i]->count);
        add(line);
        total += err_tally[i]->count;
    }
    add(dashes);
    std::snprintf(line, sizeof line, "%-10s%4d\n", cat(7737, "Totals"), total);
    add(line);
    // A full file system has already been reported; nothing more to do then.
    (void)mondra_log_write(s.data(), s.size());
}

}  // extern "C"
