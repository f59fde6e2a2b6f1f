// subsys_probe Subsystem: the installed-subsystem check the configuration
// commands run.  Exit status 1 while the subsystem is active (or still
// stopping), 0 when it is not (also when it is not defined or the
// controller does not run, so nothing of it can be active), 2 after a
// message when it cannot be asked (usage, the caller is not root, a reply
// that cannot be read).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmdcommon.h"

int main(int argc, char **argv) {
    const char *prog = tuqcmd::base_name(argv[0]);
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        std::fprintf(stderr, "Usage: %s Subsystem\n", prog);
        return 2;
    }
    const char *name = argv[1];
    std::vector<char> buf(TUQ_HDR_LEN + 20 * TUQ_STATCODE_LEN);
    int cont = TUQ_NEWREQUEST;
    bool active = false;
    do {
        short len = static_cast<short>(buf.size());
        int rc = tuqstat("", name, 0, &len, buf.data(), &cont);
        if (rc == TUQ_ENOMSTR || rc == TUQ_ENOSUBSYS) return 0;
        if (rc != 0) {
            tuqcmd::report(name, rc, "");
            return 2;
        }
        for (int off = TUQ_HDR_LEN; off + TUQ_STATCODE_LEN <= len; off += TUQ_STATCODE_LEN) {
            statcode s;
            std::memcpy(&s, buf.data() + off, sizeof s);
            // The name is padded with blanks for the listing's columns.
            std::string listed(s.objname, strnlen(s.objname, sizeof s.objname));
            size_t first = listed.find_first_not_of(' '), last = listed.find_last_not_of(' ');
            listed = first == std::string::npos ? "" : listed.substr(first, last - first + 1);
            if (s.objtype != TUQ_OBJ_SUBSYS || listed != name) continue;
            if (s.status == TUQ_ST_ACTIVE || s.status == TUQ_ST_STOPPING) active = true;
        }
    } while (cont != TUQ_END);
    return active ? 1 : 0;
}
