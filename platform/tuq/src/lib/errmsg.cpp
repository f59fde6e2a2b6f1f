// Texts of the controller's result codes and the error report of commands.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tuq.h"

namespace {

struct CodeText {
    int code;
    const char *text;
};

// Searched from front to back without stopping at a match, so if two entries had the same code the
// later one would win.
const CodeText kTexts[] = {
    {TUQ_EFAIL, "The subsystem reported an error."},
    {TUQ_ENOMSTR, "The subsystem controller cannot be reached; is tuqmstr running?"},
    {TUQ_ENOSUBSYS, "The subsystem is not defined."},
    {TUQ_EALREADY, "The subsystem is already active."},
    {TUQ_EPERM, "Only root may send requests to the subsystem controller."},
    {TUQ_ENOTACTIVE, "The subsystem is not active."},
    {TUQ_EINVAL, "The request is not valid."},
    {TUQ_EUNSAFE,
     "The subsystem is refused: its program and the subsystem table must be root-owned "
     "files that only root can change."},
    {TUQ_ESTART, "The subsystem's program could not be started."},
    {TUQ_EDB, "The subsystem table cannot be read or written."},
    {TUQ_ECOMM, "Communication with the subsystem controller failed."},
    {TUQ_EREMOTE, "Requests to other hosts are not supported."},
    {TUQ_EDEFINED, "The subsystem is already defined."},
    {TUQ_ESTOPPING, "The subsystem is still stopping."},
    {TUQ_ENOREPLY, "The subsystem did not answer."},
    {TUQ_EBADACTION, "The subsystem does not recognize the request."},
    {TUQ_ENOTSUPP, "The subsystem does not support the request."},
};

// Subsystems double every '%' of their error texts; print them as meant.
std::string undouble_percent(const char *s) {
    // Only pairs collapse: the first '%' is copied and the second skipped, so "50%% full" becomes
    // "50% full" and "%%%" becomes "%%". A single '%' passes unchanged.
    std::string out;
    for (; *s; ++s) {
        out += *s;
        if (s[0] == '%' && s[1] == '%') ++s;
    }
    return out;
}

}  // namespace

// Returns 0 if the code has an entry in the table, else -1. The buffer is filled in both cases,
// with a generic sentence holding the number for an unknown code, so it must have room for
// TUQ_ERRMSG_MAX bytes. A null text only tests whether the code is known. errno is put back before
// returning.
extern "C" int tuq_err_msg(int code, char *text) {
    int saved = errno;
    int rc = -1;
    const char *found = nullptr;
    for (const auto &t : kTexts)
        if (t.code == code) found = t.text;
    if (text) {
        if (found)
            std::snprintf(text, TUQ_ERRMSG_MAX, "%s", found);
        else
            std::snprintf(text, TUQ_ERRMSG_MAX, "The subsystem controller request failed (code %d).",
                          code);
    }
    if (found) rc = 0;
    errno = saved;
    return rc;
}

// Writes one line to stderr, and only when display is nonzero. The prefix comes from token1; a
// nonempty text replaces the table's sentence for code, which is then not looked up.
extern "C" void tuqerr(int kind, int code, int display, const char *token1, const char *token2,
                       int pid, const char *text) {
    (void)kind;
    (void)token2;
    (void)pid;
    if (!display) return;
    int saved = errno;
    std::string line;
    if (token1 && *token1) line = std::string(token1) + ": ";
    if (text && *text) {
        line += undouble_percent(text);
    } else {
        char msg[TUQ_ERRMSG_MAX];
        tuq_err_msg(code, msg);
        line += msg;
    }
    // Subsystem texts may bring their own newline, so one is added only where it is missing.
    if (line.empty() || line.back() != '\n') line += '\n';
    // The line goes out as plain data, not as a format, so a '%' left in it is harmless.
    std::fputs(line.c_str(), stderr);
    errno = saved;
}
