// Stand-ins of outside programs: one small script per program the system
// does not contain, and the paths they take.  Fixtures copy them into the
// sandbox or into simulated nodes; the stage ships them for standins_install
// (standins_install.cpp), which puts the missing ones in place on a node.
//
// Unless its script says more, a stand-in prints the node's file
// "/var/standin/<name>.out" when there is one and exits with the number in
// "/var/standin/<name>.rc" (0 without one); one that records its calls
// appends one line per call to "/var/standin/<name>.calls", its arguments
// separated by tabs.
#ifndef CL_TESTS_STANDINS_H
#define CL_TESTS_STANDINS_H

#include <string>
#include <vector>

#include "cluster_paths.h"

namespace standins {

struct Standin {
    const char *script;  // file name under tests/sim/standins/scripts
    const char *path;    // where the system runs it
};

// Every stand-in; later programs add their rows here.
inline const std::vector<Standin> &table() {
    static const std::vector<Standin> rows = {
        {"bundlestate_show", CL_BUNDLESTATE_SHOW_PROG},
        {"verb_dispatch", CL_VERB_DISPATCH_PROG},
        {"reconf_apply", CL_RECONF_APPLY_PROG},
        {"journal_write", CL_JOURNAL_WRITE_PROG},
        {"nettable_probe", CL_NETTABLE_PROBE_PROG},
        {"remote_invoke", CL_REMOTE_INVOKE_PROG},
        {"namemap_scan", CL_NAMEMAP_SCAN_PROG},
        {"roster_scan", CL_ROSTER_SCAN_PROG},
        // The system ships its own (platform/hosttable); this one records calls
        // and answers with a chosen status.
        {"qnametabedit", CL_QNAMETABEDIT_PROG},
        {"sysentry_apply", CL_SYSENTRY_APPLY_PROG},
        {"qtcptune", CL_QTCPTUNE_PROG},
        {"vendorkind_probe", CL_VENDORKIND_PROBE},
        {"bundleseq_admin", CL_BUNDLESEQ_ADMIN},
        {"commonpool_scan", CL_COMMONPOOL_SCAN},
        {"diskpool_adopt", CL_DISKPOOL_ADOPT},
        {"qpoolmounts", CL_QPOOLMOUNTS},
        {"qlspkg", CL_QLSPKG_CMD},
        {"qpoolenum", MONDRA_QPOOLENUM_PROG},
        {"diskpool_probe", MONDRA_DISKPOOL_PROBE_PROG},
        {"appliance_exec", MONDRA_APPLIANCE_EXEC},
        {"drvg_gather", MONDRA_DRVG_GATHER},
        {"diskpool_enum", MONDRA_DISKPOOL_ENUM},
        {"qmountdefs", MONDRA_QMOUNTDEFS_PROG},
        {"tvcommon", MONDRA_TVCOMMON_PROG},
        {"qdiskenum", MONDRA_QDISKENUM_PROG},
        {"wulksvcs", CL_WULKSVCS_PROG},
        {"netdetail_probe", CL_NETDETAIL_PROBE_PROG},
        {"blockpulse_probe", CL_BLOCKPULSE_PROBE_PROG},
        {"faultdelay_probe", CL_FAULTDELAY_PROBE_PROG},
        {"serialloop_show", CL_SERIALLOOP_SHOW_PROG},
        {"qdevprops", CL_QDEVPROPS_PROG},
        {"pulseaddr_audit", CL_PULSEADDR_AUDIT_PROG},
        {"blockpulse_find", CL_BLOCKPULSE_FIND_PROG},
        {"tarnelctl", MONDRA_TARNELCTL_PROG},
        {"qhwenum", MONDRA_QHWENUM_PROG},
        {"gate_probe", CL_GATE_PROBE_PROG},
        {"vqref", MONDRA_VQ_DIR "/vqvref"},
        {"vqref", MONDRA_VQ_DIR "/vqpref"},
        {"vqref", MONDRA_VQ_DIR "/vqattach"},
        {"spoolprobe", MONDRA_SPOOLPROBE_PROG},
        {"bootentry_delete", CL_BOOTENTRY_DELETE_PROG},
        {"bootentry_create", CL_BOOTENTRY_CREATE_PROG},
        {"rq7level_gather", MONDRA_RQ7LEVEL_GATHER},
        {"rq7vars_apply", MONDRA_RQ7VARS_APPLY},
        {"rq7iset", CL_RQ7ISET_PROG},
        {"rq7fwc", CL_RQ7FWC_PROG},
        {"gate_show", CL_GATE_SHOW_PROG},
        // The heartbeat layer's metrics program, which the topology summary
        // (farm_define's listing, farm_overview) runs once groups exist.
        {"pulse_report", CL_PULSE_REPORT_PROG},
    };
    return rows;
}

// The folder holding the scripts (from the source tree).
std::string script_dir();

// Copies every stand-in to its path below root ("" for the sandbox's own
// root, or a simulated node's root), mode 0755, making the directories.
// An empty string on success, else what failed.
std::string install(const std::string &root = "");

// "/var/standin/<name>.<what>" below root: the file a test writes (.out,
// .rc) or reads (.calls).
std::string file(const std::string &name, const std::string &what, const std::string &root = "");

}  // namespace standins

#endif
