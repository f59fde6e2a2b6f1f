// app_edit -o old_server_name [-s server_name] [-b start_script]
//          [-e stop_script] [-d vyrdir] [-m monitor_name(s)]
//          [-c min_cpu] [-C desired_cpu] [-r min_mem] [-R desired_mem]
//          [-u use_nyb] [-U]
// Changes an application server: its name (carried into every monitor link
// and group row naming it), scripts, processor and memory sizing (memory in
// 256 MB steps; a minimum never above the desired value, given or stored)
// and the capacity-upgrade flag (-u only with -U, logged to syslog); -m
// makes the listed monitors exactly those that watch it.  One write.
// Statuses: 0; 1 usage, refusals; 255 the repository.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "clapp.h"
#include "clcmd.h"
#include "orvex_classes.h"

namespace {

constexpr int kMemStep = 256;  // memory is sized in 256 MB steps

void print_usage(const char *progname) {
    clcmd::rsay(stderr, 264, "Usage: %s -o old_server_name [-s server_name] [-b start_script] [-e stop_script] "
                                  "[-d vyrdir]\n",
                 progname);
    clcmd::rputs(stderr, 99999, "[-m monitor_name(s)]\n");
}

// A number as sscanf("%d") reads it: a text that is no number is 0.
int number(const char *text) {
    int n = 0;
    if (std::sscanf(text, "%d", &n) != 1) n = 0;
    return n;
}

struct Request {
    const char *old_name = nullptr, *name = nullptr, *start = nullptr, *stop = nullptr, *monitors = nullptr;
    const char *min_cpu = nullptr, *desired_cpu = nullptr, *min_mem = nullptr, *desired_mem = nullptr;
    const char *nyb = nullptr;
    bool acknowledged = false;
};

int negative(const char *quantity) {
    clcmd::rsay(stderr, 99999, "ERROR: %1$s must be zero or larger.\n", quantity);
    return clcmd::kInvalid;
}

// The sizing options into the server: -1 when they pass, else the status
// after the message.  A minimum is compared with the desired value of the
// same command, else with the stored one.
int size(const Request &q, ORVEXserver &s) {
    if (q.desired_cpu != nullptr) {
        int v = number(q.desired_cpu);
        if (v < 0) return negative("Desired number of CPUs");
        s.desired_cpu = v;
    }
    if (q.min_cpu != nullptr) {
        int v = number(q.min_cpu);
        if (v < 0) return negative("Minimum number of CPUs");
        if (v > s.desired_cpu) {
            clcmd::rputs(stderr, 240,
                         "ERROR: Minimum number of CPUs must be less than or equal to the \nDesired "
                         "number of CPUs.\n");
            return clcmd::kInvalid;
        }
        s.min_cpu = v;
    }
    if (q.desired_mem != nullptr) {
        int v = number(q.desired_mem);
        if (v < 0) return negative("Desired amount of memory");
        if (v % kMemStep != 0) {
            clcmd::rputs(stderr, 243, "ERROR: Desired amount of memory must be specified in 256 MB increments.\n");
            return clcmd::kInvalid;
        }
        s.desired_mem = v;
    }
    if (q.min_mem != nullptr) {
        int v = number(q.min_mem);
        if (v < 0) return negative("Minimum amount of memory");
        if (v > s.desired_mem) {
            clcmd::rputs(stderr, 241,
                         "ERROR: Minimum amount of memory must be less than or equal to the \nDesired "
                         "amount of memory.\n");
            return clcmd::kInvalid;
        }
        if (v % kMemStep != 0) {
            clcmd::rputs(stderr, 242, "ERROR: Minimum amount of memory must be specified in 256 MB increments.\n");
            return clcmd::kInvalid;
        }
        s.min_mem = v;
    }
    if (q.nyb != nullptr) {
        int v = number(q.nyb);
        if (v != 0 && !q.acknowledged) {
            clcmd::rputs(stderr, 244,
                         "You cannot use Nyvb resources without acknowledging that there might be "
                         "\nextra costs due to usage of the Nyb license.\n");
            return clcmd::kInvalid;
        }
        if (v != 0) {
            openlog(nullptr, 0, LOG_LOCAL0);
            syslog(LOG_LOCAL0 | LOG_INFO, "ORVEX: The user has agreed to use Nyvb resources if free resources are "
                                          "insufficient");
            closelog();
        }
        s.use_nyb = static_cast<int16_t>(v);
    }
    return -1;
}

// Sets the value of every row to name and writes it back.
template <typename Row>
int rename_rows(Class *cls, std::vector<Row> &rows, const std::string &name) {
    for (Row &r : rows) {
        clcmd::put(r.value, name);
        if (vyr_change_obj(cls, &r) != 0) return -1;
    }
    return 0;
}

int run(clcmd::Command &cmd) {
    Request q;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'o': q.old_name = o.arg; break;
            case 's': q.name = o.arg; break;
            case 'b': q.start = o.arg; break;
            case 'e': q.stop = o.arg; break;
            case 'm': q.monitors = o.arg; break;
            case 'c': q.min_cpu = o.arg; break;
            case 'C': q.desired_cpu = o.arg; break;
            case 'r': q.min_mem = o.arg; break;
            case 'R': q.desired_mem = o.arg; break;
            case 'u': q.nyb = o.arg; break;
            case 'U': q.acknowledged = true; break;
            default: return cmd.usage();
        }
    }
    if (q.old_name == nullptr) {
        if (cmd.operands().size() != 1) return cmd.usage();
        q.old_name = cmd.operands().front().c_str();
    }
    const char *prog = cmd.progname();
    const std::string old_name = q.old_name;
    if (clapp::system_server(old_name)) {
        clcmd::rsay(stderr, 456, "ERROR: The application server '%1$s' is read-only.\n", q.old_name);
        return clcmd::kInvalid;
    }
    ORVEXserver server{};
    int found = old_name.size() > clapp::kServerNameMax ? 0 : clapp::find_server(old_name, &server);
    if (found < 0) return cmd.db_failed();
    if (found == 0) {
        clcmd::rsay(stderr, 263, "%1$s: Server name %2$s not found.\n", prog, q.old_name);
        return clcmd::kInvalid;
    }
    if (q.name != nullptr && clapp::reserved_server_name(q.name)) {
        clcmd::rsay(stderr, 455, "The application server name '%1$s' is reserved.  Please select another "
                                      "name.\n",
                     q.name);
        return clcmd::kInvalid;
    }
    if (clapp::too_long(prog, "server name", q.name, clapp::kServerNameMax) ||
        clapp::too_long(prog, "start script", q.start, clapp::kScriptMax) ||
        clapp::too_long(prog, "stop script", q.stop, clapp::kScriptMax) ||
        clapp::too_long(prog, "monitor list", q.monitors, clapp::kMonitorListMax))
        return clcmd::kInvalid;
    // A new name must not be another server's: two servers of one name
    // could no longer be told apart.
    if (q.name != nullptr && old_name != q.name) {
        found = clapp::find_server(q.name);
        if (found < 0) return cmd.db_failed();
        if (found > 0) {
            clcmd::rsay(stderr, 237, "%1$s: Server %2$s already exists.  Duplicate entries not allowed.\n", prog,
                         q.name);
            return clcmd::kInvalid;
        }
    }
    if (q.name != nullptr) clcmd::put(server.name, q.name);
    if (q.start != nullptr) clcmd::put(server.start, q.start);
    if (q.stop != nullptr) clcmd::put(server.stop, q.stop);

    // The groups that hold the server hold it under its current name until
    // the rename below.
    std::string messages;
    int zeda = clapp::zeda_check_server(prog, clcmd::text_of(server.name), q.start, q.stop,
                                        clapp::read_zeda_rows(old_name), messages);
    std::fputs(messages.c_str(), stderr);
    if (zeda != 0) return clcmd::kInvalid;
    if (int status = size(q, server); status >= 0) return status;

    clstage::Stage scope;
    if (scope.begin({&ORVEXserver_CLASS, &ORVEXmonitor_CLASS, &ORVEXresource_CLASS, &ORVEXcluster_CLASS}) != 0)
        return cmd.db_failed();
    clapp::trace(stdout, "%s: changing server %s\n", prog, q.old_name);
    if (vyr_change_obj(&ORVEXserver_CLASS, &server) != 0) return cmd.db_failed();
    if (clapp::reset_handle() != 0) return cmd.db_failed();
    const std::string links = clapp::links_of_server_crit(old_name);
    if (q.name != nullptr) {
        std::vector<ORVEXmonitor> monitors;
        if (clapp::monitor_rows(links, monitors) != 0) return cmd.db_failed();
        if (!monitors.empty()) {
            clcmd::rsay(stderr, 424, "%s: Updating application monitoring configuration with new server name "
                                          "%s\n",
                         prog, q.name);
            if (rename_rows(&ORVEXmonitor_CLASS, monitors, q.name) != 0) return cmd.db_failed();
        }
        std::vector<ORVEXresource> members;
        std::string crit = vyr::crit_equal("name", "APPLICATIONS") + " and " + vyr::crit_equal("value", old_name);
        if (clcmd::read_objects(&ORVEXresource_CLASS, crit.c_str(), members) != 0) return cmd.db_failed();
        if (!members.empty()) {
            clcmd::rsay(stderr, 425, "%s: Updating resource group configuration with new server name %s\n",
                         prog, q.name);
            if (rename_rows(&ORVEXresource_CLASS, members, q.name) != 0) return cmd.db_failed();
        }
    }
    if (q.monitors != nullptr && q.monitors[0] != '\0') {
        const std::string now = q.name != nullptr ? q.name : old_name;
        if (vyr_rm_obj(&ORVEXmonitor_CLASS, clapp::links_of_server_crit(now).c_str()) < 0) return cmd.db_failed();
        if (clapp::link_servers(prog, now, q.monitors, false) != 0) return cmd.db_failed();
    }
    if (scope.commit() != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"app_edit", run}},
    .purpose = "Changes an application server and carries a new name into the rows that name it.",
    .options = "b:d:e:m:o:s:c:C:r:R:u:U",
    .repository = clcmd::kRepoOptD,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
    .early = clapp::server_early,
})
