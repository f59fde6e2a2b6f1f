// The collector table: every source of node data a check row may name.
// A function collector's pointer is set by the check that reads its data.
#include "mondra_collectors.h"
#include "mondra_connection_checks.h"
#include "mondra_file_checks.h"
#include "mondra_group_checks.h"
#include "mondra_harvest.h"
#include "mondra_storage_checks.h"
#include "mondra_partition_checks.h"
#include "mondra_topology.h"

namespace {
// Maps collector ids to the way their data are obtained: a VYR class, a file, a shell command or a
// function. get_collector_index turns an id into a row index, and the code that runs or copies
// collectors then works from that row. In the remote role, collector_run splits the requested id
// list, looks up each id and branches on the row's type. Class rows send nothing there;
// mondra_sync_qen_vyrs uses them to learn which classes to copy from a node. The short names here
// are the row types and keep the table readable.
constexpr collector_types VYR = COLLECTOR_TYPE_VYR, FIL = COLLECTOR_TYPE_FILE, CMD = COLLECTOR_TYPE_COMMAND,
                          FUN = COLLECTOR_TYPE_CUSTOM;
// vyr_id_map ids of the shipped classes.
enum {
    // These numbers fill the class lists in the fifth member of the table rows: {GROUP, RESOURCE}
    // stands for 11 and 29, and {} names no class. They are written out one by one because they
    // must agree with ids kept elsewhere and have gaps, for example from 1 to 6 and from 18 to 29.
    // Nothing here checks that agreement, so a wrong number would still compile and would make a
    // row name a different class. The enum has no name, so its values turn into plain integers
    // without a cast.
    ADAPTER = 1, CUSTOM = 6, DISKTYPE = 9, EVENT = 10, GROUP = 11, LOGS = 12, MONITOR = 13, NODE = 16,
    PAGER = 18, RESOURCE = 29, SERVER = 32, SNA = 34, TAPE = 36, X25 = 39, SITEINFO = 41, FCFILE = 43,
    QA_METADATA = 46, OEMVGMETHODS = 47, OEMFSMETHODS = 48
};
}  // namespace

