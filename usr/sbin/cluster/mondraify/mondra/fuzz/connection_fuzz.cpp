// Fuzz target of the connection and share checks' readers of node lines:
// collectors 51, 52, 53 and 58 (mondra_conn's parsers), collectors 12 to 14
// (check_sna_config) and the texts of the configuration they read
// (connection-service values, file-sharing values, start-up files).
//
// Invariants checked on every input:
//  - a parsed line gives non-empty fields without the separator they were
//    split at;
//  - a usable connection-service value gives a realm and a service without
//    '/';
//  - check_sna_config answers -1, 0, 1, 2 or 3, and print_queue_usable
//    answers without crashing, for the first 64 lines as names over all of
//    the input;
//  - the reference table holds one entry per reference read, each marked
//    for the reading node's position only.
// A broken invariant aborts, which the fuzzer reports with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mondra_collectors.h"
#include "mondra_connection_checks.h"
#include "mondra_data.h"
#include "mondra_globals.h"
#include "node_slots.h"
#include "seed_files.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "connection_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

bool clean(const std::string &field, char sep) { return !field.empty() && field.find(sep) == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mondraify_daemon = 1;  // the message functions stay silent
    std::string in(reinterpret_cast<const char *>(data), size);
    node_data *node = mondra_new_node_data("node1");
    require(node != nullptr, "node");
    require(mondra_fuzz_fill(node, {COLLECTOR_COMMAND_QUERY_SNA_DLCS, COLLECTOR_COMMAND_QUERY_SNA_PORTS,
                   COLLECTOR_COMMAND_QUERY_SNA_LINKS, COLLECTOR_CUSTOM_PRINT_QUEUE_STATUS,
                                     COLLECTOR_CUSTOM_QGATE_REFS, COLLECTOR_CUSTOM_QGATE_INIT}, in), "memory");
    node_data *nodes[] = {node};
    global_data gd{1, nodes};
    // The checks below read the node's whole results for each line they are
    // given, so the first lines serve as their names: given every line, a
    // long input would cost time quadratic in its length.
    constexpr int kNamedLines = 64;
    int line_number = 0;
    fuzzseed::for_each_c_line(in, [&](const std::string &line) {
        std::string a, b, c, d;
        char status = 0;
        if (mondra_conn::parse_gate_probe_line(line, &a, &b, &status))
            require(clean(a, ',') && clean(b, ',') && status != ',' && status != '\0', "collector 51");
        if (mondra_conn::parse_qgate_ref_line(line, &a, &b, &c, &d))
            require(clean(a, ',') && clean(b, ',') && clean(c, ',') && clean(d, ','), "collector 52");
        if (mondra_conn::parse_colon_pair(line, &a, &b))
            require(clean(a, ':') && clean(b, ','), "colon pair");
        if (mondra_conn::parse_qgate_value(line, &a, &b))
            require(clean(a, '/') && clean(b, '/'), "value");
        std::string share = mondra_conn::pelnet_file_share(line), queue = mondra_conn::pelnet_print_queue(line);
        require(share.find('%') == std::string::npos && queue.find('%') == std::string::npos, "shares");
        if (++line_number > kNamedLines) return;
        mondra_conn::print_queue_usable(&gd, 0, line.substr(0, line.find(':')));
        ORVEXsna link{};
        std::snprintf(link.dlc, sizeof link.dlc, "%s", line.substr(0, line.find(':')).c_str());
        std::snprintf(link.ports, sizeof link.ports, "%s", line.c_str());
        std::snprintf(link.link_stations, sizeof link.link_stations, "%s", line.c_str());
        int rc = check_sna_config(0, &link, &gd);
        require(rc >= -1 && rc <= 3, "check_sna_config");
    });
    std::vector<mondra_conn::QgateRef> table;
    mondra_conn::ver_get_qgate_ref(1, "node1", table, 2, 0, &gd);
    for (const mondra_conn::QgateRef &e : table)
        require(e.defined.size() == 2 && e.defined[1] && !e.defined[0] && !e.ref_name.empty(), "reference table");
    ver_chk_qgate_init(0, "node1", &gd);
    mondra_conn::starts_qgate_at_boot(in);
    mondra_free_node_data(node);
    return 0;
}

#ifndef CONNECTION_FUZZ_LIBFUZZER
int main(int argc, char **argv) { return fuzzseed::run_seeds(argc, argv); }
#endif
