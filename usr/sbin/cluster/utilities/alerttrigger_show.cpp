// alerttrigger_show [method] | alerttrigger_show -t method
// The events a method may still take: every defined event (from the event
// lister) that no other method names; with -t, the events of that method.
// Statuses: 0; 1 a database failure or an event lister that cannot run.
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>

#include "clalert.h"

namespace {

// The event names read from the lister: no count or length limit short
// of this many bytes.
constexpr std::size_t kListerMax = 64u << 20;

int run(clcmd::Command &cmd) {
    if (!clalert::set_directory()) return clcmd::kInvalid;
    // Without -t the lister's output is needed: it starts now and runs
    // while the methods are read.  Its messages are held back until it is
    // waited for, so a failed read ends the program as if it never ran.
    std::optional<clrun::Started> lister;
    if (cmd.options().empty()) {
        clrun::Options capture;
        capture.capture = true;
        capture.max_bytes = kListerMax;
        capture.hold_errors = true;
        lister.emplace(std::vector<std::string>{CL_TRIGGER_SHOW_PROG, "-f", "name"}, capture);
    }
    std::vector<ORVEXpager> all;
    if (clalert::read_methods(all) != 0) {
        clcmd::usay(stderr, 8, 3, "Cannot vyrget %s, Error = %d", "ORVEXpager", vyrerrno);
        return clcmd::kInvalid;
    }
    const std::vector<std::string> &args = cmd.operands();
    const char *method = args.empty() ? nullptr : args[0].c_str();
    bool of_method = false;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter != 't') return clcmd::kInvalid;
        of_method = true;
    }
    if (of_method) {
        for (const ORVEXpager &m : all)
            if (method != nullptr && clcmd::text_of(m.methodname) == method)
                for (const std::string &e : clalert::words(clcmd::text_of(m.eventname))) clcmd::printf_shown("%s\n", e.c_str());
        return clcmd::kOk;
    }
    std::set<std::string> taken;
    for (const ORVEXpager &m : all)
        if (method == nullptr || clcmd::text_of(m.methodname) != method)
            for (const std::string &e : clalert::words(clcmd::text_of(m.eventname))) taken.insert(e);

    clrun::Result listed = lister->finish();
    if (listed.how == clrun::Result::not_started) {
        clcmd::usay(stderr, 8, 10, "Popen error for %s\n", CL_TRIGGER_SHOW_PROG " -f name");
        return clcmd::kInvalid;
    }
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> w = clalert::words(line);
        if (!w.empty() && taken.count(w[0]) == 0) clcmd::printf_shown("%s\n", w[0].c_str());
    }
    return clcmd::kOk;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"alerttrigger_show", run}},
    .purpose = "Lists the events a notification method may still take, or the events of one method.",
    .options = "t",
    .repository = clcmd::kRepoSelected,
    .usage = {},
    .usage_status = clcmd::kInvalid,
})
