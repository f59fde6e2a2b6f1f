// trigger_fire in the test sandbox: events defined in "/etc/kw/objrepos",
// run as the recovery-command runner starts them ("/bin/sh -c"), watched
// through the recording journal and recording event scripts.  Each row is
// a step order, an argument, a variable or a status a wrong event caller
// would get wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cluster_paths.h"
#include "event_harness.h"

namespace {

using evharness::Case;
using evharness::Record;

// Besides starting the command, this path opens its expected messages, as in kFire + ": NULL event
// name.\n".
const std::string kFire = CL_TRIGGER_FIRE_PROG;
// Two words, so the expected argument count is 2 unless a row passes others.
const std::string kArgs = "node2 graceful";

// One ORVEXevent stanza; fields not given stay empty (count 0).
std::string event(const std::string &name, const std::map<std::string, std::string> &fields) {
    // The map yields its fields sorted by key, not in the order written at the call. Values are
    // quoted, which lets a list such as ",/srv/ev/n1,, /srv/ev/n2" keep its commas and its blank.
    std::string s = "ORVEXevent:\n\tname = " + name + "\n";
    for (const auto &[k, v] : fields) s += "\t" + k + " = \"" + v + "\"\n";
    // The empty line closes the stanza, so the results of event() and custom() can be joined with
    // +.
    return s + "\n";
}

// The type decides whether the event caller sees the object: in these tests "event" entries run,
// while a "verify" entry of a matching name is passed over.
std::string custom(const std::string &name, const std::string &type, const std::string &value) {
    return "ORVEXcustom:\n\tname = " + name + "\n\ttype = " + type + "\n\tvalue = " + value + "\n\n";
}

// A record of the journal: subject, keyword, the event's arguments, then
// the status when there is one; its stage in brackets.
std::string journal(const std::string &subject_keyword, const std::string &stage,
                    const std::string &status = "", const std::string &args = kArgs) {
    // journal("p1 complete", "pre", "0") gives "trigger_journal p1 complete node2 graceful 0
    // [pre]". An empty status adds no word, which is the form of the start, notify and pre_event
    // records.
    return "trigger_journal " + subject_keyword + " " + args + (status.empty() ? "" : " " + status) + " [" +
           stage + "]";
}

// A run of a recording script.
std::string ran(const std::string &who, const std::string &words, const std::string &stage) {
    // ran("post1", "node_down 0 node2 graceful", "post") gives "post1 node_down 0 node2 graceful
    // [post]". The words are whatever that script must receive, so the caller includes the event
    // name or status where one is passed.
    return who + (words.empty() ? "" : " " + words) + " [" + stage + "]";
}

// The fixture of the event caller's main case.
const std::string kNodeDown = event("node_down", {{"cmd", "/srv/ev/script"},
                                                  {"notify", "/srv/ev/n1,/srv/ev/n2"},
                                                  {"pre", "p1,p9"},
                                                  {"post", "p2"},
                                                  {"recv", "/srv/ev/recover"},
                                                  {"count", "2"}}) +
                              custom("p1", "event", "/srv/ev/pre1") + custom("p2", "event", "/srv/ev/post1") +
                              custom("p9", "verify", "/srv/ev/other");

// Arguments are numbered from 0, so the last index is one less than EVENT_NUM_ARGS. EVENT_FAILED
// is expected to stay FALSE although the script fails twice in the row that uses this list.
const std::vector<std::string> kEventEnv = {"EVENT_NAME=node_down", "EVENT_NUM_ARGS=2", "EVENT_ARG_0=node2",
                                            "EVENT_ARG_1=graceful", "EVENT_FAILED=FALSE"};

class TriggerFire : public evharness::EventSandbox {};

// With count 2 the script may run three times. Its statuses 1, 1, 0 use both retries, each after a
// recovery that ended with 0, and the last 0 becomes the event's status. p9 is named in pre but
// has type "verify", so no step of it appears between p1 and the script. The post-event and
// closing notify commands get the status ahead of the event's arguments, the pre-event command
// gets none.
TEST_F(TriggerFire, RunsEveryStepInOrderWithItsArgumentsAndEnvironment) {
    // The three records of one recovery; they appear twice below, once for each failed run of the
    // script.
    const std::string recovery[] = {journal("/srv/ev/recover recovery_command", "recovery"),
                                    ran("recover", "node_down " + kArgs, "recovery"),
                                    journal("/srv/ev/recover complete", "recovery", "0")};
    // Notify commands run in the background, so their own records are listed apart from the
    // ordered steps, while the journal entries that announce them keep their place in the
    // foreground. The bracketed stage is "-" until a first notify, pre-event, recovery or
    // post-event step has run; after that it is empty outside such a step. This is why the start
    // record shows "-" and the script here shows nothing.
    Case row{.what = "node_down: the script fails twice, then succeeds",
             .stanzas = kNodeDown,
             .command = "/bin/sh -c \"" + kFire + " node_down node2 graceful\"",
             .statuses = {{"script", {1, 1, 0}}},
             .foreground = {journal("node_down start", "-"),
                            journal("/srv/ev/n1 notify", "notify"),
                            journal("/srv/ev/n2 notify", "notify"),
                            journal("p1 pre_event", ""),
                            ran("pre1", "node_down " + kArgs, "pre"),
                            journal("p1 complete", "pre", "0"),
                            ran("script", kArgs, ""),
                            recovery[0],
                            recovery[1],
                            recovery[2],
                            ran("script", kArgs, ""),
                            recovery[0],
                            recovery[1],
                            recovery[2],
                            ran("script", kArgs, ""),
                            journal("p2 post_event", ""),
                            ran("post1", "node_down 0 " + kArgs, "post"),
                            journal("p2 complete", "post", "0"),
                            journal("/srv/ev/n1 notify", "notify"),
                            journal("/srv/ev/n2 notify", "notify"),
                            journal("node_down complete", "", "0")},
             .background = {ran("n1", "node_down start " + kArgs, "notify"),
                            ran("n2", "node_down start " + kArgs, "notify"),
                            ran("n1", "node_down complete 0 " + kArgs, "notify"),
                            ran("n2", "node_down complete 0 " + kArgs, "notify")},
             .status = 0,
             .every_record = kEventEnv};
    const std::vector<Record> records = check(row);
    // Stops the test here, because records[0] is read below and must exist.
    ASSERT_FALSE(records.empty());
    // Argument 0: the event name for the journal, the path for a command.
    for (const Record &r : records) {
        // who is the bare script name, so "pre1" must have been started as "/srv/ev/pre1".
        if (r.is_journal())
            EXPECT_EQ(r.arg0, "node_down") << r.brief();
        else
            EXPECT_EQ(r.arg0, "/srv/ev/" + r.who) << r.brief();
    }
    // The directory is given from the first stage on, and stays.
    EXPECT_FALSE(records[0].var(CL_ENV_VYRDIR)) << records[0].brief();
    // Index 0 is the start record, written before any stage. The "<unset>" default turns a missing
    // variable into a readable mismatch.
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_EQ(records[i].var(CL_ENV_VYRDIR).value_or("<unset>"), CL_DEFAULT_VYRDIR) << records[i].brief();
}

// A retry needs both a count that is not used up and a recovery that succeeded. With count 1 and
// statuses 1 and 7, the script fails, recovery gives 0, the script fails again and 7 is the
// result. With count 2 and a recovery ending in 5, the second run never comes and the script's 4
// stands, not the 5. With count -1 there is one run, no recovery, and the result is 2.
TEST_F(TriggerFire, RetriesPostEventFailuresAndNotificationsAsTheEventDecides) {
    // The first record of each row below; its stage is "-" because nothing has run before it.
    const std::string start = journal("node_down start", "-");
    // The completion record is left out here, since its status differs: 0 in the first row, 5 in
    // the second.
    const std::string rec[] = {journal("/srv/ev/recover recovery_command", "recovery"),
                               ran("recover", "node_down " + kArgs, "recovery")};
    // Expands to the command followed by "node_down node2 graceful". The rows change the
    // definitions and the script statuses, not the call.
    const std::string cmd = kFire + " node_down " + kArgs;
    // Status 3 of the script counts as success: the journal records 0, and then the notify
    // commands of config_too_long run with "rg_error complete 0", but its cmd does not. A
    // post-event failure replaces the status of a good script, so 4 reaches the notify command,
    // the journal and the caller, while a pre-event failure of 6 leaves the script's 9 alone. In
    // the notify list the empty entries vanish, but " /srv/ev/n2" is journalled with its blank,
    // and no run of n2 is expected for it.
    const Case rows[] = {
        {.what = "count 1: script, recovery, script; the second failure is the status",
         .stanzas =
             event("node_down", {{"cmd", "/srv/ev/script"}, {"recv", "/srv/ev/recover"}, {"count", "1"}}),
         .command = cmd,
         .statuses = {{"script", {1, 7}}},
         .foreground = {start, ran("script", kArgs, "-"), rec[0], rec[1],
                        journal("/srv/ev/recover complete", "recovery", "0"), ran("script", kArgs, ""),
                        journal("node_down complete", "", "7")},
         .status = 7},
        {.what = "a failing recovery ends the retries with the script's status",
         .stanzas =
             event("node_down", {{"cmd", "/srv/ev/script"}, {"recv", "/srv/ev/recover"}, {"count", "2"}}),
         .command = cmd,
         .statuses = {{"script", {4}}, {"recover", {5}}},
         .foreground = {start, ran("script", kArgs, "-"), rec[0], rec[1],
                        journal("/srv/ev/recover complete", "recovery", "5"),
                        journal("node_down complete", "", "4")},
         .status = 4},
        {.what = "a negative count means no retries",
         .stanzas =
             event("node_down", {{"cmd", "/srv/ev/script"}, {"recv", "/srv/ev/recover"}, {"count", "-1"}}),
         .command = cmd,
         .statuses = {{"script", {2, 2, 2}}},
         .foreground = {start, ran("script", kArgs, "-"), journal("node_down complete", "-", "2")},
         .status = 2},
        {.what = "status 3: success, and the notify commands of config_too_long",
         .stanzas =
             event("node_down", {{"cmd", "/srv/ev/script"}, {"recv", "/srv/ev/recover"}, {"count", "1"}}) +
             event("config_too_long", {{"cmd", "/srv/ev/other"}, {"notify", "/srv/ev/ctl1"}}),
         .command = cmd,
         .statuses = {{"script", {3}}},
         .foreground = {start, ran("script", kArgs, "-"), journal("node_down complete", "-", "0"),
                        journal("/srv/ev/ctl1 notify", "notify")},
         .background = {ran("ctl1", "rg_error complete 0 " + kArgs, "notify")},
         .status = 0},
        {.what = "status 3 without a config_too_long event: nothing more",
         .stanzas = event("node_down", {{"cmd", "/srv/ev/script"}}),
         .command = cmd,
         .statuses = {{"script", {3}}},
         .foreground = {start, ran("script", kArgs, "-"), journal("node_down complete", "-", "0")},
         .status = 0},
        {.what = "pre a,b with custom event commands a and c: only a",
         .stanzas = event("node_down", {{"cmd", "/srv/ev/script"}, {"pre", "a,b"}}) +
                    custom("a", "event", "/srv/ev/pre1") + custom("c", "event", "/srv/ev/other"),
         .command = cmd,
         .foreground = {start, journal("a pre_event", "-"), ran("pre1", "node_down " + kArgs, "pre"),
                        journal("a complete", "pre", "0"), ran("script", kArgs, ""),
                        journal("node_down complete", "", "0")},
         .status = 0},
        {.what = "two custom event commands of one name: the first read runs",
         .stanzas = event("node_down", {{"cmd", "/srv/ev/script"}, {"pre", "p1"}}) +
                    custom("p1", "event", "/srv/ev/pre1") + custom("p1", "event", "/srv/ev/other"),
         .command = cmd,
         .foreground = {start, journal("p1 pre_event", "-"), ran("pre1", "node_down " + kArgs, "pre"),
                        journal("p1 complete", "pre", "0"), ran("script", kArgs, ""),
                        journal("node_down complete", "", "0")},
         .status = 0},
        {.what = "a failing post-event command after a good script is the event's status",
         .stanzas =
             event("node_down", {{"cmd", "/srv/ev/script"}, {"notify", "/srv/ev/n1"}, {"post", "p2"}}) +
             custom("p2", "event", "/srv/ev/post1"),
         .command = cmd,
         .statuses = {{"post1", {4}}},
         .foreground = {start, journal("/srv/ev/n1 notify", "notify"), ran("script", kArgs, ""),
                        journal("p2 post_event", ""), ran("post1", "node_down 0 " + kArgs, "post"),
                        journal("p2 complete", "post", "4"), journal("/srv/ev/n1 notify", "notify"),
                        journal("node_down complete", "", "4")},
         .background = {ran("n1", "node_down start " + kArgs, "notify"),
                        ran("n1", "node_down complete 4 " + kArgs, "notify")},
         .status = 4},
        {.what = "a failing pre-event command does not change a failed script's status",
         .stanzas = event("node_down", {{"cmd", "/srv/ev/script"}, {"pre", "p1"}}) +
                    custom("p1", "event", "/srv/ev/pre1"),
         .command = cmd,
         .statuses = {{"pre1", {6}}, {"script", {9}}},
         .foreground = {start, journal("p1 pre_event", "-"), ran("pre1", "node_down " + kArgs, "pre"),
                        journal("p1 complete", "pre", "6"), ran("script", kArgs, ""),
                        journal("node_down complete", "", "9")},
         .status = 9},
        {.what = "notify entries: empty ones skipped, blanks kept",
         .stanzas = event("node_down", {{"cmd", "/srv/ev/script"}, {"notify", ",/srv/ev/n1,, /srv/ev/n2"}}),
         .command = cmd,
         .foreground = {start, journal("/srv/ev/n1 notify", "notify"),
                        journal(" /srv/ev/n2 notify", "notify"), ran("script", kArgs, ""),
                        journal("/srv/ev/n1 notify", "notify"), journal(" /srv/ev/n2 notify", "notify"),
                        journal("node_down complete", "", "0")},
         .background = {ran("n1", "node_down start " + kArgs, "notify"),
                        ran("n1", "node_down complete 0 " + kArgs, "notify")},
         .status = 0},
        {.what = "the journal's status is not the event's",
         .stanzas = event("node_down", {{"cmd", "/srv/ev/script"}}),
         .command = cmd,
         .statuses = {{"trigger_journal", {9, 9}}},
         .foreground = {start, ran("script", kArgs, "-"), journal("node_down complete", "-", "0")},
         .status = 0},
        {.what = "a script that cannot be started gives 1",
         .stanzas = event("node_down", {{"cmd", "/srv/ev/missing"}}),
         .command = cmd,
         .foreground = {start, journal("node_down complete", "-", "1")},
         .status = 1},
    };
    // Each row brings its own stanzas, so none relies on the definitions of another.
    for (const Case &row : rows) check(row);
}

// The option -1 before the event name adds an argument at the end, while the same word after the
// name is an ordinary argument. Both forms reach the script, the journal and the EVENT_ARG
// variables alike.
TEST_F(TriggerFire, ArgumentsAndEnvironment) {
    // At 130 characters the value alone is over the 128 bytes that the row names, whether or not
    // the variable's name is counted.
    const std::string long_arg(130, 'x');
    // args59 starts with a blank because it is appended to a command line. words59 has none, since
    // journal() and ran() put their own blank before the words.
    std::string args59, words59;
    // 59 is the largest number accepted. Numbering from 0 puts the last word, a59, into
    // EVENT_ARG_58.
    for (int i = 1; i <= 59; ++i) {
        args59 += " a" + std::to_string(i);
        words59 += (i > 1 ? " a" : "a") + std::to_string(i);
    }
    // With no notify, pre, post or recv, an accepted call leaves just three records: start, script
    // and complete, all with stage "-".
    const std::string ev = event("node_down", {{"cmd", "/srv/ev/script"}});
    // The argument added by -1 counts towards the limit, so 59 words run alone but are refused
    // with it, just as 60 words are. A refusal gives status 4 and leaves no journal record. A
    // leading "!" in every_record asks that the variable be absent: the long argument loses only
    // its variable and still counts in EVENT_NUM_ARGS=2.
    const Case rows[] = {
        {.what = "-1 appends the argument -1",
         .stanzas = ev,
         .command = kFire + " -1 node_down " + kArgs,
         .foreground = {journal("node_down start", "-", "", kArgs + " -1"), ran("script", kArgs + " -1", "-"),
                        journal("node_down complete", "-", "0", kArgs + " -1")},
         .status = 0,
         .every_record = {"EVENT_NUM_ARGS=3", "EVENT_ARG_2=-1"}},
        {.what = "options end at the event name: later words are arguments",
         .stanzas = ev,
         .command = kFire + " node_down -1 -x",
         .foreground = {journal("node_down start", "-", "", "-1 -x"), ran("script", "-1 -x", "-"),
                        journal("node_down complete", "-", "0", "-1 -x")},
         .status = 0,
         .every_record = {"EVENT_NUM_ARGS=2", "EVENT_ARG_0=-1", "EVENT_ARG_1=-x"}},
        {.what = "an entry over 128 bytes leaves its variable unset; the argument is passed",
         .stanzas = ev,
         .command = kFire + " node_down " + long_arg + " graceful",
         .foreground = {journal("node_down start", "-", "", long_arg + " graceful"),
                        ran("script", long_arg + " graceful", "-"),
                        journal("node_down complete", "-", "0", long_arg + " graceful")},
         .status = 0,
         .every_record = {"!EVENT_ARG_0", "EVENT_ARG_1=graceful", "EVENT_NUM_ARGS=2"}},
        {.what = "59 arguments run",
         .stanzas = ev,
         .command = kFire + " node_down" + args59,
         .foreground = {journal("node_down start", "-", "", words59), ran("script", words59, "-"),
                        journal("node_down complete", "-", "0", words59)},
         .status = 0,
         .every_record = {"EVENT_NUM_ARGS=59", "EVENT_ARG_58=a59"}},
        {.what = "60 arguments are refused before any step",
         .stanzas = ev,
         .command = kFire + " node_down" + args59 + " a60",
         .status = 4,
         .err = kFire + ": Invalid argunemt(s).\n"},
        {.what = "59 arguments and -1 are 60",
         .stanzas = ev,
         .command = kFire + " -1 node_down" + args59,
         .status = 4,
         .err = kFire + ": Invalid argunemt(s).\n"},
    };
    for (const Case &row : rows) check(row);
}

// A script ended by a signal has status -1 inside the event: the post-event command still runs and
// receives -1, and the journal records it. As an exit status keeps only its low eight bits, the
// caller sees 255.
TEST_F(TriggerFire, ScriptEndedBySignalGives255) {
    // The shell kills itself and writes no record, so the expected steps go from the start record
    // straight to p2. The temporary stream closes at the end of this statement, which puts the
    // whole text in the file before it is run.
    std::ofstream("/srv/ev/killed") << "#!/bin/sh\nkill -KILL $$\n";
    // A file made by ofstream has no execute permission, and without it the row would test a
    // script that cannot be started.
    ASSERT_EQ(chmod("/srv/ev/killed", 0755), 0);
    check({.what = "the script is killed",
           .stanzas = event("node_down", {{"cmd", "/srv/ev/killed"}, {"post", "p2"}}) +
                      custom("p2", "event", "/srv/ev/post1"),
           .command = kFire + " node_down " + kArgs,
           .foreground = {journal("node_down start", "-"), journal("p2 post_event", "-"),
                          ran("post1", "node_down -1 " + kArgs, "post"), journal("p2 complete", "post", "0"),
                          journal("node_down complete", "", "-1")},
           .status = 255});
}

// No row lists a step, so even a start record in the journal would be wrong. The status tells the
// causes apart: 1 for a missing name or bad options, 2 for no such event, 3 for more than one, 6
// for a failed read.
TEST_F(TriggerFire, FailuresBeforeTheEventRunNothing) {
    // The program name in this text is the full path by which the command was started.
    const std::string usage = "Usage: " + kFire + " [-i nodeName] [-o vyrdir] eventname [argument ...]\n";
    // The quoted name 'nosuch or name = node_down' would find node_down if it were pasted into the
    // search as criteria, so status 2 shows that it is matched as one value. In the last row
    // node_down exists in the default directory but /root/elsewhere is newly made, so a command
    // that ignored -o would run the event instead of ending with 6.
    const Case rows[] = {
        {.what = "unknown event",
         .stanzas = kNodeDown,
         .command = kFire + " nosuch " + kArgs,
         .status = 2,
         .err = kFire + ": Event name doesn't match.\n"},
        {.what = "a name is one value, never more criteria",
         .stanzas = kNodeDown,
         .command = kFire + " 'nosuch or name = node_down' " + kArgs,
         .status = 2,
         .err = kFire + ": Event name doesn't match.\n"},
        {.what = "two events of the name",
         .stanzas = kNodeDown + event("node_down", {{"cmd", "/srv/ev/other"}}),
         .command = kFire + " node_down " + kArgs,
         .status = 3,
         .err = kFire + ": Duplicate event name.\n"},
        {.what = "the event read fails",
         .stanzas = kNodeDown,
         .command = kFire + " node_down " + kArgs,
         .status = 6,
         .err = kFire + ": vyr internal error.\n",
         .env = {std::string(VYR_ENV_INJECT_FAIL) + "=read:ORVEXevent"}},
        {.what = "no event name",
         .stanzas = kNodeDown,
         .command = kFire,
         .status = 1,
         .err = kFire + ": NULL event name.\n"},
        {.what = "an empty event name",
         .stanzas = kNodeDown,
         .command = kFire + " ''",
         .status = 1,
         .err = kFire + ": NULL event name.\n"},
        {.what = "an unknown option",
         .stanzas = kNodeDown,
         .command = kFire + " -x node_down",
         .status = 1,
         .err = usage},
        {.what = "-i without its node",
         .stanzas = kNodeDown,
         .command = kFire + " -i",
         .status = 1,
         .err = usage},
        {.what = "-o names the repository read",
         .stanzas = kNodeDown,
         .command = "mkdir -p /root/elsewhere && " + kFire + " -o /root/elsewhere node_down",
         .status = 6,
         .err = kFire + ": vyr internal error.\n"},
    };
    for (const Case &row : rows) check(row);
}

// A name in pre or post without a matching custom object is skipped as long as some custom object
// of type "event" exists, as with "a,b" above. When there is none at all, the event ends with 6. A
// "verify" object does not count, as the second row shows.
TEST_F(TriggerFire, NoCustomEventCommandAtAllEndsTheEventWith6AndReportsIt) {
    // How far the event got decides what is left to do. With post, the script has already run, so
    // the notify command is told of the end with 6 before the journal is closed. With pre, the
    // script is never started, yet the journal still gets its complete record, so that a start is
    // not left without an end. The stage there is still "-", because no step has run.
    const Case rows[] = {
        {.what = "post names a command, no custom object exists: the script ran, the end is told",
         .stanzas = event("node_down", {{"cmd", "/srv/ev/script"}, {"notify", "/srv/ev/n1"}, {"post", "p2"}}),
         .command = kFire + " node_down " + kArgs,
         .foreground = {journal("node_down start", "-"), journal("/srv/ev/n1 notify", "notify"),
                        ran("script", kArgs, ""), journal("/srv/ev/n1 notify", "notify"),
                        journal("node_down complete", "", "6")},
         .background = {ran("n1", "node_down start " + kArgs, "notify"),
                        ran("n1", "node_down complete 6 " + kArgs, "notify")},
         .status = 6,
         .err = kFire + ": vyr internal error.\n"},
        {.what = "pre names a command, only other types exist: nothing more runs",
         .stanzas = event("node_down", {{"cmd", "/srv/ev/script"}, {"pre", "p9"}}) +
                    custom("p9", "verify", "/srv/ev/other"),
         .command = kFire + " node_down " + kArgs,
         .foreground = {journal("node_down start", "-"), journal("node_down complete", "-", "6")},
         .status = 6,
         .err = kFire + ": vyr internal error.\n"},
    };
    for (const Case &row : rows) check(row);
}

}  // namespace
