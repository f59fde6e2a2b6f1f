// Node records and the node table.
//
// The node thread here is the part that the configuration read relies on:
// it reports its start, acknowledges RECONFIG and ends with its record once
// the node has left the configuration.  It owns no connection yet, so a
// local request for its node is refused by closing the requester's socket.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging.h"
#include "nodelinkd.h"
#include "nodelinkd_frame.h"
#include "nodelinkd_sec.h"

namespace {
constexpr int kMain = NODELINKD_LOG;
constexpr int kDiag = NODELINKDDIAG_LOG;
constexpr int kPipeReadTimeout = 3;

void copy_name(char *to, const char *from) {
    std::snprintf(to, NLK_NODENAME_SIZE, "%s", from != nullptr ? from : "");
}

void free_labels(label_struct &l) {
    std::free(l.labels);
    l.labels = nullptr;
    l.nr = 0;
}

// Ends the thread of a record that has left the configuration, when no pipe
// message for it is pending.  True when the record is gone.
bool terminate_node_thread(nodedata *node) {
    log_printf(kDiag, "Node thread termination,nodename=%s,thread=%lu\n", node->nodename,
               static_cast<unsigned long>(node->thread));
    bool freed = false;
    lock_nodedata("terminate node");
    if (!check_atomic_inuse(node)) {
        remove_from_nodedata(node);
        free_node(node);
        freed = true;
    }
    unlock_nodedata("terminate node");
    return freed;
}

void *thread_func_node(void *arg) {
    auto *node = static_cast<nodedata *>(arg);
    pthread_detach(pthread_self());
    log_printf(kDiag, "Node=%s,Local nodename=%s\n", node->nodename, node->l_nodename);
    if (std::strcmp(node->nodename, NLK_LOCALNODE) != 0) init_labels(node);
    node_acknowledge("Start");
    for (;;) {
        pollfd p{node->pin, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) continue;
        server msg;
        if (Read(node->pin, &msg, sizeof msg, kPipeReadTimeout) != 0) continue;
        int type = static_cast<int>(msg.type & 0xffff);
        log_printf(kDiag, "PIPE MESSAGE, type = %s\n", types_word(type));
        switch (type) {
        case CONNECT:
            // No connection to the node yet: the requester sees its socket
            // closed, which the client library reports as a refusal.
            atomic_inuse_dec(node);
            close(static_cast<int>(msg.local));
            break;
        case RECONFIG:
            if (msg.local == 0)
                node->flags |= NLK_NODE_UNCONFIGURED;
            else
                node->flags &= ~NLK_NODE_UNCONFIGURED;
            node->last_service.s_addr = 0;
            if (!(node->flags & NLK_NODE_UNCONFIGURED) &&
                std::strcmp(node->nodename, NLK_LOCALNODE) != 0) {
                free_labels(node->node_labels);
                free_labels(node->service_labels);
                free_labels(node->communication_paths);
                init_labels(node);
            }
            node_acknowledge("Reconfig");
            log_printf(kDiag, "RECONFIG complete\n");
            if ((node->flags & NLK_NODE_UNCONFIGURED) && node->state == DOWN &&
                terminate_node_thread(node))
                return nullptr;
            break;
        case PING:
            break;
        default:
            log_printf(kDiag, "%s: Bad pipe command = %d\n", "ERROR", type);
            break;
        }
    }
}

}  // namespace

nodedata **nodes = nullptr;
int nr_nodes = 0;
nodedata *localnodedata = nullptr;

void node_acknowledge(const char *tag) {
    Lock_refresh(tag);
    if (updated_nodes > 0) --updated_nodes;
    pthread_cond_signal(&refresh_cond);
    Unlock_refresh(tag);
}

int find_nodedata_index(void) {
    for (int i = 0; i < NLK_MAX_NODES; ++i) {
        if (nodes[i] == nullptr) {
            if (i >= nr_nodes) nr_nodes = i + 1;
            return i;
        }
    }
    log_printf(kMain, "Too many nodes were registered,security threat\n");
    return -1;
}

int init_nodedata(const char *nodename, const char *l_nodename) {
    if (nodes == nullptr) return -1;
    int before = nr_nodes;
    int index = find_nodedata_index();
    if (index < 0) return -1;
    auto fail = [&](const char *call) {
        if (call != nullptr) log_perror(kMain, call, __FILE__, __LINE__);
        nr_nodes = before;
        return -1;
    };
    auto *node = static_cast<nodedata *>(Malloc(sizeof(nodedata)));
    if (node == nullptr) return fail(nullptr);
    node->secmode = global_secmode;
    int fds[2];
    if (pipe(fds) != 0) {
        Free(node);
        return fail("pipe");
    }
    node->pin = fds[0];
    node->pout = fds[1];
    nonblocking(node->pin);
    node->sock = -1;
    node->rcvbuf = static_cast<char *>(Malloc(NLK_RING_SIZE));
    if (node->rcvbuf == nullptr) {
        close(fds[0]);
        close(fds[1]);
        Free(node);
        return fail(nullptr);
    }
    pthread_mutex_init(&node->write_mutex, nullptr);
    pthread_mutex_init(&node->inuse_mutex, nullptr);
    node->state = DOWN;
    copy_name(node->nodename, nodename);
    copy_name(node->l_nodename, l_nodename);
    node->index = index;
    node->flags = NLK_NODE_NO_HISTORY;
    nodes[index] = node;
    if (std::strcmp(node->nodename, thisnode) == 0) localnodedata = node;
    if (create_thread(&node->thread, thread_func_node, node) != 0) {
        remove_from_nodedata(node);
        free_node(node);
        nr_nodes = before;
        return -1;
    }
    return index;
}

void remove_from_nodedata(nodedata *node) {
    if (nodes == nullptr || node->index < 0 || node->index >= NLK_MAX_NODES) return;
    if (nodes[node->index] == node) nodes[node->index] = nullptr;
    if (localnodedata == node) localnodedata = nullptr;
    if (node->index + 1 >= nr_nodes) {
        int n = node->index;
        while (n > 0 && nodes[n - 1] == nullptr) --n;
        nr_nodes = n;
    }
}

void free_node(nodedata *node) {
    close(node->pin);
    close(node->pout);
    Free(node->rcvbuf);
    free_labels(node->node_labels);
    free_labels(node->service_labels);
    free_labels(node->communication_paths);
    std::free(node->list);
    pthread_mutex_destroy(&node->write_mutex);
    pthread_mutex_destroy(&node->inuse_mutex);
    Free(node);
}

void atomic_inuse_inc(nodedata *node) {
    pthread_mutex_lock(&node->inuse_mutex);
    ++node->inuse;
    pthread_mutex_unlock(&node->inuse_mutex);
}

void atomic_inuse_dec(nodedata *node) {
    pthread_mutex_lock(&node->inuse_mutex);
    if (node->inuse > 0) --node->inuse;
    pthread_mutex_unlock(&node->inuse_mutex);
}

int check_atomic_inuse(nodedata *node) {
    pthread_mutex_lock(&node->inuse_mutex);
    int busy = node->inuse != 0;
    pthread_mutex_unlock(&node->inuse_mutex);
    return busy;
}
