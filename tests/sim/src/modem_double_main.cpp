// modem_double: a modem and, behind it, a paging terminal, on a
// pseudo-terminal, for tests of the notification sender.
//
//   modem_double --transcript FILE [--preset NAME] [--script FILE]
//                [--set KEY=VALUE]... [--lock-dir DIR]
//
// It opens a pseudo-terminal pair and prints "modem_double ready /dev/pts/N"
// on standard output (the slave's name) once it listens.  It plays one
// scenario: what to answer to each command it recognises.  A scenario is a
// preset, then the lines "KEY VALUE" of a script file, then --set entries,
// each later one replacing a key.  Keys (a value is a comma-separated list of
// answers, used one per occurrence of the command; the last one repeats):
//
//   at     answer to "AT" CR:            ok | error | none
//   hangup answer to "+++" and "ATH" CR: ok | none
//   dial   answer to "ATD..." CR:        connect | nocarrier | busy | nodialtone | none
//   cmgf   answer to "AT+CMGF=1" CR:     ok | error | none
//   cmee   answer to "AT+CMEE=1" CR:     ok | error | none
//   cmgs   answer to the SMS message (AT+CMGS=... SUB CR): ok | error | none
//   id     answer of the paging terminal to CR:   id | none
//   logon  answer to ESC "PG1" CR: ackgo (ACK CR, ESC "[p" CR) | ack (ACK CR
//          only) | id ("ID=") | nak (NAK CR) | ackeot (ACK CR, ESC EOT CR) | none
//   block  answer to a block STX .. ETX, checksum, CR: ack | nak | rs | eot | none
//          (a block whose checksum is wrong is answered NAK CR whatever the key says)
//   eot    answer to EOT CR: eot (ESC EOT CR) | none
//
// Presets: "willing" (everything answered as a working modem and paging
// service would), "silent" (nothing answered at all).  Unknown modem
// commands get "ERROR".  After "CONNECT" the double is the paging terminal
// until "+++".
//
// The transcript file gets one line per event, in order:
//   rx HEX          bytes received (hexadecimal, one read's worth)
//   line SETTINGS   the slave's line settings whenever they change, as
//                   "<baud> <bits><parity><stop> [ixon] [ixoff] [ixany]"
//   lock NAME HEX   at the first bytes received: the content of every file
//                   of --lock-dir (NAME "-" when it holds none)
//   badsum          a block whose checksum was wrong
//   hangup          the slave was closed by its last user
// It ends at the hang-up (after the first bytes came) or on SIGTERM, with
// status 0; 2 on a usage or set-up error.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

using Scenario = std::map<std::string, std::vector<std::string>>;

std::vector<std::string> split_list(const std::string &value) {
    std::vector<std::string> out;
    std::stringstream in(value);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(item);
    if (out.empty()) out.push_back("none");
    return out;
}

void set_key(Scenario &s, const std::string &key, const std::string &value) { s[key] = split_list(value); }

Scenario preset(const std::string &name, bool &ok) {
    Scenario s;
    ok = true;
    const char *willing[][2] = {{"at", "ok"},   {"hangup", "ok"}, {"dial", "connect"}, {"cmgf", "ok"},
                                {"cmee", "ok"}, {"cmgs", "ok"},   {"id", "id"},        {"logon", "ackgo"},
                                {"block", "ack"}, {"eot", "eot"}};
    for (auto &kv : willing) set_key(s, kv[0], name == "silent" ? "none" : kv[1]);
    if (name != "willing" && name != "silent") ok = false;
    return s;
}

class Double {
public:
    Double(int master, std::string slave, std::FILE *transcript, Scenario scenario, std::string lock_dir)
        : master_(master), slave_(std::move(slave)), log_(transcript), scenario_(std::move(scenario)),
          lock_dir_(std::move(lock_dir)) {}

    int run() {
        char buf[512];
        bool seen = false;
        while (!g_stop) {
            pollfd p{master_, POLLIN, 0};
            int ready = ::poll(&p, 1, 100);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return 2;
            }
            if (ready == 0) continue;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // EIO: no slave is open.  Before the first bytes that is the
                // wait for the sender; afterwards its hang-up.
                if (seen) {
                    event("hangup");
                    return 0;
                }
                ::usleep(20000);
                continue;
            }
            if (!seen) {
                seen = true;
                record_locks();
            }
            record_settings();
            std::string hex;
            for (ssize_t i = 0; i < n; ++i) {
                char h[3];
                std::snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(buf[i]));
                hex += h;
            }
            event("rx " + hex);
            for (ssize_t i = 0; i < n; ++i) feed(static_cast<unsigned char>(buf[i]));
        }
        return 0;
    }

