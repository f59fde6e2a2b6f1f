// Shared by the database checks and the database repairs.
#ifndef MONDRA_DB_INTERNAL_H
#define MONDRA_DB_INTERNAL_H

#include <string>
#include <vector>

namespace mondra_rq7 {

// Up to widths.size() fields separated by ':' as "%[^:]" reads them: the
// first empty field ends the read; each field is cut to its width.
std::vector<std::string> split_fields(const std::string &line, const std::vector<size_t> &widths);

// For a scope, the metadata readers read the node's own configuration
// ("/etc/kw/objrepos") instead of the run's.
class OwnConfigScope {
public:
    OwnConfigScope();
    ~OwnConfigScope();
    OwnConfigScope(const OwnConfigScope &) = delete;
    OwnConfigScope &operator=(const OwnConfigScope &) = delete;

private:
    bool was_;
};

// Every service label of the instance's group (none without a group).
std::vector<std::string> service_labels_of_instance(const std::string &instance);

}  // namespace mondra_rq7

#endif
