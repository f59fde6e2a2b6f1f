// agentopt_edit [-O vyrdir] [-n node] [-d daemon] [-t type] [-o object]
//               (-v value | -f | -r)
// Lists, sets or removes per-node daemon settings (ORVEXdaemons rows).
//
// The given selectors (node, daemon, type, object) make the criterion, each
// value quoted; none selects every setting.  -f prints the values of the
// matching settings (status 2 when there are none); -r removes them; -v
// replaces them by one row made of the options (absent ones empty), in one
// write scope, so a failed add leaves the old settings.  -v without any
// selector replaces every setting.  Usage: status 1; database failures: 255.
#include "clcmd.h"
#include "orvex_classes.h"

namespace {

enum class Mode { none, list, remove, set };

int run(clcmd::Command &cmd) {
    ORVEXdaemons row{};
    bool given[4] = {};
    bool value_given = false;
    Mode mode = Mode::none;
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 'n': clcmd::put(row.nodename, o.arg); given[0] = true; break;
            case 'd': clcmd::put(row.daemon, o.arg); given[1] = true; break;
            case 't': clcmd::put(row.type, o.arg); given[2] = true; break;
            case 'o': clcmd::put(row.object, o.arg); given[3] = true; break;
            case 'v': clcmd::put(row.value, o.arg); value_given = true; break;
            case 'f': mode = Mode::list; break;    // the last of -f and -r counts
            case 'r': mode = Mode::remove; break;
            default: return cmd.usage();
        }
    }
    if (mode == Mode::none && value_given) mode = Mode::set;
    if (mode == Mode::none || !cmd.operands().empty()) return cmd.usage();

    // The criterion selects what is stored: the values as cut to their
    // fields, so that a replaced row is found again by the next run.
    const std::pair<const char *, std::string> selectors[] = {
        {"nodename", clcmd::text_of(row.nodename)},
        {"daemon", clcmd::text_of(row.daemon)},
        {"type", clcmd::text_of(row.type)},
        {"object", clcmd::text_of(row.object)},
    };
    std::string criteria;
    for (int i = 0; i < 4; ++i) {
        if (!given[i]) continue;
        if (!criteria.empty()) criteria += " and ";
        criteria += vyr::crit_equal(selectors[i].first, selectors[i].second);
    }

    if (mode == Mode::list) {
        std::vector<ORVEXdaemons> found;
        if (clcmd::read_objects(&ORVEXdaemons_CLASS, criteria.c_str(), found) != 0) return cmd.db_failed();
        if (found.empty()) return 2;
        for (const ORVEXdaemons &d : found) clcmd::printf_shown("%s ", clcmd::text_of(d.value).c_str());
        std::printf("\n");
        return clcmd::kOk;
    }
    if (mode == Mode::remove) {
        if (vyr_rm_obj(&ORVEXdaemons_CLASS, criteria.c_str()) < 0) return cmd.db_failed();
        return clcmd::kOk;
    }
    clstage::Stage scope;
    if (scope.begin({&ORVEXdaemons_CLASS}) != 0) return cmd.db_failed();
    if (vyr_rm_obj(&ORVEXdaemons_CLASS, criteria.c_str()) < 0) return cmd.db_failed();
    if (vyr_add_obj(&ORVEXdaemons_CLASS, &row) < 0) return cmd.db_failed();
    if (scope.commit() != 0) return cmd.db_failed();
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"agentopt_edit", run}},
    .purpose = "Lists, sets or removes per-node daemon settings.",
    .options = "O:n:d:t:o:v:rf",
    .repository = clcmd::kRepoOptCapitalO,
    .usage = {CL_UTILITIES_CAT, 1, 229,
              "Usage: %s [-O vyrdir] [-n nodename] [-d daemon] [-t type] [-o object] [-v value]\n"},
    .usage_status = clcmd::kInvalid,
})
