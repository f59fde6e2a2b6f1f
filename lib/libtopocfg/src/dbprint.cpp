// Levelled message output.
#include "dbprint.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "cl_msgcat.h"
#include "cluster_paths.h"
#include "log_text.h"

extern "C" {
int syslog_output = 0;
int syslog_all = 0;
int printf_output = 0;
int dbprint_debug_level = 0;
int dbprint_log_crit = 0;
int dbprint_log_info = 0;
FILE *dbfp = nullptr;
char *fpdir = const_cast<char *>(CL_TMP_DIR);
}

namespace {

constexpr size_t kMaxPath = 1023;

// fpdir points either at the built-in default or at a copy we own.
bool g_fpdir_owned = false;

// Priority for a message at level, or -1 when syslog takes none.
int syslog_priority(int level) {
    if (!syslog_output) return -1;
    if (level <= dbprint_log_crit) return LOG_CRIT;
    if (level <= dbprint_log_info || syslog_all) return LOG_INFO;
    return -1;
}

bool stream_admits(int level) {
    return printf_output && dbfp != nullptr && level <= dbprint_debug_level;
}

}  // namespace

extern "C" {

void dbprint_set_levels(int debug, int crit_log, int info_log) {
    dbprint_debug_level = debug;
    dbprint_log_crit = crit_log;
    dbprint_log_info = info_log;
}

int dbprint_exit(void) {
    if (syslog_output) closelog();
    if (dbfp != nullptr && dbfp != stderr) std::fclose(dbfp);
    dbfp = nullptr;
    syslog_output = syslog_all = printf_output = 0;
    return 0;
}

void dbprint_init(int flag, int level, int logflags, int logfacility, const char *logtag) {
    dbprint_exit();
    if (flag & DBPRINT_SYSLOG) syslog_output = 1;
    if (flag & DBPRINT_SYSLOG_ALL) syslog_output = syslog_all = 1;
    if (flag & DBPRINT_STREAM) printf_output = 1;
    dbprint_set_levels(level, 0, level);
    if (printf_output && dbfp == nullptr) dbfp = stderr;
    if (syslog_output) openlog(logtag, logflags, logfacility);
}

int dbprint_set_file(const char *filename, FILE *fp) {
    dbfp = nullptr;
    if (filename != nullptr)
        dbfp = std::fopen(filename, "w+");
    else
        dbfp = fp;
    return dbfp != nullptr ? 1 : 0;
}

void dbprintf(int level, const char *format, ...) {
    int priority = syslog_priority(level);
    bool to_stream = stream_admits(level);
    if (format == nullptr || (priority < 0 && !to_stream)) return;
    // The values are names and texts of the definition, which another node
    // or command stored: escaped as a screen shows them (log_text.h), on
    // the stream and in the system log alike.
    va_list ap;
    va_start(ap, format);
    const std::string text = logtext::format_shown(format, ap);
    va_end(ap);
    if (priority >= 0) syslog(priority, "%s", text.c_str());
    if (to_stream) {
        std::fwrite(text.data(), 1, text.size(), dbfp);
        std::fflush(dbfp);
    }
}

void dbputs(int level, const char *text) {
    int priority = syslog_priority(level);
    bool to_stream = stream_admits(level);
    if (text == nullptr || (priority < 0 && !to_stream)) return;
    if (priority >= 0) syslog(priority, "%s", text);
    if (to_stream) {
        std::fputs(text, dbfp);
        std::fflush(dbfp);
    }
}

void dbperror(int level, const char *string) {
    int err = errno;
    // strerrordesc_np knows exactly the numbers of the system's table.
    const char *known = strerrordesc_np(err);
    const char *text = known != nullptr ? catgets(get_catd("libc.cat"), 1, err, known) : nullptr;
    if (string == nullptr) string = "";
    int priority = syslog_priority(level);
    if (priority >= 0) {
        if (text != nullptr)
            syslog(priority, "%s: %s", string, text);
        else
            syslog(priority, "%s: error %d", string, err);
    }
    if (stream_admits(level)) {
        if (text != nullptr)
            std::fprintf(dbfp, "%s: %s\n", string, text);
        else
            std::fprintf(dbfp, "%s: error %d\n", string, err);
        std::fflush(dbfp);
    }
    errno = err;
}

int dbfsetdir(const char *dir) {
    if (dir == nullptr || access(dir, W_OK) != 0) return 0;
    char *copy = strdup(dir);
    if (copy == nullptr) return 0;
    if (g_fpdir_owned) std::free(fpdir);
    fpdir = copy;
    g_fpdir_owned = true;
    return 1;
}

int dbfprintf(const char *file, const char *format, ...) {
    if (file == nullptr || format == nullptr) return 0;
    std::string path = std::string(fpdir) + "/" + file;
    if (path.size() > kMaxPath) return 0;
    // Root appends here, by default under the world-writable /tmp: never
    // follow a symbolic link planted at the name, and refuse anything but a
    // plain file with a single link (a planted hard link to a system file
    // would otherwise be appended to as well).  O_NONBLOCK keeps a planted
    // FIFO from blocking the open; it changes nothing for a regular file.
    // The directory is opened once, not through a link of its own name, and
    // the file in it: a directory swapped for a link meanwhile is not
    // followed either.  A file another user made there first is refused.
    int dir = open(fpdir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return 0;
    int fd = openat(dir, file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    close(dir);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
        close(fd);
        return 0;
    }
    FILE *fp = fdopen(fd, "a");
    if (fp == nullptr) {
        close(fd);
        return 0;
    }
    va_list ap;
    va_start(ap, format);
    std::vfprintf(fp, format, ap);
    va_end(ap);
    std::fclose(fp);
    return 1;
}

void dbhexdump(int level, const void *ptr, int size) {
    if (ptr == nullptr || size <= 0) return;
    auto bytes = static_cast<const unsigned char *>(ptr);
    std::string line, column;
    // One call per line keeps each line one syslog message.
    auto flush_line = [&] {
        line += "   " + column;
        dbprintf(level, "%s\n", line.c_str());
        line.clear();
        column.clear();
    };
    int pos = 0;
    for (int i = 0; i < size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
        line += hex;
        int c = bytes[i];
        column += (std::isprint(c) && !std::isspace(c)) ? static_cast<char>(c) : '.';
        if (++pos == 8) {
            line += "  ";
            column += ' ';
        } else if (pos == 16) {
            flush_line();
            pos = 0;
        }
    }
    if (pos == 0) return;
    while (pos < 16) {
        line += "   ";
        column += ' ';
        if (++pos == 8) {
            line += "  ";
            column += ' ';
        }
    }
    flush_line();
}

}  // extern "C"
