// The verification program with two test checks in the rows of the host
// table and the client host list (not installed): the corrective actions'
// run loop (queue, exchange, error count, restart, phases) across the
// simulated nodes, with checks whose findings a test sets.
//
// The labels a node must know are the lines "<label> <address>" of the file
// named by CA_TEST_LABELS.  Row 24's test check reads each node's host table
// (collector 25, "address:name:name..." lines) and asks for action 1 as the
// host-table check does: error 180 with "missing" when no line holds the
// address, error 184 with "missinghostname" and the names already given to
// it when the label is not among them.  Row 25's test check reads each
// node's client host list (collector 26, one entry a line) and asks for
// action 2 with the "<address>\t#<label>" lines of the labels missing there.
// Row 76's test check reads each node's "/etc/services" (collector 44) and
// asks, as a database check would, for action 18 with the entries of the
// file named by CA_TEST_SERVICES (lines "<name> <port> <protocol>") that
// the node lacks: error 7726, then the node and the records packed and the
// action asked through its verifying-side function.
// With CA_TEST_PAUSE=<path>, row 24 first creates <path>.waiting and waits
// (at most a minute) for <path>.go.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mondra_ca.h"
#include "mondra_checks.h"
#include "mondra_collectors.h"
#include "mondra_msg.h"
#include "mondra_services.h"

int mondra_program_main(int argc, char **argv);

