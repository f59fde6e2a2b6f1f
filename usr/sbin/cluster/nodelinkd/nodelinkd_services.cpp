// The daemon's service handlers as the rows of appl_service call them, and
// the descriptor helpers they share.  Each service has a file of its own:
// rsh_service.cpp, rcp_service.cpp, class_cache_service.cpp,
// key_service.cpp, level_service.cpp, ipc_service.cpp, filecoll_service.cpp.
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

namespace nlksvc {

// Reads exactly n bytes; timeout_ms < 0 waits as long as it takes.  0, or -1.
int read_full(int fd, void *buf, size_t n, int timeout_ms) {
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        if (timeout_ms >= 0) {
            pollfd pfd{fd, POLLIN, 0};
            // The timeout is given afresh to each poll, so it limits the silence between two
            // pieces of data and not the whole read.
            int r = ::poll(&pfd, 1, timeout_ms);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                // errno tells the two failures apart for the caller: ETIMEDOUT when nothing came
                // in time, ECONNRESET below when the stream ended before n bytes.
                if (r == 0) errno = ETIMEDOUT;
                return -1;
            }
        }
        ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = ECONNRESET;
            return -1;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return 0;
}

// Returns 0 once all n bytes are out, or -1 with an unknown part already sent. It has no timeout,
// so a peer that stops reading can hold a blocking descriptor here.
int write_full(int fd, const void *buf, size_t n) {
    const auto *p = static_cast<const char *>(buf);
    while (n > 0) {
        // With MSG_NOSIGNAL a closed peer gives EPIPE instead of a SIGPIPE that could end the
        // process. send works only on sockets, hence the fall back to write for a pipe or file.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// Header and data are joined in one buffer and go out through one write_full call: a msgsize of 5
// sends HCR_WORD_SIZE + 5 bytes. data is not touched when msgsize is 0.
int send_frame(int fd, const hostcmd_run_header &h, const void *data) {
    std::vector<unsigned char> buf(HCR_WORD_SIZE + h.msgsize);
    hcr_to_wire(hcr_encode(&h), buf.data());
    if (h.msgsize > 0) std::memcpy(buf.data() + HCR_WORD_SIZE, data, h.msgsize);
    return write_full(fd, buf.data(), buf.size());
}

}  // namespace nlksvc

// ---- Rows of appl_service ------------------------------------------------------------
int svc_rsh(void) { return rshd_func(RSH); }
// Shares rshd_func with svc_rsh; only the service type passed in tells the handler which request
// it serves.
int svc_rexec(void) { return rshd_func(REXEC); }
int svc_gvyrget(void) { return gvyrget_func(GVYRGET); }
int svc_file_transfer(void) { return rcpd_func(FILE_TRANSFER); }
int svc_collver(void) { return collver(COLLVER); }
int svc_keydistr(void) { return keydistr(KEYDISTR); }
int svc_keyrefr(void) { return keyrefr(KEYREFR); }
int svc_ipc(void) { return ipcremote_func(IPC_NODELINKD); }
int svc_filecoll(void) { return filecoll_func(FILECOLL_NODELINKD); }
