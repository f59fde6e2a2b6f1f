// Program name and IPC time-out file of the request clients.
#include "clrm_client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cl_ipc.h"
#include "cluster_paths.h"

namespace clrm {

void set_progname(char (&name)[kProgNameSize], const char *argv0) {
    const char *base = argv0 != nullptr ? argv0 : "?";
    if (const char *slash = std::strrchr(base, '/')) base = slash + 1;
    std::snprintf(name, sizeof name, "%s", base);
}

TimeoutLock::TimeoutLock() {
    // Close-on-exec keeps a program started meanwhile from inheriting the descriptor, which would
    // hold the lock after this object closes its own copy.
    fd_ = open(CL_IPC_TIMEOUT_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
        // A signal can interrupt the wait, so EINTR tries again. Any other error gives up, and fd_
        // goes back to -1 so that locked() is false and the destructor closes nothing.
        if (errno != EINTR) {
            close(fd_);
            fd_ = -1;
            return;
        }
    }
}

TimeoutLock::~TimeoutLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
}

}  // namespace clrm

extern "C" {

int getIPCTimeoutValue(void) {
    FILE *fp = std::fopen(CL_IPC_TIMEOUT_FILE, "r");
    if (fp == nullptr) return -1;
    int value = 0;
    int got = std::fscanf(fp, "%d", &value);
    std::fclose(fp);
    // Covers both an empty file (EOF) and text that is not a number (0 conversions).
    if (got != 1) return CL_IPC_DEFAULT_TIMEOUT;
    return value > CL_IPC_MAX_TIMEOUT ? CL_IPC_MAX_TIMEOUT : value;
}

int setIPCTimeoutValue(int value) {
    FILE *fp = std::fopen(CL_IPC_TIMEOUT_FILE, "w");
    if (fp == nullptr) return 0;
    std::fprintf(fp, "%d\n", value);
    // The text is buffered until fclose flushes it, so a full disk may show up only here.
    return std::fclose(fp) == 0 ? 1 : 0;
}

void destroyIPCTimeoutFile(void) { unlink(CL_IPC_TIMEOUT_FILE); }

}
