// bundlevars_emit group_name script_name
// Run by the event scripts while an event processes one resource group:
// prints, as shell assignments that the scripts evaluate, the group's
// actions in the event, its sibling nodes and its resources as the event
// needs them (clbundlevars.h makes every decision).  Writes nothing.
// Statuses: 0; 1 usage; 255 the repository.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "clbundlevars.h"
#include "clcmd.h"
#include "clresource.h"
#include "orvex_classes.h"

namespace {

namespace bv = clbundlevars;

// The event's variables this run reads.
bv::Env read_env(const std::string &group) {
    bv::Env env;
    auto take = [&](const std::string &name) {
        if (const char *v = std::getenv(name.c_str())) env.vars[name] = v;
    };
    for (const char *const *n = bv::kEnvNames; *n != nullptr; ++n) take(*n);
    take(bv::nfs_state_name(group));
    take(bv::nfs_node_name(group));
    return env;
}

// What the repository holds for the decisions that need it, read only when
// a decision needs it (the listing runs for every group in every event); a
// class that cannot be read leaves its part empty (no takeover label, no
// sibling non-owner node, an error line for a label).
void read_facts(const std::string &group, const std::vector<std::string> &labels, bool siblings, bv::Facts &f) {
    if (labels.empty() && !siblings) return;
    std::vector<ORVEXgroup> groups;
    if (clcmd::read_objects(&ORVEXgroup_CLASS, vyr::crit_equal("group", group).c_str(), groups) == 0) {
        f.groups_found = static_cast<int>(groups.size());
        if (!groups.empty()) {
            f.group_nodes = clcmd::text_of(groups.front().nodes);
            f.startup_pref = clcmd::text_of(groups.front().startup_pref);
        }
    }
    // The interfaces of the group's labels, in one read.
    bool site_bound = false;
    if (!labels.empty()) {
        std::string crit;
        for (const std::string &l : labels) crit += (crit.empty() ? "" : " or ") + vyr::crit_equal("ip_label", l);
        std::vector<ORVEXadapter> adapters;
        f.adapters_readable = clcmd::read_objects(&ORVEXadapter_CLASS, crit.c_str(), adapters) == 0;
        for (const ORVEXadapter &a : adapters) {
            f.adapters.push_back({clcmd::text_of(a.ip_label), clcmd::text_of(a.network), clcmd::text_of(a.sitename)});
            site_bound = site_bound || (!f.adapters.back().sitename.empty() && f.adapters.back().sitename != "ignore");
        }
    }
    // The sites: for the sibling non-owner nodes and the labels of a site.
    std::vector<ORVEXsite> sites;
    if ((siblings || site_bound) && clcmd::read_objects(&ORVEXsite_CLASS, nullptr, sites) == 0)
        for (const ORVEXsite &s : sites) {
            bv::Site site{clcmd::text_of(s.name), {}};
            std::istringstream in(clcmd::text_of(s.nodelist));
            for (std::string w; in >> w;) site.nodes.push_back(w);
            f.sites.push_back(site);
        }
    if (labels.empty()) return;

    // A takeover label needs a group online on its home node or the first
    // available one, away from its first node, and its network's alias
    // setting.
    if (f.groups_found != 1 || (f.startup_pref != "OHN" && f.startup_pref != "OFAN")) return;
    std::vector<ORVEXcluster> clusters;
    if (clcmd::read_objects(&ORVEXcluster_CLASS, nullptr, clusters) == 0) {
        f.clusters_found = static_cast<int>(clusters.size());
        if (!clusters.empty()) f.cluster_node = clcmd::text_of(clusters.front().nodename);
    }
    std::istringstream members(f.group_nodes);
    std::string first;
    members >> first;
    if (f.clusters_found != 1 || first == f.cluster_node || f.adapters.empty()) return;
    std::vector<ORVEXnetwork> networks;
    if (clcmd::read_objects(&ORVEXnetwork_CLASS, nullptr, networks) == 0)
        for (const ORVEXnetwork &n : networks) f.networks.push_back({clcmd::text_of(n.name), clcmd::text_of(n.alias)});
}

int run(clcmd::Command &cmd) {
    if (!cmd.options().empty() || cmd.operands().size() != 2) return cmd.usage();
    bv::Input in;
    in.group = cmd.operands()[0];
    in.script = cmd.operands()[1];
    in.env = read_env(in.group);

    // Without its rows the group's view would say it holds nothing, and the
    // scripts would act on that: a failed read ends the command.
    if (clresource::read_rows(in.group, in.rows) != 0) return cmd.db_failed();
    std::vector<std::string> labels;
    for (const ORVEXresource &r : in.rows) {
        std::string kind = clcmd::text_of(r.name), value = clcmd::text_of(r.value);
        if ((kind == clresource::kServiceLabel || kind == "TAKEOVER_LABEL") && !value.empty() &&
            std::find(labels.begin(), labels.end(), value) == labels.end())
            labels.push_back(value);
    }
    read_facts(in.group, labels, !bv::sibling_nodes(in.env, in.group).empty(), in.facts);

    std::string table = in.env.get(CL_ENV_FILESYSTEMS);
    if (table.empty()) table = CL_FILESYSTEMS_TABLE;
    std::ifstream file(table, std::ios::binary);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        in.fs_table = text.str();
    } else {
        in.fs_opened = false;
        in.fs_error = std::strerror(errno);
    }

    bv::Output out = bv::emit(in);
    std::fwrite(out.out.data(), 1, out.out.size(), stdout);
    std::fwrite(out.err.data(), 1, out.err.size(), stderr);
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"bundlevars_emit", run}},
    .purpose = "Prints a resource group's state and resources as shell assignments for the event scripts.",
    .options = "",
    .repository = clcmd::kRepoEnvDefault,
    .usage = {CL_CLRESOURCE_CAT, 1, 99999, "Usage: bundlevars_emit group_name script_name\n"},
    .usage_status = clcmd::kInvalid,
})
