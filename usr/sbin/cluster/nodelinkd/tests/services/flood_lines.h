// Reading what the flood tests look at: the daemon's counted log lines
// ("... N connection(s) closed") and the connections that `ss` lists.
// Numbers are read as numbers, never matched digit by digit.  Header only.
#ifndef NLK_FLOOD_LINES_H
#define NLK_FLOOD_LINES_H

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace floodlines {

inline const std::string kClosed = "connection(s) closed";

// The count a counted line gives, all its addresses together: the number
// just before "connection(s) closed" (other figures of the line, such as
// the counts in the line's own text or of single addresses after it, are
// not it); -1 when the line has none.
inline long closed_count(const std::string &line) {
    const auto at = line.rfind(kClosed);
    if (at == std::string::npos) return -1;
    auto end = at;
    while (end > 0 && line[end - 1] == ' ') --end;
    auto begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1]))) --begin;
    if (begin == end || end - begin > 18) return -1;
    return std::atol(line.substr(begin, end - begin).c_str());
}

// True when the line names the IPv4 address `addr` as a whole (not as the
// start of a longer one: "10.0.1.3" is not named by "10.0.1.33").
inline bool names_address(const std::string &line, const std::string &addr) {
    auto part = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; };
    for (auto at = line.find(addr); at != std::string::npos; at = line.find(addr, at + 1)) {
        const auto after = at + addr.size();
        const bool left = at == 0 || !part(line[at - 1]);
        // A full stop closing a sentence may follow the address.
        const bool right = after == line.size() || !part(line[after]) ||
                           (line[after] == '.' && (after + 1 == line.size() || !part(line[after + 1])));
        if (left && right) return true;
    }
    return false;
}

// The counts of the lines of `text` that hold `what`, in order.
inline std::vector<long> counts_of(const std::string &text, const std::string &what) {
    std::vector<long> counts;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos)
            if (long n = closed_count(line); n >= 0) counts.push_back(n);
    return counts;
}

// The sum of the counts of the lines that hold `what`.
inline long counted(const std::string &text, const std::string &what) {
    long sum = 0;
    for (long n : counts_of(text, what)) sum += n;
    return sum;
}

inline const std::string kByAddress = "; by address:";

// The connections from `addr` that a counted line counts.  A line of many
// addresses ends with each and its count ("...: N connection(s) closed; by
// address: A (n), B (m), other addresses (k)"): `addr`'s own figure there,
// 0 when it is not named.  A line of one address names it last before the
// count ("(from A): 1 ...", "(last from A): N ...", "(..., last from A): N
// ..."): the whole count when that is `addr`, else 0.  -1 when the line is
// no counted line.
inline long host_count(const std::string &line, const std::string &addr) {
    const long total = closed_count(line);
    if (total < 0) return -1;
    const auto closed = line.rfind(kClosed);
    const auto list = line.find(kByAddress, closed);
    if (list == std::string::npos) {
        const auto from = line.rfind("from ", closed);
        if (from == std::string::npos) return 0;
        const auto begin = from + 5, end = line.find_first_of(") ,", begin);
        return line.compare(begin, end - begin, addr) == 0 && end <= closed ? total : 0;
    }
    // "A (n)" items, separated by ", ".
    std::istringstream items(line.substr(list + kByAddress.size()));
    for (std::string item; std::getline(items, item, ',');) {
        const auto open = item.rfind(" (");
        if (open == std::string::npos || item.back() != ')') continue;
        const auto first = item.find_first_not_of(' ');
        if (item.compare(first, open - first, addr) == 0)
            return std::atol(item.substr(open + 2, item.size() - open - 3).c_str());
    }
    return 0;
}

// True when a line holding `what` counts more than one connection from
// `addr` itself: one line stood for many of that host's.
inline bool one_line_counts_many(const std::string &text, const std::string &what, const std::string &addr) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(what) != std::string::npos && host_count(line, addr) > 1) return true;
    return false;
}

// The local port of a socket address as `ss` shows it ("10.0.1.1:40000",
// "[::ffff:10.0.1.1]:40000"), and its address; false when it is neither.
inline bool split_endpoint(const std::string &ep, std::string *addr, long *port) {
    const auto colon = ep.rfind(':');
    if (colon == std::string::npos || colon + 1 == ep.size()) return false;
    const std::string digits = ep.substr(colon + 1);
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    if (digits.size() > 5) return false;
    std::string a = ep.substr(0, colon);
    if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
    if (a.rfind("::ffff:", 0) == 0) a = a.substr(7);
    *addr = a;
    *port = std::atol(digits.c_str());
    return true;
}

// Of the lines `ss -Htn` prints (state, when listed, is left out with
// "state X": the fourth field is the peer), the connections from `addr` at
// an unprivileged port (1024 and above): a local user's, since a member's
// daemon logs in from a privileged one.
inline int from_unprivileged_ports(const std::string &ss, const std::string &addr) {
    int n = 0;
    std::istringstream in(ss);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string f[4];
        if (!(fields >> f[0] >> f[1] >> f[2] >> f[3])) continue;
        std::string a;
        long port = 0;
        if (split_endpoint(f[3], &a, &port) && a == addr && port >= 1024) ++n;
    }
    return n;
}

}  // namespace floodlines

#endif
