// The daemon process: node table, process state, locks, timers and the
// configuration it keeps.  Every unit of the daemon includes this header.
//
// Lock order: nodedata_lock, then refresh_mutex, then any node's own
// mutexes; vyrlock_mutex may be taken inside them and nothing but the log
// lock is taken while it is held; the log lock is always innermost.  The
// key re-read, security-mode and message-security locks stand alone.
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

// ---- Process utilities ------------------------------------------------------
// Zero-filled block, or null (logged) for size 0 and when memory is short.
void *Malloc(int size);
// The reallocated block; null for a null `ptr`, for size 0 (the block is
// then freed) and when memory is short (the block is then left as it was).
void *Realloc(void *ptr, int size);
void Free(void *ptr);
int Setsockopt(int fd, int level, int name, int value);
void set_sbuffer_size(int fd, int size);
// Buffers of a connection to a peer, as the kernel keeps them (it doubles
// what it is asked for).  The receive buffer is fixed, on the listening
// socket too, so that an accepted connection never offers a larger window:
// what the peer's kernel has taken but its node thread not yet read is lost
// with the connection and must still be in this side's ring.
constexpr int NLK_CONN_RECV_BUFFER = 49152;
void size_connection_buffers(int fd);
void nonblocking(int fd);
void connect_info(int sock, char *peer_text, char *local_text, int *peer_port, int *local_port);
void block_signals(sigset_t *old);
void unblock_signals(sigset_t *old);
void set_signals(const sigset_t *mask);
void define_signal(int sig, void (*handler)(int), int flags);
void lock_nodedata(const char *tag);
void unlock_nodedata(const char *tag);
void Lock_refresh(const char *tag);
void Unlock_refresh(const char *tag);
void currenttime(struct timeval *tv);
unsigned timediff(const struct timeval *since);
int ping_p(nodedata *node);
// Every thread of the daemon is made here: asynchronous signals blocked,
// a stack of NLK_THREAD_STACK bytes.  0 or the error number.
int create_thread(pthread_t *tid, void *(*start)(void *), void *arg);

// ---- Node records -----------------------------------------------------------
// Caller holds the node-table lock.  Index, or -1 when the table is full or
// the record cannot be made.
int init_nodedata(const char *nodename, const char *l_nodename);
int find_nodedata_index(void);
void remove_from_nodedata(nodedata *node);
void free_node(nodedata *node);
void atomic_inuse_inc(nodedata *node);
void atomic_inuse_dec(nodedata *node);
int check_atomic_inuse(nodedata *node);
// A node thread reports that it started or handled RECONFIG.
void node_acknowledge(const char *tag);

// ---- Node threads, slots and the resend ring ----------------------------------
// Everything below runs in the node's own thread (the record's slot table,
// ring, counters and state belong to it), except ping (timer thread; it only
// tries the write mutex) and the login's accepting side (its own thread,
// until the socket is handed over through the pipe).
constexpr int NLK_FIRST_SLOT = 2;          // slots 0 (pipe) and 1 (connection) are fixed
constexpr int NLK_MAX_LOCAL_SLOTS = NLK_MAX_SLOTS - NLK_FIRST_SLOT;  // 254
constexpr int NLK_IDLE_TICKS = 30;         // FIN after more idle one-second ticks
constexpr int NLK_GRACE_PINGS = 5;         // pings that an out-of-sequence message may wait
constexpr int NLK_MAX_BAD_COMMANDS = 5;
constexpr int NLK_NET_TIMEOUT = 5;         // seconds for each read of a login or message
constexpr int NLK_WRITE_TIMEOUT = 1;       // seconds a numbered message may wait for room
constexpr int NLK_RAW_TIMEOUT = 3;         // raw data written to a local descriptor

// True for a slot number that may name a local conversation (2..255).
inline bool valid_conversation_slot(uint32_t slot) {
    return slot >= static_cast<uint32_t>(NLK_FIRST_SLOT) && slot < static_cast<uint32_t>(NLK_MAX_SLOTS);
}

// How a node's connection is written: Write on `sock` under the write
// mutex.  Tests replace it (null restores the default).
using node_writer_fn = int (*)(nodedata *node, void *buf, int len, int timeout);
void set_node_writer(node_writer_fn fn);
int _Write(nodedata *node, void *buf, int len, int timeout);

void change_node_state(nodedata *node, int state);
void change_state(nodedata *node, int slot, int next);
void change_state_all(nodedata *node, int next);
// Slot of `fd`: remote -2 the pipe (0), -1 the connection (1), else the
// lowest free conversation slot; -1 when all 254 are in use.
int add_to_list(nodedata *node, int fd, int remote);
void remove_from_list(nodedata *node, int slot);
void flush_list(nodedata *node);
// flush_list, but the slots whose CONNECT (numbered from `since` on) no
// daemon of the peer can have read are kept and asked for again.
void flush_keeping_requests(nodedata *node, uint32_t since);
// Stores a numbered message (header already in network byte order) and
// sends it when the node is UP.  0, or -1 when the connection was lost.
int write_net(nodedata *node, server *msg, int len);
// Several numbered messages (each whole, header in network byte order,
// numbered in turn from nr_send) stored and sent as write_net does, in one
// write while nothing is queued.  1 to NLK_MAX_BATCH of them.  0, or -1
// when the connection was lost (or the count is out of range).
constexpr int NLK_MAX_BATCH = 8;
int write_net_batch(nodedata *node, const struct iovec *msgs, int count);
int copy_to_rec_buf(nodedata *node, server *msg, int len);
// Resends every stored message from number `from` on.  0 done (also when
// nothing is stored or the number is gone: "Resend data error", slots
// closed, numbering restarts), else the failed write's negative result.
int resend_data_up(nodedata *node, int from);
void recover(nodedata *node);
void close_sock(nodedata *node, int slot);
int Sel(nodedata *node);
int spawn_client(nodedata *node, int service);
void close_and_dup_fds(int fd);
void *thread_func_node(void *arg);
void ping(nodedata *node);
bool terminate_node_thread(nodedata *node);
// Slot table of a record; made by the node thread (and by unit tests).
list_struct *alloc_slot_table(void);

