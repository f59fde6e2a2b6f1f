// trigger_reference add|edit|show|custom|alert NAME: the smallest programs
// making the object-database change or read of trigger_create,
// trigger_edit -d, trigger_show -c, userext_create and alert_create (a
// method naming event000 to event003), on the repository of VYRDIR.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batched_main.h"
#include "orvex_classes.h"
#include "vyr.h"
#include "vyr_crit.h"

namespace {

// Number of records matching crit: 0 when the list comes back null, -1 when the read fails.
// Callers compare with exactly 0, so a failed read is not mistaken for a free name.
int count(Class *cls, const std::string &crit) {
    listinfo info{};
    void *list = vyr_get_list(cls, crit.c_str(), &info, 16, 1);
    if (list == reinterpret_cast<void *>(-1)) return -1;
    int n = list != nullptr ? info.num : 0;
    if (list != nullptr) vyr_free_list(list, &info);
    return n;
}

// Returns 0 when the change or read was made, 1 when it failed or the name was already taken, 2
// for a wrong number of arguments or an unknown mode. Even show needs a NAME, which it ignores;
// the bench passes a dash.
int run_mode(int argc, char **argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1], name = argv[2];
    const std::string crit = vyr::crit_equal("name", name);
    if (mode == "add") {
        ORVEXevent e{};
        std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
        std::snprintf(e.desc, sizeof e.desc, "d");
        std::snprintf(e.cmd, sizeof e.cmd, "/srv/ev/script");
        // The add is reached only if the name is free; a duplicate returns 1 with nothing written.
        return count(&ORVEXevent_CLASS, crit) == 0 && vyr_add_obj(&ORVEXevent_CLASS, &e) > 0 ? 0 : 1;
    }
    if (mode == "edit") {
        listinfo info{};
        auto *list = static_cast<ORVEXevent *>(vyr_get_list(&ORVEXevent_CLASS, crit.c_str(), &info, 16, 1));
        if (list == nullptr || list == reinterpret_cast<void *>(-1)) return 1;
        // The record is copied out before the list is freed, since it is written back afterwards.
        ORVEXevent e = list[0];
        vyr_free_list(list, &info);
        std::snprintf(e.desc, sizeof e.desc, "changed");
        // The edit is a removal followed by an add. The other order would let the criterion, which
        // looks only at the name, match the new record as well. Exactly one record must have been
        // removed.
        return vyr_rm_obj(&ORVEXevent_CLASS, crit.c_str()) == 1 && vyr_add_obj(&ORVEXevent_CLASS, &e) > 0 ? 0 : 1;
    }
    if (mode == "show") {
        listinfo info{};
        auto *list = static_cast<ORVEXevent *>(vyr_get_list(&ORVEXevent_CLASS, "", &info, 256, 1));
        if (list == reinterpret_cast<void *>(-1)) return 1;
        std::printf("#name:cmd:desc\n");
        // A null list prints just the heading and still counts as success, unlike in edit, where
        // the event must exist.
        for (int i = 0; list != nullptr && i < info.num; ++i)
            std::printf("%s:%s:%s\n", list[i].name, list[i].cmd, list[i].desc);
        if (list != nullptr) vyr_free_list(list, &info);
        return 0;
    }
    if (mode == "custom") {
        ORVEXcustom c{};
        std::snprintf(c.name, sizeof c.name, "%s", name.c_str());
        std::snprintf(c.type, sizeof c.type, "event");
        std::snprintf(c.value, sizeof c.value, "/srv/ev/pre");
        // Name and type together decide what a duplicate is: the same name under another type does
        // not block the add.
        const std::string both = crit + " and " + vyr::crit_equal("type", "event");
        return count(&ORVEXcustom_CLASS, both) == 0 && vyr_add_obj(&ORVEXcustom_CLASS, &c) > 0 ? 0 : 1;
    }
    if (mode == "alert") {
        const std::string mcrit = vyr::crit_equal("methodname", name);
        // Nonzero covers both a method that exists already and a failed read (-1).
        if (count(&ORVEXpager_CLASS, mcrit) != 0) return 1;
        ORVEXpager m{};
        std::snprintf(m.methodname, sizeof m.methodname, "%s", name.c_str());
        std::snprintf(m.eventname, sizeof m.eventname, "event000 event001 event002 event003");
        if (vyr_add_obj(&ORVEXpager_CLASS, &m) <= 0) return 1;
        // Visits event000 to event003, the names stored in eventname above. Each event is read,
        // removed and added back unchanged, so the run bears the cost of four event rewrites on
        // top of the new method.
        for (int i = 0; i < 4; ++i) {
            const std::string ecrit = vyr::crit_equal("name", "event00" + std::to_string(i));
            listinfo info{};
            auto *list = static_cast<ORVEXevent *>(vyr_get_list(&ORVEXevent_CLASS, ecrit.c_str(), &info, 16, 1));
            if (list == nullptr || list == reinterpret_cast<void *>(-1)) return 1;
            ORVEXevent e = list[0];
            vyr_free_list(list, &info);
            if (vyr_rm_obj(&ORVEXevent_CLASS, ecrit.c_str()) != 1 || vyr_add_obj(&ORVEXevent_CLASS, &e) <= 0) return 1;
        }
        return 0;
    }
    return 2;
}

}  // namespace

int main(int argc, char **argv) { return benchref::batched_main(argc, argv, run_mode); }
