// Helper of the remote tools' cluster test, run on a simulated node:
//
//   remote_tools_probe set-sec MODE ENCRYPTION
//       sets sec_level_msg and sec_encryption of the cluster object in
//       "/etc/kw/objrepos" ("-" for an empty value)
//   remote_tools_probe capture IFACE OUTFILE STOPFILE
//       writes every frame the interface sends or receives to OUTFILE until
//       STOPFILE exists; creates OUTFILE.ready once it listens
//   remote_tools_probe find HAYSTACK NEEDLE
//       exit 0 when the bytes of file NEEDLE occur in file HAYSTACK, else 1
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "cluster_paths.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace {

std::string slurp(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int set_sec(const char *mode, const char *encryption) {
    if (vyr_set_path(CL_DEFAULT_VYRDIR) == reinterpret_cast<char *>(-1)) return 2;
    listinfo info{};
    void *list = vyr_get_list(&ORVEXcluster_CLASS, "", &info, 1, 1);
    if (list == nullptr || list == reinterpret_cast<void *>(-1)) return 2;
    ORVEXcluster c = *static_cast<ORVEXcluster *>(list);
    vyr_free_list(list, &info);
    std::snprintf(c.sec_level_msg, sizeof c.sec_level_msg, "%s", std::strcmp(mode, "-") ? mode : "");
    std::snprintf(c.sec_encryption, sizeof c.sec_encryption, "%s", std::strcmp(encryption, "-") ? encryption : "");
    return vyr_change_obj(&ORVEXcluster_CLASS, &c) == 0 ? 0 : 2;
}

int capture(const char *iface, const char *outfile, const char *stopfile) {
    int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    if (s < 0) return 2;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(if_nametoindex(iface));
    if (at.sll_ifindex == 0 || bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) return 2;
    FILE *out = std::fopen(outfile, "wb");
    if (out == nullptr) return 2;
    std::fclose(std::fopen((std::string(outfile) + ".ready").c_str(), "w"));
    struct stat st;
    char frame[65536];
    // Frames still queued when the stop file appears are drained first.
    for (bool stopping = false;;) {
        pollfd p{s, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r > 0) {
            ssize_t n = recv(s, frame, sizeof frame, 0);
            if (n > 0) std::fwrite(frame, 1, static_cast<size_t>(n), out);
            continue;
        }
        if (stopping) break;
        stopping = stat(stopfile, &st) == 0;
    }
    return std::fclose(out) == 0 ? 0 : 2;
}

int find(const char *haystack, const char *needle) {
    const std::string h = slurp(haystack), n = slurp(needle);
    if (n.empty()) return 2;
    return std::search(h.begin(), h.end(), n.begin(), n.end()) != h.end() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "set-sec" && argc == 4) return set_sec(argv[2], argv[3]);
    if (verb == "capture" && argc == 5) return capture(argv[2], argv[3], argv[4]);
    if (verb == "find" && argc == 4) return find(argv[2], argv[3]);
    std::fputs("usage: remote_tools_probe set-sec|capture|find ...\n", stderr);
    return 2;
}
