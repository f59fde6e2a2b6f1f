// Topology rows on names and system files: the security row (14, which
// checks nothing) and the user groups every node must have (28).
#include <cstring>
#include <string>
#include <vector>

#include "mondra_collectors.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "mondra_topology.h"

namespace {

// The user groups every node must define in its "/etc/group".
const char *const chk_groups[] = {"orvex"};

constexpr int kGroupLine = 4096;  // a longer "/etc/group" line comes in pieces

}  // namespace

extern "C" {

void ver_topology_chk_security(global_data *) {}

void ver_chk_etc_group(global_data *gd) {
    for (const char *group : chk_groups) {
        for (int i = 0; i < gd->number_of_nodes; ++i) {
            bool found = false;
            std::vector<char> line(kGroupLine);
            for (int off = 0;
                 !found && (off = mondra_dgets(gd, line.data(), off, kGroupLine, i, COLLECTOR_FILE_ETC_GROUP)) > 0;) {
                const char *colon = std::strchr(line.data(), ':');
                if (colon == nullptr) continue;
                found = std::string(line.data(), static_cast<size_t>(colon - line.data())) == group;
            }
            if (!found)
                ver_error(530,
                          "Node: %s does not have the user group \"%s\"\ndefined in /etc/group.\nPlease add the user "
                          "group \"%s\" to /etc/group.\n",
                          gd->nodedata[i]->nodename, group, group);
        }
    }
}

}  // extern "C"
