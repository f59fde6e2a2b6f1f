// echo_probe [-n] [-w delay] host ...: sends one ICMP echo request to every
// host at once and prints, for every echo reply to this process that comes
// within the delay (1 to 16 seconds, default 2), the host that answered:
// its name, or with -n its dotted address.  A host that cannot be resolved
// is reported and passed over.
//
// Statuses: 0 when the delay ends; 1 usage, a delay out of range, a socket
// failure.  An alarm of delay + 1 seconds bounds the whole run.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clcmd.h"
#include "clecho.h"

namespace {

// Probes a list of hosts with ICMP echo over one raw socket, in two phases: every request goes out
// first, then replies are read until a deadline. The phases share the socket and an identifier
// made from the process id, which picks this run's replies out of other ICMP traffic. Replies are
// printed in the order they arrive, not in that of the operands.
constexpr int kDefaultDelay = 2, kMinDelay = 1, kMaxDelay = 16;
constexpr int kBufferPerHost = 1024;
constexpr size_t kReceiveRoom = clecho::kDataLength + 136;

int usage() {
    clcmd::uputs(stderr, 1, 144, "usage: echo_probe[ -n][ -w <delay>] host0 host1 ... hostN\n");
    return clcmd::kInvalid;
}

int run(clcmd::Command &cmd) {
    bool numeric = false;
    int delay = kDefaultDelay;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == 'n') {
            numeric = true;
        } else if (o.letter == 'w') {
            // Text without a leading number gives 0 here, which the range check then refuses.
            delay = std::atoi(o.arg);
            if (delay < kMinDelay || delay > kMaxDelay) {
                clcmd::uputs(stderr, 1, 247, "timeout must be in the range 1 .. 16 sec.\n");
                return clcmd::kInvalid;
            }
        } else {
            return usage();
        }
    }
    if (cmd.operands().empty()) return usage();
    // Set before any name lookup, because the resolver calls have no time limit of their own here.
    alarm(static_cast<unsigned>(delay + 1));

    int s = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s < 0) {
        std::perror("echo_probe/socket");
        return clcmd::kInvalid;
    }
    // The socket buffers grow with the host count, since all replies may arrive together: 3 hosts
    // ask for 3072 bytes.
    const int hosts = static_cast<int>(cmd.operands().size());
    int buffer = kBufferPerHost * hosts;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    timeval limit{delay, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    // The ICMP identifier field has 16 bits, so process id 70000 becomes 4464. The reply check
    // must get this same reduced value.
    const int ident = getpid() % 65536;
    const std::array<uint8_t, clecho::kRequestLength> request = clecho::request(static_cast<uint16_t>(ident));
    for (const std::string &host : cmd.operands()) {
        // An empty operand ends the list; hosts after it are not probed.
        if (host.empty()) break;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
            struct hostent *h = gethostbyname(host.c_str());
            if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list[0] == nullptr) {
                clcmd::usay(stderr, 1, 145, "ping: unknown host %s (ignored)\n", host.c_str());
                continue;
            }
            std::memcpy(&to.sin_addr, h->h_addr_list[0], sizeof to.sin_addr);
        }
        ssize_t sent = sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        // A failed send is only reported; the remaining hosts are still tried and the exit status
        // stays unchanged.
        if (sent != static_cast<ssize_t>(request.size()))
            clcmd::uputs(stderr, 1, 146, "ping/sendto, error writing to socket\n");
    }
    std::fflush(stdout);

    std::vector<char> packet(kReceiveRoom);
    timeval end{}, now{};
    // The reply window opens after the last send, so slow lookups above do not shorten it, though
    // the alarm still counts them.
    gettimeofday(&end, nullptr);
    end.tv_sec += delay;
    for (;;) {
        gettimeofday(&now, nullptr);
        timeval left{};
        timersub(&end, &now, &left);
        // timersub keeps the microseconds non-negative, so the sign is in tv_sec alone: 0.25
        // seconds late is -1 s and 750000 us.
        if (left.tv_sec < 0) return clcmd::kOk;
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(s, &ready);
        // The wait is recomputed on each pass, so unrelated packets cannot extend the deadline.
        int n = select(s + 1, &ready, nullptr, nullptr, &left);
        if (n == 0) return clcmd::kOk;
        if (n < 0) return clcmd::kInvalid;
        sockaddr_in from{};
        socklen_t fromlen = sizeof from;
        ssize_t cc = recvfrom(s, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (cc < 0) {
            std::perror("echo_probe/recvfrom");
            return clcmd::kInvalid;
        }
        if (CheckProcessID(packet.data(), static_cast<int>(cc), &from, ident) != 1) continue;
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, dotted, sizeof dotted);
        // A failed reverse lookup falls back to the dotted address.
        struct hostent *h = numeric ? nullptr : gethostbyaddr(&from.sin_addr, sizeof from.sin_addr, AF_INET);
        std::printf("%s\n", h != nullptr && h->h_name != nullptr ? h->h_name : dotted);
        // Flushed per line because buffered output would be lost if the alarm's default action
        // ended the process.
        std::fflush(stdout);
    }
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"echo_probe", run}},
    .purpose = "Sends one ICMP echo to each host and prints those that answer.",
    .options = "nw:",
    .repository = clcmd::kRepoSelected,
})
