// The debug log of the helper programs (see ha_debug.h).
#include "ha_debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "dbprint.h"
#include "nlk_safefile.h"
#include "orvex_classes.h"
#include "vyr.h"

// Keeps a debug log that is filtered by a 32-bit mask and rotated through seven older generations.
// The HaDebug constructor finds a usable path with validateLog, builds the generation names and
// lets CycleLogFile open a fresh file, leaving errno at 0 on success and -1 on failure. Msg drops
// a message whose flags miss debugMode; otherwise it writes and flushes it and rotates when the
// file has grown too long. The free functions at the end reach the log through DbgPtr and discard
// their text while that is NULL. The table ties mask bits to names, and its zero entry ends the
// loops over it.
const knownFlag knownFlags[] = {
    {0x1, "debug", "Debug module"},
    {0x2, "main", "Main module"},
    {0x4, "fsm", "Finite State Machine"},
    {0x8, "evque", "Event Queue Management"},
    {0x10, "mit", "Multiple Interval Timer"},
    {0x20, "utils", "Utils module"},
    {0x40, "event", "FSM Event Processing"},
    {0x80, "timestamp", "Time Stamp Processing"},
    {0x100, "dravcb", "DRAV Callback Functions"},
    {0x200, "config", "Configuration processing"},
    {0x400, "rcovdriver", "orvexrd_rcovdriver object"},
    {0x800, "pemgr", "PEM Interface Functions"},
    {0x1000, "drc", "Dynamic Reconfiguration"},
    {0x2000, "msgq", "Msgque module"},
    {0x4000, "migrate", "Classic Migration"},
    {0x8000, "Vkd", "Vkd Protocols"},
    {0x10000, "eplow", "Execution Planner Default Debugging"},
    {0x20000, "ephi", "Execution Planner Extended Debugging"},
    {0x40000, "xxx19", "Spare19"},
    {0x80000, "xxx20", "Spare20"},
    {0x100000, "xxx21", "Spare21"},
    {0x40000000, "log", "System Log"},
    {0x80000000, "important", "Important stuff"},
    {0x200000, "rgpa", "RGPA Debugging"},
    {0x400000, "smuxhi", "MIBAGENTD Debugging"},
    {0x800000, "statusdapi", "statusd API on linux"},
    {0, nullptr, nullptr},
};

HaDebug *DbgPtr = nullptr;
const char *progname = "";

// With append false the name must not exist yet (O_EXCL), which is why CycleLogFile unlinks the
// log first; with append true existing contents are kept.
int hadebug_safe_open(const char *path, bool append) {
    // The mode is at most 0644 whatever the caller's mask; O_NONBLOCK keeps a
    // planted FIFO from blocking the open.
    mode_t old = umask(0);
    // The mask can only be read by setting it, hence two calls. A caller's mask of 077 leaves a
    // new file at 0600, a mask of 0 leaves it at 0644.
    umask(old | 022);
    // The directory may be one others can write (the fallback is /tmp): a
    // file someone else made there first is refused like a link.
    int fd = nlk_open_own_file(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_EXCL), 0644);
    int err = errno;
    umask(old);
    errno = err;
    return fd;
}

namespace {

void copy_text(char *dst, size_t size, const char *src) {
    std::snprintf(dst, size, "%s", src ? src : "");
}

}  // namespace

HaDebug::HaDebug(const char *base, unsigned long mode) {
    copy_text(basename, sizeof basename, base);
    const char *sim = std::getenv(CL_ENV_SIMULATENODE);
    simulateNode = sim ? std::atoi(sim) : 0;
    if (validateLog() != 0) {
        std::snprintf(gBuf, sizeof gBuf, "\nERROR: ORVEX: %s could not open log file %s\n", progname,
                      basename);
        MsgDuringInit(gBuf);
        errno = -1;
        return;
    }
    // A name too long for its generation is cut; rotation then works on the cut name.
    for (int i = 1; i <= 7; ++i)
        if (std::snprintf(generation(i), 1058, "%s.%d", logfilename, i) >= 1058) generation(i)[1057] = '\0';
    debugMode = static_cast<uint32_t>(mode);
    LogLineCount = 0;
    MaxLines = 20000;
    // CycleLogFile returns at once unless ready_ is set, so this must come before the call. That
    // call also moves the log of an earlier run to generation 1, so each start begins with an
    // empty file.
    ready_ = true;
    CycleLogFile();
    errno = 0;
}

HaDebug::~HaDebug() {
    if (log) std::fclose(log);
}

char *HaDebug::generation(int i) {
    char *g[] = {log_filename_1, log_filename_2, log_filename_3, log_filename_4,
                 log_filename_5, log_filename_6, log_filename_7};
    return g[i - 1];
}

