// param_unpack: decodes the letters of param_pack on standard input into
// the argument's bytes on standard output.  Exit 0, or 1 after "invalid
// string" when the input ends in the middle of a pair (the bytes decoded
// before it are written).
#include <cstdio>

#include "clcmd.h"
#include "param_codec.h"

int main() {
    velqo::Unpacker unpacker;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
        std::string out = unpacker.feed(buf, n);
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    std::fflush(stdout);
    if (unpacker.finish()) return 0;
    clcmd::catputs(stderr, CL_VELQO_CAT, 1, 26, "\ninvalid string\n");
    return 1;
}
