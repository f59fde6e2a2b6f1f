// Process utilities of the daemon: memory, socket options, signal masks,
// the node-table and refresh locks, time, thread creation.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "logging.h"
#include "nodelinkd.h"
#include "nodelinkd_util.h"
#include "nodelinkd_frame.h"

namespace {
constexpr int kMain = NODELINKD_LOG;
constexpr int kDiag = NODELINKDDIAG_LOG;
}  // namespace

// A default mutex, not recursive: a thread that already holds it must not call lock_nodedata
// again.
pthread_mutex_t nodedata_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t refresh_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t refresh_cond = PTHREAD_COND_INITIALIZER;
pthread_mutex_t vyrlock_mutex = PTHREAD_MUTEX_INITIALIZER;

// Memory comes back zeroed. A size of 0 or less gives null, just as a failed allocation does, so
// callers test one value.
void *Malloc(int size) {
    if (size <= 0) {
        log_printf(kDiag, "WARNING: Memory allocation 0 bytes\n");
        return nullptr;
    }
    void *p = std::calloc(1, static_cast<std::size_t>(size));
    if (p == nullptr) {
        log_printf(kDiag, "%s: Memory allocation error, size = %d\n", "ERROR", size);
        return nullptr;
    }
    log_printf(kDiag, "Memory allocation, ptr=%p, size=%d\n", p, size);
    return p;
}

// Differs from realloc on null: it returns null and allocates nothing. A size of 0 or less frees
// the block. When growing fails the old block stays valid and still belongs to the caller. Added
// bytes are not zeroed.
void *Realloc(void *ptr, int size) {
    log_printf(kDiag, "Realloc memory = %p, size = %d\n", ptr, size);
    if (ptr == nullptr) return nullptr;
    if (size <= 0) {
        log_printf(kDiag, "Freeing memory = %p\n", ptr);
        std::free(ptr);
        return nullptr;
    }
    void *p = std::realloc(ptr, static_cast<std::size_t>(size));
    if (p == nullptr)
        log_printf(kMain, "%s: Memory reallocation error, ptr = %p, size = %d\n", "ERROR", ptr,
                   size);
    return p;
}

void Free(void *ptr) {
    log_printf(kDiag, "Freeing memory, addr = %p\n", ptr);
    if (ptr != nullptr) std::free(ptr);
}

// Serves options whose value is an int. A failure is logged and also returned, so callers may
// ignore it.
int Setsockopt(int fd, int level, int name, int value) {
    int rc = setsockopt(fd, level, name, &value, sizeof value);
    if (rc != 0) log_printf(kDiag, "%s: setsockopt, error=%d\n", "ERROR", errno);
    return rc;
}

void set_sbuffer_size(int fd, int size) { Setsockopt(fd, SOL_SOCKET, SO_SNDBUF, size); }

void size_connection_buffers(int fd) {
    // Linux doubles both sizes for its own bookkeeping: ask for half.
    Setsockopt(fd, SOL_SOCKET, SO_SNDBUF, NLK_SEND_BUFFER / 2);
    Setsockopt(fd, SOL_SOCKET, SO_RCVBUF, NLK_CONN_RECV_BUFFER / 2);
}

void nonblocking(int fd) {
    // The present flags are read first so that setting O_NONBLOCK does not clear the others.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        log_perror(kDiag, "fcntl", __FILE__, __LINE__);
}

// IPv4 only. Any output may be null; text buffers must hold NLK_ADDR_SIZE bytes. Texts are emptied
// first, so an address that could not be read is left as an empty string. A failed peer lookup
// also skips the local side.
void connect_info(int sock, char *peer_text, char *local_text, int *peer_port, int *local_port) {
    if (peer_text != nullptr) peer_text[0] = '\0';
    if (local_text != nullptr) local_text[0] = '\0';
    if (peer_port != nullptr && local_port != nullptr) *peer_port = *local_port = 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (peer_text != nullptr || peer_port != nullptr) {
        if (getpeername(sock, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            log_perror(kDiag, "getpeername", __FILE__, __LINE__);
            return;
        }
        if (peer_text != nullptr) inet_ntop(AF_INET, &a.sin_addr, peer_text, NLK_ADDR_SIZE);
        if (peer_port != nullptr) *peer_port = ntohs(a.sin_port);
    }
    if (local_text != nullptr || local_port != nullptr) {
        // len is both input and output, and getpeername may have changed it.
        len = sizeof a;
        if (getsockname(sock, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            log_perror(kDiag, "getsockname", __FILE__, __LINE__);
            return;
        }
        if (local_text != nullptr) inet_ntop(AF_INET, &a.sin_addr, local_text, NLK_ADDR_SIZE);
        if (local_port != nullptr) *local_port = ntohs(a.sin_port);
    }
}

// Faults raised by the thread's own instructions stay deliverable, because their behaviour is
// undefined while blocked. The former mask goes to old, ready for set_signals.
void block_signals(sigset_t *old) {
    sigset_t all;
    sigfillset(&all);
    for (int s : {SIGSEGV, SIGTRAP, SIGBUS, SIGFPE}) sigdelset(&all, s);
    pthread_sigmask(SIG_BLOCK, &all, old);
}

void unblock_signals(sigset_t *old) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_UNBLOCK, &all, old);
}

