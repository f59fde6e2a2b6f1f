// bundleseq_admin: the serial processing order of the resource groups.
//
//   bundleseq_admin [-a list] [-r list] [-c] [-e | -s] [-o vyrdir]
//   bundleseq_admin -g list [-u] [-o vyrdir]
//
// -a and -r set the serial acquisition and release orders from lists of
// group names (both orders of every group are cleared first; -c only
// clears), then the orders are shown: -e as four assignments, -s on one
// line, else the long listing.  -g prints the listed groups in the order an
// event processes them (the event scripts ask at every event); it changes
// nothing.
//
// A change of the orders is one write scope over ORVEXgroup: a refusal, a
// failed write or a failed read of ORVEXresource leaves every group as it
// was.
//
// Statuses: 0; 1 usage, invalid lists, database read or change failures;
// 255 when the cluster handle cannot be reset.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clcmd.h"
#include "clgroup.h"
#include "cl_objects.h"
#include "clorder.h"
#include "orvex_classes.h"

namespace {

constexpr int kSet = 14;

struct Request {
    std::string acquisition, release, event_list;
    bool set = false;     // -a, -r or -c
    bool event = false;   // -g
    bool joining = false; // -u
    bool exporting = false, one_line = false;
};

int order_for_event(const Request &rq, const std::vector<ORVEXgroup> &groups) {
    const char *local = std::getenv("LOCALNODENAME");
    const char *node = std::getenv("NODENAME");
    if (local == nullptr || node == nullptr) {
        std::fputs("\nCould not get NODENAME or LOCALNODENAME environment variables!", stderr);
        return clcmd::kInvalid;
    }
    bool acquisition = clorder::is_acquisition(std::strcmp(local, node) == 0, rq.joining);
    std::string line;
    for (const std::string &g : clorder::for_event(clorder::positions_of(groups), rq.event_list, acquisition)) line += g + " ";
    clcmd::printf_shown("%s\n", line.c_str());
    return clcmd::kOk;
}

// The checks of one list; `failed` carries over from the list before.
void check_list(const std::vector<std::string> &names, const std::vector<ORVEXgroup> &groups, bool &failed) {
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        if (cl_name_invalid(name.c_str()) != 0) {
            clcmd::usay(stderr, kSet, 6, "Resource Group Name [%s] is Not Valid\n", name.c_str());
            failed = true;
            continue;
        }
        if (failed) continue;
        bool defined = false;
        for (const ORVEXgroup &g : groups) defined = defined || clcmd::text_of(g.group) == name;
        if (!defined) {
            clcmd::usay(stderr, kSet, 5, "Resource Group Name [%s] is Not Defined.\n", name.c_str());
            failed = true;
            continue;
        }
        bool earlier = false, later = false;
        for (size_t j = 0; j < names.size(); ++j)
            if (j != i && names[j] == name) (j < i ? earlier : later) = true;
        if (!earlier && later) {
            clcmd::usay(stderr, kSet, 15, "Resource Group Name [%s] is defined more than once.\n", name.c_str());
            failed = true;
        }
    }
}

// True when a listed group has a non-empty vendor volume group or file
// system row.
bool owns_vendor_storage(const std::vector<ORVEXresource> &rows, const std::vector<std::string> &acq,
                         const std::vector<std::string> &rel) {
    for (const ORVEXresource &r : rows) {
        std::string name = clcmd::text_of(r.name), group = clcmd::text_of(r.group);
        if ((name != "OEM_VOLUME_GROUP" && name != "OEM_FILESYSTEM") || r.value[0] == '\0') continue;
        for (const std::vector<std::string> *l : {&acq, &rel})
            for (const std::string &n : *l)
                if (n == group) return true;
    }
    return false;
}

// Clears and sets the orders of `groups` in one write scope; then the
// notice.  -1 to go on and show them, `quiet` set when nothing is shown;
// else the status.
int set_orders(const Request &rq, std::vector<ORVEXgroup> &groups, bool &quiet) {
    const std::vector<std::string> acq = clgroup::words(rq.acquisition), rel = clgroup::words(rq.release);
    bool failed = false;
    check_list(acq, groups, failed);
    check_list(rel, groups, failed);
    if (failed) {
        clcmd::uputs(stderr, kSet, 7, "Please fix the above errors and try again.\n");
        return clcmd::kInvalid;
    }
    clstage::Stage scope;
    if (scope.begin({&ORVEXgroup_CLASS, &ORVEXresource_CLASS, &ORVEXcluster_CLASS}) != 0) {
        clcmd::uputs(stderr, kSet, 4, "Failed to reset ORVEXgroup VYR.\n");
        return clcmd::kInvalid;
    }
    switch (clorder::store(groups, acq, rel)) {
        case clorder::Stored::done: break;
        case clorder::Stored::clear_failed:
            clcmd::uputs(stderr, kSet, 4, "Failed to reset ORVEXgroup VYR.\n");
            return clcmd::kInvalid;
        case clorder::Stored::place_failed:
            clcmd::uputs(stderr, kSet, 3, "Failed to change ORVEXgroup VYR.\n");
            return clcmd::kInvalid;
    }
    // A class without rows is no failure: no group owns vendor storage.
    std::vector<ORVEXresource> rows;
    if (clcmd::read_objects(&ORVEXresource_CLASS, "", rows) != 0) {
        clcmd::uputs(stderr, kSet, clgroup::kNoNumber, "ORVEXresource VYR read failed.\n");
        return clcmd::kInvalid;
    }
    // The handle tells that the definition changed: it goes with the new
    // orders, else a kill in between would leave them unmarked.
    if (clresetClusterHandle() != 0) {
        clcmd::uputs(stderr, kSet, clgroup::kNoNumber, "ORVEXcluster handle reset was not successful.\n");
        std::fprintf(stderr, "%s\n", clcmd::reset_failure_reason().c_str());
        return clcmd::kFailed;
    }
    if (scope.commit() != 0) {
        clcmd::uputs(stderr, kSet, 3, "Failed to change ORVEXgroup VYR.\n");
        return clcmd::kInvalid;
    }
    quiet = owns_vendor_storage(rows, acq, rel);
    if (!quiet && (!acq.empty() || !rel.empty()))
        clcmd::uputs(stdout, kSet, 18,
                     "WARNING: The resource group serial acquisition and \nserial release ordering will be "
                     "removed in a future ORVEX release.\nYou may configure resource group parent/child "
                     "relation from \n'Configure Dependencies between Resource Groups' PANU menu \nto obtain "
                     "similar functionality.\n\n");
    return -1;
}

