// Access to the subsystem table (class TUQsubsys in "/etc/objrepos").
// Not thread-safe: the controller and the commands are single-threaded.
#ifndef TUQ_TABLE_H
#define TUQ_TABLE_H

#include <string>
#include <vector>

#include "tuq_subsys.h"

namespace tuqtable {

// Whether a name may be a subsystem name (also safe as a file name).
bool valid_name(const char *name);

// 1 with *out filled, 0 when no such subsystem, TUQ_EDB on a database error.
int get(const char *name, TUQsubsys *out);
// Every subsystem in stored order.  0 or TUQ_EDB.
int list(std::vector<TUQsubsys> &out);
// 0, TUQ_EDEFINED, or TUQ_EDB.
int add(const TUQsubsys &s);
// Replaces the object with s's name.  0, TUQ_ENOSUBSYS or TUQ_EDB.
int change(const TUQsubsys &s);
// 0, TUQ_ENOSUBSYS or TUQ_EDB; the subsystem's port goes too.
int remove(const char *name);

// The highest TCP port.
inline constexpr int kPortMax = 65535;
// The TCP port a subsystem's definition names: 1 with *port, 0 (and *port
// 0) when it names none, TUQ_EDB.
int get_port(const char *name, int *port);
// Names a port for a subsystem, 0: none.  0, TUQ_EINVAL or TUQ_EDB.
int set_port(const char *name, int port);

// The database's text of its last error, for messages.
std::string last_error();

}  // namespace tuqtable

#endif
