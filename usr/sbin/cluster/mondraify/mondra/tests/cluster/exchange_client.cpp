// Test client (not installed), run on a simulated node: opens the
// verification service (8) to a node through the local daemon, sends the
// 64-byte connection header and a request read from a file, and writes the
// answer to standard output until the far side closes.
// Usage: mondra_exchange_client <node> <request file> [<header text>]
// (default header "<node>,Standard").  Exit 0; 2 usage, 3 the file cannot
// be read, 10 no service, 11 CONNECT refused, 12 the request not sent.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "nodelinkd_common.h"

namespace {

bool write_all(int fd, const std::string &s) {
    for (size_t at = 0; at < s.size();) {
        ssize_t w = write(fd, s.data() + at, s.size() - at);
        if (w <= 0) return false;
        at += static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) return 2;
    signal(SIGPIPE, SIG_IGN);
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return 3;
    std::ostringstream request;
    request << in.rdbuf();
    int s = cl_socket(MONDRA_NODELINKD);
    if (s < 0) return 10;
    char node[CL_NODENAME_SIZE];
    std::snprintf(node, sizeof node, "%s", argv[1]);
    if (cl_connect(s, node) != 0) return 11;
    std::string header(64, '\0');
    std::string text = argc == 4 ? argv[3] : std::string(argv[1]) + ",Standard";
    header.replace(0, std::min<size_t>(text.size(), 63), text.substr(0, 63));
    if (!write_all(s, header + request.str())) return 12;
    char buf[16384];
    for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;)
        if (!write_all(1, std::string(buf, static_cast<size_t>(n)))) return 12;
    close(s);
    return 0;
}
