// trigger_bench [rounds]
//
// trigger_create, trigger_edit -d, trigger_show -c, userext_create and
// alert_create (a method naming four events) on a repository of 200
// events, each against trigger_reference making the same object-database
// change or read; alerttrigger_show (which starts trigger_show) against
// trigger_show -f name alone.  Runs in the test sandbox (root).  Goals:
// each command under 10 ms; within 3 x its reference, alerttrigger_show
// within 1.5 x.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_run.h"
#include "../include/bench_verdict.h"
#include "cluster_paths.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace {

constexpr double kGoalRatio = 3.0;
constexpr double kGoalMs = 10.0;
constexpr double kListerRatio = 1.5;
constexpr int kEvents = 200;

using benchrun::median;
using benchrun::run_once;

// Ends in a slash like kUtil, so that a program name can be appended directly; the trailing
// underscore sets it apart from kEvents, the number of events.
const std::string kEvents_ = CMD_EVENTS_DIR "/";
const std::string kUtil = CMD_BIN_DIR "/";

}  // namespace

int main(int argc, char **argv) {
    const int rounds = benchrun::start(argc, argv, 100, "trigger_bench");
    // A negative result carries the exit status negated: -1 ends main with status 1.
    if (rounds < 0) return -rounds;
    const std::string repo = CL_DEFAULT_VYRDIR;
    if (system(("mkdir -p " + repo).c_str()) != 0) return 1;
    char *prev = vyr_set_path(repo.c_str());
    if (prev == reinterpret_cast<char *>(-1)) return 1;
    // ORVEXcustom and ORVEXpager get no records during the setup; the timed creations put theirs
    // there.
    for (Class *cls : {&ORVEXevent_CLASS, &ORVEXcustom_CLASS, &ORVEXcluster_CLASS, &ORVEXpager_CLASS})
        if (vyr_create_class(cls) != 0) return 1;
    // The three-digit padding gives the names event000 to event199. The timed runs rely on it:
    // event100 and event101 are edited, event000 to event003 are named by the alert methods.
    for (int i = 0; i < kEvents; ++i) {
        ORVEXevent e{};
        std::snprintf(e.name, sizeof e.name, "event%03d", i);
        std::snprintf(e.desc, sizeof e.desc, "event number %d", i);
        std::snprintf(e.cmd, sizeof e.cmd, "/srv/ev/script%d", i);
        if (vyr_add_obj(&ORVEXevent_CLASS, &e) <= 0) return 1;
    }
    ORVEXcluster cluster{};
    std::snprintf(cluster.name, sizeof cluster.name, "bench");
    if (vyr_add_obj(&ORVEXcluster_CLASS, &cluster) <= 0) return 1;
    // The bench's own work on the repository ends here; from now on the programs it starts read
    // and change it.
    vyr_terminate();
    // alert_create checks names against the reserved words; alerttrigger_show
    // runs trigger_show at its fixed path.
    const std::string setup = "mkdir -p " CL_EVENTS_CMD_DIR " $(dirname " CL_RESERVED_WORDS_FILE
                              ") && printf 'node\\n' > " CL_RESERVED_WORDS_FILE " && cp " + kEvents_ +
                              "trigger_show " CL_TRIGGER_SHOW_PROG;
    if (system(setup.c_str()) != 0) return 1;
    // Handed to every timed run, so that a command and its reference work on the same repository.
    const std::vector<std::string> env = {std::string(CL_ENV_VYRDIR) + "=" + repo};

    // Both vectors grow by one time per round; goal_ratio is the highest accepted quotient of
    // their medians.
    struct Row {
        const char *what;
        double goal_ratio;
        std::vector<double> cmd, ref;
    } rows[6] = {{"trigger_create", kGoalRatio, {}, {}}, {"trigger_edit -d", kGoalRatio, {}, {}},
                 {"trigger_show -c", kGoalRatio, {}, {}},  {"userext_create", kGoalRatio, {}, {}},
                 {"alert_create", kGoalRatio, {}, {}},     {"alerttrigger_show", kListerRatio, {}, {}}};
    // The repository is not put back between rounds, so created names carry the round number and
    // do not collide. Commands and references alternate, which spreads a slow spell of the machine
    // over both. The event class grows by two a round (new0 and ref0 in round 0), so the listings
    // read 202 events in the first round and 400 in the hundredth, the same for command and
    // reference.
    for (int r = 0; r < rounds; ++r) {
        const std::string n = std::to_string(r);
        rows[0].cmd.push_back(
            run_once({kEvents_ + "trigger_create", "-e", "new" + n, "-d", "d", "-s", "/srv/ev/script"}, env));
        rows[0].ref.push_back(run_once({CMD_REFERENCE, "add", "ref" + n}, env));
        // Command and reference edit different events, so neither rewrites the other's record.
        rows[1].cmd.push_back(run_once({kEvents_ + "trigger_edit", "-d", "d" + n, "event100"}, env));
        rows[1].ref.push_back(run_once({CMD_REFERENCE, "edit", "event101"}, env));
        rows[2].cmd.push_back(run_once({kEvents_ + "trigger_show", "-c"}, env));
        rows[2].ref.push_back(run_once({CMD_REFERENCE, "show", "-"}, env));
        rows[3].cmd.push_back(run_once({kUtil + "userext_create", "-t", "event", "-n", "u" + n, "-v", "/srv/p"}, env));
        rows[3].ref.push_back(run_once({CMD_REFERENCE, "custom", "c" + n}, env));
        rows[4].cmd.push_back(run_once({kUtil + "alert_create", "-m", "m" + n, "-n", "node1", "-N", "x", "-e",
                                        "event000", "event001", "event002", "event003", "-f", "/srv/msg"},
                                       env));
        rows[4].ref.push_back(run_once({CMD_REFERENCE, "alert", "r" + n}, env));
        // The method m0 was created by alert_create just above in round 0, so this row has to come
        // after that one.
        rows[5].cmd.push_back(run_once({kUtil + "alerttrigger_show", "m0"}, env));
        rows[5].ref.push_back(run_once({CL_TRIGGER_SHOW_PROG, "-f", "name"}, env));
    }
    std::string above, slower;  // the rows that missed each goal
    std::printf("%-18s %10s %10s %7s  %s\n", "command", "ms", "ref ms", "ratio", "goal");
    for (const Row &row : rows) {
        // The ratio is taken between the two medians, not round by round: 4.2 ms against 1.5 ms
        // gives 2.80. A reference median of 0 gives ratio 0 instead of a division by zero.
        double c = median(row.cmd), f = median(row.ref), ratio = f > 0 ? c / f : 0;
        const bool ratio_met = ratio <= row.goal_ratio, ms_met = c <= kGoalMs;
        std::printf("%-18s %10.2f %10.2f %7.2f  %.1fx %s, %.0f ms %s\n", row.what, c, f, ratio, row.goal_ratio,
                    benchverdict::word(ratio_met), kGoalMs, benchverdict::word(ms_met));
        // The list also serves as the verdict: it stays empty as long as no row misses, and a
        // comma goes only before the second and later names.
        if (!ratio_met) above += std::string(above.empty() ? "" : ", ") + row.what;
        if (!ms_met) slower += std::string(slower.empty() ? "" : ", ") + row.what;
    }
    benchverdict::line(above.empty(), "each within %.1fx its reference (alerttrigger_show %.1fx trigger_show -f)%s%s",
                       kGoalRatio, kListerRatio, above.empty() ? "" : "; above: ", above.c_str());
    benchverdict::line(slower.empty(), "each under %.0f ms%s%s", kGoalMs, slower.empty() ? "" : "; slower: ",
                       slower.c_str());
    const Row &lister = rows[5];
    const double with = median(lister.cmd), alone = median(lister.ref);
    // Multiplying instead of dividing needs no guard for a zero median. With the lister alone at
    // 2.0 ms the limit is 3.0 ms; a median of 3.4 ms misses it and is reported as 1.4 ms over the
    // lister.
    if (with > kListerRatio * alone)
        std::printf("alerttrigger_show missed %.1fx: %.2f ms over the lister alone (%.2f ms), its own start, the "
                    "lister's fork and wait and the methods' read, which the lister's run overlaps only in part\n",
                    kListerRatio, with - alone, alone);
    return 0;
}
