// The plain driver of the fuzz targets when they are not built with
// libFuzzer: each seed file named on the command line is read whole and
// handed to the target, so that every build checks the targets' invariants
// on the seeds.  Header only.
#ifndef TESTS_FUZZ_SEED_FILES_H
#define TESTS_FUZZ_SEED_FILES_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// The entry point of a libFuzzer target; run_seeds hands it each seed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fuzzseed {

inline const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Calls each(contents) for every file argv[1..]; 0, or 1 after a message
// naming the file that cannot be read.
template <typename F>
int for_each_file(int argc, char **argv, F each) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 1;
        }
        each(data);
    }
    return 0;
}

// Calls each(line) for every line of text, with its newline when
// `with_newline` (the last line gets one too), else without.
template <typename F>
void for_each_line(const std::string &text, bool with_newline, F each) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (with_newline) line += '\n';
        each(line);
    }
}

// The plain driver of a target that defines LLVMFuzzerTestOneInput: runs it
// once on each seed file argv[1..] and names each seed done.  0; 1 when a
// seed cannot be read; 2 without seeds.
inline int run_seeds(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s seed-file ...\n", argv[0]);
        return 2;
    }
    int i = 1;
    return for_each_file(argc, argv, [&](const std::string &data) {
        LLVMFuzzerTestOneInput(bytes(data), data.size());
        std::printf("%s: ok\n", argv[i++]);
    });
}

// Calls each(line) for every line of text without its newline, cut at its
// first NUL as a C reader would see it; the text after the last newline is
// a line too, even when empty.
template <typename F>
void for_each_c_line(const std::string &text, F each) {
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        each(line.substr(0, line.find('\0')));
        start = end + 1;
    }
}

}  // namespace fuzzseed

#endif
