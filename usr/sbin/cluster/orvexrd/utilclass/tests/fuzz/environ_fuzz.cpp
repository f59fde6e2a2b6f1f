// Fuzz target of the child environment block's transported text, which
// arrives from another process.
//
// Invariants checked on every input:
//  - ith_string reads the fields of the text form that environ_str writes;
//  - the set read from the bytes, written with environ_str and read again,
//    holds the same variables in the opposite order;
//  - no name holds '=' or a BEL, no value a BEL;
//  - an empty set writes a null text.
// A broken invariant aborts, which the fuzzer reports with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "child_env.h"
#include "seed_files.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "environ_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

using Vars = std::vector<std::pair<std::string, std::string>>;

// The fields of the text form: what stands between two BELs, in order.
std::vector<std::string> fields_of(const char *text) {
    std::vector<std::string> fields;
    const std::string t = text ? text : "";
    size_t open = t.find('\a');
    while (open != std::string::npos) {
        const size_t close = t.find('\a', open + 1);
        if (close == std::string::npos) break;
        fields.push_back(t.substr(open + 1, close - open - 1));
        open = close;
    }
    return fields;
}

// The variables, newest first, read back from the text form.  The text
// form's reader, ith_string, reads field k from the start of the text, so
// it checks every field of a short text and the first and last fields of a
// long one (all of them would make an input's time quadratic in its size).
Vars vars_of(const child_env &env) {
    Vars vars;
    const xstring text = env.environ_str();
    require(env.null() == text.null_string(), "an empty set writes a null text, only an empty one");
    const std::vector<std::string> fields = fields_of(text);
    constexpr size_t kReadAll = 64;
    for (size_t k = 1; k <= fields.size() + 1; ++k) {
        if (k > kReadAll && k < fields.size()) continue;
        int cursor = 0;
        const xstring field = ith_string(text, static_cast<int>(k), '\a', cursor);
        if (k > fields.size()) {
            require(field.null_string(), "a field past the last one");
            break;
        }
        require(!field.null_string() && fields[k - 1] == static_cast<const char *>(field), "ith_string reads another field");
    }
    for (const std::string &entry : fields) {
        if (entry.empty()) continue;  // the empty field between two entries
        xstring var, val;
        require(parse_environ_var(entry.c_str(), var, val) == 0, "an entry without '='");
        vars.emplace_back(static_cast<const char *>(var), static_cast<const char *>(val));
    }
    return vars;
}

void one_input(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);  // stops at a NUL, like C callers
    const child_env first(bytes.c_str());
    const Vars vars = vars_of(first);
    for (const auto &[name, value] : vars) {
        require(name.find('=') == std::string::npos, "a name holds '='");
        require(name.find('\a') == std::string::npos && value.find('\a') == std::string::npos, "a BEL inside");
    }
    const child_env second(static_cast<const char *>(first.environ_str()));
    const Vars again = vars_of(second);
    require(again == Vars(vars.rbegin(), vars.rend()), "read again, the variables are not in the opposite order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    one_input(data, size);
    return 0;
}

#ifndef ENVIRON_FUZZ_LIBFUZZER
// Without libFuzzer: run each file given, as libFuzzer does with files.
int main(int argc, char **argv) {
    return fuzzseed::for_each_file(argc, argv, [](const std::string &data) {
        // Each line is an input of its own, and the whole file one more.
        fuzzseed::for_each_line(data, false, [](const std::string &line) { one_input(fuzzseed::bytes(line), line.size()); });
        one_input(fuzzseed::bytes(data), data.size());
    });
}
#endif
