// The processing-order line; see clorder.h.
#include "clorder.h"

#include "clgroup.h"

namespace clorder {

bool parse(const std::string &line, Order &order) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        size_t colon = line.find(':', at);
        fields.push_back(line.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    if (fields.size() != 4) return false;
    for (std::string &f : fields)
        if (f.find_first_of("\t\n\r") != std::string::npos) return false;
    order.serial_acquisition = clgroup::words(fields[0]);
    order.parallel_acquisition = clgroup::words(fields[1]);
    order.serial_release = clgroup::words(fields[2]);
    order.parallel_release = clgroup::words(fields[3]);
    return true;
}

std::string join(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

std::string format(const Order &order) {
    return join(order.serial_acquisition) + " : " + join(order.parallel_acquisition) + " : " +
           join(order.serial_release) + " : " + join(order.parallel_release);
}

}  // namespace clorder
