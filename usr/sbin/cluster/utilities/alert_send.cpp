// alert_send <eventname> [start/complete [status args...]]: tells people
// about a cluster event through the first notification method that names
// it: an alphanumeric pager (TAP over a dial-up modem), a numeric pager, an
// SMS through a GSM modem, or e-mail.  The event library runs it in the
// background at the start and at the completion of an event; with the event
// name alone it sends a test notification.
//
// Statuses: 0 sent, or nothing to send; 1 usage, configuration, port or
// mail failures; otherwise the failing step's result (255 when no expected
// answer came).  Every line on standard error starts with "<progname>: ".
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
#include "orvex_classes.h"

namespace {

// ---- Limits (the sizes of the system's buffers, less the NUL) -----------
constexpr size_t kMessageMax = 511;   // message text
constexpr size_t kObjectMax = 127;    // object text
constexpr size_t kReplyMax = 255;     // bytes gathered per modem exchange
constexpr size_t kBlockMax = 511;     // TAP block, frame and checksum included
constexpr size_t kSmsMax = 510;       // the SMS command, SUB and CR included
constexpr size_t kTemplateMax = 254;  // a message-file line
constexpr int kLockWaitSeconds = 60;

const char *progname = "alert_send";
int devfd = -1;
volatile sig_atomic_t alarm_up = 0;
std::string lock_path;  // while the port is locked
int lock_fd = -1;
bool in_reset = false;  // a modem reset's own exchanges start no reset

// The events whose last arguments name an object the message can mention.
const char *const eventlist[] = {
    "node_up", "node_up_complete", "node_up_local", "node_up_local_complete", "node_up_remote",
    "node_up_remote_complete", "node_down", "node_down_complete", "node_down_local",
    "node_down_local_complete", "node_down_remote", "node_down_remote_complete", "site_down",
    "site_down_complete", "site_down_local", "site_down_local_complete", "site_down_remote", "site_up",
    "site_up_complete", "site_up_local", "site_up_local_complete", "site_up_remote",
    "site_up_remote_complete", "network_down", "network_down_complete", "network_up",
    "network_up_complete", "swap_adapter", "swap_adapter_complete", "fail_standby", "join_standby",
};
static_assert(sizeof eventlist / sizeof eventlist[0] == 31);

// Reply tables: an entry counts when it occurs anywhere in what came back.
const char *const init_replies[] = {"OK", ""};
const char *const connect_replies[] = {"CONNECT", "NO DIAL", "NO CAR", "BUSY", ""};
const char *const numeric_replies[] = {"NO CAR", "NO DIAL", "BUSY", ""};
const char *const sms_replies[] = {"OK", "ERROR", "CME ERROR", "CMGS", "CSQ", "CMGR", "CREG", ""};
const char *const id_replies[] = {"ID=", ""};
const char *const logon_replies[] = {"\x06\r", "\x1b[p\r", "ID=", "\x15\r", "\x1b\x04\r", ""};
const char *const mess_replies[] = {"\x06\r", "\x15\r", "\x1e\r", "\x1b\x04\r", ""};
const char *const disc_replies[] = {"\x1b\x04\r", ""};

// ---- Output ---------------------------------------------------------------
// Formats are the program's own constants; texts from files and arguments
// only ever enter as %s values.
__attribute__((format(printf, 2, 3))) void _fprintf(std::FILE *stream, const char *format, ...) {
    std::fprintf(stream, "%s: ", progname);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stream, format, ap);
    va_end(ap);
}

__attribute__((format(printf, 1, 2))) void print_ascii(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    std::fprintf(stderr, "%s: ", progname);
    for (const char *p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 && c != '\n') std::fprintf(stderr, "<%02X>", c);
        else std::fputc(c, stderr);
    }
}

// ---- Time-outs --------------------------------------------------------------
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

