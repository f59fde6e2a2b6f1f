// alert_send's modem and port: the program's output, the exchanges with
// the modem under an alarm, the port's lock and line settings.
#include "alert_send.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "cl_vyrget.h"
#include "clcmd.h"
#include "log_text.h"
#include "orvex_classes.h"

namespace alert {

const char *progname = "alert_send";
int devfd = -1;
std::string lock_path;  // while the port is locked

namespace {

volatile sig_atomic_t alarm_up = 0;
int lock_fd = -1;
bool in_reset = false;  // a modem reset's own exchanges start no reset

void sig_alrm(int) { alarm_up = 0; }

void init_alarm(int sec) {
    struct sigaction sa {};
    sa.sa_handler = sig_alrm;  // no SA_RESTART: a read in progress returns
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm_up = 1;
    alarm(static_cast<unsigned>(sec > 0 ? sec : 0));
    if (sec <= 0) alarm_up = 0;
}

}  // namespace

// Formats are the program's own constants; texts from files, arguments and
// the configuration only ever enter as %s values, escaped as a screen shows
// them (a stored name cannot end the line and start one of its own).
__attribute__((format(printf, 2, 3))) void _fprintf(std::FILE *stream, const char *format, ...) {
    clcmd::fprintf_shown(stream, "%s: ", progname);
    va_list ap;
    va_start(ap, format);
    clcmd::vfprintf_shown(stream, format, ap);
    va_end(ap);
}

// The trace of an exchange: the bytes below 0x20 as <XX>, a line end inside
// the text too (only the line's own last one ends it); DEL and the C1
// controls escaped as every screen escapes them.
__attribute__((format(printf, 1, 2))) void print_ascii(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    size_t len = std::strlen(text);
    const bool line_end = len > 0 && text[len - 1] == '\n';
    if (line_end) --len;
    std::string out;
    size_t run = 0;  // start of the bytes not yet written out
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20) continue;
        // A byte below 0x20 is never part of a UTF-8 sequence: the run
        // before it is whole.
        logtext::append_escaped(out, text + run, i - run);
        char hex[8];
        std::snprintf(hex, sizeof hex, "<%02X>", c);
        out += hex;
        run = i + 1;
    }
    logtext::append_escaped(out, text + run, len - run);
    if (line_end) out += '\n';
    clcmd::fprintf_shown(stderr, "%s: ", progname);
    std::fwrite(out.data(), 1, out.size(), stderr);
}

