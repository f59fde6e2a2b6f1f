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
//   nimchange    ether's grace period toggled between 60 and 61, the handle
//                reset (hbdriver_create -o ether -g)
//   nimshow      every module read, the colon lines printed (hbdriver_show -c)
//   tunebump     the first tuning object's instance number raised in
//                "/etc/kw/objrepos" (hbtune_bump)
//   loadwrite    the definition loaded and written back (segment_admin -m)
//   segsetassign net_bench_gl's global name toggled between g1 and g2
//                (segset_assign -u)
//   segsetshow   every network read, ordered by global name, the colon lines
//                printed (segset_show -a -c)
//   timeradd, tapeadd, nppadd   a timer policy, a tape, a node priority
//                policy looked up and added, the handle reset
//                (schedule_admin -a add, reel_create, hostrank_create)
//   rmtimer, rmtape, rmnpp   undo them between the timed runs
//   audit        nodes, networks, groups and resources of /etc/kw/objrepos
//                read and sorted by id (numbering_audit on a clean one)
//   idsclear     every group and resource id set to 0 (untimed)
//   idsgive      groups and resources read once, ids 1, 2, ... handed out
//                in name order and written (ids_assign ORVEXgroup
//                ORVEXresource)
//   cardadd      adapter card_min looked up by name and physical port, added,
//                the handle reset (linecard_create)
//   linkadd      x25 link lnk_min looked up, its NUA, port and adapter
//                looked up, the link and X.25 rows added, the handle reset
//                (circuit_create -t x25)
//   dlcadd       profile dlc_min looked up in both classes, the SNA rows
//                counted, the link and SNA rows added (dlc_create)
//   rmcard, rmlink, rmdlc   undo them between the timed runs
//   linkshow     every link with its detail rows read and printed as
//                stanzas (circuit_show -z)
//   cardshow     adapter card1 read and printed (linecard_show -l)
// A second argument selects the repository instead of VYRDIR.
//   load         the definition loaded with parse_config_file and released
//                (the topology listings)
#include <algorithm>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batched_main.h"
#include "clreadcf.h"
#include "cluster_paths.h"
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

// Looks `crit` up in cls and adds obj when nothing matches, then resets the
// handle.
int add_new(Class *cls, const char *crit, const void *obj) {
    listinfo info{};
    void *found = vyr_get_list(cls, crit, &info, 1, 1);
    if (found == reinterpret_cast<void *>(-1)) return fail();
    if (found != nullptr) return 1;
    return vyr_add_obj(cls, obj) >= 0 ? reset_handle() : fail();
}

template <typename T>
std::vector<T> all_of(Class *cls) {
    listinfo info{};
    void *list = vyr_get_list(cls, nullptr, &info, 256, 1);
    std::vector<T> out;
    if (list == reinterpret_cast<void *>(-1) || list == nullptr) return out;
    out.assign(static_cast<T *>(list), static_cast<T *>(list) + info.num);
    vyr_free_list(list, &info);
    return out;
}

