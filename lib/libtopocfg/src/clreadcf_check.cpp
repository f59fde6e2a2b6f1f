// Load-time checks of the definition classes, and the placement of each
// interface record in the per-node, per-network lists.
//
// Every check stops at its first error.  Errors go through dbprintf at level
// 0 and fail the load; warnings go at level 1 and make the load return 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "cl_msgcat.h"
#include "clreadcf.h"
#include "clreadcf_internal.h"
#include "cluster_paths.h"
#include "dbprint.h"

namespace cldef {

const char *gmsg(int number, const char *text) {
    return catgets(get_catd("general.cat"), 1, number, text);
}

namespace {

using std::string_view;

constexpr int kMaxSites = 3;   // "less than" this many
constexpr int kMinSiteId = 1;
constexpr int kMaxSiteId = 2;

constexpr string_view kPublic = "public";
constexpr string_view kPrivate = "private";
constexpr string_view kSerial = "serial";
constexpr string_view kService = "service";
constexpr string_view kPersistent = "persistent";
constexpr string_view kAliasTakeover = "1";
constexpr string_view kDomainOrvex = "ORVEX";
constexpr string_view kDiskHb = "diskhb";
constexpr string_view kDiskHbMulti = "diskhbmulti";

// Byte order: char_traits<char> compares as unsigned char.
template <typename T>
bool name_less(const T &a, const T &b) {
    return text(a.name) < text(b.name);
}

}  // namespace

int check_cluster(const ObjList<ORVEXcluster> &clusters) {
    const ORVEXcluster &first = clusters[0];
    if (clusters.size() > 1) {
        dbprintf(0, gmsg(227, "Error: Cluster %s with id %d already exist.\n"), first.name, first.id);
        return -1;
    }
    if (first.id < 0) {
        dbprintf(0, gmsg(228, "Error: Cluster id %s must be greater than or equal to 0.\n"), first.name);
        return -1;
    }
    if (text(first.name).empty()) {
        dbprintf(0, gmsg(230, "Error: Cluster id %d is missing a name.\n"), first.id);
        return -1;
    }
    return 0;
}

int check_sites(ObjList<ORVEXsite> &sites) {
    if (sites.size() >= kMaxSites) {
        dbprintf(0, gmsg(347, "The number of configured sites must be less than %d.\n"), kMaxSites);
        return -1;
    }
    for (const ORVEXsite &site : sites) {
        if (site.id < kMinSiteId || site.id > kMaxSiteId) {
            dbprintf(0,
                     gmsg(348, "Error: Invalid Site ID [%d] for site [%s]\n Site IDs must be between "
                               "[%d] and [%d]\n"),
                     site.id, site.name, kMinSiteId, kMaxSiteId);
            return -1;
        }
    }
    std::stable_sort(sites.begin(), sites.end(), name_less<ORVEXsite>);
    for (int i = 0; i < sites.size(); ++i) {
        for (int j = i + 1; j < sites.size(); ++j) {
            if (sites[i].id == sites[j].id) {
                dbprintf(0, gmsg(349, "Error: Duplicate site IDs: \n[%s has ID %d] AND [%s has ID %d]\n"),
                         sites[i].name, sites[i].id, sites[j].name, sites[j].id);
                return -1;
            }
        }
    }
    return 0;
}

int check_networks(ObjList<ORVEXnetwork> &networks) {
    for (int i = 0; i < networks.size(); ++i) {
        const ORVEXnetwork &net = networks[i];
        if (text(net.name).empty()) {
            dbprintf(0, gmsg(231, "Error: There is a network stanza without a name.\n"));
            return -1;
        }
        string_view attr = text(net.attr);
        if (attr != kPublic && attr != kPrivate && attr != kSerial) {
            dbprintf(0, gmsg(232, "Error: Network %s has an invalid attribute %s.\n"), net.name, net.attr);
            return -1;
        }
        for (int j = i + 1; j < networks.size(); ++j) {
            if (text(networks[j].name) == text(net.name)) {
                dbprintf(0, gmsg(233, "Error: There are two network with the same name %s\n"), net.name);
                return -1;
            }
        }
    }
    std::stable_sort(networks.begin(), networks.end(), name_less<ORVEXnetwork>);
    return 0;
}

namespace {

// The interface checks of one load.
class InterfaceCheck {
public:
    InterfaceCheck(CDnode *cd, InterfaceInput in, RecordArea &area) : cd_(cd), in_(in), area_(area) {}

