// cmd_minimal MODE: the smallest program that makes the same object-database
// change as a configuration command, through libtuqdb alone, in the
// repository VYRDIR names.  The reference of cmd_bench.
//
//   duration     the cluster object's two durations (duration_edit -e -g)
//   agentopt     node1's nodelinkd setting x replaced (agentopt_edit -v)
//   farmname     the cluster name printed (farmname_show)
//   farmdefine   the cluster, network and interface objects read and written
//                back with a new cluster name (farm_define -n)
//   hostdefine   node8's eight attribute rows added and the cluster handle
//                reset (host_define -a node8 -p 192.0.2.8)
//   hostopt      node1's VERBOSE_LOGGING and DEBUG_LEVEL rows replaced
//                (hostopt_edit)
//   zonecreate   the site site2 added and the cluster handle reset
//                (zone_create -s site2 -m no -n ...)
//   rmnode8, rmsite2   undo the two adds between the timed runs
//   bundlecreate group rg_min looked up and added, the handle reset
//                (bundle_create)
//   bundleedit   group rg_b2's node list changed, the definition loaded and
//                written back, the handle reset (bundle_edit -n)
//   bundlequery  every group and the sites read, the colon lines printed
//                (bundle_query -c)
//   bundledelete group rg_min and its resource rows removed, the handle
//                reset, the definition loaded and written back
//                (bundle_delete)
//   appcreate    server s_new looked up and added, the handle reset
//                (app_create); rmsnew undoes it
//   appedit      server app2 renamed app2x (or back) with its 8 monitor
//                links and 8 group rows, the handle reset (app_edit -o -s)
//   appshow      every server read, sorted and printed (app_show -c)
//   sentinelcreate  monitor m_new looked up and its 15 rows added, the
//                handle reset (sentinel_create); rmmnew undoes it
//   sentinelshow the rows of monitor mon5 read and its record printed
//                (sentinel_show -c mon5)
// A second argument selects the repository instead of VYRDIR.
//   load         the definition loaded with parse_config_file and released
//                (the topology listings)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "clreadcf.h"
#include "clwritecf.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace {

int fail() {
    std::fprintf(stderr, "cmd_minimal: %d\n", vyrerrno);
    return 255;
}

// Every object of cls removed and the list added back.
int rewrite(Class *cls, void *list, const listinfo &info) {
    if (vyr_rm_obj(cls, "") < 0) return -1;
    for (int i = 0; i < info.num; ++i)
        if (vyr_add_obj(cls, static_cast<char *>(list) + static_cast<size_t>(i) * cls->structsize) < 0) return -1;
    return 0;
}

// The first cluster object's handle set to 0.
int reset_handle() {
    ORVEXcluster c{};
    if (vyr_get_first(&ORVEXcluster_CLASS, nullptr, &c) != &c) return fail();
    c.handle = 0;
    return vyr_change_obj(&ORVEXcluster_CLASS, &c) == 0 ? 0 : fail();
}

// The definition loaded and written back (the commands' re-derivation).
int rederive() {
    CDnode *cd = nullptr;
    char **nets = nullptr;
    int rc = parse_config_file_ignore_errors(&cd, &nets) < 0 || cl_write_config(cd, nets) < 0 ? -1 : 0;
    cl_release_definition(cd, nets);
    return rc;
}