void HaDebug::MsgDuringInit(const char *text) {
    size_t n = std::strlen(text);
    ssize_t w = write(2, text, n);
    // O_NOCTTY keeps the console from becoming the controlling terminal, and O_NONBLOCK keeps a
    // stalled console from holding up the start.
    int fd = open(CL_CONSOLE_DEVICE, O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        w = write(fd, text, n);
        close(fd);
    }
    (void)w;
}

// Leaves the chosen path in logfilename and returns 0, or returns -1 when nothing could be opened.
// The ORVEXlogs entry gives the first directory, then its defaultdir is tried, then HADBG_TMP_DIR.
// Without an entry the built-in path is the sole candidate. A non-zero simulateNode replaces the
// first directory with one for that node: 3 gives HADBG_SIMULATOR_DIR/3.
int HaDebug::validateLog() {
    char path[1058] = {};
    char defaultdir[1026] = {};
    bool builtin = false;
    char *was = vyr_set_path(CL_ACTIVE_VYRDIR);
    if (was != reinterpret_cast<char *>(-1)) std::free(was);
    char crit[1100];
    std::snprintf(crit, sizeof crit, "name = %s", basename);
    int count = 0;
    char *list = vyrget(const_cast<char *>("ORVEXlogs"), crit, &count);
    const ORVEXlogs *obj = nullptr;
    // The pointer value -1 marks a failed query, so it must be ruled out before list is read here
    // or freed below.
    if (list != reinterpret_cast<char *>(-1) && list && count > 0)
        obj = reinterpret_cast<const ORVEXlogs *>(list);
    if (!obj) {
        std::snprintf(gBuf, sizeof gBuf,
                      "\nERROR: The log file entry for %s could not be found in VYR ORVEXlogs\n", basename);
        MsgDuringInit(gBuf);
        if (simulateNode)
            std::snprintf(path, sizeof path, "%s/%d/%s", HADBG_SIMULATOR_DIR, simulateNode, basename);
        else
            std::snprintf(path, sizeof path, "%s/%s", HADBG_DEFAULT_LOG_DIR, basename);
        std::snprintf(gBuf, sizeof gBuf, "\nWARNING: Cluster manager daemon will use file %s for logging\n",
                      path);
        MsgDuringInit(gBuf);
        builtin = true;
    } else {
        if (simulateNode)
            std::snprintf(path, sizeof path, "%s/%d/%s", HADBG_SIMULATOR_DIR, simulateNode, basename);
        else
            std::snprintf(path, sizeof path, "%.*s/%s", static_cast<int>(strnlen(obj->value, sizeof obj->value)),
                          obj->value, basename);
        // The strnlen bound keeps a field that fills its array without a NUL from being read past
        // its end. The text is copied now because obj points into list, which is freed next.
        std::snprintf(defaultdir, sizeof defaultdir, "%.*s",
                      static_cast<int>(strnlen(obj->defaultdir, sizeof obj->defaultdir)), obj->defaultdir);
    }
    if (list != reinterpret_cast<char *>(-1)) std::free(list);

    int fd = hadebug_safe_open(path, true);
    if (fd < 0 && !builtin) {
        std::snprintf(gBuf, sizeof gBuf, "\nWARNING: Cluster manager could not open file %s.\n", path);
        MsgDuringInit(gBuf);
        std::snprintf(path, sizeof path, "%s/%s", defaultdir, basename);
        std::snprintf(gBuf, sizeof gBuf, "Daemon will use default file %s for logging.\n", path);
        MsgDuringInit(gBuf);
        fd = hadebug_safe_open(path, true);
        if (fd < 0) {
            std::snprintf(gBuf, sizeof gBuf, "\nWARNING: Cluster manager could not open default log file %s\n",
                          path);
            MsgDuringInit(gBuf);
            // When defaultdir already is HADBG_TMP_DIR, the same file has just failed and a third
            // try is skipped.
            if (std::strcmp(defaultdir, HADBG_TMP_DIR) != 0) {
                std::snprintf(path, sizeof path, "%s/%s", HADBG_TMP_DIR, basename);
                std::snprintf(gBuf, sizeof gBuf, "\nWARNING: Cluster manager will use file %s for logging\n",
                              path);
                MsgDuringInit(gBuf);
                fd = hadebug_safe_open(path, true);
            }
        }
    }
    if (fd < 0) {
        std::snprintf(gBuf, sizeof gBuf,
                      "\nERROR: Cluster manager daemon could not open file %s\nPlease check the available disk "
                      "space, permissions of the filesystem\n",
                      path);
        MsgDuringInit(gBuf);
        return -1;
    }
    off_t size = lseek(fd, 0, SEEK_END);
    close(fd);
    // Removes an empty file, such as one the trial open just created, so that CycleLogFile does
    // not keep it as generation 1.
    if (size == 0) unlink(path);
    std::memcpy(logfilename, path, sizeof logfilename);
    return 0;
}

