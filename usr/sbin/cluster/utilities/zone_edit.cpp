// zone_edit: renames a site or changes its nodes, dominance and protection.
//
//   zone_edit -p site [-s newname] [-n nodes] [-m yes|no] [-b SGN|DBFS|NONE]
//             [-o vyrdir]
//
// The new node list replaces the old one; its nodes must be defined and in
// no other site.  A rename is carried into the shared service labels of the
// site.  The site and its labels change in one write scope, then the
// cluster handle is reset.  Every message goes to standard output.
//
// Statuses: 0 (also -h, and -p alone, which changes nothing); 1 usage, a
// name too long, sites that cannot be read, a site not defined, a refused or
// failed change, a failed handle reset; 255 a bad value, an invalid name.
#include <cstring>

#include "clcmd.h"
#include "cl_objects.h"
#include "clzone.h"
#include "orvex_classes.h"

namespace {

void print_usage(const char *progname) {
    clcmd::uputs(stdout, 1, 334, "Usage:\n");
    clcmd::usay(stdout, 1, 335, "%s -p <old_sitname> [-s <new_sitename>] [-n <node(s)>] [-m <yes | no>] [-b "
                            "<SGN|DBFS|NONE>] [-o <vyrdir>\n\n",
                progname);
    clcmd::uputs(stdout, 1, 336, "     -p <current sitename> Current name of the site\n");
    clcmd::uputs(stdout, 1, 337, "     -s <new sitename>     New name for the site\n");
    clcmd::uputs(stdout, 1, 338, "     -n <new node(s)>      Changes the nodes at this site\n");
    clcmd::uputs(stdout, 1, 339, "     -m <yes | no>         Is this site dominant.\n\n");
    clcmd::uputs(stdout, 1, 340, "     -b <SGN|DBFS|NONE>    Type of backup network.\n\n");
    clcmd::uputs(stdout, 1, 341, "     -o <vyrdir>           Sets the VYR directory\n\n");
}

struct Request {
    std::string site, name, nodes, dominance, protection;
    bool site_given = false, name_given = false, nodes_given = false, dominance_given = false,
         protection_given = false;
};

int read_options(clcmd::Command &cmd, Request &rq) {
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'p':
                if (clzone::name_too_long(cmd.progname(), o.arg, 327)) return clcmd::kInvalid;
                rq.site = o.arg;
                rq.site_given = true;
                break;
            case 's':
                if (clzone::name_too_long(cmd.progname(), o.arg, 327)) return clcmd::kInvalid;
                if (cl_name_invalid(o.arg) != 0) return clcmd::kFailed;
                rq.name = o.arg;
                rq.name_given = true;
                break;
            case 'n': clzone::join(rq.nodes, rq.nodes_given, o.arg); break;
            case 'm':
                if (!clzone::one_of(o.arg, clzone::kDominance)) {
                    clcmd::usay(stdout, 1, 0, "Error: invalid Dominance value entered (%s)\n", o.arg);
                    cmd.usage();
                    return clcmd::kFailed;
                }
                rq.dominance = o.arg;
                rq.dominance_given = true;
                break;
            case 'b':
                if (!clzone::one_of(o.arg, clzone::kProtection)) {
                    clcmd::usay(stdout, 1, 0, "Error: invalid Protection value entered (%s)\n", o.arg);
                    cmd.usage();
                    return clcmd::kFailed;
                }
                rq.protection = o.arg;
                rq.protection_given = true;
                break;
            default: return cmd.usage();
        }
    }
    if (!cmd.operands().empty() || !rq.site_given) return cmd.usage();
    return -1;
}

// The checks in order, then the change of the site and of its labels; 0 or
// the status of the refusal.  `told` collects the lines to print once the
// change is stored.
// The handle that marks the definition changed is reset inside the write
// scope of the change: a kill between the change and a later reset would
// leave the change unmarked.  change() gives kHandleFailed when it fails.
constexpr int kHandleFailed = -2;

