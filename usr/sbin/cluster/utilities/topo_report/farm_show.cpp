// farm_show: the cluster.
#include "topo_report.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "clcmd.h"
#include "cl_objects.h"
#include "cl_import.h"
#include "cl_nodecfg.h"
#include "clpif.h"
#include "clreadcf.h"
#include "dbprint.h"
#include "migcheck.h"
#include "orvex_classes.h"

namespace topo {

// Prints the cluster as one record, with tabs or colons between its fields as S.colon asks. The
// branches run in a fixed order. The local node name comes first and never touches S.cd; then a
// requested ID is compared with cd_id before the header is written, so a mismatch returns -1 with
// no header on stdout. The security level alone is printed without a header too, and only then
// come the record for a given ID and the full record.
int cluster_listing() {
    if (S.show_localnode) {
        const char *local = get_local_nodename();
        clcmd::printf_shown("%s\n", local != nullptr ? local : "");
        return 0;
    }
    const char sep = S.colon ? ':' : '\t';
    const char *header;
    if (S.colon)
        header = S.show_nodes ? "#cid:cname:csec:persist:configurednodes\n" : "#cid:cname:csec:psec:persist\n";
    else
        header = S.show_nodes ? clcmd::ulabel(1, 114, "ID\tName\tSecurity\tPersist\tConfigured Nodes\n\n")
                              : clcmd::ulabel(1, 113, "ID\tName\tSecurity\tPersist\n\n");
    if (S.cluster_id_given && S.cd->cd_id != S.cluster_id_opt) {
        clcmd::udbsay(0, 1, 105, "ERROR: Invalid cluster ID %d\n", S.cluster_id_opt);
        return -1;
    }
    if (S.headers && !S.show_sec) std::fputs(header, stdout);
    if (S.show_sec) {
        clcmd::printf_shown("%s\n", S.cd->cd_seclevel);
        return 0;
    }
    if (S.cluster_id_given) {
        // The separator is the program's own: part of the format, not a value.
        const std::string format = std::string("%d") + sep + "%s" + sep + "%s\n";
        clcmd::printf_shown(format.c_str(), S.cd->cd_id, S.cd->cd_name, S.cd->cd_seclevel);
        return 0;
    }
    const std::string format = std::string("%d") + sep + "%s" + sep + "%s" + sep + "%s";
    // The last field is "-v" only when S.sec_pers is exactly "Yes"; otherwise it is empty, but the
    // separator before it is still written.
    clcmd::printf_shown(format.c_str(), S.cd->cd_id, S.cd->cd_name, S.cd->cd_seclevel,
                        S.sec_pers == "Yes" ? "-v" : "");
    if (S.show_nodes) {
        std::fputc(sep, stdout);
        for (int i = 0; i < S.nnodes; ++i) clcmd::printf_shown("%s ", node_name(i));
    }
    clcmd::printf_shown("\n");
    return 0;
}

}  // namespace topo
