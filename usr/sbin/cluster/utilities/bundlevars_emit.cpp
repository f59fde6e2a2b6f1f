// bundlevars_emit group_name script_name
// Run by the event scripts while an event processes one resource group:
// prints, as shell assignments that the scripts evaluate, the group's
// actions in the event, its sibling nodes and its resources as the event
// needs them (clbundlevars.h makes every decision).  Writes nothing.
// Statuses: 0; 1 usage; 255 the repository.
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

// What the repository holds for the decisions that need it; a class that
// cannot be read leaves its part empty (no takeover label, no sibling
// non-owner node, an error line for a label).
void read_facts(const std::string &group, bool labels, bool siblings, bv::Facts &f) {
    if (labels || siblings) {
        std::vector<ORVEXgroup> groups;
        if (clcmd::read_objects(&ORVEXgroup_CLASS, vyr::crit_equal("group", group).c_str(), groups) == 0) {
            f.groups_found = static_cast<int>(groups.size());
            if (!groups.empty()) {
                f.group_nodes = clcmd::text_of(groups.front().nodes);
                f.startup_pref = clcmd::text_of(groups.front().startup_pref);
            }
        }
        std::vector<ORVEXsite> sites;
        if (clcmd::read_objects(&ORVEXsite_CLASS, nullptr, sites) == 0)
            for (const ORVEXsite &s : sites) {
                bv::Site site{clcmd::text_of(s.name), {}};
                std::istringstream in(clcmd::text_of(s.nodelist));
                for (std::string w; in >> w;) site.nodes.push_back(w);
                f.sites.push_back(site);
            }
    }
    if (!labels) return;
    std::vector<ORVEXcluster> clusters;
    if (clcmd::read_objects(&ORVEXcluster_CLASS, nullptr, clusters) == 0) {
        f.clusters_found = static_cast<int>(clusters.size());
        if (!clusters.empty()) f.cluster_node = clcmd::text_of(clusters.front().nodename);
    }
    std::vector<ORVEXadapter> adapters;
    f.adapters_readable = clcmd::read_objects(&ORVEXadapter_CLASS, nullptr, adapters) == 0;
    for (const ORVEXadapter &a : adapters)
        f.adapters.push_back({clcmd::text_of(a.ip_label), clcmd::text_of(a.network), clcmd::text_of(a.sitename)});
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
    bool labels = false;
    for (const ORVEXresource &r : in.rows) {
        std::string kind = clcmd::text_of(r.name);
        labels = labels || kind == clresource::kServiceLabel || kind == "TAKEOVER_LABEL";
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
    .options = "",
    .repository = clcmd::kRepoEnvDefault,
    .usage = {CL_CLRESOURCE_CAT, 1, 99999, "Usage: bundlevars_emit group_name script_name\n"},
    .usage_status = clcmd::kInvalid,
})
