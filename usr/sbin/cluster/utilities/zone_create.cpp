// zone_create: adds a site, or with -d removes one.
//
//   zone_create -s site -n nodes -m yes|no [-p SGN|DBFS|NONE] [-o vyrdir]
//   zone_create -d -s site [-o vyrdir]
//
// At most two sites, ids 1 and 2, each dominance value used once, each node
// defined and in one site at most.  Removing a site detaches its shared
// service labels (site "ignore"); removing the last one also drops the
// cross-site move notification and sets every group's site policy to
// "ignore".  The removal is one write scope: it is stored whole or not at
// all.  A change ends with the cluster handle reset.  Every message goes
// to standard output.
//
// Statuses: 0 (also -h); 1 a name too long, a refused removal, sites that
// cannot be read, a failed handle reset; the add's own 1, 2 or 3 when it is
// refused; 255 usage, a bad value, an invalid name, a failed database call
// after the removal of the site.
#include <cstring>

#include "clcmd.h"
#include "cl_objects.h"
#include "clzone.h"
#include "orvex_classes.h"

namespace {

void print_usage(const char *progname) {
    clcmd::uputs(stdout, 1, 305, "usage:\n\n");
    clcmd::usay(stdout, 1, 306, "%s [-h]\n\n", progname);
    clcmd::usay(stdout, 1, 307, "%s -d -s <sitename> [-o <vyrdir>]\n\n", progname);
    clcmd::usay(stdout, 1, 308, "%s -s <sitename> -n nodes -m <yes | no> [-p <SGN|DBFS|NONE>] [-o <vyrdir>]\n\n",
                progname);
    clcmd::uputs(stdout, 1, 309, "            -s <sitename>     Site to be added or deleted.\n");
    clcmd::uputs(stdout, 1, 310, "            -d                Delete the specified site.\n");
    clcmd::uputs(stdout, 1, 311, "            -n <node(s)>      List of nodes which belong to this site\n");
    clcmd::uputs(stdout, 1, 312, "            -m <yes | no>     Is this site dominant.\n\n");
    clcmd::uputs(stdout, 1, 313, "            -p <SGN|DBFS|NONE> Type of backup network.\n\n");
    clcmd::uputs(stdout, 1, 314, "            -o <vyrdir>       VYR directory to use.\n\n");
    clcmd::uputs(stdout, 1, 315, "            -h                Display this help text.\n");
}

struct Request {
    std::string name, nodes, dominance, protection;
    bool name_given = false, nodes_given = false, remove = false;
};

int read_options(clcmd::Command &cmd, Request &rq) {
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 's':
                if (clzone::name_too_long(cmd.progname(), o.arg, 297)) return clcmd::kInvalid;
                if (cl_name_invalid(o.arg) != 0) return clcmd::kFailed;
                rq.name = o.arg;
                rq.name_given = true;
                break;
            case 'n': clzone::join(rq.nodes, rq.nodes_given, o.arg); break;
            case 'm':
                if (!clzone::one_of(o.arg, clzone::kDominance)) {
                    clcmd::usay(stdout, 1, 0, "Error: invalid Dominance value entered (%s)\n", o.arg);
                    return cmd.usage();
                }
                rq.dominance = o.arg;
                break;
            case 'p':
                if (!clzone::one_of(o.arg, clzone::kProtection)) {
                    clcmd::usay(stdout, 1, 0, "Error: invalid Protection value entered (%s)\n", o.arg);
                    return cmd.usage();
                }
                rq.protection = o.arg;
                break;
            case 'd': rq.remove = true; break;
            default: return cmd.usage();
        }
    }
    if (!cmd.operands().empty()) return cmd.usage();
    if (!rq.name_given) {
        clcmd::usay(stdout, 1, 300, "%s: ERROR: site name not supplied\n", cmd.progname());
        return cmd.usage();
    }
    return -1;
}

// The add's checks in order, then the add; 0 or the status of the refusal.
// The handle that marks the definition changed is reset inside the write
// scope of the change: a kill between the change and a later reset would
// leave the change unmarked.  kHandleFailed after its message.
constexpr int kHandleFailed = -2;
int reset_handle(const char *prog) {
    if (clresetClusterHandle() == 0) return clcmd::kOk;
    clcmd::usay(stdout, 1, 304, "%s: ORVEXcluster handle reset was not successful.\n", prog);
    return kHandleFailed;
}

