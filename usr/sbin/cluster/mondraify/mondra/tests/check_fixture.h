// The check fixture: one verification run's state without nodes, in which
// check rows (or a test's own function) run.
//
// run_checks() loads the configuration repository ("/etc/kw/objrepos",
// every class created, the stanzas added through the object database's own
// command), the local operating-system classes ("/etc/objrepos") and each
// node's cached operating-system classes ("/var/orvex/vyrcache/<node>/
// _etc_objrepos/"), then forks.  The child sets the run's settings, opens
// the log (rotating it), reads the definition and the class copies as at
// the start of a run, makes the run directory "current" (each node's cached
// classes copied into "current/<node>/"), builds the reached nodes with
// their collector results, runs the rows or the function, moves "current"
// to "pass" or "fail" and ends through ver_exit(1).  The parent hands back
// the exit status, standard output and error, the log and the listing of
// the log directory.
//
// Node layer only: it needs the sandbox (tests/sandbox) for its fixed paths.
// A test may prepare the sandbox's files (run directories, a small file
// system) before a run; runs of one test follow one another like runs of
// the program.
#ifndef MONDRA_TESTS_CHECK_FIXTURE_H
#define MONDRA_TESTS_CHECK_FIXTURE_H

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mondra_data.h"
#include "vyr.h"

namespace mondra_test {

struct NodeMessage {
    int msgcat_id;
    std::string text;
};

// One collector's result on one node; the error flag is set when it holds
// an error message.
struct CollectorData {
    std::string bytes;
    std::vector<NodeMessage> errors, warnings;
};

// A cached operating-system class of a node: created from its descriptor,
// filled from stanzas.
struct OsClass {
    Class *descriptor;
    std::string stanzas;
};

struct FixtureNode {
    std::string name;
    std::map<int, CollectorData> results;  // collector identifier -> result
    std::vector<OsClass> os_classes;
};

// The run's settings, as the options would make them.
struct Settings {
    bool topology = true, resource = true, custom = false, harvestIP = false;
    bool only_warnings_and_errors = false;  // -S
    int corrective = 0;                     // -C: 0 off, 1 yes, 2 interactive
    int max_error = 0;                      // -e
    std::string snapshot;                   // -o directory; empty: none
    bool verbose = false;                   // -b
    bool debug = false;                     // -D
    bool web = false;                       // started by the web front end
    std::optional<std::string> check_file;  // -f file's content
    std::vector<std::string> methods;       // -m method list; empty: none
    std::string cmdline = "/usr/kw/sbin/cluster/diag/mondra";
};

struct CheckRun {
    std::string config;      // stanzas of the configuration repository
    std::string os_config;   // stanzas of the local operating-system classes
    std::vector<OsClass> os_classes;  // local operating-system classes to create
    std::vector<FixtureNode> nodes;   // the reached nodes, in order
    Settings settings;
    std::map<std::string, std::string> env;  // set in the run's process
    bool definition = true;  // read the definition (parse_config_file) as a run does
    bool open_log = true;    // open the log and make the run directories
    std::vector<std::string> rows;             // row names to run, in order
    std::function<void(global_data *)> body;  // or a test's own function (after the rows)
};

struct CheckOutcome {
    int status = -1;  // exit status; -1 when ended by a signal
    int signal = 0;
    std::string out, err;
    std::string log_dir;                // empty when no log was opened
    std::string log;                    // mondraify.log
    std::vector<std::string> listing;   // below log_dir, sorted, directories end in '/'
    std::string setup_error;            // non-empty: the fixture itself failed
};

CheckOutcome run_checks(const CheckRun &run);

// Root's scratch directory of this process, made at the first call: a
// mkdtemp directory (0700) below "/root" in the sandbox, else in the build
// tree's scratch; removed with its content when the process that made it
// ends (a forked child leaves it alone).  A test's fixed scratch names go
// here, never into a directory another user can write.
const std::string &scratch_dir();
// The name in scratch_dir().
std::string scratch_path(const std::string &name);

// Helpers for tests.
std::string read_file(const std::string &path);
// A file the product wrote where another user can write ("/tmp"): its
// content when it is a regular file of root's, read without following a
// link; else "<not a regular file of root's>".
std::string read_root_file(const std::string &path);
// How often part stands in text.
int count(const std::string &text, const std::string &part);
void write_file(const std::string &path, const std::string &text);
// A node's "VERBOSE_LOGGING" row of ORVEXnode (the run's node list).
std::string node_stanza(const std::string &node);
// A cluster "verify" of node1 .. node<nodes> on one network
// (net_ether_01, 192.0.2.0/24, boot interfaces eth0): the definition a run
// reads, with every node's "VERBOSE_LOGGING" row.
std::string definition_stanzas(int nodes);
// The ORVEXlogs object "mondraify.log" with its value.
std::string logs_stanza(const std::string &value);
// One ORVEXresource row.
std::string resource_stanza(const std::string &group, const std::string &kind, const std::string &value);
// The rows (names) in a run without a definition over the configuration
// stanzas and the reached nodes.
CheckOutcome run_rows(const std::vector<std::string> &rows, const std::string &config,
                      std::vector<FixtureNode> reached = {});
// How often part occurs in text.
int count_of(const std::string &text, const std::string &part);
// A fresh repository in dir with every configuration class and the stanzas;
// an empty string, or what failed.
std::string make_repository(const std::string &dir, const std::string &stanzas);

}  // namespace mondra_test

#endif
