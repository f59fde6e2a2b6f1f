// The node tests' way of running a shell text and reading files: standard
// output and standard error collected through files in /tmp (the sandbox's
// own).  Header only.
#ifndef QDX_SHELL_H
#define QDX_SHELL_H

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qdxtest {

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

inline void write_file(const std::string &path, const std::string &data) {
    std::ofstream(path, std::ios::binary) << data;
}

inline Out sh(const std::string &script) {
    int rc = std::system(("(" + script + ") >/tmp/qdx_sh.out 2>/tmp/qdx_sh.err").c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file("/tmp/qdx_sh.out"), read_file("/tmp/qdx_sh.err")};
}

inline std::string text(const Out &o) {
    return "status " + std::to_string(o.status) + "\nout: " + o.out + "\nerr: " + o.err;
}

}  // namespace qdxtest

#endif