// The resource-group modes; -1 for another mode.
int group_mode(const std::string &mode) {
    if (mode == "bundlecreate") {
        listinfo info{};
        void *found = vyr_get_list(&ORVEXgroup_CLASS, "group = 'rg_min'", &info, 1, 1);
        if (found == reinterpret_cast<void *>(-1)) return fail();
        if (found != nullptr) return 1;
        ORVEXgroup g{};
        std::strcpy(g.group, "rg_min");
        std::strcpy(g.stype, "ignore");
        std::strcpy(g.nodes, "node1 node2");
        std::strcpy(g.startup_pref, "OHN");
        std::strcpy(g.fallover_pref, "FNPN");
        std::strcpy(g.fallback_pref, "FBHPN");
        return vyr_add_obj(&ORVEXgroup_CLASS, &g) >= 0 ? reset_handle() : fail();
    }
    if (mode == "bundleedit") {
        ORVEXgroup g{};
        if (vyr_get_first(&ORVEXgroup_CLASS, "group = 'rg_b2'", &g) != &g) return fail();
        std::strcpy(g.nodes, std::strcmp(g.nodes, "node1 node2") == 0 ? "node2 node1" : "node1 node2");
        if (vyr_change_obj(&ORVEXgroup_CLASS, &g) != 0 || rederive() != 0) return fail();
        return reset_handle();
    }
    if (mode == "bundlequery") {
        listinfo gi{}, si{};
        auto *groups = static_cast<ORVEXgroup *>(vyr_get_list(&ORVEXgroup_CLASS, nullptr, &gi, 64, 1));
        void *sites = vyr_get_list(&ORVEXsite_CLASS, nullptr, &si, 2, 1);
        if (groups == reinterpret_cast<void *>(-1) || groups == nullptr || sites == reinterpret_cast<void *>(-1))
            return fail();
        for (int i = 0; i < gi.num; ++i) {
            const ORVEXgroup &g = groups[i];
            std::printf("#group::stype:nodes:startup:fallover:fallback:PRIMARYNODES:SECONDARYNODES\n"
                        "%s::%s:%s:%s:%s:%s: : \n",
                        g.group, g.stype, g.nodes, g.startup_pref, g.fallover_pref, g.fallback_pref);
        }
        vyr_free_list(groups, &gi);
        vyr_free_list(sites, &si);
        return 0;
    }
    if (mode == "bundledelete") {
        if (vyr_rm_obj(&ORVEXgroup_CLASS, "group = 'rg_min'") != 1) return fail();
        if (vyr_rm_obj(&ORVEXresource_CLASS, "group = 'rg_min'") < 0 || reset_handle() != 0 || rederive() != 0)
            return fail();
        return 0;
    }
    return -1;
}

// Every object of cls matching criteria: its count, the list in *list (the
// caller frees it with info); -1 on a failure.
int read_all(Class *cls, const char *criteria, void **list, listinfo &info) {
    *list = vyr_get_list(cls, criteria, &info, 64, 1);
    if (*list == reinterpret_cast<void *>(-1)) return -1;
    return *list == nullptr ? 0 : info.num;
}

