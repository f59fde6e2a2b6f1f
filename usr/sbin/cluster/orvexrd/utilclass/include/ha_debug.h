// The debug log of the helper programs: one log file whose directory comes
// from the ORVEXlogs class of the active configuration directory, seven
// older generations kept by hard links, rotation by message count, and a
// flag mask that selects the messages written.
//
// Every file is opened without following a symbolic link and accepted only
// when it is a regular file with one name, so a link planted in a shared
// directory ("/tmp" is the last fallback) never makes root write elsewhere.
#ifndef ORVEXRD_HA_DEBUG_H
#define ORVEXRD_HA_DEBUG_H

#include <cstdint>
#include <cstdio>

// One known flag: its bit, its name (what string_to_num accepts) and text.
struct knownFlag {
    uint32_t bit;
    const char *name;
    const char *description;
};
// The known flags in listing order, ended by a row whose bit is 0.
extern const knownFlag knownFlags[];

// One row of a decoding table of LogBitwiseStr; a NULL str ends the table.
struct bitwise_vs_str {
    uint32_t filter;
    uint32_t value;
    const char *str;
};

enum : uint32_t {
    HADBG_DEBUG = 0x1,
    HADBG_MAIN = 0x2,
    HADBG_LOG = 0x40000000,
    HADBG_IMPORTANT = 0x80000000,
};

class HaDebug {
public:
    // Chooses and opens the log; errno is 0 when the log is ready, -1 when
    // no file could be opened (the object then writes nothing).
    HaDebug(const char *basename, unsigned long debugMode);
    ~HaDebug();
    HaDebug(const HaDebug &) = delete;
    HaDebug &operator=(const HaDebug &) = delete;

    void Msg(unsigned long flags, const char *format, ...) __attribute__((format(printf, 3, 4)));
    void MsgDuringInit(const char *text);
    void CheckLogFile();
    void CycleLogFile();
    void logOpenFile();  // a failure ends the process with status 2
    char *getLogPathName() { return logfilename; }

    void setDebugFlags(unsigned long mask);
    void clearDebugFlags(unsigned long mask);
    unsigned long testDebugFlags(unsigned long mask) const { return debugMode & mask; }
    void showDebugFlags(uint32_t oldMode, uint32_t newMode);
    // The mark and text of one row of the change report: "+"/"set" for a bit
    // turned on, "-"/"cleared" for one turned off, " "/"unchanged" else.
    void doOneFlag(uint32_t oldMode, uint32_t newMode, uint32_t bit, char *mark, const char **text);

    unsigned long string_to_num(const char *names);
    void showOptions();
    void Snap(int flags, const char *data, int length);
    static char *byte2hex(unsigned char byte, char *out);
    void LogBitwiseStr(int flags, const bitwise_vs_str *table, unsigned int value, const char *prefix,
                       const char *suffix);
    void Perror(const char *) {}
    void RedirectLogFile() {}

    uint32_t debugMode = 0;
    char basename[1025] = {};
    char logfilename[1058] = {};
    char log_filename_1[1058] = {};
    char log_filename_2[1058] = {};
    char log_filename_3[1058] = {};
    char log_filename_4[1058] = {};
    char log_filename_5[1058] = {};
    char log_filename_6[1058] = {};
    char log_filename_7[1058] = {};
    int LogLineCount = 0;
    int MaxLines = 20000;  // 0: no rotation
    int simulateNode = 0;
    char gBuf[8192] = {};
    FILE *log = nullptr;

private:
    int validateLog();
    char *generation(int i);
    bool ready_ = false;
};

// Opens path for writing without following a link and keeps it only when it
// is a regular file with one name; new files get mode 0644 under the mask.
// append false: the file must not exist yet.  -1 when refused.
int hadebug_safe_open(const char *path, bool append);

// The program's one debug log (NULL until set) and its name.
extern HaDebug *DbgPtr;
extern const char *progname;

// Procedural entry points: the formatted text goes verbatim through
// DbgPtr's Msg with the `main` flag.
void Msg(const char *format, ...) __attribute__((format(printf, 1, 2)));
extern "C" {
__attribute__((visibility("default"))) void Msg_RGPA(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
}
void Msg_EPLow(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Msg_EPHi(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif  // ORVEXRD_HA_DEBUG_H
