// endpoint_create: adds communication interfaces, service and persistent IP
// labels and serial or disk-heartbeat device pairs to nodes of the cluster
// definition.
//
//   endpoint_create [-n node] -a label:type:network:attr:function:[addr|device]:[hwaddr] ...
//   endpoint_create -T service -B label -w network [-n node] [-z site] [-d hwaddr] [-I if]
//   endpoint_create -D node -D device -D file [-D x] -D node -D device -D file [-D x]
//   endpoint_create -e label -n node | -l "labels" | -b ... -F f -t attr -p type
//   endpoint_create -g type | -k label[,network]
//
// The words of the command line are joined first (process_args).  The
// definition is loaded from VYRDIR, else the default configuration
// directory, every interface of the run is added to it in memory, and only
// when every one was accepted is it written with one write_config_file and
// the node communication daemon refreshed.  A refused interface is reported
// and the others are still tried; nothing is written then.
//
// Each -a record keeps its own network, attribute and function.  Values
// longer than the fields they go into are refused, never cut.
//
// Statuses: 0; 1 usage, an undefined network of -T, a missing interface
// name, an unresolvable label, a value too long; 255 database failures,
// undefined nodes and networks, bad device pairs, a refused interface, a
// failed write; after the write, the refresh's status when it fails.
#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "cl_procutil.h"
#include "cl_import.h"
#include "cl_nodecfg.h"
#include "clpif.h"
#include "endpoint_common.h"
#include "orvex_classes.h"

namespace {

using endpoint::fits;
using endpoint::kAddressWidth;
using endpoint::kHwAddrWidth;
using endpoint::kNameWidth;

constexpr int kMaxDeviceLabels = 319;
constexpr size_t kDeviceLabelWidth = 31;

void print_usage(const char *progname) {
    clcmd::udbsay(0, 1, 47, "Usage:\n\t%s [-n <name>] ", progname);
    dbputs(0, clcmd::ulabel(1, 48,
                            "-a <adapter>:<net-type>:<net-name>:<attr>:<func>:[<ipaddr|device-file>]:[<hwaddr>]\n"));
}

// One interface to add and the network it goes on.
struct Entry {
    InterfaceInfo info{};
    NetworkInfo net{};
};

template <size_t N>
void set(char (&field)[N], const std::string &value) {
    clcmd::put(field, value);
}

template <size_t N>
std::string str(const char (&field)[N]) {
    return clcmd::text_of(field);
}

struct Run {
    clcmd::Command *cmd = nullptr;
    endpoint::Definition def;
    std::vector<InterfaceInfo> ifaces;     // ifacesToProcess
    std::vector<InterfaceInfo> devices;    // devicesToProcess
    std::vector<InterfaceInfo> harvested;  // harvestedIfaces
    NetworkInfo net{};                     // the network of the run
    std::string network;                   // -w, empty for "ALL" or none
    std::string function, numeric_ip, ipdevice, haddr, iplabel, site, netmask, nodename, include;
    bool node_given = false, function_given = false, attr_given = false, type_given = false,
         net_given = false, include_given = false;
    int service_type = 0;  // 1 service, 2 staticservice
    bool D = false, a = false, b = false, l = false, e = false;
    int expand_args = 0;
    bool get_node_names = false;
    int count_d = 0;
    bool diskhb = false;
    InterfaceInfo device{};
    int rcode = 0;

