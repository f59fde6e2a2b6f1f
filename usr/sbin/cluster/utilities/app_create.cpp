// app_create -s server-name -b start-script -e stop-script [-d vyrdir]
//            [-m monitor_name(s)]
// Adds an application server, linked to the listed monitors that exist.
// The links, the server and the handle reset are one write.
// Statuses: 0; 1 usage, a name with white space, reserved or taken, a
// value too long, the workload-partition check; 255 the repository.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "clapp.h"
#include "clcmd.h"
#include "clmisc.h"
#include "orvex_classes.h"

namespace {

void print_usage(const char *progname) {
    std::fprintf(stderr,
                 clcmd::rmsg(238, "Usage: %s -s server-name -b start-script -e stop-script [-d vyrdir]\n"),
                 progname);
    std::fputs(clcmd::rmsg(99999, "[-m monitor_name(s)]\n"), stderr);
}

bool has_space(const char *text) {
    for (const char *p = text; *p != '\0'; ++p)
        if (std::isspace(static_cast<unsigned char>(*p))) return true;
    return false;
}

// Before the directory: an unknown option gives the usage, a name with white
// space is refused.
int early(clcmd::Command &cmd) {
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == '?') return cmd.usage();
        if (o.letter == 's' && has_space(o.arg)) {
            std::fprintf(stderr, clcmd::rmsg(239, "server name '%s' cannot contain any spaces\n"), o.arg);
            return clcmd::kInvalid;
        }
    }
    return -1;
}

// A value longer than its field is refused, not cut.
bool too_long(const char *progname, const char *what, const char *value, size_t most) {
    if (std::strlen(value) <= most) return false;
    std::fprintf(stderr, "%s: The %s is longer than %d characters.\n", progname, what, static_cast<int>(most));
    return true;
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
    if (!cmd.operands().empty() || name == nullptr || start == nullptr || stop == nullptr) return cmd.usage();
    const char *prog = cmd.progname();
    if (clapp::reserved_server_name(name)) {
        std::fprintf(stderr,
                     clcmd::rmsg(454, "ERROR: The application server name '%1$s' is reserved.  Please select "
                                      "another name.\n"),
                     name);
        return clcmd::kInvalid;
    }
    if (too_long(prog, "server name", name, clapp::kServerNameMax) ||
        too_long(prog, "start script", start, clapp::kScriptMax) ||
        too_long(prog, "stop script", stop, clapp::kScriptMax) ||
        (monitors != nullptr && too_long(prog, "monitor list", monitors, clapp::kMonitorListMax)))
        return clcmd::kInvalid;

    int found = clapp::find_server(name);
    if (found < 0) return cmd.db_failed();
    if (found > 0) {
        std::fprintf(stderr, clcmd::rmsg(237, "%1$s: Server %2$s already exists.  Duplicate entries not allowed.\n"),
                     prog, name);
        return clcmd::kInvalid;
    }
    std::string messages;
    int zeda = clapp::zeda_check_server(prog, name, start, stop, clapp::read_zeda_rows(name), messages);
    std::fputs(messages.c_str(), stderr);
    if (zeda != 0) return clcmd::kInvalid;

    clstage::Stage scope;
    if (scope.begin({&ORVEXmonitor_CLASS, &ORVEXserver_CLASS, &ORVEXcluster_CLASS}) != 0) return cmd.db_failed();
    if (monitors != nullptr && clapp::link_servers(prog, name, monitors, true) != 0) return cmd.db_failed();
    ORVEXserver server{};
    clcmd::put(server.name, name);
    clcmd::put(server.start, start);
    clcmd::put(server.stop, stop);
    clapp::trace(stdout, "%s: adding server %s\n", prog, name);
    if (vyr_add_obj(&ORVEXserver_CLASS, &server) < 0) return cmd.db_failed();
    if (clresetClusterHandle() == -1) {
        std::fputs(clcmd::rmsg(99999, "ORVEXcluster handle reset was not successful.\n"), stderr);
        return cmd.db_failed();
    }
    if (scope.commit() != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"app_create", run}},
    .options = "b:d:e:m:s:",
    .repository = clcmd::kRepoOptD,
    .usage_status = clcmd::kInvalid,
    .print_usage = print_usage,
    .early = early,
})
