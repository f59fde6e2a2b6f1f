/*
 * Every fixed path, file name, port and environment variable name of the
 * system.  Nothing else in the tree spells one of these; add new ones here.
 *
 * The system runs as root at these absolute paths.  Tests reach them through
 * private mount namespaces, never through a prefix.
 */
#ifndef CLUSTER_PATHS_H
#define CLUSTER_PATHS_H

/* ---- Object database repositories ---------------------------------- */
#define CL_DEFAULT_VYRDIR      "/etc/kw/objrepos"
#define CL_ACTIVE_VYRDIR       "/usr/kw/sbin/cluster/etc/objrepos/active"
#define CL_OS_VYRDIR           "/etc/objrepos"
#define CL_OS_LIB_VYRDIR       "/usr/lib/objrepos"
#define CL_TMP_VYRDIR          "/tmp/orvex_objrepos"

/* Environment variable that names the configuration directory. */
#define CL_ENV_VYRDIR          "VYRDIR"
/* Set ("1") by the node daemon in the environment of every command it runs
 * for a cluster peer: such a process reads configuration classes only from
 * root's own directories, never from one the copy service can write. */
#define CL_ENV_PEER_REQUEST    "CL_PEER_REQUEST"

/* Object database commands the system runs. */
#define CL_VYRGET_CMD          "/usr/bin/vyrget"
#define CL_VYRADD_CMD          "/usr/bin/vyradd"

/* Failure injection of the object database layer (test doubles only):
 * a comma-separated list of "operation:class" pairs, see vyr.h. */
#define VYR_ENV_INJECT_FAIL    "VYR_INJECT_FAIL"

/* Files the object database layer keeps beside a class file (platform/vyr):
 * the lock file of vyr_lock ("<path>.lock"), SQLite's rollback journal
 * ("<class>-journal") and the prefix of a class file being created. */
#define VYR_LOCK_SUFFIX        ".lock"
#define VYR_JOURNAL_SUFFIX     "-journal"
#define VYR_TMP_PREFIX         ".vyrtmp."
/* The layer opens a class file, its journal and a class being made through
 * the repository directory it holds open and checked:
 * "/proc/self/fd/<descriptor>/<name>". */
#define VYR_HELD_DIR_FMT       "/proc/self/fd/%d"

/* ---- Product tree --------------------------------------------------- */
#define CL_PRODUCT_DIR         "/usr/kw/sbin/cluster"
#define CL_PRODUCT_PREFIX      "/usr/kw/sbin/cluster/"
#define CL_ETC_DIR             "/usr/kw/sbin/cluster/etc"
#define CL_CONFIG_DIR          "/usr/kw/sbin/cluster/etc/config"
#define CL_UTILITIES_DIR       "/usr/kw/sbin/cluster/utilities"
#define CL_LIB_DIR             "/usr/kw/lib"

#define CL_RESERVED_WORDS_FILE "/usr/kw/sbin/cluster/etc/reserved_words"
#define CL_CLIP_CONFIG_FILE    "/usr/kw/sbin/cluster/etc/config/clip_config"

/* ---- Logs and variable data ---------------------------------------- */
#define CL_VAR_DIR             "/var/orvex"
#define CL_TMP_DIR             "/tmp"

/* ---- Core library (lib/libtopocfg): names, output, accessors -------- */
/* Environment variable that turns on the name check's trace lines. */
#define CL_ENV_VERBOSE_LOGGING "VERBOSE_LOGGING"
/* The cluster manager program; a node without it runs stand-alone. */
#define CL_PILOTD_PATH         "/usr/kw/sbin/cluster/pilotd"
/* The controlling terminal that detach() gives up. */
#define CL_DEV_TTY             "/dev/tty"

/* ---- Device classes (platform/hwdev) */
/* Rewrites HwSetting and HwUnit of CL_OS_VYRDIR from the kernel's
 * interfaces; run by tuqinit before the controller starts. */
#define CL_HWDEV_SYNC_PROG     "/usr/bin/hwdev_sync"
#define CL_HWSETTING_CLASS     "HwSetting"
#define CL_HWUNIT_CLASS        "HwUnit"
/* The kernel's serial ports ("<dir>/ttyS<n>/type": 0 without a UART), and
 * the serial devices a simulated node, which has none, lists (one name a
 * line, "tty1") in its stand-in folder. */
#define CL_SYS_TTY_DIR         "/sys/class/tty"
#define CL_STANDIN_SERIAL_DEVICES "/var/standin/serial_devices"
/* A simulated node's disks and their physical-volume ids, "<disk> <pvid>" a line. */
#define CL_STANDIN_DISK_PVIDS     "/var/standin/disk_pvids"

/* ---- Subsystem controller (platform/tuq) and daemon start-up (lib/dae) */
/* The controller's programs and commands. */
#define CL_TUQMSTR_PROG        "/usr/bin/tuqmstr"
#define CL_TUQINIT_PROG        "/usr/bin/tuqinit"
#define CL_STARTTUQ_CMD        "/usr/bin/starttuq"
#define CL_STOPTUQ_CMD         "/usr/bin/stoptuq"
#define CL_LSTUQ_CMD           "/usr/bin/lstuq"
#define CL_REFRESH_CMD         "/usr/bin/refresh"
#define CL_TUQEDIT_CMD         "/usr/bin/tuqedit"
/* Run-time directory: the request socket (root only), the reply socket the
 * subsystems answer on, one request socket per active subsystem. */
#define CL_TUQ_RUN_DIR         "/var/tuq"
#define CL_TUQ_MSTR_SOCKET     "/var/tuq/tuqmstr"
#define CL_TUQ_REPLY_SOCKET    "/var/tuq/reply"
#define CL_TUQ_SUBSYS_DIR      "/var/tuq/subsys"
#define CL_TUQ_LOCK_FILE       "/var/tuq/tuqmstr.lock"
/* Command search path given to every subsystem. */
#define CL_TUQ_SUBSYS_PATH     "/usr/bin:/usr/sbin:/bin:/sbin"
#define CL_ENV_PATH            "PATH"
/* The listening TCP socket of a subsystem whose definition names a port:
 * the controller holds it across the subsystem's restarts and hands it to
 * each start as this descriptor, named in this environment variable. */
