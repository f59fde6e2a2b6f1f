// The non-IP side of the topology: the per-node tables (row 8), serial
// devices (15), point-to-point serial networks (16), disk-heartbeat
// networks (17), volume groups for fast disk takeover (18) and serial-
// storage node numbers (22).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_get_nodes.h"
#include "cl_vyrget.h"
#include "cluster_paths.h"
#include "hwdev.h"
#include "mondra_ca.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_msg.h"
#include "mondra_services.h"
#include "mondra_topology.h"
#include "orvex_classes.h"
#include "vyr_crit.h"

namespace {

void log_pass() { ver_logmsg(634, "\tPASS\n\n"); }
void log_fail() { ver_logmsg(635, "\tFAIL\n\n"); }

bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

constexpr int kLine = 1024;           // collector 22 lines are read up to 1023 characters
constexpr long long kFdtLevel = 502000010;  // the first LVM level with fast disk takeover

// The lines of a node's result of a collector, in order.
std::vector<std::string> lines_of(global_data *gd, int node, int collector, int width = kLine) {
    // The offset returned by mondra_dgets is passed back in to fetch the next line, and a result
    // of zero or less ends the loop. The buffer has exactly the width given to the call, so the
    // two must change together.
    std::vector<std::string> out;
    std::vector<char> buf(static_cast<size_t>(width));
    for (int off = 0; (off = mondra_dgets(gd, buf.data(), off, width, node, collector)) > 0;) out.push_back(buf.data());
    return out;
}

bool has_data(global_data *gd, int node, int collector) {
    // Collectors are numbered from 1 but stored from 0: the result of collector 22 is in
    // retdata[21]. The number must therefore be at least 1.
    return gd->nodedata[node]->retdata[collector - 1]->size != 0;
}

// Limits a collected text to the longest length its field may have; shorter and empty texts come
// back unchanged.
std::string cut(const std::string &s, size_t width) { return s.substr(0, width); }

// The collected mode of each disk-heartbeat endpoint found by row 17, for
// ver_chk_diskhb_vg_conc_capable.
struct EndpointMode {
    // The mode stays text as collected: "32" is the value accepted as concurrent, and an empty one
    // means that the record carried no mode line.
    std::string node, disk, mode;
};
// ver_topology_chk_diskhb clears this list for each network it gets to judge and adds that
// network's two endpoints, so it never describes more than one network.
std::vector<EndpointMode> g_endpoint_modes;

}  // namespace