    const char *prog() const { return cmd->progname(); }
    int node_index(const std::string &name) const { return name_to_index(name.c_str(), def.cd); }
    bool is_node(const std::string &name) const { return node_index(name) < def.cd->cd_nnodes; }
    HA_Network *network_named(const std::string &name) const {
        for (HA_Network *n = def.cd->list_of_networks; n != nullptr; n = n->next)
            if (clcmd::text_of(n->name) == name) return n;
        return nullptr;
    }
    int invalid_node(const std::string &name) const {
        clcmd::udbsay(0, 1, 99, "ERROR: Invalid node name %s.\n", name.c_str());
        return clcmd::kFailed;
    }
    bool configured(const char *label) const {
        IFSnode *r = getifs_ignore_error(-1, const_cast<char *>(label), def.cd);
        std::free(r);
        return r != nullptr;
    }
};

// ---- Harvested interfaces (the discovery's harvest file) ------------------

// Reads the harvest file into run.harvested: 0, or 255 after the message
// when the file is missing.
int read_harvest_file(Run &run) {
    run.harvested.clear();
    FILE *f = endpoint::open_harvest_file();
    if (f == nullptr) return clcmd::kFailed;
    std::fclose(f);
    for (InterfaceInfo *r = getInterfaceInfo(run.def.cd, 1); r != nullptr; r = getInterfaceInfo(run.def.cd, 0)) {
        run.harvested.push_back(*r);
        std::free(r);
    }
    return 0;
}

// Completes the records that hold only a label from the harvest file.
void populate_interface_information(Run &run) {
    for (InterfaceInfo &rec : run.ifaces)
        for (const InterfaceInfo &h : run.harvested)
            if (str(h.hostname) == str(rec.hostname)) {
                rec = h;
                rec.hardware_address[0] = '\0';
                break;
            }
}

// True when a record for the label is already to be added.
bool taken(const Run &run, const char *label) {
    for (const InterfaceInfo &rec : run.ifaces)
        if (std::strcmp(rec.hostname, label) == 0) return true;
    return false;
}

// Appends the records that the -b values select.  A label is added once,
// however many harvested records carry it.
void make_ifs_to_process_list(Run &run) {
    // isConfigured: the names of every interface, label and device of the
    // loaded definition.
    std::unordered_set<std::string> configured;
    const clpif::pifTable pifs = clpif::collectPIFs(run.def.cd);
    for (const clpif::nodeTypeAndPIF &p : pifs.base) configured.insert(str(p.pif->ifs_name));
    auto is_configured = [&configured](const char *label) { return configured.count(label) != 0; };
    bool by_network = false, by_subnet = false;
    for (const clcmd::Option &o : run.cmd->options()) {
        if (o.letter != 'b' || o.arg == nullptr) continue;
        std::string v = o.arg;
        if (v.rfind('(', 0) == 0) continue;
        if (v == "Subnet") {
            by_subnet = true;
            continue;
        }
        if (v == "Discovered-Network") {
            by_network = true;
            continue;
        }
        bool selected = false;
        for (const InterfaceInfo &h : run.harvested) {
            bool take = by_network   ? str(h.discoveredNet) == v && !is_configured(h.hostname)
                        : by_subnet  ? str(h.subnetAddress) == v && !is_configured(h.hostname)
                                     : str(h.hostname) == v;
            if (!take) continue;
            selected = true;
            if (!taken(run, h.hostname)) run.ifaces.push_back(h);
        }
        if (selected) continue;
        const char *what = by_network ? "Discovered Network" : by_subnet ? "Subnet" : run.get_node_names ? "Adapter" : nullptr;
        if (what != nullptr) {
            clcmd::usay(stderr, 1, 296, "%s [%s] not found in storage file--ignored\n", what, v.c_str());
            run.rcode = -1;
            continue;
        }
        if (taken(run, v.c_str())) continue;
        InterfaceInfo rec{};
        set(rec.hostname, v);
        set(rec.IPaddress, run.numeric_ip);
        set(rec.hardware_address, run.haddr);
        set(rec.nodeName, run.nodename);
        set(rec.logical_interface, run.ipdevice);
        rec.nodeId = 0;
        run.ifaces.push_back(rec);
    }
}

Ifaces harvested_table(Run &run) {
    return Ifaces{run.harvested.data(), static_cast<int>(run.harvested.size()),
                  static_cast<int>(run.harvested.size()), 2};
}

// -k label[,network]: the network a discovered label would join.
int query_network(Run &run, const std::string &value) {
    size_t comma = value.find(',');
    InterfaceInfo rec{};
    set(rec.hostname, value.substr(0, comma));
    run.ifaces.push_back(rec);
    std::string network = comma == std::string::npos ? "" : value.substr(comma + 1);
    if (network == "ALL") network.clear();
    if (int rc = read_harvest_file(run); rc != 0) return rc;
    populate_interface_information(run);
    Ifaces table = harvested_table(run);
    NetworkInfo net{};
    get_if_netname(&run.ifaces.front(), 0, nullptr, run.def.cd, &table, &net,
                   network.empty() ? nullptr : network.data());
    if (net.netName[0] != '\0') clcmd::printf_shown("%s\n", net.netName);
    return clcmd::kOk;
}

// ---- Device pairs ------------------------------------------------------------

// The first free label "<node>_<device>_<nn>" (nn 01 to 319, cut to 31
// characters); empty when every one is taken.
std::string device_label(const Run &run, const std::string &node, const std::string &device) {
    for (int n = 1; n <= kMaxDeviceLabels; ++n) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s_%s_%.2d", node.c_str(), device.c_str(), n);
        std::string label = std::string(buf).substr(0, kDeviceLabelWidth);
        if (!run.configured(label.c_str())) return label;
    }
    return "";
}