namespace {

std::vector<std::pair<std::string, std::string>> labels() {
    std::vector<std::pair<std::string, std::string>> out;
    const char *file = std::getenv("CA_TEST_LABELS");
    if (file == nullptr) return out;
    std::ifstream in(file);
    std::string label, address;
    while (in >> label >> address) out.emplace_back(label, address);
    return out;
}

std::vector<std::string> lines_of(global_data *gd, int node, int collector) {
    std::vector<std::string> out;
    char buf[1024];
    for (int off = 0; (off = mondra_dgets(gd, buf, off, sizeof buf, node, collector)) > 0;) out.emplace_back(buf);
    return out;
}

void pack(int id, const std::string &v) { CA_pack_data(id, v.data(), static_cast<int>(v.size())); }

void pause_here() {
    const char *p = std::getenv("CA_TEST_PAUSE");
    if (p == nullptr) return;
    std::ofstream(std::string(p) + ".waiting") << "\n";
    struct stat st {};
    for (int i = 0; i < 600 && stat((std::string(p) + ".go").c_str(), &st) != 0; ++i) usleep(100000);
}

void test_etc_hosts(global_data *gd) {
    pause_here();
    for (int n = 0; n < gd->number_of_nodes; ++n) {
        const char *node = gd->nodedata[n]->nodename;
        std::vector<std::vector<std::string>> entries;
        for (const std::string &line : lines_of(gd, n, COLLECTOR_COMMAND_ETC_HOSTS)) {
            std::vector<std::string> fields;
            std::stringstream s(line);
            for (std::string f; std::getline(s, f, ':');)
                if (!f.empty()) fields.push_back(f);
            if (!fields.empty()) entries.push_back(fields);
        }
        for (const auto &[label, address] : labels()) {
            const std::vector<std::string> *entry = nullptr;
            bool named = false;
            for (const auto &e : entries) {
                if (e[0] != address) continue;
                entry = &e;
                for (size_t i = 1; i < e.size(); ++i) named = named || e[i] == label;
            }
            if (entry == nullptr) {
                ver_error(180, "Node %s is missing entry '%s %s' in the file /etc/hosts.\n", node, address.c_str(),
                          label.c_str());
                pack(CA_PACKED_ETC_HOSTS_IP_ADDRESS, address);
                pack(CA_PACKED_ETC_HOSTS_HOSTNAME, label);
                pack(CA_PACKED_ETC_HOSTS_TYPE, "missing");
                CA_invoke_client(CORRECTIVE_ACTION_UPDATE_ETC_HOSTS, node);
            } else if (!named) {
                ver_error(184, "/etc/hosts on node %s contains IP address '%s', but it does\nnot map to IP label '%s'.\n",
                          node, address.c_str(), label.c_str());
                std::string names;
                for (size_t i = 1; i < entry->size(); ++i) names += (*entry)[i] + " ";
                pack(CA_PACKED_ETC_HOSTS_IP_ADDRESS, address);
                pack(CA_PACKED_ETC_HOSTS_TYPE, "missinghostname");
                pack(CA_PACKED_ETC_HOSTS_HOSTNAMES, names + label);
                pack(CA_PACKED_ETC_HOSTS_HOSTNAME, label);
                CA_invoke_client(CORRECTIVE_ACTION_UPDATE_ETC_HOSTS, node);
                break;
            }
        }
    }
}

void test_services(global_data *gd) {
    const char *file = std::getenv("CA_TEST_SERVICES");
    if (file == nullptr) return;
    struct Entry {
        std::string name, port, proto;
    };
    std::vector<Entry> wanted;
    std::ifstream in(file);
    for (Entry e; in >> e.name >> e.port >> e.proto;) wanted.push_back(e);
    for (int n = 0; n < gd->number_of_nodes; ++n) {
        const char *node = gd->nodedata[n]->nodename;
        std::vector<std::string> lines = lines_of(gd, n, COLLECTOR_FILE_ETC_SERVICES);
        std::string records;
        for (const Entry &e : wanted) {
            bool found = false;
            for (const std::string &line : lines) {
                std::istringstream words(line);
                std::string name, port;
                found = found || (words >> name >> port && name == e.name && port == e.port + "/" + e.proto);
            }
            if (found) continue;
            ver_error(7726, "Node %s is missing the entry '%s %s/%s' in /etc/services.\n", node, e.name.c_str(),
                      e.port.c_str(), e.proto.c_str());
            records += e.name + ":" + e.port + ":" + e.proto + "\n";
        }
        if (records.empty()) continue;
        pack(CA_PACKED_MAIN_QUERY_NODENAME, node);
        pack(CA_PACKED_RQ7_ETC_SERVICES, records);
        CA_invoke_main(CORRECTIVE_ACTION_RQ7_ETC_SERVICES, 0);
    }
}

void test_roster_client(global_data *gd) {
    for (int n = 0; n < gd->number_of_nodes; ++n) {
        const char *node = gd->nodedata[n]->nodename;
        std::vector<std::string> entries = lines_of(gd, n, COLLECTOR_COMMAND_ROSTER_CLIENT);
        std::string text;
        for (const auto &[label, address] : labels()) {
            bool known = false;
            for (const std::string &e : entries) known = known || e == label || e == address;
            if (!known) text += address + "\t#" + label + "\n";
        }
        if (text.empty()) continue;
        ver_warning(223, "There are IP labels known to ORVEX and not listed in file %s on node: %s. Mondraify can "
                         "automatically populate this file to be used on a client node, if executed in "
                         "auto-corrective mode.\n",
                    "/usr/kw/sbin/cluster/etc/roster.client", node);
        pack(CA_PACKED_ROSTER_CLIENT_ENTRY, text);
        CA_invoke_client(CORRECTIVE_ACTION_UPDATE_ROSTER_CLIENT, node);
    }
}

}  // namespace

int main(int argc, char **argv) {
    verification_checks[get_check_index_by_name("topology.ver_topology_chk_etc_hosts")].verification_check_func =
        test_etc_hosts;
    verification_checks[get_check_index_by_name("topology.ver_topology_chk_roster_client")]
        .verification_check_func = test_roster_client;
    verification_check_struct &services = verification_checks[get_check_index_by_name("rq7.ver_rq7_fwc")];
    services.verification_check_func = test_services;
    services.collector_identifiers[0] = COLLECTOR_FILE_ETC_SERVICES;
    services.collector_identifiers[1] = 0;
    return mondra_program_main(argc, argv);
}

// The program itself, under another name.
#define main mondra_program_main
#include "../../main.cpp"
