// Test clients run on simulated nodes: the key service client and the
// cluster-manager IPC client, as the key-management and status programs
// will use the daemon.
//
//   nlk_node_client key-generate PATH       new md5_aes key file
//   nlk_node_client key-send NODE PATH      KEYDISTR of the key file to NODE
//   nlk_node_client key-refresh NODE        KEYREFR on NODE
//   nlk_node_client key-refresh-local       the local re-read request
//   nlk_node_client ipc NODE TYPE           cl_ipc with the body "ping"
//   nlk_node_client ipc-raw NODE TYPE       the same request straight to the
//                                           far relay, past the local filter
//   nlk_node_client verify NODE             the verification service: sends
//                                           "collect", prints all until the
//                                           far program's end closes it
// Prints what came back; exit 0 when the exchange completed.
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_ipc.h"
#include "cluster_paths.h"
#include "nodelinkd_common.h"
#include "svc_harness.h"
#include "zq_sec.h"

namespace {

constexpr unsigned kLocalKeyReread = 0x8000u | KEYREFR;

bool read_exact(int fd, void *buf, size_t n, int ms = 10000) { return svc::read_exact(fd, buf, n, ms); }
using svc::write_all;

int open_service(int service, const char *node) {
    int s = cl_socket(service);
    if (s < 0) return -1;
    char name[CL_NODENAME_SIZE] = "";
    std::snprintf(name, sizeof name, "%s", node);
    if (cl_connect(s, name) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int key_send(const char *node, const char *path) {
    sec_key_t key = nullptr;
    if (sec_read_typed_key(path, static_cast<int>(SEC_KEY_MD5_AES), &key) != SEC_OK) return 2;
    sec_buffer_desc m{0, nullptr};
    if (sec_marshal_typed_key(key, &m) != SEC_OK) return 2;
    sec_release_typed_key(&key);
    std::string rec = NLK_KEY_NAME_MD5_AES;
    rec.push_back('\0');
    rec.append(static_cast<char *>(m.value), m.length);
    sec_release_buffer(&m);
    int s = open_service(KEYDISTR, node);
    if (s < 0) return 3;
    char hello[8] = {};
    if (!read_exact(s, hello, 7) || std::memcmp(hello, "Enabled", 7) != 0) {
        std::printf("answer '%.8s'\n", hello);
        return 4;
    }
    uint16_t len = static_cast<uint16_t>(rec.size());  // host byte order on the wire
    char ok[2] = {};
    if (!write_all(s, &len, sizeof len) || !write_all(s, rec.data(), rec.size()) || !read_exact(s, ok, 2) ||
        std::memcmp(ok, "OK", 2) != 0)
        return 5;
    close(s);
    std::printf("key sent\n");
    return 0;
}

int key_refresh(const char *node) {
    int s = open_service(KEYREFR, node);
    if (s < 0) return 3;
    char ok[2] = {};
    if (!write_all(s, "1", 1) || !read_exact(s, ok, 2) || std::memcmp(ok, "OK", 2) != 0) return 5;
    close(s);
    std::printf("refreshed\n");
    return 0;
}

void print_reply(int result, const void *body, int size) {
    std::printf("result=%d size=%d body=%.*s\n", result, size, body != nullptr ? size : 0,
                body != nullptr ? static_cast<const char *>(body) : "");
}

int ipc(const char *node, int type) {
    char body[] = "ping";
    void *out = nullptr;
    int outsize = 0;
    int rc = cl_ipc(const_cast<char *>(node), type, body, 4, &out, &outsize);
    print_reply(rc, out, outsize);
    std::free(out);
    return 0;
}

int ipc_raw(const char *node, int type) {
    int s = open_service(IPC_NODELINKD, node);
    if (s < 0) return 3;
    cl_ipc_header h{CL_IPC_VERSION, static_cast<uint32_t>(type), 1, 0, 4};
    cl_ipc_header r{};
    if (!write_all(s, &h, sizeof h) || !write_all(s, "ping", 4) || !read_exact(s, &r, sizeof r)) return 5;
    std::vector<char> body(r.data_size < 4096 ? r.data_size : 0);
    if (!body.empty() && !read_exact(s, body.data(), body.size())) return 5;
    print_reply(r.result, body.data(), static_cast<int>(body.size()));
    close(s);
    return 0;
}

int verify(const char *node) {
    int s = open_service(MONDRA_NODELINKD, node);
    if (s < 0) return 3;
    if (!write_all(s, "collect\n", 8)) return 5;
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd pfd{s, POLLIN, 0};
        if (poll(&pfd, 1, 10000) <= 0) {
            std::printf("%s<no end>\n", got.c_str());
            return 6;
        }
        ssize_t n = read(s, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    std::printf("%s", got.c_str());
    close(s);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "key-generate" && argc == 3) {
        sec_key_t key = nullptr;
        if (sec_generate_sym_key(SEC_KEY_MD5_AES, &key) != SEC_OK) return 2;
        int rc = sec_write_typed_key(argv[2], key);
        sec_release_typed_key(&key);
        return rc == SEC_OK ? 0 : 2;
    }
    if (verb == "key-send" && argc == 4) return key_send(argv[2], argv[3]);
    if (verb == "key-refresh" && argc == 3) return key_refresh(argv[2]);
    if (verb == "key-refresh-local" && argc == 2) {
        int s = cl_socket(static_cast<int>(kLocalKeyReread));
        if (s < 0) return 3;
        close(s);
        return 0;
    }
    if (verb == "ipc" && argc == 4) return ipc(argv[2], std::atoi(argv[3]));
    if (verb == "ipc-raw" && argc == 4) return ipc_raw(argv[2], std::atoi(argv[3]));
    if (verb == "verify" && argc == 3) return verify(argv[2]);
    std::fprintf(stderr, "usage: nlk_node_client key-generate|key-send|key-refresh|key-refresh-local|ipc|ipc-raw ...\n");
    return 1;
}