std::vector<std::string> split_blanks(const char *text) {
    std::vector<std::string> out;
    std::string word;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\n') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// fill_arr: the remaining blank-separated tokens of a text, from the first.
std::vector<std::string> fill_arr(const char *text) { return split_blanks(text); }

// One exchange: sends the command, waits for an entry of the table.  0 when
// the first entry came (and, with a second wait, then the second); else the
// position of the other entry that came last, -1 when none came.
int sendrec(const std::string &str, int first_time, int second_time, int attempts, const char *const *replies,
            bool connection) {
    int rc = -1;
    int offset = 0;
    while (attempts-- > 0) {
        char buf[kReplyMax + 1] = {};
        size_t got = 0;
        tcflush(devfd, TCIOFLUSH);
        ssize_t w = write(devfd, str.data(), str.size());
        (void)w;
        print_ascii("--->%s\n", str.c_str());
        init_alarm(first_time);
        int second = second_time;
        while (alarm_up) {
            if (got >= kReplyMax) {  // full: only the alarm ends the wait
                usleep(100000);
                continue;
            }
            ssize_t n = read(devfd, buf + got, kReplyMax - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                _fprintf(stderr, "read tty: %s\n", std::strerror(errno));
                break;
            }
            got += static_cast<size_t>(n);
            for (int k = offset; replies[k][0] != '\0'; ++k) {
                if (memmem(buf, got, replies[k], std::strlen(replies[k])) == nullptr) continue;
                int i = k - offset;
                print_ascii("<---%s\n", replies[k]);
                if (i == 0) {
                    if (second == 0) {
                        alarm(0);
                        return 0;
                    }
                    offset = 1;
                    init_alarm(second);
                    second = 0;
                } else {
                    alarm_up = 0;
                    rc = i;
                }
                break;
            }
        }
        if (!connection && !in_reset) reset_modem();
    }
    alarm(0);
    return rc;
}

// Drops DTR for 2 seconds.  A line that has no modem-control lines (a
// pseudo-terminal) has no DTR to drop: nothing to wait for.
static void reset_DTR() {
    int lines = 0;
    if (ioctl(devfd, TIOCMGET, &lines) != 0) return;
    int dropped = lines & ~TIOCM_DTR;
    ioctl(devfd, TIOCMSET, &dropped);
    sleep(2);
    ioctl(devfd, TIOCMSET, &lines);
}

// Carrier detect; a failed query counts as carrier on.
static bool carrier_up() {
    int lines = 0;
    if (ioctl(devfd, TIOCMGET, &lines) != 0) return true;
    return (lines & TIOCM_CAR) != 0;
}

int reset_modem() {
    reset_DTR();
    if (!carrier_up()) return 0;
    in_reset = true;
    int result = 1;
    if (sendrec("+++", 3, 0, 1, init_replies, false) == 0)
        result = sendrec("ATH\r", 3, 0, 1, init_replies, false) == 0 ? 0 : 1;
    in_reset = false;
    return result;
}

static void remove_lock() {
    if (!lock_path.empty()) unlink(lock_path.c_str());
    lock_path.clear();
    if (lock_fd >= 0) close(lock_fd);
    lock_fd = -1;
}

// Locks and opens the port with the line settings of the mode; with a NULL
// device unlocks and closes it.  The descriptor, 0 after closing, -1.
int open_close_port(const char *device, int count, bool sms_mode) {
    if (device == nullptr) {
        remove_lock();
        if (devfd >= 0) close(devfd);
        devfd = -1;
        return 0;
    }
    std::string arg = device;
    size_t slash = arg.rfind('/');
    std::string name = slash == std::string::npos ? arg : arg.substr(slash + 1);
    std::string path = arg[0] == '/' ? arg.substr(0, 255) : CL_TTY_DEV_PREFIX + arg;
    std::string lock = CL_PORT_LOCK_PREFIX + name;
    int waits = count < 2 ? 2 : count;

    int fd;
    for (;;) {
        fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) break;
        if (errno != EEXIST) {
            _fprintf(stderr, "Can't create lockfile\n");
            return -1;
        }
        int rfd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        if (rfd < 0) {
            if (errno == ENOENT) continue;
            _fprintf(stderr, "Device %s is locked\n", name.c_str());
            return -1;
        }
        char text[65] = {};
        ssize_t n = read(rfd, text, 64);
        close(rfd);
        int pid = n > 0 ? std::atoi(text) : 0;
        errno = 0;
        if (getpriority(PRIO_PROCESS, static_cast<id_t>(pid)) != -1 || errno == 0) {
            if (waits == 0) {
                _fprintf(stderr, "Device %s is locked by process %d\n", name.c_str(), pid);
                return -1;
            }
            --waits;
            sleep(kLockWaitSeconds);
            continue;
        }
        if (errno == ESRCH) {
            _fprintf(stderr, "Lock is stale\n");
            if (unlink(lock.c_str()) != 0 && errno != ENOENT) {
                _fprintf(stderr, "Can't create lockfile\n");
                return -1;
            }
            continue;
        }
        _fprintf(stderr, "Device %s is locked, and the locking process can't be defined\n", name.c_str());
        return -1;
    }
    lock_path = lock;
    lock_fd = fd;
    char id[32];
    std::snprintf(id, sizeof id, "%11d", static_cast<int>(getpid()));
    ssize_t w = write(fd, id, std::strlen(id));
    (void)w;

    // Only a terminal is a port: the stored tty is never validated where it
    // is written, and this program writes modem commands to what it opens.
    struct stat st {};
    int dfd = -1;
    if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        dfd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (dfd >= 0 && (fstat(dfd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(dfd))) {
        close(dfd);
        dfd = -1;
    }
    if (dfd < 0) {
        _fprintf(stderr, "Unable to open %s\n", device);
        remove_lock();
        return -1;
    }
    fcntl(dfd, F_SETFL, fcntl(dfd, F_GETFL) & ~O_NONBLOCK);

    termios t{};
    tcgetattr(dfd, &t);
    t.c_lflag = 0;  // no echo, no canonical input, no signal characters
    t.c_oflag = 0;  // no output post-processing
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 1;
    if (sms_mode) {
        t.c_iflag = IGNBRK | IXANY;
        t.c_cflag = CS8 | CREAD | HUPCL | CLOCAL;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
    } else {
        t.c_iflag = IGNBRK | IXON | IXOFF;
        t.c_cflag = CS7 | PARENB | CREAD | HUPCL | CLOCAL;
        cfsetispeed(&t, B1200);
        cfsetospeed(&t, B1200);
    }
    tcsetattr(dfd, TCSANOW, &t);
    devfd = dfd;
    return dfd;
}

}  // namespace alert
