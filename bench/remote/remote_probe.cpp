// remote_probe: the part of the remote benchmark that runs inside a node.
//
//   remote_probe lat N command [args...]
//       runs the command N times, one after the other (standard input and
//       output /dev/null, standard error inherited), and prints the wall
//       time of each run in microseconds on one line.  Exit status 1 at the
//       first run that does not exit 0.
//   remote_probe fill FILE BYTES
//       writes BYTES of pseudo-random data (nothing a compressor could
//       shrink) to FILE.
//   remote_probe sum FILE
//       prints the size and a 64-bit checksum of FILE.
//   remote_probe recv ADDRESS PORT FILE
//       accepts one TCP connection on ADDRESS:PORT (60 s at most), writes
//       everything it receives to FILE, then answers one byte and prints the
//       bytes received.
//   remote_probe send ADDRESS PORT FILE
//       connects to ADDRESS:PORT (retrying for 10 s while nobody listens),
//       sends FILE, waits for the receiver's byte and prints the bytes sent
//       and the microseconds from the connect to that byte.
//   remote_probe mkkey FILE
//       writes a new md5_aes message key to FILE (root's, mode 0400).
//
// The raw copy uses plain blocking reads and writes with the kernel's own
// buffer sizing: it is the reference for what the link between two nodes
// carries, not a tuned transfer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zq_sec.h"

namespace {

constexpr std::size_t kBuffer = 1 << 18;
constexpr int kAcceptWaitMs = 60000;
constexpr int kConnectTries = 100;
constexpr int kConnectPauseMs = 100;

int fail(const char *what) {
    std::fprintf(stderr, "remote_probe: %s: %s\n", what, std::strerror(errno));
    return 1;
}

long long micros_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

bool write_all(int fd, const char *p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Copies `in` to its end into `out`, adding what it copied to `total`;
// nullptr, or what failed ("read", or `out_what` for the writing side).
const char *pump(int in, int out, const char *out_what, long long &total) {
    std::vector<char> buf(kBuffer);
    for (;;) {
        ssize_t r = ::read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return "read";
        if (r == 0) return nullptr;
        if (!write_all(out, buf.data(), static_cast<std::size_t>(r))) return out_what;
        total += r;
    }
}

// One run of argv; its exit status (128 + signal when killed).
int run_once(char **argv) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            if (null > 2) ::close(null);
        }
        ::execvp(argv[0], argv);
        std::fprintf(stderr, "remote_probe: %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int cmd_lat(int argc, char **argv) {
    if (argc < 4) return 2;
    const int n = std::atoi(argv[2]);
    std::string line;
    for (int i = 0; i < n; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = run_once(argv + 3);
        long long us = micros_since(t0);
        if (rc != 0) {
            std::fprintf(stderr, "remote_probe: %s exited with %d (run %d)\n", argv[3], rc, i + 1);
            return 1;
        }
        line += (i == 0 ? "" : " ") + std::to_string(us);
    }
    std::printf("%s\n", line.c_str());
    return 0;
}

// xorshift64*: fast, and its output does not compress.
int cmd_fill(const char *file, long long bytes) {
    int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return fail(file);
    std::vector<uint64_t> buf(kBuffer / sizeof(uint64_t));
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (long long left = bytes; left > 0;) {
        for (auto &w : buf) {
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            w = x * 0x2545f4914f6cdd1dull;
        }
        std::size_t n = static_cast<std::size_t>(std::min<long long>(left, kBuffer));
        if (!write_all(fd, reinterpret_cast<const char *>(buf.data()), n)) return fail("write");
        left -= static_cast<long long>(n);
    }
    if (::close(fd) != 0) return fail("close");
    return 0;
}

// FNV-1a over 64-bit words (the tail byte-wise): cheap enough for 1 GB.
int cmd_sum(const char *file) {
    int fd = ::open(file, O_RDONLY);
    if (fd < 0) return fail(file);
    std::vector<char> buf(kBuffer);
    uint64_t h = 0xcbf29ce484222325ull;
    long long total = 0;
    for (;;) {
        ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fail("read");
        if (r == 0) break;
        // Reads of a regular file return whole buffers until the end, so
        // word boundaries do not depend on how the reads fall.
        std::size_t words = static_cast<std::size_t>(r) / 8;
        for (std::size_t i = 0; i < words; ++i) {
            uint64_t w;
            std::memcpy(&w, buf.data() + i * 8, 8);
            h = (h ^ w) * 0x100000001b3ull;
        }
        for (std::size_t i = words * 8; i < static_cast<std::size_t>(r); ++i)
            h = (h ^ static_cast<unsigned char>(buf[i])) * 0x100000001b3ull;
        total += r;
    }
    ::close(fd);
    std::printf("%lld %016llx\n", total, static_cast<unsigned long long>(h));
    return 0;
}

bool address(const char *addr, const char *port, sockaddr_in &sa) {
    sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    return ::inet_pton(AF_INET, addr, &sa.sin_addr) == 1;
}

int cmd_recv(const char *addr, const char *port, const char *file) {
    sockaddr_in sa;
    if (!address(addr, port, sa)) return fail("address");
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(ls, 1) != 0)
        return fail("listen");
    pollfd p{ls, POLLIN, 0};
    if (::poll(&p, 1, kAcceptWaitMs) != 1) {
        errno = ETIMEDOUT;
        return fail("accept");
    }
    int s = ::accept(ls, nullptr, nullptr);
    if (s < 0) return fail("accept");
    ::close(ls);
    int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return fail(file);
    long long total = 0;
    if (const char *err = pump(s, fd, "write", total)) return fail(err);
    if (::close(fd) != 0) return fail("close");
    char done = 1;
    if (!write_all(s, &done, 1)) return fail("answer");
    ::close(s);
    std::printf("%lld\n", total);
    return 0;
}

