// The kernel's scheduling attributes, as sched_setattr and sched_getattr
// take them (the C library declares neither the calls nor the struct).
#ifndef SCHED_ATTR_H
#define SCHED_ATTR_H

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace schedattr {

struct Attr {
    std::uint32_t size = sizeof(Attr);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0, deadline = 0, period = 0;  // runtime: a time-sharing task's own slice
    std::uint32_t util_min = 0, util_max = 0;
};

constexpr std::uint64_t kFlagUtilClamp = 0x20 | 0x40;  // the utilization clamps' minimum and maximum

inline long set(const Attr &a) { return syscall(SYS_sched_setattr, 0, &a, 0U); }
inline long get(pid_t pid, Attr &a) { return syscall(SYS_sched_getattr, pid, &a, sizeof a, 0U); }

}  // namespace schedattr

#endif
