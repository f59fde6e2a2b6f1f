// Who holds a TCP port: the sockets the kernel's socket diagnostics report
// on it, in every state (listening, only bound, or a connection), and the
// processes whose descriptors hold them.  What a program that cannot take its port says about the one that
// took it.  Not thread-safe (getpwuid).
#ifndef TUQ_PORT_HOLDER_H
#define TUQ_PORT_HOLDER_H

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tuqport {

// The kernel's TCP states that name a holder apart from a connection: one
// that listens, and one only bound (reported as closed).
inline constexpr unsigned kStateListen = 10;
inline constexpr unsigned kStateBound = 7;

// One socket on the port: its owner, its inode (0 for a connection no
// process holds any more, such as one waiting out its time), its TCP
// state as the kernel numbers them, and its local address: the family
// (AF_INET or AF_INET6), the address in network order (IPv4 in the first
// four bytes), and for IPv6 whether it takes IPv6 alone (1), IPv4 too (0),
// or the kernel does not say (-1: a connection waiting out its time).
struct Socket {
    uid_t uid = 0;
    unsigned long inode = 0;
    unsigned state = 0;
    int family = AF_INET;
    unsigned char addr[16] = {};
    int v6only = -1;
};

// The sockets on local port `port`, in any state, among the netlink
// messages of one reply of a socket-diagnostics dump (`len` bytes at
// `reply`), appended to `out`.  Pure: messages of other kinds and sockets
// on other ports are passed over.  Returns 1
// when the reply ends the dump, -1 when it is an error or does not parse,
// 0 when more replies follow.
int parse_diag_reply(const void *reply, std::size_t len, int port, std::vector<Socket> &out);

struct Holder {
    uid_t uid = 0;
    std::string user;       // the name of uid, else its number
    pid_t pid = 0;          // 0: open in no process found (in flight, or outside the pid namespace)
    std::string command;    // the process's command name (its own choice)
    unsigned state = kStateListen;  // the socket's TCP state
    bool owned = true;      // false: a connection no process holds any more
    bool searched = true;   // false, with pid 0: the search of the processes was cut short
};

// At most this many sockets of each family are read of a port: another
// user may keep a hundred thousand connections there, renewed all along,
// and no look at the port costs more for that.
inline constexpr std::size_t kMostRead = 1000;

// The sockets on TCP port `port` of this network namespace, in any state:
// IPv4 and IPv6, or IPv6 alone when `ipv6_alone`.  At most kMostRead of
// each family, those the kernel reports first (the listening ones, then
// the only bound ones, then the connections); `cut` is set when the port
// had more.  Empty when nothing holds it, or when the kernel cannot be
// asked.
std::vector<Socket> sockets(int port, bool &cut, bool ipv6_alone = false);

// Those of `list` whose address keeps a bind of the port's wildcard out:
// of the IPv4 wildcard (`v6` false) every IPv4 socket and every IPv6 one
// that takes IPv4 too (an address mapped from IPv4, or any other one but
// of a socket known to take IPv6 alone); of the IPv6 wildcard with
// IPV6_V6ONLY (`v6` true) every IPv6 socket whose address is not mapped
// from IPv4.  The sockets' options, which may let the bind beside them,
// are not known here: so these are the sockets that can hold the port
// against that bind.
std::vector<Socket> conflicting(const std::vector<Socket> &list, bool v6);

// What tells apart who holds a port, for noticing that it changed: the
// distinct owner and state of the sockets of `list`, and the inode of each
// that listens or is only bound, so that it stays the same while
// connections come and go or wait out their time.
std::string signature(const std::vector<Socket> &list);

// The holders of `found`: one entry per process that holds one of those
// sockets (a socket no visible process holds: one entry with pid 0).
std::vector<Holder> holders(const std::vector<Socket> &found);

// At most this many holders are described one by one.
inline constexpr std::size_t kMostDescribed = 4;

// "user NAME (uid N), process PID (COMMAND)" for each holder, ", bound
// without listening" after one only bound, ", a connection in state STATE"
// after a connection; "user NAME (uid N), open in no process LOOKER can
// see (in flight or outside this node)" for a socket no process visible
// to the caller (`looker`) holds; "a connection in state STATE held by no process" for one no
// process holds (one waiting out its time); joined by "; ", those that a
// process holds first.  Past kMostDescribed holders "; and N more" closes
// the text, with "(M of them connections in state TIME_WAIT held by no
// process)" when some are.  "no process of this node was found" for an
// empty list.  When `cut` (the port had more sockets than were read),
// "; more sockets were on the port than LOOKER read" closes the text.  The
// user and command names are the process's own choice:
// their control characters are escaped as in every log line (liblogtext:
// "\n", "\t", "\xHH"; other UTF-8 letters stay), so that the text can be
// logged as it is.
std::string describe(const std::vector<Holder> &list, const char *looker = "the controller", bool cut = false);

// What a failed bind of the port says of its holders after its error:
// "it is taken by " and describe(list, looker), or, for an empty list,
// "no holder of it was found (a socket only bound, which a kernel before
// Linux 6.8 does not report, or one gone since)"; with the same close as
// describe's when `cut`.
std::string taken_by(const std::vector<Holder> &list, const char *looker = "the controller", bool cut = false);

}  // namespace tuqport

#endif
