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
//   load         the definition loaded with parse_config_file and released
//                (the topology listings)
#include <cstdio>
#include <cstring>
#include <string>

#include "clreadcf.h"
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

}  // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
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
    std::fputs("Usage: cmd_minimal duration|agentopt|farmname|farmdefine|hostdefine|hostopt|zonecreate|rmnode8|rmsite2\n",
               stderr);
    return 2;
}
