#include "cl_timebase.h"

#include <cstdio>
#include <ctime>

extern "C" {

int clTime_at(char *buf, const struct timeval *tv) {
    struct tm tm {};
    time_t t = tv->tv_sec;
    localtime_r(&t, &tm);
    size_t n = strftime(buf, CL_TIME_LEN + 1, "%Y-%Om-%dT%T", &tm);
    // Six digits whatever the platform's suseconds_t; a value out of range
    // cannot widen the stamp.
    long us = static_cast<long>(tv->tv_usec) % 1000000;
    if (us < 0) us = 0;
    std::snprintf(buf + n, CL_TIME_LEN + 1 - n, ".%06ld", us);
    return static_cast<int>(n) + 7;
}

int clTime(char *buf) {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return clTime_at(buf, &tv);
}

}  // extern "C"
