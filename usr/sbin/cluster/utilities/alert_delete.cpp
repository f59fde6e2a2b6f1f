// alert_delete -m method
// Takes alert_send out of the notify commands of the method's events that
// no other method names, resets the cluster handle and removes the method,
// as one write scope.
// Statuses: 0; 1 usage, validation and database failures; 255 a failed
// handle reset.
#include <cstdio>

#include "clalert.h"

namespace {

// Everything that can be refused without a write is checked first: options, the method's existence
// and its event list. Only then does the scope open for the handle reset, the event changes and
// the removal.
int run(clcmd::Command &cmd) {
    if (!clalert::set_directory()) return clcmd::kInvalid;
    if (cmd.arg_count() < 2) return cmd.usage();
    const char *method = nullptr;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter != 'm') return cmd.usage();
        // When -m is repeated, the last one counts.
        method = o.arg;
    }
    if (method == nullptr || !cmd.operands().empty()) return cmd.usage();

    const char *const kVyrget = "Cannot vyrget %s, Error = %d";
    std::vector<ORVEXpager> all;
    // All methods are read, not just the named one, because the others decide which events keep
    // alert_send.
    if (clalert::read_methods(all) != 0) {
        clcmd::usay(stderr, 8, 3, kVyrget, "ORVEXpager", vyrerrno);
        return clcmd::kInvalid;
    }
    std::vector<ORVEXpager> others;
    // Points into "all", which must therefore stay unchanged while target is in use.
    const ORVEXpager *target = nullptr;
    for (const ORVEXpager &m : all) {
        if (clcmd::text_of(m.methodname) == method)
            target = &m;
        else
            others.push_back(m);
    }
    if (target == nullptr) {
        clcmd::usay(stderr, 8, 9, "Method '%s' doesn't exist in the VYR\n", method);
        return clcmd::kInvalid;
    }
    const std::vector<std::string> events = clalert::words(clcmd::text_of(target->eventname));
    if (events.empty()) {
        clcmd::uputs(stderr, 8, 4, "At least one event must be defined\n");
        return clcmd::kInvalid;
    }
    clstage::Stage scope;
    // Names each class written below; a return before commit() leaves the stored data as it was.
    if (scope.begin({&ORVEXpager_CLASS, &ORVEXevent_CLASS, &ORVEXcluster_CLASS}) != 0)
        return clalert::delete_failed("ORVEXpager");
    if (int rc = clalert::reset_handle(); rc != 0) return rc;
    // An event that one of the others also names keeps its alert_send.
    if (int rc = clalert::remove_from_events(events, others, kVyrget); rc != 0) return rc;
    // The commit is tried only if the removal did not fail; either failure is reported the same
    // way.
    if (vyr_rm_obj(&ORVEXpager_CLASS, vyr::crit_equal("methodname", method).c_str()) == -1 || scope.commit() != 0)
        return clalert::delete_failed("ORVEXpager");
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"alert_delete", run}},
    .purpose = "Removes a notification method and takes it out of its events' notify commands.",
    .options = "m:",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_UTILITIES_CAT, 8, 1, "Usage: %s -m <method>\n"},
    .usage_status = clcmd::kInvalid,
})
