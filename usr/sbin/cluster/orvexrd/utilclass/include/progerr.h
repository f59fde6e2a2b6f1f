// The one stop of the utility classes for programming errors: a caller broke
// a precondition that the classes check (see each header).
#ifndef ORVEXRD_PROGERR_H
#define ORVEXRD_PROGERR_H

// Writes what, prefixed by "programming error: " and followed by a newline,
// on standard error and aborts the process.
[[noreturn]] void utilclass_stop(const char *what);

#endif  // ORVEXRD_PROGERR_H
