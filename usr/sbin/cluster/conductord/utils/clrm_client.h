// What the cluster-manager request clients share: the program name of
// their messages and the IPC time-out file that verb_dispatch raises for
// the length of a verb request.
#ifndef CLRM_CLIENT_H
#define CLRM_CLIENT_H

#include <cstddef>

namespace clrm {

// Width of a program name kept for messages (31 characters and the NUL).
inline constexpr size_t kProgNameSize = 32;

// The base name of argv0 (the text after its last '/'), cut to 31
// characters, into name.  "?" when argv0 is NULL.
void set_progname(char (&name)[kProgNameSize], const char *argv0);

// Holds an exclusive lock on CL_IPC_TIMEOUT_LOCK from construction to
// destruction (flock on a file beside the time-out file, created when
// missing).  Every run that raises the time-out holds it from reading the
// value to restoring it, so that one run never reads another's raised
// value as the one to restore.  When the lock file cannot be opened (the
// directory is missing, so there is no time-out file to guard either) the
// object holds nothing and locked() is false.
class TimeoutLock {
public:
    TimeoutLock();
    ~TimeoutLock();
    TimeoutLock(const TimeoutLock &) = delete;
    TimeoutLock &operator=(const TimeoutLock &) = delete;
    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace clrm

extern "C" {

// The seconds of CL_IPC_TIMEOUT_FILE: -1 when there is no file; 120 when
// it holds no number; 10000 for anything above; else the number as read
// (0 and negatives included).
int getIPCTimeoutValue(void);

// Writes "<value>\n" into the time-out file (created or truncated, mode
// 0644): 1, or 0 when it cannot be written.
int setIPCTimeoutValue(int value);

// Removes the time-out file (unlink; a missing file is no error).
void destroyIPCTimeoutFile(void);

}

#endif
