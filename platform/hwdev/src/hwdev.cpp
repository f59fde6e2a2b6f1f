// The device classes and their rewrite from the kernel's interfaces.
#include "hwdev.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cluster_paths.h"

namespace {

// Gathers interfaces, serial ports and listed disks into memory, then stores them as the rows of
// two classes in a repository. hwdev_sync_repository has collect fill one Rows, then passes each
// vector to replace_class, which takes the class's lock, builds the class in a Scratch directory
// and renames it over the old one. Collecting ends before the first lock is taken, so a getifaddrs
// failure leaves both classes alone. The classes are replaced one after the other, so a reader may
// briefly see new settings beside old units.
#define HWDEV_ELEM(name, type, off, size) \
    { const_cast<char *>(name), type, off, size, nullptr, nullptr, 0, nullptr, -1, 0 }

ClassElem setting_elems[] = {
    HWDEV_ELEM("name", VYR_CHAR, offsetof(HwSetting, name), HWDEV_NAME_SIZE),
    HWDEV_ELEM("attribute", VYR_CHAR, offsetof(HwSetting, attribute), HWDEV_ATTR_SIZE),
    HWDEV_ELEM("value", VYR_CHAR, offsetof(HwSetting, value), HWDEV_VALUE_SIZE),
};

ClassElem unit_elems[] = {
    HWDEV_ELEM("name", VYR_CHAR, offsetof(HwUnit, name), HWDEV_NAME_SIZE),
    HWDEV_ELEM("status", VYR_LONG, offsetof(HwUnit, status), 4),
};

// How long a second run waits for the first one's rewrite of a class.
constexpr int kLockSeconds = 30;

void put(char *field, std::size_t size, const char *text) {
    std::memset(field, 0, size);
    std::snprintf(field, size, "%s", text);
}

// False for a missing address or another family; `out` is then not filled, so callers must skip it
// or supply their own text.
bool dotted(const sockaddr *sa, char *out, socklen_t size) {
    if (sa == nullptr || sa->sa_family != AF_INET) return false;
    return inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, out, size) != nullptr;
}

struct Rows {
    std::vector<HwSetting> settings;
    std::vector<HwUnit> units;
};

// Drops an empty name and one over 15 characters, which would not fit with its NUL. The first row
// of a name wins, so a listed port cannot override an interface already collected.
void add_unit(Rows &rows, const std::string &name, int status) {
    if (name.empty() || name.size() >= HWDEV_NAME_SIZE) return;
    for (const HwUnit &u : rows.units)
        if (name == u.name) return;
    HwUnit u{};
    put(u.name, sizeof u.name, name.c_str());
    u.status = status;
    rows.units.push_back(u);
}

// The serial ports: every "ttyS<n>" whose kernel port has a UART (its
// "type" is not 0), then the names a simulated node, which has no ports,
// lists in its stand-in file; each available (status 1).
void add_serial_units(Rows &rows) {
    std::vector<std::string> ports;
    if (DIR *d = opendir(CL_SYS_TTY_DIR)) {
        while (dirent *e = readdir(d))
            if (std::strncmp(e->d_name, "ttyS", 4) == 0) ports.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no useful order. Shorter names sort first, so ttyS2 (5 characters) comes
    // before ttyS10 (6), which a plain text sort would reverse.
    std::sort(ports.begin(), ports.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string &p : ports) {
        std::ifstream type(std::string(CL_SYS_TTY_DIR) + "/" + p + "/type");
        int uart = 0;
        // A "type" file that cannot be opened or parsed counts as no UART.
        if (type >> uart && uart != 0) add_unit(rows, p, 1);
    }
    std::ifstream listed(CL_STANDIN_SERIAL_DEVICES);
    for (std::string line; std::getline(listed, line);) add_unit(rows, line, 1);
}

// The disks with a physical-volume id that a simulated node lists.
void add_disk_pvids(Rows &rows) {
    std::ifstream listed(CL_STANDIN_DISK_PVIDS);
    for (std::string disk, pvid; listed >> disk >> pvid;) {
        // An oversized pair is skipped here because put would silently cut it, storing a different
        // disk name or id.
        if (disk.size() >= HWDEV_NAME_SIZE || pvid.size() >= HWDEV_VALUE_SIZE) continue;
        HwSetting s{};
        put(s.name, sizeof s.name, disk.c_str());
        put(s.attribute, sizeof s.attribute, HWDEV_ATTR_PVID);
        put(s.value, sizeof s.value, pvid.c_str());
        rows.settings.push_back(s);
    }
}

// Every interface but loopback, in the kernel's order: its IPv4 addresses
// with their masks, and whether it is up.
bool collect(Rows &rows) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        std::fprintf(stderr, "hwdev_sync: getifaddrs: %s\n", std::strerror(errno));
        return false;
    }
    // getifaddrs returns an entry per address, so one interface can appear several times; `known`
    // keeps it to a single HwUnit row.
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_name == nullptr || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        bool known = false;
        for (const HwUnit &u : rows.units) known = known || std::strcmp(u.name, i->ifa_name) == 0;
        if (!known) {
            HwUnit u{};
            put(u.name, sizeof u.name, i->ifa_name);
            u.status = (i->ifa_flags & IFF_UP) != 0 ? 1 : 0;
            rows.units.push_back(u);
        }
        char addr[INET_ADDRSTRLEN], mask[INET_ADDRSTRLEN];
        // Comes after the unit is recorded, so an interface without an IPv4 address still gets its
        // HwUnit row.
        if (!dotted(i->ifa_addr, addr, sizeof addr)) continue;
        if (!dotted(i->ifa_netmask, mask, sizeof mask)) std::snprintf(mask, sizeof mask, "0.0.0.0");
        HwSetting s{};
        put(s.name, sizeof s.name, i->ifa_name);
        put(s.attribute, sizeof s.attribute, HWDEV_ATTR_NETADDR);
        put(s.value, sizeof s.value, addr);
        rows.settings.push_back(s);
        put(s.attribute, sizeof s.attribute, HWDEV_ATTR_NETMASK);
        put(s.value, sizeof s.value, mask);
        rows.settings.push_back(s);
    }
    freeifaddrs(list);
    add_serial_units(rows);
    add_disk_pvids(rows);
    return true;
}

