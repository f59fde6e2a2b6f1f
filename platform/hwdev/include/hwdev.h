/*
 * The operating system's device classes, which Linux does not have: a layer
 * of our own in place of its device database, in the repository
 * "/etc/objrepos" (CL_OS_VYRDIR).
 *
 *   HwSetting  one row per attribute of a device: name (the interface, e.g.
 *              "eth0"), attribute ("netaddr", "netmask"), value (dotted
 *              IPv4 text).  Every IPv4 address of an interface other than
 *              loopback gives a "netaddr" row and a "netmask" row, in the
 *              kernel's order.
 *   HwUnit     one row per interface other than loopback: name, status 1
 *              when the interface is up, else 0; then one row per serial
 *              port with a UART ("ttyS<n>"), status 1, and on a simulated
 *              node, which has no ports, one per name listed in its
 *              stand-in file "/var/standin/serial_devices".
 *   HwSetting  also, per disk with a physical-volume id, a row name (the
 *              disk), attribute "pvid", value (the id).  Linux disks carry
 *              none; a simulated node lists its disks in its stand-in file
 *              "/var/standin/disk_pvids" ("<disk> <pvid>" a line).
 *
 * hwdev_sync (the program, "/usr/bin/hwdev_sync") fills both from the
 * kernel when a node starts and on demand.  Readers use the VYR calls with
 * the descriptors below; a reader in a program whose repository is another
 * one selects CL_OS_VYRDIR for its own thread (vyr_set_thread_path).
 */
#ifndef HWDEV_H
#define HWDEV_H

#include <stddef.h>
#include <stdint.h>

#include "vyr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HWDEV_NAME_SIZE 16    /* interface name with its NUL (IFNAMSIZ) */
#define HWDEV_ATTR_SIZE 16
#define HWDEV_VALUE_SIZE 256

#define HWDEV_ATTR_NETADDR "netaddr"
#define HWDEV_ATTR_NETMASK "netmask"
#define HWDEV_ATTR_PVID "pvid"

/* Stored layout: the 12-byte object header, then the elements. */
typedef struct HwSetting {
    int32_t _id;
    int32_t _reserved;
    int32_t _scratch;
    char name[HWDEV_NAME_SIZE];        /* offset 12 */
    char attribute[HWDEV_ATTR_SIZE];   /* offset 28 */
    char value[HWDEV_VALUE_SIZE];      /* offset 44 */
} HwSetting;                           /* 300 bytes */

typedef struct HwUnit {
    int32_t _id;
    int32_t _reserved;
    int32_t _scratch;
    char name[HWDEV_NAME_SIZE];        /* offset 12 */
    int32_t status;                    /* offset 28: 1 up, 0 down */
} HwUnit;                              /* 32 bytes */

#ifdef __cplusplus
static_assert(offsetof(HwSetting, name) == 12 && offsetof(HwSetting, attribute) == 28 &&
              offsetof(HwSetting, value) == 44 && sizeof(HwSetting) == 300, "HwSetting layout");
static_assert(offsetof(HwUnit, name) == 12 && offsetof(HwUnit, status) == 28 && sizeof(HwUnit) == 32,
              "HwUnit layout");
#endif

extern Class HwSetting_CLASS;
extern Class HwUnit_CLASS;

/*
 * Rewrites HwSetting and HwUnit of the repository `repo` (NULL: CL_OS_VYRDIR)
 * from the kernel's interfaces.  Each class is built complete in a scratch
 * directory inside `repo` and then put in place by one rename, so a reader
 * sees the old rows or the new ones, never a part.  Two runs at once take
 * turns (a VYR lock on each class).  Ends with the calling thread back on
 * the process-wide repository.  0, or -1 with a message on standard error;
 * on failure a class keeps its old rows.
 */
int hwdev_sync_repository(const char *repo);

#ifdef __cplusplus
}
#endif

#endif /* HWDEV_H */
