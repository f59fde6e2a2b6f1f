// Fuzz target of the stanza parser, builder and printer.
//
// Invariants checked on every input:
//  - feeding the input in two pieces, or byte by byte, gives exactly the
//    result of feeding it whole;
//  - a stanza that builds into an object of the test class prints as text
//    that parses and builds into the very same object.
// A broken invariant aborts, which the fuzzer reports with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "all_types_class.h"
#include "stanza.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "stanza_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

struct Result {
    bool ok;
    std::vector<stanza::Stanza> stanzas;
    stanza::Error err;
    bool operator==(const Result &) const = default;
};

Result finish(stanza::Parser &p) {
    bool ok = p.finish();
    return {ok, p.stanzas(), p.error()};
}

// Object bytes with the variable string's text in place of its pointer.
std::string canonical(const stanza::Record &r) {
    alltypes::Object o;
    std::memcpy(&o, r.bytes.data(), sizeof o);
    std::string v = o.vtext ? o.vtext : "";
    o.vtext = nullptr;
    return std::string(reinterpret_cast<const char *>(&o), sizeof o) + v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view in(reinterpret_cast<const char *>(data), size);

    stanza::Parser whole;
    whole.feed(in);
    Result w = finish(whole);

    std::size_t cut = size ? data[0] % (size + 1) : 0;
    stanza::Parser two;
    two.feed(in.substr(0, cut));
    two.feed(in.substr(cut));
    require(finish(two) == w, "split in two differs from whole");

    if (size <= 4096) {
        stanza::Parser bytes;
        for (std::size_t i = 0; i < size; ++i) bytes.feed(in.substr(i, 1));
        require(finish(bytes) == w, "byte by byte differs from whole");
    }
    require(w.ok == w.err.text.empty(), "error text without an error, or the reverse");

    Class cls = alltypes::make_class();
    for (const auto &st : w.stanzas) {
        stanza::Record rec;
        stanza::Error err;
        if (!stanza::build(cls, st, rec, err)) {
            require(!err.text.empty() && err.line > 0, "build error without text or line");
            continue;
        }
        std::string text;
        require(stanza::print(cls, rec.bytes.data(), text), "print failed");
        std::vector<stanza::Stanza> again;
        require(stanza::parse(text, again, err), "printed object does not parse");
        require(again.size() == 1, "printed object is not one stanza");
        stanza::Record rec2;
        require(stanza::build(cls, again[0], rec2, err), "printed object does not build");
        require(canonical(rec) == canonical(rec2), "printed object builds into other bytes");
    }
    return 0;
}

#ifndef STANZA_FUZZ_LIBFUZZER
// Without libFuzzer: run the target once on each file named on the command
// line (the seed inputs), so the invariants are checked in every build.
int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s seed-file ...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        FILE *f = std::fopen(argv[i], "rb");
        if (f == nullptr) {
            std::perror(argv[i]);
            return 1;
        }
        std::vector<uint8_t> buf;
        uint8_t chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) buf.insert(buf.end(), chunk, chunk + n);
        bool err = std::ferror(f);
        std::fclose(f);
        if (err) {
            std::fprintf(stderr, "%s: read error\n", argv[i]);
            return 1;
        }
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
        std::printf("%s: ok\n", argv[i]);
    }
    return 0;
}
#endif