    int run();

private:
    // Outcome of placing one record in one node's lists.
    struct Placement {
        bool placed = false;    // the record went into a list
        bool received = false;  // a shared label found a boot interface
    };

    int check_form(const ORVEXadapter &ad);
    IFSnode *new_record();
    int fill(const ORVEXadapter &ad, const ORVEXnetwork &net, int netindex, IFSnode *rec);
    int place(MDnode &node, IFSnode *rec, const ORVEXadapter &ad, const ORVEXnetwork &net,
              bool shared_adapter, Placement &out);
    int place_everywhere(MDnode *node, IFSnode *rec, const ORVEXadapter &ad, const ORVEXnetwork &net);
    int compare_later(int i);
    void final_warnings();
    void warn() { status_ = 1; }

    int network_index(string_view name) const;
    MDnode *find_node(string_view name) const;
    const ORVEXnim *find_nim(string_view name) const;

    CDnode *cd_;
    InterfaceInput in_;
    RecordArea &area_;
    int status_ = 0;
    bool orvex_domain_ = false;

    // The adapters in check order: by node name, descending, so that the
    // shared ones (no node name) come last.
    struct Item {
        const ORVEXadapter *ad;
        string_view nodename, label, identifier, haddr, network, function;
        int net = -1;  // network index, once the adapter has passed its checks
    };
    std::vector<Item> order_;

