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
// Exit status 0 when the exchange ran, 2 on a usage or connection error.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

int login(const char *src, const char *dst, const char *peer, const char *local) {
    int s = connect_from(src, dst);
    if (s < 0) return 2;
    Msg m{};
    std::string names = std::string(peer) + "," + local;
    std::memcpy(m.payload, names.data(), names.size());
    int len = build_header(&m.hdr, LOGIN, 0, 0, 0, static_cast<int>(names.size()), NLK_SEC_UNSIGNED);
    if (len < 0 || Write(s, &m, len, 0) != 0) return 2;
    if (receive(s, m) != LOGIN_OK) return std::puts("closed"), 0;
    len = build_header(&m.hdr, __OK__, m.hdr.local, m.hdr.remote, 0, 0, NLK_SEC_UNSIGNED);
    if (len < 0 || Write(s, &m, len, 0) != 0) return 2;
    int type = receive(s, m);
    if (type == -1) std::puts("closed");
    else if (type == __OK__) std::puts("OK");
    else if (type == REJECTED_EMPTY) std::puts("REJECTED_EMPTY");
    else std::printf("%d\n", type);
    close(s);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "info" && argc == 3) return info(argv[2]);
    if (verb == "login" && argc == 6) return login(argv[2], argv[3], argv[4], argv[5]);
    std::fprintf(stderr, "usage: nlk_hw_probe info ADDR | login SRC DST PEER LOCAL\n");
    return 2;
}