#define CL_TUQ_LISTEN_FD       3
#define CL_TUQ_ENV_LISTEN_FD   "TUQ_LISTEN_FD"
#define CL_DEV_NULL            "/dev/null"
#define CL_ROOT_DIR            "/"
/* Process facts. */
#define CL_PROC_DIR            "/proc"
#define CL_PROC_STAT_FMT       "/proc/%d/stat"
#define CL_PROC_STATUS_FMT     "/proc/%d/status"
/* The limits of the system's first process: what a root login starts with. */
#define CL_INIT_LIMITS_FILE    "/proc/1/limits"
/* A process's own out-of-memory score adjustment. */
#define CL_SELF_OOM_ADJ_FILE   "/proc/self/oom_score_adj"
#define CL_SELF_LOGINUID_FILE  "/proc/self/loginuid"

/* ---- Node communication daemon: logs, peer acceptance, keys -------- */
/* Log files; their directory comes from ORVEXlogs, else the default. */
#define NLK_LOG_FILE           "nodelinkd.log"
#define NLK_DIAG_LOG_FILE      "nodelinkddiag.log"
#define NLK_DEFAULT_LOG_DIR    "/var/orvex/nodelinkd"
/* Peer list and the system files matched against it. */
#define NLK_RHOSTS_FILE        "/usr/kw/sbin/cluster/etc/rhosts"
#define CL_ETC_HOSTS           "/etc/hosts"
#define CL_ETC_RESOLV_CONF     "/etc/resolv.conf"
#define CL_ETC_NSSWITCH_CONF   "/etc/nsswitch.conf"
/* Message keys, one file per key type (root, 0400). */
#define NLK_KEY_MD5_DES        "/usr/kw/sbin/cluster/etc/key_md5_des"
#define NLK_KEY_MD5_3DES       "/usr/kw/sbin/cluster/etc/key_md5_3des"
#define NLK_KEY_MD5_AES        "/usr/kw/sbin/cluster/etc/key_md5_aes"

/* ---- Node communication daemon: programs, sockets, services --------- */
/* The daemon, its control program and its controller subsystem. */
#define NLK_DAEMON_PROG        "/usr/kw/sbin/cluster/nodelinkd"
#define NLK_ADMIN_PROG         "/usr/kw/sbin/cluster/utilities/nodelinkd_admin"
#define NLK_SUBSYSTEM          "nodelinkdKW"
/* The daemon refreshed after a change of the node list: the controller's
 * command found by name, through the shell, as the node and interface
 * commands run it. */
#define NLK_REFRESH_COMMAND    "refresh -s " NLK_SUBSYSTEM " >> " CL_DEV_NULL
/* TCP port: the services entry, else the default. */
#define NLK_SERVICE_NAME       "nodelinkd"
#define NLK_SERVICE_PROTO      "tcp"
#define NLK_DEFAULT_TCP_PORT   6191
/* Thread scope the daemon puts into its environment. */
#define NLK_ENV_THREAD_SCOPE   "QENTHREAD_SCOPE=S"
/* Programs of the far-node services. */
#define NLK_MONDRA_PROG        "/usr/kw/sbin/cluster/diag/mondra"
#define NLK_GVYRD_PROG         "/usr/kw/sbin/cluster/gvyrd"
/* Restart of the cluster test tool after a reboot: the flag lives in a
 * directory only root can write, never in /tmp. */
#define NLK_TESTTOOL_RESTART_FLAG "/usr/kw/sbin/cluster/etc/fault_drill_restart"
#define NLK_TESTTOOL_FIRSTBOOT    "/usr/kw/sbin/cluster/fault_drill/firstboot"

/* ---- Daemon client, record stream, migration check (lib/libcfgbase) - */
/* The daemon's local request socket (mode 0600). */
#define NLK_LOCAL_SOCKET       "/usr/kw/sbin/cluster/etc/ha_sec"
/* Terminal type passed to remote commands. */
#define CL_ENV_TERM            "TERM"
/* Catalogue of the utility messages. */
#define CL_UTILITIES_CAT       "utilities.cat"
/* Catalogue of the communication link and adapter commands. */
#define CL_CLCOMMLINK_CAT      "clcommlink.cat"
/* Catalogue of the argument decoder's messages. */
#define CL_VELQO_CAT           "velqo.cat"
/* The argument encoder and decoder. */
#define CL_VELQO_UTILITIES_DIR "/usr/kw/sbin/cluster/velqo/utilities"
/* The workload manager's configurations: <dir>/<name>/classes. */
#define CL_KFQ_DIR             "/etc/kfq"
/* The daily automatic verification: its timer service and its program. */
#define CL_SELFAUDIT_TIMER     "automondraify"
#define CL_SELFAUDIT_RUN_PROG  "/usr/kw/sbin/cluster/utilities/selfaudit_run"
/* Migration markers: this edition, the earlier edition, the operating
 * system's unfinished first boot. */
#define CL_MIG_MARKER          "/usr/kw/sbin/cluster/.mig"
#define CL_OLD_MIG_MARKER      "/usr/sbin/cluster/.mig"
#define CL_FIRSTBOOT_FILE      "/etc/firstboot"
/* Installed product level: the package query and the field cutter. */
#define CL_QLSPKG_CMD          "/usr/bin/qlspkg"
/* level_poll's cache of every node's product level. */
#define CL_VERSION_CACHE       "/usr/kw/sbin/cluster/etc/config/haver.info"
#define CL_CUT_CMD             "/usr/bin/cut"
#define CL_SERVER_PACKAGE      "cluster.kw.server.rte"

/* ---- Cluster definition loader (lib/libtopocfg) ------------------- */
/* Where the character device behind a disk-heartbeat device is sought. */
#define CL_DEV_DIR             "/dev"
/* Environment variable that turns that search on (value "ORVEX"). */
#define CL_ENV_HA_DOMAIN_TYPE  "HA_DOMAIN_TYPE"

/* ---- Cluster-manager channels: datagram paths (lib/libtopocfg comm),
 *      IPC client (lib/libpilotipc), their test double (tests/sim) ------ */
