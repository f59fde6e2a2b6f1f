// Object-name rules and the reserved-words file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "cl_msgcat.h"
#include "cl_objects.h"
#include "cluster_paths.h"
#include "log_text.h"

namespace {

constexpr int kMaxLine = 1023;  // longest reserved-words line, newline included

const char *const kCatalogue = "general.cat";

const char *msg(int number, const char *text) {
    return catgets(get_catd(kCatalogue), 1, number, text);
}

const char *reserved_failure_text() {
    return msg(18, "Failed to open the 'reserved words' database file or the reserved "
                   "data base file is corrupt. \n");
}

enum class Reserved { no, yes, missing, corrupt };

// Each non-empty line, its spaces removed, is one reserved word.
Reserved lookup_reserved(const char *str) {
    std::ifstream in(CL_RESERVED_WORDS_FILE);
    if (!in) return Reserved::missing;
    std::string line;
    while (std::getline(in, line)) {
        size_t counted = line.size() + (in.eof() ? 0 : 1);
        if (counted > static_cast<size_t>(kMaxLine)) return Reserved::corrupt;
        if (line.empty()) continue;
        std::string word;
        for (char c : line)
            if (c != ' ') word += c;
        if (str != nullptr && word == str) return Reserved::yes;
    }
    return Reserved::no;
}

bool quiet(FILE *fd) { return fd == nullptr || fd == CL_CHECK_STRING_QUIET; }

bool verbose_logging() {
    const char *v = std::getenv(CL_ENV_VERBOSE_LOGGING);
    return v != nullptr && std::strcmp(v, "high") == 0;
}

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

void print_invalid_strict(const char *name) {
    clmsg::print(stderr, kCatalogue, 1, 13, "Invalid name '%s'.\n", name);
    std::fputs(msg(17, "Valid ORVEX names must be at least one character long and can contain "
                       "characters ([A-Z, a-z]), numbers ([0-9]) and '_' (underscore). A name "
                       "cannot begin with a number and a ORVEX reserved word cannot be a valid "
                       "name.\n"),
               stderr);
}

}  // namespace

