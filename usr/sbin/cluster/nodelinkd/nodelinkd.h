// The daemon process: its limits, the node table, process state, locks,
// timers and the configuration it keeps.  Every unit of the daemon includes
// this header; the units' own calls are in nodelinkd_util.h (process
// utilities), nodelinkd_node.h (node records and threads) and
// nodelinkd_ring.h (slots, the resend ring and relaying).
//
// Lock order: nodedata_lock, then refresh_mutex, then any node's own
// mutexes; vyrlock_mutex may be taken inside them and nothing but the log
// lock is taken while it is held; the log lock is always innermost.  The
// key re-read, security-mode and message-security locks and the count of
// connections before their login stand alone.
#ifndef NODELINKD_H
#define NODELINKD_H

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "logging.h"
#include "cl_nodecfg.h"
#include "nodelinkd_common.h"
#include "nodelinkd_msg.h"
#include "orvex_classes.h"

// ---- Limits ---------------------------------------------------------------
constexpr int NLK_MAX_NODES = 24;         // node table entries
constexpr int NLK_NODENAME_SIZE = 33;     // node names, NUL included
constexpr int NLK_ADDR_SIZE = 32;         // dotted addresses, NUL included
constexpr int NLK_RING_SIZE = 131072;     // resend ring of one node
constexpr int NLK_MAX_SLOTS = 256;        // slot table of one node
constexpr int NLK_MAX_TIMERS = CL_MAX_TIMERS;
constexpr int NLK_TIMER_TEXT = 201;       // command and argument texts
constexpr int NLK_DEFAULT_PORT = 6191;
constexpr int NLK_PING_LIMIT_MIN = 5;
constexpr int NLK_PING_LIMIT_MAX = 60;
constexpr int NLK_LISTEN_BACKLOG = 8;
constexpr int NLK_SEND_BUFFER = 65536;
constexpr int NLK_LOCAL_TIMEOUT = 3;      // seconds for each local record
constexpr int NLK_REFRESH_WAIT = 3;       // seconds for each node acknowledgement
constexpr int NLK_THREAD_STACK = 196608;
constexpr const char *NLK_LOCALNODE = "**LOCALNODE**";
constexpr const char *NLK_SUBSYS_NAME = "nodelinkdKW";
// Buffers of a connection to a peer, as the kernel keeps them (it doubles
// what it is asked for).  The receive buffer is fixed, on the listening
// socket too, so that an accepted connection never offers a larger window:
// what the peer's kernel has taken but its node thread not yet read is lost
// with the connection and must still be in this side's ring.
constexpr int NLK_CONN_RECV_BUFFER = 49152;

// ---- Node table -------------------------------------------------------------
enum label_types { BOOT = 0, STANDBY = 1, PERSISTENT = 2, SERVICE = 3, SHARED = 4, SERVICE_NB = 5 };

struct ip_label {
    char label[NLK_NODENAME_SIZE];
    char net[NLK_NODENAME_SIZE];
    struct in_addr addr;
    int type;   // label_types
    int inuse;  // used by the address search of a login
};

struct label_struct {
    ip_label *labels;
    int nr;
};

struct list_struct {
    int local;              // descriptor on this node; 0 for a free slot
    int remote;             // the peer's slot of the same conversation
    int state;              // socket_states
    unsigned connect_type;  // type word of the CONNECT this side sent for it; 0 none
    uint32_t connect_nr;    // and that CONNECT's number
};

enum socket_states {
    UP = 1,
    PENDING_CONNECT = 3,
    WAITING = 4,
    CLOSING = 5,
    UPALL = 6,
    DOWN = 7,
    PENDING_WRITE = 8,
};

// Flags of a node record.
constexpr int NLK_NODE_UNCONFIGURED = 0x1;
constexpr int NLK_NODE_CLOSE_IDLE = 0x2;
constexpr int NLK_NODE_NO_HISTORY = 0x80;

struct relay_state;
class key;