private:
    void event(const std::string &line) {
        std::fprintf(log_, "%s\n", line.c_str());
        std::fflush(log_);
    }

    void record_locks() {
        if (lock_dir_.empty()) return;
        DIR *d = ::opendir(lock_dir_.c_str());
        bool any = false;
        if (d != nullptr) {
            while (dirent *e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                std::ifstream in(lock_dir_ + "/" + name, std::ios::binary);
                std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                std::string hex;
                for (unsigned char c : content) {
                    char h[3];
                    std::snprintf(h, sizeof h, "%02X", c);
                    hex += h;
                }
                event("lock " + name + " " + hex);
                any = true;
            }
            ::closedir(d);
        }
        if (!any) event("lock -");
    }

    // The slave's settings, read through a descriptor of our own (closing
    // it is no hang-up while the sender holds the slave).
    void record_settings() {
        int fd = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return;
        termios t{};
        int rc = ::tcgetattr(fd, &t);
        ::close(fd);
        if (rc != 0) return;
        std::string baud;
        switch (::cfgetospeed(&t)) {
            case B1200: baud = "1200"; break;
            case B2400: baud = "2400"; break;
            case B9600: baud = "9600"; break;
            case B19200: baud = "19200"; break;
            case B38400: baud = "38400"; break;
            default: baud = "other"; break;
        }
        int bits = (t.c_cflag & CSIZE) == CS5 ? 5 : (t.c_cflag & CSIZE) == CS6 ? 6 : (t.c_cflag & CSIZE) == CS7 ? 7 : 8;
        char parity = (t.c_cflag & PARENB) == 0 ? 'N' : (t.c_cflag & PARODD) != 0 ? 'O' : 'E';
        std::string line = baud + " " + std::to_string(bits) + parity + ((t.c_cflag & CSTOPB) != 0 ? "2" : "1");
        if (t.c_iflag & IXON) line += " ixon";
        if (t.c_iflag & IXOFF) line += " ixoff";
        if (t.c_iflag & IXANY) line += " ixany";
        if (line != settings_) {
            settings_ = line;
            event("line " + line);
        }
    }

    std::string next(const std::string &key) {
        auto it = scenario_.find(key);
        if (it == scenario_.end()) return "none";
        size_t &k = used_[key];
        const std::string &v = it->second[k < it->second.size() ? k : it->second.size() - 1];
        ++k;
        return v;
    }

    void send(const std::string &bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + off, bytes.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }

    void modem_answer(const std::string &word) {
        if (word == "none") return;
        std::string text = word == "ok"           ? "OK"
                           : word == "error"      ? "ERROR"
                           : word == "connect"    ? "CONNECT 1200"
                           : word == "nocarrier"  ? "NO CARRIER"
                           : word == "busy"       ? "BUSY"
                           : word == "nodialtone" ? "NO DIALTONE"
                                                  : word;
        send("\r\n" + text + "\r\n");
    }

    void feed(unsigned char c) {
        pending_ += static_cast<char>(c);
        if (pending_ == "+++") {  // escape to command mode, in either mode
            pending_.clear();
            online_ = false;
            modem_answer(next("hangup"));
            return;
        }
        if (online_) terminal(c);
        else modem(c);
    }

    void modem(unsigned char c) {
        if (sms_text_) {  // the message of AT+CMGS: up to SUB, then CR
            if (c == 0x1A) sms_sub_ = true;
            if (c == '\r' && sms_sub_) {
                sms_text_ = sms_sub_ = false;
                pending_.clear();
                modem_answer(next("cmgs"));
            }
            return;
        }
        if (c != '\r') return;
        std::string cmd = pending_.substr(0, pending_.size() - 1);
        // Line noise ahead of a command (an answer's echo, a stray LF).
        size_t at = cmd.find("AT");
        cmd = at == std::string::npos ? cmd : cmd.substr(at);
        if (cmd.rfind("AT+CMGS=", 0) == 0) {
            sms_text_ = true;
            return;
        }
        pending_.clear();
        if (cmd.empty()) return;
        if (cmd == "AT") modem_answer(next("at"));
        else if (cmd == "ATH" || cmd == "ATH0") modem_answer(next("hangup"));
        else if (cmd == "AT+CMGF=1") modem_answer(next("cmgf"));
        else if (cmd == "AT+CMEE=1") modem_answer(next("cmee"));
        else if (cmd.rfind("ATD", 0) == 0) {
            std::string a = next("dial");
            modem_answer(a);
            if (a == "connect") online_ = true;
        } else modem_answer("error");
    }

    void terminal(unsigned char c) {
        const std::string &p = pending_;
        if (p[0] == 0x02) {  // a block: STX .. ETX, three checksum characters, CR
            size_t etx = p.find('\x03');
            if (etx == std::string::npos || p.size() < etx + 5 || c != '\r') return;
            unsigned sum = 0;
            for (size_t i = 0; i <= etx; ++i) sum += static_cast<unsigned char>(p[i]);
            char want[4] = {static_cast<char>('0' + ((sum >> 8) & 0xF)), static_cast<char>('0' + ((sum >> 4) & 0xF)),
                            static_cast<char>('0' + (sum & 0xF)), 0};
            bool good = p.compare(etx + 1, 3, want) == 0 && p.size() == etx + 5;
            pending_.clear();
            std::string a = next("block");
            if (!good) {
                event("badsum");
                a = "nak";
            }
            if (a == "ack") send("\x06\r");
            else if (a == "nak") send("\x15\r");
            else if (a == "rs") send("\x1e\r");
            else if (a == "eot") send("\x1b\x04\r");
            return;
        }
        if (c != '\r') return;
        std::string cmd = p;
        pending_.clear();
        if (cmd == "\r") {
            if (next("id") == "id") send("ID=");
        } else if (cmd == "\x1bPG1\r") {
            std::string a = next("logon");
            if (a == "ackgo") send("\x06\r\x1b[p\r");
            else if (a == "ack") send("\x06\r");
            else if (a == "id") send("ID=");
            else if (a == "nak") send("\x15\r");
            else if (a == "ackeot") send("\x06\r\x1b\x04\r");
        } else if (cmd == "\x04\r") {
            if (next("eot") == "eot") send("\x1b\x04\r");
        }
    }

    int master_;
    std::string slave_;
    std::FILE *log_;
    Scenario scenario_;
    std::string lock_dir_;
    std::map<std::string, size_t> used_;
    std::string pending_;
    std::string settings_;
    bool online_ = false;
    bool sms_text_ = false;
    bool sms_sub_ = false;
};

