#include "port_holder.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "cluster_paths.h"
#include "log_text.h"

namespace tuqport {
namespace {

// Every state a socket on the port may be in keeps others from it: the
// TCP states 1 to 12, and one only bound, asked for as "bound and
// inactive" (from Linux 6.8 on; an older kernel leaves those out) and
// reported as closed.
constexpr unsigned kStateBoundInactive = 13;
constexpr unsigned kEveryState = (1u << (kStateBoundInactive + 1)) - 2;
// The kernel's names of the TCP states, by number.
constexpr const char *kStateNames[] = {"?",          "ESTABLISHED", "SYN_SENT",  "SYN_RECV", "FIN_WAIT1",
                                       "FIN_WAIT2",  "TIME_WAIT",   "CLOSE",     "CLOSE_WAIT", "LAST_ACK",
                                       "LISTEN",     "CLOSING",     "NEW_SYN_RECV"};
constexpr unsigned kStateTimeWait = 6;
// At most this many processes are named for one port.
constexpr std::size_t kMostHolders = 8;
// How long a search of the processes for a port's holders may take.
constexpr std::chrono::milliseconds kSearchBudget{200};
// The kernel answers a dump at once; this bounds a wait that never should.
constexpr time_t kDiagTimeoutSeconds = 2;

std::string read_all(const char *path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string user_name(uid_t uid) {
    if (const passwd *pw = getpwuid(uid)) return pw->pw_name;
    return std::to_string(uid);
}

// The sockets of one address family on the port, from a dump of the
// kernel's socket diagnostics: at most kMostRead, `cut` set when the port
// had more.  false when the kernel could not be asked.
bool dump_family(unsigned char family, int port, std::vector<Socket> &out, bool &cut) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return false;
    timeval tv{kDiagTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    struct {
        nlmsghdr h;
        inet_diag_req_v2 r;
    } req{};
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.r.sdiag_family = family;
    req.r.sdiag_protocol = IPPROTO_TCP;
    req.r.idiag_states = kEveryState;
    // The kernel's walk passes over other ports' sockets itself: a user with
    // many sockets elsewhere makes no dump long.
    req.r.id.idiag_sport = htons(static_cast<uint16_t>(port));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int rc = -1;
    const std::size_t before = out.size();
    if (sendto(fd, &req, sizeof req, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof req)) {
        alignas(nlmsghdr) char buf[32768];
        for (rc = 0; rc == 0;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            rc = n > 0 ? parse_diag_reply(buf, static_cast<std::size_t>(n), port, out) : -1;
            // The rest of the dump is left unread: closing the socket ends it.
            if (out.size() - before > kMostRead) {
                out.resize(before + kMostRead);
                cut = true;
                rc = 1;
            }
        }
    }
    close(fd);
    return rc == 1;
}

// The process ids whose descriptors hold the sockets of `inodes`, by inode.
// The search goes through every descriptor of every process, which a user
// with many can make last long: it stops after kSearchBudget, `complete`
// false.
std::map<unsigned long, std::vector<pid_t>> processes_of(const std::vector<Socket> &inodes, bool &complete) {
    complete = true;
    const auto until = std::chrono::steady_clock::now() + kSearchBudget;
    auto out_of_time = [&] { return !(complete = std::chrono::steady_clock::now() <= until); };
    std::map<unsigned long, std::vector<pid_t>> found;
    std::map<std::string, unsigned long> links;
    for (const Socket &s : inodes) links["socket:[" + std::to_string(s.inode) + "]"] = s.inode;
    DIR *proc = opendir(CL_PROC_DIR);
    if (proc == nullptr) return found;
    std::size_t named = 0;
    while (dirent *e = readdir(proc)) {
        char *end;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        if (out_of_time()) break;
        const std::string fds = std::string(CL_PROC_DIR) + "/" + e->d_name + "/fd";
        DIR *d = opendir(fds.c_str());
        if (d == nullptr) continue;  // ended meanwhile
        // Within a process too: one may hold hundreds of thousands, each
        // link costly to read (a file deep in a tree).
        std::size_t read_links = 0;
        while (dirent *f = readdir(d)) {
            if (f->d_name[0] == '.') continue;
            if (++read_links % 256 == 0 && out_of_time()) break;
            char target[64];
            const ssize_t n = readlinkat(dirfd(d), f->d_name, target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            auto it = links.find(target);
            if (it == links.end()) continue;
            auto &pids = found[it->second];
            if (pids.empty() || pids.back() != static_cast<pid_t>(pid)) {
                pids.push_back(static_cast<pid_t>(pid));
                ++named;
            }
        }
        closedir(d);
        if (named >= kMostHolders) complete = false;  // the rest not looked for
        if (!complete) break;
    }
    closedir(proc);
    return found;
}

// A name a process chose, with its control characters escaped as in every
// log line.
std::string printable(const std::string &text) {
    std::string out;
    logtext::append_escaped(out, text.data(), text.size());
    return out;
}

// Whether an IPv6 address is one mapped from IPv4 (::ffff:a.b.c.d).
bool mapped_from_ipv4(const unsigned char (&addr)[16]) {
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(addr, prefix, sizeof prefix) == 0;
}

// What closes a description of a port that had more sockets than were read.
std::string unread(const char *looker) {
    return std::string("; more sockets were on the port than ") + looker + " read";
}

}  // namespace

int parse_diag_reply(const void *reply, std::size_t len, int port, std::vector<Socket> &out) {
    const auto *bytes = static_cast<const unsigned char *>(reply);
    for (std::size_t off = 0; off + sizeof(nlmsghdr) <= len;) {
        nlmsghdr h;
        std::memcpy(&h, bytes + off, sizeof h);
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > len - off) return -1;
        if (h.nlmsg_type == NLMSG_DONE) return 1;
        if (h.nlmsg_type == NLMSG_ERROR) return -1;
        if (h.nlmsg_type == SOCK_DIAG_BY_FAMILY && h.nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            inet_diag_msg m;
            std::memcpy(&m, bytes + off + NLMSG_HDRLEN, sizeof m);
            if (ntohs(m.id.idiag_sport) == port) {
                Socket s;
                s.uid = static_cast<uid_t>(m.idiag_uid);
                s.inode = m.idiag_inode;
                s.state = m.idiag_state;
                s.family = m.idiag_family;
                std::memcpy(s.addr, m.id.idiag_src, sizeof s.addr);
                // The attributes that follow: whether an IPv6 socket takes
                // IPv6 alone (not given for one waiting out its time).
                const std::size_t end = off + h.nlmsg_len;
                for (std::size_t at = off + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof m); at + sizeof(rtattr) <= end;) {
                    rtattr a;
                    std::memcpy(&a, bytes + at, sizeof a);
                    if (a.rta_len < sizeof a || a.rta_len > end - at) break;
                    if (a.rta_type == INET_DIAG_SKV6ONLY && a.rta_len > RTA_LENGTH(0))
                        s.v6only = bytes[at + RTA_LENGTH(0)] != 0;
                    at += RTA_ALIGN(a.rta_len);
                }
                out.push_back(s);
            }
        }
        off += NLMSG_ALIGN(h.nlmsg_len);
    }
    return 0;
}

std::vector<Socket> sockets(int port, bool &cut, bool ipv6_alone) {
    std::vector<Socket> found;
    cut = false;
    if (!ipv6_alone) dump_family(AF_INET, port, found, cut);
    dump_family(AF_INET6, port, found, cut);
    return found;
}

std::vector<Socket> conflicting(const std::vector<Socket> &list, bool v6) {
    std::vector<Socket> out;
    for (const Socket &s : list) {
        const bool ipv6 = s.family == AF_INET6, mapped = ipv6 && mapped_from_ipv4(s.addr);
        if (v6 ? (ipv6 && !mapped) : (!ipv6 || mapped || s.v6only != 1)) out.push_back(s);
    }
    return out;
}

std::string signature(const std::vector<Socket> &list) {
    std::set<std::pair<uid_t, unsigned>> distinct;
    // Sockets come and go, a listener replaced by another as readily as a
    // connection: told apart by owner and state alone, so that a holder
    // that keeps renewing its socket makes no new failure to log.
    for (const Socket &s : list) distinct.emplace(s.uid, s.state);
    std::string sig;
    for (const auto &[uid, state] : distinct) sig += std::to_string(uid) + ":" + std::to_string(state) + " ";
    return sig;
}

std::vector<Holder> holders(const std::vector<Socket> &found) {
    std::vector<Holder> out;
    if (found.empty()) return out;
    bool complete = true;
    const auto pids = processes_of(found, complete);
    std::map<uid_t, std::string> users;
    for (const Socket &s : found) {
        Holder h;
        h.uid = s.uid;
        auto user = users.find(s.uid);
        if (user == users.end()) user = users.emplace(s.uid, user_name(s.uid)).first;
        h.user = user->second;
        h.state = s.state;
        h.owned = s.inode != 0;
        auto it = pids.find(s.inode);
        if (it == pids.end()) {
            h.searched = complete;
            out.push_back(h);
            continue;
        }
        for (pid_t pid : it->second) {
            h.pid = pid;
            std::string comm = read_all((std::string(CL_PROC_DIR) + "/" + std::to_string(pid) + "/comm").c_str());
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            h.command = comm;
            out.push_back(h);
        }
    }
    return out;
}

std::string describe(const std::vector<Holder> &list, const char *looker, bool cut) {
    if (list.empty()) return std::string("no process of this node was found") + (cut ? unread(looker) : "");
    // Those a process holds first: a crowd of connections waiting out their
    // time hides no holder behind "and N more".
    std::vector<const Holder *> order;
    for (const Holder &h : list)
        if (h.owned) order.push_back(&h);
    for (const Holder &h : list)
        if (!h.owned) order.push_back(&h);
    std::string s;
    std::size_t described = 0;
    for (const Holder *h : order) {
        if (described == kMostDescribed) break;
        ++described;
        if (!s.empty()) s += "; ";
        const std::string state =
            h->state < std::size(kStateNames) ? kStateNames[h->state] : std::to_string(h->state);
        if (!h->owned) {
            s += "a connection in state " + state + " held by no process";
            continue;
        }
        s += "user " + printable(h->user) + " (uid " + std::to_string(h->uid) + "), ";
        s += h->pid > 0     ? "process " + std::to_string(h->pid) + " (" + printable(h->command) + ")"
             : h->searched ? std::string("open in no process ") + looker + " can see (in flight or outside this node)"
                           : std::string("its process not found in the time ") + looker + " gives the search";
        if (h->state == kStateBound)
            s += ", bound without listening";
        else if (h->state != kStateListen)
            s += ", a connection in state " + state;
    }
    if (described < order.size()) {
        std::size_t waiting = 0;
        for (std::size_t i = described; i < order.size(); ++i)
            waiting += !order[i]->owned && order[i]->state == kStateTimeWait;
        s += "; and " + std::to_string(order.size() - described) + " more";
        if (waiting > 0)
            s += " (" + std::to_string(waiting) + " of them connections in state TIME_WAIT held by no process)";
    }
    if (cut) s += unread(looker);
    return s;
}

std::string taken_by(const std::vector<Holder> &list, const char *looker, bool cut) {
    if (list.empty())
        return std::string("no holder of it was found (a socket only bound, which a kernel before Linux 6.8 does not "
                           "report, or one gone since)") +
               (cut ? unread(looker) : "");
    return "it is taken by " + describe(list, looker, cut);
}

}  // namespace tuqport
