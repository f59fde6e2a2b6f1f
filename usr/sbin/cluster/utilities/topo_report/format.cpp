// topo_report's shared formatting: the option state, the words of the
// listings, access to the loaded definition, subnets and the heartbeat
// alias lines.
#include "topo_report.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "clcmd.h"
#include "cl_objects.h"
#include "cl_import.h"
#include "cl_nodecfg.h"
#include "clpif.h"
#include "clreadcf.h"
#include "dbprint.h"
#include "migcheck.h"
#include "orvex_classes.h"

namespace topo {

// Holds the process-wide option state and the helpers through which the listings read the loaded
// definition and word their output. The word helpers have two forms: the colon form returns fixed
// words that programs can parse, the text form asks the message catalogue. The access helpers work
// on S.cd, S.nets and the counts in S, so these must be filled before a listing runs.
// print_hb_via_alias_info builds on list() and node_name() to report the heartbeat addresses of
// one network.
State S;

// ---- Words ---------------------------------------------------------------
const char *cword(int number, const char *text) { return clcmd::label(CL_CLUSTER_CAT, 5, number, text); }

// Tests the attribute bits in the order public, private, serial and returns at the first that is
// set, so an interface carrying both public and serial reads as public.
const char *pr_attr(const IFSnode *f, bool colon) {
    if (f->ifs_attr & IFS_ATTR_PUBLIC) return colon ? "public" : cword(704, "public");
    if (f->ifs_attr & IFS_ATTR_PRIVATE) return colon ? "private" : cword(705, "private");
    if (f->ifs_attr & IFS_ATTR_SERIAL) return colon ? "serial" : cword(711, "serial");
    return colon ? "unknown" : cword(706, "unknown");
}

// The order decides here as well: the boot, service and standby bits are tested before the
// separate ifs_persistent field, so a persistent label with the service bit set is shown as
// service.
const char *pr_type(const IFSnode *f, bool colon) {
    if (f->ifs_attr & IFS_ATTR_BOOT) return colon ? "boot" : cword(708, "boot");
    if (f->ifs_attr & IFS_ATTR_SERVICE) return colon ? "service" : cword(709, "service");
    if (f->ifs_attr & IFS_ATTR_STANDBY) return colon ? "standby" : cword(707, "standby");
    if (f->ifs_persistent) return colon ? "persistent" : cword(710, "persistent");
    return colon ? "unknown" : cword(706, "unknown");
}

// The alias setting is text, not a number, and is compared whole: "1" gives true or Enable, "0"
// false or Not Supported, "2" disable or Disable. Other text gives "unknown", untranslated in both
// forms. The pointer must not be null, since strcmp reads it.
const char *alias_word(const char *alias, bool colon) {
    if (std::strcmp(alias, "1") == 0) return colon ? "true" : clcmd::ulabel(1, 293, "Enable");
    if (std::strcmp(alias, "0") == 0) return colon ? "false" : clcmd::ulabel(1, 294, "Not Supported");
    if (std::strcmp(alias, "2") == 0) return colon ? "disable" : clcmd::ulabel(1, 295, "Disable");
    return "unknown";
}
const char *pr_alias(const IFSnode *f, bool colon) { return alias_word(f->ifs_alias, colon); }


// ---- Definition access -----------------------------------------------------
const char *net_name(int j) { return clpif::network_name(S.nets, S.i_networks, j); }
const char *node_name(int i) { return clpif::node_name(S.cd, i); }
IFSnode *list(int i, int j, int type) {
    // Out-of-range indexes and an unloaded definition give the same null as an empty list, so
    // callers can loop over the result without checks of their own. The type is passed on
    // unchecked.
    if (S.cd == nullptr || i < 0 || i >= S.nnodes || j < 0 || j >= S.i_networks) return nullptr;
    return clpif::getPIFlist(S.cd, i, j, type);
}
long count(const IFSnode *f) {
    long n = 0;
    for (; f != nullptr; f = f->ifs_next) ++n;
    return n;
}
const HA_Network *find_network(const char *name) { return clpif::find_network(S.cd, name); }
void print_network_names() {
    clcmd::usay(stdout, 1, 81, "There were %d networks defined: ", S.i_networks);
    // The separator goes in front of each name but the first, so three networks read "a, b, c"
    // with no trailing comma.
    for (int j = 0; j < S.i_networks; ++j) clcmd::printf_shown(j == 0 ? "%s" : ", %s", net_name(j));
    clcmd::printf_shown("\n");
}
void print_cluster_block(const char *name, const char *sec, const char *msg, const char *enc, const char *pers) {
    clcmd::usay(stdout, 1, 363,
                "Cluster Name: %s\nCluster Connection Authentication Mode: %s\nCluster Message "
                "Authentication Mode: %s\nCluster Message Encryption: %s\nUse Persistent Labels for "
                "Communication: %s\n",
                name, sec, msg, enc, pers);
}


std::string subnet_of(const IFSnode *f) {
    char *s = getSubnet(inet_addr(f->ifs_addr), inet_addr(f->ifs_netmask));
    // The text is copied before the buffer from getSubnet is freed, because the caller keeps the
    // result. A null result becomes an empty string, and free accepts null.
    std::string out = s != nullptr ? s : "";
    std::free(s);
    return out;
}

void print_hb_via_alias_info(const HA_Network *net, int j) {
    if (net->alias_hb_addr[0] == '\0') return;
    // The default method ends the report here, even though a base address is set, so the address,
    // netmask and interface lines below are left out.
    if (std::strcmp(net->monitor_method, "default") == 0) {
        clcmd::usay(stdout, 1, 386, "Network %s is configured to use the default monitoring method.\n", net->name);
        return;
    }
    if (std::strcmp(net->monitor_method, "hb_over_alias") == 0)
        clcmd::usay(stdout, 1, 387, "Network %s is configured to use the heartbeat via aliasing monitoring method.\n",
                    net->name);
    clcmd::usay(stdout, 1, 389, "Alias addresses for heartbeat will be allocated using %s as the base address.\n",
                net->alias_hb_addr);
    if (net->alias_hb_netmask[0] != '\0')
        clcmd::usay(stdout, 1, 388, "Alias addresses for heartbeat will use the netmask: %s\n", net->alias_hb_netmask);
    bool missing = false;
    for (int i = 0; i < S.nnodes; ++i)
        for (const IFSnode *b = list(i, j, clpif::kBoot); b != nullptr; b = b->ifs_next) {
            // Entries without an interface name are passed over entirely: they get no line and do
            // not set the missing flag either.
            if (b->ifs_interfacename[0] == '\0') continue;
            if (b->ifs_hb_alias[0] == '\0')
                missing = true;
            else
                clcmd::usay(stdout, 1, 391, "Interface %s on node %s (%s) will use alias address %s for heartbeat.\n",
                            b->ifs_interfacename, node_name(i), b->ifs_addr, b->ifs_hb_alias);
        }
    // The notice waits until all nodes have been walked, so it appears once however many
    // interfaces lack an alias address.
    if (missing)
        clcmd::uputs(stdout, 1, 390,
                     "One or more alias addresses for heartbeat is missing.\nSynchronizing the cluster "
                     "will generate these addresses.\n");
}

}  // namespace topo
