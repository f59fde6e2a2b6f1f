// Object-list functions and the per-class accessors.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>
#include <vector>

#include "cl_msgcat.h"
#include "cl_objects.h"
#include "clreadcf_internal.h"
#include "cluster_paths.h"
#include "dbprint.h"

extern "C" {
// Reads, adds and removes configuration objects, and answers a few questions about the cluster's
// security mode and the machine's interfaces. The typed accessors go through get_from, del_from
// and add_to, which put the configuration directory in place and then call the class-independent
// get_objects, del_objects and add_objects. Code that calls those three or cldef::read_list
// directly works with whatever directory is set at that moment. A list from get_objects or a typed
// getter is one malloc'ed block that the caller frees. Database failures in the class-independent
// functions are printed with the database's own text and come back as null or -1.
int SSAA = 0;
}

namespace {

// The database marks failure with -1, not null, because a null list is a valid answer for no
// objects.
void *const kVyrFailed = reinterpret_cast<void *>(-1);
char *const kPathFailed = reinterpret_cast<char *>(-1);

// The text passed in doubles as the fallback that catgets returns when the catalog has no such
// message.
const char *msg(const char *text) { return catgets(get_catd("general.cat"), 1, 99999, text); }

const char *class_name(const Class *cls) {
    return (cls != nullptr && cls->classname != nullptr) ? cls->classname : "";
}

// The pointer starts as null so that an error number without a message yields an empty string for
// the %s in report.
const char *vyr_text() {
    char *text = nullptr;
    vyr_err_msg(vyrerrno, &text);
    return text != nullptr ? text : "";
}

void report(const char *format, const Class *cls) {
    // The database's message first: printing may not disturb vyrerrno.
    const char *text = vyr_text();
    // Each format must take two strings in this order, class name and then database text; a
    // translated message has to keep both.
    dbprintf(0, msg(format), class_name(cls), text);
}

constexpr const char *kGetFailed = "Error: Can not get objects from class %s: %s\n";
constexpr const char *kRmFailed = "Error: Can not remove objects from class %s: %s\n";
constexpr const char *kAddFailed = "Error: Can not add objects to class %s: %s\n";

// Puts the configuration directory in place: the one in use, or the
// default when that is empty or a single character.  False when the
// database refuses the directory.
bool select_directory() {
    char *current = vyr_set_path(nullptr);
    if (current == kPathFailed) return true;  // go on with the database's own
    // The path is copied into dir before current is freed, so the pointer is not used after its
    // release.
    std::string dir = (current != nullptr && std::strlen(current) >= 2) ? current : CL_DEFAULT_VYRDIR;
    std::free(current);
    char *previous = vyr_set_path(dir.c_str());
    if (previous == kPathFailed) return false;
    std::free(previous);
    return true;
}

// T must be the struct that cls describes, as the cast is unchecked. A refused directory looks
// like a failed read: null, with the count at 0.
template <typename T>
T *get_from(Class *cls, const char *criteria, int *count) {
    if (!select_directory()) {
        if (count != nullptr) *count = 0;
        return nullptr;
    }
    return static_cast<T *>(get_objects(cls, criteria, count));
}

int del_from(Class *cls, const char *criteria) {
    return select_directory() ? del_objects(cls, criteria) : -1;
}

int add_to(Class *cls, const void *object) {
    return select_directory() ? add_objects(cls, 1, object) : -1;
}

// Owner of a descriptor.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same descriptor twice, the second time perhaps after the number was
    // reused.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

constexpr size_t kIfconfBytes = 32768;

}  // namespace

namespace cldef {

// Hands over the database's own list without copying it, unlike get_objects. An empty class is a
// success with count 0, so callers tell failure by the return value and not by a null list.
int read_list(Class *cls, void **list, int *count, int expect) {
    listinfo info{};
    void *got = vyr_get_list(cls, nullptr, &info, expect, 1);
    *list = nullptr;
    *count = 0;
    if (got == kVyrFailed) {
        report(kGetFailed, cls);
        return -1;
    }
    *list = got;
    *count = got != nullptr ? info.num : 0;
    return 0;
}

}  // namespace cldef