// One -D value: a status that ends the command, or -1.
int device_value(Run &run, const std::string &v) {
    InterfaceInfo &d = run.device;
    switch (run.count_d) {
        case 0:
            d = InterfaceInfo{};
            if (!run.is_node(v)) return run.invalid_node(v);
            set(d.nodeName, v);
            d.nodeId = run.node_index(v);
            set(d.interfaceFunction, "service");
            run.count_d = 1;
            return -1;
        case 1: {
            if (!fits(v, kNameWidth, "device name")) return clcmd::kInvalid;
            set(d.device, v);
            set(d.logical_interface, v);
            const char *type = "diskhb";
            run.diskhb = true;
            if (v.rfind("tty", 0) == 0) {
                type = "rs232";
                run.diskhb = false;
            } else if (v.rfind("tmssa", 0) == 0) {
                type = "tmssa";
                run.diskhb = false;
            } else if (v.rfind("tmscsi", 0) == 0) {
                type = "tmscsi";
                run.diskhb = false;
            }
            set(d.nim_type, type);
            run.count_d = 2;
            return -1;
        }
        case 2: {
            if (!fits(v, kAddressWidth, "device file")) return clcmd::kInvalid;
            set(d.IPaddress, v);
            std::string label = device_label(run, str(d.nodeName), str(d.device));
            if (label.empty()) {
                std::fprintf(stderr,
                             "ERROR: Every device label %s_%s_01 to %s_%s_%d is taken; no label is left for "
                             "device %s of node %s.\n",
                             d.nodeName, d.device, d.nodeName, d.device, kMaxDeviceLabels, d.device, d.nodeName);
                return clcmd::kFailed;
            }
            set(d.hostname, label);
            run.devices.push_back(d);
            run.count_d = run.diskhb ? 3 : 0;
            run.diskhb = false;
            return -1;
        }
        default:
            run.count_d = 0;
            return -1;
    }
}

// ---- Options ------------------------------------------------------------------

// The letters that take a value (the option string).
bool takes_value(int letter) { return letter != 'h' && std::strchr("BTDNGgeclniIdamwzFtsbpk", letter) != nullptr; }

// -g type: the network name that would be generated.
int generated_name(Run &run, const std::string &type) {
    endpoint::Definition fresh;
    if (int rc = endpoint::load(run.prog(), fresh); rc != 0) return rc;
    char *name = generateNetName(const_cast<char *>(type.c_str()), fresh.cd, -1, const_cast<char *>(""), 1);
    if (name == nullptr) return clcmd::kInvalid;
    std::printf("%s\n", name);
    std::free(name);
    return clcmd::kOk;
}

