// alert_send over SMS: a text message through a GSM modem.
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

// Sends a text message by driving a GSM modem through AT commands. send_sms checks that the modem
// answers, sets text mode and extended errors, then submits number and text together. The order of
// sms_replies matters: a sendrec result of 0 means the first entry, "OK", and any other result
// ends the send and is returned.
const char *const sms_replies[] = {"OK", "ERROR", "CME ERROR", "CMGS", "CSQ", "CMGR", "CREG", ""};

}  // namespace

// Text mode, extended errors, then the message to the number before the
// first '#' or ';' of dialnum.
int send_sms(const std::string &dialnum, const std::string &message) {
    int rc;
    // With no '#' or ';' the search gives npos and the whole string is kept; "5551234;x" gives
    // "5551234".
    std::string phone = dialnum.substr(0, dialnum.find_first_of("#;"));
    if ((rc = sendrec("AT\r", 3, 0, 3, sms_replies, true)) != 0) {
        _fprintf(stderr, "GSM Modem is not answering\n");
        return rc;
    }
    if ((rc = sendrec("AT+CMGF=1\r", 3, 0, 3, sms_replies, true)) != 0) {
        _fprintf(stderr, "Send CMGF=1 to GSM modem for text mode failed.\n");
        return rc;
    }
    if ((rc = sendrec("AT+CMEE=1\r", 3, 0, 3, sms_replies, true)) != 0) {
        _fprintf(stderr, "Send CMEE=1 to GSM modem for extended error reporting failed.\n");
        return rc;
    }
    std::string head = "AT+CMGS=\"" + phone + "\"\r";
    std::string text = message;
    // The 2 counts the closing Ctrl-Z and carriage return, so the text is cut and never the
    // terminator. For 5551234 head is 18 bytes, leaving kSmsMax - 20 for text.
    if (head.size() + text.size() + 2 > kSmsMax)
        text.resize(kSmsMax > head.size() + 2 ? kSmsMax - head.size() - 2 : 0);
    std::string command = head + text + "\x1a\r";
    if ((rc = sendrec(command, 3, 0, 3, sms_replies, true)) != 0) {
        _fprintf(stderr, "GSM Modem did not send message\n");
        _fprintf(stderr, "SMS Text number and text  %s\n", command.c_str());
    }
    return rc;
}

}  // namespace alert