extern "C" {

int cl_isNameValid(const char *str, const string_properties *prop, int debug, FILE *fd) {
    if (prop == nullptr) return ERR_STRING_NO_PROPERTIES;
    bool trace = debug != 0 && !quiet(fd);
    bool alpha = prop->isAlphaAllowed != 0;
    if (prop->bMustBeginWithCharacter) {
        unsigned char first = str != nullptr ? static_cast<unsigned char>(str[0]) : 0;
        if (!is_ascii_letter(first)) {
            if (trace)
                std::fprintf(fd, "Found '%c' at start of string, returning "
                                 "ERR_STRING_DOES_NOT_START_WITH_CHAR\n", first);
            return ERR_STRING_DOES_NOT_START_WITH_CHAR;
        }
        alpha = true;
    }
    if (str == nullptr || str[0] == '\0')
        return prop->bCanBeNULL ? CL_NAME_OK : ERR_STRING_IS_EMPTY;
    for (int i = 0; str[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(str[i]);
        if (c > 127) {
            if (trace)
                std::fprintf(fd, "Found '%c' (%x) at position %d, returning "
                                 "ERR_STRING_CONTAINS_INVALID_CHAR\n", c, c, i);
            return ERR_STRING_CONTAINS_INVALID_CHAR;
        }
        if (is_ascii_digit(c)) {
            if (!prop->isNumericAllowed) {
                if (trace)
                    std::fprintf(fd, "Found '%c' at position %d, returning "
                                     "ERR_STRING_CONTAINS_NUMERIC\n", c, i);
                return ERR_STRING_CONTAINS_NUMERIC;
            }
            if (trace) std::fprintf(fd, "NUMERIC: str[%d] = '%c'\n", i, c);
        } else if (is_ascii_letter(c)) {
            if (!alpha) {
                if (trace)
                    std::fprintf(fd, "Found '%c' at position %d, returning "
                                     "ERR_STRING_CONTAINS_ALPHA\n", c, i);
                return ERR_STRING_CONTAINS_ALPHA;
            }
            if (trace) std::fprintf(fd, "ALPHA: str[%d] = '%c'\n", i, c);
        } else if (c == '.') {
            if (!prop->isDotAllowed) {
                if (trace)
                    std::fprintf(fd, "Found '.' at position %d, returning "
                                     "ERR_STRING_CONTAINS_DOT\n", i);
                return ERR_STRING_CONTAINS_DOT;
            }
            if (trace) std::fprintf(fd, "DOT: str[%d] = '%c'\n", i, c);
        } else if (c == '_') {
            if (!prop->isUnderscoreAllowed) {
                if (trace)
                    std::fprintf(fd, "Found '_' at position %d, returning "
                                     "ERR_STRING_CONTAINS_UNDERSCORE\n", i);
                return ERR_STRING_CONTAINS_UNDERSCORE;
            }
            if (trace) std::fprintf(fd, "UNDERSCORE: str[%d] = '%c'\n", i, c);
        } else if (c == '-') {
            if (!prop->isDashAllowed) {
                if (trace)
                    std::fprintf(fd, "Found '-' at position %d, returning "
                                     "ERR_STRING_CONTAINS_DASH\n", i);
                return ERR_STRING_CONTAINS_DASH;
            }
            if (trace) std::fprintf(fd, "DASH: str[%d] = '%c'\n", i, c);
        } else {
            if (trace)
                std::fprintf(fd, "Found '%c' (%x) at position %d, returning "
                                 "ERR_STRING_CONTAINS_INVALID_CHAR\n", c, c, i);
            return ERR_STRING_CONTAINS_INVALID_CHAR;
        }
    }
    return CL_NAME_OK;
}

int cl_isReservedWord(const char *str) {
    switch (lookup_reserved(str)) {
    case Reserved::yes:
        return 1;
    case Reserved::no:
        return 0;
    default:
        std::fputs(reserved_failure_text(), stderr);
        return 2;
    }
}

int cl_check_string(const char *str, int data_type, FILE *fd) {
    string_properties prop{};
    prop.isAlphaAllowed = 1;
    prop.isNumericAllowed = 1;
    prop.isUnderscoreAllowed = 1;
    prop.isDashAllowed = data_type == HACHARACTER_SET_2 ? 1 : 0;
    prop.bCheckReservedWords = 1;
    const bool verbose = verbose_logging();
    const char *shown = str != nullptr ? str : "";
    if (verbose) {
        if (data_type == HACHARACTER_SET_1)
            std::fprintf(stderr, "Validating string %s using HACHARACTER_SET_1\n", shown);
        else if (data_type == HACHARACTER_SET_2)
            std::fprintf(stderr, "Validating string %s using HACHARACTER_SET_2\n", shown);
    }
    const int check_line = __LINE__ + 1;
    int rc = cl_isNameValid(str, &prop, verbose ? 1 : 0, fd);
    if (verbose)
        std::fprintf(stderr, "rc = %d from function cl_isNameValid (file = %s, line = %d)\n", rc,
                     __FILE_NAME__, check_line);
    if (rc != CL_NAME_OK) {
        if (quiet(fd)) return rc;
        switch (rc) {
        case 1:
            clmsg::print(fd, kCatalogue, 1, 9999, "ERROR: The name '%s' does not start with one of the "
                                       "following characters [a-zA-Z].\n", shown);
            break;
        case 2:
            clmsg::print(fd, kCatalogue, 1, 9999, "ERROR: The name '%s' contains numeric [0-9] characters.\n",
                         shown);
            break;
        case 3:
            clmsg::print(fd, kCatalogue, 1, 9999, "ERROR: The name '%s' contains [a-zA-Z] characters.\n", shown);
            break;
        case 4:
            clmsg::print(fd, kCatalogue, 1, 9999, "ERROR: The name '%s' contains the underscore '_' "
                                       "character.\n", shown);
            break;
        case 5:
            clmsg::print(fd, kCatalogue, 1, 9999, "ERROR: The name '%s' contains the dash '-' character.\n",
                         shown);
            break;
        case 6:
            clmsg::print(fd, kCatalogue, 1, 9999, "ERROR: The name '%s' contains the dot '.' character.\n",
                         shown);
            break;
        case 7:
            clmsg::print(fd, kCatalogue, 1, 9999, "ERROR: The name '%s' contains invalid characters.\n", shown);
            break;
        case 8:
            std::fputs(msg(9999, "ERROR: The name specified is blank.\n"), fd);
            break;
        default:
            break;
        }
        std::fputs(msg(9999, "Valid ORVEX names conform to the following criteria:\n\n"), fd);
        if (!prop.bCanBeNULL)
            std::fputs(msg(9999, "* A name must contain one or more characters\n\n"), fd);
        if (prop.bMustBeginWithCharacter)
            std::fputs(msg(9999, "* A name must begin with a character [A-Z a-z].\n"), fd);
        if (prop.bCheckReservedWords)
            clmsg::print(fd, kCatalogue, 1, 9999, "* A name cannot be a reserved word defined in %s.\n\n",
                         CL_RESERVED_WORDS_FILE);
        std::string allowed;
        if (prop.isSpaceAllowed) allowed += "[space] ";
        if (prop.isAlphaAllowed) allowed += "[A-Z a-z] ";
        if (prop.isNumericAllowed) allowed += "[0-9] ";
        if (prop.isDotAllowed) allowed += "'.' ";
        if (prop.isUnderscoreAllowed) allowed += "'_' ";
        if (prop.isDashAllowed) allowed += "'-'";
        clmsg::print(fd, kCatalogue, 1, 9999, "* A name can contain ONLY the following characters (%s)\n\n",
                     allowed.c_str());
        return rc;
    }
    if (cl_isReservedWord(str) == 1) {
        if (!quiet(fd))
            clmsg::print(fd, kCatalogue, 1, 9999, "The ORVEX name '%s' is a reserved word, please choose "
                                       "another name.\n", shown);
        return ERR_STRING_IS_RESERVED_WORD;
    }
    return CL_NAME_OK;
}

int cl_name_invalid(const char *name) {
    if (name == nullptr || name[0] == '\0') {
        std::fputs(msg(13, "All names must be at least one character long.\n"), stderr);
        std::fputs(msg(17, "Valid ORVEX names must be at least one character long and can "
                           "contain characters ([A-Z, a-z]) and numbers ([0-9]) but not beginning "
                           "with a number. A ORVEX reserved word cannot be a valid name.\n"),
                   stderr);
        return 1;
    }
    bool valid = is_ascii_letter(static_cast<unsigned char>(name[0]));
    for (const char *p = name; valid && *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        valid = is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
    }
    if (!valid) {
        print_invalid_strict(name);
        return 1;
    }
    switch (lookup_reserved(name)) {
    case Reserved::missing:
        std::fputs(reserved_failure_text(), stderr);
        return -1;
    case Reserved::corrupt:
        std::fputs(reserved_failure_text(), stderr);
        return 1;
    case Reserved::yes:
        print_invalid_strict(name);
        return 1;
    case Reserved::no:
        break;
    }
    return 0;
}

int cl_isname_invalid_relaxed(const char *str) {
    for (const char *p = str; p != nullptr && *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '.' || c == '-' || c == '_')) {
            clmsg::print(stderr, kCatalogue, 1, 13, "Invalid name '%s'.\n", str);
            return 1;
        }
    }
    return 0;
}

