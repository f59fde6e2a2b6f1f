// Message headers and the timed read and write loops.
#include "nodelinkd_frame.h"

#include "nodelinkd_common.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "logging.h"
#include "nodelinkd_sec.h"

namespace {

// Builds and checks the header that goes in front of a message, and moves whole messages over
// descriptors with limits on the waiting. A sender fills its payload, has build_header sign it and
// turn the header to network order, then passes the returned length to Write. A receiver reads a
// header, gives it to check_message, which turns it back to host order, and only then to
// check_number. Read and Write loop over partial transfers and share one poll helper; their
// negative results tell timeouts, closed peers and errors apart.
constexpr int kDiag = NODELINKDDIAG_LOG;

// Whole seconds of a clock that never goes back.
long seconds_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec);
}

// Waits for `events` on fd; `timeout` in seconds, negative without limit,
// and no later than `until_us` when that is not 0.  Returns what poll
// returns; EINTR is left to the caller.
int wait_for(int fd, short events, int timeout, long until_us = 0) {
    // poll takes milliseconds, and -1 makes it wait without limit.
    long ms = timeout < 0 ? -1 : timeout * 1000L;
    if (until_us != 0) {
        // Rounded up, so that poll does not wake just before the deadline: 1500 us left gives 2
        // ms, not 1. A deadline already passed gives 0 or less, which is reported as a timeout
        // without polling.
        const long left = (until_us - steady_now_us() + 999) / 1000;
        if (left <= 0) return 0;
        // The shorter limit wins. The test for a negative ms comes first because -1 means no
        // limit, yet would compare as the smaller number.
        if (ms < 0 || left < ms) ms = left;
    }
    struct pollfd p{fd, events, 0};
    return poll(&p, 1, static_cast<int>(ms));
}

}  // namespace

// Deadlines passed to Read as until_us must be built from this clock, since wait_for subtracts it
// from them.
long steady_now_us(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000000L + ts.tv_nsec / 1000;
}

const char *types_word(int type) { return get_types_image(type); }

// Returns the number of bytes to send, header included, or -1 when the message must not go out. On
// success the header is left in network order, so its fields can't be used as plain numbers
// afterwards.
int build_header(server *hdr, unsigned type, unsigned local, unsigned remote, unsigned nr,
                 int size, int secmode, key *k) {
    // The version shares the type word with the message type, which is why readers mask with
    // NLK_TYPE_MASK.
    hdr->type = type | (NLK_PROTOCOL_VERSION << NLK_VERSION_SHIFT);
    hdr->nr = nr;
    hdr->local = local;
    hdr->remote = remote;
    hdr->size = 0;
    int payload = size;
    int signsize = 0;
    if (secmode != NLK_SEC_UNSIGNED) {
        int index = (secmode & NLK_SEC_MSG_MASK) >> NLK_SEC_MSG_SHIFT;
        // The index comes out of the mode's bits, so it is checked before it selects a table row.
        if (index >= sec_tbl_msg_size) {
            log_printf(kDiag, "%s: Unknown message security mode = %x, message not sent\n",
                       "ERROR", static_cast<unsigned>(secmode));
            return -1;
        }
        const security_message &m = sec_modes_msg[index];
        // The payload is processed only through a row that has a sign function; without one, an
        // encrypted mode would send clear text.
        if (m.sign == nullptr && (secmode & NLK_SEC_ENCRYPT)) {
            log_printf(kDiag, "%s: Encryption without a message security mode = %x, message not sent\n",
                       "ERROR", static_cast<unsigned>(secmode));
            return -1;
        }
        if (m.sign != nullptr) {
            // The result replaces size as the payload length. A non-empty key given by the caller
            // selects sign_message; otherwise the mode's own function signs.
            payload = k != nullptr && !k->empty() ? sign_message(hdr, size, secmode, k) : m.sign(hdr, size, secmode);
            // A message whose signature or encryption failed never goes out:
            // not with an empty signature, not with a clear payload.
            if (payload < 0) return -1;
        }
        signsize = m.signsize;
    }
    // The size field leaves out the header: a payload of 40 with a signsize of 16 stores 56, and
    // the total is NLK_HEADER_SIZE + 56.
    hdr->size = static_cast<uint32_t>(payload + signsize);
    // Computed before byteorder_hn, after which hdr->size is no longer in host order.
    int total = NLK_HEADER_SIZE + static_cast<int>(hdr->size);
    byteorder_hn(hdr);
    return total;
}

