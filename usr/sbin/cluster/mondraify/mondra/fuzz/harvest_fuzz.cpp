// Fuzz target of the reader of collector 57 (one node's interface records)
// and of the harvest-file line built from each record.
//
// Invariants: no more records than the count and the lines after the count
// line; no field holds a NUL; a line built from a record is one line of at
// most 1023 characters with 17 '#'-separated fields after "<node>: ", or
// there is none.  A broken invariant aborts.
// The line builder names the address through the resolver: the target runs
// in a network namespace of its own, without a link, where every look-up
// past the hosts file fails at once and no query leaves the machine.
#include <sched.h>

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

// False when no network namespace of its own can be had (then nothing may
// run: the look-ups would reach the machine's resolver).
bool offline() { return unshare(CLONE_NEWNET) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!offline()) {
        std::perror("harvest_fuzz: a network namespace of its own");
        std::exit(1);
    }
    return 0;
}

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
        // No line carries an address the hosts file could hold.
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
int main(int argc, char **argv) {
    if (!offline()) {
        std::perror("harvest_fuzz: a network namespace of its own");
        return 1;
    }
    return fuzzseed::run_seeds(argc, argv);
}
#endif
