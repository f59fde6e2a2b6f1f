// The ICMP reachability probe: which of a set of addresses answer an echo,
// probed in a forked child (or in the calling process).
#include "cl_icmp_probe.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cfgbase_internal.h"
#include "cl_msgcat.h"
#include "cl_objects.h"
#include "clreadcf.h"
#include "cluster_paths.h"
#include "dbprint.h"

using cfgbase::Fd;

namespace {

// Written by the SIGUSR2 handler and polled by the pipe readers, so it has the one plain type a
// handler may portably write. ping_icmpsafe clears it before forking, so a signal left from an
// earlier probe cannot spoil the next report.
volatile sig_atomic_t USRSignalIsActivated = 0;
// Self-pipe that turns SIGALRM into something select can wait on. While the write end is -1 the
// handler writes nothing.
int AlarmPipe[2] = {-1, -1};

constexpr int kFirstAnswerWait = 15;  // seconds until the first answer
constexpr int kNextAnswerWait = 5;    // seconds after each new answer
constexpr int kPingPasses = 10;       // sends per address of ping()

// The echo request as it goes on the wire.
struct EchoRequest {
    uint8_t type;
    uint8_t code;
    uint16_t cksum;
    uint16_t ident;
    uint16_t seq;
    uint8_t data[20];
};
// The fields take 1 + 1 + 2 + 2 + 2 + 20 = 28 bytes. build_echo_request copies exactly that many
// into its caller's buffer, so padding or a changed field must stop the build.
static_assert(sizeof(EchoRequest) == CL_ICMP_REQUEST_SIZE, "echo request size");

uint16_t g_child_seq = 0;

void build_request(EchoRequest *req, int ident, uint16_t seq) {
    std::memset(req, 0, sizeof *req);
    req->type = ICMP_ECHO;
    req->code = 0;
    req->ident = static_cast<uint16_t>(ident & 0xFFFF);
    req->seq = seq;
    // Must come last: the sum covers the whole request and has to be taken while cksum is still
    // zero from the memset.
    req->cksum = cl_icmp::checksum(req, sizeof *req);
}

// Unreachable networks and hosts are ordinary outcomes of a probe and go unreported. Down networks
// or hosts are silent only in the forked child; ping() passes in_process as true and prints them.
bool silent_send_error(int err, bool in_process) {
    if (err == ENETUNREACH || err == EHOSTUNREACH) return true;
    return !in_process && (err == ENETDOWN || err == EHOSTDOWN);
}

// The callers' unsigned long may be 64 bits wide, so comparisons are made on the low 32 bits. No
// bytes are swapped: the value goes straight into s_addr and is in network order.
uint32_t addr32(unsigned long a) { return static_cast<uint32_t>(a); }

// Answering entries of in_addrs in input order, an address given twice
// counted twice.
std::vector<uint32_t> answering(const unsigned long *in_addrs, int cnt,
                                const std::vector<uint32_t> &answered) {
    // For input {A, B, A} with only A answered this gives {A, A}. An unanswered entry is dropped,
    // so a partial result is shorter than cnt.
    std::vector<uint32_t> out;
    for (int i = 0; i < cnt; ++i)
        for (uint32_t a : answered)
            if (a == addr32(in_addrs[i])) {
                out.push_back(a);
                break;
            }
    return out;
}

bool listed(const unsigned long *in_addrs, int cnt, uint32_t a) {
    for (int i = 0; i < cnt; ++i)
        if (addr32(in_addrs[i]) == a) return true;
    return false;
}

bool contains(const std::vector<uint32_t> &v, uint32_t a) {
    for (uint32_t x : v)
        if (x == a) return true;
    return false;
}

// Distinct addresses of the input: the probe is over when all answered.
int distinct(const unsigned long *in_addrs, int cnt) {
    // {A, B, A} counts as 2. The receive loops store each source once, so waiting for cnt = 3
    // answers could end only by timeout.
    std::vector<uint32_t> seen;
    for (int i = 0; i < cnt; ++i)
        if (!contains(seen, addr32(in_addrs[i]))) seen.push_back(addr32(in_addrs[i]));
    return static_cast<int>(seen.size());
}

}  // namespace