int cmd_send(const char *addr, const char *port, const char *file) {
    sockaddr_in sa;
    if (!address(addr, port, sa)) return fail("address");
    int fd = ::open(file, O_RDONLY);
    if (fd < 0) return fail(file);
    auto t0 = std::chrono::steady_clock::now();
    int s = -1;
    for (int i = 0; i < kConnectTries; ++i) {
        s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return fail("socket");
        if (::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) break;
        if (errno != ECONNREFUSED) return fail("connect");
        ::close(s);
        s = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectPauseMs));
        t0 = std::chrono::steady_clock::now();
    }
    if (s < 0) return fail("connect");
    long long total = 0;
    if (const char *err = pump(fd, s, "send", total)) return fail(err);
    ::shutdown(s, SHUT_WR);
    char done = 0;
    if (::read(s, &done, 1) != 1) return fail("answer");
    long long us = micros_since(t0);
    std::printf("%lld %lld\n", total, us);
    return 0;
}

int cmd_mkkey(const char *file) {
    sec_key_t key = nullptr;
    int rc = sec_generate_sym_key(SEC_KEY_MD5_AES, &key);
    if (rc == SEC_OK) rc = sec_write_typed_key(file, key);
    sec_release_typed_key(&key);
    if (rc != SEC_OK) {
        std::fprintf(stderr, "remote_probe: key: error %d\n", rc);
        return 1;
    }
    return ::chmod(file, 0400) == 0 ? 0 : fail("chmod");
}

}  // namespace

int main(int argc, char **argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "lat" && argc >= 4) return cmd_lat(argc, argv);
    if (cmd == "fill" && argc == 4) return cmd_fill(argv[2], std::atoll(argv[3]));
    if (cmd == "sum" && argc == 3) return cmd_sum(argv[2]);
    if (cmd == "recv" && argc == 5) return cmd_recv(argv[2], argv[3], argv[4]);
    if (cmd == "send" && argc == 5) return cmd_send(argv[2], argv[3], argv[4]);
    if (cmd == "mkkey" && argc == 3) return cmd_mkkey(argv[2]);
    std::fprintf(stderr, "usage: remote_probe lat N command... | fill FILE BYTES | sum FILE |\n"
                         "       recv ADDRESS PORT FILE | send ADDRESS PORT FILE | mkkey FILE\n");
    return 2;
}
