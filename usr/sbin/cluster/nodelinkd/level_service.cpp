// The level query (COLLVER): the installed level, digits only.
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

int collver(int) {
    FILE *p = ::popen(NLK_COLLVER_CMD, "r");
    if (p == nullptr) return 1;
    char line[256] = "";
    // Only remembered here and tested after pclose, so that the stream is closed and the child
    // waited for on both paths.
    bool got = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    if (!got) return 1;
    std::string level;
    for (const char *c = line; *c != '\0' && *c != '\n' && level.size() < 4; ++c)
        if (*c != '.') level += *c;
    if (level.empty()) return 1;
    return write_full(1, level.data(), level.size()) == 0 ? 0 : 1;
}
