/*
 * Prints numbered messages to stderr and selects the database directory for a command. Reporter
 * adds one to its error count for each error and each usage text, but not for a note. A bad option
 * gives an error and then the usage text, so it counts twice, and select_dir() reports its
 * refusals through the same Reporter.
 */
#include "clrelocate.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace clrelocate {

namespace {
// The values name stored groups, nodes and labels: escaped.
void vprint(int number, const char *text, va_list ap) {
    clmsg::vprint(stderr, {CL_UTILITIES_CAT, 4, number, text}, ap);
    std::fflush(stderr);
}
}  // namespace

void Reporter::error(int number, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    vprint(number, text, ap);
    va_end(ap);
    ++errors_;
}

void Reporter::note(int number, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    vprint(number, text, ap);
    va_end(ap);
}

void Reporter::usage(int number, const char *text, const char *own_name) {
    std::string suffix = renamed_ ? std::string(": ") + own_name : std::string();
    clcmd::usay(stderr, 4, number, text, prog(), suffix.c_str());
    std::fflush(stderr);
    ++errors_;
}

int Reporter::option_error(const clcmd::Option &o, const char *optstring, int usage_number,
                           const char *usage_text, const char *own_name) {
    // A typed character of 0 is kept from strchr(), which would find the end of optstring and make
    // at[1] read past it. With "g:n", a rejected 'g' lacks its argument, while other rejected
    // letters are called unknown.
    const char *at = o.typed != 0 ? std::strchr(optstring, o.typed) : nullptr;
    if (at != nullptr && at[1] == ':')
        error(51, "%s: missing argument to option '%c'\n", prog(), o.typed);
    else
        error(50, "%s: unknown option '%c'\n", prog(), o.typed);
    usage(usage_number, usage_text, own_name);
    return kUsageStatus;
}

bool select_dir(Reporter &r, const std::string &dir) {
    // The database takes any path; a directory that is not there is refused
    // here, before anything is read from or written to it.
    struct stat st {};
    const char *why = nullptr;
    if (::stat(dir.c_str(), &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        why = std::strerror(ENOTDIR);
    else if (!clcmd::select_repository(dir))
        why = db_text();
    if (why == nullptr) return true;
    r.error(33, "%s: VYR error setting path %s: %s.\n", r.prog(), dir.c_str(), why);
    return false;
}

}  // namespace clrelocate