extern "C" {

// Returns 1 when the name is among the first count rows. A null name or a negative count gives 0,
// and no more than MONDRA_MAX_NODES rows are read even if count is larger.
int isNodeInList(char *searchNode, char nodes[][33], int count) {
    if (searchNode == nullptr || count < 0) return 0;
    for (int i = 0; i < count && i < MONDRA_MAX_NODES; ++i)
        if (same(nodes[i], searchNode)) return 1;
    return 0;
}

// Builds the table of a node's configured serial devices from its hardware units. The result is
// allocated with calloc and belongs to the caller; it is null with a count of 0 when there is no
// device, no node name or no memory.
ver_ttyinfo *ver_get_tty(char *nodename, int *tty_count, CDnode *, int) {
    *tty_count = 0;
    if (nodename == nullptr) return nullptr;
    MondraObjects<HwUnit> units = mondra_cached_objects<HwUnit>(nodename, CL_HWUNIT_CLASS, "");
    std::vector<ver_ttyinfo> found;
    for (int i = 0; i < units.count; ++i) {
        const HwUnit &u = units.list[i];
        // Only units with status 1 are taken.
        if (u.status != 1) continue;
        // Matches on prefixes, so "tty0", "tmssa1" and "tmscsi2" all qualify whatever number
        // follows.
        if (std::strncmp(u.name, "tty", 3) != 0 && std::strncmp(u.name, "tmssa", 5) != 0 &&
            std::strncmp(u.name, "tmscsi", 6) != 0)
            continue;
        std::string path = std::string(CL_TTY_DEV_PREFIX) + u.name;
        if (path.size() >= VER_TTY_NAME_WIDTH) continue;  // no configured device can name it
        ver_ttyinfo t{};
        std::snprintf(t.ttyname, sizeof t.ttyname, "%s", path.c_str());
        found.push_back(t);
    }
    if (found.empty()) return nullptr;
    // The vector is gone when the function returns, so the entries are copied into memory that
    // outlives it. The count is set only after this allocation succeeded; a null table thus never
    // comes with a positive count.
    auto *table = static_cast<ver_ttyinfo *>(std::calloc(found.size(), sizeof(ver_ttyinfo)));
    if (table == nullptr) return nullptr;
    std::copy(found.begin(), found.end(), table);
    *tty_count = static_cast<int>(found.size());
    return table;
}

// Does not read the disk: the constant -1 makes ver_topology_chk_diskhb treat an endpoint whose
// collected id is "-1" or "-2" as unusable.
int ver_get_diskhb_pvid(char *, char *, char *, char *) { return -1; }

// Returns 0 when the mode recorded for this node and disk is "32", otherwise -1, also when nothing
// is recorded. It answers from g_endpoint_modes, so that list must be filled for the network in
// question before the call.
int ver_chk_diskhb_vg_conc_capable(char *node, char *, char *disk, char *) {
    for (const EndpointMode &e : g_endpoint_modes)
        if (node != nullptr && disk != nullptr && e.node == node && e.disk == disk) return e.mode == "32" ? 0 : -1;
    return -1;
}

void ver_topology_obtain_tty_ifs_data(global_data *) {
    CDnode *cd = CDlist_global;
    if (cd == nullptr || cd->cd_nnodes <= 0) return;
    // Must come before the loop: the per-node tables written there are indexed by node and need
    // room for every node.
    if (ver_topology_reserve_tables(cd->cd_nnodes) != 0) {
        ver_error(7, "FATAL ERROR: Ran out of memory!\n\n");
        return;
    }
    ver_logmsg(783, "\nObtaining adapter and tty information\n");
    for (int i = 0; i < cd->cd_nnodes; ++i) {
        ver_logmsg(999999, "\t");
        ver_logmsg(660, "Node: %s\n", cd->cd_md[i].md_name);
        // Entry i of the interface and tty tables and of their counts belongs to node i of the
        // cluster description.
        global_ver_ifs[i] = ver_getifaddr(cd->cd_md[i].md_name, &global_ifs_count[i], cd);
        global_ver_tty[i] = ver_get_tty(cd->cd_md[i].md_name, &global_tty_count[i], cd, i);
    }
}

void ver_topology_chk_serial_networks(global_data *) {
    ver_logmsg(812, "\nVerifying that all serial network communication interfaces exist.\n");
    CDnode *cd = CDlist_global;
    if (cd == nullptr) return;
    for (int i = 0; i < cd->cd_nnodes; ++i) {
        const MDnode &md = cd->cd_md[i];
        ver_logmsg(660, "Node: %s\n", md.md_name);
        int ttys = 0;
        const ver_ttyinfo *tty = ver_topology_node_ttys(i, &ttys);
        for (int k = 0; k < md.md_nnets; ++k) {
            const IFSnode *s = md.md_svc_ifs[k];
            // Skips networks on which the node has no service interface, and those that are not
            // serial.
            if (s == nullptr || !(s->ifs_attr & IFS_ATTR_SERIAL)) continue;
            ver_logmsg(999999, "\t%s", s->ifs_addr);
            bool found = false;
            // Whole device paths are compared: ver_get_tty stores the device prefix together with
            // the unit name, so the configured address has to be a full path too.
            for (int t = 0; t < ttys && !found; ++t) found = same(tty[t].ttyname, s->ifs_addr);
            if (found) {
                log_pass();
            } else if (same(s->ifs_type, "rs232")) {
                log_fail();
                ver_error(140, "ORVEX TTY device %1$s does not exist on node: %2$s.\n\n", s->ifs_addr, md.md_name);
            } else if (same(s->ifs_type, "tmssa")) {
                log_fail();
                ver_error(141, "ORVEX TMSSA device: %1$s does not exist on node: %2$s.\n\n", s->ifs_addr, md.md_name);
            } else if (same(s->ifs_type, "tmscsi")) {
                log_fail();
                ver_error(142, "ORVEX TMSCSI device: %1$s does not exist on node: %2$s.\n\n", s->ifs_addr, md.md_name);
            }
        }
    }
}

// Counts the nodes with an interface on each serial network. One node gives a warning, two pass,
// and more than two are an error except for diskhbmulti.
void ver_topology_chk_tty_complete(global_data *) {
    ver_logmsg(785, "\nVerifying that serial networks all have exactly two nodes.\n");
    const CDnode *cd = CDlist_global;
    if (cd == nullptr || cd->cd_nnodes <= 0) return;
    // The networks of the first node drive the loop, and index k is used for every node. This
    // relies on all nodes listing the same networks in the same order.
    for (int k = 0; k < cd->cd_md[0].md_nnets; ++k) {
        int nodes = 0;
        const IFSnode *first = nullptr;
        bool serial = true;
        for (int n = 0; n < cd->cd_nnodes && serial; ++n) {
            const IFSnode *s = cd->cd_md[n].md_svc_ifs[k];
            // An empty entry means that the node has no interface on this network; it is just not
            // counted.
            if (s == nullptr) continue;
            if (!(s->ifs_attr & IFS_ATTR_SERIAL)) {
                // A single interface without the serial attribute takes the whole network out of
                // this check, and the loop condition then ends the scan of the nodes.
                serial = false;
                continue;
            }
            // Kept to supply the type and name for the messages. It is set whenever nodes is above
            // 0, so it is not null after the next test.
            if (first == nullptr) first = s;
            ++nodes;
        }
        if (!serial || nodes == 0) continue;
        ver_logmsg(999999, "\t%s:%s", first->ifs_type, first->ifs_netname);
        if (nodes == 1) {
            log_fail();
            ver_warning(433, "Network: %1$s has only one participating node.\n%2$s network communication requires two nodes.\n\n",
                        first->ifs_netname, first->ifs_type);
        } else if (nodes == 2) {
            log_pass();
        } else if (same(first->ifs_type, "diskhbmulti")) {
            ver_logmsg(999999, "\tNetwork %s has %d adapters (which is ok for diskhbmulti networks)", first->ifs_netname,
                       nodes);
        } else {
            log_fail();
            ver_error(143, "More than 2 serial networks of type %1$s on node: %2$s.\n\n", first->ifs_type,
                      first->ifs_netname);
        }
    }
}

// Looks at one endpoint of each multi-node disk heartbeat network and compares the mode collected
// for its node with 32. Incomplete collector data or a wrong mode ends the whole check, so the
// networks behind it are not examined.
void ver_topology_chk_diskhbmulti(global_data *gd) {
    ver_logmsg(999999, "Verifying multi-node disk heartbeat networks\n");
    MondraObjects<ORVEXadapter> adapters("ORVEXadapter", "type='diskhbmulti'");
    MondraObjects<ORVEXnetwork> networks("ORVEXnetwork", "nimname='diskhbmulti'");
    if (adapters.count == 0 && networks.count == 0) {
        ver_logmsg(828, "Either no diskhb networks or adapters defined\n");
        return;
    }
    if (adapters.count == 0) {
        ver_error(990,
                  "Disk Heartbeat Networks have been defined, but no Disk Heartbeat devices.\nYou must configure one "
                  "device for each node in order for a Disk Heartbeat network to function.\n");
        return;
    }
    if (gd->number_of_nodes < 2) {
        ver_error(985, "Disk Heartbeat networks with less than 2 nodes\n");
        log_fail();
        return;
    }
    for (int w = 0; w < networks.count; ++w) {
        const ORVEXnetwork &net = networks.list[w];
        const ORVEXadapter *ep = nullptr;
        // The first adapter configured on the network stands for it; its further adapters are not
        // looked at.
        for (int a = 0; a < adapters.count && ep == nullptr; ++a)
            if (same(adapters.list[a].network, net.name)) ep = &adapters.list[a];
        if (ep == nullptr) {
            log_fail();
            ver_error(9999, "Could not find any nodes with adapters on network %s\n", net.name);
            continue;
        }
        ver_logmsg(999999, "Node %s participates in network %s\n", ep->nodename, net.name);
        bool found = false;
        std::string mode;
        for (int i = 0; i < gd->number_of_nodes; ++i) {
            const char *run_node = gd->nodedata[i]->nodename;
            if (!has_data(gd, i, COLLECTOR_COMMAND_VER_GET_DISKHB_PVID_MODE)) {
                ver_logmsg(987, "Unable to read collected data from node %s\n", run_node);
                continue;
            }
            std::vector<std::string> l = lines_of(gd, i, COLLECTOR_COMMAND_VER_GET_DISKHB_PVID_MODE);
            // A record is four lines: node, device, disk id and mode. Each part is tested for
            // presence before it is read, so the message can name what is missing. With six lines
            // the second record starts at 4, has its node and device at 4 and 5, and fails at the
            // missing disk id.
            for (size_t at = 0; at < l.size(); at += 4) {
                std::string node = cut(l[at], 31);
                if (at + 1 >= l.size()) {
                    log_fail();
                    ver_error(9999, "Collector for disk heartbeat did not obtain the device name on node: %s.\n", run_node);
                    return;
                }
                std::string device = cut(l[at + 1], 31);
                if (at + 2 >= l.size()) {
                    log_fail();
                    ver_error(9999, "Collector for disk heartbeat did not obtain the device (%s) pvid on node: %s.\n",
                              device.c_str(), run_node);
                    return;
                }
                std::string pvid = cut(l[at + 2], 63);
                if (at + 3 >= l.size()) {
                    log_fail();
                    ver_error(9999,
                              "Collector for disk heartbeat did not obtain the device (%s, %s) mode on node: %s.\n",
                              device.c_str(), pvid.c_str(), run_node);
                    return;
                }
                // Records are matched by node name alone, so with several records for that node
                // the last one decides the mode.
                if (node == ep->nodename) found = true, mode = cut(l[at + 3], 7);
            }
        }
        if (found && mode != "32") {
            log_fail();
            ver_logmsg(9999, "Mode is [%s] on node %s (should be 32 for Concurrent)\n", mode.c_str(), ep->nodename);
            ver_logmsg(988, "Devices are not in Enhanced Concurrent Mode VG\n");
            return;
        }
        ver_logmsg(833, "Check of network %s Passed\n", net.name);
    }
}

// Runs the multi-node check first, then judges each two-point network by its two endpoints: both
// records must be present, both disks readable and in concurrent mode, and both disk ids equal.
void ver_topology_chk_diskhb(global_data *gd) {
    ver_topology_chk_diskhbmulti(gd);
    ver_logmsg(827, "Verifying Disk Heartbeat Networks\n");
    MondraObjects<ORVEXadapter> adapters("ORVEXadapter", "type='diskhb'");
    MondraObjects<ORVEXnetwork> networks("ORVEXnetwork", "nimname='diskhb'");
    if (adapters.count == 0 && networks.count == 0) {
        ver_logmsg(828, "Either no diskhb networks or adapters defined\n");
        return;
    }
    if (adapters.count == 0) {
        ver_error(9999,
                  "%d Disk Heartbeat Networks have been defined, but no Disk Heartbeat devices.\n                  You "
                  "must configure one device for each node in order for a Disk Heartbeat network to function.\n",
                  networks.count);
        return;
    }
    // With a single node there can be no second endpoint to compare.
    if (gd->number_of_nodes <= 1) return;
    // Helps to read the collector data: the mode line of a record may be absent, and a line that
    // is a node name of this run is then the start of the next record.
    auto is_run_node = [gd](const std::string &name) {
        for (int i = 0; i < gd->number_of_nodes; ++i)
            if (name == gd->nodedata[i]->nodename) return true;
        return false;
    };
    for (int w = 0; w < networks.count; ++w) {
        const ORVEXnetwork &net = networks.list[w];
        ver_logmsg(829, "Checking network %s\n", net.name);
        // The first two adapters on the network become the endpoints, in the order of the
        // configuration; further ones are ignored.
        const ORVEXadapter *ep[2] = {nullptr, nullptr};
        for (int a = 0; a < adapters.count; ++a) {
            if (!same(adapters.list[a].network, net.name)) continue;
            if (ep[0] == nullptr) {
                ep[0] = &adapters.list[a];
                ver_logmsg(830, "\tEndpoint1 - Node: %s, Net:  %s, device: %s\n", ep[0]->nodename, net.name,
                           ep[0]->identifier);
            } else if (ep[1] == nullptr) {
                ep[1] = &adapters.list[a];
                ver_logmsg(831, "\tEndpoint2 - Node: %s, Net:  %s, device: %s\n", ep[1]->nodename, net.name,
                           ep[1]->identifier);
            }
        }
        if (ep[0] == nullptr) continue;
        if (ep[1] == nullptr) {
            log_fail();
            continue;
        }
        // Counts the nodes of this run that carry an endpoint. Below two, for example when both
        // endpoints are on the same node, the network is left without a verdict.
        int bearing = 0;
        for (int i = 0; i < gd->number_of_nodes; ++i)
            if (same(gd->nodedata[i]->nodename, ep[0]->nodename) || same(gd->nodedata[i]->nodename, ep[1]->nodename))
                ++bearing;
        if (bearing < 2) continue;

        bool shortened = false, found[2] = {false, false};
        std::string pvid[2], mode[2];
        // Searches the nodes' data until both endpoints have a record, so data of later nodes is
        // not read once both are known.
        for (int i = 0; i < gd->number_of_nodes && !(found[0] && found[1]); ++i) {
            if (!has_data(gd, i, COLLECTOR_COMMAND_VER_GET_DISKHB_PVID_MODE)) {
                ver_logmsg(987, "Unable to read collected data from node %s\n", gd->nodedata[i]->nodename);
                continue;
            }
            std::vector<std::string> l = lines_of(gd, i, COLLECTOR_COMMAND_VER_GET_DISKHB_PVID_MODE);
            // Records have three or four lines, so the position is advanced by hand. In "n1",
            // "hdisk2", id, "32", "n2" the mode is taken and the next record starts at 4. In "n1",
            // "hdisk2", id, "n2" the line at 3 is a node of the run, so the mode stays empty and
            // the next record starts at 3.
            for (size_t at = 0; at < l.size();) {
                if (l[at].empty()) {
                    shortened = true;
                    break;
                }
                // At least the device and the id must follow the node and be filled. Otherwise the
                // place where the next record begins is unknown, and reading stops.
                if (at + 2 >= l.size() || l[at + 1].empty() || l[at + 2].empty()) {
                    shortened = true;
                    break;
                }
                std::string node = cut(l[at], 31), device = cut(l[at + 1], 31), id = cut(l[at + 2], 63), m;
                at += 3;
                if (at >= l.size() || l[at].empty()) {
                    // The data ends where a mode or a next node was expected. The record is still
                    // compared below, but the network is reported as incomplete all the same.
                    shortened = true;
                } else if (!is_run_node(l[at])) {
                    m = cut(l[at], 7);
                    ++at;
                }
                // An id shorter than 32 characters is treated like a failed read: "00c1" becomes
                // "-1". The marker "-2" is kept, as it is handled without the read warning.
                if (id.size() < 32 && id != "-2") id = "-1";
                // Node and device must both match. An endpoint that already has its record is not
                // matched again, so the first record found for it counts.
                int e = !found[0] && node == ep[0]->nodename && device == ep[0]->identifier   ? 0
                        : !found[1] && node == ep[1]->nodename && device == ep[1]->identifier ? 1
                                                                                              : -1;
                if (e >= 0) {
                    found[e] = true, pvid[e] = id, mode[e] = m;
                    // Leaves only this node's data; the outer loop goes on to the next node for
                    // the other endpoint.
                    break;
                }
                if (shortened) break;
            }
        }
        if (shortened || !found[0] || !found[1]) {
            // Without both records nothing is known of the disks.
            log_fail();
            ver_warning(999999,
                        "The disk heartbeat data of network %s is incomplete: the records of both of its devices "
                        "were not found on the nodes.\n",
                        net.name);
            continue;
        }
        // The failures of both endpoints are gathered in one flag, so all messages appear and the
        // network still gets a single verdict.
        bool failed = false, usable[2] = {true, true};
        g_endpoint_modes.clear();
        for (int e = 0; e < 2; ++e) {
            std::string node = ep[e]->nodename, device = ep[e]->identifier, name = net.name;
            // A writable copy for the call, padded to 64 bytes. The id was cut to 63 characters
            // when it was read, so a terminating null always remains.
            std::vector<char> id(pvid[e].begin(), pvid[e].end());
            id.resize(64, '\0');
            if (pvid[e] == "-1")
                ver_warning(999999,
                            "%s: Read on disk %s failed.\n  Check cables and connections.\n  A reserve may be set on "
                            "that disk by another node.\n\n",
                            node.c_str(), device.c_str());
            // Both markers mean that no usable id was collected. The endpoint stays usable only if
            // ver_get_diskhb_pvid succeeds for it.
            if (pvid[e] == "-1" || pvid[e] == "-2") {
                usable[e] = ver_get_diskhb_pvid(node.data(), device.data(), id.data(), name.data()) == 0;
                if (!usable[e]) failed = true;
            }
            // Recorded before the second loop, because ver_chk_diskhb_vg_conc_capable finds the
            // mode only through this list.
            g_endpoint_modes.push_back({node, device, mode[e]});
        }
        for (int e = 0; e < 2; ++e) {
            // An unusable endpoint has already failed the network, so its mode is not asked for.
            if (!usable[e]) continue;
            std::string node = ep[e]->nodename, device = ep[e]->identifier, name = net.name, id = pvid[e];
            if (ver_chk_diskhb_vg_conc_capable(node.data(), id.data(), device.data(), name.data()) != 0) failed = true;
        }
        // Ids are compared only when both endpoints are usable; otherwise a marker would be
        // compared with a real id and reported as a mismatch.
        if (usable[0] && usable[1] && pvid[0] != pvid[1]) {
            ver_error(999999,
                      "The PVIDs of disks used in disk heartbeating network %s\ndo not coincide.\n  Node %s:\t%s\t%s\n  "
                      "Node %s:\t%s\t%s\n\n",
                      net.name, ep[0]->nodename, ep[0]->identifier, pvid[0].c_str(), ep[1]->nodename, ep[1]->identifier,
                      pvid[1].c_str());
            failed = true;
        }
        if (failed)
            log_fail();
        else
            ver_logmsg(833, "Check of network %s Passed\n", net.name);
    }
}

// Decides for each volume group whether all nodes agree on fast disk takeover. The collected lines
// are run through a small state machine whose result depends on the order of the nodes, since each
// line is compared with what earlier ones established.
void ver_topology_chk_fdt(global_data *gd) {
    ver_logmsg(999999, "Verifying Fast Disk Takeover\n");
    MondraObjects<ORVEXresource> vgs("ORVEXresource", "name = VOLUME_GROUP");
    for (int v = 0; v < vgs.count; ++v) {
        const char *vg = vgs.list[v].value;
        bool replicated = false;
        // A volume group that is also the value of a replicated resource of one of these kinds is
        // left out of this check.
        for (const char *kind : {"DRVG_REP_RESOURCE", "TOLB_REP_RESOURCE"}) {
            std::string crit = std::string("name = ") + kind + " and " + vyr::crit_equal("value", vg);
            trace("ver_topology_chk_fdt", __LINE__, "Looking up %s for volume group %s\n", kind, vg);
            MondraObjects<ORVEXresource> rep("ORVEXresource", crit.c_str());
            if (!replicated && rep.count > 0) replicated = true;
        }
        if (replicated) continue;
        ver_logmsg(999999, "Verifying volume group %s for fast disk takeover\n", vg);
        // Unknown until a line settles the matter: capable after mode 32 at a sufficient level,
        // incapable after mode 32 at an older level or after any mode other than 32 and 99.
        enum { unknown, incapable, capable } state = unknown;
        // The node last found not to allow takeover and the one found to allow it; e3 names them
        // in its message. An empty bad also means that no such node has been seen yet.
        std::string bad, good;
        auto e1 = [vg](const std::string &node) {
            ver_warning(999999,
                        "Volume group %s is an enhanced concurrent mode volume group used as a serial resource, but the "
                        "LVM level on node %s does not support fast disk takeover\n",
                        vg, node.c_str());
        };
        auto e2 = [vg](const std::string &node) {
            ver_warning(999999, "The mode of volume group %s cannot be determined on node %s\n", vg, node.c_str());
        };
        // The order of the arguments matters: a is the node that allows fast disk takeover, b the
        // one that does not.
        auto e3 = [vg](const std::string &a, const std::string &b) {
            log_fail();
            ver_error(139,
                      "Volume group %s is defined as enhanced concurrent\nand the LVM level allows use of fast disk "
                      "takeover on node\n%s, but not on node %s.\nThis inconsistent definition cannot be supported.\n",
                      vg, a.c_str(), b.c_str());
        };
        for (int i = 0; i < gd->number_of_nodes; ++i) {
            if (!has_data(gd, i, COLLECTOR_COMMAND_FAULTDELAY_PROBE)) continue;
            for (const std::string &line : lines_of(gd, i, COLLECTOR_COMMAND_FAULTDELAY_PROBE)) {
                char node_c[48], vg_c[48], mode_t[32], level_t[32];
                int mode = 0;
                long long level = 0;
                // Scanned twice: the first pass yields mode and level as numbers for the
                // decisions, the second as text for the log. Lines without all four fields and
                // lines of other volume groups are skipped. The widths leave one byte of each
                // buffer for the terminating null.
                if (std::sscanf(line.c_str(), "%47s %47s %d %lld", node_c, vg_c, &mode, &level) != 4 ||
                    std::sscanf(line.c_str(), "%*s %*s %31s %31s", mode_t, level_t) != 2 || !same(vg_c, vg))
                    continue;
                std::string node = node_c;
                ver_logmsg(999999, "Node %s reports an LVM level of %s and mode %s for volume group %s\n", node_c,
                           level_t, mode_t, vg);
                // The limit itself is sufficient: level 502000010 is not old, 502000009 is.
                bool old = level < kFdtLevel;
                if (state == unknown) {
                    // Nothing is settled yet. Mode 99 only warns and notes the node as bad or good
                    // by its level while the state stays unknown, so the next node can still
                    // decide. If bad was noted that way, a later mode 32 at a sufficient level is
                    // reported as an inconsistency at once.
                    if (mode == 32 && old) state = incapable, bad = node, e1(node);
                    else if (mode == 32 && bad.empty()) state = capable, good = node;
                    else if (mode == 32) e3(node, bad);
                    else if (mode == 99 && old) e2(node), bad = node;
                    else if (mode == 99) e2(node), good = node;
                    else state = incapable, bad = node;
                } else if (state == incapable) {
                    // Once a node is known to lack takeover, a second old one only gets the
                    // warning, while a capable one contradicts it and is an error. Other modes
                    // agree with the state and say nothing.
                    if (mode == 32 && old) e1(node);
                    else if (mode == 32) e3(node, bad);
                    else if (mode == 99) e2(node);
                } else {
                    // After a capable node every line except mode 32 at a sufficient level is a
                    // conflict; mode 99 at such a level only warns. With node a at mode 32 and
                    // 502000010, then node b at mode 32 and 502000009, bad becomes b and e3 names
                    // a and b.
                    if (mode == 99 && !old) e2(node);
                    else if (!(mode == 32 && !old)) bad = node, e3(good, node);
                }
            }
        }
        // The state stays capable after a conflict, so bad has to be tested too. A group still
        // unknown, for instance because no node reported it, gets no validation message.
        if (state == capable && bad.empty())
            ver_logmsg(999999, "Volume group %s is validated for fast disk takeover\n", vg);
    }
}

// Works in two steps. It first lists the nodes of all groups that use a serial-storage volume
// group not in concurrent mode, then tests the node numbers of those nodes and offers a corrective
// action where a number differs from the configured node id.
void ver_topology_chk_ssa_node_numbers(global_data *gd) {
    MondraObjects<ORVEXnode> nodes("ORVEXnode", nullptr);
    MondraObjects<ORVEXresource> resources("ORVEXresource", nullptr);
    char listed[MONDRA_MAX_NODES][33] = {};
    int nlisted = 0;
    bool work = false;
    for (int r = 0; r < resources.count; ++r) {
        const ORVEXresource &res = resources.list[r];
        bool vg_kind = same(res.name, "VOLUME_GROUP") || same(res.name, "CONCURRENT_VOLUME_GROUP");
        for (int i = 0; i < gd->number_of_nodes; ++i) {
            // Both collectors must have delivered data for the node: one tells whether the volume
            // group is on serial storage, the other its mode.
            if (!has_data(gd, i, COLLECTOR_COMMAND_SSA_VGS) || !vg_kind ||
                !has_data(gd, i, COLLECTOR_COMMAND_FAULTDELAY_PROBE))
                continue;
            std::string ssa_vg;
            for (const std::string &l : lines_of(gd, i, COLLECTOR_COMMAND_SSA_VGS))
                if (ssa_vg.empty() && l == res.value) ssa_vg = l;
            if (ssa_vg.empty()) continue;
            bool concurrent = false;
            for (const std::string &l : lines_of(gd, i, COLLECTOR_COMMAND_FAULTDELAY_PROBE, 32)) {
                char node_c[32], vg_c[32];
                int mode = 0;
                unsigned long long level = 0;
                // Three fields are enough, because only the mode is used; a line without its level
                // still counts.
                if (std::sscanf(l.c_str(), "%31s %31s %d %llu", node_c, vg_c, &mode, &level) < 3) continue;
                if (std::strncmp(vg_c, ssa_vg.c_str(), 32) != 0) continue;
                // The first line for the volume group decides. If there is none, the group counts
                // as not concurrent and its nodes are listed.
                concurrent = mode == 32;
                break;
            }
            if (concurrent) continue;
            char group_nodes[CL_MAX_GROUP_NODES][CL_NODE_NAME_WIDTH] = {};
            int count = 0;
            // A copy, because get_nodes is given a writable buffer and the resource row is const
            // here.
            std::string group = res.group;
            {
                VyrDirGuard guard;
                // After a failure the count may not be relied on; zero adds no nodes for this
                // group.
                if (get_nodes(group.data(), group_nodes, nullptr, &count) != 0) count = 0;
            }
            // Each node is listed once, even if several groups or volume groups bring it in. The
            // size test comes first, so a full list is not written past its end, and 32 characters
            // plus the null fill a row exactly.
            for (int g = 0; g < count; ++g)
                if (nlisted < MONDRA_MAX_NODES && !isNodeInList(group_nodes[g], listed, nlisted))
                    std::snprintf(listed[nlisted++], sizeof listed[0], "%.32s", group_nodes[g]);
            work = true;
        }
    }
    if (!work) return;
    // Indexed by node of the run; 0 stands for a node whose number is missing or could not be
    // read.
    std::vector<int> number(static_cast<size_t>(gd->number_of_nodes), 0);
    std::vector<int> in_list;
    for (int i = 0; i < gd->number_of_nodes; ++i) {
        if (!isNodeInList(gd->nodedata[i]->nodename, listed, nlisted)) continue;
        in_list.push_back(i);
        if (!has_data(gd, i, COLLECTOR_COMMAND_SSA_NODE_NUMBERS)) continue;
        std::vector<std::string> l = lines_of(gd, i, COLLECTOR_COMMAND_SSA_NODE_NUMBERS);
        // The number starts at the thirteenth character, so a shorter line cannot contain one and
        // the node keeps 0.
        if (l.empty() || l[0].size() < 13) continue;
        const std::string &first = l[0];
        auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : 0; };
        // One or two digits at positions 12 and 13: "7" followed by a blank or the end of the line
        // gives 7, "1" followed by "2" gives 12.
        int n = first.size() < 14 || first[13] == ' ' ? digit(first[12]) : digit(first[12]) * 10 + digit(first[13]);
        number[static_cast<size_t>(i)] = n;
        ver_logmsg(202, "Node: %s has SSA node number %d defined.\n", gd->nodedata[i]->nodename, n);
    }
    bool valid = true;
    for (size_t a = 0; a < in_list.size(); ++a)
        for (size_t b = a + 1; b < in_list.size(); ++b) {
            int x = number[static_cast<size_t>(in_list[a])], y = number[static_cast<size_t>(in_list[b])];
            // The numbers are valid when all are set and no two are equal. With a single listed
            // node there is no pair, so nothing is found wrong.
            if (x == y || x == 0 || y == 0) valid = false;
        }
    // The node ids are compared only if the numbers are invalid: nodes numbered 3 and 5 pass even
    // if their configured ids are 1 and 2.
    if (valid) return;
    for (int i : in_list) {
        const char *name = gd->nodedata[i]->nodename;
        int id = 0;
        for (int n = 0; n < nodes.count; ++n)
            if (same(nodes.list[n].name, name)) {
                id = nodes.list[n].node_id;
                break;
            }
        int ssa = number[static_cast<size_t>(i)];
        // An id of 0 means that no node object has this name, so there is nothing to correct the
        // number to. Nodes whose number already equals the id are left alone.
        if (id == 0 || id == ssa) continue;
        ver_error(198, "SSA Volume Group node number: %d for node: %s does\nnot match the node identifier %d defined to ORVEX.\n",
                  ssa, name, id);
        // The configured id, not the number found, is handed over as the value. Both items must be
        // packed before CA_invoke_main is called, and this is repeated for each node that differs.
        std::string text = std::to_string(id);
        CA_pack_data(CA_PACKED_SSA_NODENUMBER, text.c_str(), static_cast<int>(text.size()));
        CA_pack_data(CA_PACKED_SSA_NODENAME, name, static_cast<int>(std::strlen(name)));
        CA_invoke_main(CORRECTIVE_ACTION_SSA_NODE_NUMBERS, 1);
    }
}

}  // extern "C"