    // Positions in order_ by label, identifier and hardware address, sorted
    // by key, then position.  Only adapters that share one of these with an
    // adapter can make its comparison with the later ones fail, so the
    // comparison looks at them alone.
    struct Key {
        string_view key;
        int pos;
        bool operator<(const Key &o) const { return key < o.key || (key == o.key && pos < o.pos); }
    };
    std::vector<Key> by_label_, by_identifier_, by_haddr_;
};

int InterfaceCheck::network_index(string_view name) const {
    const ORVEXnetwork *first = in_.networks.begin(), *last = in_.networks.end();
    const ORVEXnetwork *it = std::lower_bound(
        first, last, name, [](const ORVEXnetwork &n, string_view v) { return text(n.name) < v; });
    return (it != last && text(it->name) == name) ? static_cast<int>(it - first) : -1;
}

MDnode *InterfaceCheck::find_node(string_view name) const {
    MDnode *first = cd_->cd_md, *last = cd_->cd_md + cd_->cd_nnodes;
    MDnode *it = std::lower_bound(first, last, name,
                                  [](const MDnode &n, string_view v) { return text(n.md_name) < v; });
    return (it != last && text(it->md_name) == name) ? it : nullptr;
}

const ORVEXnim *InterfaceCheck::find_nim(string_view name) const {
    for (const ORVEXnim &nim : in_.nims)
        if (text(nim.name) == name) return &nim;
    return nullptr;
}

int InterfaceCheck::check_form(const ORVEXadapter &ad) {
    string_view label = text(ad.ip_label);
    if (label.empty()) {
        dbprintf(0, gmsg(237, "Error: A name is missing for an interface/label.\n"));
        return -1;
    }
    if (ad.nodebound == 1) {
        if (text(ad.nodename).empty()) {
            std::fprintf(stderr,
                         "ERROR: Node-bound service adapter '%s' is not properly attached to a node, the "
                         "nodename is blank.\n",
                         ad.ip_label);
            return -1;
        }
        if (text(ad.function) != kService) {
            std::fprintf(stderr,
                         "ERROR: Node-bound service adapter '%s' function is set to '%s' and should be set "
                         "to service.\n",
                         ad.ip_label, ad.function);
            return -1;
        }
        for (const ORVEXresource &res : in_.resources) {
            if (text(res.value) == label) {
                std::fprintf(stderr,
                             "ERROR: Node-bound service adapter '%s' is defined as a resource in resource "
                             "group '%s'\n",
                             ad.ip_label, res.group);
                return -1;
            }
        }
    }
    if (text(ad.network).empty()) {
        dbprintf(0, gmsg(238, "Error: A network name is missing for interface/label %s.\n"), ad.ip_label);
        return -1;
    }
    if (network_index(text(ad.network)) < 0) {
        dbprintf(0, gmsg(239, "Error: Unknown network name %s\n"), ad.network);
        return -1;
    }
    if (!text(ad.nodename).empty() && find_node(text(ad.nodename)) == nullptr) {
        dbprintf(0, gmsg(240, "Error: Unknown interface/label nodename %s.\n"), ad.nodename);
        return -1;
    }
    return 0;
}

IFSnode *InterfaceCheck::new_record() { return area_.make(); }

int InterfaceCheck::fill(const ORVEXadapter &ad, const ORVEXnetwork &net, int netindex, IFSnode *rec) {
    put(rec->ifs_interfacename, text(ad.interfacename));
    put(rec->ifs_name, text(ad.ip_label));
    put(rec->ifs_haddr, text(ad.haddr));
    put(rec->ifs_netmask, text(ad.netmask));
    rec->ifs_network = netindex;
    put(rec->ifs_netname, text(ad.network));
    put(rec->ifs_type, text(ad.type));
    put(rec->ifs_sitename, text(ad.sitename));
    rec->ifs_ecount = ad.max_aliases;
    std::string_view function = text(ad.function);
    rec->ifs_attr = static_cast<uint8_t>(nettype_bits(text(net.attr)) | iftype_bits(function));
    rec->ifs_persistent = function == kPersistent ? 1 : 0;
    rec->ifs_network_id = net.network_id;
    put(rec->ifs_globalname, text(net.globalname));
    put(rec->ifs_alias, text(net.alias));

    bool nodebound = ad.nodebound == 1;
    if (nodebound)
        rec->ifs_attr = IFS_ATTR_SERVICE | IFS_ATTR_NODEBOUND |
                        (text(net.attr) == kPrivate ? IFS_ATTR_PRIVATE : IFS_ATTR_PUBLIC);

    const ORVEXnim *nim = find_nim(text(ad.type));
    if (nim == nullptr) {
        dbprintf(0, gmsg(241, "Error: Interface/Label's network type %s is not known.\n"), ad.type);
        return -1;
    }
    rec->ifs_addrtype = nim->addrtype;
    put(rec->ifs_addr, text(ad.identifier));

    string_view type = text(rec->ifs_type);
    if (orvex_domain_ && (type == kDiskHb || type == kDiskHbMulti))
        cl_find_raw_device(rec->ifs_addr, CL_DEV_DIR, rec->ifs_rawaddr, sizeof rec->ifs_rawaddr);

    put(rec->ifs_hb_alias, text(ad.hb_alias));
    bool shared = text(ad.nodename).empty();
    if (!nodebound && (shared || (function == kService && text(rec->ifs_alias) == kAliasTakeover)))
        rec->ifs_attr |= IFS_ATTR_SHARED;
    return 0;
}

// Lists take new records at the front.
void push_front(IFSnode *&head, IFSnode *rec) {
    rec->ifs_next = head;
    head = rec;
}

int InterfaceCheck::place(MDnode &node, IFSnode *rec, const ORVEXadapter &ad, const ORVEXnetwork &net,
                          bool shared_adapter, Placement &out) {
    const int ni = rec->ifs_network;
    const bool serial_net = text(net.attr) == kSerial;
    const bool has_haddr = !text(rec->ifs_haddr).empty();
    const uint8_t attr = rec->ifs_attr;

    if (attr & IFS_ATTR_BOOT) {
        if (serial_net) {
            dbprintf(0, gmsg(244, "Error: Communication Interface %s can not be on serial network %s\n"),
                     rec->ifs_name, net.name);
            return -1;
        }
        if (has_haddr) {
            dbprintf(1, gmsg(245, "Warning: Communication Interface %s can not have hardware address\n"),
                     rec->ifs_name);
            warn();
        }
        push_front(node.md_boot_ifs[ni], rec);
        out.placed = true;
        return 0;
    }
    if (attr & IFS_ATTR_STANDBY) {
        if (serial_net) {
            dbprintf(0, gmsg(246, "Error: Communication Interface %s can not be on serial network %s\n"),
                     rec->ifs_name, net.name);
            return -1;
        }
        if (has_haddr) {
            dbprintf(1, gmsg(247, "Warning: Communication Interface %s can not have hardware address\n"),
                     rec->ifs_name);
            warn();
        }
        push_front(node.md_stby_ifs[ni], rec);
        out.placed = true;
        return 0;
    }
    if (!(attr & IFS_ATTR_SERVICE)) {
        if (!rec->ifs_persistent) {
            dbprintf(0, gmsg(253, "Error: Invalid interface/label function %s\n"), ad.function);
            return -1;
        }
        if (serial_net) {
            dbprintf(0, gmsg(248, "Error: Persistent %s can not be on serial network %s\n"), rec->ifs_name,
                     net.name);
            return -1;
        }
        if (has_haddr) {
            dbprintf(1, gmsg(249, "Warning: Persistent %s can not have hardware address\n"), rec->ifs_name);
            warn();
        }
        push_front(node.md_persistent_ifs[ni], rec);
        out.placed = true;
        return 0;
    }

    // A service label (on a serial network: the device).
    IFSnode *first = node.md_svc_ifs[ni];
    if (first != nullptr) {
        bool nodebound = ((attr | first->ifs_attr) & IFS_ATTR_NODEBOUND) != 0;
        bool serial = ((attr | first->ifs_attr) & IFS_ATTR_SERIAL) != 0;
        if ((nodebound && text(net.attr) != kPrivate) || serial) {
            dbprintf(0, gmsg(242, "Error: Service IP Labels %s exist on network %s.\n"), first->ifs_name,
                     net.name);
            return -1;
        }
    }
    bool has_boot = node.md_boot_ifs[ni] != nullptr;
    if ((attr & IFS_ATTR_SHARED) && has_boot) out.received = true;
    if (!shared_adapter || has_boot) {
        push_front(node.md_svc_ifs[ni], rec);
        out.placed = true;
    }
    return 0;
}

// A shared adapter goes to every node in node order.  A shared service
// label gives each node that takes it a record of its own: the lists stay
// apart, and there is at most one such record per boot interface, which
// bounds the record part of the block.  A shared label of any other
// function is never received, so the load fails (250) before any list is
// walked; it needs no copies.
int InterfaceCheck::place_everywhere(MDnode *node, IFSnode *rec, const ORVEXadapter &ad,
                                     const ORVEXnetwork &net) {
    if (node != nullptr) {
        Placement p;
        return place(*node, rec, ad, net, false, p);
    }
    const IFSnode pristine = *rec;
    const bool copies = (pristine.ifs_attr & IFS_ATTR_SERVICE) != 0;
    bool received = false;
    for (int k = 0; k < cd_->cd_nnodes; ++k) {
        if (rec == nullptr) {
            rec = new_record();
            if (rec == nullptr) return -1;
            *rec = pristine;
        }
        Placement p;
        if (place(cd_->cd_md[k], rec, ad, net, true, p) < 0) return -1;
        received = received || p.received;
        if (p.placed && copies) rec = nullptr;
    }
    if (!received) {
        dbprintf(0,
                 gmsg(250, "Error: There is either no node with communication interface defined, or "
                           "service IP label is bound to the node, so this dynamic service IP label (%s) "
                           "can not associate to any node.  Ensure that the service label is on the correct "
                           "boot adapter subnet and that there is a communication interface defined on that "
                           "node.\n"),
                 ad.ip_label);
        return -1;
    }
    return 0;
}

// Compares adapter i with every later adapter of the sorted order; the
// first pair at fault ends the check.
int InterfaceCheck::compare_later(int i) {
    const Item &a = order_[i];
    const bool serial_net = text(in_.networks[a.net].attr) == kSerial;
    const string_view haddr = a.haddr;

    std::vector<int> later;
    auto collect = [&](const std::vector<Key> &index, string_view key) {
        for (auto it = std::upper_bound(index.begin(), index.end(), Key{key, i});
             it != index.end() && it->key == key; ++it)
            later.push_back(it->pos);
    };
    collect(by_label_, a.label);
    if (!serial_net) collect(by_identifier_, a.identifier);
    if (!haddr.empty()) collect(by_haddr_, haddr);
    std::sort(later.begin(), later.end());
    later.erase(std::unique(later.begin(), later.end()), later.end());

    const bool shared_fn = (iftype_bits(a.function) & IFS_ATTR_SHARED) != 0;
    for (int j : later) {
        const Item &b = order_[j];
        const char *label = a.ad->ip_label;
        if (b.label == a.label) {
            if (b.function != a.function || !shared_fn) {
                dbprintf(0, gmsg(254, "Error: Duplicate interface/label name %s\n"), label);
                return -1;
            }
            if (b.identifier != a.identifier) {
                dbprintf(0, gmsg(255, "Error: Shared IP labels %s have different IP addresses\n"), label);
                return -1;
            }
            if (b.network != a.network) {
                dbprintf(0, gmsg(256, "Error: Shared IP labels %s on different networks\n"), label);
                return -1;
            }
            if (b.haddr != haddr) {
                dbprintf(0, gmsg(257, "Error: Shared IP labels %s have different hardware addresses\n"), label);
                return -1;
            }
            continue;
        }
        if (!serial_net && b.identifier == a.identifier) {
            dbprintf(0, gmsg(258, "Error: Duplicate IP address %s\n"), a.ad->identifier);
            return -1;
        }
        if (!haddr.empty() && b.haddr == haddr) {
            dbprintf(0, gmsg(259, "Error: Duplicate hardware address %s\n"), a.ad->haddr);
            return -1;
        }
    }
    return 0;
}

// A node with interfaces on a network but no service label there, or whose
// shared service label there has no boot interface to ride on.
void InterfaceCheck::final_warnings() {
    for (int k = 0; k < cd_->cd_nnodes; ++k) {
        const MDnode &node = cd_->cd_md[k];
        for (int ni = 0; ni < node.md_nnets; ++ni) {
            const IFSnode *svc = node.md_svc_ifs[ni];
            bool boot = node.md_boot_ifs[ni] != nullptr;
            if (svc == nullptr) {
                if (boot || node.md_stby_ifs[ni] != nullptr || node.md_persistent_ifs[ni] != nullptr) warn();
            } else if ((svc->ifs_attr & IFS_ATTR_SHARED) && !boot) {
                warn();
            }
        }
    }
}

int InterfaceCheck::run() {
    const ObjList<ORVEXadapter> &adapters = in_.adapters;
    if (adapters.empty()) {
        if (!in_.networks.empty()) {
            dbprintf(1, gmsg(235, "Warning: No interfaces/labels defined.\n"));
            warn();
        }
        return status_;
    }
    const char *domain = std::getenv(CL_ENV_HA_DOMAIN_TYPE);
    orvex_domain_ = domain != nullptr && string_view(domain) == kDomainOrvex;

    const int n = adapters.size();
    order_.reserve(n);
    for (const ORVEXadapter &a : adapters)
        order_.push_back({&a, text(a.nodename), text(a.ip_label), text(a.identifier), text(a.haddr),
                          text(a.network), text(a.function)});
    std::stable_sort(order_.begin(), order_.end(),
                     [](const Item &a, const Item &b) { return a.nodename > b.nodename; });
    by_label_.reserve(n);
    by_identifier_.reserve(n);
    for (int i = 0; i < n; ++i) {
        by_label_.push_back({order_[i].label, i});
        by_identifier_.push_back({order_[i].identifier, i});
        if (!order_[i].haddr.empty()) by_haddr_.push_back({order_[i].haddr, i});
    }
    for (auto *index : {&by_label_, &by_identifier_, &by_haddr_}) std::sort(index->begin(), index->end());

    for (int i = 0; i < n; ++i) {
        Item &item = order_[i];
        const ORVEXadapter &ad = *item.ad;
        if (check_form(ad) < 0) return -1;
        const int ni = item.net = network_index(item.network);
        const ORVEXnetwork &net = in_.networks[ni];
        IFSnode *rec = new_record();
        if (rec == nullptr) return -1;
        if (fill(ad, net, ni, rec) < 0) return -1;
        MDnode *node = item.nodename.empty() ? nullptr : find_node(item.nodename);
        if (place_everywhere(node, rec, ad, net) < 0) return -1;
        if (compare_later(i) < 0) return -1;
    }
    final_warnings();
    return status_;
}

}  // namespace

int check_interfaces(CDnode *cd, InterfaceInput in, RecordArea &area) {
    return InterfaceCheck(cd, in, area).run();
}

}  // namespace cldef