namespace cl_icmp {

// One's complement sum over big-endian 16-bit words, with carries folded back in. Bytes FF FF 00
// 02 sum to 0x10001, fold to 0x0002 and give the complement 0xFFFD.
uint16_t checksum(const void *buf, int len) {
    const auto *p = static_cast<const uint8_t *>(buf);
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < len; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (i < len) sum += static_cast<uint32_t>(p[i] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // Folded in network order; stored as it is, the field reads the same.
    return htons(static_cast<uint16_t>(~sum & 0xFFFF));
}

// Accepts a single digit from 2 to 9 and falls back to 1 second for anything else: unset, empty,
// "1", or "10", whose second character is not the terminator.
int ping_timeout() {
    const char *v = std::getenv(CL_ENV_PING_TOUT);
    if (v == nullptr || v[0] < '2' || v[0] > '9' || v[1] != '\0') return 1;
    return v[0] - '0';
}

// Reads what ping_icmpsafe_child wrote: an int32 count, followed by that many 32-bit addresses
// only when some but not all entries answered. The result is the number of valid entries at the
// front of in_addrs; 0 stands for no answer as well as for a failed probe.
int read_report(int readfd, unsigned long *in_addrs, int cnt) {
    int32_t count = -1;
    if (USRSignalIsActivated == 0) {
        if (ReadPipe(readfd, &count, sizeof count) != static_cast<int>(sizeof count)) count = -1;
    }
    // All answered, so no addresses follow and in_addrs already holds the result. A partial report
    // cannot be mistaken for this, because it lacks at least one entry and its count stays below
    // cnt.
    if (count == cnt) return cnt;
    if (count < 0 || USRSignalIsActivated != 0) {
        USRSignalIsActivated = 0;
        return 0;
    }
    if (count == 0) return 0;
    if (count > cnt) return 0;  // a report that cannot be ours
    std::vector<uint32_t> got;
    got.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        uint32_t a = 0;
        if (USRSignalIsActivated != 0 || ReadPipe(readfd, &a, sizeof a) != static_cast<int>(sizeof a)) {
            USRSignalIsActivated = 0;
            // A report cut short still counts for the addresses that arrived whole: 2 of 3 read
            // gives a result of 2.
            break;
        }
        got.push_back(a);
    }
    // Widens each 32-bit address back into the caller's array. Entries past the returned count
    // keep their old values.
    for (size_t i = 0; i < got.size(); ++i) in_addrs[i] = got[i];
    return static_cast<int>(got.size());
}

void build_echo_request(void *out, int ident, uint16_t seq) {
    EchoRequest req;
    build_request(&req, ident, seq);
    std::memcpy(out, &req, sizeof req);
}

int is_echo_reply(const char *buf, int cc, int ident, uint16_t seq) {
    // Besides type and ident, this check establishes that 8 ICMP header bytes lie inside cc, which
    // makes the read of seq at offset 6 below stay in bounds.
    if (CheckProcessID(const_cast<char *>(buf), cc, nullptr, ident) == 0) return 0;
    int hlen = (static_cast<uint8_t>(buf[0]) & 0x0F) * 4;
    uint16_t got = 0;
    std::memcpy(&got, buf + hlen + offsetof(EchoRequest, seq), sizeof got);
    return got == seq ? 1 : 0;
}

}  // namespace cl_icmp