int usage() {
    std::fprintf(stderr,
                 "usage: modem_double --transcript FILE [--preset NAME] [--script FILE] [--set KEY=VALUE]... "
                 "[--lock-dir DIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string transcript, lock_dir;
    bool ok = true;
    Scenario scenario = preset("willing", ok);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        std::string v = argv[++i];
        if (a == "--transcript") transcript = v;
        else if (a == "--lock-dir") lock_dir = v;
        else if (a == "--preset") {
            scenario = preset(v, ok);
            if (!ok) return usage();
        } else if (a == "--script") {
            std::ifstream in(v);
            if (!in) return usage();
            std::string line;
            while (std::getline(in, line)) {
                if (line.empty() || line[0] == '#') continue;
                size_t sp = line.find(' ');
                if (sp == std::string::npos) return usage();
                set_key(scenario, line.substr(0, sp), line.substr(sp + 1));
            }
        } else if (a == "--set") {
            size_t eq = v.find('=');
            if (eq == std::string::npos) return usage();
            set_key(scenario, v.substr(0, eq), v.substr(eq + 1));
        } else {
            return usage();
        }
    }
    if (transcript.empty()) return usage();
    std::FILE *log = std::fopen(transcript.c_str(), "w");
    if (log == nullptr) return 2;

    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 2;
    const char *slave = ::ptsname(master);
    if (slave == nullptr) return 2;
    std::string slave_name = slave;

    struct sigaction sa {};
    sa.sa_handler = on_term;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::printf("modem_double ready %s\n", slave_name.c_str());
    std::fflush(stdout);
    Double d(master, slave_name, log, scenario, lock_dir);
    int rc = d.run();
    std::fclose(log);
    return rc;
}