// The modes of the timer, tape, node priority and id commands; -1 for
// another mode.
int policy_mode(const std::string &mode) {
    if (mode == "timeradd") {
        ORVEXtimer t{};
        std::strcpy(t.policy_name, "pol_min");
        std::strcpy(t.recurrence, "daily");
        t.day_of_month = 1;
        t.hour = 2;
        t.minutes = 30;
        return add_new(&ORVEXtimer_CLASS, "policy_name = 'pol_min'", &t);
    }
    if (mode == "tapeadd") {
        ORVEXtape t{};
        std::strcpy(t.tape_resource_name, "tape_min");
        std::strcpy(t.device_name, "/dev/st0");
        t.start_synchronous = t.stop_synchronous = 1;
        return add_new(&ORVEXtape_CLASS, "tape_resource_name = 'tape_min'", &t);
    }
    if (mode == "nppadd") {
        ORVEXnpp n{};
        std::strcpy(n.name, "npp_min");
        std::strcpy(n.resource_variable, "FreeMem");
        std::strcpy(n.condition, "highest");
        return add_new(&ORVEXnpp_CLASS, "name = 'npp_min'", &n);
    }
    if (mode == "cardadd") {
        listinfo info{};
        void *port = vyr_get_list(&ORVEXcommadapter_CLASS, "nodename = 'node1' AND driver_name = 'hdlc99'", &info, 1, 1);
        if (port != nullptr) return port == reinterpret_cast<void *>(-1) ? fail() : 1;
        ORVEXcommadapter a{};
        std::strcpy(a.name, "card_min");
        std::strcpy(a.nodename, "node1");
        std::strcpy(a.driver_name, "hdlc99");
        return add_new(&ORVEXcommadapter_CLASS, "name = 'card_min'", &a);
    }
    if (mode == "linkadd") {
        for (const char *crit : {"local_nua = '999'", "port_name = 'xpn'"}) {
            listinfo info{};
            void *found = vyr_get_list(&ORVEXx25_CLASS, crit, &info, 1, 1);
            if (found != nullptr) return found == reinterpret_cast<void *>(-1) ? fail() : 1;
        }
        listinfo ai{};
        void *adapter = vyr_get_list(&ORVEXcommadapter_CLASS, "name = 'card1'", &ai, 1, 1);
        if (adapter == nullptr || adapter == reinterpret_cast<void *>(-1)) return fail();
        vyr_free_list(adapter, &ai);
        ORVEXx25 x{};
        std::strcpy(x.link_name, "lnk_min");
        std::strcpy(x.local_nua, "999");
        std::strcpy(x.port_name, "xpn");
        if (vyr_add_obj(&ORVEXx25_CLASS, &x) < 0) return fail();
        ORVEXcommlink l{};
        std::strcpy(l.link_name, "lnk_min");
        std::strcpy(l.svc_type, "x25");
        std::strcpy(l.adapter_names, "card1");
        return add_new(&ORVEXcommlink_CLASS, "link_name = 'lnk_min'", &l);
    }
    if (mode == "dlcadd") {
        listinfo info{};
        void *found = vyr_get_list(&ORVEXsna_CLASS, "link_name = 'dlc_min'", &info, 1, 1);
        if (found != nullptr) return found == reinterpret_cast<void *>(-1) ? fail() : 1;
        if (all_of<ORVEXsna>(&ORVEXsna_CLASS).size() >= 16) return 1;
        ORVEXsna n{};
        std::strcpy(n.link_name, "dlc_min");
        std::strcpy(n.dlc, "dlc_min");
        ORVEXcommlink l{};
        std::strcpy(l.link_name, "dlc_min");
        std::strcpy(l.svc_type, "snatop");
        listinfo li{};
        found = vyr_get_list(&ORVEXcommlink_CLASS, "link_name = 'dlc_min'", &li, 1, 1);
        if (found != nullptr) return found == reinterpret_cast<void *>(-1) ? fail() : 1;
        return vyr_add_obj(&ORVEXcommlink_CLASS, &l) >= 0 && vyr_add_obj(&ORVEXsna_CLASS, &n) >= 0 ? 0 : fail();
    }
    if (mode == "rmcard") return vyr_rm_obj(&ORVEXcommadapter_CLASS, "name = 'card_min'") < 0 ? fail() : 0;
    if (mode == "rmlink" || mode == "rmdlc") {
        const char *crit = mode == "rmlink" ? "link_name = 'lnk_min'" : "link_name = 'dlc_min'";
        return vyr_rm_obj(&ORVEXcommlink_CLASS, crit) < 0 || vyr_rm_obj(&ORVEXx25_CLASS, crit) < 0 ||
                       vyr_rm_obj(&ORVEXsna_CLASS, crit) < 0
                   ? fail()
                   : 0;
    }
    if (mode == "linkshow") {
        auto links = all_of<ORVEXcommlink>(&ORVEXcommlink_CLASS);
        std::sort(links.begin(), links.end(), [](const auto &a, const auto &b) { return std::strcmp(a.link_name, b.link_name) < 0; });
        for (const ORVEXcommlink &l : links) {
            std::string crit = std::string("link_name = '") + l.link_name + "'";
            ORVEXsna n{};
            ORVEXx25 x{};
            vyr_get_first(&ORVEXsna_CLASS, crit.c_str(), &n);
            vyr_get_first(&ORVEXx25_CLASS, crit.c_str(), &x);
            std::printf("ORVEXlink:\n\tlink_name \t= \"%s\"\n\tsvc_type \t= \"%s\"\n\tadapter_names \t= \"%s\"\n"
                        "\tx25_port_name \t= \"%s\"\n\tlocal_nua \t= \"%s\"\n\tdlc \t\t= \"%s\"\n\n",
                        l.link_name, l.svc_type, l.adapter_names, x.port_name, x.local_nua, n.dlc);
        }
        return 0;
    }
    if (mode == "cardshow") {
        ORVEXcommadapter a{};
        if (vyr_get_first(&ORVEXcommadapter_CLASS, "name = 'card1'", &a) != &a) return fail();
        std::printf("%s:%s:%s:%s:%s:%s\n", a.name, a.nodename, a.driver_name, a.port_number,
                    a.multiple_links_allowed ? "true" : "false", a.allowable_links);
        return 0;
    }
    if (mode == "rmtimer") return vyr_rm_obj(&ORVEXtimer_CLASS, "") < 0 ? fail() : 0;
    if (mode == "rmtape") return vyr_rm_obj(&ORVEXtape_CLASS, "") < 0 ? fail() : 0;
    if (mode == "rmnpp") return vyr_rm_obj(&ORVEXnpp_CLASS, "") < 0 ? fail() : 0;
    if (mode == "audit") {
        auto nodes = all_of<ORVEXnode>(&ORVEXnode_CLASS);
        auto nets = all_of<ORVEXnetwork>(&ORVEXnetwork_CLASS);
        auto groups = all_of<ORVEXgroup>(&ORVEXgroup_CLASS);
        auto rows = all_of<ORVEXresource>(&ORVEXresource_CLASS);
        std::sort(groups.begin(), groups.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.id < b.id; });
        return nodes.empty() || nets.empty() ? 1 : 0;
    }
    if (mode == "idsclear" || mode == "idsgive") {
        bool give = mode == "idsgive";
        auto groups = all_of<ORVEXgroup>(&ORVEXgroup_CLASS);
        auto rows = all_of<ORVEXresource>(&ORVEXresource_CLASS);
        std::sort(groups.begin(), groups.end(), [](const auto &a, const auto &b) { return std::strcmp(a.group, b.group) < 0; });
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
            int c = std::strcmp(a.group, b.group);
            return c != 0 ? c < 0 : std::strcmp(a.name, b.name) < 0;
        });
        int32_t id = 0;
        for (ORVEXgroup &g : groups) {
            g.id = give ? ++id : 0;
            if (vyr_change_obj(&ORVEXgroup_CLASS, &g) != 0) return fail();
        }
        id = 0;
        for (ORVEXresource &r : rows) {
            r.id = give ? ++id : 0;
            if (vyr_change_obj(&ORVEXresource_CLASS, &r) != 0) return fail();
        }
        return 0;
    }
    return -1;
}