// ---- The modem --------------------------------------------------------------
int reset_modem();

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
void reset_DTR() {
    int lines = 0;
    if (ioctl(devfd, TIOCMGET, &lines) != 0) return;
    int dropped = lines & ~TIOCM_DTR;
    ioctl(devfd, TIOCMSET, &dropped);
    sleep(2);
    ioctl(devfd, TIOCMSET, &lines);
}

// Carrier detect; a failed query counts as carrier on.
bool carrier_up() {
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

// The TAP block checksum: the byte sum from STX to ETX, its bits 11-8, 7-4
// and 3-0 as the characters '0' to '?'.  Private to this program.
std::string checksum(const std::string &from_stx_to_etx) {
    unsigned sum = 0;
    for (unsigned char c : from_stx_to_etx) sum += c;
    std::string out;
    out += static_cast<char>('0' + ((sum >> 8) & 0xF));
    out += static_cast<char>('0' + ((sum >> 4) & 0xF));
    out += static_cast<char>('0' + (sum & 0xF));
    return out;
}

int send_TAP(const std::string &pagernum, const std::string &message) {
    const std::string header = "\x02" + pagernum;
    int rc = -1;
    for (int cycle = 0; cycle < 3; ++cycle) {
        rc = sendrec("\r", 2, 0, 3, id_replies, true);
        if (rc != 0) return rc;
        bool logged_on = false, next_cycle = false;
        for (int t = 0; t < 3 && !logged_on && !next_cycle; ++t) {
            rc = sendrec("\x1bPG1\r", 10, 14, 1, logon_replies, true);
            if (rc == 0) logged_on = true;
            else if (rc == 2) next_cycle = true;
            else if (rc != 3) return rc;
        }
        if (next_cycle) continue;
        if (!logged_on) return rc;

        // The block: frame bytes and checksum always whole; the text gives way.
        std::string text = message;
        size_t frame = header.size() + 1 + 1 + 1 + 3 + 1;
        if (frame + text.size() > kBlockMax) text.resize(kBlockMax > frame ? kBlockMax - frame : 0);
        std::string body = header + "\r" + text + "\r\x03";
        std::string block = body + checksum(body) + "\r";
        bool accepted = false;
        for (int t = 0; t < 3 && !accepted; ++t) {
            rc = sendrec(block, 10, 0, 1, mess_replies, true);
            if (rc == 0) accepted = true;
            else if (rc != 1 && rc != -1) return rc;
        }
        if (!accepted) return rc;
        sendrec("\x04\r", 2, 0, 1, disc_replies, true);
        return 0;
    }
    return rc;
}

int send_numeric(const std::string &pager, const std::string &message, int timeout) {
    int rc = sendrec("ATD" + pager + message + "\r", timeout, 0, 1, numeric_replies, false);
    // "NO CARRIER" is how a numeric page ends; silence counts as sent too
    // (the modem answered "AT" just before).
    return rc == 0 || rc == -1 ? 0 : 1;
}

// ---- The port ---------------------------------------------------------------
void remove_lock() {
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

// ---- The message ------------------------------------------------------------
std::string now_text() {
    std::time_t t = std::time(nullptr);
    char buf[32] = {};
    ctime_r(&t, buf);
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The first line of the file that is neither empty nor a comment; "" when
// there is none or the file cannot be read.
std::string read_template(const char *filename) {
    std::ifstream in(filename);
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.size() > kTemplateMax) line.resize(kTemplateMax);
        if (line.empty() || line[0] == '#') continue;
        return line;
    }
    return "";
}

// The message text.  At most four of %d (date), %o (object), %n (node) and
// %e (event) take their values; every other '%' becomes a blank.  The text
// is built by substitution: no line of the file ever reaches a formatter.
std::string create_message(const char *filename, const std::string &eventname, const std::string &node,
                           const std::string &object, bool alpha) {
    const std::string date = now_text();
    std::string tpl = read_template(filename);
    std::string s;
    if (!tpl.empty()) {
        int subs = 0;
        for (size_t i = 0; i < tpl.size(); ++i) {
            if (tpl[i] != '%') {
                s += tpl[i];
                continue;
            }
            char next = i + 1 < tpl.size() ? tpl[i + 1] : '\0';
            const std::string *value = next == 'd' ? &date : next == 'o' ? &object : next == 'n' ? &node
                                     : next == 'e' ? &eventname : nullptr;
            if (value != nullptr && subs < 4) {
                s += *value;
                ++subs;
                ++i;
            } else {
                s += ' ';
            }
        }
    } else if (alpha) {
        s = "A " + eventname + " event occurred on " + node + " at " + date;
        if (!object.empty()) s += ", object=" + object;
    } else {
        s = "888";
    }
    if (s.size() > kMessageMax) s.resize(kMessageMax);
    return s;
}

// ---- The run ----------------------------------------------------------------
bool in_eventlist(const std::string &name) {
    for (const char *e : eventlist)
        if (name == e) return true;
    return false;
}

// The adapter label of an address; the address itself when no adapter has it.
std::string label_of(const std::string &address, const ORVEXadapter *adapters, int count) {
    std::string out = address;
    for (int i = 0; i < count; ++i)
        if (address == clcmd::text_of(adapters[i].identifier)) out = clcmd::text_of(adapters[i].ip_label);
    return out;
}

template <typename T>
struct VyrList {
    char *raw = nullptr;
    int count = 0;
    bool failed() const { return raw == reinterpret_cast<char *>(-1); }
    const T *objects() const { return failed() || raw == nullptr ? nullptr : reinterpret_cast<const T *>(raw); }
    ~VyrList() {
        if (raw != nullptr && !failed()) std::free(raw);
    }
};

template <typename T>
void read_class(VyrList<T> &list, const char *name, const std::string &criteria) {
    list.raw = vyrget(const_cast<char *>(name), const_cast<char *>(criteria.c_str()), &list.count);
}

int finish(int rc, const std::string &local, const std::string &event) {
    if (devfd >= 0 || !lock_path.empty()) open_close_port(nullptr, 0, false);
    if (rc == 0) _fprintf(stderr, "%s: Message was sent successfully, event - %s\n", local.c_str(), event.c_str());
    else _fprintf(stderr, "%s: Message was NOT sent, event - %s\n", local.c_str(), event.c_str());
    _fprintf(stderr, "alert_send exited with the return code = %d\n", rc);
    return rc;
}

int send_mail(const std::string &address, const std::string &message) {
    if (address.empty() || address[0] == '-') return 1;  // never an option of mail
    clrun::Options o;
    o.feed_input = true;
    o.input = message + "\n";
    clrun::Result r = clrun::run({CL_MAIL_PROG, "-s", "ORVEX", address}, o);
    return r.ok() ? 0 : 1;
}

int run(clcmd::Command &cmd) {
    progname = cmd.progname();
    std::vector<std::string> argv;  // argv[0] the program, as on the command line
    argv.push_back(progname);
    for (const std::string &a : cmd.operands()) argv.push_back(a);
    if (!cmd.options().empty() || argv.size() < 2) {
        _fprintf(stderr, "alert_send <eventname> [start/complete]\n");
        return 1;
    }
    const size_t argc = argv.size();
    const bool test_mode = argc == 2;
    if (!test_mode && argv[2] != "complete") return 0;
    const std::string &eventname = argv[1];

    const char *dir = test_mode ? CL_DEFAULT_VYRDIR : CL_ACTIVE_VYRDIR;
    if (!clcmd::select_repository(dir)) {
        _fprintf(stderr, "Cannot set VYR path to %s\n", dir);
        return 1;
    }
    if (test_mode) {
        VyrList<ORVEXcluster> cluster;
        read_class(cluster, "ORVEXcluster", "");
        if (cluster.objects() == nullptr || cluster.count < 1) return 1;
        std::string node = clcmd::text_of(cluster.objects()[0].nodename);
        setenv("LOCALNODENAME", node.c_str(), 1);
        setenv("POST_EVENT_MEMBERSHIP", node.c_str(), 1);
    }

    const char *local_env = getenv("LOCALNODENAME");
    if (local_env == nullptr) {
        _fprintf(stderr, "Cannot get local nodename\n");
        return 1;
    }
    const std::string local = local_env;
    VyrList<ORVEXadapter> adapters;
    read_class(adapters, "ORVEXadapter", "");
    if (adapters.failed()) return 1;

    // The object the message names.
    const std::string &last = argv[argc - 1];
    const std::string &before = argv[argc - 2];
    std::string object;
    if (in_eventlist(eventname)) {
        const ORVEXadapter *ad = adapters.objects();
        if (eventname == "swap_adapter" || eventname == "swap_adapter_complete") {
            object = test_mode ? "label_1->label_2"
                               : label_of(last, ad, adapters.count) + "->" + label_of(before, ad, adapters.count);
        } else if (test_mode) {
            if (eventname == "fail_standby" || eventname == "join_standby") object = "label_1";
            else if (eventname.rfind("node", 0) == 0) object = "node_1";
            else if (eventname.rfind("site", 0) == 0) object = "site_1";
            else if (eventname.rfind("network", 0) == 0) object = "network_1";
        } else {
            std::string l = last;
            if (eventname == "fail_standby" || eventname == "join_standby") l = label_of(last, ad, adapters.count);
            if (eventname.find("local") != std::string::npos) object = local;
            else if (eventname.rfind("node_down", 0) == 0) object = before;
            else object = l;
        }
        if (object.size() > kObjectMax) object.resize(kObjectMax);
    }

    // The method: the first, in database order, whose events hold this one.
    VyrList<ORVEXpager> methods;
    read_class(methods, "ORVEXpager", "");
    if (methods.failed()) {
        _fprintf(stderr, "Cannot vyrget %s, Error = %d\n", "ORVEXpager", vyrerrno);
        return 1;
    }
    const ORVEXpager *method = nullptr;
    for (int i = 0; i < methods.count && method == nullptr; ++i)
        for (const std::string &e : split_blanks(clcmd::text_of(methods.objects()[i].eventname).c_str()))
            if (e == eventname) {
                method = &methods.objects()[i];
                break;
            }
    if (method == nullptr) {
        // A node whose active directory holds no method at all (configured
        // by hand, never synchronised) would otherwise stay silent about an
        // event whose notify list names this program.
        if (methods.count == 0)
            _fprintf(stderr, "The configuration directory %s holds no notification method: nothing was sent for "
                             "event %s\n",
                     dir, eventname.c_str());
        return 0;
    }

    // The sender: this node, unless a node ahead of it in the method's list
    // is a member after the event.
    std::vector<std::string> nodes = fill_arr(clcmd::text_of(method->nodename).c_str());
    if (nodes.empty()) {
        _fprintf(stderr, "No nodes defined for paging method %s\n", clcmd::text_of(method->methodname).c_str());
        return 1;
    }
    size_t pos = 0;
    while (pos < nodes.size() && nodes[pos] != local) ++pos;
    if (pos == nodes.size()) return 0;
    if (pos > 0) {
        const char *members = getenv("POST_EVENT_MEMBERSHIP");
        if (members == nullptr) {
            _fprintf(stderr, "The variable POST_EVENT_MEMBERSHIP is not defined\n");
            return 1;
        }
        for (const std::string &m : fill_arr(members))
            for (size_t k = 0; k < pos; ++k)
                if (nodes[k] == m) return 0;
    }

    // The port and the way of sending.
    VyrList<ORVEXport> ports;
    read_class(ports, "ORVEXport", vyr::crit_equal("node", local));
    if (ports.failed()) {
        _fprintf(stderr, "Cannot vyrget %s, Error = %d", "ORVEXport", vyrerrno);
        return 1;
    }
    const std::string dialnum = clcmd::text_of(method->dialnum);
    const bool email = dialnum.find('@') != std::string::npos;
    const bool gsm = !email && dialnum.find('#') != std::string::npos;
    std::string number, pagerid;
    if (!email) {
        if (ports.objects() == nullptr || ports.count < 1) {
            _fprintf(stderr, "Port was not defined for node %s\n", local.c_str());
            return 1;
        }
        std::string path = CL_TTY_DEV_PREFIX + clcmd::text_of(ports.objects()[0].tty);
        if (open_close_port(path.c_str(), method->retrycnt, gsm) < 0) {
            _fprintf(stderr, "Cannot open tty %s\n", path.c_str());
            return 1;
        }
        size_t semi = dialnum.find(';');
        number = dialnum.substr(0, semi);
        if (semi != std::string::npos) pagerid = dialnum.substr(semi + 1);
    }
    const std::string message = create_message(clcmd::text_of(method->filename).c_str(), eventname, local, object,
                                                !pagerid.empty());

    // The attempts.  A retry count below 1 makes none: the result stays -1.
    int rc = -1;
    for (int attempt = 0; attempt < method->retrycnt; ++attempt) {
        if (email) {
            rc = send_mail(dialnum.substr(0, 126), message);
            if (rc == 0) return 0;
            break;
        }
        if (gsm) {
            std::string phone = dialnum.substr(0, dialnum.find_first_of("#;"));
            if ((rc = sendrec("AT\r", 3, 0, 3, sms_replies, true)) != 0) {
                _fprintf(stderr, "GSM Modem is not answering\n");
                break;
            }
            if ((rc = sendrec("AT+CMGF=1\r", 3, 0, 3, sms_replies, true)) != 0) {
                _fprintf(stderr, "Send CMGF=1 to GSM modem for text mode failed.\n");
                break;
            }
            if ((rc = sendrec("AT+CMEE=1\r", 3, 0, 3, sms_replies, true)) != 0) {
                _fprintf(stderr, "Send CMEE=1 to GSM modem for extended error reporting failed.\n");
                break;
            }
            std::string head = "AT+CMGS=\"" + phone + "\"\r";
            std::string text = message;
            if (head.size() + text.size() + 2 > kSmsMax)
                text.resize(kSmsMax > head.size() + 2 ? kSmsMax - head.size() - 2 : 0);
            std::string command = head + text + "\x1a\r";
            if ((rc = sendrec(command, 3, 0, 3, sms_replies, true)) != 0) {
                _fprintf(stderr, "GSM Modem did not send message\n");
                _fprintf(stderr, "SMS Text number and text  %s\n", command.c_str());
            }
            break;
        }
        if ((rc = sendrec("AT\r", 3, 0, 3, init_replies, true)) != 0) {
            _fprintf(stderr, "Modem is not answering\n");
            break;
        }
        sleep(1);
        if (pagerid.empty()) {
            rc = send_numeric(number, message, method->timeout);
            if (rc == 0) break;
            continue;
        }
        if ((rc = sendrec("ATD" + number + "\r", method->timeout, 0, method->retrycnt, connect_replies, false)) != 0) {
            _fprintf(stderr, "Connection Error\n");
            break;
        }
        sleep(1);
        rc = send_TAP(pagerid, message);
        reset_modem();
        if (rc == 0) break;
        sleep(1);
    }
    return finish(rc, local, eventname);
}

void print_usage(const char *) { _fprintf(stderr, "alert_send <eventname> [start/complete]\n"); }

}  // namespace

CLCMD_PROGRAM({
    .names = {{"alert_send", run}},
    .purpose = "Tells people about a cluster event through the first notification method that names it.",
    .options = "",
    .repository = clcmd::kRepoSelected,
    .usage = {},
    .usage_status = 1,
    .print_usage = print_usage,
})
