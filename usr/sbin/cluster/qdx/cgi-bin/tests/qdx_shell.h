// The node tests' way of running a shell text and reading files: standard
// output and standard error collected through files in root's home (the
// sandbox's own, 0700, which no other user reaches).  Header only.
#ifndef QDX_SHELL_H
#define QDX_SHELL_H

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qdxtest {

inline constexpr const char *kOutFile = "/root/qdx_sh.out";
inline constexpr const char *kErrFile = "/root/qdx_sh.err";

struct Out {
    int status = -1;
    std::string out, err;
};

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh directory of root's, 0700, named from `pattern` (ending in
// "XXXXXX"): no other user laid it or anything in it.  Empty on failure.
inline std::string fresh_dir(const std::string &pattern) {
    std::string name = pattern;
    return mkdtemp(name.data()) != nullptr ? name : std::string();
}

inline void write_file(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}

inline Out sh(const std::string &script) {
    int rc = std::system(("(" + script + ") >" + std::string(kOutFile) + " 2>" + kErrFile).c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(kOutFile), read_file(kErrFile)};
}

inline std::string text(const Out &o) {
    return "status " + std::to_string(o.status) + "\nout: " + o.out + "\nerr: " + o.err;
}

}  // namespace qdxtest

#endif
