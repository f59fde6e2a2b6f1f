// Process facts from /proc/<pid>/stat and /proc/<pid>/status.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cluster_paths.h"
#include "dae_internal.h"

namespace {

// Both files are read up to this many bytes; what is needed comes first.
constexpr size_t kReadMax = 511;

// Reads the start of a file into buf (NUL-terminated).  false with the detail
// recorded.
bool read_file(const char *path, char (&buf)[kReadMax + 1]) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        DAE_DETAIL_ERRNO("open", errno);
        return false;
    }
    ssize_t n;
    do {
        // One read is enough: at most 511 bytes arrive, so the NUL written at buf[n] stays inside
        // the 512-byte buffer.
        n = read(fd, buf, kReadMax);
    } while (n < 0 && errno == EINTR);
    // The close below may change errno, so the reason of a failed read is kept before it.
    int read_errno = errno;
    int rc;
    do {
        rc = close(fd);
    } while (rc < 0 && errno == EINTR);
    if (n < 0) {
        DAE_DETAIL_ERRNO("read", read_errno);
        return false;
    }
    buf[n] = '\0';
    return true;
}

// Letters without a case become DAE_PS_OTHER, which, like a zombie, ranks below DAE_PS_STOPPED;
// controller_parent relies on that order.
int state_of(char letter) {
    switch (letter) {
        case 'D':
        case 'R':
        case 'S': return DAE_PS_ACTIVE;
        case 'T': return DAE_PS_STOPPED;
        case 'Z': return DAE_PS_ZOMBIE;
        default: return DAE_PS_OTHER;
    }
}

}  // namespace

extern "C" int dae_getprocs(pid_t pid, dae_procinfo *entry) {
    dae_errno_guard guard;
    if (!entry) return -1;
    char path[64];
    char buf[kReadMax + 1];

    std::snprintf(path, sizeof path, CL_PROC_STAT_FMT, static_cast<int>(pid));
    if (!read_file(path, buf)) return -1;
    // The name may hold blanks and parentheses; the last ')' ends it.
    char *close_paren = std::strrchr(buf, ')');
    // Cutting at the last ')' splits the buffer: "12 (a) b) S 1" becomes "12 (a) b" for the first
    // scan and " S 1" for the second.
    if (!close_paren) {
        DAE_DETAIL_ERRNO("sscanf", EINVAL);
        return -1;
    }
    *close_paren = '\0';
    long lpid;
    char name[16] = {0};
    // %15c takes blanks as they come but adds no NUL; the zero-filled array supplies it.
    if (std::sscanf(buf, "%ld (%15c", &lpid, name) != 2) {
        DAE_DETAIL_ERRNO("sscanf", EINVAL);
        return -1;
    }
    char state;
    long ppid, pgrp, session, tty;
    unsigned long flags;
    // The terminal's foreground group is skipped by %*d and not counted, hence six results.
    if (std::sscanf(close_paren + 1, " %c %ld %ld %ld %ld %*d %lu", &state, &ppid, &pgrp, &session,
                    &tty, &flags) != 6) {
        DAE_DETAIL_ERRNO("sscanf", EINVAL);
        return -1;
    }

    std::snprintf(path, sizeof path, CL_PROC_STATUS_FMT, static_cast<int>(pid));
    if (!read_file(path, buf)) return -1;
    // The leading newline ties the match to the start of a line; the first number there is the
    // real user id. buf is reused, so everything needed from the stat text must be extracted by
    // now.
    const char *uid_line = std::strstr(buf, "\nUid:\t");
    long uid;
    if (!uid_line || std::sscanf(uid_line, "\nUid:\t%ld", &uid) != 1) {
        DAE_DETAIL_ERRNO("sscanf", EINVAL);
        return -1;
    }

    // The entry is written only after both files were parsed, so a failure leaves it untouched.
    entry->pid = static_cast<int32_t>(lpid);
    entry->ppid = static_cast<int32_t>(ppid);
    entry->pgrp = static_cast<int32_t>(pgrp);
    entry->session = static_cast<int32_t>(session);
    entry->tty = static_cast<int32_t>(tty);
    entry->flags = static_cast<int32_t>(flags);
    entry->state = state_of(state);
    entry->uid = static_cast<int32_t>(uid);
    std::memcpy(entry->name, name, sizeof entry->name);
    entry->name[sizeof entry->name - 1] = '\0';
    return 1;
}
