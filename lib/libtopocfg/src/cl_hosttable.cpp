// The definition writer's host table (cl_hosttable.h).
#include "cl_hosttable.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cl_procutil.h"
#include "cluster_paths.h"

namespace clhosts {

namespace {

const Table *g_active = nullptr;

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether the name service's first source for host names is the file.
bool files_first() {
    std::ifstream in(CL_ETC_NSSWITCH_CONF);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string key, first;
        if (!(words >> key) || key != "hosts:") continue;
        return (words >> first) && first == "files";
    }
    return false;  // without the file the resolver asks the DNS first
}

}  // namespace

void Table::load() {
    addresses_.clear();
    if (!files_first()) return;
    std::ifstream in(CL_ETC_HOSTS);
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string address, name;
        in_addr parsed{};
        if (!(words >> address)) continue;
        if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
            // As the resolver's file source answers an IPv4 question: a
            // mapped address is its IPv4 address, the loopback 127.0.0.1,
            // any other IPv6 line is passed over.
            in6_addr six{};
            if (inet_pton(AF_INET6, address.c_str(), &six) != 1) continue;
            if (IN6_IS_ADDR_V4MAPPED(&six)) std::memcpy(&parsed, &six.s6_addr[12], sizeof parsed);
            else if (IN6_IS_ADDR_LOOPBACK(&six)) parsed.s_addr = htonl(INADDR_LOOPBACK);
            else continue;
        }
        char text[INET_ADDRSTRLEN] = "";
        if (inet_ntop(AF_INET, &parsed, text, sizeof text) == nullptr) continue;
        while (words >> name) addresses_.emplace(lower(name), text);
    }
}

int Table::ipv4_of(const char *name, char *out, std::size_t len) const {
    if (name == nullptr || len == 0) return -1;
    // A numeric label goes through the resolver as it always did.
    in_addr numeric{};
    if (inet_aton(name, &numeric) == 0) {
        auto it = addresses_.find(lower(name));
        if (it != addresses_.end()) {
            if (it->second.size() >= len) return -1;
            std::memcpy(out, it->second.c_str(), it->second.size() + 1);
            return 0;
        }
    }
    const hostent *h = cl_gethostbyname(name);
    if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr ||
        inet_ntop(AF_INET, h->h_addr_list[0], out, static_cast<socklen_t>(len)) == nullptr)
        return -1;
    return 0;
}

const Table *active() { return g_active; }
void set_active(const Table *table) { g_active = table; }

}  // namespace clhosts
