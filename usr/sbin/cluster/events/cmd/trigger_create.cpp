// trigger_create [-i nodeName] -e eventname -d description [-f catalogue]
//   [-m msgno] [-t setno] -s script [-n notify] [-b pre] [-a post]
//   [-r recovery] [-c count] [-o vyrdir]
// Adds one event definition, to the local repository or with -i to a
// node's.  Statuses: 0; 1 usage, set-up and validation failures; the event
// library's code when the add fails; gvyrerrno for a refused node.
#include <cstdio>
#include <cstdlib>

#include "clevcmd.h"

namespace {

int run(clcmd::Command &cmd) {
    clevcmd::EventOptions e;
    for (const clcmd::Option &o : cmd.options())
        if (!e.take(o)) return cmd.usage();
    if (!cmd.operands().empty()) return cmd.usage();
    // A text longer than its field is refused, never cut.
    if (!e.fits()) return cmd.usage();

    gvyr_t handle = nullptr;
    if (int status = clevcmd::setup(cmd, e, &handle); status != 0) return status;

    const auto empty = [](const char *text) { return text == nullptr || text[0] == '\0'; };
    if (empty(e.name)) {
        clcmd::catputs(stderr, CL_EVENTS_CAT, 1, 24, "Must specify event name\n");
        return cmd.usage();
    }
    if (empty(e.cmd)) {
        clcmd::catputs(stderr, CL_EVENTS_CAT, 1, 25, "Must specify event command\n");
        return cmd.usage();
    }
    if (empty(e.desc)) {
        clcmd::catputs(stderr, CL_EVENTS_CAT, 1, 26, "Must specify event default description\n");
        return cmd.usage();
    }
    const int count = e.count != nullptr ? std::atoi(e.count) : 0;
    if (count < 0) {
        clcmd::catputs(stderr, CL_EVENTS_CAT, 1, 27, "Recovery count should be greater than or equal to zero\n");
        return clcmd::kInvalid;
    }

    ORVEXevent ev{};
    clevcmd::set(ev.name, e.name);
    clevcmd::set(ev.desc, e.desc);
    clevcmd::set(ev.catalog, e.catalog);
    clevcmd::set(ev.cmd, e.cmd);
    clevcmd::set(ev.notify, e.notify);
    clevcmd::set(ev.pre, e.pre);
    clevcmd::set(ev.post, e.post);
    clevcmd::set(ev.recv, e.recv);
    ev.setno = static_cast<int16_t>(e.setno != nullptr ? std::atoi(e.setno) : 0);
    ev.msgno = static_cast<int16_t>(e.msgno != nullptr ? std::atoi(e.msgno) : 0);
    ev.count = static_cast<int16_t>(count);
    if (e.recv != nullptr && ev.count == 0) ev.count = 1;

    if (clev_add(handle, &ev) != 0) {
        clev_perror(const_cast<char *>(cmd.progname()));
        return clev_errno;
    }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"trigger_create", run}},
    .purpose = "Adds an event: its script and its notify, pre-event, post-event and recovery commands.",
    .options = "e:d:f:m:t:s:n:b:a:r:c:o:i:",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_EVENTS_CAT, 1, 23,
              "Usage: %s [-i nodeName] -e eventname -d description\n\t[-f NLSCatalogfile] [-m CatalogMessageNo] "
              "[-t CatalogSetNo] -s script [-n script]\n\t[-b script] [-a script] [-r script] [-c count] [-o "
              "vyrdir]\n"},
    .usage_status = clcmd::kInvalid,
})
