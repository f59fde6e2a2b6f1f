// The verification log: its directory, rotation and writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl_err_msg.h"
#include "cl_msgcat.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "fsutil.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "orvex_classes.h"
#include "vyr.h"
#include "vyr_crit.h"

namespace {

char *logpath = nullptr;
FILE *logfile = nullptr;

char *const kFailed = reinterpret_cast<char *>(-1);

bool select_dir(const char *dir) {
    char *was = vyr_set_path(dir);
    if (was == kFailed) {
        vyr_err_no_exit();
        return false;
    }
    std::free(was);
    return true;
}

std::string in_log_dir(const char *name) { return std::string(logpath ? logpath : "") + "/" + name; }

FILE *create_log(const std::string &path, const char *failed_step) {
    int fd = mondra_fs::open_private_file(path, 0600);
    if (fd < 0) {
        std::perror(failed_step);
        return nullptr;
    }
    FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        std::perror("ERROR: fdopen()");
        close(fd);
    }
    return f;
}

}  // namespace

extern "C" {

int verbose_output = 0;

const char *get_mondraify_logpath(void) { return logpath; }

int set_mondraify_logpath(const char *path) {
    if (path == nullptr) return -1;
    return mondra_set_text(&logpath, path);
}

FILE *get_mondraify_logfile_ptr(void) { return logfile; }

}  // extern "C"

namespace {

// The log directory of the ORVEXlogs object in the current repository
// (its value, else its default directory, else the built-in one).  False
// when the class cannot be read; *found tells whether the object exists.
bool read_log_dir(std::string *dir, bool *found) {
    int count = 0;
    std::string crit = vyr::crit_equal("name", MONDRA_LOG_FILE);
    char *list = vyrget(const_cast<char *>("ORVEXlogs"), crit.data(), &count);
    if (list == kFailed) return false;
    *dir = MONDRA_DEFAULT_LOG_DIR;
    *found = list != nullptr && count >= 1;
    if (*found) {
        // An object naming no directory at all leaves the default: an empty
        // path would put the log and the run directories at the root.
        const ORVEXlogs *o = reinterpret_cast<const ORVEXlogs *>(list);
        if (o->value[0] != '\0')
            *dir = o->value;
        else if (o->defaultdir[0] != '\0')
            *dir = o->defaultdir;
    }
    std::free(list);
    return true;
}

}  // namespace

extern "C" {

int mondra_log_dir_accepted(const char *path) {
    if (path == nullptr || path[0] != '/') return 0;
    std::string dir = MONDRA_DEFAULT_LOG_DIR;
    bool found = false;
    char *was = vyr_set_path(nullptr);
    if (was == kFailed) return 0;
    // A node whose configuration names no log directory (or has no class
    // for it) keeps the built-in one.
    if (select_dir(CL_DEFAULT_VYRDIR) && !read_log_dir(&dir, &found)) dir = MONDRA_DEFAULT_LOG_DIR;
    select_dir(was);
    std::free(was);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string p = path;
    if (p == dir) return 1;
    return p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && (dir == "/" || p[dir.size()] == '/');
}

int get_logfile_path(const char *config_dir, const char *log_class_dir) {
    if (!select_dir(log_class_dir)) return -1;
    std::string dir = MONDRA_DEFAULT_LOG_DIR;
    bool found = false;
    if (!read_log_dir(&dir, &found)) {
        select_dir(config_dir);
        return -1;
    }
    if (!found) {
        if (!mondra_in_remote_role()) {
            std::fprintf(stderr,
                         mondra_catgets(MONDRA_MSG_SET, 392,
                                 "The cluster log entry for %s could not be found in the ORVEXlogs VYR.\n"),
                         MONDRA_LOG_FILE);
            std::fprintf(stderr,
                         mondra_catgets(MONDRA_MSG_SET, 393,
                                 "Defaulting to log directory %s for log file %s.\n"),
                         MONDRA_DEFAULT_LOG_PARENT, MONDRA_LOG_FILE);
        }
    }
    if (logpath == nullptr && set_mondraify_logpath(dir.c_str()) != 0) return -1;
    return select_dir(config_dir) ? 0 : -1;
}

int cycle_log_files(void) {
    std::string base = in_log_dir(MONDRA_LOG_FILE);
    std::string last = base + "." + std::to_string(MONDRA_LOG_GENERATIONS);
    if (unlink(last.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        std::perror("ERROR: unlink()");
        return -1;
    }
    for (int n = MONDRA_LOG_GENERATIONS - 1; n >= 0; --n) {
        std::string from = n == 0 ? base : base + "." + std::to_string(n);
        std::string to = base + "." + std::to_string(n + 1);
        if (rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
            std::perror("ERROR: rename()");
            return -1;
        }
    }
    return 0;
}

int open_logfile(const char *config_dir, const char *log_class_dir, int verbose) {
    verbose_output = verbose;
    if (logfile != nullptr) {
        std::fputs("INTERNAL ERROR: cannot reopen mondraify.log\n", stderr);
        return -1;
    }
    if (get_logfile_path(config_dir, log_class_dir) != 0 || cycle_log_files() != 0) return -1;
    mondra_fs::mkdir_p(logpath, 0755);
    logfile = create_log(in_log_dir(MONDRA_LOG_FILE), "ERROR: creat()");
    return logfile ? 0 : -1;
}

int open_daemon_logfile(void) {
    if (logpath == nullptr || logfile != nullptr) return -1;
    logfile = create_log(in_log_dir(MONDRA_DAEMON_LOG_FILE), "ERROR: creat()");
    return logfile ? 0 : -1;
}

int mondra_log_write(const char *text, size_t length) {
    if (logfile == nullptr) return 0;
    errno = 0;
    bool ok = std::fwrite(text, 1, length, logfile) == length;
    ok = std::fflush(logfile) == 0 && ok;
    if (ok) return 0;
    int saved = errno;
    clearerr(logfile);
    if (saved != ENOSPC) return 0;
    // The file system is full: the log is given up (what is buffered cannot
    // be written either), the caller ends the run.
    std::fclose(logfile);
    logfile = nullptr;
    return -1;
}

void mondra_close_logfile(void) {
    if (logfile) std::fclose(logfile);
    logfile = nullptr;
}

}  // extern "C"