int change(const clcmd::Command &cmd, const Request &rq, const std::vector<ORVEXsite> &sites, ORVEXsite site,
           std::string &told) {
    const char *prog = cmd.progname();
    const std::string old = clcmd::text_of(site.name);
    const std::string name = rq.name_given ? rq.name : old;
    if (rq.name_given)
        for (const ORVEXsite &s : sites)
            if (clcmd::text_of(s.name) == rq.name) {
                clcmd::usay(stdout, 1, 342, "%s: ERROR: A site with name %s already exists.\n", prog,
                            rq.name.c_str());
                return clcmd::kInvalid;
            }
    if (rq.nodes_given) {
        std::vector<std::string> nodes;
        if (!clzone::fits(prog, rq.nodes, nodes)) return clcmd::kInvalid;
        for (size_t i = 0; i < nodes.size(); ++i) {
            const std::string &node = nodes[i];
            for (size_t j = 0; j < nodes.size(); ++j)
                if (j != i && nodes[j] == node) {
                    clcmd::usay(stdout, 1, 343, "%s: ERROR: Duplicate entries with node name %s\n", prog,
                                node.c_str());
                    return clcmd::kInvalid;
                }
            int defined = clzone::node_defined(node);
            if (defined < 0) {
                std::printf("%s\n", clcmd::db_text());
                return clcmd::kInvalid;
            }
            if (defined == 0) {
                clcmd::usay(stdout, 1, 344, "%s: ERROR: Node %s is not defined.\n", prog, node.c_str());
                return clcmd::kInvalid;
            }
            for (const ORVEXsite &s : sites)
                if (s._id != site._id && clzone::holds(s, node)) {
                    clcmd::usay(stdout, 1, 345, "%s: ERROR: Node %s is a member of site %s\n", prog,
                                node.c_str(), clcmd::text_of(s.name).c_str());
                    return clcmd::kInvalid;
                }
            clcmd::usay(stdout, 1, 346, "%s: Node %s has been added to site %s\n", prog, node.c_str(),
                        name.c_str());
        }
        clcmd::put(site.nodelist, rq.nodes);
    }
    if (rq.dominance_given) {
        for (const ORVEXsite &s : sites)
            if (s._id != site._id && clcmd::text_of(s.dominance) == rq.dominance) {
                clcmd::usay(stdout, 1, 347, "%s: ERROR: Only one site can have dominance %s.\n", prog,
                            rq.dominance.c_str());
                return clcmd::kInvalid;
            }
        clcmd::put(site.dominance, rq.dominance);
    }
    if (rq.protection_given) clcmd::put(site.protect_type, rq.protection);
    clcmd::put(site.name, name);

    clstage::Stage scope;
    if (scope.begin({&ORVEXsite_CLASS, &ORVEXadapter_CLASS, &ORVEXcluster_CLASS}) != 0 ||
        vyr_change_obj(&ORVEXsite_CLASS, &site) != 0) {
        std::printf("%s\n", clcmd::db_text());
        return clcmd::kInvalid;
    }
    if (rq.name_given) {
        std::vector<ORVEXadapter> labels;
        std::string shared = vyr::crit_equal("function", "shared") + " and " + vyr::crit_equal("sitename", old);
        if (clcmd::read_objects(&ORVEXadapter_CLASS, shared.c_str(), labels) != 0) {
            std::printf("%s\n", clcmd::db_text());
            return clcmd::kInvalid;
        }
        for (ORVEXadapter &a : labels) {
            clcmd::put(a.sitename, name);
            if (vyr_change_obj(&ORVEXadapter_CLASS, &a) != 0) {
                std::printf("%s\n", clcmd::db_text());
                return clcmd::kInvalid;
            }
            told += clcmd::format_shown(
                "INFO: The Service IP label %s associated to old site %s has been updated to associate to "
                "new site %s\n\n",
                clcmd::text_of(a.ip_label).c_str(), old.c_str(), name.c_str());
        }
    }
    if (clresetClusterHandle() != 0) return kHandleFailed;
    if (scope.commit() != 0) {
        std::printf("%s\n", clcmd::db_text());
        return clcmd::kInvalid;
    }
    return clcmd::kOk;
}

int run(clcmd::Command &cmd) {
    Request rq;
    int rc = read_options(cmd, rq);
    if (rc >= 0) return rc;
    if (!rq.name_given && !rq.nodes_given && !rq.dominance_given && !rq.protection_given) return clcmd::kOk;
    const char *prog = cmd.progname();

    std::vector<ORVEXsite> sites;
    if (clcmd::read_objects(&ORVEXsite_CLASS, "", sites) != 0) {
        clcmd::usay(stdout, 1, 330, "%s: ERROR: Unable to read ORVEXsite.\n", prog);
        return clcmd::kInvalid;
    }
    const ORVEXsite *current = nullptr;
    for (const ORVEXsite &s : sites)
        if (current == nullptr && clcmd::text_of(s.name) == rq.site) current = &s;
    if (current == nullptr) {
        clcmd::usay(stdout, 1, 331, "%s : ERROR: Site %s is not defined.\n", prog, rq.site.c_str());
        return clcmd::kInvalid;
    }
    std::string told;
    rc = change(cmd, rq, sites, *current, told);
    if (rc == kHandleFailed) {
        clcmd::usay(stdout, 1, 333, "%s: ORVEXcluster handle reset was not successful.\n", prog);
        return clcmd::kInvalid;
    }
    if (rc != clcmd::kOk) {
        clcmd::usay(stdout, 1, 332, "%s: ERROR: The site change operation was not successful.\n", prog);
        return rc;
    }
    std::fputs(told.c_str(), stdout);
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"zone_edit", run}},
    .purpose = "Changes a site: its name, nodes, dominance and protection.",
    .options = "p:s:n:o:b:m:h",
    .repository = clcmd::kRepoOptO,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
    .early = clzone::help_first<print_usage>,
})
