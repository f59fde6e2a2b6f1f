// alert_edit -m method -n nodes -N number -e events -f msgfile
//   [-r retries] [-d description] [-t timeout] [-c new_method]
// Replaces a method (under the new name with -c), takes alert_send out of
// the notify commands of its old events that no other method names, and
// puts it into those of its new events.  All of it is one write scope: a
// refusal after the first write leaves the repository as it was.
// An e-mail address (-N) with a control character is refused before any
// write.
// Statuses: 0; 1 usage, validation and database failures; 255 a failed
// handle reset.
#include <cstdio>

#include "clalert.h"
#include "cl_objects.h"

namespace {

int list_failed() {
    clcmd::usay(stderr, 8, 12, "Cannot vyr_get_list %s, Error = %d\n", "ORVEXpager", vyrerrno);
    return clcmd::kInvalid;
}

int run(clcmd::Command &cmd) {
    clalert::MethodOptions m;
    for (const clcmd::Option &o : cmd.options())
        if (!m.take(o, true)) return cmd.usage();
    if (!m.complete() || !cmd.operands().empty()) return cmd.usage();
    if (m.new_name != nullptr && cl_name_invalid(m.new_name) != 0) return clcmd::kInvalid;
    if (int rc = m.check_numbers(); rc != 0) return rc;
    if (int rc = m.check_address(); rc != 0) return rc;
    if (!clalert::set_directory()) return clcmd::kInvalid;

    std::vector<ORVEXpager> old;
    if (clalert::read_methods(old, vyr::crit_equal("methodname", m.method)) != 0) return list_failed();
    if (old.empty()) {
        clcmd::usay(stderr, 8, 9, "Method '%s' doesn't exist in the VYR\n", m.method);
        return clcmd::kInvalid;
    }
    if (m.new_name != nullptr) {
        std::vector<ORVEXpager> taken;
        if (clalert::read_methods(taken, vyr::crit_equal("methodname", m.new_name)) != 0) return list_failed();
        if (!taken.empty()) {
            clcmd::usay(stderr, 8, 14, "Method '%s' already exists in the VYR\n", m.new_name);
            return clcmd::kInvalid;
        }
    }

    clstage::Stage scope;
    if (scope.begin({&ORVEXpager_CLASS, &ORVEXevent_CLASS, &ORVEXcluster_CLASS}) != 0)
        return clalert::delete_failed("ORVEXpager");
    if (vyr_rm_obj(&ORVEXpager_CLASS, vyr::crit_equal("methodname", m.method).c_str()) == -1)
        return clalert::delete_failed("ORVEXpager");
    if (int rc = clalert::reset_handle(); rc != 0) return rc;
    ORVEXpager record = m.record();
    if (vyr_add_obj(&ORVEXpager_CLASS, &record) == -1) return clalert::add_failed("ORVEXpager");
    const char *const kVyrget = "Cannot vyrget %s, Error = %d\n";
    const std::vector<std::string> old_events = clalert::words(clcmd::text_of(old[0].eventname));
    const std::vector<std::string> new_events = clalert::words(m.events);
    if (old_events.empty() || new_events.empty()) {
        clcmd::uputs(stderr, 8, 4, "At least one event must be defined\n");
        return clcmd::kInvalid;
    }
    // The other methods, the new one among them, keep their entries.
    std::vector<ORVEXpager> keepers;
    if (clalert::read_methods(keepers) != 0) return list_failed();
    if (int rc = clalert::remove_from_events(old_events, keepers, kVyrget); rc != 0) return rc;
    if (int rc = clalert::add_to_events(new_events, kVyrget); rc != 0) return rc;
    if (scope.commit() != 0) return clalert::add_failed("ORVEXpager");
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"alert_edit", run}},
    .purpose = "Replaces a notification method, moving it between events as its event list changes.",
    .options = "m:n:N:e:f:r:d:t:c:",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_UTILITIES_CAT, 8, 15,
              "Usage: %s -m <method> -n <nodes> -N <number> -e <events> -f <msgfile> [-r <retrycount>] [-d "
              "<description>] [-t <timeout>] [-c <new_method>]\n"},
    .usage_status = clcmd::kInvalid,
    .word_lists = "ned",
})
