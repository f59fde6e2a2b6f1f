// Fuzz target of the report's event-line selection (select_events).
//
// Invariants checked on every input, against a plain line-by-line reading
// of the same bytes:
//  - the count is the number of lines holding "umteventstart" and not
//    "check_for_site";
//  - the kept lines are the last min(count, 12) of those, in order, each
//    cut to 1023 characters and holding no line end.
// A broken invariant aborts, which the fuzzer reports with the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mib_dump.h"
#include "seed_files.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "event_lines_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

void check(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> picked;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.find("umteventstart") != std::string::npos && line.find("check_for_site") == std::string::npos)
            picked.push_back(line);
        at = end + 1;
    }
    mibdump::EventLines got = mibdump::select_events(text.data(), text.size());
    require(got.count == static_cast<long>(picked.size()), "count");
    size_t keep = picked.size() < 12 ? picked.size() : 12;
    require(got.last.size() == keep, "number of kept lines");
    for (size_t i = 0; i < keep; ++i) {
        const std::string &want = picked[picked.size() - keep + i];
        require(got.last[i] == want.substr(0, 1023), "kept line");
        require(got.last[i].find('\n') == std::string::npos, "line end inside a line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check(data, size);
    return 0;
}

#ifndef EVENT_FUZZ_LIBFUZZER
int main(int argc, char **argv) { return fuzzseed::run_seeds(argc, argv); }
#endif
