// The plain driver of the fuzz targets when they are not built with
// libFuzzer: runs the target once on each seed file named on the command
// line, so that every build checks the targets' invariants on the seeds.
#ifndef MONDRA_FUZZ_SEED_DRIVER_H
#define MONDRA_FUZZ_SEED_DRIVER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// 0, 1 when a seed cannot be read, 2 without seeds.
inline int mondra_fuzz_run_seeds(int argc, char **argv) {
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
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) buf.insert(buf.end(), chunk, chunk + n);
        std::fclose(f);
        LLVMFuzzerTestOneInput(buf.data(), buf.size());
        std::printf("%s: ok\n", argv[i]);
    }
    return 0;
}

// Calls f with each line of in (without its newline), cut at its first NUL
// as a C reader would see it.
template <typename F>
void mondra_fuzz_each_line(const std::string &in, F f) {
    for (size_t start = 0; start <= in.size();) {
        size_t end = in.find('\n', start);
        if (end == std::string::npos) end = in.size();
        std::string line = in.substr(start, end - start);
        f(line.substr(0, line.find('\0')));
        start = end + 1;
    }
}

#endif