/* Datagram sockets of the cluster manager's recovery side. */
#define CL_ORVEXRD_STAT_SOCKET    "/usr/kw/sbin/cluster/orvexrd.stat"
#define CL_VTAPI_EVENT_SOCKET     "/usr/kw/sbin/cluster/vtapi_event.stat"
#define CL_ORVEXRD_EXTEV_SOCKET   "/usr/kw/sbin/cluster/orvexrd.extev"
/* Client template of the external-event path; the client socket itself is
 * made inside a private directory created from the template. */
#define CL_ORVEXRD_CLIENT_TEMPLATE "/tmp/orvexrd.XXXXXX"
#define CL_COMM_CLIENT_SOCKET_NAME "sock"
/* Adapter events, swap requests, monitor reports. */
#define CL_CM_TO_WULK_SOCKET      "/usr/kw/sbin/cluster/cm_to_wulk"
#define CL_WULK_TO_CM_SOCKET      "/usr/kw/sbin/cluster/wulk_to_cm"
#define CL_ORVEXRD_DSWAP_SOCKET   "/usr/kw/sbin/cluster/orvexrd.dswap"
#define CL_RD_DSWAP_FD_SOCKET     "/usr/kw/sbin/cluster/rd_dswap_fd"
#define CL_CONDUCTORD_STAT_SOCKET "/usr/kw/sbin/cluster/conductord.stat"
/* Cluster-manager IPC: query and verb sockets, time-out file, and the
 * variable that selects a simulated node's socket ("%s.%d"). */
#define CL_HA_IPC_SOCKET          "/usr/kw/sbin/cluster/ha_ipc"
#define CL_HA_VT_IPC_SOCKET       "/usr/kw/sbin/cluster/ha_vt_ipc"
#define CL_IPC_TIMEOUT_FILE       "/usr/kw/sbin/cluster/etc/ipctimeout"
#define CL_ENV_SIMULATENODE       "SIMULATENODE"
#define CL_SIMULATED_SOCKET_FMT   "%s.%d"

/* ---- Node addresses, probe, resource-group look-ups (lib/libcfgbase) */
/* Wait per select of the ICMP probe, seconds (2..9; else 1). */
#define CL_ENV_PING_TOUT       "ORVEX_PING_TOUT"
/* Remote shell: services database entries and the command started. */
#define CL_SHELL_SERVICE       "shell"
#define CL_KSHELL_SERVICE      "kshell"
#define CL_SHELL_PROTO         "tcp"
#define CL_REMOTE_SHELL_CMD    "/bin/sh"
/* Catalogue of the resource messages. */
#define CL_CLRESOURCE_CAT      "clresource.cat"

/* ---- Definition writer (lib/libtopocfg clwritecf) ------------------- */
/* Inside a repository: staging directories of a write in progress
 * (mkdtemp template) and the journal that names a committed write's
 * pending renames. */
#define CL_WRITE_STAGING_PREFIX   ".clwrite."
#define CL_WRITE_STAGING_TEMPLATE ".clwrite.XXXXXX"
#define CL_WRITE_JOURNAL          ".clwrite.pending"
#define CL_WRITE_JOURNAL_TMP      ".clwrite.pending.new"
/* Test hook: ends the writing process at a point of its commit: "staged"
 * before the journal, "journal" just after it, "rename:N" after N class
 * files were moved. */
#define CL_ENV_WRITE_CRASH_AT     "CL_WRITE_CRASH_AT"

/* ---- Class reads, class cache, global object database, utility log
 *      (lib/libcfgbase cl_vyrget, lib/libgvyr, gvyrd, lib/libjournal) -- */
/* Node caches of other nodes' class files; the ORVEXlogs entry that moves
 * it. */
#define CL_VYRCACHE_DEFAULT_DIR   "/var/orvex/vyrcache/"
#define CL_VYRCACHE_LOG_NAME      "vyrcache"
/* Suffix of a class's variable-string file. */
#define CL_VYR_VC_SUFFIX          ".vc"
/* The utility log: ORVEXlogs entry (and file name), default path. */
#define CL_CLUTILS_LOG_NAME       "clutils.log"
#define CL_CLUTILS_DEFAULT_LOG    "/var/orvex/log/clutils.log"
/* Catalogue of the class-read messages. */

/* ---- Daemon services: remote shell, preset commands, file copy, keys,
 *      file-collection receiver (usr/sbin/cluster/nodelinkd services) ---- */
/* Programs under this tree run as root through the remote shell. */
#define NLK_PRODUCT_DIR           "/usr/kw/sbin/cluster/"
#define NLK_SHELL_PROG            "/bin/ksh"
#define NLK_VYRGET_PROG           "/usr/bin/vyrget"
#define NLK_DEFAULT_VYRDIR        "/etc/objrepos"
#define NLK_CMD_PATH_ENV          "PATH=/bin:/usr/bin:/sbin:/usr/sbin"
#define NLK_ENV_VYRDIR            "VYRDIR"
#define NLK_ENV_TZ                "TZ"
#define NLK_ENV_NLSPATH           "NLSPATH"
#define NLK_NOBODY_USER           "nobody"
#define NLK_NOBODY_GROUP          "nobody"
#define NLK_ORVEX_GROUP           "orvex"
/* The user and group databases: a change to either makes the daemon look
   the service identities up again. */
#define NLK_PASSWD_FILE           "/etc/passwd"
#define NLK_GROUP_FILE            "/etc/group"
#define NLK_DEV_TTY               "/dev/tty"
/* The syslog configuration whose log files REFRESH_SYSLOG may touch. */
#define NLK_SYSLOG_CONF           "/etc/syslog.conf"
/* The file CP_ETC_SYSLOG copies over it. */
#define NLK_SYSLOG_TMP            "/tmp/syslog.conf.tmp"
/* Syslog destinations a peer may name lie below one of these directories:
 * the system's log directory and the product's own log directories. */
#define NLK_SYSLOG_DEST_DIRS      {"/var/log/", "/var/orvex/log/", "/var/orvex/nodelinkd/"}
/* Installed product level, answered by COLLVER. */
#define NLK_COLLVER_CMD \
    "/usr/bin/qlspkg -Lcq cluster.kw.server.rte | /usr/bin/cut -f3 -d: 2>/dev/null"