extern "C" {

// Copies the database's list into a malloc'ed block, so that callers need only free and no
// listinfo. Null means failure; an empty result is a non-null block with count 0.
void *get_objects(Class *cls, const char *criteria, int *count) {
    int dummy = 0;
    if (count == nullptr) count = &dummy;
    *count = 0;
    listinfo info{};
    void *list = vyr_get_list(cls, criteria, &info, 256, 1);
    if (list == kVyrFailed) {
        report(kGetFailed, cls);
        return nullptr;
    }
    int n = list != nullptr ? info.num : 0;
    // The extra byte keeps the size above zero, so an empty result still gets a real block. Three
    // objects of 200 bytes give 601: 600 are copied and byte 600 is set to zero.
    size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(cls->structsize) + 1;
    void *block = std::malloc(bytes);
    *count = n;
    if (block == nullptr) {
        if (list != nullptr) vyr_free_list(list, &info);
        dbperror(0, "malloc");
        return nullptr;
    }
    if (n > 0) std::memcpy(block, list, bytes - 1);
    static_cast<char *>(block)[bytes - 1] = '\0';
    if (list != nullptr) vyr_free_list(list, &info);
    return block;
}

int del_objects(Class *cls, const char *criteria) {
    if (vyr_rm_obj(cls, criteria) < 0) {
        report(kRmFailed, cls);
        return -1;
    }
    return 0;
}

// Walks a packed array in steps of the class's structsize and stops at the first refusal, leaving
// the objects added before it in the class. A null array is an error only when count is above
// zero.
int add_objects(Class *cls, int count, const void *objects) {
    if (cls == nullptr || objects == nullptr) return count > 0 ? -1 : 0;
    auto next = static_cast<const char *>(objects);
    for (int i = 0; i < count; ++i, next += cls->structsize) {
        if (vyr_add_obj(cls, next) < 0) {
            report(kAddFailed, cls);
            return -1;
        }
    }
    return 0;
}

ORVEXnode *clgetnode(const char *criteria, int *count) {
    return get_from<ORVEXnode>(&ORVEXnode_CLASS, criteria, count);
}
int endpoint_delete(const char *criteria) { return del_from(&ORVEXnode_CLASS, criteria); }
int endpoint_create(const ORVEXnode *object) { return add_to(&ORVEXnode_CLASS, object); }

ORVEXcluster *clgetcluster(const char *criteria, int *count) {
    return get_from<ORVEXcluster>(&ORVEXcluster_CLASS, criteria, count);
}
int clrmcluster(const char *criteria) { return del_from(&ORVEXcluster_CLASS, criteria); }
int claddcluster(const ORVEXcluster *object) { return add_to(&ORVEXcluster_CLASS, object); }

ORVEXnim *getnim(const char *criteria, int *count) {
    return get_from<ORVEXnim>(&ORVEXnim_CLASS, criteria, count);
}
int rmnim(const char *criteria) { return del_from(&ORVEXnim_CLASS, criteria); }
int addnim(const ORVEXnim *object) { return add_to(&ORVEXnim_CLASS, object); }

// Replaces whatever matches by one object: if the criteria match three, all three go and one is
// added.
int chnim(const char *criteria, const ORVEXnim *object) {
    // Tested before the removal, so a null object cannot cost the class its present objects.
    if (object == nullptr) return -1;
    // A failed removal adds nothing, so the class never holds the old and the
    // new object side by side.
    if (rmnim(criteria) != 0) return -1;
    return addnim(object);
}

ORVEXadapter *getadapter(const char *criteria, int *count) {
    return get_from<ORVEXadapter>(&ORVEXadapter_CLASS, criteria, count);
}
int rmadapter(const char *criteria) { return del_from(&ORVEXadapter_CLASS, criteria); }
int addadapter(const ORVEXadapter *object) { return add_to(&ORVEXadapter_CLASS, object); }

ORVEXnetwork *getnetwork(const char *criteria, int *count) {
    return get_from<ORVEXnetwork>(&ORVEXnetwork_CLASS, criteria, count);
}

ORVEXdaemons *getdaemons(const char *criteria, int *count) {
    return get_from<ORVEXdaemons>(&ORVEXdaemons_CLASS, criteria, count);
}

int clresetClusterHandle(void) {
    int count = 0;
    ORVEXcluster *clusters = clgetcluster(nullptr, &count);
    if (clusters == nullptr || count == 0) {
        std::free(clusters);
        return -1;
    }
    // Copied by value because the block is freed before the object is added again.
    ORVEXcluster first = clusters[0];
    debug_fprintf("clresetClusterHandle: handle %d -> 0\n", first.handle);
    first.handle = 0;
    std::free(clusters);
    // Every cluster object goes and the first comes back: a second one left
    // by an interrupted edit is folded away.  A failed removal adds nothing.
    if (clrmcluster(nullptr) != 0) return -1;
    return claddcluster(&first);
}

// The caller's buffer must hold 32 bytes. No cluster object counts as "Standard", one gives its
// own level, and several are an error that leaves the buffer unwritten.
int ver_get_secmode(char *mode) {
    if (mode == nullptr || !select_directory()) return -1;
    listinfo info{};
    void *list = vyr_get_list(&ORVEXcluster_CLASS, "", &info, 256, 1);
    if (list == kVyrFailed) {
        std::fputs("mondra: ver_get_secmode: vyr_get_list() failed!\n", stderr);
        return -1;
    }
    int n = list != nullptr ? info.num : 0;
    int rc = 0;
    if (n == 0) {
        std::snprintf(mode, 32, "%s", "Standard");
    } else if (n == 1) {
        const auto *cluster = static_cast<const ORVEXcluster *>(list);
        // The precision stops the read at the end of the field, even if sec_level fills it without
        // a terminator.
        std::snprintf(mode, 32, "%.*s", static_cast<int>(sizeof cluster->sec_level),
                      cluster->sec_level);
    } else {
        std::fputs("ver_get_secmode: Multiple clusters\n", stderr);
        rc = -1;
    }
    if (list != nullptr) vyr_free_list(list, &info);
    return rc;
}

// Prints nothing, yet callers' arguments are still evaluated.
void debug_fprintf(const char *, ...) {}

IFSnode *IFSnew(void) {
    auto ifs = static_cast<IFSnode *>(std::calloc(1, sizeof(IFSnode)));
    if (ifs == nullptr) {
        dbperror(0, "malloc");
        return nullptr;
    }
    // Zero filling cannot give this -1, so it is set by hand.
    ifs->ifs_network = -1;
    ifs->ifs_attr = 0;
    return ifs;
}

// Returns 1 when an interface has the address, 0 when none has it and -1 when a socket call fails.
// The address is compared as stored in sin_addr, so it must be in network byte order.
int get_local_interface(uint32_t addr, struct ifreq *ifr) {
    Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.fd < 0) return -1;
    // The kernel hands back whole struct ifreq records (40 bytes on LP64).
    std::vector<struct ifreq> records(kIfconfBytes / sizeof(struct ifreq));
    struct ifconf ifc{};
    ifc.ifc_len = static_cast<int>(records.size() * sizeof(struct ifreq));
    ifc.ifc_req = records.data();
    if (ioctl(sock.fd, SIOCGIFCONF, &ifc) < 0) return -1;
    // The kernel has replaced ifc_len with the bytes it filled in, so only those records are
    // looked at.
    size_t n = static_cast<size_t>(ifc.ifc_len) / sizeof(struct ifreq);
    for (size_t i = 0; i < n; ++i) {
        // The flags request writes into the same union that holds the address; working on a copy
        // keeps records[i] intact for the comparison and for the caller.
        struct ifreq query = records[i];
        if (ioctl(sock.fd, SIOCGIFFLAGS, &query) < 0) return -1;
        if (records[i].ifr_addr.sa_family != AF_INET) continue;
        struct sockaddr_in sin;
        std::memcpy(&sin, &records[i].ifr_addr, sizeof sin);
        if (sin.sin_addr.s_addr == addr) {
            if (ifr != nullptr) *ifr = records[i];
            return 1;
        }
    }
    return 0;
}