// The options in command-line order: a status that ends the command, or -1.
int read_options(Run &run) {
    clcmd::Command &cmd = *run.cmd;
    for (const clcmd::Option &o : cmd.options()) {
        if (o.letter == '?') {
            // A value left out is no option at all; an unknown letter is.
            if (takes_value(o.typed)) continue;
            return cmd.usage();
        }
        const std::string v = o.arg != nullptr ? o.arg : "";
        switch (o.letter) {
            case 'n':
                if (v.empty()) break;
                if (v.rfind("-m", 0) == 0) {
                    // -n without a value swallowed the -m that followed it.
                    run.netmask = v.substr(2);
                    break;
                }
                if (run.node_given) return cmd.usage();
                run.node_given = true;
                if (cl_name_invalid(v.c_str()) != 0) return clcmd::kFailed;
                if (!run.is_node(v)) return run.invalid_node(v);
                run.nodename = v;
                break;
            case 'a':
                if (run.def.cd->cd_nnodes == 0) return run.invalid_node(run.nodename);
                run.a = true;
                break;
            case 'T':
                if (v == "service")
                    run.service_type = 1;
                else if (v == "staticservice")
                    run.service_type = 2;
                else {
                    clcmd::uputs(stderr, 1, 37, "\nUnknown type for service label!\n");
                    return cmd.usage();
                }
                break;
            case 'B':
                if (!fits(v, kNameWidth, "IP label")) return clcmd::kInvalid;
                run.iplabel = v;
                break;
            case 'D':
                run.D = true;
                if (int rc = device_value(run, v); rc >= 0) return rc;
                break;
            case 'e': {
                if (!fits(v, kNameWidth, "IP label")) return clcmd::kInvalid;
                run.e = true;
                run.iplabel = v;
                InterfaceInfo rec{};
                set(rec.hostname, v);
                run.ifaces.push_back(rec);
                break;
            }
            case 'l': {
                run.l = true;
                std::istringstream words(v);
                for (std::string w; words >> w;) {
                    if (!fits(w, kNameWidth, "IP label")) return clcmd::kInvalid;
                    if (taken(run, w.c_str())) continue;  // a label named twice is added once
                    InterfaceInfo rec{};
                    set(rec.hostname, w);
                    run.ifaces.push_back(rec);
                }
                break;
            }
            case 'b':
                run.b = true;
                if (v == "Discovered-Network" || v == "Subnet") ++run.expand_args;
                break;
            case 'F':
                if (run.function_given) return cmd.usage();
                if (!fits(v, kNameWidth, "function")) return clcmd::kInvalid;
                run.function_given = true;
                run.function = v;
                break;
            case 't':
                if (run.attr_given) return cmd.usage();
                if (!fits(v, kNameWidth, "network attribute")) return clcmd::kInvalid;
                run.attr_given = true;
                set(run.net.netAttr, v);
                break;
            case 'p':
                if (run.type_given) return cmd.usage();
                if (!fits(v, kNameWidth, "network type")) return clcmd::kInvalid;
                run.type_given = true;
                set(run.net.linkType, v);
                break;
            case 'w':
                if (run.net_given) return cmd.usage();
                if (!fits(v, kNameWidth, "network name")) return clcmd::kInvalid;
                run.net_given = true;
                set(run.net.netName, v);
                if (v != "ALL") run.network = v;
                break;
            case 'm':
                if (!fits(v, kAddressWidth, "netmask")) return clcmd::kInvalid;
                run.netmask = v;
                break;
            case 's':
                if (run.include_given) return cmd.usage();
                run.include_given = true;
                run.include = v;
                break;
            case 'i':
                if (!fits(v, kAddressWidth, "address")) return clcmd::kInvalid;
                run.numeric_ip = v;
                break;
            case 'd':
                if (!fits(v, kHwAddrWidth, "hardware address")) return clcmd::kInvalid;
                run.haddr = v;
                break;
            case 'I':
                if (!fits(v, kNameWidth, "interface name")) return clcmd::kInvalid;
                run.ipdevice = v;
                break;
            case 'z':
                if (!fits(v, kNameWidth, "site name")) return clcmd::kInvalid;
                run.site = v;
                break;
            case 'g':
                return generated_name(run, v);
            case 'k':
                return query_network(run, v);
            case 'c':
            case 'N':
            case 'G':
                break;  // accepted; nothing uses them
            default:
                return cmd.usage();
        }
    }
    if (!cmd.operands().empty()) return cmd.usage();
    return -1;
}

// ---- Adding and committing --------------------------------------------------

enum class Mode { service, device, standby, harvested, records };

