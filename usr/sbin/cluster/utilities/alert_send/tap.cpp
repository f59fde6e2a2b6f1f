// alert_send over an alphanumeric pager: a TAP block through the dialled
// paging service.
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
#include "orvex_classes.h"

namespace alert {

namespace {

const char *const id_replies[] = {"ID=", ""};
const char *const logon_replies[] = {"\x06\r", "\x1b[p\r", "ID=", "\x15\r", "\x1b\x04\r", ""};
const char *const mess_replies[] = {"\x06\r", "\x15\r", "\x1e\r", "\x1b\x04\r", ""};
const char *const disc_replies[] = {"\x1b\x04\r", ""};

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

}  // namespace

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

}  // namespace alert
