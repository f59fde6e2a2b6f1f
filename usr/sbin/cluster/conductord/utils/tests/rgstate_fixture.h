// The resource-group fixture of the state-query tests: three groups on a
// three-node cluster, the manager's replies for them at every configuration
// level, and the configuration stanzas that go with them.
//
//   rg1  OHN FNPN FBHPN, no sites: online on node1 (two applications),
//        offline on node2
//   rg2  OAAN BO NFB, concurrent: online on node1, offline due to fallover
//        on node2, unmanaged on node3 (previously online)
//   rg3  OFAN FNPN NFB, site policy PPS, sites s1 (node1 node2) and s2
//        (node3): online on node1 with a node override and a settling timer,
//        offline on node2, online secondary on node3 with a secondary
//        override of unknown time and a site override
#ifndef RGSTATE_FIXTURE_H
#define RGSTATE_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clrm_records.h"

namespace rgfixture {

using Bytes = std::vector<uint8_t>;

inline constexpr int kNodeOverrideTime = 1700000000;  // Tue Nov 14 22:13:20 2023 UTC
inline constexpr int kSiteOverrideTime = 1700003600;

template <size_t N>
void set_text(char (&field)[N], const std::string &text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

inline clrm_rgstate entry(const std::string &node, int node_id, int state, const std::string &site = "") {
    clrm_rgstate e{};
    e.state = state;
    e.node_id = node_id;
    set_text(e.node_name, node);
    set_text(e.type, "ignored");
    set_text(e.site_name, site);
    return e;
}

inline void add_app(clrm_rgstate &e, const std::string &name, int state) {
    set_text(e.resource_state[e.num_applications].name, name);
    e.resource_state[e.num_applications].state = state;
    ++e.num_applications;
}

// The current-level record of each group.
inline clrm_rginfo rginfo(const std::string &group) {
    clrm_rginfo r{};
    if (group == "rg1") {
        r.states[0] = entry("node1", 1, 2);
        add_app(r.states[0], "app1", 4);
        add_app(r.states[0], "app2", 2);
        r.states[1] = entry("node2", 2, 4);
        add_app(r.states[1], "app1", 0);
        add_app(r.states[1], "app2", 0);
    } else if (group == "rg2") {
        r.states[0] = entry("node1", 1, 2);
        r.states[1] = entry("node2", 2, 65540);
        r.states[2] = entry("node3", 3, 524292);
        r.states[2].previous_state = 2;
    } else if (group == "rg3") {
        r.states[0] = entry("node1", 1, 2, "s1");
        r.states[0].priority_override = 1;
        r.states[0].node_priority_override_timestamp = kNodeOverrideTime;
        r.states[0].timer_type = 1;
        set_text(r.states[0].timer_info, "120");
        r.states[1] = entry("node2", 2, 4, "s1");
        r.states[2] = entry("node3", 3, 260, "s2");
        r.states[2].priority_override_secondary = 3;
        r.states[2].site_priority_override = 5;
        r.states[2].site_priority_override_timestamp = kSiteOverrideTime;
    }
    return r;
}

inline clrm_rginfo_v52 to_v52(const clrm_rginfo &r) {
    clrm_rginfo_v52 o{};
    for (int i = 0; i < CLRM_MAX_NODES && r.states[i].node_name[0]; ++i) {
        const clrm_rgstate &s = r.states[i];
        clrm_rgstate_v52 &d = o.states[i];
        d.state = s.state;
        d.node_id = s.node_id;
        std::memcpy(d.node_name, s.node_name, sizeof d.node_name);
        std::memcpy(d.type, s.type, sizeof d.type);
        d.priority_override = s.priority_override;
        d.is_priority_override_persistent = 1;
        std::memcpy(d.timer_info, s.timer_info, sizeof d.timer_info);
        d.timer_type = s.timer_type;
        d.priority_override_secondary = s.priority_override_secondary;
    }
    return o;
}

inline clrm_rginfo_v53 to_v53(const clrm_rginfo &r) {
    clrm_rginfo_v53 o{};
    for (int i = 0; i < CLRM_MAX_NODES && r.states[i].node_name[0]; ++i) {
        const clrm_rgstate &s = r.states[i];
        clrm_rgstate_v53 &d = o.states[i];
        d.state = s.state;
        d.node_id = s.node_id;
        std::memcpy(d.node_name, s.node_name, sizeof d.node_name);
        std::memcpy(d.type, s.type, sizeof d.type);
        d.priority_override = s.priority_override;
        std::memcpy(d.timer_info, s.timer_info, sizeof d.timer_info);
        d.timer_type = s.timer_type;
        d.priority_override_secondary = s.priority_override_secondary;
        // Sent, but not carried into the report.
        std::memcpy(d.site_name, s.site_name, sizeof d.site_name);
        d.site_priority_override = s.site_priority_override;
    }
    return o;
}

inline clrm_rgactioninfo_t actions(const std::string &group) {
    clrm_rgactioninfo_t a{};
    auto put = [&a](int i, const std::string &node, uint8_t flags) {
        a.actions[i].node_id = i + 1;
        set_text(a.actions[i].node_name, node);
        a.actions[i].flags = flags;
    };
    if (group == "rg1") {
        put(0, "node1", CLRM_ACT_UP_PRE_EVENT | CLRM_ACT_PREVIOUS_ONLINE);
        put(1, "node2", CLRM_ACT_UP_POST_EVENT);
    } else if (group == "rg2") {
        put(0, "node1", CLRM_ACT_UP_PRE_EVENT | CLRM_ACT_UP_POST_EVENT);
        put(1, "node2", CLRM_ACT_UP_POST_EVENT);
        put(2, "node3", 0);
    } else if (group == "rg3") {
        put(0, "node1", CLRM_ACT_UP_PRE_EVENT);
        put(1, "node2", 0);
        put(2, "node3", CLRM_ACT_UP_SECONDARY_PRE_EVENT | CLRM_ACT_UP_SECONDARY_POST_EVENT |
                            CLRM_ACT_PREVIOUS_ONLINE_SECONDARY);
    }
    return a;
}

template <typename T>
Bytes bytes_of(const T &record) {
    const auto *p = reinterpret_cast<const uint8_t *>(&record);
    return Bytes(p, p + sizeof record);
}

inline void write_file(const std::string &path, const Bytes &b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The manager double's reply directory for configuration level `level`
// (7, 8, or any other for the current record): <group>.3 and <group>.7.
inline void write_replies(const std::string &dir, int level) {
    std::filesystem::create_directories(dir);
    for (const char *g : {"rg1", "rg2", "rg3"}) {
        clrm_rginfo r = rginfo(g);
        Bytes body = level == 7 ? bytes_of(to_v52(r)) : level == 8 ? bytes_of(to_v53(r)) : bytes_of(r);
        write_file(dir + "/" + g + ".3", body);
        write_file(dir + "/" + g + ".7", bytes_of(actions(g)));
    }
}

inline const char *const kGroups[] = {"rg1", "rg2", "rg3"};

// Groups and sites as object-database stanzas; `sites_list_node3` false
// leaves node3 out of every site.
inline std::string group_stanzas(bool sites_list_node3 = true) {
    return "ORVEXgroup:\n\tgroup = rg1\n\tstype = ignore\n\tnodes = \"node1 node2\"\n\tstartup_pref = OHN\n"
           "\tfallover_pref = FNPN\n\tfallback_pref = FBHPN\n\n"
           "ORVEXgroup:\n\tgroup = rg2\n\tstype = ignore\n\tnodes = \"node1 node2 node3\"\n\tstartup_pref = OAAN\n"
           "\tfallover_pref = BO\n\tfallback_pref = NFB\n\n"
           "ORVEXgroup:\n\tgroup = rg3\n\tstype = PPS\n\tnodes = \"node1 node2 node3\"\n\tstartup_pref = OFAN\n"
           "\tfallover_pref = FNPN\n\tfallback_pref = NFB\n\n"
           "ORVEXsite:\n\tid = 1\n\tname = s1\n\tnodelist = \"node1 node2\"\n\n"
           "ORVEXsite:\n\tid = 2\n\tname = s2\n\tnodelist = \"" +
           std::string(sites_list_node3 ? "node3" : "node4") + "\"\n\n";
}

}  // namespace rgfixture

#endif
