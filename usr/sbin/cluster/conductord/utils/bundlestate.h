// bundlestate_show's units: the query (bundlestate_show.cpp) and its report
// forms (bundlestate_forms.cpp).  One run, one thread: the state below is
// the process's.
#ifndef BUNDLESTATE_H
#define BUNDLESTATE_H

#include <nl_types.h>

#include <cstdio>

#include <string>
#include <vector>

#include "clrm_records.h"
#include "orvex_classes.h"

namespace bundlestate {

// Configuration texts of set 1 of "conductorutil.cat", and "unknown".
inline constexpr int kSet = 1;
inline constexpr int kClusterSet = 5;
inline constexpr int kUnknownText = 706;

// The mode flags and transport of the run, reset at start.
struct RunState {
    bool short_output = false;
    bool verbose = false;
    bool show_pol = false;
    bool poll_timer = false;
    bool show_app_state = false;
    bool printPreviousOnline = false;
    bool debug = false;
    bool action = false;
    bool use_ipc = false;
    bool use_rpc = false;
    char working_hostname[65] = {};
    char progname[32] = {};
    const ORVEXcluster *clstr = nullptr;
    nl_catd catd = nullptr;          // "conductorutil.cat"
    nl_catd cluster_catd = nullptr;  // "cluster.cat"
    // ORVEXsite, read once before the first group when a selected group
    // uses sites and the chosen form shows node columns.
    std::vector<ORVEXsite> sites;
    // The local node's name, read once (the configuration does not change
    // during a run); empty when there is none.
    bool local_node_read = false;
    std::string local_node;
};

RunState &run_state();

// Message `number` of set 1 ("conductorutil.cat") with its built-in
// default, through the catalogue's printer (cl_msgcat.h): the names it puts
// in (a group, a node, a directory) come escaped as a screen shows them.
void say(FILE *stream, int number, const char *text, ...) __attribute__((format(printf, 3, 4)));
// A message of set 1 that takes no value, printed as it is (fputs).
void sayputs(FILE *stream, int number, const char *text);
// A word or heading of set 1 that takes no value (a column title, a state
// name): never a printf format.
const char *label(int number, const char *text);

// The migration answer of the caller: nonzero while a node-by-node migration
// is in progress.
using MigrationCheck = int (*)(char *edition);

// The whole program; returns its exit status.
int bundlestate_main(int argc, char **argv, MigrationCheck migration_check);

// ---- State words (bundlestate_forms.cpp) ----

enum ResourceGroupState : int {
    RG_ONLINE_STATE = 2,
    RG_OFFLINE_STATE = 4,
    RG_UNKNOWN_STATE = 8,
    RG_ACQUIRING_STATE = 16,
    RG_RELEASING_STATE = 32,
    RG_ERROR_STATE = 64,
    RG_TEMP_ERROR_STATE = 128,
    RG_ONLINE_SECONDARY_STATE = 256,
    RG_SHOULD_BE_ONLINE_FLAG = 512,
    RG_ACQUIRING_SECONDARY_STATE = 1024,
    RG_SHOULD_BE_ONLINE_SECONDARY_FLAG = 2048,
    RG_RELEASING_SECONDARY_STATE = 4096,
    RG_RELEASING_PEER_STATE = 8192,
    RG_ERROR_SECONDARY_STATE = 16384,
    RG_TEMP_ERROR_SECONDARY_STATE = 32768,
    RG_OFFLINE_DUE_TO_FALLOVER = 65536,
    RG_OFFLINE_DUE_TO_PARENT_OFFLINE = 131072,
    RG_OFFLINE_DUE_TO_LACK_OF_NODE = 262144,
    RG_UNMANAGED_STATE = 524288,
    RG_UNMANAGED_SECONDARY_STATE = 1048576,
};

int extractPrimaryState(int state);
int extractSecondaryState(int state);
const char *getPrimaryStateStr(int value);
const char *getSecondaryStateStr(int value);
const char *extractPrimaryStateStr(int state);
const char *extractSecondaryStateStr(int state);
const char *getStateString(int state);
const char *getPreviousStateString(int previous, int state);
const char *getLongName(const char *code);
const char *convert_app_state_to_string(int state);

// The local node's name (get_local_nodename, read once a run); NULL when
// the configuration names none.
const char *local_nodename();

// ---- Sites ----

// Reads ORVEXsite into run_state().sites; false when it cannot be read (or
// holds no site).
bool load_sites();
std::string getSiteName(const char *node);

// ---- Overrides, timers ----

void getPOLstatus(const clrm_rginfo *reply, const char *node, const ORVEXgroup *group, std::string &pol,
                  std::string &secpol, int &time, int &sectime);
void getsitePOLstatus(const clrm_rginfo *reply, const char *node, std::string &sitepol,
                      std::string &secsitepol, int &time, int &sectime);
int getTimerStatus(const clrm_rginfo *reply, std::string &text);
int getInfoSiteName(const clrm_rginfo *reply, std::string &text);

// ---- Forms ----

bool uses_sites(const ORVEXgroup *group);
void print_default_heading();
void print_default_info(const clrm_rginfo *reply, const ORVEXgroup *group);
void print_shortheading();
void print_short_output(const clrm_rginfo *reply, const ORVEXgroup *group);
void display_cluster_name();
void print_static_group_info(const ORVEXgroup *group);
void print_dynamic_info(const ORVEXgroup *group, const clrm_rginfo *reply);
void print_pol_info(const ORVEXgroup *group, const clrm_rginfo *reply);
void print_rg_app_state_heading();
void print_rg_app_states(const clrm_rginfo *reply, const ORVEXgroup *group);
void print_action_heading();
void print_default_actioninfo(const clrm_rgactioninfo_t *reply, const ORVEXgroup *group);
void print_debug_output();

}  // namespace bundlestate

#endif
