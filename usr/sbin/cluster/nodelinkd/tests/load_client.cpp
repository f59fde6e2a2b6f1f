// Test client run on a simulated node: many conversations at once with the
// echo service child on other nodes, through the local daemon.
//
// Usage: nlk_load_client <conversations> <bytes each> <seconds> <bytes/s> <node>...
// Conversation i goes to node i mod count.  Each sends position-dependent
// bytes of its own and checks that exactly those come back, in order.  A
// rate above 0 spreads the sending over time (all conversations together).
// Prints a line for each conversation that did not come back whole, then one
// line of counts:
//   conversations=N ok=N cutoff=N nostart=N differs=N toomuch=N hung=N sent=B got=B ms=T
// ok: every byte came back and nothing more; cutoff: the conversation ended
// (end of file or reset) with a correct prefix; hung: neither end nor
// progress within the time given.  Exit 0 when every conversation is ok,
// 1 when some ended otherwise, 2 on bad usage.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nodelinkd_common.h"

namespace {

enum Outcome { kRunning, kOk, kCutOff, kNoStart, kDiffers, kTooMuch, kHung, kOutcomes };

struct Conversation {
    int fd = -1;
    std::size_t sent = 0, got = 0;
    Outcome outcome = kRunning;
    long ended_ms = -1;  // when it ended early
};

// The byte at position i of conversation c: a lost, repeated or reordered
// piece shows, and so do bytes of another conversation.
char byte_at(std::size_t c, std::size_t i) {
    return static_cast<char>((i * 7 + i / 8191 + c * 131 + (i / 65521) * (c + 1)) & 0xff);
}

int open_echo(const std::string &peer) {
    int s = cl_socket(MONDRA_NODELINKD);
    if (s < 0) return -1;
    char node[CL_NODENAME_SIZE];
    std::snprintf(node, sizeof node, "%s", peer.c_str());
    if (cl_connect(s, node) != 0 || write(s, "echo\n", 5) != 5) {
        close(s);
        return -1;
    }
    fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) return 2;
    signal(SIGPIPE, SIG_IGN);
    const std::size_t count = std::strtoul(argv[1], nullptr, 10);
    const std::size_t total = std::strtoul(argv[2], nullptr, 10);
    const long seconds = std::strtol(argv[3], nullptr, 10);
    const double rate = std::strtod(argv[4], nullptr);
    std::vector<std::string> peers(argv + 5, argv + argc);
    if (count == 0 || seconds <= 0) return 2;

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto until = start + std::chrono::seconds(seconds);
    std::vector<Conversation> conv(count);
    for (std::size_t c = 0; c < count; ++c) {
        conv[c].fd = open_echo(peers[c % peers.size()]);
        if (conv[c].fd < 0) conv[c].outcome = kNoStart;
    }

    std::vector<char> buf(65536);
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    std::size_t sent_all = 0;
    // Progress of any conversation; a run without any for 30 s has hung.
    auto last_progress = Clock::now();
    for (;;) {
        fds.clear();
        which.clear();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const bool may_send = rate <= 0 || static_cast<double>(sent_all) < rate * elapsed + 65536;
        for (std::size_t c = 0; c < count; ++c) {
            Conversation &v = conv[c];
            if (v.outcome != kRunning) continue;
            short ev = POLLIN;
            if (v.sent < total && may_send) ev |= POLLOUT;
            fds.push_back({v.fd, ev, 0});
            which.push_back(c);
        }
        if (fds.empty()) break;
        const auto now = Clock::now();
        if (now > until || now - last_progress > std::chrono::seconds(30)) {
            for (std::size_t c : which) conv[c].outcome = kHung;
            break;
        }
        if (poll(fds.data(), fds.size(), may_send ? 200 : 20) <= 0) continue;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            Conversation &v = conv[which[k]];
            const std::size_t c = which[k];
            const short re = fds[k].revents;
            if ((re & POLLOUT) && v.sent < total) {
                std::size_t len = std::min<std::size_t>(8192, total - v.sent);
                for (std::size_t i = 0; i < len; ++i) buf[i] = byte_at(c, v.sent + i);
                ssize_t w = write(v.fd, buf.data(), len);
                if (w > 0) {
                    v.sent += static_cast<std::size_t>(w);
                    sent_all += static_cast<std::size_t>(w);
                    last_progress = Clock::now();
                }
                // A refused write: the end shows on the read side.
            }
            if (re & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t r = read(v.fd, buf.data(), buf.size());
                if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (r <= 0) {
                    v.outcome = v.got == total ? kOk : kCutOff;
                    v.ended_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                    continue;
                }
                for (ssize_t i = 0; i < r && v.outcome == kRunning; ++i)
                    if (buf[static_cast<std::size_t>(i)] != byte_at(c, v.got + static_cast<std::size_t>(i)))
                        v.outcome = kDiffers;
                v.got += static_cast<std::size_t>(r);
                last_progress = Clock::now();
                if (v.outcome == kRunning && v.got > v.sent) v.outcome = kTooMuch;
                if (v.outcome == kRunning && v.got == total) v.outcome = kOk;
            }
        }
    }
    // Nothing may follow the last byte of a conversation that came back whole.
    fds.clear();
    which.clear();
    for (std::size_t c = 0; c < count; ++c)
        if (conv[c].outcome == kOk) {
            fds.push_back({conv[c].fd, POLLIN, 0});
            which.push_back(c);
        }
    const auto settle = Clock::now() + std::chrono::milliseconds(300);
    while (!fds.empty() && Clock::now() < settle) {
        if (poll(fds.data(), fds.size(), 50) <= 0) continue;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (!(fds[k].revents & POLLIN)) continue;
            if (read(fds[k].fd, buf.data(), 1) > 0) conv[which[k]].outcome = kTooMuch;
            fds[k].fd = -1;  // an end (or one byte too many) says all
        }
    }
    int n[kOutcomes] = {};
    std::size_t sent = 0, got = 0;
    for (Conversation &v : conv) {
        ++n[v.outcome];
        sent += v.sent;
        got += v.got;
        if (v.fd >= 0) close(v.fd);
    }
    const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Conversations that did not come back whole, one line each.
    for (std::size_t c = 0; c < count; ++c)
        if (conv[c].outcome != kOk)
            std::printf("conversation %zu with %s: outcome %d, sent %zu, got %zu, ended at %ld ms\n", c,
                        peers[c % peers.size()].c_str(), static_cast<int>(conv[c].outcome), conv[c].sent,
                        conv[c].got, conv[c].ended_ms);
    std::printf("conversations=%zu ok=%d cutoff=%d nostart=%d differs=%d toomuch=%d hung=%d sent=%zu got=%zu ms=%ld\n",
                count, n[kOk], n[kCutOff], n[kNoStart], n[kDiffers], n[kTooMuch], n[kHung], sent, got, ms);
    return n[kOk] == static_cast<int>(count) ? 0 : 1;
}