struct nodedata {
    char nodename[NLK_NODENAME_SIZE];    // the peer, or NLK_LOCALNODE
    char l_nodename[NLK_NODENAME_SIZE];  // this node's name as the peer knows it
    char srcaddr[NLK_ADDR_SIZE];
    char dstaddr[NLK_ADDR_SIZE];
    char *rcvbuf;                        // resend ring, NLK_RING_SIZE bytes
    int tail;
    int head;
    int last;
    int waiting;
    int sock;                            // the connection, -1 when none
    uint32_t nr_send;
    uint32_t nr_receive;
    int timeout;
    int ping;
    int pin;                             // node pipe, read end (non-blocking)
    int pout;                            // node pipe, write end
    list_struct *list;                   // slot table, kept by the node thread
    int nr_list;
    int state;
    int orig;
    int bad_comm;
    int last_connect;
    int nr_connect;
    int secmode;
    int index;
    int inuse;
    int flags;
    uint32_t last_pack;
    pthread_t thread;
    pthread_mutex_t write_mutex;
    pthread_mutex_t inuse_mutex;
    label_struct node_labels;
    label_struct service_labels;
    label_struct communication_paths;
    struct in_addr last_service;
    relay_state *relay;                  // output that found no room (node thread)
    int grace;                           // pings an out-of-sequence message still waits; 0 none
    int parked;                          // a peer's login dropped in a login conflict, -1 none
    int parked_ticks;                    // pings the parked login has been held
    int login_fresh;                     // our last login said "no history"
    uint32_t login_nr;                   // nr_send when our last login was done
    uint32_t wire_nr;                    // messages numbered below it went to a connection
    key *conn_key;                       // the connection's signing key; empty: the cluster key
    int refusal;                         // why the last connect_to_node failed: a refusing
                                         // answer type of the local socket, 0 when unknown
};

extern nodedata **nodes;        // NLK_MAX_NODES entries once allocated
extern int nr_nodes;            // one past the highest entry in use
extern nodedata *localnodedata;
extern pthread_mutex_t nodedata_lock;
extern pthread_mutex_t refresh_mutex;
extern pthread_cond_t refresh_cond;
extern pthread_mutex_t vyrlock_mutex;

// ---- Service table ----------------------------------------------------------
struct service_struct {
    int type;
    int (*init)(void);
    const char *exec;   // program run in the child, or null
    const char *args;   // its single argument, or null
    int (*func)(void);  // function run in the child, or null
};
// Far-node services in lookup order, ended by a row of type 0.  Handlers
// that do not exist yet have neither a program nor a function: the child
// then ends with status 1, as for a service without a row.
extern const service_struct appl_service[];
const service_struct *find_appl_service(int type);

// ---- Process state ----------------------------------------------------------
extern volatile sig_atomic_t finish_process;
extern volatile sig_atomic_t hangup;
extern volatile sig_atomic_t caught_signal;  // recorded by sigctrl, logged by the loop
extern int disabled;
extern int key_refresh_needed;
extern int ping_limit;
extern int nodelinkd_port;
extern int sigchld_fd;  // SIGCHLD as a descriptor the main loop watches, or -1
extern int child;

// Blocks SIGCHLD in the calling thread (threads started later inherit
// that) and makes sigchld_fd readable while an ended child waits to be
// reaped; the descriptor, or -1 (the main loop then reaps at its tick).
int open_sigchld_fd(void);
// Reaps every ended child without waiting and empties sigchld_fd.
void reap_children(void);
// The main loop's wait: the first ready descriptor of the local, TCP and
// controller sockets and sigchld_fd (negative ones left out); -1 after one
// second or an interruption, -2 on a fatal error (logged).
int Select(int local_sock, int tcp_sock, int ctrl_sock);

