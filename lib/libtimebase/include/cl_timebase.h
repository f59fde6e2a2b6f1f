/*
 * Compact local time stamps: "YYYY-MM-DDTHH:MM:SS.uuuuuu" (26 characters).
 * Thread-safe (localtime_r).
 */
#ifndef CL_TIMEBASE_H
#define CL_TIMEBASE_H

#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CL_TIME_LEN 26 /* characters of a time stamp, NUL not counted */

/* Writes the current time into buf (at least CL_TIME_LEN + 1 bytes); its
 * length. */
int clTime(char *buf);
/* The same for a given time. */
int clTime_at(char *buf, const struct timeval *tv);

#ifdef __cplusplus
}
#endif

#endif /* CL_TIMEBASE_H */