/* Paths the file-copy service accepts: whole trees and single files. */
#define NLK_RCP_TREE_TMP          "/tmp/"
#define NLK_RCP_TREE_KFQ          "/usr/kw/sbin/cluster/etc/kfq/"
#define NLK_RCP_FILE_EXPORTS      "/usr/kw/sbin/cluster/etc/exports"
#define NLK_RCP_FILE_CLPOL        "/usr/kw/sbin/cluster/etc/clpol"
/* The three key file names a peer may distribute. */
#define NLK_KEY_NAME_MD5_DES      "key_md5_des"
#define NLK_KEY_NAME_MD5_3DES     "key_md5_3des"
#define NLK_KEY_NAME_MD5_AES      "key_md5_aes"
/* File-collection receiver: back-up tree, partial-files log. */
#define NLK_FILEBACKUP_DIR        "/var/orvex/filebackup"
#define NLK_PARTIAL_FILES_LOG     "partial_files.log"
#define NLK_DEFAULT_CLUTILS_DIR   "/var/orvex/log"
#define NLK_SPECIAL_FILECOLL      "ORVEX_Files"
/* The propagation program the automatic timer "file_collections_auto_prop"
 * runs (with -a). */
#define CL_MANIFEST_PUSH_PROG     "/usr/kw/sbin/cluster/utilities/manifest_push"
/* Files of the operating system's device classes and of /proc are never
 * propagated. */
#define NLK_FILECOLL_HW_PREFIX    "/etc/objrepos/Hw"
#define NLK_FILECOLL_PROC_PREFIX  "/proc/"
/* Held (flock) while the receiver rewrites the partial-files log or the
 * back-up tree, so that exchanges from two senders take turns. */
#define NLK_FILECOLL_LOCK_FILE    "/var/orvex/filecoll.lock"
/* Client programs. */
#define NLK_HOSTCMD_RUN_PROG      "/usr/kw/sbin/cluster/utilities/hostcmd_run"
#define NLK_HOSTPRESET_RUN_PROG   "/usr/kw/sbin/cluster/utilities/hostpreset_run"
#define NLK_FILE_TRANSFER_PROG    "/usr/kw/sbin/cluster/utilities/file_transfer"
#define NLK_CIPHER_ISSUE_PROG     "/usr/kw/sbin/cluster/utilities/cipher_issue"
#define CL_GVYR_FETCH_PROG        "/usr/kw/sbin/cluster/utilities/gvyr_fetch"
#define CL_GVYR_DIFF_PROG         "/usr/kw/sbin/cluster/utilities/gvyr_diff"

/* ---- Node configuration and interface import (lib/libtopocfg) ------ */
/* The controller's listing runs with this locale so that its status words
 * are the ones the subsystem check reads. */
#define CL_ENV_LANG               "LANG"
#define CL_LISTING_LOCALE         "C"


/* ---- Application monitoring: sentineld, sentineld_launch, sentinel_boot
 *      (usr/sbin/cluster/sentineld) ---------------------------------- */
/* The monitor daemon, as both starters run it. */
#define CL_SENTINELD_PROG         "/usr/kw/sbin/cluster/sentineld"
/* Daemon log and method output: prefix, then "<server>.<group>" and the
 * suffix. */
#define CL_SENTINELD_LOG_PREFIX   "/var/orvex/log/sentineld."
#define CL_SENTINELD_LOG_SUFFIX   ".log"
#define CL_SENTINELD_MON_SUFFIX   ".monitor.log"
/* Read once by the daemon for its time zone. */
#define CL_ETC_ENVIRONMENT        "/etc/environment"
/* The owner of monitored processes is looked up here (the processes in
 * CL_PROC_DIR). */
#define CL_PASSWD_FILE            "/etc/passwd"
/* The launcher's per-monitor log and the daemon's output ("%s.%d"). */
#define CL_SENTINELD_LAUNCH_ERR   "/var/orvex/log/sentineld_launch.err"
#define CL_SENTINELD_LAUNCH_OUT   "/var/orvex/log/sentineld_launch.out"
/* Workload partitions: the command that runs a monitor inside one. */
#define CL_ZEDA_INVOKE_PROG       "/usr/kw/sbin/cluster/zeda/zeda_invoke"
/* The monitor contract: the daemon's configuration variables. */
#define CL_ENV_APPLICATIONS       "APPLICATIONS"
#define CL_ENV_MONITOR_TYPE       "MONITOR_TYPE"
#define CL_ENV_PROCESSES          "PROCESSES"
#define CL_ENV_PROCESS_OWNER      "PROCESS_OWNER"
#define CL_ENV_INSTANCE_COUNT     "INSTANCE_COUNT"
#define CL_ENV_CM_CLUSTER_NAME    "CM_CLUSTER_NAME"
#define CL_ENV_GS_NODEID          "GS_NODEID"
#define CL_ENV_MONITOR_METHOD     "MONITOR_METHOD"
#define CL_ENV_MONITOR_INTERVAL   "MONITOR_INTERVAL"
#define CL_ENV_HUNG_MONITOR_SIGNAL "HUNG_MONITOR_SIGNAL"
#define CL_ENV_RESOURCE_GROUP     "RESOURCE_GROUP"
#define CL_ENV_GROUPNAME          "GROUPNAME"
/* ---- Resource-group state query (usr/sbin/cluster/conductord/utils) - */
/* The cluster manager's controller subsystem, asked whether it runs here. */
#define CL_PILOTD_SUBSYSTEM       "pilotdKW"
/* Message catalogues of the state query and of the cluster's own texts. */
#define CL_CONDUCTORUTIL_CAT      "conductorutil.cat"
#define CL_CLUSTER_CAT            "cluster.cat"
/* The host the local manager is asked on. */
#define CL_LOCALHOST              "localhost"
#define CL_BUNDLESTATE_SHOW_PROG  "/usr/kw/sbin/cluster/utilities/bundlestate_show"

/* ---- Cluster-manager request clients and the status report
 *      (usr/sbin/cluster/conductord/utils, lib/libbundlestate, lib/libvelk) */
/* Held (flock) by verb_dispatch from reading the IPC time-out to restoring
 * it, so that concurrent runs always restore the true value. */
