// alert_create -m method -n nodes -N number -e events -f msgfile
//   [-r retries] [-d description] [-t timeout]
// Adds a notification method and puts alert_send among the notify commands
// of each of its events that exists (once, however many methods name it).
// The method, the events and the handle reset are one write scope: a
// refusal after the first write leaves nothing.  -n, -e and -d take every
// following word that does not begin with '-'.
// An e-mail address (-N) with a control character is refused before any
// write.
// Statuses: 0; 1 usage, validation and database failures; 255 a failed
// handle reset.
#include <cstdio>

#include "clalert.h"
#include "cl_objects.h"

namespace {

int run(clcmd::Command &cmd) {
    clalert::MethodOptions m;
    for (const clcmd::Option &o : cmd.options())
        if (!m.take(o, false)) return cmd.usage();
    if (!m.complete() || !cmd.operands().empty()) return cmd.usage();
    if (cl_name_invalid(m.method) != 0) return clcmd::kInvalid;
    if (int rc = m.check_numbers(); rc != 0) return rc;
    if (int rc = m.check_address(); rc != 0) return rc;
    if (!clalert::set_directory()) return clcmd::kInvalid;

    std::vector<ORVEXpager> found;
    if (clalert::read_methods(found, vyr::crit_equal("methodname", m.method)) != 0) {
        clcmd::usay(stderr, 8, 12, "Cannot vyr_get_list %s, Error = %d\n", "ORVEXpager", vyrerrno);
        return clcmd::kInvalid;
    }
    if (!found.empty()) {
        clcmd::usay(stderr, 8, 14, "Method %s already exists\n", m.method);
        return clcmd::kInvalid;
    }

    clstage::Stage scope;
    if (scope.begin({&ORVEXpager_CLASS, &ORVEXevent_CLASS, &ORVEXcluster_CLASS}) != 0)
        return clalert::add_failed("ORVEXpager");
    ORVEXpager record = m.record();
    if (vyr_add_obj(&ORVEXpager_CLASS, &record) == -1) return clalert::add_failed("ORVEXpager");
    if (int rc = clalert::reset_handle(); rc != 0) return rc;
    const std::vector<std::string> events = clalert::words(m.events);
    if (events.empty()) {
        clcmd::uputs(stderr, 8, 4, "At least one event should be defined\n");
        return clcmd::kInvalid;
    }
    if (int rc = clalert::add_to_events(events, "Cannot vyrget %s, Error = %d"); rc != 0) return rc;
    if (scope.commit() != 0) return clalert::add_failed("ORVEXpager");
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"alert_create", run}},
    .purpose = "Adds a notification method (pager, SMS or e-mail) and hooks it into the notify commands of its events.",
    .options = "m:n:N:e:f:r:d:t:",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_UTILITIES_CAT, 8, 7,
              "Usage: %s -m <method> -n <nodes> -N <number> -e <events> -f <msgfile> [-r <retrycount>] [-d "
              "<description>] [-t <timeout>]\n"},
    .usage_status = clcmd::kInvalid,
    .word_lists = "ned",
})
