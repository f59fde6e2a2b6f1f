// The serial processing order of the resource groups as bundleseq_admin
// prints it with -s: a header line "#sel_acq:par_acq:ser_rel:par_rel", then
// one line of four blank-separated group lists joined by " : " (serial
// acquisition, parallel acquisition, serial release, parallel release).
// Shared by the program that prints it and the commands that read it.
#ifndef CLORDER_H
#define CLORDER_H

#include <string>
#include <vector>

namespace clorder {

inline constexpr const char kHeader[] = "#sel_acq:par_acq:ser_rel:par_rel";

struct Order {
    std::vector<std::string> serial_acquisition, parallel_acquisition, serial_release, parallel_release;
};

// Parses the data line: exactly four ':'-separated fields, each a list of
// names.  False for any other line (an empty or cut output must never be
// taken for an order without serial groups).
bool parse(const std::string &line, Order &order);
// The data line of an order.
std::string format(const Order &order);
// The names joined by single blanks.
std::string join(const std::vector<std::string> &names);

}  // namespace clorder

#endif