// Converts the header in place, so call it once for each header received. Both limits are
// inclusive, and the result is the type without its version bits.
int check_message(server *hdr, unsigned min, unsigned max) {
    byteorder_nh(hdr);
    if (hdr->size > max) {
        log_printf(kDiag, "%s: Message is too large = %d\n", "ERROR", static_cast<int>(hdr->size));
        return -1;
    }
    if (hdr->size < min) {
        log_printf(kDiag, "%s: Message is too small = %d\n", "ERROR", static_cast<int>(hdr->size));
        return -1;
    }
    return static_cast<int>(hdr->type & NLK_TYPE_MASK);
}

// Needs a header already in host order. PING and FIN pass with whatever number they carry.
int check_number(const server *hdr, unsigned expected) {
    int type = static_cast<int>(hdr->type & NLK_TYPE_MASK);
    if (type == PING || type == FIN) return 0;
    if (hdr->nr != expected) {
        log_printf(kDiag, "%s: Expecting %d, received %d\n", "ERROR", static_cast<int>(expected),
                   static_cast<int>(hdr->nr));
        return -1;
    }
    return 0;
}

int Read(int fd, void *buf, int len, int timeout) { return Read(fd, buf, len, timeout, 0); }

// Returns 0 once all len bytes are in, -1 on an error, -2 on a timeout or passed deadline, -3 when
// the peer closed. The timeout starts anew at each wait, so a slow sender can stretch the total;
// until_us limits the waiting as a whole. After a failure buf may hold part of the data.
int Read(int fd, void *buf, int len, int timeout, long until_us) {
    log_printf(kDiag, "Reading %d from %d, at %x\n", len, fd,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(buf)));
    if (len <= 0) {
        log_printf(kDiag, "%s: Cannot read 0 bytes\n", "ERROR");
        return 0;
    }
    auto *p = static_cast<char *>(buf);
    int got = 0;
    // Most reads find their bytes already there (the caller polled, or a
    // payload follows its header): a socket is read at once, and waited
    // for only when it has nothing.  A pipe (not a socket) is waited for
    // first, as before.
    bool waited = false, is_socket = true;
    // A failed read, logged; its errno stays the caller's to read (a reset
    // tells a peer that closed from one that broke off).
    auto failed = [fd] {
        const int err = errno;
        log_printf(kDiag, "%s: read() for sock=%d failed with errno=%d\n", "ERROR", fd, err);
        errno = err;
        return -1;
    };
    while (got < len) {
        if (is_socket && !waited) {
            // MSG_DONTWAIT keeps this from blocking even on a blocking socket.
            ssize_t r = recv(fd, p + got, static_cast<size_t>(len - got), MSG_DONTWAIT);
            if (r > 0) {
                got += static_cast<int>(r);
                continue;
            }
            if (r == 0) {
                log_printf(kDiag, "%s:read: connection closed, sock=%d\n", "WARNING", fd);
                return -3;
            }
            if (errno == EINTR) continue;
            if (errno == ENOTSOCK) is_socket = false;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTSOCK) return failed();
        }
        // Skips recv for one round only; after the next wait, sockets are tried directly again.
        waited = false;
        int rc = wait_for(fd, POLLIN, timeout, until_us);
        if (rc < 0) {
            if (errno == EINTR) continue;
            log_printf(kDiag, "%s: select() for sock=%d failed with errno=%d\n", "ERROR", fd, errno);
            return -1;
        }
        if (rc == 0) {
            if (until_us != 0 && steady_now_us() >= until_us)
                log_printf(kDiag, "%s: read: deadline passed after %d of %d bytes, sock=%d\n", "ERROR", got, len, fd);
            else
                log_printf(kDiag, "%s: read: timeout expired, sock=%d\n", "ERROR", fd);
            return -2;
        }
        ssize_t r = read(fd, p + got, static_cast<size_t>(len - got));
        if (r < 0) {
            // Readable yet nothing there (another reader was first): wait again.
            if (errno == EAGAIN || errno == EWOULDBLOCK) waited = true;
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return failed();
        }
        if (r == 0) {
            log_printf(kDiag, "%s:read: connection closed, sock=%d\n", "WARNING", fd);
            return -3;
        }
        got += static_cast<int>(r);
    }
    return 0;
}

