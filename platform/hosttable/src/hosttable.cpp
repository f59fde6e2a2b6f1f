#include "hosttable.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// One line of the table split into its address, its names and the rest
// from '#' on.  A line without an address (blank, comment) has none.
struct Line {
    std::string address;
    std::vector<std::string> names;
    std::string comment;
};

Line parse(const std::string &text) {
    Line l;
    size_t hash = text.find('#');
    std::string body = text.substr(0, hash);
    if (hash != std::string::npos) l.comment = text.substr(hash);
    std::vector<std::string> w = words(body);
    if (!w.empty()) {
        l.address = w[0];
        l.names.assign(w.begin() + 1, w.end());
    }
    return l;
}

// Two texts of one address: equal as addresses when both parse, else as text.
bool same_address(const std::string &a, const std::string &b) {
    unsigned char x[16] = {}, y[16] = {};
    for (int family : {AF_INET, AF_INET6})
        if (inet_pton(family, a.c_str(), x) == 1)
            return inet_pton(family, b.c_str(), y) == 1 && std::memcmp(x, y, sizeof x) == 0;
    return a == b;
}

std::string join(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

std::string appended(const std::string &in, const std::string &line) {
    std::string out = in;
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + line + "\n";
}

}  // namespace

bool hosttable_is_address(const std::string &s) {
    unsigned char buf[16];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool hosttable_is_name(const std::string &s) {
    if (s.empty() || s[0] == '-' || s[0] == '.') return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    return true;
}

HostEditResult hosttable_edit(const std::string &in, HostEdit op, const std::string &address,
                              const std::string &names, std::string *out, std::string *why) {
    if (!hosttable_is_address(address)) {
        *why = "not an IP address: '" + address + "'";
        return HostEditResult::Refused;
    }
    // Blanks separate names; other white space would start a new line.
    if (names.find_first_of("\t\n\r\v\f") != std::string::npos) {
        *why = "host names are separated by blanks only";
        return HostEditResult::Refused;
    }
    std::vector<std::string> wanted = words(names);
    if (wanted.empty() || (op == HostEdit::Add && wanted.size() != 1) ||
        (op == HostEdit::Add && wanted[0] != names)) {
        *why = op == HostEdit::Add ? "-h takes one host name" : "-h takes one or more host names";
        return HostEditResult::Refused;
    }
    for (const std::string &n : wanted)
        if (!hosttable_is_name(n)) {
            *why = "not a host name: '" + n + "'";
            return HostEditResult::Refused;
        }

    // The lines, each with its end of line, so that untouched ones are
    // copied as they were.
    size_t at = 0;
    while (at < in.size()) {
        size_t nl = in.find('\n', at);
        size_t end = nl == std::string::npos ? in.size() : nl;
        Line l = parse(in.substr(at, end - at));
        if (!l.address.empty() && same_address(l.address, address)) {
            if (op == HostEdit::Add) {
                for (const std::string &n : l.names)
                    if (n == wanted[0]) return HostEditResult::Unchanged;
            } else {
                // The line keeps every name it has (another program or the
                // administrator may rely on any of them); the names it lacks
                // follow them.
                std::vector<std::string> names = l.names;
                for (const std::string &n : wanted) {
                    bool has = false;
                    for (const std::string &m : names) has = has || m == n;
                    if (!has) names.push_back(n);
                }
                if (names.size() == l.names.size()) return HostEditResult::Unchanged;
                std::string line = l.address + " " + join(names) + (l.comment.empty() ? "" : "\t" + l.comment);
                *out = in.substr(0, at) + line + in.substr(end);
                return HostEditResult::Changed;
            }
        }
        at = nl == std::string::npos ? in.size() : nl + 1;
    }
    *out = appended(in, address + " " + join(wanted));
    return HostEditResult::Changed;
}
