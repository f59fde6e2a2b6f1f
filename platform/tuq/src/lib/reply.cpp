// Daemon side of the channel: the reply header of a request, and sending
// reply packets to the address the controller put in it.
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "tuq.h"

namespace {
// A reply packet reaches the controller or fails within this time; the
// controller drains its reply socket continuously.
constexpr int kSendTimeoutSec = 5;
}  // namespace

extern "C" struct tuqhdr *tuqrrqs(const char *request) {
    static thread_local tuqhdr hdr;
    if (!request) return nullptr;
    std::memcpy(&hdr, request, sizeof hdr);
    return &hdr;
}

extern "C" int tuqsrpy(const struct tuqhdr *hdr, const void *packet, int len, int cont) {
    if (!hdr || !packet || len < TUQ_HDR_LEN || len > TUQ_PACKET_MAX) return TUQ_EINVAL;
    int saved = errno;
    std::vector<char> buf(static_cast<const char *>(packet),
                          static_cast<const char *>(packet) + len);
    tuqhdr out = *hdr;
    out.cont = static_cast<int16_t>(cont);
    std::memcpy(buf.data(), &out, sizeof out);

    int rc = TUQ_ECOMM;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        timeval tv{kSendTimeoutSec, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_un to = hdr->retaddr;
        to.sun_family = AF_UNIX;
        to.sun_path[sizeof to.sun_path - 1] = '\0';
        ssize_t n;
        do {
            n = sendto(fd, buf.data(), buf.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr *>(&to), sizeof to);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(buf.size())) rc = 0;
        close(fd);
    }
    errno = saved;
    return rc;
}
