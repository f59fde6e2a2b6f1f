// Local datagram paths to the cluster manager's recovery side.
#include "cl_comm.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cluster_paths.h"

namespace {

constexpr size_t kSunPathMax = sizeof(sockaddr_un::sun_path) - 1;  // 107
constexpr char kTemplateTail[] = "XXXXXX";

socklen_t address_length(const sockaddr_un *addr) {
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                  strnlen(addr->sun_path, sizeof addr->sun_path));
}

sockaddr_un *new_address() {
    auto *addr = static_cast<sockaddr_un *>(std::calloc(1, sizeof(sockaddr_un)));
    if (addr != nullptr) addr->sun_family = AF_UNIX;
    return addr;
}

bool set_path(sockaddr_un *addr, const std::string &path) {
    if (path.empty() || path.size() > kSunPathMax) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The directory that holds a client socket made by make_client_socket.
std::string client_directory(const char *client_path) {
    std::string path(client_path);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (path.compare(slash + 1, std::string::npos, CL_COMM_CLIENT_SOCKET_NAME) != 0) return {};
    return path.substr(0, slash);
}

// Owns what a create call has made until the call hands it over.
struct PathParts {
    int fd = -1;
    sockaddr_un *serv = nullptr;
    sockaddr_un *client = nullptr;
    std::string dir;

    ~PathParts() {
        if (fd >= 0) close(fd);
        if (client != nullptr && client->sun_path[0] != '\0') unlink(client->sun_path);
        if (!dir.empty()) rmdir(dir.c_str());
        std::free(serv);
        std::free(client);
    }

    // Hands everything to the caller: nothing is released any more.
    void disown() {
        fd = -1;
        serv = client = nullptr;
        dir.clear();
    }
};

// The client socket gets its own directory of mode 0700 made by mkdtemp,
// never a guessable name in a shared directory: nobody else can plant a
// file at its name, remove it or send to it.
int create_path(sockaddr_un **p1, sockaddr_un **p2, const char *server_path,
                const char *client_template) {
    if (p1 != nullptr) *p1 = nullptr;
    if (p2 != nullptr) *p2 = nullptr;
    if (p1 == nullptr || p2 == nullptr || server_path == nullptr || client_template == nullptr)
        return -1;
    std::string tmpl(client_template);
    const size_t tail = sizeof kTemplateTail - 1;
    if (tmpl.size() < tail || tmpl.compare(tmpl.size() - tail, tail, kTemplateTail) != 0)
        return -1;
    if (tmpl.size() + 1 + std::strlen(CL_COMM_CLIENT_SOCKET_NAME) > kSunPathMax) return -1;

    PathParts parts;
    parts.serv = new_address();
    parts.client = new_address();
    if (parts.serv == nullptr || parts.client == nullptr) return -1;
    if (!set_path(parts.serv, server_path)) return -1;

    parts.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (parts.fd < 0) return -1;
    if (mkdtemp(tmpl.data()) == nullptr) return -1;
    parts.dir = tmpl;
    if (!set_path(parts.client, tmpl + "/" + CL_COMM_CLIENT_SOCKET_NAME)) return -1;
    if (bind(parts.fd, reinterpret_cast<sockaddr *>(parts.client),
             address_length(parts.client)) != 0) {
        parts.client->sun_path[0] = '\0';  // nothing of ours to unlink
        return -1;
    }

    int fd = parts.fd;
    *p1 = parts.serv;
    *p2 = parts.client;
    parts.disown();
    return fd;
}

int close_retrying(int fd) {
    int rc;
    do {
        rc = close(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

extern "C" {

int CreateCommpath(sockaddr_un **p1, sockaddr_un **p2, const char *server_path,
                   const char *client_template) {
    return create_path(p1, p2, server_path, client_template);
}

int SendCommpath(int fd, const void *msg, int size, const sockaddr_un *serv) {
    if (msg == nullptr || serv == nullptr || size < 0) return -1;
    ssize_t sent = sendto(fd, msg, static_cast<size_t>(size), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr *>(serv), address_length(serv));
    return sent == size ? 0 : -1;
}

int ReceiveCommpath(int fd, void *buf, int size) {
    if (buf == nullptr || size < 1) return -1;
    ssize_t got = recv(fd, buf, static_cast<size_t>(size), 0);
    return got < 0 ? -1 : static_cast<int>(got);
}

// Only the client's own socket file and directory are removed: the server's
// socket belongs to the server, whatever path it was reached at.
int DestroyCommpath(int fd, sockaddr_un *p1, sockaddr_un *p2) {
    if (close_retrying(fd) != 0) return -1;
    if (p2 != nullptr && p2->sun_path[0] != '\0') {
        unlink(p2->sun_path);
        std::string dir = client_directory(p2->sun_path);
        if (!dir.empty()) rmdir(dir.c_str());
    }
    std::free(p1);
    std::free(p2);
    return 0;
}

int CreateEventPath(sockaddr_un **p1, sockaddr_un **p2, orvexrdEventMsg **msg) {
    if (msg == nullptr) return -1;
    *msg = static_cast<orvexrdEventMsg *>(std::calloc(1, sizeof(orvexrdEventMsg)));
    if (*msg == nullptr) return -1;
    (*msg)->Env[0] = ORVEX_ENV_SEP;
    int fd = create_path(p1, p2, CL_ORVEXRD_EXTEV_SOCKET, CL_ORVEXRD_CLIENT_TEMPLATE);
    if (fd < 0) {
        std::free(*msg);
        *msg = nullptr;
    }
    return fd;
}

int OrvexEnvAdd(orvexrdEventMsg *msg, const char *entry) {
    if (msg == nullptr || entry == nullptr) return -1;
    // A send without entries empties Env; the next entry starts it afresh
    // with its leading separator, so Env always keeps its one format.
    const bool restart = msg->Env[0] == '\0';
    size_t used = restart ? 1 : strnlen(msg->Env, sizeof msg->Env);
    size_t len = std::strlen(entry);
    // Room for the entry, its separator and the terminating NUL.
    if (used + len + 2 > sizeof msg->Env) return -1;
    if (restart) msg->Env[0] = ORVEX_ENV_SEP;
    std::memcpy(msg->Env + used, entry, len);
    msg->Env[used + len] = ORVEX_ENV_SEP;
    msg->Env[used + len + 1] = '\0';
    return 0;
}

int OrvexSendEvent(int fd, orvexrdEventMsg *msg, const sockaddr_un *serv, const char *Argv,
                   const char *event, uint32_t state) {
    if (msg == nullptr || serv == nullptr) return -1;
    if (msg->Env[0] == ORVEX_ENV_SEP && msg->Env[1] == '\0') msg->Env[0] = '\0';
    const char *name = event != nullptr ? event : "";
    const char *args = Argv != nullptr ? Argv : "";
    size_t name_len = std::strlen(name);
    if (name_len >= sizeof msg->ExtEvent) return -1;
    std::memcpy(msg->ExtEvent, name, name_len + 1);
    msg->ExtState = state;
    size_t args_len = std::strlen(args);
    if (args_len >= sizeof msg->Argv) return -1;
    std::memcpy(msg->Argv, args, args_len + 1);
    return SendCommpath(fd, msg, static_cast<int>(sizeof *msg), serv);
}

int DestroyEventPath(int fd, sockaddr_un *p1, sockaddr_un *p2, orvexrdEventMsg *msg) {
    if (DestroyCommpath(fd, p1, p2) != 0) return -1;
    std::free(msg);
    return 0;
}

}  // extern "C"
