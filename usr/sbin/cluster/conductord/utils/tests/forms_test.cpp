// Report forms over records built here, where the shared fixture has no
// case: groups offline everywhere, override sections that stop early.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bundlestate.h"
#include "rgstate_fixture.h"

namespace {

using namespace bundlestate;

// Builds group and node-state records in memory, passes them to the report's print functions and
// compares the captured standard output with literal text. Each test takes its group from
// make_group and its node entries from rgfixture::entry, then makes the print call inside
// printed(). Options reach the print functions through the shared run_state(), which SetUp resets,
// so a test sets them after SetUp and before it prints.
ORVEXgroup make_group(const char *name, const char *startup, const char *stype) {
    ORVEXgroup g{};
    std::snprintf(g.group, sizeof g.group, "%s", name);
    std::snprintf(g.startup_pref, sizeof g.startup_pref, "%s", startup);
    std::snprintf(g.fallover_pref, sizeof g.fallover_pref, "FNPN");
    std::snprintf(g.fallback_pref, sizeof g.fallback_pref, "NFB");
    std::snprintf(g.stype, sizeof g.stype, "%s", stype);
    return g;
}

template <typename Fn>
std::string printed(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    // Flushed while the capture is still on, so text waiting in stdio's buffer counts as output of
    // fn.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class Forms : public ::testing::Test {
protected:
    void SetUp() override {
        // The run state outlives a test: without this reset, the short_output set by the last test
        // here would carry over into whatever runs after it.
        run_state() = RunState{};
        setenv("TZ", "UTC", 1);
        // No repository: no local node, so no local timer or site.
        setenv("VYRDIR", "/nonexistent/rgstate-forms-test", 1);
    }
};

TEST_F(Forms, ApplicationFormOfAGroupOfflineEverywhere) {
    ORVEXgroup g = make_group("rgoff", "OHN", "ignore");
    clrm_rginfo r{};
    // Both nodes hold state 4, and the form shows one OFFLINE line without a node name. The
    // application db of the first entry is listed; "other", known on nodeB alone with state 64, is
    // not.
    r.states[0] = rgfixture::entry("nodeA", 1, 4);
    rgfixture::add_app(r.states[0], "db", 0);
    r.states[1] = rgfixture::entry("nodeB", 2, 4);
    rgfixture::add_app(r.states[1], "other", 64);
    EXPECT_EQ(printed([&] { print_rg_app_states(&r, &g); }),
              "rgoff          OFFLINE                     \n"
              " db                                          OFFLINE                     \n"
              "\n");
}

TEST_F(Forms, OverrideSections) {
    struct Case {
        const char *what;
        const char *startup;
        const char *stype;
        int overrides[3];  // priority_override of three nodes
        int site_overrides[3];
        std::string want;
    } cases[] = {
        {"non-concurrent first offline: header and time only", "OHN", "ignore", {2, 1, 2}, {0, 0, 0},
         "Primary instance(s):\n"
         "The instance is temporarily offline upon user requested rg_move performed on\n"
         "Tue Nov 14 22:13:20 2023\n\n"},
        {"concurrent offline: every node", "OAAN", "ignore", {2, 0, 2}, {0, 0, 0},
         "Primary instance(s):\n"
         "This instance is temporarily offline on the following node(s):\n"
         "n1, user-requested rg_move performed on Tue Nov 14 22:13:20 2023\n"
         "n3, user-requested rg_move performed on Tue Nov 14 22:13:20 2023\n\n"},
        {"one site entry however many", "OHN", "OES", {0, 0, 0}, {6, 5, 5},
         "Site settings:\n"
         "This instance is temporarily offline on the following site(s):\n"
         "OFFLINE, user-requested rg_move performed on unknown\n\n"},
        {"an invalid value is no override", "OHN", "ignore", {9, 0, 0}, {0, 0, 0}, ""},
    };
    // Index i stands for node n(i+1). With {2, 1, 2}, the OHN group prints the time and no node
    // names; with {2, 0, 2}, the OAAN group names n1 and n3 and skips n2, whose value is 0. The
    // site case sets no site time, and its line ends in "unknown".
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ORVEXgroup g = make_group("rg", k.startup, k.stype);
        clrm_rginfo r{};
        for (int i = 0; i < 3; ++i) {
            r.states[i] = rgfixture::entry("n" + std::to_string(i + 1), i + 1, 2, "s");
            r.states[i].priority_override = k.overrides[i];
            r.states[i].node_priority_override_timestamp = rgfixture::kNodeOverrideTime;
            r.states[i].site_priority_override = k.site_overrides[i];
        }
        // The message about an invalid value goes to standard error, so that stream is captured
        // around the standard output capture. Its text is compared just for the case with value 9.
        testing::internal::CaptureStderr();
        EXPECT_EQ(printed([&] { print_pol_info(&g, &r); }), k.want);
        std::string err = testing::internal::GetCapturedStderr();
        if (k.overrides[0] == 9) {
            EXPECT_EQ(err, "ERROR: Invalid value for POL (returned from cluster manager.)\n");
        }
    }
}

TEST_F(Forms, ShortRecordOfAnUnmanagedGroupEndsWithThePreviousState) {
    ORVEXgroup g = make_group("rgu", "OHN", "ignore");
    clrm_rginfo r{};
    // 524292 is 524288 + 4 and prints as UNMANAGED; 131076 is 131072 + 4 and prints as OFFLINE.
    // The previous state 68 of nodeA becomes the ERROR in the last field, which stays empty for
    // nodeB, where it is 0.
    r.states[0] = rgfixture::entry("nodeA", 1, 524292);
    r.states[0].previous_state = 68;
    r.states[1] = rgfixture::entry("nodeB", 2, 131076);
    run_state().short_output = true;
    EXPECT_EQ(printed([&] { print_short_output(&r, &g); }),
              "rgu:UNMANAGED:nodeA:non-concurrent:OHN:FNPN:NFB:ignore::: : : ::ERROR\n"
              "rgu:OFFLINE:nodeB:non-concurrent:OHN:FNPN:NFB:ignore::: : : ::\n");
}

}  // namespace
