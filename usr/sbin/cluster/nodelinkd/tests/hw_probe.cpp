// A peer's first steps against a daemon, for the address tests in the
// simulated cluster.
//
//   nlk_hw_probe info ADDR
//       sends INFO to the daemon at ADDR and prints the answer's list.
//   nlk_hw_probe login SRC DST PEER LOCAL
//       logs in from SRC (a privileged port) to the daemon at DST under the
//       names PEER,LOCAL in "Standard" mode without signing, and prints the
//       daemon's last answer: "OK", "REJECTED_EMPTY", another type number,
//       or "closed" when it closed the connection.
//   nlk_hw_probe login-mode SRC DST PEER LOCAL MODE
//       the same with the security mode word MODE in the LOGIN's type word.
//   nlk_hw_probe labels SRC DST PEER LOCAL LIST
//       the same; a REJECTED_EMPTY answer is followed by LABEL_LIST LIST and
//       the next answer is printed.
//   nlk_hw_probe info-twice ADDR
//       sends INFO, reads the answer, sends INFO again: prints the answer to
//       the second, or "closed".
//   nlk_hw_probe fake-server ADDR KIND COUNTFILE
//       listens on the daemon port of ADDR in place of a daemon and answers
//       every LOGIN with LOGIN_OK, spoilt by KIND: "payload" (it carries a
//       payload) or "mode" (a connection-mode index beyond the tables); each
//       LOGIN adds a line to COUNTFILE.  Runs until killed.
//   nlk_hw_probe hold-ports
//       binds every privileged port 513..1023 on any address, prints
//       "held", and waits until killed.
// Exit status 0 when the exchange ran, 2 on a usage or connection error.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cluster_paths.h"
#include "nodelinkd_frame.h"
#include "nodelinkd_msg.h"

namespace {

struct Msg {
    server hdr;
    char payload[NLK_MAX_PAYLOAD + 1];
};

int port() {
    servent *s = getservbyname(NLK_SERVICE_NAME, NLK_SERVICE_PROTO);
    return s != nullptr ? ntohs(static_cast<uint16_t>(s->s_port)) : NLK_DEFAULT_TCP_PORT;
}

sockaddr_in address(const char *text, int p) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    inet_pton(AF_INET, text, &a.sin_addr);
    return a;
}

int connect_from(const char *src, const char *dst) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (src != nullptr) {
        bool bound = false;
        for (int p = 1023; p >= 513 && !bound; --p) {
            sockaddr_in a = address(src, p);
            bound = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        }
        if (!bound) return close(s), -1;
    }
    sockaddr_in to = address(dst, port());
    if (connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) return close(s), -1;
    return s;
}

// The next message's type, its payload NUL-ended; -1 when the connection ended.
int receive(int s, Msg &m) {
    if (Read(s, &m.hdr, NLK_HEADER_SIZE, 10) != 0) return -1;
    int type = check_message(&m.hdr, 0, NLK_MAX_PAYLOAD);
    if (type < 0) return -1;
    if (m.hdr.size > 0 && Read(s, m.payload, static_cast<int>(m.hdr.size), 10) != 0) return -1;
    m.payload[m.hdr.size] = '\0';
    return type;
}

int info(const char *dst) {
    int s = connect_from(nullptr, dst);
    if (s < 0 || send_info_request(s) != 0) return 2;
    Msg m{};
    if (receive(s, m) != INFO) return 2;
    std::printf("%s\n", m.payload);
    return 0;
}

void print_type(int type) {
    if (type == -1) std::puts("closed");
    else if (type == __OK__) std::puts("OK");
    else if (type == REJECTED_EMPTY) std::puts("REJECTED_EMPTY");
    else std::printf("%d\n", type);
}

int send_text(int s, unsigned type, const std::string &text) {
    Msg m{};
    std::memcpy(m.payload, text.data(), text.size());
    int len = build_header(&m.hdr, type, 0, 0, 0, static_cast<int>(text.size()), NLK_SEC_UNSIGNED);
    return len < 0 ? -1 : Write(s, &m, len, 0);
}

int login(const char *src, const char *dst, const char *peer, const char *local, unsigned mode = 0,
          const char *labels = nullptr) {
    int s = connect_from(src, dst);
    if (s < 0) return 2;
    Msg m{};
    std::string names = std::string(peer) + "," + local;
    if (send_text(s, (mode << NLK_MODE_SHIFT) | LOGIN, names) != 0) return 2;
    if (receive(s, m) != LOGIN_OK) return std::puts("closed"), 0;
    int len = build_header(&m.hdr, __OK__, m.hdr.local, m.hdr.remote, 0, 0, NLK_SEC_UNSIGNED);
    if (len < 0 || Write(s, &m, len, 0) != 0) return 2;
    int type = receive(s, m);
    if (type == REJECTED_EMPTY && labels != nullptr) {
        if (send_text(s, LABEL_LIST, labels) != 0) return 2;
        type = receive(s, m);
    }
    print_type(type);
    close(s);
    return 0;
}

}  // namespace

int info_twice(const char *dst) {
    int s = connect_from(nullptr, dst);
    Msg m{};
    if (s < 0 || send_info_request(s) != 0 || receive(s, m) != INFO || send_info_request(s) != 0) return 2;
    print_type(receive(s, m));
    return 0;
}

[[noreturn]] void fake_server(const char *addr, const std::string &kind, const char *countfile) {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = address(addr, port());
    if (l < 0 || bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 8) != 0) _exit(2);
    std::puts("listening");
    std::fflush(stdout);
    for (;;) {
        int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) continue;
        Msg m{};
        int type = receive(s, m);
        if (type == INFO) type = receive(s, m);
        if (type == LOGIN) {
            if (FILE *f = std::fopen(countfile, "a")) {
                std::fputs("login\n", f);
                std::fclose(f);
            }
            const std::string junk = "surplus";
            std::memcpy(m.payload, junk.data(), junk.size());
            const bool payload = kind == "payload";
            // Connection-mode index 0x7f: beyond the table of two modes.
            unsigned type_word = (payload ? 0u : 0x7fu << NLK_MODE_SHIFT) | LOGIN_OK;
            int len = build_header(&m.hdr, type_word, 1, 2, 0, payload ? static_cast<int>(junk.size()) : 0,
                                   NLK_SEC_UNSIGNED);
            if (len > 0) Write(s, &m, len, 0);
            receive(s, m);  // whatever follows, until the peer gives up
        }
        close(s);
    }
}

[[noreturn]] void hold_ports() {
    for (int p = 513; p <= 1023; ++p) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = address("0.0.0.0", p);
        if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) close(s);
    }
    std::puts("held");
    std::fflush(stdout);
    for (;;) pause();
}

int main(int argc, char **argv) {
    std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "info" && argc == 3) return info(argv[2]);
    if (verb == "login" && argc == 6) return login(argv[2], argv[3], argv[4], argv[5]);
    if (verb == "login-mode" && argc == 7)
        return login(argv[2], argv[3], argv[4], argv[5], static_cast<unsigned>(std::stoul(argv[6], nullptr, 0)));
    if (verb == "labels" && argc == 7) return login(argv[2], argv[3], argv[4], argv[5], 0, argv[6]);
    if (verb == "info-twice" && argc == 3) return info_twice(argv[2]);
    if (verb == "fake-server" && argc == 5) fake_server(argv[2], argv[3], argv[4]);
    if (verb == "hold-ports" && argc == 2) hold_ports();
    std::fprintf(stderr, "usage: nlk_hw_probe info ADDR | login SRC DST PEER LOCAL\n");
    return 2;
}
