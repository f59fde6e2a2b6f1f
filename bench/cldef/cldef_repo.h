// The benchmark repository shared by the benchmarks: the largest cluster
// definition the limits allow, 8 nodes x 8 networks x 8 interfaces per node
// and network (4 boot, 2 standby, 1 service, 1 persistent label; 512
// adapters), written into the repository selected with vyr_set_path.
#ifndef BENCH_CLDEF_REPO_H
#define BENCH_CLDEF_REPO_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "orvex_classes.h"
#include "vyr.h"

namespace benchrepo {

// Fills a repository with cluster objects through the vyr calls and gives the matching host table
// text. Two entry points build a repository: empty_repository makes and selects its own directory,
// while populate writes into whichever one the caller has already selected. Both pass
// zero-initialised structs through put and add, and a failed write ends the process through die.
// The three sizes drive the loops of populate and hosts alike, so labels and addresses agree
// between them.
constexpr int kNodes = 8, kNets = 8, kPerNet = 8;

// Exits at once, so callers need no error path; the number printed is whatever vyrerrno holds at
// that moment.
[[noreturn]] inline void die(const std::string &what) {
    std::fprintf(stderr, "bench: %s (%d)\n", what.c_str(), vyrerrno);
    std::exit(1);
}

// Seconds on a steady clock with an arbitrary origin: only the difference of two calls means
// anything.
inline double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

template <typename T>
inline void add(Class &cls, const T &obj) {
    if (vyr_add_obj(&cls, &obj) < 0) die(std::string("add ") + cls.classname);
}

// Copies value into a text field, truncated to the field.
template <std::size_t N>
inline void put(char (&field)[N], const std::string &value) {
    // One byte is kept for the terminator: with N = 4, "node1" gives n = 3 and is stored as "nod".
    std::size_t n = value.size() < N ? value.size() : N - 1;
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

// The cluster object "bench", node1.
inline void add_cluster() {
    ORVEXcluster c{};
    c.id = 1;
    put(c.name, "bench");
    put(c.nodename, "node1");
    put(c.sec_level, "Standard");
    add(ORVEXcluster_CLASS, c);
}

// Makes `dir` an empty repository holding every class and a cluster object
// (node1), and selects it.
inline void empty_repository(const std::string &dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // create_directories returns false for a directory that already exists, so leftovers the
    // ignored remove_all error hides still stop the run here.
    if (!std::filesystem::create_directories(dir, ec)) die("make " + dir);
    char *previous = vyr_set_path(dir.c_str());
    // The failure value is a pointer of -1, so it must be ruled out before the free.
    if (previous == reinterpret_cast<char *>(-1)) die("vyr_set_path");
    std::free(previous);
#define VYR_EACH_CLASS(cls, size) \
    if (vyr_create_class(&cls##_CLASS) != 0) die("create " #cls);
#include "orvex_class_each.inc"
    add_cluster();
}

// Adds the cluster object itself, so running it after empty_repository would add a second one.
inline void populate() {
    Class *classes[] = {&ORVEXcluster_CLASS, &ORVEXsite_CLASS, &ORVEXnode_CLASS, &ORVEXnetwork_CLASS,
                        &ORVEXnim_CLASS, &ORVEXadapter_CLASS, &ORVEXresource_CLASS};
    for (Class *cls : classes)
        if (vyr_create_class(cls) != 0) die(std::string("create ") + cls->classname);

    add_cluster();
    for (int s = 1; s <= 2; ++s) {
        ORVEXsite site{};
        site.id = s;
        put(site.name, "site" + std::to_string(s));
        std::string list;
        // Steps by two to split the nodes: site1 gets the odd ones, site2 gets "node2 node4 node6
        // node8 ".
        for (int n = s; n <= kNodes; n += 2) list += "node" + std::to_string(n) + " ";
        put(site.nodelist, list);
        add(ORVEXsite_CLASS, site);
    }
    for (int n = 1; n <= kNodes; ++n)
        for (const char *object : {"VERBOSE_LOGGING", "COMMUNICATION_PATH", "CAPACITY"}) {
            ORVEXnode node{};
            put(node.name, "node" + std::to_string(n));
            put(node.object, object);
            put(node.value, "x");
            node.node_id = n;
            add(ORVEXnode_CLASS, node);
        }
    ORVEXnim nim{};
    put(nim.name, "ether");
    add(ORVEXnim_CLASS, nim);
    for (int k = 1; k <= kNets; ++k) {
        ORVEXnetwork net{};
        put(net.name, "net_ether_0" + std::to_string(k));
        put(net.attr, k % 2 ? "public" : "private");
        net.network_id = k;
        put(net.nimname, "ether");
        put(net.alias, "0");
        put(net.netmask, "255.255.255.0");
        add(ORVEXnetwork_CLASS, net);
    }
    // Indexed by interface number; a larger kPerNet needs more entries here, as put cannot take
    // the null pointers left over.
    const char *functions[kPerNet] = {"boot", "boot", "boot", "boot", "standby", "standby", "service", "persistent"};
    for (int n = 1; n <= kNodes; ++n)
        for (int k = 1; k <= kNets; ++k)
            for (int i = 0; i < kPerNet; ++i) {
                ORVEXadapter a{};
                put(a.type, "ether");
                put(a.network, "net_ether_0" + std::to_string(k));
                put(a.nodename, "node" + std::to_string(n));
                put(a.ip_label, "n" + std::to_string(n) + "_k" + std::to_string(k) + "_" + std::to_string(i));
                put(a.function, functions[i]);
                // Network, node and interface each fill one octet, keeping addresses unique: n =
                // 2, k = 3, i = 4 gives 10.3.2.5.
                put(a.identifier, "10." + std::to_string(k) + "." + std::to_string(n) + "." + std::to_string(i + 1));
                put(a.netmask, "255.255.255.0");
                add(ORVEXadapter_CLASS, a);
            }
    ORVEXresource r{};
    put(r.group, "rg1");
    put(r.name, "SERVICE_LABEL");
    // Must name an adapter written above: node 1, network 1, index 6, which is the "service" entry
    // of functions.
    put(r.value, "n1_k1_6");
    add(ORVEXresource_CLASS, r);
}

// The host table lines that resolve every label of the definition.
inline std::string hosts() {
    std::string out;
    for (int n = 1; n <= kNodes; ++n)
        for (int k = 1; k <= kNets; ++k)
            for (int i = 0; i < kPerNet; ++i)
                out += "10." + std::to_string(k) + "." + std::to_string(n) + "." + std::to_string(i + 1) + " n" +
                       std::to_string(n) + "_k" + std::to_string(k) + "_" + std::to_string(i) + "\n";
    return out;
}

}  // namespace benchrepo

#endif
