// Shared parts of the controller's commands.
#ifndef TUQ_CMDCOMMON_H
#define TUQ_CMDCOMMON_H

#include <sys/types.h>

#include <functional>
#include <string>

#include "tuq.h"

namespace tuqcmd {

const char *base_name(const char *argv0);

// A reply packet: its bytes and its continuation.
using PacketFn = std::function<void(const char *packet, int len, int cont)>;

// Sends {TUQ_OBJ_SUBSYS, action, parm1, parm2, name} to a subsystem (by name,
// or by pid when name is empty) and hands every reply packet to `packet`.
// The result of tuqsrqt; *message receives the final reply's message.
int request(const char *name, pid_t pid, int action, int parm1, int parm2, const PacketFn &packet,
            std::string *message);

// Prints the records of a status packet, one line each.
void print_status_packet(const char *packet, int len);

// Prints a failure: "<name>: <the subsystem's message or the code's text>".
void report(const char *name, int code, const std::string &message);

}  // namespace tuqcmd

#endif