// ---- Relaying without blocking ---------------------------------------------------
// The node thread never waits for a descriptor to take bytes: what a write
// finds no room for is queued behind that descriptor and sent when it
// becomes writable.  While the connection's queue is above NLK_RELAY_HIGH no
// local slot is read; while a slot's queue is above it the connection is
// not read, so a slow reader slows its source down through TCP instead of
// blocking the thread (two nodes relaying both ways at full speed would
// otherwise wait on each other).  A slot whose queue takes nothing for
// NLK_RAW_TIMEOUT seconds is closed.
//
// The connection counts as full while the bytes that the peer's kernel has
// not acknowledged (the queue and what this side's kernel still holds,
// relay_unacked) are above NLK_RELAY_NET_HIGH: the kernel's own send
// buffer may take far more than it was asked to.  Everything the peer may
// still ask for after losing the connection (those bytes, one more message
// read from a slot, what its kernel had taken but not handed on, and the
// short answers sent meanwhile) then stays within the ring.
constexpr std::size_t NLK_RELAY_HIGH = 65536;
constexpr std::size_t NLK_RELAY_SLOT_MAX = 1 << 20;  // a slot's queue; beyond it the slot is closed
// The unacknowledged bytes and the peer's receive buffer share the ring
// about equally: with a receive window smaller than what the sender may
// have unacknowledged, the sender's kernel waits for window and sends from
// within the receiving thread's reads (on one machine the whole path runs
// there), which costs the receiver more than its own work.
constexpr std::size_t NLK_RELAY_NET_HIGH = 49152;
constexpr std::size_t NLK_RING_ANSWER_ROOM = 16384;
static_assert(NLK_RELAY_NET_HIGH + NLK_MAX_MESSAGE + NLK_CONN_RECV_BUFFER + NLK_RING_ANSWER_ROOM <= NLK_RING_SIZE);
// What a slot still has to do once its queue is empty.
constexpr int NLK_AFTER_LOCAL_EOF = 0x1;    // its descriptor ended: close the slot
constexpr int NLK_AFTER_PEER_CLOSE = 0x2;   // the peer's CLOSE: answer and free the slot
struct relay_queue {
    std::string bytes;
    std::size_t off = 0;   // bytes[0, off) have gone
    int since = 0;         // uptime of the last progress
    int after = 0;         // NLK_AFTER_* (slots only)
    std::size_t queued() const { return bytes.size() - off; }
};
struct relay_state {
    unsigned serial = 0;               // changes whenever the connection is set or closed
    bool hold_slots = false;           // relay_to_slot only queues (the caller flushes)
    relay_queue net;                   // the connection (under write_mutex)
    relay_queue slot[NLK_MAX_SLOTS];   // local descriptors
};
relay_state *relay_alloc(void);
void relay_free(relay_state *r);
// Payload of a DATA message for a slot's local descriptor; 0, or -1 when
// the descriptor failed.  While `hold_slots` is set it is only queued: the
// caller writes several messages' bytes at once with relay_flush.
int relay_to_slot(nodedata *node, int slot, const void *buf, int len);
// Sends what is queued for a slot (1: the connection).  0 progress or
// nothing to do, -1 the descriptor failed (its queue is then dropped).
int relay_flush(nodedata *node, int slot);
// Bytes queued for a slot (1: the connection); 0 without a relay.
std::size_t relay_queued(nodedata *node, int slot);
// Bytes written to the connection that the peer's kernel has not
// acknowledged: the connection's queue and the kernel's send queue.
std::size_t relay_unacked(nodedata *node);

// ---- Login ----------------------------------------------------------------
int connect_to_node(nodedata *node);
int get_pingable_IP_address(nodedata *node, ip_label **chosen);
int bind_to_priv_port(int sock, ip_label *remote);
int send_icmp(int sock, struct in_addr *to, void *packet);
unsigned short icmp_checksum(unsigned short *buf, int len);
int receive_check_icmp_packet(int sock, struct sockaddr_in *from);
int read_label_list(label_struct *node_labels, int sock, ip_label *service);
// This node's configured addresses, comma-separated, at most `max` chars.
int build_hwsetting_info(char *buf, int max);
int get_lr_nodenames(const char *payload, char *local, char *remote);
// Caller holds the node-table lock.
int find_in_nodelist(const char *name, const char *lname);
void *thread_func_net(void *arg);
// The key of a connection that the accepting side hands to the node thread
// with the socket: kept by descriptor until the node thread takes it.
void stash_connection_key(int sock, key *k);
// Moves the key kept for `sock` into `to` (emptied when there is none).
void take_connection_key(int sock, key *to);
// Signs every message stored in the ring anew with `to` (the key of a new
// connection) in place of the node's current key, before they are resent
// over the new connection.  0, or -1 when one of them cannot be.
int resign_ring(nodedata *node, key *to);
// A LABEL_LIST payload as peer-list lines: every token an address or a
// host name.  False (nothing written) when any token is neither.
bool label_list_lines(const char *list, std::size_t len, std::string &lines);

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