extern "C" {

// The type decides how the text after the description is read. For a file row it is the path to
// open, for a class row a name below CL_OS_VYRDIR, and for a command row a command line. A command
// that starts with '/' has its program checked for execute permission first, up to the first
// blank; one such as "qpoolenum -o" is left for the shell to look up. Function rows run through
// their last member, and collector_custom does not read their text. Ids must be nonzero, because
// the closing row's 0 ends the search, and unique, because the first match wins.
collector_struct mondra_collectors[] = {
    {COLLECTOR_COMMAND_NETTABLE_PROBE, CMD, {924, "Retrieve the output from nettable_probe for each node"},
     "/usr/kw/sbin/cluster/diag/nettable_probe", {ADAPTER}, nullptr},
    {COLLECTOR_COMMAND_NETDETAIL_PROBE, FUN, {925, "Retrieve the output from netdetail_probe for each node"},
     "/usr/kw/sbin/cluster/diag/netdetail_probe", {ADAPTER}, ver_topology_custom_collector_addr_info},
    {COLLECTOR_COMMAND_KERBEROS_SVC_LIST, CMD, {926, "Retrieve a list of kerberos principals."},
     "/usr/xpk/vmq/kerberos/bin/ksrvutil list", {}, nullptr},
    {COLLECTOR_COMMAND_NET_OPTIONS, CMD, {968, "Obtain the list of network options\n"},
     "/usr/sbin/qtcptune -o tcp_pmtu_discover -o udp_pmtu_discover -o ipignoreredirects -o routerevalidate -o "
     "nonlocsrcroute -o ipsrcroutesend -o ipsrcrouterecv -o ipsrcrouteforward",
     {}, nullptr},
    {COLLECTOR_COMMAND_QRELEASE, CMD, {969, "Obtain the qrelease."}, "/usr/bin/qrelease", {}, nullptr},
    {COLLECTOR_COMMAND_QMOUNTDEFS_C, CMD, {927, "Retrieve filesystem configuration settings."},
     "/usr/sbin/qmountdefs -c", {}, nullptr},
    {COLLECTOR_COMMAND_QUERY_SNA_DLCS, CMD, {928, "Retrieve list of configured SNA DLCs."},
     "tarnelctl query_dlc | awk '$1 == \"dlc_name\" { print $3 }'", {}, nullptr},
    {COLLECTOR_COMMAND_QUERY_SNA_PORTS, CMD, {929, "Retrieve list of configured SNA ports."},
     "tarnelctl query_port | awk '{ if ($1 == \"port_name\")  printf \"%s:\", $3; if ($1 == \"dlc_name\") printf "
     "\"%s\\n\", $3; }'",
     {}, nullptr},
    {COLLECTOR_COMMAND_QUERY_SNA_LINKS, CMD, {930, "Retrieve list of configured SNA link stations."},
     "tarnelctl query_ls | awk '{ if ($1 == \"ls_name\")  printf \"%s:\", $3; if ($1 == \"port_name\") printf "
     "\"%s\\n\", $3; }'",
     {}, nullptr},
    {COLLECTOR_COMMAND_CLUSTER_QLSPKG_INSTALLED_FILESETS, CMD,
     {970, "Retrieve the list of cluster,gavo,sna and kx25 filesets installed on all nodes"},
     "/usr/bin/qlspkg -L 'cluster.*' 'gavo.*' 'sna.rte' 'kx25.rte' 'dovek.*'", {}, nullptr},
    {COLLECTOR_COMMAND_PS_EFO_COMM, CMD, {931, "Retrieve a list of running processes."}, "/usr/bin/ps -efo comm",
     {}, nullptr},
    {COLLECTOR_COMMAND_PS_EFO_COMM_ARGS, CMD, {99999, "Retrieve a list of running processes and arguments."},
     "/usr/bin/ps -efo 'comm args'", {}, nullptr},
    {COLLECTOR_COMMAND_QHWENUM_CC_DRIVER_HDLC_TWD, CMD, {932, "Retrieve a list of WAN adapters."},
     "/usr/sbin/qhwenum -Cc driver | awk '$1 ~ /hdlc/ || $1 ~ /twd/ { printf $1 \" \" }'", {}, nullptr},
    {COLLECTOR_COMMAND_JOURNAL_WRITE, CMD, {933, "Determine log information from all cluster nodes."},
     "/usr/kw/sbin/cluster/utilities/journal_write -Y", {LOGS}, nullptr},
    {COLLECTOR_COMMAND_DF_K, CMD,
     {934, "Execute the command /bin/df -k to determine filesystem space on all nodes."}, "/bin/df -k", {},
     nullptr},
    {COLLECTOR_COMMAND_GREP_SERVERNAME_CIFSCONFIG, CMD, {935, "Determine netbios server name on node."},
     "/usr/bin/grep \"servername\" /etc/cifs/cifsConfig", {}, nullptr},
    {COLLECTOR_COMMAND_SORT_CLUSTER_ETC_EXPORTS, CMD,
     {936, "Retrieve contents of /usr/kw/sbin/cluster/etc/exports."}, "/usr/bin/sort /usr/kw/sbin/cluster/etc/exports",
     {}, nullptr},
    {COLLECTOR_COMMAND_VER_GET_DISKHB_PVID_MODE, CMD, {965, "Collect the mode and PVIDs of disks used for disk heartbeat."},
     "/usr/kw/sbin/cluster/diag/blockpulse_probe", {ADAPTER}, nullptr},
    {COLLECTOR_COMMAND_HARVEST_DISKHB, CMD, {967, "Harvest Disk Heartbeat information from remote nodes."},
     "/usr/kw/sbin/cluster/diag/blockpulse_find", {}, nullptr},
    {COLLECTOR_COMMAND_FAULTDELAY_PROBE, CMD,
     {999999, "Collect volume group type and LVM level for fastdisk takeover"},
     "/usr/kw/sbin/cluster/diag/faultdelay_probe", {RESOURCE}, nullptr},
    {COLLECTOR_COMMAND_VGFS_DATA, CMD, {278, "List the filesystems and associated volume groups."},
     "/usr/kw/sbin/cluster/diag/poolmounts_probe", {}, nullptr},
    {COLLECTOR_COMMAND_NETSTAT_IN, FUN, {279, "Gather netstat -in output"}, "/bin/netstat -in", {}, ver_resource_custom_collector_netstat_in},
    {COLLECTOR_COMMAND_LSTUQ_PILOTD, CMD, {280, "Gather lstuq -ls pilotdKW"}, "lstuq -s pilotdKW -l", {}, nullptr},
    {COLLECTOR_COMMAND_RQ7VARS_APPLY, CMD, {7657, "Gathering RQ7 instance environment variables"},
     "/usr/kw/sbin/cluster/qa/rq7/sbin/rq7vars_apply", {}, nullptr},
    {COLLECTOR_FILE_KLOGIN, FIL, {937, "Retrieve the .klogin file from each cluster node"}, "/.klogin", {}, nullptr},
    {COLLECTOR_FILE_ETC_SNMPD_CONF, FIL, {938, "Retrieve the file /etc/snmpd.conf"}, "/etc/snmpd.conf", {}, nullptr},
    {COLLECTOR_LINK_USR_SBIN_SNMPD, CMD, {940, "Retrieve the link /usr/sbin/snmpd"},
     "ls -l /usr/sbin/snmpd | awk '{print $11}'", {}, nullptr},
    {COLLECTOR_FILE_ETC_SNMPDV3_CONF, FIL, {939, "Retrieve the file /etc/snmpdv3.conf"}, "/etc/snmpdv3.conf", {},
     nullptr},
    {COLLECTOR_FILE_ETC_SNMPD_PEERS, FIL, {941, "Retrieve the file /etc/snmpd.peers"}, "/etc/snmpd.peers", {},
     nullptr},
    {COLLECTOR_FILE_ETC_INETD_CONF, FIL, {942, "Retrieve the file /etc/inetd.conf"}, "/etc/inetd.conf", {}, nullptr},
    {COLLECTOR_FILE_ETC_SERVICES, FIL, {943, "Retrieve the file /etc/services"}, "/etc/services", {}, nullptr},
    {COLLECTOR_COMMAND_ETC_HOSTS, CMD, {944, "Retrieve the file /etc/hosts"}, "/usr/kw/sbin/cluster/diag/namemap_scan",
     {}, nullptr},
    {COLLECTOR_COMMAND_ROSTER_CLIENT, CMD, {945, "Retrieve the file /usr/kw/sbin/cluster/etc/roster.client"},
     "/usr/kw/sbin/cluster/diag/roster_scan", {}, nullptr},
    {COLLECTOR_FILE_NETWATCH_CF, FIL, {946, "Retrieve the file /usr/kw/sbin/cluster/netwatch.cf"},
     "/usr/kw/sbin/cluster/netwatch.cf", {}, nullptr},
    {COLLECTOR_COMMAND_SSA_NODE_NUMBERS, CMD, {957, "Retrieve the SSA node number."}, "/usr/sbin/qdevprops -Elssar",
     {}, nullptr},
    {COLLECTOR_FILE_ETC_INITTAB, FIL, {7656, "Gather /etc/inittab from each cluster node"}, "/etc/inittab", {},
     nullptr},
    {COLLECTOR_FILE_ETC_PASSWD, FIL, {7658, "Gathering /etc/passwd from each cluster node"}, "/etc/passwd", {},
     nullptr},
    {COLLECTOR_FILE_ETC_GROUP, FIL, {9999, "Collect /etc/group"}, "/etc/group", {}, nullptr},
    {COLLECTOR_COMMAND_SSA_VGS, CMD, {958, "Retrieve list of SSA devices."},
     "/usr/kw/sbin/cluster/diag/serialloop_show", {}, nullptr},
    {COLLECTOR_COMMAND_VER_GET_SHARED_VG_TIMESTAMPS, CMD, {195, "Obtain a list of shared volume group time stamps."},
     "/usr/kw/sbin/cluster/diag/poolstamps_probe", {GROUP, RESOURCE}, nullptr},
    {COLLECTOR_COMMAND_CLUSTER_ACTIVE, CMD, {277, "Run reconf_apply -a to determine if cluster services are running."},
     "/usr/kw/sbin/cluster/utilities/reconf_apply -a 2>/dev/null", {}, nullptr},
    {COLLECTOR_COMMAND_RQ7_RHOSTS, CMD, {7660, "Gathering RQ7 rhosts information"},
     "/usr/kw/sbin/cluster/qa/rq7/sbin/rq7level_gather", {}, nullptr},
    {COLLECTOR_COMMAND_SPOF_FAILURE, CMD,
     {7727, "Retrieve the list of potential single points of failure without Automatic Error Alert stanzas "
            "configured on them.\n"},
     "/usr/kw/sbin/cluster/diag/faultwatch_setup -v", {}, nullptr},
    {COLLECTOR_VYR_HWSETTING, VYR, {947, "Retrieve a copy of VYR HwSetting from each node."}, "HwSetting", {},
     nullptr},
    {COLLECTOR_VYR_HWUNIT, VYR, {949, "Retrieve a copy of VYR HwUnit from each node."}, "HwUnit", {}, nullptr},
    {COLLECTOR_VYR_HWMAJMIN, VYR, {950, "Retrieve a copy of VYR HwMajmin from each node."}, "HwMajmin", {}, nullptr},
    {COLLECTOR_VYR_HWMODELSETTING, VYR, {951, "Retrieve a copy of VYR HwModelSetting from each node."},
     "HwModelSetting", {}, nullptr},
    {COLLECTOR_VYR_HWMODEL, VYR, {952, "Retrieve a copy of VYR HwModel from each node."}, "HwModel", {}, nullptr},
    {COLLECTOR_VYR_PRODUCT, VYR, {953, "Retrieve a copy of VYR product from each node."}, "product", {}, nullptr},
    {COLLECTOR_VYR_QFAULTWATCH, VYR, {7633, "Retrieve a copy of VYR qfaultwatch from each node"}, "qfaultwatch", {},
     nullptr},
    {COLLECTOR_VYR_TUQSUBSYS, VYR, {99999, "Retrieve a copy of VYR TUQsubsys from each node"}, "TUQsubsys", {},
     nullptr},
    {COLLECTOR_CUSTOM_FILE_STATS, FUN, {954, "Collect stats for specified file."}, nullptr,
     {RESOURCE, SERVER, MONITOR, SNA, X25, EVENT, CUSTOM, DISKTYPE, PAGER, TAPE, FCFILE, OEMFSMETHODS, OEMVGMETHODS},
     collect_file_stats},
    {COLLECTOR_CUSTOM_GATE_PROBE, FUN, {955, "Collect basic QEN connection configuration data."}, nullptr,
     {RESOURCE}, collect_gate_probe},
    {COLLECTOR_CUSTOM_QGATE_REFS, FUN, {956, "Collect QEN connection resource configuration data."}, nullptr,
     {RESOURCE}, collect_qgate_refs},
    {COLLECTOR_CUSTOM_QGATE_INIT, FUN, {959, "Collect QEN connections auto-init data."}, nullptr, {RESOURCE},
     collect_qgate_init},
    {COLLECTOR_CUSTOM_QPOOLENUM_VG_MAJOR, FUN, {960, "Collect volume group and major number data."}, nullptr, {},
     ver_resource_custom_collector_vg_major_number},
    {COLLECTOR_CUSTOM_RESOURCE_GROUP_STICKY_BIT, FUN, {961, "Collect the resource groups with sticky bit set."},
     nullptr, {}, ver_resource_custom_collector_rg_sticky_bit},
    {COLLECTOR_CUSTOM_HARVESTIP, FUN, {963, "Harvest IP information from remote nodes."}, nullptr, {},
     ver_harvestIP_custom_collector},
    {COLLECTOR_CUSTOM_PRINT_QUEUE_STATUS, FUN, {964, "Collect pelnet print queue status."}, nullptr,
     {GROUP, RESOURCE}, collect_print_queue_status},
    {COLLECTOR_CUSTOM_LVM_MIRROR, FUN, {0, "Collect LVM Mirroring information"}, nullptr,
     {SITEINFO, GROUP, RESOURCE}, collect_lvm_mirror},
    {COLLECTOR_CUSTOM_DROVA, FUN, {0, "Collect DROVA information"}, nullptr, {NODE}, collect_drova},
    {COLLECTOR_CUSTOM_DRVG_MIRROR_DATA, FUN, {0, "Collect DRVG Mirror information"}, nullptr, {RESOURCE},
     collect_drvg_mirror_data},
    {COLLECTOR_CUSTOM_PVID_ACCESS_DATA, FUN, {0, "collect PVID access status\n"}, nullptr, {},
     ver_resource_custom_collector_pvid_access_data},
    {COLLECTOR_COMMAND_LQR_INSTALL, CMD, {7739, "Gathering installation information for Lumaro Components.\n"},
     "/usr/bin/qlspkg -Lc 'PTNOK*' 'VPQ*' | grep -v '#'", {}, nullptr},
    {COLLECTOR_COMMAND_LQR_TRANSPORT, CMD,
     {7738, "Gathering listen directive and end point Host for Lumaro \nComponents.\n"},
     "/usr/kw/sbin/cluster/qa/lqr/sbin/lqrendpoints_gather", {QA_METADATA}, nullptr},
    {COLLECTOR_COMMAND_LQR_TRANSLOG, CMD, {7741, "Gathering Transaction Log information for Lumaro Clusters.\n"},
     "/usr/kw/sbin/cluster/qa/lqr/sbin/lqrrecovery_gather", {QA_METADATA}, nullptr},
    {COLLECTOR_COMMAND_CL_LQR_CLUSTER_NODES, CMD, {7740, "Gathering Lumaro Cluster information.\n"},
     "/usr/kw/sbin/cluster/qa/lqr/sbin/lqrmembers_gather", {QA_METADATA}, nullptr},
    {COLLECTOR_COMMAND_QPOOLENUM_ACTIVE, CMD, {9999, "Collect Active volume groups list"}, "qpoolenum -o", {},
     nullptr},
    {COLLECTOR_CUSTOM_OEM_METHODS, FUN, {971, "Collect OEM method file information.\n"}, nullptr,
     {OEMFSMETHODS, OEMVGMETHODS}, collect_oem_methods},
    {0, COLLECTOR_TYPE_END, {0, nullptr}, nullptr, {}, nullptr},
};

// The array takes its size from the rows themselves, so a row added or lost by accident would
// otherwise compile unnoticed. With 69 collectors and the closing row the array holds 70 entries,
// which must equal MONDRA_COLLECTOR_ROWS + 1. Whoever adds or removes a row has to change that
// constant too. The check covers the number of rows and nothing else: a repeated id, a wrong type
// or a row in another place passes it.
static_assert(sizeof(mondra_collectors) / sizeof(mondra_collectors[0]) == MONDRA_COLLECTOR_ROWS + 1,
              "69 rows and the end row");

// Returns the position of the row in mondra_collectors, not the id, and callers index the table
// with it. collector_run and mondra_sync_qen_vyrs both test for a negative result before they do
// so. The same index is handed on to a row's collect_func, while the answer sent back carries the
// row's identifier. Indexes therefore follow the order of the table and shift when a row is
// inserted, so the id is the value to exchange between nodes. An id of 0 is never found, because
// the scan ends at the closing row before comparing it.
int get_collector_index(int id) {
    // Two limits end the scan. The slot limit is tested first, so no identifier is read at or
    // beyond MONDRA_RETDATA_SLOTS, and a returned index is always below that number. The zero
    // identifier of the closing row ends it earlier when the table is shorter than the limit.
    // Should the table outgrow the limit, the rows past it would not be found even though they are
    // there. For COLLECTOR_COMMAND_NETDETAIL_PROBE, the second row, the scan passes index 0 and
    // returns 1.
    for (int i = 0; i < MONDRA_RETDATA_SLOTS && mondra_collectors[i].identifier != 0; ++i)
        if (mondra_collectors[i].identifier == id) return i;
    // Not found has to be negative because 0 is a valid index, that of the first row. An unknown
    // id is not fatal to the callers: collector_run traces it and goes on with the next id in the
    // list, and mondra_sync_qen_vyrs skips it.
    return -1;
}

}  // extern "C"
