// Shared by the daemon's service handlers (one file a service): their log
// targets and the descriptor helpers of the service child.  Not installed.
#ifndef NODELINKD_SERVICES_INTERNAL_H
#define NODELINKD_SERVICES_INTERNAL_H

#include <cstddef>

#include "logging.h"
#include "nodelinkd_common.h"

namespace nlksvc {

constexpr int kMain = NODELINKD_LOG;
constexpr int kDiag = NODELINKDDIAG_LOG;

// Exactly n bytes, each wait at most timeout_ms (negative: no limit); 0, or
// -1 on an error, a wait that expired or the end of the input.
int read_full(int fd, void *buf, size_t n, int timeout_ms);
// All n bytes; 0 or -1.
int write_full(int fd, const void *buf, size_t n);
// A remote-shell frame: the header, then its data; 0 or -1.
int send_frame(int fd, const hostcmd_run_header &h, const void *data);

}  // namespace nlksvc

#endif