// Adds one interface to the definition; a refusal sets rcode.  A status
// when the command ends at once (an unresolvable service label, memory).
int add_one(Run &run, const InterfaceInfo &rec, const NetworkInfo &net, Mode mode) {
    const std::string stanza = makeStanza(rec, net);
    bool memory = false;
    IFSnode *ifs = endpoint::parse_record(stanza, run.def, &memory);
    if (memory) return clcmd::kInvalid;
    if (ifs == nullptr) {
        std::fprintf(stderr, "ERROR: modifs failure [%s]\n", stanza.c_str());
        run.rcode = -1;
        return -1;
    }
    if (mode == Mode::service && !(ifs->ifs_attr & IFS_ATTR_SERIAL) && ifs->ifs_addr[0] == '\0') {
        struct hostent *h = cl_gethostbyname(ifs->ifs_name);
        char dotted[INET_ADDRSTRLEN] = "";
        if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list[0] == nullptr ||
            inet_ntop(AF_INET, h->h_addr_list[0], dotted, sizeof dotted) == nullptr) {
            clcmd::usay(stderr, 1, 42, "ERROR: Unable to determine address for '%s'\n", ifs->ifs_name);
            std::free(ifs);
            return clcmd::kInvalid;
        }
        clcmd::put(ifs->ifs_addr, dotted);
    }
    // A serial device belongs to one network of its node: the -n node's in
    // the record mode, each device's own node in the pair mode (a pair
    // given twice would otherwise make a second network of the same pair).
    const char *serial_node = mode == Mode::records && run.node_given ? run.nodename.c_str()
                              : mode == Mode::device                  ? rec.nodeName
                                                                      : nullptr;
    if (serial_node != nullptr && isDuplicateSerialInterface(serial_node, ifs, run.def.cd)) {
        clcmd::usay(stderr, 1, 23, "ERROR: Serial Communication Device [%s] already exists on node [%s].\n\"Serial "
                                 "Device/Node Name\" pair should be unique in a ORVEX cluster.\n",
                     ifs->ifs_addr, serial_node);
        std::free(ifs);
        run.rcode = -1;
        return -1;
    }
    // A plain or shared service label is linked as copies and stays ours;
    // every other record linked belongs to the definition.
    const bool copied = (ifs->ifs_attr & IFS_ATTR_SERVICE) && !(ifs->ifs_attr & (IFS_ATTR_SERIAL | IFS_ATTR_NODEBOUND));
    if (addifs(rec.nodeId, ifs, run.def.cd) != 0) {
        if (mode == Mode::service || mode == Mode::device)
            std::fprintf(stderr, "ERROR: addifs failure [%s]\n", rec.hostname);
        run.rcode = -1;
        return -1;
    }
    if (copied) std::free(ifs);
    return -1;
}

// Writes the definition when every interface was accepted.  0 when
// written; else the status.
int write(Run &run, Mode mode) {
    if (run.rcode != 0) return clcmd::kFailed;
    int written = write_config_file(run.def.cd, run.def.nets);
    if (mode == Mode::records) check_serial_device();
    if (written < 0) {
        std::fputs("ERROR: write_config_file failure\n", stderr);
        return clcmd::kFailed;
    }
    return 0;
}

int service_mode(Run &run) {
    if (run.service_type == 2) {
        clcmd::uputs(stderr, 1, 38,
                     "Functionality is deprecated, use:\n\tendpoint_edit -Tstaticservice -n <node> -a "
                     "oldname : newname : nim_type : network : attrs : haddr\n");
        return clcmd::kFailed;
    }
    InterfaceInfo rec{};
    set(rec.hostname, run.iplabel);
    set(rec.logical_interface, run.ipdevice);
    set(rec.hardware_address, run.haddr);
    rec.nodeId = -1;
    if (run.node_given) {
        set(rec.nodeName, run.nodename);
        rec.nodeId = run.node_index(run.nodename);
    }
    set(rec.site_name, run.site);
    set(rec.interfaceFunction, "service");
    set(run.net.netAttr, "public");
    HA_Network *n = run.network_named(str(run.net.netName));
    if (n == nullptr) {
        clcmd::usay(stderr, 1, 39, "\nNetwork %s cannot be found in the configuration.\n",
                     run.net.netName);
        return clcmd::kInvalid;
    }
    set(run.net.linkType, str(n->nimname));
    set(run.net.netMask, str(n->netmask));
    if (int rc = add_one(run, rec, run.net, Mode::service); rc >= 0) return rc;
    if (int rc = write(run, Mode::service); rc != 0) return rc;
    if (!run.site.empty() && run.site != "ignore") {
        clcmd::usay(stderr, 1, 57, "IP Label %s has been associated with site %s.\n",
                     run.iplabel.c_str(), run.site.c_str());
        std::fputs("\n", stderr);
    }
    return endpoint::refresh(run.prog());
}

