// app_create -s server-name -b start-script -e stop-script [-d vyrdir]
//            [-m monitor_name(s)]
// Adds an application server, linked to the listed monitors that exist.
// The links, the server and the handle reset are one write.
// Statuses: 0; 1 usage, a name with white space, reserved or taken, a
// value too long, the workload-partition check; 255 the repository.
#include <cstdio>
#include <cstring>

#include "clapp.h"
#include "clcmd.h"
#include "orvex_classes.h"

namespace {

// Creates an application server row in the repository, along with its monitor links. run gathers
// the options, then makes every check that can refuse the request (reserved name, lengths,
// duplicate, partition check) before it opens the write scope. Inside the scope it links the
// monitors, adds the row and resets the cluster handle, and the commit comes last, reached only if
// each step succeeded. print_usage is handed to the command framework, which supplies the text for
// cmd.usage().
void print_usage(const char *progname) {
    clcmd::rsay(stderr, 238, "Usage: %s -s server-name -b start-script -e stop-script [-d vyrdir]\n",
                 progname);
    clcmd::rputs(stderr, 99999, "[-m monitor_name(s)]\n");
}

int run(clcmd::Command &cmd) {
    const char *name = nullptr, *start = nullptr, *stop = nullptr, *monitors = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 's': name = o.arg; break;
            case 'b': start = o.arg; break;
            case 'e': stop = o.arg; break;
            case 'm': monitors = o.arg; break;
            default: return cmd.usage();
        }
    }
    // Name and both scripts are mandatory, while -m may be absent; a stray operand is refused, not
    // ignored.
    if (!cmd.operands().empty() || name == nullptr || start == nullptr || stop == nullptr) return cmd.usage();
    const char *prog = cmd.progname();
    if (clapp::reserved_server_name(name)) {
        clcmd::rsay(stderr, 454, "ERROR: The application server name '%1$s' is reserved.  Please select "
                                      "another name.\n",
                     name);
        return clcmd::kInvalid;
    }
    if (clapp::too_long(prog, "server name", name, clapp::kServerNameMax) ||
        clapp::too_long(prog, "start script", start, clapp::kScriptMax) ||
        clapp::too_long(prog, "stop script", stop, clapp::kScriptMax) ||
        (monitors != nullptr && clapp::too_long(prog, "monitor list", monitors, clapp::kMonitorListMax)))
        return clcmd::kInvalid;

    // Three outcomes: negative is a failed read, positive means the name is taken, and only 0 lets
    // the add go on.
    int found = clapp::find_server(name);
    if (found < 0) return cmd.db_failed();
    if (found > 0) {
        clcmd::rsay(stderr, 237, "%1$s: Server %2$s already exists.  Duplicate entries not allowed.\n",
                     prog, name);
        return clcmd::kInvalid;
    }
    std::string messages;
    int zeda = clapp::zeda_check_server(prog, name, start, stop, clapp::read_zeda_rows(name), messages);
    // Printed before the result is tested, so messages from a check that passes are shown as well.
    std::fputs(messages.c_str(), stderr);
    if (zeda != 0) return clcmd::kInvalid;

    clstage::Stage scope;
    // The scope names each class written below: monitor links, the server row, and the cluster row
    // for the handle reset.
    if (scope.begin({&ORVEXmonitor_CLASS, &ORVEXserver_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    if (monitors != nullptr && clapp::link_servers(prog, name, monitors, true) != 0) return cmd.db_failed();
    // Zeroed first, so the fields not set here, such as the processor and memory sizing that
    // app_edit changes, start at 0.
    ORVEXserver server{};
    clcmd::put(server.name, name);
    clcmd::put(server.start, start);
    clcmd::put(server.stop, stop);
    clapp::trace(stdout, "%s: adding server %s\n", prog, name);
    if (vyr_add_obj(&ORVEXserver_CLASS, &server) < 0) return cmd.db_failed();
    // Unlike in app_delete, a failed reset here abandons the whole add, since the commit is not
    // reached.
    if (clapp::reset_handle() != 0) return cmd.db_failed();
    if (scope.commit() != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"app_create", run}},
    .purpose = "Adds an application server (its start and stop scripts), linked to existing monitors.",
    .options = "b:d:e:m:s:",
    .repository = clcmd::kRepoOptD,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
    .early = clapp::server_early,
})