// ---- Slots and messages of a node ------------------------------------------
constexpr int NLK_FIRST_SLOT = 2;          // slots 0 (pipe) and 1 (connection) are fixed
constexpr int NLK_MAX_LOCAL_SLOTS = NLK_MAX_SLOTS - NLK_FIRST_SLOT;  // 254
constexpr int NLK_IDLE_TICKS = 30;         // FIN after more idle one-second ticks
constexpr int NLK_GRACE_PINGS = 5;         // pings that an out-of-sequence message may wait
constexpr int NLK_MAX_BAD_COMMANDS = 5;
constexpr int NLK_NET_TIMEOUT = 5;         // seconds for each read of a login or message
// The login's timers: the address search sends NLK_PROBE_ROUNDS rounds of
// probes, waiting NLK_PROBE_FIRST_WAIT_US after the first and
// NLK_PROBE_LATER_WAIT_US after each later one; a TCP connect in progress
// may take NLK_CONNECT_WAIT seconds; a login is tried NLK_CONNECT_ATTEMPTS
// times.
constexpr int NLK_PROBE_ROUNDS = 4;
constexpr int NLK_PROBE_FIRST_WAIT_US = 200000;
constexpr int NLK_PROBE_LATER_WAIT_US = 999999;
constexpr int NLK_CONNECT_WAIT = 3;
constexpr int NLK_CONNECT_ATTEMPTS = 2;
// The whole login on a connection this node opened (from the LOGIN sent to
// the final answer read) is over within NLK_CONNECT_LOGIN_DEADLINE seconds,
// however the far side feeds its answers; a far side that sends nothing for
// NLK_NET_TIMEOUT ends it sooner.  The address search logs in on every
// service label whose answer names the node at once, and passes over each
// label whose login fails in any way (the host answering there has shown no
// key, only an unsigned address list).  The logins on service labels of one
// connect, in all its searches, share one such deadline, from the first of
// them on, and none starts after it: a host that answers the search and
// then holds, feeds or refuses the login keeps the node no longer than this
// once in all, however many labels it holds and however it spreads their
// answers over the connect's searches.
constexpr int NLK_CONNECT_LOGIN_DEADLINE = 2 * NLK_NET_TIMEOUT;
constexpr int NLK_WRITE_TIMEOUT = 1;       // seconds a numbered message may wait for room
constexpr int NLK_RAW_TIMEOUT = 3;         // raw data written to a local descriptor

// True for a slot number that may name a local conversation (2..255).
inline bool valid_conversation_slot(uint32_t slot) {
    return slot >= static_cast<uint32_t>(NLK_FIRST_SLOT) && slot < static_cast<uint32_t>(NLK_MAX_SLOTS);
}

// ---- Login ----------------------------------------------------------------
// `relogin`: the node's connection was lost (conversations may wait in
// the ring): a search that finds no address is made once more, as the
// connect's second attempt, before the connect fails.
int connect_to_node(nodedata *node, bool relogin = false);
// `passed`, when given: addresses (service labels or the node's fixed
// addresses) whose connect or login failed in this connect; the search
// neither probes nor connects to them.
int get_pingable_IP_address(nodedata *node, ip_label **chosen, const std::vector<in_addr_t> *passed = nullptr);
int bind_to_priv_port(int sock, ip_label *remote);
int send_icmp(int sock, struct in_addr *to, void *packet);
unsigned short icmp_checksum(unsigned short *buf, int len);
// What one address search's echo requests carry: its random id, and the
// `seqs` sequence numbers from `first_seq` on (modulo 2^16) sent so far.
struct EchoProbes {
    int id = 0, first_seq = 0, seqs = 0;
};
// An ICMP packet carrying another id than the search's.
constexpr int kIcmpForeignId = 2;
// 1: an echo reply to `sent`; kIcmpForeignId; 0: anything else; -1: error.
int receive_check_icmp_packet(int sock, struct sockaddr_in *from, const EchoProbes &sent);
int read_label_list(label_struct *node_labels, int sock, ip_label *service);
// This node's configured addresses, comma-separated, at most `max` chars.
int build_hwsetting_info(char *buf, int max);
int get_lr_nodenames(const char *payload, char *local, char *remote);
// Caller holds the node-table lock.
int find_in_nodelist(const char *name, const char *lname);
void *thread_func_net(void *arg);
// The key of a connection that the accepting side hands to the node thread
// with the socket, and the count its final answer gave the peer (the
// record's nr_receive then; 0 with "no history"): kept by descriptor until
// the node thread takes them.
void stash_connection_key(int sock, key *k, uint32_t told_nr);
// Moves the key kept for `sock` into `to` (emptied when there is none) and,
// when `told_nr` is not null, the count kept with it (0 when none).
void take_connection_key(int sock, key *to, uint32_t *told_nr = nullptr);
// Signs every message stored in the ring anew with `to` (the key of a new
// connection) in place of the node's current key, before they are resent
// over the new connection.  0, or -1 when one of them cannot be.
int resign_ring(nodedata *node, key *to);
// A LABEL_LIST payload as peer-list lines: every token an address or a
// host name.  False (nothing written) when any token is neither.
bool label_list_lines(const char *list, std::size_t len, std::string &lines);