// Falls back to an empty string, since the result goes straight to a "%s".
const char *vyr_text(int err) {
    char *text = nullptr;
    vyr_err_msg(err, &text);
    return text != nullptr ? text : "";
}

// A scratch directory inside the repository, removed with what is left in it.
class Scratch {
public:
    // Placing the directory inside the repository keeps the later rename within one file system.
    // If mkdtemp fails, dir() stays empty, and the caller must check for that.
    explicit Scratch(const std::string &repo) {
        std::string tmpl = repo + "/.hwdev_sync.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) dir_ = buf.data();
    }
    // rmdir needs an empty directory, so leftovers of a failed build are unlinked first. After a
    // successful rename the class file is no longer here to be removed.
    ~Scratch() {
        if (dir_.empty()) return;
        if (DIR *d = opendir(dir_.c_str())) {
            while (dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    unlink((dir_ + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(dir_.c_str());
    }
    // A copy would remove the same directory a second time, possibly while the other is still
    // using it.
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
};

// The class with exactly these objects, built aside and renamed into place.
int replace_class(const std::string &repo, Class *cls, const void *objs, std::size_t count) {
    const std::string target = repo + "/" + cls->classname;
    int lock = vyr_lock(target.c_str(), kLockSeconds);
    if (lock < 0) {
        std::fprintf(stderr, "hwdev_sync: %s: cannot lock: %s\n", target.c_str(), vyr_text(vyrerrno));
        return -1;
    }
    // Stays -1 until the rename succeeds, so the other paths report failure.
    int rc = -1;
    {
        // The inner block ends before vyr_unlock, so the scratch directory is gone by the time the
        // lock is released.
        Scratch scratch(repo);
        if (scratch.dir().empty()) {
            std::fprintf(stderr, "hwdev_sync: %s: %s\n", repo.c_str(), std::strerror(errno));
        } else if (vyr_set_thread_path(scratch.dir().c_str()) == 0) {
            bool ok = vyr_create_class(cls) == 0;
            const auto *p = static_cast<const char *>(objs);
            // Steps through the rows by structsize and stops at the first failure. With a count of
            // 0 the loop is skipped and an empty class replaces the old rows.
            for (std::size_t k = 0; ok && k < count; ++k)
                ok = vyr_add_obj(cls, p + k * static_cast<std::size_t>(cls->structsize)) >= 0;
            // Saved now because the close and the path change below may overwrite vyrerrno before
            // it is printed.
            int err = vyrerrno;
            // The handle of the scratch file must not outlive it.
            vyr_close_class(cls);
            vyr_set_thread_path(nullptr);
            const std::string built = scratch.dir() + "/" + cls->classname;
            if (!ok) {
                std::fprintf(stderr, "hwdev_sync: %s: %s\n", cls->classname, vyr_text(err));
            } else if (rename(built.c_str(), target.c_str()) != 0) {
                std::fprintf(stderr, "hwdev_sync: rename %s: %s\n", target.c_str(), std::strerror(errno));
            } else {
                // Flushes the directory so the rename survives a crash. A failure here is ignored,
                // as the new rows are already in place.
                int fd = open(repo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd >= 0) {
                    fsync(fd);
                    close(fd);
                }
                rc = 0;
            }
        }
    }
    vyr_unlock(lock);
    return rc;
}

}  // namespace

extern "C" {

// The element count is computed from the array, so a new entry in setting_elems is picked up
// without an edit here.
Class HwSetting_CLASS = {VYR_BEGIN_MAGIC, const_cast<char *>(CL_HWSETTING_CLASS), sizeof(HwSetting),
                         static_cast<int32_t>(sizeof setting_elems / sizeof setting_elems[0]), setting_elems,
                         nullptr, 0, nullptr, nullptr, 0, 0, nullptr, 0, {0}, 0, VYR_END_MAGIC};

Class HwUnit_CLASS = {VYR_BEGIN_MAGIC, const_cast<char *>(CL_HWUNIT_CLASS), sizeof(HwUnit),
                      static_cast<int32_t>(sizeof unit_elems / sizeof unit_elems[0]), unit_elems,
                      nullptr, 0, nullptr, nullptr, 0, 0, nullptr, 0, {0}, 0, VYR_END_MAGIC};

int hwdev_sync_repository(const char *repo) {
    const std::string dir = repo != nullptr ? repo : CL_OS_VYRDIR;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "hwdev_sync: %s: not a directory\n", dir.c_str());
        return -1;
    }
    Rows rows;
    if (!collect(rows)) return -1;
    // The second class is attempted even when the first fails, so one may be renewed while the
    // call still returns -1.
    int a = replace_class(dir, &HwSetting_CLASS, rows.settings.data(), rows.settings.size());
    int b = replace_class(dir, &HwUnit_CLASS, rows.units.data(), rows.units.size());
    return a == 0 && b == 0 ? 0 : -1;
}

}  // extern "C"
