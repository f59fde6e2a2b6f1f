// vyr_lock: exclusive locks on repository paths across processes (flock).
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "cluster_paths.h"
#include "vyr.h"

namespace {

// Locks one process may hold at once.
constexpr size_t kMaxLocks = 4096;

struct Locks {
    std::mutex mu;
    std::map<int, int> fds;  // lock id -> descriptor holding the flock
    int next_id = 1;
};

void prepare();
void parent();
void child();

Locks &locks() {
    static Locks *l = [] {
        auto *p = new Locks;
        pthread_atfork(prepare, parent, child);
        return p;
    }();
    return *l;
}

void prepare() { locks().mu.lock(); }
void parent() { locks().mu.unlock(); }
// A flock belongs to the open file description, which a child shares: if
// the child kept its copies, the parent's vyr_unlock would not release the
// lock while the child lives.  The locks stay the parent's.
void child() {
    Locks &l = locks();
    for (auto &kv : l.fds) close(kv.second);
    l.fds.clear();
    l.mu.unlock();
}

int fail(int status) {
    *vyrErrno() = status;
    return -1;
}

int open_error(int err) {
    switch (err) {
    case ENOENT: case ENOTDIR: return VYR_E_NOREPO;
    case EACCES: case EPERM: case EROFS: return VYR_E_ACCESS;
    case ENAMETOOLONG: return VYR_E_BADPATH;
    default: return VYR_E_LOCK;
    }
}

bool take(int fd, int timeout) {
    if (timeout < 0) {
        while (flock(fd, LOCK_EX) != 0)
            if (errno != EINTR) return false;
        return true;
    }
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(timeout);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        auto now = clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<clock::duration>(pause, deadline - now));
        if (pause < std::chrono::milliseconds(50)) pause *= 2;
    }
}

}  // namespace

extern "C" {

int vyr_lock(const char *path, int timeout) {
    if (path == nullptr || *path == '\0' || strnlen(path, VYR_MAX_PATH + 1) > VYR_MAX_PATH)
        return fail(VYR_E_BADPATH);
    Locks &l = locks();
    {
        std::lock_guard<std::mutex> g(l.mu);
        if (l.fds.size() >= kMaxLocks) return fail(VYR_E_TABLEFULL);
    }
    // A directory is locked itself; any other path by a lock file beside it.
    // The directory is opened straight away rather than looked at first, so
    // the lock is on what the path names when it is taken.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOTDIR || errno == ENOENT)) {
        std::string lockfile = std::string(path) + VYR_LOCK_SUFFIX;
        fd = open(lockfile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) return fail(open_error(errno));
    if (!take(fd, timeout)) {
        close(fd);
        return fail(VYR_E_LOCK);
    }
    std::lock_guard<std::mutex> g(l.mu);
    int id = l.next_id;
    // Ids stay positive and unique among the locks held, even after wrapping.
    do {
        id = id == INT32_MAX ? 1 : id + 1;
    } while (l.fds.count(id));
    l.next_id = id;
    l.fds.emplace(id, fd);
    return id;
}

int vyr_unlock(int lockid) {
    Locks &l = locks();
    std::lock_guard<std::mutex> g(l.mu);
    auto it = l.fds.find(lockid);
    if (it == l.fds.end()) return fail(VYR_E_BADLOCK);
    // Unlock explicitly: a child forked a moment ago may not have closed its
    // copy of the descriptor yet, and closing ours alone would leave the
    // lock held until it does.
    flock(it->second, LOCK_UN);
    close(it->second);
    l.fds.erase(it);
    return 0;
}

}  // extern "C"