int add(const clcmd::Command &cmd, const Request &rq, const std::vector<ORVEXsite> &sites) {
    const char *prog = cmd.progname();
    for (const ORVEXsite &s : sites)
        if (clcmd::text_of(s.name) == rq.name) {
            clcmd::usay(stdout, 1, 316, "%s: ERROR: A site with name %s is already defined.\n", prog,
                        rq.name.c_str());
            return 2;
        }
    ORVEXsite site{};
    if (sites.empty()) {
        site.id = 1;
    } else if (sites.size() == 1) {
        if (sites[0].id != 1 && sites[0].id != 2) {
            clcmd::usay(stdout, 1, 317, "%s: ERROR: Current site %s has an invalid id %d\n", prog,
                        clcmd::text_of(sites[0].name).c_str(), static_cast<int>(sites[0].id));
            return clcmd::kInvalid;
        }
        site.id = sites[0].id == 1 ? 2 : 1;
    } else {
        clcmd::usay(stdout, 1, 318, "%s: ERROR: The maximum number of sites allowed is %d\n", prog,
                    clzone::kMaxSites);
        return clcmd::kInvalid;
    }
    if (rq.dominance.empty()) {
        clcmd::usay(stdout, 1, 319, "%s: ERROR: A dominance value must be specified.\n", prog);
        return clcmd::kInvalid;
    }
    for (const ORVEXsite &s : sites)
        if (clcmd::text_of(s.dominance) == rq.dominance) {
            clcmd::usay(stdout, 1, 320, "%s: ERROR: Only one site can have dominance %s.\n", prog,
                        rq.dominance.c_str());
            return clcmd::kInvalid;
        }
    clcmd::put(site.name, rq.name);
    clcmd::put(site.dominance, rq.dominance);
    clcmd::put(site.protect_type, rq.protection.empty() ? "NONE" : rq.protection);
    clcmd::put(site.nodelist, rq.nodes);

    std::vector<std::string> nodes;
    if (!clzone::fits(prog, rq.nodes, nodes)) return clcmd::kInvalid;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const std::string &node = nodes[i];
        for (size_t j = 0; j < nodes.size(); ++j)
            if (j != i && nodes[j] == node) {
                clcmd::usay(stdout, 1, 321, "%s: ERROR: Duplicate entries with node name %s\n", prog,
                            node.c_str());
                return 3;
            }
        int defined = clzone::node_defined(node);
        if (defined < 0) return cmd.db_failed();
        if (defined == 0) {
            clcmd::usay(stdout, 1, 322, "%s: ERROR: Node %s for site %s is not defined.\n", prog, node.c_str(),
                        rq.name.c_str());
            return clcmd::kInvalid;
        }
        for (const ORVEXsite &s : sites)
            if (clzone::holds(s, node)) {
                clcmd::usay(stdout, 1, 345, "%s: ERROR: Node %s is a member of site %s\n", prog, node.c_str(),
                            clcmd::text_of(s.name).c_str());
                return clcmd::kInvalid;
            }
        clcmd::usay(stdout, 1, 324, "%s: Node %s has been added to site %s\n", prog, node.c_str(),
                    rq.name.c_str());
    }
    clstage::Stage scope;
    if (scope.begin({&ORVEXsite_CLASS, &ORVEXcluster_CLASS}) != 0 || vyr_add_obj(&ORVEXsite_CLASS, &site) < 0) {
        std::printf("%s\n", clcmd::db_text());
        return clcmd::kInvalid;
    }
    int rc = reset_handle(prog);
    if (rc != clcmd::kOk) return rc;
    if (scope.commit() != 0) {
        std::printf("%s\n", clcmd::db_text());
        return clcmd::kInvalid;
    }
    return clcmd::kOk;
}

// The site policy of a group in words.
const char *policy_words(const std::string &code) {
    static const struct {
        const char *code, *words;
    } kPolicies[] = {{"PPS", "Prefer Primary Site"}, {"OES", "Online on Either Site"}, {"OBS", "Online on Both Sites"}};
    for (const auto &p : kPolicies)
        if (code == p.code) return p.words;
    return nullptr;
}