// The change or read of one mode, in the selected repository.
int run_mode(const std::string &mode) {
    if (int rc = group_mode(mode); rc >= 0) return rc;
    if (int rc = app_mode(mode); rc >= 0) return rc;
    if (int rc = policy_mode(mode); rc >= 0) return rc;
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
    if (mode == "nimchange") {
        ORVEXnim n{};
        if (vyr_get_first(&ORVEXnim_CLASS, "name = 'ether'", &n) != &n) return fail();
        n.grace = n.grace == 61 ? 60 : 61;
        if (vyr_change_obj(&ORVEXnim_CLASS, &n) != 0) return fail();
        return reset_handle();
    }
    if (mode == "nimshow") {
        listinfo info{};
        auto *nims = static_cast<ORVEXnim *>(vyr_get_list(&ORVEXnim_CLASS, nullptr, &info, 16, 1));
        if (nims == reinterpret_cast<void *>(-1) || nims == nullptr) return fail();
        std::fputs("#name:desc:addrtype:path:para:grace:hbrate:cycle:custom_hbrate:gratarp:entry_type:"
                   "next_generic_type:next_generic_name:src_routing\n",
                   stdout);
        for (int i = 0; i < info.num; ++i) {
            const ORVEXnim &n = nims[i];
            std::printf("%s:%s:%d:%s:%s:%d:%d:%d:%2.2f:%d:%s:%s:%s:%d\n", n.name, n.desc, n.addrtype, n.path, n.para,
                        n.grace, 0, n.cycle, n.hbrate / 1000000.0, n.gratarp, n.entry_type, n.next_generic_type,
                        n.next_generic_name, n.src_routing);
        }
        vyr_free_list(nims, &info);
        return 0;
    }
    if (mode == "tunebump") {
        char *previous = vyr_set_path(CL_DEFAULT_VYRDIR);
        if (previous == reinterpret_cast<char *>(-1)) return fail();
        std::free(previous);
        ORVEXwulksvcs t{};
        if (vyr_get_first(&ORVEXwulksvcs_CLASS, nullptr, &t) != &t) return fail();
        ++t.instanceNum;
        return vyr_change_obj(&ORVEXwulksvcs_CLASS, &t) == 0 ? 0 : fail();
    }
    if (mode == "loadwrite") return rederive() == 0 ? 0 : fail();
    if (mode == "segsetassign") {
        ORVEXnetwork n{};
        if (vyr_get_first(&ORVEXnetwork_CLASS, "name = 'net_bench_gl'", &n) != &n) return fail();
        std::strcpy(n.globalname, std::strcmp(n.globalname, "g1") == 0 ? "g2" : "g1");
        return vyr_change_obj(&ORVEXnetwork_CLASS, &n) == 0 ? 0 : fail();
    }
    if (mode == "segsetshow") {
        listinfo info{};
        auto *nets = static_cast<ORVEXnetwork *>(vyr_get_list(&ORVEXnetwork_CLASS, nullptr, &info, 16, 1));
        if (nets == reinterpret_cast<void *>(-1) || nets == nullptr) return fail();
        std::stable_sort(nets, nets + info.num, [](const ORVEXnetwork &a, const ORVEXnetwork &b) {
            return std::strcmp(a.globalname, b.globalname) < 0;
        });
        std::fputs("#name:globalname\n", stdout);
        for (int i = 0; i < info.num; ++i) std::printf("%s:%s\n", nets[i].name, nets[i].globalname);
        vyr_free_list(nets, &info);
        return 0;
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
               "rmmnew|sentinelshow|nimchange|nimshow|tunebump|loadwrite|segsetassign|segsetshow [vyrdir]\n",
               stderr);
    return 2;
}

}  // namespace

// The commands make their changes inside a write scope whose changes join
// one transaction per class file; the changes here are batched the same
// way, committed once at the end.  Not batched: the reads, and the modes
// whose re-derivation opens a write scope of its own (cl_write_config).
int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc > 2 && vyr_set_path(argv[2]) == reinterpret_cast<char *>(-1)) return fail();
    static const std::set<std::string> unbatched = {
        "farmname", "bundlequery", "appshow",  "sentinelshow", "nimshow",    "segsetshow",  "audit",
        "linkshow", "cardshow",    "load",     "bundleedit",   "bundledelete", "loadwrite",
    };
    if (unbatched.count(mode) != 0) return run_mode(mode);
    return benchref::in_batch([&] { return run_mode(mode); }, fail);
}
