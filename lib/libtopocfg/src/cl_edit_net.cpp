// Network editing of a loaded definition: add, change, remove networks and
// the interfaces of a removed network.
#include <arpa/inet.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cl_msgcat.h"
#include "cl_procutil.h"
#include "cl_hbalias.h"
#include "cl_edit.h"
#include "cl_edit_internal.h"
#include "clreadcf_internal.h"
#include "dbprint.h"

extern "C" {
// Edits the networks of a loaded definition and keeps the interface records that name them in
// step. Networks form one linked list, while interface records hang from each node and refer to
// their network by name, so changing a network means updating its list entry and then walking the
// records. Removal unlinks the network first, because consolidate_adapters picks out leftover
// records by finding that their network is no longer in the list. The flag below becomes 1 once a
// network has been unlinked, and nothing here sets it back.
int removednetwork = 0;
}

namespace {

using cldef::gmsg;
using cldef::ObjList;
using cldef::put;
using cldef::text;
using std::string_view;

// While set, removals are not announced.
int removenetwork_quietly = 0;

constexpr string_view kSerial = "serial";
constexpr string_view kHbOverAlias = "hb_over_alias";
constexpr string_view kDefault = "default";

// Null and "" both count as not given for the arguments tested with this.
bool empty(const char *s) { return s == nullptr || s[0] == '\0'; }

// Attribute word and interface bit of a flag; nullptr/0 for other values.
const char *flag_attr(int flag) {
    switch (flag) {
    case 1: return "public";
    case 2: return "private";
    case 3: return "serial";
    default: return nullptr;
    }
}
// Must accept the same flag values as flag_attr: modifynetwork tests only this bit before it
// passes flag_attr's result on, so a value known here but not there would hand over a null
// pointer.
uint8_t flag_bit(int flag) {
    switch (flag) {
    case 1: return IFS_ATTR_PUBLIC;
    case 2: return IFS_ATTR_PRIVATE;
    case 3: return IFS_ATTR_SERIAL;
    default: return 0;
    }
}

// Returns the list's own record, so callers edit the definition through it. The pointer is good
// until removenetwork frees that record.
HA_Network *find_network(CDnode *cd, string_view name) {
    for (HA_Network *n = cd->list_of_networks; n != nullptr; n = n->next)
        if (text(n->name) == name) return n;
    return nullptr;
}

// The result points into nims and must not outlive it.
const ORVEXnim *find_nim(const ObjList<ORVEXnim> &nims, string_view name) {
    for (const ORVEXnim &m : nims)
        if (text(m.name) == name) return &m;
    return nullptr;
}

// Gives the network the address type of interface module nimname and checks
// that it suits the network's attribute.  unknown is the message for a
// module that does not exist.  0, or -1 after a message.
int take_nim_addrtype(HA_Network *net, const char *nimname, const char *unknown) {
    ObjList<ORVEXnim> nims;
    if (!nims.read(&ORVEXnim_CLASS)) return -1;
    const ORVEXnim *nim = find_nim(nims, nimname);
    if (nim == nullptr) {
        dbprintf(0, unknown, nimname);
        return -1;
    }
    // The address type is stored before the check below, which needs it together with net->attr.
    // Callers therefore set attr first. Type 0 is IP and 1 is non-IP, so "serial" with 0 fails, as
    // does "public" with 1.
    net->addrtype = nim->addrtype;
    const bool serial = text(net->attr) == kSerial;
    if (net->addrtype == 0 && serial) {
        dbprintf(0, gmsg(64, "Error: Network's network type %s is not a Non-IP type.\n"), nimname);
        return -1;
    }
    if (net->addrtype == 1 && !serial) {
        dbprintf(0, gmsg(65, "Error: Network's network type %s is not an IP type.\n"), nimname);
        return -1;
    }
    return 0;
}

// A network name must fit the name fields of the definition.
bool name_fits(const char *name) {
    // The length excludes the terminating null, so a name of exactly CL_MAX_NAME_LEN characters is
    // accepted.
    if (std::strlen(name) <= CL_MAX_NAME_LEN) return true;
    dbprintf(0, "Error: Network name %s is longer than %d characters.\n", name, CL_MAX_NAME_LEN);
    return false;
}

}  // namespace

