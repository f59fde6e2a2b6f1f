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

}  // namespace fuzzseed

#endif
