// alert_send over a numeric pager: the number and the message dialled.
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

const char *const numeric_replies[] = {"NO CAR", "NO DIAL", "BUSY", ""};

}  // namespace

int send_numeric(const std::string &pager, const std::string &message, int timeout) {
    int rc = sendrec("ATD" + pager + message + "\r", timeout, 0, 1, numeric_replies, false);
    // "NO CARRIER" is how a numeric page ends; silence counts as sent too
    // (the modem answered "AT" just before).
    return rc == 0 || rc == -1 ? 0 : 1;
}

}  // namespace alert