#define CL_IPC_TIMEOUT_LOCK       "/usr/kw/sbin/cluster/etc/ipctimeout.lock"
/* The verb worker that synchronous verbs are handed to. */
#define CL_VERB_WORKER_PROG       "/usr/kw/sbin/cluster/utilities/verb_worker"
/* Environment variable that sends every verb to the worker ("sync"). */
#define CL_ENV_MODE               "MODE"
/* The status report, as the daemon's preset command runs it. */
#define CL_MIB_DUMP_PROG          "/usr/kw/sbin/cluster/utilities/mib_dump"
/* The operating system's MIB query command the report hands queries to on
 * systems other than Linux. */
#define CL_QMIBQUERY_PROG         "/usr/sbin/qmibquery"
/* The availability log: its ORVEXlogs entry and file name. */
#define CL_UPTIME_LOG_NAME        "uptime_report.log"

/* ---- Cluster definition command (usr/sbin/cluster/utilities) ------- */
/* The crypto module that encryption with a message-authentication mode
 * needs ("des", "3des", "aes256" in place of %s). */
#define CL_CRYPTO_MODULE_FMT      "/usr/lib/zqmss_%s.cm"
/* The topology summary listed after a definition is written. */
#define CL_FARM_OVERVIEW_PROG     "/usr/kw/sbin/cluster/utilities/farm_overview"
/* The heartbeat layer's metrics program that the summary reads. */
#define CL_PULSE_REPORT_PROG      "/usr/kw/sbin/cluster/utilities/pulse_report"
/* The inet daemon's subsystem, refreshed before the daemon is started. */
#define CL_INETD_SUBSYSTEM        "inetd"

/* ---- Node discovery of farm_alter and the interface harvest --------- */
/* The daemon's subsystem of the edition without the cluster manager. */
#define NLK_SUBSYSTEM_PV          "nodelinkdPV"
#define NLK_REFRESH_COMMAND_PV    "refresh -s " NLK_SUBSYSTEM_PV " >> " CL_DEV_NULL
/* The first refresh of the discovery, by its full path. */
#define NLK_REFRESH_COMMAND_FULL  CL_REFRESH_CMD " -s " NLK_SUBSYSTEM " >> " CL_DEV_NULL
/* The verification run that harvests every node's interfaces into
 * CL_CLIP_CONFIG_FILE. */
#define CL_MONDRA_HARVEST_COMMAND NLK_MONDRA_PROG " -Nv >> " CL_DEV_NULL
/* What the discovery asks a machine through the daemon: its host name and
 * its identity (the machine id, one per installed system). */
#define CL_MACHINE_ID_FILE        "/etc/machine-id"
#define CL_DISCOVER_HOSTNAME_CMD  "/bin/hostname"
#define CL_DISCOVER_IDENTITY_CMD  "/bin/cat " CL_MACHINE_ID_FILE
/* Share listings: the share-listing script read by perl, the node listing. */
#define CL_OFFER_ENUM_SCRIPT      "/usr/kw/sbin/cluster/utilities/offer_enum"
#define CL_OFFER_ENUM_COMMAND     "/usr/bin/perl <" CL_OFFER_ENUM_SCRIPT
#define CL_HOSTOFFER_SHOW_PROG    "/usr/kw/sbin/cluster/utilities/hostoffer_show"
/* The connections-service tools bundlegate_show runs on the nodes. */
#define CL_GATE_SHOW_PROG         "/usr/kw/sbin/cluster/utilities/gate_show"
#define CL_GATE_PROBE_PROG        "/usr/kw/sbin/cluster/utilities/gate_probe"
/* The host-entry command of endpoint_harvest's empty host table. */
#define CL_HOSTENT_CMD            "/usr/bin/hostent"

/* ---- Cluster removal command (usr/sbin/cluster/utilities) ---------- */
/* The stanza files of the default objects of a fresh installation. */
#define CL_DEFAULT_STANZA_DIR     "/usr/kw/sbin/cluster/etc/objrepos/"
#define CL_EVENT_STANZA           "/usr/kw/sbin/cluster/etc/objrepos/event.stanza"
#define CL_FILECOLL_STANZA        "/usr/kw/sbin/cluster/etc/objrepos/orvexfilecollection.stanza"
#define CL_FCFILE_STANZA          "/usr/kw/sbin/cluster/etc/objrepos/orvexfcfile.stanza"
#define CL_TIMERSVC_STANZA        "/usr/kw/sbin/cluster/etc/objrepos/cltimersvc.stanza"
/* The volume-group harvest file. */
#define CL_CLVG_CONFIG_FILE       "/usr/kw/sbin/cluster/etc/config/clvg_config"
/* The installed-subsystem check (platform/tuq): 1 while active. */
#define CL_SUBSYS_PROBE_PROG      "/usr/kw/sbin/cluster/utilities/subsys_probe"
#define CL_RM_CMD                 "/usr/bin/rm"

/* ---- Starting other programs (lib/libtopocfg cl_run) ---------------- */
/* The shell that runs a program's own fixed command texts. */
#define CL_SHELL_PROG             "/bin/sh"

/* ---- Event library and event commands (lib/libtrigger,
 *      usr/sbin/cluster/events/cmd) ------------------------------------ */
/* The event commands' directory, the event caller that the recovery-command
 * runner starts, and the event journal (outside) run at every event step. */
#define CL_EVENTS_CMD_DIR         "/usr/kw/sbin/cluster/events/cmd"
#define CL_TRIGGER_FIRE_PROG      "/usr/kw/sbin/cluster/events/cmd/trigger_fire"
#define CL_TRIGGER_JOURNAL_PROG   "/usr/kw/sbin/cluster/events/cmd/trigger_journal"
/* Catalogue of the event texts. */
#define CL_EVENTS_CAT             "events.cat"
/* The event environment set for every child of an event ("EVENT_ARG_%d"
 * numbered from 0). */
#define CL_ENV_EVENT_ARG_FMT      "EVENT_ARG_%d"
#define CL_ENV_EVENT_NAME         "EVENT_NAME"
#define CL_ENV_EVENT_NUM_ARGS     "EVENT_NUM_ARGS"
#define CL_ENV_EVENT_FAILED       "EVENT_FAILED"
#define CL_ENV_EVENT_STAGE        "EVENT_STAGE"

