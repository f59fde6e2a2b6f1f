// The notify entry of alert_send: added once, taken out with the blanks
// around items trimmed and every other command kept as it is.
#include <gtest/gtest.h>

#include "clalert.h"

namespace {

const std::string kPath = CL_ALERT_SEND_PROG;

TEST(ClalertNotify, AddedOnceRemovedWithOthersKept) {
    const struct {
        const char *what;
        std::string notify, added, removed;
    } rows[] = {
        {"empty", "", kPath, ""},
        {"one command", "/srv/n1", "/srv/n1," + kPath, "/srv/n1"},
        {"already there (blanks around it)", "/srv/n1 , " + kPath + " ", "/srv/n1 , " + kPath + " ", "/srv/n1"},
        {"blanks inside another path stay", "/srv/n1 , " + kPath + " , /opt/page tools/n2",
         "/srv/n1 , " + kPath + " , /opt/page tools/n2", "/srv/n1,/opt/page tools/n2"},
        {"a longer path is another command", kPath + "_x", kPath + "_x," + kPath, kPath + "_x"},
        {"empty items dropped", ",," + kPath + ",,a", ",," + kPath + ",,a", "a"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(clalert::notify_added(r.notify), r.added);
        EXPECT_EQ(clalert::notify_removed(r.notify), r.removed);
    }
}

}  // namespace