int device_mode(Run &run) {
    if (run.devices.size() != 2) {
        clcmd::uputs(stderr, 1, 40, "Please specify exactly two serial devices.");
        return clcmd::kFailed;
    }
    const InterfaceInfo &d1 = run.devices[0], &d2 = run.devices[1];
    if (str(d1.nim_type) != str(d2.nim_type)) {
        clcmd::usay(stderr, 1, 41, "The device %s is has a nim type of %s, which does not match\nthe nim type %s of "
                                 "device %s.\nPlease specify two serial devices with matching nim types.",
                     d1.device, d1.nim_type, d2.nim_type, d2.device);
        return clcmd::kFailed;
    }
    NetworkInfo net{};
    set(net.netAttr, "serial");
    set(net.linkType, str(d1.nim_type));
    char *name = generateNetName(net.linkType, run.def.cd, -1, const_cast<char *>(""), 1);
    if (name == nullptr) return clcmd::kInvalid;
    set(net.netName, name);
    std::free(name);
    for (InterfaceInfo &d : run.devices) {
        d.hardware_address[0] = '\0';
        d.netMask[0] = '\0';
        d.nodeBound = 0;
        if (int rc = add_one(run, d, net, Mode::device); rc >= 0) return rc;
    }
    if (int rc = write(run, Mode::device); rc != 0) return rc;
    return endpoint::refresh(run.prog());
}

// The -a records, taken apart in command-line order.  A status that ends
// the command, or -1.
int take_records(Run &run, std::vector<Entry> &entries) {
    for (const clcmd::Option &o : run.cmd->options()) {
        if (o.letter != 'a' || o.arg == nullptr) continue;
        std::vector<std::string> f;
        std::string v = o.arg;
        for (size_t at = 0, n = 0; n < 6; ++n) {
            size_t colon = v.find(':', at);
            if (n == 5 || colon == std::string::npos) {
                // The address field; the hardware address is all the rest.
                if (colon == std::string::npos) {
                    f.push_back(v.substr(at));
                } else {
                    f.push_back(v.substr(at, colon - at));
                    f.push_back(v.substr(colon + 1));
                }
                break;
            }
            f.push_back(v.substr(at, colon - at));
            at = colon + 1;
        }
        f.resize(7);
        const struct {
            const std::string &value;
            size_t width;
            const char *what;
        } widths[] = {{f[0], kNameWidth, "IP label"},     {f[1], kNameWidth, "network type"},
                      {f[2], kNameWidth, "network name"}, {f[3], kNameWidth, "network attribute"},
                      {f[4], kNameWidth, "function"},     {f[5], kAddressWidth, "address"},
                      {f[6], kHwAddrWidth, "hardware address"}};
        bool too_long = false;
        for (const auto &w : widths) too_long = too_long || !fits(w.value, w.width, w.what);
        if (too_long) {
            run.rcode = -1;
            continue;
        }
        Entry e;
        InterfaceInfo &rec = e.info;
        set(rec.hostname, f[0]);
        set(rec.nim_type, f[1]);
        set(e.net.netName, f[2]);
        set(e.net.netAttr, f[3]);
        std::string function = f[4];
        set(rec.IPaddress, f[5]);
        set(rec.hardware_address, f[6]);
        set(e.net.linkType, f[1]);
        std::string ifname = run.ipdevice;

        if (function != "persistent" && f[3] != "serial") {
            if (ifname.empty()) {
                struct hostent *h = cl_gethostbyname(f[0].c_str());
                struct ifreq ifr {};
                bool found = false;
                if (h != nullptr && h->h_addrtype == AF_INET && h->h_addr_list[0] != nullptr) {
                    uint32_t addr = 0;
                    std::memcpy(&addr, h->h_addr_list[0], sizeof addr);
                    found = get_local_interface(addr, &ifr) == 1;
                }
                if (!found) {
                    std::fprintf(stderr, "Please specify the interface name (e.g. eth0) for address %s\n",
                                 f[0].c_str());
                    return clcmd::kInvalid;
                }
                ifname = std::string(ifr.ifr_name, strnlen(ifr.ifr_name, IFNAMSIZ));
            }
            function = "boot";
        }
        if (function != "boot" && function != "standby" && function != "service" && function != "persistent") {
            if (HA_Network *n = run.network_named(f[2])) {
                function = clcmd::text_of(n->alias) == "1" ? "boot" : "standby";
            } else if (run.l) {
                function = "boot";
            } else {
                clcmd::udbsay(0, 1, 240, "ERROR: %s is not a configured network.\n", f[2].c_str());
                return clcmd::kFailed;
            }
        }
        set(rec.interfaceFunction, function);
        if (run.node_given) set(rec.nodeName, run.nodename);
        if (!run.netmask.empty()) {
            set(rec.netMask, run.netmask);
        } else if (HA_Network *n = run.network_named(f[2])) {
            set(rec.netMask, str(n->netmask).substr(0, kAddressWidth));
        } else {
            clcmd::uputs(stderr, 1, 9999,
                         "ERROR: Attempting to add a network interface to an undefined network.\nPlease "
                         "define the network before adding the network interfaces.\n");
            return clcmd::kFailed;
        }
        set(e.net.netMask, str(rec.netMask));
        set(rec.logical_interface, ifname);
        entries.push_back(e);
    }
    return -1;
}

