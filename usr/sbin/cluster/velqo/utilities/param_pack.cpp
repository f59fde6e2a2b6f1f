// param_pack [-e]: encodes the argument on standard input into letters
// (param_codec.h) on standard output, without a final newline.  -e: no
// double quotes around the value of a NAME=value argument; other options
// are ignored.  _DEBUG "9" traces the version on standard error.  Exit 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "param_codec.h"

int main(int argc, char **argv) {
    bool quote_values = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-e") == 0) quote_values = false;
    const char *debug = std::getenv("_DEBUG");
    if (debug != nullptr && std::strcmp(debug, "9") == 0) std::fprintf(stderr, "param_pack[%d]: 1.4\n", 1);
    velqo::Packer packer(quote_values);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
        std::string out = packer.feed(buf, n);
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    std::string out = packer.finish();
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