void HaDebug::Msg(unsigned long flags, const char *format, ...) {
    if (!ready_ || !log) return;
    if ((flags & debugMode) == 0) return;
    char line[8192];
    time_t now = time(nullptr);
    char tbuf[64];
    const char *ct = ctime_r(&now, tbuf);
    // The first 20 characters of the ctime text are the weekday, month, day, time and a blank; the
    // year and newline are dropped. Size 21 leaves room for the NUL, which the message overwrites
    // at line + 20. A message beyond 8171 characters is cut, losing its final newline.
    std::snprintf(line, 21, "%-20.20s", ct ? ct : "");
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line + 20, sizeof line - 20, format, ap);
    va_end(ap);
    if (flags & HADBG_LOG) dbputs(0, line);
    std::fputs(line, log);
    std::fflush(log);
    ++LogLineCount;
    CheckLogFile();
}

void HaDebug::CheckLogFile() {
    // The count is of messages, not newlines. With MaxLines at 20000, message 20001 is still
    // written to the old file and then triggers the rotation; MaxLines 0 turns rotation off.
    if (MaxLines != 0 && LogLineCount > MaxLines) CycleLogFile();
}

void HaDebug::CycleLogFile() {
    if (!ready_) return;
    // link() never follows a symbolic link, so a generation is always a name
    // of the file the log wrote (or of the link itself, never its target).
    for (int i = 6; i >= 1; --i) {
        // Going from the oldest pair down gives each file a second name before its own is reused:
        // 6 becomes 7, then 5 becomes 6. The first link fails if the target exists, so the target
        // is removed and the link retried; the former generation 7 is dropped this way.
        if (link(generation(i), generation(i + 1)) != 0) {
            unlink(generation(i + 1));
            (void)link(generation(i), generation(i + 1));
        }
    }
    if (link(logfilename, log_filename_1) != 0) {
        unlink(log_filename_1);
        (void)link(logfilename, log_filename_1);
    }
    if (log) {
        std::fclose(log);
        log = nullptr;
    }
    unlink(logfilename);
    logOpenFile();
    LogLineCount = 0;
}

// Expects log to be NULL on entry, as CycleLogFile leaves it. A failed open ends the process with
// status 2, so a return means that log is open.
void HaDebug::logOpenFile() {
    int fd = hadebug_safe_open(logfilename, false);
    if (fd >= 0) {
        log = fdopen(fd, "w");
        if (!log) close(fd);
    }
    if (!log) {
        int e = errno;
        std::fprintf(stderr, "%s%s%s%s%s", "orvexrd", "::open_logfile() -- unable to open the ", logfilename,
                     " log file. Please check \n", "the disk space and the directory path.\n");
        errno = e;
        std::perror("logfile open");
        std::exit(2);
    }
}

void HaDebug::setDebugFlags(unsigned long mask) {
    uint32_t old = debugMode;
    debugMode |= static_cast<uint32_t>(mask);
    showDebugFlags(old, debugMode);
}

void HaDebug::clearDebugFlags(unsigned long mask) {
    uint32_t old = debugMode;
    debugMode &= ~static_cast<uint32_t>(mask);
    showDebugFlags(old, debugMode);
}

void HaDebug::showDebugFlags(uint32_t oldMode, uint32_t newMode) {
    uint32_t changed = oldMode ^ newMode;
    // Entries ahead of the last changed one are reported too: going from 0x1 to 0x5 lists 0x1 and
    // 0x2 as unchanged and 0x4 as set, then stops because changed is 0. Index 26 is the closing
    // zero entry, so a longer table needs a higher limit here.
    for (int i = 0; changed != 0 && i <= 26 && knownFlags[i].bit != 0; ++i) {
        changed &= ~knownFlags[i].bit;
        char mark = ' ';
        const char *text = "";
        doOneFlag(oldMode, newMode, knownFlags[i].bit, &mark, &text);
        // Both callers have already stored the new mode, so clearing HADBG_DEBUG itself suppresses
        // this report.
        Msg(HADBG_DEBUG, "%c %s (%s)\n", mark, knownFlags[i].description, text);
    }
}