// Returns 0 when all is written, -1 on a timeout before the first byte, -2 when time ran out after
// a partial write, -3 for a bad descriptor or failed write, -4 when poll failed or timed out
// midway. After -2 or -4 the peer may hold a truncated message.
int Write(int fd, void *buf, int len, int timeout) {
    if (fd < 0) {
        log_printf(kDiag, "%s: Bad descriptor for writing =%d\n", "ERROR", fd);
        return -3;
    }
    // A timeout of 3 also marks the data as raw, so no header is decoded for the log.
    if (timeout == 3) {
        log_printf(kDiag, "Writing %d bytes of raw data to lsock %d\n", len, fd);
    } else if (len >= NLK_HEADER_SIZE) {
        // Decoded from a copy, because the buffer itself must go out in network order.
        server h = *static_cast<const server *>(buf);
        byteorder_nh(&h);
        log_printf(kDiag, "write %d,%d to %d-sock,type=%d,nr=%d,l=%u,r=%u\n",
                   static_cast<int>(h.size), len, fd, static_cast<int>(h.type & NLK_TYPE_MASK),
                   static_cast<int>(h.nr), h.local, h.remote);
    } else {
        log_printf(kDiag, "write %d bytes to %d-sock\n", len, fd);
    }
    const long start = seconds_now();
    const auto *p = static_cast<const char *>(buf);
    int written = 0;
    while (written < len) {
        int rc = wait_for(fd, POLLOUT, timeout);
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0 && written == 0) {
            log_printf(kDiag, "%s: write: timeout expired, sock=%d\n", "ERROR", fd);
            return -1;
        }
        if (rc <= 0) {
            log_printf(kDiag, "%s: select: error=%d, sock=%d\n", "ERROR", rc < 0 ? errno : 0, fd);
            return -4;
        }
        ssize_t w = write(fd, p + written, static_cast<size_t>(len - written));
        if (w < 0) {
            // Saved before log_perror, which could change errno.
            int err = errno;
            if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) {
                log_perror(kDiag, "write", __FILE__, __LINE__);
                // With a timeout of 5 and a start at second 100, a retry is still allowed at 105
                // but not at 106.
                if (seconds_now() - start <= timeout) continue;
            }
            log_printf(kDiag, "%s: write: error=%d, sock=%d\n", "ERROR", err, fd);
            return -3;
        }
        written += static_cast<int>(w);
        // Checked before the elapsed time, so a write that completes late still counts as success.
        if (written == len) return 0;
        if (seconds_now() - start > timeout) {
            log_printf(kDiag, "%s: write: Fewer bytes was written than expected, expected=%d, written=%d\n",
                       "ERROR", len, written);
            return -2;
        }
        log_printf(kDiag, "%s: Partial Write, Size=%d, RC=%d\n", "WARNING", len, static_cast<int>(w));
    }
    return 0;
}

// Has no poll and no time limit: a full pipe blocks the caller, or fails with -1 if the descriptor
// is non-blocking. read_config counts a node as being updated only when this returns 0.
int nodelinkdWriteW(int fd, void *buf, int len) {
    const auto *p = static_cast<const char *>(buf);
    int written = 0;
    while (written < len) {
        ssize_t w = write(fd, p + written, static_cast<size_t>(len - written));
        if (w < 0) {
            if (errno == EINTR) continue;
            log_perror(NODELINKD_LOG, "write", __FILE__, __LINE__);
            return -1;
        }
        written += static_cast<int>(w);
    }
    return 0;
}

// Sends a bare, unsigned header. The timeout of 0 means the socket must be writable at once, or
// the request fails.
int send_info_request(int sock) {
    alignas(server) unsigned char msg[NLK_HEADER_SIZE + NLK_SEND_ROOM];
    auto *hdr = reinterpret_cast<server *>(msg);
    int len = build_header(hdr, INFO, 0, 0, 0, 0, NLK_SEC_UNSIGNED);
    return Write(sock, msg, len, 0) == 0 ? 0 : -1;
}

// An interrupted wait starts again with a full second. poll also reports a broken connection as
// ready, so 0 doesn't promise that the next write succeeds.
int sock_is_writable(int fd) {
    int rc;
    do {
        rc = wait_for(fd, POLLOUT, 1);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        log_printf(kDiag, "Socket is not writable within 1 second\n");
        return -1;
    }
    if (rc < 0) {
        log_perror(kDiag, "select", __FILE__, __LINE__);
        return -1;
    }
    return 0;
}

// Ends traffic in the given direction but leaves the descriptor open; closing it stays with the
// caller.
int Shutdown(int fd, int how) {
    log_printf(kDiag, "Shutdown = %d, mode = %d\n", fd, how);
    return shutdown(fd, how);
}