int cl_security_invalid(const char *name) {
    if (name != nullptr && (std::strcmp(name, "Kerberos") == 0 || std::strcmp(name, "Standard") == 0))
        return 0;
    clmsg::print(stderr, kCatalogue, 1, 16, "%s: Invalid Security level.\n", name != nullptr ? name : "");
    return 1;
}

int ver_chk_user_defined_names(const char *name, int ignore_hyphen) {
    if (name == nullptr || *name == '\0') return 0;
    if (!is_ascii_letter(static_cast<unsigned char>(*name))) return 1;
    for (const char *p = name + 1; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || (c == '-' && ignore_hyphen != 0))) return 1;
    }
    return 0;
}

void rem_spaces(char *s) {
    if (s == nullptr || std::strlen(s) > static_cast<size_t>(kMaxLine)) return;
    char *out = s;
    for (const char *in = s; *in != '\0'; ++in)
        if (*in != ' ') *out++ = *in;
    *out = '\0';
}

int check_int(const char *pc, int *piret) {
    if (pc == nullptr) return 0;
    for (const char *p = pc; *p != '\0'; ++p)
        if (!is_ascii_digit(static_cast<unsigned char>(*p))) return 0;
    if (piret != nullptr) *piret = std::atoi(pc);
    return 1;
}

}  // extern "C"
