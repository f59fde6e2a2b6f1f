// Load-time checks of the definition classes, and the placement of each
// interface record in the per-node, per-network lists.
//
// Every check stops at its first error.  Errors go through dbprintf at level
// 0 and fail the load; warnings go at level 1 and make the load return 1.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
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

// One slot of the open-addressed table that chains equal hashes: the high
// half of a hash and the earliest position seen so far with it (-1: the
// slot is free).
struct HashSlot {
    uint32_t tag;  // the hash's high half
    int32_t pos;
};

// A network as the records of its interfaces take it, measured once a load.
struct Net {
    const ORVEXnetwork *obj;
    string_view globalname, alias;
    uint8_t type_bits;     // IFS_ATTR_PUBLIC, _PRIVATE or _SERIAL
    bool alias_takeover;   // addresses move by aliases
};

// The interface checks of one load.
class InterfaceCheck {
public:
    struct Scratch;
    InterfaceCheck(CDnode *cd, InterfaceInput in, RecordArea &area, Scratch &scratch);

    int run();

private:
    // Outcome of placing one record in one node's lists.
    struct Placement {
        bool placed = false;    // the record went into a list
        bool received = false;  // a shared label found a boot interface
    };

    struct Item;
    int check_form(Item &item);
    IFSnode *new_record();
    int fill(const Item &item, const Net &net, int netindex, IFSnode *rec);
    int place(MDnode &node, IFSnode *rec, const ORVEXadapter &ad, const Net &net, bool shared_adapter,
              Placement &out);
    int place_everywhere(MDnode *node, IFSnode *rec, const ORVEXadapter &ad, const Net &net);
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
        int net = -1;             // network index, once the adapter has passed its checks
        MDnode *node = nullptr;   // its node, then (none for a shared label)
        uint64_t label_hash = 0, identifier_hash = 0, haddr_hash = 0;
    };
    std::vector<Item> &order_;

    // For each position of order_, the next later position whose label
    // (identifier, hardware address) has the same hash, or -1.  Only
    // adapters that share one of these with an adapter can make its
    // comparison with the later ones fail, so the comparison follows these
    // chains alone (a position whose hash alone matches is dropped by
    // comparing the texts).  Built once a load in one pass, so an adapter
    // without a twin costs three look-ups.
    std::vector<int> &next_label_, &next_identifier_, &next_haddr_;
    std::vector<HashSlot> &slots_;
    void chain(std::vector<int> &next, uint64_t Item::*hash, bool skip_empty_haddr);
    std::vector<int> &later_;  // compare_later's candidates

    // The names looked up per adapter and the networks, measured once.
    std::vector<string_view> &network_names_, &node_names_;
    std::vector<Net> &nets_;
    mutable int last_net_ = -1, last_node_ = -1;
    mutable const ORVEXnim *last_nim_ = nullptr;

public:
    // The working lists, kept by the thread from one load to the next: a
    // load then takes no fresh memory for them, and the memory a load hands
    // back stays small enough for the allocator to keep.
    struct Scratch {
        std::vector<Item> order;
        std::vector<int> next_label, next_identifier, next_haddr;
        std::vector<HashSlot> slots;
        std::vector<int> later;
        std::vector<string_view> network_names, node_names;
        std::vector<Net> nets;
    };
};

InterfaceCheck::InterfaceCheck(CDnode *cd, InterfaceInput in, RecordArea &area, Scratch &scratch)
    : cd_(cd), in_(in), area_(area), order_(scratch.order), next_label_(scratch.next_label),
      next_identifier_(scratch.next_identifier), next_haddr_(scratch.next_haddr), slots_(scratch.slots),
      later_(scratch.later), network_names_(scratch.network_names), node_names_(scratch.node_names),
      nets_(scratch.nets) {
    later_.clear();
    network_names_.clear();
    node_names_.clear();
    nets_.clear();
}

// Eight bytes at a time: only equal texts need equal hashes, and every
// match is confirmed by comparing the texts.
uint64_t key_hash(string_view s) {
    uint64_t h = s.size() * 0x9e3779b97f4a7c15ull;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 29);
}