// ---- Connections before their login -----------------------------------------
// What hosts that have not logged in may hold of the daemon.  Each accepted
// TCP connection has a thread of its own until its login has passed; the
// whole login must be over within NLK_LOGIN_DEADLINE seconds, however slowly
// the host feeds it (each read alone may take NLK_NET_TIMEOUT).
//
// A connection from a privileged source port at an address that is a node's
// own (node_of_address: an interface the definition gives the node, service
// labels bound to it among them, or one of its communication paths) takes
// a room of that node: at most NLK_MAX_PENDING_LOGINS_PER_NODE for each
// node of the definition, whatever the number of its addresses, and never
// kept out by other hosts (its bound service labels have a room apart, see
// below).  Every other connection (an unprivileged port
// anywhere, any port at an address that is no node's own, free service
// labels among them) counts with the hosts outside: at most NLK_MAX_PENDING_LOGINS of those at once,
// NLK_MAX_PENDING_LOGINS_PER_ADDR from one source address whatever its
// ports.  A connection beyond a cap is closed at once, before any thread.
// A local user of a member, who connects from the member's address but not
// from a privileged port, so holds no more than a host outside and never
// the member's room.  Only root on a host gets a privileged port there.
//
// A node's room holds its logins (one at a time for each of its node
// records) and its address searches: each search keeps at most
// NLK_SEARCH_CONNECTIONS_AT_ONCE connections to service labels open at once
// (its logins on them among them), and a node searches for each of the
// other nodes of the cluster at most once at a time, whichever service
// labels the two definitions hold.  Connections from the service labels
// bound to a node (privileged ports) have a room of the same size apart:
// such a label moves, and another host may hold it while the node does not,
// so they never take the room of the node's fixed addresses.
constexpr int NLK_LOGIN_DEADLINE = 20;
constexpr int NLK_MAX_PENDING_LOGINS = 128;
constexpr int NLK_MAX_PENDING_LOGINS_PER_ADDR = 32;
// The most that an address search may hold in its table.
constexpr int NLK_MAX_SEARCH_CONNECTIONS = 1024;
// The connections to service labels that one address search keeps open at
// once, its logins on them among them; the labels that answer beyond them
// wait for a place.  A connection that has not got what it waits for
// within NLK_SEARCH_PROBE_DEADLINE_US (one of the search's later waits)
// gives its place to the next waiting label: a host that accepts and
// answers nothing, or drops the connection, holds a place no longer than
// that while others wait, and the search reads each answer as it comes,
// never waiting on one host alone.  The labels bound to the node are
// probed first and wait before the free ones.  The search does not end
// with its rounds while labels that answered them wait or hold a place:
// each gets its place in turn, a connection that has not reached its login
// then giving its place up at that deadline even when nothing waits.
constexpr int NLK_SEARCH_CONNECTIONS_AT_ONCE = 40;
constexpr long NLK_SEARCH_PROBE_DEADLINE_US = NLK_PROBE_LATER_WAIT_US;
// Once the key has completed one of a search's logins, the others whose
// signed echo went out may complete within this: the far daemon keeps the
// last login of a node that reaches it, and so does this side.
constexpr long NLK_SEARCH_LOGIN_SETTLE_US = 200000;
constexpr int NLK_MAX_PENDING_LOGINS_PER_NODE =
    NLK_MAX_PENDING_LOGINS_PER_ADDR + (CL_MAX_NODES - 1) * NLK_SEARCH_CONNECTIONS_AT_ONCE;
// The lines about such connections that the daemon refused or closed: the
// first of a burst at once, the later ones counted into at most one line of
// each kind every NLK_REFUSAL_LOG_INTERVAL seconds.  The same holds for the
// refusal lines of a login whose peer has not shown the key (logging.h).
constexpr int NLK_REFUSAL_LOG_INTERVAL = LOG_REFUSAL_INTERVAL;