void show(const Request &rq, const std::vector<ORVEXgroup> &groups) {
    const clorder::Order o = clorder::lists_of(clorder::positions_of(groups));
    const std::string sa = clorder::join(o.serial_acquisition), pa = clorder::join(o.parallel_acquisition),
                      sr = clorder::join(o.serial_release), pr = clorder::join(o.parallel_release);
    if (rq.exporting) {
        const auto line = [](const char *name, const std::string &list) {
            clcmd::usay(stdout, kSet, 16, "Exporting String: %s=\"%s\"\n", name, list.c_str());
        };
        line("SERIAL_ACQISITION_ORDER", sa);
        line("PARALLEL_ACQUISITION_ORDER", pa);
        line("SERIAL_RELEASE_ORDER", sr);
        line("PARALLEL_RELEASE_ORDER", pr);
    } else if (rq.one_line) {
        clcmd::printf_shown("%s\n%s", clorder::kHeader, clorder::format(o).c_str());
    } else {
        auto count = [](const std::vector<std::string> &l) { return static_cast<int>(l.size()); };
        clcmd::uputs(stdout, kSet, 8, "Acquisition Order:\n");
        std::fputs("\n", stdout);
        clcmd::usay(stdout, kSet, 9, "\tResource Group Serial Acquisition Order (%d RGs):\n", count(o.serial_acquisition));
        clcmd::printf_shown("\t%s\n\n", sa.c_str());
        clcmd::usay(stdout, kSet, 10, "\tResource Groups Acquired in Parallel After Serial Processing (%d RGs):\n",
                    count(o.parallel_acquisition));
        clcmd::printf_shown("\t%s\n", pa.c_str());
        std::fputs("\n", stdout);
        clcmd::uputs(stdout, kSet, 11, "Release Order:\n");
        std::fputs("\n", stdout);
        clcmd::usay(stdout, kSet, 13, "\tResource Groups Released in Parallel Before Serial Processing (%d RGs):\n",
                    count(o.parallel_release));
        clcmd::printf_shown("\t%s\n\n", pr.c_str());
        clcmd::usay(stdout, kSet, 12, "\tResource Group Serial Release Order (%d RGs):\n", count(o.serial_release));
        clcmd::printf_shown("\t%s\n", sr.c_str());
    }
}

int run(clcmd::Command &cmd) {
    Request rq;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'a': rq.acquisition = o.arg, rq.set = true; break;
            case 'r': rq.release = o.arg, rq.set = true; break;
            case 'c': rq.set = true; break;
            case 'g': rq.event_list = o.arg, rq.event = true; break;
            case 'u': rq.joining = true; break;
            case 'e': rq.exporting = true; break;
            case 's': rq.one_line = true; break;
            default: return cmd.usage();  // -h and unknown letters
        }
    }
    std::vector<ORVEXgroup> groups;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, "", groups) != 0 || groups.empty()) {
        clcmd::uputs(stderr, kSet, 2, "ORVEXgroup VYR read failed.\n");
        return clcmd::kInvalid;
    }
    if (rq.event) return order_for_event(rq, groups);
    bool quiet = false;
    if (rq.set) {
        int rc = set_orders(rq, groups, quiet);
        if (rc >= 0) return rc;
    }
    if (!quiet) show(rq, groups);
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"bundleseq_admin", run}},
    .purpose = "Sets or prints the serial acquisition and release order of the resource groups.",
    .options = "g:uca:r:o:hes",
    .repository = clcmd::kRepoOptO,
    .usage = {CL_UTILITIES_CAT, kSet, 17,
              "Usage: %s -a <Serial Aquisition Resource Groups>\n                 \t-r <Serial Release Resource "
              "Groups>\n                 \t-e Export Current Confugaraion\n                 \t-o <VYRDIR>\n          "
              "       \t-h Prints this help\n\n"},
    .usage_status = clcmd::kInvalid,
    .path_error = {CL_UTILITIES_CAT, kSet, 1, "VYR initialization failed\n"},
    .path_status = clcmd::kInvalid,
})
