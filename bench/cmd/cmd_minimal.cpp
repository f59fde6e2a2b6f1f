// cmd_minimal MODE: the smallest program that makes the same object-database
// change as a configuration command, through libtuqdb alone, in the
// repository VYRDIR names.  The reference of cmd_bench.
//
//   duration     the cluster object's two durations (duration_edit -e -g)
//   agentopt     node1's nodelinkd setting x replaced (agentopt_edit -v)
//   farmname     the cluster name printed (farmname_show)
//   farmdefine   the cluster, network and interface objects read and written
//                back with a new cluster name (farm_define -n)
#include <cstdio>
#include <cstring>
#include <string>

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
    std::fputs("Usage: cmd_minimal duration|agentopt|farmname|farmdefine\n", stderr);
    return 2;
}
