// host_show: the nodes.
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

// The site and node attributes of node `name`: site, modem, administrator,
// block size.
static void print_geo_node_info(const char *name) {
    // Lists nodes with their interfaces, or one node's communication path, persistent labels and
    // site data. host_listing chooses the form from S.host_persistent and S.node_index, where a
    // negative index stands for all nodes. For the persistent form it prints the first three
    // fields itself and then calls print_geo_node_info, which must come last because it supplies
    // the rest of the line and its newline. For the interface form it sizes the header over all
    // nodes and leaves each node to print_node, which writes either indented text or one
    // colon-separated line.
    std::vector<ORVEXsite> sites;
    std::vector<ORVEXnode> rows;
    // A failed read counts as an empty class. Without sites only the first field stays blank, but
    // without node rows a message takes the place of all four fields.
    if (clcmd::read_objects(&ORVEXsite_CLASS, "", sites) != 0) sites.clear();
    if (clcmd::read_objects(&ORVEXnode_CLASS, "", rows) != 0) rows.clear();
    if (rows.empty()) {
        clcmd::usay(stdout, 11, 361, "%s: No instances found in the ORVEXnode class\n", S.prog);
        return;
    }
    // The sort is stable, so rows with equal node_id keep the order in which they were read. This
    // matters below, where a later row for the same object overwrites an earlier one.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ORVEXnode &a, const ORVEXnode &b) { return a.node_id < b.node_id; });
    std::string site;
    for (const ORVEXsite &s : sites) {
        // Whole names of the blank-separated list: "node1" is not in "node10".
        std::string members = clcmd::text_of(s.nodelist);
        bool found = false;
        size_t pos = 0;
        // Each pass skips blanks and tabs, then takes the run up to the next one. For "a  b " it
        // tests "a" and "b", and the trailing blank ends the loop because no further start is
        // found.
        while (!found && pos < members.size()) {
            size_t start = members.find_first_not_of(" \t", pos);
            if (start == std::string::npos) break;
            size_t end = members.find_first_of(" \t", start);
            if (end == std::string::npos) end = members.size();
            found = members.compare(start, end - start, name) == 0 && std::strlen(name) == end - start;
            pos = end;
        }
        if (found) {
            site = clcmd::text_of(s.name);
            // The first site that lists the node wins; later sites are not looked at.
            break;
        }
    }
    std::string modem, admin, block;
    for (const ORVEXnode &r : rows) {
        if (clcmd::text_of(r.name) != name) continue;
        // Values are cut to 63 characters, so one of 70 loses its last 7. Shorter values pass
        // unchanged.
        std::string object = clcmd::text_of(r.object), value = clcmd::text_of(r.value).substr(0, 63);
        if (object == "MODEM_NUMBER") modem = value;
        if (object == "SYS_ADMIN_ID") admin = value;
        if (object == "MAX_BLOCK_SIZE") block = value;
    }
    clcmd::printf_shown("%s:%s:%s:%s\n", site.c_str(), modem.c_str(), admin.c_str(), block.c_str());
}