// Looks for a serial service interface with the same address on the named node. The record is not
// told apart from itself, so one already linked into the node's service lists counts as its own
// duplicate.
int isDuplicateSerialInterface(const char *nodename, const IFSnode *ifs, const CDnode *cd) {
    if (nodename == nullptr || ifs == nullptr || cd == nullptr) return 0;
    if (!(ifs->ifs_attr & IFS_ATTR_SERIAL)) return 0;
    for (int n = 0; n < cd->cd_nnodes && cd->cd_md != nullptr; ++n) {
        const MDnode &node = cd->cd_md[n];
        if (std::strcmp(node.md_name, nodename) != 0 || node.md_svc_ifs == nullptr) continue;
        for (int net = 0; net < node.md_nnets; ++net)
            for (const IFSnode *p = node.md_svc_ifs[net]; p != nullptr; p = p->ifs_next)
                if ((p->ifs_attr & IFS_ATTR_SERIAL) && std::strcmp(p->ifs_addr, ifs->ifs_addr) == 0)
                    return 1;
    }
    return 0;
}

// Any failure of stat counts, not just a missing file. SSAA is only ever raised here; a later
// successful check returns 0 without clearing it.
int check_for_ssaa_config(void) {
    struct stat st;
    if (stat(CL_PILOTD_PATH, &st) != 0) {
        SSAA = 1;
        return 1;
    }
    return 0;
}

}  // extern "C"
