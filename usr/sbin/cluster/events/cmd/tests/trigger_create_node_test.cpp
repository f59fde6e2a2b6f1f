// The event definition commands in the test sandbox: an event and its
// pre-event command defined with the commands, in the default directory
// "/etc/kw/objrepos", run by the event caller in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster_paths.h"
#include "event_harness.h"

namespace {

const std::string kBin = CL_BUILD_DIR "/usr/sbin/cluster/events/cmd/";
const std::string kUtil = CL_BUILD_DIR "/usr/sbin/cluster/utilities/";

class TriggerCreate : public evharness::EventSandbox {};

TEST_F(TriggerCreate, DefinedEventRunsItsPreEventCommandBeforeTheScript) {
    load("");
    evharness::Outcome made = evharness::run_shell(
        kUtil + "userext_create -t event -n pre1 -v /srv/ev/pre1 -I before && " + kBin +
        "trigger_create -e ev1 -d 'first event' -s /srv/ev/script -b pre1 -r /srv/ev/recover");
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(evharness::reset(), "");
    evharness::Outcome fired = evharness::run_shell(std::string(CL_TRIGGER_FIRE_PROG) + " ev1");
    EXPECT_EQ(fired.status, 0) << fired.err;
    std::vector<std::string> steps;
    for (const evharness::Record &r : evharness::transcript())
        if (!r.is_background()) steps.push_back(r.brief());
    EXPECT_EQ(steps, (std::vector<std::string>{"trigger_journal ev1 start [-]", "trigger_journal pre1 pre_event [-]",
                                               "pre1 ev1 [pre]", "trigger_journal pre1 complete 0 [pre]",
                                               "script []", "trigger_journal ev1 complete 0 []"}));
}

}  // namespace
