// The event harness: what the tests of the event caller, the event
// commands, the notification sender and the recovery-command runner use to
// watch events run.
//
// - The recording journal: a program put at the event journal's path
//   ("/usr/kw/sbin/cluster/events/cmd/trigger_journal", outside the system)
//   that appends one transcript line per run: its argument 0, its arguments
//   and its EVENT_* and VYRDIR variables.
// - Recording event scripts: a few lines of /bin/sh, put at any path, that
//   append the same line (named after their file name) and exit with the
//   next status of "<name>.status" (0 once the list is used up).
// - The transcript: "/var/standin/events/transcript" (CL_STANDIN_EVENT_*),
//   parsed into Records, each shown in one line by brief().
// - Cases as rows (Case) and the sandbox fixture that runs them
//   (EventSandbox): a stanza fixture loaded with vyradd into a fresh
//   "/etc/kw/objrepos", a shell command line, the scripts' statuses ->
//   the foreground records in order, the background (notify) records as a
//   set, the exit status, standard error, and the repository unchanged.
//
// Node tests run in the test sandbox, where "/etc/kw", "/usr/kw" and
// "/var/standin" are private and empty: the fixture fills them.  In a
// simulated cluster, install() with a node's root (or the texts and paths
// below through Cluster::sh) puts the same files on a node.
#ifndef EVENT_HARNESS_H
#define EVENT_HARNESS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_paths.h"

namespace evharness {

// Programs of the build the harness installs or runs.
const char *recorder_program();   // the recording journal
const char *trigger_fire_program();
const char *vyradd_program();
const char *mkclasses_program();

// The recording script's text.
std::string script_text();

// One run of a recording program.
struct Record {
    std::string who;                          // "trigger_journal", or the script's file name
    std::string arg0;                         // its argument 0
    std::vector<std::string> args;            // its further arguments
    std::map<std::string, std::string> env;   // its EVENT_* and VYRDIR variables

    // The variable's value, or nothing when it was not in the environment.
    std::optional<std::string> var(const std::string &name) const;
    bool is_journal() const { return who == "trigger_journal"; }
    // A notify command: started in the background (EVENT_STAGE "notify").
    bool is_background() const;
    // "<who> <args...> [<EVENT_STAGE>]", "[-]" when EVENT_STAGE is unset.
    std::string brief() const;
};

// Parses a transcript's text (lines that do not parse are kept as a Record
// whose `who` is "?" and whose arg0 is the line).
std::vector<Record> parse(const std::string &text);

// Below `root` ("" for the process's own root, else a simulated node's):
// puts the recording journal at the journal's path, a recording script at
// each of `scripts`, and empties the transcript and the status files.
// An empty string on success, else what failed.
std::string install(const std::vector<std::string> &scripts, const std::string &root = "");
// Empties the transcript and removes every status file.
std::string reset(const std::string &root = "");
// Sets the statuses a recording program exits with, run by run (its name:
// a script's file name, or "trigger_journal").
std::string set_statuses(const std::string &name, const std::vector<int> &statuses,
                         const std::string &root = "");
// The transcript so far.
std::vector<Record> transcript(const std::string &root = "");

// The same steps as /bin/sh text, for a node of the cluster simulator
// (Cluster::sh; its nodes see the build tree): install(), set_statuses(),
// and the transcript's text for parse().
std::string install_sh(const std::vector<std::string> &scripts);
std::string set_statuses_sh(const std::string &name, const std::vector<int> &statuses);
std::string transcript_sh();

// The output of a command.
struct Outcome {
    int status = -1;  // exit status, 128 + signal
    std::string out, err;
};

// Runs "/bin/sh -c <command>" with the process environment plus `env`
// ("NAME=VALUE"; "-NAME" removes), and waits until it and everything it
// left running in the background have closed its output.
Outcome run_shell(const std::string &command, const std::vector<std::string> &env = {});

// One row of an event table.
struct Case {
    const char *what = nullptr;
    std::string stanzas = {};                             // loaded with vyradd into "/etc/kw/objrepos"
    std::string command = {};                             // shell text, e.g. CL_TRIGGER_FIRE_PROG " node_down a"
    std::map<std::string, std::vector<int>> statuses = {};  // recording program -> statuses
    std::vector<std::string> foreground = {};             // brief() of the records waited for, in order
    std::vector<std::string> background = {};             // brief() of the notify records, any order
    int status = 0;
    std::string err = {};                                 // standard error, exactly
    std::vector<std::string> env = {};                    // more environment of the command
    // Variables every record must show ("NAME=VALUE"), or must lack ("!NAME").
    std::vector<std::string> every_record = {};
};

// A sandbox with the event caller installed, an empty configuration
// repository of every class, the recording journal and recording scripts
// at `scripts()`; each test of a fixture derived from it starts afresh.
class EventSandbox : public ::testing::Test {
protected:
    void SetUp() override;

    // The scripts installed; a derived fixture may add its own.
    virtual std::vector<std::string> scripts() const;

    // Loads the row's stanzas into a fresh repository, runs its command
    // and checks every expectation; the records it found.
    std::vector<Record> check(const Case &row);

    // The repository's files and their bytes.
    static std::map<std::string, std::string> snapshot(const std::string &dir = CL_DEFAULT_VYRDIR);
    // Empties the repository (every class, no object) and loads stanzas.
    void load(const std::string &stanzas);

private:
    std::string empty_repo_;
};

}  // namespace evharness

#endif
