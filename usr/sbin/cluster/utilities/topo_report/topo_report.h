// Shared by topo_report's listings (one file each, below this folder) and
// its start-up (topo_report.cpp): the option state, the words, access to
// the loaded definition.  Not thread-safe: the state is process-wide.
#ifndef TOPO_REPORT_H
#define TOPO_REPORT_H

#include <string>
#include <vector>

#include "clreadcf.h"

namespace topo {

enum class Listing { kFull, kHosts, kNetworks, kInterfaces, kCluster, kSummary, kView };

// Options of the listing in hand and the loaded definition.
struct State {
    Listing listing = Listing::kFull;
    const char *prog = "";
    bool headers = true, colon = false, show_persistent = false, show_sec = false;
    bool subnet_flag = false, no_serial = false, pick_list = false, change_adapter = false;
    bool show_nodes = false, show_localnode = false, ignore_errors = false, names_only = false;
    bool warnings_off = false;
    bool host_persistent = false;           // host_show -p
    const char *node_name = nullptr;        // -i node
    int node_index = -1;
    int cluster_id_opt = -1;                // farm_show -i
    bool cluster_id_given = false;
    const char *name = nullptr;             // -n of segment_show / endpoint_show
    std::vector<std::string> networks_to_show;  // segment_view -n
    char overview_option = 0;
    std::vector<std::string> overview_params;
    // Loaded definition and derived values.
    CDnode *cd = nullptr;
    char **nets = nullptr;
    int nnodes = 0, i_networks = 0;
    std::string sec_msg, sec_enc, sec_pers;
};
extern State S;

// ---- Words (catalogue texts, or the fixed words of the colon form) -------
const char *cword(int number, const char *text);
const char *pr_attr(const IFSnode *f, bool colon);
const char *pr_type(const IFSnode *f, bool colon);
const char *alias_word(const char *alias, bool colon);
const char *pr_alias(const IFSnode *f, bool colon);

// ---- Definition access ----------------------------------------------------
const char *net_name(int j);
const char *node_name(int i);
// The interfaces of node i on network j of a type (clpif); NULL outside the
// definition.
IFSnode *list(int i, int j, int type);
long count(const IFSnode *f);
const HA_Network *find_network(const char *name);
void print_network_names();
void print_cluster_block(const char *name, const char *sec, const char *msg, const char *enc, const char *pers);
// The subnet of an interface's address and netmask ("" when none).
std::string subnet_of(const IFSnode *f);
// The heartbeat-alias lines of network j.
void print_hb_via_alias_info(const HA_Network *net, int j);

// ---- The listings: 0, or -1 after a message (summary: its status) --------
int full_listing();
int cluster_listing();
int host_listing();
int network_listing();
int interface_listing();
int names_only_listing();
int pick_list();
int network_view();
int summary();

}  // namespace topo

#endif