extern "C" {

void CatchAlarmSignal(int) {
    // The handler can run between a failing call and the test of its errno, so write() must not
    // leave its own value behind.
    int saved = errno;
    char zero = 0;
    if (AlarmPipe[1] >= 0) (void)!::write(AlarmPipe[1], &zero, 1);
    errno = saved;
}

void CatchUSRSignal(int) { USRSignalIsActivated = 1; }

// Returns size or -1, never a partial count. End of file before size bytes is a failure too, which
// is how the parent notices a child that ended without a full report.
int ReadPipe(int pipefd, void *buf, int size) {
    auto *p = static_cast<char *>(buf);
    int done = 0;
    while (done < size) {
        ssize_t n = ::read(pipefd, p + done, static_cast<size_t>(size - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n == 0) return -1;
        if (errno == EINTR) {
            // SIGUSR2 is installed without SA_RESTART, so it breaks a blocked read with EINTR and
            // the flag ends the wait here. Other signals just resume the read at the bytes still
            // due.
            if (USRSignalIsActivated != 0) return -1;
            continue;
        }
        return -1;
    }
    return size;
}

// Continues after short writes and EINTR until all bytes are out, since the reader relies on whole
// counts and addresses.
int WritePipe(int pipefd, void *buf, int size) {
    const auto *p = static_cast<const char *>(buf);
    int done = 0;
    while (done < size) {
        ssize_t n = ::write(pipefd, p + done, static_cast<size_t>(size - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
    return size;
}

int CheckProcessID(char *buf, int cc, struct sockaddr_in *, int ident) {
    if (buf == nullptr || cc < 1) return 0;
    // A raw IPv4 socket delivers the IP header too. Its low nibble counts 32-bit words: 0x45 gives
    // 5 * 4 = 20, so at least 28 bytes are needed to reach the end of the ICMP header.
    int hlen = (static_cast<uint8_t>(buf[0]) & 0x0F) * 4;
    if (hlen + 8 > cc) return 0;
    const auto *icmp = reinterpret_cast<const uint8_t *>(buf) + hlen;
    if (icmp[0] != ICMP_ECHOREPLY) return 0;
    uint16_t id = 0;
    // Copied with memcpy because the offset need not be aligned. The ident is compared in host
    // order, as build_request stored it, with no swap on either side.
    std::memcpy(&id, icmp + 4, sizeof id);
    return id == static_cast<uint16_t>(ident & 0xFFFF) ? 1 : 0;
}

// Sends one request per entry, collects answers and reports them through pipefd. It changes signal
// dispositions and the process alarm, which is why it runs in a forked process. A negative result
// means the report could not be completed.
int ping_icmpsafe_child(unsigned long *in_addrs, int cnt, int pipefd) {
    if (cnt <= 0) return 0;
    const int ident = ::getpid() & 0xFFFF;
    const int timeout = cl_icmp::ping_timeout();
    Fd sock(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    if (!sock.ok()) {
        std::perror("ping:socket");
        return -1;
    }
    std::vector<char> packet(CL_ICMP_RECV_SIZE);

    EchoRequest req;
    build_request(&req, ident, g_child_seq++);
    for (int i = 0; i < cnt; ++i) {
        struct sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = addr32(in_addrs[i]);
        ssize_t n = ::sendto(sock.get(), &req, sizeof req, 0, reinterpret_cast<sockaddr *>(&to),
                             sizeof to);
        if (n != static_cast<ssize_t>(sizeof req) && !(n < 0 && silent_send_error(errno, false)))
            std::perror("ping:sendto");
    }

    std::vector<uint32_t> answered;
    answered.reserve(static_cast<size_t>(cnt));

    static const int ignored[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU,
                                  SIGALRM, SIGCHLD, SIGABRT, SIGTERM, SIGIO};
    // SIGALRM is in this list only until its handler is installed below; the alarm is armed after
    // that.
    for (int sig : ignored)
        if (::signal(sig, SIG_IGN) == SIG_ERR) return -1;
    if (::pipe(AlarmPipe) != 0) return -1;
    Fd alarm_r(AlarmPipe[0]), alarm_w(AlarmPipe[1]);
    struct sigaction sa {};
    sa.sa_handler = CatchAlarmSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    if (::sigaction(SIGALRM, &sa, nullptr) != 0) return -1;
    ::alarm(kFirstAnswerWait);

    // Three things end the loop besides full success: select seeing nothing for timeout seconds, a
    // select error, and the alarm. The alarm is needed because unrelated ICMP traffic can keep
    // select from ever timing out.
    const int wanted = distinct(in_addrs, cnt);
    while (static_cast<int>(answered.size()) < wanted) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(sock.get(), &rd);
        FD_SET(alarm_r.get(), &rd);
        struct timeval tv {timeout, 0};
        int maxfd = sock.get() > alarm_r.get() ? sock.get() : alarm_r.get();
        int r = ::select(maxfd + 1, &rd, nullptr, nullptr, &tv);
        if (r < 0) {
            // SIGALRM itself lands here; its handler has already written the byte, so the next
            // select finds the alarm pipe readable and the loop ends.
            if (errno == EINTR) continue;
            std::perror("ping:select");
            break;
        }
        if (r == 0) break;
        if (FD_ISSET(alarm_r.get(), &rd)) {
            char byte;
            if (::read(alarm_r.get(), &byte, 1) == 1) break;
            continue;
        }
        struct sockaddr_in from {};
        socklen_t fromlen = sizeof from;
        ssize_t cc = ::recvfrom(sock.get(), packet.data(), packet.size(), 0,
                                reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (cc < 0) continue;
        if (CheckProcessID(packet.data(), static_cast<int>(cc), &from, ident) == 0) continue;
        uint32_t src = from.sin_addr.s_addr;
        // Repeated answers and strangers are dropped before the alarm is re-armed, so only a new
        // listed address buys more time.
        if (contains(answered, src) || !listed(in_addrs, cnt, src)) continue;
        ::alarm(kNextAnswerWait);
        answered.push_back(src);
    }
    ::alarm(0);
    // The descriptors belong to the local Fd objects; the global copies are cleared so that the
    // handler cannot write to a number that is no longer this pipe.
    AlarmPipe[0] = AlarmPipe[1] = -1;

    int32_t count;
    if (answered.empty()) {
        count = 0;
        return WritePipe(pipefd, &count, sizeof count) < 0 ? -1 : 0;
    }
    if (static_cast<int>(answered.size()) == wanted) {
        // Sends cnt, not the number of distinct addresses, because the reader compares with cnt to
        // recognise full success.
        count = cnt;
        return WritePipe(pipefd, &count, sizeof count) < 0 ? -1 : cnt;
    }
    std::vector<uint32_t> front = answering(in_addrs, cnt, answered);
    count = static_cast<int32_t>(front.size());
    if (WritePipe(pipefd, &count, sizeof count) < 0) return -1;
    for (uint32_t a : front)
        if (WritePipe(pipefd, &a, sizeof a) < 0) return -2;
    return count;
}

int ping_icmpsafe(unsigned long *in_addrs, int cnt) {
    if (cnt <= 0 || in_addrs == nullptr) return 0;
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("ping_icmpsafe:pipe");
        return 0;
    }
    Fd rd(fds[0]), wr(fds[1]);
    // Clearing the flag and installing the handler both precede the fork: the child may signal at
    // once, and the default action of SIGUSR2 would terminate the parent.
    USRSignalIsActivated = 0;
    struct sigaction sa {}, old {};
    sa.sa_handler = CatchUSRSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    if (::sigaction(SIGUSR2, &sa, &old) != 0) {
        std::perror("ping_icmpsafe:sigaction");
        return 0;
    }
    pid_t parent = ::getpid();
    // Empties the stdio buffers so the child does not inherit pending output and print it a second
    // time.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("FORK- ping_icmpsafe");
        ::sigaction(SIGUSR2, &old, nullptr);
        return 0;
    }
    if (pid == 0) {
        rd.reset();
        int rc = ping_icmpsafe_child(in_addrs, cnt, wr.get());
        if (rc < 0) {
            // A failed probe is reported as count -1; the signal is the fallback when even the
            // pipe cannot carry that.
            int32_t fail = -1;
            if (rc < -2 || WritePipe(wr.get(), &fail, sizeof fail) < 0) ::kill(parent, SIGUSR2);
        }
        ::_exit(0);
    }
    // While the parent held a write end, a child dying without a report would never produce end of
    // file and the read would block.
    wr.reset();
    int result = cl_icmp::read_report(rd.get(), in_addrs, cnt);
    int status = 0;
    // Reaps the child, retrying when a signal interrupts. The old SIGUSR2 action returns only
    // afterwards, so a late signal from the child still meets the handler.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    rd.reset();
    ::sigaction(SIGUSR2, &old, nullptr);
    return result;
}

// Probes in the calling process, without fork, alarm or signal changes. Protocol, ident and
// timeout are looked up once and kept, so a later change of the environment variable has no effect
// here.
int ping(unsigned long *in_addrs, int cnt) {
    if (cnt <= 0 || in_addrs == nullptr) return 0;
    static int proto = -1;
    static int ident = -1;
    static int timeout = -1;
    static uint16_t seq = 0;
    if (proto < 0) {
        struct protoent *pe = ::getprotobyname("icmp");
        // A node without a protocols database still speaks ICMP.
        proto = pe != nullptr ? pe->p_proto : IPPROTO_ICMP;
    }
    if (ident < 0) ident = ::getpid() & 0xFFFF;
    if (timeout < 0) timeout = cl_icmp::ping_timeout();

    Fd sock(::socket(AF_INET, SOCK_RAW, proto));
    if (!sock.ok()) {
        std::perror("ping: socket");
        return 0;
    }
    std::vector<char> packet(2048);
    const int wanted = distinct(in_addrs, cnt);
    std::vector<uint32_t> answered;
    auto send_all = [&] {
        // Each pass has its own sequence number, and every entry gets all passes, so one lost
        // packet does not make an address look dead.
        for (int pass = 0; pass < kPingPasses; ++pass) {
            EchoRequest req;
            build_request(&req, ident, seq++);
            for (int i = 0; i < cnt; ++i) {
                struct sockaddr_in to {};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = addr32(in_addrs[i]);
                ssize_t n = ::sendto(sock.get(), &req, sizeof req, 0,
                                     reinterpret_cast<sockaddr *>(&to), sizeof to);
                if (n != static_cast<ssize_t>(sizeof req) && !(n < 0 && silent_send_error(errno, true)))
                    std::perror("ping: sendto");
            }
        }
    };
    send_all();
    while (static_cast<int>(answered.size()) < wanted) {
        fd_set rdset;
        FD_ZERO(&rdset);
        FD_SET(sock.get(), &rdset);
        struct timeval tv {timeout, 0};
        int r = ::select(sock.get() + 1, &rdset, nullptr, nullptr, &tv);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::perror("ping: select");
            break;
        }
        if (r == 0) break;
        struct sockaddr_in from {};
        socklen_t fromlen = sizeof from;
        ssize_t cc = ::recvfrom(sock.get(), packet.data(), packet.size(), 0,
                                reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (cc < 0) continue;
        // Only an echo reply to our own requests is an answer; any other
        // datagram on the raw socket (our own requests on loopback, other
        // programs' replies) says nothing about the address.
        if (CheckProcessID(packet.data(), static_cast<int>(cc), &from, ident) == 0) continue;
        uint32_t src = from.sin_addr.s_addr;
        if (!listed(in_addrs, cnt, src)) {
            // While nobody has answered, a reply from an unlisted address triggers another full
            // round of requests.
            if (answered.empty()) send_all();
            continue;
        }
        if (!contains(answered, src)) answered.push_back(src);
    }
    if (answered.empty()) return 0;
    if (static_cast<int>(answered.size()) == wanted) return cnt;
    std::vector<uint32_t> front = answering(in_addrs, cnt, answered);
    // Compacts answers to the front: {A, B, C} with only C answering becomes {C, B, C} and returns
    // 1.
    for (size_t i = 0; i < front.size(); ++i) in_addrs[i] = front[i];
    return static_cast<int>(front.size());
}

}  // extern "C"
