// app_delete [-d vyrdir] server-name or 'All'
// Removes one application server, or every one but the NFS version 4
// server ("All"), with the group rows that hold it and its monitor links;
// a monitor left watching no server is removed whole.  One write.
// Statuses: 0; 1 usage, a system server, no such server; 255 the
// repository.
#include <cstdio>
#include <string>
#include <vector>

#include "clapp.h"
#include "clcmd.h"
#include "orvex_classes.h"

namespace {

int not_found(const std::string &name) {
    clcmd::rsay(stderr, 287, "Application server [%s] does not exist.\n", name.c_str());
    return clcmd::kInvalid;
}

// The monitors watching server lose their link to it; those that watched it
// alone go.  0, or -1 on a database failure.
int unlink_monitors(const char *prog, const std::string &server) {
    std::vector<ORVEXmonitor> links;
    const std::string crit = clapp::links_of_server_crit(server);
    if (clapp::monitor_rows(crit, links) != 0) return -1;
    clapp::trace(stdout, "%s: %s: %d monitor links\n", prog, crit.c_str(), static_cast<int>(links.size()));
    for (const ORVEXmonitor &link : links) {
        const std::string monitor = clcmd::text_of(link.monitor);
        std::vector<ORVEXmonitor> watched;
        if (clapp::monitor_rows(clapp::monitor_crit(monitor, clapp::kLink), watched) != 0) return -1;
        clapp::trace(stdout, "%s: monitor %s watches %d servers\n", prog, monitor.c_str(),
                     static_cast<int>(watched.size()));
        if (watched.size() == 1) {
            if (vyr_rm_obj(&ORVEXmonitor_CLASS, clapp::monitor_crit(monitor).c_str()) < 0) return -1;
            clcmd::rsay(stderr, 99999, "Application monitor %s is no longer in use by any application servers "
                                            "and will be removed.\n",
                         monitor.c_str());
        } else if (watched.size() > 1) {
            std::string one = clapp::monitor_crit(monitor, clapp::kLink) + " and " + vyr::crit_equal("value", server);
            if (vyr_rm_obj(&ORVEXmonitor_CLASS, one.c_str()) < 0) return -1;
            clcmd::rsay(stderr, 99999, "Deleting application server %s, application monitor %s is still in use "
                                            "and will be preserved.\n",
                         server.c_str(), monitor.c_str());
        }
    }
    return 0;
}

int run(clcmd::Command &cmd) {
    for (const clcmd::Option &o : cmd.options())
        if (o.letter != 'd') return cmd.usage();
    if (cmd.operands().size() != 1) return cmd.usage();
    const char *prog = cmd.progname();
    const std::string arg = cmd.operands().front();
    if (clapp::system_server(arg)) {
        clcmd::rsay(stderr, 457, "ERROR: The application server '%1$s' may not be deleted.\n",
                     arg.c_str());
        return clcmd::kInvalid;
    }
    // "All" is every server but the NFS version 4 one; any other argument
    // is one name, never a criterion.
    const std::string crit = arg == "All" ? "name != " + vyr::crit_quote(clresource::kNfsv4Server)
                                          : vyr::crit_equal("name", arg);
    std::vector<ORVEXserver> servers;
    if (clcmd::read_objects(&ORVEXserver_CLASS, crit.c_str(), servers) != 0) return cmd.db_failed();
    clapp::trace(stdout, "%s: %s: %d servers\n", prog, crit.c_str(), static_cast<int>(servers.size()));
    if (servers.empty()) return not_found(arg);

    clstage::Stage scope;
    if (scope.begin({&ORVEXserver_CLASS, &ORVEXresource_CLASS, &ORVEXmonitor_CLASS, &ORVEXcluster_CLASS}) != 0)
        return cmd.db_failed();
    int removed = vyr_rm_obj(&ORVEXserver_CLASS, crit.c_str());
    if (removed < 0) return cmd.db_failed();
    if (removed == 0) return not_found(arg);
    for (const ORVEXserver &s : servers) {
        std::string members =
            vyr::crit_equal("name", "APPLICATIONS") + " AND " + vyr::crit_equal("value", clcmd::text_of(s.name));
        if (vyr_rm_obj(&ORVEXresource_CLASS, members.c_str()) < 0) return cmd.db_failed();
    }
    clapp::reset_handle();  // reported; the removal stands
    for (const ORVEXserver &s : servers)
        if (unlink_monitors(prog, clcmd::text_of(s.name)) != 0) return cmd.db_failed();
    if (scope.commit() != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"app_delete", run}},
    .purpose = "Removes an application server, or all, with the group rows and monitor links that name it.",
    .options = "d:",
    .repository = clcmd::kRepoOptD,
    .usage = {CL_CLRESOURCE_CAT, 1, 286, "Usage: %s [-d vyrdir] server-name or 'All'\n"},
    .usage_status = clcmd::kInvalid,
})