// Adapters come grouped by node and mostly by network, so the last name
// found is tried first.
int InterfaceCheck::network_index(string_view name) const {
    if (last_net_ >= 0 && network_names_[static_cast<std::size_t>(last_net_)] == name) return last_net_;
    auto it = std::lower_bound(network_names_.begin(), network_names_.end(), name);
    if (it == network_names_.end() || *it != name) return -1;
    return last_net_ = static_cast<int>(it - network_names_.begin());
}

MDnode *InterfaceCheck::find_node(string_view name) const {
    if (last_node_ >= 0 && node_names_[static_cast<std::size_t>(last_node_)] == name) return cd_->cd_md + last_node_;
    auto it = std::lower_bound(node_names_.begin(), node_names_.end(), name);
    if (it == node_names_.end() || *it != name) return nullptr;
    last_node_ = static_cast<int>(it - node_names_.begin());
    return cd_->cd_md + last_node_;
}

// Adapters mostly share one interface module: the last found is tried first.
const ORVEXnim *InterfaceCheck::find_nim(string_view name) const {
    if (last_nim_ != nullptr && text(last_nim_->name) == name) return last_nim_;
    for (const ORVEXnim &nim : in_.nims)
        if (text(nim.name) == name) return last_nim_ = &nim;
    return nullptr;
}

