// Shared state of the units of the daemon-environment library.
#ifndef DAE_INTERNAL_H
#define DAE_INTERNAL_H

#include <cerrno>
#include <cstdint>

#include "dae.h"

// Version text recorded in error details.
#define DAE_UNIT_VERSION "1"

// Parent types: index of a per-parent profile entry.
enum { DAE_T_TUQ = 0, DAE_T_INETD = 1, DAE_T_OTHER = 2, DAE_T_COUNT = 3 };

// Channel kinds.
enum { DAE_CH_SIG = 0, DAE_CH_MSQ = 1, DAE_CH_SOCK = 2 };

// Per-parent flag bits (the project id of the exclusivity key in bits 24-31).
constexpr uint32_t DAE_F_PSALLOC = 0x800000;
constexpr uint32_t DAE_F_LOWPS = 0x400000;
constexpr uint32_t DAE_F_LOWPS_ARG = 0x200000;
constexpr uint32_t DAE_F_ZOMBIES = 0x100000;
constexpr uint32_t DAE_F_ZOMBIE_RESTART = 0x80000;
constexpr uint32_t DAE_F_EXCLUSIVE = 0x40000;
constexpr uint32_t DAE_F_KEEP_FILES = 0x20000;
constexpr int DAE_F_PROJ_SHIFT = 24;

struct dae_parent_entry {
    dae_psalloc psalloc_mode;
    int psalloc_arg1, psalloc_arg2;
    dae_sighandler lowps_handler;
    dae_sighandler zombie_handler;
    const char *excl_path;
    uint32_t flags;
};

struct dae_profile {
    uint32_t parents;
    int channel;
    int stop_normal_sig, stop_forced_sig;
    dae_sighandler stop_normal_handler, stop_forced_handler;
    dae_sighandler cancel_handler;
    int restart;
    dae_callback stop_normal, stop_forced;
    dae_trace_callback trace_begin;
    dae_callback trace_end, refresh, long_status;
    dae_other_callback other_req;
    int queue_key, msg_type;
    int wanted_fd;
    int *fd_var;
    int keep_blocking;
    dae_parent_entry entry[DAE_T_COUNT];
};

extern dae_profile dae_prof__INTERNAL__;
// 0 before dae_init, the daemon's pid after success, -1 after a failure.
extern pid_t dae_pid__INTERNAL__;
// The listening socket the controller handed over, or -1 (dae_listen_socket).
extern int dae_listen_fd__INTERNAL__;

// Detail recording (dae_error.cpp).
void dae_detail_init__INTERNAL__(dae_error_detail *detail, const char *routine);
void dae_detail_error__INTERNAL__(const char *message, const char *file, const char *version,
                                  long line);
void dae_detail_errno__INTERNAL__(const char *call, int err, const char *file,
                                  const char *version, long line);
int dae_detail_is_set__INTERNAL__(void);

#define DAE_DETAIL_ERROR(msg) \
    dae_detail_error__INTERNAL__((msg), __FILE__, DAE_UNIT_VERSION, __LINE__)
#define DAE_DETAIL_ERRNO(call, err) \
    dae_detail_errno__INTERNAL__((call), (err), __FILE__, DAE_UNIT_VERSION, __LINE__)

// Controller channel (dae_tuq.cpp): opens the recorded channel; 0 or 11.
int dae_TUQ_init__INTERNAL__(int *descriptor);
// Exclusivity (dae_excl.cpp): 0 or 15, 16, 17.
int dae_excl__INTERNAL__(const dae_parent_entry &entry);
// Paging space (dae_psalloc.cpp): 0, 12 or 13.
int dae_psalloc__INTERNAL__(const dae_parent_entry &entry);

// Keeps errno as the caller left it.
struct dae_errno_guard {
    int saved = errno;
    ~dae_errno_guard() { errno = saved; }
};

// Output channels of the request callbacks (dae_tuqout.cpp).
struct tuqhdr;
// Allocates the channel buffers (the status buffers only with a long-status
// callback).  0, or -1 with the detail recorded.
int dae_out_alloc__INTERNAL__(bool with_status);
// Opens the inform and error channels, and the status channel when asked,
// for replies with the given header.
void dae_out_open__INTERNAL__(const tuqhdr *hdr, bool status);
// Closes them: sends what the status and inform channels hold and returns
// the error text, or NULL when there is none.  Valid until the next open.
const char *dae_out_close__INTERNAL__(void);
#endif
