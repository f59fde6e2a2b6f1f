// Inside the message functions: formatting and the common body.
#ifndef MONDRA_MSG_INTERNAL_H
#define MONDRA_MSG_INTERNAL_H

#include <cstdarg>
#include <string>
#include <vector>

#include "mondra_msg.h"

// The format with its arguments, the %s and %c values escaped as a screen
// shows them (ap is left untouched).
std::string mondra_vformat(const char *format, va_list ap);

// The texts of the format's "%s" arguments in argument order, fetched with
// the types the format gives every argument (ap is left untouched).  Stops
// at a conversion it cannot type (such formats fail the format attribute).
std::vector<std::string> mondra_string_arguments(const char *format, va_list ap);

// The common body: `shown` goes to standard error, `logged` to the log;
// tally_args are the error's "%s" arguments.
void mondra_emit(MsgKind kind, int msg_id, const std::string &shown, const std::string &logged,
                 const std::vector<std::string> &tally_args);

// Writes into the log when one is open; false when the file system turned
// out to be full, after message 972 on standard error.
bool mondra_log_text(const std::string &text);

#endif