// The application-server and monitor modes; -1 for another mode.
int app_mode(const std::string &mode) {
    if (mode == "appcreate") {
        void *found = nullptr;
        listinfo info{};
        if (read_all(&ORVEXserver_CLASS, "name = 's_new'", &found, info) != 0) return fail();
        ORVEXserver s{};
        std::strcpy(s.name, "s_new");
        std::strcpy(s.start, "/opt/s_new/start");
        std::strcpy(s.stop, "/opt/s_new/stop");
        return vyr_add_obj(&ORVEXserver_CLASS, &s) >= 0 ? reset_handle() : fail();
    }
    if (mode == "rmsnew") return vyr_rm_obj(&ORVEXserver_CLASS, "name = 's_new'") < 0 ? fail() : 0;
    if (mode == "appedit") {
        ORVEXserver s{};
        const char *from = "app2", *to = "app2x";
        if (vyr_get_first(&ORVEXserver_CLASS, "name = 'app2'", &s) != &s) {
            if (vyr_get_first(&ORVEXserver_CLASS, "name = 'app2x'", &s) != &s) return fail();
            std::swap(from, to);
        }
        std::strcpy(s.name, to);
        if (vyr_change_obj(&ORVEXserver_CLASS, &s) != 0 || reset_handle() != 0) return fail();
        std::string links = std::string("name = 'RESOURCE_TO_MONITOR' and value = '") + from + "'";
        std::string members = std::string("name = 'APPLICATIONS' and value = '") + from + "'";
        void *list = nullptr;
        listinfo info{};
        int n = read_all(&ORVEXmonitor_CLASS, links.c_str(), &list, info);
        for (int i = 0; i < n; ++i) {
            auto &m = static_cast<ORVEXmonitor *>(list)[i];
            std::strcpy(m.value, to);
            if (vyr_change_obj(&ORVEXmonitor_CLASS, &m) != 0) return fail();
        }
        if (n > 0) vyr_free_list(list, &info);
        n = read_all(&ORVEXresource_CLASS, members.c_str(), &list, info);
        for (int i = 0; i < n; ++i) {
            auto &r = static_cast<ORVEXresource *>(list)[i];
            std::strcpy(r.value, to);
            if (vyr_change_obj(&ORVEXresource_CLASS, &r) != 0) return fail();
        }
        if (n > 0) vyr_free_list(list, &info);
        return n < 0 ? fail() : 0;
    }
    if (mode == "appshow") {
        void *list = nullptr;
        listinfo info{};
        int n = read_all(&ORVEXserver_CLASS, nullptr, &list, info);
        if (n < 0) return fail();
        auto *servers = static_cast<ORVEXserver *>(list);
        std::sort(servers, servers + n, [](const ORVEXserver &a, const ORVEXserver &b) {
            return std::strcmp(a.name, b.name) < 0;
        });
        for (int i = 0; i < n; ++i) std::printf("%s:%s:%s\n", servers[i].name, servers[i].start, servers[i].stop);
        if (n > 0) vyr_free_list(list, &info);
        return 0;
    }
    if (mode == "sentinelcreate") {
        void *found = nullptr;
        listinfo info{};
        if (read_all(&ORVEXmonitor_CLASS, "monitor = 'm_new'", &found, info) != 0) return fail();
        const char *rows[][2] = {{"MONITOR_TYPE", "process"}, {"PROCESSES", "httpd worker"}, {"PROCESS_OWNER", "root"},
                                 {"INSTANCE_COUNT", "1"}, {"INVOCATION", "longrunning"},
                                 {"STABILIZATION_INTERVAL", "60"}, {"RESTART_COUNT", "3"},
                                 {"RESTART_INTERVAL", "198"}, {"RESTART_METHOD", "/opt/app3/start"},
                                 {"NOTIFY_METHOD", "/opt/notify"}, {"CLEANUP_METHOD", "/opt/cleanup"},
                                 {"FAILURE_ACTION", "notify"}, {"RESOURCE_TO_MONITOR", "app3"}};
        for (const auto &r : rows) {
            ORVEXmonitor m{};
            std::strcpy(m.monitor, "m_new");
            std::strcpy(m.name, r[0]);
            std::strcpy(m.value, r[1]);
            std::strcpy(m.type, "APPLICATIONS");
            if (vyr_add_obj(&ORVEXmonitor_CLASS, &m) < 0) return fail();
        }
        return reset_handle();
    }
    if (mode == "rmmnew") return vyr_rm_obj(&ORVEXmonitor_CLASS, "monitor = 'm_new'") < 0 ? fail() : 0;
    if (mode == "sentinelshow") {
        void *list = nullptr;
        listinfo info{};
        int n = read_all(&ORVEXmonitor_CLASS, "monitor = 'mon5'", &list, info);
        if (n <= 0) return fail();
        std::string line = "mon5:process";
        for (int i = 0; i < n; ++i) line += std::string(":") + static_cast<ORVEXmonitor *>(list)[i].value;
        std::printf("%s\n", line.c_str());
        vyr_free_list(list, &info);
        return 0;
    }
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (argc > 2 && vyr_set_path(argv[2]) == reinterpret_cast<char *>(-1)) return fail();
    if (int rc = group_mode(mode); rc >= 0) return rc;
    if (int rc = app_mode(mode); rc >= 0) return rc;
    if (mode == "duration") {
        ORVEXcluster c{};
        if (vyr_get_first(&ORVEXcluster_CLASS, nullptr, &c) != &c) return fail();
        c.reserved1 = 180;
        c.reserved2 = 360;
        c.handle = 0;
        return vyr_change_obj(&ORVEXcluster_CLASS, &c) == 0 ? 0 : fail();
    }
    if (mode == "agentopt") {
        if (vyr_rm_obj(&ORVEXdaemons_CLASS, "nodename = 'node1' and daemon = 'nodelinkd' and object = 'x'") < 0)
            return fail();
        ORVEXdaemons d{};
        std::strcpy(d.nodename, "node1");
        std::strcpy(d.daemon, "nodelinkd");
        std::strcpy(d.object, "x");
        std::strcpy(d.value, "3");
        return vyr_add_obj(&ORVEXdaemons_CLASS, &d) >= 0 ? 0 : fail();
    }
    if (mode == "farmname") {
        listinfo info{};
        void *list = vyr_get_list(&ORVEXcluster_CLASS, nullptr, &info, 1, 1);
        if (list == reinterpret_cast<void *>(-1) || list == nullptr) return fail();
        std::printf("%s\n", static_cast<ORVEXcluster *>(list)->name);
        vyr_free_list(list, &info);
        return 0;
    }
    if (mode == "farmdefine") {
        Class *classes[] = {&ORVEXcluster_CLASS, &ORVEXnetwork_CLASS, &ORVEXadapter_CLASS};
        for (Class *cls : classes) {
            listinfo info{};
            void *list = vyr_get_list(cls, nullptr, &info, 512, 1);
            if (list == reinterpret_cast<void *>(-1) || list == nullptr) return fail();
            if (cls == &ORVEXcluster_CLASS) std::strcpy(static_cast<ORVEXcluster *>(list)->name, "bench");
            int rc = rewrite(cls, list, info);
            vyr_free_list(list, &info);
            if (rc != 0) return fail();
        }
        return 0;
    }
    if (mode == "hostdefine") {
        const char *rows[][2] = {{"VERBOSE_LOGGING", "high"}, {"NAME_SERVER", "FALSE"}, {"DEBUG_LEVEL", "Standard"},
                                 {"SYS_ADMIN_ID", ""},         {"MODEM_NUMBER", ""},     {"MAX_BLOCK_SIZE", "8192"},
                                 {"COMMUNICATION_PATH", "192.0.2.8"}, {"MANAGED_SYSTEM", ""}};
        for (const auto &r : rows) {
            ORVEXnode n{};
            std::strcpy(n.name, "node8");
            std::strcpy(n.object, r[0]);
            std::strcpy(n.value, r[1]);
            n.version = 9;
            if (vyr_add_obj(&ORVEXnode_CLASS, &n) < 0) return fail();
        }
        return reset_handle();
    }
    if (mode == "hostopt") {
        for (const char *object : {"VERBOSE_LOGGING", "DEBUG_LEVEL"}) {
            std::string crit = std::string("name = 'node1' and object = '") + object + "'";
            if (vyr_rm_obj(&ORVEXnode_CLASS, crit.c_str()) < 0) return fail();
        }
        const char *rows[][2] = {{"VERBOSE_LOGGING", "high"}, {"DEBUG_LEVEL", "Standard"}};
        for (const auto &r : rows) {
            ORVEXnode n{};
            std::strcpy(n.name, "node1");
            std::strcpy(n.object, r[0]);
            std::strcpy(n.value, r[1]);
            n.node_id = n.node_handle = 1;
            if (vyr_add_obj(&ORVEXnode_CLASS, &n) < 0) return fail();
        }
        return 0;
    }
    if (mode == "zonecreate") {
        ORVEXsite site{};
        site.id = 2;
        std::strcpy(site.name, "site2");
        std::strcpy(site.nodelist, "node2 node4 node6 node8");
        std::strcpy(site.dominance, "no");
        std::strcpy(site.protect_type, "NONE");
        if (vyr_add_obj(&ORVEXsite_CLASS, &site) < 0) return fail();
        return reset_handle();
    }
    if (mode == "load") {
        CDnode *cd = nullptr;
        char **nets = nullptr;
        int rc = parse_config_file(&cd, &nets);
        cl_release_definition(cd, nets);
        return rc < 0 ? 255 : 0;
    }
    if (mode == "rmnode8") return vyr_rm_obj(&ORVEXnode_CLASS, "name = 'node8'") < 0 ? fail() : 0;
    if (mode == "rmsite2") return vyr_rm_obj(&ORVEXsite_CLASS, "name = 'site2'") < 0 ? fail() : 0;
    std::fputs("Usage: cmd_minimal duration|agentopt|farmname|farmdefine|hostdefine|hostopt|zonecreate|rmnode8|rmsite2|"
               "bundlecreate|bundleedit|bundlequery|bundledelete|appcreate|rmsnew|appedit|appshow|sentinelcreate|"
               "rmmnew|sentinelshow [vyrdir]\n",
               stderr);
    return 2;
}