// Removes the site and what refers to it, in one write scope.  The lines
// that tell what was changed are printed once it is stored.
int remove(const clcmd::Command &cmd, const Request &rq) {
    clstage::Stage scope;
    if (scope.begin({&ORVEXsite_CLASS, &ORVEXadapter_CLASS, &ORVEXmonitor_CLASS, &ORVEXgroup_CLASS,
                     &ORVEXcluster_CLASS}) != 0) {
        std::printf("%s\n", clcmd::db_text());
        return clcmd::kInvalid;
    }
    if (vyr_rm_obj(&ORVEXsite_CLASS, vyr::crit_equal("name", rq.name).c_str()) < 0) {
        std::printf("%s\n", clcmd::db_text());
        return clcmd::kInvalid;
    }
    std::string told;

    std::vector<ORVEXadapter> labels;
    std::string shared = vyr::crit_equal("function", "shared") + " and " + vyr::crit_equal("sitename", rq.name);
    if (clcmd::read_objects(&ORVEXadapter_CLASS, shared.c_str(), labels) != 0) return cmd.db_failed();
    for (ORVEXadapter &a : labels) {
        clcmd::put(a.sitename, "ignore");
        if (vyr_change_obj(&ORVEXadapter_CLASS, &a) != 0) return cmd.db_failed();
        std::string label = clcmd::text_of(a.ip_label);
        told += clcmd::format_shown(
            "INFO: The service IP label %s was associated to the deleted site %s. So Site Association will "
            "be removed from this Service IP label %s.\n",
            label.c_str(), rq.name.c_str(), label.c_str());
    }

    std::vector<ORVEXsite> left;
    if (clcmd::read_objects(&ORVEXsite_CLASS, "", left) != 0) return cmd.db_failed();
    if (left.empty()) {
        std::vector<ORVEXmonitor> notify;
        std::string crit = vyr::crit_equal("monitor", "CROSS_SITE_RG_MOVE") + " and " + vyr::crit_equal("value", "notify");
        if (clcmd::read_objects(&ORVEXmonitor_CLASS, crit.c_str(), notify) != 0) return cmd.db_failed();
        if (!notify.empty() &&
            vyr_rm_obj(&ORVEXmonitor_CLASS, vyr::crit_equal("monitor", "CROSS_SITE_RG_MOVE").c_str()) < 0)
            return cmd.db_failed();
        std::vector<ORVEXgroup> groups;
        if (clcmd::read_objects(&ORVEXgroup_CLASS, "", groups) != 0) return cmd.db_failed();
        for (ORVEXgroup &g : groups) {
            std::string policy = clcmd::text_of(g.stype);
            if (policy == "ignore") continue;
            clcmd::put(g.stype, "ignore");
            if (vyr_change_obj(&ORVEXgroup_CLASS, &g) != 0) return cmd.db_failed();
            const char *words = policy_words(policy);
            told += clmsg::format(CL_UTILITIES_CAT, 1, 326,
                                  "Resource group %s  has its inter-site management policy set to \"%s\",\nbut "
                                  "there are no more ORVEX sites defined. ORVEX is resetting inter-site "
                                  "management policy \nfor this resource group to \"ignore\".\n\n",
                                  clcmd::text_of(g.group).c_str(), words != nullptr ? words : policy.c_str());
        }
    }
    int rc = reset_handle(cmd.progname());
    if (rc != clcmd::kOk) return rc;
    if (scope.commit() != 0) return cmd.db_failed();
    std::fputs(told.c_str(), stdout);
    return clcmd::kOk;
}

int run(clcmd::Command &cmd) {
    Request rq;
    int rc = read_options(cmd, rq);
    if (rc >= 0) return rc;
    const char *prog = cmd.progname();

    std::vector<ORVEXsite> sites;
    if (clcmd::read_objects(&ORVEXsite_CLASS, "", sites) != 0) {
        clcmd::usay(stdout, 1, 301, "%s: ERROR: Unable to read ORVEXsite.\n", prog);
        return clcmd::kInvalid;
    }
    if (rq.remove) {
        rc = remove(cmd, rq);
        if (rc == kHandleFailed) return clcmd::kInvalid;
        if (rc == clcmd::kFailed) return rc;  // after the site's removal: the database's text, as vyr_err
        if (rc != clcmd::kOk) {
            clcmd::usay(stdout, 1, 302, "%s: Site delete operation was not successful.\n", prog);
            return clcmd::kInvalid;
        }
    } else {
        rc = add(cmd, rq, sites);
        if (rc == kHandleFailed) return clcmd::kInvalid;
        if (rc != clcmd::kOk) {
            clcmd::usay(stdout, 1, 303, "%s: Site add operation was not successful.\n", prog);
            return rc;
        }
    }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"zone_create", run}},
    .purpose = "Adds or removes a site.",
    .options = "s:n:o:m:p:dh",
    .repository = clcmd::kRepoOptO,
    .usage_status = clcmd::kFailed,
    .print_usage = print_usage,
    .early = clzone::help_first<print_usage>,
})