extern "C" {

// Validates the arguments, fills a new record and puts it at the head of the network list. Returns
// 0 on success and -1 on refusal. A heartbeat address that cannot be used is not a refusal: the
// network is still added, with a message.
int addnetwork(char **, CDnode *cd_list, char *NewNetworkName, char *nimname, int PublicPrivateSerialFlag,
               char *IpatViaAliasing, char *AliasHBAddress, char *AliasHBNetmask, char *NewMonitorMethod,
               char *Netmask, int DiscoveredNetwork) {
    if (cd_list == nullptr) return -1;
    if (cl_name_invalid(NewNetworkName) != 0) return -1;
    if (!name_fits(NewNetworkName)) return -1;
    if (empty(nimname)) return -1;
    if (find_network(cd_list, NewNetworkName) != nullptr) {
        dbprintf(0, gmsg(68, "Error: Network %s already exists in the configuration.\n"), NewNetworkName);
        return -1;
    }

    // Built apart and linked only once accepted: a refused network must not
    // stay in the list for a later write to store.
    std::unique_ptr<HA_Network, decltype(&std::free)> net(
        static_cast<HA_Network *>(std::calloc(1, sizeof(HA_Network))), &std::free);
    // From here each early return frees the record through the unique_ptr, until link() releases
    // it to the list. calloc leaves the fields not set below zero or empty.
    if (!net) {
        dbperror(0, "malloc");
        return -1;
    }
    put(net->name, NewNetworkName);
    // A flag outside 1 to 3 leaves attr empty, which the later checks treat as not serial, so the
    // module must then be an IP type.
    if (const char *attr = flag_attr(PublicPrivateSerialFlag)) put(net->attr, attr);
    net->network_id = 0;
    put(net->nimname, nimname);

    if (take_nim_addrtype(net.get(), nimname, gmsg(63, "Error: Network's network type %s is not known.\n")) != 0)
        return -1;
    const bool serial = text(net->attr) == kSerial;

    if (IpatViaAliasing != nullptr) put(net->alias, IpatViaAliasing);
    if (Netmask != nullptr) put(net->netmask, Netmask);

    // release() ends the unique_ptr's ownership, so the record must be complete enough to keep
    // when this is called, and it may be called only once.
    auto link = [&] {
        HA_Network *n = net.release();
        n->next = cd_list->list_of_networks;
        cd_list->list_of_networks = n;
    };
    // Without a base address the method is "default" whatever was asked for. With one, aliasing is
    // set up only if the network is not serial and the method is null or "hb_over_alias". An empty
    // method string is not null and so takes the ignored-address branch.
    if (empty(AliasHBAddress)) {
        if (!empty(NewMonitorMethod) && string_view(NewMonitorMethod) != kDefault)
            dbprintf(0,
                     gmsg(74, "No base address for heartbeat was supplied. The new monitor method %s is "
                              "ignored.\n"),
                     NewMonitorMethod);
        put(net->monitor_method, kDefault);
    } else if (serial) {
        // Accepted without heartbeat settings (monitor method empty).
        dbprintf(0,
                 gmsg(65, "Network's network type %s is not an IP type.\nThe Base address for heartbeat is "
                          "ignored.\n"),
                 nimname);
        link();
        return 0;
    } else if (NewMonitorMethod != nullptr && string_view(NewMonitorMethod) != kHbOverAlias) {
        dbputs(0, gmsg(65, "Base address for heartbeat was supplied but the monitor method is not\nset to "
                          "monitoring with aliases.\nThe Base address for heartbeat is ignored.\n"));
        link();
        return 0;
    } else {
        put(net->alias_hb_addr, AliasHBAddress);
        put(net->alias_hb_netmask, AliasHBNetmask == nullptr ? "" : AliasHBNetmask);
        put(net->monitor_method, kHbOverAlias);
    }
    net->discnet = DiscoveredNetwork;
    link();
    return 0;
}

// Changes the given properties in the network and in its interface records. Null or empty leaves
// the name, module, alias and netmask as they are, and a flag outside 1 to 3 keeps the attribute.
// The rename comes after the other record walks, which still find records by the old name.
int modifynetwork(char **ppc_nets, CDnode *cd_list, char *OldNetworkName, char *NewNetworkName, char *nimname,
                  int PublicPrivateSerialFlag, char *IpatViaAliasing, char *AliasHBAddress, char *AliasHBNetmask,
                  char *NewMonitorMethod, char *Netmask, int DiscoveredNetwork) {
    if (cd_list == nullptr || OldNetworkName == nullptr) return -1;
    HA_Network *net = find_network(cd_list, OldNetworkName);
    if (net == nullptr) {
        dbprintf(0, gmsg(56, "Error: Network %s not found.\n"), OldNetworkName);
        return -1;
    }
    // The old name is kept apart: the record's own name changes below.
    const std::string old_name = OldNetworkName;
    // Giving the current name as the new one is allowed and skips the duplicate check, which would
    // otherwise find this very network.
    if (!empty(NewNetworkName) && old_name != NewNetworkName && find_network(cd_list, NewNetworkName) != nullptr) {
        dbprintf(0, gmsg(68, "Error: Network %s already exists in the configuration.\n"), NewNetworkName);
        return -1;
    }

    const uint8_t bit = flag_bit(PublicPrivateSerialFlag);
    if (bit != 0) put(net->attr, flag_attr(PublicPrivateSerialFlag));
    bool alias_changed = false, netmask_changed = false;
    if (!empty(IpatViaAliasing)) {
        put(net->alias, IpatViaAliasing);
        alias_changed = true;
    }
    if (!empty(Netmask)) {
        put(net->netmask, Netmask);
        // A new netmask also counts as an alias change, so the walk below rewrites each record's
        // alias and resolves service addresses again.
        alias_changed = netmask_changed = true;
    }

    if (bit != 0 || alias_changed) {
        bool resolved = cledit::for_each_ifs_of(cd_list, old_name, [&](IFSnode &r, bool service) {
            // Only the network type bits are replaced and other attribute bits survive. This comes
            // before resolveIFSaddr, which reads the serial bit: with flag 3 a service record
            // becomes serial first and then needs no address lookup.
            if (bit != 0) r.ifs_attr = static_cast<uint8_t>((r.ifs_attr & ~IFS_ATTR_NETTYPE) | bit);
            if (alias_changed) {
                put(r.ifs_alias, text(net->alias));
                // Returning false stops the walk at the first service label that cannot be
                // resolved, and the whole call then returns -1.
                if (service && resolveIFSaddr(&r) != 0) return false;
                if (text(r.ifs_alias) != "1") r.ifs_ecount = 0;
            }
            if (netmask_changed) put(r.ifs_netmask, text(net->netmask));
            return true;
        });
        if (!resolved) return -1;
    }

    // An unchanged module name skips the lookup and the record updates. When it does change, attr
    // already holds any new attribute, so the module is checked against the new one.
    if (!empty(nimname) && text(net->nimname) != nimname) {
        put(net->nimname, nimname);
        if (take_nim_addrtype(net, nimname, gmsg(60, "Error: Network type %s is not known.\n")) != 0)
            return -1;
        dbprintf(0, gmsg(62, "Network type of Network %s changed to %s.\n"), net->name, nimname);
        cledit::for_each_ifs_of(cd_list, old_name, [&](IFSnode &r, bool) {
            if (text(r.ifs_type) != nimname) {
                put(r.ifs_type, nimname);
                dbprintf(0, gmsg(73, "Warning: Network type of interface/label [%1$s] changed to [%2$s].\n"),
                         r.ifs_name, nimname);
            }
            return true;
        });
    }

    if (!empty(NewNetworkName)) {
        if (cl_name_invalid(NewNetworkName) != 0 || !name_fits(NewNetworkName)) return -1;
        if (ppc_nets != nullptr) {
            // The list entry gets storage of its own size: the new name may
            // be longer than the old one.
            for (char **p = ppc_nets; *p != nullptr; ++p)
                if (old_name == *p) {
                    // The copy is made before the old entry is freed, so a failed allocation
                    // leaves the list valid. Entries of ppc_nets must be malloc'ed, since the old
                    // one goes to free.
                    char *copy = strdup(NewNetworkName);
                    if (copy == nullptr) {
                        dbperror(0, "malloc");
                        return -1;
                    }
                    std::free(*p);
                    *p = copy;
                    break;
                }
        }
        put(net->name, NewNetworkName);
        // Changing ifs_netname during the walk is harmless: each record is compared once, against
        // the separate old_name.
        cledit::for_each_ifs_of(cd_list, old_name, [&](IFSnode &r, bool) {
            put(r.ifs_netname, NewNetworkName);
            return true;
        });
    }

    auto is_new = [](const char *arg, const char *current) { return arg != nullptr && string_view(arg) != current; };
    const bool new_method = is_new(NewMonitorMethod, net->monitor_method);
    const bool new_addr = is_new(AliasHBAddress, net->alias_hb_addr);
    const bool new_mask = is_new(AliasHBNetmask, net->alias_hb_netmask);
    if (new_method || new_addr || new_mask) {
        // Runs while net still holds the old heartbeat values, which are stored only after it
        // succeeds. Its nonzero result is passed on as it is.
        int rc = update_hb_alias(cd_list, net, AliasHBAddress, AliasHBNetmask, NewMonitorMethod);
        if (rc != 0) return rc;
        if (new_method) put(net->monitor_method, NewMonitorMethod);
        if (new_addr) put(net->alias_hb_addr, AliasHBAddress);
        if (new_mask) put(net->alias_hb_netmask, AliasHBNetmask);
    }
    // -1 keeps the current value. Any other number is stored, including 0.
    if (DiscoveredNetwork != -1) net->discnet = DiscoveredNetwork;
    return 0;
}

// Unlinks and frees the named network and, if doConsolidate is set, removes the interfaces left
// without one. A name not in the list is an error only with doConsolidate set; otherwise the call
// returns 0 silently.
int removenetwork(char **ppc_nets, CDnode *cd_list, char *NetworkName, int doConsolidate) {
    if (cd_list == nullptr || NetworkName == nullptr) return -1;
    // link addresses the pointer that leads to the record, so the head and later entries are
    // unlinked in the same way.
    HA_Network **link = &cd_list->list_of_networks;
    while (*link != nullptr && text((*link)->name) != NetworkName) link = &(*link)->next;
    if (*link == nullptr) {
        if (!doConsolidate) return 0;
        dbprintf(0, gmsg(56, "Error: Network %s not found.\n"), NetworkName);
        return -1;
    }
    // The caller's name may be the record's own: keep it past the release.
    const std::string name = NetworkName;
    removednetwork = 1;
    HA_Network *gone = *link;
    // Printed before the free because the name lives in the record.
    if (!removenetwork_quietly) dbprintf(0, gmsg(57, "Network removed: %s\n"), gone->name);
    *link = gone->next;
    std::free(gone);
    if (doConsolidate && consolidate_adapters(ppc_nets, cd_list, const_cast<char *>(name.c_str())) < 0) return -1;
    return 0;
}

// Uses a shared flag rather than an argument so that the silence also reaches
// consolidate_adapters, called from within removenetwork.
int removenetwork_quiet(char **ppc_nets, CDnode *cd_list, char *NetworkName, int doConsolidate) {
    removenetwork_quietly = 1;
    int rc = removenetwork(ppc_nets, cd_list, NetworkName, doConsolidate);
    removenetwork_quietly = 0;
    return rc;
}

// Works in two passes, first collecting the names of orphaned interfaces and then removing them,
// so no list is being walked while rmifs runs. A missing argument or a definition without nodes
// means nothing to do and gives 0.
int consolidate_adapters(char **ppc_nets, CDnode *cd_list, char *NetworkName) {
    if (cd_list == nullptr || ppc_nets == nullptr || NetworkName == nullptr || cd_list->cd_nnodes <= 0) return 0;
    const std::string network = NetworkName;
    int nnames = 0;
    while (ppc_nets[nnames] != nullptr) ++nnames;
    const int nnets = cd_list->cd_md[0].md_nnets;

    std::vector<std::string> names;
    auto collected = [&](string_view n) {
        for (const std::string &s : names)
            if (s == n) return true;
        return false;
    };
    for (int k = 0; k < cd_list->cd_nnodes; ++k) {
        MDnode &md = cd_list->cd_md[k];
        for (int ni = 0; ni < nnets && ni < nnames && ni < md.md_nnets; ++ni) {
            // Position ni in ppc_nets is also the index of the node's lists for that network, so
            // the removed network's name must still be in ppc_nets at this point.
            if (network != ppc_nets[ni]) continue;
            for (IFSnode **head : cledit::slot_svc_first(md, ni).heads)
                for (IFSnode *r = *head; r != nullptr; r = r->ifs_next) {
                    // A record whose network is still in the list is kept. This is why
                    // removenetwork unlinks before calling here.
                    if (find_network(cd_list, text(r->ifs_netname)) != nullptr) continue;
                    // An IP label found on several nodes is collected once, while non-IP records
                    // are collected each time. Two nodes sharing label "svc1" give one rmifs call,
                    // but two non-IP records of equal name give two.
                    bool take = r->ifs_addrtype == 1 || (r->ifs_addrtype == 0 && !collected(text(r->ifs_name)));
                    if (!take) continue;
                    // Tested before adding, so exactly CL_MAX_CONSOLIDATE_NAMES names are
                    // accepted. One more returns before any interface has been removed.
                    if (names.size() >= CL_MAX_CONSOLIDATE_NAMES) {
                        dbprintf(0, "Error: More than %d interfaces/labels to remove from network %s.\n",
                                 CL_MAX_CONSOLIDATE_NAMES, network.c_str());
                        return -1;
                    }
                    names.emplace_back(text(r->ifs_name));
                }
        }
    }
    for (std::string &n : names)
        if (rmifs(-1, n.data(), ppc_nets, cd_list) == 0 && !removenetwork_quietly)
            dbprintf(0, gmsg(59, "Interface/Label removed: %s\n"), n.c_str());
    return 0;
}

// Looks up the interface's name and stores the first address found as text in ifs_addr. Serial
// interfaces succeed without a lookup and keep their address field. On failure the old address
// stays and -1 is returned.
int resolveIFSaddr(IFSnode *ifsp) {
    if (ifsp == nullptr) return -1;
    if (ifsp->ifs_attr & IFS_ATTR_SERIAL) return 0;
    // Sized for dotted IPv4 text, 15 characters and the null. inet_ntop returns null for a longer
    // result, which is then reported as an undetermined address.
    char dotted[INET_ADDRSTRLEN] = "";
    struct hostent *h = cl_gethostbyname(ifsp->ifs_name);
    if (h == nullptr || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr ||
        inet_ntop(h->h_addrtype, h->h_addr_list[0], dotted, sizeof dotted) == nullptr) {
        dbprintf(0, gmsg(99999, "ERROR: unable to determine address for '%s'\n"), ifsp->ifs_name);
        return -1;
    }
    put(ifsp->ifs_addr, dotted);
    return 0;
}

}  // extern "C"
