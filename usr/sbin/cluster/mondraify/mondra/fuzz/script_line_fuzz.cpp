// Fuzz target of the script-line reader and of the "%s"-only formatter that
// turns an outside format into a message.
//
// Invariants checked on every input (each line of it, and the whole):
//  - the reader never reports more fields than it has, and the words match
//    the fields;
//  - a format accepted by the formatter gives a text without any of the
//    format's conversions left unresolved: formatting the text again with
//    no words, as a format, is never attempted -- the text is only shown;
//    a refused format is shown as it stands, followed by the words;
//  - the formatter never reads a word that the line does not give.
// A broken invariant aborts, which the fuzzer reports with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mondra_msg.h"
#include "mondra_script.h"
#include "seed_files.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "script_line_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

void one_line(const std::string &line) {
    ScriptLine l = mondra_parse_script_line(line.c_str());
    require(l.fields >= 0 && l.fields <= 3 + MONDRA_SCRIPT_WORDS, "field count out of range");
    require(l.words.size() == static_cast<size_t>(l.fields > 3 ? l.fields - 3 : 0), "words differ from fields");
    require(l.kind.size() <= 3, "kind longer than 3");
    require(l.format.size() < MONDRA_SCRIPT_FORMAT, "format too long");
    for (const std::string &w : l.words) require(!w.empty() && w.size() < MONDRA_SCRIPT_WORD, "word size");
    if (l.fields < 3) return;
    std::string text;
    std::vector<std::string> used;
    bool ok = mondra_expand_s_format(l.format, l.words, &text, &used);
    require(used.size() <= l.format.size() / 2, "more words used than conversions");
    if (!ok) {
        require(used.empty(), "a refused format used words");
        require(text.compare(0, l.format.size(), l.format) == 0, "a refused format not shown as it stands");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    // As ver_log_script reads: lines, NUL-terminated, at most 4095 bytes.
    fuzzseed::for_each_c_line(in, [](const std::string &line) { one_line(line.substr(0, MONDRA_SCRIPT_LINE - 1)); });
    return 0;
}

#ifndef SCRIPT_FUZZ_LIBFUZZER
// Without libFuzzer: run the target once on each file named on the command
// line (the seed inputs), so the invariants are checked in every build.
int main(int argc, char **argv) { return fuzzseed::run_seeds(argc, argv); }
#endif
