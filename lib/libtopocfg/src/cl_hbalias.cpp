// Heartbeat alias addresses: assignment in the configuration classes and
// the move of existing aliases into a new range in a loaded definition.
//
// Addresses are 32-bit numbers, first octet most significant.  A netmask of
// 0.0.0.0 makes the whole space one subnet: shifts by its 32 trailing zero
// bits are done in 64 bits and cut back, never by 32 in 32 bits.
#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cl_msgcat.h"
#include "cl_hbalias.h"
#include "cl_objects.h"
#include "clreadcf_internal.h"
#include "cluster_paths.h"

namespace {

using cldef::put;
using cldef::text;
using std::string_view;

// One node's interfaces on the network being handled.
struct AllAdapters {
    // Points into an array the caller keeps, so that array must not move or be freed while entries
    // exist. Sorting moves whole entries, after which an entry's position no longer matches the
    // node array and the node has to be reached through this pointer.
    ORVEXnode *node;
    // Only the first adapter_count slots of adapter_data are meaningful. The value stays between 0
    // and CL_HB_MAX_ADAPTERS, since the code that fills an entry checks the bound before storing.
    int adapter_count;
    // Once sorted, the slot number doubles as the subnet index: the adapters in slot p of all the
    // nodes draw their new addresses from the same subnet.
    ORVEXadapter adapter_data[CL_HB_MAX_ADAPTERS];
};

// Compared exactly with a network's monitor_method; a network holding other text is treated as not
// using aliases.
constexpr string_view kHbOverAlias = "hb_over_alias";

// Looks up the message in set 1 of the catalog and falls back to the given text. Callers print the
// result through "%s", so a percent sign in a catalog entry is never read as a format.
const char *vmsg(int number, const char *text) { return catgets(get_catd("verify.cat"), 1, number, text); }

// The format attribute lets the compiler check the arguments of each call against its format
// string.
void dbg_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dbg_print(const char *format, ...) {
    // The environment is read on each call, and only the exact value "high" turns tracing on.
    // Output goes to stderr, apart from the user messages on stdout.
    const char *level = std::getenv(CL_ENV_VERBOSE_LOGGING);
    if (level == nullptr || string_view(level) != "high") return;
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    // Bounded by the buffer: a message longer than 2047 characters is cut, not overrun.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::fputs(buf, stderr);
}

// Makes a possibly null pointer printable, since passing null to a %s conversion is undefined.
const char *s(const char *p) { return p != nullptr ? p : "(null)"; }

uint32_t addr_of(const char *dotted) { return ntohl(inet_addr(dotted != nullptr ? dotted : "")); }

// Inverse of addr_of. If the buffer is too small for the result, inet_ntop fails and out is set to
// an empty string instead of keeping its old content.
void dotted(uint32_t a, char *out, std::size_t size) {
    struct in_addr in {};
    in.s_addr = htonl(a);
    if (inet_ntop(AF_INET, &in, out, static_cast<socklen_t>(size)) == nullptr && size > 0) out[0] = '\0';
}

int trailing_zeros(uint32_t m) { return m == 0 ? 32 : __builtin_ctz(m); }
// Shifting a 32-bit value by 32 is undefined in C++, so that case returns 0 explicitly.
uint32_t shr(uint32_t v, int n) { return n >= 32 ? 0 : v >> n; }
// Takes 64 bits so that a shift by 32 is defined; bits pushed past the low 32 are dropped, which
// makes a subnet number wrap at the end of the address space.
uint32_t shl(uint64_t v, int n) { return static_cast<uint32_t>((v << n) & 0xffffffffu); }

void report_db_error() {
    // Starts as null so that a lookup that supplies no message prints nothing.
    char *msg = nullptr;
    vyr_err_msg(vyrerrno, &msg);
    if (msg != nullptr) std::printf("%s\n", msg);
}

void print_no_address(const char *network) {
    clmsg::print(stdout, "verify.cat", 1, 48, "ERROR: could not find an unused address for heartbeat via alias\n on network %s.\n"
                         "Either reduce the number of adapters on this network\nor expand the netmask so more "
                         "addresses can be allocated per subnet.\n",
                network);
}

void print_too_many(const char *node, const char *network) {
    std::printf("ERROR: node %s has more than %d interfaces on network %s for heartbeat via alias.\n", node,
                CL_HB_MAX_ADAPTERS, network);
}

const char *getBaseHbAddr(const char *base_addr, const char *netmask, int subnet_index) {
    // Shared by all calls: the next call overwrites the text, so callers copy it at once. Not
    // usable from several threads together.
    static char result[33];
    dbg_print("getBaseHbAddr: called for base address %s with netmask %s and subnet index %d\n", s(base_addr),
              s(netmask), subnet_index);
    uint32_t b = addr_of(base_addr), m = addr_of(netmask);
    int n = trailing_zeros(m);
    uint64_t net = shr(b & m, n);
    dotted(shl(net + static_cast<uint64_t>(subnet_index), n) | (b & ~m), result, sizeof result);
    return result;
}

// Looks through the aliases of all entries, so an address given to one node is seen as taken by
// the others. This is why a chosen address has to be stored in its entry before the next one is
// sought.
int hbAddrInUse(const char *candidate, const AllAdapters *all, int node_count) {
    dbg_print("hbAddrInUse: called for address %s\n", candidate);
    for (int e = 0; e < node_count; ++e)
        for (int p = 0; p < all[e].adapter_count; ++p) {
            const ORVEXadapter &a = all[e].adapter_data[p];
            // The comparison is on text, not on the numeric value, so aliases need the plain
            // dotted form that dotted() writes.
            if (text(a.hb_alias) == candidate) {
                dbg_print("hbAddrInUse: address %s in use on node %d and adapter adapter %d\n(%s %s %s %s (%s))\n",
                          candidate, e, p, a.interfacename, a.identifier, a.hb_alias, a.ip_label, a.function);
                return 1;
            }
        }
    dbg_print("hbAddrInUse: address %s not in use, return\n", candidate);
    return 0;
}

// candidate: 33 bytes, changed in place.
int getNextHbAddr(const AllAdapters *all, int node_count, char *candidate, const char *netmask) {
    dbg_print("getNextHbAddr: called for candidate address %s with netmask %s\n", candidate, s(netmask));
    uint32_t x = addr_of(candidate), host = ~addr_of(netmask);
    while (hbAddrInUse(candidate, all, node_count)) {
        // All host bits set means that one more step would carry into the next subnet. The search
        // stops with 1 and candidate holds the last address tried, so the caller must not use it.
        if ((x & host) == host) {
            dbg_print("getNextHbAddr: candidate address %s with netmask %s will not fit in this subnet !\n",
                      candidate, s(netmask));
            return 1;
        }
        ++x;
        // The text must follow the number, because hbAddrInUse tests the text.
        dotted(x, candidate, 33);
    }
    dbg_print("getNextHbAddr: next unused address in this subnet is %s\n", candidate);
    return 0;
}

// Rewrites candidate (33 bytes) from the current range into the new one.
// False when its offset from the base does not fit the new subnet's host
// part (the address would leave its subnet).
bool mapHbAddr(char *candidate, const char *current_base, const char *current_netmask, const char *new_base,
               const char *new_netmask) {
    // Without a new netmask the subnet size stays as it is and only the base changes.
    if (new_netmask == nullptr || new_netmask[0] == '\0') new_netmask = current_netmask;
    dbg_print("mapHbAddr: attempt to map candidate address %s from the current range of (%s, %s) to the new "
              "range (%s,%s)\n",
              candidate, s(current_base), s(current_netmask), s(new_base), s(new_netmask));
    uint32_t x = addr_of(candidate), b1 = addr_of(current_base), m1 = addr_of(current_netmask);
    uint32_t b2 = addr_of(new_base), m2 = addr_of(new_netmask);
    uint32_t xn = x & m1, bn = b1 & m1, xh = x & ~m1, bh = b1 & ~m1;
    uint32_t net_off = xn > bn ? xn - bn : bn - xn;
    uint32_t addr_off = xh > bh ? xh - bh : bh - xh;
    dbg_print("mapHbAddr: candidate address %s is at subnet offset %x and address offset %x within the current "
              "address range %s (mask %s)\n",
              candidate, net_off, addr_off, s(current_base), s(current_netmask));
    int n = trailing_zeros(m2);
    uint64_t new_net = shr(b2 & m2, n), off = shr(net_off, n);
    dbg_print("mapHbAddr: adding current_network_offset %x to new_network_part %x\n", static_cast<unsigned>(off),
              static_cast<unsigned>(new_net));
    uint64_t host = static_cast<uint64_t>(b2 & ~m2) + addr_off;
    dbg_print("mapHbAddr: adding current_address_offset %x to new_address_part %x\n", addr_off, b2 & ~m2);
    // Written even when the result does not fit, with the host part cut to the mask. The caller
    // has to discard candidate when false is returned.
    dotted(shl(new_net + off, n) | static_cast<uint32_t>(host & ~m2), candidate, 33);
    return host <= (~m2 & 0xffffffffu);
}

// Gives the number of slots to walk. With no entries it is 0 and the assignment loops do nothing.
int getMaxAdapters(const AllAdapters *all, int node_count) {
    int most = 0;
    for (int e = 0; e < node_count; ++e) most = std::max(most, all[e].adapter_count);
    return most;
}

void dump(const AllAdapters *all, int node_count) {
    for (int e = 0; e < node_count; ++e) {
        dbg_print("There are %d adapters on node %s:\n", all[e].adapter_count, all[e].node->name);
        for (int p = 0; p < all[e].adapter_count; ++p) {
            const ORVEXadapter &a = all[e].adapter_data[p];
            dbg_print("%s %s %s %s (%s)\n", a.interfacename, a.identifier, a.hb_alias, a.ip_label, a.function);
        }
    }
}

bool has_alias(const AllAdapters &e) {
    for (int p = 0; p < e.adapter_count; ++p)
        if (e.adapter_data[p].hb_alias[0] != '\0') return true;
    return false;
}

// Entries without any alias first, then by node id.
bool hb_node_cmp(const AllAdapters &a, const AllAdapters &b) {
    bool aa = has_alias(a), ba = has_alias(b);
    // An entry without aliases sorts ahead of one with some, whatever their node ids.
    if (aa != ba) return !aa;
    return a.node->node_id < b.node->node_id;
}

// Interfaces with an alias first, by address; then by interface name.
bool hb_alias_cmp(const ORVEXadapter &a, const ORVEXadapter &b) {
    bool aa = a.hb_alias[0] != '\0', ba = b.hb_alias[0] != '\0';
    if (aa != ba) return aa;
    if (aa) return addr_of(a.hb_alias) < addr_of(b.hb_alias);
    return text(a.interfacename) < text(b.interfacename);
}

// Fixes the order in which addresses are handed out, so it has to run before slots are matched to
// subnets. Entries are ordered first, then the adapters within each; the count is returned
// unchanged.
int sortExisting(AllAdapters *all, int node_count) {
    std::stable_sort(all, all + node_count, hb_node_cmp);
    dbg_print("allAdatpers hb_node_cmp:\n");
    dump(all, node_count);
    for (int e = 0; e < node_count; ++e)
        std::stable_sort(all[e].adapter_data, all[e].adapter_data + all[e].adapter_count, hb_alias_cmp);
    return node_count;
}

// Adds the objects of adapters to entry e; false (after a message) when the
// entry would pass its bound.
bool append(AllAdapters &e, const ORVEXadapter *adapters, int count, const char *network) {
    // Tests the room left before copying, so a list that is too long leaves the entry untouched.
    if (count > CL_HB_MAX_ADAPTERS - e.adapter_count) {
        print_too_many(e.node->name, network);
        return false;
    }
    std::copy(adapters, adapters + count, e.adapter_data + e.adapter_count);
    e.adapter_count += count;
    return true;
}

// The caller owns the returned array and releases it with free. Null means the read failed and the
// message has already been printed.
ORVEXadapter *read_adapters(const char *network, const char *node, const char *function, int *count) {
    char criteria[256];
    std::snprintf(criteria, sizeof criteria, "network=%s AND nodename=%s AND function=%s", network, node, function);
    auto list = static_cast<ORVEXadapter *>(get_objects(&ORVEXadapter_CLASS, criteria, count));
    if (list == nullptr) std::printf("%s", vmsg(34, "Fatal Error: Cannot read ORVEXadapter VYR.\n"));
    return list;
}

// Gives the network an alias netmask when its stored record has none, using the first adapter that
// carries one. Returns 0 also when there is nothing to set, and 1 only when the record cannot be
// read or written.
int updateHbNetmaskFromAdapter(ORVEXnetwork &network, const ORVEXadapter *adapters, int count) {
    char criteria[64];
    std::snprintf(criteria, sizeof criteria, "name=%s", network.name);
    int n = 0;
    auto stored = static_cast<ORVEXnetwork *>(get_objects(&ORVEXnetwork_CLASS, criteria, &n));
    std::unique_ptr<ORVEXnetwork, decltype(&std::free)> hold(stored, &std::free);
    // The name must match exactly one record; with none or several it would be unclear which one
    // to change.
    if (stored == nullptr || n != 1) {
        std::printf("%s", vmsg(32, "Fatal Error: Cannot read ORVEXnetwork VYR.\n"));
        return 1;
    }
    const ORVEXadapter *with_mask = nullptr;
    for (int i = 0; i < count && with_mask == nullptr; ++i)
        if (adapters[i].netmask[0] != '\0') with_mask = &adapters[i];
    if (strnlen(stored->alias_hb_netmask, sizeof stored->alias_hb_netmask) > 6) {
        dbg_print("updateHbNetmaskFromAdapter: network %s already has a netmask value of %s\n", network.name,
                  stored->alias_hb_netmask);
        if (with_mask != nullptr)
            dbg_print("updateHbNetmaskFromAdapter: network %s has a netmask value of %s\nUnderlying adapter %s has "
                      "netmask %s\n",
                      network.name, stored->alias_hb_netmask, with_mask->identifier, with_mask->netmask);
        return 0;
    }
    if (with_mask == nullptr) {
        dbg_print("updateHbNetmaskFromAdapter: none of the underlying adapters have a netmask !\n");
        return 0;
    }
    dbg_print("updateHbNetmaskFromAdapter: setting alias_hb_netmask for network %s to %s\n", network.name,
              with_mask->netmask);
    put(stored->alias_hb_netmask, text(with_mask->netmask));
    if (vyr_change_obj(&ORVEXnetwork_CLASS, stored) != 0) {
        std::printf("%s", vmsg(37, "Fatal Error: Unable to update ORVEXnetwork Class.\n"));
        report_db_error();
        return 1;
    }
    // The caller's copy was read earlier and is used for the address arithmetic that follows, so
    // it has to receive the mask as well. It changes only after the stored record was updated.
    put(network.alias_hb_netmask, text(with_mask->netmask));
    return 0;
}

// Fills all with the nodes that have adapters on the network, packed at the front, and reports
// their number in node_count. The array needs room for nodes entries. node_count is not set when 1
// is returned.
int readVyrData(ORVEXnetwork &network, ORVEXnode *node_data, int nodes, int *node_count, AllAdapters *all) {
    int used = 0;
    for (int k = 0; k < nodes; ++k) {
        // A node without adapters does not advance used, so the next node reuses its entry. If the
        // second of three nodes has none, the third lands in all[1] and the count is 2.
        AllAdapters &e = all[used];
        e.node = &node_data[k];
        e.adapter_count = 0;
        int n = 0;
        std::unique_ptr<ORVEXadapter, decltype(&std::free)> boots(
            read_adapters(network.name, node_data[k].name, "boot", &n), &std::free);
        if (!boots) return 1;
        // Boot adapters decide which lists are read: with them the standby adapters are added,
        // without them the service adapters stand in.
        if (n > 0) {
            if (!append(e, boots.get(), n, network.name)) return 1;
            if (updateHbNetmaskFromAdapter(network, boots.get(), n) != 0) return 1;
            std::unique_ptr<ORVEXadapter, decltype(&std::free)> standbys(
                read_adapters(network.name, node_data[k].name, "standby", &n), &std::free);
            if (!standbys || !append(e, standbys.get(), n, network.name)) return 1;
        } else {
            std::unique_ptr<ORVEXadapter, decltype(&std::free)> services(
                read_adapters(network.name, node_data[k].name, "service", &n), &std::free);
            if (!services || !append(e, services.get(), n, network.name)) return 1;
        }
        if (e.adapter_count > 0) ++used;
    }
    *node_count = used;
    return 0;
}

// Networks of these types carry no IP addresses, so the assignment passes over them and leaves
// their records alone.
bool non_ip(string_view nim) {
    return nim == "rs232" || nim == "tmssa" || nim == "tmscsi" || nim == "diskhb" || nim == "diskhbmulti";
}

// Returns the index from the first node with an interface of that name, or -1 when no node has
// one. Callers use the same index for every node, so a network must have the same position in each
// node's lists, and they check it against md_nnets because a node may have fewer networks.
int find_net_index(CDnode *cdlist, const char *network_name) {
    for (int k = 0; k < cdlist->cd_nnodes; ++k) {
        MDnode &md = cdlist->cd_md[k];
        for (int ni = 0; ni < md.md_nnets; ++ni)
            for (IFSnode *head : {md.md_boot_ifs[ni], md.md_svc_ifs[ni], md.md_stby_ifs[ni], md.md_persistent_ifs[ni]})
                for (IFSnode *r = head; r != nullptr; r = r->ifs_next)
                    if (text(r->ifs_netname) == network_name) return ni;
    }
    return -1;
}

}  // namespace

