#include "clutils_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cl_msgcat.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "log_text.h"
#include "nlk_safefile.h"
#include "orvex_classes.h"

FILE *log_stream = nullptr;
int log_to_stdout = 0;
char *progname = nullptr;

namespace {

// A message's text for the log: the values (event arguments, names, paths)
// may come from outside, so their control characters are escaped and none
// starts a line of its own.  Values are kept whole: only the log's line is
// cut (by write_line), never the copy on the screen.
std::string escaped_text(const char *format, va_list ap) { return logtext::format_escaped(format, ap); }

// The same message's copy on standard output, through the one printer of
// numbered messages: escaped as every screen is, so that no value clears
// the screen or shows a line of its own, but a tab stays as it is.
std::string shown_text(int set, int msgnum, const char *format, va_list ap) {
    return clmsg::vformat({CL_UTILITIES_CAT, set, msgnum, format}, ap);
}

void write_line(bool error, const std::string &text) {
    if (!log_stream) return;
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char stamp[64];
    strftime(stamp, sizeof stamp, "%a %b %d %T %Y: ", &tm);
    std::string line = std::string(error ? "ERROR: " : "") + stamp + (progname ? progname : "") + ": " + text;
    if (line.size() > CLUTILS_LINE_MAX) {
        // Cut, but still a line: the next message starts a line of its own.
        const bool line_end = line.back() == '\n';
        line.resize(CLUTILS_LINE_MAX);
        if (line_end) line.back() = '\n';
    }
    // The text is data here: a '%' in it is written as it stands.
    std::fputs(line.c_str(), log_stream);
    std::fflush(log_stream);
}

}  // namespace

extern "C" {

void clutils_log_open(void) {
    int count = 0;
    char *list = vyrget(const_cast<char *>("ORVEXlogs"), const_cast<char *>("name = " CL_CLUTILS_LOG_NAME), &count);
    std::string path;
    if (list != reinterpret_cast<char *>(-1) && list && count > 0) {
        const ORVEXlogs *o = reinterpret_cast<const ORVEXlogs *>(list);
        path = std::string(o->value, strnlen(o->value, sizeof o->value)) + "/" CL_CLUTILS_LOG_NAME;
    }
    if (list != reinterpret_cast<char *>(-1)) std::free(list);
    if (path.empty()) {
        path = CL_CLUTILS_DEFAULT_LOG;
        clmsg::print(stdout, CL_UTILITIES_CAT, CLUTILS_CAT_SET, 1,
                     "The entry for clutils.log could not be found in ORVEXlogs VYR.\n"
                     "Using default log file %s.\n",
                     path.c_str());
    }
    // The directory is the configuration's and may be one others can write:
    // a link or a file someone else made there is never written.
    const int fd = nlk_open_own_file(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    FILE *f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!f && fd >= 0) close(fd);
    if (!f) {
        std::printf("%s: ", catgets(get_catd(CL_UTILITIES_CAT), CLUTILS_CAT_SET, 44, "ERROR"));
        clmsg::print(stdout, CL_UTILITIES_CAT, CLUTILS_CAT_SET, 35, "Could not open log file %s for writing.\n",
                     path.c_str());
        std::fflush(stdout);
        return;
    }
    fchmod(fileno(f), 0600);
    if (log_stream) std::fclose(log_stream);
    log_stream = f;
    std::fflush(stdout);
}

void clutils_log_msg(int set, int msgnum, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = escaped_text(format, ap);
    va_end(ap);
    write_line(false, text);
    if (log_to_stdout) {
        va_start(ap, format);
        std::string shown = shown_text(set, msgnum, format, ap);
        va_end(ap);
        std::fputs(shown.c_str(), stdout);
        std::fflush(stdout);
    }
}

void clutils_log_err(int set, int msgnum, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = escaped_text(format, ap);
    va_end(ap);
    write_line(true, text);
    if (log_to_stdout) {
        va_start(ap, format);
        std::string shown = shown_text(set, msgnum, format, ap);
        va_end(ap);
        std::printf("%s: %s", catgets(get_catd(CL_UTILITIES_CAT), CLUTILS_CAT_SET, 44, "ERROR"), shown.c_str());
        std::fflush(stdout);
    }
}

void clutils_log_perror(const char *text) {
    int err = errno;
    clutils_log_msg(CLUTILS_CAT_SET, 0, "%s (%d): %s: %s\n",
                    catgets(get_catd(CL_UTILITIES_CAT), CLUTILS_CAT_SET, 44, "ERROR"), err,
                    text ? text : "", std::strerror(err));
    errno = 0;
}

}  // extern "C"