int general_mode(Run &run) {
    run.get_node_names =
        run.l || (!run.node_given && (run.function == "boot" || run.function == "standby" || run.include == "include"));
    if (run.expand_args != 0 || run.get_node_names || run.e)
        if (int rc = read_harvest_file(run); rc != 0) return rc;

    std::vector<Entry> entries;
    if (int rc = take_records(run, entries); rc >= 0) return rc;

    // The labels of -e, -l and -b go on the run's network.
    if (!run.e) {
        if (run.l)
            populate_interface_information(run);
        else
            make_ifs_to_process_list(run);
    }
    if (run.e)
        for (InterfaceInfo &rec : run.ifaces) set(rec.nodeName, run.nodename);
    for (InterfaceInfo &rec : run.ifaces) entries.push_back({rec, run.net});
    for (Entry &e : entries) {
        if (e.info.nodeName[0] == '\0') {
            e.info.nodeId = -1;
            continue;
        }
        e.info.nodeId = run.node_index(str(e.info.nodeName));
        if (e.info.nodeId >= run.def.cd->cd_nnodes) return run.invalid_node(str(e.info.nodeName));
    }

    if (run.e) {
        for (Entry &e : entries) {
            set(e.net.netAttr, "public");
            set(e.info.interfaceFunction, "standby");
            if (int rc = add_one(run, e.info, e.net, Mode::standby); rc >= 0) return rc;
        }
        if (int rc = write(run, Mode::standby); rc != 0) return rc;
        return endpoint::refresh(run.prog());
    }
    if (run.l) {
        std::stable_sort(entries.begin(), entries.end(), [](const Entry &x, const Entry &y) {
            return std::strcmp(x.info.discoveredNet, y.info.discoveredNet) < 0;
        });
        Ifaces table = harvested_table(run);
        for (Entry &e : entries) {
            // Each record's network is chosen afresh: nothing of the
            // previous record's may stay behind.
            NetworkInfo net{};
            int chosen = cl_get_if_netname(&e.info, run.def.cd, &table, &net,
                                           run.network.empty() ? nullptr : run.network.c_str());
            if (chosen != 0) {  // a network's netmask is unreadable (said)
                run.rcode = -1;
                continue;
            }
            if (net.netName[0] == '\0') {
                std::fprintf(stderr, "ERROR: No network of the cluster fits interface %s%s%s.\n", e.info.hostname,
                             run.network.empty() ? "" : " on network ", run.network.c_str());
                run.rcode = -1;
                continue;
            }
            if (net.netAttr[0] == '\0')
                if (HA_Network *n = run.network_named(str(net.netName))) set(net.netAttr, str(n->attr));
            set(e.info.interfaceFunction, "boot");
            if (int rc = add_one(run, e.info, net, Mode::harvested); rc >= 0) return rc;
        }
        if (int rc = write(run, Mode::harvested); rc != 0) return rc;
        return endpoint::refresh(run.prog());
    }

    // -a and -b: each -a record with its own network, attribute and
    // function; the -b records with those of -w, -t, -p and -F.
    const size_t from_a = entries.size() - run.ifaces.size();
    bool zln = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry &e = entries[i];
        if (i >= from_a) set(e.info.interfaceFunction, run.function);
        zln = zln || str(e.net.linkType) == "zln";
        if (int rc = add_one(run, e.info, e.net, Mode::records); rc >= 0) return rc;
    }
    if (run.rcode != 0) return clcmd::kFailed;
    if (zln) std::printf("WARNING!!:If switch network does not include base subnet,kfx0 or kfy0 will be assumed.\n");
    if (int rc = write(run, Mode::records); rc != 0) return rc;
    return endpoint::refresh(run.prog());
}