int InterfaceCheck::check_form(Item &item) {
    const ORVEXadapter &ad = *item.ad;
    string_view label = item.label;
    if (label.empty()) {
        dbprintf(0, gmsg(237, "Error: A name is missing for an interface/label.\n"));
        return -1;
    }
    if (ad.nodebound == 1) {
        if (item.nodename.empty()) {
            std::fprintf(stderr,
                         "ERROR: Node-bound service adapter '%s' is not properly attached to a node, the "
                         "nodename is blank.\n",
                         ad.ip_label);
            return -1;
        }
        if (item.function != kService) {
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
    if (item.network.empty()) {
        dbprintf(0, gmsg(238, "Error: A network name is missing for interface/label %s.\n"), ad.ip_label);
        return -1;
    }
    if ((item.net = network_index(item.network)) < 0) {
        dbprintf(0, gmsg(239, "Error: Unknown network name %s\n"), ad.network);
        return -1;
    }
    if (!item.nodename.empty() && (item.node = find_node(item.nodename)) == nullptr) {
        dbprintf(0, gmsg(240, "Error: Unknown interface/label nodename %s.\n"), ad.nodename);
        return -1;
    }
    return 0;
}

IFSnode *InterfaceCheck::new_record() { return area_.make(); }

// put() for a field of a record fresh from the area, which holds only NULs:
// the text, cut to the field, without clearing the rest once more.
template <std::size_t N>
void put_new(char (&field)[N], string_view value) {
    std::memcpy(field, value.data(), value.size() < N - 1 ? value.size() : N - 1);
}

int InterfaceCheck::fill(const Item &item, const Net &net, int netindex, IFSnode *rec) {
    const ORVEXadapter &ad = *item.ad;
    const string_view type = text(ad.type);
    put_new(rec->ifs_interfacename, text(ad.interfacename));
    put_new(rec->ifs_name, item.label);
    put_new(rec->ifs_haddr, item.haddr);
    put_new(rec->ifs_netmask, text(ad.netmask));
    rec->ifs_network = netindex;
    put_new(rec->ifs_netname, item.network);
    put_new(rec->ifs_type, type);
    put_new(rec->ifs_sitename, text(ad.sitename));
    rec->ifs_ecount = ad.max_aliases;
    std::string_view function = item.function;
    rec->ifs_attr = static_cast<uint8_t>(net.type_bits | iftype_bits(function));
    rec->ifs_persistent = function == kPersistent ? 1 : 0;
    rec->ifs_network_id = net.obj->network_id;
    put_new(rec->ifs_globalname, net.globalname);
    put_new(rec->ifs_alias, net.alias);

    bool nodebound = ad.nodebound == 1;
    if (nodebound)
        rec->ifs_attr = IFS_ATTR_SERVICE | IFS_ATTR_NODEBOUND |
                        (net.type_bits == IFS_ATTR_PRIVATE ? IFS_ATTR_PRIVATE : IFS_ATTR_PUBLIC);

    const ORVEXnim *nim = find_nim(type);
    if (nim == nullptr) {
        dbprintf(0, gmsg(241, "Error: Interface/Label's network type %s is not known.\n"), ad.type);
        return -1;
    }
    rec->ifs_addrtype = nim->addrtype;
    put_new(rec->ifs_addr, item.identifier);

    if (orvex_domain_ && (text(rec->ifs_type) == kDiskHb || text(rec->ifs_type) == kDiskHbMulti))
        cl_find_raw_device(rec->ifs_addr, CL_DEV_DIR, rec->ifs_rawaddr, sizeof rec->ifs_rawaddr);

    put_new(rec->ifs_hb_alias, text(ad.hb_alias));
    bool shared = item.nodename.empty();
    if (!nodebound && (shared || (function == kService && net.alias_takeover)))
        rec->ifs_attr |= IFS_ATTR_SHARED;
    return 0;
}

// Lists take new records at the front.
void push_front(IFSnode *&head, IFSnode *rec) {
    rec->ifs_next = head;
    head = rec;
}

int InterfaceCheck::place(MDnode &node, IFSnode *rec, const ORVEXadapter &ad, const Net &net,
                          bool shared_adapter, Placement &out) {
    const int ni = rec->ifs_network;
    const bool serial_net = net.type_bits == IFS_ATTR_SERIAL;
    const bool has_haddr = !text(rec->ifs_haddr).empty();
    const uint8_t attr = rec->ifs_attr;

    if (attr & IFS_ATTR_BOOT) {
        if (serial_net) {
            dbprintf(0, gmsg(244, "Error: Communication Interface %s can not be on serial network %s\n"),
                     rec->ifs_name, net.obj->name);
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
                     rec->ifs_name, net.obj->name);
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
                     net.obj->name);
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
        if ((nodebound && net.type_bits != IFS_ATTR_PRIVATE) || serial) {
            dbprintf(0, gmsg(242, "Error: Service IP Labels %s exist on network %s.\n"), first->ifs_name,
                     net.obj->name);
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
                                     const Net &net) {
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

// Links every position of order_ to the next later one with the same hash
// of a key (positions whose hardware address is empty take no part when
// skip_empty_haddr is set).  The positions are walked from the last, so a
// slot always holds the earliest later position of its hash.
void InterfaceCheck::chain(std::vector<int> &next, uint64_t Item::*hash, bool skip_empty_haddr) {
    const std::size_t n = order_.size();
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    const std::size_t mask = size - 1;
    next.assign(n, -1);
    if (skip_empty_haddr &&
        std::none_of(order_.begin(), order_.end(), [](const Item &item) { return !item.haddr.empty(); }))
        return;
    slots_.assign(size, HashSlot{0, -1});
    for (std::size_t i = n; i-- > 0;) {
        const Item &item = order_[i];
        if (skip_empty_haddr && item.haddr.empty()) continue;
        // A slot is chosen by the low half of the hash and kept by the high
        // half: two texts share a chain only when both agree.
        const uint64_t h = item.*hash;
        const auto tag = static_cast<uint32_t>(h >> 32);
        std::size_t s = static_cast<std::size_t>(h) & mask;
        while (slots_[s].pos >= 0 && slots_[s].tag != tag) s = (s + 1) & mask;
        next[i] = slots_[s].pos;
        slots_[s] = {tag, static_cast<int32_t>(i)};
    }
}

// Compares adapter i with every later adapter of the sorted order; the
// first pair at fault ends the check.
int InterfaceCheck::compare_later(int i) {
    const Item &a = order_[i];
    const bool serial_net = nets_[static_cast<std::size_t>(a.net)].type_bits == IFS_ATTR_SERIAL;
    const string_view haddr = a.haddr;

    std::vector<int> &later = later_;
    later.clear();
    auto collect = [&](const std::vector<int> &next, string_view key, string_view Item::*field) {
        for (int j = next[static_cast<std::size_t>(i)]; j >= 0; j = next[static_cast<std::size_t>(j)])
            if (order_[static_cast<std::size_t>(j)].*field == key) later.push_back(j);
    };
    collect(next_label_, a.label, &Item::label);
    if (!serial_net) collect(next_identifier_, a.identifier, &Item::identifier);
    if (!haddr.empty()) collect(next_haddr_, haddr, &Item::haddr);
    if (later.empty()) return 0;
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
    const std::span<const ORVEXadapter> adapters = in_.adapters;
    if (adapters.empty()) {
        if (!in_.networks.empty()) {
            dbprintf(1, gmsg(235, "Warning: No interfaces/labels defined.\n"));
            warn();
        }
        return status_;
    }
    const char *domain = std::getenv(CL_ENV_HA_DOMAIN_TYPE);
    orvex_domain_ = domain != nullptr && string_view(domain) == kDomainOrvex;

    const int n = static_cast<int>(adapters.size());
    network_names_.reserve(in_.networks.size());
    nets_.reserve(in_.networks.size());
    for (const ORVEXnetwork &net : in_.networks) {
        network_names_.push_back(text(net.name));
        // The network checks let only the three network types through.
        nets_.push_back({&net, text(net.globalname), text(net.alias), nettype_bits(text(net.attr)),
                         text(net.alias) == kAliasTakeover});
    }
    node_names_.reserve(static_cast<std::size_t>(cd_->cd_nnodes));
    for (int k = 0; k < cd_->cd_nnodes; ++k) node_names_.push_back(text(cd_->cd_md[k].md_name));

    // The stable order by node name, descending: the adapters are put in
    // the order of their node names' ranks, each name's adapters in class
    // order.  A definition names few nodes, so the names are ranked once
    // rather than compared in a sort of all adapters.
    std::vector<string_view> names;
    std::vector<int> rank(static_cast<std::size_t>(n));
    {
        // Adapters come grouped by node: the last name is tried first.
        int k = 0, last = -1;
        for (const ORVEXadapter &a : adapters) {
            string_view name = text(a.nodename);
            if (last < 0 || names[static_cast<std::size_t>(last)] != name) {
                auto it = std::find(names.begin(), names.end(), name);
                if (it == names.end()) it = names.insert(names.end(), name);
                last = static_cast<int>(it - names.begin());
            }
            rank[static_cast<std::size_t>(k++)] = last;
        }
    }
    std::vector<int> place_of(names.size());
    {
        std::vector<int> by_name(names.size());
        for (std::size_t r = 0; r < names.size(); ++r) by_name[r] = static_cast<int>(r);
        std::sort(by_name.begin(), by_name.end(), [&](int x, int y) { return names[x] > names[y]; });
        for (std::size_t r = 0; r < by_name.size(); ++r) place_of[static_cast<std::size_t>(by_name[r])] = static_cast<int>(r);
    }
    std::vector<int> start(names.size() + 1, 0);
    for (int r : rank) ++start[static_cast<std::size_t>(place_of[static_cast<std::size_t>(r)]) + 1];
    for (std::size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    // Every entry is assigned below: only a larger definition than the
    // last constructs new ones.
    order_.resize(static_cast<std::size_t>(n));
    {
        int k = 0;
        for (const ORVEXadapter &a : adapters) {
            int &at = start[static_cast<std::size_t>(place_of[static_cast<std::size_t>(rank[static_cast<std::size_t>(k++)])])];
            order_[static_cast<std::size_t>(at++)] = {&a, text(a.nodename), text(a.ip_label), text(a.identifier),
                                                      text(a.haddr), text(a.network), text(a.function)};
        }
    }
    for (Item &it : order_) {
        it.label_hash = key_hash(it.label);
        it.identifier_hash = key_hash(it.identifier);
        if (!it.haddr.empty()) it.haddr_hash = key_hash(it.haddr);
    }
    chain(next_label_, &Item::label_hash, false);
    chain(next_identifier_, &Item::identifier_hash, false);
    chain(next_haddr_, &Item::haddr_hash, true);

    for (int i = 0; i < n; ++i) {
        Item &item = order_[i];
        const ORVEXadapter &ad = *item.ad;
        if (check_form(item) < 0) return -1;
        const int ni = item.net;
        const Net &net = nets_[static_cast<std::size_t>(ni)];
        IFSnode *rec = new_record();
        if (rec == nullptr) return -1;
        if (fill(item, net, ni, rec) < 0) return -1;
        if (place_everywhere(item.node, rec, ad, net) < 0) return -1;
        if (compare_later(i) < 0) return -1;
    }
    final_warnings();
    return status_;
}

}  // namespace

int check_interfaces(CDnode *cd, InterfaceInput in, RecordArea &area) {
    static thread_local InterfaceCheck::Scratch scratch;
    return InterfaceCheck(cd, in, area, scratch).run();
}

}  // namespace cldef
