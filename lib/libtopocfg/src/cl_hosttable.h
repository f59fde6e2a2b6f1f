// The host table as the definition writer reads it: once per write instead
// of once per label.  Inside the library only.
#ifndef CL_HOSTTABLE_H
#define CL_HOSTTABLE_H

#include <cstddef>
#include <string>
#include <unordered_map>

namespace clhosts {

// The IPv4 address of every name of the host file, as the resolver's
// "files" source answers it: names and aliases matched without regard to
// case, the first line naming a host deciding.  Only filled when the name
// service asks that source first; a name it does not hold goes to the
// resolver, as before.
class Table {
public:
    // Reads the host file (nothing when the name service does not ask the
    // file first, or it cannot be read).
    void load();
    void clear() { addresses_.clear(); }
    // The dotted address of `name` into `out` (len bytes): 0, or -1 when
    // neither the table nor the resolver knows an IPv4 address for it.
    int ipv4_of(const char *name, char *out, std::size_t len) const;

private:
    std::unordered_map<std::string, std::string> addresses_;  // by lower-case name
};

// The table of the write in progress (set by the writer for the length of
// one write), or null: validation outside a write asks the resolver.
const Table *active();
void set_active(const Table *table);

}  // namespace clhosts

#endif