int run_command(clcmd::Command &cmd) {
    // The repository: VYRDIR, else the default configuration directory.
    const char *env = std::getenv(CL_ENV_VYRDIR);
    std::string dir = env != nullptr && *env != '\0' ? env : CL_DEFAULT_VYRDIR;
    if (!clcmd::select_repository(dir)) {
        clcmd::usay(stderr, 1, 2, "Cannot set VYR path to %s\n", dir.c_str());
        return clcmd::kFailed;
    }
    cl_complete_pending_write(dir.c_str());
    dbprint_init(DBPRINT_STREAM, 0, 0, 0, nullptr);

    int count = 0;
    void *nims = get_objects(&ORVEXnim_CLASS, nullptr, &count);
    if (nims == nullptr) return clcmd::kFailed;
    std::free(nims);
    void *adapters = get_objects(&ORVEXadapter_CLASS, nullptr, &count);
    if (adapters == nullptr) return clcmd::kFailed;
    std::free(adapters);

    Run run;
    run.cmd = &cmd;
    if (int rc = endpoint::load(cmd.progname(), run.def); rc != 0) return rc;
    for (HA_Network *n = run.def.cd->list_of_networks; n != nullptr; n = n->next) n->discnet = -1;
    if (run.def.cd->cd_name[0] == '\0') {
        clcmd::udbsay(0, 1, 4, "%s: No cluster defined\n", cmd.progname());
        return clcmd::kFailed;
    }
    dbprint_set_levels(1, 0, 0);

    if (int rc = read_options(run); rc >= 0) return rc;
    if (!(run.service_type != 0 || run.D || run.a || run.l || run.e) &&
        !(run.b && run.function_given && run.attr_given && run.type_given))
        return cmd.usage();
    if (run.b && run.net.netName[0] == '\0') {
        char *name = generateNetName(run.net.linkType, run.def.cd, -1, const_cast<char *>(""), 1);
        if (name == nullptr) return clcmd::kInvalid;
        set(run.net.netName, name);
        run.network = name;
        std::free(name);
        clcmd::udbsay(0, 1, 49, "No Network Name provided.  Using: %s\n", run.net.netName);
    }
    if (run.service_type != 0) return service_mode(run);
    if (run.D) return device_mode(run);
    return general_mode(run);
}

const clcmd::Program kProgram = {
    .names = {{"endpoint_create", run_command}},
    .options = "B:T:D:N:G:g:e:c:l:n:i:I:d:a:m:w:z:F:t:s:b:p:hk:",
    .repository = clcmd::kRepoSelected,
    .print_usage = print_usage,
    .init_error = {CL_UTILITIES_CAT, 1, 36, "endpoint_create: vyr_initialize() failed\n"},
};

}  // namespace

int main(int argc, char **argv) {
    // The words after an option belong to it: "-a lbl : ether" is -albl:ether.
    process_args(&argc, argv);
    return clcmd::main_of(kProgram, argc, argv);
}
