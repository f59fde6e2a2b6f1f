// alert_send over e-mail: the message to the address through the mail
// program.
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
#include "clalert.h"
#include "clcmd.h"
#include "orvex_classes.h"

namespace alert {

int send_mail(const std::string &address, const std::string &message) {
    if (address.empty() || address[0] == '-') return 1;  // never an option of mail
    // Stored by another writer or another node: a line end in it would
    // start lines of the mailbox.
    if (clalert::number_has_control(address)) {
        _fprintf(stderr, "The e-mail address of the method holds a control character: nothing was sent\n");
        return 1;
    }
    clrun::Options o;
    o.feed_input = true;
    o.input = message + "\n";
    clrun::Result r = clrun::run({CL_MAIL_PROG, "-s", "ORVEX", address}, o);
    // The run's closing lines say only that nothing was sent: a mail
    // program that could not be started is named here, with the reason.
    if (r.how == clrun::Result::not_started)
        _fprintf(stderr, "The mail program %s cannot be started on this node: %s\n", CL_MAIL_PROG,
                 std::strerror(r.code));
    return r.ok() ? 0 : 1;
}

}  // namespace alert
