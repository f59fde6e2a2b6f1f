// Fuzz target of the argument decoder: any bytes, fed whole and in two
// pieces, give the same output and verdict, and never more bytes than
// pairs; a decoded text encoded again (-e, no passthrough) decodes back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "param_codec.h"
#include "seed_files.h"

namespace {
void check(const uint8_t *data, size_t size) {
    const char *p = reinterpret_cast<const char *>(data);
    velqo::Unpacker whole, split;
    std::string a = whole.feed(p, size);
    std::string b = split.feed(p, size / 2);
    b += split.feed(p + size / 2, size - size / 2);
    if (a != b || whole.finish() != split.finish() || a.size() > size / 2) std::abort();
    std::string text;
    for (char c : a)
        if (c != '\n') text += c;
    if (text.empty() || text[0] == '-') return;
    velqo::Packer packer(false);
    std::string letters = packer.feed(text.data(), text.size());
    letters += packer.finish();
    velqo::Unpacker back;
    if (back.feed(letters.data(), letters.size()) != text || !back.finish()) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    check(data, size);
    return 0;
}

#ifndef PARAM_FUZZ_LIBFUZZER
int main(int argc, char **argv) { return fuzzseed::run_seeds(argc, argv); }
#endif