/* ---- Verification program (usr/sbin/cluster/mondraify/mondra) ------- */
/* Catalogue of the verification texts. */
#define MONDRA_CATALOGUE          "verify.cat"
/* The log directory: the ORVEXlogs entry of the log's name, else the
 * default (messages name its parent). */
#define MONDRA_LOG_FILE           "mondraify.log"
#define MONDRA_DEFAULT_LOG_DIR    "/var/orvex/mondraify"
#define MONDRA_DEFAULT_LOG_PARENT "/var/orvex"
/* Files and run directories inside the log directory. */
#define MONDRA_DAEMON_LOG_FILE    "mondraify_daemon.log"
#define MONDRA_DEBUG_LOG_FILE     "mondra_debug.log"
#define MONDRA_DAEMON_DEBUG_LOG_FILE "mondra_daemon_debug.log"
/* The remote role's trace while no log directory is known (in the default
 * directory). */
#define MONDRA_EARLY_DAEMON_DEBUG_LOG_FILE "mondraify_daemon_debug.log"
#define MONDRA_RUN_CURRENT        "current"
#define MONDRA_RUN_PASS           "pass"
#define MONDRA_RUN_PASS_PREV      "pass.prev"
#define MONDRA_RUN_FAIL           "fail"
#define MONDRA_RUN_ABORTED        "aborted"
#define MONDRA_REQUEST_DIR_TEMPLATE "request.XXXXXX"  /* remote role: one per request */
/* The exchange with the nodes: the remote role's copy of the last request
 * (and the verifying side's in discovery runs), the request copy and the
 * parser log of -D (in the default log directory), a node's response copy
 * (in its run directory) and a corrective-action response copy. */
#define MONDRA_LAST_REQUEST_FILE  "/var/orvex/mondraify/mondraify_last_request.xml"
#define MONDRA_REQUEST_COPY_FILE  "mondra_request.xml"
#define MONDRA_PARSER_LOG_PREFIX  "mondra_parser.log."
#define MONDRA_RESPONSE_COPY_FILE "mondra_response.xml"
#define MONDRA_CA_COPY_PREFIX     "/var/orvex/mondraify/mondra_ca_"
/* Collectors' environment: the node served and the shipped classes. */
#define MONDRA_ENV_NODENAME       "MONDRAIFY_NODENAME"
#define MONDRA_ENV_DCD            "MONDRAIFY_DCD"
/* Every error of a node without the cluster manager (root, 0600). */
#define MONDRA_ERROR_FILE         "/tmp/mondra_error_file"
/* The workload manager's configurations on the verifying node: one
 * directory per configuration below the root, the cluster's own unless the
 * cluster names another; its stanza file of classes. */
#define MONDRA_KFQ_ROOT           CL_KFQ_DIR "/"
#define MONDRA_KFQ_DEFAULT_SUBDIR "HA_KFQ_config"
#define MONDRA_KFQ_CLASSES_FILE   "classes"
/* The node's volume groups, one name a line; the root volume group, which
 * the major-number collector passes over. */
#define MONDRA_QPOOLENUM_PROG     "/usr/sbin/qpoolenum"
#define MONDRA_ROOT_VG            "rootvg"
/* The marker by which the start of cluster services manages resource groups manually. */
#define MONDRA_RESET_OPTION_FILE  "/tmp/RESET_OPTION"
/* Tells whether a disk can be reached ("-c <disk>"): the physical-volume
 * collector asks it of each disk with a physical-volume id. */
#define MONDRA_DISKPOOL_PROBE_PROG "/usr/kw/sbin/cluster/utilities/diskpool_probe"
/* Corrective actions: the dispatch trace of the remote role, the record of
 * the requests sent in earlier phases of a run (in the log directory), the
 * phase's environment variable, the terminal reset before a question. */
#define MONDRA_CA_DAEMON_INVOKE_LOG "/var/orvex/mondraify/mondra_CA_daemon_invoke_client.log"
#define MONDRA_CA_RECORD_FILE     "mondra_ca_requests"
#define MONDRA_CA_PHASE_ENV       "CA_execute_phase"
#define CL_RESET_PROG             "/bin/reset"
/* The files the node-side repairs change and the programs they run. */
#define CL_ETC_SERVICES           "/etc/services"
#define CL_ROSTER_CLIENT_FILE     "/usr/kw/sbin/cluster/etc/roster.client"
#define CL_QNAMETABEDIT_PROG      "/usr/bin/qnametabedit"
/* qnametabedit's lock file beside the host table: held exclusively around
 * the table's read, edit and rename. */
#define CL_ETC_HOSTS_LOCK         "/etc/hosts.lock"
#define CL_SYSENTRY_APPLY_PROG    "/usr/kw/sbin/cluster/utilities/sysentry_apply"
#define CL_QTCPTUNE_PROG          "/usr/sbin/qtcptune"
#define CL_IP_PROG                "/usr/sbin/ip"
/* Runs a command on a named node (the already-running test asks every
 * node with it); the checksum tool of the changed-class selection. */
#define CL_REMOTE_INVOKE_PROG     "/usr/kw/sbin/cluster/utilities/remote_invoke"
#define CL_SUM_PROG               "/bin/sum"
/* The heartbeat layer's self-test, judged by its exit status (topology
 * check of the heartbeat configuration). */
#define CL_WULKSVCS_PROG          "/usr/sbin/gavo/bin/wulksvcs"
/* Outside products of the connection and share checks: the connection
 * service probe (51), the reference listings (52, "<dir>/<command>"), the
 * start-up files (53), the print-queue probe (58), the file-sharing server
 * and its configuration, the SNA administration and the device listing of
 * the command collectors 12 to 14 and 19. */
#define MONDRA_VQ_DIR             "/usr/vq"
#define MONDRA_RC_TBSERVER        "/etc/rc.tbserver"
#define MONDRA_RC_WQSERVER        "/etc/rc.wqserver"
#define MONDRA_RC_ZEHSERVER       "/etc/rc.zehserver"
#define MONDRA_SPOOLPROBE_PROG    "/usr/bin/spoolprobe"
#define MONDRA_CIFS_SERVER_PROG   "/usr/sbin/cifsServer"
#define MONDRA_CIFS_CONFIG_FILE   "/etc/cifs/cifsConfig"
#define MONDRA_TARNELCTL_PROG     "/usr/bin/tarnelctl"
#define MONDRA_QHWENUM_PROG       "/usr/sbin/qhwenum"

