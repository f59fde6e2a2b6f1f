// Small definitions and interface tables for the topology rows' tests on
// the check fixture.
#ifndef MONDRA_TESTS_TOPOLOGY_FIXTURE_H
#define MONDRA_TESTS_TOPOLOGY_FIXTURE_H

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_remote.h"
#include "mondra_topology.h"

namespace mondra_test {

// Pads on the right and never shortens. The comparison comes first because the sizes are unsigned
// and a longer text would make the subtraction wrap; "node1" with width 32 gets 27 blanks.
inline std::string pad(const std::string &s, size_t width) { return s + std::string(width > s.size() ? width - s.size() : 0, ' '); }

// A small definition, built stanza by stanza.
struct Def {
    // The stanzas in the order of the calls. The builder methods append to it and return the
    // object, so calls can be chained.
    std::string s;
    // Counters for the identifiers. They are raised before use, so the first node and the first
    // network get 1.
    int nodes = 0, nets = 0;

    // "extra" is inserted as it stands and needs its own tab and line break for each attribute.
    Def &cluster(const std::string &extra = "") {
        s += "ORVEXcluster:\n\tid = 1\n\tname = topo\n\tnodename = node1\n\tsec_level = Standard\n"
             "\thighest_node_id = 8\n\thighest_network_id = 16\n" +
             extra + "\n";
        return *this;
    }
    Def &nim(const std::string &name) {
        s += "ORVEXnim:\n\tname = " + name + "\n\tdesc = \"" + name + " module\"\n\taddrtype = 0\n\n";
        return *this;
    }
    // The globalname line is written just when a global network is given, so an empty argument
    // means the attribute is absent, not empty.
    Def &network(const std::string &name, const std::string &nim, const std::string &attr = "public",
                 const std::string &alias = "0", const std::string &global = "", const std::string &extra = "") {
        ++nets;
        s += "ORVEXnetwork:\n\tname = \"" + name + "\"\n\tattr = " + attr + "\n\tnetwork_id = " +
             std::to_string(nets) + "\n\tnimname = " + nim + "\n\talias = " + alias +
             "\n\tnetmask = 255.255.255.0\n" + (global.empty() ? "" : "\tglobalname = " + global + "\n") + extra +
             "\n";
        return *this;
    }
    Def &node(const std::string &name) {
        ++nodes;
        std::string id = std::to_string(nodes);
        s += "ORVEXnode:\n\tname = " + name + "\n\tobject = VERBOSE_LOGGING\n\tvalue = high\n\tnode_id = " + id +
             "\n\tnode_handle = " + id + "\n\n";
        return *this;
    }
    // An empty node name is written as an empty attribute, which gives an interface that belongs
    // to no node.
    Def &adapter(const std::string &node, const std::string &net, const std::string &label,
                 const std::string &function, const std::string &addr, const std::string &type = "ether",
                 const std::string &extra = "") {
        s += "ORVEXadapter:\n\ttype = " + type + "\n\tnetwork = \"" + net + "\"\n\tnodename = " + node +
             "\n\tip_label = " + label + "\n\tfunction = " + function + "\n\tidentifier = " + addr +
             "\n\tnetmask = 255.255.255.0\n" + extra + "\n";
        return *this;
    }
};

// A run over the definition with the named nodes reached.
inline CheckRun run_of(const Def &d, const std::vector<std::string> &reached, std::vector<std::string> rows) {
    CheckRun r;
    r.config = d.s;
    // A node of the definition that is not listed here stays defined but is not part of the run.
    for (const std::string &n : reached) r.nodes.push_back({n, {}, {}});
    r.rows = std::move(rows);
    r.settings.resource = false;
    return r;
}

// Note the fields: the interface name such as et0 goes into "network", the cluster network into
// "netname". Texts too long for their field are cut.
inline ver_ifinfo iface(const char *name, const char *addr, const char *net, const char *mask, const char *function) {
    ver_ifinfo f{};
    std::snprintf(f.network, sizeof f.network, "%s", name);
    std::snprintf(f.netaddr, sizeof f.netaddr, "%s", addr);
    std::snprintf(f.netname, sizeof f.netname, "%s", net);
    std::snprintf(f.function, sizeof f.function, "%s", function);
    inet_pton(AF_INET, mask, &f.netmask);
    return f;
}

// Fills the per-node tables as row 8 would.
inline void fill_tables(const std::vector<std::vector<ver_ifinfo>> &per_node) {
    // A failure here leaves just this function, and the caller's body goes on. The tables are
    // sized by the definition, so per_node may not have more entries than it has nodes.
    ASSERT_EQ(ver_topology_reserve_tables(CDlist_global->cd_nnodes), 0);
    for (size_t i = 0; i < per_node.size(); ++i) {
        if (per_node[i].empty()) continue;
        // The copy is on the heap because the tables have to outlive per_node.
        auto *t = static_cast<ver_ifinfo *>(std::calloc(per_node[i].size(), sizeof(ver_ifinfo)));
        std::copy(per_node[i].begin(), per_node[i].end(), t);
        global_ver_ifs[i] = t;
        global_ifs_count[i] = static_cast<int>(per_node[i].size());
    }
}

// In a run's body: runs the function of collector `id` as the node `node`
// (the name of the connection header) and prints the data it delivers.
inline void print_collector(int id, const char *node) {
    mondra_set_text(&localnodename, node);
    xml_MondraData d{};
    mondra_collectors[get_collector_index(id)].collect_func(get_collector_index(id), &d);
    std::printf("%.*s", d.size, d.data != nullptr ? d.data : "");
    // The data belongs to the caller once the collector has returned.
    std::free(d.data);
}

}  // namespace mondra_test

#endif
