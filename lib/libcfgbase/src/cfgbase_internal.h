// Helpers shared by the units of libcfgbase; not part of its interface.
#ifndef CFGBASE_INTERNAL_H
#define CFGBASE_INTERNAL_H

#include <string>

#include <unistd.h>

#include "cl_fd.h"
#include "vyr.h"

namespace cfgbase {

// Text of message `number` of set 16 of the utilities catalogue.
const char *msg16(int number, const char *text);

// Reads exactly `len` bytes, waiting at most `timeout_ms` for each part
// (negative: no limit).  0 done; -1 with errno set: ETIMEDOUT when a wait
// expired, ECONNRESET at end of input, else the read's error.
int read_full(int fd, void *buf, size_t len, int timeout_ms);

// Writes all bytes; a socket write never raises SIGPIPE.  0, or -1 (errno).
int send_full(int fd, const void *buf, size_t len);

// Current answer and connect time-outs of the daemon client (milliseconds).
int answer_timeout_ms();
int connect_timeout_ms();

// Copies at most width - 1 characters of `value` into the field and
// zero-fills the rest (NULL leaves it empty).
void fill_field(char *field, size_t width, const char *value);

// Selects a repository for the following database calls.  True when the
// directory could be selected and exists; on failure *err holds the
// database's error number.
bool select_repository(const char *dir, int *err);

// Number of objects of the class matching the criteria in the current
// repository; -1 on a database failure.
int count_objects(Class *cls, const char *criteria);

}  // namespace cfgbase

#endif