static void print_node(int i) {
    if (!S.colon) {
        clcmd::usay(stdout, 1, 83, "\nNode %s\n", node_name(i));
        for (int j = 0; j < S.i_networks; ++j) {
            clcmd::usay(stdout, 1, 101, "\tInterfaces to network %s\n", net_name(j));
            // The text form shows the three types in this fixed order and prints the heading for
            // each network even when the node has no interface on it.
            for (int type : {clpif::kBoot, clpif::kService, clpif::kStandby})
                for (const IFSnode *f = list(i, j, type); f != nullptr; f = f->ifs_next)
                    clcmd::usay(stdout, 1, 102,
                                "\t\tCommunication Interface: Name %1$s, Attribute %2$s, IP address %3$s\n",
                                f->ifs_name, pr_attr(f, false), f->ifs_addr);
        }
        return;
    }
    clcmd::printf_shown("%s", node_name(i));
    for (int j = 0; j < S.i_networks; ++j) {
        if (const IFSnode *b = list(i, j, clpif::kBoot))
            clcmd::printf_shown(":%s:%s:%s:%s:%s:%s", b->ifs_name, pr_type(b, true), net_name(j), b->ifs_type,
                        pr_attr(b, true), b->ifs_addr);
        for (const IFSnode *s = list(i, j, clpif::kService); s != nullptr; s = s->ifs_next)
            clcmd::printf_shown(":%s:%s:%s:%s:%s:%s:%s", s->ifs_name, pr_type(s, true), net_name(j), s->ifs_type,
                        pr_attr(s, true), s->ifs_addr, s->ifs_haddr);
        for (const IFSnode *s = list(i, j, clpif::kStandby); s != nullptr; s = s->ifs_next)
            clcmd::printf_shown(":%s:%s:%s:%s:%s:%s", s->ifs_name, pr_type(s, true), net_name(j), s->ifs_type,
                        pr_attr(s, true), s->ifs_addr);
    }
    clcmd::printf_shown("\n");
}

int host_listing() {
    const int n = S.node_index;
    // Only the upper bound is an error here. A negative index goes on and means all nodes, except
    // that the persistent form needs a real index and is skipped without one.
    if (n >= S.nnodes) {
        clcmd::udbsay(0, 1, 99, "ERROR: Invalid node name %s\n", S.node_name);
        return -1;
    }
    if (S.host_persistent && n >= 0) {
        std::fputs("#NODE:COMMUNICATION_PATH:PERSISTENT_LABELS:SITENAME:MODEMNO:ADMINISTRATOR:MAX_BLOCK_SIZE\n",
                   stdout);
        char *name = const_cast<char *>(node_name(n));
        clcmd::printf_shown("%s:", name);
        // The returned path is released here after printing. A null path leaves the field empty,
        // and the colon that follows keeps the later fields in place.
        if (char *path = getCommunicationPath(name)) {
            clcmd::printf_shown("%s", path);
            std::free(path);
        }
        clcmd::printf_shown(":");
        // A flag is needed because the first network may have no persistent label: with none on
        // network 0, p1 on 1 and p2 on 2, the field must read "p1 p2" without a leading blank.
        bool first = true;
        for (int j = 0; j < S.i_networks; ++j)
            if (const IFSnode *p = list(n, j, clpif::kPersistent)) {
                clcmd::printf_shown(first ? "%s" : " %s", p->ifs_name);
                first = false;
            }
        clcmd::printf_shown(":");
        print_geo_node_info(name);
        return 0;
    }
    // The largest interface total of any node decides how many column groups the header gets.
    // Nodes with 2 and 3 interfaces give three groups, adapter1 to adapter3, even if only the
    // smaller node is listed.
    long most = 0;
    for (int i = 0; i < S.nnodes; ++i) {
        long c = 0;
        for (int j = 0; j < S.i_networks; ++j)
            c += count(list(i, j, clpif::kService)) + count(list(i, j, clpif::kStandby)) +
                 count(list(i, j, clpif::kBoot));
        most = std::max(most, c);
    }
    std::string header = "#node";
    for (long k = 1; k <= most; ++k) {
        // The fixed text takes 40 characters and six numbers of at most 19 digits take 114, so 154
        // characters and the terminator fit in the 160 bytes.
        char buf[160];
        std::snprintf(buf, sizeof buf, ":adapter%ld:type%ld:network%ld:nettype%ld:attr%ld:ipadd%ld", k, k, k, k, k,
                      k);
        header += buf;
    }
    header += "\n";
    if (n < 0) {
        for (int i = 0; i < S.nnodes; ++i) {
            // The header is written with the first node, so a cluster without nodes prints nothing
            // at all.
            if (i == 0 && S.colon && S.headers) std::fputs(header.c_str(), stdout);
            print_node(i);
        }
        return 0;
    }
    if (S.colon && S.headers) std::fputs(header.c_str(), stdout);
    print_node(n);
    return 0;
}

}  // namespace topo
