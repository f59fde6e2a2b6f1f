// Fuzz target of the readers of two node results: the file-status lines of
// collector 50 (check_file_stats) and the log lines of collector 15
// (mondra_parse_journal_line), as a node sent them.
//
// Invariants checked on every input:
//  - check_file_stats gives flags made of 1, 2, 4 and 8 only, or 7 for a
//    malformed line, for every path the input names and for one it does
//    not; flags other than 0 always include 1;
//  - a collector-15 line is taken for the log its first field names, and
//    its record holds terminated texts within their fields, a path type of
//    0, 1 or 2 and truth values of -1, 0 or 1.
// A broken invariant aborts, which the fuzzer reports with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mondra_collectors.h"
#include "mondra_data.h"
#include "mondra_file_checks.h"
#include "mondra_globals.h"
#include "node_slots.h"
#include "seed_files.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "file_stats_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

bool terminated(const char *field, size_t width) { return std::memchr(field, '\0', width) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The remote role's message functions are silent: the reader's reports
    // do not flood the fuzzer.
    mondraify_daemon = 1;
    std::string in(reinterpret_cast<const char *>(data), size);
    node_data *node = mondra_new_node_data("node1");
    require(node != nullptr, "node");
    require(mondra_fuzz_fill(node, {COLLECTOR_CUSTOM_FILE_STATS, COLLECTOR_COMMAND_JOURNAL_WRITE}, in), "memory");
    node_data *nodes[] = {node};
    global_data gd{1, nodes};
    fuzzseed::for_each_c_line(in, [&](const std::string &line) {
        std::string first = line.substr(0, line.find(':'));
        int flags = check_file_stats(first.c_str(), &gd, 0);
        require(flags == 7 || (flags & ~15) == 0, "flags out of range");
        require(flags == 0 || (flags & 1), "flags without presence");
        journal_write_data d{};
        if (mondra_parse_journal_line(line.c_str(), first.c_str(), &d)) {
            require(terminated(d.name, sizeof d.name) && terminated(d.path, sizeof d.path) &&
                        terminated(d.device, sizeof d.device),
                    "texts");
            require(d.path_type >= 0 && d.path_type <= 2, "path type");
            require(d.remote >= -1 && d.remote <= 1 && d.rdwr >= -1 && d.rdwr <= 1, "truth values");
        }
    });
    // No line holds a newline, so no input can name this path.
    require(check_file_stats("/not/named\n", &gd, 0) != 1, "a path never named");
    mondra_free_node_data(node);
    return 0;
}

#ifndef FILE_STATS_FUZZ_LIBFUZZER
int main(int argc, char **argv) { return fuzzseed::run_seeds(argc, argv); }
#endif