// Counts an accepted connection among those waiting for their login; false
// (logged) when a cap leaves no room: the caller then closes it.  `from` is
// the connection's source.
bool pending_login_admit(int sock, const struct sockaddr_in &from);
// The connection's login has passed or failed: it no longer counts and the
// deadline no longer closes it.  Called before the socket is closed or
// handed on; nothing for a socket that does not count.
void pending_login_release(int sock);
// The source of a counted connection as accept gave it (a host that resets
// its connection at once has no peer address afterwards); false when the
// connection is not counted.
bool pending_login_source(int sock, struct sockaddr_in *from);
// A counted connection that got no thread (`err` from create_thread):
// released and logged; the caller closes it.
void pending_login_no_thread(int sock, int err);
// Shuts down every counted connection whose login has run past the deadline
// (its thread then fails its read and closes it) and writes the lines of
// refusals that are due.  The main loop calls it on every pass.
void pending_login_sweep(void);

// ---- Configuration ----------------------------------------------------------
extern char thisnode[NLK_NODENAME_SIZE];
extern ORVEXadapter *adaptervyr;
extern int nr_adapter;
extern ORVEXnetwork *networkvyr;
extern int nr_network;
extern ORVEXnode *nodevyr_CommunicationPath;
extern int nr_nodes_CommunicationPath;
extern ORVEXdiscovernode *discovernodevyr;
extern int nr_vyrdiscovernodes;
extern ORVEXnode *nodevyr;
extern int nr_vyrnodes;
// Nodes of the definition that the last read of the configuration took
// (kept after the read's lists are freed); under the node-table lock.
extern int defined_nodes;
extern ORVEXcluster *clustervyr;
extern int updated_nodes;

int read_config(void);
char *set_vyr_path(const char *directory);
int init_labels(nodedata *node);
int find_node_in_cur_config(const char *name, const char *local_name);
int find_node_in_vyr_config(const nodedata *node);
// Directory of the ORVEXlogs entry `file`: the log lookup of the daemon.
int nodelinkd_log_dir(const char *file, char *dir, std::size_t dirlen);
// Where the remote class cache gets ready for a configuration read.  Does
// nothing until the class cache exists.
void cache_init_hook(void);
// Hands the peer check its view of the configured addresses.
void install_sec_config_source(void);

// ---- Timer services ---------------------------------------------------------
struct timersvc {
    char name[NLK_NODENAME_SIZE];
    int next_run;
    int done;
    int period;
    int start_timeofday;  // -2 none
    int stop_timeofday;   // -2 none
    int (*function)(void);
    char command[NLK_TIMER_TEXT];
    char args[NLK_TIMER_TEXT];
};
extern timersvc *timersvcs[NLK_MAX_TIMERS];
extern int uptime;

constexpr int NLK_TOD_NONE = -2;
constexpr int NLK_TOD_INVALID = -1;

int validate_tod(const char *text);
int add_timer_to_queue(const ORVEXtimersvc *record);
int remove_timer_from_queue(const ORVEXtimersvc *record);
void process_timers(const ORVEXtimersvc *list, int count);
void clear_timers(void);
void *timer_thread(void *);

// Seams of the timer code: the clock (seconds since the epoch) and what
// running a timer means (fork and exec of its command).  Null restores the
// default.
using timer_clock_fn = time_t (*)(void);
using timer_run_fn = void (*)(const timersvc *t);
void set_timer_clock(timer_clock_fn fn);
void set_timer_runner(timer_run_fn fn);
// One tick's work on the timer table at the clock's current time; the
// caller holds the node-table lock.  Copies of the timers due now go to
// `due` (room for NLK_MAX_TIMERS); the count is returned.  They are run
// with run_timers after the lock is released, so no fork happens under it.
int timer_tick(timersvc *due);
void run_timers(const timersvc *due, int count);

// ---- The process ------------------------------------------------------------
// Option parsing of the daemon's command line ("dkt:").
void parse_options(int argc, char **argv);
int control_daemon(int type);
int nodelinkd_main(int argc, char **argv);
void restart_testtool(void);

#endif
