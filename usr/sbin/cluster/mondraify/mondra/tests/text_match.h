// Matching texts in a program's output or log, for the verification tests.
#ifndef MONDRA_TESTS_TEXT_MATCH_H
#define MONDRA_TESTS_TEXT_MATCH_H

#include <string>
#include <vector>

namespace mondra_test {

// How often part occurs in text (overlapping occurrences count).
inline int count(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// true when the parts occur in text in this order, none overlapping the next.
inline bool in_order(const std::string &text, const std::vector<std::string> &parts) {
    size_t at = 0;
    for (const std::string &p : parts) {
        size_t f = text.find(p, at);
        if (f == std::string::npos) return false;
        at = f + p.size();
    }
    return true;
}

}  // namespace mondra_test

#endif