extern "C" {

// Empties the alias of each adapter on the network, then resets the method, alias base and alias
// netmask of the network record. Each record is written as it is changed, so a failure returns 1
// with the earlier changes kept.
int clear_hb_alias(char *network_name) {
    dbg_print("clear_hb_alias: called for network %s\n", s(network_name));
    if (network_name == nullptr) return 1;
    char criteria[64];
    std::snprintf(criteria, sizeof criteria, "network=%s", network_name);
    int n = 0;
    std::unique_ptr<ORVEXadapter, decltype(&std::free)> adapters(
        static_cast<ORVEXadapter *>(get_objects(&ORVEXadapter_CLASS, criteria, &n)), &std::free);
    if (!adapters) {
        std::printf("%s", vmsg(34, "Fatal Error: Cannot read ORVEXadapter VYR.\n"));
        return 1;
    }
    for (int i = 0; i < n; ++i) {
        adapters.get()[i].hb_alias[0] = '\0';
        if (vyr_change_obj(&ORVEXadapter_CLASS, &adapters.get()[i]) != 0) {
            std::printf("%s", vmsg(37, "Fatal Error: Unable to update ORVEXadapter Class.\n"));
            report_db_error();
            return 1;
        }
    }
    std::snprintf(criteria, sizeof criteria, "name=%s", network_name);
    std::unique_ptr<ORVEXnetwork, decltype(&std::free)> network(
        static_cast<ORVEXnetwork *>(get_objects(&ORVEXnetwork_CLASS, criteria, &n)), &std::free);
    // The count was overwritten by this second read; exactly one network record has to match.
    if (!network || n != 1) {
        std::printf("%s", vmsg(32, "Fatal Error: Cannot read ORVEXnetwork VYR.\n"));
        return 1;
    }
    put(network->monitor_method, "default");
    network->alias_hb_addr[0] = '\0';
    network->alias_hb_netmask[0] = '\0';
    if (vyr_change_obj(&ORVEXnetwork_CLASS, network.get()) != 0) {
        std::printf("%s", vmsg(37, "Fatal Error: Unable to update ORVEXnetwork Class.\n"));
        report_db_error();
        return 1;
    }
    return 0;
}

int assign_hb_alias(char *vyrdir) {
    dbg_print("assign_hb_alias called with vyrdir = (%s)\n", s(vyrdir));
    int nnodes = 0, nnets = 0;
    // Each record returned counts as one node from here on, so the criteria must select a single
    // record per node.
    std::unique_ptr<ORVEXnode, decltype(&std::free)> nodes(
        static_cast<ORVEXnode *>(get_objects(&ORVEXnode_CLASS, "object=VERBOSE_LOGGING", &nnodes)), &std::free);
    if (!nodes) {
        std::printf("%s", vmsg(30, "Fatal Error: Cannot read ORVEXnode VYR.\n"));
        return 1;
    }
    std::unique_ptr<ORVEXnetwork, decltype(&std::free)> networks(
        static_cast<ORVEXnetwork *>(get_objects(&ORVEXnetwork_CLASS, nullptr, &nnets)), &std::free);
    if (!networks) {
        std::printf("%s", vmsg(32, "Fatal Error: Cannot read ORVEXnetwork VYR.\n"));
        return 1;
    }
    ORVEXnetwork *nets = networks.get();
    std::sort(nets, nets + nnets,
              [](const ORVEXnetwork &a, const ORVEXnetwork &b) { return text(a.name) < text(b.name); });
    std::vector<AllAdapters> all;
    try {
        // One entry per node is enough for any network, so the same array serves each network in
        // turn.
        all.resize(static_cast<std::size_t>(nnodes));
    } catch (const std::bad_alloc &) {
        std::printf("%s", vmsg(32, "Fatal Error: Cannot malloc.\n"));
        return 1;
    }

    for (int i = 0; i < nnets; ++i) {
        ORVEXnetwork &net = nets[i];
        dbg_print("Looking at network %s (%d)\n", net.name, net.network_id);
        if (non_ip(text(net.nimname))) {
            dbg_print("Skipping non IP network %s (%d)\n", net.name, net.network_id);
            continue;
        }
        if (text(net.monitor_method) != kHbOverAlias) {
            dbg_print("IP network %s (%d) is using the (%s) heartbeat method - clear entries;\n", net.name,
                      net.network_id, net.monitor_method);
            // Networks on another method must not keep old aliases. The failure value here is -1,
            // while the other failures return 1, so callers should test for non-zero.
            if (clear_hb_alias(net.name) != 0) return -1;
            continue;
        }
        int count = 0;
        if (readVyrData(net, nodes.get(), nnodes, &count, all.data()) != 0) {
            dbg_print("Fatal Error: readVyrData failed\n");
            return 1;
        }
        sortExisting(all.data(), count);
        dbg_print("allAdatpers after sortExisting:\n");
        dump(all.data(), count);
        const int most = getMaxAdapters(all.data(), count);
        for (int p = 0; p < most; ++p) {
            char candidate[33];
            // Each slot starts again at the base of its own subnet. The copy is needed because the
            // returned buffer is shared and getNextHbAddr changes candidate in place.
            put(candidate, getBaseHbAddr(net.alias_hb_addr, net.alias_hb_netmask, p));
            dbg_print("getBaseHbAddr returned %s\n", candidate);
            for (int e = 0; e < count; ++e) {
                if (p >= all[e].adapter_count) continue;
                ORVEXadapter &a = all[e].adapter_data[p];
                // An alias that is already set is kept, and still counts as taken when the others
                // are chosen.
                if (a.hb_alias[0] != '\0') continue;
                if (getNextHbAddr(all.data(), count, candidate, net.alias_hb_netmask) != 0) {
                    print_no_address(net.name);
                    return 1;
                }
                // Has to be stored before the next node is handled: the following search starts
                // from this same candidate and moves on only because it now finds it in use.
                put(a.hb_alias, candidate);
                dbg_print("getNextHbAddr returned %s\n", candidate);
            }
        }
        dbg_print("allAdatpers after assignments:\n");
        dump(all.data(), count);
        // Writing starts only after all slots have an address, so running out of addresses leaves
        // this network's adapters as stored. Networks handled earlier in the loop stay written.
        for (int e = 0; e < count; ++e) {
            for (int p = 0; p < all[e].adapter_count; ++p)
                if (vyr_change_obj(&ORVEXadapter_CLASS, &all[e].adapter_data[p]) != 0) {
                    std::printf("%s", vmsg(37, "Fatal Error: Unable to update ORVEXadapter Class.\n"));
                    report_db_error();
                    return 1;
                }
            all[e].adapter_count = 0;
        }
    }
    return 0;
}

// Works on the loaded definition only. Aliases are copied out of the interface lists, moved within
// the copy and put back at the end, so a failure with 1 leaves the aliases in the lists as they
// were.
int update_hb_alias(CDnode *cdlist, HA_Network *network, char *new_base, char *new_netmask, char *new_method) {
    if (cdlist == nullptr || network == nullptr) return 0;
    dbg_print("update_hb_alias called for network %s: new alias base %s, new mask %s, new method %s\n",
              network->name, s(new_base), s(new_netmask), s(new_method));
    dbg_print("cdlist: alias_hb_addr %s alias_hb_netmask %s, netmask %s\n", network->alias_hb_addr,
              network->alias_hb_netmask, network->netmask);
    std::string range_mask;
    if (network->alias_hb_netmask[0] == '\0' || new_netmask == nullptr || new_netmask[0] == '\0') {
        put(network->alias_hb_netmask, text(network->netmask));
        range_mask = text(network->netmask);
    } else {
        range_mask = new_netmask;
    }

    const int ni = find_net_index(cdlist, network->name);
    if (ni < 0) {
        dbg_print("Network %s does not appear to have any interfaces in cd list. return\n", network->name);
        return 0;
    }
    dbg_print("update_hb_alias: network %s is index %d\n", network->name, ni);

    // A change to a method other than aliases makes the existing ones meaningless, so they are
    // emptied and no move is attempted.
    if (new_method != nullptr && text(network->monitor_method) != new_method && string_view(new_method) != kHbOverAlias) {
        dbg_print("update_hb_alias: new monitor method is %s, clear existing entries\n", new_method);
        for (int k = 0; k < cdlist->cd_nnodes; ++k) {
            MDnode &md = cdlist->cd_md[k];
            if (ni >= md.md_nnets) continue;
            for (IFSnode *head : {md.md_boot_ifs[ni], md.md_stby_ifs[ni], md.md_svc_ifs[ni]})
                for (IFSnode *r = head; r != nullptr; r = r->ifs_next) r->ifs_hb_alias[0] = '\0';
        }
        return 0;
    }
    if (new_base == nullptr || new_base[0] == '\0' || text(network->alias_hb_addr) == new_base) {
        dbg_print("update_hb_alias: no change in input parameters, return\n");
        return 0;
    }

    std::vector<ORVEXnode> node_records;
    std::vector<AllAdapters> all;
    try {
        // Sized once and not grown afterwards, because the entries keep pointers to these records.
        node_records.resize(static_cast<std::size_t>(cdlist->cd_nnodes));
        // Reserving here keeps the allocation inside the try block; the emplace_back calls below,
        // at most one per node, then need no further memory.
        all.reserve(static_cast<std::size_t>(cdlist->cd_nnodes));
    } catch (const std::bad_alloc &) {
        std::printf("%s", vmsg(32, "Fatal Error: Cannot malloc.\n"));
        return 1;
    }
    for (int k = 0; k < cdlist->cd_nnodes; ++k) {
        MDnode &md = cdlist->cd_md[k];
        if (ni >= md.md_nnets) continue;
        ORVEXnode &node = node_records[static_cast<std::size_t>(k)];
        put(node.name, text(md.md_name));
        node.node_id = md.md_node_id;
        AllAdapters &e = all.emplace_back();
        e.node = &node;
        e.adapter_count = 0;
        struct {
            IFSnode *head;
            const char *function;
        } lists[] = {{md.md_boot_ifs[ni], "boot"}, {md.md_stby_ifs[ni], "standby"}, {md.md_svc_ifs[ni], "service"}};
        for (auto &l : lists) {
            // Service interfaces are taken only when the node has neither boot nor standby
            // interfaces, which are listed before them.
            if (l.head == nullptr || (l.head == md.md_svc_ifs[ni] && e.adapter_count > 0)) continue;
            for (IFSnode *r = l.head; r != nullptr; r = r->ifs_next) {
                if (e.adapter_count == CL_HB_MAX_ADAPTERS) {
                    print_too_many(md.md_name, network->name);
                    return 1;
                }
                ORVEXadapter &a = e.adapter_data[e.adapter_count++];
                std::memset(&a, 0, sizeof a);
                put(a.nodename, text(md.md_name));
                put(a.ip_label, text(r->ifs_name));
                put(a.identifier, text(r->ifs_addr));
                put(a.netmask, text(r->ifs_netmask));
                put(a.interfacename, text(r->ifs_interfacename));
                put(a.function, l.function);
                put(a.hb_alias, text(r->ifs_hb_alias));
            }
        }
        // Drops the entry of a node without interfaces here, so that all holds only nodes that
        // take part.
        if (e.adapter_count == 0) all.pop_back();
    }
    const int count = static_cast<int>(all.size());
    sortExisting(all.data(), count);
    dbg_print("allAdatpers after sortExisting:\n");
    dump(all.data(), count);

    // The current range is the network's; the fit test and the fall-back
    // use the new one, so that every moved alias lands inside it.
    const std::string current_base(text(network->alias_hb_addr));
    const std::string current_mask(text(network->alias_hb_netmask));
    const int most = getMaxAdapters(all.data(), count);
    for (int p = 0; p < most; ++p)
        for (int e = 0; e < count; ++e) {
            if (p >= all[static_cast<std::size_t>(e)].adapter_count) continue;
            ORVEXadapter &a = all[static_cast<std::size_t>(e)].adapter_data[p];
            // Only existing aliases are moved; an interface without one stays without one.
            if (a.hb_alias[0] == '\0') continue;
            char candidate[33];
            // A copy is needed, because mapHbAddr rewrites its argument even when the result does
            // not fit, while the old alias must stay in place until a new one is found.
            put(candidate, text(a.hb_alias));
            bool fits = mapHbAddr(candidate, current_base.c_str(), current_mask.c_str(), new_base, range_mask.c_str());
            dbg_print("mapHbAddr returned %s\n", candidate);
            // The search runs only on an address that fits. It checks against aliases already
            // moved as well as those still waiting, so the new address differs from both.
            if (!fits || getNextHbAddr(all.data(), count, candidate, range_mask.c_str()) != 0) {
                // When the mapped address does not fit or its subnet has no free address above it,
                // the search starts over from the new base in subnet p. Only if that fails too is
                // the whole move given up.
                put(candidate, getBaseHbAddr(new_base, range_mask.c_str(), p));
                if (getNextHbAddr(all.data(), count, candidate, range_mask.c_str()) != 0) {
                    print_no_address(network->name);
                    return 1;
                }
            }
            put(a.hb_alias, candidate);
        }
    dbg_print("allAdatpers after assignments:\n");
    dump(all.data(), count);

    for (const AllAdapters &e : all)
        for (int p = 0; p < e.adapter_count; ++p) {
            const ORVEXadapter &a = e.adapter_data[p];
            IFSnode *match = nullptr;
            // Sorting has lost the original positions, so the interface is found again by its
            // address, first in the boot lists of all nodes, then standby, then service. The first
            // match receives the alias, so an address should stand for one interface on the
            // network.
            for (int pass = 0; pass < 3 && match == nullptr; ++pass)
                for (int k = 0; k < cdlist->cd_nnodes && match == nullptr; ++k) {
                    MDnode &md = cdlist->cd_md[k];
                    if (ni >= md.md_nnets) continue;
                    IFSnode *head = pass == 0 ? md.md_boot_ifs[ni] : pass == 1 ? md.md_stby_ifs[ni] : md.md_svc_ifs[ni];
                    for (IFSnode *r = head; r != nullptr && match == nullptr; r = r->ifs_next)
                        if (text(r->ifs_addr) == text(a.identifier)) match = r;
                }
            if (match != nullptr) put(match->ifs_hb_alias, text(a.hb_alias));
        }
    return 0;
}

}  // extern "C"
