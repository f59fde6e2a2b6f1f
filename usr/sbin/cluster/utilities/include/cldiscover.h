// The node and network discovery of farm_alter: between loading the
// cluster definition and writing it, reach every communication path
// through the node communication daemon, add a node for every new machine,
// offer to remove configured nodes that do not answer, let the
// verification program harvest every node's interfaces, and add the
// harvested networks and boot interfaces to the definition.
//
// The discovery writes in several steps with programs run between them
// (the daemon's refresh, the remote queries, the harvest), so it is no
// single transaction: the temporary node names, the added or removed nodes,
// and the definition written before the harvest together with the
// temporary names removed (one write, write_emptying_names) are each
// stored on their own, in that order.  Temporary names left by a discovery
// that stopped half-way stay until the next discovery or definition
// empties ORVEXdiscovernode.
//
// Not thread-safe (the core library's editing state is process-wide); reads
// the removal answers from standard input.
#ifndef CL_CLDISCOVER_H
#define CL_CLDISCOVER_H

#include <string>
#include <vector>

#include "cl_nodecfg.h"
#include "endpoint_common.h"

namespace cldiscover {

// Entries of the path table: the paths of -p and then the configured nodes.
inline constexpr size_t kMaxPathEntries = 64;

struct Options {
    std::vector<std::string> paths;  // -p words, as typed
    bool assistant = false;          // -A: two nodes and one network reaching all
    bool keep_single = false;        // -K: keep networks of a single interface
};

// True when the path table can hold `paths` paths and `nodes` configured
// nodes; else prints why (standard error) and returns false.
bool table_fits(const char *progname, size_t paths, int nodes);

// Runs the discovery on the loaded definition, which it writes, releases
// and loads again in the middle (def then holds the nodes added).  0, or
// the status the command ends with: 1 no usable path or a failed assistant
// check, 255 a database failure, a failed write or a failed interface, or
// the exit status of a failed refresh or harvest.
int discover(const char *progname, endpoint::Definition &def, const Options &options);

// The definition stored by write_config_file in one write with the
// temporary node names of the daemon's directory removed by `empty` (run
// with a copy of ORVEXdiscovernode selected; non-zero stops the write).
// `written` gets write_config_file's result.  kJoint: both stored (or, with
// written < 0, neither); kEmptyFailed: empty or the staging failed, nothing
// written; kApart: that directory is missing or is the selected one,
// nothing done: the caller writes and empties on its own.
enum class Joint { kJoint, kEmptyFailed, kApart };
Joint write_emptying_names(endpoint::Definition &def, int (*empty)(), int &written);

// ---- The steps, for tests -------------------------------------------------

// The path table's order of decision: unsuccessful entries first
// (cmp_Success), then, among the successful, by machine identity
// (cmp_Identifier).
bool cmp_Success(const CommunicationPathStruct &a, const CommunicationPathStruct &b);
bool cmp_Identifier(const CommunicationPathStruct &a, const CommunicationPathStruct &b);

// One machine's queries on a path entry (host name, then identity), filling
// its hostname, identifier and Successful fields.
using EntryQuery = void (*)(CommunicationPathStruct &entry);

// Asks the entries table[which[0]], table[which[1]], ... at once, each in a
// child process of its own that runs `query` on its copy of the entry, at
// most kQueriesAtOnce at a time; an entry takes back its fields as its child
// ends.  What a child writes on standard error is passed on entry by entry,
// in the order of `which`, as soon as every entry before it has ended, so
// the messages read as if the entries had been asked one after another.  An
// entry whose child ends without handing it back stays as it was.  When no
// child can be made, the entry is asked in this process.  Flushes every
// stream first; the children leave this process's buffers alone.
void ask_at_once(std::vector<CommunicationPathStruct> &table, const std::vector<size_t> &which, EntryQuery query);

// Children asking at once: every path of a full cluster (eight nodes on two
// networks).
inline constexpr size_t kQueriesAtOnce = 16;

// A temporary node name: "temporarynode" and 16 zero-padded digits.
std::string temporary_name(long value);

// The removal answer: true for an affirmative answer (rpmatch), false for a
// negative or unrecognised one.
bool affirmative(const std::string &answer);

}  // namespace cldiscover

#endif
