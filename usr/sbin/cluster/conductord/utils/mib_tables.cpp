// The table printers of the status report.  Every line is object, index,
// " = ", value: named ("nodeId.3 = 3") or under the table's entry
// identifier ("<root>.2.1.1.1.3 = 3"); a table is printed column by column.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl_vyrget.h"
#include "log_text.h"
#include "libbundlestate.h"
#include "mib_dump.h"
#include "orvex_classes.h"

namespace mibdump {

namespace {

// Process-wide maps, fetched on first use and kept (fetched again while
// they count 0).
cl_node *g_nodes = nullptr;
// A count of 0 also stands for "not fetched yet", which is why an empty map is asked for again on
// the next call.
int g_num_nodes = 0;
cl_group *g_groups = nullptr;
// Follows the same rule as g_num_nodes.
int g_num_groups = 0;

// The ORVEXresource objects, read on first use.
bool g_resources_read = false;
// Copies of the rows, so the list that vyrget returned can be freed at once.
std::vector<ORVEXresource> g_resources;

// Null means the map could not be allocated, and the callers turn it into -1. A map that was
// allocated but has no groups comes back non-null with count 0, and the caller then prints no
// lines and returns 0.
const cl_group *group_map(int clusterid, int &count) {
    if (g_num_groups == 0) {
        // Allocates only while there is no block: a repeated fetch after a count of 0 fills the
        // same block again and does not leak it.
        if (g_groups == nullptr && _cl_alloc_groupmap5300(CL_VELK_VERSION, &g_groups) != 0) {
            g_groups = nullptr;
            count = 0;
            return nullptr;
        }
        int n = _cl_getgroupmap5300(CL_VELK_VERSION, clusterid, g_groups);
        // A negative result of the fetch is stored as 0, so it is treated as an empty map and
        // fetched again next time.
        g_num_groups = n > 0 ? n : 0;
    }
    count = g_num_groups;
    return g_groups;
}

// Puts the root before a table's own arcs: ".2.1.1" becomes "1.3.6.1.4.1.32473.1.2.1.1". The put
// functions add column and index.
std::string entry(const char *arcs) { return std::string(kMibRoot) + arcs; }

// One line with an integer or a quoted text value (a stored text as a
// screen shows it).
void put_int(Form form, const char *name, const std::string &id, int column, const std::string &index, int value) {
    // The named form ignores `id` and `column`, the numeric form ignores `name`; callers pass all
    // of them and leave the choice to this place. Column 2, index 3 and value 8 of the node table
    // give "nodeState.3 = 8" or the table's identifier followed by ".2.3 = 8".
    if (form == Form::Named)
        std::printf("%s.%s = %d\n", name, index.c_str(), value);
    else
        std::printf("%s.%d.%s = %d\n", id.c_str(), column, index.c_str(), value);
}

// Same line layout as put_int, but with the value in double quotes and written through logtext,
// because names come from stored configuration.
void put_text(Form form, const char *name, const std::string &id, int column, const std::string &index,
              const char *value) {
    if (form == Form::Named)
        logtext::fprint_shown(stdout, "%s.%s = \"%s\"\n", name, index.c_str(), value);
    else
        logtext::fprint_shown(stdout, "%s.%d.%s = \"%s\"\n", id.c_str(), column, index.c_str(), value);
}

// IPv4 only; INET_ADDRSTRLEN has room for the longest dotted form and its closing null.
std::string dotted(const sockaddr_in &addr) {
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    return text;
}

// The order of the arguments is the order in the identifier: index2(3, 12) gives "3.12". Tables
// differ in which id they put first.
std::string index2(int a, int b) { return std::to_string(a) + "." + std::to_string(b); }

}  // namespace

// Works like group_map, but is visible outside because nodeName2Id needs it too. `clusterid`
// matters only when a fetch takes place; once the count is above 0 the kept map is returned for
// any id. The caller must not free the map or use it after free_maps.
const cl_node *node_map(int clusterid, int &count) {
    if (g_num_nodes == 0) {
        if (g_nodes == nullptr && _cl_alloc_nodemap5300(CL_VELK_VERSION, &g_nodes) != 0) {
            g_nodes = nullptr;
            count = 0;
            return nullptr;
        }
        int n = _cl_getnodemap5300(CL_VELK_VERSION, clusterid, g_nodes);
        g_num_nodes = n > 0 ? n : 0;
    }
    count = g_num_nodes;
    return g_nodes;
}

// Frees and forgets only maps with a count above 0. A block whose count is 0 keeps its pointer,
// and a later call fills it again. The pointers are cleared before the counts are reset, because
// the counts decide which pointers to clear.
void free_maps() {
    if (g_nodes != nullptr && g_num_nodes != 0) _cl_free_nodemap5300(CL_VELK_VERSION, g_nodes);
    if (g_groups != nullptr && g_num_groups != 0) _cl_free_groupmap5300(CL_VELK_VERSION, g_groups);
    if (g_num_nodes != 0) g_nodes = nullptr;
    if (g_num_groups != 0) g_groups = nullptr;
    g_num_nodes = g_num_groups = 0;
}

bool getresourceinfo(int id, std::string &name, int &type) {
    if (!g_resources_read) {
        // Set before the read, so a failed read is not repeated for each resource; every lookup
        // then returns false.
        g_resources_read = true;
        int count = 0;
        char *list = vyrget(const_cast<char *>("ORVEXresource"), nullptr, &count);
        if (list != nullptr && list != reinterpret_cast<char *>(-1)) {
            auto *rows = reinterpret_cast<ORVEXresource *>(list);
            // Copies `count` rows by value, which is what allows the list to be freed on the next
            // line.
            g_resources.assign(rows, rows + count);
            std::free(list);
        }
    }
    for (const ORVEXresource &r : g_resources) {
        // Stops at the first row with the id, in the order the rows were read; later rows with the
        // same id are not looked at.
        if (r.id != id) continue;
        name.assign(r.value, strnlen(r.value, sizeof r.value));
        // The field may lack a closing null, so a bounded copy is made for the conversion. Its
        // result can be -1, which print_resources checks.
        type = ConvertResourceType(std::string(r.name, strnlen(r.name, sizeof r.name)).c_str());
        return true;
    }
    return false;
}

// Prints single objects, not a table, so the index is "0" in each line. `subsection` 0 prints all
// of them; 8 prints just clusterSubState.
int print_cluster(Form form, const cl_cluster &c, int subsection) {
    const std::string id = entry(".1");
    // State and substate depend on the form: named output shows the bit from cl_unmapstate or
    // cl_unmapsubstate, numeric output the number as stored. A state of 3 prints as 4 in named
    // form and 3 in numeric form.
    bool named = form == Form::Named;
    // `text` selects which of the two value members is printed; the other is a filler.
    struct Row {
        const char *name;
        bool text;
        int value;
        const char *str;
    };
    // The position in this list, counted from 1, is the object's number in the identifier. A row
    // inserted in the middle would renumber all that follow and move clusterSubState away from 8.
    const Row rows[] = {
        {"clusterId", false, c.clc_clusterid, nullptr},
        {"clusterName", true, 0, c.clc_name},
        {"clusterConfiguration", true, 0, ""},
        {"clusterState", false, named ? cl_unmapstate(c.clc_state) : static_cast<int>(c.clc_state), nullptr},
        {"clusterPrimary", false, 0, nullptr},
        {"clusterLastChange", false, 0, nullptr},
        {"clusterGmtOffset", false, 0, nullptr},
        {"clusterSubState", false, named ? cl_unmapsubstate(c.clc_substate) : static_cast<int>(c.clc_substate),
         nullptr},
        {"clusterNodeName", true, 0, ""},
        {"clusterPrimaryNodeName", true, 0, c.clc_primary},
        {"clusterNumNodes", false, c.clc_number_of_nodes, nullptr},
        {"clusterNodeId", false, 0, nullptr},
        {"clusterNumSites", false, c.clc_number_of_sites, nullptr},
    };
    // The upper bound must equal the number of rows above, as each k reads rows[k - 1].
    for (int k = 1; k <= 13; ++k) {
        if (subsection != 0 && subsection != k) continue;
        const Row &r = rows[k - 1];
        if (r.text)
            put_text(form, r.name, id, k, "0", r.str);
        else
            put_int(form, r.name, id, k, "0", r.value);
    }
    return 0;
}

// `subsection` 0 prints all four columns; the nodeState query passes 2 and gets that column alone.
int print_nodes(Form form, int clusterid, int subsection) {
    int count = 0;
    const cl_node *map = node_map(clusterid, count);
    if (map == nullptr) return -1;
    const std::string id = entry(".2.1.1");
    for (int col = 1; col <= 4; ++col) {
        if (subsection != 0 && subsection != col) continue;
        // The nodes are walked once per column, which gives all ids first, then all states, and so
        // on.
        for (int i = 0; i < count; ++i) {
            const cl_node &n = map[i];
            const std::string index = std::to_string(n.cln_nodeid);
            switch (col) {
            case 1: put_int(form, "nodeId", id, col, index, n.cln_nodeid); break;
            // Unlike the cluster's own state, this one is converted in both forms: a stored 2
            // prints as 2, a stored 3 as 4.
            case 2: put_int(form, "nodeState", id, col, index, cl_unmapstate(n.cln_state)); break;
            case 3: put_int(form, "nodeNumIf", id, col, index, n.cln_nif); break;
            case 4: put_text(form, "nodeName", id, col, index, n.cln_nodename); break;
            }
        }
    }
    return 0;
}

// One row for each interface of each node, taken from the kept node map; a node with no interfaces
// adds no lines.
int print_addresses(Form form, int clusterid) {
    int count = 0;
    const cl_node *map = node_map(clusterid, count);
    if (map == nullptr) return -1;
    const std::string id = entry(".3.1.1");
    for (int col = 1; col <= 7; ++col) {
        for (int i = 0; i < count; ++i) {
            const cl_node &n = map[i];
            for (int j = 0; j < n.cln_nif; ++j) {
                const cl_netif &f = n.cln_if[j];
                const std::string addr = dotted(f.cli_addr);
                // The index is the node id followed by the four parts of the address, so the same
                // address on two nodes still gives two different rows.
                const std::string index = std::to_string(n.cln_nodeid) + "." + addr;
                switch (col) {
                case 1: put_int(form, "addrNodeId", id, col, index, n.cln_nodeid); break;
                case 2: put_text(form, "addrAddress", id, col, index, addr.c_str()); break;
                case 3: put_text(form, "addrLabel", id, col, index, f.cli_name); break;
                case 4: put_int(form, "addrRole", id, col, index, f.cli_role); break;
                case 5: put_int(form, "addrNetId", id, col, index, f.cli_networkid); break;
                case 6: put_int(form, "addrState", id, col, index, cl_unmapstate(f.cli_state)); break;
                case 7: put_int(form, "addrActiveNode", id, col, index, f.cli_active_nodeid); break;
                }
            }
        }
    }
    return 0;
}

// This map is not kept: each call allocates, fills and frees its own, and free_maps has nothing to
// do with it.
int print_networks(Form form, int clusterid) {
    cl_net *map = nullptr;
    if (_cl_alloc_netmap5300(CL_VELK_VERSION, &map) != 0) return -1;
    // An error number below zero makes the loops run zero times, so the table is then empty and
    // the result is still 0.
    int count = _cl_getnetmap5300(CL_VELK_VERSION, clusterid, map);
    const std::string id = entry(".4.1.1");
    for (int col = 1; col <= 7; ++col) {
        for (int i = 0; i < count; ++i) {
            const cl_net &n = map[i];
            // One row per node of the network. The second test stops at CLV_MAX_NODES even if the
            // stored number is larger.
            for (int j = 0; j < n.clnet_numnodes && j < CLV_MAX_NODES; ++j) {
                const int node = n.clnet_node_ids[j];
                // Node first, network second: node 2 on network 5 has the index "2.5".
                const std::string index = index2(node, n.clnet_id);
                switch (col) {
                case 1: put_int(form, "netNodeId", id, col, index, node); break;
                case 2: put_int(form, "netId", id, col, index, n.clnet_id); break;
                case 3: put_text(form, "netName", id, col, index, n.clnet_name); break;
                case 4: put_int(form, "netAttribute", id, col, index, n.clnet_attr); break;
                // The state arrays run parallel to clnet_node_ids, so the same j must be used for
                // both.
                case 5: put_int(form, "netState", id, col, index, cl_unmapstate(n.clnet_node_states[j])); break;
                case 6: put_int(form, "netVYRid", id, col, index, n.clnet_id); break;
                case 7: put_text(form, "netType", id, col, index, n.clnet_type); break;
                }
            }
        }
    }
    // The only way out after the allocation succeeded; a return added inside the loops would have
    // to free the map as well.
    _cl_free_netmap5300(CL_VELK_VERSION, map);
    return 0;
}

// One row per group, with the group id alone as index. The tables of resources and group nodes
// read the same kept map, so the three agree within a run.
int print_groups(Form form, int clusterid) {
    int count = 0;
    const cl_group *map = group_map(clusterid, count);
    if (map == nullptr) return -1;
    const std::string id = entry(".11.1.1");
    for (int col = 1; col <= 9; ++col) {
        for (int i = 0; i < count; ++i) {
            const cl_group &g = map[i];
            const std::string index = std::to_string(g.clg_group_id);
            switch (col) {
            case 1: put_int(form, "resGroupId", id, col, index, g.clg_group_id); break;
            case 2: put_text(form, "resGroupName", id, col, index, g.clg_name); break;
            // Always 0; the policies in force are in columns 7 to 9.
            case 3: put_int(form, "resGroupPolicy", id, col, index, 0); break;
            case 4: put_text(form, "resGroupUserPolicyName", id, col, index, g.clg_user_policy_name); break;
            case 5: put_int(form, "resGroupNumResources", id, col, index, g.clg_num_resources); break;
            case 6: put_int(form, "resGroupNumNodes", id, col, index, g.clg_num_nodes); break;
            case 7: put_int(form, "resGroupStartupPolicy", id, col, index, g.clg_startup_policy); break;
            case 8: put_int(form, "resGroupFalloverPolicy", id, col, index, g.clg_fallover_policy); break;
            case 9: put_int(form, "resGroupFallbackPolicy", id, col, index, g.clg_fallback_policy); break;
            }
        }
    }
    return 0;
}

// One row per resource of each group, indexed by group and then resource: resource 12 of group 3
// is "3.12". The ids come from the group map, names and types from the stored resource objects.
int print_resources(Form form, int clusterid) {
    int count = 0;
    const cl_group *map = group_map(clusterid, count);
    if (map == nullptr) return -1;
    const std::string id = entry(".11.2.1");
    for (int col = 1; col <= 4; ++col) {
        for (int i = 0; i < count; ++i) {
            const cl_group &g = map[i];
            for (int j = 0; j < g.clg_num_resources && j < CLV_MAX_RES; ++j) {
                const int res = g.clg_resource_id[j];
                const std::string index = index2(g.clg_group_id, res);
                std::string name;
                int type = -1;
                switch (col) {
                case 1: put_int(form, "resourceGroupId", id, col, index, g.clg_group_id); break;
                case 2: put_int(form, "resourceId", id, col, index, res); break;
                case 3:
                    // A resource without an object, or of a kind that converts to -1, gets no line
                    // here. Column 4 makes the same test, so both columns leave out the same
                    // resources while columns 1 and 2 still list them.
                    if (getresourceinfo(res, name, type) && type != -1)
                        put_text(form, "resourceName", id, col, index, name.c_str());
                    break;
                case 4:
                    if (getresourceinfo(res, name, type) && type != -1)
                        put_int(form, "resourceType", id, col, index, type);
                    break;
                }
            }
        }
    }
    return 0;
}

// One row per node of each group. The group comes first in the index, the reverse of the network
// table, where the node leads.
int print_group_nodes(Form form, int clusterid) {
    int count = 0;
    const cl_group *map = group_map(clusterid, count);
    if (map == nullptr) return -1;
    const std::string id = entry(".11.3.1");
    for (int col = 1; col <= 3; ++col) {
        for (int i = 0; i < count; ++i) {
            const cl_group &g = map[i];
            for (int j = 0; j < g.clg_num_nodes && j < CLV_MAX_NODES; ++j) {
                const int node = g.clg_node_ids[j];
                const std::string index = index2(g.clg_group_id, node);
                switch (col) {
                case 1: put_int(form, "resGroupNodeGroupId", id, col, index, g.clg_group_id); break;
                case 2: put_int(form, "resGroupNodeId", id, col, index, node); break;
                // Printed as stored, without cl_unmapstate, in both forms: a 4 stays 4 and does
                // not become 8.
                case 3: put_int(form, "resGroupNodeState", id, col, index, g.clg_node_states[j]); break;
                }
            }
        }
    }
    return 0;
}

}  // namespace mibdump