void set_signals(const sigset_t *mask) { pthread_sigmask(SIG_SETMASK, mask, nullptr); }

// The handler is installed before the signal is unblocked, so one already pending reaches the new
// handler. Only the calling thread's mask changes.
void define_signal(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// Logged after the lock is gained, and in unlock_nodedata before it is given up, so the entries of
// two threads do not interleave. An empty tag logs nothing, which suits the timer thread's locking
// each second.
void lock_nodedata(const char *tag) {
    pthread_mutex_lock(&nodedata_lock);
    if (tag != nullptr && tag[0] != '\0') log_printf(kDiag, "Nodedata Lock - %s\n", tag);
}

void unlock_nodedata(const char *tag) {
    if (tag != nullptr && tag[0] != '\0') log_printf(kDiag, "Nodedata Unlock - %s\n", tag);
    pthread_mutex_unlock(&nodedata_lock);
}

void Lock_refresh(const char *tag) {
    pthread_mutex_lock(&refresh_mutex);
    if (tag != nullptr) log_printf(kDiag, "Refresh Lock - %s\n", tag);
}

void Unlock_refresh(const char *tag) {
    if (tag != nullptr) log_printf(kDiag, "Refresh Unlock - %s\n", tag);
    pthread_mutex_unlock(&refresh_mutex);
}

void currenttime(struct timeval *tv) { gettimeofday(tv, nullptr); }

// Microseconds since the given time. From 10 s 900000 to 12 s 100000 the parts are 2 and -800000;
// borrowing a second makes them 1 and 200000, thus 1200000.
unsigned timediff(const struct timeval *since) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    long sec = now.tv_sec - since->tv_sec;
    long usec = now.tv_usec - since->tv_usec;
    if (usec < 0) {
        usec += 1000000;
        --sec;
    }
    return static_cast<unsigned>(sec * 1000000 + usec);
}

// Writes to the node's pipe, not to the peer, and carries the node's state in `local`.
int ping_p(nodedata *node) {
    log_printf(kDiag, "Pinging the node thread,name=%s,state=%d\n", node->nodename, node->state);
    server msg{};
    msg.type = PING;
    msg.local = static_cast<uint32_t>(node->state);
    return nodelinkdWriteW(node->pout, &msg, sizeof msg);
}

// Returns 0 or a pthread error number; errno is not used. A new thread inherits its creator's
// signal mask, so signals are blocked around the creation and the thread starts with them blocked;
// the caller's own mask is restored on each way out.
int create_thread(pthread_t *tid, void *(*start)(void *), void *arg, bool log_failure) {
    sigset_t old;
    block_signals(&old);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        log_printf(kMain, "%s: pthread_attr_init=%d\n", "ERROR", rc);
        set_signals(&old);
        return rc;
    }
    rc = pthread_attr_setstacksize(&attr, NLK_THREAD_STACK);
    if (rc != 0) {
        log_printf(kMain, "%s: pthread_attr_setstacksize=%d\n", "ERROR", rc);
    } else {
        rc = pthread_create(tid, &attr, start, arg);
        if (rc != 0 && log_failure) log_printf(kMain, "%s: pthread_create=%d\n", "ERROR", rc);
    }
    pthread_attr_destroy(&attr);
    set_signals(&old);
    // tid is filled in only on success, so it is not read otherwise.
    if (rc == 0) log_printf(kDiag, "New thread ID = %lu\n", static_cast<unsigned long>(*tid));
    return rc;
}
