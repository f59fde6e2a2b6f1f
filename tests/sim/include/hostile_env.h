// What a caller plants to get code of its own run by a root shell or
// program through the environment it passes on: a directory of its own
// holding a shell function file, a start-up file and a program, and the
// variables that would make a shell or the loader use them.  For tests of
// programs that start root children for someone else.  Header only.
#ifndef TESTS_SIM_HOSTILE_ENV_H
#define TESTS_SIM_HOSTILE_ENV_H

#include <string>
#include <vector>

namespace hostileenv {

// The shell line that makes `own` (and `own`/bin) afresh, owned by `owner`
// (a chown operand), with a function file `helper`, "startup.sh" and a
// program bin/`helper`, each of which writes its user id into `proof` when
// it runs; `proof` is removed first.
inline std::string plant(const std::string &own, const std::string &helper, const std::string &proof,
                         const std::string &owner) {
    return "rm -rf " + own + " " + proof + " && mkdir -m 0755 -p " + own + "/bin && printf 'function " + helper +
           " {\\n id -u > " + proof + "\\n}\\n' > " + own + "/" + helper + " && printf 'id -u > " + proof +
           "\\n' > " + own + "/startup.sh && printf '#!/bin/sh\\nid -u > " + proof + "\\n' > " + own + "/bin/" +
           helper + " && chmod 0755 " + own + "/bin/" + helper + " && chown -R " + owner + " " + own;
}

struct Var {
    const char *name;
    std::string value;
};

// The shell's and the loader's variables, each naming `own` or the marker
// `m` (most both), so that a child that kept one shows the marker or runs
// what `own` holds; PS4 writes `proof` when a shell traces.
inline std::vector<Var> variables(const std::string &own, const std::string &m, const std::string &proof) {
    return {
        {"FPATH", own + ":/" + m},
        {"ENV", own + "/startup.sh"},
        {"BASH_ENV", own + "/startup.sh"},
        {"IFS", " " + m},
        {"CDPATH", own + ":" + m},
        {"SHELLOPTS", "xtrace:" + m},
        {"PS4", "$(id -u > " + proof + ")" + m},
        {"PATH", own + "/bin:/" + m},
        {"LD_PRELOAD", own + "/" + m + ".so"},
        {"LD_LIBRARY_PATH", own + ":/" + m},
        {"LD_AUDIT", own + "/" + m + ".so"},
        {"LOCPATH", own + "/" + m},
        {"GCONV_PATH", own + "/" + m},
        {"LANG", own + "/" + m},
        {"LC_ALL", own + "/" + m},
        {"TMPDIR", own + "/" + m},
    };
}

}  // namespace hostileenv

#endif
