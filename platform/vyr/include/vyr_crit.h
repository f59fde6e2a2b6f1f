/*
 * Building criteria from values.  A value from anywhere (a command line, a
 * peer, a configuration object) enters a criterion only through these, so
 * that it is always one quoted value and can never add terms, operators or
 * wildcards of its own.  Header only: callers need no link to libtuqdb.
 */
#ifndef VYR_CRIT_H
#define VYR_CRIT_H

#ifdef __cplusplus
#include <string>

namespace vyr {

// The value in single quotes with every inner single quote doubled; NULL is
// the empty text ''.  The criteria parser reads it back as exactly `value`.
inline std::string crit_quote(const char *value) {
    std::string out = "'";
    for (const char *p = value != nullptr ? value : ""; *p != '\0'; ++p) {
        if (*p == '\'') out += '\'';
        out += *p;
    }
    out += '\'';
    return out;
}

inline std::string crit_quote(const std::string &value) { return crit_quote(value.c_str()); }

// "<element> = '<value>'": the objects whose element equals value exactly.
// `element` is the caller's own element name, never outside input.
inline std::string crit_equal(const char *element, const char *value) {
    return std::string(element) + " = " + crit_quote(value);
}

inline std::string crit_equal(const char *element, const std::string &value) {
    return crit_equal(element, value.c_str());
}

}  // namespace vyr
#endif

#endif
