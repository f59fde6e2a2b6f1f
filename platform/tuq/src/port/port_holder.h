// Who holds a TCP port: the listening sockets of the kernel's tables and the
// processes whose descriptors hold them.  What a program that cannot take
// its port says about the one that took it.  Not thread-safe (getpwuid).
#ifndef TUQ_PORT_HOLDER_H
#define TUQ_PORT_HOLDER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tuqport {

// One listening socket of a table: its owner and its inode.
struct Listener {
    uid_t uid = 0;
    unsigned long inode = 0;
};

// The listening sockets (state 0A) on local port `port` of one table in the
// text format of /proc/net/tcp or /proc/net/tcp6.  Pure: a line that does
// not parse is passed over.
std::vector<Listener> parse_tcp_table(const std::string &table, int port);

struct Holder {
    uid_t uid = 0;
    std::string user;     // the name of uid, else its number
    pid_t pid = 0;        // 0: no process of this namespace was found
    std::string command;  // the process's command name (its own choice)
};

// The listeners of TCP port `port` of this network namespace, one entry per
// process that holds one (a socket no visible process holds: one entry
// with pid 0).  Empty when nothing listens there.
std::vector<Holder> holders(int port);

// "user NAME (uid N), process PID (COMMAND)" for each holder, joined by
// "; ", or "no listening process was found" for an empty list.  The command
// name is the process's own: a caller that logs it escapes it.
std::string describe(const std::vector<Holder> &list);

}  // namespace tuqport

#endif
