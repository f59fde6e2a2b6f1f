// Fuzz target of the record-line parser.
//
// Invariants checked on every input:
//  - at most RECORD_MAX_FIELDS fields, and an accepted record has one;
//  - the type is -1 or a word of the table, and its word is what the line
//    begins with;
//  - every field lies inside the record's own buffer and ends there;
//  - no field holds a ',' or ']' that is not preceded by '\'.
// A broken invariant aborts, which the fuzzer reports with the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl_record.h"
#include "seed_files.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "record_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

void check(const uint8_t *data, size_t size) {
    static record_t rec;
    int rc = record_parse(&rec, reinterpret_cast<const char *>(data), size);
    require(rec.argc >= 0 && rec.argc <= RECORD_MAX_FIELDS, "field count");
    require(rc == -1 || (rc == 0 && rec.argc >= 1), "accepted record without fields");
    int type = static_cast<int>(rec.type);
    require(type >= -1 && type <= RECORD_RESP_FILECOLL, "type value");
    if (type >= 0) {
        const char *word = type_to_image(rec.type);
        size_t n = std::strlen(word);
        // A refused record keeps no type, so a set type's word is followed
        // by more of the line ("[ERROR" alone leaves the type at -1).
        require(size > n + 1 && data[0] == '[' && std::memcmp(data + 1, word, n) == 0,
                "type word not at the start");
    }
    const char *begin = rec._buffer, *end = rec._buffer + sizeof rec._buffer;
    for (int i = 0; i < rec.argc; ++i) {
        const char *f = rec.args[i];
        require(f >= begin && f < end, "field outside the buffer");
        size_t len = strnlen(f, static_cast<size_t>(end - f));
        require(f + len < end, "field not terminated inside the buffer");
        for (size_t j = 0; j < len; ++j)
            if (f[j] == ',' || f[j] == ']')
                require(j > 0 && f[j - 1] == '\\', "unescaped delimiter inside a field");
    }
}

}  // namespace

#ifdef RECORD_FUZZ_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check(data, size);
    return 0;
}
#else
// Runs each seed file as a whole and line by line.
int main(int argc, char **argv) {
    return fuzzseed::for_each_file(argc, argv, [](const std::string &all) {
        check(fuzzseed::bytes(all), all.size());
        fuzzseed::for_each_line(all, true, [](const std::string &line) { check(fuzzseed::bytes(line), line.size()); });
    });
}
#endif
