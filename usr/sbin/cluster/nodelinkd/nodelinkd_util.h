// The daemon's process utilities: allocation, socket options, signals, the
// node-table and refresh locks (their order: nodelinkd.h), time, threads.
#ifndef NODELINKD_UTIL_H
#define NODELINKD_UTIL_H

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include "nodelinkd.h"

// Zero-filled block, or null (logged) for size 0 and when memory is short.
void *Malloc(int size);
// The reallocated block; null for a null `ptr`, for size 0 (the block is
// then freed) and when memory is short (the block is then left as it was).
void *Realloc(void *ptr, int size);
void Free(void *ptr);
int Setsockopt(int fd, int level, int name, int value);
void set_sbuffer_size(int fd, int size);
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
// a stack of NLK_THREAD_STACK bytes.  0 or the error number.  A caller that
// logs a failure itself passes `log_failure` false.
int create_thread(pthread_t *tid, void *(*start)(void *), void *arg, bool log_failure = true);

#endif
