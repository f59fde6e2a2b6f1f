// The class-cache service (GVYRGET): the remote class reads multiplexed
// over the connection.
#include "nodelinkd_services.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cl_ipc.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "logging.h"
#include "nlk_plain_line.h"
#include "nlk_safefile.h"
#include "nodelinkd.h"
#include "nodelinkd_util.h"
#include "nodelinkd_common.h"
#include "nodelinkd_sec.h"
#include "zq_sec.h"
#include "services_internal.h"

using namespace nlksvc;

// Runs the class-cache exchange by handing 0 and 1 to multiplex, then returns that call's result
// unchanged; the int argument is ignored and no state is kept here.
int gvyrget_func(int) {
    int rc = multiplex(0, 1);
    // Logged whatever rc holds, so this line shows that multiplex returned, not that it succeeded;
    // only the return value tells.
    log_printf(kMain, "GVYRGET completed\n");
    return rc;
}