/* ---- Notification sender (alert_send) ----------------------------------- */
#define CL_ALERT_SEND_PROG        "/usr/kw/sbin/cluster/utilities/alert_send"
/* The default message file of the notification methods (alert_show -p)
 * and the event lister that alerttrigger_show runs. */
#define CL_PAGER_SAMPLE_FILE      "/usr/kw/sbin/cluster/samples/pager/sample.txt"
#define CL_TRIGGER_SHOW_PROG      "/usr/kw/sbin/cluster/events/cmd/trigger_show"
/* Serial ports: "/dev/" + the port's tty; the UUCP-style lock files
 * "LCK..<device>" holding the owner's pid as 11 characters. */
#define CL_TTY_DEV_PREFIX         "/dev/"
#define CL_PORT_LOCK_DIR          "/etc/locks"
#define CL_PORT_LOCK_PREFIX       "/etc/locks/LCK.."
/* The mail command; it reads the message on its standard input. */
#define CL_MAIL_PROG              "/usr/bin/mail"

/* ---- Stand-ins of outside programs (tests/sim/standins) -------------- */
/* Per node: "<name>.out" printed, "<name>.rc" the exit status, "<name>.calls"
 * one line per call. */
#define CL_STANDIN_DIR            "/var/standin"
/* The installed stand-in scripts and the program that puts them, and the
 * rest of what a node without the cluster manager lacks, in place; the mail
 * spool its mail stand-in delivers to and the group tool it runs. */
#define CL_STANDINS_SHARE_DIR     "/usr/kw/share/standins"
#define CL_STANDINS_INSTALL_PROG  "/usr/kw/sbin/cluster/utilities/standins_install"
#define CL_MAIL_SPOOL_DIR         "/var/mail"
#define CL_GROUPADD_PROG          "/usr/sbin/groupadd"
#define CL_VERB_DISPATCH_PROG     "/usr/kw/sbin/cluster/utilities/verb_dispatch"
#define CL_RECONF_APPLY_PROG      "/usr/kw/sbin/cluster/utilities/reconf_apply"
#define CL_JOURNAL_WRITE_PROG     "/usr/kw/sbin/cluster/utilities/journal_write"
#define CL_NETTABLE_PROBE_PROG    "/usr/kw/sbin/cluster/diag/nettable_probe"
/* The sibling programs of the topology collectors 10, 22, 24, 28 and the
 * serial-storage query of collector 27. */
#define CL_NETDETAIL_PROBE_PROG   "/usr/kw/sbin/cluster/diag/netdetail_probe"
#define CL_BLOCKPULSE_PROBE_PROG  "/usr/kw/sbin/cluster/diag/blockpulse_probe"
#define CL_FAULTDELAY_PROBE_PROG  "/usr/kw/sbin/cluster/diag/faultdelay_probe"
#define CL_SERIALLOOP_SHOW_PROG   "/usr/kw/sbin/cluster/diag/serialloop_show"
#define CL_QDEVPROPS_PROG         "/usr/sbin/qdevprops"
#define CL_NAMEMAP_SCAN_PROG      "/usr/kw/sbin/cluster/diag/namemap_scan"
#define CL_ROSTER_SCAN_PROG       "/usr/kw/sbin/cluster/diag/roster_scan"
#define CL_PULSEADDR_AUDIT_PROG   "/usr/kw/sbin/cluster/diag/pulseaddr_audit"
#define CL_BLOCKPULSE_FIND_PROG   "/usr/kw/sbin/cluster/diag/blockpulse_find"
/* qtcptune's stand-in keeps the options it was given here. */
#define CL_QTCPTUNE_STATE         "/var/standin/qtcptune.state"
/* The event harness: one line per run of the recording journal and of the
 * recording event scripts; "<name>.status" beside it holds the statuses a
 * recording script exits with, one per run. */
#define CL_STANDIN_EVENT_DIR      "/var/standin/events"
#define CL_STANDIN_EVENT_TRANSCRIPT "/var/standin/events/transcript"

/* ---- Recovery-command runner and its debug log (usr/sbin/cluster/orvexrd) */
/* The debug log: built-in directory, simulated nodes' directories
 * ("%s/%d/%s"), the last fallback directory and the console. */
#define HADBG_DEFAULT_LOG_DIR     "/var/orvex/log"
#define HADBG_SIMULATOR_DIR       "/var/orvex/simulator"
#define HADBG_TMP_DIR             "/tmp"
#define CL_CONSOLE_DEVICE         "/dev/console"
/* The runner's debug log and the cluster event log (ORVEXlogs names). */
#define REPAIR_EXEC_DEBUG_LOG     "orvexrd_repair_exec.debug"
#define CL_EVENT_LOG_NAME         "orvex.out"
#define CL_EVENT_LOG_FALLBACK     "/tmp/orvex.out"
#define REPAIR_EXEC_PROG          "/usr/kw/sbin/cluster/repair_exec"
#define HBEVENT_RELAY_PROG        "/usr/kw/sbin/cluster/hbevent_relay"
#define RECONF_HANDOFF_PROG       "/usr/kw/sbin/cluster/reconf_handoff"

/* ---- The event scripts' view of a group (bundlevars_emit) --------------- */
/* The file-system table in stanza form; the variable FILESYSTEMS names
 * another (Linux has none of this form). */
#define CL_FILESYSTEMS_TABLE      "/etc/filesystems"
#define CL_ENV_FILESYSTEMS        "FILESYSTEMS"

/* ---- Resource list of a group: storage tools and the NFS version 4
 *      server (usr/sbin/cluster/utilities asset_create) --------------- */
