// asset_reference host NAME PATH | group NAME NODES | asset GROUP K | oem GROUP
//
// The objects that host_define, bundle_create and asset_create write, written
// directly through libtuqdb in the repository of VYRDIR, and the handle
// reset: the reference of the configuration build of asset_bench.
//   host   the node's eight attribute rows
//   group  the group object (startup OHN, fallover FNPN, fallback FBHPN)
//   asset  the group's rows replaced by K resources and the six default
//          attributes
//   oem    the group's rows replaced by the rows of two other makers' volume
//          groups and an NFS version 4 export, with their two type rows
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batched_main.h"
#include "orvex_classes.h"
#include "vyr.h"
#include "vyr_crit.h"

namespace {

int fail() {
    std::fprintf(stderr, "asset_reference: database error %d\n", vyrerrno);
    return 255;
}

template <size_t N>
void put(char (&field)[N], const std::string &text) {
    std::snprintf(field, N, "%s", text.c_str());
}

int reset_handle() {
    ORVEXcluster c{};
    if (vyr_get_first(&ORVEXcluster_CLASS, nullptr, &c) != &c) return fail();
    c.handle = 0;
    return vyr_change_obj(&ORVEXcluster_CLASS, &c) == 0 ? 0 : fail();
}

// The group's rows replaced by rows (kind, value), numbered from the
// highest id.
int replace(const std::string &group, const std::vector<std::pair<std::string, std::string>> &rows) {
    if (vyr_rm_obj(&ORVEXresource_CLASS, vyr::crit_equal("group", group).c_str()) < 0) return fail();
    int id = 1000;
    for (const auto &[kind, value] : rows) {
        ORVEXresource r{};
        put(r.group, group);
        put(r.name, kind);
        put(r.value, value);
        r.id = ++id;
        if (vyr_add_obj(&ORVEXresource_CLASS, &r) < 0) return fail();
    }
    return reset_handle();
}

const std::vector<std::pair<std::string, std::string>> kDefaults = {
    {"FSCHECK_TOOL", "fsck"},       {"RECOVERY_METHOD", "sequential"}, {"VG_AUTO_IMPORT", "false"},
    {"SSA_DISK_FENCING", "false"}, {"FS_BEFORE_IPADDR", "false"},     {"FORCED_VARYON", "false"}};

int run_mode(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "host" && argc == 4) {
        const char *rows[][2] = {{"VERBOSE_LOGGING", "high"}, {"NAME_SERVER", "FALSE"}, {"DEBUG_LEVEL", "Standard"},
                                 {"SYS_ADMIN_ID", ""},         {"MODEM_NUMBER", ""},     {"MAX_BLOCK_SIZE", "8192"},
                                 {"COMMUNICATION_PATH", argv[3]}, {"MANAGED_SYSTEM", ""}};
        for (const auto &r : rows) {
            ORVEXnode n{};
            put(n.name, argv[2]);
            put(n.object, r[0]);
            put(n.value, r[1]);
            if (vyr_add_obj(&ORVEXnode_CLASS, &n) < 0) return fail();
        }
        return reset_handle();
    }
    if (mode == "group" && argc == 4) {
        ORVEXgroup g{};
        put(g.group, argv[2]);
        put(g.stype, "ignore");
        put(g.nodes, argv[3]);
        put(g.startup_pref, "OHN");
        put(g.fallover_pref, "FNPN");
        put(g.fallback_pref, "FBHPN");
        return vyr_add_obj(&ORVEXgroup_CLASS, &g) >= 0 ? reset_handle() : fail();
    }
    if (mode == "asset" && argc == 4) {
        const char *kinds[] = {"APPLICATIONS", "MISC_DATA", "DISK", "SHARED_TAPE_RESOURCES", "COMMUNICATION_LINKS"};
        std::vector<std::pair<std::string, std::string>> rows;
        for (int k = 0; k < std::atoi(argv[3]) && k < 5; ++k) rows.push_back({kinds[k], "v" + std::to_string(k)});
        rows.insert(rows.end(), kDefaults.begin(), kDefaults.end());
        return replace(argv[2], rows);
    }
    if (mode == "oem" && argc == 3) {
        for (const char *vg : {"vg1", "vg2"}) {
            ORVEXoemvolumegroup t{};
            put(t.name, vg);
            put(t.type, "VXVM");
            if (vyr_rm_obj(&ORVEXoemvolumegroup_CLASS, vyr::crit_equal("name", vg).c_str()) < 0 ||
                vyr_add_obj(&ORVEXoemvolumegroup_CLASS, &t) < 0)
                return fail();
        }
        std::vector<std::pair<std::string, std::string>> rows = {
            {"SERVICE_LABEL", "svc_b"},   {"FILESYSTEM", "/fs"},    {"EXPORT_FILESYSTEM_V4", "/fs"},
            {"OEM_VOLUME_GROUP", "vg1"}, {"OEM_VOLUME_GROUP", "vg2"}, {"OEM_FILESYSTEM", "ALL"},
            {"APPLICATIONS", "clas_nfsv4"}};
        rows.insert(rows.end(), kDefaults.begin(), kDefaults.end());
        return replace(argv[2], rows);
    }
    std::fputs("Usage: asset_reference host NAME PATH | group NAME NODES | asset GROUP K | oem GROUP\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) { return benchref::batched_main(argc, argv, run_mode); }
