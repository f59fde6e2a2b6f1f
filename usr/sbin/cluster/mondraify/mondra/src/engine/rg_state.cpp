// The state of a resource group on a node, from the state query's fields.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "mondra_group_checks.h"
#include "proc.h"

namespace {

// The state of the first line whose third field is the node; false when
// the query failed or no line names the node.
bool query_state(const char *group, const char *node, std::string *state) {
    if (group == nullptr || node == nullptr) return false;
    std::vector<std::string> words = {CL_BUNDLESTATE_SHOW_PROG, "-s", group};
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string out;
    bool started = false;
    mondra_proc::run(CL_BUNDLESTATE_SHOW_PROG, argv.data(), {"VYRDIR=" CL_DEFAULT_VYRDIR, "LANG=C"}, &out, 127,
                     &started, MONDRA_RG_STATE_SECONDS);
    if (!started) return false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, ':');) fields.push_back(field);
        if (fields.size() >= 3 && fields[2] == node) {
            *state = fields[1];
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

int isResourceGroupOnline(global_data *, const char *rg_name, const char *node_name) {
    std::string state;
    if (!query_state(rg_name, node_name, &state)) return 0;
    state = state.substr(0, MONDRA_RG_STATE_WIDTH - 2);
    return state == "ONLINE" || state == "ONLINE SECONDARY" || state == "UNMANAGED" ||
           state == "UNMANAGED SECONDARY";
}

int get_res_state(const char *rg_name, const char *node_name, char *buffer, int len) {
    if (buffer == nullptr || len <= 0) return 1;
    std::memset(buffer, 0, static_cast<size_t>(len));
    std::string state;
    bool found = query_state(rg_name, node_name, &state);
    if (!found) state = "OFFLINE";
    size_t room = len > 2 ? static_cast<size_t>(len - 2) : 0;
    std::memcpy(buffer, state.data(), state.size() < room ? state.size() : room);
    return found ? 0 : 1;
}

}  // extern "C"
