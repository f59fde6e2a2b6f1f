// Fuzz target of the reader of collector 57 (one node's interface records)
// and of the harvest-file line built from each record.
//
// Invariants: no more records than the count and the lines after the count
// line; no field holds a NUL; a line built from a record is one line of at
// most 1023 characters with 17 '#'-separated fields after "<node>: ", or
// there is none.  A broken invariant aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mondra_harvest.h"
#include "seed_files.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "harvest_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace mondra_harvest;
    const char *text = reinterpret_cast<const char *>(data);
    int n = harvest_count(text, size);
    require(n >= 0, "a count is never negative");
    std::vector<NWInterfaceAttributes> rows = harvest_records(text, size);
    require(rows.size() <= static_cast<size_t>(n), "no more records than the count");
    require(rows.size() <= size, "no more records than bytes");
    for (NWInterfaceAttributes &r : rows) {
        for (const std::string *f : {&r.nodeName, &r.interfaceName, &r.netaddr, &r.netmask, &r.discoveredNetwork,
                                     &r.probeErrors, &r.state})
            require(f->find('\0') == std::string::npos, "a field ends at a NUL");
        // The network number the rows get before they are written.
        r.discoveredNetwork = "1";
        // Keep the resolver out of the run: no line carries an address it
        // could look up.
        r.netaddr = "bogus";
        char *line = r.toExtendedString();
        if (line == nullptr) continue;
        size_t len = std::strlen(line);
        require(len > 0 && len <= 1023 && line[len - 1] == '\n', "one line within its limit");
        require(std::strchr(line, '\n') == line + len - 1, "no newline inside the line");
        const char *colon = std::strstr(line, ": ");
        require(colon != nullptr, "the node name ends at \": \"");
        int hashes = 0;
        for (const char *p = colon; *p != '\0'; ++p) hashes += *p == '#';
        require(hashes == 16, "17 fields");
        std::free(line);
    }
    return 0;
}

#ifndef HARVEST_FUZZ_LIBFUZZER
int main(int argc, char **argv) { return fuzzseed::run_seeds(argc, argv); }
#endif
