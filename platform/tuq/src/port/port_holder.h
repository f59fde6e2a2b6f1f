// Who holds a TCP port: the sockets the kernel's socket diagnostics report
// on it, listening or only bound, and the processes whose descriptors hold
// them.  What a program that cannot take its port says about the one that
// took it.  Not thread-safe (getpwuid).
#ifndef TUQ_PORT_HOLDER_H
#define TUQ_PORT_HOLDER_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tuqport {

// One socket on the port: its owner, its inode, and whether it listens
// (else it is only bound).
struct Socket {
    uid_t uid = 0;
    unsigned long inode = 0;
    bool listening = false;
};

// The listening and the bound sockets on local port `port` among the
// netlink messages of one reply of a socket-diagnostics dump (`len` bytes
// at `reply`), appended to `out`.  Pure: messages of other kinds and
// sockets in other states or on other ports are passed over.  Returns 1
// when the reply ends the dump, -1 when it is an error or does not parse,
// 0 when more replies follow.
int parse_diag_reply(const void *reply, std::size_t len, int port, std::vector<Socket> &out);

struct Holder {
    uid_t uid = 0;
    std::string user;       // the name of uid, else its number
    pid_t pid = 0;          // 0: no process of this namespace was found
    std::string command;    // the process's command name (its own choice)
    bool listening = false; // else it holds the port bound
};

// The holders of TCP port `port` of this network namespace, IPv4 and IPv6,
// one entry per process that holds a listening or bound socket there (a
// socket no visible process holds: one entry with pid 0).  Empty when
// nothing holds it, or when the kernel cannot be asked.
std::vector<Holder> holders(int port);

// "user NAME (uid N), process PID (COMMAND)" for each holder, ", bound
// without listening" after one that does not listen, joined by "; ", or
// "no process of this node was found" for an empty list.  The user and
// command names are the process's own choice: every byte of theirs outside
// printable ASCII is written "\xHH", so that the text can be logged as it
// is.
std::string describe(const std::vector<Holder> &list);

}  // namespace tuqport

#endif
