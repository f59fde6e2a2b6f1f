// Shared by alert_send's run (alert_send.cpp) and its transports (one file
// each, below this folder): the modem and its port, the program's output.
// Not thread-safe: the port and the alarm are process-wide.
#ifndef ALERT_SEND_H
#define ALERT_SEND_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace alert {

// ---- Limits (the sizes of the system's buffers, less the NUL) -----------
constexpr size_t kMessageMax = 511;   // message text
constexpr size_t kObjectMax = 127;    // object text
constexpr size_t kReplyMax = 255;     // bytes gathered per modem exchange
constexpr size_t kBlockMax = 511;     // TAP block, frame and checksum included
constexpr size_t kSmsMax = 510;       // the SMS command, SUB and CR included
constexpr size_t kTemplateMax = 254;  // a message-file line
constexpr int kLockWaitSeconds = 60;

// The name every line on standard error starts with.
extern const char *progname;
// The open port (-1 when none) and its lock file ("" while unlocked).
extern int devfd;
extern std::string lock_path;

// Reply tables: an entry counts when it occurs anywhere in what came back.
inline const char *const init_replies[] = {"OK", ""};
inline const char *const connect_replies[] = {"CONNECT", "NO DIAL", "NO CAR", "BUSY", ""};

// "<progname>: " and the text, its values escaped as a screen shows them;
// formats are the program's own constants.
__attribute__((format(printf, 2, 3))) void _fprintf(std::FILE *stream, const char *format, ...);
// The same on standard error, the bytes below 0x20 shown as <XX>.
__attribute__((format(printf, 1, 2))) void print_ascii(const char *fmt, ...);

// The blank-separated words of a text.
std::vector<std::string> split_blanks(const char *text);
std::vector<std::string> fill_arr(const char *text);

// One exchange with the modem: sends str, waits for an entry of replies.  0
// when the first entry came (and, with a second wait, then the second);
// else the position of the other entry that came last, -1 when none came.
int sendrec(const std::string &str, int first_time, int second_time, int attempts, const char *const *replies,
            bool connection);
// Hangs the modem up when it still has a carrier; 0, or 1.
int reset_modem();
// Locks and opens the port with the line settings of the mode; with a NULL
// device unlocks and closes it.  The descriptor, 0 after closing, -1.
int open_close_port(const char *device, int count, bool sms_mode);

// ---- The transports: 0 sent; else the failing step's result -------------
int send_TAP(const std::string &pagernum, const std::string &message);
int send_numeric(const std::string &pager, const std::string &message, int timeout);
int send_sms(const std::string &dialnum, const std::string &message);
int send_mail(const std::string &address, const std::string &message);

}  // namespace alert

#endif