void HaDebug::doOneFlag(uint32_t oldMode, uint32_t newMode, uint32_t bit, char *mark, const char **text) {
    bool was = oldMode & bit, is = newMode & bit;
    if (is && !was) {
        *mark = '+';
        *text = "set";
    } else if (was && !is) {
        *mark = '-';
        *text = "cleared";
    } else {
        *mark = ' ';
        *text = "unchanged";
    }
}

// Names are separated by blanks or commas: "fsm,main" gives 0x4 | 0x2 = 0x6. They must match the
// table in spelling and case; an unknown one adds nothing and has the options listed in the log.
// HADBG_IMPORTANT is added to every result, even for NULL.
unsigned long HaDebug::string_to_num(const char *names) {
    unsigned long result = 0;
    const char *p = names ? names : "";
    while (*p) {
        while (*p == ' ' || *p == ',') ++p;
        if (!*p) break;
        const char *e = p;
        while (*e && *e != ' ' && *e != ',') ++e;
        std::string word(p, e);
        bool known = false;
        for (int i = 0; knownFlags[i].bit != 0; ++i) {
            if (word == knownFlags[i].name) {
                result |= knownFlags[i].bit;
                known = true;
                break;
            }
        }
        if (!known) {
            Msg(HADBG_IMPORTANT, "Invalid debug flag <%s>; Option ignored\n", word.c_str());
            showOptions();
        }
        p = e;
    }
    return result | HADBG_IMPORTANT;
}

void HaDebug::showOptions() {
    if (!log) return;
    for (int i = 0; knownFlags[i].bit != 0; ++i)
        std::fprintf(log, "%s%s\n", knownFlags[i].name, knownFlags[i].description);
    std::fflush(log);
}

char *HaDebug::byte2hex(unsigned char byte, char *out) {
    static const char digits[] = "0123456789ABCDEF";
    out[0] = digits[byte >> 4];
    out[1] = digits[byte & 0xF];
    out[2] = '\0';
    return out;
}

// Writes 16 bytes a row: length 20 gives rows at offsets 00000000 and 00000010, the second with 4
// bytes and 12 blank places so that the text column lines up. A full row needs 78 of the 128
// bytes, NUL included. These rows do not count toward rotation.
void HaDebug::Snap(int flags, const char *data, int length) {
    if (!log || (static_cast<uint32_t>(flags) & debugMode) == 0 || !data) return;
    for (int off = 0; off < length; off += 16) {
        int n = length - off < 16 ? length - off : 16;
        char row[128];
        int k = std::snprintf(row, sizeof row, "%08lX ", static_cast<unsigned long>(off));
        char hex[3];
        for (int i = 0; i < 16; ++i) {
            if (i < n)
                k += std::snprintf(row + k, sizeof row - k, " %s",
                                   byte2hex(static_cast<unsigned char>(data[off + i]), hex));
            else
                k += std::snprintf(row + k, sizeof row - k, "   ");
        }
        k += std::snprintf(row + k, sizeof row - k, "  |");
        for (int i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(data[off + i]);
            row[k++] = (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
        }
        row[k++] = '|';
        row[k] = '\0';
        std::fprintf(log, "%s\n", row);
        std::fflush(log);
    }
}

void HaDebug::LogBitwiseStr(int flags, const bitwise_vs_str *table, unsigned int value, const char *prefix,
                            const char *suffix) {
    if (!log || (static_cast<uint32_t>(flags) & debugMode) == 0 || !table) return;
    // A row matches when the bits picked by its filter equal its value: filter 0x3 with value 0x1
    // matches 0x5, since 0x5 & 0x3 is 0x1. Several rows can match, and the table must end with a
    // NULL str.
    for (const bitwise_vs_str *r = table; r->str; ++r)
        if ((value & r->filter) == r->value)
            std::fprintf(log, "%s%s%s", prefix ? prefix : "", r->str, suffix ? suffix : "");
    std::fputc('\n', log);
    std::fflush(log);
}

namespace {

void plain_msg(const char *format, va_list ap) {
    char text[8192];
    std::vsnprintf(text, sizeof text, format, ap);
    // The text is already formatted, so it is passed through "%s"; used as a format, a percent
    // sign in it would be expanded a second time.
    if (DbgPtr) DbgPtr->Msg(HADBG_MAIN, "%s", text);
}

}  // namespace

void Msg(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    plain_msg(format, ap);
    va_end(ap);
}

// C linkage lets C code call this by its plain name; the message goes out under HADBG_MAIN, as
// with the other wrappers here.
extern "C" void Msg_RGPA(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    plain_msg(format, ap);
    va_end(ap);
}

void Msg_EPLow(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    plain_msg(format, ap);
    va_end(ap);
}

void Msg_EPHi(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    plain_msg(format, ap);
    va_end(ap);
}
