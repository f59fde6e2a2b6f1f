#include "port_holder.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "cluster_paths.h"

namespace tuqport {
namespace {

// A table's state of a listening socket.
constexpr const char *kListenState = "0A";
// At most this many processes are named for one port.
constexpr std::size_t kMostHolders = 8;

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

// The process ids whose descriptors hold the sockets of `inodes`, by inode.
std::map<unsigned long, std::vector<pid_t>> processes_of(const std::vector<Listener> &inodes) {
    std::map<unsigned long, std::vector<pid_t>> found;
    std::map<std::string, unsigned long> links;
    for (const Listener &l : inodes) links["socket:[" + std::to_string(l.inode) + "]"] = l.inode;
    DIR *proc = opendir(CL_PROC_DIR);
    if (proc == nullptr) return found;
    std::size_t named = 0;
    while (dirent *e = readdir(proc)) {
        char *end;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        const std::string fds = std::string(CL_PROC_DIR) + "/" + e->d_name + "/fd";
        DIR *d = opendir(fds.c_str());
        if (d == nullptr) continue;  // ended meanwhile
        while (dirent *f = readdir(d)) {
            if (f->d_name[0] == '.') continue;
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
        if (named >= kMostHolders) break;
    }
    closedir(proc);
    return found;
}

}  // namespace

std::vector<Listener> parse_tcp_table(const std::string &table, int port) {
    std::vector<Listener> out;
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        std::istringstream in(line);
        std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
        if (!(in >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
        if (state != kListenState) continue;
        const std::size_t colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        char *end;
        const unsigned long p = std::strtoul(local.c_str() + colon + 1, &end, 16);
        if (*end != '\0' || p != static_cast<unsigned long>(port)) continue;
        const unsigned long u = std::strtoul(uid.c_str(), &end, 10);
        if (*end != '\0') continue;
        const unsigned long ino = std::strtoul(inode.c_str(), &end, 10);
        if (*end != '\0') continue;
        out.push_back({static_cast<uid_t>(u), ino});
    }
    return out;
}

std::vector<Holder> holders(int port) {
    std::vector<Listener> found = parse_tcp_table(read_all(CL_PROC_NET_TCP), port);
    for (const Listener &l : parse_tcp_table(read_all(CL_PROC_NET_TCP6), port)) found.push_back(l);
    std::vector<Holder> out;
    if (found.empty()) return out;
    const auto pids = processes_of(found);
    for (const Listener &l : found) {
        Holder h;
        h.uid = l.uid;
        h.user = user_name(l.uid);
        auto it = pids.find(l.inode);
        if (it == pids.end()) {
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

std::string describe(const std::vector<Holder> &list) {
    if (list.empty()) return "no listening process was found";
    std::string s;
    for (const Holder &h : list) {
        if (!s.empty()) s += "; ";
        s += "user " + h.user + " (uid " + std::to_string(h.uid) + "), ";
        s += h.pid > 0 ? "process " + std::to_string(h.pid) + " (" + h.command + ")" : "no process of this node found";
    }
    return s;
}

}  // namespace tuqport