/* Other makers' volume-group type probe; the processing-order program. */
#define CL_VENDORKIND_PROBE       "/usr/kw/sbin/cluster/events/utils/vendorkind_probe"
#define CL_BUNDLESEQ_ADMIN        "/usr/kw/sbin/cluster/utilities/bundleseq_admin"
/* The disk harvest and the import of volume groups on the nodes. */
#define CL_COMMONPOOL_SCAN        "/usr/kw/sbin/cluster/utilities/commonpool_scan"
#define CL_DISKPOOL_ADOPT         "/usr/kw/sbin/cluster/sbin/diskpool_adopt"
/* The mount points of a volume group (operating system). */
#define CL_QPOOLMOUNTS            "/usr/sbin/qpoolmounts"
/* Scripts of the NFS version 4 server and monitor the system keeps. */
#define CL_NFSV4_START            "/usr/kw/sbin/cluster/apps/clas_nfsv4/start"
#define CL_NFSV4_STOP             "/usr/kw/sbin/cluster/apps/clas_nfsv4/stop"
#define CL_NFSV4_MONITOR          "/usr/kw/sbin/cluster/apps/clam_nfsv4/monitor"

/* ---- Partition, mirroring and other makers' storage checks (mondra) ---- */
/* The hardware-console query program (collector 60). */
#define MONDRA_APPLIANCE_EXEC     "/usr/kw/sbin/cluster/events/utils/appliance_exec"
/* Unparsable console answers kept for diagnosis, in the node's
 * verification log directory. */
#define MONDRA_ZRK_ERR_FILE       "mondra_zrkoutput.err"
/* The geographic-mirroring gatherer (collector 61). */
#define MONDRA_DRVG_GATHER        "/usr/kw/sbin/cluster/vorp/utils/drvg_gather"
/* The volume-group list of the node (row 79: the second word names a
 * shared group). */
#define MONDRA_DISKPOOL_ENUM      "/usr/kw/sbin/cluster/sbin/diskpool_enum"
/* The parallel file system's check: the file-system listing, the disk names
 * of a file system and the disk listing (device first). */
#define MONDRA_QMOUNTDEFS_PROG    "/usr/sbin/qmountdefs"
#define MONDRA_TVCOMMON_PROG      "/usr/xpk/tvfs/bin/tvcommon"
#define MONDRA_QDISKENUM_PROG     "/usr/sbin/qdiskenum"

/* ---- Database application checks and their repairs (mondra) ---- */
/* The node's start-up table (collector 47, action 15). */
#define CL_ETC_INITTAB            "/etc/inittab"
/* Remove and add one start-up table entry. */
#define CL_BOOTENTRY_DELETE_PROG  "/usr/kw/sbin/cluster/utilities/bootentry_delete"
#define CL_BOOTENTRY_CREATE_PROG  "/usr/kw/sbin/cluster/utilities/bootentry_create"
/* The database's gatherers (collectors 36 and 38). */
#define MONDRA_RQ7LEVEL_GATHER    "/usr/kw/sbin/cluster/qa/rq7/sbin/rq7level_gather"
#define MONDRA_RQ7VARS_APPLY      "/usr/kw/sbin/cluster/qa/rq7/sbin/rq7vars_apply"
/* The database's instance-variable tool and fault watch coordinator as the
 * package listing names them (stand-ins install them there). */
#define CL_RQ7ISET_PROG           "/usr/lib/rq7/bin/rq7iset"
#define CL_RQ7FWC_PROG            "/usr/lib/rq7/bin/rq7fwc"
/* The file-system report (actions 16 and 17). */
#define CL_DF_PROG                "/usr/bin/df"

/* ---- Web CGI programs (usr/sbin/cluster/qdx/cgi-bin) --------------- */
#define QDX_CGI_DIR               "/usr/kw/sbin/cluster/qdx/cgi-bin"
#define QDX_PORTAL_RUN_PROG       QDX_CGI_DIR "/portal_run"
#define QDX_PORTAL_IDENTITY_PROG  QDX_CGI_DIR "/portal_identity"
#define QDX_PORTAL_COMPOSE_PROG   QDX_CGI_DIR "/portal_compose"
/* The web server's user and group: the only caller portal_run serves, and
 * the group that may run it.  Chosen at build and install time (CMake
 * CL_WEB_USER, CL_WEB_GROUP); Debian's web server's by default. */
#ifndef QDX_WEB_USER
#define QDX_WEB_USER              "www-data"
#endif
#ifndef QDX_WEB_GROUP
#define QDX_WEB_GROUP             "www-data"
#endif
/* The web command runner's own key for its login cookies' MAC: made on
 * first use, root's, mode 0400. */
#define QDX_COOKIE_KEY_FILE       "/usr/kw/sbin/cluster/etc/portal_cookie_key"
/* The daemons' preset command that runs the status report. */
#define QDX_PRESET_MIBQUERY       "QMIBQUERY"
#define QDX_SHADOW_FILE           "/etc/shadow"
#define QDX_CAT_PROG              "/bin/cat"
#define QDX_KSH_PROG              "/bin/ksh"
/* What the last component of a web command file's name holds. */
#define QDX_COMMAND_MARK          ".COMMAND."
/* The environment of the commands the web front end runs. */
#define QDX_PATH_LINUX            "PATH=/sbin:/usr/sbin:/bin:/usr/bin"
#define QDX_LIBPATH_LINUX         "LD_LIBRARY_PATH=/usr/kw/lib:/lib:/usr/lib"
#define QDX_PATH_OTHER            "PATH=/usr/bin:/etc:/usr/sbin:/usr/ucb:/usr/bin/X11:/sbin"
#define QDX_LIBPATH_OTHER         "LIBPATH=/usr/lib:/usr/kw/lib"
#define QDX_VYRDIR_ENV            "VYRDIR=/etc/objrepos"
#define QDX_TERM_ENV              "TERM=dumb"
/* The web menu tree: its deny and allow lists, its defaults. */
#define QDX_PANU_DENY_FILE        "/usr/kw/sbin/cluster/qdx/qdx_panu.deny"
#define QDX_PANU_ALLOW_FILE       "/usr/kw/sbin/cluster/qdx/qdx_panu.allow"
#define QDX_PANU_VYRDIR           "/usr/lib/objrepos"
#define QDX_PANU_ROOT_MENU        "cm_orvex_main_menu_dmn"
#define QDX_PANU_EXTENDED_MENU    "cm_extended_config_menu_dmn"

#endif /* CLUSTER_PATHS_H */
