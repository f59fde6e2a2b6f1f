// hostid_show [-a | -n node | -h handle] [-c] [-S]: node handles (node ids)
// and names.  Without options the local node (the cluster's handle and
// node name); -a every node by id (id 0 left out); -c colon-separated.
// Statuses: 0; 1 usage, an unknown node and database failures.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clcmd.h"
#include "cl_objects.h"
#include "orvex_classes.h"

namespace {

void print_usage(const char *progname) {
    clcmd::usay(stderr, 1, 233, "Usage: %s [-a] [-n nodename] [-h node handle]\n", progname);
}

void print(int id, const char *name, bool colon) { clcmd::printf_shown(colon ? "%d:%s\n" : "%d %s\n", id, name); }

int run(clcmd::Command &cmd) {
    bool all = false, colon = false;
    const char *name = nullptr, *handle = nullptr;
    // Counts how often -a, -n and -h occur, not which of them were given, so a repeated -a is
    // refused just like -a with -n.
    int selectors = 0;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'a': all = true; ++selectors; break;
            case 'n': name = o.arg; ++selectors; break;
            case 'h': handle = o.arg; ++selectors; break;
            case 'c': colon = true; break;
            case 'S': break;
            default:
                // A letter found in this string gets the usage without the extra message. The
                // string repeats the .options text below, so change both together.
                if (o.typed != 0 && std::string("can:h:S").find(static_cast<char>(o.typed)) == std::string::npos)
                    clcmd::uputs(stderr, 1, 237, "Unknown option \n");
                return cmd.usage();
        }
    }
    if (selectors > 1) return cmd.usage();
    int count = 0;
    ORVEXcluster *cluster = clgetcluster(nullptr, &count);
    if (cluster == nullptr || count != 1) {
        std::free(cluster);
        clcmd::uputs(stderr, 1, 236, "No ORVEXcluster class found\n");
        return clcmd::kInvalid;
    }
    // Both values are taken out before the free, because the record they come from is gone after
    // it.
    const int own = cluster->handle;
    const std::string own_name = clcmd::text_of(cluster->nodename);
    std::free(cluster);
    if (selectors == 0) {
        // Without a selector, -c or an empty option list prints the local node; -S alone prints
        // nothing and still returns 0.
        if (colon || cmd.options().empty()) print(own, own_name.c_str(), colon);
        return clcmd::kOk;
    }
    // Stays empty for -a, so the query is not narrowed.
    std::string crit;
    int id = 0;
    if (name != nullptr) crit = vyr::crit_equal("name", name);
    if (handle != nullptr) {
        // Leading digits are enough: "12x" gives 12, while "x" gives 0 and searches for node_id 0.
        if (std::sscanf(handle, "%d", &id) != 1) id = 0;
        crit = vyr::crit_equal("node_id", std::to_string(id));
    }
    ORVEXnode *nodes = clgetnode(crit.c_str(), &count);
    // The -1 marker has to be caught before the pointer is used as an array. The comma drops the
    // status of db_failed and returns 1.
    if (nodes == reinterpret_cast<ORVEXnode *>(-1)) return cmd.db_failed(), clcmd::kInvalid;
    std::vector<ORVEXnode> list(nodes, nodes + (nodes != nullptr ? count : 0));
    std::free(nodes);
    if (list.empty() && name != nullptr) {
        clcmd::usay(stderr, 1, 235, "No ORVEXnode class found with name = %s\n", name);
        return clcmd::kInvalid;
    }
    if (list.empty() && handle != nullptr) {
        clcmd::usay(stderr, 1, 234, "No ORVEXnode class found with handle = %d\n", id);
        return clcmd::kInvalid;
    }
    // The list cannot be empty here, since -n and -h have returned above, so this only cuts it to
    // the first match.
    if (!all) list.resize(1);
    // Sorting puts equal ids side by side for the check below, and stability keeps their fetched
    // order: ids 3, 1, 3 print 1, then the first 3.
    std::stable_sort(list.begin(), list.end(), [](const ORVEXnode &a, const ORVEXnode &b) { return a.node_id < b.node_id; });
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].node_id == 0 || (i > 0 && list[i].node_id == list[i - 1].node_id)) continue;
        print(list[i].node_id, clcmd::text_of(list[i].name).c_str(), colon);
    }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"hostid_show", run}},
    .purpose = "Prints node ids (handles) and names.",
    .options = "can:h:S",
    .repository = clcmd::kRepoEnvDefault,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
    .path_status = clcmd::kInvalid,
})
